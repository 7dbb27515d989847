#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "speech/foundation/ml/multi_array.h"
#include "speech/foundation/result.h"

namespace sonvexa {

// Recycles aligned arrays by shape and element type so decoding loops do not allocate. Its
// operations run one at a time under its own lock. A taken array belongs to the taker until it
// is returned; a recycled array keeps whatever its last user left in it.
class MLArrayCache {
 public:
  static constexpr std::size_t maxCacheSize = 100;

  struct CacheKey {
    Shape shape;
    DataType dataType;
    auto operator<=>(const CacheKey&) const = default;
  };

  // The one cache the batch recogniser and its decoder share, made on first use.
  static MLArrayCache& shared();

  // The last idle array of that shape and type, or a new zero-filled aligned one; fails as
  // AlignedArrays::createAlignedArray fails.
  Result<MultiArray> getArray(const Shape& shape, DataType type);
  // Keeps the array for reuse while its key's list is below 100, shared out between the keys
  // held (100 / keys when more than one); otherwise drops it.
  void returnArray(MultiArray array);
  // Replaces each listed key's idle arrays with new ones: 5 for a single pair, min(100 / m, 5)
  // for m pairs up to 100, none beyond. A pair whose arrays cannot be made keeps its list.
  void prewarm(const std::vector<std::pair<Shape, DataType>>& shapes);
  // Drops every idle array; arrays handed out stay valid and may still be returned.
  void clear();

  std::size_t idleCount(const Shape& shape, DataType type) const;
  std::size_t keyCount() const;

 private:
  mutable std::mutex m_mutex;
  std::map<CacheKey, std::vector<MultiArray>> m_cache;
};

}  // namespace sonvexa
