#include <gtest/gtest.h>

#include "meeting/meeting_controller.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "support/temp_dir.h"

using namespace dorvu;
using namespace dorvu::meeting;
using dorvu::test::TempDir;
using Permission = audio::AudioCapturePermission::Status;
using Kind = MeetingSession::State::Kind;

namespace {

class FakeSource final : public audio::MeetingAudioSource {
 public:
  void start(std::function<void(std::optional<Error>)> completion) override { startAnswer = std::move(completion); }
  void stop(std::function<void(double)> completion) override { stopAnswer = std::move(completion); }
  std::function<void(std::optional<Error>)> startAnswer;
  std::function<void(double)> stopAnswer;
};

struct Fixture {
  TempDir dir;
  ManualQueue main;
  TranscriptStore store{TranscriptStore::Deps{main, dir / "store", [] { return std::optional(crypto::SymmetricKey{}); },
                                              DorvuLogger::shared()},
                        false};
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
  std::shared_ptr<FakeSource> source;
  std::optional<std::string> model = "revovuvavo";
  Permission permission = Permission::Authorized;
  bool answerYes = true;
  std::vector<std::string> asked, alerts, titles;
  int menuChanges = 0, tickersRunning = 0;
  bool panelShown = false;
  std::function<void()> tick;
  std::unique_ptr<MeetingController> controller;

  Fixture() {
    MeetingSession::Dependencies deps;
    deps.store = &store;
    deps.model = [this](const std::string&) { return model; };
    deps.makeSource = [this](const audio::MeetingFiles&) -> std::shared_ptr<audio::MeetingAudioSource> {
      source = std::make_shared<FakeSource>();
      return source;
    };
    MeetingController::Hooks hooks;
    hooks.language = [] { return std::string("no"); };
    hooks.menuChanged = [this] { ++menuChanges; };
    hooks.alert = [this](const std::string& m, const std::string& i) { alerts.push_back(m + " / " + i); };
    hooks.ask = [this](const std::string& m, const std::string&, const std::string&, const std::string&) {
      asked.push_back(m);
      return answerYes;
    };
    hooks.statusTitle = [this](const std::string& t) { titles.push_back(t); };
    hooks.repeat = [this](double, std::function<void()> t) {
      tick = std::move(t);
      ++tickersRunning;
      return std::function<void()>([this] { --tickersRunning; });
    };
    hooks.permission = [this] { return permission; };
    hooks.showPanel = [this] { panelShown = true; };
    hooks.closePanel = [this] { panelShown = false; };
    controller = std::make_unique<MeetingController>(MeetingSession::create(main, std::move(deps)), defaults, hooks);
  }
  ~Fixture() {
    onMain([&] { controller.reset(); });
    store.drained().get();
  }

  template <class F>
  void onMain(F&& f) {
    main.post(std::forward<F>(f));
    main.drain();
  }
  Kind state() const { return controller->session()->state().kind; }
};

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
      {"already allowed: no question, the setting untouched", Permission::Authorized, false, true, false, true,
       false},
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
    f.onMain([&] { f.source->startAnswer(Error::of(MeetingError::SourceFailed, "No sound server answers.")); });
    EXPECT_EQ(f.alerts, std::vector<std::string>{"Can't record the meeting / No sound server answers."});
  }
  {
    SCOPED_TRACE("toggled while starting");
    Fixture f;
    f.onMain([&] { f.controller->toggle(); });
    EXPECT_EQ(f.state(), Kind::Starting);
    const int before = f.menuChanges;
    f.onMain([&] { f.controller->toggle(); });
    EXPECT_EQ(f.state(), Kind::Idle);
    f.onMain([&] { f.source->startAnswer(std::nullopt); });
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
  EXPECT_TRUE(done);
  EXPECT_EQ(f.state(), Kind::Idle);
  EXPECT_EQ(f.store.transcripts().front().status.kind, TranscriptStatus::Kind::Queued);

  bool idleDone = false;
  const size_t titles = f.titles.size();
  f.onMain([&] { f.controller->stop([&] { idleDone = true; }); });
  EXPECT_TRUE(idleDone);
  EXPECT_EQ(f.titles.size(), titles) << "a stop while idle changes nothing";
}

}  // namespace
