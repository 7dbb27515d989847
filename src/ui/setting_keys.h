#pragma once

#include <string>

#include "platform/setting.h"

// The settings the main window's pages own: the Home page's cards and folds, the History page's
// developer tab, the Help page's reading of the clipboard choice and the example film's mark.
namespace dorvu::settings {

inline constexpr Setting<bool> kGetStartedDismissed{"getStartedDismissed", false};
inline constexpr Setting<bool> kGetStartedRevealed{"getStartedRevealed", false};
inline constexpr Setting<bool> kDebugForceGetStarted{"debugForceGetStarted", false};
inline constexpr Setting<bool> kHomeNumbersFolded{"homeNumbersFolded", false};
inline constexpr Setting<bool> kIPhoneHomeCardDismissed{"iPhoneHomeCardDismissed", false};
inline constexpr Setting<bool> kExampleVideoTried{"exampleVideoTried", false};
inline constexpr Setting<std::string> kDebugHistoryTab{"debugHistoryTab", ""};
inline constexpr Setting<std::string> kUpdateBannerDismissedVersion{"updateBannerDismissedVersion", ""};
inline constexpr Setting<bool> kModesHomeCardDismissed{"modesHomeCardDismissed", false};
inline constexpr Setting<bool> kVoiceCommandsIntroPending{"voiceCommandsIntroPending", false};
inline constexpr Setting<bool> kHomeGuidedFromStart{"homeGuidedFromStart", false};
inline constexpr Setting<bool> kPagesMoved192TipDismissed{"pagesMoved192TipDismissed", false};
inline constexpr Setting<std::string> kUserFirstName{"userFirstName", ""};
// The language of new transcripts; empty means the dictation language.
inline constexpr Setting<std::string> kTranscribeLanguage{"transcribeLanguage", ""};

}  // namespace dorvu::settings
