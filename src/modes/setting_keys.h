/*
 * Declares settings as constants that tie a stored name to a value type and, for most, a default,
 * so that readers and writers share one definition.
 */
#pragma once

#include "platform/setting.h"

// The settings whose lowest user is this area: stored name, type and default, declared once.
namespace dorvu::settings {

// The quoted name is the key the value is stored under. Renaming the constant is harmless, but
// changing the quoted name leaves values already saved under the old one unread.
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
// The JSON settings give no default here, so they start with whatever Setting itself supplies. The
// others spell theirs out: false, 0 or an empty string.
inline constexpr Setting<nlohmann::json> kAutoModeBefore14{"autoModeBefore14"};
inline constexpr Setting<nlohmann::json> kRawBoundAppsMirror{"rawBoundAppsMirror"};
inline constexpr Setting<std::string> kDebugModeEditorScript{"debugModeEditorScript", ""};
inline constexpr Setting<std::string> kDebugSeedModes{"debugSeedModes", ""};
inline constexpr Setting<nlohmann::json> kDebugModeCaptureFile{"debugModeCaptureFile"};
inline constexpr Setting<std::string> kDebugAutoModeWritingApp{"debugAutoModeWritingApp", ""};

}  // namespace dorvu::settings
