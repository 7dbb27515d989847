/*
 * Checks the transcript store against real files in a temporary folder: saving, loading, deleting,
 * clean-up, and what happens when a key, a folder or disk space is missing. A save changes the
 * list in memory at once, while the sealed transcript.json in the folder named after the id is
 * written by queued file work that hands its follow-up steps to the main queue. Tests therefore
 * settle both queues before they look at the disk. Building a second store over the same folder
 * stands for a restart and shows what was really written. The rule behind many of the tests is
 * that a file the store could not fully read is kept, either in place or set aside, before
 * anything replaces it.
 */
#include "storage/transcript_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unordered_set>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/serial_queue.h"
#include "storage/dorvu_logger.h"
#include "storage/sealed_store.h"
#include "support/driven_board.h"
#include "support/small_disk.h"
#include "support/tamper.h"
#include "support/temp_dir.h"

namespace dorvu {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so that sealed files can be compared byte for byte. A file that cannot be
// opened gives an empty string.
std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The creation date decides the order after a load. The status is Done because stale work files
// are kept for a transcript that is still being transcribed.
Transcript make(const char* title, double created) {
  Transcript t;
  t.title = title;
  t.createdAt = Date{created};
  t.status = TranscriptStatus{TranscriptStatus::Kind::Done, 0, 0, {}};
  TranscriptParagraph p;
  p.text = std::string("text of ") + title;
  t.paragraphs = {p};
  return t;
}

// Gives each test its own folder, log, key and hand-driven main queue. Stores built from deps()
// share all of these, so a later store can open what an earlier one sealed. The key callback
// refers to the fixture, and a store must not outlive it.
class TranscriptStoreTest : public ::testing::Test {
 protected:
  TranscriptStoreTest() : log({dir / "logs", false}) { key = *crypto::makeRandomKey(); }

  // The key is looked up at each call and not stored here, so a test can withdraw or return it
  // under a running store by setting keyAvailable.
  TranscriptStore::Deps deps() {
    return {main, dir / "transcripts",
            [this]() -> std::optional<crypto::SymmetricKey> {
              if (!keyAvailable) return std::nullopt;
              return key;
            },
            log};
  }

  // Runs file work and the main-thread steps it hands back until both are quiet.
  void settle(TranscriptStore& store) {
    // File work may post a step to the main queue, and that step may queue more file work, so one
    // pass is not enough. Each round waits for the files first and then runs what they handed
    // back; four rounds cover the chains in these tests.
    for (int i = 0; i < 4; ++i) {
      store.drained().wait();
      main.drain();
    }
  }

  std::unique_ptr<TranscriptStore> loadedStore() {
    // With true the store starts loading by itself. With false it stays unloaded until whenLoaded
    // is called, which lets a test act before the load.
    auto store = std::make_unique<TranscriptStore>(deps(), true);
    settle(*store);
    EXPECT_TRUE(store->isLoaded());
    return store;
  }

  std::string logText() {
    // The logger has to be idle before its file is read, or a line just logged could still be
    // missing.
    log.waitIdle();
    return readText(dir / "logs" / "dorvu.log");
  }

  // Puts a record on disk without going through a store, so the test chooses the JSON, the folder
  // name and the key. A record already in that folder is replaced.
  void writeSealed(const fs::path& folder, const std::string& json, const crypto::SymmetricKey& k) {
    fs::create_directories(folder);
    auto box = crypto::seal(std::span(reinterpret_cast<const uint8_t*>(json.data()), json.size()), k);
    ASSERT_TRUE(writeFileAtomically(folder / "transcript.json", box->combined()));
  }

  // Expects an existing file in the form of a sealed box. If the box does not open with the
  // fixture's key, the result is empty.
  std::string openSealed(const fs::path& file) {
    auto bytes = readWholeFile(file);
    auto box = crypto::makeSealedBox(*bytes);
    auto plain = box->open(key);
    if (!plain) return {};
    return std::string(plain->begin(), plain->end());
  }

  // Declared before the log because the log's path is built from it. Members are destroyed in
  // reverse, so the folder also outlives the logger that writes into it.
  test::TempDir dir;
  DorvuLogger log;
  ManualQueue main;
  crypto::SymmetricKey key{};
  bool keyAvailable = true;
};

TEST_F(TranscriptStoreTest, SavedTranscriptsComeBackSealedAndNewestFirst) {
  Transcript older = make("Older", 100), newer = make("Newer", 200);
  {
    auto store = loadedStore();
    store->save(older);
    store->save(newer);
    settle(*store);
    const fs::path file = store->folder(newer.id) / "transcript.json";
    // The title must not be found in the raw bytes, and users outside the owner and group get no
    // read permission.
    EXPECT_EQ(readText(file).find("Newer"), std::string::npos) << "written in plain text";
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::others_read, fs::perms::none);
  }
  auto again = loadedStore();
  ASSERT_EQ(again->transcripts().size(), 2u);
  EXPECT_EQ(again->transcripts()[0], newer);
  EXPECT_EQ(again->transcripts()[1], older);
  // The load counts as one change however many records it brings, and the count of the earlier
  // store is not carried over.
  EXPECT_EQ(again->revision(), 1);
}

