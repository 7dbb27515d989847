#pragma once
// The French and Spanish pronunciation lexicons: word to ready-made phoneme string.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::tts {

struct KokoroLexicon {
  std::map<std::string, std::string, std::less<>> lower;
  std::map<std::string, std::string, std::less<>> caseSensitive;
  std::set<std::string, std::less<>> hAspireWords;

  static const KokoroLexicon& empty();
  // {"lower": {word: [phonemes…]}, "caseSensitive": {…}, "hAspire": […]}; any fault fails with
  // inputProcessingFailed "Failed to load lexicon cache <file name>: <why>".
  static Result<KokoroLexicon> load(const std::filesystem::path& file);
  static Result<KokoroLexicon> parse(std::string_view json, const std::string& fileName);
  // The case-sensitive entry first, then the lower-cased word.
  std::optional<std::string> lookup(std::string_view word) const;
};

// Unicode helpers shared by the front ends (ICU underneath).
namespace unicode_text {
std::string nfc(std::string_view s);
std::string nfd(std::string_view s);
std::string lower(std::string_view s);
std::string upper(std::string_view s);
// User-perceived characters.
std::vector<std::string> graphemes(std::string_view s);
}  // namespace unicode_text

}  // namespace sonvexa::tts
