#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvu {

namespace platform {
class SpellChecker;
}

// What the system spell checker says about dictated words, for the vocabulary ledger and the
// dictionary pages. Languages are identifiers such as "sv", "nb" or "en_GB"; one the checker
// has no dictionary for is asked in its base language ("en_GB" in "en"), and when that is
// missing too the checker counts as not answering for it.
class VocabularySpelling {
 public:
  using PreferredLanguages = std::function<std::vector<std::string>()>;

  // `preferred` gives the user's spelling languages in order; the system's when empty.
  explicit VocabularySpelling(platform::SpellChecker& checker, PreferredLanguages preferred = {});

  // The languages to ask for a dictation language: "auto" takes the first two preferred ones,
  // Norwegian is asked as "nb", and English is always among them.
  static std::vector<std::string> checkLanguages(std::string_view dictationLanguage,
                                                 const std::vector<std::string>& preferred);
  // A word every dictionary of the language knows, by its two-letter prefix.
  static std::optional<std::string_view> probeWord(std::string_view language);

  std::vector<std::string> userPreferredLanguages() const;
  // False when the checker flags a probe word: then its verdicts mean nothing.
  bool spellCheckerAnswers(const std::vector<std::string>& languages);
  // True when every language flags the word (and for an empty list).
  bool isUnfamiliar(std::string_view word, const std::vector<std::string>& languages);

 private:
  bool misspelled(std::string_view text, std::string_view language);

  platform::SpellChecker& m_checker;
  PreferredLanguages m_preferred;
};

// The user's languages from the locale environment (LANGUAGE, then LC_ALL, LC_MESSAGES, LANG),
// as identifiers without encoding or modifier: "sv_SE.UTF-8" gives "sv_SE"; "C" and "POSIX"
// are left out.
std::vector<std::string> systemPreferredLanguages();
std::vector<std::string> preferredLanguagesFromLocale(std::string_view languageList, std::string_view locale);

}  // namespace dorvu
