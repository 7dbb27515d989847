#include "speech/foundation/ml/runtime/thread_choice.h"

#include <algorithm>
#include <cmath>

namespace sonvexa::runtime {

ThreadChoice::ThreadChoice(int threads) {
  for (int t : {std::max(1, threads), std::max(1, threads / 2), 1})
    if (std::find(m_counts.begin(), m_counts.begin() + m_size, t) == m_counts.begin() + m_size)
      m_counts[static_cast<size_t>(m_size++)] = t;
}

void ThreadChoice::reset() {
  for (auto& m : m_mean) m.store(0, std::memory_order_relaxed);
  m_chosen.store(0, std::memory_order_relaxed);
  m_runs.store(0, std::memory_order_relaxed);
  m_interval.store(kFirstInterval, std::memory_order_relaxed);
}

int ThreadChoice::next() {
  const int chosen = m_chosen.load(std::memory_order_relaxed);
  if (m_size == 1) return m_counts[0];
  const uint32_t run = m_runs.fetch_add(1, std::memory_order_relaxed) + 1;
  if (run % m_interval.load(std::memory_order_relaxed) != 0) return m_counts[static_cast<size_t>(chosen)];
  // The others in turn.
  int probe = m_probe.load(std::memory_order_relaxed) % m_size;
  if (probe == chosen) probe = (probe + 1) % m_size;
  m_probe.store((probe + 1) % m_size, std::memory_order_relaxed);
  return m_counts[static_cast<size_t>(probe)];
}

void ThreadChoice::record(int threads, double seconds) {
  const auto at = std::find(m_counts.begin(), m_counts.begin() + m_size, threads);
  if (at == m_counts.begin() + m_size || !(seconds >= 0)) return;
  const auto i = static_cast<size_t>(at - m_counts.begin());
  const int64_t ns = std::max<int64_t>(1, std::llround(std::min(seconds, 1e6) * 1e9));
  const auto chosen = static_cast<size_t>(m_chosen.load(std::memory_order_relaxed));
  // The chosen count's time is a mean over its last few runs (one run set aside by the system
  // moves it by a quarter); another count's is its latest look, since the one before may be
  // from a machine under another load.
  const int64_t old = m_mean[i].load(std::memory_order_relaxed);
  m_mean[i].store(old == 0 || i != chosen ? ns : old - old / 4 + ns / 4, std::memory_order_relaxed);
  size_t best = chosen;
  for (size_t k = 0; k < static_cast<size_t>(m_size); ++k) {
    const int64_t m = m_mean[k].load(std::memory_order_relaxed);
    if (m > 0 && m < m_mean[best].load(std::memory_order_relaxed)) best = k;
  }
  // Another count takes over only when clearly faster: a tenth, so noise does not flip it.
  const int64_t mine = m_mean[chosen].load(std::memory_order_relaxed);
  if (best != chosen && (mine == 0 || m_mean[best].load(std::memory_order_relaxed) * 10 < mine * 9)) {
    m_chosen.store(static_cast<int>(best), std::memory_order_relaxed);
    m_interval.store(kFirstInterval, std::memory_order_relaxed);
  } else if (i != chosen) {
    m_interval.store(std::min(kLongestInterval, m_interval.load(std::memory_order_relaxed) * 2), std::memory_order_relaxed);
  }
}

}  // namespace sonvexa::runtime
