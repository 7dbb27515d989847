/*
 * Keeps lists of idle arrays by shape and type; taking an array removes it from its list and
 * returning it puts it back. One mutex guards the map, and new arrays are made outside it so that
 * allocation does not hold up other callers.
 */
#include "speech/foundation/ml/ml_array_cache.h"

#include <algorithm>

#include "speech/foundation/ml/aligned_arrays.h"

namespace sonvexa {

MLArrayCache& MLArrayCache::shared() {
  static MLArrayCache cache;
  return cache;
}

Result<MultiArray> MLArrayCache::getArray(const Shape& shape, DataType type) {
  {
    std::lock_guard lock(m_mutex);
    auto it = m_cache.find(CacheKey{shape, type});
    if (it != m_cache.end() && !it->second.empty()) {
      // Moved out before the pop, so the cache keeps no handle to an array in use.
      MultiArray a = std::move(it->second.back());
      it->second.pop_back();
      return a;
    }
  }
  return AlignedArrays::createAlignedArray(shape, type, true);
}

void MLArrayCache::returnArray(MultiArray array) {
  if (array.isNull()) return;
  std::lock_guard lock(m_mutex);
  CacheKey key{array.shape(), array.dataType()};
  const std::size_t keys = m_cache.size();
  auto it = m_cache.find(key);
  const std::size_t held = it == m_cache.end() ? 0 : it->second.size();
  // Keys with empty lists count too. Three keys allow 100 / 3 = 33 arrays each; beyond 100 keys
  // the limit is 0 and returned arrays are dropped.
  const std::size_t limit = keys <= 1 ? maxCacheSize : maxCacheSize / keys;
  if (held < limit) m_cache[key].push_back(std::move(array));
}

void MLArrayCache::prewarm(const std::vector<std::pair<Shape, DataType>>& shapes) {
  const std::size_t m = shapes.size();
  // For example, 30 pairs get 100 / 30 = 3 arrays each.
  const std::size_t perKey = m == 1 ? 5 : m <= 100 ? std::min<std::size_t>(100 / m, 5) : 0;
  for (const auto& [shape, type] : shapes) {
    std::vector<MultiArray> made;
    bool ok = true;
    for (std::size_t i = 0; ok && i < perKey; ++i) {
      auto a = AlignedArrays::createAlignedArray(shape, type, true);
      ok = static_cast<bool>(a);
      if (ok) made.push_back(std::move(*a));
    }
    if (!ok) continue;
    std::lock_guard lock(m_mutex);
    m_cache[CacheKey{shape, type}] = std::move(made);
  }
}

void MLArrayCache::clear() {
  // Declared outside the locked block, so the dropped handles are destroyed after the mutex is
  // released.
  std::map<CacheKey, std::vector<MultiArray>> dropped;
  {
    std::lock_guard lock(m_mutex);
    dropped.swap(m_cache);
  }
}

std::size_t MLArrayCache::idleCount(const Shape& shape, DataType type) const {
  std::lock_guard lock(m_mutex);
  auto it = m_cache.find(CacheKey{shape, type});
  return it == m_cache.end() ? 0 : it->second.size();
}

std::size_t MLArrayCache::keyCount() const {
  std::lock_guard lock(m_mutex);
  return m_cache.size();
}

}  // namespace sonvexa
