/*
 * Implements strided arrays over shared, reference-counted memory. make allocates zeroed storage
 * and passes it to over, which checks shape, strides and offset against the storage size before it
 * builds an array. Later element access relies on those checks: a linear index counts elements in
 * row-major order, and elementOffset turns it into a position through the strides. Bulk operations
 * take a direct memory path when the layout is contiguous and otherwise go element by element
 * through value and setValue.
 */
#include "speech/foundation/ml/multi_array.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "speech/foundation/ml/float16.h"

namespace sonvexa {
namespace {

// Leaves room to multiply an element count by the largest element size, 8 bytes, without
// overflowing 64 bits.
constexpr std::int64_t kMaxElements = std::numeric_limits<std::int64_t>::max() / 16;

// Expects non-negative factors, since only the upper limit is tested. The factors are taken by
// value, so out may be the same variable as one of them, as in make.
bool mulOverflows(std::int64_t a, std::int64_t b, std::int64_t& out) {
  return __builtin_mul_overflow(a, b, &out) || out > kMaxElements;
}

// Highest element offset the shape and strides reach, or -1 for an empty array; false on
// overflow.
bool lastOffset(const Shape& shape, const Shape& strides, std::int64_t& last) {
  last = 0;
  // Zero extents are found before any arithmetic, because shape[i] - 1 would be -1 and give a
  // negative term. One zero extent makes the whole array empty.
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 0) {
      last = -1;
      return true;
    }
  }
  for (std::size_t i = 0; i < shape.size(); ++i) {
    std::int64_t term;
    // The last index along each dimension times its stride, summed: shape [2, 3] with strides [3,
    // 1] gives 1*3 + 2*1 = 5.
    if (mulOverflows(shape[i] - 1, strides[i], term)) return false;
    if (__builtin_add_overflow(last, term, &last) || last > kMaxElements) return false;
  }
  return true;
}

}  // namespace

std::size_t elementSize(DataType type) {
  switch (type) {
    case DataType::Float16: return 2;
    case DataType::Float64: return 8;
    case DataType::Float32:
    case DataType::Int32: return 4;
  }
  return 4;
}

std::string_view dataTypeName(DataType type) {
  switch (type) {
    case DataType::Float16: return "fp16";
    case DataType::Float32: return "fp32";
    case DataType::Float64: return "fp64";
    case DataType::Int32: return "int32";
  }
  return "?";
}

// Open extents print as a question mark, so {1, -1, 80} becomes "[1, ?, 80]".
std::string describeShape(const Shape& shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) s += ", ";
    s += shape[i] < 0 ? std::string("?") : std::to_string(shape[i]);
  }
  return s + "]";
}

ArrayStorage::ArrayStorage(void* data, std::size_t size, bool owned, std::function<void()> release)
    : m_data(data), m_size(size), m_owned(owned), m_release(std::move(release)) {}

// Owned memory came from aligned_alloc and goes back through free; borrowed memory is left to the
// release callback, if there is one. This runs when the last shared_ptr to the storage goes.
ArrayStorage::~ArrayStorage() {
  if (m_owned) std::free(m_data);
  if (m_release) m_release();
}

std::shared_ptr<ArrayStorage> ArrayStorage::allocate(std::size_t bytes, bool zeroFill) {
  // Keeps the rounding sum below from wrapping around to a small size.
  if (bytes > std::numeric_limits<std::size_t>::max() - kAlignment) return nullptr;
  // Rounds up to a whole number of alignment units, as aligned_alloc expects. If kAlignment were
  // 64, 100 bytes would become 128. The storage reports this rounded size, not the requested one.
  std::size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  // A request for zero bytes still gets one unit, so an empty array has real storage and is not
  // mistaken for a failed allocation.
  if (rounded == 0) rounded = kAlignment;
  void* p = std::aligned_alloc(kAlignment, rounded);
  if (!p) return nullptr;
  if (zeroFill) std::memset(p, 0, rounded);
  return std::shared_ptr<ArrayStorage>(new ArrayStorage(p, rounded, true, {}));
}

std::shared_ptr<ArrayStorage> ArrayStorage::borrow(void* data, std::size_t bytes, std::function<void()> release) {
  return std::shared_ptr<ArrayStorage>(new ArrayStorage(data, bytes, false, std::move(release)));
}

// Row-major layout, built from the last dimension backwards: shape [2, 3, 4] gives strides [12, 4,
// 1]. An empty shape gives empty strides.
Shape MultiArray::contiguousStrides(const Shape& shape) {
  Shape strides(shape.size(), 1);
  for (std::size_t i = shape.size(); i-- > 1;) strides[i - 1] = strides[i] * shape[i];
  return strides;
}

