#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/asr/vocabulary/context_biasing_constants.h"
#include "speech/foundation/result.h"

namespace sonvexa::vocabulary {

class CtcTokenizer;

// One word or phrase recognition is biased towards.
class CustomVocabularyTerm {
 public:
  // Clamps `minSimilarity` to [0, 1] (NaN becomes 0) and derives the lower-cased text.
  explicit CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                                std::optional<std::vector<std::string>> aliases = std::nullopt,
                                std::optional<std::vector<std::int64_t>> tokenIds = std::nullopt,
                                std::optional<std::vector<std::int64_t>> ctcTokenIds = std::nullopt,
                                std::optional<float> minSimilarity = std::nullopt);

  const std::string& text() const { return m_text; }
  const std::optional<float>& weight() const { return m_weight; }
  const std::optional<std::vector<std::string>>& aliases() const { return m_aliases; }
  const std::optional<std::vector<std::int64_t>>& tokenIds() const { return m_tokenIds; }
  const std::optional<std::vector<std::int64_t>>& ctcTokenIds() const { return m_ctcTokenIds; }
  const std::optional<float>& minSimilarity() const { return m_minSimilarity; }
  const std::string& textLowercased() const { return m_textLowercased; }

  // The ids the spotter and rescorer use: CTC ids when present, else the caller's ids.
  const std::optional<std::vector<std::int64_t>>& searchTokens() const {
    return m_ctcTokenIds ? m_ctcTokenIds : m_tokenIds;
  }

  // JSON object form: "text" always, every other key only when present.
  std::string toJson() const;

 private:
  std::string m_text;
  std::optional<float> m_weight;
  std::optional<std::vector<std::string>> m_aliases;
  std::optional<std::vector<std::int64_t>> m_tokenIds;
  std::optional<std::vector<std::int64_t>> m_ctcTokenIds;
  std::optional<float> m_minSimilarity;
  std::string m_textLowercased;
};

enum class CustomVocabularyError { ReadFailed, DecodingFailed, InvalidEncoding };

// The vocabulary file as decoded; loading turns it into a context.
struct CustomVocabularyConfig {
  std::optional<float> alpha;
  std::vector<CustomVocabularyTerm> terms;
  std::optional<float> minCtcScore;
  std::optional<float> minSimilarity;
  std::optional<float> minCombinedConfidence;
  std::optional<std::int64_t> minTermLength;

  // DecodingFailed names the missing or mistyped key.
  static Result<CustomVocabularyConfig> fromJson(std::string_view json);
  std::string toJson() const;
};

struct CustomVocabularyContext {
  std::vector<CustomVocabularyTerm> terms;
  float alpha = ContextBiasingConstants::defaultAlpha;
  float minCtcScore = ContextBiasingConstants::defaultMinVocabCtcScore;
  float minSimilarity = ContextBiasingConstants::defaultMinSimilarity;
  float minCombinedConfidence = ContextBiasingConstants::defaultMinCombinedConfidence;
  std::int64_t minTermLength = 3;

  // JSON format. An unreadable file or malformed JSON fails with nothing returned; terms that
  // sanitise to nothing are dropped with a warning.
  static Result<CustomVocabularyContext> load(const std::filesystem::path& file);
  // Line format ("term" or "term: alias, alias"); invalid UTF-8 is InvalidEncoding.
  static Result<CustomVocabularyContext> loadFromSimpleFormat(const std::filesystem::path& file);
  // JSON when the first byte after blanks is "{", the line format otherwise.
  static Result<CustomVocabularyContext> loadVocabularyFile(const std::filesystem::path& file);

  struct Sanitized {
    std::string text;
    std::vector<std::string> warnings;
  };
  static Sanitized sanitizeTerm(std::string_view text);

  struct Tokenized;
  // Fills in missing CTC ids; terms that encode to nothing are dropped and listed.
  Tokenized withCtcTokenIds(const CtcTokenizer& tokenizer) const;
};

struct CustomVocabularyContext::Tokenized {
  CustomVocabularyContext context;
  std::int64_t newlyTokenized = 0;
  std::vector<std::string> droppedTexts;
};

}  // namespace sonvexa::vocabulary

#include "speech/asr/vocabulary/ctc/ctc_models.h"

namespace sonvexa::vocabulary {

struct VocabularyWithCtcModels {
  CustomVocabularyContext vocab;
  CtcModels models;
};

}  // namespace sonvexa::vocabulary