TEST_F(TranscriptStoreTest, SaveBeforeLoadWinsOverTheCopyOnDisk) {
  Transcript t = make("On disk", 100), other = make("Other", 300);
  {
    auto store = loadedStore();
    store->save(t);
    store->save(other);
    settle(*store);
  }
  TranscriptStore store(deps(), false);
  Transcript edited = t;
  edited.title = "Edited";
  // Saved while the store has read nothing yet. The load must merge around this entry and not put
  // the title from disk back.
  store.save(edited);
  EXPECT_FALSE(store.isLoaded());
  // Called without a callback, this just starts the load.
  store.whenLoaded();
  settle(store);
  ASSERT_EQ(store.transcripts().size(), 2u);
  EXPECT_EQ(store.transcripts()[0].title, "Other");  // sorted by createdAt after the merge
  EXPECT_EQ(store.transcripts()[1].title, "Edited");
}

TEST_F(TranscriptStoreTest, DeleteBeforeLoadAndSavesOfDeletedIds) {
  Transcript t = make("Gone", 100);
  {
    auto store = loadedStore();
    store->save(t);
    settle(*store);
  }
  TranscriptStore store(deps(), false);
  // The id is remembered as deleted although its record is not in memory yet. Otherwise the load
  // that follows would bring the transcript back.
  store.remove(t.id);
  store.whenLoaded();
  settle(store);
  EXPECT_TRUE(store.transcripts().empty());
  EXPECT_FALSE(fs::exists(store.folder(t.id)));

  const int64_t revision = store.revision();
  // Work that finishes late may still save a transcript deleted meanwhile. Such a save is dropped
  // entirely: no entry, no folder and no new revision.
  store.save(t);
  settle(store);
  EXPECT_EQ(store.revision(), revision);
  EXPECT_TRUE(store.transcripts().empty());
  EXPECT_FALSE(fs::exists(store.folder(t.id)));

  // Returns whether the id was marked as deleted, so the second call gives false. From here on a
  // save of this id is accepted again.
  EXPECT_TRUE(store.forgetDeletion(t.id));
  EXPECT_FALSE(store.forgetDeletion(t.id));
  store.save(t);
  settle(store);
  EXPECT_EQ(store.transcripts().size(), 1u);
  EXPECT_TRUE(fs::exists(store.folder(t.id) / "transcript.json"));
}

TEST_F(TranscriptStoreTest, NewGoesInFrontKnownKeepsItsPlace) {
  auto store = loadedStore();
  Transcript a = make("A", 500), b = make("B", 100);
  store->save(a);
  // A new id goes to the front whatever its date: B from 100 stands before A from 500. Sorting by
  // date happens when a load is merged.
  store->save(b);  // older, still in front
  EXPECT_EQ(store->transcripts()[0].title, "B");
  a.title = "A2";
  // A known id is replaced where it stands, so A stays second under its new title.
  store->save(a);
  EXPECT_EQ(store->transcripts()[1].title, "A2");
  EXPECT_EQ(*store->transcript(a.id), a);
  EXPECT_FALSE(store->transcript(Uuid::random()));
}

TEST_F(TranscriptStoreTest, DeleteOfUnknownIdStillNotifiesAndCounts) {
  auto store = loadedStore();
  std::vector<Uuid> hooked;
  int told = 0;
  store->addObserver([&] { ++told; });
  store->onDelete = [&](const Uuid& id) {
    hooked.push_back(id);
    EXPECT_EQ(store->transcripts().size(), 0u);
  };
  const Uuid stray = Uuid::random();
  // The folder exists but the store has no record for it. Removing the id must still clear the
  // folder, call the hook, tell the observer once and raise the revision by one.
  fs::create_directories(store->folder(stray));
  const int64_t before = store->revision();
  store->remove(stray);
  settle(*store);
  EXPECT_EQ(hooked, std::vector<Uuid>{stray});
  EXPECT_EQ(store->revision(), before + 1);
  EXPECT_EQ(told, 1);
  EXPECT_FALSE(fs::exists(store->folder(stray)));
}

TEST_F(TranscriptStoreTest, DeleteRemovesTheWholeFolder) {
  auto store = loadedStore();
  Transcript t = make("T", 1);
  bool hookSawIt = false;
  // The hook runs before the entry leaves the list, so it can still look up what is being deleted.
  store->onDelete = [&](const Uuid& id) { hookSawIt = store->transcript(id).has_value(); };
  store->save(t);
  settle(*store);
  // A recording beside the record has to go with it, not just the transcript.json that the store
  // wrote.
  std::ofstream(store->folder(t.id) / "you.m4a") << "audio";
  store->remove(t.id);
  settle(*store);
  EXPECT_TRUE(hookSawIt);
  EXPECT_FALSE(fs::exists(store->folder(t.id)));
}

TEST_F(TranscriptStoreTest, WhenLoadedQueuesUntilTheLoadIsApplied) {
  TranscriptStore store(deps(), false);
  std::vector<int> order;
  store.whenLoaded([&] { order.push_back(1); });
  store.whenLoaded([&] { order.push_back(2); });
  // The file work is finished here, but its result waits on the main queue, so neither callback
  // may have run.
  store.drained().wait();
  EXPECT_TRUE(order.empty());
  // Two callbacks were queued, yet a single step runs, which applies the load and calls them in
  // the order they were given.
  EXPECT_EQ(main.drain(), 1);  // one load was started
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // Once loaded, the callback runs inside the call. Callers must be ready for both cases,
  // immediate and later.
  store.whenLoaded([&] { order.push_back(3); });
  EXPECT_EQ(order.back(), 3);  // at once, before returning
}

