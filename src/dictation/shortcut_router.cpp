#include "dictation/shortcut_router.h"

namespace dorvu::dictation {

using x11::keys::isModifier;

ShortcutRouter::ShortcutRouter(DictationFlow& flow, Scheduler& main, x11::KeyWatcher& watcher,
                               int recordKey)
    : m_flow(flow), m_main(main), m_watcher(watcher), m_recordKey(recordKey) {
  m_watcher.grab(x11::keys::kZ, x11::kControlMask | x11::kAltMask);
  m_watcher.setHandler([this](const x11::KeyEvent& e) { onKey(e); });
}

ShortcutRouter::~ShortcutRouter() {
  m_watcher.setHandler(nullptr);
  m_watcher.ungrab(x11::keys::kZ, x11::kControlMask | x11::kAltMask);
}

void ShortcutRouter::onKey(const x11::KeyEvent& e) {
  if (e.own) return;
  using I = LoneKeyGesture::Input;
  std::optional<I> input;
  bool undo = false, escape = false;
  {
    std::lock_guard g(m_lock);
    const bool recordDown = m_down.count(m_recordKey) > 0;
    if (e.code == m_recordKey) {
      if (e.press && (e.repeat || recordDown)) {
        input = I::AutoRepeat;
      } else if (e.press) {
        bool otherModifier = false;
        for (int k : m_down) otherModifier |= isModifier(k);
        input = otherModifier ? I::PressedWithModifiers : I::PressedAlone;
      } else {
        input = I::Released;
      }
    } else if (e.press && !e.repeat && recordDown) {
      input = I::OtherInput;
    }
    if (e.press && !e.repeat && e.code == x11::keys::kZ) {
      const bool ctrl = m_down.count(x11::keys::kLeftCtrl) || m_down.count(x11::keys::kRightCtrl);
      const bool alt = m_down.count(x11::keys::kLeftAlt) || m_down.count(x11::keys::kRightAlt);
      m_undoPending = m_undoPending || (ctrl && alt);
    }
    escape = e.press && !e.repeat && e.code == x11::keys::kEsc;
    if (e.press)
      m_down.insert(e.code);
    else
      m_down.erase(e.code);
    // The undo's Ctrl+Z waits until the user has let go of the chord: a held Alt would turn it
    // into the grabbed Ctrl+Alt+Z, which the application never sees.
    if (m_undoPending && !e.press) {
      bool held = false;
      for (int k : m_down) held |= isModifier(k) || k == x11::keys::kZ;
      if (!held) {
        m_undoPending = false;
        undo = true;
      }
    }
  }
  if (input) m_main.post([this, i = *input] { m_flow.loneKeyInput(i); });
  if (undo) m_main.post([this] { m_flow.undoShortcut(); });
  if (escape) m_main.post([this] { m_flow.escapePressed(); });
}

}  // namespace dorvu::dictation
