/*
 * Empties layouts for a rebuild and hands keyboard focus to the replacement control.
 * KeepFocusOverRebuild has to be constructed before clearLayout runs, because hiding the focused
 * widget takes its focus away.
 */
#include "ui/kit/layout_clearing.h"

#include <QApplication>
#include <QLayout>
#include <QWidget>

namespace dorvu::ui {

void retire(QWidget*& widget) {
  if (!widget) return;
  widget->hide();
  widget->deleteLater();
  widget = nullptr;
}

void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) retire(w);
    // Deleting a nested layout does not delete its widgets, so they are retired first.
    if (QLayout* inner = item->layout()) clearLayout(inner);
    delete item;
  }
}

KeepFocusOverRebuild::KeepFocusOverRebuild(QWidget* within) : m_within(within) {
  QWidget* focused = QApplication::focusWidget();
  if (within && focused && within->isAncestorOf(focused) && !focused->objectName().isEmpty()) {
    m_focused = focused;
    m_name = focused->objectName();
  }
}

KeepFocusOverRebuild::~KeepFocusOverRebuild() {
  if (!m_within || m_name.isEmpty()) return;
  // Retired widgets stay children until the event loop deletes them, so the name can match old and
  // new.
  for (auto* made : m_within->findChildren<QWidget*>(m_name))
    if (made != m_focused && !made->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
      made->setFocus(Qt::OtherFocusReason);
      return;
    }
}

}  // namespace dorvu::ui
