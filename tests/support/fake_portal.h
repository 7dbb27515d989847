#pragma once

#include <gio/gio.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "support/bus_service.h"

namespace dorvu::test {

// The desktop portal's settings on a bus of the test's own: the values set here are answered by
// ReadOne (unless `readOneKnown` is false, as on a portal older than it) and by Read, wrapped in
// two variants as such a portal does; changing one emits SettingChanged. A key never set answers
// the portal's NotFound error.
class FakePortal {
 public:
  explicit FakePortal(const std::string& address, bool readOneKnown = true)
      : m_readOne(readOneKnown),
        m_service(address, kXml, "/org/freedesktop/portal/desktop", kVtable, this, "org.freedesktop.portal.Desktop") {}
  ~FakePortal() {
    m_service.stop();  // no call reaches the values after this
    for (auto& [key, value] : m_values) g_variant_unref(value);
  }
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  // Whether it holds the portal's name on its bus.
  bool ready() const { return m_service.owned(); }

  // Takes the floating reference of `value`; tells the change with SettingChanged.
  void set(const std::string& ns, const std::string& key, GVariant* value) {
    g_variant_ref_sink(value);
    {
      std::lock_guard guard(m_lock);
      auto& slot = m_values[{ns, key}];
      if (slot) g_variant_unref(slot);
      slot = value;
    }
    m_service.thread().run([&] {
      g_dbus_connection_emit_signal(m_service.bus(), nullptr, "/org/freedesktop/portal/desktop",
                                    "org.freedesktop.portal.Settings", "SettingChanged",
                                    g_variant_new("(ssv)", ns.c_str(), key.c_str(), value), nullptr);
      g_dbus_connection_flush_sync(m_service.bus(), nullptr, nullptr);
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

  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.portal.Settings'>"
      "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='v' direction='out'/></method>"
      "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='v' direction='out'/></method>"
      "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
      "</interface></node>";
  static const GDBusInterfaceVTable kVtable;

  bool m_readOne;
  mutable std::mutex m_lock;
  std::map<std::pair<std::string, std::string>, GVariant*> m_values;
  int m_reads = 0;
  BusService m_service;  // last: calls may come as soon as it is made
};

inline const GDBusInterfaceVTable FakePortal::kVtable = {&FakePortal::call, nullptr, nullptr, {}};

}  // namespace dorvu::test
