#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engines/setting_keys.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::engines {

// The public folder every catalogue model is fetched from.
inline constexpr const char* kModelDownloadFolder = "https://storage.googleapis.com/dorvu-downloads/models/";
// Developer setting that replaces the folder; honoured only where developer hooks are on.
inline constexpr const char* kDebugModelBaseURLKey = settings::kDebugModelBaseURL.name.data();

// Whether developer hooks count: a developer build, or DORVU_DEVELOPER_HOOKS=1 in the environment.
bool developerHooksEnabled();

// The download folder, always ending in "/". The developer setting wins only when hooks are on,
// so that a planted setting cannot redirect a normal install's downloads.
std::string modelBaseURL(const UserDefaults& defaults, bool hooksEnabled = developerHooksEnabled());
// The full address of a catalogue model's download; nothing for other ids.
std::optional<std::string> modelDownloadURL(std::string_view id, const std::string& baseURL);

}  // namespace dorvu::engines
