#include "platform/dbus/desktop_notifications.h"

#include <gio/gio.h>

#include <map>
#include <mutex>

#include "platform/dbus/bus_thread.h"
#include "platform/log_sink.h"

namespace dorvu::platform::dbus {

namespace {
constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
}  // namespace

struct DesktopNotifications::Impl {
  std::string address;
  int timeoutMs;
  BusThread thread;
  GDBusConnection* bus = nullptr;
  guint actionSignal = 0;
  guint closedSignal = 0;
  std::mutex lock;
  std::map<uint32_t, ActionHandler> handlers;
  std::map<std::string, uint32_t> tagged;  // the shown id of each tag, for replacing

  // On the bus thread.
  bool connect() {
    if (bus) return true;
    GError* error = nullptr;
    if (address.empty()) {
      bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    } else {
      bus = g_dbus_connection_new_for_address_sync(address.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &error);
    }
    if (!bus) {
      platformLog(LogLevel::Warn,
                  std::string("DesktopNotifications: no session bus: ") + (error ? error->message : "unknown"));
      if (error) g_error_free(error);
      return false;
    }
    actionSignal = g_dbus_connection_signal_subscribe(bus, nullptr, kName, "ActionInvoked", kPath, nullptr,
                                                      G_DBUS_SIGNAL_FLAGS_NONE, &Impl::onAction, this, nullptr);
    closedSignal = g_dbus_connection_signal_subscribe(bus, nullptr, kName, "NotificationClosed", kPath, nullptr,
                                                      G_DBUS_SIGNAL_FLAGS_NONE, &Impl::onClosed, this, nullptr);
    return true;
  }

  static void onAction(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    guint32 id = 0;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &key);
    ActionHandler handler;
    {
      std::lock_guard guard(self->lock);
      auto it = self->handlers.find(id);
      if (it == self->handlers.end()) return;
      handler = it->second;
    }
    if (handler) handler(key);
  }

  static void onClosed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    std::lock_guard guard(self->lock);
    self->handlers.erase(id);
  }
};

DesktopNotifications::DesktopNotifications(std::string busAddress, int timeoutMs) : m_impl(std::make_unique<Impl>()) {
  m_impl->address = std::move(busAddress);
  m_impl->timeoutMs = timeoutMs;
}

DesktopNotifications::~DesktopNotifications() {
  m_impl->thread.run([impl = m_impl.get()] {
    if (!impl->bus) return;
    g_dbus_connection_signal_unsubscribe(impl->bus, impl->actionSignal);
    g_dbus_connection_signal_unsubscribe(impl->bus, impl->closedSignal);
    g_object_unref(impl->bus);
    impl->bus = nullptr;
  });
}

std::optional<uint32_t> DesktopNotifications::post(const std::string& title, const std::string& body,
                                                   const std::vector<Action>& actions, ActionHandler onAction,
                                                   const std::string& tag) {
  std::optional<uint32_t> shown;
  m_impl->thread.run([&] {
    Impl& impl = *m_impl;
    if (!impl.connect()) return;
    GVariantBuilder actionList;
    g_variant_builder_init(&actionList, G_VARIANT_TYPE("as"));
    for (const auto& a : actions) {
      g_variant_builder_add(&actionList, "s", a.key.c_str());
      g_variant_builder_add(&actionList, "s", a.label.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("dorvu"));
    guint32 replaces = 0;
    if (!tag.empty()) {
      std::lock_guard guard(impl.lock);
      if (auto it = impl.tagged.find(tag); it != impl.tagged.end()) replaces = it->second;
    }
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(impl.bus, kName, kPath, kName, "Notify",
                                    g_variant_new("(susssasa{sv}i)", "Dorvu", replaces, "dorvu", title.c_str(),
                                                  body.c_str(), &actionList, &hints, -1),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, impl.timeoutMs, nullptr, &error);
    if (!reply) {
      platformLog(LogLevel::Warn,
                  std::string("DesktopNotifications: not shown: ") + (error ? error->message : "no answer"));
      if (error) g_error_free(error);
      return;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    shown = id;
    std::lock_guard guard(impl.lock);
    if (replaces && replaces != id) impl.handlers.erase(replaces);
    if (!tag.empty()) impl.tagged[tag] = id;
    if (onAction) impl.handlers[id] = std::move(onAction);
    else impl.handlers.erase(id);
  });
  return shown;
}

}  // namespace dorvu::platform::dbus
