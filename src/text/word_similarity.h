#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dorvu::platform {
class SpellChecker;
}

// Helpers the dictionary, the transcripts and the recognition hints share: the spelling question,
// the spelling checker's language, the word for "and", a sound-alike key and edit distances.
namespace dorvu::text {

// "no", "nb" and "nn" give "nb"; "pt" gives "pt_PT"; anything else is returned unchanged.
std::string spellCheckerLanguage(std::string_view language);
std::string andWord(std::string_view language);

// None when the checker does not offer the (mapped) language; otherwise whether the word is spelled right.
std::optional<bool> isKnownWord(std::string_view word, std::string_view language, platform::SpellChecker& checker);

// Folds spellings that sound alike: lower case, fourteen letter rules, diacritics dropped.
std::string soundAlikeKey(std::string_view text);

namespace SoundAlikeKeys {
// The same key through a process-wide cache of at most 20001 entries, emptied when it grows past 20000.
std::string key(std::string_view text);
size_t cachedCount();
}  // namespace SoundAlikeKeys

// Levenshtein distance over code points when it is at most `limit`; none otherwise.
std::optional<size_t> boundedEditDistance(std::u32string_view a, std::u32string_view b, size_t limit);
// Levenshtein distance over user-perceived characters; canonically equivalent ones are equal.
size_t editDistance(std::string_view a, std::string_view b);

}  // namespace dorvu::text
