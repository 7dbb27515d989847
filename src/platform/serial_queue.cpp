/*
 * Two executors share one pattern: a mutex guards a deque of functions, and each function is moved
 * out and run with the lock released. SerialQueue feeds its own thread, which sleeps on a
 * condition variable; ManualQueue has no thread and leaves the running to whoever calls drain.
 */
#include "platform/serial_queue.h"

#include <future>
#include <pthread.h>

#include "platform/assert.h"

namespace dorvu {

SerialQueue::SerialQueue(std::string label) : m_label(std::move(label)) {
  // The thread starts in the body, once the mutex, condition variable and deque that run() uses
  // have been constructed.
  m_thread = std::thread([this] { run(); });
  // Thread names are limited to 15 characters; the tail of a reverse-domain label says most.
  std::string name = m_label.size() > 15 ? m_label.substr(m_label.size() - 15) : m_label;
  pthread_setname_np(m_thread.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_cv.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void SerialQueue::post(std::function<void()> work) {
  {
    std::lock_guard lock(m_mutex);
    m_work.push_back(std::move(work));
  }
  m_cv.notify_one();
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

void SerialQueue::sync(const std::function<void()>& work) {
  DORVU_ASSERT(!isCurrent(), "SerialQueue::sync from its own queue would deadlock");
  std::promise<void> done;
  post([&] {
    // Capturing by reference works because the caller's frame waits below until this has run.
    work();
    done.set_value();
  });
  done.get_future().wait();
}

void SerialQueue::waitIdle() {
  sync([] {});
}

void SerialQueue::run() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(m_mutex);
      m_cv.wait(lock, [this] { return m_stopping || !m_work.empty(); });
      // Stopping alone does not end the loop, so work posted before the stop still runs.
      if (m_work.empty()) return;  // stopping, and nothing left
      work = std::move(m_work.front());
      m_work.pop_front();
    }
    // The lock is free here, so the work may itself post to this queue.
    work();
  }
}

void ManualQueue::post(std::function<void()> work) {
  std::lock_guard lock(m_mutex);
  m_work.push_back(std::move(work));
}

bool ManualQueue::isCurrent() const {
  std::lock_guard lock(m_mutex);
  return m_drainer == std::this_thread::get_id();
}

int ManualQueue::drain() {
  int count = 0;
  {
    std::lock_guard lock(m_mutex);
    m_drainer = std::this_thread::get_id();
  }
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(m_mutex);
      // Leaving the block releases the mutex, which is locked again after the loop.
      if (m_work.empty()) break;
      work = std::move(m_work.front());
      m_work.pop_front();
    }
    work();
    ++count;
  }
  std::lock_guard lock(m_mutex);
  // A default id matches no running thread, so isCurrent() is false between drains.
  m_drainer = {};
  return count;
}

bool ManualQueue::empty() const {
  std::lock_guard lock(m_mutex);
  // True also while drain() runs the last piece, which has already left the deque.
  return m_work.empty();
}

}  // namespace dorvu
