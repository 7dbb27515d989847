#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa {

enum class DataType { Float16, Float32, Float64, Int32 };

// Bytes per element: 2, 4, 8, 4.
std::size_t elementSize(DataType type);
std::string_view dataTypeName(DataType type);

using Shape = std::vector<std::int64_t>;

// Refusals of the array layer itself (shapes, strides, ranges); the memory helpers pass them on.
enum class MultiArrayError { InvalidShape, OutOfBounds, TypeMismatch, AllocationFailed };

// Bytes an array lives in: either owned, 64-byte aligned and rounded up to a multiple of 64
// (at least 64), or borrowed from someone else (a mapped weight file) with a release action.
class ArrayStorage {
 public:
  static constexpr std::size_t kAlignment = 64;

  // Null when the memory cannot be had or the size overflows.
  static std::shared_ptr<ArrayStorage> allocate(std::size_t bytes, bool zeroFill);
  static std::shared_ptr<ArrayStorage> borrow(void* data, std::size_t bytes, std::function<void()> release = {});
  ~ArrayStorage();
  ArrayStorage(const ArrayStorage&) = delete;
  ArrayStorage& operator=(const ArrayStorage&) = delete;

  void* data() const { return m_data; }
  std::size_t size() const { return m_size; }
  bool owned() const { return m_owned; }

 private:
  ArrayStorage(void* data, std::size_t size, bool owned, std::function<void()> release);
  void* m_data;
  std::size_t m_size;
  bool m_owned;
  std::function<void()> m_release;
};

// A multi-dimensional array: shape, strides in elements, element type and the storage it lives
// in. Copies are handles on the same elements (like a reference); `clone()` copies the elements.
// A view shares its source's storage and keeps it alive.
class MultiArray {
 public:
  MultiArray() = default;

  // Row-major contiguous strides of a shape.
  static Shape contiguousStrides(const Shape& shape);

  // A new zero-filled array with contiguous strides in 64-byte aligned storage.
  // Fails with MultiArrayError::InvalidShape for negative extents or a size that overflows and
  // MultiArrayError::AllocationFailed when the memory cannot be had.
  static Result<MultiArray> make(const Shape& shape, DataType type);

  // An array over existing storage, starting `byteOffset` bytes in. Every element the shape and
  // strides reach must lie inside the storage: InvalidShape for negative extents or strides or a
  // rank mismatch, OutOfBounds when the last element reaches past the storage.
  static Result<MultiArray> over(std::shared_ptr<ArrayStorage> storage, std::size_t byteOffset, const Shape& shape,
                                 const Shape& strides, DataType type);

  bool isNull() const { return !m_storage; }
  const Shape& shape() const { return m_shape; }
  const Shape& strides() const { return m_strides; }
  DataType dataType() const { return m_type; }
  std::size_t rank() const { return m_shape.size(); }
  // Number of elements: the product of the extents (1 for rank 0, 0 for a null array).
  std::int64_t count() const;
  // Elements from the first to one past the outermost row: strides[0] × shape[0] (0 for rank 0).
  std::int64_t span() const;
  // True when the elements lie in row-major order without gaps.
  bool isContiguous() const;

  void* data() const;
  template <class T>
  T* dataAs() const {
    return static_cast<T*>(data());
  }
  std::size_t byteOffset() const { return m_byteOffset; }
  const std::shared_ptr<ArrayStorage>& storage() const { return m_storage; }
  bool sharesStorageWith(const MultiArray& other) const { return m_storage && m_storage == other.m_storage; }
  bool isSameArray(const MultiArray& other) const {
    return sharesStorageWith(other) && m_byteOffset == other.m_byteOffset && m_shape == other.m_shape &&
           m_strides == other.m_strides && m_type == other.m_type;
  }

  // Element offset (in elements from data()) of the element at a row-major linear index.
  std::int64_t elementOffset(std::int64_t linearIndex) const;
  // Read and write one element by its row-major linear index, converting through double
  // (float16 elements are rounded to nearest on write). The index must lie in [0, count()).
  double value(std::int64_t linearIndex) const;
  void setValue(std::int64_t linearIndex, double v);

  // A new contiguous array with the same shape, type and values.
  Result<MultiArray> clone() const;

  // Sets every element to `v`; a zero over storage without gaps is one memset.
  void fill(double v);
  // Sets every element of this array from the element of `source` at the same linear index.
  // Fails with TypeMismatch (nothing copied) when `source` has fewer elements.
  Result<void> copyValues(const MultiArray& source);
  // Touches the first and last element so their pages are resident before a model reads them.
  void prefetch() const;

 private:
  std::shared_ptr<ArrayStorage> m_storage;
  std::size_t m_byteOffset = 0;
  Shape m_shape;
  Shape m_strides;
  DataType m_type = DataType::Float32;
};

std::string describeShape(const Shape& shape);

// The elements as floats in row-major order, whatever the element type or strides; the first
// `limit` of them when there are more. The package's one copy out of an array.
std::vector<float> floatValues(const MultiArray& array, std::int64_t limit = std::numeric_limits<std::int64_t>::max());

}  // namespace sonvexa
