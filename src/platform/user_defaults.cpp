#include "platform/user_defaults.h"

#include "platform/log_sink.h"

#include "platform/atomic_file.h"
#include "platform/paths.h"

namespace dorvu {
namespace {

nlohmann::json readObject(const std::filesystem::path& file) {
  auto bytes = readWholeFile(file, 16u << 20);
  if (!bytes) return nlohmann::json::object();
  auto parsed = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    // A damaged settings file is kept for inspection; the program starts from its defaults.
    std::error_code ec;
    std::filesystem::rename(file, file.string() + ".damaged", ec);
    return nlohmann::json::object();
  }
  return parsed;
}

}  // namespace

UserDefaults& UserDefaults::standard() {
  static UserDefaults defaults(paths::settingsFolder() / "settings.json",
                               paths::managedSettingsFile());
  return defaults;
}

UserDefaults::UserDefaults(std::filesystem::path file, std::filesystem::path managedFile)
    : m_file(std::move(file)), m_managedFile(std::move(managedFile)) {
  load();
}

const std::set<std::string>& UserDefaults::enforceableKeys() {
  static const std::set<std::string> keys{"localModeEnabled"};
  return keys;
}

void UserDefaults::load() {
  std::lock_guard lock(m_mutex);
  m_values = readObject(m_file);
  nlohmann::json managed = m_managedFile.empty() ? nlohmann::json::object()
                                                 : readObject(m_managedFile);
  for (const auto& key : enforceableKeys())
    if (managed.contains(key)) m_managed[key] = managed[key];
}

bool UserDefaults::contains(const std::string& key) const { return value(key).has_value(); }

std::optional<nlohmann::json> UserDefaults::value(const std::string& key) const {
  std::lock_guard lock(m_mutex);
  if (auto it = m_managed.find(key); it != m_managed.end()) return *it;
  if (auto it = m_values.find(key); it != m_values.end()) return *it;
  return std::nullopt;
}

bool UserDefaults::boolValue(const std::string& key, bool fallback) const {
  auto v = value(key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

int64_t UserDefaults::integer(const std::string& key, int64_t fallback) const {
  auto v = value(key);
  if (!v || !v->is_number()) return fallback;
  return v->is_number_float() ? static_cast<int64_t>(v->get<double>()) : v->get<int64_t>();
}

double UserDefaults::doubleValue(const std::string& key, double fallback) const {
  auto v = value(key);
  return v && v->is_number() ? v->get<double>() : fallback;
}

std::string UserDefaults::string(const std::string& key, const std::string& fallback) const {
  auto v = value(key);
  return v && v->is_string() ? v->get<std::string>() : fallback;
}

bool UserDefaults::isManaged(const std::string& key) const {
  std::lock_guard lock(m_mutex);
  return m_managed.contains(key);
}

bool UserDefaults::set(const std::string& key, nlohmann::json value) {
  {
    std::lock_guard lock(m_mutex);
    if (m_managed.contains(key)) return false;
    m_values[key] = std::move(value);
    persistLocked();
  }
  changed(key);
  return true;
}

void UserDefaults::remove(const std::string& key) {
  {
    std::lock_guard lock(m_mutex);
    if (m_values.erase(key) == 0) return;
    persistLocked();
  }
  changed(key);
}

void UserDefaults::persistLocked() {
  std::error_code ec;
  std::filesystem::create_directories(m_file.parent_path(), ec);
  auto written = writeFileAtomically(m_file, m_values.dump(2));
  if (!written) platformLog(LogLevel::Error, "UserDefaults: " + written.error().detail);
}

void UserDefaults::changed(const std::string& key) { m_observers.post(key); }

NotificationCenter::Token UserDefaults::observe(Observer observer) {
  return m_observers.addObserver({}, [o = std::move(observer)](const Notification& n) { o(n.name); });
}

void UserDefaults::removeObserver(NotificationCenter::Token token) {
  m_observers.removeObserver(token);
}

}  // namespace dorvu
