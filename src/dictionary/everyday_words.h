#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/spelling_candidates.h"

namespace dorvu {

namespace platform {
class SpellChecker;
}

// Whether the spelling checker finds no misspelled word in `text` in `language`, as a checker
// run over the whole text from its start reports it: every word of the text is known there.
// Language codes go through the checker's mapping ("no" → "nb", "pt" → "pt_PT"); a language the
// checker lacks finds every text misspelled.
bool spellsWithoutMistakes(std::string_view text, std::string_view language, platform::SpellChecker& checker);

// Whether a lower-cased word or phrase is an ordinary word in one of the user's languages: the
// first language, in order, that spells the whole text without a mistake decides. An empty
// language list gives false. Answers are kept for the life of the object under the text alone,
// whatever language list later calls pass, because the editor asks again on every keystroke.
class EverydayWords {
 public:
  explicit EverydayWords(platform::SpellChecker& checker) : m_checker(checker) {}

  bool isEverydayWord(const std::string& lowerText, const std::vector<std::string>& languages);
  // This test as the function the spelling-candidate search takes.
  text::SpellingCandidates::EverydayWordTest test();
  size_t cachedCount() const;

 private:
  platform::SpellChecker& m_checker;
  mutable std::mutex m_mutex;  // guards the cache only; the checker serialises itself
  std::unordered_map<std::string, bool> m_cache;
};

// The process-wide test over the system spelling checker; its cache lives until the process ends.
EverydayWords& everydayWords();
bool isEverydayWord(const std::string& lowerText, const std::vector<std::string>& languages);

}  // namespace dorvu
