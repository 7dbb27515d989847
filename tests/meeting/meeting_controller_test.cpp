/*
 * Drives a MeetingController and the MeetingSession under it through whole meetings with a fake
 * sound source, a main queue drained by hand and a clock that is just a number. Fixture wires
 * hooks that write down what the controller asks, shows, fetches and titles, and that answer from
 * fields a test may change at any moment. A typical test posts a call with onMain, looks at the
 * state in between, then gives the source's start or stop answer itself, so each step can be
 * checked before the next happens. One test drives MeetingPromptPanel on its own, with its own
 * timers.
 */
#include <gtest/gtest.h>

#include <utility>

#include <chrono>
#include <set>
#include <thread>

#include "meeting/meeting_controller.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/project_library.h"
#include "storage/transcript_store.h"
#include "support/temp_dir.h"

using namespace dorvu;
using namespace dorvu::meeting;
using dorvu::test::TempDir;
using Permission = audio::AudioCapturePermission::Status;
using Kind = MeetingSession::State::Kind;

namespace {

// Answers nothing by itself: it keeps the completions, and a session stays in Starting or Stopping
// until the test calls startAnswer or stopAnswer. Calling one before the session has asked for it
// calls an empty std::function, which throws.
class FakeSource final : public audio::MeetingAudioSource {
 public:
  void start(std::function<void(std::optional<Error>)> completion) override { startAnswer = std::move(completion); }
  void stop(std::function<void(double)> completion) override { stopAnswer = std::move(completion); }
  std::function<void(std::optional<Error>)> startAnswer;
  std::function<void(double)> stopAnswer;
};

// Member order matters. The store is built from main and dir, and the controller holds a raw
// pointer to prompts, so these stand before what uses them. The hooks capture `this`, so a Fixture
// must stay where it was built and not be copied or moved.
struct Fixture {
  TempDir dir;
  ManualQueue main;
  TranscriptStore store{TranscriptStore::Deps{main, dir / "store", [] { return std::optional(crypto::SymmetricKey{}); },
                                              DorvuLogger::shared()},
                        false};
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
  // Null until a start gets as far as makeSource, and replaced by the next meeting's source, so a
  // test must answer one meeting before it begins another.
  std::shared_ptr<FakeSource> source;
  // What the model lookup answers for whatever language is asked; nothing stands for a language
  // without an installed model.
  std::optional<std::string> model = "revovuvavo";
  Permission permission = Permission::Authorized;
  bool answerYes = true;
  // Runs while a question is open, as the dialog's own loop runs what comes meanwhile.
  std::function<void()> duringAsk;
  // Runs while an alert is up, which waits for its OK.
  std::function<void()> duringAlert;
  // `asked` holds only a question's headline, while `alerts` joins headline and detail as
  // "headline / detail". The detail and accept button of a question go to questionTexts.
  std::vector<std::string> asked, alerts, titles;
  // tickersRunning goes up when the tray clock is started and down when its cancel function runs,
  // so 1 means a running clock and 0 a stopped one. A cancel called twice would show as a negative
  // number.
  int menuChanges = 0, tickersRunning = 0;
  bool panelShown = false;
  std::function<void()> tick;
  // The prompt card, as the shell would draw it.
  double clock = 1000;
  MicrophoneApps apps;
  int scans = 0, hides = 0;
  // Never emptied, so its size counts presentations over the whole test. Whether a card is on
  // screen now is told by prompts->showing().
  std::vector<MeetingPrompt> shown;
  // The two answers of the card presented last; each new card overwrites them, so call them only
  // for the newest one.
  std::function<void()> primary, secondary;
  // The third hook, the timer, is left empty: no card times out in these tests, and one stays
  // until it is answered, replaced or dismissed.
  std::unique_ptr<MeetingPromptPanel> prompts = std::make_unique<MeetingPromptPanel>(
      MeetingPromptPanel::Hooks{[this](const MeetingPrompt& p, std::function<void()> a, std::function<void()> b) {
                                  shown.push_back(p);
                                  primary = std::move(a);
                                  secondary = std::move(b);
                                },
                                [this] { ++hides; },
                                {}});
  // The model downloads of the application.
  std::optional<MeetingController::ModelOffer> offer;
  // Models count as installed unless they are listed in notInstalled, so a test names only what is
  // missing. An id may be in both sets: missing, but on its way.
  std::set<std::string> notInstalled, downloading;
  std::optional<std::string> dictationFetching;
  std::vector<std::string> fetched, questionTexts, recognisersMade;
  std::vector<Uuid> transcriptsShown;
  std::unique_ptr<MeetingController> controller;

