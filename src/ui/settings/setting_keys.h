#pragma once

#include "modes/setting_keys.h"
#include "platform/setting.h"
#include "storage/setting_keys.h"

// The settings the settings pages bind whose lowest user is the interface; the application's
// own readers see them through its setting_keys.h.
namespace dorvu::settings {

inline constexpr Setting<bool> kHoldFnEnabled{"holdFnEnabled", false};
inline constexpr Setting<bool> kMeetingFindSpeakers{"meetingFindSpeakers", true};
inline constexpr Setting<bool> kShowFloatingPill{"showFloatingPill", true};
// The pill at the top centre of the screen, where a notch would hold it. No screen here has a
// notch, so a user who never chose gets the floating pill.
inline constexpr Setting<bool> kUseNotchPill{"useNotchPill", false};
// The home page's one-line tip about the pages that moved, closed for good by either button.
inline constexpr Setting<bool> kPagesMoved192TipDismissed{"pagesMoved192TipDismissed", false};

}  // namespace dorvu::settings
