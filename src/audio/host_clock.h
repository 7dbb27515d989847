#pragma once

#include <cstdint>

namespace dorvu::audio {

// Capture times are ticks of the monotonic clock; on Linux one tick is one nanosecond, so the
// time base is 1/1 and needs no lookup.
uint64_t hostNow();
double secondsFromTicks(uint64_t ticks);
// Seconds to ticks; a negative duration counts as 0.
uint64_t hostTicks(double seconds);
// Signed seconds from `from` to `to` (negative when `to` is earlier).
double secondsBetween(uint64_t from, uint64_t to);

}  // namespace dorvu::audio
