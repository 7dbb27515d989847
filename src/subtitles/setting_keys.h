#pragma once

#include "platform/setting.h"

// The settings the subtitle wizard and the Subtitles page read and write.
namespace dorvu::settings {

// The Transcribe page's guide ticks its steps off once a subtitle folder was made.
inline constexpr Setting<bool> kTranscribeGuideExported{"transcribeGuide.exported", false};
inline constexpr Setting<bool> kTranscribeGuideSubtitlesSaved{"transcribeGuide.subtitlesSaved", false};
// The one-time move of older subtitled films onto the Subtitles page has run.
inline constexpr Setting<bool> kSubtitlesMoved192{"subtitlesMoved192", false};
// The example film was tried once; the page then stops offering it.
inline constexpr Setting<bool> kExampleVideoTried{"exampleVideoTried", false};

}  // namespace dorvu::settings
