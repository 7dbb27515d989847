#pragma once

#include <QDialog>
#include <QString>
#include <functional>

// Shown each time "Hold Fn to talk" is switched on: holding the key that stands in for Fn here
// also reaches any other program that listens to that key alone. It stores nothing.
namespace dorvu::ui {

class DictationCollisionNotice : public QDialog {
 public:
  // `keyName` is the key that stands in for Fn here ("Right Ctrl").
  explicit DictationCollisionNotice(const QString& keyName = QStringLiteral("Right Ctrl"), QWidget* parent = nullptr);
  // Opens the notice over `parent` as a window-modal sheet; it deletes itself when closed.
  static DictationCollisionNotice* present(QWidget* parent, const QString& keyName = QStringLiteral("Right Ctrl"));

 protected:
  // Return presses "Got it".
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace dorvu::ui
