/*
 * Turns an ordered list of portal settings into one yes, no or unknown, and reports it when it
 * changes. The constructor posts the connect, the signal subscription and the first reading to the
 * bus thread; a later SettingChanged signal for a listed setting causes a full reread. The
 * destructor cancels what is waiting, then takes the connection down on the bus thread.
 */
#include "platform/dbus/desktop_setting_watch.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/dbus/bus_thread.h"

namespace dorvu::platform::dbus {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";

// Gives a reference the caller must release, or null on failure; the error's text is dropped. An
// empty address takes GLib's shared session connection, which other code in the process may be
// using too.
GDBusConnection* connect(const std::string& address, GCancellable* cancel) {
  GError* error = nullptr;
  GDBusConnection* bus = address.empty() ? g_bus_get_sync(G_BUS_TYPE_SESSION, cancel, &error)
                                         : g_dbus_connection_new_for_address_sync(
                                               address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, cancel, &error);
  if (error) g_error_free(error);
  return bus;
}

// The value inside however many variants the portal wraps it in (older portals answer Read with
// a variant in a variant).
GVariant* unwrapped(GVariant* value) {
  // The extra reference lets the loop drop each layer alike, and leaves the caller one to release
  // even when nothing was wrapped.
  g_variant_ref(value);
  while (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  return value;
}

// What one setting says; none when it says nothing readable.
std::optional<bool> verdict(const DesktopSetting& setting, GVariant* value) {
  using R = DesktopSetting::Reads;
  switch (setting.reads) {
    case R::NumberOne:
      // Any other number, 0 or 2 say, is a plain no and still decides; a value of another type is
      // no answer, and the next setting is tried.
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value) == 1;
      return std::nullopt;
    case R::Boolean:
    case R::BooleanOff:
      if (!g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
      // Boolean keeps the value and BooleanOff inverts it: false read with BooleanOff is false ==
      // false, so true.
      return (g_variant_get_boolean(value) != FALSE) == (setting.reads == R::Boolean);
    case R::NameWith: {
      if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || !setting.word) return std::nullopt;
      std::string name = g_variant_get_string(value, nullptr);
      // Bounded: a name is short.
      name.resize(std::min<size_t>(name.size(), 256));
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      return name.find(setting.word) != std::string::npos;
    }
  }
  return std::nullopt;
}

// One setting's answer: a verdict, nothing readable, or no portal on the bus at all.
struct Answer {
  std::optional<bool> on;
  bool noPortal = false;
};

Answer readOne(GDBusConnection* bus, const DesktopSetting& setting, int timeoutMs, GCancellable* cancel) {
  // ReadOne answers the plain value; a portal older than it knows only Read.
  for (const char* method : {"ReadOne", "Read"}) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kPortal, kPath, kSettings, method,
                                                  g_variant_new("(ss)", setting.ns, setting.key), G_VARIANT_TYPE("(v)"),
                                                  G_DBUS_CALL_FLAGS_NONE, timeoutMs, cancel, &error);
    if (!reply) {
      const bool unknownMethod = error && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
      // A time-out counts as no portal, so a stalled one costs a single wait: 500 ms, not 1500 ms
      // for three settings. Other errors, such as a setting the portal doesn't know, leave the
      // flag false and the next setting gets its turn.
      const bool noPortal = error && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                                      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT));
      if (error) g_error_free(error);
      if (unknownMethod) continue;
      return {std::nullopt, noPortal};
    }
    GVariant* boxed = g_variant_get_child_value(reply, 0);
    GVariant* value = unwrapped(boxed);
    const auto on = verdict(setting, value);
    g_variant_unref(value);
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return {on, false};
  }
  return {};
}

}  // namespace

struct DesktopSettingWatch::Impl {
  std::vector<DesktopSetting> settings;
  std::function<void(const DesktopSettingReading&)> changed;
  // Cancelled at the end: a connect that waits on a stopped bus lets the end go on.
  GCancellable* cancel = g_cancellable_new();
  BusThread thread;
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  std::mutex lock;
  // Empty until the first reading, so that one differs from it and is reported even when no
  // setting answered.
  std::optional<DesktopSettingReading> last;

  ~Impl() { g_object_unref(cancel); }

  DesktopSettingReading read() {
    if (!bus) return {};
    for (const auto& setting : settings) {
      const Answer answer = readOne(bus, setting, 500, cancel);
      // This tests for an answer, not for a yes: a contrast of 0 gives false, which ends the
      // search with the later settings unread.
      if (answer.on) return {answer.on, setting.name};
      // Without a portal the other settings would wait in vain as well.
      if (answer.noPortal) break;
    }
    return {};
  }

  // The source is compared along with the verdict, so the same yes from another setting is
  // reported again. The lock is released before the callback, which therefore runs without it
  // held.
  void reread() {
    const DesktopSettingReading now = read();
    {
      std::lock_guard guard(lock);
      if (last == now) return;
      last = now;
    }
    if (changed) changed(now);
  }

  static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer data) {
    // The children are taken with fixed formats below, so the type has to be right first. Both
    // strings are borrowed from the parameters and not freed here.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    auto* self = static_cast<Impl*>(data);
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    g_variant_get_child(parameters, 0, "&s", &ns);
    g_variant_get_child(parameters, 1, "&s", &key);
    for (const auto& setting : self->settings)
      if (std::string_view(ns) == setting.ns && std::string_view(key) == setting.key) {
        // A later setting may decide once an earlier one stops answering: all are read again.
        self->reread();
        return;
      }
  }
};

DesktopSettingWatch::DesktopSettingWatch(std::vector<DesktopSetting> settings,
                                         std::function<void(const DesktopSettingReading&)> changed,
                                         std::string busAddress)
    : m_impl(std::make_unique<Impl>()) {
  m_impl->settings = std::move(settings);
  m_impl->changed = std::move(changed);
  // Connecting, subscribing and the first reading all wait on the bus thread.
  m_impl->thread.post([impl = m_impl.get(), address = std::move(busAddress)] {
    impl->bus = connect(address, impl->cancel);
    // Subscribing comes before the first reading, so a change made between the two still brings a
    // signal. Without a bus the reread runs all the same and reports an empty reading.
    if (impl->bus)
      impl->subscription =
          g_dbus_connection_signal_subscribe(impl->bus, kPortal, kSettings, "SettingChanged", kPath, nullptr,
                                             G_DBUS_SIGNAL_FLAGS_NONE, &Impl::onSignal, impl, nullptr);
    impl->reread();
  });
}

DesktopSettingWatch::~DesktopSettingWatch() {
  // The cancel has to come first: run waits for the bus thread, which may still be held in the
  // connect or a reading.
  g_cancellable_cancel(m_impl->cancel);
  m_impl->thread.run([impl = m_impl.get()] {
    if (!impl->bus) return;
    // The shared session connection can outlive this watch, so dropping the reference alone would
    // leave a subscription pointing at a freed Impl.
    g_dbus_connection_signal_unsubscribe(impl->bus, impl->subscription);
    g_object_unref(impl->bus);
    impl->bus = nullptr;
  });
}

}  // namespace dorvu::platform::dbus
