/*
 * Computes padded row layouts and creates, copies, views and converts arrays that use them.
 * Creation, and views given no strides of their own, take their layout from the same stride
 * calculation, so their rows line up. Copying and conversion compare the strides of both sides
 * first: equal layouts are handled as one block, different ones by row or by element. The
 * functions keep no state; failures come back as results with a detail text.
 */
#include "speech/foundation/ml/aligned_arrays.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "speech/foundation/ml/float16.h"

namespace sonvexa {
namespace {

// The last message serves as the fallback, so a new error value needs its own branch here.
Unexpected memoryError(AlignedArrayError e, std::string detail) {
  const char* message = e == AlignedArrayError::AllocationFailed ? "Memory could not be allocated."
                        : e == AlignedArrayError::InvalidShape   ? "The array shape is not valid."
                                                                 : "The element type is not supported.";
  return fail(e, message, std::move(detail));
}

}  // namespace

Shape AlignedArrays::calculateOptimalStrides(const Shape& shape) {
  Shape strides(shape.size(), 1);
  // A one-dimensional array keeps stride 1 and gets no padding.
  if (shape.size() < 2) return strides;
  const std::int64_t last = shape.back();
  // Rounds up by integer division: 20 gives 35 / 16 * 16 = 32, while 16 stays 16.
  const std::int64_t row = (last + rowMultiple - 1) / rowMultiple * rowMultiple;
  const std::size_t n = shape.size();
  strides[n - 2] = row;
  // Starts at n - 3, since n - 2 is already set, and works outward. For [2, 3, 20] the row stride
  // 32 gives 32 * 3 = 96.
  for (std::size_t i = n - 2; i-- > 0;) strides[i] = strides[i + 1] * shape[i + 1];
  return strides;
}

Result<MultiArray> AlignedArrays::createAlignedArray(const Shape& shape, DataType type, bool zeroClear) {
  for (std::int64_t d : shape) {
    if (d < 0) {
      // This refusal carries a MultiArrayError, unlike the other failures here, which carry an
      // AlignedArrayError.
      return fail(MultiArrayError::InvalidShape, "The array shape is not valid.", "shape " + describeShape(shape));
    }
  }
  const Shape strides = calculateOptimalStrides(shape);
  std::int64_t span = 0;
  std::int64_t bytes = 0;
  // The outer stride times the outer extent covers the row padding too: [2, 3, 20] of 32-bit
  // floats needs 96 * 2 = 192 elements, or 768 bytes. A product that does not fit 64 bits is
  // reported as a failed allocation.
  if (!shape.empty() && (__builtin_mul_overflow(strides[0], shape[0], &span) ||
                         __builtin_mul_overflow(span, static_cast<std::int64_t>(elementSize(type)), &bytes))) {
    return memoryError(AlignedArrayError::AllocationFailed, "size of " + describeShape(shape));
  }
  auto storage = ArrayStorage::allocate(static_cast<std::size_t>(bytes), zeroClear);
  if (!storage) {
    return memoryError(AlignedArrayError::AllocationFailed,
                       std::to_string(bytes) + " bytes for " + describeShape(shape));
  }
  return MultiArray::over(std::move(storage), 0, shape, strides, type);
}

Result<void> AlignedArrays::strideAwareCopy(const MultiArray& from, MultiArray& to) {
  if (from.shape() != to.shape() || from.dataType() != to.dataType() || from.isNull() || to.isNull()) {
    return memoryError(AlignedArrayError::InvalidShape,
                       "copy " + describeShape(from.shape()) + " into " + describeShape(to.shape()));
  }
  const std::size_t n = from.rank();
  // Has to precede the code below, which reads the last stride, looks up element count - 1 and
  // divides by the last extent.
  if (n == 0 || from.count() == 0) return {};
  if (from.strides().back() != 1 || to.strides().back() != 1) {
    return memoryError(AlignedArrayError::InvalidShape, "innermost stride is not 1");
  }
  const std::size_t esize = elementSize(from.dataType());
  const auto* src = static_cast<const char*>(from.data());
  auto* dst = static_cast<char*>(to.data());
  if (from.strides() == to.strides()) {
    // Copy only what the shape reaches so a view never writes past its last element.
    const std::int64_t reach = from.elementOffset(from.count() - 1) + 1;
    // For [2, 20] with strides [32, 1] the reach is 32 + 19 + 1 = 52 elements, so the padding
    // between the rows is copied but not that after the last. memmove is used because both arrays
    // may be views of the same memory.
    std::memmove(dst, src, static_cast<std::size_t>(reach) * esize);
    return {};
  }
  const std::size_t rowBytes = static_cast<std::size_t>(from.shape().back()) * esize;
  const std::int64_t rows = from.count() / from.shape().back();
  // Holds one counter per outer axis. A one-dimensional array has none and is copied as a single
  // row at offset 0.
  std::vector<std::int64_t> index(n - 1, 0);
  for (std::int64_t r = 0; r < rows; ++r) {
    std::int64_t so = 0, d = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      so += index[i] * from.strides()[i];
      d += index[i] * to.strides()[i];
    }
    std::memmove(dst + d * static_cast<std::int64_t>(esize), src + so * static_cast<std::int64_t>(esize), rowBytes);
    // Works like an odometer: for [2, 3, 20] the six rows run (0,0), (0,1), (0,2), (1,0) and so
    // on, an axis that reaches its extent returning to 0 and carrying outward.
    for (std::size_t i = n - 1; i-- > 0;) {  // row-major: the last outer index moves fastest
      if (++index[i] < from.shape()[i]) break;
      index[i] = 0;
    }
  }
  return {};
}

