#include "platform/paths.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace dorvu::paths {
namespace {

std::filesystem::path envPath(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return {};
  std::filesystem::path p(v);
  // The XDG rules ignore relative values.
  return p.is_absolute() ? p : std::filesystem::path{};
}

std::filesystem::path home() {
  if (auto h = envPath("HOME"); !h.empty()) return h;
  std::error_code ec;  // TMPDIR may name a folder that is gone
  auto temporary = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : temporary;
}

std::filesystem::path xdg(const char* var, const char* fallbackBelowHome) {
  if (auto p = envPath(var); !p.empty()) return p;
  return home() / fallbackBelowHome;
}

// DORVU_ROOT is Dorvu's own switch for a copy apart from the user's, so unlike the XDG
// variables a relative value counts: it names a folder below the working folder. One that
// cannot be resolved still never falls through to the user's folders: it stays relative.
std::filesystem::path rootFolder() {
  const char* v = std::getenv("DORVU_ROOT");
  if (v == nullptr || *v == '\0') return {};
  std::filesystem::path p(v);
  if (p.is_absolute()) return p;
  std::error_code ec;
  auto resolved = std::filesystem::absolute(p, ec);
  return ec ? p : resolved.lexically_normal();
}

}  // namespace

std::filesystem::path dataFolder() {
  if (auto root = rootFolder(); !root.empty()) return root / "data";
  return xdg("XDG_DATA_HOME", ".local/share") / "Dorvu";
}

std::filesystem::path settingsFolder() {
  if (auto root = rootFolder(); !root.empty()) return root / "config";
  return xdg("XDG_CONFIG_HOME", ".config") / "Dorvu";
}

std::filesystem::path logsFolder() {
  if (auto root = rootFolder(); !root.empty()) return root / "state" / "Logs";
  return xdg("XDG_STATE_HOME", ".local/state") / "Dorvu" / "Logs";
}

std::optional<std::string> pinRoot() {
  const char* v = std::getenv("DORVU_ROOT");
  if (v == nullptr || *v == '\0' || std::filesystem::path(v).is_absolute()) return std::nullopt;
  std::error_code ec;
  const auto resolved = std::filesystem::absolute(v, ec);
  if (ec || !resolved.is_absolute())
    return std::string("DORVU_ROOT is the relative folder \"") + v + "\" and the working folder cannot be read (" +
           ec.message() + "); set it to a full path";
  if (::setenv("DORVU_ROOT", resolved.lexically_normal().c_str(), 1) != 0)
    return std::string("DORVU_ROOT could not be set to the full path of \"") + v + "\"";
  return std::nullopt;
}

std::filesystem::path managedSettingsFile() {
  if (auto p = envPath("DORVU_MANAGED_SETTINGS"); !p.empty()) return p;
  return "/etc/dorvu/managed.json";
}

}  // namespace dorvu::paths
