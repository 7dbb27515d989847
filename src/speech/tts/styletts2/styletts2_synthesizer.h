#pragma once
// One sequence of symbol ids and a reference mel spectrogram to 24 kHz speech through the eight
// StyleTTS2 stages, with the glue arithmetic between them done here.
#include <cstdint>
#include <memory>
#include <vector>

#include "speech/foundation/result.h"
#include "speech/tts/styletts2/styletts2_model_store.h"

namespace sonvexa::tts {

class StyleTTS2Synthesizer {
 public:
  explicit StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store);

  // `referenceMel` holds 80 rows of `referenceMelFrames` values. alpha weighs the sampled style
  // against the reference in the timbre half, beta in the prosody half; the seed fixes the
  // diffusion noise. Returns the last stage's waveform without its last 50 samples.
  Result<std::vector<float>> synthesize(const std::vector<int32_t>& tokenIds, const std::vector<float>& referenceMel,
                                        int referenceMelFrames, float alpha, float beta, uint64_t noiseSeed) const;

  // The token axis of BERT and the sampler for n ids: 57, or the bucket.
  static Result<int> tokenAxis(int tokenCount);

 private:
  std::shared_ptr<StyleTTS2ModelStore> m_store;
};

}  // namespace sonvexa::tts
