#pragma once

// A stand-in for logind on a private message bus (the system bus of a test): its Inhibit hands
// out the write end of a pipe per lock and keeps the read end, which tells the test when every
// holder has let the lock go; its PrepareForSleep and PrepareForShutdown signals are sent when the
// test says.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/private_bus.h"

namespace dorvu::test {

class FakeLogind {
 public:
  // One Inhibit call: what it asked for and the lock's end kept here.
  struct Lock {
    std::string what, who, why, mode;
    int readEnd = -1;
    bool released = false;
  };

  FakeLogind() : address(m_bus.address) {
    m_context = g_main_context_new();
    m_thread = std::thread([this] { serve(); });
    std::unique_lock l(m_lock);
    m_changed.wait_for(l, std::chrono::seconds(10), [this] { return m_served; });
  }
  ~FakeLogind() {
    if (m_loop) g_main_loop_quit(m_loop);
    if (m_thread.joinable()) m_thread.join();
    if (m_loop) g_main_loop_unref(m_loop);
    for (const Lock& lock : m_locks)
      if (lock.readEnd >= 0) ::close(lock.readEnd);
    g_main_context_unref(m_context);
  }
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  // Whether it owns logind's name on its bus.
  bool owned() {
    std::lock_guard l(m_lock);
    return m_owned;
  }
  size_t locksAsked() {
    std::lock_guard l(m_lock);
    return m_locks.size();
  }
  // Waits up to `timeoutMs` until `count` locks were asked for.
  bool waitForLocks(size_t count, int timeoutMs) {
    std::unique_lock l(m_lock);
    return m_changed.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return m_locks.size() >= count; });
  }
  Lock lock(size_t index) {
    std::lock_guard l(m_lock);
    return m_locks.at(index);
  }
  // True once every holder of the `index`th lock has closed it; waits up to `timeoutMs` for that.
  bool released(size_t index, int timeoutMs) {
    int fd;
    {
      std::lock_guard l(m_lock);
      if (m_locks.at(index).released) return true;
      fd = m_locks.at(index).readEnd;
    }
    pollfd p{fd, POLLIN, 0};
    char c;
    if (::poll(&p, 1, timeoutMs) <= 0 || ::read(fd, &c, 1) != 0) return false;
    std::lock_guard l(m_lock);
    m_locks.at(index).released = true;
    return true;
  }
  // Stops or resumes its bus: a system bus, and so a logind, that does not answer.
  void pauseBus(bool paused) { m_bus.pause(paused); }
  // logind's word that the machine is about to sleep (true) or has woken (false).
  void prepareForSleep(bool going) { announce("PrepareForSleep", going); }
  // logind's word that the machine is about to power off or restart (true), or that it was called
  // off (false).
  void prepareForShutdown(bool going) { announce("PrepareForShutdown", going); }

 private:
  PrivateSessionBus m_bus;  // first: the address below is its

 public:
  const std::string address;

 private:
  // Sends one of logind's signals and waits until the bus has it.
  void announce(const char* signal, bool going) {
    struct Call {
      FakeLogind* self;
      const char* signal;
      bool going;
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
    } call{this, signal, going, {}, {}, false};
    g_main_context_invoke(
        m_context,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Call*>(data);
          g_dbus_connection_emit_signal(c->self->m_connection, nullptr, "/org/freedesktop/login1",
                                        "org.freedesktop.login1.Manager", c->signal, g_variant_new("(b)", c->going),
                                        nullptr);
          g_dbus_connection_flush_sync(c->self->m_connection, nullptr, nullptr);
          std::lock_guard l(c->m);
          c->done = true;
          c->cv.notify_all();
          return G_SOURCE_REMOVE;
        },
        &call);
    std::unique_lock l(call.m);
    call.cv.wait(l, [&] { return call.done; });
  }

  static void inhibit(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                      GDBusMethodInvocation* call, gpointer data) {
    auto* self = static_cast<FakeLogind*>(data);
    const gchar *what, *who, *why, *mode;
    g_variant_get(params, "(&s&s&s&s)", &what, &who, &why, &mode);
    int ends[2];
    if (::pipe(ends) != 0) return;
    {
      std::lock_guard l(self->m_lock);
      self->m_locks.push_back(Lock{what, who, why, mode, ends[0], false});
    }
    self->m_changed.notify_all();
    GUnixFDList* list = g_unix_fd_list_new();
    const gint index = g_unix_fd_list_append(list, ends[1], nullptr);
    ::close(ends[1]);
    g_dbus_method_invocation_return_value_with_unix_fd_list(call, g_variant_new("(h)", index), list);
    g_object_unref(list);
  }

  void serve() {
    g_main_context_push_thread_default(m_context);
    m_loop = g_main_loop_new(m_context, FALSE);
    GError* error = nullptr;
    m_connection =
        g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &error);
    static const char* xml =
        "<node><interface name='org.freedesktop.login1.Manager'><method name='Inhibit'>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='h' direction='out'/></method>"
        "<signal name='PrepareForSleep'><arg type='b'/></signal>"
        "<signal name='PrepareForShutdown'><arg type='b'/></signal></interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeLogind::inhibit, nullptr, nullptr, {}};
    bool owned = false;
    if (m_connection && info) {
      g_dbus_connection_register_object(m_connection, "/org/freedesktop/login1", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      GVariant* r = g_dbus_connection_call_sync(
          m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.login1", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      owned = r != nullptr;
      if (r) g_variant_unref(r);
    }
    {
      std::lock_guard l(m_lock);
      m_owned = owned;
      m_served = true;
    }
    m_changed.notify_all();
    if (owned) g_main_loop_run(m_loop);
    if (info) g_dbus_node_info_unref(info);
    if (m_connection) g_object_unref(m_connection);
    if (error) g_error_free(error);
    g_main_context_pop_thread_default(m_context);
  }

  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  GDBusConnection* m_connection = nullptr;
  std::thread m_thread;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_served = false, m_owned = false;
  std::vector<Lock> m_locks;
};

}  // namespace dorvu::test
