#pragma once

#include "platform/setting.h"
#include "storage/setting_keys.h"

// The settings whose lowest user is this area: stored name, type and default, declared once.
namespace dorvu::settings {

inline constexpr Setting<bool> kMeetingPermissionExplained{"meetingPermissionExplained", false};
inline constexpr Setting<bool> kMeetingAskWhenCallStarts{"meetingAskWhenCallStarts", true};
inline constexpr Setting<bool> kMeetingNameFromCalendar{"meetingNameFromCalendar", false};
inline constexpr Setting<bool> kExampleMeetingAdded{"exampleMeetingAdded", false};
inline constexpr Setting<std::string> kDebugMeetingFromFiles{"debugMeetingFromFiles", ""};

}  // namespace dorvu::settings
