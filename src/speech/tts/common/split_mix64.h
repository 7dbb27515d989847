#pragma once
// The seeded generator behind every synthesis engine's random choices: one 64-bit state, so a run
// is reproduced exactly from its seed.
#include <cstdint>

namespace sonvexa::tts {

struct SplitMix64 {
  std::uint64_t state = 0;

  // Advances the state and returns the mixed 64-bit value.
  std::uint64_t next() {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A uniform value in [0, 1) from the top 53 bits.
  double nextUnit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

}  // namespace sonvexa::tts
