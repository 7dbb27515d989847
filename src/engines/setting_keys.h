#pragma once

#include "platform/setting.h"

// The settings whose lowest user is this area: stored name, type and default, declared once.
namespace dorvu::settings {

inline constexpr Setting<std::string> kWhisperProgramFolder{"whisperProgramFolder", ""};
inline constexpr Setting<std::string> kLocalNotesModelID{"localNotesModelID", ""};
inline constexpr Setting<std::string> kDebugModelBaseURL{"debugModelBaseURL", ""};

}  // namespace dorvu::settings
