#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "text/dictionary_term.h"

// The product's name sounds like an ordinary Swedish verb; the recogniser writes that verb or a
// misheard spelling. This rule writes "Dorvu" where the surrounding words show the product is meant,
// for Swedish and Norwegian dictations. Pure functions; nothing is reported.
namespace dorvu::text::BrandName {

inline constexpr std::string_view kProductName = "Dorvu";
inline constexpr std::string_view kSeedID = "brand-name-v1";

enum class Form { Bare, Genitive, Compound };

struct Match {
  std::u32string core;  // the homophone form as written
  Form form = Form::Bare;
  std::u32string suffix;  // "" for Bare, "s" for Genitive, app suffix or hyphen-and-rest for Compound
  bool operator==(const Match&) const = default;
};

struct Word {
  size_t start = 0;  // range in the text, in characters
  size_t end = 0;
  std::u32string text;
};

struct Applied {
  std::string text;
  int count = 0;  // words rewritten; 0 means the text is unchanged
};

// Rewrites the homophone forms that name the product. Languages other than "sv", "no", "nb" and
// "nn" come back unchanged with 0.
Applied apply(std::string_view text, std::string_view language, const std::vector<DictionaryTerm>& entries);

// For the rule's languages, the seeded brand entry loses its homophone aliases so that the
// dictionary does not replace them blindly; other entries and languages are untouched.
std::vector<DictionaryTerm> dictionaryEntries(const std::vector<DictionaryTerm>& entries, std::string_view language);
DictionaryTerm withoutHomophoneAliases(const DictionaryTerm& entry);
// The same trim under the name the dictionary's replacement engine uses.
inline std::vector<DictionaryTerm> trimSeedEntry(const std::vector<DictionaryTerm>& entries,
                                                 std::string_view language) {
  return dictionaryEntries(entries, language);
}
// The three ordinary Swedish words that sound like the product's name, lower case.
const std::unordered_set<std::u32string>& soundalikeWords();

// Word-level helpers, exposed for the dictionary and for tests.
std::vector<Word> words(std::u32string_view text);
std::optional<Match> match(std::u32string_view word);
bool isTitleCase(std::u32string_view s);
bool isCapitalized(std::u32string_view s);
bool isAppWord(std::u32string_view lowercased, const std::vector<std::u32string>& list);
bool isInsideAddress(size_t start, size_t end, std::u32string_view text);
struct Range {
  size_t start = 0;
  size_t end = 0;
  bool operator==(const Range&) const = default;
};
std::vector<Range> protectedRanges(std::u32string_view text, const std::vector<DictionaryTerm>& entries,
                                   std::string_view language);
bool startsClause(size_t k, const std::vector<Word>& words, std::u32string_view text);

}  // namespace dorvu::text::BrandName
