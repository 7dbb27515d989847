/*
 * Stands in for a real spelling checker in tests, with answers fixed at construction and a count
 * of the questions asked.
 */
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/spelling/spell_checker.h"

namespace dorvu::platform {

// For tests: a fixed word list per language; lookups are exact.
class FakeSpellChecker final : public SpellChecker {
 public:
  // A language with an empty word set is still offered, but each word in it is incorrect.
  explicit FakeSpellChecker(std::map<std::string, std::set<std::string>> words) : m_words(std::move(words)) {}
  std::vector<std::string> availableLanguages() const override;
  std::optional<bool> isCorrect(std::string_view word, std::string_view language) override;
  int calls() const { return m_calls; }

 private:
  std::map<std::string, std::set<std::string>> m_words;
  int m_calls = 0;
};

}  // namespace dorvu::platform