TEST_F(TranscriptStoreTest, UnreadableFilesAreLeftInPlaceAndSkipped) {
  Transcript good = make("Good", 1);
  const Uuid foreign = Uuid::random();
  {
    auto store = loadedStore();
    store->save(good);
    settle(*store);
  }
  auto otherKey = *crypto::makeRandomKey();
  // The JSON is well formed, so what fails here is opening the box with the wrong key. The record
  // further down opens but does not parse.
  writeSealed(dir / "transcripts" / foreign.str(), R"({"id":")" + foreign.str() + R"("})", otherKey);
  const std::string before = readText(dir / "transcripts" / foreign.str() / "transcript.json");
  std::ofstream(dir / "transcripts" / "stray.txt") << "not a folder";
  // Neither a loose file nor a folder without a record counts as unreadable, so the checks below
  // expect no log line for them.
  fs::create_directories(dir / "transcripts" / "empty-folder");
  const Uuid notJson = Uuid::random();
  writeSealed(dir / "transcripts" / notJson.str(), "not json", key);

  auto store = loadedStore();
  ASSERT_EQ(store->transcripts().size(), 1u);
  EXPECT_EQ(store->transcripts()[0].title, "Good");
  EXPECT_EQ(readText(dir / "transcripts" / foreign.str() / "transcript.json"), before);
  const std::string text = logText();
  EXPECT_NE(text.find("WARN TranscriptStore: could not read " + foreign.str() + " — left in place"), std::string::npos);
  EXPECT_NE(text.find("could not read " + notJson.str()), std::string::npos);
  EXPECT_EQ(text.find("stray.txt"), std::string::npos);
  EXPECT_EQ(text.find("empty-folder"), std::string::npos);
}

TEST_F(TranscriptStoreTest, WithoutKeyNothingIsWrittenAndEverySaveWaitsForTheKey) {
  auto store = loadedStore();
  keyAvailable = false;
  EXPECT_FALSE(store->hasKey());
  Transcript meeting = make("Weekly sync", 1), file = make("Interview", 2), gone = make("Deleted", 3);
  for (const auto* t : {&meeting, &file, &gone}) store->save(*t);
  // The meeting is saved a second time while it waits. The newer form has to replace the waiting
  // one, so its title is listed once and its note survives.
  meeting.notes.push_back({Uuid::random(), 12, "a later change"});
  store->save(meeting);
  // Deleting also takes the record out of the waiting ones, or it would be written when the key
  // comes back.
  store->remove(gone.id);
  settle(*store);
  EXPECT_EQ(store->transcripts().size(), 2u);  // memory keeps the change
  for (const auto* t : {&meeting, &file}) EXPECT_FALSE(fs::exists(store->folder(t->id) / "transcript.json"));
  EXPECT_NE(logText().find("ERROR TranscriptStore: no key to seal " + meeting.id.str() + "; it waits unsaved"),
            std::string::npos);
  auto titles = store->unsavedTitles().get();
  // Sorted here so that the check does not depend on the order in which the titles are reported.
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"Interview", "Weekly sync"})) << "a deleted one does not wait";
  // Still no key: asking again keeps them waiting.
  store->saveUnsaved();
  EXPECT_EQ(store->unsavedTitles().get().size(), 2u);
  keyAvailable = true;
  EXPECT_TRUE(store->hasKey());
  // The return of the key alone writes nothing in this test; this call has the waiting records
  // tried again.
  store->saveUnsaved();
  settle(*store);
  EXPECT_TRUE(store->unsavedTitles().get().empty());
  auto again = loadedStore();
  ASSERT_EQ(again->transcripts().size(), 2u);
  ASSERT_TRUE(again->transcript(meeting.id));
  EXPECT_EQ(again->transcript(meeting.id)->notes.size(), 1u) << "the newest form was kept";
}

TEST_F(TranscriptStoreTest, NonFiniteValueIsRefusedAndOldFileKept) {
  auto store = loadedStore();
  Transcript t = make("T", 1);
  store->save(t);
  settle(*store);
  const std::string before = readText(store->folder(t.id) / "transcript.json");
  // JSON has no form for NaN, so the record cannot be encoded. The refusal must come before the
  // file is touched, and the earlier bytes stay.
  t.duration = std::numeric_limits<double>::quiet_NaN();
  store->save(t);
  settle(*store);
  EXPECT_EQ(readText(store->folder(t.id) / "transcript.json"), before);
}

