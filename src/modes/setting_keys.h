#pragma once

#include "platform/setting.h"

// The settings whose lowest user is this area: stored name, type and default, declared once.
namespace dorvu::settings {

inline constexpr Setting<std::string> kAutoModeInstall{"autoModeInstall", ""};
inline constexpr Setting<bool> kAutoModeEnabled{"autoModeEnabled", false};
inline constexpr Setting<bool> kAutoModeWidenedAnnounced{"autoModeWidenedAnnounced", false};
inline constexpr Setting<bool> kClaudeCleanupChosen{"claudeCleanupChosen", false};
inline constexpr Setting<double> kClaudeCleanupChosenAt{"claudeCleanupChosenAt", 0};
inline constexpr Setting<std::string> kCleanupEngine{"cleanupEngine", ""};
inline constexpr Setting<std::string> kCleanupMode{"cleanupMode", ""};
inline constexpr Setting<std::string> kCurrentModeRef{"currentModeRef", ""};
inline constexpr Setting<std::string> kCurrentModeRefLegacyEcho{"currentModeRefLegacyEcho", ""};
inline constexpr Setting<bool> kOnboardingComplete{"onboardingComplete", false};
inline constexpr Setting<double> kFirstLaunchDate{"firstLaunchDate", 0};
inline constexpr Setting<nlohmann::json> kAutoModeBefore14{"autoModeBefore14"};
inline constexpr Setting<nlohmann::json> kRawBoundAppsMirror{"rawBoundAppsMirror"};
inline constexpr Setting<std::string> kDebugModeEditorScript{"debugModeEditorScript", ""};
inline constexpr Setting<std::string> kDebugSeedModes{"debugSeedModes", ""};
inline constexpr Setting<nlohmann::json> kDebugModeCaptureFile{"debugModeCaptureFile"};
inline constexpr Setting<std::string> kDebugAutoModeWritingApp{"debugAutoModeWritingApp", ""};
// The modes pages and the mode editor.
inline constexpr Setting<bool> kAutoModeReadsBrowserTabs{"autoModeReadsBrowserTabs", false};
inline constexpr Setting<bool> kCommandPaletteShortcutOff{"commandPaletteShortcutOff", false};
inline constexpr Setting<bool> kModeAppsAIConsented{"modeAppsAIConsented", false};
inline constexpr Setting<bool> kModeShortcutsOff{"modeShortcutsOff", false};
inline constexpr Setting<std::string> kCustomModeDraftDescription{"customModeDraftDescription", ""};
// Fold answers: absent until the user first folds or unfolds.
inline constexpr Setting<bool> kModesGuideCollapsed{"modesGuideCollapsed", false};
inline constexpr Setting<bool> kModesBuiltInCollapsed{"modesBuiltInCollapsed", false};
inline constexpr Setting<bool> kModesHomeCardDismissed{"modesHomeCardDismissed", false};
inline constexpr Setting<bool> kModesPaneSeen{"modesPaneSeen", false};
// "<browser id>|<site>" entries the dictation asked about, and those the user allowed.
inline constexpr Setting<nlohmann::json> kAutoModeCloudHeldSites{"autoModeCloudHeldSites"};
inline constexpr Setting<nlohmann::json> kAutoModeCloudAllowedSites{"autoModeCloudAllowedSites"};

}  // namespace dorvu::settings
