#pragma once
// The CPU side of the StyleTTS2 pipeline: seeded noise for the diffusion sampler, the Karras
// schedule, the arithmetic between stages and the copies into and out of model arrays.
#include <cstdint>
#include <vector>

#include "speech/foundation/ml/multi_array.h"
#include "speech/foundation/result.h"
#include "speech/tts/common/split_mix64.h"

namespace sonvexa::tts {

// Standard normal draws from SplitMix64 through Box–Muller (cosine branch only, two generator
// steps per draw). Copies draw independently from the copied state.
class StyleTTS2NoiseSource {
 public:
  // Seed 0 would start the generator from an all-zero state; it is replaced by a fixed one.
  static constexpr uint64_t kZeroSeedReplacement = 0xDEADBEEFCAFEBABEULL;

  explicit StyleTTS2NoiseSource(uint64_t seed);
  uint64_t state() const { return m_generator.state; }
  float nextGaussian();
  std::vector<float> nextGaussianArray(size_t count);

 private:
  SplitMix64 m_generator;
};

namespace StyleTTS2DiffusionSchedule {
// numSteps values falling from sigmaMax to sigmaMin, then 0. Fewer than two steps would divide
// by zero: they give an empty list.
std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho);
}  // namespace StyleTTS2DiffusionSchedule

namespace StyleTTS2GlueOps {
// Frames per token: the sum of the logistic of each logit over the last axis of [1, T, C],
// rounded half away from zero, at least 1. Other ranks fail with invalidTensorShape.
Result<std::vector<int>> roundDurations(const MultiArray& logits);

struct Alignment {
  std::vector<float> matrix;  // tokens × totalFrames, one-hot rows
  int totalFrames = 0;
};
// Negative durations count as 0 frames.
Alignment buildAlignmentMatrix(const std::vector<int>& durations);

// features [channels × realN] times alignment [realN × totalFrames]. Sizes that do not match
// give an empty list.
std::vector<float> matmulAligned(const std::vector<float>& features, int channels, int realN,
                                 const std::vector<float>& alignment, int totalFrames);
// [rows × cols] to [cols × rows]; a size mismatch gives an empty list.
std::vector<float> transposeLast2D(const std::vector<float>& x, int rows, int cols);
// Each channel delayed by one frame: its first frame repeated, its last dropped.
std::vector<float> hifiganShift(const std::vector<float>& x, int channels, int frames);

struct BlendedStyle {
  std::vector<float> ref128;  // timbre half, for the decoder stages
  std::vector<float> s128;    // prosody half, for the duration and F0 stages
};
// Both inputs must hold 256 values; shorter ones are read as if padded with zeros.
BlendedStyle blendStyle(const std::vector<float>& sPred256, const std::vector<float>& refS256, float alpha, float beta);
}  // namespace StyleTTS2GlueOps

namespace StyleTTS2MultiArray {
// A new array of the shape holding the values in row-major order; fails with InvalidShape when
// the counts differ (an empty shape holds one value).
Result<MultiArray> makeFloat32(const std::vector<float>& values, const Shape& shape);
Result<MultiArray> makeInt32(const std::vector<int32_t>& values, const Shape& shape);
// Every element as a float, in row-major order whatever the element type or strides.
std::vector<float> extractFloats(const MultiArray& array);
Shape shape(const MultiArray& array);
}  // namespace StyleTTS2MultiArray

}  // namespace sonvexa::tts
