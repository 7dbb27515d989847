#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

// Hesitation sounds taken out of a paragraph before it is translated, so that the translation is
// made from what was meant rather than from "uh" and "öh". Pure functions; any thread.
namespace dorvu::transcripts {

struct TranslationText {
  // The sounds of each language as expression fragments: each letter may be drawn out.
  static const std::map<std::string, std::vector<std::string>>& fillerPatterns();
  // Lower case, cut at the first "-" or "_" (empty pieces skipped), "nb" and "nn" as "no".
  static std::string languageKey(std::string_view code);
  // The text without the language's hesitation sounds, with their punctuation, stray commas,
  // spaces and a sentence's capital repaired. A language without a table, a text without sounds
  // and a text that would keep no letter or digit come back unchanged.
  static std::string withoutFillers(std::string_view text, std::string_view language);
};

}  // namespace dorvu::transcripts
