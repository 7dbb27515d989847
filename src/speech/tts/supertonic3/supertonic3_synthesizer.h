#pragma once
// One chunk of text to samples through the four stage models: the duration predictor, the
// text encoder, the vector estimator refining a masked noise latent step by step, and the
// vocoder.
#include <cstdint>
#include <functional>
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

// The noise of a synthesis. Without a seed every draw comes from the system's random source, so
// two runs differ; a seed (kept for tests and reproducible runs) gives SplitMix64 draws instead.
class Supertonic3Random {
 public:
  // Fills the buffer with random bytes; the default is the system's source.
  using Source = std::function<void(void* bytes, size_t count)>;

  explicit Supertonic3Random(uint64_t seed) : m_generator{seed} {}
  static Supertonic3Random fromSystem(Source source = {});
  // A copy draws afresh from the same source: it never repeats the bytes the original holds.
  Supertonic3Random(const Supertonic3Random& other);
  Supertonic3Random& operator=(const Supertonic3Random& other);
  Supertonic3Random(Supertonic3Random&&) = default;
  Supertonic3Random& operator=(Supertonic3Random&&) = default;

  uint64_t next();
  // 24 random bits scaled into [0, 1).
  float uniform();

 private:
  Supertonic3Random() = default;
  void take(unsigned char* out, size_t count);

  SplitMix64 m_generator;
  Source m_source;  // set: draws come from it, not from the generator
  // The source's bytes, fetched a block at a time so a latent's draws cost few system calls.
  std::vector<unsigned char> m_bytes;
  size_t m_used = 0;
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
