/*
 * Decides whether a text is ordinary spelling by cutting it into words and putting each to a
 * spelling checker. `EverydayWords` tries the given languages in turn and remembers the answer by
 * text, so a repeated question needs no checker. The cache lock is released while the checker
 * runs, so two threads may work out the same answer at once. The free functions share one
 * process-wide instance.
 */
#include "dictionary/everyday_words.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "dictionary/internal/unicode_text.h"
#include "platform/spelling/spell_checker.h"
#include "text/word_similarity.h"

namespace dorvu {
namespace {

namespace ut = dictionary::text;

bool isWordCharacter(char32_t c) {
  if (c == U'\'' || c == U'\u2019' || c == U'-') return true;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isLetter(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0; }

bool isJoiner(char32_t c) { return c == U'\'' || c == U'\u2019' || c == U'-'; }

// The words a checker looks at: runs of letters, marks, digits, apostrophes and hyphens with the
// joiners at their ends removed; runs without a letter (numbers) are never misspelled.
std::vector<std::string> checkedWords(std::string_view text) {
  std::vector<std::string> out;
  std::u32string run;
  // A run such as "-rock-n-roll'" becomes "rock-n-roll": joiners go only from the ends. "2024" has
  // no letter and is dropped, as is the empty run between two separators.
  auto finish = [&] {
    size_t b = 0, e = run.size();
    while (b < e && isJoiner(run[b])) ++b;
    while (e > b && isJoiner(run[e - 1])) --e;
    const std::u32string_view word = std::u32string_view(run).substr(b, e - b);
    if (std::any_of(word.begin(), word.end(), isLetter)) {
      std::string w;
      for (char32_t c : word) ut::appendUtf8(w, c);
      out.push_back(std::move(w));
    }
    run.clear();
  };
  for (size_t i = 0; i < text.size();) {
    const char32_t c = ut::nextCodePoint(text, i);
    if (isWordCharacter(c)) {
      run.push_back(c);
    } else {
      finish();
    }
  }
  finish();
  return out;
}

}  // namespace

bool spellsWithoutMistakes(std::string_view text, std::string_view language, platform::SpellChecker& checker) {
  const std::string mapped = text::spellCheckerLanguage(language);
  const auto words = checkedWords(text);
  // With no word to check, "42" counts as correct only where the checker offers the mapped
  // language, so a language it lacks still fails the text.
  if (words.empty()) {
    const auto offered = checker.availableLanguages();
    return std::find(offered.begin(), offered.end(), mapped) != offered.end();
  }
  for (const auto& w : words) {
    // No answer from the checker counts as a mistake.
    if (!checker.isCorrect(w, mapped).value_or(false)) return false;
  }
  return true;
}

bool EverydayWords::isEverydayWord(const std::string& lowerText, const std::vector<std::string>& languages) {
  {
    std::lock_guard lock(m_mutex);
    if (const auto it = m_cache.find(lowerText); it != m_cache.end()) return it->second;
  }
  bool everyday = false;
  for (const auto& language : languages) {
    if (spellsWithoutMistakes(lowerText, language, m_checker)) {
      everyday = true;
      break;
    }
  }
  std::lock_guard lock(m_mutex);
  m_cache.emplace(lowerText, everyday);  // a racing first answer wins; both came from the same checker
  return everyday;
}

text::SpellingCandidates::EverydayWordTest EverydayWords::test() {
  // The returned function holds `this`, so it must not be called after this object is gone.
  return [this](const std::string& lowerWord, const std::vector<std::string>& languages) {
    return isEverydayWord(lowerWord, languages);
  };
}

size_t EverydayWords::cachedCount() const {
  std::lock_guard lock(m_mutex);
  return m_cache.size();
}

EverydayWords& everydayWords() {
  // Declared before `words`, which keeps a reference to it: statics are destroyed in reverse
  // order, so the checker outlives its user.
  static platform::HunspellSpellChecker checker;
  static EverydayWords words(checker);
  return words;
}

bool isEverydayWord(const std::string& lowerText, const std::vector<std::string>& languages) {
  return everydayWords().isEverydayWord(lowerText, languages);
}

}  // namespace dorvu
