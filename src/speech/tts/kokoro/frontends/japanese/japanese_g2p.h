#pragma once
// Japanese text to Kokoro phonemes: numbers read out in kana, MeCab segmentation, words of the
// word list joined, each word's kana read through a table with context rules, and spacing.
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/result.h"
#include "speech/tts/kokoro/frontends/japanese/japanese_mecab_dictionary.h"

namespace sonvexa::tts {

namespace JapaneseCutlet {

struct Word {
  std::string surface, hira;
  int64_t charType = 0;
};
struct Token {
  std::string surface;
  bool space = false;
};

std::string preNormalize(std::string_view text);
std::string phonemize(std::string_view text, const JapaneseTokenizer& tokenizer,
                      const std::set<std::string>& dictionaryWords);
std::string normalize(std::string_view text);
std::string numberToKana(std::string_view digits);
std::string toHiragana(std::string_view text);
std::vector<Token> buildTokens(const std::vector<Word>& words, const std::set<std::string>& dictionaryWords);
std::string wordPhonemes(const Word& word);
std::string fixSpacing(std::string_view text);

}  // namespace JapaneseCutlet

class JapaneseG2P {
 public:
  // Opens the MeCab dictionary of the folder and reads its "ja_words.txt".
  static Result<std::shared_ptr<JapaneseG2P>> open(const std::filesystem::path& directory);
  Result<std::string> phonemize(std::string_view text);

 private:
  JapaneseG2P(JapaneseTokenizer tokenizer, std::set<std::string> words)
      : m_tokenizer(std::move(tokenizer)), m_words(std::move(words)) {}
  std::mutex m_mutex;
  JapaneseTokenizer m_tokenizer;
  std::set<std::string> m_words;
};

}  // namespace sonvexa::tts
