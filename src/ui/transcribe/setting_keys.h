#pragma once

#include <string>
#include <string_view>

#include "platform/setting.h"
#include "transcripts/setting_keys.h"

// The Transcribe page's own settings. The spoken language (transcribeLanguage) and the guide's
// marks live with the areas below that also read them.
namespace dorvu::settings {

inline constexpr Setting<bool> kTranscribeShowsCalendar{"transcribeShowsCalendar", false};
inline constexpr Setting<bool> kTranscribeListHidden{"transcribeListHidden", false};
// Set when the guide panel is shown: the page stops marking its guide button as new.
inline constexpr Setting<bool> kTranscribeGuideOpened{"transcribeGuide.opened", false};

// The second language of meetings spoken in a language is kept per source language, under this
// prefix followed by the source code ("translateTo_sv"); the empty text means none.
inline constexpr std::string_view kTranslateToPrefix = "translateTo_";
inline std::string translateToKey(std::string_view source) {
  return std::string(kTranslateToPrefix) + std::string(source);
}

}  // namespace dorvu::settings
