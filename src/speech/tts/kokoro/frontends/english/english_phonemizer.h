#pragma once
// English text (already normalised) to Kokoro phonemes: the caller's lexicon, the pronunciation
// lexicon, letter-name spelling, hyphenated words and possessives, then a neural word model.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::tts {

class KokoroEnglishPhonemizer {
 public:
  // One lower-case word to its phoneme pieces (nothing when the model has no answer); may fail.
  using WordG2P = std::function<Result<std::optional<std::vector<std::string>>>(const std::string& word)>;

  KokoroEnglishPhonemizer(std::map<std::string, std::vector<std::string>> wordToPhonemes,
                          std::map<std::string, std::vector<std::string>> caseSensitiveWordToPhonemes,
                          std::map<std::string, std::string> customLexicon, std::set<std::string> allowedPunctuation,
                          WordG2P g2p = {});

  Result<std::string> phonemize(std::string_view text) const;
  static std::vector<std::string> tokenize(std::string_view text);
  static std::string possessiveEnding(std::string_view phonemes);

 private:
  Result<std::optional<std::string>> phonemizeWord(const std::string& word, bool allowG2P) const;
  std::optional<std::string> lookupLexicon(const std::string& word) const;
  std::optional<std::string> spellLetterNames(const std::string& word) const;

  std::map<std::string, std::vector<std::string>> m_words, m_caseSensitive;
  std::map<std::string, std::string> m_custom;
  std::set<std::string> m_punctuation;
  WordG2P m_g2p;
};

}  // namespace sonvexa::tts
