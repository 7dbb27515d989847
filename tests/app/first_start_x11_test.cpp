// The first start of a new user without a network, in the program's own parts (ProgramParts, made
// as bin/dorvu makes them) on a private desktop: the welcome guide opens, its language step
// starts the speech model's download, and the download's failure is the guide's to tell. No
// download panel of its own comes up over the guide's first page.
#include <gtest/gtest.h>

#include "platform/notification_center.h"
#include "ui/engines/model_download_panel.h"
#include "ui/welcome/welcome_window.h"
// Last: it brings the X11 headers, whose macros clash with names in ours.
#include "program_on_desktop.h"

namespace dorvu::app {
namespace {

using dictation::test::closedPort;
using test::ProgramDesktop;
using test::RunningProgram;

bool visible(const std::function<bool(QWidget*)>& is) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && is(w)) return true;
  return false;
}

TEST(FirstStartInTheProgram, OfflineTheGuideAloneTellsOfTheModelDownload) {
  const std::string models = "http://127.0.0.1:" + std::to_string(closedPort()) + "/models";
  std::unique_ptr<ProgramDesktop> desktop(ProgramDesktop::open(
      {{"debugModelBaseURL", models}, {"soundsEnabled", false}}, {"DORVU_DEVELOPER_HOOKS=1", "LANG=en_US.UTF-8"}));
  if (!desktop) GTEST_SKIP() << "Xvfb, openbox, dbus-daemon or pulseaudio is missing (scripts/setup installs them)";
  ASSERT_TRUE(desktop->ready()) << "the private desktop did not start";
  RunningProgram program;
  bool guide = false, panel = false, chosen = false;
  const auto failed = [&] {
    guide = guide || visible([](QWidget* w) { return dynamic_cast<ui::WelcomeWindow*>(w) != nullptr; });
    // Nothing is downloaded before the language is chosen; the guide's language step says so.
    if (guide && !chosen) {
      chosen = true;
      NotificationCenter::defaultCenter().post("DorvuDictationLanguageChosen");
    }
    panel = panel || visible([](QWidget* w) { return dynamic_cast<ui::ModelDownloadPanel*>(w) != nullptr; });
    return RunningProgram::log().find("ModelDownloader: dictation model ") != std::string::npos &&
           RunningProgram::log().find(" not installed") != std::string::npos;
  };
  ASSERT_TRUE(program.runUntil(failed, 60)) << RunningProgram::log();
  // A little longer, as long as the panel of a failed download stays up.
  const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  program.runUntil([&] {
    failed();
    return std::chrono::steady_clock::now() > later;
  });
  EXPECT_TRUE(guide) << "the first start opens the guide";
  EXPECT_FALSE(panel) << "the download's own panel came up over the guide";
  EXPECT_TRUE(program.quit(30));
}

}  // namespace
}  // namespace dorvu::app
