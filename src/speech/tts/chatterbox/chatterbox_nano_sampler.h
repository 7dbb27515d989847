#pragma once
// Token choice of the Chatterbox Nano decode loop: temperature, top-k, top-p and repetition
// penalty on one row of logits, then a draw weighted by the remaining logits.
#include <cstdint>
#include <span>
#include <vector>

namespace sonvexa::tts {

struct ChatterboxNanoSampling {
  float temperature = 0.8f;
  int topK = 1000;
  float topP = 0.95f;
  float repetitionPenalty = 1.2f;
};

// `uniform` is the synthesis generator's next draw in [0, 1); taking it as a value keeps the
// draw order (one per sampled token) in the caller's hands. `history` holds the tokens the
// penalty applies to. Never fails: an all-removed row gives token 0.
int64_t chatterboxNanoSampleToken(std::span<const float> logits, std::span<const int64_t> history,
                                  const ChatterboxNanoSampling& settings, double uniform);

}  // namespace sonvexa::tts
