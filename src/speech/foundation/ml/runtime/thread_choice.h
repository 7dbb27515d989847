#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace sonvexa::runtime {

// Picks the thread count for the predictions of a small model from a few (all the threads it
// was given, half of them rounded up, one) by how long its predictions lately took with each. A small
// model's products are a few microseconds a piece, and on a busy machine a helper the system
// sets aside holds up every one of them: a beat tracker ran two to three times slower on 7
// threads than on one. Now and then a prediction runs on another count to see whether it has
// become the faster (the machine's load changes); each time that confirms the choice the next
// look comes later. Fewer threads are preferred: they take over when faster by more than
// noise, more threads only when faster by a tenth. A run on more threads than the run before is not timed (it pays for
// waking the helpers the run before let sleep), so a look at more threads than the chosen count is two runs. The
// results never depend on the count. Safe to use from several threads; what they race on is only a guess.
class ThreadChoice {
 public:
  explicit ThreadChoice(int threads);

  // The count to run the next prediction on.
  int next();
  // A prediction run on `threads` took `seconds`.
  void record(int threads, double seconds);
  // Forgets every time seen (the first run's, which is mostly what it set up).
  void reset();
  // The count predictions run on between looks at the others.
  int chosen() const { return m_counts[static_cast<size_t>(m_chosen.load(std::memory_order_relaxed))]; }

  // Predictions between two looks at another count: at first, and at most.
  static constexpr uint32_t kFirstInterval = 16, kLongestInterval = 512;

 private:
  // The count for the next run, before next() notes whether that run wakes helpers.
  int pick();

  std::array<int, 3> m_counts{};
  int m_size = 0;
  // Each count's recent typical time in nanoseconds (see record()); 0 until it has run.
  std::array<std::atomic<int64_t>, 3> m_mean{};
  std::atomic<int> m_chosen{0};
  std::atomic<int> m_probe{1};
  // The count being looked at (an index), the count of the last run handed out, and the count
  // whose next run is not timed (0: none).
  std::atomic<int> m_looking{0};
  std::atomic<int> m_last{0};
  std::atomic<int> m_untimed{0};
  std::atomic<uint32_t> m_runs{0};
  std::atomic<uint32_t> m_interval{kFirstInterval};
};

}  // namespace sonvexa::runtime
