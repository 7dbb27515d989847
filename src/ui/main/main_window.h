#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/alive_token.h"
#include "platform/notification_center.h"
#include "ui/kit/widgets.h"
#include "ui/main/main_window_actions.h"
#include "ui/main/navigation.h"
#include "ui/main/sidebar_status.h"

class QVBoxLayout;

namespace dorvu {
class UserDefaults;
}

// The main window: the sidebar card on the left and the page of the selected item on the right.
namespace dorvu::ui {

// What the window needs of the rest of the program. Pages come from the subsystems that own
// them; an item without a page of its own shows its title over an empty state.
struct MainWindowServices {
  UserDefaults* defaults = nullptr;
  std::function<QWidget*(SidebarItem, NavigationState&)> page;
  std::function<SidebarStatusInputs()> sidebarStatus;
  MainWindowActions actions;  // the status row's dot takes the active mode's tint
  std::function<int()> openNotes;
  std::function<int()> projectCount;
  // The projects section beneath the Transcribe row; without it the row has no fold button.
  std::function<QWidget*(QWidget* parent, NavigationState&)> projectRows;
  // Each show(), after the window is on screen at its page.
  std::function<void()> opened;
  // The desktop-entry id of the program in front, for the warning when the window did not come
  // forward; absent: asked of the X server's active window.
  std::function<std::optional<std::string>()> frontmostProgram;
};

// One navigation row: icon, title and badge, with hover, press, selection and focus looks.
class SidebarRow : public QAbstractButton, public Themed {
 public:
  SidebarRow(SidebarItem item, QWidget* parent = nullptr);
  SidebarItem item() const { return m_item; }
  void setSelected(bool selected);
  void setCompact(bool compact);
  void setBadge(std::optional<QString> badge);
  const std::optional<QString>& badge() const { return m_badge; }
  // What the row's tooltip says at a point: "Open notes" over the count, else the row's own.
  QString toolTipAt(QPoint at) const;
  // The back row draws a chevron in place of the item's symbol.
  void setSymbol(std::string_view symbolName) { m_symbol = std::string(symbolName); }
  QSize sizeHint() const override;
  void applyTheme() override { update(); }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  QRectF textRect() const;
  SidebarItem m_item;
  bool m_selected = false;
  bool m_compact = false;
  bool m_hovering = false;
  std::optional<QString> m_badge;
  std::optional<std::string> m_symbol;
  PressSpring* m_press = nullptr;
};

class StatusRow;

class MainView : public QWidget, public Themed {
 public:
  MainView(NavigationState& nav, MainWindowServices services, QWidget* parent = nullptr);
  ~MainView() override;
  void refresh();
  // The status line under the sidebar asked for again: a model that finished downloading, a
  // language chosen elsewhere. A timer asks every second while the window is open.
  void refreshStatus();
  // The counts beside the rows (open notes) asked for again.
  void refreshBadges();
  void applyTheme() override;
  bool collapsed() const { return m_collapsed; }
  void setCollapsed(bool collapsed);
  PageStack* pages() const { return m_pages; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildSidebar();
  void addProjects(QAbstractButton* transcribeRow, QVBoxLayout* into);
  void showPage();
  void choose(SidebarItem item);
  void moveSelectionPlate(bool animated);
  // Opens the project rows when the projects grow or a project's transcripts are filtered.
  void followProjects();
  void openProjects();
  // Whether a card stands over the window (the transcription guide): the sidebar's keys hold back.
  bool modalShown() const;

  NavigationState& m_nav;
  MainWindowServices m_services;
  bool m_collapsed = false;
  bool m_showingSettings = false;
  QWidget* m_sidebar = nullptr;
  QVBoxLayout* m_sidebarLayout = nullptr;
  QWidget* m_plate = nullptr;
  // The plate's glide to a newly selected row, while it runs.
  QPointer<QVariantAnimation> m_plateMotion;
  // The sidebar's layout is being settled for the plate: the rows' moves are the plate's own.
  bool m_placingPlate = false;
  PageStack* m_pages = nullptr;
  std::map<SidebarItem, SidebarRow*> m_rows;
  std::optional<SidebarItem> m_shownPage;
  QPointer<StatusRow> m_status;
  // The permission mirror's watch: the status line follows the microphone and the key hook at once.
  NotificationCenter::Token m_permissionsWatch = 0;
  // Ends first in the destructor: a change of the navigation while the window's pages are taken
  // down reaches none of it either.
  AliveToken m_alive;
  std::optional<int> m_projectCount;
  // The rows were wanted but could not be made: the projects were not there yet.
  bool m_projectsMissing = false;
  std::optional<ProjectFilter> m_projectFilter;
  // The chevron's unfolding: the next build turns the chevron and fades the rows in.
  bool m_unfolding = false;
  // The rows fading out before the sidebar is rebuilt folded.
  QPointer<QObject> m_folding;
  // The sidebar's width on its way to or from the strip of icons.
  QPointer<QVariantAnimation> m_collapseMotion;
};

// Owns the one main window: built on the first show, brought to the front on later ones and
// forgotten when the user closes it.
class MainWindowController {
 public:
  explicit MainWindowController(MainWindowServices services);
  ~MainWindowController();

  void show(SidebarItem item, std::optional<std::string> term = std::nullopt);
  void showSettings(SidebarItem section);
  NavigationState* navigation() const { return m_nav.get(); }
  QWidget* window() const { return m_window; }
  // Deletes the open window at once, its pages with it, as the end of the controller does; the
  // next show builds a new one.
  void close();
  // The open window's sidebar counts follow a change (a note added, completed or removed).
  void refreshBadges();
  // Raises the open window and asks for the focus, twice, then reports one that is not in front.
  void bringToFront();
  // Runs on every window made from now on (and the open one): the shell adds its menu bar.
  void setWindowDecorator(std::function<void(QWidget* window)> decorate);

 private:
  MainWindowServices m_services;
  QPointer<QWidget> m_window;
  std::function<void(QWidget*)> m_decorate;
  std::unique_ptr<NavigationState> m_nav;
  // The navigation of a window that has gone, kept for the pages that end after it.
  std::unique_ptr<NavigationState> m_endedNav;
  std::optional<SidebarItem> m_pendingSettingsSection;
};

// The warning when the main window did not come to the front, naming the program in front
// ("none" when there is none); empty when the window came.
std::string frontCheckLine(bool visible, bool key, bool appActive, const std::optional<std::string>& frontmost);

}  // namespace dorvu::ui
