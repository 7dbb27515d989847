/*
 * Opens a connection of its own, makes one blocking ShowItems call on it and drops it, so nothing
 * is kept between calls.
 */
#include "platform/dbus/file_manager1.h"

#include <gio/gio.h>

#include <chrono>

#include "platform/internal/cancel_after.h"

namespace dorvu::platform::dbus {

bool showItemsInFileManager(const std::vector<std::string>& uris, int timeoutMs, const std::string& busAddress) {
  GCancellable* cancel = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  GError* error = nullptr;
  {
    // A bus that does not answer is given up on as the file manager is.
    CancelAfter bound(cancel, std::chrono::milliseconds(timeoutMs));
    gchar* address = busAddress.empty() ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancel, nullptr)
                                        : g_strdup(busAddress.c_str());
    // Without an address bus stays null, and the function ends in false below.
    if (address)
      bus = g_dbus_connection_new_for_address_sync(address,
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, cancel, &error);
    g_free(address);
  }
  g_object_unref(cancel);
  // Cleared to null as well as freed, because the same variable takes the error of the ShowItems
  // call.
  if (error) g_clear_error(&error);
  if (!bus) return false;
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& uri : uris) g_variant_builder_add(&list, "s", uri.c_str());
  // This wait is counted afresh: with 2000 the connect may take two seconds and the answer two
  // more.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(ass)", &list, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &error);
  // A reply of any content counts as shown; an error or a time-out gives null.
  const bool shown = reply != nullptr;
  if (reply) g_variant_unref(reply);
  if (error) g_error_free(error);
  g_object_unref(bus);
  return shown;
}

}  // namespace dorvu::platform::dbus
