#include "ui/kit/app_icon.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>

#include "modes/installed_apps.h"
#include "platform/desktop_apps.h"
#include "platform/focus/window_icon.h"
#include "platform/focus/window_identity.h"

namespace dorvu::ui {

namespace {

// Big enough for the pill's slot and the cards on a screen of twice the density.
constexpr int kWantedIconSide = 48;

std::optional<QImage> iconOnTheDisplay(const std::string& desktopId) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return std::nullopt;
  const auto icon = focus::runningWindowIcon(desktopId, kWantedIconSide, focus::desktopEntryDirs());
  if (!icon) return std::nullopt;
  QImage image(icon->width, icon->height, QImage::Format_ARGB32);
  for (int y = 0; y < icon->height; ++y)
    std::copy_n(icon->argb.begin() + ptrdiff_t(y) * icon->width, icon->width,
                reinterpret_cast<uint32_t*>(image.scanLine(y)));
  return image;
}

}  // namespace

std::optional<QIcon> appIcon(const std::string& desktopId, const std::vector<std::filesystem::path>& folders,
                             std::map<std::string, QIcon>& cache, const RunningIcon& running) {
  if (auto it = cache.find(desktopId); it != cache.end()) return it->second;
  QIcon icon;
  if (const auto entry = desktop::desktopEntryPath(desktopId, folders))
    if (const auto name = desktop::desktopEntryValue(*entry, "Icon"); name && !name->empty()) {
      const QString value = QString::fromStdString(*name);
      std::error_code ec;
      if (!value.startsWith(QLatin1Char('/'))) icon = QIcon::fromTheme(value);
      else if (std::filesystem::is_regular_file(*name, ec)) icon = QIcon(value);
    }
  // Without an entry's icon, the one the program's running window carries. It comes second: some
  // window managers (openbox) put a stand-in of their own on every window that brought none.
  const std::string stem = desktopId.ends_with(".desktop") ? desktopId.substr(0, desktopId.size() - 8) : desktopId;
  if (icon.isNull())
    if (const auto image = running ? running(stem) : std::nullopt; image && !image->isNull())
      icon = QIcon(QPixmap::fromImage(*image));
  if (icon.isNull()) return std::nullopt;
  cache.emplace(desktopId, icon);
  return icon;
}

std::optional<QIcon> appIcon(const std::string& desktopId) {
  // Interface code only, on the main thread: the cache needs no lock.
  static std::map<std::string, QIcon> cache;
  return appIcon(desktopId, desktop::applicationFolders(), cache, iconOnTheDisplay);
}

std::optional<QIcon> iconOfApp(const std::string& app) {
  // A program that is not installed may still run, by the desktop id its window gives.
  const auto id = InstalledApps::installedDesktopId(app, desktop::applicationFolders());
  return appIcon((id ? *id : app) + ".desktop");
}

}  // namespace dorvu::ui
