/*
 * Does the plain CPU arithmetic that sits between the StyleTTS2 models. Noise and the sigma
 * schedule feed the diffusion sampler; logits become frame counts, the counts become an alignment
 * matrix, and multiplying by that matrix stretches token features to frames. All matrices are flat
 * row-major vectors whose sizes travel beside them, so a caller must pass the same counts from
 * step to step. Only the noise source keeps state.
 */
#include "speech/tts/styletts2/styletts2_glue.h"

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "speech/foundation/ml/float16.h"
#include "speech/tts/styletts2/styletts2_constants.h"

namespace sonvexa::tts {

// ---- noise ----

StyleTTS2NoiseSource::StyleTTS2NoiseSource(uint64_t seed) : m_generator{seed == 0 ? kZeroSeedReplacement : seed} {}

float StyleTTS2NoiseSource::nextGaussian() {
  // The two draws are separate statements so that their order is fixed; within one expression the
  // compiler could swap them and the same seed could give other noise.
  double u1 = m_generator.nextUnit();
  double u2 = m_generator.nextUnit();
  // log(0) would make the sample infinite. With DBL_MIN in its place the radius stops at about
  // 37.6.
  if (u1 <= 0) u1 = DBL_MIN;
  if (u2 <= 0) u2 = DBL_MIN;
  return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2));
}

// Filled front to back, so an array of n equals n calls of nextGaussian() and leaves the generator
// in the same state.
std::vector<float> StyleTTS2NoiseSource::nextGaussianArray(size_t count) {
  std::vector<float> out(count);
  for (auto& v : out) v = nextGaussian();
  return out;
}

// ---- schedule ----

std::vector<double> StyleTTS2DiffusionSchedule::karrasSigmas(int numSteps, double sigmaMin, double sigmaMax,
                                                             double rho) {
  if (numSteps < 2) return {};
  const double a = std::pow(sigmaMax, 1.0 / rho), b = std::pow(sigmaMin, 1.0 / rho);
  std::vector<double> out;
  out.reserve(static_cast<size_t>(numSteps) + 1);
  // Steps are evenly spaced in the rho-th root of sigma, which crowds them near the low end. With
  // 3.0, 0.0001, rho 9 and five steps the middle value is about 0.07, not 1.5.
  for (int i = 0; i < numSteps; ++i)
    out.push_back(std::pow(a + (static_cast<double>(i) / (numSteps - 1)) * (b - a), rho));
  // The closing zero makes the list one longer than numSteps: five steps give six values, so each
  // step has a following sigma.
  out.push_back(0.0);
  return out;
}

// ---- glue ----

