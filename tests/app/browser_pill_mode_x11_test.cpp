// The pill's mode chip in a dictation whose mode the browser's tab gave: the program's own parts
// (ProgramParts, made as bin/dorvu makes them) on a private desktop with an accessibility bus,
// Firefox ESR in front on an offline web-mail page (the page's proxy is ours, on 127.0.0.1). The
// manual mode is Raw; the site's mode is Email.
#include <gtest/gtest.h>

#include <httplib.h>

#include <map>
#include <memory>

#include "app/app_dictation.h"
#include "ui/interface.h"
#include "ui/pill/pill_window.h"
#include "run_program.h"
#include "web_mail_page.h"
// Last: it brings the X11 headers, whose macros clash with names in ours.
#include "program_on_desktop.h"

namespace dorvu::app {
namespace {

using dictation::AppState;
using test::ProgramDesktop;
using test::RunningProgram;

// The mode chip of the recording face: the face shows the clock, then the mode.
std::string recordingModeChip(RunningProgram& program) {
  const QStringList texts = program.parts->interface->kit->pill().visibleTexts();
  return texts.size() >= 2 ? texts[1].toStdString() : std::string();
}

TEST(BrowserSiteModeInTheProgram, ThePillsModeChipShowsTheModeTheTabsSiteGaveTheDictation) {
  const std::string browser = dorvu::test::firefoxProgram();
  if (browser.empty()) GTEST_SKIP() << "Firefox ESR is not installed (scripts/setup installs it)";
  dorvu::test::FakeWeb web;
  std::unique_ptr<ProgramDesktop> desktop(ProgramDesktop::open({{"whisperModel", "kb-medium"},
                                                                {"whisperLanguage", "sv"},
                                                                {"onboardingComplete", true},
                                                                {"autoModeEnabled", true},
                                                                {"autoModeReadsBrowserTabs", true},
                                                                {"currentModeRef", "builtin:Raw"},
                                                                {"cleanupEngine", "claude"},
                                                                {"soundsEnabled", false},
                                                                {"pauseMusicWhileDictating", false}}));
  if (!desktop) GTEST_SKIP() << "Xvfb, openbox, dbus-daemon or pulseaudio is missing (scripts/setup installs them)";
  ASSERT_TRUE(desktop->ready()) << "the private desktop did not start";
  UserDefaults::standard().set("whisperProgramFolder", desktop->bin().string());
  std::filesystem::copy_file(DORVU_FAKE_WHISPER_SERVER, desktop->bin() / "whisper-server");
  std::ofstream(desktop->models() / "kb-whisper-medium.bin") << nlohmann::json{{"text", " hej\n"}}.dump();
  auto& session = desktop->session();

  // Firefox on the page, in front, with the keyboard in its text area.
  dorvu::test::TempDir scratch;
  dorvu::test::writeProfile(scratch / "profile", web.port());
  std::vector<std::string> env = session.env();
  // Firefox offers its accessibility tree to the session's bus when asked to.
  env.push_back("GNOME_ACCESSIBILITY=1");
  env.push_back("HOME=" + (scratch / "home").string());
  env.push_back("XDG_RUNTIME_DIR=" + (desktop->root() / "run").string());
  env.push_back("MOZ_CRASHREPORTER_DISABLE=1");
  std::filesystem::create_directories(scratch / "home");
  auto firefox =
      dorvu::test::spawn({browser, "--no-remote", "--new-instance", "--profile", (scratch / "profile").string(),
                          std::string("http://") + dorvu::test::FakeWeb::kHost + "/"},
                         env);
  struct Stop {
    dorvu::test::Child& child;
    ~Stop() { dictation::test::stopChild(child); }
  } stopFirefox{firefox};
  ASSERT_TRUE(web.waitFocused(60000)) << "the page did not get the keyboard (" << web.pages.load() << " loads)";
  // The browser builds its accessibility tree when first asked, which on a busy machine takes
  // longer than a dictation's tab read may wait: the program's own probe asks until it answers.
  std::string seen;
  for (int i = 0; i < 30 && seen.find("\"host\":\"mail.google.com\"") == std::string::npos; ++i)
    seen = dorvu::test::runProgram(DORVU_BINARY, {"--auto-mode-probe"}, {}, scratch.path()).out;
  ASSERT_NE(seen.find("\"host\":\"mail.google.com\""), std::string::npos) << seen;

  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  ASSERT_TRUE(program.runUntil([&] { return dictation.running(); })) << RunningProgram::log();
  session.key(XK_Control_R, true);
  ASSERT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Recording; })) << RunningProgram::log();
  ASSERT_TRUE(program.runUntil([&] {
    return RunningProgram::log().find("Auto-mode: browser tab read (email)") != std::string::npos;
  })) << RunningProgram::log();
  EXPECT_TRUE(program.runUntil([&] { return recordingModeChip(program) == "Email"; }, 5))
      << "the chip shows " << recordingModeChip(program);

  // Given up with Esc: the dictation ends without asking anyone for its text.
  session.key(XK_Escape, true);
  session.key(XK_Escape, false);
  session.key(XK_Control_R, false);
  EXPECT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Idle; })) << RunningProgram::log();
  EXPECT_TRUE(program.quit(20));
}

}  // namespace
}  // namespace dorvu::app
