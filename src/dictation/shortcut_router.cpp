#include "dictation/shortcut_router.h"

#include <algorithm>

namespace dorvu::dictation {

using x11::keys::isModifier;

namespace {

// Whether a press puts text into the focused field or takes some out, as typing, deleting and
// the user's own paste do; moving the caret, Esc, function keys and shortcuts do not.
bool editsText(int code, unsigned held) {
  constexpr int kInsert = 110;
  if (held & (x11::kAltMask | x11::kSuperMask)) return false;
  if (held & x11::kControlMask) return code == x11::keys::kV;
  if (code == kInsert) return (held & x11::kShiftMask) != 0;
  switch (code) {
    case x11::keys::kEsc:
    case 58:   // Caps Lock
    case 69:   // Num Lock
    case 70:   // Scroll Lock
    case 87:   // F11
    case 88:   // F12
    case 99:   // Print
    case 102:  // Home
    case 103:  // Up
    case 104:  // Page Up
    case 105:  // Left
    case 106:  // Right
    case 107:  // End
    case 108:  // Down
    case 109:  // Page Down
    case 119:  // Pause
    case 127:  // Menu
      return false;
    default: return !(code >= 59 && code <= 68) && !(code >= 183 && code <= 194);  // F1-F10, F13-F24
  }
}

}  // namespace

std::vector<int> ShortcutRouter::modeDigits(const RecordKeys& keys) {
  std::vector<int> digits;
  if (!keys.modeKeys) return digits;
  for (int d = 1; d <= 6 + std::clamp(keys.customModeKeys, 0, 3); ++d) digits.push_back(d);
  return digits;
}

ShortcutRouter::ShortcutRouter(DictationFlow& flow, Scheduler& main, x11::KeyWatcher& watcher, RecordKeys keys,
                               std::function<void(int)> modeKey, std::function<bool()> recorderOpen)
    : m_flow(flow),
      m_main(main),
      m_watcher(watcher),
      m_keys(keys),
      m_modeKey(std::move(modeKey)),
      m_recorderKeys(std::move(recorderOpen)) {
  // A combination another program holds (the desktop's own keys) never reaches us: it is kept
  // as refused, for the application to tell.
  auto grab = [this](int code, unsigned mask) {
    if (!m_watcher.grab(code, mask)) m_refused.emplace_back(code, mask);
  };
  if (m_keys.undo) grab(m_keys.undo->first, m_keys.undo->second);
  if (m_modeKey)
    for (int d : modeDigits(m_keys)) grab(kDigitOne + d - 1, x11::kControlMask);
  if (m_keys.combination) grab(m_keys.combination->first, m_keys.combination->second);
  if (m_keys.loneKey && m_keys.swallowLoneKey) grab(m_keys.loneKey, 0);
  m_watcher.setHandler([this](const x11::KeyEvent& e) { onKey(e); });
  m_watcher.watchClicks(watchesClicks(m_keys));
}

// A click while a lone modifier is down uses it as a modifier (Ctrl+click): the gesture is
// chorded, or a hold's dictation given up. A function key held alone is no modifier.
bool ShortcutRouter::watchesClicks(const RecordKeys& keys) {
  return keys.loneKey && !keys.swallowLoneKey && !keys.doubleTap;
}

ShortcutRouter::~ShortcutRouter() {
  m_watcher.setHandler(nullptr);
  // A paste held for keys this router will no longer hear let go waits no more.
  if (m_toggleKey) m_main.post([&flow = m_flow] { flow.shortcutHeld(false); });
  m_watcher.watchClicks(watchesClicks(m_keys));
  if (m_keys.undo) m_watcher.ungrab(m_keys.undo->first, m_keys.undo->second);
  if (m_modeKey)
    for (int d : modeDigits(m_keys)) m_watcher.ungrab(kDigitOne + d - 1, x11::kControlMask);
  if (m_keys.combination) m_watcher.ungrab(m_keys.combination->first, m_keys.combination->second);
  if (m_keys.loneKey && m_keys.swallowLoneKey) m_watcher.ungrab(m_keys.loneKey, 0);
}

bool ShortcutRouter::holds(int code, unsigned mask) const {
  const std::pair combination{code, mask};
  const bool wanted = (m_keys.undo && *m_keys.undo == combination) ||
                      (m_keys.combination && *m_keys.combination == combination) ||
                      (m_modeKey && mask == x11::kControlMask && code >= kDigitOne &&
                       std::ranges::count(modeDigits(m_keys), code - kDigitOne + 1) > 0);
  return wanted && std::ranges::count(m_refused, combination) == 0;
}

unsigned ShortcutRouter::heldModifiers() const {
  namespace k = x11::keys;
  unsigned mask = 0;
  for (int code : m_down) {
    if (code == k::kLeftCtrl || code == k::kRightCtrl) mask |= x11::kControlMask;
    if (code == k::kLeftAlt || code == k::kRightAlt) mask |= x11::kAltMask;
    if (code == k::kLeftShift || code == k::kRightShift) mask |= x11::kShiftMask;
    if (code == k::kLeftMeta || code == k::kRightMeta) mask |= x11::kSuperMask;
  }
  return mask;
}

bool ShortcutRouter::letGo(int code) const {
  if (m_down.count(code)) return false;
  for (int k : m_down)
    if (isModifier(k)) return false;
  return true;
}

void ShortcutRouter::onKey(const x11::KeyEvent& e) {
  if (e.own) return;
  using I = LoneKeyGesture::Input;
  if (e.click) {
    bool loneDown = false, holdOnly = false;
    {
      std::lock_guard g(m_lock);
      loneDown = watchesClicks(m_keys) && m_down.count(m_keys.loneKey) > 0;
      holdOnly = m_keys.holdOnly;
    }
    if (loneDown) m_main.post([&flow = m_flow, holdOnly] { flow.loneKeyInput(I::OtherInput, holdOnly); });
    return;
  }
  std::optional<I> input;
  bool undo = false, escape = false, toggle = false, held = false, letGoOfToggle = false, typed = false;
  int modeDigit = 0;
  bool holdOnly = false;
  {
    std::lock_guard g(m_lock);
    holdOnly = m_keys.holdOnly;
    const bool loneDown = m_keys.loneKey && m_down.count(m_keys.loneKey) > 0;
    if (m_keys.loneKey && e.code == m_keys.loneKey && m_keys.doubleTap) {
      // Only the second of two quick presses counts; holding does nothing.
      if (e.press && !e.repeat && !loneDown) {
        const double now = m_main.now();
        if (m_lastLonePress && now - *m_lastLonePress < kDoubleTapWindow) {
          toggle = true;
          m_lastLonePress.reset();
        } else {
          m_lastLonePress = now;
        }
      }
    } else if (m_keys.loneKey && e.code == m_keys.loneKey) {
      if (e.press && (e.repeat || loneDown)) {
        input = I::AutoRepeat;
      } else if (e.press) {
        bool otherModifier = false;
        for (int k : m_down) otherModifier |= isModifier(k);
        input = otherModifier ? I::PressedWithModifiers : I::PressedAlone;
      } else {
        input = I::Released;
      }
    } else if (e.press && !e.repeat && loneDown && !m_keys.doubleTap) {
      input = I::OtherInput;
    }
    if (m_keys.combination && e.press && !e.repeat && e.code == m_keys.combination->first &&
        heldModifiers() == m_keys.combination->second)
      toggle = true;
    if (m_keys.undo && e.press && !e.repeat && e.code == m_keys.undo->first && heldModifiers() == m_keys.undo->second)
      m_undoKey = e.code;
    if (m_modeKey && e.press && !e.repeat && heldModifiers() == x11::kControlMask)
      for (int d : modeDigits(m_keys))
        if (e.code == kDigitOne + d - 1) modeDigit = d;
    escape = e.press && !e.repeat && e.code == x11::keys::kEsc;
    typed = e.press && !e.repeat && !isModifier(e.code) && e.code != m_keys.loneKey && !toggle && !modeDigit &&
            editsText(e.code, heldModifiers());
    // Keys pressed into the shortcut recorder are its new shortcut. The lone key's gesture goes on
    // to the flow, which leaves it to the recorder while that is open.
    if (m_recorderKeys.takes(e)) {
      toggle = escape = typed = false;
      modeDigit = 0;
      m_undoKey = 0;
      m_lastLonePress.reset();
    }
    // A toggle on a press (a combination, the second tap) acts at once, but its keys are still
    // down: a paste now would go out under the held modifiers, or into our own grab.
    if (toggle && !m_toggleKey) {
      m_toggleKey = e.code;
      held = true;
    }
    if (e.press) m_down.insert(e.code);
    else m_down.erase(e.code);
    // The undo's Ctrl+Z waits until the whole combination is let go: while its key is down the
    // server hands every key to our grab, Ctrl+Z included, and a held Alt would make it the
    // grabbed Ctrl+Alt+Z; the application would see neither.
    if (m_undoKey && !e.press && letGo(m_undoKey)) {
      m_undoKey = 0;
      undo = true;
    }
    if (m_toggleKey && !e.press && letGo(m_toggleKey)) {
      m_toggleKey = 0;
      letGoOfToggle = true;
    }
  }
  // The keys may change (the router is made anew) before the main loop gets to these: they hold
  // the flow, which stays, and copies of what they need of the router.
  DictationFlow& flow = m_flow;
  if (input) m_main.post([&flow, i = *input, holdOnly] { flow.loneKeyInput(i, holdOnly); });
  if (held) m_main.post([&flow] { flow.shortcutHeld(true); });
  if (toggle) m_main.post([&flow] { flow.toggleRecording(); });
  if (letGoOfToggle) m_main.post([&flow] { flow.shortcutHeld(false); });
  if (undo) m_main.post([&flow, text = m_keys.undoText] { flow.undoShortcut(text); });
  if (escape) m_main.post([&flow] { flow.escapePressed(); });
  if (typed) m_main.post([&flow] { flow.userTyped(); });
  if (modeDigit) m_main.post([modeKey = m_modeKey, modeDigit] { modeKey(modeDigit); });
}

}  // namespace dorvu::dictation
