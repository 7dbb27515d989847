#pragma once

#include <gio/gio.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/dbus/bus_thread.h"

namespace dorvu::test {

// The desktop portal's settings on a bus of the test's own: the values set here are answered by
// ReadOne (unless `readOneKnown` is false, as on a portal older than it) and by Read, wrapped in
// two variants as such a portal does; changing one emits SettingChanged. A key never set answers
// the portal's NotFound error.
class FakePortal {
 public:
  explicit FakePortal(const std::string& address, bool readOneKnown = true) : m_readOne(readOneKnown) {
    m_thread.run([&] {
      m_bus =
          g_dbus_connection_new_for_address_sync(address.c_str(),
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, nullptr, nullptr);
      if (!m_bus) return;
      static const char* xml =
          "<node><interface name='org.freedesktop.portal.Settings'>"
          "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
          "<arg type='v' direction='out'/></method>"
          "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
          "<arg type='v' direction='out'/></method>"
          "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
          "</interface></node>";
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
      static const GDBusInterfaceVTable vtable = {&FakePortal::call, nullptr, nullptr, {}};
      m_registration = g_dbus_connection_register_object(m_bus, "/org/freedesktop/portal/desktop", info->interfaces[0],
                                                         &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(info);
      GVariant* r =
          g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (r) g_variant_unref(r);
    });
  }
  ~FakePortal() {
    m_thread.run([&] {
      if (!m_bus) return;
      g_dbus_connection_unregister_object(m_bus, m_registration);
      g_object_unref(m_bus);
    });
    for (auto& [key, value] : m_values) g_variant_unref(value);
  }
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  bool ready() const { return m_bus != nullptr; }

  // Takes the floating reference of `value`; tells the change with SettingChanged.
  void set(const std::string& ns, const std::string& key, GVariant* value) {
    g_variant_ref_sink(value);
    {
      std::lock_guard guard(m_lock);
      auto& slot = m_values[{ns, key}];
      if (slot) g_variant_unref(slot);
      slot = value;
    }
    m_thread.run([&] {
      g_dbus_connection_emit_signal(m_bus, nullptr, "/org/freedesktop/portal/desktop",
                                    "org.freedesktop.portal.Settings", "SettingChanged",
                                    g_variant_new("(ssv)", ns.c_str(), key.c_str(), value), nullptr);
      g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
    });
  }
  // Forgets a key (no signal): it answers NotFound again.
  void forget(const std::string& ns, const std::string& key) {
    std::lock_guard guard(m_lock);
    auto it = m_values.find({ns, key});
    if (it == m_values.end()) return;
    g_variant_unref(it->second);
    m_values.erase(it);
  }
  int reads() const {
    std::lock_guard guard(m_lock);
    return m_reads;
  }

 private:
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(&s&s)", &ns, &key);
    const bool one = std::string_view(method) == "ReadOne";
    if (one && !self->m_readOne) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 "No such method");
      return;
    }
    std::lock_guard guard(self->m_lock);
    ++self->m_reads;
    auto it = self->m_values.find({ns, key});
    if (it == self->m_values.end()) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                 "Requested setting not found");
      return;
    }
    GVariant* value = one ? it->second : g_variant_new_variant(it->second);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  }

  platform::dbus::BusThread m_thread;
  GDBusConnection* m_bus = nullptr;
  guint m_registration = 0;
  bool m_readOne;
  mutable std::mutex m_lock;
  std::map<std::pair<std::string, std::string>, GVariant*> m_values;
  int m_reads = 0;
};

}  // namespace dorvu::test
