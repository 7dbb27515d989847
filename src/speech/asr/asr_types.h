#pragma once

#include <optional>
#include <string>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::asr {

// Failures of recognition. `Cancelled` stands for the task cancellation the callers see when
// they stop a transcription through its stop token.
enum class AsrError {
  ProcessingFailed,
  UnsupportedPlatform,
  StreamingConversionFailed,
  FileAccessFailed,
  EncoderInstantiationFailed,
  NotInitialized,
  InvalidAudioData,
  ModelLoadFailed,
  ModelCompilationFailed,
  Cancelled,
};

// Builds the error with its user-facing description. `text` is the message of the cases that
// carry one (for FileAccessFailed: the path; `cause` is then the underlying description).
Error asrError(AsrError code, const std::string& text = {}, const std::string& cause = {});
inline Unexpected failAsr(AsrError code, const std::string& text = {}, const std::string& cause = {}) {
  return fail(asrError(code, text, cause));
}

// Settings of the greedy token-and-duration decoder.
struct TdtConfig {
  bool includeTokenDuration = true;
  int maxSymbolsPerStep = 10;
  std::vector<int> durationBins{0, 1, 2, 3, 4};
  int blankId = 8192;
  int boundarySearchFrames = 20;
  int maxTokensPerChunk = 150;
  int consecutiveBlankLimit = 5;
  bool operator==(const TdtConfig&) const = default;
};

struct AsrConfig {
  int sampleRate = 16000;
  TdtConfig tdtConfig;
  int encoderHiddenSize = 1024;
  int parallelChunkConcurrency = 4;  // never below 1
  bool streamingEnabled = true;
  int streamingThreshold = 480000;
  std::optional<bool> melChunkContextOverride;
  bool dualDecodeArbitration = false;
  bool seamGapRepair = true;
  double seamGapRepairMinGapSeconds = 1.5;  // never below 0.5
  bool seamTimingRealignment = true;

  // Applies the two clamps every configuration goes through: concurrency at least 1, the
  // seam-gap minimum at least 0.5 s (a NaN gives 0.5).
  AsrConfig normalized() const;
  bool melChunkContext() const { return melChunkContextOverride.value_or(true); }
  // The same configuration decoding a 1024-token vocabulary.
  AsrConfig withBlankId1024() const;
  bool operator==(const AsrConfig&) const = default;
};

struct TokenTiming {
  std::string token;
  int tokenId = 0;
  double startTime = 0;
  double endTime = 0;
  float confidence = 0;
  bool operator==(const TokenTiming&) const = default;
};

struct WordTiming {
  std::string word;
  double startTime = 0;
  double endTime = 0;
  bool operator==(const WordTiming&) const = default;
};

struct PerformanceMetrics {
  double preprocessorTime = 0;
  double encoderTime = 0;
  double decoderTime = 0;
  double totalProcessingTime = 0;
  float rtfx = 0;
  float peakMemoryMB = 0;
  std::optional<float> gpuUtilization;
  bool operator==(const PerformanceMetrics&) const = default;
};

struct AsrResult {
  std::string text;
  float confidence = 0;
  double duration = 0;
  double processingTime = 0;
  std::optional<std::vector<TokenTiming>> tokenTimings;
  std::optional<PerformanceMetrics> performanceMetrics;
  std::optional<std::vector<std::string>> ctcDetectedTerms;
  std::optional<std::vector<std::string>> ctcAppliedTerms;

  // Seconds of audio per second of processing, in single precision; unguarded like the ratio.
  float rtfx() const { return static_cast<float>(duration) / static_cast<float>(processingTime); }
  AsrResult withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                          std::optional<std::vector<std::string>> applied) const;
  bool operator==(const AsrResult&) const = default;
};

// JSON forms: keys are the field names; absent optionals are not written. Decoding fails with
// ProcessingFailed naming the first missing or mistyped key.
std::string toJson(const AsrResult& result);
Result<AsrResult> asrResultFromJson(const std::string& json);

// Groups sub-word token timings into words: a piece starting with "▁" or a space opens a word.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens);

}  // namespace sonvexa::asr