TEST_F(TranscriptStoreTest, WorkFilesAreRemovedNowOrWhenStale) {
  auto store = loadedStore();
  Transcript done = make("Done", 1), running = make("Running", 2);
  // A transcript in progress may still need its work files, so the stale clean-up has to pass it
  // by, whatever the age of the files.
  running.status = TranscriptStatus::transcribing(1, 3);
  store->save(done);
  store->save(running);
  settle(*store);
  const auto now = std::chrono::system_clock::now();
  const auto cutoff = now - std::chrono::hours(24 * 7);
  auto place = [&](const Uuid& id, const char* name, std::chrono::system_clock::time_point when) {
    const fs::path p = store->folder(id) / name;
    std::ofstream(p) << "x";
    // File times use a clock of their own, so the system time is converted before it is set.
    fs::last_write_time(p, std::chrono::file_clock::from_sys(when));
    return p;
  };
  // The limit is strict: a file exactly seven days old stays, and one a second older goes.
  const auto atCutoff = place(done.id, "work.wav", cutoff);
  const auto older = place(done.id, "you.clean.wav", cutoff - std::chrono::seconds(1));
  const auto recent = place(done.id, "work-you.wav", now);
  const auto copyLeftByACrash = place(done.id, "others.partial.m4a", cutoff - std::chrono::seconds(1));
  // Far older than the limit, but the name is not among the work files. Age alone must never
  // remove a recording.
  const auto notWork = place(done.id, "audio.m4a", cutoff - std::chrono::hours(100));
  const auto runningOld = place(running.id, "work.wav", cutoff - std::chrono::hours(100));
  // The time is passed in, so the store works out the same limit as the test and the one-second
  // difference holds.
  store->removeStaleWorkFiles(7, now);
  settle(*store);
  EXPECT_TRUE(fs::exists(atCutoff));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_FALSE(fs::exists(copyLeftByACrash));
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_TRUE(fs::exists(notWork));
  EXPECT_TRUE(fs::exists(runningOld));

  // This clean-up ignores age, so the recent file and the one at the limit go too, while the
  // recording and the record stay.
  store->removeWorkFiles(done.id);
  settle(*store);
  EXPECT_FALSE(fs::exists(atCutoff));
  EXPECT_FALSE(fs::exists(recent));
  EXPECT_TRUE(fs::exists(notWork));
  EXPECT_TRUE(fs::exists(store->folder(done.id) / "transcript.json"));
  // A name added to or taken from the list has to be matched here.
  EXPECT_EQ(TranscriptStore::workFileNames().size(), 10u);
}

TEST_F(TranscriptStoreTest, FolderNotNamedAfterItsIdIsLeftAloneAndNeverComesBack) {
  Transcript t = make("Real", 1);
  {
    auto store = loadedStore();
    store->save(t);
    settle(*store);
  }
  // A copy of the same transcript in a folder named otherwise (a hand copy, an old backup).
  const fs::path copy = dir / "transcripts" / "Copy of transcript";
  fs::create_directories(copy);
  fs::copy_file(dir / "transcripts" / t.id.str() / "transcript.json", copy / "transcript.json");
  {
    auto store = loadedStore();
    // The copy holds the same id, so loading it would show the transcript twice.
    ASSERT_EQ(store->transcripts().size(), 1u);
    // Deletes the folder named after the id. The copy stays on disk, and the next load must not
    // bring the transcript back from it.
    store->remove(t.id);
    settle(*store);
  }
  auto store = loadedStore();
  EXPECT_TRUE(store->transcripts().empty());
  EXPECT_TRUE(fs::exists(copy / "transcript.json"));
  EXPECT_NE(logText().find("TranscriptStore: Copy of transcript holds transcript " + t.id.str() + " — left in place"),
            std::string::npos);
}

TEST_F(TranscriptStoreTest, RecordReadWithLossesIsSetAsideBeforeItIsSaved) {
  const Uuid id = Uuid::random();
  // The second paragraph's id is not a valid UUID. That paragraph is dropped and the rest of the
  // record still loads.
  const std::string original = R"({"id":")" + id.str() + R"(","title":"Partly bad","status":{"done":{}},)" +
                               R"("paragraphs":[{"id":")" + id.str() +
                               R"(","start":0,"end":1,"text":"kept"},{"id":"bad","start":1,"end":2,"text":"lost"}]})";
  writeSealed(dir / "transcripts" / id.str(), original, key);
  auto store = loadedStore();
  ASSERT_EQ(store->transcripts().size(), 1u);
  Transcript t = store->transcripts()[0];
  ASSERT_EQ(t.paragraphs.size(), 1u);
  EXPECT_EQ(t.paragraphs[0].text, "kept");
  t.title = "Renamed";
  store->save(t);
  settle(*store);
  // The save would write a record without the lost paragraph, so the earlier file is set aside
  // first, still sealed and with its content unchanged.
  auto aside = UnreadableFileQuarantine::setAsideCopies(store->folder(id) / "transcript.json");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(openSealed(aside[0]), original);
  EXPECT_NE(openSealed(store->folder(id) / "transcript.json").find("Renamed"), std::string::npos);
  // Only the first save keeps a copy; the file written since holds everything it shows.
  store->save(t);
  settle(*store);
  EXPECT_EQ(UnreadableFileQuarantine::setAsideCopies(store->folder(id) / "transcript.json").size(), 1u);
  // The log names the loss by its place in the file, where the bad paragraph has index 1.
  EXPECT_NE(logText().find("paragraphs[1]"), std::string::npos);
}

