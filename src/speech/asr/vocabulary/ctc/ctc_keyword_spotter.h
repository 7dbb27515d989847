#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "speech/asr/vocabulary/ctc/ctc_models.h"
#include "speech/asr/vocabulary/custom_vocabulary.h"
#include "speech/foundation/app_logger.h"
#include "speech/foundation/result.h"

namespace sonvexa::vocabulary {

// Frames × vocabulary of natural-log probabilities.
using LogProbMatrix = std::vector<std::vector<float>>;

// Alignment of a keyword's tokens to CTC frames, free to start and end at any frame.
namespace CtcDPAlgorithm {

struct ExpandedSymbol {
  enum class Kind { Token, Blank, Wildcard } kind = Kind::Blank;
  std::int64_t id = 0;  // for Token
  bool operator==(const ExpandedSymbol&) const = default;
};

struct Tables {
  // (T + 1) rows × (N + 1) columns.
  std::vector<std::vector<float>> score;
  std::vector<std::vector<std::int64_t>> start;
  std::vector<std::vector<std::int64_t>> end;
};

struct Candidate {
  float score = 0;
  std::int64_t startFrame = 0;
  std::int64_t endFrame = 0;  // one past the last keyword frame
  bool operator==(const Candidate&) const = default;
};

std::vector<ExpandedSymbol> expandSymbols(const std::vector<std::int64_t>& ids);
// `logProbs` is read over rows [firstRow, firstRow + rowCount).
Tables fillDPTable(const LogProbMatrix& logProbs, const std::vector<std::int64_t>& keywordTokens, std::int64_t blankId,
                   std::size_t firstRow = 0, std::optional<std::size_t> rowCount = std::nullopt);
std::int64_t nonWildcardCount(const std::vector<std::int64_t>& ids);
std::vector<Candidate> findCandidates(const LogProbMatrix& logProbs, const std::vector<std::int64_t>& keywordTokens,
                                      bool mergeOverlapping, std::int64_t blankId, float threshold);

}  // namespace CtcDPAlgorithm

// Turns audio into CTC log-probabilities with the CTC models and finds vocabulary terms in them.
// A plain value without mutable state.
class CtcKeywordSpotter {
 public:
  struct CtcLogProbResult {
    LogProbMatrix logProbs;
    double frameDuration = 0;
    std::int64_t totalFrames = 0;
    std::int64_t audioSamplesUsed = 0;
  };

  struct KeywordDetection {
    CustomVocabularyTerm term;
    float score = 0;
    std::int64_t totalFrames = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    double startTime = 0;
    double endTime = 0;
  };

  struct SpotKeywordsResult {
    std::vector<KeywordDetection> detections;
    LogProbMatrix logProbs;
    double frameDuration = 0;
    std::int64_t totalFrames = 0;
  };

  struct WindowAlignment {
    float score = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
  };

  static constexpr std::int64_t sampleRate = 16000;
  static constexpr std::int64_t maxModelSamples = 240000;
  static constexpr std::int64_t chunkOverlapSamples = 32000;

  CtcKeywordSpotter(CtcModels models, std::int64_t blankId);

  std::int64_t blankId() const { return m_blankId; }
  const CtcModels& models() const { return m_models; }

  // At most `maxModelSamples` samples are used. Failures are AsrError::ProcessingFailed with
  // the texts of the model contract, or the model's own errors.
  Result<CtcLogProbResult> computeLogProbs(const std::vector<float>& audioSamples) const;
  // Any length, in overlapping chunks whose frames are averaged where they overlap.
  Result<CtcLogProbResult> computeLogProbsChunked(const std::vector<float>& audioSamples) const;

  static LogProbMatrix applyLogSoftmax(LogProbMatrix rawLogits, std::int64_t blankId, float temperature,
                                       float blankBias);
  // The log of the mean of the two frames' probabilities, entry by entry.
  static std::vector<float> averageFrames(const std::vector<float>& a, const std::vector<float>& b);

  Result<SpotKeywordsResult> spotKeywordsWithLogProbs(const std::vector<float>& audioSamples,
                                                      const CustomVocabularyContext& vocabulary,
                                                      std::optional<float> minScore) const;
  SpotKeywordsResult spotKeywordsFromLogProbs(const LogProbMatrix& logProbs, double frameDuration,
                                              const CustomVocabularyContext& vocabulary,
                                              std::optional<float> minScore) const;
  // Best alignment ending anywhere inside [startFrame, endFrame), score divided by the count of
  // non-wildcard ids; minus infinity for an empty or too short window.
  WindowAlignment bestAlignmentInWindow(const LogProbMatrix& logProbs, const std::vector<std::int64_t>& tokenIds,
                                        std::int64_t startFrame, std::int64_t endFrame) const;

 private:
  std::vector<KeywordDetection> spot(const LogProbMatrix& logProbs, double frameDuration,
                                     const CustomVocabularyContext& vocabulary, std::optional<float> minScore) const;

  AppLogger m_logger;
  CtcModels m_models;
  std::int64_t m_blankId;
  float m_temperature = 1.0f;
  float m_blankBias = 0.0f;
};

}  // namespace sonvexa::vocabulary
