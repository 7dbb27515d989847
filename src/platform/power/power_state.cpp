/*
 * Gathers battery, power-saving and heat state into one PowerState. SystemPowerSource::current()
 * asks UPower over the system bus for the supply and falls back to the kernel's files when there
 * is no bus or no answer. The power profile comes from the bus alone and the heat from the files
 * alone. What cannot be read keeps its default, so a machine without some of these sources still
 * gets a state.
 */
#include "platform/power/power_state.h"

#include <gio/gio.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/internal/bus_connection.h"

namespace dorvu::power {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> readLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Accepts an optional minus and decimal digits and nothing else, so "45000" gives 45000 while "-",
// "" and "4.5" give nothing. The limit of 18 characters keeps the value below 10^18, which a
// 64-bit long holds without overflow.
std::optional<long> readNumber(const fs::path& file) {
  auto line = readLine(file);
  if (!line || line->empty() || line->size() > 18) return std::nullopt;
  long v = 0;
  bool negative = false;
  size_t i = 0;
  if ((*line)[0] == '-') negative = true, i = 1;
  if (i == line->size()) return std::nullopt;
  for (; i < line->size(); ++i) {
    const char c = (*line)[i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

// Sorted because a directory is listed in no fixed order, and readPowerSupplies() lets the last
// battery win: with BAT0 and BAT1 that is BAT1 each time. A missing or unreadable folder gives an
// empty list.
std::vector<fs::path> entries(const fs::path& folder, const std::string& prefix = {}) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (prefix.empty() || it->path().filename().string().starts_with(prefix)) out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

// Null on any failure, with no reason given; otherwise the caller owns the value and checks its
// type. The no-auto-start flag keeps a mere question from starting the service.
GVariant* property(GDBusConnection* bus, const char* name, const char* path, const char* iface, const char* key,
                   int timeoutMs) {
  GVariant* r = g_dbus_connection_call_sync(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                                            g_variant_new("(ss)", iface, key), G_VARIANT_TYPE("(v)"),
                                            G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr, nullptr);
  if (!r) return nullptr;
  GVariant* inner = nullptr;
  g_variant_get(r, "(v)", &inner);
  g_variant_unref(r);
  return inner;
}

}  // namespace

SysfsPower readPowerSupplies(const fs::path& folder) {
  SysfsPower out;
  bool mainsOnline = false;
  bool discharging = false;
  for (const auto& supply : entries(folder)) {
    const auto type = readLine(supply / "type").value_or("");
    if (type == "Mains" || type == "USB") {
      // One supply online is enough; an unreadable "online" counts as off.
      mainsOnline = mainsOnline || readNumber(supply / "online").value_or(0) == 1;
    } else if (type == "Battery" && readLine(supply / "scope").value_or("System") != "Device") {
      // A peripheral's battery (a mouse) says "Device"; the last system battery wins.
      if (auto capacity = readNumber(supply / "capacity"); capacity && *capacity >= 0 && *capacity <= 100)
        out.batteryPercent = int(*capacity);
      discharging = discharging || readLine(supply / "status").value_or("") == "Discharging";
    }
  }
  // Both signs are needed. Unplugged but not "Discharging" is not taken as battery use, nor is a
  // battery that drains while the mains are on; a desktop without a battery ends up false.
  out.onBattery = !mainsOnline && discharging;
  return out;
}

// Compares each zone's temperature with that zone's own trip points and returns the worst level
// reached in any zone. Zones without a readable temperature are skipped.
Thermal readThermal(const fs::path& folder) {
  Thermal worst = Thermal::Nominal;
  for (const auto& zone : entries(folder, "thermal_zone")) {
    const auto temp = readNumber(zone / "temp");
    if (!temp) continue;
    for (const auto& trip : entries(zone, "trip_point_")) {
      const std::string name = trip.filename().string();
      if (!name.ends_with("_type")) continue;
      const auto type = readLine(trip).value_or("");
      // Cutting the five characters of "_type" turns "trip_point_0_type" into "trip_point_0",
      // whose limit is in "trip_point_0_temp".
      const auto limit = readNumber(zone / (name.substr(0, name.size() - 5) + "_temp"));
      // A limit of zero or less is passed over, as nearly any temperature would exceed it. At
      // 85000, with a passive limit of 80000 and a hot one of 95000, only the passive one counts
      // and the zone gives Fair.
      if (!limit || *limit <= 0 || *temp < *limit) continue;
      Thermal reached = type == "critical"  ? Thermal::Critical
                        : type == "hot"     ? Thermal::Serious
                        : type == "passive" ? Thermal::Fair
                                            : Thermal::Nominal;
      // Relies on Thermal's values rising with severity.
      worst = std::max(worst, reached);
    }
  }
  return worst;
}

// Its methods take no lock themselves; current() holds the mutex around all of them.
struct SystemPowerSource::Impl {
  Options options;
  std::mutex mutex;
  GDBusConnection* bus = nullptr;
  bool triedBus = false;

  ~Impl() {
    if (bus) g_object_unref(bus);
  }

  GDBusConnection* connection() {
    // The bus is tried once per object and a failure is remembered, so later readings do not pay
    // for another attempt.
    if (triedBus) return bus;
    triedBus = true;
    GError* error = nullptr;
    bus = platform::connectToBus(G_BUS_TYPE_SYSTEM, options.busAddress.value_or(""), nullptr, &error);
    if (error) g_error_free(error);
    return bus;
  }

  // UPower's answer, or nothing when it does not run.
  std::optional<SysfsPower> upower(GDBusConnection* c) {
    GVariant* onBattery = property(c, "org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.UPower",
                                   "OnBattery", options.timeoutMs);
    // Only this first question decides whether UPower counts as present. If a later one fails,
    // what has been read so far is returned and the files are not consulted.
    if (!onBattery) return std::nullopt;
    SysfsPower out;
    if (g_variant_is_of_type(onBattery, G_VARIANT_TYPE_BOOLEAN)) out.onBattery = g_variant_get_boolean(onBattery);
    g_variant_unref(onBattery);
    GVariant* list = g_dbus_connection_call_sync(
        c, "org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.UPower", "EnumerateDevices", nullptr,
        G_VARIANT_TYPE("(ao)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, options.timeoutMs, nullptr, nullptr);
    if (!list) return out;
    GVariantIter* it = nullptr;
    g_variant_get(list, "(ao)", &it);
    const gchar* path = nullptr;
    int seen = 0;
    // At most 64 devices are asked, since each costs up to three calls. Leaving early leaks
    // nothing, because "&o" only lends the path.
    while (g_variant_iter_loop(it, "&o", &path) && ++seen <= 64) {
      const char* iface = "org.freedesktop.UPower.Device";
      GVariant* type = property(c, "org.freedesktop.UPower", path, iface, "Type", options.timeoutMs);
      GVariant* supply = property(c, "org.freedesktop.UPower", path, iface, "PowerSupply", options.timeoutMs);
      const bool battery = type && g_variant_is_of_type(type, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(type) == 2;
      const bool system =
          supply && g_variant_is_of_type(supply, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(supply);
      // Leaves out the batteries of peripherals, as the "Device" scope does in
      // readPowerSupplies().
      if (battery && system) {
        if (GVariant* pct = property(c, "org.freedesktop.UPower", path, iface, "Percentage", options.timeoutMs)) {
          if (g_variant_is_of_type(pct, G_VARIANT_TYPE_DOUBLE)) {
            const double v = g_variant_get_double(pct);
            if (v >= 0 && v <= 100) out.batteryPercent = int(v);  // the fraction is dropped
          }
          g_variant_unref(pct);
        }
      }
      if (type) g_variant_unref(type);
      if (supply) g_variant_unref(supply);
    }
    g_variant_iter_free(it);
    g_variant_unref(list);
    return out;
  }

  bool powerSaver(GDBusConnection* c) {
    // The daemon's older and newer names.
    const std::pair<const char*, const char*> names[] = {
        {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles"},
        {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles"}};
    for (const auto& [name, path] : names) {
      GVariant* v = property(c, name, path, name, "ActiveProfile", options.timeoutMs);
      // No answer under this name means trying the next; the first name that answers decides, even
      // if its profile is another one.
      if (!v) continue;
      const bool saver = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) &&
                         std::string(g_variant_get_string(v, nullptr)) == "power-saver";
      g_variant_unref(v);
      return saver;
    }
    return false;
  }
};

SystemPowerSource::SystemPowerSource() : SystemPowerSource(Options{}) {}
SystemPowerSource::SystemPowerSource(Options options) : m_impl(std::make_unique<Impl>()) {
  m_impl->options = std::move(options);
}
SystemPowerSource::~SystemPowerSource() = default;

PowerState SystemPowerSource::current() {
  // Held during the bus calls too, so a second caller waits for the whole reading.
  std::lock_guard lock(m_impl->mutex);
  PowerState s;
  GDBusConnection* c = m_impl->connection();
  std::optional<SysfsPower> supply = c ? m_impl->upower(c) : std::nullopt;
  if (!supply) supply = readPowerSupplies(m_impl->options.sysRoot / "power_supply");
  s.onBattery = supply->onBattery;
  s.batteryPercent = supply->batteryPercent;
  // Asked whenever there is a bus, even if the supply came from the files; without one it is
  // false.
  s.lowPower = c && m_impl->powerSaver(c);
  s.thermal = readThermal(m_impl->options.sysRoot / "thermal");
  return s;
}

}  // namespace dorvu::power
