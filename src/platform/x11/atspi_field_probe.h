#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/x11/field_probe.h"

namespace dorvu::x11 {

// The focused element of an application through AT-SPI: the element with the focused state in
// the application's tree (bounded walk, 250 ms per request), its password role, caret offset
// and the character before the caret. Nothing without an accessibility bus.
std::unique_ptr<FieldProbe> atspiFieldProbe();

// The text selected in the focused element of an application, through AT-SPI; nothing without
// an accessibility bus, without a selection, or in a password field (never read).
std::optional<std::string> atspiSelectedText(int pid);

}  // namespace dorvu::x11
