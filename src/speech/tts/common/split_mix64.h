#pragma once
// The published SplitMix64 generator: the seeded source every synthesis engine draws its noise
// from, so that one seed gives one output on every machine.
#include <cstdint>

namespace sonvexa::tts {

struct SplitMix64 {
  uint64_t state = 0;

  uint64_t next() {
    state += 0x9E3779B97F4A7C15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // The top 53 bits as a double in [0, 1).
  double nextUnit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

}  // namespace sonvexa::tts
