// The clipboard given back before the computer sleeps, in the program's own parts on a private
// desktop: a dictation whose text waits on the clipboard for the user's own paste holds logind's
// delay lock (a stand-in logind on a private system bus) until the clipboard has come back. The
// stand-in whisper-server answers late, so that the user can move to another program first.
#include <gtest/gtest.h>

#include <signal.h>

#include "app/app_dictation.h"
#include "engines/engine_registry.h"
#include "engines/transcriber.h"
#include "engines/whisper_server.h"
#include "platform/x11/x11_clipboard.h"
#include "support/fake_logind.h"
// Last: it brings the X11 headers, whose macros clash with names in ours.
#include "program_on_desktop.h"

namespace dorvu::app {
namespace {

using dictation::AppState;
using test::ProgramDesktop;
using test::RunningProgram;

class ClipboardBeforeSleep : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::signal(SIGPIPE, SIG_IGN);
    // Before the program first looks for the system bus.
    s_logind = new dorvu::test::FakeLogind;
    s_desktop = ProgramDesktop::open({{"whisperModel", "kb-medium"},
                                      {"whisperLanguage", "sv"},
                                      {"onboardingComplete", true},
                                      {"autoModeEnabled", false},
                                      {"currentModeRef", "builtin:Raw"},
                                      {"soundsEnabled", false},
                                      {"pauseMusicWhileDictating", false}},
                                     {"DBUS_SYSTEM_BUS_ADDRESS=" + s_logind->address});
    if (!s_desktop || !s_desktop->ready()) return;
    UserDefaults::standard().set("whisperProgramFolder", s_desktop->bin().string());
    std::filesystem::copy_file(DORVU_FAKE_WHISPER_SERVER, s_desktop->bin() / "whisper-server");
    std::ofstream(model()) << nlohmann::json{{"text", " hej\n"}, {"replyDelayMs", 3000}}.dump();
  }
  static void TearDownTestSuite() {
    delete s_desktop;
    delete s_logind;
  }
  void SetUp() override {
    if (!s_desktop) GTEST_SKIP() << "Xvfb, openbox, dbus-daemon or pulseaudio is missing (scripts/setup installs them)";
    ASSERT_TRUE(s_desktop->ready()) << "the private desktop did not start";
    ASSERT_TRUE(s_logind->owned()) << "the stand-in logind did not start";
  }

  static std::filesystem::path model() { return s_desktop->models() / "kb-whisper-medium.bin"; }

  static ProgramDesktop* s_desktop;
  static dorvu::test::FakeLogind* s_logind;
};

ProgramDesktop* ClipboardBeforeSleep::s_desktop = nullptr;
dorvu::test::FakeLogind* ClipboardBeforeSleep::s_logind = nullptr;

TEST_F(ClipboardBeforeSleep, ADictationWaitingForTheUsersPasteHoldsTheSleepUntilTheClipboardIsBack) {
  auto& session = s_desktop->session();
  Display* x = XOpenDisplay(session.display().c_str());
  ASSERT_TRUE(x);
  // What the user had copied, offered by a program of its own; two programs' fields, the
  // dictation begun over the first.
  auto user = x11::X11Clipboard::open(session.display());
  ASSERT_TRUE(user);
  const std::string copied = "copied by the user";
  ASSERT_TRUE((*user)->write({{"UTF8_STRING", x11::Bytes(copied.begin(), copied.end())}}));
  auto clipboard = [&] {
    auto bytes = (*user)->read("UTF8_STRING");
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  };
  const pid_t first = session.openWindow(DORVU_TEXT_FIELD_WINDOW, s_desktop->root() / "first.txt", false, "");
  const pid_t second = session.openWindow(DORVU_TEXT_FIELD_WINDOW, s_desktop->root() / "second.txt", false, "");

  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  ASSERT_TRUE(program.runUntil([&] { return dictation.running(); })) << RunningProgram::log();
  ASSERT_TRUE(test::activate(x, first));
  ASSERT_TRUE(program.runUntil([&] { return test::activePid(x) == first; })) << "the first field did not come forward";

  session.key(XK_Control_R, true);
  ASSERT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Recording; })) << RunningProgram::log();
  session.say(test::tone());
  ASSERT_TRUE(program.runUntil([&] { return !session.saying(); }));
  session.key(XK_Control_R, false);
  // While the server works on the recording, the user moves on to the other program.
  const auto requests = model().string() + ".requests";
  ASSERT_TRUE(program.runUntil([&] { return std::filesystem::exists(requests); })) << RunningProgram::log();
  ASSERT_TRUE(test::activate(x, second));
  ASSERT_TRUE(program.runUntil([&] { return test::activePid(x) == second; }));

  // The text waits on the clipboard, and the computer's sleep waits for it.
  ASSERT_TRUE(program.runUntil([&] { return s_logind->locksAsked() == 1; })) << "no delay lock was taken\n"
                                                                             << RunningProgram::log();
  const auto lock = s_logind->lock(0);
  EXPECT_EQ(lock.what, "sleep");
  EXPECT_EQ(lock.who, "Dorvu");
  EXPECT_EQ(lock.why, "Giving your clipboard back");
  EXPECT_EQ(lock.mode, "delay");
  EXPECT_NE(clipboard().find("hej"), std::string::npos) << clipboard();
  EXPECT_FALSE(s_logind->released(0, 0));
  EXPECT_EQ(dorvu::test::slurp(s_desktop->root() / "second.txt"), "") << "not pasted where the user went";

  // The computer goes to sleep: the clipboard comes back, then the lock goes.
  s_logind->prepareForSleep(true);
  EXPECT_TRUE(program.runUntil([&] { return s_logind->released(0, 0); })) << RunningProgram::log();
  EXPECT_EQ(clipboard(), copied);
  s_logind->prepareForSleep(false);
  EXPECT_TRUE(program.quit(20));
  EXPECT_EQ(s_logind->locksAsked(), 1u);
  XCloseDisplay(x);
}

}  // namespace
}  // namespace dorvu::app
