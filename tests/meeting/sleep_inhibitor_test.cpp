#include <gtest/gtest.h>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/power/sleep_inhibitor.h"
#include "support/private_bus.h"

using namespace dorvu;

namespace {

// A private message bus with a stand-in for logind's Inhibit: it records the request and hands
// out the write end of a pipe, whose read end tells the test when the lock is let go.
class FakeLogind {
 public:
  FakeLogind() : address(privateBus.address) {
    context = g_main_context_new();
    thread = std::thread([this] { serve(); });
    std::unique_lock l(lock);
    ready.wait_for(l, std::chrono::seconds(10), [this] { return owned; });
  }
  ~FakeLogind() {
    if (loop) g_main_loop_quit(loop);
    if (thread.joinable()) thread.join();
    if (readEnd >= 0) ::close(readEnd);
    g_main_context_unref(context);
  }

  // True once every holder of the handed-out lock has closed it.
  bool released(int timeoutMs) {
    pollfd p{readEnd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char c;
    return ::read(readEnd, &c, 1) == 0;
  }

  dorvu::test::PrivateSessionBus privateBus;  // first: the address below is its
  std::string address;
  std::string what, who, why, mode;
  bool owned = false;
  int readEnd = -1;

 private:
  void serve() {
    g_main_context_push_thread_default(context);
    loop = g_main_loop_new(context, FALSE);
    GError* error = nullptr;
    GDBusConnection* bus =
        g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &error);
    static const char* xml =
        "<node><interface name='org.freedesktop.login1.Manager'><method name='Inhibit'>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='h' direction='out'/></method></interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* call, gpointer self) {
          auto* me = static_cast<FakeLogind*>(self);
          const gchar *a, *b, *c, *d;
          g_variant_get(params, "(&s&s&s&s)", &a, &b, &c, &d);
          me->what = a;
          me->who = b;
          me->why = c;
          me->mode = d;
          int pipeFds[2];
          if (::pipe(pipeFds) != 0) return;
          me->readEnd = pipeFds[0];
          GUnixFDList* list = g_unix_fd_list_new();
          gint index = g_unix_fd_list_append(list, pipeFds[1], nullptr);
          ::close(pipeFds[1]);
          g_dbus_method_invocation_return_value_with_unix_fd_list(call, g_variant_new("(h)", index), list);
          g_object_unref(list);
        },
        nullptr,
        nullptr,
        {}};
    if (bus && info) {
      g_dbus_connection_register_object(bus, "/org/freedesktop/login1", info->interfaces[0], &vtable, this, nullptr,
                                        nullptr);
      GVariant* r = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.login1", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (r) g_variant_unref(r);
      {
        std::lock_guard l(lock);
        owned = r != nullptr;
      }
      ready.notify_all();
      g_main_loop_run(loop);
    } else {
      std::lock_guard l(lock);
      ready.notify_all();
    }
    if (info) g_dbus_node_info_unref(info);
    if (bus) g_object_unref(bus);
    if (error) g_error_free(error);
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
  }

  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  std::mutex lock;
  std::condition_variable ready;
};

TEST(SleepInhibitorTest, HoldsAnIdleSleepLockUntilReleased) {
  FakeLogind logind;
  ASSERT_TRUE(logind.owned) << "no private bus at " << logind.address;
  auto held = power::inhibitIdleSleep("Recording a meeting", logind.address);
  ASSERT_TRUE(held) << held.error().detail;
  EXPECT_EQ(logind.what, "sleep:idle");
  EXPECT_EQ(logind.who, "Dorvu");
  EXPECT_EQ(logind.why, "Recording a meeting");
  EXPECT_EQ(logind.mode, "block");
  EXPECT_FALSE(logind.released(100));
  held->reset();
  EXPECT_TRUE(logind.released(2000));
}

TEST(SleepInhibitorTest, ABusWithoutLogindIsAnError) {
  auto none = power::inhibitIdleSleep("Recording a meeting", "unix:path=/nonexistent/bus");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(power::InhibitError::NoBus));
}

}  // namespace
