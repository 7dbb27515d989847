#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "speech/asr/asr_manager.h"
#include "speech/asr/audio_sample_source.h"
#include "speech/asr/model_version.h"
#include "speech/asr/token_filters.h"
#include "speech/foundation/app_logger.h"

namespace sonvexa::asr {

struct DualDecodeSettings;

// One token of a chunked decode, on the recording's global frame line (80 ms frames).
struct ChunkToken {
  int token = 0;
  int timestamp = 0;
  float confidence = 0;
  int duration = 0;
  bool operator==(const ChunkToken&) const = default;
};
using ChunkTokens = std::vector<ChunkToken>;

// Long recordings as overlapping windows: planning where they lie, decoding them in parallel on
// a pool of recognisers, and merging their tokens into one stream.
class ChunkProcessor {
 public:
  struct ChunkStartDecision {
    std::int64_t start = 0;
    bool useWarmupPrefix = false;
    bool operator==(const ChunkStartDecision&) const = default;
  };
  struct WindowFrames {
    int decodeStart = 0;
    int end = 0;
    bool operator==(const WindowFrames&) const = default;
  };
  struct Geometry {
    std::int64_t windowSamples = 0;
    std::int64_t strideSamples = 0;
    std::int64_t contextSamples = 0;
    std::int64_t warmupPrefixSamples = 0;
  };
  // Where one window reads and what travels with it to the decoder and the merge.
  struct WindowLayout {
    std::int64_t readStart = 0;
    std::int64_t end = 0;
    std::int64_t nominalEnd = 0;
    std::int64_t contextUsed = 0;
    std::int64_t prefix = 0;
    std::int64_t decodeStartSample = 0;
    bool isLast = false;
    std::optional<int> chunkStartFrame;
    WindowFrames frames;
  };

  // The source must outlive the processor.
  explicit ChunkProcessor(const AudioSampleSource& source, double overlapSeconds = 2.0,
                          std::int64_t melContextSamples = 1280, int noMelWarmupPrefixFrames = 0);

  std::int64_t totalSamples() const { return m_totalSamples; }
  double overlapSeconds() const { return m_overlapSeconds; }

  // Planning. Reads fail with the source's error.
  Geometry windowGeometry(bool useMelContext, std::optional<AsrModelVersion> version) const;
  std::int64_t strideSamples(std::int64_t windowSamples) const;
  Result<std::int64_t> audibleEndSample() const;
  std::vector<ChunkStartDecision> fixedChunkStarts(std::int64_t strideSamples) const;
  Result<std::vector<ChunkStartDecision>> quietChunkStarts(std::int64_t windowSamples, std::int64_t strideSamples,
                                                           bool allowWarmupPrefix) const;
  Result<bool> hasSpeechOnset(std::int64_t position) const;
  Result<float> meanSquare(std::int64_t center, std::int64_t halfWidth) const;
  // Prefix and ends of the window at `start`: a warm-up prefix for a later window that asks for
  // one, a last window reaching back over covered audio, and (with `trimTail`) a last window
  // ending at the audible end.
  struct WindowExtent {
    std::int64_t prefix = 0;
    std::int64_t nominalEnd = 0;
    std::int64_t end = 0;
  };
  WindowExtent windowExtent(int index, std::int64_t start, bool useWarmupPrefix, const Geometry& geometry,
                            bool trimTail, std::int64_t audibleEnd) const;
  // Nothing when the window would be empty (end at or before its start).
  std::optional<WindowLayout> layoutWindow(int index, std::int64_t start, bool useWarmupPrefix,
                                           const Geometry& geometry, bool trimTail, std::int64_t audibleEnd) const;

  // Merging.
  static std::optional<std::set<int>> makeBoundaryTokenIds(const Vocabulary& vocabulary);
  static std::optional<std::map<int, int>> makeCaseFoldMap(const Vocabulary& vocabulary);
  ChunkTokens mergeChunkTokens(const ChunkTokens& left, const ChunkTokens& right, const std::set<int>* boundary,
                               const std::map<int, int>* caseFold,
                               std::optional<std::pair<WindowFrames, WindowFrames>> frames) const;
  static ChunkTokens enforceMonotonicTimestamps(ChunkTokens tokens);
  ChunkTokens dedupeSeamWords(const ChunkTokens& tokens, const Vocabulary& vocabulary) const;

  // Seam-gap repair.
  Result<double> speechSeconds(std::int64_t from, std::int64_t to, float threshold) const;
  Result<float> seamSilenceThreshold() const;
  Result<ChunkTokens> repairSeamGaps(ChunkTokens tokens, const AsrManager& recogniser, int decoderLayers,
                                     int inputLength, const std::set<int>* boundary, const Vocabulary& vocabulary,
                                     const TranscribeOptions& options, double minGapSeconds, float threshold) const;

  // The whole chunked transcription on `manager` and a pool of its copies. Window errors,
  // read errors and cancellation end it after every running window has stopped.
  Result<AsrResult> process(const AsrManager& manager, std::chrono::steady_clock::time_point startTime,
                            const TranscribeOptions& options) const;

  // Decodes one laid-out window on a recogniser from a fresh decoder state.
  Result<ChunkTokens> decodeWindow(const AsrManager& worker, const WindowLayout& layout, std::vector<float> samples,
                                   int decoderLayers, const TranscribeOptions& options) const;

  // The sequential path of dual-decode arbitration (v3-family models without mel context): window
  // 0, probe windows under three chunk-start plans, the arbitration, then the chosen plan's
  // remaining windows one by one on the first worker; merged without seam-gap repair.
  // Window, read and cancellation errors end it.
  Result<AsrResult> processWithDualDecodeArbitration(const AsrManager& manager,
                                                     const std::vector<const AsrManager*>& workers, int decoderLayers,
                                                     std::chrono::steady_clock::time_point startTime,
                                                     const TranscribeOptions& options) const;
  // Decode and end frames of window `index` of a plan; nothing past the plan's last window.
  std::optional<WindowFrames> arbitratedWindowFrames(std::size_t index, const std::vector<ChunkStartDecision>& plan,
                                                     bool winnerIsB, const DualDecodeSettings& settings,
                                                     std::int64_t windowSamples, std::int64_t audibleEnd) const;

  Result<AsrResult> assemble(const AsrManager& manager, std::vector<ChunkTokens> windows,
                             const std::vector<WindowFrames>& frames, std::chrono::steady_clock::time_point startTime,
                             int decoderLayers, const TranscribeOptions& options) const;

 private:
  // Text, timings and confidence of the merged tokens.
  AsrResult makeResult(const AsrManager& manager, const ChunkTokens& merged,
                       std::chrono::steady_clock::time_point startTime) const;

  const AudioSampleSource& m_source;
  std::int64_t m_totalSamples;
  AppLogger m_logger{"ChunkProcessor"};
  double m_overlapSeconds;
  std::int64_t m_melContextSamples;
  int m_noMelWarmupPrefixFrames;
};

}  // namespace sonvexa::asr
