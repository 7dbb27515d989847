#pragma once

#include <QDialog>
#include <QString>
#include <vector>

#include "ui/kit/theme.h"

class QAbstractButton;

namespace dorvu::ui {

// A question or a notice in the interface's own look, not the desktop's message box with its
// "?" and "!": a symbol of the kit in the accent colour, the title, the text and the kit's
// buttons, the first one primary and the default. Escape and closing the window answer as the
// button named "Cancel" or "Not Now" (in English or the interface's language) does, or as no
// button (-1) when there is none. Given no buttons, it shows "OK" (index 0), so that a notice can
// always be closed by a button.
class KitAlert final : public QDialog, public Themed {
 public:
  KitAlert(const QString& symbol, const QString& title, const QString& text, const std::vector<QString>& buttons,
           QWidget* parent = nullptr);
  // The index of the button chosen; -1 before one is, or after Escape without a cancel button.
  int chosen() const { return m_chosen; }
  const std::vector<QAbstractButton*>& buttons() const { return m_buttons; }
  void applyTheme() override;

  // Shows one and waits for the answer.
  static int ask(QWidget* parent, const QString& symbol, const QString& title, const QString& text,
                 const std::vector<QString>& buttons);

  // How buttons of these widths sit in `room`: side by side when they fit, else stacked; the
  // width of the buttons' area (the room, or the widest button when it is wider).
  struct ButtonLayout {
    bool stacked = false;
    int width = 0;
  };
  static ButtonLayout buttonLayout(const std::vector<QAbstractButton*>& buttons, int room, int spacing);
  static constexpr int kWidth = 420;
  static constexpr int kMargin = 20;
  static constexpr int kSpacing = 8;

 protected:
  void reject() override;
  // Return takes the default button, as in the desktop's dialogs.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::vector<QAbstractButton*> m_buttons;
  int m_cancel = -1;
  int m_chosen = -1;
};

}  // namespace dorvu::ui
