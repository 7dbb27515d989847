// Auto-mode by the site of a real browser's tab, as a person would meet it: Firefox ESR on a
// private desktop with an accessibility bus shows a web-mail page, offline: the test profile sends
// every request through a proxy of ours on 127.0.0.1, which serves the page. The tray application
// reads the tab's address through the accessibility tree when the record key goes down, takes the
// site's mode (Email) for the dictation, asks the fake cloud function for it and pastes the answer
// into the page's text area, which the page reports back to the proxy.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/notification_center.h"
#include "platform/secrets/secret_store.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/history_store.h"
#include "storage/keychain_helper.h"
#include "run_program.h"
#include "web_mail_page.h"
// Last: it brings the X11 headers, whose macros clash with names in ours.
#include "dictation/desktop_session.h"

namespace dorvu::dictation::test {
namespace {

using dorvu::test::FakeWeb;
using dorvu::test::firefoxProgram;
using dorvu::test::writeProfile;

// The cloud function: answers every clean-up with the text in sentence case and a full stop, and
// keeps the mode each request asked for.
class FakeCloud {
 public:
  FakeCloud() {
    m_server.Post("/dorvu-cleanup/v2", [this](const httplib::Request& req, httplib::Response& res) {
      auto body = nlohmann::json::parse(req.body, nullptr, false);
      std::string text = body.is_object() ? body.value("text", "") : "";
      {
        std::lock_guard lock(m_lock);
        m_modes.push_back(body.is_object() && body.contains("mode") && body["mode"].is_string()
                              ? body["mode"].get<std::string>()
                              : std::string("?"));
      }
      if (!text.empty()) text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
      nlohmann::json reply{{"content", {{{"type", "text"}, {"text", text + "."}}}}, {"stop_reason", "end_turn"}};
      res.set_content(reply.dump(), "application/json");
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
  }
  ~FakeCloud() {
    m_server.stop();
    m_thread.join();
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/dorvu-cleanup"; }
  std::vector<std::string> modes() {
    std::lock_guard lock(m_lock);
    return m_modes;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_modes;
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
};

class BrowserSiteMode : public ::testing::Test {
 protected:
  void SetUp() override {
    browser = firefoxProgram();
    if (browser.empty()) GTEST_SKIP() << "Firefox ESR is not installed (scripts/setup installs it)";
    for (const char* p : {"Xvfb", "openbox", "dbus-daemon", "pulseaudio", "espeak-ng"})
      if (std::system((std::string("command -v ") + p + " >/dev/null").c_str()) != 0)
        GTEST_SKIP() << p << " is not installed (scripts/setup installs it)";
    session = std::make_unique<DesktopSession>();
    ASSERT_TRUE(session->ready()) << "the private desktop did not start";
    for (auto folder : {root / "config", root / "data" / "models", root / "bin", root / "run"})
      std::filesystem::create_directories(folder);
    for (auto folder : {root, root / "config", root / "data", root / "run"})
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    std::ofstream(root / "data" / "keyring-backend") << "file";
    std::filesystem::copy_file(DORVU_FAKE_WHISPER_SERVER, root / "bin" / "whisper-server");
    std::ofstream(root / "data" / "models" / "kb-whisper-medium.bin")
        << nlohmann::json{{"text", " hej dorvu\n"}}.dump();
    // An earlier user whose manual mode is Cleanup, with auto-mode allowed to read the tab.
    std::ofstream(root / "config" / "settings.json") << nlohmann::json{
        {"whisperModel", "kb-medium"},
        {"whisperLanguage", "sv"},
        {"whisperProgramFolder", (root / "bin").string()},
        {"onboardingComplete", true},
        {"autoModeEnabled", true},
        {"autoModeReadsBrowserTabs", true},
        {"currentModeRef", "builtin:Cleanup"},
        {"cleanupEngine", "claude"}}.dump();
  }

  void TearDown() override {
    if (app.pid > 0) {
      ::kill(app.pid, SIGTERM);
      dorvu::test::waitExit(app.pid);
    }
    stopChild(firefox);
  }

  std::string log() const { return slurp(root / "state" / "Logs" / "dorvu.log"); }

  void startApplication() {
    std::vector<std::string> env{"DORVU_TEST_HOST=", "DORVU_ROOT=" + root.string(),
                                 "XDG_RUNTIME_DIR=" + (root / "run").string(),
                                 "DORVU_CLOUD_ENDPOINT=" + cloud.endpoint()};
    for (auto& e : session->env()) env.push_back(e);
    app = dorvu::test::spawn({DORVU_BINARY}, env);
    const auto ready =
        waitFor([this] { return log(); },
                [](const std::string& l) { return l.find("Event tap installed") != std::string::npos; }, 30000);
    ASSERT_NE(ready.find("Event tap installed. Shortcut: Right Ctrl"), std::string::npos) << ready;
  }

  // Firefox on the web-mail page, in front, with the keyboard in its text area.
  void openMail() {
    const auto profile = dir / "firefox-profile";
    writeProfile(profile, web.port());
    std::vector<std::string> env = session->env();
    // Firefox offers its accessibility tree to the session's bus when asked to.
    env.push_back("GNOME_ACCESSIBILITY=1");
    env.push_back("HOME=" + (dir / "firefox-home").string());
    env.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
    env.push_back("MOZ_CRASHREPORTER_DISABLE=1");
    std::filesystem::create_directories(dir / "firefox-home");
    firefox = dorvu::test::spawn({browser, "--no-remote", "--new-instance", "--profile", profile.string(),
                                  std::string("http://") + FakeWeb::kHost + "/"},
                                 env);
    ASSERT_TRUE(web.waitFocused(60000)) << "the page did not get the keyboard (" << web.pages.load() << " loads)";
    // The browser builds its accessibility tree when first asked, which on a busy machine takes
    // longer than a dictation's tab read may wait: the program's own probe asks until it answers.
    std::string seen;
    for (int i = 0; i < 30 && seen.find("\"host\":\"mail.google.com\"") == std::string::npos; ++i) seen = probe();
    ASSERT_NE(seen.find("\"host\":\"mail.google.com\""), std::string::npos) << seen;
    // The program's own first walk of the browser's tree, made when the browser came to the front.
    const auto ahead = waitFor(
        [this] { return log(); },
        [](const std::string& l) { return l.find("Auto-mode: read ahead the tabs of") != std::string::npos; }, 60000);
    ASSERT_NE(ahead.find("Auto-mode: read ahead the tabs of"), std::string::npos) << ahead;
  }

  // `dorvu --auto-mode-probe` on the session: one line of JSON.
  std::string probe() {
    std::map<std::string, std::string> env;
    for (const auto& e : session->env()) env[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
    env["DORVU_ROOT"] = root.string();
    return dorvu::test::runProgram(DORVU_BINARY, {"--auto-mode-probe"}, env, dir.path()).out;
  }

  void dictate(const std::string& words) {
    auto speech = DesktopSession::speech(words, dir.path());
    ASSERT_FALSE(speech.empty());
    session->key(XK_Control_R, true);
    // The words come once the tab has answered, however long a busy machine makes that.
    const auto read = waitFor([this] { return log(); },
                              [](const std::string& l) {
                                return l.find("Auto-mode: browser tab read (") != std::string::npos ||
                                       l.find("Auto-mode: the browser tab gave no site") != std::string::npos;
                              },
                              20000);
    EXPECT_NE(read.find("Auto-mode: browser tab"), std::string::npos) << read;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    session->say(speech);
    while (session->saying()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    session->key(XK_Control_R, false);
  }

  std::vector<HistoryEntry> storedHistory() {
    EXPECT_EQ(::kill(app.pid, SIGTERM), 0);
    EXPECT_EQ(dorvu::test::waitExit(app.pid), 0);
    app.pid = -1;
    const auto data = root / "data";
    DorvuLogger logger{DorvuLogger::Options{dir / "readback-logs", true}};
    KeychainHelper keychain{std::make_unique<FileSecretStore>(data / "keyring.json"), data / "keyring-backend", logger};
    UserDefaults defaults{root / "config" / "settings.json", {}};
    NotificationCenter notifications;
    ManualQueue main;
    HistoryStore store(HistoryStore::Deps{main, keychain, defaults, logger, notifications, data});
    store.waitForIO();
    main.drain();
    return store.entries();
  }

  dorvu::test::TempDir dir;
  std::filesystem::path root = dir / "root";
  std::unique_ptr<DesktopSession> session;
  FakeWeb web;
  FakeCloud cloud;
  std::string browser;
  dorvu::test::Child app;
  dorvu::test::Child firefox;
};

TEST_F(BrowserSiteMode, ADictationOnAWebMailPageTakesTheEmailMode) {
  startApplication();
  openMail();
  dictate("hej dorvu");
  // The answer to the Email request, the product's name spelt by the dictionary; a space may
  // follow it, since the page's field tells nothing of its caret.
  const auto typed = web.waitTyped([](const std::string& t) { return !t.empty(); }, 30000);
  EXPECT_EQ(typed.substr(0, typed.find_last_not_of(' ') + 1), "Hej Dorvu.") << log();
  const auto read = waitFor(
      [this] { return log(); },
      [](const std::string& l) { return l.find("Auto-mode: browser tab read (email)") != std::string::npos; }, 5000);
  EXPECT_NE(read.find("Auto-mode: browser tab read (email)"), std::string::npos) << read;
  EXPECT_NE(read.find("Cleanup route: cloud (Email)"), std::string::npos) << read;
  EXPECT_EQ(cloud.modes(), std::vector<std::string>{"email"});
  const auto entries = storedHistory();
  ASSERT_EQ(entries.size(), 1u) << log();
  EXPECT_EQ(entries[0].modeName, "Email");
  EXPECT_EQ(entries[0].cleanText, "Hej Dorvu.");
}

}  // namespace
}  // namespace dorvu::dictation::test
