/*
 * Moves numbers between the stage models' arrays and plain float vectors, and supplies the
 * Gaussian half of the seeded generator. readMultiArray flattens a strided array one innermost row
 * at a time, and writeFloat16 goes the other way into half-float storage. loadKVCache joins the
 * two: it views or reads both cache outputs as floats, checks their sizes, then writes one block
 * per layer into named state tensors.
 */
#include "speech/tts/chatterbox/chatterbox_stage_io.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "speech/foundation/ml/runtime/tensor.h"
#include "speech/tts/chatterbox/chatterbox_constants.h"

namespace sonvexa::tts {

// The first draw sets the radius and the second the angle. They are separate statements because
// their order decides the result for a seed. The sine partner is discarded, so a call advances the
// generator by exactly two steps. The floor of 1e-12 also bounds the result to about ±7.43.
float ChatterboxRandom::normal() {
  const double u1 = uniform();
  const double u2 = uniform();
  return static_cast<float>(std::sqrt(-2.0 * std::log(std::max(u1, 1e-12))) * std::cos(2.0 * M_PI * u2));
}

namespace {

std::string listOf(const Shape& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
  return out + "]";
}

}  // namespace

Result<std::vector<float>> readMultiArray(const MultiArray& array) {
  const Shape& shape = array.shape();
  const Shape& strides = array.strides();
  if (array.isNull() || strides.empty() || strides.back() != 1)
    return chatterboxFailure(ChatterboxError::ProcessingFailed, "innermost stride " + listOf(strides) + " unsupported");
  if (array.dataType() != DataType::Float32 && array.dataType() != DataType::Float16)
    return chatterboxFailure(ChatterboxError::ProcessingFailed,
                             "unexpected array data type " + std::to_string(static_cast<int>(array.dataType())));
  const int64_t count = array.count();
  std::vector<float> out(static_cast<size_t>(count));
  const int64_t rowLength = shape.back();
  // Must come before the division below, since an empty array can have a row length of zero.
  if (count == 0) return out;
  const int64_t rows = count / rowLength;
  const size_t outer = shape.size() - 1;
  for (int64_t r = 0; r < rows; ++r) {
    // The row number in the mixed radix of the outer extents gives the row's element offset;
    // the array layer has checked that every reachable element lies inside the storage.
    int64_t offset = 0;
    int64_t rest = r;
    // Peels off the innermost outer index first. With outer extents {2, 3} and r = 4, d = 1 gives
    // index 1 and leaves rest = 1, then d = 0 gives index 1, so the offset is strides[1] +
    // strides[0].
    for (size_t d = outer; d-- > 0;) {
      offset += (rest % shape[d]) * strides[d];
      rest /= shape[d];
    }
    float* dst = out.data() + r * rowLength;
    if (array.dataType() == DataType::Float32) {
      std::memcpy(dst, array.dataAs<const float>() + offset, static_cast<size_t>(rowLength) * sizeof(float));
    } else {
      runtime::halfToFloat(array.dataAs<const uint16_t>() + offset, dst, static_cast<size_t>(rowLength));
    }
  }
  return out;
}

// The tensor may be longer than the input; elements past values.size() keep what they held.
Result<void> writeFloat16(std::span<const float> values, MultiArray& tensor) {
  if (tensor.dataType() != DataType::Float16 || !tensor.isContiguous() ||
      tensor.count() < static_cast<int64_t>(values.size()))
    return chatterboxFailure(ChatterboxError::ProcessingFailed, "cache state tensor is not a float16 array of " +
                                                                    std::to_string(values.size()) + " values");
  runtime::floatToHalf(values.data(), tensor.dataAs<uint16_t>(), values.size());
  return {};
}

Result<void> loadKVCache(ModelState& state, const MultiArray& keys, const MultiArray& values, int layers,
                         int64_t blockSize) {
  // A contiguous float output is converted in place; anything else is read out first.
  std::vector<float> kCopy, vCopy;
  // The returned span points either into the array or into `copy`, so the arrays and both copy
  // vectors must outlive the loop that reads k and v.
  auto view = [](const MultiArray& a, std::vector<float>& copy) -> Result<std::span<const float>> {
    if (!a.isNull() && a.dataType() == DataType::Float32 && a.isContiguous())
      return std::span<const float>(a.dataAs<const float>(), static_cast<size_t>(a.count()));
    auto read = readMultiArray(a);
    if (!read) return fail(read.error());
    copy = std::move(*read);
    return std::span<const float>(copy);
  };
  auto k = view(keys, kCopy);
  if (!k) return fail(k.error());
  auto v = view(values, vCopy);
  if (!v) return fail(v.error());
  const auto needed = static_cast<size_t>(layers) * static_cast<size_t>(blockSize);
  // Both sizes are checked before the first write, so a short cache leaves the state untouched. A
  // failure inside the loop can instead leave earlier layers already written.
  if (k->size() < needed || v->size() < needed)
    return chatterboxFailure(ChatterboxError::ProcessingFailed,
                             "prefill cache holds fewer than " + std::to_string(needed) + " values");
  for (int i = 0; i < layers; ++i) {
    for (auto [prefix, source] : {std::pair{"kv_k_", *k}, std::pair{"kv_v_", *v}}) {
      const std::string name = prefix + std::to_string(i);
      MultiArray* tensor = state.buffer(name);
      if (!tensor) return chatterboxFailure(ChatterboxError::ProcessingFailed, "decode state has no " + name);
      auto written = writeFloat16(
          source.subspan(static_cast<size_t>(i) * static_cast<size_t>(blockSize), static_cast<size_t>(blockSize)),
          *tensor);
      if (!written) return written;
    }
  }
  return {};
}

}  // namespace sonvexa::tts
