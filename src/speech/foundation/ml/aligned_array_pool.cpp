/*
 * Puts the pool owner's error codes on top of AlignedArrays and keeps named arrays for reuse. The
 * pool operations share one map behind one mutex, while creation, copying and views touch no
 * member and take no lock. That split lets the pooled calls create arrays while they already hold
 * the non-recursive mutex.
 */
#include "speech/foundation/ml/aligned_array_pool.h"

#include <algorithm>
#include <cstring>

#include "speech/foundation/diarizer_error.h"
#include "speech/foundation/ml/aligned_arrays.h"

namespace sonvexa {

Result<MultiArray> AlignedArrayPool::createAlignedArray(const Shape& shape, DataType type) const {
  auto a = AlignedArrays::createAlignedArray(shape, type, true);
  if (!a) {
    // The lower layer's error code is replaced, but its detail text is kept for diagnosis.
    return fail(DiarizerError::MemoryAllocationFailed, std::string(describe(DiarizerError::MemoryAllocationFailed)),
                a.error().detail);
  }
  return a;
}

void AlignedArrayPool::optimizedCopy(std::span<const float> source, MultiArray& destination, std::int64_t offset,
                                     bool pad) const {
  if (destination.isNull() || destination.dataType() != DataType::Float32) return;
  const std::int64_t length = destination.count();
  // An offset equal to the length passes and then copies and pads nothing.
  if (offset < 0 || offset > length) return;
  // With 10 elements, offset 4 and 3 source values, elements 4 to 6 are written and padding clears
  // 7 to 9.
  const std::int64_t copied = std::min<std::int64_t>(static_cast<std::int64_t>(source.size()), length - offset);
  float* dst = destination.dataAs<float>();
  if (destination.isContiguous()) {
    std::memcpy(dst + offset, source.data(), static_cast<std::size_t>(copied) * sizeof(float));
    if (pad) std::fill(dst + offset + copied, dst + length, 0.0f);
    return;
  }
  // Padded rows: element i of the row-major order lives at its strided offset.
  for (std::int64_t i = 0; i < copied; ++i) dst[destination.elementOffset(offset + i)] = source[i];
  if (pad) {
    for (std::int64_t i = offset + copied; i < length; ++i) dst[destination.elementOffset(i)] = 0;
  }
}

Result<MultiArray> AlignedArrayPool::createZeroCopyView(const MultiArray& source, const Shape& shape,
                                                        std::int64_t offset) const {
  // The argument order differs here: the offset comes before the shape in AlignedArrays.
  auto v = AlignedArrays::createZeroCopyView(source, offset, shape);
  if (!v) {
    return fail(DiarizerError::InvalidArrayBounds, std::string(describe(DiarizerError::InvalidArrayBounds)),
                v.error().detail);
  }
  return v;
}

Result<MultiArray> AlignedArrayPool::getPooledBuffer(const std::string& key, const Shape& shape, DataType type) {
  std::lock_guard lock(m_bufferLock);
  auto it = m_bufferPool.find(key);
  // A shape or type mismatch counts as a miss, and the new array then takes over the key.
  if (it != m_bufferPool.end() && it->second.shape() == shape && it->second.dataType() == type) {
    return it->second;
  }
  auto made = createAlignedArray(shape, type);
  if (!made) return made;
  // Stores a copy of the handle, so the caller and the pool refer to the same array.
  m_bufferPool.insert_or_assign(key, *made);
  return made;
}

Result<void> AlignedArrayPool::initializePooledBuffer(const std::string& key, const Shape& shape, DataType type) {
  std::lock_guard lock(m_bufferLock);
  // Created before the map is touched, so a failure leaves the array already under the key in
  // place.
  auto made = createAlignedArray(shape, type);
  if (!made) return fail(made.error());
  m_bufferPool.insert_or_assign(key, std::move(*made));
  return {};
}

void AlignedArrayPool::clearBufferPool() {
  std::lock_guard lock(m_bufferLock);
  m_bufferPool.clear();
}

std::size_t AlignedArrayPool::pooledBufferCount() const {
  std::lock_guard lock(m_bufferLock);
  return m_bufferPool.size();
}

}  // namespace sonvexa
