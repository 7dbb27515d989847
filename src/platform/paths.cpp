#include "platform/paths.h"

#include <cstdlib>
#include <string>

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
  return std::filesystem::temp_directory_path();
}

std::filesystem::path xdg(const char* var, const char* fallbackBelowHome) {
  if (auto p = envPath(var); !p.empty()) return p;
  return home() / fallbackBelowHome;
}

}  // namespace

std::filesystem::path dataFolder() {
  if (auto root = envPath("DORVU_ROOT"); !root.empty()) return root / "data";
  return xdg("XDG_DATA_HOME", ".local/share") / "Dorvu";
}

std::filesystem::path settingsFolder() {
  if (auto root = envPath("DORVU_ROOT"); !root.empty()) return root / "config";
  return xdg("XDG_CONFIG_HOME", ".config") / "Dorvu";
}

std::filesystem::path logsFolder() {
  if (auto root = envPath("DORVU_ROOT"); !root.empty()) return root / "state" / "Logs";
  return xdg("XDG_STATE_HOME", ".local/state") / "Dorvu" / "Logs";
}

std::filesystem::path managedSettingsFile() {
  if (auto p = envPath("DORVU_MANAGED_SETTINGS"); !p.empty()) return p;
  return "/etc/dorvu/managed.json";
}

}  // namespace dorvu::paths
