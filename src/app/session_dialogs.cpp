/*
 * Asks a session's question in a modal box that blocks until it is answered, and sets up its save
 * dialog, whose outcome goes to the callback handed on to openFilePanel.
 */
#include "app/session_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

#include "app/file_panel.h"
#include "platform/interface_text.h"
#include "ui/kit/interface_text.h"

namespace dorvu::app {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
// A button's "&" would mark the next letter as its key ("Save & End…" showed "Save _End…").
QString buttonText(const std::string& title) { return qs(title).replace(QLatin1Char('&'), QStringLiteral("&&")); }
}  // namespace

// Returns the clicked button's index in alert.buttons: with {"Save", "Cancel"}, Cancel gives 1. An
// empty list gives -1, as Qt then adds an OK button of its own that matches no entry.
int runSessionAlert(const SessionAlert& alert) {
  QMessageBox box(QApplication::activeWindow());
  box.setIcon(QMessageBox::Information);
  box.setText(qs(alert.message));
  box.setInformativeText(qs(alert.informative));
  std::vector<QAbstractButton*> buttons;
  for (const auto& title : alert.buttons) {
    // Found by its translated text, so the alert's title must come from the same translation. The
    // reject role lets Escape or closing the box count as Cancel.
    const bool cancel = title == i18nc("Alert button", "Cancel");
    buttons.push_back(box.addButton(buttonText(title), cancel ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
  }
  if (!buttons.empty()) box.setDefaultButton(static_cast<QPushButton*>(buttons.front()));
  box.exec();
  for (size_t i = 0; i < buttons.size(); ++i)
    if (box.clickedButton() == buttons[i]) return int(i);
  return -1;
}

void beginSessionSavePanel(const SessionSavePanel& panel,
                           std::function<void(std::optional<std::filesystem::path>)> done) {
  auto* dialog = new QFileDialog(QApplication::activeWindow(), qs(panel.title));
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilters({ui::qi18nc("File dialog: file type", "Plain text (*.txt)")});
  // A name typed without a suffix gets one: "minutes" becomes "minutes.txt".
  dialog->setDefaultSuffix(QStringLiteral("txt"));
  dialog->setDirectory(QDir::homePath());
  dialog->selectFile(qs(panel.fileName));
  openFilePanel(dialog, std::move(done));
}

}  // namespace dorvu::app
