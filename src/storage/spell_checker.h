#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace dorvu {

// The system spell checker as the transcript code asks it. Implementations are thread-safe.
class SpellChecker {
 public:
  virtual ~SpellChecker() = default;
  // `language` is a spell-checker code such as "sv", "nb", "en" or "pt_PT".
  virtual bool hasLanguage(const std::string& language) = 0;
  // True when the word is spelled wrong in that language (false for an unknown language).
  virtual bool isMisspelled(std::string_view word, const std::string& language) = 0;
};

// Hunspell with the dictionaries in `folder` ("<lang>_<REGION>.aff/.dic").
std::unique_ptr<SpellChecker> makeHunspellSpellChecker(
    std::filesystem::path folder = "/usr/share/hunspell");

}  // namespace dorvu
