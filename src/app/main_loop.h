#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/serial_queue.h"

namespace dorvu::app {

// The application's main thread: work posted from anywhere, and work delayed by a number of
// seconds, both run there one at a time.
class Scheduler : public Executor {
 public:
  virtual void after(double seconds, std::function<void()> work) = 0;
};

// A main loop the application runs on until quit() is called.
class RunLoop : public Scheduler {
 public:
  // Runs work on the calling thread until quit(); answers the status given to quit().
  virtual int run() = 0;
  virtual void quit(int status = 0) = 0;
};

// The main loop without a display: our own queue of timed work.
class EventLoop final : public RunLoop {
 public:
  EventLoop();
  void post(std::function<void()> work) override { after(0, std::move(work)); }
  void after(double seconds, std::function<void()> work) override;
  bool isCurrent() const override;
  int run() override;
  void quit(int status = 0) override;

 private:
  using Clock = std::chrono::steady_clock;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::multimap<Clock::time_point, std::function<void()>> m_work;  // by due time, then posting order
  bool m_quit = false;
  int m_status = 0;
  std::thread::id m_owner;
};

}  // namespace dorvu::app
