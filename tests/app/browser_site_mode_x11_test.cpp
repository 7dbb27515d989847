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
// Last: it brings the X11 headers, whose macros clash with names in ours.
#include "dictation/desktop_session.h"

namespace dorvu::dictation::test {
namespace {

// The browser's proxy: every page of the web-mail host is the same text area, whose script tells
// the proxy when it has the focus and what it holds after each change.
class FakeWeb {
 public:
  FakeWeb() {
    m_server.Post(R"(.*/typed)", [this](const httplib::Request& req, httplib::Response& res) {
      set(m_typed, req.body);
      res.set_content("ok", "text/plain");
    });
    m_server.Post(R"(.*/focused)", [this](const httplib::Request& req, httplib::Response& res) {
      set(m_focused, req.get_header_value("Host"));
      res.set_content("ok", "text/plain");
    });
    m_server.Get(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Host") != kHost) {
        res.status = 404;
        return;
      }
      ++pages;
      res.set_content(R"(<!doctype html><html><head><title>Inbox</title></head><body>
<textarea id="t" autofocus rows="8" cols="60"></textarea>
<script>
const t = document.getElementById("t");
const tell = (what, body) => fetch("/" + what, {method: "POST", body: body});
t.addEventListener("input", () => tell("typed", t.value));
// The page tells once it holds the keyboard: the window is active and the text area focused.
const ready = setInterval(() => {
  t.focus();
  if (document.hasFocus() && document.activeElement === t) { clearInterval(ready); tell("focused", ""); }
}, 100);
</script></body></html>)",
                      "text/html");
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
  }
  ~FakeWeb() {
    m_server.stop();
    m_thread.join();
  }
  static constexpr const char* kHost = "mail.google.com";
  int port() const { return m_port; }
  // Waits until the page says something, or the time is up; the last value either way.
  std::string waitTyped(const std::function<bool(const std::string&)>& done, int ms) { return wait(m_typed, done, ms); }
  bool waitFocused(int ms) {
    return wait(
               m_focused, [](const std::string& h) { return h == kHost; }, ms) == kHost;
  }
  std::atomic<int> pages{0};

 private:
  void set(std::string& field, const std::string& value) {
    {
      std::lock_guard lock(m_lock);
      field = value;
    }
    m_changed.notify_all();
  }
  std::string wait(const std::string& field, const std::function<bool(const std::string&)>& done, int ms) {
    std::unique_lock lock(m_lock);
    m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return done(field); });
    return field;
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::string m_typed, m_focused;
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
};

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

// The browser on the path, by the names Debian gives it.
std::string firefoxProgram() {
  for (const char* p : {"firefox-esr", "firefox"})
    if (std::system((std::string("command -v ") + p + " >/dev/null 2>&1").c_str()) == 0) return p;
  return {};
}

// A profile that starts on the page without a first-run tab, asks nothing, sends every request
// through the proxy (the web-mail host included, which browsers otherwise upgrade to https) and
// fetches nothing of its own.
void writeProfile(const std::filesystem::path& folder, int proxyPort) {
  std::filesystem::create_directories(folder);
  std::ofstream prefs(folder / "user.js");
  const std::vector<std::pair<std::string, std::string>> settings = {
      {"network.proxy.type", "1"},
      {"network.proxy.http", "\"127.0.0.1\""},
      {"network.proxy.http_port", std::to_string(proxyPort)},
      {"network.proxy.allow_hijacking_localhost", "true"},
      {"network.stricttransportsecurity.preloadlist", "false"},
      {"dom.security.https_first", "false"},
      {"browser.fixup.fallback-to-https", "false"},
      {"dom.push.enabled", "false"},
      {"network.captive-portal-service.enabled", "false"},
      {"network.connectivity-service.enabled", "false"},
      {"browser.shell.checkDefaultBrowser", "false"},
      {"browser.startup.homepage_override.mstone", "\"ignore\""},
      {"browser.aboutwelcome.enabled", "false"},
      {"datareporting.policy.dataSubmissionEnabled", "false"},
      {"toolkit.telemetry.reportingpolicy.firstRun", "false"},
      {"app.update.auto", "false"},
      {"extensions.update.enabled", "false"},
      {"browser.safebrowsing.malware.enabled", "false"},
      {"browser.safebrowsing.phishing.enabled", "false"},
  };
  for (const auto& [key, value] : settings) prefs << "user_pref(\"" << key << "\", " << value << ");\n";
}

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
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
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
