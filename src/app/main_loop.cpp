/*
 * Runs posted and delayed work on the thread that called run(), taking the earliest due piece from
 * a queue that other threads fill under the mutex.
 */
#include "app/main_loop.h"

namespace dorvu::app {

EventLoop::EventLoop() : m_owner(std::this_thread::get_id()) {}

void EventLoop::after(double seconds, std::function<void()> work) {
  const auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
  {
    std::lock_guard lock(m_mutex);
    m_work.emplace(due, std::move(work));
  }
  // Wakes a loop that sleeps towards a later time, so it looks again at what is due first.
  m_cv.notify_one();
}

bool EventLoop::isCurrent() const {
  std::lock_guard lock(m_mutex);
  return std::this_thread::get_id() == m_owner;
}

int EventLoop::run() {
  std::unique_lock lock(m_mutex);
  m_owner = std::this_thread::get_id();
  while (!m_quit) {
    if (m_work.empty()) {
      m_cv.wait(lock);
      continue;
    }
    auto first = m_work.begin();
    if (first->first > Clock::now()) {
      m_cv.wait_until(lock, first->first);
      continue;
    }
    auto work = std::move(first->second);
    m_work.erase(first);
    // Work runs unlocked because it may itself call after() or quit(), which take this mutex.
    lock.unlock();
    work();
    lock.lock();
  }
  return m_status;
}

void EventLoop::quit(int status) {
  {
    std::lock_guard lock(m_mutex);
    // Read between two pieces of work; what is still queued then does not run.
    m_quit = true;
    m_status = status;
  }
  m_cv.notify_one();
}

}  // namespace dorvu::app