namespace StyleTTS2GlueOps {

Result<std::vector<int>> roundDurations(const MultiArray& logits) {
  if (logits.rank() != 3)
    return fail(StyleTTS2Errors::invalidTensorShape("duration_logits", "[1, T, C]", describeShape(logits.shape())));
  const int64_t tokens = logits.shape()[1], channels = logits.shape()[2];
  std::vector<int> out;
  out.reserve(static_cast<size_t>(std::max<int64_t>(tokens, 0)));
  for (int64_t t = 0; t < tokens; ++t) {
    float sum = 0;
    for (int64_t c = 0; c < channels; ++c) {
      const float x = static_cast<float>(logits.value(t * channels + c));
      // Each channel adds between 0 and 1 frame, so a token lasts at most as many frames as there
      // are channels. Three logits of 0 sum to 1.5 and round to 2.
      sum += 1.0f / (1.0f + std::exp(-x));
    }
    // The floor of 1 gives even a token with a sum near 0 a column in the alignment.
    out.push_back(std::max(1, static_cast<int>(std::lround(sum))));
  }
  return out;
}

// Durations {2, 0, 3} give 5 frames and the rows 11000, 00000 and 00111. The spans follow one
// another without gaps, so each frame belongs to exactly one token.
Alignment buildAlignmentMatrix(const std::vector<int>& durations) {
  Alignment a;
  for (int d : durations) a.totalFrames += std::max(d, 0);
  a.matrix.assign(durations.size() * static_cast<size_t>(a.totalFrames), 0.0f);
  size_t start = 0;
  for (size_t t = 0; t < durations.size(); ++t) {
    // Clamped just as in the sum above; if the two differed, the fill could run past the end of
    // its row.
    const auto d = static_cast<size_t>(std::max(durations[t], 0));
    float* row = a.matrix.data() + t * static_cast<size_t>(a.totalFrames);
    std::fill(row + start, row + start + d, 1.0f);
    start += d;
  }
  return a;
}

std::vector<float> matmulAligned(const std::vector<float>& features, int channels, int realN,
                                 const std::vector<float>& alignment, int totalFrames) {
  // Negative sizes are turned away before the casts, which would wrap them to huge unsigned
  // values.
  if (channels < 0 || realN < 0 || totalFrames < 0) return {};
  const auto c = static_cast<size_t>(channels), n = static_cast<size_t>(realN), f = static_cast<size_t>(totalFrames);
  if (features.size() != c * n || alignment.size() != n * f) return {};
  std::vector<float> out(c * f, 0.0f);
  for (size_t i = 0; i < c; ++i) {
    float* dst = out.data() + i * f;
    for (size_t k = 0; k < n; ++k) {
      const float x = features[i * n + k];
      const float* row = alignment.data() + k * f;
      // With one-hot rows this copies token k's feature into its frames: features {5, 7} with
      // durations {2, 1} give {5, 5, 7}. The loop order keeps both rows contiguous in memory.
      for (size_t j = 0; j < f; ++j) dst[j] += x * row[j];
    }
  }
  return out;
}

// With 2 rows and 3 columns, {1, 2, 3, 4, 5, 6} becomes {1, 4, 2, 5, 3, 6}.
std::vector<float> transposeLast2D(const std::vector<float>& x, int rows, int cols) {
  if (rows < 0 || cols < 0 || x.size() != static_cast<size_t>(rows) * static_cast<size_t>(cols)) return {};
  std::vector<float> out(x.size());
  for (size_t i = 0; i < static_cast<size_t>(rows); ++i)
    for (size_t j = 0; j < static_cast<size_t>(cols); ++j) out[j * rows + i] = x[i * cols + j];
  return out;
}

// A channel {1, 2, 3} becomes {1, 1, 2}. Unlike the neighbouring helpers, a size mismatch hands
// the input back unchanged rather than an empty list.
std::vector<float> hifiganShift(const std::vector<float>& x, int channels, int frames) {
  if (channels <= 0 || frames <= 0 || x.size() != static_cast<size_t>(channels) * static_cast<size_t>(frames)) return x;
  std::vector<float> out(x.size());
  for (size_t ch = 0; ch < static_cast<size_t>(channels); ++ch) {
    const float* src = x.data() + ch * frames;
    float* dst = out.data() + ch * frames;
    dst[0] = src[0];
    std::memcpy(dst + 1, src, (static_cast<size_t>(frames) - 1) * sizeof(float));
  }
  return out;
}

BlendedStyle blendStyle(const std::vector<float>& sPred256, const std::vector<float>& refS256, float alpha,
                        float beta) {
  const auto at = [](const std::vector<float>& v, size_t i) { return i < v.size() ? v[i] : 0.0f; };
  constexpr auto half = static_cast<size_t>(StyleTTS2Constants::refSplit);
  BlendedStyle out{std::vector<float>(half), std::vector<float>(half)};
  for (size_t i = 0; i < half; ++i) {
    // The weight belongs to the predicted style: alpha 0.3 keeps 70% of the reference timbre,
    // while beta 0.7 on the upper half keeps 30% of its prosody.
    out.ref128[i] = alpha * at(sPred256, i) + (1 - alpha) * at(refS256, i);
    out.s128[i] = beta * at(sPred256, half + i) + (1 - beta) * at(refS256, half + i);
  }
  return out;
}

}  // namespace StyleTTS2GlueOps

// ---- arrays ----

namespace StyleTTS2MultiArray {

namespace {
template <class T>
Result<MultiArray> make(const std::vector<T>& values, const Shape& shape, DataType type) {
  int64_t count = 1;
  for (int64_t d : shape) {
    // Dividing before multiplying catches a product that would overflow. The -1 can't equal a
    // vector's size, so negative and overflowing shapes both end in InvalidShape below.
    if (d < 0 || (d > 0 && count > INT64_MAX / d)) count = -1;
    if (count < 0) break;
    count *= d;
  }
  if (count != static_cast<int64_t>(values.size()))
    return fail(MultiArrayError::InvalidShape, "StyleTTS2 array of " + std::to_string(values.size()) +
                                                   " values does not fit the shape " + describeShape(shape));
  auto array = MultiArray::make(shape, type);
  if (!array) return array;
  // Copies raw bytes, so T must be exactly the element type named by the DataType; the two
  // wrappers below fix the valid pairs. An empty vector may have a null data pointer, hence the
  // test.
  if (!values.empty()) std::memcpy(array->data(), values.data(), values.size() * sizeof(T));
  return array;
}
}  // namespace

Result<MultiArray> makeFloat32(const std::vector<float>& values, const Shape& shape) {
  return make(values, shape, DataType::Float32);
}
Result<MultiArray> makeInt32(const std::vector<int32_t>& values, const Shape& shape) {
  return make(values, shape, DataType::Int32);
}

std::vector<float> extractFloats(const MultiArray& array) { return floatValues(array); }

Shape shape(const MultiArray& array) { return array.shape(); }

}  // namespace StyleTTS2MultiArray

}  // namespace sonvexa::tts
