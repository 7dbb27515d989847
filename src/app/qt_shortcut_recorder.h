#pragma once

#include <QDialog>
#include <optional>
#include <string>

#include "app/shell_ports.h"
#include "ui/main/shortcut.h"

class QLabel;

namespace dorvu::app {

// The key recorder: a small modal window that takes the next key combination, or a lone
// modifier key let go on its own, and refuses what only types or what the recording's refusal
// names. While it is open it holds the whole keyboard, so that keys the desktop keeps for itself
// (Alt+Space opens the window menu of openbox) reach it and can be told.
class ShortcutRecorderWindow final : public QDialog {
 public:
  explicit ShortcutRecorderWindow(ShortcutRecording recording);

  // The accepted keys once the window has closed with them.
  std::optional<ui::Shortcut> result;
  // The refusal shown under the prompt, if any.
  QString message() const;
  // Whether the window holds the keyboard now.
  bool holdsKeyboard() const { return m_holdsKeyboard; }

 protected:
  bool event(QEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;

 private:
  void holdKeyboard();
  void judge(const ui::ShortcutVerdict& verdict);
  void say(const QString& text);
  void take(const ui::Shortcut& shortcut);

  ShortcutRecording m_recording;
  QLabel* m_message;
  std::optional<int> m_loneModifier;
  bool m_holdsKeyboard = false;
};

}  // namespace dorvu::app
