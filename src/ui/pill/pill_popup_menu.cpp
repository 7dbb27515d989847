#include "ui/pill/pill_popup_menu.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "ui/kit/interface_text.h"
#include "ui/kit/painted_items.h"
#include "ui/kit/reachable_popup.h"
#include "ui/kit/theme.h"

namespace dorvu::ui {

namespace {

QFont menuFont(double size, QFont::Weight weight) {
  QFont f = QApplication::font();
  f.setPixelSize(static_cast<int>(size + 0.5));
  f.setWeight(weight);
  return f;
}

// The picture of a closed menu where it stood, fading out; it takes no clicks.
QPropertyAnimation* fadeOutPicture(QWidget* menu) {
  auto* picture = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                                          Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
  picture->setObjectName(QStringLiteral("pillMenuClosing"));
  picture->setAttribute(Qt::WA_TranslucentBackground);
  picture->setAttribute(Qt::WA_ShowWithoutActivating);
  picture->setAttribute(Qt::WA_TransparentForMouseEvents);
  picture->setAttribute(Qt::WA_DeleteOnClose);
  picture->setPixmap(menu->grab());
  picture->setGeometry(menu->geometry());
  picture->setWindowOpacity(menu->windowOpacity());
  picture->show();
  prepareFloatingWindow(picture, 10);
  auto* fade = new QPropertyAnimation(picture, "windowOpacity", picture);
  fade->setDuration(120);
  fade->setStartValue(menu->windowOpacity());
  fade->setEndValue(0.0);
  QObject::connect(fade, &QPropertyAnimation::finished, picture, &QWidget::close);
  fade->start();
  return fade;
}

// A tool window rather than a pop-up, so that a screen reader reaches it; its painted rows are
// menu items of their own there, each with its press and, on the chosen one, its check.
class MenuWindow : public ReachablePopup, public PaintedItems {
 public:
  MenuWindow(std::vector<PillMenuItem> items, int rowHeight, std::function<void()> closeMenu)
      : ReachablePopup(nullptr, Qt::NoDropShadowWindowHint),
        m_items(std::move(items)),
        m_rowHeight(rowHeight),
        m_close(std::move(closeMenu)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setObjectName(QStringLiteral("pillMenu"));
    setAccessibleName(qi18nc("Pill menu: accessibility label", "Menu"));
    m_grab.setInterval(100);
    QObject::connect(&m_grab, &QTimer::timeout, this, [this] { grab(); });
    installAccessibility(this);
  }
  int paintedItemCount() const override { return static_cast<int>(m_items.size()); }
  Item paintedItem(int index) const override {
    const auto& item = m_items[static_cast<size_t>(index)];
    Item out;
    out.name = QString::fromStdString(item.title);
    out.description = item.subtitle ? QString::fromStdString(*item.subtitle) : QString();
    out.rect = rowRect(index);
    out.pressable = true;
    out.selectable = true;
    out.selected = item.isSelected;
    out.role = QAccessible::MenuItem;
    return out;
  }
  void pressPaintedItem(int index) override { choose(index); }
  QAccessible::Role paintedItemsRole() const override { return QAccessible::PopupMenu; }
  std::function<void()> onClosing;
  QStringList titles() const {
    QStringList out;
    for (const auto& item : m_items) out << QString::fromStdString(item.title);
    return out;
  }

