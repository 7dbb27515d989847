#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small helpers that live beside the main window and serve pages of other parts.
namespace dorvu::ui {

// Runs of letters and digits; everything else separates words.
std::vector<std::string> splitWords(std::string_view text);
// A word of the cleaned text worth offering for the dictionary: the first capitalised word of
// three or more characters the raw text did not hold, else the first capitalised one at all.
std::optional<std::string> suggestedDictionaryTerm(std::string_view raw, std::string_view clean);
// Channel values blended at `fraction`, as two-digit upper-case hex, one per channel both have.
std::vector<std::string> blendHexComponents(const std::vector<int>& from, const std::vector<int>& to, double fraction);
inline constexpr std::string_view kManagedSettingNote = "Set by your organization.";

}  // namespace dorvu::ui
