#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/main/status_panel_model.h"

class QVBoxLayout;

// The status panel: a small floating card under the tray icon with the recording in progress,
// actions, shortcut tiles, the mode and language pickers and a quit row.
namespace dorvu::ui {

class StatusPanelView : public QWidget {
 public:
  // shownExpanded: the open picker of the view this one replaces; a chevron that changed turns.
  StatusPanelView(const StatusPanelModel& model, StatusPanelFocus& focus, std::function<void(PanelAction)> perform,
                  std::optional<std::string> expanded, std::function<void(std::optional<std::string>)> expandedChanged,
                  std::optional<std::string> shownExpanded = std::nullopt, QWidget* parent = nullptr);
  static constexpr int kCardWidth = 300;
  static constexpr int kMargin = 16;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void build();
  const StatusPanelModel& m_model;
  StatusPanelFocus& m_focus;
  std::function<void(PanelAction)> m_perform;
  std::optional<std::string> m_expanded;
  std::function<void(std::optional<std::string>)> m_expandedChanged;
  std::optional<std::string> m_shownExpanded;
};

// The card's place while it appears: at `progress` 0 it stands at 98 % of its size, hanging from
// the middle of its top edge, and grows to its full size at 1.
QRectF statusPanelAppearFrame(const QRectF& card, double progress);

// Owns the one panel window: opens it under the tray icon (or at the pointer when the tray
// gives no place), keeps it current while open, and runs a chosen action only once the panel
// has closed.
class StatusPanelController {
 public:
  StatusPanelController();
  ~StatusPanelController();

  // anchor: the tray icon's rectangle on the screen; empty when the tray does not say.
  void show(StatusPanelModel model, QRect anchor);
  void refresh(StatusPanelModel model);
  void close(PanelAction then = {});
  bool isOpen() const { return m_window != nullptr; }
  QWidget* window() const { return m_window; }
  StatusPanelFocus* focus() const { return m_focus.get(); }

  // Runs the focused row's action, as Return does.
  void activateFocused();

  // Runs the action of the row with this id, as a click on it does.
  void activateRow(std::string_view id);

  // Closes the panel, then runs the model's quit action (the footer's button and Ctrl+Q).
  void quit();

  // Called when the window went away by itself (an outside click).
  void windowClosed();

  // The tray icon's place on the screen and its click handler. The open pop-up holds the pointer,
  // so a press on the icon reaches the panel instead; it is handed on as the icon's own click.
  void setTrayIcon(std::function<QRect()> area, std::function<void(bool rightClick)> clicked);
  // A press outside the panel: true when it was on the tray icon and was handled as its click.
  bool pressedOutside(QPoint global, Qt::MouseButton button);

  // The window in front as the window manager says, 0 for none: the panel notes the one it
  // opens over, and a chosen action waits, at most kBackInFrontWithinMs, for it to be in front
  // again, so that an action for the program the user was in (reading its selection) finds it
  // there and not the panel. The desktop's by default; tests give their own.
  std::function<unsigned long()> frontWindow;
  static constexpr int kBackInFrontWithinMs = 1000;

 private:
  void rebuild();
  void fitToContent(bool keepTop);

  QPointer<QWidget> m_window;
  std::unique_ptr<StatusPanelModel> m_model;
  std::unique_ptr<StatusPanelFocus> m_focus;
  std::optional<std::string> m_expanded;
  std::optional<std::string> m_shownExpanded;  // the open picker of the view on screen
  QPointer<StatusPanelView> m_view;
  std::function<QRect()> m_trayArea;
  std::function<void(bool)> m_trayClicked;
  unsigned long m_openedOver = 0;
};

// Where the parts of an action row stand, left to right: the symbol's 18-point frame, the title,
// a flexible space of at least 12 points, then the badge and the shortcut, 10 points between
// each and 10 points in from either edge. Empty widths mean the row has no such part. Given the
// title's own width, a shortcut beside which the title would not stand whole is left out: the
// title says what the row does, and the keys stand in Settings too.
struct PanelRowLayout {
  QRectF symbol;
  QRectF title;
  std::optional<QRectF> badge;
  std::optional<QRectF> shortcut;
};
PanelRowLayout panelRowLayout(QSizeF size, std::optional<double> badgeWidth, std::optional<double> shortcutWidth,
                              std::optional<double> titleWidth = std::nullopt);

// The text of a notice cut to at most two lines of `width` points, the second ending in "…" when
// more would follow; the lines are joined with a line break.
QString noticeLines(const QString& text, const QFont& font, double width);

// Where the panel's window goes: under the anchor, kept inside the screen's available area;
// without an anchor, at the pointer.
QPoint statusPanelOrigin(QRect anchor, QPoint pointer, QSize size, QRect available);

}  // namespace dorvu::ui