 protected:
  int rowAt(int y) const {
    int row = (y - 6) / m_rowHeight;
    return y >= 6 && row < static_cast<int>(m_items.size()) ? row : -1;
  }
  QRect rowRect(int row) const { return QRect(0, 6 + row * m_rowHeight, width(), m_rowHeight); }
  // Runs the row's action and closes the menu; the menu may be gone once the action ran.
  void choose(int row) {
    if (row < 0 || row >= static_cast<int>(m_items.size())) return;
    auto action = m_items[static_cast<size_t>(row)].action;
    auto closeMenu = m_close;
    if (action) action();
    if (closeMenu) closeMenu();
  }
  // The keyboard walks the rows as the pointer does: up and down move the highlight, Return or
  // Space chooses it, Escape closes.
  void keyPressEvent(QKeyEvent* event) override {
    const int rows = static_cast<int>(m_items.size());
    switch (event->key()) {
      case Qt::Key_Down:
      case Qt::Key_Up:
        if (rows > 0) {
          const int step = event->key() == Qt::Key_Down ? 1 : rows - 1;
          m_hover = m_hover < 0 ? (event->key() == Qt::Key_Down ? 0 : rows - 1) : (m_hover + step) % rows;
          update();
        }
        return;
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Space:
        if (m_hover >= 0) choose(m_hover);
        return;
      default: ReachablePopup::keyPressEvent(event);
    }
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath bg;
    bg.addRoundedRect(rect(), 10, 10);
    painter.fillPath(bg, Qt::black);
    bool subtitles = m_rowHeight == 40;
    for (size_t i = 0; i < m_items.size(); ++i) {
      const auto& item = m_items[i];
      QRect row(0, 6 + static_cast<int>(i) * m_rowHeight, width(), m_rowHeight);
      if (static_cast<int>(i) == m_hover) painter.fillRect(row, QColor(255, 255, 255, 20));
      int titleY = subtitles ? row.y() + 3 : row.y() + (m_rowHeight - 15) / 2;
      painter.setFont(menuFont(11, item.isSelected ? QFont::DemiBold : QFont::Medium));
      painter.setPen(item.isSelected ? QColor(Qt::white) : QColor(255, 255, 255, 204));
      QRect title(28, titleY, width() - 36, 15);
      painter.drawText(
          title, Qt::AlignLeft | Qt::AlignVCenter,
          painter.fontMetrics().elidedText(QString::fromStdString(item.title), Qt::ElideRight, title.width()));
      if (item.isSelected) {
        painter.setPen(Qt::white);
        painter.setFont(menuFont(11, QFont::Medium));
        painter.drawText(QRect(10, titleY, 14, 15), Qt::AlignCenter, QStringLiteral("✓"));
      }
      if (subtitles && item.subtitle) {
        painter.setFont(menuFont(9.5, QFont::Normal));
        painter.setPen(QColor(255, 255, 255, item.isSelected ? 128 : 89));
        // The second line stands 4 points above the row's bottom.
        QRect sub(28, row.y() + m_rowHeight - 4 - 13, width() - 36, 13);
        painter.drawText(
            sub, Qt::AlignLeft | Qt::AlignVCenter,
            painter.fontMetrics().elidedText(QString::fromStdString(*item.subtitle), Qt::ElideRight, sub.width()));
      }
    }
    for (const QRectF& line : pillMenuSeparators(static_cast<int>(m_items.size()), m_rowHeight, width()))
      painter.fillRect(line, QColor::fromRgbF(1, 1, 1, 0.06f));
  }
  void closeEvent(QCloseEvent* event) override {
    // Closed by a choice, by its owner or by a click outside it: the picture fades where it was.
    if (isVisible() && onClosing) onClosing();
    ReachablePopup::closeEvent(event);
  }
  // The menu opens over another program's window, from the pill, which takes no focus: the
  // window manager may not make it the active one. It holds the keyboard and the pointer while
  // open, as a pop-up does, so that Escape and a press anywhere else still reach it.
  // The server grants the grabs only once the window is mapped, which comes after it shows, and
  // the window manager's focus changes can take them back: it asks again until it closes (asking
  // while they are ours already changes nothing).
  void showEvent(QShowEvent* event) override {
    ReachablePopup::showEvent(event);
    grab();
    m_grab.start();
  }
  void hideEvent(QHideEvent* event) override {
    m_grab.stop();
    ReachablePopup::hideEvent(event);
  }
  void grab() {
    // Not in the middle of a click: the grab would take the release from what it belongs to.
    if (!isVisible() || !windowHandle() || QApplication::mouseButtons() != Qt::NoButton) return;
    windowHandle()->setKeyboardGrabEnabled(true);
    windowHandle()->setMouseGrabEnabled(true);
  }
  void mousePressEvent(QMouseEvent* event) override {
    // While the pointer is held, presses elsewhere arrive here.
    if (!rect().contains(event->position().toPoint())) {
      if (m_close) m_close();
      else close();
      return;
    }
    ReachablePopup::mousePressEvent(event);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    int row = rowAt(static_cast<int>(event->position().y()));
    if (row != m_hover) {
      m_hover = row;
      update();
    }
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    int row = rowAt(static_cast<int>(event->position().y()));
    if (row < 0 || !rect().contains(event->position().toPoint())) return;
    choose(row);
  }

