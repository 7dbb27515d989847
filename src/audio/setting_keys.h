#pragma once

#include "platform/setting.h"

// The settings whose lowest user is this area: stored name, type and default, declared once.
namespace dorvu::settings {

inline constexpr Setting<std::string> kSelectedMicID{"selectedMicID", ""};

}  // namespace dorvu::settings
