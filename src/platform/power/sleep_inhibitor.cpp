#include "platform/power/sleep_inhibitor.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

namespace dorvu::power {

SleepInhibition::~SleepInhibition() {
  if (m_fd >= 0) ::close(m_fd);
}

Result<std::unique_ptr<SleepInhibition>> inhibitIdleSleep(const std::string& why,
                                                          const std::optional<std::string>& busAddress) {
  GError* error = nullptr;
  GDBusConnection* bus = busAddress ? g_dbus_connection_new_for_address_sync(
                                          busAddress->c_str(),
                                          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                          nullptr, nullptr, &error)
                                    : g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!bus) {
    std::string detail = error ? error->message : "no bus";
    if (error) g_error_free(error);
    return fail(InhibitError::NoBus, "The computer may sleep during the meeting.", "system bus: " + detail);
  }
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "sleep:idle", "Dorvu", why.c_str(), "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &fds, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    std::string detail = error ? error->message : "no answer";
    if (error) g_error_free(error);
    return fail(InhibitError::Refused, "The computer may sleep during the meeting.", "Inhibit: " + detail);
  }
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  int fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
  if (fds) g_object_unref(fds);
  if (fd < 0) {
    std::string detail = error ? error->message : "no descriptor";
    if (error) g_error_free(error);
    return fail(InhibitError::Refused, "The computer may sleep during the meeting.", "Inhibit: " + detail);
  }
  return std::make_unique<SleepInhibition>(fd);
}

}  // namespace dorvu::power
