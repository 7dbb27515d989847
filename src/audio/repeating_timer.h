#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/serial_queue.h"

namespace dorvu::audio {

// Posts `handler` onto an executor after `first`, then every `interval` (zero: once). The timer
// thread only waits and posts; the work runs on the executor. Destroying or cancelling stops
// further posts; work already posted still runs.
class RepeatingTimer {
 public:
  RepeatingTimer(Executor& target, std::chrono::nanoseconds first, std::chrono::nanoseconds interval,
                 std::function<void()> handler);
  ~RepeatingTimer();
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;
  void cancel();

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_cancelled = false;
  std::thread m_thread;
};

}  // namespace dorvu::audio
