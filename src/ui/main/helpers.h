#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/interface_text.h"

// Small helpers that live beside the main window and serve pages of other parts.
namespace dorvu::ui {

// Runs of letters and digits; everything else separates words.
std::vector<std::string> splitWords(std::string_view text);
// A word of the cleaned text worth offering for the dictionary: the first capitalised word of
// three or more characters the raw text did not hold, else the first capitalised one at all.
std::optional<std::string> suggestedDictionaryTerm(std::string_view raw, std::string_view clean);
// The note of a setting the organization decides, one text wherever it stands.
inline constexpr LazyText kManagedSettingNote =
    i18ncLazy("Shown on settings held by a configuration profile", "Set by your organization.");

}  // namespace dorvu::ui
