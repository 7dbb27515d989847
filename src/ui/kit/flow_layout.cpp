/*
 * Wraps items into lines in a single pass, arrange, which serves both measuring and placing, so
 * heightForWidth and setGeometry break lines at the same items. The layout owns its items until
 * takeAt hands one over.
 */
#include "ui/kit/flow_layout.h"

#include <algorithm>

namespace dorvu::ui {

FlowLayout::FlowLayout(int spacing, QWidget* parent) : QLayout(parent), m_gap(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { m_items.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  // The null past the end is what stops the destructor's loop.
  return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::sizeHint() const { return minimumSize(); }

QSize FlowLayout::minimumSize() const {
  QSize size;
  // Widest and tallest are taken separately, so any single item fits on a line of its own.
  for (const QLayoutItem* item : m_items) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  int x = area.x(), y = area.y(), lineHeight = 0;
  bool lineEmpty = true;
  for (QLayoutItem* item : m_items) {
    // An item that reports itself empty, such as a hidden widget, takes neither space nor a gap.
    if (item->isEmpty()) continue;
    const QSize size = item->sizeHint();
    // x + width is one past the item's last pixel: with right() at 99, an item 40 wide fits at x =
    // 60 (100 > 100 is false) and wraps at 61.
    if (!lineEmpty && x + size.width() > area.right() + 1) {
      x = area.x();
      y += lineHeight + m_gap;
      lineHeight = 0;
      lineEmpty = true;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), size));
    x += size.width() + m_gap;
    lineHeight = std::max(lineHeight, size.height());
    lineEmpty = false;
  }
  const QMargins m = contentsMargins();
  // y already contains the top margin through area.y(), so only the bottom one is added.
  return y + lineHeight - rect.y() + m.bottom();
}

}  // namespace dorvu::ui
