#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <vector>

#include "app/shell_ports.h"
#include "ui/main/shortcut.h"

class QLabel;

namespace dorvu::app {

// The key recorder, "Set Shortcut": four presets, then the next key combination pressed, or a
// lone modifier key let go on its own, shown as keycaps a moment before it is taken. Keys that
// only type, or that the recording's refusal names, are told in red in place of the rules for a
// few seconds. While it is open it holds the whole keyboard, so that keys the desktop keeps for
// itself (Alt+Space opens the window menu of openbox) reach it and can be told.
class ShortcutRecorderWindow final : public QDialog {
 public:
  explicit ShortcutRecorderWindow(ShortcutRecording recording);

  // How long the keycaps of a taken shortcut show before the window closes with it.
  static constexpr int kAcceptShowMs = 400;
  static constexpr int kPresetShowMs = 300;
  // How long a refusal stands in place of the rules.
  static constexpr int kRefusalMs = 3000;

  // The accepted keys once the window has closed with them.
  std::optional<ui::Shortcut> result;
  // The refusal shown in place of the rules, if any.
  QString message() const;
  // The keycaps line and the rules line as shown.
  QString keycaps() const;
  QString hint() const;
  // The rules the hint line shows when no refusal does.
  static QString rulesText(bool allowsLoneKeys);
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
  void refuse(const QString& text);
  void showHint(const QString& text, bool refusal);
  void take(const ui::Shortcut& shortcut, int showMs);
  QString capsOf(const ui::Shortcut& shortcut) const;

  ShortcutRecording m_recording;
  QLabel* m_label;
  QLabel* m_hint;
  QString m_hintText;
  QString m_refusal;
  int m_refusalGeneration = 0;
  // The modifier key pressed alone and not yet let go, which counts as a tap when let go.
  std::optional<int> m_loneModifier;
  // Every modifier key down now, by stored key code.
  std::vector<int> m_heldModifiers;
  bool m_taking = false;
  bool m_holdsKeyboard = false;
};

}  // namespace dorvu::app
