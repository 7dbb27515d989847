#pragma once

#include <cstdint>
#include <functional>

namespace dorvu::x11 {

// One key event seen anywhere on the display, with its Linux (evdev) key code; or, with
// `click`, a mouse button pressed anywhere (its X button number in `code`).
struct KeyEvent {
  int code = 0;
  bool press = false;
  bool repeat = false;
  bool own = false;  // a key we typed ourselves (paste, undo)
  bool click = false;
};

// Watches every key of the display without taking it from the focused application, and can
// swallow exact combinations (modifier mask + key) that must not reach it.
class KeyWatcher {
 public:
  virtual ~KeyWatcher() = default;
  // Runs on the watcher's own thread.
  virtual void setHandler(std::function<void(const KeyEvent&)> handler) = 0;
  virtual bool grab(int code, unsigned modifiers) = 0;
  virtual void ungrab(int code, unsigned modifiers) = 0;
  // Whether the handler also hears the mouse's clicks (scrolling is no click); off at first.
  virtual void watchClicks(bool on) { (void)on; }
};

// Linux key codes used by the shortcuts.
namespace keys {
inline constexpr int kEsc = 1, kZ = 44, kV = 47, kC = 46, kLeftCtrl = 29, kRightCtrl = 97, kLeftShift = 42,
                     kRightShift = 54, kLeftAlt = 56, kRightAlt = 100, kLeftMeta = 125, kRightMeta = 126;
bool isModifier(int code);
}  // namespace keys

// X11 modifier masks for grab().
inline constexpr unsigned kShiftMask = 1u << 0, kControlMask = 1u << 2, kAltMask = 1u << 3, kSuperMask = 1u << 6;

}  // namespace dorvu::x11
