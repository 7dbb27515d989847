/*
 * Probes whether two desktop services answer on D-Bus, each by one harmless method call whose
 * reply shows that the service is there. Both probes get a connection from sessionBus, make the
 * call and release what they hold. Any failure simply counts as not available.
 */
#include "platform/dbus/accessibility_bus.h"

#include <gio/gio.h>

#include <chrono>

#include "platform/internal/cancel_after.h"

namespace dorvu::platform::dbus {

namespace {

// A bus that does not answer is given up on as a call to it would be.
GDBusConnection* sessionBus(const std::string& busAddress, int timeoutMs) {
  // The caller owns the returned reference and must release it; null means no connection.
  GError* error = nullptr;
  GCancellable* cancel = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  {
    // Lives in a block of its own so that it is gone before the cancellable is released.
    CancelAfter bound(cancel, std::chrono::milliseconds(timeoutMs));
    bus = busAddress.empty() ? g_bus_get_sync(G_BUS_TYPE_SESSION, cancel, &error)
                             : g_dbus_connection_new_for_address_sync(
                                   busAddress.c_str(),
                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                   nullptr, cancel, &error);
  }
  g_object_unref(cancel);
  if (error) g_error_free(error);
  return bus;
}

}  // namespace

bool accessibilityBusAvailable(const std::string& busAddress, int timeoutMs) {
  GDBusConnection* bus = sessionBus(busAddress, timeoutMs);
  if (!bus) return false;
  GError* error = nullptr;
  // The time limit applies to connecting and to the call separately, so a probe can take about
  // twice timeoutMs.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &error);
  bool available = false;
  if (reply) {
    const gchar* address = nullptr;
    // "&s" borrows the string from the reply, so it is examined before the reply is released.
    g_variant_get(reply, "(&s)", &address);
    available = address && *address;
    g_variant_unref(reply);
  }
  if (error) g_error_free(error);
  g_object_unref(bus);
  return available;
}

bool notificationServerAvailable(const std::string& busAddress, int timeoutMs) {
  GDBusConnection* bus = sessionBus(busAddress, timeoutMs);
  if (!bus) return false;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &error);
  // The contents don't matter: a reply of the expected type is enough.
  const bool available = reply != nullptr;
  if (reply) g_variant_unref(reply);
  if (error) g_error_free(error);
  g_object_unref(bus);
  return available;
}

}  // namespace dorvu::platform::dbus
