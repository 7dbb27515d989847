#pragma once
// One Chatterbox Nano synthesis: text to prompt embeddings, the prefill call, the cache handed
// to the stateful decode model, one sampled speech token per decode call until the stop token
// (or the step cap), three silence tokens, then the flow model and the vocoder. Every synthesis
// keeps its working state in locals, so several may run at once on one model set.
#include <cstdint>
#include <string>
#include <vector>

#include "speech/foundation/ml/multi_array.h"
#include "speech/tts/chatterbox/chatterbox_nano_models.h"
#include "speech/tts/chatterbox/chatterbox_nano_sampler.h"
#include "speech/tts/chatterbox/chatterbox_synthesizer.h"

namespace sonvexa::tts {

// The result's speech token count includes the three silence tokens.
class ChatterboxNanoSynthesizer {
 public:
  explicit ChatterboxNanoSynthesizer(ChatterboxNanoModels models) : m_models(std::move(models)) {}

  Result<ChatterboxSynthesisResult> synthesize(const std::string& text, float temperature, int topK, float topP,
                                               float repetitionPenalty, uint64_t seed) const;

  // The prefill window [1, 512, 768]: the voice's conditioning rows, one text-embedding row per
  // token, then the begin-of-speech row; zeros after.
  Result<MultiArray> makePrefillEmbeddings(const std::vector<int64_t>& tokens) const;

 private:
  Result<void> writeStepEmbedding(MultiArray& input, int64_t token) const;

  ChatterboxNanoModels m_models;
};

}  // namespace sonvexa::tts
