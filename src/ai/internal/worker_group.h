#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace dorvu::ai::internal {

// Runs blocking exchanges on threads of their own, so that several may be in flight at once,
// and waits for all of them when it goes away.
class WorkerGroup {
 public:
  WorkerGroup() = default;
  ~WorkerGroup() {
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] { return m_working == 0; });
  }
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;

  void run(std::function<void()> work) {
    {
      std::lock_guard lock(m_mutex);
      ++m_working;
    }
    std::thread([this, work = std::move(work)] {
      work();
      // Notified under the lock so that the destructor cannot return while this thread still
      // touches the group.
      std::lock_guard lock(m_mutex);
      --m_working;
      m_done.notify_all();
    }).detach();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_done;
  int m_working = 0;
};

}  // namespace dorvu::ai::internal
