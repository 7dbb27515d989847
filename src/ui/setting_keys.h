#pragma once

#include "platform/setting.h"

// The settings whose lowest user is this area: stored name, type and default, declared once.
namespace dorvu::settings {

inline constexpr Setting<std::string> kAppearancePreference{"appearancePreference", "system"};
inline constexpr Setting<std::string> kDebugAppearance{"debugAppearance", ""};
inline constexpr Setting<bool> kDebugReduceMotion{"debugReduceMotion", false};
inline constexpr Setting<bool> kDebugIncreaseContrast{"debugIncreaseContrast", false};
inline constexpr Setting<double> kPillCenterX{"pillCenterX", 0};
inline constexpr Setting<double> kPillCenterY{"pillCenterY", 0};
inline constexpr Setting<bool> kSidebarCollapsed{"sidebarCollapsed", false};
inline constexpr Setting<std::string> kMeetingPanelOrigin{"meetingPanelOrigin", ""};
inline constexpr Setting<bool> kMeetingPanelCompact{"meetingPanelCompact", false};
inline constexpr Setting<bool> kRevovuvavoOfferPending{"revovuvavoOfferPending", false};
inline constexpr Setting<bool> kLaunchAtLogin{"launchAtLogin", false};
inline constexpr Setting<bool> kIPhoneHomeCardDismissed{"iPhoneHomeCardDismissed", false};

// The Transcribe page's guide counts a step done once a transcript was played or edited.
inline constexpr Setting<bool> kTranscribeGuidePlayed{"transcribeGuide.played", false};
inline constexpr Setting<bool> kTranscribeGuideEdited{"transcribeGuide.edited", false};

// Developer switch: opens the transcript with this id in a window of its own with its player.
inline constexpr Setting<std::string> kDebugOpenTranscript{"debugOpenTranscript", ""};

}  // namespace dorvu::settings
