#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "speech/foundation/result.h"
#include "speech/tts/luxtts/luxtts_constants.h"

namespace sonvexa::tts {

class LuxTtsModelStore;

// The numeric rules between the LuxTTS stages.
struct LuxTtsSolver {
  // promptFrames + ceil(promptFrames / promptTokenCount × textTokenCount / speed), in double.
  static int featuresLength(int promptFrames, int promptTokenCount, int textTokenCount, double speed);
  // numSteps + 1 times t_j = s·u / ((s − 1)·u + 1), u = j / numSteps.
  static std::vector<double> timeSteps(int numSteps, double tShift);
  // Frame f takes token f / a with a = featuresLength / tokensCount; frames past
  // tokensCount × a take the pad slot (index tokensCount). Fails when a < 1.
  static Result<std::vector<int>> tokensIndex(int tokensCount, int featuresLength);
  // The data estimate x + (1 − tCur)·v, or, before the last step, noise and data estimates
  // mixed at tNext.
  static std::vector<double> anchorEulerUpdate(const std::vector<double>& x, const std::vector<double>& v, double tCur,
                                               double tNext, bool isLast);
  // The first vocoder bucket that holds `generatedFrames`, or none.
  static std::optional<int> vocoderBucket(int generatedFrames);
};

// One request through the text encoder, four flow-matching decoder steps and a vocoder, giving
// 48 kHz speech in the voice of the prompt.
class LuxTtsSynthesizer {
 public:
  explicit LuxTtsSynthesizer(std::shared_ptr<LuxTtsModelStore> store) : m_store(std::move(store)) {}

  Result<LuxTtsSynthesisResult> synthesize(const std::vector<int>& promptTokenIds, const std::vector<int>& textTokenIds,
                                           std::vector<float> promptSamples, uint64_t seed, float speed) const;

  // The decoder's initial state: `count` Gaussian values from the seed (0 means 0xdeadbeefcafebabe).
  static std::vector<float> initialNoise(uint64_t seed, size_t count);

 private:
  std::shared_ptr<LuxTtsModelStore> m_store;
};

}  // namespace sonvexa::tts