 private:
  std::vector<PillMenuItem> m_items;
  int m_rowHeight;
  std::function<void()> m_close;
  int m_hover = -1;
  QTimer m_grab;
};

}  // namespace

std::vector<QRectF> pillMenuSeparators(int rows, int rowHeight, int width) {
  std::vector<QRectF> lines;
  for (int i = 0; i + 1 < rows; ++i) lines.emplace_back(12, 6 + (i + 1) * rowHeight, width - 24, 0.5);
  return lines;
}

QPoint pillMenuOrigin(QRect anchor, QSize size, QRect screen, QRect available) {
  int y;
  if (anchor.center().y() < screen.center().y()) {
    y = anchor.bottom() + 1 + 6;  // upper half: below the anchor
  } else {
    y = anchor.top() - 6 - size.height();
    if (y < screen.top()) y = anchor.bottom() + 1 + 6;
  }
  y = std::min(y, available.bottom() + 1 - 4 - size.height());
  int x = anchor.center().x() + 1 - size.width() / 2;
  x = std::max(x, available.left() + 4);
  x = std::min(x, available.right() + 1 - size.width() - 4);
  return {x, y};
}

PillPopupMenu::~PillPopupMenu() {
  if (m_window) {
    static_cast<MenuWindow*>(m_window.data())->onClosing = nullptr;
    delete m_window;
  }
}

void PillPopupMenu::show(std::vector<PillMenuItem> items, QRect anchor, int width) {
  close();
  m_anchor = anchor;
  bool subtitles = false;
  for (const auto& item : items) subtitles = subtitles || item.subtitle.has_value();
  int rowHeight = subtitles ? 40 : 26;
  QSize size(width, rowHeight * static_cast<int>(items.size()) + 12);
  QScreen* screen = QGuiApplication::screenAt(anchor.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  QRect s = screen ? screen->geometry() : QRect();
  QRect v = screen ? screen->availableGeometry() : QRect();
  auto* window = new MenuWindow(std::move(items), rowHeight, [this] { close(); });
  window->setGeometry(QRect(pillMenuOrigin(anchor, size, s, v), size));
  window->onClosing = [this, window] {
    if (!Theme::shared().reducesMotion()) m_fade = fadeOutPicture(window);
  };
  m_window = window;
  m_fade = nullptr;
  const bool still = Theme::shared().reducesMotion();
  window->setWindowOpacity(still ? 1.0 : 0.0);
  window->show();
  prepareFloatingWindow(window, 10);
  if (!still) {
    auto* fade = new QPropertyAnimation(window, "windowOpacity", window);
    fade->setDuration(150);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    QObject::connect(fade, &QPropertyAnimation::finished, window, [window] { window->setWindowOpacity(1.0); });
    fade->start();
    m_fade = fade;
  }
}

void PillPopupMenu::close() {
  if (m_window) {
    QPointer<QWidget> window = m_window;
    m_window = nullptr;
    window->close();
  }
}

}  // namespace dorvu::ui
