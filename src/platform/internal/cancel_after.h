#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace dorvu::platform {

// Cancels `cancel` once `within` has passed, unless the work it guards ended first (this object
// gone): for GLib's blocking calls that wait on another process with no time limit of their own,
// such as connecting to a bus, or libsecret's opening of the keyring.
class CancelAfter {
 public:
  CancelAfter(GCancellable* cancel, std::chrono::milliseconds within) : m_cancel(cancel) {
    m_timer = std::thread([this, within] {
      std::unique_lock lock(m_lock);
      if (!m_ended.wait_for(lock, within, [this] { return m_done; })) g_cancellable_cancel(m_cancel);
    });
  }
  ~CancelAfter() {
    {
      std::lock_guard lock(m_lock);
      m_done = true;
    }
    m_ended.notify_all();
    m_timer.join();
  }
  CancelAfter(const CancelAfter&) = delete;
  CancelAfter& operator=(const CancelAfter&) = delete;

 private:
  GCancellable* m_cancel;
  std::mutex m_lock;
  std::condition_variable m_ended;
  bool m_done = false;
  std::thread m_timer;
};

}  // namespace dorvu::platform
