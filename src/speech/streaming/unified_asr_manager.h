#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "speech/asr/asr_types.h"
#include "speech/foundation/app_logger.h"
#include "speech/foundation/audio_converter.h"
#include "speech/models/download_types.h"
#include "speech/models/model_variants.h"
#include "speech/streaming/streaming_asr_manager.h"
#include "speech/streaming/streaming_eou_asr_manager.h"
#include "speech/streaming/tokenizer.h"
#include "speech/streaming/unified_streaming.h"

namespace sonvexa::streaming {

// Transcribes whole recordings with the offline Parakeet Unified encoder: windows of about 15 s
// overlapping by 2 s, each decoded from a fresh decoder state, merged at the seams. Through the
// streaming contract it buffers appended audio and transcribes it all at finish(). Calls are
// serialised.
class UnifiedAsrManager final : public StreamingAsrManager {
 public:
  struct TranscriptionWithTimings {
    std::string text;
    std::vector<asr::TokenTiming> tokenTimings;
  };

  UnifiedAsrManager(std::optional<ModelConfiguration> configuration, UnifiedConfig config,
                    models::UnifiedEncoderPrecision precision = models::UnifiedEncoderPrecision::int8,
                    StreamingModelLoader loader = compiledModelLoader());

  std::string displayName() const override { return "Parakeet Unified 0.6B (offline 15s batch)"; }
  Result<void> loadModels() override;
  Result<void> appendAudio(const PcmBuffer& buffer) override;
  Result<void> processBufferedAudio() override { return {}; }
  Result<std::string> finish() override;
  Result<void> reset() override;
  void cleanup() override;
  void setPartialTranscriptCallback(TranscriptCallback callback) override;
  std::string getPartialTranscript() const override;

  Result<void> loadModels(const std::filesystem::path& folder);
  Result<void> loadModels(std::optional<std::filesystem::path> to, std::optional<ModelConfiguration> configuration,
                          const models::ProgressHandler& progress = {});
  // Texts from now on are rescored against the vocabulary (their timings stay as decoded). A
  // session that cannot be built changes nothing.
  Result<void> configureVocabularyBoosting(const vocabulary::CustomVocabularyContext& vocabulary,
                                           const vocabulary::CtcModels& ctcModels,
                                           std::optional<vocabulary::VocabularyRescorer::Config> config = std::nullopt);
  void configureVocabularyBoosting(VocabularyRescore rescore, std::size_t termCount);
  Result<std::string> transcribe(const std::vector<float>& samples);
  Result<TranscriptionWithTimings> transcribeWithTimings(const std::vector<float>& samples);
  Result<std::string> transcribe(const PcmBuffer& buffer);

  const UnifiedConfig& config() const { return m_config; }
  models::UnifiedEncoderPrecision encoderPrecision() const { return m_precision; }
  // Encoder runs since construction, and merges made (for tests of the window plan).
  int encoderRuns() const;
  int merges() const;

 private:
  struct Merged {
    int token = 0, frame = 0;
    float prob = 0;
  };
  Result<void> loadFolderLocked(const std::filesystem::path& folder);
  Result<std::vector<Merged>> decodeAllWindowsLocked(const std::vector<float>& samples);
  Result<std::vector<Merged>> decodeWindowLocked(const std::vector<float>& samples, std::int64_t start, std::int64_t end);
  Result<TranscriptionWithTimings> transcribeLocked(const std::vector<float>& samples);

  AppLogger m_logger{"UnifiedOffline"};
  ModelConfiguration m_mlConfiguration;
  const UnifiedConfig m_config;
  const models::UnifiedEncoderPrecision m_precision;
  StreamingModelLoader m_loader;
  AudioConverter m_audioConverter;

  mutable std::mutex m_mutex;
  std::shared_ptr<const Model> m_encoder, m_decoder, m_jointDecision;
  std::optional<UnifiedRnntDecoder> m_rnntDecoder;
  std::optional<Tokenizer> m_tokenizer;
  std::optional<UnifiedMelExtractor> m_melExtractor;
  std::vector<float> m_bufferedSamples;
  std::string m_lastTranscript;
  TranscriptCallback m_partialCallback;
  int m_encoderRuns = 0, m_merges = 0;
  VocabularyRescore m_vocabularyBoosting;
};

}  // namespace sonvexa::streaming
