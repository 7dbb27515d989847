#pragma once

// A web-mail page in a real browser, offline: Firefox ESR with a profile of the test's own sends
// every request through a proxy of ours on 127.0.0.1, which serves the page.
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dorvu::test {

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

// The browser on the path, by the names Debian gives it.
inline std::string firefoxProgram() {
  for (const char* p : {"firefox-esr", "firefox"})
    if (std::system((std::string("command -v ") + p + " >/dev/null 2>&1").c_str()) == 0) return p;
  return {};
}

// A profile that starts on the page without a first-run tab, asks nothing, sends every request
// through the proxy (the web-mail host included, which browsers otherwise upgrade to https) and
// fetches nothing of its own.
inline void writeProfile(const std::filesystem::path& folder, int proxyPort) {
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

}  // namespace dorvu::test
