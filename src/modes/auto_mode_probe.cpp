#include "modes/auto_mode_probe.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "modes/auto_mode_policy.h"
#include "platform/focus/x11_focused_app.h"

namespace dorvu::AutoModePolicy {
namespace {

struct TabRead {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  std::optional<std::string> host;
  double seconds = 0;
};

std::string caseName(ai::CleanupMode mode) { return ai::wireName(mode).value_or("raw"); }

}  // namespace

ProbeReport probe(std::shared_ptr<focus::FocusedAppSource> source, bool trusted,
                  std::chrono::milliseconds wait, ProbeClock now) {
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
      auto host = source->browserHost(front);
      std::lock_guard guard(read->lock);
      read->host = std::move(host);
      read->seconds = std::chrono::duration<double>(now() - start).count();
      read->finished = true;
      read->done.notify_all();
    }).detach();
    std::unique_lock guard(read->lock);
    if (read->done.wait_for(guard, wait, [&] { return read->finished; })) {
      r.tabRead = true;
      r.host = read->host;
      seconds = read->seconds;
    }
  }
  r.mode = r.browser && r.host ? builtInModeForSite(*r.host) : builtInModeForApp(r.app);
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

int runProbe() {
  std::shared_ptr<focus::FocusedAppSource> source;
  if (auto x11 = focus::X11FocusedAppSource::open()) source = std::move(*x11);
  // The focus backend asks the accessibility tree only on a session bus it can reach.
  const bool trusted = std::getenv("AT_SPI_BUS_ADDRESS") || std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string line = probeLine(probe(std::move(source), trusted));
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace dorvu::AutoModePolicy
