#pragma once
// Turns the token ids of one phoneme chunk into 24 kHz samples: the encoder gives a per-token
// prior and log-duration, the durations stretch the prior over frames, seeded noise samples the
// latent, and the synthesizer of the smallest fitting frame bucket decodes it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "speech/foundation/ml/model.h"
#include "speech/tts/common/split_mix64.h"
#include "speech/tts/inflect/inflect_model_store.h"

namespace sonvexa::tts {

// Gaussian noise in pairs (Box–Muller over SplitMix64 uniforms in (0, 1]); the second value of
// a pair waits for the next draw. Seed 0 stands for the golden-ratio constant.
inline constexpr uint64_t kInflectZeroSeed = 0x9E3779B97F4A7C15ULL;

class InflectNoise {
 public:
  explicit InflectNoise(uint64_t seed);
  float uniform();
  float next();

 private:
  SplitMix64 m_rng;
  bool m_hasWaiting = false;
  float m_waiting = 0.0f;
};

class InflectSynthesizer {
 public:
  InflectSynthesizer(std::shared_ptr<InflectModelStore> store, InflectVariant variant);

  // `tokenIds` already interleaved with the blank; speed must be a finite number above 0.
  // The result lies within [-1, 1] and holds at most frames × 256 samples.
  Result<std::vector<float>> synthesize(const std::vector<int32_t>& tokenIds, float noiseScale, float speed,
                                        uint64_t seed) const;

  InflectVariant variant() const { return m_variant; }

  // ---- host-side steps, public so each can be checked on its own ----

  // Frames per token: ceil(exp(logw[t]) / speed), negatives as 0. A duration that is not a
  // finite whole number of frames, or a sum past the 64-bit range, is refused.
  static Result<std::vector<int64_t>> durations(const std::vector<float>& logw, size_t tokens, float speed);
  // The latent [C, bucket] for the durations, from the prior [C, 512] and the seed's noise.
  static std::vector<float> sampleLatent(const std::vector<float>& meanPrior, const std::vector<float>& logScalePrior,
                                         const std::vector<int64_t>& durations, int channels, int bucket,
                                         float noiseScale, uint64_t seed);
  // Fades the first and last min(N / 2, 120) samples in from and out to zero, then clips every
  // sample to [-1, 1] (NaN becomes -1).
  static void fadeAndClip(std::vector<float>& samples);

  static Result<MultiArray> makeInt32Array(const std::vector<int32_t>& values, const Shape& shape);
  static Result<MultiArray> makeFloat32Array(const std::vector<float>& values, const Shape& shape);
  static Result<DictionaryFeatureProvider> runPrediction(const Model& model, const FeatureMap& inputs);
  // The named output as floats in storage order; fp16, fp32 and fp64 are accepted.
  static Result<std::vector<float>> readFloatOutput(const DictionaryFeatureProvider& outputs, const std::string& name);

 private:
  std::shared_ptr<InflectModelStore> m_store;
  InflectVariant m_variant;
};

}  // namespace sonvexa::tts
