#pragma once

#include <QPointer>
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
  StatusPanelView(const StatusPanelModel& model, StatusPanelFocus& focus, std::function<void(PanelAction)> perform,
                  std::optional<std::string> expanded, std::function<void(std::optional<std::string>)> expandedChanged,
                  QWidget* parent = nullptr);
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
};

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

 private:
  void rebuild();
  void fitToContent(bool keepTop);

  QPointer<QWidget> m_window;
  std::unique_ptr<StatusPanelModel> m_model;
  std::unique_ptr<StatusPanelFocus> m_focus;
  std::optional<std::string> m_expanded;
  QPointer<StatusPanelView> m_view;
};

// Where the panel's window goes: under the anchor, kept inside the screen's available area;
// without an anchor, at the pointer.
QPoint statusPanelOrigin(QRect anchor, QPoint pointer, QSize size, QRect available);

}  // namespace dorvu::ui
