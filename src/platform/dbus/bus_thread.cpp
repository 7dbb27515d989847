#include "platform/dbus/bus_thread.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace dorvu::platform::dbus {

struct BusThread::Impl {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread thread;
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
    const std::function<void()>* work;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  } call{&work, {}, {}, false};
  g_main_context_invoke(
      m_impl->context,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        (*c->work)();
        std::lock_guard lock(c->m);
        c->done = true;
        c->cv.notify_all();
        return G_SOURCE_REMOVE;
      },
      &call);
  std::unique_lock lock(call.m);
  call.cv.wait(lock, [&] { return call.done; });
}

void BusThread::post(std::function<void()> work) {
  g_main_context_invoke_full(
      m_impl->context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace dorvu::platform::dbus
