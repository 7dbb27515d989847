#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace dorvu::audio {

// Judges each second of the system-sound capture and says when to rebuild it and when to warn
// that nothing arrives from the other participants. Owned and mutated on one queue.
struct TapWatchdog {
  struct Second {
    int64_t frames = 0;
    int64_t zeroFrames = 0;
    int64_t callbacks = 0;
    bool othersPlaying = false;
    double sampleRate = 0;
  };

  struct Action {
    enum class Kind { Rebuild, NoAudio } kind;
    std::string reason;  // for Rebuild
    bool operator==(const Action&) const = default;
  };

  int64_t zeroRun = 0;
  int64_t stallRun = 0;
  int64_t rateRun = 0;
  double othersLastSeen = -std::numeric_limits<double>::infinity();
  double lastWatchdogRebuild = -std::numeric_limits<double>::infinity();
  bool heardAudio = false;
  bool warnedNoAudio = false;
  bool rebuiltSinceStart = false;

  // `now` in seconds since the meeting's origin.
  std::optional<Action> check(const Second& s, double now);
  // After every successful rebuild.
  void noteRebuilt();
};

// At most six rebuilds in any 60 seconds.
struct RebuildLimiter {
  std::vector<double> times;
  bool allow(double now);
};

}  // namespace dorvu::audio
