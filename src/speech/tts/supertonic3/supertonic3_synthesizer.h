#pragma once
// One chunk of text to samples through the four stage models: the duration predictor, the
// text encoder, the vector estimator refining a masked noise latent step by step, and the
// vocoder.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "speech/tts/common/split_mix64.h"
#include "speech/foundation/app_logger.h"
#include "speech/foundation/ml/model.h"
#include "speech/foundation/ml/multi_array.h"
#include "speech/tts/supertonic3/supertonic3_model_store.h"
#include "speech/tts/supertonic3/supertonic3_text.h"
#include "speech/tts/supertonic3/supertonic3_types.h"

namespace sonvexa::tts {

// The noise of a synthesis: SplitMix64 over a 64-bit seed, so a seed reproduces the audio.
// Seeding from the system's random source keeps fresh audio per engine where no seed is given.
class Supertonic3Random {
 public:
  explicit Supertonic3Random(uint64_t seed) : m_generator{seed} {}
  static Supertonic3Random fromSystem();

  uint64_t next();
  // 24 random bits scaled into [0, 1).
  float uniform();

 private:
  SplitMix64 m_generator;
};

namespace Supertonic3MultiArray {
Result<MultiArray> makeFloat32(const std::vector<float>& values, const Shape& shape);
Result<MultiArray> makeInt32(const std::vector<int32_t>& values, const Shape& shape);
// Every element as a 32-bit float, in logical (row-major) order.
std::vector<float> extractFloats(const MultiArray& array);
}  // namespace Supertonic3MultiArray

struct Supertonic3NoisyLatent {
  std::vector<float> noise;  // batch, then channel, then frame
  std::vector<float> mask;   // batch, then frame
  int64_t batch = 0, channels = 0, length = 0;
};

struct Supertonic3Synthesizer {
  struct Output {
    std::vector<float> samples;
    float duration = 0;
  };

  AppLogger logger{"Supertonic3Synthesizer"};
  std::shared_ptr<Supertonic3ModelStore> store;
  Supertonic3UnicodeProcessor processor;

  // Draws the noise from `random`, which moves on, so consecutive calls differ.
  Result<Output> synthesize(const std::string& text, const std::string& language, const Supertonic3VoiceStyle& style,
                            int totalSteps, float speed, Supertonic3Random& random) const;

  // Frames of a scaled duration: the samples it covers, rounded up to whole latent frames.
  // Fails for a duration that is not finite or whose sample count does not fit 32 bits.
  static Result<int64_t> latentFrames(float seconds, const Supertonic3Config& config);
  static Result<Supertonic3NoisyLatent> sampleNoisyLatent(const std::vector<float>& durations,
                                                          const Supertonic3Config& config, Supertonic3Random& random);
  static std::vector<float> latentMask(const std::vector<int64_t>& lengths, int64_t length);
};

}  // namespace sonvexa::tts
