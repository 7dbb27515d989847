#pragma once
// The English front end of the StyleTTS2 engine (and of Inflect): text to one phoneme string by
// lexicon, letter names and the neural word model, and phonemes to the acoustic model's ids.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/result.h"
#include "speech/tts/frontend/g2p_models.h"

namespace sonvexa::tts {

// The acoustic model's symbol table: pad, punctuation, Latin letters and IPA letters, each split
// into user-perceived characters; a symbol's id is its position.
namespace StyleTTS2TextCleaner {
inline constexpr std::string_view padSymbol = "$";
const std::string& punctuation();
const std::string& letters();
const std::string& ipaLetters();
const std::vector<std::string>& symbols();
const std::map<std::string, int32_t, std::less<>>& dictionary();
inline constexpr int vocabularySize = 177;
// Ids of the text's user-perceived characters, the pad id 0 first when asked; characters
// without an id are dropped.
std::vector<int32_t> encode(std::string_view text, bool prependPad);
}  // namespace StyleTTS2TextCleaner

class StyleTTS2Phonemizer {
 public:
  using Lexicon = std::map<std::string, std::vector<std::string>>;
  // One word as written to its phoneme pieces, no list when the model has no answer. The
  // default asks the shared English word model.
  using WordG2P = std::function<Result<PhonemeList>(const std::string& word)>;

  StyleTTS2Phonemizer(Lexicon wordToPhonemes, Lexicon caseSensitiveWordToPhonemes, WordG2P g2p = {});

  // Tokens joined by single blanks, punctuation tokens included; empty for blank text. Fails
  // with phonemizationFailed when no token could be resolved.
  Result<std::string> phonemize(std::string_view text) const;
  // The cleaner's ids of the phoneme string, pad first.
  Result<std::vector<int32_t>> encode(std::string_view text) const;

  // Words, and every other non-blank character as a token of its own; letters, numbers, "'"
  // and "-" stay inside words.
  static std::vector<std::string> tokenize(std::string_view text);
  // The lexicon's five capital short forms of diphthongs written out.
  static std::string expandDiphthongs(std::string_view phonemes);
  // Lower case without anything but letters, marks, decimal digits and "'".
  static std::string lexiconKey(std::string_view word);

  std::optional<std::vector<std::string>> lexiconEntry(const std::string& word) const;
  std::optional<std::string> spellLetterNames(const std::string& word) const;

 private:
  Lexicon m_words;
  Lexicon m_caseSensitive;
  WordG2P m_g2p;
};

}  // namespace sonvexa::tts
