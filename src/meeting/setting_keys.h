#pragma once

#include <string_view>

#include "platform/setting.h"

// The settings of meeting notes, questions and commitments. Keys whose values are bytes, lists
// or maps have a name only; they are read through UserDefaults::value and data.
namespace dorvu::settings {

inline constexpr Setting<std::string> kNotesTemplateSelected{"notesTemplateSelected", "standard"};
inline constexpr std::string_view kNotesTemplatesCustom = "notesTemplatesCustom";  // JSON bytes
inline constexpr Setting<std::string> kNotesLanguage{"notesLanguage", ""};
inline constexpr Setting<bool> kAutoNotesEnabled{"autoNotesEnabled", true};
inline constexpr Setting<bool> kAutoNotesOnlyPluggedIn{"autoNotesOnlyPluggedIn", false};
inline constexpr Setting<bool> kAutoNotesNotifiedOnce{"autoNotesNotifiedOnce", false};
inline constexpr Setting<std::string> kUserFirstName{"userFirstName", ""};
inline constexpr std::string_view kRemindedCommitmentKeys = "remindedCommitmentKeys";  // array of strings
inline constexpr std::string_view kMailTargetByProject = "mailTargetByProject";        // string to string
inline constexpr Setting<std::string> kMeetingAskSavedQuestions{"meetingAskSavedQuestions", ""};
inline constexpr Setting<bool> kMeetingAskSuggestionsFolded{"meetingAskSuggestionsFolded", false};

}  // namespace dorvu::settings
