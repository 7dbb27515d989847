#include "platform/unsaved_changes.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/atomic_file.h"
#include "platform/interface_text.h"
#include "support/swedish_interface.h"

namespace dorvu {
namespace {

Error diskFull() {
  return Error::of(FileError::DiskFull, "Could not save x.json.", "write x: No space", "The disk is full");
}

// The program's side of the board: what it was told, and the work it was asked to run later,
// run when the test says the time has come.
struct Program {
  UnsavedChanges board;
  int told = 0;
  int grew = 0;
  std::multimap<double, std::function<void()>> later;
  void connect() {
    board.connect([this] { ++told; },
                  [this](double seconds, std::function<void()> work) { later.emplace(seconds, std::move(work)); },
                  [this] { ++grew; });
  }
  // Lets `seconds` pass: runs what was asked for within them, not what that work asks for.
  void pass(double seconds) {
    std::vector<std::function<void()>> due;
    for (auto it = later.begin(); it != later.end() && it->first <= seconds;) {
      due.push_back(std::move(it->second));
      it = later.erase(it);
    }
    for (auto& work : due) work();
  }
};

// A store whose writes the test lets fail or succeed.
struct Store {
  bool diskTakesIt = false;
  int writes = 0;
  std::unique_ptr<UnsavedChanges::Entry> entry;
  Store(UnsavedChanges& board, std::string what)
      : entry(std::make_unique<UnsavedChanges::Entry>(board, std::move(what), [this] { write(); })) {}
  void write() {
    ++writes;
    if (diskTakesIt) entry->saved();
    else entry->failed(diskFull());
  }
};

// Two stores on a board the program has connected.
struct TwoStores {
  Program p;
  Store history{p.board, "your dictation history"};
  Store settings{p.board, "your settings"};
  TwoStores() { p.connect(); }
};

TEST(UnsavedChangesTest, AFailedSaveWaitsIsToldOnceAndIsWrittenByTheTimer) {
  TwoStores two;
  auto& [p, history, settings] = two;
  history.write();
  settings.write();
  history.write();
  EXPECT_EQ(p.told, 1) << "one notice for the run of failures, not one per save";
  EXPECT_EQ(p.board.pending(), (std::vector<UnsavedChanges::Pending>{{"your dictation history", "The disk is full"},
                                                                     {"your settings", "The disk is full"}}));
  EXPECT_EQ(history.entry->cause(), "The disk is full");
  // The timer asks while the disk is still full: both stores try again, and it is armed again.
  ASSERT_EQ(p.later.size(), 1u);
  EXPECT_EQ(p.later.begin()->first, UnsavedChanges::kRetrySeconds);
  p.pass(UnsavedChanges::kRetrySeconds);
  EXPECT_EQ(history.writes, 3);
  EXPECT_EQ(settings.writes, 2);
  EXPECT_EQ(p.later.size(), 1u);
  EXPECT_EQ(p.told, 1);
  // Space came back: the next turn of the timer writes both and nothing is left.
  history.diskTakesIt = settings.diskTakesIt = true;
  p.pass(UnsavedChanges::kRetrySeconds);
  EXPECT_TRUE(p.board.pending().empty());
  EXPECT_FALSE(history.entry->pending());
  EXPECT_TRUE(p.later.empty()) << "nothing waits, so no timer";
  // A later failure is a new run of them and is told again.
  history.diskTakesIt = false;
  history.write();
  EXPECT_EQ(p.told, 2);
}

// The one notice names whatever fails first; another store failing while it stands is heard
// once, so that the notice names it too, and a store failing again at each retry is not.
TEST(UnsavedChangesTest, AnotherStoresFailureDuringARunGrowsTheNoticeOnce) {
  TwoStores two;
  auto& [p, history, settings] = two;
  settings.write();
  EXPECT_EQ(p.told, 1);
  EXPECT_EQ(p.grew, 0);
  history.write();
  EXPECT_EQ(p.told, 1) << "still one run of failures";
  EXPECT_EQ(p.grew, 1) << "the dictation history that failed later was never named";
  settings.write();
  history.write();
  p.pass(UnsavedChanges::kRetrySeconds);
  EXPECT_EQ(p.grew, 1) << "the same stores failing again are no news";
}

TEST(UnsavedChangesTest, AGoodSaveOfOneStoreWritesWhatWaitsInTheOthersAtOnce) {
  TwoStores two;
  auto& [p, history, settings] = two;
  history.write();
  history.diskTakesIt = settings.diskTakesIt = true;
  settings.write();
  ASSERT_EQ(p.later.count(0), 1u) << "the good save asks for a retry now, not at the timer";
  p.pass(0);
  EXPECT_EQ(history.writes, 2);
  EXPECT_TRUE(p.board.pending().empty());
}

// The settings are saved many times a second while a slider moves; each good save must not have
// every store that waits rewritten again: one retry now, the next at the timer.
TEST(UnsavedChangesTest, ManyGoodSavesWhileAStoreWaitsAskForOneRetryUntilTheTimer) {
  TwoStores two;
  auto& [p, history, settings] = two;
  history.write();
  settings.diskTakesIt = true;
  for (int i = 0; i < 10; ++i) settings.write();
  EXPECT_EQ(p.later.count(0), 1u) << "one retry asked for now, however many saves";
  p.pass(0);
  EXPECT_EQ(history.writes, 2);
  for (int i = 0; i < 10; ++i) settings.write();
  p.pass(0);
  EXPECT_EQ(history.writes, 2) << "until the timer, the history is not rewritten at each save";
  p.pass(UnsavedChanges::kRetrySeconds);
  EXPECT_EQ(history.writes, 3);
  settings.write();
  EXPECT_EQ(p.later.count(0), 1u) << "after the timer a good save asks again";
  history.diskTakesIt = true;
  p.pass(0);
  EXPECT_TRUE(p.board.pending().empty());
}

// The program's loop that armed the retry has gone (its delayed work will never run): the next
// loop connected arms its own, or what waits is never written again.
TEST(UnsavedChangesTest, AProgramConnectedAgainArmsTheRetryOfWhatWaits) {
  UnsavedChanges board;
  std::vector<std::function<void()>> dropped;
  board.connect([] {}, [&](double, std::function<void()> work) { dropped.push_back(std::move(work)); });
  Store settings(board, "your settings");
  settings.write();
  ASSERT_EQ(dropped.size(), 1u);
  board.connect({}, {});
  dropped.clear();
  Program p;
  board.connect([&] { ++p.told; },
                [&](double seconds, std::function<void()> work) { p.later.emplace(seconds, std::move(work)); });
  ASSERT_EQ(p.later.size(), 1u) << "the retry is armed on the new loop";
  settings.diskTakesIt = true;
  p.pass(UnsavedChanges::kRetrySeconds);
  EXPECT_FALSE(settings.entry->pending());
}

TEST(UnsavedChangesTest, FailuresBeforeTheProgramConnectsAreToldWhenItDoes) {
  Program p;
  Store settings(p.board, "your settings");
  EXPECT_TRUE(settings.entry->failed(diskFull())) << "the first failure is the store's to log";
  EXPECT_FALSE(settings.entry->failed(diskFull())) << "a retry's failure is not logged again";
  EXPECT_EQ(p.told, 0);
  p.connect();
  EXPECT_EQ(p.told, 1);
  EXPECT_EQ(p.later.size(), 1u) << "and its retry is armed";
}

TEST(UnsavedChangesTest, AStoreThatGoesLeavesTheBoardAndIsNotRetried) {
  Program p;
  p.connect();
  auto store = std::make_unique<Store>(p.board, "your custom modes");
  store->write();
  store.reset();
  EXPECT_TRUE(p.board.pending().empty());
  p.pass(UnsavedChanges::kRetrySeconds);  // would reach the store's retry if it were still listed
  Store next(p.board, "your quick notes");
  next.write();
  EXPECT_EQ(p.told, 2) << "with the first one gone, the next failure is a new run";
}

TEST(UnsavedChangesTest, TheCauseComesFromWhatTheDiskSaid) {
  const struct {
    int err;
    const char* cause;
  } cases[] = {
      {ENOSPC, "The disk is full"},     {EDQUOT, "The disk is full"},
      {EROFS, "The disk is read-only"}, {EACCES, "Dorvu isn't allowed to write there"},
      {ENOENT, "The folder is gone"},   {EIO, "The disk reported an error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    EXPECT_EQ(writeFailureCause(c.err), c.cause);
  }
  // A folder that is not there: the write says so as its cause.
  const auto missing = writeFileAtomically("/nonexistent-folder-of-dorvu/x.json", std::string_view("x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().shortForm, "The folder is gone");
  UnsavedChanges board;
  UnsavedChanges::Entry entry(board, "your projects", [] {});
  entry.failed(missing.error());
  EXPECT_EQ(entry.cause(), "The folder is gone");
}

// The notice names the records and the cause in the interface's words; the log keeps the
// English name the store gave.
using UnsavedChangesSwedishTest = test::SwedishInterfaceTest;
TEST_F(UnsavedChangesSwedishTest, TheNoticeReadsInSwedishAndTheRecordsKeepTheirEnglishName) {
  UnsavedChanges board;
  UnsavedChanges::Entry entry(board, i18ncLazy("Records not yet saved", "your projects").text, [] {});
  entry.failed(Error::of(FileError::DiskFull, i18n("Could not save %1.", "projects.bin"), "write: ENOSPC",
                         writeFailureCause(ENOSPC)));
  const auto pending = board.pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].what, "your projects");
  EXPECT_EQ(pending[0].shown(), "dina projekt");
  EXPECT_EQ(pending[0].cause, "Disken är full");
  UnsavedChanges::Entry bare(board, "your projects", [] {});
  bare.failed(Error::of(FileError::WriteFailed, "", "no words"));
  EXPECT_EQ(bare.cause(), "Filen kunde inte skrivas") << "a failure without words of its own";
}

// A cause stands inside a sentence with a small first letter, in either language, unless it
// begins with the program's name.
TEST(CauseInSentenceTest, LowersTheFirstLetterButNotTheProgramsName) {
  const struct {
    const char* cause;
    const char* inSentence;
  } cases[] = {
      {"The disk is full", "the disk is full"},
      {"Disken är full", "disken är full"},
      {"Ändrad mapp", "ändrad mapp"},
      {"Dorvu isn't allowed to write there", "Dorvu isn't allowed to write there"},
      {"Dorvu får inte skriva där", "Dorvu får inte skriva där"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    EXPECT_EQ(causeInSentence(c.cause), c.inSentence);
  }
}

}  // namespace
}  // namespace dorvu
