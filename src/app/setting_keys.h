#pragma once

#include "modes/setting_keys.h"
#include "platform/setting.h"
#include "ui/settings/setting_keys.h"

// The settings whose lowest user is this area: stored name, type and default, declared once.
namespace dorvu::settings {

inline constexpr Setting<bool> kCrashReportingEnabled{"crashReportingEnabled", false};
inline constexpr Setting<bool> kCustomModeNudgeShown{"customModeNudgeShown", false};
inline constexpr Setting<nlohmann::json> kCustomModeFirstBindingToastShown{"customModeFirstBindingToastShown"};
inline constexpr Setting<nlohmann::json> kCalendarFolders{"calendarFolders"};
inline constexpr Setting<std::string> kDorvuCalendarID{"dorvuCalendarID", ""};
inline constexpr Setting<std::string> kDebugInjectTranscript{"debugInjectTranscript", ""};
inline constexpr Setting<std::string> kDebugPillState{"debugPillState", ""};
// The application (its id) whose icon the recording pill of "debugPillState" shows; taken once.
inline constexpr Setting<std::string> kDebugPillApp{"debugPillApp", ""};
// The vocabulary prompt for this word at every launch, 5 s in, while set.
inline constexpr Setting<std::string> kDebugForceVocabPrompt{"debugForceVocabPrompt", ""};
// Reads aloud 4 s after the start (the text of "debugReadAloudText" when set); taken once.
inline constexpr Setting<bool> kDebugReadAloudStart{"debugReadAloudStart", false};
// The pill at the top centre, as at a notch, on any screen.
inline constexpr Setting<bool> kDebugForceNotch{"debugForceNotch", false};
inline constexpr Setting<bool> kDebugMeasureLayout{"debugMeasureLayout", false};
inline constexpr Setting<std::string> kDebugModesRoute{"debugModesRoute", ""};
inline constexpr Setting<bool> kDebugOpenHomeAtLaunch{"debugOpenHomeAtLaunch", false};
inline constexpr Setting<std::string> kDebugOpenPane{"debugOpenPane", ""};
inline constexpr Setting<std::string> kDebugUpdateAvailableTeaser{"debugUpdateAvailableTeaser", ""};
inline constexpr Setting<std::string> kDebugUpdateAvailableVersion{"debugUpdateAvailableVersion", ""};
inline constexpr Setting<bool> kDebugWelcomePage{"debugWelcomePage", false};
inline constexpr Setting<int64_t> kFnStandInKey{"fnStandInKey", 62};  // Right Ctrl
inline constexpr Setting<bool> kHomeGuidedFromStart{"homeGuidedFromStart", false};
inline constexpr Setting<std::string> kInterfaceLanguage{"interfaceLanguage", ""};
inline constexpr Setting<bool> kLiveNotchTextDisabled{"liveNotchTextDisabled", false};
inline constexpr Setting<bool> kPillHoverHintShown{"pillHoverHintShown", false};
inline constexpr Setting<std::string> kUpdateBannerDismissedVersion{"updateBannerDismissedVersion", ""};
inline constexpr Setting<std::string> kUpdateFeedURL{"updateFeedURL", ""};
// The updater's own switch (Settings, General: "Automatic Updates"): the daily check.
inline constexpr Setting<bool> kAutomaticUpdateChecks{"automaticUpdateChecks", true};
inline constexpr Setting<std::string> kUpdatePublicKey{"updatePublicKey", ""};
inline constexpr Setting<bool> kDidMigrateFromLegacyBundleID{"didMigrateFromLegacyBundleID", false};
inline constexpr Setting<bool> kLanguageAndModelPruneMigrated{"languageAndModelPruneMigrated", false};
inline constexpr Setting<bool> kSwedishDefaultRevovuvavoMigrated{"swedishDefaultRevovuvavoMigrated", false};
inline constexpr Setting<SettingBytes> kShortcut{"shortcut"};
inline constexpr Setting<SettingBytes> kRewriteShortcut{"rewriteShortcut"};
inline constexpr Setting<SettingBytes> kUndoShortcut{"undoShortcut"};
inline constexpr Setting<SettingBytes> kPasteLastShortcut{"pasteLastShortcut"};
inline constexpr Setting<SettingBytes> kHomeShortcut{"homeShortcut"};
inline constexpr Setting<SettingBytes> kDictionaryShortcut{"dictionaryShortcut"};
inline constexpr Setting<SettingBytes> kSessionShortcut{"sessionShortcut"};
inline constexpr Setting<SettingBytes> kMeetingShortcut{"meetingShortcut"};
inline constexpr Setting<SettingBytes> kReadAloudShortcut{"readAloudShortcut"};

// The main window's pages: the Home page's cards and folds, the History page's developer tab and
// the Dictionary page's developer switch that opens the editor on a term.
inline constexpr Setting<bool> kGetStartedDismissed{"getStartedDismissed", false};
inline constexpr Setting<bool> kGetStartedRevealed{"getStartedRevealed", false};
inline constexpr Setting<bool> kDebugForceGetStarted{"debugForceGetStarted", false};
inline constexpr Setting<bool> kHomeNumbersFolded{"homeNumbersFolded", false};
inline constexpr Setting<std::string> kDebugHistoryTab{"debugHistoryTab", ""};
inline constexpr Setting<std::string> kDebugEditDictionaryTerm{"debugEditDictionaryTerm", ""};

}  // namespace dorvu::settings
