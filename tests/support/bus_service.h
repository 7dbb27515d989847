#pragma once

#include <gio/gio.h>

#include <string>

#include "platform/dbus/bus_thread.h"

namespace dorvu::test {

// What every stand-in D-Bus service of the tests shares: a connection of its own to the bus at
// `address`, on a bus thread that serves its calls, one object at `path` with the first interface
// of `xml` handled by `vtable` (`self` its data), and the well-known `name`. Made last in its
// owner, so that the owner's state is there before the first call.
class BusService {
 public:
  BusService(const std::string& address, const char* xml, const char* path, const GDBusInterfaceVTable& vtable,
             gpointer self, const char* name) {
    m_thread.run([&] {
      m_bus =
          g_dbus_connection_new_for_address_sync(address.c_str(),
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, nullptr, nullptr);
      if (!m_bus) return;
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
      m_registration =
          g_dbus_connection_register_object(m_bus, path, info->interfaces[0], &vtable, self, nullptr, nullptr);
      g_dbus_node_info_unref(info);
      // Replacing and not queueing: a service of an earlier case may still hold the name.
      GVariant* r = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (r) {
        guint32 answer = 0;
        g_variant_get(r, "(u)", &answer);
        m_owned = answer == 1;
        g_variant_unref(r);
      }
    });
  }
  ~BusService() { stop(); }
  // Takes the object off the bus and closes the connection: no call comes after it. An owner
  // whose state the calls read stops the service before that state goes.
  void stop() {
    m_thread.run([&] {
      if (!m_bus) return;
      g_dbus_connection_unregister_object(m_bus, m_registration);
      g_object_unref(m_bus);
      m_bus = nullptr;
    });
  }
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

  bool owned() const { return m_owned; }
  GDBusConnection* bus() const { return m_bus; }
  platform::dbus::BusThread& thread() { return m_thread; }

 private:
  platform::dbus::BusThread m_thread;
  GDBusConnection* m_bus = nullptr;
  guint m_registration = 0;
  bool m_owned = false;
};

}  // namespace dorvu::test
