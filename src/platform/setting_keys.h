#pragma once

#include "platform/setting.h"

// The settings whose lowest user is this area: stored name, type and default, declared once.
namespace dorvu::settings {

inline constexpr Setting<bool> kLocalModeEnabled{"localModeEnabled", false};
// This computer's measured memory speed: {"machine": what names the computer, "GBps": the figure}.
inline constexpr Setting<nlohmann::json> kMachineMemorySpeed{"machineMemorySpeed"};

}  // namespace dorvu::settings
