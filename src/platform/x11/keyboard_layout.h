#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace dorvu::x11 {

// What a key symbol shows on a keycap: its character upper-cased ("ö" shows "Ö"), a dead key's
// accent by its spacing form ("¨"), or none for a symbol that types nothing visible (a modifier,
// Return, Space).
std::optional<std::string> keycapCharacter(uint32_t keysym);

// Reads the keyboard layout the X server uses now (its active XKB group, asked afresh each time,
// so a layout switched while the program runs is followed) over a connection of its own, opened
// at first use. Where no display is reachable every key has no character.
class XkbKeyboardLayout {
 public:
  XkbKeyboardLayout();
  ~XkbKeyboardLayout();
  XkbKeyboardLayout(const XkbKeyboardLayout&) = delete;
  XkbKeyboardLayout& operator=(const XkbKeyboardLayout&) = delete;

  // The keycap character of the key with this evdev code at the first level of the active group.
  std::optional<std::string> character(int evdevCode);

  struct Impl;

 private:
  std::mutex m_mutex;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace dorvu::x11
