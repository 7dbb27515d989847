#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvu {

namespace platform {
class SpellChecker;
}

// Asked by the replacement steps before they change a stretch of dictated words: whether every
// word of `words` in [first, end) is a correctly spelled word of the dictation language. Each
// word is checked lower-cased, in the checker's language for the code ("nn", "no" → "nb",
// "pt" → "pt_PT"); the walk stops at the first word that fails. An empty range is true for any
// language; a language the checker lacks makes every other range false, as does a range that
// does not lie inside the list.
bool wordsSpelledCorrectly(const std::vector<std::string>& words, size_t first, size_t end, std::string_view language,
                           platform::SpellChecker& checker);

// The same walk with any test of the lower-cased words: true for an empty range, false at the
// first word that fails (or for a range outside the list).
bool allWords(const std::vector<std::string>& words, size_t first, size_t end,
              const std::function<bool(const std::string& lowerWord)>& satisfy);

}  // namespace dorvu
