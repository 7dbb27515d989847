#pragma once
// The published SplitMix64 generator: the engines draw their seeded noise from it so that a seed
// gives the same audio on every machine.
#include <cstdint>

namespace sonvexa::tts {

class SplitMix64 {
 public:
  static constexpr uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ULL;

  constexpr explicit SplitMix64(uint64_t seed) : m_state(seed) {}

  constexpr uint64_t next() {
    m_state += kGoldenGamma;
    uint64_t z = m_state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  constexpr uint64_t state() const { return m_state; }

 private:
  uint64_t m_state;
};

}  // namespace sonvexa::tts
