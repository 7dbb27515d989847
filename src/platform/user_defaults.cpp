#include "platform/user_defaults.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <limits>

#include "platform/interface_text.h"
#include "platform/log_sink.h"

#include "platform/atomic_file.h"
#include "platform/json_depth.h"
#include "platform/paths.h"
#include "platform/setting_keys.h"

namespace dorvu {
namespace {

// A dictionary of some 60,000 words fits; an import that would pass it is refused before
// it reaches this file (dictionary_store.cpp).
constexpr uint64_t kMaxFileBytes = 16u << 20;
// Settings are flat records; serialising a deeper tree would recurse without bound.
constexpr size_t kMaxDepth = 64;

struct ReadOutcome {
  nlohmann::json object;
  std::optional<std::string> unreadable;  // why the file that is there could not be used
  std::string text;                       // what it held, when it could be read but not used
};

ReadOutcome readObject(const std::filesystem::path& file) {
  auto bytes = readWholeText(file, kMaxFileBytes);
  if (!bytes) {
    if (bytes.error().is(FileError::NotFound)) return {nlohmann::json::object(), std::nullopt, {}};
    return {nlohmann::json::object(), bytes.error().detail, {}};
  }
  const std::span<const uint8_t> raw(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
  if (jsonNestingDepth(raw) > kMaxDepth)
    return {nlohmann::json::object(), "nested deeper than " + std::to_string(kMaxDepth) + " levels", std::move(*bytes)};
  auto parsed = parseUntrustedJson(*bytes);
  if (parsed.is_discarded() || !parsed.is_object())
    return {nlohmann::json::object(), "not a JSON object", std::move(*bytes)};
  return {std::move(parsed), std::nullopt, {}};
}

// The settings a damaged file still holds whole. The file is written two-space indented, so each
// setting begins a line of its own at that indent; each is read alone, and one that is cut or
// garbled costs only itself. A file in another layout gives nothing back.
nlohmann::json readBack(std::string_view text) {
  nlohmann::json out = nlohmann::json::object();
  std::vector<std::string_view> members;
  size_t start = std::string_view::npos;
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    if (line.size() > 3 && line.substr(0, 2) == "  " && line[2] == '"') {
      if (start != std::string_view::npos) members.push_back(text.substr(start, at - start));
      start = at;
    }
    at = end + 1;
  }
  if (start != std::string_view::npos) members.push_back(text.substr(start));
  for (std::string_view m : members) {
    // Trailing blanks, the comma before the next setting and, for the last, the closing brace.
    auto trim = [&m] {
      while (!m.empty() && std::isspace(static_cast<unsigned char>(m.back()))) m.remove_suffix(1);
    };
    trim();
    if (!m.empty() && m.back() == ',') m.remove_suffix(1);
    trim();
    std::string candidate = "{" + std::string(m) + "}";
    auto one = parseUntrustedJson(candidate, kMaxDepth);
    if (one.is_discarded() || !one.is_object()) {
      if (!m.empty() && m.back() == '}') {
        candidate = "{" + std::string(m.substr(0, m.size() - 1)) + "}";
        one = parseUntrustedJson(candidate, kMaxDepth);
      }
      if (one.is_discarded() || !one.is_object()) continue;
    }
    if (one.size() != 1) continue;
    for (auto it = one.begin(); it != one.end(); ++it) out[it.key()] = std::move(it.value());
  }
  return out;
}

// Moves an unreadable settings file out of the way under a name no earlier copy holds; the name
// used, or nothing when it stays (with why in `why`).
std::optional<std::filesystem::path> setAside(const std::filesystem::path& file, std::error_code& why) {
  std::error_code ec;
  std::filesystem::path target = file.string() + ".damaged";
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(target, ec)); ++n)
    target = file.string() + ".damaged-" + std::to_string(n);
  std::filesystem::rename(file, target, why);
  if (why) return std::nullopt;
  platformLog(LogLevel::Error, "UserDefaults: settings file set aside as " + target.string());
  return target;
}

}  // namespace

UserDefaults& UserDefaults::standard() {
  static UserDefaults defaults(paths::settingsFolder() / "settings.json", paths::managedSettingsFile());
  return defaults;
}