Result<MultiArray> MultiArray::make(const Shape& shape, DataType type) {
  std::int64_t n = 1;
  for (std::int64_t d : shape) {
    // The sign test must come first because mulOverflows does not catch negative products. An
    // empty shape leaves n at 1, a single element.
    if (d < 0 || mulOverflows(n, d, n)) {
      return fail(MultiArrayError::InvalidShape, "The array shape is not valid.", "shape " + describeShape(shape));
    }
  }
  auto storage = ArrayStorage::allocate(static_cast<std::size_t>(n) * elementSize(type), true);
  if (!storage) {
    return fail(MultiArrayError::AllocationFailed, "Memory for the array could not be allocated.",
                "shape " + describeShape(shape));
  }
  return over(std::move(storage), 0, shape, contiguousStrides(shape), type);
}

Result<MultiArray> MultiArray::over(std::shared_ptr<ArrayStorage> storage, std::size_t byteOffset, const Shape& shape,
                                    const Shape& strides, DataType type) {
  if (!storage || shape.size() != strides.size()) {
    return fail(MultiArrayError::InvalidShape, "The array shape is not valid.",
                "rank of shape and strides differ or no storage");
  }
  // Negative strides are refused too, so the first element has the lowest address and lastOffset
  // alone bounds the array.
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] < 0 || strides[i] < 0) {
      return fail(MultiArrayError::InvalidShape, "The array shape is not valid.",
                  "shape " + describeShape(shape) + " strides " + describeShape(strides));
    }
  }
  std::int64_t last;
  if (!lastOffset(shape, strides, last)) {
    return fail(MultiArrayError::InvalidShape, "The array shape is not valid.",
                "shape " + describeShape(shape) + " overflows");
  }
  const std::size_t esize = elementSize(type);
  // The highest offset plus one, in bytes: a last offset of 5 in Float32 needs 24. Gaps between
  // strided elements count, but nothing is needed after the last element.
  const std::size_t needed = last < 0 ? 0 : (static_cast<std::size_t>(last) + 1) * esize;  // bounded by kMaxElements
  // Testing the offset against the size first keeps the unsigned subtraction from wrapping. The
  // offset must also be a multiple of the element size.
  if (byteOffset > storage->size() || needed > storage->size() - byteOffset || byteOffset % esize != 0) {
    return fail(MultiArrayError::OutOfBounds, "The array reaches past its memory.",
                "offset " + std::to_string(byteOffset) + " + " + std::to_string(needed) + " bytes in " +
                    std::to_string(storage->size()));
  }
  MultiArray a;
  a.m_storage = std::move(storage);
  a.m_byteOffset = byteOffset;
  a.m_shape = shape;
  a.m_strides = strides;
  a.m_type = type;
  return a;
}

// Without storage the count is 0, while an array with storage and an empty shape counts as 1.
std::int64_t MultiArray::count() const {
  if (!m_storage) return 0;
  std::int64_t n = 1;
  for (std::int64_t d : m_shape) n *= d;
  return n;
}

// Counts elements including the gaps that strides leave: shape [2, 3] with strides [4, 1] spans 8,
// though count gives 6.
std::int64_t MultiArray::span() const { return m_shape.empty() ? 0 : m_strides[0] * m_shape[0]; }

// An exact comparison, so an unusual stride on an extent of 1 also counts as not contiguous: shape
// [1, 4] needs strides [4, 1]. Such arrays take the slower element path with the same values.
bool MultiArray::isContiguous() const { return m_strides == contiguousStrides(m_shape); }

void* MultiArray::data() const { return m_storage ? static_cast<char*>(m_storage->data()) + m_byteOffset : nullptr; }

// Peels off one index per dimension, the last varying fastest. With shape [2, 3] and strides [4,
// 1], index 4 gives 1*1, then 1*4, so offset 5. No extent may be zero here, because it is used as
// a divisor; an index below count ensures that.
std::int64_t MultiArray::elementOffset(std::int64_t linearIndex) const {
  std::int64_t offset = 0;
  for (std::size_t i = m_shape.size(); i-- > 0;) {
    const std::int64_t extent = m_shape[i];
    offset += (linearIndex % extent) * m_strides[i];
    linearIndex /= extent;
  }
  return offset;
}

double MultiArray::value(std::int64_t linearIndex) const {
  SONVEXA_ASSERT(linearIndex >= 0 && linearIndex < count(), "array index out of range");
  const std::int64_t off = elementOffset(linearIndex);
  switch (m_type) {
    case DataType::Float16: return halfToFloat(dataAs<std::uint16_t>()[off]);
    case DataType::Float32: return dataAs<float>()[off];
    case DataType::Float64: return dataAs<double>()[off];
    case DataType::Int32: return dataAs<std::int32_t>()[off];
  }
  return 0;
}

