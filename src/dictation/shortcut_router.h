#pragma once

#include <functional>
#include <vector>

#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "dictation/dictation_flow.h"
#include "dictation/recorder_keys.h"
#include "platform/x11/key_watcher.h"

namespace dorvu::dictation {

// The keys that start and stop a dictation, in Linux key codes and X11 modifier masks.
struct RecordKeys {
  // A key held on its own: a quarter second's hold records while held, a tap toggles, another
  // key while it is down makes it an ordinary key again. 0: none.
  int loneKey = x11::keys::kRightCtrl;
  // The lone key is not a modifier (a function key): the application in front must not see it.
  bool swallowLoneKey = false;
  // The lone key stands in for Fn held beside a combination: it records only while held. A tap
  // does nothing, and another key cancels only a hold that has not begun yet.
  bool holdOnly = false;
  // The lone key pressed twice within 0.4 s toggles; a single press does nothing.
  bool doubleTap = false;
  // A key with modifiers: each press toggles. Grabbed, so the application never sees it.
  std::optional<std::pair<int, unsigned>> combination;
  // Ctrl+1 to Ctrl+6 pick the built-in modes, Ctrl+7 onwards the first `customModeKeys` custom
  // modes (at most three); grabbed, so the application in front does not see them.
  bool modeKeys = false;
  int customModeKeys = 0;
  // The undo shortcut, grabbed; nothing while the user has switched it off. Its text goes into
  // the notice that nothing can be undone.
  std::optional<std::pair<int, unsigned>> undo = std::pair{x11::keys::kZ, x11::kControlMask | x11::kAltMask};
  std::string undoText = "Ctrl + Alt + Z";

  static RecordKeys lone(int code) {
    RecordKeys k;
    k.loneKey = code;
    return k;
  }
  bool operator==(const RecordKeys&) const = default;
};

// Turns the display's key events into the dictation's actions: the record keys and the lone
// key's gesture, Esc while recording, and the undo shortcut (Ctrl+Alt+Z unless the user chose
// another or none, grabbed so that the application in front does not see it). Our own typed keys are passed over.
// Events arrive on the watcher's thread; actions are posted to the flow's scheduler.
class ShortcutRouter {
 public:
  static constexpr double kDoubleTapWindow = 0.4;

  // The Linux key code of the digit 1; 2 to 9 follow it.
  static constexpr int kDigitOne = 2;
  // The mode keys that are grabbed for these record keys: 1 to 6, then 7 onwards per custom mode.
  static std::vector<int> modeDigits(const RecordKeys& keys);

  // `modeKey` runs on the flow's scheduler with the digit of a mode shortcut pressed;
  // `recorderOpen`, asked on the watcher's thread, says whether the shortcut recorder is open.
  ShortcutRouter(DictationFlow& flow, Scheduler& main, x11::KeyWatcher& watcher, RecordKeys keys,
                 std::function<void(int digit)> modeKey = nullptr, std::function<bool()> recorderOpen = nullptr);
  ~ShortcutRouter();
  void onKey(const x11::KeyEvent& e);
  // The combinations (Linux key code, X11 modifier mask) another program held when they were
  // grabbed: presses of them never reach the router.
  const std::vector<std::pair<int, unsigned>>& refused() const { return m_refused; }
  // Whether the router holds this combination now.
  bool holds(int code, unsigned mask) const;
  // Whether mouse clicks count while the lone key of these keys is down.
  static bool watchesClicks(const RecordKeys& keys);

 private:
  unsigned heldModifiers() const;
  // Whether `code` and every modifier are up.
  bool letGo(int code) const;

  DictationFlow& m_flow;
  Scheduler& m_main;
  x11::KeyWatcher& m_watcher;
  RecordKeys m_keys;
  std::function<void(int)> m_modeKey;
  RecorderKeys m_recorderKeys;
  std::mutex m_lock;
  std::set<int> m_down;
  // The undo's key is down: the Ctrl+Z waits until it and every modifier are let go.
  int m_undoKey = 0;
  // A toggle acted on a press of this key: the flow holds its paste until it and every modifier
  // are let go.
  int m_toggleKey = 0;
  std::optional<double> m_lastLonePress;
  std::vector<std::pair<int, unsigned>> m_refused;
};

}  // namespace dorvu::dictation
