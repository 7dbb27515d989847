#pragma once

#include <vector>

#include "modes/mode_ref.h"

namespace dorvu {
class UserDefaults;
struct CustomMode;
}  // namespace dorvu

namespace dorvu::app {

// The mode chosen by hand; a custom mode deleted since gives way to the built-in mode last chosen
// ("cleanupMode"), Raw when there is none.
ModeRef currentModeRef(const UserDefaults& defaults, const std::vector<CustomMode>& modes);

}  // namespace dorvu::app
