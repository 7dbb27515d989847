#pragma once

#include <string>
#include <string_view>

#include "platform/setting.h"

// The settings whose lowest user is this area: stored name, type and default, declared once.
namespace dorvu::settings {

inline constexpr Setting<std::string> kTranscriptKeepAudio{"transcriptKeepAudio", ""};
// The project a live meeting was last filed into (the meeting panel's row, the file-fed probe).
inline constexpr Setting<std::string> kMeetingLastProject{"meetingLastProject", ""};
// A developer's stand-in for the answer whether a pair translates here: "needsDownload",
// "pairUnsupported" or "unsupportedOS"; anything else leaves the real answer.
inline constexpr Setting<std::string> kDebugTranslationAvailability{"debugTranslationAvailability", ""};

// A developer's folder that stands in for the home folder when cloud folders are looked for.
inline constexpr Setting<std::string> kDebugCloudHome{"debugCloudHome", ""};

// The target last chosen for translating transcripts spoken in a language is kept under this
// prefix followed by the source code ("translateTo_sv"); the empty text means none.
inline constexpr std::string_view kTranslationTargetPrefix = "translateTo_";
inline std::string translationTargetKey(std::string_view source) {
  return std::string(kTranslationTargetPrefix) + std::string(source);
}

}  // namespace dorvu::settings
