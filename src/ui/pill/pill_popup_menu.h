#pragma once

#include <QPointer>
#include <QRect>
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

class PillPopupMenu {
 public:
  ~PillPopupMenu();
  void show(std::vector<PillMenuItem> items, QRect anchor, int width);
  void close();
  bool isOpen() const { return m_window != nullptr; }
  QWidget* window() const { return m_window; }
  QRect anchor() const { return m_anchor; }

 private:
  QPointer<QWidget> m_window;
  QRect m_anchor;
};

}  // namespace dorvu::ui
