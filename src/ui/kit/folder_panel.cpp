#include "ui/kit/folder_panel.h"

#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QLineEdit>

#include "ui/kit/file_dialog_message.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

namespace {

// Qt's own dialog, so that the message and the typed path are ours to handle on every desktop.
class FolderPanel final : public QFileDialog {
 public:
  FolderPanel(QWidget* parent, const QString& message, const QString& start, const QString& confirm)
      : QFileDialog(parent) {
    setOption(QFileDialog::DontUseNativeDialog);
    setOption(QFileDialog::ShowDirsOnly);
    setFileMode(QFileDialog::Directory);
    setAcceptMode(QFileDialog::AcceptOpen);
    setLabelText(QFileDialog::Accept, confirm);
    setWindowTitle(qi18nc("Open panel: title", "Choose a Folder"));
    if (!start.isEmpty()) setDirectory(start);
    setFileDialogMessage(this, message);
  }

  std::optional<std::filesystem::path> chosen() const { return m_chosen; }

  void accept() override {
    // Qt takes a typed path with a closing slash, or one it has not yet walked into, as the
    // folder shown; the folder the user wrote is the one meant.
    if (auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); edit && !edit->text().trimmed().isEmpty()) {
      QString typed = edit->text().trimmed();
      if (typed.startsWith(QStringLiteral("~/")) || typed == QStringLiteral("~"))
        typed = QDir::homePath() + typed.mid(1);
      const QString full = QDir::isAbsolutePath(typed) ? typed : directory().absoluteFilePath(typed);
      if (QFileInfo(full).isDir()) {
        m_chosen = std::filesystem::path(QDir::cleanPath(full).toStdString());
        QDialog::accept();
        return;
      }
      // A folder that is not there is no choice of the folder shown: Qt's own check says so and
      // keeps the panel open.
      if (!QFileInfo::exists(full)) {
        QFileDialog::accept();
        if (result() == QDialog::Accepted) keepSelected();
        return;
      }
    }
    keepSelected();
    QDialog::accept();
  }

 private:
  // The folder selected in the list, or the one shown when none is.
  void keepSelected() {
    const QStringList files = selectedFiles();
    if (!files.isEmpty() && QFileInfo(files.front()).isDir())
      m_chosen = std::filesystem::path(QDir::cleanPath(files.front()).toStdString());
    else m_chosen = std::filesystem::path(directory().absolutePath().toStdString());
  }

  std::optional<std::filesystem::path> m_chosen;
};

}  // namespace

std::optional<std::filesystem::path> chooseFolder(QWidget* parent, const std::string& message,
                                                  const std::optional<std::filesystem::path>& start,
                                                  const std::string& confirm) {
  FolderPanel panel(
      parent, QString::fromStdString(message), start ? QString::fromStdString(start->string()) : QString(),
      confirm.empty() ? qi18nc("Open panel: confirm button", "Use Folder") : QString::fromStdString(confirm));
  if (panel.exec() != QDialog::Accepted) return std::nullopt;
  return panel.chosen();
}

}  // namespace dorvu::ui
