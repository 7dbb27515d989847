#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "speech/asr/asr_types.h"
#include "speech/models/download_types.h"
#include "speech/models/model_variants.h"
#include "speech/streaming/streaming_eou_asr_manager.h"
#include "speech/streaming/unified_recognizer_base.h"

namespace sonvexa::streaming {

// Transcribes whole recordings with the offline Parakeet Unified encoder: windows of about 15 s
// overlapping by 2 s, each decoded from a fresh decoder state, merged at the seams. Through the
// streaming contract it buffers appended audio and transcribes it all at finish(). Calls are
// serialised.
class UnifiedAsrManager final : public UnifiedRecognizerBase {
 public:
  struct TranscriptionWithTimings {
    std::string text;
    std::vector<asr::TokenTiming> tokenTimings;
  };

  UnifiedAsrManager(std::optional<ModelConfiguration> configuration, UnifiedConfig config,
                    models::UnifiedEncoderPrecision precision = models::UnifiedEncoderPrecision::int8,
                    StreamingModelLoader loader = compiledModelLoader());

  std::string displayName() const override { return "Parakeet Unified 0.6B (offline 15s batch)"; }
  Result<void> loadModels() override { return loadModels(std::nullopt, std::nullopt, {}); }
  using UnifiedRecognizerBase::loadModels;
  Result<void> loadModels(std::optional<std::filesystem::path> to, std::optional<ModelConfiguration> configuration,
                          const models::ProgressHandler& progress = {});
  // Texts from now on are rescored against the vocabulary (their timings stay as decoded).
  using UnifiedRecognizerBase::configureVocabularyBoosting;
  Result<std::string> transcribe(const std::vector<float>& samples);
  Result<TranscriptionWithTimings> transcribeWithTimings(const std::vector<float>& samples);
  Result<std::string> transcribe(const PcmBuffer& buffer);

  // Encoder runs since construction, and merges made (for tests of the window plan).
  int encoderRuns() const;
  int merges() const;

 private:
  struct Merged {
    int token = 0, frame = 0;
    float prob = 0;
  };
  Result<void> loadFolderLocked(const std::filesystem::path& folder) override;
  Result<std::vector<Merged>> decodeAllWindowsLocked(const std::vector<float>& samples);
  Result<std::vector<Merged>> decodeWindowLocked(const std::vector<float>& samples, std::int64_t start,
                                                 std::int64_t end);
  Result<TranscriptionWithTimings> transcribeLocked(const std::vector<float>& samples);
  // Through the streaming contract all audio waits for finish().
  Result<void> decodePendingLocked() override { return {}; }
  Result<std::string> finishLocked() override;
  Result<void> resetLocked() override;
  std::string transcriptLocked() const override { return m_lastTranscript; }

  std::string m_lastTranscript;
  int m_merges = 0;
};

}  // namespace sonvexa::streaming
