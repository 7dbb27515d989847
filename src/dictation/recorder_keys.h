#pragma once

#include <functional>
#include <set>

#include "platform/x11/key_watcher.h"

namespace dorvu::dictation {

// The keys typed into the shortcut recorder are the new shortcut, not commands; the key watch
// hears them anyway, since it listens to the whole display. From the first key heard while a
// recorder is open until every key is let go, none of them acts but Escape, which also cancels a
// recording or stops a reading. The recorder closes on the press
// that completes the combination, so the end waits for the keys rather than for the window: a
// shortcut acting on its release would otherwise go off once the recorder is gone.
// Used on the key watcher's thread, under its owner's lock; `recorderOpen` must be safe to ask
// from there.
class RecorderKeys {
 public:
  explicit RecorderKeys(std::function<bool()> recorderOpen) : m_recorderOpen(std::move(recorderOpen)) {}

  // Whether this key event belongs to the recorder.
  bool takes(const x11::KeyEvent& e);

 private:
  std::function<bool()> m_recorderOpen;
  bool m_taking = false;
  std::set<int> m_down;  // keys pressed since the recorder began taking them
};

}  // namespace dorvu::dictation
