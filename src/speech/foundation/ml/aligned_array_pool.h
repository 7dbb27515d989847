#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>

#include "speech/foundation/ml/multi_array.h"
#include "speech/foundation/result.h"

namespace sonvexa {

// Aligned arrays and a pool of named reusable arrays for one owner (a diariser or detector).
// Plain aligned CPU buffers on this system. Pool operations take the lock for their whole
// duration, so racing callers never make one key twice; an array handed out is not locked and
// must not be used from two places at once.
class AlignedArrayPool {
 public:
  static constexpr std::size_t alignmentBytes = 64;
  static constexpr std::int64_t rowMultiple = 16;

  AlignedArrayPool() = default;
  AlignedArrayPool(const AlignedArrayPool&) = delete;
  AlignedArrayPool& operator=(const AlignedArrayPool&) = delete;

  // A zero-filled aligned array; any failure is DiarizerError::MemoryAllocationFailed.
  Result<MultiArray> createAlignedArray(const Shape& shape, DataType type) const;

  // Copies min(source size, destination count − offset) values into the destination from
  // element `offset` on (in row-major order); with `pad`, the elements after them are zeroed.
  // Elements before the offset are never touched. Does nothing unless the destination holds
  // 32-bit floats or when the offset lies past its end.
  void optimizedCopy(std::span<const float> source, MultiArray& destination, std::int64_t offset, bool pad) const;

  // A view with optimal strides `offset` elements into `source`;
  // DiarizerError::InvalidArrayBounds when it would reach past the source's span.
  Result<MultiArray> createZeroCopyView(const MultiArray& source, const Shape& shape, std::int64_t offset) const;

  // The pooled array under the key when its shape and type match (contents as last left);
  // otherwise a new zero-filled one stored under the key. On failure the pool is unchanged.
  Result<MultiArray> getPooledBuffer(const std::string& key, const Shape& shape, DataType type);
  // Always stores a new zero-filled array under the key.
  Result<void> initializePooledBuffer(const std::string& key, const Shape& shape, DataType type);
  void clearBufferPool();
  std::size_t pooledBufferCount() const;

 private:
  mutable std::mutex m_bufferLock;
  std::map<std::string, MultiArray> m_bufferPool;
};

}  // namespace sonvexa
