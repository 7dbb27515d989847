#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ai/cleanup_mode.h"
#include "platform/focus/focused_app.h"

namespace dorvu::AutoModePolicy {

// What "--auto-mode-probe" reports: what auto-mode would pick for the application in front.
struct ProbeReport {
  std::string app;  // desktop-entry id; empty when nothing is in front
  bool browser = false;
  std::optional<std::string> host;
  std::optional<ai::CleanupMode> mode;
  int64_t ms = 0;  // how long the tab read took; 0 when it did not finish
  bool tabRead = false;
  bool trusted = false;  // whether the accessibility tree can be asked at all
  bool withinAppTimeout = true;
};

// Reads the front application and, for a browser, its tab's host, waiting at most `wait` for
// the tab. The read runs on a thread of its own that keeps `source` alive, so a read that
// outlasts the wait is simply left behind. `now` times the read. `debugWritingApp` is the
// developer setting "debugAutoModeWritingApp", as auto-mode reads it for a dictation.
using ProbeClock = std::function<std::chrono::steady_clock::time_point()>;
ProbeReport probe(std::shared_ptr<focus::FocusedAppSource> source, bool trusted,
                  std::chrono::milliseconds wait = std::chrono::seconds(2),
                  ProbeClock now = std::chrono::steady_clock::now,
                  const std::optional<std::string>& debugWritingApp = std::nullopt);

// One line of JSON with sorted keys and no spaces, ending in a line feed.
std::string probeLine(const ProbeReport& report);

// The command itself: the X11 display and the accessibility bus of this session, and the
// settings; prints the line and returns the exit status (always 0).
int runProbe();

}  // namespace dorvu::AutoModePolicy
