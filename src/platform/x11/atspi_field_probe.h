#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/x11/field_probe.h"

namespace dorvu::x11 {

// The focused element of an application through AT-SPI: the element with the focused state in
// the application's active window (the application searches its own tree where it can, else a
// bounded walk; half a second in all), its password role, where a paste would go and the
// character before it. Nothing without an accessibility bus.
std::unique_ptr<FieldProbe> atspiFieldProbe();

// What the focused element of an application has selected.
struct FieldSelection {
  enum class State {
    Unreadable,       // no accessibility bus, the application is not on it, or no text to read
    TimedOut,         // the look ran out of time, or a request failed, before the field was read
    Password,         // a password field: never read
    NothingSelected,  // a field the user types into, with nothing selected
    Selected,
  };
  State state = State::Unreadable;
  std::string text;  // when Selected
  bool operator==(const FieldSelection&) const = default;
};
FieldSelection atspiSelection(int pid);

}  // namespace dorvu::x11
