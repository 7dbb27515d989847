#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "speech/foundation/ml/multi_array.h"
#include "speech/foundation/result.h"

namespace sonvexa {

enum class AlignedArrayError { AllocationFailed, InvalidShape, UnsupportedDataType };

// Arrays laid out for an accelerator that wants 64-byte aligned memory and innermost rows padded
// to 16 elements. This system runs models on the CPU, so these are plain aligned CPU buffers; the
// layout is kept because model code and tests depend on the strides it gives.
class AlignedArrays {
 public:
  static constexpr std::size_t alignmentBytes = 64;
  static constexpr std::int64_t rowMultiple = 16;

  // Innermost stride 1; the next one the last extent rounded up to a multiple of 16; outward the
  // product of the inner extents. [1, 3, 20] gives [96, 32, 1]; an empty shape gives [].
  static Shape calculateOptimalStrides(const Shape& shape);

  // An array with the optimal strides in 64-byte aligned memory of stride[0] × extent[0]
  // elements rounded up to 64 bytes (at least 64). AllocationFailed when the memory cannot be
  // had; the array layer's refusal (a negative extent) is passed on.
  static Result<MultiArray> createAlignedArray(const Shape& shape, DataType type, bool zeroClear);

  // Copies between arrays of equal shape and type whose innermost stride is 1, row by row when
  // their strides differ. Anything else is refused with InvalidShape and nothing is copied.
  static Result<void> strideAwareCopy(const MultiArray& from, MultiArray& to);

  // An array over `source`'s memory starting `offset` elements in, with the given shape and
  // strides (optimal strides when none). InvalidShape when (offset + view span) reaches past the
  // source's span. The view keeps the source's memory alive.
  static Result<MultiArray> createZeroCopyView(const MultiArray& source, std::int64_t offset, const Shape& shape,
                                               std::optional<Shape> strides = std::nullopt);

  // A new aligned 16-bit copy of a 32-bit float array (same shape, optimal strides), each value
  // rounded to the nearest half. UnsupportedDataType for any other input type.
  static Result<MultiArray> convertToFloat16(const MultiArray& input);

  static std::size_t getElementSize(DataType type) { return elementSize(type); }
};

}  // namespace sonvexa
