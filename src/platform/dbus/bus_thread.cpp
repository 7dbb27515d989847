#include "platform/dbus/bus_thread.h"

#include <gio/gio.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace dorvu::platform::dbus {

struct BusThread::Impl {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread thread;
  // The work waits here under a lock of ours and GLib's call only wakes the thread to take the
  // next: the thread sanitizer cannot see GLib's own locks, and would take every handed closure
  // for a race with the thread that made it.
  std::mutex mutex;
  std::deque<std::function<void()>> work;

  // All that waits, in order: GLib runs a call made on this thread at once, and work posted
  // earlier from elsewhere goes first.
  static gboolean runWaiting(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard lock(impl->mutex);
        if (impl->work.empty()) return G_SOURCE_REMOVE;
        next = std::move(impl->work.front());
        impl->work.pop_front();
      }
      next();
    }
  }
};

BusThread::BusThread() : m_impl(std::make_unique<Impl>()) {
  m_impl->thread = std::thread([impl = m_impl.get()] {
    g_main_context_push_thread_default(impl->context);
    g_main_loop_run(impl->loop);
    g_main_context_pop_thread_default(impl->context);
  });
}

BusThread::~BusThread() {
  run([impl = m_impl.get()] { g_main_loop_quit(impl->loop); });
  m_impl->thread.join();
  g_main_loop_unref(m_impl->loop);
  g_main_context_unref(m_impl->context);
}

GMainContext* BusThread::context() const { return m_impl->context; }

void BusThread::run(const std::function<void()>& work) {
  struct Call {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  } call;
  post([&work, &call] {
    work();
    std::lock_guard lock(call.m);
    call.done = true;
    call.cv.notify_all();
  });
  std::unique_lock lock(call.m);
  call.cv.wait(lock, [&] { return call.done; });
}

void BusThread::post(std::function<void()> work) {
  {
    std::lock_guard lock(m_impl->mutex);
    m_impl->work.push_back(std::move(work));
  }
  g_main_context_invoke(m_impl->context, &Impl::runWaiting, m_impl.get());
}

}  // namespace dorvu::platform::dbus
