/*
 * Reads the monotonic clock and converts between its ticks and seconds.
 */
#include "audio/host_clock.h"

#include <ctime>

namespace dorvu::audio {

uint64_t hostNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000'000ull + uint64_t(ts.tv_nsec);
}

double secondsFromTicks(uint64_t ticks) { return double(ticks) / 1e9; }

uint64_t hostTicks(double seconds) {
  // Written this way round so that NaN gives 0 too.
  if (!(seconds > 0)) return 0;
  return uint64_t(seconds * 1e9);
}

double secondsBetween(uint64_t from, uint64_t to) {
  // The smaller is subtracted from the larger, since an unsigned difference would wrap.
  return to >= from ? secondsFromTicks(to - from) : -secondsFromTicks(from - to);
}

}  // namespace dorvu::audio