// A transcript's file damaged in any form, or with its id of the wrong type, is left in place and
// logged while the others load; a later save of that id (a recovered meeting, a queue finishing
// it) sets it aside first instead of replacing it.
TEST_F(TranscriptStoreTest, EveryDamagedFormIsLoggedLeftInPlaceAndNeverWrittenOver) {
  // One way for a record to be unreadable: either damage done to a good file, or a whole record
  // that opens but cannot be used.
  struct Case {
    std::string name;
    std::optional<test::Damage> damage;  // else the record below, sealed with the right key
    std::string record;
  };
  std::vector<Case> cases;
  for (const test::Damage d : test::allDamages()) cases.push_back({test::damageName(d), d, {}});
  cases.push_back({"an id of the wrong type", std::nullopt, R"({"id":7,"title":"Victim","paragraphs":[]})"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round starts with an empty folder, while the log keeps growing. The log checks look for
    // this round's victim id, which is new each time.
    fs::remove_all(dir / "transcripts");
    Transcript good = make("Good", 1), victim = make("Victim", 2);
    {
      auto store = loadedStore();
      store->save(good);
      store->save(victim);
      settle(*store);
    }
    const fs::path file = dir / "transcripts" / victim.id.str() / "transcript.json";
    if (c.damage) test::damage(file, *c.damage);
    else writeSealed(file.parent_path(), c.record, key);
    // The resealed record has no damage of its own, so sameKind is given FlippedBytes for it.
    const test::Damage kind = c.damage.value_or(test::Damage::FlippedBytes);
    // Bytes are compared where there are contents to compare; for the other forms the check is
    // that the same kind of thing is still in place.
    const bool bytesKept = !c.damage || test::changesBytes(*c.damage);
    const auto before = bytesKept ? test::fileBytes(file) : std::vector<uint8_t>();

    auto store = loadedStore();
    ASSERT_EQ(store->transcripts().size(), 1u);
    EXPECT_EQ(store->transcripts()[0].title, "Good");
    EXPECT_NE(logText().find("TranscriptStore: could not read " + victim.id.str() + " — left in place"),
              std::string::npos);
    EXPECT_TRUE(test::sameKind(file, kind));
    if (bytesKept) {
      EXPECT_EQ(test::fileBytes(file), before);
    }
    // With the key at hand, each form counts as damaged: meeting recovery may take up the tracks.
    EXPECT_EQ(store->damagedRecords(), std::unordered_set<Uuid>{victim.id});

    victim.title = "Victim again";
    // The id is known from the folder name even though its record was not read, so this save must
    // move the damaged file away before it writes the new one.
    store->save(victim);
    settle(*store);
    const auto aside = UnreadableFileQuarantine::setAsideCopies(file);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(test::sameKind(aside[0], kind));
    if (bytesKept) {
      EXPECT_EQ(test::fileBytes(aside[0]), before);
    }
    EXPECT_NE(openSealed(file).find("Victim again"), std::string::npos);
    EXPECT_NE(logText().find("kept the earlier file of " + victim.id.str()), std::string::npos);
  }
}

// Without the key no record can be told damaged: it is merely locked, and it joins the list as
// soon as the key comes, beside what was saved meanwhile; its file is never written over.
TEST_F(TranscriptStoreTest, ARecordUnreadWithoutTheKeyIsNotDamagedAndIsReadWhenTheKeyComes) {
  Transcript t = make("Locked", 1);
  {
    auto store = loadedStore();
    store->save(t);
    settle(*store);
  }
  // Withdrawn before the load, so the store meets a good record that it cannot open.
  keyAvailable = false;
  auto store = loadedStore();
  EXPECT_TRUE(store->transcripts().empty());
  EXPECT_TRUE(store->damagedRecords().empty());
  const Transcript meanwhile = make("Meanwhile", 2);
  // Waits without a key beside the locked record. Both have to end up in the list and on disk.
  store->save(meanwhile);
  settle(*store);
  int changes = 0;
  const int token = store->addObserver([&] { ++changes; });
  keyAvailable = true;
  // Reads the records that were locked and writes those that were waiting. The merge sorts by
  // date, so the one from 2 comes before the one from 1.
  store->keyArrived();
  settle(*store);
  ASSERT_EQ(store->transcripts().size(), 2u) << "the record that waited for the key was never read";
  EXPECT_EQ(store->transcripts()[0].title, "Meanwhile");
  EXPECT_EQ(store->transcripts()[1], t);
  EXPECT_GT(changes, 0);
  // The locked file was intact, so there was nothing to set aside.
  EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(store->folder(t.id) / "transcript.json").empty());
  // The observer refers to the local counter, which goes out of scope before the store does.
  store->removeObserver(token);
  auto again = loadedStore();
  EXPECT_EQ(again->transcripts().size(), 2u);
}

