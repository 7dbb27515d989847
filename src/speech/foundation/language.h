#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonvexa {

enum class Script { Latin, Cyrillic, Greek };

enum class Language {
  English,
  Spanish,
  French,
  German,
  Italian,
  Portuguese,
  Romanian,
  Dutch,
  Danish,
  Swedish,
  Finnish,
  Hungarian,
  Estonian,
  Latvian,
  Lithuanian,
  Maltese,
  Polish,
  Czech,
  Slovak,
  Slovenian,
  Croatian,
  Bosnian,
  Russian,
  Ukrainian,
  Belarusian,
  Bulgarian,
  Serbian,
  Greek,
};

// All 28 languages in their fixed order.
const std::vector<Language>& allLanguages();
std::string_view rawValue(Language language);
// Exact, case-sensitive code ("sr"); nothing for anything else ("EN", "en-US").
std::optional<Language> languageFromCode(std::string_view code);
Script scriptOf(Language language);

// True when any code point of the UTF-8 text lies outside the script's allowed set (an empty
// text gives false). Text that is not valid UTF-8 counts as foreign.
bool containsForeignCharacters(std::string_view text, Script script);

struct TokenChoice {
  int tokenId;
  float probability;
};

// The highest-scoring candidate whose text (with every "▁" removed) stays in the script, with
// its softmax probability over all candidates; nothing when no candidate is in the vocabulary
// and in the script.
std::optional<TokenChoice> bestTokenMatchingScript(const std::vector<int>& tokenIds, const std::vector<float>& logits,
                                                   const std::map<int, std::string>& vocabulary, Script script);

}  // namespace sonvexa
