/*
 * Answers spelling questions from the word map alone, counting each isCorrect call on the way.
 */
#include "platform/spelling/fake_spell_checker.h"

namespace dorvu::platform {

std::vector<std::string> FakeSpellChecker::availableLanguages() const {
  std::vector<std::string> out;
  for (const auto& [language, words] : m_words) out.push_back(language);
  return out;
}

std::optional<bool> FakeSpellChecker::isCorrect(std::string_view word, std::string_view language) {
  ++m_calls;
  const auto it = m_words.find(std::string(language));
  // An unlisted language gives no answer, while a listed one gives false for an unknown word.
  if (it == m_words.end()) return std::nullopt;
  return it->second.count(std::string(word)) > 0;
}

}  // namespace dorvu::platform