Result<MultiArray> AlignedArrays::createZeroCopyView(const MultiArray& source, std::int64_t offset, const Shape& shape,
                                                     std::optional<Shape> strides) {
  const Shape s = strides ? *strides : calculateOptimalStrides(shape);
  if (s.size() != shape.size() || offset < 0 || source.isNull()) {
    return memoryError(AlignedArrayError::InvalidShape, "view " + describeShape(shape));
  }
  std::int64_t viewSpan = 0, end = 0;
  if (!shape.empty() && __builtin_mul_overflow(s[0], shape[0], &viewSpan)) {
    return memoryError(AlignedArrayError::InvalidShape, "view " + describeShape(shape));
  }
  // The padding of the view's last row counts as well: against a source span of 128, a [2, 20]
  // view spans 64 elements, so offset 64 fits and 65 is refused.
  if (__builtin_add_overflow(offset, viewSpan, &end) || end > source.span()) {
    return memoryError(AlignedArrayError::InvalidShape, "view of " + std::to_string(viewSpan) + " at " +
                                                            std::to_string(offset) + " past source span " +
                                                            std::to_string(source.span()));
  }
  const std::size_t esize = elementSize(source.dataType());
  // The source's own byte offset is added, so a view of a view lands in the right place.
  return MultiArray::over(source.storage(), source.byteOffset() + static_cast<std::size_t>(offset) * esize, shape, s,
                          source.dataType());
}

Result<MultiArray> AlignedArrays::convertToFloat16(const MultiArray& input) {
  if (input.dataType() != DataType::Float32) {
    return memoryError(AlignedArrayError::UnsupportedDataType,
                       std::string("input is ") + std::string(dataTypeName(input.dataType())));
  }
  // No zero fill is requested because each element is written below; where strides differ, row
  // padding is not written.
  auto out = createAlignedArray(input.shape(), DataType::Float16, false);
  if (!out) return out;
  const std::int64_t n = input.count();
  const float* src = input.dataAs<const float>();
  std::uint16_t* dst = out->dataAs<std::uint16_t>();
  if (input.strides() == out->strides()) {
    // Same layout: convert the whole span, padding included, in one pass.
    const std::int64_t span = n == 0 ? 0 : input.elementOffset(n - 1) + 1;
    for (std::int64_t i = 0; i < span; ++i) dst[i] = floatToHalf(src[i]);
  } else {
    for (std::int64_t i = 0; i < n; ++i) {
      dst[out->elementOffset(i)] = floatToHalf(src[input.elementOffset(i)]);
    }
  }
  return out;
}

}  // namespace sonvexa
