#pragma once

#include <QWidget>

class QLabel;
#include <functional>
#include <optional>

#include "ui/detail/detail_services.h"
#include "ui/detail/detail_types.h"
#include "ui/kit/theme.h"
#include "ui/transcript/transcript_widgets.h"

class QMenu;
class QVBoxLayout;

// Small views the detail screen is built of: menus drawn from the screen's menu data, buttons
// that open them, cards on the kit's surface, and the desktop's alerts and panels.
namespace dorvu::ui::detail {

// Fills a Qt menu from the screen's menu; chosen items run their actions.
void fillMenu(QMenu* qmenu, const Menu& menu);

// A borderless button that opens a menu built when it opens, from the screen as it stands then.
// With `primary`, a click on the button's own part runs it and the menu opens from its arrow.
class MenuButton final : public FlatButton {
 public:
  MenuButton(const QString& title, AdaptiveColor color, FontToken font, std::function<Menu()> items,
             QWidget* parent = nullptr);
  void setPrimary(std::function<void()> primary) { m_primary = std::move(primary); }
  // The menu of the last opening, for tests; it lives until the next one opens.
  QMenu* lastMenu() const { return m_menu; }
  QMenu* buildMenu();
  void open();

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private:
  int m_pressX = 0;
  std::function<Menu()> m_items;
  std::function<void()> m_primary;
  QMenu* m_menu = nullptr;
};

// A rounded card on the kit's surface, tinted, with an inner margin.
class Card final : public QWidget {
 public:
  explicit Card(std::optional<AdaptiveColor> tint, int margin = 12, QWidget* parent = nullptr);
  QVBoxLayout* column() const { return m_column; }
  void setTint(std::optional<AdaptiveColor> tint) {
    m_tint = tint;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::optional<AdaptiveColor> m_tint;
  QVBoxLayout* m_column = nullptr;
};

// A text label in one colour token and font; its colour can change with the state shown.
class TextLabel final : public QWidget {
 public:
  TextLabel(AdaptiveColor color, FontToken font, bool wraps = false, QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const;
  void setColor(AdaptiveColor color);
  void setTint(std::optional<Tint> tint);
  void setSelectable(bool selectable);
  QLabel* label() const { return m_label; }

 private:
  void restyle();
  QLabel* m_label = nullptr;
  AdaptiveColor m_color;
  std::optional<Tint> m_tint;
  FontToken m_font;
};

// A filled round dot in a colour.
class Dot final : public QWidget {
 public:
  Dot(int size, AdaptiveColor color, QWidget* parent = nullptr);
  void setTint(Tint tint) {
    m_tint = tint;
    update();
  }
  QSize sizeHint() const override { return {m_size, m_size}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int m_size;
  Tint m_tint;
};

// The desktop's alerts and panels over `parent`.
Dialogs desktopDialogs(QWidget* parent);

}  // namespace dorvu::ui::detail
