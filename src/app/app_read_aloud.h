#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell_ports.h"
#include "platform/action_words.h"
#include "platform/log_sink.h"

class QWidget;

namespace dorvu {
class UserDefaults;
}
namespace dorvu::ui {
class Interface;
class NavigationState;
struct StatusPanelInputs;
}  // namespace dorvu::ui

namespace dorvu::app {

class Scheduler;

// Reading the selected text aloud from the tray menu, the read-aloud shortcut and the pill: the
// selection is captured, translated first when it is mostly in another language than the one
// chosen for reading (never in Local Mode), and handed to the reading controller; the pill
// shows the reading with pause and stop, the status panel its row, and toasts what the user
// must know. The same entry pauses and resumes a reading under way. Owns the voices on this
// computer, the samples and the Read Aloud page's services. Main thread only.
class AppReadAloud {
 public:
  struct Deps {
    Scheduler& main;
    UserDefaults& defaults;
    LogSink log;
    bool developerHooks = false;
    ui::Interface* kit = nullptr;  // the pill and the status panel; none without a display
    // Whether the pill shows (it can be switched off): only there are the reading controls.
    std::function<bool()> pillShown;
    std::function<bool()> dictationIdle;
    std::function<void(const std::string& title, const std::optional<std::string>& detail, double seconds)> toast;
    std::function<void()> refreshStatusPanel;
    // Whether the global shortcuts are blocked (the key hook could not be installed).
    std::function<bool()> shortcutsBlocked;
    // A toast with buttons (the offer of a voice when none is on the computer).
    std::function<void(const Toast& toast)> offer;
  };

  explicit AppReadAloud(Deps deps);
  ~AppReadAloud();
  AppReadAloud(const AppReadAloud&) = delete;
  AppReadAloud& operator=(const AppReadAloud&) = delete;

  // "read" (the menu's Read Selection Aloud), "pause"/"pauseReading", "stopReading"; false for
  // any other action.
  bool perform(std::string_view action) { return m_words.perform(action); }
  // Whether perform takes the action, asked without running it.
  bool answers(std::string_view action) const { return m_words.answers(action); }
  void readSelectionAloud();
  // Escape while reading or translating for it.
  void stopFromEscape();
  bool readingOrTranslating() const;
  // A reading under way, with whether it is paused; none while nothing is read.
  std::optional<bool> readingPaused() const;
  // Gives up a translation for reading that is still on its way (a dictation starts).
  void cancelTranslation();
  // The reading's state for the status panel.
  void fillStatusPanel(ui::StatusPanelInputs& in) const;
  // The Read Aloud page.
  QWidget* makePage(ui::NavigationState& nav);
  // Called with true when a reading (or its translation) starts and false when it is over, so
  // that Escape is taken only meanwhile.
  std::function<void(bool)> onBusyChanged;

  struct Impl;

 private:
  std::unique_ptr<Impl> m;
  ActionWords<> m_words;
};

std::unique_ptr<AppReadAloud> makeAppReadAloud(AppReadAloud::Deps deps);

}  // namespace dorvu::app
