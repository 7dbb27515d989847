#pragma once

#include <QColor>
#include <QPixmap>
#include <QRect>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/action_words.h"
#include "ui/kit/command_palette.h"
#include "ui/main/main_window.h"
#include "ui/main/status_panel.h"
#include "ui/main/tray_icon.h"
#include "ui/pill/pill_popup_menu.h"
#include "ui/pill/pill_window.h"

class QSystemTrayIcon;
class QWidget;

namespace dorvu {
class UserDefaults;
}

// The program's face in one object: the tray icon, the main window, the status panel and the
// recording pill. The application shell makes one after QApplication, hands it the services it
// needs as plain functions, and calls start().
namespace dorvu::ui {

struct InterfaceServices {
  UserDefaults* defaults = nullptr;
  // Debug settings ("debugAppearance", ...) count only when this is true; "debugReduceMotion" and
  // "debugIncreaseContrast" always do.
  bool developerHooks = false;
  // The program's state for the status panel; the interface binds the actions itself.
  std::function<StatusPanelInputs()> statusPanelInputs;
  std::function<SidebarStatusInputs()> sidebarStatus;
  // The open quick notes, for the sidebar's badge.
  std::function<int()> openNotes;
  // The page of a sidebar item, or null for the empty page.
  std::function<QWidget*(SidebarItem, NavigationState&)> page;
  // Actions the interface does not handle itself ("toggleRecording", "rewrite", ...).
  std::function<void(std::string_view action)> run;
  // Whether `run` has an answer for the action, without running it.
  std::function<bool(std::string_view action)> answers;
  std::function<void()> quit;
  // A click on the tray icon; without it both clicks open the status panel.
  std::function<void(bool rightClick)> trayClicked;
  // The work the main window's pages ask for.
  MainWindowActions actions;
  // What the command palette lists at each opening.
  std::function<PaletteSources()> paletteSources;
  // The sidebar's projects section, made afresh whenever the sidebar is.
  std::function<QWidget*(QWidget* parent, NavigationState&)> projectRows;
  // How many projects there are; the sidebar opens its project rows when the number grows.
  std::function<int()> projectCount;
  // Each time the main window is opened or brought forward on a page.
  std::function<void()> mainWindowOpened;
};

class Interface {
 public:
  explicit Interface(InterfaceServices services);
  ~Interface();

  // Loads the fonts, applies the appearance, shows the tray icon and the resting pill.
  void start(bool showTray = true, bool showPill = true);

  MainWindowController& mainWindow() { return *m_main; }
  const MainWindowActions& actions() const { return m_services.actions; }
  // What the application handed over, for the check that its wiring leaves no hook empty.
  const InterfaceServices& services() const { return m_services; }
  StatusPanelController& statusPanel() { return *m_panel; }
  PillWindow& pill() { return *m_pill; }
  QSystemTrayIcon* tray() const { return m_tray.icon(); }
  void setTrayLook(TrayLook look) { m_tray.setLook(look); }
  CommandPaletteController& commandPalette() { return *m_palette; }
  void showCommandPalette();
  PillPopupMenu& pillMenu() { return m_pillMenu; }

  // Opens the status panel under the tray icon (or at the pointer), or closes an open one.
  void toggleStatusPanel(QRect anchor = {});
  // Opens it under the tray icon when the tray says where that is.
  void toggleStatusPanelAtTray();
  // A new model for an open panel; nothing when it is closed.
  void refreshStatusPanel();
  // The open notes changed: the main window's sidebar shows their number again.
  void refreshSidebarBadges() { m_main->refreshBadges(); }
  StatusPanelModel statusPanelModel();
  // The panel's inputs with the interface's own choices bound (language, mode).
  StatusPanelInputs statusPanelInputs();
  // Runs an action id of the panel: "open:<item>", "quit", or the shell's own.
  void perform(std::string_view action);
  // Whether `perform` has an answer for the action (its own or the shell's), without running it.
  bool answers(std::string_view action) const {
    return m_words.answers(action) || (m_services.answers && m_services.answers(action));
  }

 private:
  void paletteAction(const std::string& id);
  void togglePillMenu(QRect anchor, bool modes);
  InterfaceServices m_services;
  // The actions the interface runs itself.
  ActionWords<> m_words;
  std::unique_ptr<MainWindowController> m_main;
  std::unique_ptr<StatusPanelController> m_panel;
  std::unique_ptr<PillWindow> m_pill;
  std::unique_ptr<CommandPaletteController> m_palette;
  PillPopupMenu m_pillMenu;
  TrayIcon m_tray;
};

// The tray icon's picture: the mark on a dark rounded tile, its bars in one colour when given.
QPixmap markPixmap(int side, std::optional<QColor> barColor = std::nullopt);

// Writes the program's icon as "<dataHome>/icons/hicolor/256x256/apps/dorvu.png" when it is not
// there yet; false when it could not be written.
bool installThemeIcon(const std::filesystem::path& dataHome);

// Built-in dictation modes as the status panel lists them when the shell gives none.
std::vector<StatusPanelInputs::Mode> builtInModes();

}  // namespace dorvu::ui
