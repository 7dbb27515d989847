/*
 * Checks FieldWatch and DictationUndo against fakes, so each test decides when background work
 * finishes and how far the clock moves. In the first group a probe goes out on a held background
 * executor, its answer comes back through the main scheduler, and the test then reads what the
 * watch has kept for the paste. The second group opens an undo window, for a pasted text or for an
 * outcome, and takes it back, lets it run out or replaces it. Each test builds its own world, so
 * no state passes from one to the next.
 */
#include <gtest/gtest.h>

#include "dictation/dictation_undo.h"
#include "dictation/field_watch.h"
#include "dictation_fakes.h"

// The stages' shared pieces on their own, without a flow around them: the field probes that the
// capture starts and the later stages read, and the undo window after a delivery.
namespace dorvu::dictation::test {
namespace {

// The two ids must differ, so that a test can put either another program or this one in front.
constexpr int kFront = 42;
constexpr int kOwn = 7;

// The watch comes last because it is built from references to the members above it. Its lambda
// reads front through this, so a test can change front after construction, and the world must stay
// where it was built.
struct WatchWorld {
  FakeScheduler main;
  InlineExecutor background;
  FakeField field;
  std::optional<FrontApp> front = FrontApp{kFront, "org.example.Editor", "Editor"};
  AliveToken alive;
  FieldWatch watch{{field, [this] { return front; }, kOwn, background, internal::FlowPost(main, alive.weak())}};

