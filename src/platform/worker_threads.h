#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace dorvu {

// Runs blocking work (a network exchange, a model run) on threads of its own, so that several may
// be in flight at once, and waits for all of them when it goes away.
class WorkerThreads {
 public:
  WorkerThreads() = default;
  ~WorkerThreads() { waitIdle(); }
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  void run(std::function<void()> work) {
    {
      std::lock_guard lock(m_mutex);
      ++m_working;
    }
    std::thread([this, work = std::move(work)] {
      work();
      // Notified under the lock, so that the owner cannot be gone while this thread touches it.
      std::lock_guard lock(m_mutex);
      --m_working;
      m_done.notify_all();
    }).detach();
  }

  void waitIdle() {
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] { return m_working == 0; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_done;
  int m_working = 0;
};

}  // namespace dorvu
