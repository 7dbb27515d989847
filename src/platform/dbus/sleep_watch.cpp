/*
 * Listens to logind on the system bus for sleep and shutdown, and holds a delay lock that puts
 * sleep off while work is finished. The constructor connects and subscribes on the bus thread and
 * waits for that, and the signal handlers then pass the news to the owner's callbacks. Taking and
 * releasing the lock is posted to the same thread, so the requests run in the order they were
 * made.
 */
#include "platform/dbus/sleep_watch.h"

#include <gio/gio.h>

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <chrono>

#include "platform/dbus/bus_thread.h"
#include "platform/internal/bus_connection.h"
#include "platform/internal/cancel_after.h"
#include "platform/log_sink.h"

namespace dorvu::platform::dbus {

struct SleepWatch::Impl {
  std::function<void(bool)> onSleep;
  std::function<void()> onShutdown;
  BusThread thread;
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  guint shutdownSubscription = 0;
  // The delay lock: the descriptor logind handed out, closed to let it go. Bus thread only.
  int lock = -1;
  // Keeps the warning to one for each watch, however often a lock is refused.
  bool toldNoLock = false;

  void takeLock(const std::string& why) {
    // Holds are not counted: a second one keeps the descriptor already held, with its first
    // reason, and a single letGo ends them all.
    if (!bus || lock >= 0) return;
    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "sleep", "Dorvu", why.c_str(), "delay"), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, &fds, nullptr, &error);
    if (reply) {
      gint32 index = -1;
      g_variant_get(reply, "(h)", &index);
      g_variant_unref(reply);
      // The reply carries an index into the list, not a descriptor. The list hands out a duplicate
      // that is ours to close, so the lock outlasts the list released below.
      lock = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
    }
    if (fds) g_object_unref(fds);
    if (lock < 0 && !toldNoLock) {
      toldNoLock = true;
      platformLog(LogLevel::Warn, std::string("SleepWatch: logind gave no delay lock, so the computer may sleep "
                                              "before Dorvu is done: ") +
                                      (error ? error->message : "no descriptor"));
    }
    if (error) g_error_free(error);
  }
  void letGo() {
    // Closing the descriptor is what tells logind to go on; the -1 makes a second call do nothing
    // and lets takeLock ask again.
    if (lock >= 0) ::close(lock);
    lock = -1;
  }

  static void onSignal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
    (void)sender;
    auto* self = static_cast<Impl*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean going = FALSE;
    g_variant_get(parameters, "(b)", &going);
    // True comes before the machine sleeps, false after it has woken, and both are passed on.
    if (self->onSleep) self->onSleep(going);
  }
  static void onShutdownSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean going = FALSE;
    g_variant_get(parameters, "(b)", &going);
    // Only the start of a shutdown is passed on; a false is dropped.
    if (going && self->onShutdown) self->onShutdown();
  }
};

SleepWatch::SleepWatch(std::function<void(bool)> onSleep, std::string busAddress, std::function<void()> onShutdown)
    : m_impl(std::make_unique<Impl>()) {
  m_impl->onSleep = std::move(onSleep);
  m_impl->onShutdown = std::move(onShutdown);
  m_impl->thread.run([impl = m_impl.get(), address = std::move(busAddress)] {
    GError* error = nullptr;
    GCancellable* cancel = g_cancellable_new();
    {
      // Made at the start, on the way to the window: a system bus that does not answer is given
      // up on, as logind is.
      CancelAfter bound(cancel, std::chrono::milliseconds(5000));
      impl->bus = connectToBus(G_BUS_TYPE_SYSTEM, address, cancel, &error);
    }
    g_object_unref(cancel);
    if (!impl->bus) {
      platformLog(LogLevel::Warn, std::string("SleepWatch: no system bus: ") + (error ? error->message : "unknown"));
      if (error) g_error_free(error);
      // The watch then stays idle: no signal arrives, and takeLock returns at once on the null
      // bus.
      return;
    }
    // Only logind itself may say that the machine sleeps: the sender is its well-known name.
    impl->subscription = g_dbus_connection_signal_subscribe(
        impl->bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
        "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::onSignal, impl, nullptr);
    if (impl->onShutdown)
      impl->shutdownSubscription = g_dbus_connection_signal_subscribe(
          impl->bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForShutdown",
          "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::onShutdownSignal, impl, nullptr);
  });
}

SleepWatch::~SleepWatch() {
  m_impl->thread.run([impl = m_impl.get()] {
    impl->letGo();
    if (!impl->bus) return;
    g_dbus_connection_signal_unsubscribe(impl->bus, impl->subscription);
    // The id is still 0 when no shutdown callback was given, as nothing was subscribed then.
    if (impl->shutdownSubscription) g_dbus_connection_signal_unsubscribe(impl->bus, impl->shutdownSubscription);
    g_object_unref(impl->bus);
    impl->bus = nullptr;
  });
}

// Settled once the constructor returns, since run waits for the connect. It tells whether the bus
// was reached then, not whether the connection is still open.
bool SleepWatch::connected() const { return m_impl->bus != nullptr; }

void SleepWatch::holdSleep(bool hold, const std::string& why) {
  // The reason is captured by value, because the work may run after the caller's string is gone.
  m_impl->thread.post([impl = m_impl.get(), hold, why] {
    if (hold) impl->takeLock(why);
    else impl->letGo();
  });
}

}  // namespace dorvu::platform::dbus
