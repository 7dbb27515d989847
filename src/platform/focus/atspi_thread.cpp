// The one thread that calls libatspi, with the GLib main context its connection is dispatched on.
#include <atspi/atspi.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/focus/atspi_session.h"

namespace dorvu::focus {
namespace {

constexpr int kRequestTimeoutMs = 250;

class AtspiThread {
 public:
  static AtspiThread& instance() {
    // Never destroyed: work may still be queued while the process exits, and the thread waits in
    // the context's poll until then.
    static AtspiThread* thread = new AtspiThread;
    return *thread;
  }

  void post(std::function<void()> work) {
    {
      std::lock_guard g(m_mutex);
      m_work.push_back(std::move(work));
    }
    g_main_context_wakeup(m_context);
  }

  bool isCurrent() const { return std::this_thread::get_id() == m_id; }
  GMainContext* context() const { return m_context; }

 private:
  AtspiThread() : m_context(g_main_context_new()) {
    std::thread t([this] { run(); });
    m_id = t.get_id();
    t.detach();
  }

  void run() {
    g_main_context_push_thread_default(m_context);
    for (;;) {
      // Work is taken only here, never inside a libatspi call that iterates the context itself.
      while (auto work = next()) work();
      g_main_context_iteration(m_context, TRUE);
    }
  }

  std::function<void()> next() {
    std::lock_guard g(m_mutex);
    if (m_work.empty()) return {};
    auto work = std::move(m_work.front());
    m_work.pop_front();
    return work;
  }

  GMainContext* m_context;
  std::thread::id m_id;
  std::mutex m_mutex;
  std::deque<std::function<void()>> m_work;
};

// One call's state, shared by the caller and the thread.
struct Call {
  std::mutex mutex;
  std::condition_variable cv;
  bool ended = false;      // ran to its end
  bool dropped = false;    // never started
  bool abandoned = false;  // the caller no longer waits
};

}  // namespace

bool runOnAtspiThread(std::function<void()> work, AtspiClock::time_point startBy, AtspiClock::time_point waitUntil) {
  AtspiThread& thread = AtspiThread::instance();
  if (thread.isCurrent()) {
    work();
    return true;
  }
  auto call = std::make_shared<Call>();
  thread.post([call, work = std::move(work), startBy] {
    {
      std::lock_guard g(call->mutex);
      if (call->abandoned || AtspiClock::now() > startBy) call->dropped = true;
    }
    if (!call->dropped) work();
    {
      std::lock_guard g(call->mutex);
      call->ended = !call->dropped;
    }
    call->cv.notify_all();
  });
  std::unique_lock g(call->mutex);
  call->cv.wait_until(g, waitUntil, [&] { return call->ended || call->dropped; });
  if (!call->ended) call->abandoned = true;
  return call->ended;
}

void postToAtspiThread(std::function<void()> work) {
  AtspiThread& thread = AtspiThread::instance();
  if (thread.isCurrent()) work();
  else thread.post(std::move(work));
}

bool atspiReady() {
  static const bool ready = [] {
    // Without a session bus libdbus would try to start one on the X display; the tab reader
    // must never launch daemons.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* a11y = std::getenv("AT_SPI_BUS_ADDRESS");
    if ((!bus || !*bus) && (!a11y || !*a11y)) return false;
    if (atspi_init() > 1) return false;
    // Off the default context, which the interface's event loop iterates on another thread.
    atspi_set_main_context(AtspiThread::instance().context());
    atspi_set_timeout(kRequestTimeoutMs, kRequestTimeoutMs);
    return true;
  }();
  return ready;
}

}  // namespace dorvu::focus
