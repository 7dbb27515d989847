#include "ui/kit/file_manager.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <QUrl>

#include "platform/dbus/file_manager1.h"
#include "platform/outside_calls.h"

namespace dorvu::ui {

namespace {
QUrl fileUrl(const std::filesystem::path& p) { return QUrl::fromLocalFile(QString::fromStdString(p.string())); }
}  // namespace

void revealInFileManager(const std::vector<std::filesystem::path>& files) {
  if (files.empty()) return;
  std::vector<std::string> uris;
  for (const auto& f : files) uris.push_back(fileUrl(f).toString().toStdString());
  // The file manager may have to start, or the bus not answer: asked on a thread of its own, and
  // the folder is opened instead when it does not answer within two seconds.
  OutsideCalls::start([uris = std::move(uris), folder = files.front().parent_path()] {
    if (platform::dbus::showItemsInFileManager(uris)) return;
    if (auto* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(
          app, [folder] { openFolder(folder); }, Qt::QueuedConnection);
  });
}

void revealInFileManager(const std::string& file) { revealInFileManager(std::vector<std::filesystem::path>{file}); }

void openFolder(const std::filesystem::path& folder) { QDesktopServices::openUrl(fileUrl(folder)); }

void beep() { QApplication::beep(); }

}  // namespace dorvu::ui
