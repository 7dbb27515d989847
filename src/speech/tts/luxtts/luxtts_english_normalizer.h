#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sonvexa::tts {

namespace text {
class Regex;
}

// Rewrites money, fractions, decimals, percentages, ordinals and plain numbers in English text
// as words, before the text is looked up in the pronunciation lexicon. Pure text passes.
struct LuxTtsEnglishNormalizer {
  // The eight passes in their fixed order; never fails.
  static std::string normalize(std::string_view text);

  // The pass shapes; matches are replaced from the last to the first.
  static std::string replaceCharacterInMatches(const text::Regex& regex, std::string_view text, char character,
                                               std::string_view replacement);
  using Rule = std::function<std::string(const std::vector<std::string>& captures)>;
  static std::string replaceMatches(const text::Regex& regex, std::string_view text, const Rule& rule);
  static std::string expandPounds(const text::Regex& regex, std::string_view text);
  static std::string expandDollars(const text::Regex& regex, std::string_view text);
  static std::string expandOrdinals(const text::Regex& regex, std::string_view text);

  // «one million, two hundred thirty-four thousand, five hundred sixty-seven».
  static std::string cardinalWords(int64_t n);
  // The last word made ordinal: «twenty-one» → «twenty-first».
  static std::string ordinalFromCardinal(std::string_view words);
  // Years read in pairs for 1001–2999 («nineteen oh five»); spaces on both sides.
  static std::string spokenNumber(int64_t n);
  static std::string fractionWording(int64_t numerator, int64_t denominator);
  static std::string dollarsWording(std::string_view amount);
  static std::string ordinalWording(std::string_view match);
};

}  // namespace sonvexa::tts
