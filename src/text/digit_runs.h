#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Long numbers (phone, account and reference numbers, codes, dates, years) of a dictation and of
// an AI rewrite: whether the rewrite kept them, forgiving what a faithful rewrite may change.
namespace dorvu::text::DigitRuns {

inline constexpr std::string_view kRunPlaceholder = "zzsifferzz";

struct Run {
  std::string digits;  // ASCII digits without separators
  size_t start = 0;    // extent in the text, in characters
  size_t end = 0;
  std::vector<std::string> parts;  // digits split at dashes
  bool afterPlus = false;
};

std::vector<Run> runs(std::u32string_view text);
std::vector<std::string> countryAlternatives(const std::string& digits, bool afterPlus);
// Whether the rewrite kept the long numbers of the source; `allowDropped` lets source numbers go missing.
bool sameNumbers(std::string_view source, std::string_view rewrite, std::string_view language, bool allowDropped);
// Both texts with the runs they share replaced by the placeholder word.
std::pair<std::string, std::string> maskSharedRuns(std::string_view source, std::string_view rewrite);
// Digit strings the text may stand for when its numbers are spoken word by word.
std::set<std::string> spokenCandidates(std::u32string_view text, std::string_view language, size_t maxLength);

}  // namespace dorvu::text::DigitRuns
