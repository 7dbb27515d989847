/*
 * Keeps work in one multimap sorted by due time and runs it in that order on a thread of its own.
 * A post is an after with no delay, and sync is a post whose caller waits on a promise.
 */
#include "dictation/run_loop.h"

#include <chrono>
#include <future>

namespace dorvu::dictation {

// The thread may use the lock, the condition variable and the map at once, so its member is
// declared after them.
RunLoop::RunLoop() : m_thread([this] { run(); }) {}

RunLoop::~RunLoop() {
  {
    std::lock_guard lock(m_lock);
    m_stopping = true;
  }
  m_cv.notify_all();
  m_thread.join();
}

double RunLoop::now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void RunLoop::post(std::function<void()> work) { after(0, std::move(work)); }

void RunLoop::after(double seconds, std::function<void()> work) {
  {
    std::lock_guard lock(m_lock);
    // Equal due times keep their posting order: multimap inserts after equal keys.
    m_timed.emplace(now() + std::max(0.0, seconds), std::move(work));
  }
  m_cv.notify_all();
}

bool RunLoop::isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

void RunLoop::sync(const std::function<void()>& work) {
  std::promise<void> done;
  post([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

void RunLoop::run() {
  std::unique_lock lock(m_lock);
  while (!m_stopping) {
    if (m_timed.empty()) {
      m_cv.wait(lock);
      continue;
    }
    const double due = m_timed.begin()->first;
    const double t = now();
    if (due > t) {
      // A new post or the destructor ends this wait early, and the loop then looks at the earliest
      // entry afresh.
      m_cv.wait_for(lock, std::chrono::duration<double>(due - t));
      continue;
    }
    auto work = std::move(m_timed.begin()->second);
    m_timed.erase(m_timed.begin());
    // Unlocked while it runs, so that the work can itself post.
    lock.unlock();
    work();
    lock.lock();
  }
}

}  // namespace dorvu::dictation