// Narrower types lose precision, and Int32 drops the fraction, so 2.7 is stored as 2 and -2.7 as
// -2. For Int32, the truncated value must fit the type.
void MultiArray::setValue(std::int64_t linearIndex, double v) {
  SONVEXA_ASSERT(linearIndex >= 0 && linearIndex < count(), "array index out of range");
  const std::int64_t off = elementOffset(linearIndex);
  switch (m_type) {
    case DataType::Float16: dataAs<std::uint16_t>()[off] = floatToHalf(static_cast<float>(v)); break;
    case DataType::Float32: dataAs<float>()[off] = static_cast<float>(v); break;
    case DataType::Float64: dataAs<double>()[off] = v; break;
    case DataType::Int32: dataAs<std::int32_t>()[off] = static_cast<std::int32_t>(v); break;
  }
}

// The copy has its own contiguous storage, whatever strides the source has, so later writes to one
// do not show in the other.
Result<MultiArray> MultiArray::clone() const {
  auto copy = make(m_shape, m_type);
  if (!copy) return copy;
  if (auto r = copy->copyValues(*this); !r) return fail(r.error());
  return copy;
}

void MultiArray::fill(double v) {
  const std::int64_t n = count();
  if (n == 0) return;
  // Only a contiguous array may be written as one block; with gaps, this would overwrite elements
  // that belong to other views of the same storage.
  if (isContiguous()) {
    // Zero is all zero bits in each of the four element types, so one memset serves them all.
    if (v == 0) {
      std::memset(data(), 0, static_cast<std::size_t>(n) * elementSize(m_type));
      return;
    }
    switch (m_type) {
      case DataType::Int32: {
        auto* p = dataAs<std::int32_t>();
        for (std::int64_t i = 0; i < n; ++i) p[i] = static_cast<std::int32_t>(v);
        return;
      }
      case DataType::Float64: {
        auto* p = dataAs<double>();
        for (std::int64_t i = 0; i < n; ++i) p[i] = v;
        return;
      }
      case DataType::Float32: {
        auto* p = dataAs<float>();
        for (std::int64_t i = 0; i < n; ++i) p[i] = static_cast<float>(v);
        return;
      }
      // Half floats need a conversion, so they leave the switch and use the setValue loop below,
      // as strided arrays do.
      case DataType::Float16: break;
    }
  }
  for (std::int64_t i = 0; i < n; ++i) setValue(i, v);
}

// Fills this array from the first count() elements of the source in linear order. Shapes may
// differ: copying [2, 3] into [3, 2] moves element 4 from position (1, 1) to (2, 0). A larger
// source is accepted and its remaining elements are ignored.
Result<void> MultiArray::copyValues(const MultiArray& source) {
  const std::int64_t n = count();
  if (source.count() < n) {
    return fail(MultiArrayError::TypeMismatch, "The source array is too small.",
                "source " + describeShape(source.shape()) + " into " + describeShape(m_shape));
  }
  if (n == 0) return {};
  // Type, shape and layout must all agree for a raw copy. memmove is used because both arrays may
  // view overlapping parts of one storage.
  if (source.m_type == m_type && source.m_shape == m_shape && source.m_strides == m_strides && isContiguous()) {
    std::memmove(data(), source.data(), static_cast<std::size_t>(n) * elementSize(m_type));
    return {};
  }
  // Each value passes through double, which holds all four element types exactly, so precision is
  // lost only when storing into a narrower type.
  for (std::int64_t i = 0; i < n; ++i) setValue(i, source.value(i));
  return {};
}

void MultiArray::prefetch() const {
  const std::int64_t n = count();
  if (n == 0) return;
  // volatile keeps the compiler from dropping the two reads below, whose results are not used.
  // They touch only the first and last elements, not the memory between them.
  const volatile char* p = static_cast<const char*>(data());
  const std::size_t esize = elementSize(m_type);
  (void)p[0];
  (void)p[static_cast<std::size_t>(elementOffset(n - 1)) * esize];
}

std::vector<float> floatValues(const MultiArray& array, std::int64_t limit) {
  // A limit above the count is cut to the count, and a negative limit gives an empty result.
  const std::int64_t n = std::max<std::int64_t>(std::min(limit, array.count()), 0);
  std::vector<float> out(static_cast<std::size_t>(n));
  if (n == 0) return out;
  // The first n elements of a contiguous array lie side by side from data(), so a shortened read
  // can still be copied as one block.
  if (array.isContiguous() && array.dataType() == DataType::Float32) {
    std::memcpy(out.data(), array.data(), out.size() * sizeof(float));
  } else if (array.isContiguous() && array.dataType() == DataType::Float16) {
    const auto* bits = array.dataAs<const std::uint16_t>();
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = halfToFloat(bits[i]);
  } else {
    for (std::int64_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
  }
  return out;
}

}  // namespace sonvexa
