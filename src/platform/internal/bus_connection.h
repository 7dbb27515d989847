#pragma once

#include <gio/gio.h>

#include <string>

namespace dorvu::platform {

// A connection to `address` when one is given (a bus of a test's own), otherwise the process's
// shared connection to the user's session bus or to the system bus. GLib ends the whole process
// when that shared connection is closed by the bus; a bus that restarts (a desktop update, a
// session's bus started again) must cost a service of it, not the program, so that is turned off.
inline GDBusConnection* connectToBus(GBusType type, const std::string& address, GCancellable* cancel, GError** error) {
  if (!address.empty())
    return g_dbus_connection_new_for_address_sync(address.c_str(),
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, cancel, error);
  GDBusConnection* bus = g_bus_get_sync(type, cancel, error);
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

}  // namespace dorvu::platform
