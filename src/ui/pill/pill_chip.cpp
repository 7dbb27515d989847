/*
 * Sets up a chip that starts hidden and, as the pointer enters or leaves, records the hover and
 * repaints its parent, which must therefore exist.
 */
#include "ui/pill/pill_chip.h"

namespace dorvu::ui {

PillChip::PillChip(QWidget* pill) : QAbstractButton(pill) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_NoSystemBackground);
  hide();
}

void PillChip::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  m_hovered = true;
  parentWidget()->update();
}

void PillChip::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  m_hovered = false;
  parentWidget()->update();
}

}  // namespace dorvu::ui
