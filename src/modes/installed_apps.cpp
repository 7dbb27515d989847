#include "modes/installed_apps.h"

#include <algorithm>

#include "platform/desktop_apps.h"
#include "platform/focus/app_ids.h"
#include "storage/stats_store.h"

namespace dorvu::InstalledApps {

std::vector<std::string> desktopIds(const std::string& app) {
  std::vector<std::string> ids = focus::desktopIdsForBundleId(app);
  if (std::find(ids.begin(), ids.end(), app) == ids.end()) ids.push_back(app);
  return ids;
}

std::optional<std::string> installedDesktopId(const std::string& app,
                                              const std::vector<std::filesystem::path>& folders) {
  if (app.empty()) return std::nullopt;
  for (const auto& id : desktopIds(app)) {
    if (desktop::desktopEntryPath(id + ".desktop", folders)) return id;
    // Some entries are named in lower case while windows report their class capitalised.
    std::string lower = id;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower != id && desktop::desktopEntryPath(lower + ".desktop", folders)) return lower;
  }
  return std::nullopt;
}

bool isInstalled(const std::string& app, const std::vector<std::filesystem::path>& folders) {
  return installedDesktopId(app, folders).has_value();
}

std::string displayName(const std::string& app, const std::vector<std::filesystem::path>& folders) {
  if (const auto id = installedDesktopId(app, folders))
    if (const auto entry = desktop::desktopEntryPath(*id + ".desktop", folders))
      if (auto name = desktop::desktopEntryValue(*entry, "Name"); name && !name->empty()) return *name;
  return StatsStore::appName(app);
}

std::string appForDesktopEntry(const std::filesystem::path& entry) {
  std::string id = entry.filename().string();
  if (id.ends_with(".desktop")) id.resize(id.size() - 8);
  return focus::bundleIdForDesktopId(id).value_or(id);
}

}  // namespace dorvu::InstalledApps
