#include "speech/foundation/ml/runtime/thread_choice.h"

#include <algorithm>
#include <cmath>

namespace sonvexa::runtime {

ThreadChoice::ThreadChoice(int threads) {
  // Half rounds up: a beat tracker on 7 threads ran fastest on 4, which 7 / 2 never looked at.
  for (int t : {std::max(1, threads), std::max(1, (threads + 1) / 2), 1})
    if (std::find(m_counts.begin(), m_counts.begin() + m_size, t) == m_counts.begin() + m_size)
      m_counts[static_cast<size_t>(m_size++)] = t;
}

void ThreadChoice::reset() {
  m_untimed.store(0, std::memory_order_relaxed);
  m_looking.store(0, std::memory_order_relaxed);
  m_last.store(0, std::memory_order_relaxed);
  for (auto& m : m_mean) m.store(0, std::memory_order_relaxed);
  m_chosen.store(0, std::memory_order_relaxed);
  m_runs.store(0, std::memory_order_relaxed);
  m_interval.store(kFirstInterval, std::memory_order_relaxed);
}

int ThreadChoice::next() {
  if (m_size == 1) return m_counts[0];
  const int t = pick();
  // A run on more threads than the run before finds the helpers that run left idle asleep and
  // pays for waking them: it is not timed. Timed, it made more threads always look slower, and
  // a decoder step was kept on half its threads, 1.3-1.8 times slower than on all of them.
  if (t > m_last.exchange(t, std::memory_order_relaxed)) m_untimed.store(t, std::memory_order_relaxed);
  return t;
}

int ThreadChoice::pick() {
  const int chosen = m_chosen.load(std::memory_order_relaxed);
  const uint32_t run = m_runs.fetch_add(1, std::memory_order_relaxed) + 1;
  const uint32_t phase = run % m_interval.load(std::memory_order_relaxed);
  // A look at more threads than the chosen count is two runs, the second the one timed.
  if (phase == 1 && run > 1) {
    const int looking = m_looking.load(std::memory_order_relaxed);
    if (looking != chosen && m_counts[static_cast<size_t>(looking)] > m_counts[static_cast<size_t>(chosen)])
      return m_counts[static_cast<size_t>(looking)];
  }
  if (phase != 0) return m_counts[static_cast<size_t>(chosen)];
  // The others in turn.
  int probe = m_probe.load(std::memory_order_relaxed) % m_size;
  if (probe == chosen) probe = (probe + 1) % m_size;
  m_probe.store((probe + 1) % m_size, std::memory_order_relaxed);
  m_looking.store(probe, std::memory_order_relaxed);
  return m_counts[static_cast<size_t>(probe)];
}

void ThreadChoice::record(int threads, double seconds) {
  const auto at = std::find(m_counts.begin(), m_counts.begin() + m_size, threads);
  if (at == m_counts.begin() + m_size || !(seconds >= 0)) return;
  // A run that woke helpers (see next()).
  int untimed = threads;
  if (m_untimed.load(std::memory_order_relaxed) == threads &&
      m_untimed.compare_exchange_strong(untimed, 0, std::memory_order_relaxed))
    return;
  const auto i = static_cast<size_t>(at - m_counts.begin());
  const int64_t ns = std::max<int64_t>(1, std::llround(std::min(seconds, 1e6) * 1e9));
  const auto chosen = static_cast<size_t>(m_chosen.load(std::memory_order_relaxed));
  // The chosen count's time follows the middle of its runs: each run moves it a sixty-fourth
  // of its value towards itself, however far off it was. A busy machine adds time in bursts (a
  // run the system set aside for a few milliseconds took ten times as long): a plain mean that
  // one such run doubled let any look at another count win, so the choice changed every few
  // looks; a mean that follows the faster runs instead kept all threads on a machine so busy
  // that most of their runs waited for a helper, where one thread was faster. A lasting change
  // of load still moves it within a few dozen runs. Another count's time is its latest look,
  // since the one before may be from a machine under another load.
  const int64_t old = m_mean[i].load(std::memory_order_relaxed);
  int64_t mean = ns;
  if (old != 0 && i == chosen) {
    const int64_t step = std::min(std::max<int64_t>(1, old / 64), ns > old ? ns - old : old - ns);
    mean = ns > old ? old + step : old - step;
  }
  m_mean[i].store(mean, std::memory_order_relaxed);
  // More threads take over only when clearly faster (a tenth, so noise does not flip it);
  // fewer as soon as they are faster at all (by more than noise, 3%): threads that do not
  // shorten the run are left to the rest of the program. A beat tracker on 7 threads was
  // kept there when 4 ran it 6% faster on half the processor time. The two bars differ, so a
  // move to fewer is not undone by the next look unless more threads now gain a tenth.
  const int64_t mine = m_mean[chosen].load(std::memory_order_relaxed);
  const auto takesOver = [&](size_t k) {
    const int64_t m = m_mean[k].load(std::memory_order_relaxed);
    if (m <= 0 || mine <= 0 || k == chosen) return false;
    return m_counts[k] < m_counts[chosen] ? m * 100 < mine * 97 : m * 10 < mine * 9;
  };
  size_t best = chosen;
  for (size_t k = 0; k < static_cast<size_t>(m_size); ++k)
    if (takesOver(k) &&
        (best == chosen || m_mean[k].load(std::memory_order_relaxed) < m_mean[best].load(std::memory_order_relaxed)))
      best = k;
  if (best != chosen) {
    m_chosen.store(static_cast<int>(best), std::memory_order_relaxed);
    m_interval.store(kFirstInterval, std::memory_order_relaxed);
  } else if (i != chosen) {
    m_interval.store(std::min(kLongestInterval, m_interval.load(std::memory_order_relaxed) * 2),
                     std::memory_order_relaxed);
  }
}

}  // namespace sonvexa::runtime
