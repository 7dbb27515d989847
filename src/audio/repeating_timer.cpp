/*
 * A dedicated thread sleeps until each deadline and posts the handler; cancel() raises a flag
 * under the shared mutex, wakes the thread and joins it unless called from it.
 */
#include "audio/repeating_timer.h"

namespace dorvu::audio {

RepeatingTimer::RepeatingTimer(Executor& target, std::chrono::nanoseconds first, std::chrono::nanoseconds interval,
                               std::function<void()> handler) {
  m_thread = std::thread([this, &target, first, interval, handler = std::move(handler)] {
    auto next = std::chrono::steady_clock::now() + first;
    std::unique_lock lock(m_mutex);
    for (;;) {
      if (m_cv.wait_until(lock, next, [this] { return m_cancelled; })) return;
      target.post(handler);
      if (interval.count() <= 0) return;
      // Counted from the last deadline, so lateness doesn't add up: first 1 s, interval 2 s gives
      // 1, 3, 5 s.
      next += interval;
    }
  });
}

RepeatingTimer::~RepeatingTimer() { cancel(); }

void RepeatingTimer::cancel() {
  {
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
  }
  m_cv.notify_all();
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
  else if (m_thread.joinable()) m_thread.detach();
}

}  // namespace dorvu::audio
