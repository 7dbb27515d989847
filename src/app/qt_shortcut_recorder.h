#pragma once

#include <QDialog>
#include <optional>
#include <string>

#include "ui/main/shortcut.h"

class QLabel;

namespace dorvu::app {

// The key recorder: a small modal window that takes the next key combination, or a lone
// modifier key let go on its own, and refuses what only types. `offerFn` adds the Fn choices.
class ShortcutRecorderWindow final : public QDialog {
 public:
  ShortcutRecorderWindow(const std::string& title, const ui::Shortcut& current, bool offerFn);

  // The accepted keys once the window has closed with them.
  std::optional<ui::Shortcut> result;
  // The refusal shown under the prompt, if any.
  QString message() const;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;

 private:
  void judge(const ui::ShortcutVerdict& verdict);
  void take(const ui::Shortcut& shortcut);

  bool m_offerFn;
  QLabel* m_message;
  std::optional<int> m_loneModifier;
};

}  // namespace dorvu::app
