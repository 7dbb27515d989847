#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

namespace sonvexa::tts {

// The standard SplitMix64 sequence: small, fast and fully determined by its seed, so a
// synthesis seed reproduces its noise on every platform.
class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t seed) : m_state(seed) {}

  uint64_t next() {
    m_state += 0x9e3779b97f4a7c15ULL;
    uint64_t z = m_state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  // A uniform double in [0, 1) from the top 53 bits.
  double nextUniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  // One standard normal value by Box–Muller (cosine branch), two uniforms per value. A uniform
  // of 0 is lifted to the smallest normal double so the logarithm stays finite.
  double nextGaussian() {
    double u1 = nextUniform();
    const double u2 = nextUniform();
    if (u1 == 0.0) u1 = 2.2250738585072014e-308;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
  }

 private:
  uint64_t m_state;
};

}  // namespace sonvexa::tts
