#pragma once

#include <memory>
#include <string>
#include <vector>

#include "speech/asr/vocabulary/ctc/ctc_keyword_spotter.h"
#include "speech/asr/vocabulary/custom_vocabulary.h"
#include "speech/asr/vocabulary/tokenizers/ctc_tokenizer.h"

namespace sonvexa::asr {

// Corrects how the user's vocabulary terms are written in a finished transcript: terms the CTC
// spotter hears in the same audio replace the words that sound most like them, or are inserted
// where they were heard, or leave the transcript alone.
class CanaryKeywordBooster {
 public:
  struct Result {
    std::string text;
    std::vector<std::string> detected;  // one per lower-cased text, ascending
    std::vector<std::string> applied;   // in the order written
    bool operator==(const Result&) const = default;
  };

  CanaryKeywordBooster(std::shared_ptr<const vocabulary::CtcKeywordSpotter> spotter,
                       std::shared_ptr<const vocabulary::CtcTokenizer> tokenizer, float minScore, float minSimilarity,
                       float maxSimilarity, bool insertOnMiss, float insertScoreFloor);
  // The CTC 110M models and tokenizer from the package's cache, fetched when missing.
  static sonvexa::Result<CanaryKeywordBooster> load(float minScore, float minSimilarity, bool insertOnMiss,
                                                    float insertScoreFloor);

  sonvexa::Result<Result> boost(const std::string& transcript, const std::vector<float>& audioSamples,
                                const vocabulary::CustomVocabularyContext& vocabulary) const;

  // The decisions after spotting: detections in, corrected transcript out.
  Result apply(const std::string& transcript, std::size_t sampleCount,
               const std::vector<vocabulary::CtcKeywordSpotter::KeywordDetection>& detections) const;

  vocabulary::CustomVocabularyContext prepareVocabulary(const vocabulary::CustomVocabularyContext& context) const;
  // Lower case without punctuation characters.
  static std::string normalizeForSimilarity(const std::string& text);

  float minScore() const { return m_minScore; }
  float maxSimilarity() const { return m_maxSimilarity; }

 private:
  std::shared_ptr<const vocabulary::CtcKeywordSpotter> m_spotter;
  std::shared_ptr<const vocabulary::CtcTokenizer> m_tokenizer;
  float m_minScore, m_minSimilarity, m_maxSimilarity;
  bool m_insertOnMiss;
  float m_insertScoreFloor;
};

}  // namespace sonvexa::asr