  WatchWorld() {
    // Holding keeps a started probe unanswered until answer() is called, which lets a test act
    // while it is still out.
    background.holding = true;
    field.looks[kFront] = x11::FieldLook{kFront, ":1.5/field", false, true, 3, "o"};
  }
  // The probes out answer on the background queue, then on the main queue.
  void answer() {
    // The background goes first: the probe runs there and only then posts its result to main.
    // Draining main first would find nothing to run.
    background.release();
    // Hold again, so that a probe started later in the same test also stays out until the next
    // answer().
    background.holding = true;
    main.drain();
  }
};

TEST(FieldWatch, WaitersRunOnceTheProbesOutHaveAnswered) {
  WatchWorld w;
  int answered = 0;
  std::vector<std::string> order;
  w.watch.onAnswered([&] {
    ++answered;
    order.push_back("answered");
  });
  // Two probes are out together. The field is looked at twice, but the answered callback runs
  // once, when none is left waiting.
  w.watch.probe(false);
  w.watch.probe(false);
  ASSERT_TRUE(w.watch.waiting());
  w.watch.whenAnswered([&] { order.push_back("waiter"); });
  EXPECT_TRUE(order.empty());
  w.answer();
  EXPECT_FALSE(w.watch.waiting());
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(order, (std::vector<std::string>{"answered", "waiter"}));
  EXPECT_EQ(w.field.calls, 2);
}

TEST(FieldWatch, APasswordFieldStaysSeenUntilTheNextDictation) {
  WatchWorld w;
  w.field.looks[kFront].password = true;
  w.watch.probe(false);
  w.answer();
  EXPECT_TRUE(w.watch.sawSecureField());
  w.field.looks[kFront].password = false;
  w.watch.probe(true);
  w.answer();
  EXPECT_TRUE(w.watch.sawSecureField()) << "a later ordinary answer does not clear it";
  w.watch.restart();
  EXPECT_FALSE(w.watch.sawSecureField());
}

// This program's own window is looked at like any other (its key field is a password field);
// with no window in front nothing is looked at, and the waiters are told at once.
TEST(FieldWatch, ThisProgramsOwnWindowIsProbedAndNoWindowAnswersAtOnce) {
  WatchWorld w;
  w.front = FrontApp{kOwn, std::nullopt, "Dorvu"};
  w.field.looks[kOwn] = x11::FieldLook{kOwn, ":1.9/key", true, true, 0, std::nullopt};
  w.watch.probe(false);
  EXPECT_TRUE(w.watch.waiting());
  w.answer();
  EXPECT_EQ(w.field.calls, 1);
  EXPECT_TRUE(w.watch.sawSecureField()) << "the password field of this program's own window";

  WatchWorld none;
  // Nothing in front means no probe to wait for, so the callback and the waiter must run inside
  // probe() itself, before any queue is released.
  none.front.reset();
  int answered = 0;
  bool waiterRan = false;
  none.watch.onAnswered([&] { ++answered; });
  none.watch.whenAnswered([&] { waiterRan = true; });
  none.watch.probe(true);
  EXPECT_FALSE(none.watch.waiting());
  EXPECT_EQ(answered, 1);
  EXPECT_TRUE(waiterRan);
  // Releasing the queues now shows that no look had been left pending on them.
  none.answer();
  EXPECT_EQ(none.field.calls, 0);
  EXPECT_FALSE(none.watch.takeAtPaste().caretAtStop.has_value());
}

TEST(FieldWatch, ARestartDropsTheEarlierProbesAndTheirWaiters) {
  WatchWorld w;
  w.field.looks[kFront].password = true;
  bool ran = false;
  w.watch.probe(false);
  w.watch.whenAnswered([&] { ran = true; });
  // The restart comes while the probe is out, so waiting() ends at once even though the background
  // work has yet to run.
  w.watch.restart();
  EXPECT_FALSE(w.watch.waiting());
  w.answer();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(w.watch.sawSecureField()) << "the answer of the probe before the restart does not count";
}

TEST(FieldWatch, ThePasteTakesTheLatestLookAndTheCaretAtTheStop) {
  WatchWorld w;
  w.watch.probe(true);
  w.answer();
  auto at = w.watch.takeAtPaste();
  ASSERT_TRUE(at.look.has_value());
  EXPECT_EQ(at.look->element, ":1.5/field");
  EXPECT_FALSE(at.sawSecureField);
  ASSERT_TRUE(at.caretAtStop.has_value());
  EXPECT_EQ(at.caretAtStop->first, kFront);
  // The "o" in the fake's look comes back as the caret context that spacing at the paste depends
  // on.
  EXPECT_EQ(at.caretAtStop->second.caret, DictationSpacing::Caret::after("o"));
  EXPECT_FALSE(at.caretAtStop->second.passwordField);

  // Taken once: the next paste starts with nothing known.
  auto again = w.watch.takeAtPaste();
  EXPECT_FALSE(again.look.has_value());
  EXPECT_FALSE(again.caretAtStop.has_value());
}

TEST(FieldWatch, ACaretProbeStillOutAtThePasteNoLongerCounts) {
  WatchWorld w;
  w.watch.probe(true);
  (void)w.watch.takeAtPaste();
  // The answer lands after the take. If it were kept, the next paste would get the caret of an
  // earlier dictation.
  w.answer();
  EXPECT_FALSE(w.watch.takeAtPaste().caretAtStop.has_value());
}

TEST(FieldWatch, AnswersAfterTheOwnerIsGoneDoNothing) {
  WatchWorld w;
  int answered = 0;
  w.watch.onAnswered([&] { ++answered; });
  w.watch.probe(false);
  // The token ends while the probe is still held. The answer is also what would end the waiting,
  // so waiting() stays true.
  w.alive.end();
  w.answer();
  EXPECT_EQ(w.field.calls, 0) << "the blocking probe is not even made";
  EXPECT_EQ(answered, 0);
  EXPECT_TRUE(w.watch.waiting());
}

// Member order matters here too: keeper, field and undo hold references or pointers to members
// declared before them, and the lambdas capture this.
struct UndoWorld {
  FakeScheduler main;
  FakeClipboard clipboard;
  FakeKeys keys{clipboard};
  FakeHistory history;
  FakePill pill;
  std::vector<std::pair<LogLevel, std::string>> lines;
  InlineExecutor snapshots;
  ClipboardKeeper keeper{clipboard, main, snapshots,
                         [this](LogLevel l, const std::string& s) { lines.emplace_back(l, s); }};
  std::vector<std::pair<UndoableOutcome, std::string>> undone;
  AliveToken alive;
  // The field in front, which follows what the keys typed into it.
  FakeField field = [this] {
    FakeField f;
    // The key 7 is the id of the app in front given to undo below, so a look at that app finds
    // this field.
    f.looks[7] = x11::FieldLook{7, ":1.5/field", false, true, 0, std::nullopt};
    // This points into keys, not into f, so it stays valid once f has been returned.
    f.holds = &keys.field;
    return f;
  }();
  DictationUndo undo{{keeper, keys, history, pill,
                      [this](LogLevel l, const std::string& s) { lines.emplace_back(l, s); },
                      [this](UndoableOutcome kind, const std::string& id) { undone.emplace_back(kind, id); },
                      internal::FlowPost(main, alive.weak()), nullptr, &field,
                      [] {
                        return std::optional<FrontApp>(FrontApp{7, std::nullopt, "Editor"});
                      }}};
};

TEST(UndoWindow, AnOutcomesWindowTakesItBackOnceAndThenCloses) {
  UndoWorld w;
  ASSERT_TRUE(w.undo.armOutcome(UndoableOutcome::Note, "note-1", std::nullopt));
  EXPECT_TRUE(w.undo.isOpen());
  EXPECT_EQ(w.undo.noteID(), "note-1");
  EXPECT_FALSE(w.undo.reminderID().has_value());
  w.undo.undoShortcut();
  ASSERT_EQ(w.undone.size(), 1u);
  EXPECT_EQ(w.undone[0], std::make_pair(UndoableOutcome::Note, std::string("note-1")));
  EXPECT_FALSE(w.undo.isOpen());
  EXPECT_TRUE(w.keys.posted.empty()) << "an outcome is taken back without Ctrl+Z";
  w.undo.undoShortcut();
  EXPECT_EQ(w.undone.size(), 1u);
  EXPECT_EQ(w.pill.lastTitle(), "Nothing to undo");
}

TEST(UndoWindow, TheWindowClosesAfterItsSeconds) {
  UndoWorld w;
  ASSERT_TRUE(w.undo.armOutcome(UndoableOutcome::Reminder, "r-1", std::nullopt));
  // Half a second before the end the window is still open; one more second puts the clock half a
  // second past it.
  w.main.advance(DictationUndo::kWindowSeconds - 0.5);
  EXPECT_TRUE(w.undo.isOpen());
  EXPECT_EQ(w.undo.reminderID(), "r-1");
  w.main.advance(1);
  EXPECT_FALSE(w.undo.isOpen());
  EXPECT_FALSE(w.undo.reminderID().has_value());
  w.undo.undo();
  EXPECT_TRUE(w.undone.empty());
}

TEST(UndoWindow, ALateOutcomeLeavesANewerWindowInPlace) {
  UndoWorld w;
  // This time is one second before the newer window opens, so the outcome asked for then is
  // refused. The last call passes the window's own opening time, as the clock has not moved since,
  // and replaces it: only an earlier request loses.
  const double asked = w.main.now();
  w.main.advance(1);
  ASSERT_TRUE(w.undo.armOutcome(UndoableOutcome::Note, "newer", std::nullopt));
  EXPECT_FALSE(w.undo.armOutcome(UndoableOutcome::Reminder, "older", asked));
  EXPECT_EQ(w.undo.noteID(), "newer");
  EXPECT_FALSE(w.undo.reminderID().has_value());
  EXPECT_TRUE(w.undo.armOutcome(UndoableOutcome::Reminder, "later", w.main.now()));
  EXPECT_EQ(w.undo.reminderID(), "later");
  EXPECT_FALSE(w.undo.noteID().has_value());
}

TEST(UndoWindow, APastedDictationIsTakenBackWithCtrlZAndLeavesTheHistory) {
  UndoWorld w;
  HistoryEntry entry;
  entry.id = "h-1";
  w.history.append(entry);
  w.clipboard.userCopies("hello");
  w.keys.post(x11::EditKey::Paste, false);  // the dictation went into the field
  w.undo.open(DeliveredPaste{Uuid::random(), std::string("h-1")});
  EXPECT_EQ(w.undo.historyID(), "h-1");
  w.undo.undo();
  w.main.drain();
  // The first keystroke is the paste made by the test itself, the second is the undo.
  ASSERT_EQ(w.keys.posted.size(), 2u);
  EXPECT_EQ(w.keys.posted[1].first, x11::EditKey::Undo);
  EXPECT_TRUE(w.history.entries.empty());
  EXPECT_EQ(w.pill.lastTitle(), "Undone");
  EXPECT_FALSE(w.undo.isArmed());
  // The callback is for outcomes; a pasted text is taken back by keystroke and history removal
  // instead.
  EXPECT_TRUE(w.undone.empty());
}

TEST(UndoWindow, AFailedKeystrokeKeepsTheWindowAndTheHistory) {
  UndoWorld w;
  HistoryEntry entry;
  entry.id = "h-2";
  w.history.append(entry);
  // With the keystroke failing, the text would still be in the field, so the history entry must
  // stay and the window must remain open for another try.
  w.keys.works = false;
  w.undo.open(DeliveredPaste{Uuid::random(), std::string("h-2")});
  w.undo.undo();
  EXPECT_EQ(w.pill.lastTitle(), "Undo failed");
  EXPECT_EQ(w.history.entries.size(), 1u);
  EXPECT_TRUE(w.undo.isOpen());
}

TEST(UndoWindow, AClearedWindowIsNotClosedAgainByItsOldTimer) {
  UndoWorld w;
  w.undo.open(DeliveredPaste{Uuid::random(), std::nullopt});
  w.main.advance(5);
  w.undo.clear();
  ASSERT_TRUE(w.undo.armOutcome(UndoableOutcome::Note, "n", std::nullopt));
  // With W for kWindowSeconds, the first window would end at W and the second, armed at 5, ends at
  // W + 5. This step reaches W + 1, between the two; the last one reaches W + 6, past both.
  w.main.advance(DictationUndo::kWindowSeconds - 4);
  EXPECT_EQ(w.undo.noteID(), "n") << "the dictation's timer has come due and left the outcome's window alone";
  EXPECT_TRUE(w.undo.isOpen());
  w.main.advance(5);
  EXPECT_FALSE(w.undo.noteID().has_value());
}

}  // namespace
}  // namespace dorvu::dictation::test
