#pragma once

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
  // Characters before the caret, when readable.
  std::optional<int> caretOffset;
  // The character just before the caret (UTF-8), when the caret is not at the start.
  std::optional<std::string> before;
  bool operator==(const FieldLook&) const = default;
};

// Reads the focused element of an application. Blocking and bounded; nothing when the
// application is not on the accessibility bus.
class FieldProbe {
 public:
  virtual ~FieldProbe() = default;
  virtual std::optional<FieldLook> look(int pid) = 0;
};

}  // namespace dorvu::x11
