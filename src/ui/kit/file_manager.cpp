#include "ui/kit/file_manager.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

namespace dorvu::ui {

namespace {
QUrl fileUrl(const std::filesystem::path& p) { return QUrl::fromLocalFile(QString::fromStdString(p.string())); }
}  // namespace

void revealInFileManager(const std::vector<std::filesystem::path>& files) {
  if (files.empty()) return;
  QStringList uris;
  for (const auto& f : files) uris << fileUrl(f).toString();
  auto call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << uris << QString();
  // A desktop without the service answers at once; an unresponsive one gets two seconds.
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
  if (reply.type() == QDBusMessage::ReplyMessage) return;
  openFolder(files.front().parent_path());
}

void revealInFileManager(const std::string& file) { revealInFileManager(std::vector<std::filesystem::path>{file}); }

void openFolder(const std::filesystem::path& folder) { QDesktopServices::openUrl(fileUrl(folder)); }

void beep() { QApplication::beep(); }

}  // namespace dorvu::ui
