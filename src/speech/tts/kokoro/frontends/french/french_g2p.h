#pragma once
// French text to Kokoro phonemes: lexicon words, a small override table, a fallback for words
// no table knows, elision, hyphenated groups, fixed expressions, acronyms, stress and liaison.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/result.h"
#include "speech/tts/kokoro/frontends/common/kokoro_lexicon.h"

namespace sonvexa::tts {

namespace FrenchPhonology {

enum class StressMode { primary, secondary, none };

struct Token {
  std::string text;
  bool isWord = false;
  bool spaceBefore = false;
};
struct LookupResult {
  bool fromLexicon = false;  // false: raw phonemes that are adapted before use
  std::string phonemes;
  bool hAspire = false;
};
using Lookup = std::function<std::optional<LookupResult>(const std::string& word)>;

std::string phonemize(std::string_view text, const KokoroLexicon& lexicon, const Lookup& lookup);
std::vector<Token> tokenize(std::string_view text);
std::optional<LookupResult> lookupWord(const std::string& word, const KokoroLexicon& lexicon);

std::string stripStress(std::string_view s);
std::string insertStress(std::string_view phonemes, StressMode mode);
std::string adaptPhonemes(std::string_view phonemes, std::string_view word);
std::string liaisonForm(std::string_view word, std::string_view phonemes);
bool isAcronym(std::string_view text);
std::string spellAcronym(std::string_view word);

}  // namespace FrenchPhonology

class FrenchG2P {
 public:
  // One lower-case word to its raw phonemes, or nothing; may fail.
  using Fallback = std::function<Result<std::optional<std::string>>(const std::string& word)>;
  FrenchG2P(KokoroLexicon lexicon, Fallback fallback)
      : m_lexicon(std::move(lexicon)), m_fallback(std::move(fallback)) {}
  // Gathers the words no table knows, asks the fallback once per word, then converts.
  Result<std::string> phonemize(std::string_view text);

 private:
  std::mutex m_mutex;
  KokoroLexicon m_lexicon;
  Fallback m_fallback;
  std::map<std::string, std::string> m_fallbackCache;
};

}  // namespace sonvexa::tts
