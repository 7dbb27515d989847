// Spoken quick notes reach the notes store with the application in front, and are handed back
// by id for the dictation's undo.
#include "voiceactions/spoken_notes.h"

#include <gtest/gtest.h>

#include "platform/serial_queue.h"
#include "storage/dorvu_logger.h"
#include "support/temp_dir.h"

namespace dorvu {
namespace {

// Member order matters: the store uses the queue, the log and the directory, so it is declared
// last and destroyed first. Its key callback captures this, so the struct must stay where it was
// built.
struct NotesWorld {
  test::TempDir dir;
  DorvuLogger log{{dir / "Logs", false}};
  ManualQueue main;
  crypto::SymmetricKey key = *crypto::makeRandomKey();
  NotesStore store{
      NotesStore::Deps{main, [this] { return std::optional<crypto::SymmetricKey>(key); }, log, dir / "notes.json"}};
  // Each round waits for the file work and then runs what is queued on main. It repeats because
  // drained work can start file work again.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      store.waitForIO();
      main.drain();
    }
  }
};

TEST(SpokenNotesTest, ANoteGoesToTheStoreWithItsApplicationAndIsHandedBack) {
  NotesWorld w;
  w.settle();
  std::vector<DorvuNote> created;
  int shown = 0;
  std::vector<std::string> logged;
  SpokenNotes notes({[&] { return &w.store; }, [&] { ++shown; }, [&](const DorvuNote& n) { created.push_back(n); },
                     [&](LogLevel, const std::string& line) { logged.push_back(line); }});
  const double at = 1767225600;  // 2026-01-01 00:00:00 UTC
  notes.add("köp mjölk", at, std::string("Firefox"));
  notes.add("ring Kim", at + 60, std::nullopt);
  // Both sizes are asserted before any indexing, so a missing note ends the test instead of
  // reading out of range.
  ASSERT_EQ(created.size(), 2u);
  ASSERT_EQ(w.store.notes().size(), 2u);
  // The store lists the newest note first, so the note added first is at index 1.
  const DorvuNote& first = w.store.notes()[1];
  EXPECT_EQ(first.id, created[0].id);
  EXPECT_EQ(first.text, "Köp mjölk") << "the first letter in upper case, beyond ASCII too";
  EXPECT_EQ(first.sourceAppName, std::optional<std::string>("Firefox"));
  EXPECT_EQ(first.createdAt, std::chrono::system_clock::time_point(std::chrono::seconds(1767225600)));
  EXPECT_FALSE(first.isDone());
  EXPECT_EQ(w.store.notes()[0].sourceAppName, std::nullopt) << "this program itself was in front";
  w.settle();
  EXPECT_TRUE(std::filesystem::exists(w.dir / "notes.json")) << "written, sealed, like any note";
  // The dictation's undo removes it by the id it was handed.
  EXPECT_EQ(w.store.remove({created[0].id}).size(), 1u);
  // Only "ring Kim" is left, so the undo took nothing else with it.
  EXPECT_EQ(w.store.openCount(), 1u);
  notes.show();
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(logged.empty());
}

TEST(SpokenNotesTest, WithoutTheStoreNothingIsAddedAndTheTextStaysOutOfTheLog) {
  std::vector<std::string> logged;
  int created = 0;
  // The store callback may return null, and the show callback after it is empty, so both must be
  // checked before use.
  SpokenNotes notes({[] { return static_cast<NotesStore*>(nullptr); },
                     {},
                     [&](const DorvuNote&) { ++created; },
                     [&](LogLevel, const std::string& line) { logged.push_back(line); }});
  notes.add("the secret plan", 0, std::nullopt);
  EXPECT_EQ(created, 0);
  // The failure must leave exactly one line, which reports it without quoting the dictation.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].find("secret"), std::string::npos);
  notes.show();  // no page to open: nothing happens
}

}  // namespace
}  // namespace dorvu