// Something takes a transcript's folder away while its save waits for the key: the record is
// not lost with the folder but waits, is named at the quit, and is written by the next save.
TEST_F(TranscriptStoreTest, ASaveWhoseFolderVanishedKeepsItsRecordQueued) {
  bool takeFolder = true;
  Transcript t = make("Handed in", 1);
  TranscriptStore::Deps d = deps();
  // Asking for the key is used as the moment to act: the first request moves the folder away, and
  // exchange makes sure it happens once. The rename needs an existing folder, so the save must
  // create it before asking. The earlier callback is copied into "inner" first, or the new one
  // would call itself.
  d.key = [&, inner = d.key]() -> std::optional<crypto::SymmetricKey> {
    if (std::exchange(takeFolder, false)) fs::rename(dir / "transcripts" / t.id.str(), dir / "elsewhere");
    return inner();
  };
  // Not loading at the start leaves the first key request to the save, which is the one that has
  // to lose its folder.
  TranscriptStore store(d, false);
  store.save(t);
  settle(store);
  EXPECT_FALSE(fs::exists(dir / "transcripts" / t.id.str() / "transcript.json"));
  EXPECT_NE(logText().find("the folder of " + t.id.str() + " vanished while it was saved"), std::string::npos);
  auto waiting = store.unsavedTitles();
  EXPECT_EQ(waiting.get(), std::vector<std::string>{"Handed in"});

  // The retry creates the folder again and writes the record from memory, after which nothing is
  // waiting.
  store.saveUnsaved();
  settle(store);
  EXPECT_NE(openSealed(dir / "transcripts" / t.id.str() / "transcript.json").find("Handed in"), std::string::npos);
  EXPECT_TRUE(store.unsavedTitles().get().empty());
}

TEST_F(TranscriptStoreTest, ForgetProfileClearsOnlyMatchingPointers) {
  auto store = loadedStore();
  const Uuid profile = Uuid::random(), other = Uuid::random();
  Transcript a = make("A", 1), b = make("B", 2);
  // The two ids are swapped between the voices, so the profile to forget is once the assigned one
  // and once the suggested one. Each pointer has to be cleared alone, with its neighbour kept.
  a.voices = {TranscriptVoice{"1", {}, {}, 0, profile, other, {}}, TranscriptVoice{"2", {}, {}, 0, other, profile, {}}};
  b.voices = {TranscriptVoice{"1", {}, {}, 0, other, std::nullopt, {}}};
  store->save(a);
  store->save(b);
  const int64_t before = store->revision();
  store->forgetProfile(profile);
  // B refers just to the other profile. Saving it as well would raise the revision by two.
  EXPECT_EQ(store->revision(), before + 1);  // only A was saved
  auto changed = *store->transcript(a.id);
  EXPECT_EQ(changed.voices[0].profile, std::nullopt);
  EXPECT_EQ(changed.voices[0].suggestion, other);
  EXPECT_EQ(changed.voices[1].profile, other);
  EXPECT_EQ(changed.voices[1].suggestion, std::nullopt);
  EXPECT_EQ(*store->transcript(b.id), b);
}

TEST_F(TranscriptStoreTest, AfterQueuedWorkRunsOnMainOnceEarlierWritesAreDone) {
  auto store = loadedStore();
  Transcript t = make("T", 1);
  store->save(t);
  bool fileThere = false;
  store->afterQueuedWork([&] { fileThere = fs::exists(store->folder(t.id) / "transcript.json"); });
  // The write is finished, but the callback is still on the main queue, so the flag must be false
  // until the drain.
  store->drained().wait();
  EXPECT_FALSE(fileThere);
  main.drain();
  EXPECT_TRUE(fileThere);
}

TEST_F(TranscriptStoreTest, EqualDatesKeepMemoryFirstThenDisk) {
  Transcript disk = make("Disk", 50);
  {
    auto store = loadedStore();
    store->save(disk);
    settle(*store);
  }
  TranscriptStore store(deps(), false);
  // Saved before the load with the same date as the record on disk. The sort must keep equal dates
  // in order, with entries from memory ahead of those read.
  store.save(make("Memory", 50));
  store.whenLoaded();
  settle(store);
  ASSERT_EQ(store.transcripts().size(), 2u);
  EXPECT_EQ(store.transcripts()[0].title, "Memory");
  EXPECT_EQ(store.transcripts()[1].title, "Disk");
}

}  // namespace
}  // namespace dorvu

