#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "meeting/setting_keys.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::meeting {

inline constexpr const char* kDebugMeetingFromFilesKey = settings::kDebugMeetingFromFiles.name.data();

// The two track files that the next meeting is fed from instead of the microphone and the
// system's sound: "you|others" under "debugMeetingFromFiles", used once (the key is removed when
// read). A settings file is no proof that a developer is at work, so the key counts only when
// developer hooks are allowed (DeveloperHooks::allowed(), asked by the caller); otherwise it is
// left alone and the meeting records for real.
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> takeDebugFeedPaths(UserDefaults& settings,
                                                                                          bool hooksAllowed);

}  // namespace dorvu::meeting
