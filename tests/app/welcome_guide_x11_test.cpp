// The welcome guide in the program's own parts (ProgramParts, made as bin/dorvu makes them) on a
// private desktop: opened again from Help over a setup that works, asked for while one is open,
// and the first run's model download while the user picks languages, from a download server of
// ours on 127.0.0.1 that holds the file until the test lets it go. The guide's buttons are
// clicked as a person clicks them.
#include <gtest/gtest.h>

#include <signal.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QtTest/QTest>

#include "app/app_dictation.h"
#include "app/setting_keys.h"
#include "held_download.h"
#include "platform/setting_keys.h"
#include "support/whisper_cpp_file.h"
#include "ui/engines/model_download_panel.h"
#include "ui/welcome/welcome_window.h"
// Last: it brings the X11 headers, whose macros clash with names in ours.
#include "program_on_desktop.h"

namespace dorvu::app {
namespace {

using test::HeldDownload;
using test::occurrences;
using test::ProgramDesktop;
using test::RunningProgram;
using ui::OnboardingStep;

std::vector<ui::WelcomeWindow*> openGuides() {
  std::vector<ui::WelcomeWindow*> open;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* g = dynamic_cast<ui::WelcomeWindow*>(w); g && g->isVisible()) open.push_back(g);
  return open;
}

bool downloadPanelShown() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (dynamic_cast<ui::ModelDownloadPanel*>(w) && w->isVisible()) return true;
  return false;
}

class WelcomeGuideInTheProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::signal(SIGPIPE, SIG_IGN);
    // The Parakeet model every chip language needs, sent in part and then held.
    s_server = new HeldDownload("parakeet-ultra.tar.gz", 10'000'000, 100'000);
    s_desktop = ProgramDesktop::open(
        {{"debugModelBaseURL", s_server->folder()}, {"soundsEnabled", false}, {"pauseMusicWhileDictating", false}},
        {"DORVU_DEVELOPER_HOOKS=1", "LANG=en_US.UTF-8"});
    if (!s_desktop || !s_desktop->ready()) return;
    UserDefaults::standard().set("whisperProgramFolder", s_desktop->bin().string());
    std::filesystem::copy_file(DORVU_FAKE_WHISPER_SERVER, s_desktop->bin() / "whisper-server");
  }
  static void TearDownTestSuite() {
    delete s_desktop;
    delete s_server;
  }
  void SetUp() override {
    if (!s_desktop) GTEST_SKIP() << "Xvfb, openbox, dbus-daemon or pulseaudio is missing (scripts/setup installs them)";
    ASSERT_TRUE(s_desktop->ready()) << "the private desktop did not start";
  }

  // A new user's settings: nothing chosen yet.
  static void firstRun() {
    auto& d = UserDefaults::standard();
    for (const char* key : {"onboardingComplete", "homeGuidedFromStart", "whisperLanguage", "whisperModel",
                            "dictationAlsoSpeak", "localModeEnabled", "holdFnEnabled"})
      d.remove(key);
  }

  // The one guide open, once it shows.
  static ui::WelcomeWindow* guide(RunningProgram& program) {
    program.runUntil([] { return openGuides().size() == 1; });
    const auto open = openGuides();
    return open.size() == 1 ? open.front() : nullptr;
  }

  static void click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center()); }

  static ProgramDesktop* s_desktop;
  static HeldDownload* s_server;
};

ProgramDesktop* WelcomeGuideInTheProgram::s_desktop = nullptr;
HeldDownload* WelcomeGuideInTheProgram::s_server = nullptr;

// Help › Welcome Guide over a setup that works (an English whisper.cpp model put in place by hand,
// Local Mode never switched on) shows the user's choices and changes nothing the user did not
// change: walked through to its end, and with the language the user speaks tapped again, the
// model stays the one in use, Local Mode stays off and nothing is downloaded.
TEST_F(WelcomeGuideInTheProgram, SeenAgainOverAHandPlacedModelItLeavesTheSetupAsItWas) {
  auto& defaults = UserDefaults::standard();
  firstRun();
  defaults.set("onboardingComplete", true);
  defaults.set("whisperModel", "base.en");
  defaults.set("whisperLanguage", "en");
  defaults.set("holdFnEnabled", false);
  const auto file = dorvu::test::writeWhisperCppFile(s_desktop->models() / "ggml-base.en.bin",
                                                     nlohmann::json{{"text", " hello\n"}}.dump());
  const int requests = s_server->requests;
  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  ASSERT_TRUE(program.runUntil([&] { return dictation.running(); })) << RunningProgram::log();
  ASSERT_TRUE(openGuides().empty()) << "a returning user with every permission gets no guide at launch";

  ASSERT_TRUE(program.delegate().performMenuAction("showWelcomeGuideFromMenu", "", {}));
  ui::WelcomeWindow* g = guide(program);
  ASSERT_NE(g, nullptr);
  QPointer<ui::WelcomeWindow> shown(g);
  std::vector<OnboardingStep> walked;
  while (shown && !shown->flow().ended) {
    const OnboardingStep step = shown->flow().step;
    walked.push_back(step);
    if (step == OnboardingStep::Language) {
      EXPECT_EQ(shown->flow().dictationLanguage, std::optional<std::string>("en")) << "the language dictated in";
      // The footer names the model that serves the language, not a download that never starts.
      auto footer = [&] {
        auto* line = shown->page()->findChild<QLabel*>(QStringLiteral("downloadOrder"));
        return line ? line->text().toStdString() : std::string("(no footer)");
      };
      EXPECT_EQ(footer(), "base.en · on this computer");
      auto* english = shown->page()->findChild<QAbstractButton*>(QStringLiteral("language-en"));
      ASSERT_NE(english, nullptr);
      EXPECT_TRUE(english->isChecked());
      click(english);
      EXPECT_TRUE(program.runUntil([] {
        return RunningProgram::log().find("Language 'en': keeping 'base.en'") != std::string::npos;
      })) << RunningProgram::log();
      EXPECT_EQ(footer(), "base.en · on this computer") << "after the tap";
    }
    ASSERT_TRUE(program.runUntil([&] { return shown && shown->forwardButton()->isEnabled(); }))
        << "the way on from step " << ui::rawValue(step);
    click(shown->forwardButton());
    if (step == OnboardingStep::Summary) break;
    ASSERT_TRUE(program.runUntil([&] { return !shown || shown->flow().step != step; }));
  }
  EXPECT_EQ(walked.size(), size_t(ui::kOnboardingStepCount)) << "every step, one after the other";
  EXPECT_TRUE(program.runUntil([] { return openGuides().empty(); })) << "Get Started ends the guide";

  EXPECT_EQ(defaults.get(settings::kWhisperModel), "base.en");
  EXPECT_EQ(defaults.get(settings::kWhisperLanguage), "en");
  EXPECT_FALSE(defaults.contains(settings::kLocalModeEnabled)) << "Local Mode was switched on";
  const std::string log = RunningProgram::log();
  EXPECT_EQ(log.find("moving from 'base.en'"), std::string::npos) << log;
  EXPECT_EQ(log.find("speech model base.en is not installed"), std::string::npos) << log;
  EXPECT_EQ(s_server->requests, requests) << "a download started";
  EXPECT_TRUE(program.quit(30));
  std::filesystem::remove(file);
}

