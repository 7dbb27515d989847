#include "dictionary/word_range_spelling.h"

#include <algorithm>

#include "platform/spelling/spell_checker.h"
#include "platform/unicode_text.h"
#include "text/word_similarity.h"

namespace dorvu {

bool allWords(const std::vector<std::string>& words, size_t first, size_t end,
              const std::function<bool(const std::string& lowerWord)>& satisfy) {
  if (first == end) return true;
  if (first > end || end > words.size()) return false;
  for (size_t i = first; i < end; ++i)
    if (!satisfy(unicode::lowercased(words[i]))) return false;
  return true;
}

bool wordsSpelledCorrectly(const std::vector<std::string>& words, size_t first, size_t end, std::string_view language,
                           platform::SpellChecker& checker) {
  return allWords(words, first, end, [&](const std::string& lower) {
    // Asked again for every word: the checker's dictionaries may come and go between calls.
    const std::string code = text::spellCheckerLanguage(language);
    const auto offered = checker.availableLanguages();
    if (std::find(offered.begin(), offered.end(), code) == offered.end()) return false;
    return checker.isCorrect(lower, code).value_or(false);
  });
}

}  // namespace dorvu