  Fixture() {
    MeetingSession::Dependencies deps;
    deps.store = &store;
    // Reads the field at the time of the call, so a test can start a meeting with one model and
    // then change what the next lookup finds.
    deps.model = [this](const std::string&) { return model; };
    // The fixture shares ownership of the source, which lets a test answer it even after the
    // meeting that asked for it was cancelled.
    deps.makeSource = [this](const audio::MeetingFiles&) -> std::shared_ptr<audio::MeetingAudioSource> {
      source = std::make_shared<FakeSource>();
      return source;
    };
    deps.isInstalled = [this](const std::string& id) { return !notInstalled.count(id); };
    deps.isDownloading = [this](const std::string& id) { return downloading.count(id) > 0; };
    // Each call notes "id/language", so the length of recognisersMade tells how many engines were
    // requested and its entries for which language.
    deps.recogniser = [this](const std::string& id,
                             const std::string& language) -> std::optional<LiveMeetingTranscriber::Recognise> {
      recognisersMade.push_back(id + "/" + language);
      // Recognition succeeds with an empty result, so no meeting here ever gets spoken text. The
      // silence test relies on that.
      return LiveMeetingTranscriber::Recognise([](const std::vector<float>&) {
        return Result<LiveMeetingTranscriber::Recognition>(LiveMeetingTranscriber::Recognition{});
      });
    };
    MeetingController::Hooks hooks;
    hooks.downloads.offer = [this](const std::string&, const std::string&) { return offer; };
    hooks.downloads.downloading = [this](const std::string& id) { return downloading.count(id) > 0; };
    hooks.downloads.dictationDownload = [this] { return dictationFetching; };
    // The language arrives as a code, here "no", and goes straight into the headline; that is why
    // a test expects "Download no?" where other messages say "Norsk".
    hooks.downloads.offerTexts = [](const std::string& language, const std::string& id, const std::string& size) {
      return std::pair<std::string, std::string>{"Download " + language + "?", id + " (" + size + ")"};
    };
    hooks.downloads.fetch = [this](const std::string& id, const std::string& hint) {
      fetched.push_back(id + ": " + hint);
    };
    hooks.language = [] { return std::string("no"); };
    hooks.menuChanged = [this] { ++menuChanges; };
    hooks.alert = [this](const std::string& m, const std::string& i) {
      alerts.push_back(m + " / " + i);
      // The exchange empties the field before the callback runs, so an alert raised from inside
      // the callback does not run it again.
      if (auto during = std::exchange(duringAlert, nullptr)) during();
    };
    hooks.ask = [this](const std::string& m, const std::string& i, const std::string& accept, const std::string&) {
      asked.push_back(m);
      questionTexts.push_back(i + " | " + accept);
      // Emptied first for the same reason: if a key press from inside the question did open a
      // second one, it would be noted in `asked` and answered, and the test would fail on the
      // count instead of recursing without end.
      if (auto again = std::exchange(duringAsk, nullptr)) again();
      return answerYes;
    };
    hooks.statusTitle = [this](const std::string& t) { titles.push_back(t); };
    // Two timers come through here and the interval tells them apart. The microphone watch is
    // dropped and gets an empty cancel function, so it moves only when a test calls watchAt; the
    // other is the tray clock, kept in `tick` and counted.
    hooks.repeat = [this](double seconds, std::function<void()> t) {
      if (seconds == MeetingController::kWatchSeconds) return std::function<void()>();
      tick = std::move(t);
      ++tickersRunning;
      return std::function<void()>([this] { --tickersRunning; });
    };
    hooks.permission = [this] { return permission; };
    hooks.showPanel = [this] { panelShown = true; };
    hooks.prompts = prompts.get();
    hooks.now = [this] { return clock; };
    // Answers before it returns, so a watchTick has its scan result within the same task.
    hooks.scanMicrophone = [this](std::function<void(MicrophoneApps)> done) {
      ++scans;
      done(apps);
    };
    hooks.closePanel = [this] { panelShown = false; };
    hooks.showTranscript = [this](const Uuid& id) { transcriptsShown.push_back(id); };
    controller = std::make_unique<MeetingController>(MeetingSession::create(main, std::move(deps)), defaults, hooks);
  }
  // The controller goes away inside a main queue task, like its other calls. Then the wait for the
  // store lets its outstanding work end before the members are destroyed, the temporary directory
  // last of all.
  ~Fixture() {
    onMain([&] { controller.reset(); });
    store.drained().get();
  }

