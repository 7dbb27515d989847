#pragma once
// One NeuTTS-2E synthesis: prompt, prefill, token-by-token decoding with a model-made state,
// codes, codec.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "speech/foundation/ml/model.h"
#include "speech/foundation/result.h"
#include "speech/tts/neutts/neutts_models.h"

namespace sonvexa::tts {

class NeuTtsSynthesizer {
 public:
  struct Output {
    std::vector<float> samples;
    int codeCount = 0;  // before the codec's limit
    double prefillSeconds = 0;
    double decodeSeconds = 0;
    int generatedTokens = 0;  // the end token included when it was sampled
    double codecSeconds = 0;
  };

  explicit NeuTtsSynthesizer(NeuTtsModels models) : m_models(std::move(models)) {}

  // Everything a run makes (prompt, arrays, decoder state, generator) is released when it returns.
  Result<Output> synthesize(std::string_view text, std::string_view speaker, std::string_view emotion,
                            float temperature, int topK, std::uint64_t seed) const;

  // Top-k sampling with temperature; advances `state` once unless every weight is zero. Gives -1
  // only when no score is a number above minus infinity. A `topK` below 1 is taken as 1.
  static int sampleToken(std::span<const float> logits, int topK, std::optional<int> suppress, std::uint64_t& state,
                         float temperature);
  // Float16 or float32 elements in order as 32-bit floats; other types fail with MissingOutput.
  static Result<std::vector<float>> floatArray(const MultiArray& array);
  // Writes layer i of the float32 caches into the float16 state buffers "kv_k_<i>" / "kv_v_<i>".
  // The block size is the state buffers' size; the caches must hold exactly one block per layer.
  static Result<void> loadKvCache(ModelState& state, const MultiArray& keys, const MultiArray& values);
  // Runs the codec on the first 2000 codes.
  Result<std::vector<float>> decodeAudio(const std::vector<int>& codes) const;

 private:
  NeuTtsModels m_models;
};

}  // namespace sonvexa::tts
