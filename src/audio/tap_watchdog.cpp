/*
 * Turns one second's capture counters into at most one action. Each run counter grows while its
 * symptom lasts and returns to zero when it ends; check compares the runs with thresholds, and
 * noteRebuilt clears them so that a new capture is judged afresh. RebuildLimiter works separately,
 * on a sliding window of the times it allowed.
 */
#include "audio/tap_watchdog.h"

#include <algorithm>
#include <cmath>

namespace dorvu::audio {

std::optional<TapWatchdog::Action> TapWatchdog::check(const Second& s, double now) {
  stallRun = (s.callbacks == 0 && s.othersPlaying) ? stallRun + 1 : 0;
  if (s.othersPlaying) othersLastSeen = now;
  bool quiet = now - othersLastSeen > 5;
  if (s.frames > 0) {
    zeroRun = double(s.zeroFrames) >= 0.99 * double(s.frames) ? zeroRun + 1 : 0;
    if (s.zeroFrames < s.frames) heardAudio = true;
    rateRun = (s.sampleRate > 0 && std::fabs(double(s.frames) - s.sampleRate) > 0.05 * s.sampleRate) ? rateRun + 1 : 0;
  } else {
    rateRun = 0;
  }
  if (!heardAudio && !warnedNoAudio && rebuiltSinceStart && zeroRun >= 15 && !quiet) {
    warnedNoAudio = true;
    return Action{Action::Kind::NoAudio, {}};
  }
  // The runs keep growing during these 30 s, so a lasting fault is reported as soon as they are
  // over.
  if (now - lastWatchdogRebuild >= 30) {
    std::optional<std::string> reason;
    if (stallRun > 2) reason = "watchdog-stall";
    else if (zeroRun >= 10 && !quiet) reason = "watchdog-zero";
    else if (rateRun >= 3)
      reason = "watchdog-rate " + std::to_string(s.frames) + "/s at " + std::to_string(int64_t(s.sampleRate));
    if (reason) {
      lastWatchdogRebuild = now;
      return Action{Action::Kind::Rebuild, *reason};
    }
  }
  return std::nullopt;
}

void TapWatchdog::noteRebuilt() {
  zeroRun = 0;
  stallRun = 0;
  rateRun = 0;
  rebuiltSinceStart = true;
}

bool RebuildLimiter::allow(double now) {
  // A refused call stores no time and so does not lengthen the wait.
  std::erase_if(times, [&](double t) { return now - t >= 60; });
  if (times.size() >= 6) return false;
  times.push_back(now);
  return true;
}

}  // namespace dorvu::audio
