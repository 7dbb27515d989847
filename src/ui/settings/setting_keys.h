#pragma once

#include "platform/setting.h"

// The settings the settings pages bind whose lowest user is the interface; the application's
// own readers see them through its setting_keys.h.
namespace dorvu::settings {

inline constexpr Setting<bool> kCommandPaletteShortcutOff{"commandPaletteShortcutOff", false};
// Empty or absent: no Markdown copy of every transcript is written.
inline constexpr Setting<std::string> kEveryTranscriptFolder{"everyTranscriptFolder", ""};
inline constexpr Setting<bool> kHoldFnEnabled{"holdFnEnabled", false};
inline constexpr Setting<bool> kMeetingFindSpeakers{"meetingFindSpeakers", true};
inline constexpr Setting<bool> kShowFloatingPill{"showFloatingPill", true};
inline constexpr Setting<bool> kUseNotchPill{"useNotchPill", true};

}  // namespace dorvu::settings