UserDefaults::UserDefaults(std::filesystem::path file, std::filesystem::path managedFile, UnsavedChanges& board)
    : m_file(std::move(file)), m_managedFile(std::move(managedFile)) {
  m_unsaved =
      std::make_unique<UnsavedChanges::Entry>(board, i18ncLazy("Records not yet saved", "your settings").text, [this] {
        std::lock_guard lock(m_mutex);
        persistLocked();
      });
  load();
}

UserDefaults::~UserDefaults() = default;

const std::set<std::string>& UserDefaults::enforceableKeys() {
  static const std::set<std::string> keys{settings::kLocalModeEnabled.key()};
  return keys;
}

void UserDefaults::load() {
  std::lock_guard lock(m_mutex);
  if (auto folder = m_file.parent_path(); !folder.empty()) {
    if (int n = removeStaleTemporaries(folder); n > 0)
      platformLog(LogLevel::Info,
                  "UserDefaults: removed " + std::to_string(n) + " temporary file(s) of interrupted saves");
  }
  auto own = readObject(m_file);
  m_values = std::move(own.object);
  if (own.unreadable) {
    // Never overwritten: the file may hold everything the user set. Writing stays off when it
    // cannot be moved out of the way.
    platformLog(LogLevel::Error, "UserDefaults: " + m_file.string() + " could not be read: " + *own.unreadable);
    std::error_code why;
    const auto aside = setAside(m_file, why);
    m_persistBlocked = !aside;
    if (aside) {
      // What the damage spared goes on as the user set it, and is on disk again at once.
      m_values = readBack(own.text);
      m_setAside = SetAside{*aside, m_values.size()};
      platformLog(LogLevel::Warn,
                  "UserDefaults: read back " + std::to_string(m_values.size()) + " setting(s) from the damaged file");
      if (!m_values.empty()) persistLocked();
    } else {
      platformLog(LogLevel::Error, "UserDefaults: could not set " + m_file.string() + " aside (" + why.message() +
                                       "); changes are kept in memory until it can be");
      // Read back once the file can be moved: this run's changes go over it.
      m_damagedText = std::move(own.text);
    }
  }
  if (m_managedFile.empty()) return;
  auto managed = readObject(m_managedFile);
  if (managed.unreadable) {
    // The organisation's file is not ours to move, and a setting it enforces must not switch
    // off because the file is damaged.
    platformLog(LogLevel::Error, "UserDefaults: managed settings " + m_managedFile.string() + " could not be read (" +
                                     *managed.unreadable + "); enforcing Local Mode");
    m_managed[settings::kLocalModeEnabled.key()] = true;
    return;
  }
  for (const auto& key : enforceableKeys()) {
    if (!managed.object.contains(key)) continue;
    const auto& v = managed.object[key];
    if (v.is_boolean()) {
      m_managed[key] = v;
      continue;
    }
    // Every enforceable key is a switch: a value that is not true or false ("yes", 1) still says
    // the organisation manages it, so it fails closed, as a damaged file does.
    platformLog(LogLevel::Error, "UserDefaults: managed setting " + key + " in " + m_managedFile.string() +
                                     " is not true or false; enforcing Local Mode");
    m_managed[settings::kLocalModeEnabled.key()] = true;
  }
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
  if (v->is_number_unsigned()) {
    // Past INT64_MAX the signed read would wrap to a negative number.
    const uint64_t u = v->get<uint64_t>();
    return u > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : int64_t(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  // A float outside int64_t's range has no defined cast (1e300 came out as INT64_MIN): clamp it.
  const double d = v->get<double>();
  if (std::isnan(d)) return fallback;
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

double UserDefaults::doubleValue(const std::string& key, double fallback) const {
  auto v = value(key);
  return v && v->is_number() ? v->get<double>() : fallback;
}

std::string UserDefaults::string(const std::string& key, const std::string& fallback) const {
  auto v = value(key);
  return v && v->is_string() ? v->get<std::string>() : fallback;
}

namespace {

std::string base64(const std::vector<uint8_t>& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t v = uint32_t(in[i]) << 16;
    if (i + 1 < in.size()) v |= uint32_t(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= in[i + 2];
    out += t[(v >> 18) & 63];
    out += t[(v >> 12) & 63];
    out += i + 1 < in.size() ? t[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? t[v & 63] : '=';
  }
  return out;
}

std::optional<std::vector<uint8_t>> unbase64(const std::string& in) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (in.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    int a = val(in[i]), b = val(in[i + 1]);
    int c = in[i + 2] == '=' ? 0 : val(in[i + 2]);
    int d = in[i + 3] == '=' ? 0 : val(in[i + 3]);
    if (a < 0 || b < 0 || c < 0 || d < 0) return std::nullopt;
    uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (in[i + 2] != '=') out.push_back(static_cast<uint8_t>(v >> 8));
    if (in[i + 3] != '=') out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

}  // namespace

std::optional<std::vector<uint8_t>> UserDefaults::data(const std::string& key) const {
  auto v = value(key);
  if (!v || !v->is_object() || v->size() != 1 || !v->contains("data") || !(*v)["data"].is_string()) return std::nullopt;
  return unbase64((*v)["data"].get<std::string>());
}

bool UserDefaults::setData(const std::string& key, const std::vector<uint8_t>& bytes) {
  return set(key, nlohmann::json{{"data", base64(bytes)}});
}

std::string UserDefaults::setAsideData(const std::string& key, const std::vector<uint8_t>& bytes) {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string stem = key + ".unreadable-" + std::to_string(secs);
  std::string target = stem;
  for (int n = 1; contains(target); ++n) {
    // The same bytes set aside again (a second load in the same second) keep their one copy.
    if (data(target) == bytes) return target;
    target = stem + "-" + std::to_string(n);
  }
  setData(target, bytes);
  return target;
}

std::optional<std::string> UserDefaults::setAsideIfNotData(const std::string& key) {
  const auto stored = value(key);
  if (!stored || data(key) || isManaged(key)) return std::nullopt;
  // Parsed from the file or set by this process, the value is valid UTF-8: its text is exact.
  const std::string text = stored->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string aside = setAsideData(key, std::vector<uint8_t>(text.begin(), text.end()));
  remove(key);
  return aside;
}

std::vector<std::string> UserDefaults::keys() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> out;
  for (auto it = m_values.begin(); it != m_values.end(); ++it) out.push_back(it.key());
  for (auto it = m_managed.begin(); it != m_managed.end(); ++it)
    if (!m_values.contains(it.key())) out.push_back(it.key());
  return out;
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
  if (m_persistBlocked) {
    // The damaged file is never written over; each save tries again to move it, and until it
    // moves the changes wait on the board like any the disk refused.
    std::error_code why;
    const auto aside = setAside(m_file, why);
    // Gone meanwhile: nothing is left to write over.
    if (!aside && why != std::errc::no_such_file_or_directory) {
      const Error refused =
          Error::of(FileError::WriteFailed, i18n("Could not save %1.", m_file.filename().string()),
                    m_file.string() + " could not be set aside: " + why.message(), writeFailureCause(why.value()));
      if (m_unsaved->failed(refused))
        platformLog(LogLevel::Error, "UserDefaults: change kept in memory only; " + refused.detail);
      return;
    }
    m_persistBlocked = false;
    auto spared = readBack(m_damagedText);
    for (auto& [key, v] : spared.items())
      if (!m_values.contains(key)) m_values[key] = std::move(v);
    m_damagedText.clear();
  }
  const std::string text = m_values.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  if (text.size() > kMaxFileBytes) {
    // A file the next start could not read would be set aside with everything in it.
    platformLog(LogLevel::Error, "UserDefaults: settings would take " + std::to_string(text.size()) +
                                     " bytes, over the limit of " + std::to_string(kMaxFileBytes) +
                                     "; change kept in memory only");
    return;
  }
  if (auto folder = m_file.parent_path(); !folder.empty()) (void)createPrivateFolder(folder);
  auto written = writeFileAtomically(m_file, text, 0600);
  if (written) {
    m_unsaved->saved();
    return;
  }
  // The values stay in memory; the board has them written again.
  if (m_unsaved->failed(written.error()))
    platformLog(LogLevel::Error, "UserDefaults: " + written.error().detail + "; kept to be written again");
}

void UserDefaults::changed(const std::string& key) { m_observers.post(key); }

NotificationCenter::Token UserDefaults::observe(Observer observer) {
  return m_observers.addObserver({}, [o = std::move(observer)](const Notification& n) { o(n.name); });
}

void UserDefaults::removeObserver(NotificationCenter::Token token) { m_observers.removeObserver(token); }

}  // namespace dorvu