// The guide asked for while the first-run guide is open is that guide, brought forward on the step
// it shows: closed then, it completes the first run, so it does not come back at the next start.
TEST_F(WelcomeGuideInTheProgram, AskedForWhileOpenTheFirstRunGuideComesForwardAndStillCompletes) {
  firstRun();
  auto& defaults = UserDefaults::standard();
  // A language whose model is here already: nothing to download behind the guide.
  defaults.set("whisperLanguage", "sv");
  defaults.set("whisperModel", "kb-medium");
  const auto model = s_desktop->models() / "kb-whisper-medium.bin";
  std::ofstream(model) << nlohmann::json{{"text", " hej\n"}}.dump();
  RunningProgram program;
  ui::WelcomeWindow* g = guide(program);
  ASSERT_NE(g, nullptr) << "a first start opens the guide";
  QPointer<ui::WelcomeWindow> first(g);
  click(first->forwardButton());
  ASSERT_TRUE(program.runUntil([&] { return first->flow().step == OnboardingStep::Language; }));

  for (const char* action : {"showWelcomeGuideFromMenu", "welcome"}) {
    SCOPED_TRACE(action);
    ASSERT_TRUE(program.delegate().performMenuAction(action, "", {}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(first.isNull()) << "the open guide was given up";
    EXPECT_EQ(openGuides(), std::vector<ui::WelcomeWindow*>{first.data()});
    EXPECT_EQ(first->flow().step, OnboardingStep::Language) << "it keeps its place";
  }
  EXPECT_FALSE(defaults.get(settings::kOnboardingComplete));
  first->close();
  EXPECT_TRUE(program.runUntil([&] { return defaults.get(settings::kOnboardingComplete); }))
      << "the first run's completion was lost";
  EXPECT_TRUE(defaults.get(settings::kHomeGuidedFromStart));
  EXPECT_TRUE(program.quit(30));
  std::filesystem::remove(model);
}

// A new user taps a second main language while the first one's model is downloading: both want
// the one Parakeet model, whose download goes on behind the guide, which shows it; no download
// panel of its own comes up over the guide.
TEST_F(WelcomeGuideInTheProgram, ASecondLanguageTappedDuringTheDownloadShowsNoPanelOverTheGuide) {
  firstRun();
  RunningProgram program;
  ui::WelcomeWindow* g = guide(program);
  ASSERT_NE(g, nullptr) << "a first start opens the guide";
  QPointer<ui::WelcomeWindow> shown(g);
  click(shown->forwardButton());
  ASSERT_TRUE(program.runUntil([&] { return shown->flow().step == OnboardingStep::Language; }));
  const std::string fetching = "Pipeline: speech model parakeet-ultra is not installed: fetching it";
  for (const char* code : {"en", "de"}) {
    SCOPED_TRACE(code);
    const size_t before = occurrences(RunningProgram::log(), fetching);
    auto* chip = shown->page()->findChild<QAbstractButton*>(QStringLiteral("language-") + code);
    ASSERT_NE(chip, nullptr);
    click(chip);
    ASSERT_TRUE(program.runUntil([&] { return occurrences(RunningProgram::log(), fetching) > before; }))
        << RunningProgram::log();
    ASSERT_TRUE(program.runUntil([] { return s_server->held(); })) << "the download runs";
    EXPECT_FALSE(downloadPanelShown()) << "the download panel came up over the guide";
  }
  EXPECT_EQ(UserDefaults::standard().get(settings::kWhisperModel), "parakeet-ultra");
  EXPECT_TRUE(program.quit(30));
}

}  // namespace
}  // namespace dorvu::app
