#pragma once
// Chinese text to the bopomofo phoneme string of the Mandarin voice: number words, punctuation
// folding, the user's lexicon, dictionary phrases, jieba segmentation, single-character
// readings, then per run of syllables erhua, tone sandhi and bopomofo.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "speech/foundation/app_logger.h"
#include "speech/foundation/result.h"
#include "speech/tts/kokoro/frontends/mandarin/mandarin_dictionary.h"
#include "speech/tts/kokoro/frontends/mandarin/mandarin_g2pw.h"
#include "speech/tts/kokoro/frontends/mandarin/mandarin_syllables.h"

namespace sonvexa::tts {

class MandarinCustomLexicon {
 public:
  struct Bopomofo {
    std::string text;
    bool operator==(const Bopomofo&) const = default;
  };
  using Token = std::variant<MandarinPinyinNormalizer::Syllable, Bopomofo>;

  MandarinCustomLexicon() = default;
  explicit MandarinCustomLexicon(std::map<std::string, std::vector<Token>> entries);
  // Token texts: "@" and v1.1-zh symbols, or pinyin in digit form ("zi4").
  static Result<MandarinCustomLexicon> fromTokenTexts(const std::map<std::string, std::vector<std::string>>& entries);
  static Result<MandarinCustomLexicon> parse(std::string_view text);
  static Result<MandarinCustomLexicon> load(const std::filesystem::path& file);

  MandarinCustomLexicon merged(const MandarinCustomLexicon& other) const;
  // The longest word starting at `start`, as (characters, tokens).
  std::optional<std::pair<size_t, std::vector<Token>>> longestMatch(const std::vector<std::string>& chars,
                                                                    size_t start) const;

  size_t count() const { return m_entries.size(); }
  bool isEmpty() const { return m_entries.empty(); }
  int64_t maxKeyCharCount() const { return m_maxKeyCharCount; }
  bool operator==(const MandarinCustomLexicon&) const = default;

 private:
  std::map<std::string, std::vector<Token>> m_entries;
  int64_t m_maxKeyCharCount = 0;
};

class MandarinG2P {
 public:
  MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jieba, MandarinCustomLexicon lexicon = {},
              std::shared_ptr<MandarinG2pwModel> g2pw = nullptr);
  // Takes effect for the next phonemization, also while others run.
  void setCustomLexicon(MandarinCustomLexicon lexicon);
  Result<std::string> phonemize(std::string_view text) const;
  static bool looksLikeHanzi(std::string_view text);
  // Full-width punctuation folded to its ASCII form, whitespace runs to one space, trimmed.
  static std::string normalizePunctuation(std::string_view text);
  const MandarinPinyinDict& dictionary() const { return m_dict; }
  bool hasJieba() const { return m_jieba.has_value(); }
  bool hasG2pw() const { return m_g2pw != nullptr; }

 private:
  AppLogger m_logger{"MandarinG2P"};
  MandarinPinyinDict m_dict;
  std::optional<MandarinJiebaHmm> m_jieba;
  std::shared_ptr<MandarinG2pwModel> m_g2pw;
  mutable std::mutex m_lexiconMutex;
  std::shared_ptr<const MandarinCustomLexicon> m_customLexicon;
};

}  // namespace sonvexa::tts
