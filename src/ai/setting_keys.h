#pragma once

#include "platform/setting.h"

// The settings whose lowest user is this area: stored name, type and default, declared once.
namespace dorvu::settings {

inline constexpr Setting<std::string> kAnthropicEndpoint{"anthropicEndpoint", ""};
inline constexpr Setting<std::string> kCloudEndpoint{"cloudEndpoint", ""};
inline constexpr Setting<std::string> kDorvuMachineID{"dorvuMachineID", ""};
inline constexpr Setting<bool> kDebugFactGuardRejectAll{"debugFactGuardRejectAll", false};
inline constexpr Setting<std::string> kDebugLocalCleanupAvailability{"debugLocalCleanupAvailability", ""};
inline constexpr Setting<std::string> kLlamaServerFolder{"llamaServerFolder", ""};
inline constexpr Setting<bool> kNotesOnThisComputer{"notesOnMac", true};

}  // namespace dorvu::settings
