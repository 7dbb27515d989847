#pragma once

#include "platform/setting.h"

// The detail screen's own settings: stored name, type and default, declared once.
namespace dorvu::settings {

// A developer's answer for on-device translation: "needsDownload", "pairUnsupported" or
// "unsupportedOS"; anything else leaves the real answer.
inline constexpr Setting<std::string> kDebugTranslationAvailability{"debugTranslationAvailability", ""};

}  // namespace dorvu::settings
