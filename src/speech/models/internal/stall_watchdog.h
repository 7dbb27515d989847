#pragma once

#include <chrono>
#include <cstdint>

namespace sonvexa::models::internal {

// Decides at each tick whether a transfer gained too few bytes in the window that just ended.
// The first window's growth counts from zero, so the bytes a resumed file already holds count
// as growth.
class StallWatchdog {
 public:
  using Clock = std::chrono::steady_clock;

  StallWatchdog(int64_t minStallBytes, double windowSeconds, Clock::time_point start)
      : m_minBytes(minStallBytes), m_window(windowSeconds), m_windowStart(start) {}

  bool enabled() const { return m_minBytes >= 1 && m_window > 0; }

  // True once a whole window has passed with less growth than the minimum.
  bool stalled(int64_t bytesWritten, Clock::time_point now) {
    if (!enabled()) return false;
    const auto window = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_window));
    if (now - m_windowStart < window) return false;
    // Several windows may pass between two ticks; the growth is measured over all of them.
    while (now - m_windowStart >= window) m_windowStart += window;
    const int64_t growth = bytesWritten - m_bytesAtWindowStart;
    m_bytesAtWindowStart = bytesWritten;
    return growth < m_minBytes;
  }

 private:
  int64_t m_minBytes;
  double m_window;
  Clock::time_point m_windowStart;
  int64_t m_bytesAtWindowStart = 0;
};

}  // namespace sonvexa::models::internal
