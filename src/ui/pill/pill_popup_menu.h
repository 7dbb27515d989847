#pragma once

#include <QPointer>
#include <QPropertyAnimation>
#include <QRect>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A small dark menu beside the pill: rows with a title, an optional grey second line and a check
// mark on the selected one. It opens above its anchor in the lower half of the screen and below
// it otherwise, and closes on a choice or a click anywhere else.
namespace dorvu::ui {

struct PillMenuItem {
  std::string title;
  std::optional<std::string> subtitle;
  bool isSelected = false;
  std::function<void()> action;
};

// Where the menu goes (screen coordinates, y down).
QPoint pillMenuOrigin(QRect anchor, QSize size, QRect screen, QRect available);
// The hairlines between the rows, in the menu's coordinates: under every row but the last,
// inset 12 points from either side.
std::vector<QRectF> pillMenuSeparators(int rows, int rowHeight, int width);

class PillPopupMenu {
 public:
  ~PillPopupMenu();
  void show(std::vector<PillMenuItem> items, QRect anchor, int width);
  void close();
  bool isOpen() const { return m_window != nullptr; }
  QWidget* window() const { return m_window; }
  QRect anchor() const { return m_anchor; }
  // The latest fade: the menu's own coming in over 0.15 s, or, once it closed, a picture of it
  // going over 0.12 s where it stood (the menu itself closes at once, so the click that closed
  // it still reaches what it was meant for). None under reduced motion.
  QPropertyAnimation* fade() const { return m_fade; }

 private:
  QPointer<QWidget> m_window;
  QPointer<QPropertyAnimation> m_fade;
  QRect m_anchor;
};

}  // namespace dorvu::ui
