#include "ui/kit/layout_clearing.h"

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
    if (QLayout* inner = item->layout()) clearLayout(inner);
    delete item;
  }
}

}  // namespace dorvu::ui
