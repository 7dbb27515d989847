#include "ui/kit/app_icon.h"

#include "modes/installed_apps.h"
#include "platform/desktop_apps.h"

namespace dorvu::ui {

std::optional<QIcon> appIcon(const std::string& desktopId, const std::vector<std::filesystem::path>& folders,
                             std::map<std::string, QIcon>& cache) {
  if (auto it = cache.find(desktopId); it != cache.end()) return it->second;
  const auto entry = desktop::desktopEntryPath(desktopId, folders);
  if (!entry) return std::nullopt;
  const auto name = desktop::desktopEntryValue(*entry, "Icon");
  if (!name || name->empty()) return std::nullopt;
  QIcon icon;
  const QString value = QString::fromStdString(*name);
  std::error_code ec;
  if (value.startsWith(QLatin1Char('/'))) {
    if (std::filesystem::is_regular_file(*name, ec)) icon = QIcon(value);
  } else {
    icon = QIcon::fromTheme(value);
  }
  if (icon.isNull()) return std::nullopt;
  cache.emplace(desktopId, icon);
  return icon;
}

std::optional<QIcon> appIcon(const std::string& desktopId) {
  // Interface code only, on the main thread: the cache needs no lock.
  static std::map<std::string, QIcon> cache;
  return appIcon(desktopId, desktop::applicationFolders(), cache);
}

std::optional<QIcon> iconOfApp(const std::string& app) {
  const auto id = InstalledApps::installedDesktopId(app, desktop::applicationFolders());
  return id ? appIcon(*id + ".desktop") : std::nullopt;
}

}  // namespace dorvu::ui
