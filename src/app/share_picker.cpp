/*
 * Builds a list of titled actions for a text and shows them as a popup menu; each action captures
 * its own copy of the text, so it can still run after the caller's string is gone.
 */
#include "app/share_picker.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QMenu>
#include <QProcess>
#include <QStringList>

#include "platform/interface_text.h"

namespace dorvu::app {

std::vector<std::string> mailCommand(const std::string& text) { return {"xdg-email", "--body", text}; }

std::vector<ShareChoice> shareChoices(const std::string& text) {
  return {
      {i18nc("Menu item", "Copy"), [text] { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); }},
      {i18nc("Menu item", "Email…"),
       [text] {
         const auto command = mailCommand(text);
         QStringList arguments;
         // Starts at 1 because element 0 is the program, passed separately: for "Hi" the arguments
         // are --body and Hi.
         for (size_t i = 1; i < command.size(); ++i) arguments << QString::fromStdString(command[i]);
         QProcess::startDetached(QString::fromStdString(command[0]), arguments);
       }},
  };
}

void showSharePicker(const std::string& text) {
  QWidget* window = QApplication::activeWindow();
  if (!window) return;
  auto* menu = new QMenu(window);
  // Without this, each closed menu would stay in memory until its parent window is destroyed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (auto& choice : shareChoices(text)) {
    QAction* action = menu->addAction(QString::fromStdString(choice.title));
    // The function is copied because the list of choices ends with the loop, while the click comes
    // later.
    QObject::connect(action, &QAction::triggered, menu, [run = choice.run] { run(); });
  }
  // At the pointer, just below it, as a menu opened by the click that asked for it.
  menu->popup(QCursor::pos() + QPoint(0, 1));
}

}  // namespace dorvu::app
