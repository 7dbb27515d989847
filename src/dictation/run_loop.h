#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/serial_queue.h"

namespace dorvu::dictation {

// The dictation's main queue: work runs one piece at a time, some of it after a delay. Tests
// drive a fake with a clock of its own.
class Scheduler : public Executor {
 public:
  virtual void after(double seconds, std::function<void()> work) = 0;
  // Seconds on a monotonic clock.
  virtual double now() const = 0;
};

// A scheduler on a thread of its own.
class RunLoop final : public Scheduler {
 public:
  RunLoop();
  ~RunLoop() override;  // drops delayed work that has not come due
  void post(std::function<void()> work) override;
  bool isCurrent() const override;
  void after(double seconds, std::function<void()> work) override;
  double now() const override;
  // Runs `work` on the loop and waits for it; not from the loop itself.
  void sync(const std::function<void()>& work);

 private:
  void run();
  mutable std::mutex m_lock;
  std::condition_variable m_cv;
  std::multimap<double, std::function<void()>> m_timed;
  bool m_stopping = false;
  std::thread m_thread;
};

}  // namespace dorvu::dictation
