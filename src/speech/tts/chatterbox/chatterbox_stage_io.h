#pragma once
// What both Chatterbox synthesizers do around their stage models: read outputs as floats, draw
// from the one seeded generator of a synthesis, and hand the prefill cache to the decode state.
#include <cstdint>
#include <span>
#include <vector>

#include "speech/foundation/ml/model.h"
#include "speech/foundation/ml/multi_array.h"
#include "speech/foundation/result.h"

namespace sonvexa::tts {

// SplitMix64: every draw of a synthesis (token sampling, then flow noise, then vocoder phases
// and noise) comes from one sequence, so a seed reproduces the audio.
struct ChatterboxRandom {
  uint64_t state = 0;

  explicit ChatterboxRandom(uint64_t seed) : state(seed) {}
  uint64_t next() {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // In [0, 1) with 53 random bits.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // Box-Muller from two consecutive draws; the first is kept off zero so the log stays finite.
  float normal();
};

// An output's values in row-major order of its shape, from 16- or 32-bit floats. Any layout
// whose innermost stride is not 1, and any other element type, is a ProcessingFailed.
Result<std::vector<float>> readMultiArray(const MultiArray& array);

// `values` converted to half floats into the start of a contiguous Float16 tensor, which must
// hold at least as many elements.
Result<void> writeFloat16(std::span<const float> values, MultiArray& tensor);

// Moves a prefill cache into a decode state: block i of `keys` and `values` (each `layers`
// consecutive blocks of `blockSize` values) goes to the state tensors "kv_k_<i>" and "kv_v_<i>".
// Outputs or tensors smaller than that fail; nothing is read or written past an end.
Result<void> loadKVCache(ModelState& state, const MultiArray& keys, const MultiArray& values, int layers,
                         int64_t blockSize);

}  // namespace sonvexa::tts
