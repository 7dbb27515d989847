#pragma once

#include "platform/setting.h"

// Settings the interface reads and writes, declared once with their defaults.
namespace dorvu::settings {

// The Transcribe page's guide counts a step done once a transcript was played or edited.
inline constexpr Setting<bool> kTranscribeGuidePlayed{"transcribeGuide.played", false};
inline constexpr Setting<bool> kTranscribeGuideEdited{"transcribeGuide.edited", false};

// Developer switch: opens the transcript with this id in a window of its own with its player.
inline constexpr Setting<std::string> kDebugOpenTranscript{"debugOpenTranscript", ""};

}  // namespace dorvu::settings
