#pragma once

#include <mutex>
#include <set>

#include "dictation/dictation_flow.h"
#include "platform/x11/key_watcher.h"

namespace dorvu::dictation {

// Turns the display's key events into the dictation's actions: the lone record key (default
// Right Ctrl) and its gesture, Esc while recording, and the undo shortcut (Ctrl+Alt+Z, grabbed
// so that the application in front does not see it). Our own typed keys are passed over.
// Events arrive on the watcher's thread; actions are posted to the flow's scheduler.
class ShortcutRouter {
 public:
  ShortcutRouter(DictationFlow& flow, Scheduler& main, x11::KeyWatcher& watcher, int recordKey);
  ~ShortcutRouter();
  void onKey(const x11::KeyEvent& e);

 private:
  DictationFlow& m_flow;
  Scheduler& m_main;
  x11::KeyWatcher& m_watcher;
  int m_recordKey;
  std::mutex m_lock;
  std::set<int> m_down;
  bool m_undoPending = false;
};

}  // namespace dorvu::dictation
