/*
 * Checks what the user is told, and what is kept, when a dictated reminder, a voice action run, a
 * Spotify command or an undo ends. OutcomeRig hands the outcomes lambdas that record into its own
 * fields, and the tests read those afterwards. A reminder request is answered only when the main
 * queue is drained, so a test can change things before the drain to play out a late answer. The
 * undo window has one place: arming a reminder clears the note, and the other way round.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/reminders/fake_reminder_service.h"
#include "platform/serial_queue.h"
#include "voiceactions/voice_action_outcomes.h"

using namespace dorvu;
using reminders::ReminderFailure;

namespace {

// The outcomes over a fake reminder service and a recorded undo window: every toast, sound,
// clipboard write and undo call is kept for the checks.
struct OutcomeRig {
  // The order of the fields counts: service is built with main, and outcomes stands last so that
  // it is destroyed before the fields its callbacks write to.
  ManualQueue main;
  reminders::FakeReminderService service{main};
  // False makes the reminders callback return null, which stands for no task list being reachable.
  bool serviceReachable = true;
  std::vector<OutcomeToast> toasts;
  std::vector<std::pair<std::string, double>> summaries;
  std::vector<std::string> clipboard;
  std::vector<std::string> events;  // order of the closing steps
  std::vector<std::string> logs;
  int dismissed = 0, sounds = 0, undos = 0, settingsOpened = 0;
  // The undo window as the dictation keeps it.
  double clock = 100;
  std::optional<std::string> reminderUndo, noteUndo;
  // The time on clock at which the undo window was opened; empty while no window is open.
  std::optional<double> openedAt;
  std::vector<std::string> notes{"n1"};
  std::vector<std::string> shownNotes;
  std::unique_ptr<VoiceActionOutcomes> outcomes;

  OutcomeRig() { make(); }
  // The callbacks capture this, so a rig has to stay where it was built.
  void make() {
    VoiceActionOutcomes::Deps d;
    d.toast = [this](const OutcomeToast& t) { toasts.push_back(t); };
    d.summaryToast = [this](const std::string& t, double s) { summaries.emplace_back(t, s); };
    d.dismissToast = [this] { ++dismissed; };
    d.doneSound = [this] {
      ++sounds;
      events.push_back("sound");
    };
    d.refreshSessionCount = [this] { events.push_back("count"); };
    d.goIdle = [this] { events.push_back("idle"); };
    d.putOnClipboard = [this](const std::string& t) { clipboard.push_back(t); };
    d.reminders = [this]() -> reminders::ReminderService* { return serviceReachable ? &service : nullptr; };
    d.undoClock = [this] { return std::optional<double>(clock); };
    // With a request made at 100 and a window opened at 101, the newer window stays and the
    // reminder can't be undone from it. If no window is open, or one was opened at the same time,
    // the reminder takes over, since the comparison is strict.
    d.armReminderUndo = [this](const std::string& id, std::optional<double> requestedAt) {
      // The dictation's rule: a window opened after the request stays.
      if (requestedAt && openedAt && *openedAt > *requestedAt) return;
      reminderUndo = id;
      noteUndo.reset();
      openedAt = clock;
    };
    // Takes over whatever window is open, as there is no request time to compare with.
    d.armNoteUndo = [this](const std::string& id) {
      noteUndo = id;
      reminderUndo.reset();
      openedAt = clock;
    };
    d.clearReminderUndo = [this](const std::string& id) {
      // Closes the window only if it still belongs to this reminder, so a late undo leaves a newer
      // one alone. The comma keeps both resets under the if.
      if (reminderUndo == id) reminderUndo.reset(), openedAt.reset();
    };
    d.performUndo = [this] { ++undos; };
    // Tells whether a note was really erased; a second undo of the same id gets false and leads to
    // the warning toast.
    d.removeNote = [this](const std::string& id) { return std::erase(notes, id) > 0; };
    d.showNote = [this](const std::string& id) { shownNotes.push_back(id); };
    d.openReminderSettings = [this] { ++settingsOpened; };
    // A fixed time, so a due date can be given relative to it.
    d.now = [] { return 1'700'000'000.0; };
    d.calendar = [] { return Calendar::current(); };
    d.log = [this](LogLevel, const std::string& line) { logs.push_back(line); };
    outcomes = std::make_unique<VoiceActionOutcomes>(std::move(d));
  }
  // Like press, this needs at least one toast: back() on an empty vector is undefined.
  const OutcomeToast& last() const { return toasts.back(); }
  // Looks only at the newest toast, the one the user would see; the buttons of earlier toasts
  // can't be reached.
  void press(const std::string& button) {
    for (const auto& a : toasts.back().actions)
      if (a.title == button) return a.run();
    ADD_FAILURE() << "no button " << button;
  }
  bool logged(const std::string& line) const { return std::find(logs.begin(), logs.end(), line) != logs.end(); }
};

// The title is fixed and ends up as the toast's message. The sentence as spoken is passed
// separately by each test, which lets the failure test tell the two apart.
text::ReminderTimeParser::Result reminder(std::optional<double> due = std::nullopt, bool hasTime = false) {
  return {"Call Anna", due, hasTime, std::nullopt};
}

}  // namespace

TEST(VoiceActionOutcomesTest, AddedReminderIsConfirmedWithUndoAndShowAndOpensTheWindow) {
  OutcomeRig r;
  r.outcomes->addDictatedReminder(reminder(), "remind me to call Anna");
  // At rest before the service answers.
  EXPECT_EQ(r.events, (std::vector<std::string>{"count", "idle"}));
  EXPECT_TRUE(r.toasts.empty());
  r.main.drain();
  ASSERT_EQ(r.service.made.size(), 1u);
  EXPECT_EQ(r.service.made[0].title, "Call Anna");
  // The id comes from the service's answer, so the window can't be armed before the drain. No
  // other window is open, so the reminder gets it.
  EXPECT_EQ(r.reminderUndo, "fake:1");
  EXPECT_EQ(r.sounds, 1);
  ASSERT_EQ(r.toasts.size(), 1u);
  EXPECT_EQ(r.last().title, "Reminder set, no time");
  EXPECT_EQ(r.last().message, "Call Anna");
  EXPECT_EQ(r.last().symbol, "bell.fill");
  EXPECT_FALSE(r.last().warning);
  EXPECT_EQ(r.last().seconds, 5);
  ASSERT_EQ(r.last().actions.size(), 2u);
  EXPECT_EQ(r.last().actions[0].title, "Undo");
  EXPECT_FALSE(r.last().actions[0].isPrimary);
  EXPECT_EQ(r.last().actions[1].title, "Show");
  EXPECT_TRUE(r.last().actions[1].isPrimary);
  EXPECT_TRUE(r.clipboard.empty());
  r.press("Show");
  EXPECT_EQ(r.service.opened, 1);
}

TEST(VoiceActionOutcomesTest, ReminderWithADueTimeNamesItInTheTitle) {
  OutcomeRig r;
  // Due one hour after the rig's fixed time. The wording of the time depends on the calendar of
  // the machine, so only the start of the title is checked.
  r.outcomes->addDictatedReminder(reminder(1'700'000'000.0 + 3600, true), "words");
  r.main.drain();
  ASSERT_EQ(r.toasts.size(), 1u);
  EXPECT_TRUE(r.last().title.starts_with("Reminder set \u00B7 ")) << r.last().title;
  EXPECT_NE(r.last().title, "Reminder set, no time");
}

TEST(VoiceActionOutcomesTest, AWindowOpenedAfterTheRequestStays) {
  OutcomeRig r;
  r.outcomes->addDictatedReminder(reminder(), "words");
  // A dictation lands and opens its window before the service answers.
  r.clock = 101;
  r.noteUndo = "newer";
  r.openedAt = 101;
  // The request was made at 100 and the note's window opened at 101, so the answer arriving now
  // must not take it over. Only the undo is withheld; the toast still comes.
  r.main.drain();
  EXPECT_EQ(r.noteUndo, "newer");
  EXPECT_FALSE(r.reminderUndo);
  EXPECT_EQ(r.last().title, "Reminder set, no time") << "still confirmed";
}

TEST(VoiceActionOutcomesTest, FailedRemindersKeepTheWordsAndSayWhy) {
  struct Case {
    std::optional<ReminderFailure> failure;  // none: no task list reachable at all
    std::string title;
    double seconds;
    bool openSettings;
  };
  // Being denied is the one failure the user can settle in the settings, so it alone has a button
  // and stays for 8 seconds. The row without a failure covers a service that could not be reached.
  for (const Case& c : {Case{ReminderFailure::Denied, "Dorvu can't add reminders", 8, true},
                        Case{ReminderFailure::NoDefaultList, "Couldn't add the reminder", 6, false},
                        Case{ReminderFailure::SaveFailed, "Couldn't add the reminder", 6, false},
                        Case{std::nullopt, "Couldn't add the reminder", 6, false}}) {
    SCOPED_TRACE(c.title + (c.failure ? "" : " (unreachable)"));
    OutcomeRig r;
    // The service is told to fail before the request is made, and for the last row it is made
    // unreachable instead.
    if (c.failure) r.service.failNext = {*c.failure};
    r.serviceReachable = c.failure.has_value();
    r.outcomes->addDictatedReminder(reminder(), "remind me to call Anna");
    r.main.drain();
    // The whole sentence is kept, not just the parsed title "Call Anna", so the user can paste
    // what was said.
    EXPECT_EQ(r.clipboard, std::vector<std::string>{"remind me to call Anna"});
    ASSERT_EQ(r.toasts.size(), 1u);
    EXPECT_EQ(r.last().title, c.title);
    EXPECT_TRUE(r.last().message.ends_with("Your words are on the clipboard.")) << r.last().message;
    EXPECT_TRUE(r.last().warning);
    EXPECT_EQ(r.last().symbol, "exclamationmark.triangle.fill");
    EXPECT_EQ(r.last().seconds, c.seconds);
    // No Undo is offered, since no reminder was made.
    EXPECT_EQ(r.last().actions.size(), c.openSettings ? 1u : 0u);
    if (c.openSettings) {
      EXPECT_EQ(r.last().actions[0].title, "Open Settings");
      EXPECT_TRUE(r.last().actions[0].isPrimary);
      r.press("Open Settings");
      EXPECT_EQ(r.settingsOpened, 1);
    }
    EXPECT_EQ(r.sounds, 0);
    EXPECT_FALSE(r.reminderUndo);
    EXPECT_EQ(r.logs.size(), 1u);
    EXPECT_TRUE(r.logs[0].starts_with("Voice action target failed: reminder(")) << r.logs[0];
  }
}

TEST(VoiceActionOutcomesTest, UndoRemovesTheReminderAndTellsTheOutcome) {
  for (bool removed : {true, false}) {
    SCOPED_TRACE(removed);
    OutcomeRig r;
    r.service.removeSucceeds = removed;
    r.outcomes->addDictatedReminder(reminder(), "words");
    r.main.drain();
    // The toast and the window close at once and the removal is requested, but its result is told
    // only after the drain below.
    r.press("Undo");
    EXPECT_EQ(r.dismissed, 1);
    EXPECT_FALSE(r.reminderUndo) << "closed before the removal is tried";
    // The fake lists the id in both rounds, so this shows that a removal was asked for, not that
    // it worked.
    EXPECT_EQ(r.service.removed, std::vector<std::string>{"fake:1"});
    r.main.drain();
    EXPECT_TRUE(r.logged(removed ? "Undo: reminder removed" : "Undo: reminder could not be removed"));
    ASSERT_EQ(r.toasts.size(), 2u);
    EXPECT_EQ(r.last().title, removed ? "Reminder removed" : "Couldn't remove the reminder");
    EXPECT_EQ(r.last().warning, !removed);
    EXPECT_EQ(r.last().seconds, removed ? 2 : 4);
    EXPECT_EQ(r.last().symbol, removed ? "arrow.uturn.backward.circle.fill" : "exclamationmark.triangle.fill");
  }
}

TEST(VoiceActionOutcomesTest, UndoAfterTheWindowStillTriesAndLeavesANewerWindow) {
  OutcomeRig r;
  r.outcomes->addDictatedReminder(reminder(), "words");
  r.main.drain();
  // Puts a later note in the reminder's place by hand. The button still knows its own reminder and
  // removes it, and clearing by id finds no match, so the note's window stays.
  r.noteUndo = "later note";
  r.reminderUndo.reset();
  r.press("Undo");
  EXPECT_EQ(r.service.removed.size(), 1u);
  EXPECT_EQ(r.noteUndo, "later note");
}

TEST(VoiceActionOutcomesTest, GoneBeforeTheAnswerShowsNothingButTheUndoLine) {
  OutcomeRig r;
  r.outcomes->addDictatedReminder(reminder(), "words");
  // Dropped while the service's answer still waits on the main queue. The answer must then neither
  // show a toast nor play the sound.
  r.outcomes.reset();
  r.main.drain();
  EXPECT_TRUE(r.toasts.empty());
  EXPECT_EQ(r.sounds, 0);

  OutcomeRig u;
  // A removal that has been requested still runs to its end, and its log line is written although
  // the toast is not.
  u.outcomes->undoReminder("fake:9");
  u.outcomes.reset();
  u.main.drain();
  EXPECT_TRUE(u.logged("Undo: reminder removed"));
  EXPECT_TRUE(u.toasts.empty());
}

TEST(VoiceActionOutcomesTest, RunnerClosingChoosesBetweenTheNoteToastAndTheSummary) {
  using Problem = VoiceActionRunner::Problem;
  struct Case {
    std::string name;
    VoiceActionRunner::Summary summary;
    std::optional<std::string> noteID;
    size_t targets;
    bool noteToast;
    double seconds;  // of the summary toast
    bool sound;
  };
  const Problem missing{Problem::Kind::ApplicationMissing, "Foo"};
  // The note gets its own toast only if it was the sole target, had no problem and has an id;
  // failing one of these, the summary is shown. A problem makes the summary last 2.5 seconds
  // instead of 1.2 and silences the sound, even if something else was opened.
  for (const Case& c : {
           Case{"note alone", {1, {}, "Noted", "Buy milk"}, "n1", 1, true, 0, true},
           Case{"note with a problem", {1, {missing}, "Noted", "Buy milk"}, "n1", 1, false, 2.5, false},
           Case{"note among two targets", {2, {}, "Noted", "Buy milk"}, "n1", 2, false, 1.2, true},
           Case{"note that was only logged", {1, {}, "Noted", "Buy milk"}, std::nullopt, 1, false, 1.2, true},
           Case{"app opened", {1, {}, std::nullopt, std::nullopt}, std::nullopt, 1, false, 1.2, true},
           Case{"app missing", {0, {missing}, std::nullopt, std::nullopt}, std::nullopt, 1, false, 2.5, false},
       }) {
    SCOPED_TRACE(c.name);
    OutcomeRig r;
    r.outcomes->runFinished(c.summary, c.noteID, c.targets, "Safari", "Voice action 'x' fired (\u00D71) \u2014 ");
    EXPECT_EQ(r.sounds, c.sound ? 1 : 0);
    // Going idle has to be the last recorded step, after the sound and the count; the order of
    // those two is left open.
    EXPECT_EQ(r.events.back(), "idle");
    EXPECT_NE(std::find(r.events.begin(), r.events.end(), "count"), r.events.end());
    if (c.noteToast) {
      EXPECT_TRUE(r.summaries.empty());
      ASSERT_EQ(r.toasts.size(), 1u);
      EXPECT_EQ(r.last().title, "Noted");
      EXPECT_EQ(r.last().message, "Buy milk");
      EXPECT_EQ(r.last().symbol, "checkmark.circle.fill");
      EXPECT_EQ(r.last().seconds, 5);
      EXPECT_EQ(r.noteUndo, c.noteID);
      // The caller passes the start of the line and the outcome adds its ending: "saved a note"
      // here, the number opened in the other branch.
      EXPECT_TRUE(r.logged("Voice action 'x' fired (\u00D71) \u2014 saved a note"));
      r.press("Show");
      EXPECT_EQ(r.shownNotes, std::vector<std::string>{"n1"});
      r.press("Undo");
      // The button goes through the shared undo and doesn't delete the note by itself, so the rig
      // merely counts the call.
      EXPECT_EQ(r.undos, 1) << "the application's undo of the last outcome";
    } else {
      EXPECT_TRUE(r.toasts.empty());
      ASSERT_EQ(r.summaries.size(), 1u);
      EXPECT_EQ(r.summaries[0].second, c.seconds);
      EXPECT_EQ(r.summaries[0].first, c.summary.pillText("Safari"));
      EXPECT_FALSE(r.noteUndo);
      // The total is what was opened plus what had a problem: "note with a problem" logs 1/2 and
      // "app missing" logs 0/1.
      const int problems = int(c.summary.problems.size());
      EXPECT_TRUE(r.logged("Voice action 'x' fired (\u00D71) \u2014 opened " + std::to_string(c.summary.opened) + "/" +
                           std::to_string(c.summary.opened + problems)));
    }
  }
}

TEST(VoiceActionOutcomesTest, UndoOfANoteDeletesItOnce) {
  OutcomeRig r;
  // Works by id with no window armed. The rig starts with the note "n1", so the first call erases
  // it and the second finds nothing and warns.
  r.outcomes->undoNote("n1");
  EXPECT_TRUE(r.notes.empty());
  EXPECT_EQ(r.dismissed, 1);
  EXPECT_EQ(r.last().title, "Note removed");
  EXPECT_EQ(r.last().message, "Deleted from your notes.");
  EXPECT_FALSE(r.last().warning);
  r.outcomes->undoNote("n1");
  EXPECT_EQ(r.last().title, "Couldn't remove the note");
  EXPECT_TRUE(r.last().warning);
}

TEST(VoiceActionOutcomesTest, SpotifyFailureLaterIsToldAndLogged) {
  struct Case {
    const char* reason;
    const char* title;
    const char* message;
  };
  // Known reasons have a text of their own. Another one, such as "no player", gets the general
  // title with the reason in brackets, so it isn't lost.
  const Case cases[] = {
      {"no player", "Spotify didn't respond", "Try again in a moment. (no player)"},
      {"Spotify didn't answer", "Spotify didn't respond", "Try again in a moment."},
      {"Spotify isn't running", "Spotify isn't running", "Nothing is playing right now."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    OutcomeRig r;
    r.outcomes->showVoiceActionFailure(VoiceActionRunner::SpotifyFailure{c.reason});
    ASSERT_EQ(r.toasts.size(), 1u);
    EXPECT_EQ(r.last().title, c.title);
    EXPECT_EQ(r.last().message, c.message);
    EXPECT_EQ(r.last().symbol, "exclamationmark.triangle.fill");
    EXPECT_TRUE(r.last().warning);
    EXPECT_EQ(r.last().seconds, 4);
    // The log keeps the reason as it came, even where the toast words it differently: "Spotify
    // didn't answer" is shown as "Spotify didn't respond".
    EXPECT_TRUE(r.logged(std::string("Voice action target failed: spotify(") + c.reason + ")"));
  }
}
