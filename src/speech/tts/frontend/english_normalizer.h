#pragma once
// English text for the phonemizers: the library's English grammar first, then our own passes
// for clock times, decades, decimals, ordinals, leading zeros, years and numbers.
#include <set>
#include <string>
#include <string_view>

namespace sonvexa::tts {

namespace EnglishTextNormalizer {

// The grammar's text when it changed anything; otherwise the seven passes over the input.
std::string normalize(std::string_view text);
// The seven passes alone.
std::string applyPasses(std::string_view text);

// Two to five ASCII capital letters.
bool isUppercaseAcronym(std::string_view word);
// Words read letter by letter in preference to a lexicon pronunciation ("AI", "US").
const std::set<std::string, std::less<>>& letterNameOverrideWords();

}  // namespace EnglishTextNormalizer

}  // namespace sonvexa::tts