namespace dorvu {
namespace {

// The same fixture under a suite name of its own, for word lists and for searching through the
// store.
class TranscriptStoreWordsTest : public TranscriptStoreTest {};

// Word lists come from the file as bytes; a save of a record whose words nobody read, or whose
// words hold one that cannot be read, writes those bytes back and loses nothing.
TEST_F(TranscriptStoreWordsTest, WordsReadOnAccessAndWrittenBackUnchanged) {
  const Uuid id = Uuid::random(), p1 = Uuid::random(), p2 = Uuid::random();
  // The 0.50 is deliberate test data: writing the parsed number again would normally give 0.5, so
  // finding this exact text later shows that the bytes were passed through.
  const std::string good = R"([{"text":"hej","start":0.50,"end":1,"confidence":0.25}])";
  // The second word has no times and cannot be read, while the first one can.
  const std::string damaged = R"([{"text":"a","start":0,"end":1},{"text":"b"}])";
  const std::string original = R"({"id":")" + id.str() + R"(","title":"Words","createdAt":5,"status":{"done":{}},)" +
                               R"("paragraphs":[{"id":")" + p1.str() + R"(","start":0,"end":1,"text":"hej","words":)" +
                               good + R"(},{"id":")" + p2.str() + R"(","start":1,"end":2,"text":"a b","words":)" +
                               damaged + "}]}";
  writeSealed(dir / "transcripts" / id.str(), original, key);
  auto store = loadedStore();
  ASSERT_EQ(store->transcripts().size(), 1u);
  Transcript t = store->transcripts()[0];
  ASSERT_EQ(t.paragraphs.size(), 2u);
  // Loading leaves the list unparsed. Access through the arrow below reads the other paragraph's
  // list and records what it lost.
  EXPECT_FALSE(t.paragraphs[0].words.isRead());
  EXPECT_EQ(t.paragraphs[1].text, "a b");
  ASSERT_EQ(t.paragraphs[1].words->size(), 1u);
  EXPECT_EQ(t.paragraphs[1].words.losses(), std::vector<std::string>{"words[1]"});

  t.title = "Renamed";
  store->save(t);
  settle(*store);
  const std::string written = openSealed(store->folder(id) / "transcript.json");
  EXPECT_NE(written.find(R"("words":)" + good), std::string::npos) << written;
  // This list was read, with a loss, but not replaced. It must still be written from its bytes, or
  // the second word would vanish with the rename.
  EXPECT_NE(written.find(R"("words":)" + damaged), std::string::npos) << written;
  EXPECT_NE(written.find("Renamed"), std::string::npos);
  EXPECT_FALSE(t.paragraphs[0].words.isRead());
  // The bytes went back unchanged, so nothing was lost and no copy is needed, unlike with a
  // dropped paragraph.
  EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(store->folder(id) / "transcript.json").empty());

  auto again = loadedStore();
  ASSERT_EQ(again->transcripts().size(), 1u);
  EXPECT_EQ(again->transcripts()[0], t);
}

// The unreadable word lives only in the file, so replacing its list keeps that file aside first;
// replacing a list that read cleanly does not.
TEST_F(TranscriptStoreWordsTest, ReplacingAListWithUnreadableWordsSetsTheFileAside) {
  const Uuid id = Uuid::random(), p1 = Uuid::random(), p2 = Uuid::random();
  const std::string original =
      R"({"id":")" + id.str() + R"(","title":"Words","createdAt":5,"status":{"done":{}},)" +
      R"("paragraphs":[{"id":")" + p1.str() +
      R"(","start":0,"end":1,"text":"hej","words":[{"text":"hej","start":0,"end":1}]},)" + R"({"id":")" + p2.str() +
      R"(","start":1,"end":2,"text":"a b","words":[{"text":"a","start":1,"end":2},{"text":"b"}]}]})";
  writeSealed(dir / "transcripts" / id.str(), original, key);
  auto store = loadedStore();
  ASSERT_EQ(store->transcripts().size(), 1u);
  const auto asideCopies = [&] {
    return UnreadableFileQuarantine::setAsideCopies(store->folder(id) / "transcript.json");
  };

  Transcript t = store->transcripts()[0];
  // This list read without loss. The damaged list in the other paragraph is written back as bytes,
  // so the new file still holds the unreadable word.
  t.paragraphs[0].words = std::vector<TimedWord>{TimedWord{"hallå", 0, 1, std::nullopt}};
  store->save(t);
  settle(*store);
  EXPECT_TRUE(asideCopies().empty());

  t = store->transcripts()[0];
  // Now the damaged list itself is replaced and its second word would exist nowhere else, so the
  // file is set aside before the write.
  t.paragraphs[1].words = std::vector<TimedWord>{TimedWord{"a", 1, 1.5, std::nullopt}};
  store->save(t);
  settle(*store);
  const auto aside = asideCopies();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_NE(openSealed(aside[0]).find(R"({"text":"b"})"), std::string::npos);
  EXPECT_EQ(openSealed(store->folder(id) / "transcript.json").find(R"({"text":"b"})"), std::string::npos);
}

// The search as the Meetings page runs it: the store's folded texts searched (off the interface
// thread there), the snippets cut from its list.
std::vector<TranscriptSearch::Result> searchThrough(TranscriptStore& store, std::string_view query) {
  // The same query goes to both steps: locate finds the matches in the folded texts, and results
  // cuts their snippets from the current list.
  return TranscriptSearch::results(TranscriptSearch::locate(store.searchLibrary(), query), query, store.transcripts());
}

