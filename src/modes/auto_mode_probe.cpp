/*
 * Works out what auto-mode would pick at this moment and prints it as one line of JSON. runProbe
 * collects the focus source, whether a bus answers and the developer setting, hands them to probe,
 * and writes what probeLine makes of the report. Only the tab read leaves the calling thread; its
 * result comes back through a mutex-guarded record that both threads own.
 */
#include "modes/auto_mode_probe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string_view>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "modes/auto_mode_policy.h"
#include "modes/developer_hooks.h"
#include "modes/setting_keys.h"
#include "platform/focus/x11_focused_app.h"
#include "platform/user_defaults.h"

namespace dorvu::AutoModePolicy {
namespace {

// Held by shared_ptr on both sides, because the detached reader may still write here after probe
// has timed out and returned. The result fields are read and written under `lock` only.
struct TabRead {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  std::optional<std::string> host;
  double seconds = 0;
};

std::string caseName(ai::CleanupMode mode) { return ai::wireName(mode).value_or("raw"); }

}  // namespace

ProbeReport probe(std::shared_ptr<focus::FocusedAppSource> source, bool trusted, std::chrono::milliseconds wait,
                  ProbeClock now, const std::optional<std::string>& debugWritingApp) {
  ProbeReport r;
  r.trusted = trusted;
  const auto start = now();
  const std::optional<std::string> app = source ? source->frontApp() : std::nullopt;
  r.app = app.value_or("");
  r.browser = app && isBrowser(app);
  double seconds = 0;
  if (r.browser) {
    auto read = std::make_shared<TabRead>();
    std::thread([read, source, front = *app, start, now] {
      // Runs before the lock is taken: wait_for has to get the mutex back even to report a
      // timeout, so a slow read that held it would stretch the wait.
      auto host = source->browserHost(front);
      std::lock_guard guard(read->lock);
      read->host = std::move(host);
      read->seconds = std::chrono::duration<double>(now() - start).count();
      read->finished = true;
      read->done.notify_all();
    }).detach();
    std::unique_lock guard(read->lock);
    // The predicate covers a reader that finished before the wait began, as well as spurious
    // wakeups. On a timeout `host` stays empty and `tabRead` false.
    if (read->done.wait_for(guard, wait, [&] { return read->finished; })) {
      r.tabRead = true;
      r.host = read->host;
      seconds = read->seconds;
    }
  }
  // A browser without a host, whether the tab gave none or the read ran out of time, is judged by
  // its application id.
  r.mode = r.browser && r.host ? builtInModeForSite(*r.host) : builtInModeForApp(r.app, debugWritingApp);
  // Cut to whole milliseconds, while the limit is tested on the exact value: 0.2509 s reports 250
  // and is still over 0.25.
  r.ms = static_cast<int64_t>(seconds * 1000);
  r.withinAppTimeout = seconds <= 0.25;
  return r;
}

std::string probeLine(const ProbeReport& r) {
  nlohmann::json j = {
      {"app", r.app},
      {"browser", r.browser},
      {"host", r.host ? nlohmann::json(*r.host) : nlohmann::json(nullptr)},
      {"mode", r.mode ? nlohmann::json(caseName(*r.mode)) : nlohmann::json(nullptr)},
      {"ms", r.ms},
      {"tabRead", r.tabRead},
      {"trusted", r.trusted},
      {"withinAppTimeout", r.withinAppTimeout},
  };
  // Window titles and hosts come from other programs: bad bytes must not end the probe.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

namespace {

// Whether one of the bus addresses in `addresses` ("unix:path=..." or "unix:abstract=...",
// separated by ";") accepts a connection. Other transports count as unreachable.
bool busReachable(const char* addresses) {
  if (!addresses) return false;
  std::string_view rest = addresses;
  while (!rest.empty()) {
    const size_t semi = rest.find(';');
    std::string_view one = rest.substr(0, semi);
    // `rest` moves on before any check, so each `continue` below goes to the next address instead
    // of looping on the same one.
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    bool abstract = false;
    std::string path;
    if (one.rfind("unix:", 0) != 0) continue;
    // Walks the comma-separated keys: "path=/run/bus,guid=ab" sets the path from the first and
    // ignores the second.
    for (std::string_view keys = one.substr(5); !keys.empty();) {
      const size_t comma = keys.find(',');
      const std::string_view kv = keys.substr(0, comma);
      keys = comma == std::string_view::npos ? std::string_view{} : keys.substr(comma + 1);
      if (kv.rfind("path=", 0) == 0) path = std::string(kv.substr(5));
      if (kv.rfind("abstract=", 0) == 0) {
        path = std::string(kv.substr(9));
        abstract = true;
      }
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    // The `>=` keeps one byte free for the terminator of a file path.
    if (path.empty() || path.size() + offset >= sizeof addr.sun_path) continue;
    std::memcpy(addr.sun_path + offset, path.data(), path.size());
    // An abstract name starts with a zero byte, already there in the zeroed struct, and is
    // measured by length alone, so a terminator must not be counted. After the offset of sun_path,
    // abstract "bus" counts 1 + 3 bytes and the path "/run/bus" 8 + 1.
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0;
    ::close(fd);
    if (ok) return true;
  }
  return false;
}

}  // namespace

int runProbe() {
  std::shared_ptr<focus::FocusedAppSource> source;
  // Without a display the source stays null, and probe then reports an empty application.
  if (auto x11 = focus::X11FocusedAppSource::open()) source = std::move(*x11);
  // The focus backend asks the accessibility tree only on a session bus it can reach: an
  // address in the environment is not enough, it must answer.
  const bool trusted =
      busReachable(std::getenv("AT_SPI_BUS_ADDRESS")) || busReachable(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  const auto writingApp = DeveloperHooks::setting(UserDefaults::standard(), settings::kDebugAutoModeWritingApp.key(),
                                                  DeveloperHooks::allowed());
  const std::string line =
      probeLine(probe(std::move(source), trusted, std::chrono::seconds(2), std::chrono::steady_clock::now, writingApp));
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace dorvu::AutoModePolicy
