/*
 * Tests the rules for writing meeting notes unattended and the runner that applies them. The first
 * tests call static AutoNotes functions with plain values; the others drive a real AutoNotesRunner
 * against a fake writer, hand-moved timers and a transcript store. A runner test usually saves a
 * pending meeting, calls start, drains the main queue until the writer waits or the runner is
 * idle, and then reads the stored state back. The fixture's power, busy and title fields are read
 * through lambdas when the runner asks, so a test can change them in the middle of a run.
 */
#include <gtest/gtest.h>

#include "meeting/auto_notes_runner.h"
#include "meeting/notes_template.h"
#include "meeting/setting_keys.h"
#include "notes_fixture.h"
#include "support/swedish_interface.h"

namespace dorvu::meeting {
namespace {

using AutoNotes::Wait;
using Kind = AutoNotesState::Kind;
using power::Thermal;
using test::drainUntil;

TEST(AutoNotesTest, TheOneReasonToWait) {
  struct Case {
    const char* what;
    bool busy, onlyPluggedIn;
    power::PowerState power;
    std::optional<Wait> wait;
  };
  // Reasons have a rank: the first row is busy, critically hot, in low power and at 5 %, yet only
  // Busy comes back. The battery limit lies between 19, which waits, and 20, which does not. A
  // battery with no reading does not count as low, and onlyPluggedIn makes even 100 % wait.
  const Case cases[] = {
      {"busy, hot, low power, low battery", true, false, {Thermal::Critical, true, true, 5}, Wait::Busy},
      {"fair heat", false, false, {Thermal::Fair, false, false, {}}, std::nullopt},
      {"serious heat", false, false, {Thermal::Serious, false, false, {}}, Wait::Heat},
      {"power saver on mains", false, false, {Thermal::Nominal, true, false, {}}, Wait::LowPower},
      {"battery at 20", false, false, {Thermal::Nominal, false, true, 20}, std::nullopt},
      {"battery at 19", false, false, {Thermal::Nominal, false, true, 19}, Wait::LowBattery},
      {"only plugged in, full battery", false, true, {Thermal::Nominal, false, true, 100}, Wait::Unplugged},
      {"battery without a reading", false, false, {Thermal::Nominal, false, true, {}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AutoNotes::Conditions conditions;
    conditions.busy = c.busy;
    conditions.onlyPluggedIn = c.onlyPluggedIn;
    conditions.power = c.power;
    EXPECT_EQ(conditions.wait(), c.wait);
  }
  EXPECT_EQ(AutoNotes::text(Wait::LowBattery),
            "Notes are written here when the battery is above 20 % or the computer is charging.");
}

TEST(AutoNotesTest, SettingAndStateAfterFailures) {
  dorvu::test::TempDir dir;
  UserDefaults defaults{dir / "s.json", dir / "m.json"};
  EXPECT_TRUE(AutoNotes::isEnabled(defaults));
  // A stored value of the wrong type counts as no choice at all: the string "no" leaves the
  // feature at its default, which is on. Only a real boolean false turns it off.
  defaults.set("autoNotesEnabled", "no");
  EXPECT_TRUE(AutoNotes::isEnabled(defaults));
  defaults.set("autoNotesEnabled", false);
  EXPECT_FALSE(AutoNotes::isEnabled(defaults));

  using F = ai::LocalNotesFailure;
  const AutoNotesState once{Kind::Failed, 1, "stopped"};
  struct Case {
    F failure;
    std::optional<AutoNotesState> before;
    AutoNotesState after;
  };
  // A count of 2 is final. TooLong goes there at once with no earlier failure, since the same text
  // would be too long again. Stopped and Failed add one to the count: nothing becomes 1, and 1
  // becomes 2. NoModel is not held against the meeting, so it returns to Pending with the count
  // cleared from 1 to 0.
  for (const Case& c : {Case{F::NoModel, once, {Kind::Pending, 0, {}}},
                        {F::TooLong, {}, {Kind::Failed, 2, "tooLong"}},
                        {F::Language, once, {Kind::Failed, 2, "language"}},
                        {F::Stopped, {}, {Kind::Failed, 1, "stopped"}},
                        {F::Stopped, once, {Kind::Failed, 2, "stopped"}},
                        {F::Failed, AutoNotesState{Kind::Pending, 0, {}}, {Kind::Failed, 1, "failed"}}}) {
    SCOPED_TRACE(ai::rawValue(c.failure));
    EXPECT_EQ(AutoNotes::afterFailure(c.failure, c.before), c.after);
  }
  // One failure leaves a second attempt open, two close it, and a meeting without any state was
  // not queued in the first place.
  EXPECT_TRUE(AutoNotes::isCandidate(once));
  EXPECT_FALSE(AutoNotes::isCandidate(AutoNotesState{Kind::Failed, 2, "x"}));
  EXPECT_FALSE(AutoNotes::isCandidate(std::nullopt));
}

TEST(AutoNotesTest, AnnouncementsAndLinks) {
  EXPECT_EQ(AutoNotes::notification({{"Board", 812}}, false),
            (AutoNotes::Announcement{"Notes ready: Board", "812 words · written on this computer"}));
  EXPECT_EQ(AutoNotes::notification({{"A", 1}, {"B", 2}}, false).title, "Notes ready for 2 meetings");
  // With four meetings the body lists the first three titles and then says "and more". The true
  // argument adds the sentence on where to turn the feature off.
  const auto four = AutoNotes::notification({{"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}}, true);
  EXPECT_EQ(four.body, "A, B, C and more. Turn this off in the Notes tab of the AI page in Settings.");
  const Uuid id = Uuid::random();
  EXPECT_EQ(AutoNotes::link(id), "dorvu://transcript/" + id.str());
  // Scheme and host match in any letter case. The lines after it each break one part of the link:
  // the scheme, the host, and last the id, which must parse as a Uuid.
  EXPECT_EQ(AutoNotes::transcriptID("DORVU://Transcript/" + id.str()), id);
  EXPECT_FALSE(AutoNotes::transcriptID("https://transcript/" + id.str()));
  EXPECT_FALSE(AutoNotes::transcriptID("dorvu://project/" + id.str()));
  EXPECT_FALSE(AutoNotes::transcriptID("dorvu://transcript/nope"));
}

TEST(AutoNotesTest, AnnouncementsInBothLanguagesCountWordsAndMeetings) {
  ::dorvu::test::inBothLanguages([](bool swedish) {
    SCOPED_TRACE(swedish ? "sv" : "en");
    EXPECT_EQ(AutoNotes::notification({{"Styrelsen", 1}}, false),
              (swedish ? AutoNotes::Announcement{"Anteckningar klara: Styrelsen", "1 ord · skrivet på den här datorn"}
                       : AutoNotes::Announcement{"Notes ready: Styrelsen", "1 word · written on this computer"}));
    // Swedish "ord" is the same word in singular and plural, so there the count shows only in the
    // participle: "skrivet" for 1 and "skrivna" for 812.
    EXPECT_EQ(AutoNotes::notification({{"Styrelsen", 812}}, false).body,
              swedish ? "812 ord · skrivna på den här datorn" : "812 words · written on this computer");
    EXPECT_EQ(AutoNotes::notification({{"A", 1}, {"B", 2}}, false).title,
              swedish ? "Anteckningar klara för 2 möten" : "Notes ready for 2 meetings");
    EXPECT_EQ(AutoNotes::notification({{"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}}, true).body,
              swedish ? "A, B, C med flera. Stäng av det här under fliken Anteckningar på AI-sidan i Inställningar."
                      : "A, B, C and more. Turn this off in the Notes tab of the AI page in Settings.");
  });
}

// Timers the test moves by hand.
struct FakeTimers {
  double now = 0;
  // The number is the time the work falls due, already added to now, not the delay that was asked
  // for.
  std::vector<std::pair<double, std::function<void()>>> pending;
  // The returned function keeps a pointer to this object, so the timers must outlive whatever
  // holds it.
  std::function<void(double, std::function<void()>)> later() {
    return [this](double seconds, std::function<void()> work) { pending.emplace_back(now + seconds, std::move(work)); };
  }
  // The clock jumps once, before any work runs. Work due at 1 that asks for one more second during
  // advance(60) is therefore set for 61 and waits for the next call. Due work runs in the order it
  // was added, not by due time.
  void advance(double seconds) {
    now += seconds;
    for (bool ran = true; ran;) {
      ran = false;
      for (size_t i = 0; i < pending.size(); ++i)
        if (pending[i].first <= now) {
          // The work is moved out and erased before it is called, because it may add timers and so
          // reallocate the vector. For the same reason the scan starts again from the front after
          // each call.
          auto work = std::move(pending[i].second);
          pending.erase(pending.begin() + long(i));
          work();
          ran = true;
          break;
        }
    }
  }
};

// Declaration order matters here: the runner comes last, so the notes, templates and timers its
// services refer to are built before it and destroyed after it.
class AutoNotesRunnerTest : public ::testing::Test, public test::NotesWorld {
 protected:
  test::FakeWriter fake;
  NotesRunner notes{main, fake.writer()};
  NotesTemplates templates{defaults};
  FakeTimers timers;
  power::PowerState power;
  bool busy = false;
  // Number of keep-awake tokens now alive; back at 0 means that the runner let go of them.
  int awake = 0;
  // One inner list of titles per announcement, so the outer size counts announcements, not
  // meetings.
  std::vector<std::vector<std::string>> announced;
  std::vector<std::string> logged;
  std::optional<std::string> title = std::string("Budget review");
  std::unique_ptr<AutoNotesRunner> runner;

  void SetUp() override {
    load();
    AutoNotesRunner::Services s{main, defaults, notes, templates};
    s.writesOnThisComputer = [] { return true; };
    s.writesLanguage = [](const std::string& code) { return code == "en" || code == "sv"; };
    s.power = [this] { return power; };
    s.later = timers.later();
    s.keepAwake = [this]() -> std::shared_ptr<void> {
      ++awake;
      // The pointer is null, but a shared_ptr made with a deleter still runs it when the last copy
      // goes, which is what lowers the count.
      return std::shared_ptr<void>(nullptr, [this](void*) { --awake; });
    };
    s.suggestTitle = [this](const Transcript&, const ai::CancelFlag&) { return title; };
    s.log = [this](LogLevel, const std::string& line) { logged.push_back(line); };
    runner = std::make_unique<AutoNotesRunner>(std::move(s));
  }
  // Ends the runner while the fields its lambdas capture still exist.
  void TearDown() override { runner.reset(); }

  // Returns the transcript as it was saved, so that the caller has its id. The creation time
  // decides the order in which the runner takes meetings.
  Transcript pending(Transcript t, double createdAt) {
    t.createdAt = Date{createdAt};
    t.autoNotes = AutoNotesState{Kind::Pending, 0, {}};
    save(t);
    return t;
  }
  void start() {
    onMain([&] {
      runner->start(
          store, [this] { return busy; },
          [this](std::vector<Transcript> list) {
            std::vector<std::string> titles;
            for (const auto& t : list) titles.push_back(t.title);
            announced.push_back(titles);
          });
    });
  }
  // Reads the stored transcript rather than the test's copy, which does not follow the runner's
  // changes. A transcript without a state gives the kind of a default AutoNotesState.
  Kind state(const Uuid& id) { return stored(id).autoNotes.value_or(AutoNotesState{}).kind; }
  bool idle() { return !runner->writing(); }
};

TEST_F(AutoNotesRunnerTest, NewestFirstThenOneAnnouncementForBoth) {
  const Transcript older = pending(test::finishedMeeting("Older"), 100);
  const Transcript newer = pending(test::finishedMeeting("Newer"), 200);
  // Holding the writer before start keeps the first write under way, so the test can look at the
  // runner in the middle of it.
  fake.hold();
  start();
  ASSERT_TRUE(drainUntil(main, [&] { return fake.waiting(); }));
  EXPECT_EQ(runner->writing(), newer.id);
  EXPECT_EQ(awake, 1);  // no idle sleep while it writes
  fake.release();
  ASSERT_TRUE(drainUntil(main, [&] { return state(older.id) == Kind::Done && idle(); }));
  EXPECT_EQ(state(newer.id), Kind::Done);
  // The announcement waits until the queue is empty and lists the titles in the order they were
  // written.
  EXPECT_EQ(announced, (std::vector<std::vector<std::string>>{{"Newer", "Older"}}));
  EXPECT_EQ(awake, 0);
  EXPECT_EQ(stored(older.id).summaries.size(), 1u);
  EXPECT_EQ(logged.front(), "AutoNotes: writing notes for a meeting (Standard)");
}

TEST_F(AutoNotesRunnerTest, ShortMeetingsAndOtherLanguages) {
  Transcript tooShort = test::finishedMeeting("Meeting 2025-03-04 10:00", 40);
  tooShort.duration = 179;
  tooShort = pending(tooShort, 100);
  Transcript named = test::finishedMeeting("Mine", 40);
  named.duration = 60;
  // Unlike the meeting above, this short one has a title from the user. It too ends as Done with
  // no notes written.
  named.titleSource = TitleSource::User;
  named = pending(named, 90);
  Transcript finnish = test::finishedMeeting("Palaveri", 10);
  finnish.language = "fi";
  finnish = pending(finnish, 80);
  Transcript hasNotes = test::finishedMeeting("Had notes");
  // An existing summary is enough for the meeting to be marked Done without a call to the writer.
  hasNotes.summaries = {TranscriptSummary{}};
  hasNotes = pending(hasNotes, 70);
  start();
  ASSERT_TRUE(drainUntil(main, [&] { return state(tooShort.id) == Kind::Done && idle(); }));
  EXPECT_EQ(stored(tooShort.id).title, "Budget review");  // a title only
  EXPECT_TRUE(stored(tooShort.id).summaries.empty());
  EXPECT_EQ(state(named.id), Kind::Done);
  // The fixture's writesLanguage accepts only "en" and "sv". A language it refuses gets the final
  // count at once, so no retry follows.
  EXPECT_EQ(stored(finnish.id).autoNotes, (AutoNotesState{Kind::Failed, 2, "language"}));
  EXPECT_EQ(state(hasNotes.id), Kind::Done);
  EXPECT_EQ(fake.notesCalls, 0);
  EXPECT_TRUE(announced.empty());
}

TEST_F(AutoNotesRunnerTest, WaitsForPowerUnlessWrittenNowAndGivesWayWhenBusy) {
  power = {Thermal::Nominal, false, true, 12};
  const Transcript t = pending(test::finishedMeeting(), 100);
  start();
  // No draining is needed before this check: the reason is already recorded when start returns.
  EXPECT_EQ(runner->waiting(), (std::map<Uuid, Wait>{{t.id, Wait::LowBattery}}));
  fake.hold();
  // Asking for one meeting by hand overrides the battery limit, though the charge is still 12 %.
  onMain([&] { runner->writeNow(t.id); });
  ASSERT_TRUE(drainUntil(main, [&] { return fake.waiting(); }));
  EXPECT_TRUE(runner->waiting().empty());

  busy = true;  // a dictation starts: the write gives way within a second
  // The runner learns of busy from a timer, so the clock has to move before the write can stop.
  timers.advance(1);
  ASSERT_TRUE(drainUntil(main, [&] { return idle(); }));
  EXPECT_EQ(logged.back(), "AutoNotes: gave way, runs again later");
  EXPECT_EQ(state(t.id), Kind::Pending);
  EXPECT_EQ(runner->waiting(), (std::map<Uuid, Wait>{{t.id, Wait::Busy}}));
  busy = false;
  fake.release();
  // The battery is still at 12 % here, yet the write runs: the user's request outlives the
  // interruption.
  timers.advance(60);
  ASSERT_TRUE(drainUntil(main, [&] { return state(t.id) == Kind::Done && idle(); }));
  EXPECT_EQ(announced.size(), 1u);
}

TEST_F(AutoNotesRunnerTest, FailuresRetryOnceAndTryAgainStartsOver) {
  fake.notes = ai::LocalNotesFailure::Stopped;
  const Transcript t = pending(test::finishedMeeting(), 100);
  start();
  ASSERT_TRUE(drainUntil(main, [&] { return stored(t.id).autoNotes->kind == Kind::Failed && idle(); }));
  EXPECT_EQ(stored(t.id).autoNotes, (AutoNotesState{Kind::Failed, 1, "stopped"}));
  EXPECT_EQ(logged.back(), "AutoNotes: failed (stopped)");
  timers.advance(60);
  ASSERT_TRUE(drainUntil(main, [&] { return stored(t.id).autoNotes->failedCount == 2 && idle(); }));
  // Another minute brings no third attempt. A plain drain is used because there is no change to
  // wait for.
  timers.advance(60);
  main.drain();
  EXPECT_EQ(fake.notesCalls, 2);  // final after two
  fake.notes = std::string("## Summary\n- ok");
  // A count of 2 is no candidate for the runner, so retry has to lift that state before a write
  // can start.
  onMain([&] { runner->retry(t.id); });
  ASSERT_TRUE(drainUntil(main, [&] { return state(t.id) == Kind::Done && idle(); }));
}

TEST_F(AutoNotesRunnerTest, DeclineStopsTheWriteAndNothingIsAnnounced) {
  const Transcript t = pending(test::finishedMeeting(), 100);
  fake.hold();
  start();
  ASSERT_TRUE(drainUntil(main, [&] { return fake.waiting(); }));
  // The fake is still held, so the write can end only by being cancelled, not by finishing. It is
  // released after the checks.
  onMain([&] { runner->decline(t.id); });
  ASSERT_TRUE(drainUntil(main, [&] { return idle(); }));
  EXPECT_EQ(state(t.id), Kind::Skipped);
  EXPECT_TRUE(stored(t.id).summaries.empty());
  EXPECT_TRUE(announced.empty());
  fake.release();
}

TEST_F(AutoNotesRunnerTest, HoldingForTheModelsRemovalStopsTheWriteAndStartsNoneUntilReleased) {
  const Transcript t = pending(test::finishedMeeting(), 100);
  fake.hold();
  start();
  ASSERT_TRUE(drainUntil(main, [&] { return fake.waiting(); }));
  onMain([&] { runner->hold(); });
  ASSERT_TRUE(drainUntil(main, [&] { return idle(); })) << "the write under way stops";
  EXPECT_EQ(state(t.id), Kind::Pending) << "the meeting keeps its place";
  EXPECT_TRUE(stored(t.id).summaries.empty());
  fake.release();
  timers.advance(60);
  // Both ways to start a write are tried during the hold, the timer and a direct request. The call
  // count stays at the 1 from the stopped write.
  onMain([&] { runner->writeNow(t.id); });
  main.drain();
  EXPECT_TRUE(idle()) << "nothing starts while held, not even when asked";
  EXPECT_EQ(fake.notesCalls, 1);
  // No timer is moved after this, so releasing the runner is by itself enough to bring the pending
  // meeting back.
  onMain([&] { runner->release(); });
  ASSERT_TRUE(drainUntil(main, [&] { return state(t.id) == Kind::Done && idle(); }));
  EXPECT_EQ(fake.notesCalls, 2);
}

TEST_F(AutoNotesRunnerTest, TheUsersOwnNotesUnderWayComeFirst) {
  const Transcript t = pending(test::finishedMeeting(), 100);
  // Claims the meeting in the NotesRunner that the automatic runner shares, before that one
  // starts, so it finds the meeting taken.
  ASSERT_TRUE(notes.beginNotes(t.id));
  start();
  EXPECT_EQ(fake.notesCalls, 0);
  EXPECT_TRUE(idle());
}

TEST_F(AutoNotesRunnerTest, ARecurringMeetingGetsTheTemplateOfItsLastNotes) {
  NotesTemplate board = templates.add();
  board.name = "Board";
  // The change to the name is made on a local copy and counts only once update has stored it.
  templates.update(board);
  Transcript last = test::finishedMeeting("Board March");
  last.event = CalendarRef{"S", "Board", {}};
  last.summaries = {TranscriptSummary{Uuid::random(), Date{1}, "n", {}, false, std::string("Board"), {}, {}, {}}};
  last.autoNotes = AutoNotesState{Kind::Done, 0, {}};
  save(last);
  Transcript next = test::finishedMeeting("Board April");
  next.event = CalendarRef{"S", "Board", {}};
  // The runner gets its store here, and templateFor needs it to find the earlier meeting. The new
  // meeting is passed in and need not be saved.
  start();
  EXPECT_EQ(runner->templateFor(next).id, board.id);
  // Only the series key differs now, which is enough to break the tie to the earlier meeting and
  // give the standard template.
  next.event->seriesKey = "other";
  EXPECT_EQ(runner->templateFor(next).id, "standard");
}

TEST_F(AutoNotesRunnerTest, FinishedTranscriptionMarksAMeetingPending) {
  Transcript t = test::finishedMeeting();
  save(t);
  start();
  fake.hold();
  onMain([&] { runner->transcribed(t.id); });
  ASSERT_TRUE(drainUntil(main, [&] { return fake.waiting(); }));
  EXPECT_EQ(state(t.id), Kind::Pending);
  fake.release();
  ASSERT_TRUE(drainUntil(main, [&] { return state(t.id) == Kind::Done; }));
  // The setting is read when a transcription finishes, so turning it off after start still takes
  // effect: the second meeting gets no state at all.
  defaults.put(settings::kAutoNotesEnabled, false);
  Transcript off = test::finishedMeeting();
  save(off);
  onMain([&] { runner->transcribed(off.id); });
  EXPECT_FALSE(stored(off.id).autoNotes);
}

}  // namespace
}  // namespace dorvu::meeting
