#pragma once
// One multilingual Chatterbox synthesis: the text framed into the prefill window with the
// voice's conditioning, the prefill cache handed to the stateful decode model, one speech token
// sampled per decode call under classifier-free guidance and alignment supervision, then the
// flow model and vocoder. All randomness comes from the seed.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "speech/foundation/result.h"
#include "speech/tts/chatterbox/chatterbox_constants.h"
#include "speech/tts/chatterbox/chatterbox_models.h"
#include "speech/tts/chatterbox/chatterbox_stage_io.h"

namespace sonvexa::tts {

struct ChatterboxSampling {
  float cfgWeight = ChatterboxConstants::cfgWeight;
  float temperature = ChatterboxConstants::temperature;
  float repetitionPenalty = ChatterboxConstants::repetitionPenalty;
  float minP = ChatterboxConstants::minP;
  float topP = ChatterboxConstants::topP;
  uint64_t seed = 0;
};

struct ChatterboxSynthesisResult {
  std::vector<float> samples;  // 24 kHz
  int speechTokenCount = 0;    // tokens given to the flow model, prompt not counted
  double prefillSeconds = 0;
  double decodeSeconds = 0;
  int decodeSteps = 0;  // tokens sampled, the stop token included
  double flowSeconds = 0;
  double vocoderSeconds = 0;
};

// The key-value cache layout the prefill model gives and the decode state takes.
struct ChatterboxCacheGeometry {
  int layers = ChatterboxConstants::layerCount;
  int64_t blockSize =
      int64_t{2} * ChatterboxConstants::kvHeads * ChatterboxConstants::maxContext * ChatterboxConstants::headDim;
};

class ChatterboxSynthesizer {
 public:
  explicit ChatterboxSynthesizer(ChatterboxModels models, ChatterboxCacheGeometry geometry = {})
      : m_models(std::move(models)), m_geometry(geometry) {}

  Result<ChatterboxSynthesisResult> synthesize(const std::string& text, const std::string& language,
                                               const ChatterboxSampling& sampling) const;

  // Picks one token from guided logits: repetition penalty over the history, temperature,
  // softmax, min-p, top-p, then one uniform draw.
  static int sampleToken(std::span<const float> logits, const std::vector<int>& history, ChatterboxRandom& rng,
                         float temperature, float repetitionPenalty, float minP, float topP);

 private:
  ChatterboxModels m_models;
  ChatterboxCacheGeometry m_geometry;
};

}  // namespace sonvexa::tts
