#pragma once

#include <memory>

#include "platform/x11/field_probe.h"

namespace dorvu::x11 {

// The focused element of an application through AT-SPI: the element with the focused state in
// the application's tree (bounded walk, 250 ms per request), its password role, caret offset
// and the character before the caret. Nothing without an accessibility bus.
std::unique_ptr<FieldProbe> atspiFieldProbe();

}  // namespace dorvu::x11