TEST_F(TranscriptStoreWordsTest, SearchThroughTheStoreMatchesThePlainSearch) {
  auto store = loadedStore();
  Transcript a = make("Budget review", 100), b = make("Planning", 200), c = make("Retro", 300);
  a.paragraphs[0].text = "The budget forecast för nästa år";
  b.paragraphs.push_back(b.paragraphs[0]);
  // The copied paragraph needs an id of its own, since snippets of paragraphs are named by it.
  b.paragraphs[1].id = Uuid::random();
  b.paragraphs[1].text = "Forecast of the BUDGET, again";
  c.notes.push_back({Uuid::random(), 3, "budget note"});
  for (const auto* t : {&a, &b, &c}) store->save(*t);
  settle(*store);

  const char* queries[] = {"budget", "forecast budget", "FÖR", "for", "nasta", "zzz", "budget note", "", "again retro"};
  // Compares with the plain search over the list as it is now, so a folded text the store did not
  // renew after a change shows up as a difference.
  auto check = [&](const char* when) {
    for (const char* q : queries) {
      SCOPED_TRACE(std::string(when) + ": " + q);
      EXPECT_EQ(searchThrough(*store, q), TranscriptSearch::search(store->transcripts(), q));
    }
  };
  check("first search");
  EXPECT_EQ(searchThrough(*store, "budget").size(), 3u);

  // A library taken before the edits answers as the transcripts were: a search still running
  // off the interface thread reads what it was given.
  const TranscriptSearchLibrary before = store->searchLibrary();
  b.paragraphs[1].text = "nothing left here";
  store->save(b);
  c.title = "Retro again";
  store->save(c);
  check("after edits");
  EXPECT_EQ(TranscriptSearch::locate(before, "forecast budget").size(), 2u);
  EXPECT_TRUE(TranscriptSearch::locate(before, "again retro").empty());
  // Only the transcripts asked for are in it, in the list's order.
  const auto planning = store->searchLibrary([](const Transcript& t) { return t.title == "Planning"; });
  ASSERT_EQ(planning.size(), 1u);
  EXPECT_EQ(planning[0]->id(), b.id);
  // The edit took "again" out of the planning transcript and the new title put it into the retro
  // one, so one match is left.
  EXPECT_EQ(searchThrough(*store, "again").size(), 1u);

  store->remove(a.id);
  Transcript d = make("New budget", 400);
  store->save(d);
  check("after a delete and a new one");
  // The deleted review no longer counts; the note in the retro transcript and the new title do.
  EXPECT_EQ(searchThrough(*store, "budget").size(), 2u);

  // The searches above needed just the list in memory. The reload reads files, so the writes have
  // to finish first.
  settle(*store);
  auto reloaded = loadedStore();
  for (const char* q : queries) {
    SCOPED_TRACE(std::string("after a reload: ") + q);
    EXPECT_EQ(searchThrough(*reloaded, q), TranscriptSearch::search(reloaded->transcripts(), q));
  }
}

// A transcript saved while the disk is full keeps its new form in memory, not the old one on disk,
// and is written once there is room: after the next good save of any transcript, or when the
// board retries.
TEST_F(TranscriptStoreTest, ASaveTheFullDiskRefusedIsWrittenWhenThereIsRoom) {
  test::SmallDisk disk;
  DORVU_NEEDS_SMALL_DISK(disk);
  test::DrivenBoard board;
  // Takes the fixture's dependencies but keeps the records on the small disk and reports to the
  // given board. It hides the member of the same name, hence the explicit this.
  auto deps = [&](UnsavedChanges& on) {
    auto d = this->deps();
    return TranscriptStore::Deps{d.main, disk / "transcripts", d.key, d.log, on};
  };
  // Reads the title with a fresh store, because the running one would answer from memory. That
  // store gets a board of its own so that it does not disturb the one under test.
  auto onDisk = [&](const Uuid& id) {
    UnsavedChanges other;
    TranscriptStore again(deps(other), true);
    settle(again);
    const auto t = again.transcript(id);
    return t ? t->title : std::string("<none>");
  };
  TranscriptStore store(deps(board.board), true);
  settle(store);
  Transcript meeting = make("Weekly sync", 100), other = make("Interview", 200);
  store.save(meeting);
  store.save(other);
  settle(store);

  disk.fill();
  meeting.title = "Weekly sync, renamed";
  // The text grows to 20000 bytes, so the record needs far more room than the one it would
  // replace.
  meeting.paragraphs[0].text = std::string(20000, 'w');
  store.save(meeting);
  settle(store);
  EXPECT_EQ(store.transcript(meeting.id)->title, "Weekly sync, renamed");
  EXPECT_EQ(board.told, 1);
  EXPECT_EQ(board.board.pending(), (std::vector<UnsavedChanges::Pending>{{"your transcripts", "The disk is full"}}));
  EXPECT_EQ(onDisk(meeting.id), "Weekly sync") << "the old form is what is on disk";
  EXPECT_NE(logText().find("could not save " + meeting.id.str()), std::string::npos);
  // The refused record is listed under its new title, while the file on disk still has the old
  // one.
  EXPECT_EQ(store.refusedTitles().get(), std::vector<std::string>{"Weekly sync, renamed"}) << "refused by the disk";

  disk.free();
  other.title = "Interview, edited";
  // A save of a different transcript is enough: once it succeeds, the refused one is written too
  // and the board has nothing pending.
  store.save(other);
  settle(store);
  EXPECT_EQ(onDisk(meeting.id), "Weekly sync, renamed") << "the next good save takes it along";
  EXPECT_TRUE(board.board.pending().empty());

  disk.fill();
  meeting.title = "Weekly sync, once more";
  store.save(meeting);
  settle(store);
  disk.free();
  // This time no other save follows, so the board's retry alone has to write the record.
  board.retriesRun();
  settle(store);
  EXPECT_EQ(onDisk(meeting.id), "Weekly sync, once more") << "the board's retry wrote it";
  EXPECT_TRUE(board.board.pending().empty());
}

}  // namespace
}  // namespace dorvu
