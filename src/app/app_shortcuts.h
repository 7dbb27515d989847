#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "dictation/recorder_keys.h"
#include "platform/alive_token.h"
#include "platform/x11/key_watcher.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::app {

class Scheduler;

// The application's own global shortcuts beside the dictation's record and undo keys: Super+K
// for the command palette, the Rewrite, Home, Meeting, Read Aloud, Dictionary, Session and Paste Last slots, and
// Escape while a reading aloud runs.
// They are grabbed, so the program in front never sees them; each press is acted on on the main
// thread, Paste Last and the keys that read the selection once their keys are let go. Key events
// arrive on the watcher's thread.
class AppShortcuts {
 public:
  enum class Kind { CommandPalette, Home, Meeting, ReadAloud, StopReading, Dictionary, PasteLast, Rewrite, Session };
  // What the log calls the key.
  static const char* kindName(Kind kind);
  struct Action {
    Kind kind;
    bool operator==(const Action&) const = default;
  };
  struct Binding {
    int code;       // Linux key code
    unsigned mask;  // X11 modifier mask
    Action action;
    bool operator==(const Binding&) const = default;
  };

  // What the settings ask for now: Super+K unless "commandPaletteShortcutOff", and each slot
  // that is on and can be grabbed (Paste Last not when it is the record shortcut, which wins;
  // none on keys reserved for another, such as the desktop's Copy);
  // with `reading`, Escape too, which stops the reading and reaches no other program meanwhile.
  static std::vector<Binding> bindings(const UserDefaults& defaults, bool reading = false);

  // `recorderOpen`, asked on the watcher's thread, says whether the shortcut recorder is open:
  // the keys pressed into it are a new shortcut, and none of them acts.
  AppShortcuts(Scheduler& main, x11::KeyWatcher& watcher, std::function<void(const Action&)> act,
               std::function<bool()> recorderOpen = nullptr);
  ~AppShortcuts();
  AppShortcuts(const AppShortcuts&) = delete;
  AppShortcuts& operator=(const AppShortcuts&) = delete;

  // Lets go of the keys held so far and grabs these instead; answers how many could be grabbed.
  size_t apply(const std::vector<Binding>& bindings);
  // Grabs one more binding, or lets go of it, leaving the others as they are; false when the
  // grab was refused (or there was nothing to let go of).
  bool setHeld(const Binding& binding, bool held);
  void onKey(const x11::KeyEvent& e);

 private:
  unsigned heldMask() const;
  static bool actsWhenLetGo(Kind kind);

  Scheduler& m_main;
  x11::KeyWatcher& m_watcher;
  std::function<void(const Action&)> m_act;
  mutable std::mutex m_lock;
  std::vector<Binding> m_bindings;
  std::set<int> m_down;  // modifier keys held now
  dictation::RecorderKeys m_recorderKeys;
  // The key of a press waiting for the combination to be let go, whether it is, and its action.
  int m_waitingKey = 0;
  bool m_waitingKeyUp = false;
  Action m_waiting{Kind::PasteLast};
  AliveToken m_alive;
};

}  // namespace dorvu::app

#include <memory>

#include "platform/log_sink.h"
#include "platform/notification_center.h"

namespace dorvu::x11 {
class XInputKeyWatcher;
}

namespace dorvu::app {

// The shortcuts above on the X display, with a key watch of their own, grabbed again whenever
// "DorvuShortcutsDidChange" is posted. Nothing when the display cannot be watched.
class DesktopShortcuts {
 public:
  static std::unique_ptr<DesktopShortcuts> open(Scheduler& main, UserDefaults& defaults, NotificationCenter& center,
                                                std::function<void(const AppShortcuts::Action&)> act, LogSink log,
                                                std::function<bool()> recorderOpen = nullptr);
  ~DesktopShortcuts();
  // Takes Escape while a reading runs and lets go of it afterwards.
  void setReading(bool reading);

 private:
  DesktopShortcuts() = default;
  std::unique_ptr<x11::XInputKeyWatcher> m_watcher;
  std::unique_ptr<AppShortcuts> m_shortcuts;
  ObserverToken m_changed;
  LogSink m_log;
  const UserDefaults* m_defaults = nullptr;
  bool m_reading = false;
  void grab(const UserDefaults& defaults);
};

}  // namespace dorvu::app
