#include "platform/dbus/desktop_contrast.h"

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

struct Source {
  const char* ns;
  const char* key;
  const char* name;
};
constexpr Source kSources[] = {
    {"org.freedesktop.appearance", "contrast", "the desktop portal's contrast setting"},
    {"org.gnome.desktop.a11y.interface", "high-contrast", "GNOME's high-contrast setting"},
    {"org.gnome.desktop.interface", "gtk-theme", "the GTK theme's name"},
};

GDBusConnection* connect(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* bus = address.empty() ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)
                                         : g_dbus_connection_new_for_address_sync(
                                               address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &error);
  if (error) g_error_free(error);
  return bus;
}

// The value inside however many variants the portal wraps it in (older portals answer Read with
// a variant in a variant).
GVariant* unwrapped(GVariant* value) {
  g_variant_ref(value);
  while (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  return value;
}

// What one setting says about high contrast; none when it says nothing readable.
std::optional<bool> verdict(const Source& source, GVariant* value) {
  if (std::string_view(source.key) == "contrast") {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value) == 1;
    return std::nullopt;
  }
  if (std::string_view(source.key) == "high-contrast") {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return g_variant_get_boolean(value) != FALSE;
    return std::nullopt;
  }
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return std::nullopt;
  std::string theme = g_variant_get_string(value, nullptr);
  // A theme named for it ("HighContrast", "HighContrastInverse"); bounded: a name is short.
  theme.resize(std::min<size_t>(theme.size(), 256));
  std::transform(theme.begin(), theme.end(), theme.begin(), [](unsigned char c) { return std::tolower(c); });
  return theme.find("highcontrast") != std::string::npos;
}

// One setting's answer: a verdict, nothing readable, or no portal on the bus at all.
struct Answer {
  std::optional<bool> high;
  bool noPortal = false;
};

Answer readOne(GDBusConnection* bus, const Source& source, int timeoutMs) {
  // ReadOne answers the plain value; a portal older than it knows only Read.
  for (const char* method : {"ReadOne", "Read"}) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kPortal, kPath, kSettings, method,
                                                  g_variant_new("(ss)", source.ns, source.key), G_VARIANT_TYPE("(v)"),
                                                  G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &error);
    if (!reply) {
      const bool unknownMethod = error && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
      const bool noPortal = error && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                                      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT));
      if (error) g_error_free(error);
      if (unknownMethod) continue;
      return {std::nullopt, noPortal};
    }
    GVariant* boxed = g_variant_get_child_value(reply, 0);
    GVariant* value = unwrapped(boxed);
    const auto high = verdict(source, value);
    g_variant_unref(value);
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return {high, false};
  }
  return {};
}

ContrastReading readOn(GDBusConnection* bus, int timeoutMs) {
  if (!bus) return {};
  for (const auto& source : kSources) {
    const Answer answer = readOne(bus, source, timeoutMs);
    if (answer.high) return {answer.high, source.name};
    // Without a portal the other sources would wait in vain as well.
    if (answer.noPortal) break;
  }
  return {};
}

}  // namespace

struct ContrastWatch::Impl {
  std::function<void(const ContrastReading&)> changed;
  BusThread thread;
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  std::mutex lock;
  std::optional<ContrastReading> last;

  void reread() {
    const ContrastReading now = readOn(bus, 500);
    {
      std::lock_guard guard(lock);
      if (last == now) return;
      last = now;
    }
    if (changed) changed(now);
  }

  static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    g_variant_get_child(parameters, 0, "&s", &ns);
    g_variant_get_child(parameters, 1, "&s", &key);
    for (const auto& source : kSources)
      if (std::string_view(ns) == source.ns && std::string_view(key) == source.key) {
        // A later source may decide once an earlier one stops answering: all are read again.
        static_cast<Impl*>(data)->reread();
        return;
      }
  }
};

ContrastWatch::ContrastWatch(std::function<void(const ContrastReading&)> changed, std::string busAddress)
    : m_impl(std::make_unique<Impl>()) {
  m_impl->changed = std::move(changed);
  m_impl->thread.run([impl = m_impl.get(), address = std::move(busAddress)] {
    impl->bus = connect(address);
    if (impl->bus)
      impl->subscription =
          g_dbus_connection_signal_subscribe(impl->bus, kPortal, kSettings, "SettingChanged", kPath, nullptr,
                                             G_DBUS_SIGNAL_FLAGS_NONE, &Impl::onSignal, impl, nullptr);
  });
  // The first reading waits on the bus thread, never on the caller's.
  g_main_context_invoke(
      m_impl->thread.context(),
      [](gpointer data) -> gboolean {
        static_cast<Impl*>(data)->reread();
        return G_SOURCE_REMOVE;
      },
      m_impl.get());
}

ContrastWatch::~ContrastWatch() {
  m_impl->thread.run([impl = m_impl.get()] {
    if (!impl->bus) return;
    g_dbus_connection_signal_unsubscribe(impl->bus, impl->subscription);
    g_object_unref(impl->bus);
    impl->bus = nullptr;
  });
}

}  // namespace dorvu::platform::dbus
