#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace dorvu::x11 {

// What the accessibility tree says about the focused element of one application.
struct FieldLook {
  int pid = 0;
  // The focused element's identity (bus name and object path); empty when nothing has focus.
  std::string element;
  bool password = false;  // the password-text role
  bool text = false;      // an element that exposes text
  // Characters before the caret, or before the selection when text is selected: what a paste
  // goes after.
  std::optional<int> caretOffset;
  // The character just before that place (UTF-8), when it is not the start.
  std::optional<std::string> before;
  // The element's whole text, when asked for, readable, not a password and not longer than
  // kMaxValueCharacters.
  std::optional<std::string> value;
  // How many characters the element holds, when asked for with the text (also for a password
  // field, whose text is never read).
  std::optional<int> length;
  bool operator==(const FieldLook&) const = default;
};

// A field holding more than this many characters is not read whole.
inline constexpr int kMaxValueCharacters = 20000;

// Reads the focused element of an application. Blocking and bounded; nothing when the
// application is not on the accessibility bus. `withValue` also reads the element's text.
class FieldProbe {
 public:
  virtual ~FieldProbe() = default;
  virtual std::optional<FieldLook> look(int pid, bool withValue) = 0;
  std::optional<FieldLook> look(int pid) { return look(pid, false); }
  // Only the focused element's identity, all within `within`, a wait for another look to end
  // included: empty when no element with the focus was found in time, nothing when the
  // application is not on the accessibility bus or the bus could not be had in time.
  virtual std::optional<std::string> focusedElement(int pid, std::chrono::milliseconds within) = 0;
};

}  // namespace dorvu::x11
