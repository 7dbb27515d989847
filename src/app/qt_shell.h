#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "app/main_loop.h"
#include "app/menu_bar.h"
#include "app/shell_ports.h"
#include "platform/action_words.h"
#include "ui/interface.h"

class QWidget;
class QMenu;

namespace dorvu::app {

// The main loop with a display: Qt's own, so that windows, the tray and our work share one thread.
// QApplication must exist before one is made.
class QtMainLoop final : public RunLoop {
 public:
  QtMainLoop();
  void post(std::function<void()> work) override;
  void after(double seconds, std::function<void()> work) override;
  bool isCurrent() const override;
  int run() override;
  void quit(int status = 0) override;
  // The toolkit is about to go with the program: work handed over from now on (a worker left to
  // end with the process) is dropped, never run. For the whole process: the handed work's queue is
  // one for every loop.
  static void closeForQuit();
};

// The interface's action a menu item leads to: a page by its name, a mode with its own.
std::string interfaceAction(const std::string& action, const std::string& object);

// The shell's view of the interface kit: tray icon, main window, pill and dialogs.
class QtInterfaceShell final : public InterfaceShell {
 public:
  explicit QtInterfaceShell(ui::Interface& interface) : m_interface(interface) { addMenuWords(); }

  void installMainMenu() override;
  void setUpStatusItem() override;
  void makeFloatingPill() override;
  void dropFloatingPill() override;
  void setPillAtTop(bool top) override;
  bool hasPill() const override { return m_hasPill; }
  void showPill() override;
  void setPillHiddenForFullScreen(bool hidden) override;
  void bringPillForward() override;
  void showToast(const Toast& toast) override;
  void dismissToast() override;
  void showWelcomeGuide(bool permissionsOnly, std::function<void()> dismissed) override;
  bool isWelcomeGuideOpen() const override { return welcomeGuideOpen && welcomeGuideOpen(); }
  void bringWelcomeGuideForward() override {
    if (raiseWelcomeGuide) raiseWelcomeGuide();
  }
  // Opens the welcome guide; set by the guide's wiring. Without it the home page stands in.
  std::function<void(bool permissionsOnly, std::function<void()> dismissed)> welcomeGuide;
  // Whether the welcome guide is open.
  std::function<bool()> welcomeGuideOpen;
  // Deletes an open welcome guide at the quit, before the parts its services reach are gone.
  std::function<void()> closeWelcomeGuide;
  // Shows the open welcome guide in front, out of the minimised state too.
  std::function<void()> raiseWelcomeGuide;
  // A reading aloud under way, with whether it is paused; none while nothing is read.
  std::function<std::optional<bool>()> readingAloud;
  void openMainWindow(const std::string& page) override;
  void openDictionary(const std::optional<std::string>& term) override;
  void showTranscript(const Uuid& id) override;
  // The Notes page with one note selected and scrolled to (on the tab that holds it).
  void showNote(const std::string& id);
  void showAlert(const std::string& title, const std::string& text) override;
  bool confirmQuitDuringMeeting() override;
  std::optional<ChosenFiles> chooseFilesToTranscribe() override;
  // The key recorder and two-button questions (qt_shortcut_recorder.cpp).
  bool recordShortcut(const ShortcutRecording& recording, std::function<void(const ui::Shortcut&)> recorded) override;
  bool isShortcutRecorderOpen() const override { return m_recordersOpen > 0; }
  bool confirm(const std::string& title, const std::string& text, const std::string& accept,
               const std::string& cancel) override;
  bool offer(const std::string& title, const std::string& text, const std::string& accept,
             const std::string& cancel) override;
  // Tray icon, status panel and activation (qt_status_shell.cpp).
  void setStatusIcon(StatusIconLook look) override;
  void toggleStatusPanel() override;
  bool statusPanelOpen() const override;
  void refreshStatusPanel() override;
  void refreshSidebarBadges() override;
  bool hasModalWindow() const override;
  void bringModalWindowForward() override;
  bool isActive() const override;
  void bringToFront() override;
  std::string heldModifierKeys() const override;
  bool screenConfigurationChanged() override;
  void syncPillToState(bool recording, bool processing) override;
  void showPillState(const std::string& name, const std::optional<std::string>& app) override;
  std::optional<std::pair<double, double>> measureLayout() override;
  MailRoute chooseMailRoute(const std::string& title, const std::string& text,
                            const std::optional<std::string>& handlerName) override;

  // The menus of modes and of the last dictations as they stand when they open; nothing: no
  // such menu.
  std::function<Menu()> modeMenu;
  std::function<Menu()> dictationMenu;
  // Opens a transcript's detail screen; nothing: the Transcribe page lists it.
  std::function<void(const Uuid&)> openTranscript;

  // Whether a menu item with this action and object has an answer, here or in the interface,
  // asked without running it.
  bool answersMenuAction(const std::string& action, const std::string& object) const {
    return m_menuWords.answers(action) || m_interface.answers(interfaceAction(action, object));
  }

 private:
  void addMenuBar(QWidget* window);
  void addMenuWords();

  void menuAction(QWidget* window, const std::string& action, const std::string& object);
  ui::Interface& m_interface;
  // The menu actions the shell runs itself, on the window of the menu bar.
  ActionWords<QWidget*> m_menuWords;
  bool m_started = false;
  bool m_hasPill = false;
  bool m_fullScreenInFront = false;  // another program's full-screen window, when last looked at
  // Asked from the key watchers' threads.
  std::atomic<int> m_recordersOpen = 0;
};

// Fills a Qt menu with the items of a menu; a chosen item reports its action and object.
void fillQtMenu(QMenu* list, const Menu& menu, std::function<void(const std::string&, const std::string&)> chosen);

struct ShellPorts;
// Links, the clipboard, the file manager and the mail programs, through the desktop.
void wireDesktopPorts(ShellPorts& ports);

}  // namespace dorvu::app