  // Runs f as a main queue task and returns after the drain, so lambdas may capture a test's
  // locals by reference. Work that other threads post later is not covered; that needs waitFor.
  template <class F>
  void onMain(F&& f) {
    main.post(std::forward<F>(f));
    main.drain();
  }
  // Drains the main queue until `done` holds: the live transcriber's chains answer from their
  // own threads.
  template <class P>
  void waitFor(P&& done) {
    // Gives up after 1000 rounds of 5 ms, about five seconds, and does so silently: the caller has
    // to check the condition again afterwards. The second look at `done` spares the sleep when the
    // drain just brought the answer.
    for (int i = 0; i < 1000 && !done(); ++i) {
      main.drain();
      if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  Kind state() const { return controller->session()->state().kind; }
  // Looks at the microphone at these seconds (after the fixture's clock start).
  void watchAt(double seconds) {
    // Seconds count from the fixture's start and not from the last look: watchAt(3.5) sets the
    // clock to 1003.5. The clock is set before the tick, which works with the time it finds.
    clock = 1000 + seconds;
    onMain([&] { controller->watchTick(); });
  }
  // Needs a start that goes through, or `source` is still null in the second step. The two steps
  // are separate tasks because the source exists only once the start has asked for one.
  void record() {
    onMain([&] { controller->start(); });
    onMain([&] { source->startAnswer(std::nullopt); });
  }
};

// The meeting key pressed again while the question before the start waits for its answer (the
// dialog's loop hears the press) asks nothing more: the first question stays the one answer.
TEST(MeetingControllerTest, APressWhileTheStartsQuestionIsOpenAsksNoSecondQuestion) {
  Fixture f;
  f.offer = MeetingController::ModelOffer{"revovuvavo", "1.2 GB"};
  f.notInstalled = {"revovuvavo"};
  f.answerYes = true;
  // Runs inside the ask hook, with the first toggle still on the call stack, so the controller is
  // entered a second time before it has its answer.
  f.duringAsk = [&] { f.controller->toggle(); };
  f.onMain([&] { f.controller->toggle(); });
  EXPECT_EQ(f.asked.size(), 1u);
  // Starting also shows that the inner press was not taken as a cancel, which is what a toggle
  // does once a start is under way.
  EXPECT_EQ(f.state(), Kind::Starting);
  EXPECT_EQ(f.fetched.size(), 1u);
}

// The main window's Record Meeting opens the live transcript; every start, the window's too, asks
// for a missing model unless it is on its way.
TEST(MeetingControllerTest, TheWindowsStartOpensTheLiveTranscriptAndAsksForAMissingModel) {
  struct Case {
    const char* name;
    bool fromWindow;
    bool downloading;  // the language's model is on its way already
    bool asks;
    Kind state;  // after the source answered
    bool transcriptShown;
  };
  const std::vector<Case> cases = {
      {"the window, its model coming", true, true, false, Kind::Recording, true},
      {"the window, its model not coming: asked", true, false, true, Kind::Recording, true},
      {"the tray, its model coming", false, true, false, Kind::Recording, false},
      {"the tray, its model not coming: asked", false, false, true, Kind::Recording, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // With no installed model, a start can go on only because the offered one is accepted or
    // already downloading.
    f.model = std::nullopt;  // no installed model serves the language
    f.offer = MeetingController::ModelOffer{"nb-small", "500 MB"};
    f.notInstalled = {"nb-small"};
    if (c.downloading) f.downloading = {"nb-small"};
    f.onMain([&] { f.controller->toggle(c.fromWindow); });
    EXPECT_EQ(f.asked.size(), c.asks ? 1u : 0u);
    // The start and the source's answer are separate steps, and a refused start would leave no
    // source to answer.
    if (f.source) f.onMain([&] { f.source->startAnswer(std::nullopt); });
    EXPECT_EQ(f.state(), c.state);
    if (c.state == Kind::Idle) {
      ASSERT_EQ(f.alerts.size(), 1u);
      EXPECT_NE(f.alerts[0].find("No speech model for Norsk"), std::string::npos) << f.alerts[0];
    }
    ASSERT_EQ(f.transcriptsShown.size(), c.transcriptShown ? 1u : 0u);
    if (c.transcriptShown) {
      // The transcript opened has to be the one of the meeting just started, not merely any
      // transcript.
      EXPECT_EQ(f.transcriptsShown[0], f.controller->session()->meetingID());
    }
  }
}

// A question comes only when the system's answer is Unknown and the explained setting is not yet
// true. The setting is written only when the user continues: a Cancel leaves it false, so the next
// start asks again, and Authorized or Denied go straight to the start without touching it.
TEST(MeetingControllerTest, TheRecordingIsExplainedOnceWhileTheSystemHasNotDecided) {
  struct Case {
    const char* name;
    Permission permission;
    bool explainedBefore;
    bool answer;
    bool asks;
    bool starts;
    bool explainedAfter;
  };
  const std::vector<Case> cases = {
      {"undecided: asked, and Continue starts", Permission::Unknown, false, true, true, true, true},
      {"undecided: Cancel starts nothing and asks again next time", Permission::Unknown, false, false, true, false,
       false},
      {"undecided but explained before", Permission::Unknown, true, true, false, true, true},
      {"already allowed: no question, the setting untouched", Permission::Authorized, false, true, false, true, false},
      {"denied: no question either", Permission::Denied, false, true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.permission = c.permission;
    f.answerYes = c.answer;
    if (c.explainedBefore) f.defaults.set(MeetingController::kPermissionExplainedKey, true);
    f.onMain([&] { f.controller->start(); });
    EXPECT_EQ(f.asked, c.asks ? std::vector<std::string>{"Record what the others say"} : std::vector<std::string>{});
    EXPECT_EQ(f.state(), c.starts ? Kind::Starting : Kind::Idle);
    // The meeting's record is already in the store while the source is still starting, so a
    // cancelled question must leave none behind.
    EXPECT_EQ(f.store.transcripts().size(), c.starts ? 1u : 0u);
    EXPECT_EQ(f.defaults.boolValue(MeetingController::kPermissionExplainedKey), c.explainedAfter);
  }
}

TEST(MeetingControllerTest, FailedStartsAreShownUnlessTheUserStoppedThem) {
  {
    SCOPED_TRACE("no model for the language");
    Fixture f;
    f.model.reset();
    f.onMain([&] { f.controller->start(); });
    ASSERT_EQ(f.alerts.size(), 1u);
    EXPECT_EQ(f.alerts[0],
              "Can't record the meeting / No speech model for Norsk is downloaded yet. Download one under Speech "
              "Models.");
    EXPECT_EQ(f.state(), Kind::Idle);
    EXPECT_EQ(f.tickersRunning, 0);
  }
  {
    SCOPED_TRACE("the source fails");
    Fixture f;
    f.onMain([&] { f.controller->start(); });
    // The error's own message becomes the detail of the alert, under the same headline as for a
    // missing model.
    f.onMain([&] { f.source->startAnswer(Error::of(MeetingError::SourceFailed, "No sound server answers.")); });
    EXPECT_EQ(f.alerts, std::vector<std::string>{"Can't record the meeting / No sound server answers."});
  }
  {
    SCOPED_TRACE("toggled while starting");
    Fixture f;
    f.onMain([&] { f.controller->toggle(); });
    EXPECT_EQ(f.state(), Kind::Starting);
    const int before = f.menuChanges;
    // The second toggle takes the state to Idle at once, although the source has not answered yet.
    // When that answer comes, even as a success, the session has to stop the source, since no
    // meeting is left to own it.
    f.onMain([&] { f.controller->toggle(); });
    EXPECT_EQ(f.state(), Kind::Idle);
    f.onMain([&] { f.source->startAnswer(std::nullopt); });
    ASSERT_TRUE(f.source->stopAnswer) << "the late source is told to stop";
    f.onMain([&] { f.source->stopAnswer(0); });
    // A start the user broke off is no failure: no alert, and the record made at the start is gone
    // again.
    EXPECT_TRUE(f.alerts.empty());
    EXPECT_GT(f.menuChanges, before);
    EXPECT_TRUE(f.store.transcripts().empty());
  }
}

TEST(MeetingControllerTest, TheTrayClockRunsWhileRecordingAndClearsAtTheStop) {
  Fixture f;
  f.onMain([&] { f.controller->start(); });
  EXPECT_TRUE(f.titles.empty()) << "no clock before the source has started";
  f.onMain([&] { f.source->startAnswer(std::nullopt); });
  ASSERT_EQ(f.state(), Kind::Recording);
  EXPECT_EQ(f.tickersRunning, 1);
  EXPECT_TRUE(f.panelShown);
  ASSERT_FALSE(f.titles.empty());
  EXPECT_EQ(f.titles.back(), " \u25CF 0:00");
  f.onMain([&] { f.tick(); });
  // rfind with position 0 is a "starts with" check. It leaves the last digit open, so anything
  // from 0:00 to 0:09 passes.
  EXPECT_EQ(f.titles.back().rfind(" \u25CF 0:0", 0), 0u) << f.titles.back();

  bool done = false;
  f.onMain([&] { f.controller->stop([&] { done = true; }); });
  // Cleared at once, before the session has finished.
  EXPECT_EQ(f.state(), Kind::Stopping);
  EXPECT_EQ(f.titles.back(), "");
  EXPECT_EQ(f.tickersRunning, 0);
  EXPECT_FALSE(f.panelShown) << "the panel closes with the stop";
  EXPECT_FALSE(done);
  f.onMain([&] { f.source->stopAnswer(3.0); });
  // Finishing a meeting includes work on other threads, so one drain after the source's answer may
  // not be enough to reach the callback.
  f.waitFor([&] { return done; });
  EXPECT_TRUE(done);
  EXPECT_EQ(f.state(), Kind::Idle);
  EXPECT_EQ(f.store.transcripts().front().status.kind, TranscriptStatus::Kind::Queued);

  bool idleDone = false;
  const size_t titles = f.titles.size();
  // With no meeting running, the callback is still called, and within the same drain, so a caller
  // may wait for it without checking the state first.
  f.onMain([&] { f.controller->stop([&] { idleDone = true; }); });
  EXPECT_TRUE(idleDone);
  EXPECT_EQ(f.titles.size(), titles) << "a stop while idle changes nothing";
}

// The order is Call, then Problem, then End. A card gets the screen if its kind ranks at least as
// high as the one showing; otherwise show returns false and nothing is presented. That is why
// "call again" is absent from the list of presented cards while "end again" is in it.
TEST(MeetingPromptPanelTest, AMoreImportantPromptReplacesALesserOneNeverTheOtherWay) {
  std::vector<std::string> presented, ran;
  int hides = 0;
  std::vector<std::function<void()>> timeouts;
  std::function<void()> primary;
  MeetingPromptPanel panel({[&](const MeetingPrompt& p, std::function<void()> a, std::function<void()>) {
                              presented.push_back(p.title);
                              primary = std::move(a);
                            },
                            [&] { ++hides; },
                            [&](double, std::function<void()> f) {
                              // Timers are collected and fired by the test. The cancel function
                              // returned is empty, so the time-out of a replaced card stays
                              // callable, as a timer that fires late would be.
                              timeouts.push_back(std::move(f));
                              return std::function<void()>();
                            }});
  auto prompt = [&](MeetingPrompt::Kind kind, std::string title, std::optional<double> timeout = std::nullopt) {
    MeetingPrompt p;
    p.kind = kind;
    p.title = title;
    p.timeout = timeout;
    // The title is copied into the answer, because it runs long after this helper has returned.
    p.onPrimary = [&ran, &panel, title] {
      EXPECT_FALSE(panel.showing()) << "the card is gone before the answer runs";
      ran.push_back(title);
    };
    return p;
  };
  panel.dismiss();
  EXPECT_EQ(hides, 0) << "nothing to take away";
  EXPECT_TRUE(panel.show(prompt(MeetingPrompt::Kind::Call, "call", 15)));
  EXPECT_TRUE(panel.show(prompt(MeetingPrompt::Kind::Problem, "problem")));
  EXPECT_FALSE(panel.show(prompt(MeetingPrompt::Kind::Call, "call again")));
  EXPECT_EQ(panel.showing(), MeetingPrompt::Kind::Problem);
  // Only the first card was given a time-out, so the cards without one must not have asked for a
  // timer.
  ASSERT_EQ(timeouts.size(), 1u);
  timeouts[0]();  // the replaced call's time-out
  EXPECT_EQ(panel.showing(), MeetingPrompt::Kind::Problem) << "it does not close the card that replaced it";
  EXPECT_TRUE(panel.show(prompt(MeetingPrompt::Kind::End, "end")));
  EXPECT_TRUE(panel.show(prompt(MeetingPrompt::Kind::End, "end again"))) << "an equal kind replaces";
  // Holds the answer of the card presented last, so "end again" runs and the answers of the
  // replaced cards do not.
  primary();
  EXPECT_EQ(ran, std::vector<std::string>{"end again"});
  EXPECT_FALSE(panel.showing());
  EXPECT_EQ(presented, (std::vector<std::string>{"call", "problem", "end", "end again"}));
}

TEST(MeetingControllerTest, ACallOnTheMicrophoneIsOfferedOnceAndStartsANamedMeeting) {
  Fixture f;
  f.apps = {{"zoom", "Zoom"}};
  // The first look only notes that Zoom has the microphone. The offer needs it to be held for
  // three seconds, which the look at 3.5 is the first to see.
  f.watchAt(0);
  EXPECT_TRUE(f.shown.empty()) << "not yet three seconds";
  f.watchAt(3.5);
  ASSERT_EQ(f.shown.size(), 1u);
  EXPECT_EQ(f.shown[0].kind, MeetingPrompt::Kind::Call);
  EXPECT_EQ(f.shown[0].title, "Record this meeting?");
  EXPECT_EQ(f.shown[0].message, "Zoom has the microphone. Dorvu records in Norsk.");
  EXPECT_EQ(f.shown[0].timeout, 15.0);
  f.watchAt(6.5);
  EXPECT_EQ(f.shown.size(), 1u) << "offered once";
  f.onMain([&] { f.primary(); });
  // The card's button starts the meeting with no further question, and the app's name makes the
  // title: "Zoom" becomes "Zoom meeting".
  EXPECT_EQ(f.state(), Kind::Starting);
  ASSERT_EQ(f.store.transcripts().size(), 1u);
  EXPECT_EQ(f.store.transcripts().front().title, "Zoom meeting");
}

TEST(MeetingControllerTest, CallPromptsWaitForAnEmptyCardAndCanBeTurnedOff) {
  {
    SCOPED_TRACE("another prompt on screen");
    Fixture f;
    f.apps = {{"zoom", "Zoom"}};
    MeetingPrompt other;
    other.kind = MeetingPrompt::Kind::Problem;
    // A Problem outranks a Call, so the offer cannot take the screen. This card also counts as the
    // first entry in `shown`.
    f.onMain([&] { f.prompts->show(other); });
    f.watchAt(0);
    f.watchAt(3.5);
    EXPECT_EQ(f.shown.size(), 1u) << "no call prompt over another card";
    f.onMain([&] { f.prompts->dismiss(); });
    // A call that found the screen taken is not used up: the same, uninterrupted call is offered
    // here as the second entry.
    f.watchAt(6.5);
    ASSERT_EQ(f.shown.size(), 2u) << "offered on the first look with the card gone";
    EXPECT_EQ(f.shown[1].kind, MeetingPrompt::Kind::Call);
  }
  {
    SCOPED_TRACE("asking turned off");
    Fixture f;
    // Asking is on when nothing is set, as the call test above shows, so it has to be turned off
    // explicitly.
    f.defaults.set(MeetingController::kAskWhenCallStartsKey, false);
    f.apps = {{"zoom", "Zoom"}};
    f.watchAt(0);
    f.watchAt(3.5);
    EXPECT_EQ(f.scans, 0) << "no scans while idle";
    EXPECT_TRUE(f.shown.empty());
    f.record();
    // The setting concerns only the offer to record. While recording, the scan is still needed to
    // notice the end of a call.
    f.watchAt(7);
    EXPECT_EQ(f.scans, 1) << "a recording is still watched";
  }
}

TEST(MeetingControllerTest, TheEndOfACallOrLongSilenceAsksWhetherToStop) {
  Fixture f;
  f.record();
  ASSERT_EQ(f.state(), Kind::Recording);
  f.apps = {{"zoom", "Zoom"}};
  // Fifteen looks, from 0 to 70 seconds, let the meeting see a call that lasts before it goes
  // away.
  for (double t = 0; t <= 70; t += 5) f.watchAt(t);
  f.apps.clear();
  f.watchAt(80);
  // Zoom is first missed at 80 and still gone at 86; by then the question has been put, once.
  f.watchAt(86);
  ASSERT_EQ(f.shown.size(), 1u);
  EXPECT_EQ(f.shown[0].kind, MeetingPrompt::Kind::End);
  EXPECT_EQ(f.shown[0].message, "Zoom let go of the microphone. The meeting is still being recorded.");
  // The call comes back: the question is withdrawn.
  const int hides = f.hides;
  f.apps = {{"zoom", "Zoom"}};
  f.watchAt(90);
  EXPECT_EQ(f.hides, hides + 1);
  EXPECT_FALSE(f.prompts->showing());

  // Ten minutes without speech after the quiet time: the silence question; "Keep Recording"
  // keeps it away for twenty minutes.
  f.apps.clear();
  // No speech has come since the recording began at 0. 700 seconds are 11 minutes 40, and the
  // message says 11: part minutes are cut off.
  f.watchAt(700);
  ASSERT_EQ(f.shown.size(), 2u);
  EXPECT_EQ(f.shown[1].message, "Nobody has said anything for 11 minutes. The meeting is still being recorded.");
  f.onMain([&] { f.secondary(); });
  EXPECT_EQ(f.state(), Kind::Recording);
  // One second short of the twenty minutes (1200 seconds) after "Keep Recording", and the next
  // look one second past them, so the pair pins the limit from both sides.
  f.watchAt(700 + 1199);
  EXPECT_EQ(f.shown.size(), 2u);
  f.watchAt(700 + 1201);
  EXPECT_EQ(f.shown.size(), 3u);
  f.onMain([&] { f.primary(); });
  EXPECT_EQ(f.state(), Kind::Stopping) << "\"Stop\" stops the meeting";
}

TEST(MeetingControllerTest, CaptureProblemsAreHandledOnceUntilTheyClear) {
  using P = audio::MeetingProblem::Kind;
  Fixture f;
  f.record();
  // The report is made outside a main queue task, and the drain then runs whatever it posted
  // there. Without the drain the checks could run before the problem was handled.
  auto report = [&](audio::MeetingProblem p) {
    f.source->onProblem(p);
    f.main.drain();
  };
  report({P::OthersStopped, "gone"});
  EXPECT_TRUE(f.shown.empty()) << "the meeting panel shows this one";
  report({P::OthersNeedPermission, ""});
  report({P::OthersNeedPermission, ""});
  ASSERT_EQ(f.shown.size(), 1u) << "the same problem once";
  EXPECT_EQ(f.shown[0].kind, MeetingPrompt::Kind::Problem);
  EXPECT_EQ(f.shown[0].title, "Dorvu can't hear the others");
  EXPECT_EQ(f.shown[0].primary, "Open Settings");
  // A recovery clears only the problem of its own side: the user's sound coming back says nothing
  // about hearing the others.
  f.source->onRecovered(audio::MeetingRecovery::You);
  f.main.drain();
  EXPECT_TRUE(f.prompts->showing()) << "another recovery leaves it";
  f.source->onRecovered(audio::MeetingRecovery::Others);
  f.main.drain();
  EXPECT_FALSE(f.prompts->showing()) << "its recovery takes it away";
  // The recovery also cleared the memory of having shown this problem, so the same report counts
  // as new. Without a recovery in between, the second report above was dropped.
  report({P::OthersNeedPermission, ""});
  EXPECT_EQ(f.shown.size(), 2u) << "shown again once it had cleared";

  report({P::AudioSystemBusy, ""});
  ASSERT_EQ(f.shown.size(), 3u);
  EXPECT_EQ(f.shown[2].primary, "Stop");
  // Unlike the other problems this one ends the meeting, so it is told in an alert and not on a
  // card.
  report({P::CannotWrite, "disk full"});
  EXPECT_EQ(f.alerts.back(),
            "The meeting stopped recording / Dorvu couldn't save more sound (disk full). What was recorded is kept.");
  EXPECT_EQ(f.state(), Kind::Stopping);
  EXPECT_FALSE(f.prompts->showing()) << "a stop takes any card away";
}

// When the disk stops the recording the meeting stops before the dialog says so: behind the
// dialog, which waits for its OK, the clock and the tray no longer count a meeting on.
TEST(MeetingControllerTest, AMeetingTheDiskStoppedHasStoppedWhileTheDialogIsUp) {
  using P = audio::MeetingProblem::Kind;
  Fixture f;
  f.record();
  ASSERT_EQ(f.tickersRunning, 1);
  // Neither start value is one the checks accept, so a callback that never ran fails the test.
  std::optional<Kind> stateBehindDialog;
  int tickersBehindDialog = -1;
  f.duringAlert = [&] {
    stateBehindDialog = f.state();
    tickersBehindDialog = f.tickersRunning;
  };
  // Taken while the meeting runs, since its record is looked up again after the session has gone
  // back to Idle.
  const Uuid meeting = f.controller->session()->state().id;
  ASSERT_TRUE(f.store.transcript(meeting));
  f.source->onProblem({P::CannotWrite, "The disk is full"});
  f.main.drain();
  ASSERT_EQ(f.alerts.size(), 1u);
  EXPECT_EQ(
      f.alerts[0],
      "The meeting stopped recording / Dorvu couldn't save more sound (The disk is full). What was recorded is kept.");
  EXPECT_EQ(stateBehindDialog, Kind::Stopping);
  EXPECT_EQ(tickersBehindDialog, 0) << "the meeting's clock has stopped";
  // No sound reached the disk: no empty meeting is left in the list.
  f.onMain([&] { f.source->stopAnswer(0.4); });
  f.waitFor([&] { return f.state() == Kind::Idle; });
  EXPECT_FALSE(f.store.transcript(meeting));

  // A meeting the user stops keeps its record, tracks or not: only the disk's refusal drops it.
  f.record();
  const Uuid kept = f.controller->session()->state().id;
  f.onMain([&] { f.controller->stop(); });
  // The same answer as for the meeting stopped by the disk, so the only difference between the two
  // is who ended it.
  f.onMain([&] { f.source->stopAnswer(0.4); });
  f.waitFor([&] { return f.state() == Kind::Idle; });
  ASSERT_TRUE(f.store.transcript(kept));
  EXPECT_EQ(f.store.transcript(kept)->status.kind, TranscriptStatus::Kind::Queued);
}

// The calendar is asked after the source has answered, which is why a test can still rename or
// delete the record between the start and that answer. The event's title gives way to a name the
// user chose, but its attendees, the event itself and the project are taken over all the same.
TEST(MeetingControllerTest, AStartedMeetingIsNamedAfterTheEventUnderWayWhenAsked) {
  struct Case {
    const char* name;
    bool asked;
    std::optional<std::string> given;  // a name the user gave
    std::string title;
    std::vector<std::string> attendees;
    bool deleted = false;  // the record went before the source answered
  };
  const std::vector<Case> cases = {
      {"asked", true, std::nullopt, "Weekly budget", {"Karin Berg"}},
      {"not asked", false, std::nullopt, "Meeting", {}},
      {"the user's own name stays", true, "Interview", "Interview", {"Karin Berg"}},
      {"a record deleted meanwhile is not looked up for", true, std::nullopt, "", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.defaults.set(MeetingController::kNameFromCalendarKey, c.asked);
    MeetingCalendar::Event event;
    event.title = "Weekly budget";
    event.attendees = {"Karin Berg"};
    event.seriesKey = "series-1";
    event.ownDomains = {"dorvu.example"};
    ProjectLibrary projects(f.dir / "projects.json", [] { return std::optional(crypto::SymmetricKey{}); });
    const auto other = projects.create("Other");
    const auto budget = projects.create("Budget");
    ASSERT_TRUE(other && budget);
    // Two series point to two projects, so filing by the wrong series, or under the first project
    // found, would show.
    projects.assignSeries("series-2", "Other", other->id);
    projects.assignSeries("series-1", "Weekly budget", budget->id);
    int lookups = 0;
    // The fixture's own controller has neither a calendar nor projects, so it is let go and
    // another is built on the same store and queue.
    f.controller.reset();
    MeetingController::Hooks hooks;
    hooks.projects = &projects;
    hooks.permission = [] { return Permission::Authorized; };
    hooks.language = [] { return std::string("sv"); };
    hooks.currentEvent = [&](double, std::function<void(std::optional<MeetingCalendar::Event>)> done) {
      ++lookups;
      done(event);
    };
    MeetingSession::Dependencies deps;
    deps.store = &f.store;
    deps.model = [](const std::string&) { return std::optional<std::string>("revovuvavo"); };
    deps.makeSource = [&f](const audio::MeetingFiles&) -> std::shared_ptr<audio::MeetingAudioSource> {
      f.source = std::make_shared<FakeSource>();
      return f.source;
    };
    f.controller =
        std::make_unique<MeetingController>(MeetingSession::create(f.main, std::move(deps)), f.defaults, hooks);
    f.onMain([&] { f.controller->start(false, c.given); });
    if (c.given) {
      // What the user typed counts as the user's name.
      f.onMain([&] {
        // Marking the title's source as User is what protects it from the event's title, so it
        // must be saved before the source answers.
        auto t = f.store.transcripts().front();
        t.titleSource = TitleSource::User;
        f.store.save(t);
      });
    }
    if (c.deleted) f.onMain([&] { f.store.remove(f.store.transcripts().front().id); });
    f.onMain([&] { f.source->startAnswer(std::nullopt); });
    if (c.deleted) {
      EXPECT_EQ(lookups, 0);
      EXPECT_TRUE(projects.ownDomains().empty());
      // The list is empty here, so the reads of its first entry below must not be reached.
      continue;
    }
    EXPECT_EQ(lookups, c.asked ? 1 : 0);
    const Transcript t = f.store.transcripts().front();
    EXPECT_EQ(t.title, c.title);
    EXPECT_EQ(t.attendees, c.attendees);
    EXPECT_EQ(t.event.has_value(), c.asked);
    // The meeting of a series goes into the series' project, once.
    std::vector<std::string> filed;
    for (const auto& p : projects.projects(t.id)) filed.push_back(p.name);
    // Comparing the whole list also catches a meeting filed twice.
    EXPECT_EQ(filed, c.asked ? std::vector<std::string>{"Budget"} : std::vector<std::string>{});
    EXPECT_EQ(projects.ownDomains(), c.asked ? std::vector<std::string>{"dorvu.example"} : std::vector<std::string>{});
  }
}

}  // namespace

// An offer is put as a question only if nothing is fetching the model yet, whichever downloader
// that may be. Once the start goes ahead, the session waits for the model and makes no engine for
// it; a Cancel leaves no meeting, no fetch and no wait.
TEST(MeetingControllerTest, AMissingModelIsOfferedFetchedAndAwaited) {
  const std::string hint = "revovuvavo: Dorvu records the meeting while this finishes.";
  struct Case {
    const char* name;
    bool offered;
    bool alreadyDownloading;
    bool answer;
    bool asks;
    bool starts;
    bool dictationFetching = false;  // dictation's own downloader is fetching the model
  };
  const std::vector<Case> cases = {
      {"offered and accepted", true, false, true, true, true},
      {"offered and cancelled: nothing starts, nothing is fetched", true, false, false, true, false},
      {"already downloading: no question, the meeting starts", true, true, false, false, true},
      {"fetched by dictation's downloader: no question, the meeting starts", true, false, false, false, true, true},
      {"an installed model: no offer", false, false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.offered) {
      f.offer = MeetingController::ModelOffer{"revovuvavo", "1.2 GB"};
      f.notInstalled = {"revovuvavo"};
    }
    if (c.alreadyDownloading) f.downloading = {"revovuvavo"};
    if (c.dictationFetching) f.dictationFetching = "revovuvavo";
    f.answerYes = c.answer;
    f.onMain([&] { f.controller->start(); });
    if (c.asks) {
      EXPECT_EQ(f.asked, std::vector<std::string>{"Download no?"});
      EXPECT_EQ(f.questionTexts,
                std::vector<std::string>{"revovuvavo (1.2 GB)\n\nDorvu records while it downloads, and writes the "
                                         "text when the model is ready. | Download and Record"});
    } else {
      EXPECT_TRUE(f.asked.empty());
    }
    EXPECT_EQ(f.state(), c.starts ? Kind::Starting : Kind::Idle);
    // Fetch is expected even when the model is already downloading: the question is skipped, but
    // the call with its hint is still made.
    EXPECT_EQ(f.fetched, c.starts && c.offered ? std::vector<std::string>{hint} : std::vector<std::string>{});
    const auto waiting = f.controller->session()->waitingForModel();
    EXPECT_EQ(waiting, c.starts && c.offered ? std::optional<std::string>("revovuvavo") : std::nullopt);
    EXPECT_EQ(f.recognisersMade.size(), c.starts && !c.offered ? 1u : 0u) << "no engine for a missing model";
  }
}

TEST(MeetingControllerTest, TheCallPromptAsksForTheDownloadItselfAndTheStartDoesNotAskAgain) {
  Fixture f;
  f.offer = MeetingController::ModelOffer{"revovuvavo", "1.2 GB"};
  f.notInstalled = {"revovuvavo"};
  f.apps = {{"zoom", "Zoom"}};
  f.watchAt(0);
  f.watchAt(3.5);
  ASSERT_EQ(f.shown.size(), 1u);
  // The button names the download, so pressing it is the consent for both. The start that follows
  // must fetch without asking, or the user would answer the same thing twice.
  EXPECT_EQ(f.shown[0].primary, "Download and Record");
  f.onMain([&] { f.primary(); });
  EXPECT_TRUE(f.asked.empty()) << "no second question";
  EXPECT_EQ(f.state(), Kind::Starting);
  EXPECT_EQ(f.fetched.size(), 1u) << "the download is still asked for";
  ASSERT_EQ(f.store.transcripts().size(), 1u);
  EXPECT_EQ(f.store.transcripts().front().title, "Zoom meeting");
}

// After modelsChanged the session settles the wait by what it finds: installed makes the engine,
// still downloading keeps waiting, and neither counts as a failed download. The recording goes on
// in all three cases.
TEST(MeetingControllerTest, TheAwaitedModelStartsLiveTextWhenItArrivesOrIsGivenUp) {
  struct Case {
    const char* name;
    bool installed;
    bool downloading;
    std::optional<std::string> waitingAfter;
    std::optional<std::string> failedAfter;
    size_t recognisers;
  };
  const std::vector<Case> cases = {
      {"still downloading: nothing changes", false, true, "revovuvavo", std::nullopt, 0},
      {"installed: the engine is made for the meeting's language", true, false, std::nullopt, std::nullopt, 1},
      {"neither: the download failed, no live text", false, false, std::nullopt, "revovuvavo", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.offer = MeetingController::ModelOffer{"revovuvavo", "1.2 GB"};
    f.notInstalled = {"revovuvavo"};
    // Being on its way already, the model raises no question, and the meeting begins by waiting
    // for it.
    f.downloading = {"revovuvavo"};
    f.record();
    ASSERT_EQ(f.state(), Kind::Recording);
    if (c.installed) f.notInstalled.clear();
    if (!c.downloading) f.downloading.clear();
    f.onMain([&] { f.controller->session()->modelsChanged(); });
    EXPECT_EQ(f.controller->session()->waitingForModel(), c.waitingAfter);
    EXPECT_EQ(f.controller->session()->modelFailed(), c.failedAfter);
    EXPECT_EQ(f.recognisersMade.size(), c.recognisers);
    if (c.recognisers) {
      EXPECT_EQ(f.recognisersMade[0], "revovuvavo/no");
    }
    // Once settled, a later change does nothing more.
    f.notInstalled.clear();
    f.onMain([&] { f.controller->session()->modelsChanged(); });
    if (!c.waitingAfter) {
      EXPECT_EQ(f.recognisersMade.size(), c.recognisers);
    }
    f.onMain([&] { f.controller->stop(); });
    f.onMain([&] { f.source->stopAnswer(1.0); });
    f.waitFor([&] { return f.state() == Kind::Idle; });
    EXPECT_EQ(f.state(), Kind::Idle);
    EXPECT_FALSE(f.controller->session()->waitingForModel()) << "the finish ends the wait";
  }
}

// A change is taken when a model for the new language is installed, accepted for download or
// already coming. It then rewrites the record's language and model and the saved setting, while
// the live text and the sound go on untouched. A refused change leaves all of them as they were.
TEST(MeetingControllerTest, ALanguageChangeDuringAMeetingChangesItsTranscriptionOnly) {
  struct Case {
    const char* name;
    bool recording;
    std::string language;
    std::optional<std::string> installedModel;  // what serves the language without a download
    std::optional<MeetingController::ModelOffer> offer;
    bool alreadyDownloading;
    bool answer;
    bool asks;
    std::optional<std::string> newModel;  // nothing: the meeting keeps Norwegian
  };
  const MeetingController::ModelOffer revovuvavo{"revovuvavo", "1.2 GB"};
  const std::vector<Case> cases = {
      {"an installed model serves it", true, "sv", "kb-medium", std::nullopt, false, true, false, "kb-medium"},
      {"downloaded on consent", true, "sv", std::nullopt, revovuvavo, false, true, true, "revovuvavo"},
      {"Not Now keeps the meeting as it was", true, "sv", std::nullopt, revovuvavo, false, false, true, std::nullopt},
      {"coming already: no question", true, "sv", std::nullopt, revovuvavo, true, false, false, "revovuvavo"},
      {"no model serves it", true, "de", "kb-medium", std::nullopt, false, true, false, std::nullopt},
      {"no meeting runs", false, "sv", "kb-medium", std::nullopt, false, true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.recording) f.record();
    // Changed only after the recording has begun with the fixture's usual model, so the start and
    // the language change see different answers. The lookup ignores the language, so in the "de"
    // row it still names kb-medium, and that alone must not be enough.
    f.model = c.installedModel;
    f.offer = c.offer;
    if (c.alreadyDownloading) f.downloading = {"revovuvavo"};
    f.answerYes = c.answer;
    f.onMain([&] { f.controller->changeLanguage(c.language); });

    EXPECT_EQ(f.asked.size(), c.asks ? 1u : 0u);
    if (c.asks) {
      // The text differs from the one asked before a start: nothing is added about recording
      // meanwhile, and the button carries the size.
      EXPECT_EQ(f.questionTexts.back(), "revovuvavo (1.2 GB) | Download (1.2 GB)");
    }
    // As at a start, a model already coming is fetched again without a question, so `answer` does
    // not matter in that row.
    const bool fetches = c.offer && (c.answer || c.alreadyDownloading);
    EXPECT_EQ(f.fetched, fetches
                             ? std::vector<std::string>{"revovuvavo: Dorvu records the meeting while this finishes."}
                             : std::vector<std::string>{});
    // An unset string reads as empty, so this also proves that a refused change, or one with no
    // meeting running, saves nothing.
    EXPECT_EQ(f.defaults.string("transcribeLanguage"), c.newModel ? c.language : "");
    if (!c.recording) {
      EXPECT_TRUE(f.store.transcripts().empty());
      continue;
    }
    ASSERT_EQ(f.store.transcripts().size(), 1u);
    const auto t = f.store.transcripts().front();
    EXPECT_EQ(t.language, c.newModel ? c.language : "no");
    EXPECT_EQ(t.modelID, c.newModel.value_or("revovuvavo"));
    // Timing quality follows the model: kb-medium gives approximate times, revovuvavo exact ones.
    // An empty newModel compares unequal to the name and so falls to Exact, the value the meeting
    // began with.
    EXPECT_EQ(t.timing, c.newModel == "kb-medium" ? TimingQuality::Approximate : TimingQuality::Exact);
    EXPECT_EQ(t.liveLanguage, "no") << "the live text goes on in the language it began with";
    EXPECT_EQ(f.state(), Kind::Recording) << "the recording is not interrupted";
    // The one engine is from the start of the meeting; the change makes no second one.
    EXPECT_EQ(f.recognisersMade.size(), 1u);
  }
}
