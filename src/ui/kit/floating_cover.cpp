/*
 * Gathers the frames of marked top-level windows and works out how much of an area's right side
 * they take.
 */
#include "ui/kit/floating_cover.h"

#include <QApplication>
#include <QVariant>
#include <QWidget>
#include <algorithm>

namespace dorvu::ui {

std::vector<QRect> floatingWindowRects() {
  std::vector<QRect> out;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible() && window->property(kFloatsOverText).toBool()) out.push_back(window->frameGeometry());
  return out;
}

int coveredRightEdge(const QRect& area, const std::vector<QRect>& floating, int gap) {
  int covered = 0;
  for (const QRect& f : floating) {
    if (!f.intersects(area)) continue;
    // QRect::right() is the last pixel inside, hence the + 1: an area from 0 to 99, a window
    // starting at 80 and a gap of 8 give 99 - 80 + 1 + 8 = 28.
    covered = std::max(covered, area.right() - f.left() + 1 + gap);
  }
  return std::clamp(covered, 0, area.width() / 2);
}

}  // namespace dorvu::ui
