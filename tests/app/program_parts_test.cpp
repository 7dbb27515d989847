// Every part of the program as it makes them (ProgramParts), offscreen, over a delegate: what
// the running program reaches of the updater, the sidebar and the diagnostics.
#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../ui/qt_test_main.h"
#include "app/program_parts.h"
#include "app/updates.h"
#include "shell_fixture.h"
#include "support/update_feed.h"
#include "support/whisper_cpp_file.h"
#include "ui/home/home_state.h"
#include "ui/interface.h"
#include "ui/main/main_window.h"

namespace dorvu::app {

using dorvu::test::kFeed;
using dorvu::test::ManualLoop;
using dorvu::test::Signer;

namespace {

void ensureQt() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "app_tests";
  static char* argv[] = {name, nullptr};
  // Made once and never destroyed: at exit Qt's thread data is gone before static destructors.
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

}  // namespace

// Every part of the program as it makes them, offscreen: opening the main window checks the
// signed feed (once within the hour), what it finds shows at the foot of the sidebar, and the
// diagnostics name the whisper engine's server mode.
TEST(ProgramPartsTest, TheProgramChecksWhenItsWindowOpensAndItsSidebarSaysWhatItFound) {
  ensureQt();
  dorvu::test::ShellFixture f;
  ::setenv("DORVU_ROOT", (f.dir / "root").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (f.dir / "config").c_str(), 1);
  ::unsetenv("DISPLAY");
  Signer ours;
  httplib::Server server;
  std::atomic<int> requests{0};
  const std::string signature = ours.sign(kFeed);
  server.Get("/feed.json", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content(kFeed, "application/json");
  });
  server.Get("/feed.json.sig",
             [&](const httplib::Request&, httplib::Response& res) { res.set_content(signature, "text/plain"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
  f.defaults.set("updateFeedURL", "http://127.0.0.1:" + std::to_string(port) + "/feed.json");
  f.defaults.set("updatePublicKey", ours.publicKey());
  f.defaults.set("onboardingComplete", true);
  // The dictation model is there, so the sidebar's line is free to tell of the update.
  f.defaults.set("whisperModel", "kb-medium");
  dorvu::test::writeWhisperCppFile(f.dir / "root" / "data" / "models" / "kb-whisper-medium.bin");
  ManualLoop loop(f.main);
  {
    AppDelegate delegate(f.context(), {});
    ProgramParts parts(loop, f.defaults, f.logger, delegate, "/usr/bin/dorvu", true);
    delegate.applicationDidFinishLaunching();
    f.main.advance(1);
    EXPECT_EQ(requests.load(), 0) << "the launch's own check comes 12 s in";

    const std::string diagnostics = delegate.diagnosticsText();
    const auto serverLine = diagnostics.substr(diagnostics.find("Server mode:"));
    EXPECT_EQ(serverLine.find("unknown"), std::string::npos) << serverLine.substr(0, serverLine.find('\n'));

    auto& window = parts.interface->kit->mainWindow();
    window.show(ui::SidebarItem::Home);
    for (int i = 0; i < 500 && !parts.desktop.updates.pendingVersion(); ++i) {
      f.main.advance(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(parts.desktop.updates.pendingVersion(), std::optional<std::string>("2.1.0"));
    EXPECT_EQ(requests.load(), 1);
    window.show(ui::SidebarItem::History);  // brought forward again within the hour
    EXPECT_EQ(requests.load(), 1);

    auto* view = static_cast<ui::MainView*>(window.window());
    ASSERT_NE(view, nullptr);
    // Without a display the key hook is missing, which the sidebar would tell first: here the
    // microphone and the shortcuts are fine, so its line is free to tell of the update.
    ui::PermissionMirror::shared().setMicAuthorized(true);
    ui::PermissionMirror::shared().setShortcutsReady(true);
    view->refreshStatus();
    auto* status = view->findChild<QLabel*>(QStringLiteral("sidebarStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("Update 2.1.0 ready"));
    ui::PermissionMirror::shared().setShortcutsReady(std::nullopt);
    ui::PermissionMirror::shared().setMicAuthorized(std::nullopt);
    parts.end();
    f.main.advance(0);
  }
  f.settle();
  server.stop();
  serving.join();
  ::unsetenv("DORVU_ROOT");
  ::unsetenv("XDG_CONFIG_HOME");
}
}  // namespace dorvu::app
