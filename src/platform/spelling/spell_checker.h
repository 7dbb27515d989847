#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dorvu::platform {

// The system spelling checker: which languages it offers and whether a word is spelled correctly.
// Language codes are the checker's own ("sv", "nb", "nn", "da", "en", ...).
class SpellChecker {
 public:
  virtual ~SpellChecker() = default;
  virtual std::vector<std::string> availableLanguages() const = 0;
  // None when the language is not offered.
  virtual std::optional<bool> isCorrect(std::string_view word, std::string_view language) = 0;
};

// Hunspell with the dictionaries of a folder (Debian's /usr/share/hunspell by default). A
// dictionary is loaded on first use; calls are serialised because Hunspell objects are not
// safe to share between threads.
class HunspellSpellChecker final : public SpellChecker {
 public:
  explicit HunspellSpellChecker(std::string dictionaryFolder = "/usr/share/hunspell");
  ~HunspellSpellChecker() override;
  std::vector<std::string> availableLanguages() const override;
  std::optional<bool> isCorrect(std::string_view word, std::string_view language) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace dorvu::platform
