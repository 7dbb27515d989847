#include "ui/kit/text_focus.h"

#include <QVariant>
#include <QWidget>

namespace dorvu::ui {

bool takesTypedText(const QWidget* widget) {
  if (!widget || !widget->isEnabled() || !widget->isVisible()) return false;
  // Qt's editors take input-method text exactly while they can be typed into; a read-only one
  // turns it off, and buttons, lists and labels never have it.
  if (!widget->testAttribute(Qt::WA_InputMethodEnabled)) return false;
  if (!widget->inputMethodQuery(Qt::ImEnabled).toBool()) return false;
  const QVariant readOnly = widget->inputMethodQuery(Qt::ImReadOnly);
  return !(readOnly.isValid() && readOnly.toBool());
}

}  // namespace dorvu::ui
