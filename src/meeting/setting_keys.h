#pragma once

#include <string>

#include "platform/setting.h"

// The settings whose lowest user is this area: stored name, type and default, declared once.
namespace dorvu::settings {

inline constexpr Setting<bool> kMeetingPermissionExplained{"meetingPermissionExplained", false};
inline constexpr Setting<bool> kMeetingAskWhenCallStarts{"meetingAskWhenCallStarts", true};
inline constexpr Setting<bool> kMeetingNameFromCalendar{"meetingNameFromCalendar", false};
inline constexpr Setting<bool> kExampleMeetingAdded{"exampleMeetingAdded", false};
inline constexpr Setting<std::string> kDebugMeetingFromFiles{"debugMeetingFromFiles", ""};

// Meeting notes, questions and commitments.
inline constexpr Setting<std::string> kNotesTemplateSelected{"notesTemplateSelected", "standard"};
inline constexpr Setting<SettingBytes> kNotesTemplatesCustom{"notesTemplatesCustom"};  // a JSON array
// Stored templates that could not be read, kept so that a later version may read them again.
inline constexpr Setting<SettingBytes> kNotesTemplatesCustomSetAside{"notesTemplatesCustomSetAside"};
inline constexpr Setting<std::string> kNotesLanguage{"notesLanguage", ""};
inline constexpr Setting<bool> kAutoNotesEnabled{"autoNotesEnabled", true};
inline constexpr Setting<bool> kAutoNotesOnlyPluggedIn{"autoNotesOnlyPluggedIn", false};
inline constexpr Setting<bool> kAutoNotesNotifiedOnce{"autoNotesNotifiedOnce", false};
inline constexpr Setting<std::string> kUserFirstName{"userFirstName", ""};
inline constexpr Setting<nlohmann::json> kRemindedCommitmentKeys{"remindedCommitmentKeys"};  // array of strings
inline constexpr Setting<nlohmann::json> kMailTargetByProject{"mailTargetByProject"};        // string to string
inline constexpr Setting<std::string> kMeetingAskSavedQuestions{"meetingAskSavedQuestions", ""};
inline constexpr Setting<bool> kMeetingAskSuggestionsFolded{"meetingAskSuggestionsFolded", false};

}  // namespace dorvu::settings
