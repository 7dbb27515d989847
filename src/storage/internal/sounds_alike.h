#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The least of the dictated-text rules that vocabulary respelling needs; storage sits below
// the text area and cannot use its copy.
namespace dorvu::internal {

// A rough phonetic key for Nordic and English spellings: lower-cased, common spellings of the
// same sound merged ("aa"→"a", "ck"→"k", "ph"→"f", ...), diacritics folded away.
std::string soundsAlikeKey(std::string_view phrase);
// The same through a process-wide cache (emptied whole past 20000 entries). Thread-safe.
std::string cachedSoundsAlikeKey(std::string_view phrase);
// Levenshtein distance in user-perceived characters.
size_t editDistance(std::string_view a, std::string_view b);
// The spell checker's language for a dictation language: "no", "nb", "nn" → "nb", "pt" → "pt_PT".
std::string spellCheckerLanguage(std::string_view code);

}  // namespace dorvu::internal
