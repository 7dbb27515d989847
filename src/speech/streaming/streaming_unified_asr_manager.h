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

// Recognises English speech while it streams with a Parakeet Unified model: overlapping windows
// (left context, new chunk, look-ahead) through the cache-free encoder, decoding only the frames
// that are new and no longer look-ahead. Calls are serialised; the partial callback runs inside
// the processing call and must not call the recogniser.
class StreamingUnifiedAsrManager final : public StreamingAsrManager {
 public:
  StreamingUnifiedAsrManager(std::optional<ModelConfiguration> configuration, UnifiedConfig config,
                             models::UnifiedEncoderPrecision precision = models::UnifiedEncoderPrecision::int8,
                             StreamingModelLoader loader = compiledModelLoader());

  std::string displayName() const override;
  Result<void> loadModels() override;
  Result<void> appendAudio(const PcmBuffer& buffer) override;
  Result<void> processBufferedAudio() override;
  Result<std::string> finish() override;
  Result<void> reset() override;
  void cleanup() override;
  void setPartialTranscriptCallback(TranscriptCallback callback) override;
  std::string getPartialTranscript() const override;

  Result<void> loadModels(const std::filesystem::path& folder);
  Result<void> loadModels(std::optional<std::filesystem::path> to, std::optional<ModelConfiguration> configuration,
                          const models::ProgressHandler& progress = {});
  // From now on finished stretches of new text are rescored against the vocabulary; the text so
  // far stays as it is. A session that cannot be built changes nothing.
  Result<void> configureVocabularyBoosting(const vocabulary::CustomVocabularyContext& vocabulary,
                                           const vocabulary::CtcModels& ctcModels,
                                           std::optional<vocabulary::VocabularyRescorer::Config> config = std::nullopt);
  void configureVocabularyBoosting(VocabularyRescore rescore, std::size_t termCount);
  std::vector<asr::TokenTiming> consumeTokenTimings();
  std::vector<asr::WordTiming> consumeWordTimings();

  const UnifiedConfig& config() const { return m_config; }
  models::UnifiedEncoderPrecision encoderPrecision() const { return m_precision; }
  const ModelConfiguration& mlConfiguration() const { return m_mlConfiguration; }
  std::size_t bufferedSamples() const;
  std::int64_t decodedFrames() const;

 private:
  Result<void> loadFolderLocked(const std::filesystem::path& folder);
  Result<void> processLocked(bool isFinal);
  Result<void> processWindowLocked(const UnifiedWindow& window);
  void trimSamplesLocked();
  std::string currentTranscriptLocked() const;
  void rescoreVocabularySegmentLocked(bool isFinal);
  void dropVocabAudioLocked(std::int64_t count);

  static constexpr double kVocabSegmentSeconds = 15.0;
  static constexpr double kVocabPreRollSeconds = 1.0;

  AppLogger m_logger{"UnifiedStreaming"};
  ModelConfiguration m_mlConfiguration;
  const UnifiedConfig m_config;
  const models::UnifiedEncoderPrecision m_precision;
  StreamingModelLoader m_loader;
  AudioConverter m_audioConverter;

  mutable std::mutex m_mutex;
  std::shared_ptr<const Model> m_encoder, m_decoder, m_jointDecision;
  std::optional<UnifiedMelExtractor> m_melExtractor;
  std::optional<Tokenizer> m_tokenizer;
  std::optional<UnifiedRnntDecoder> m_rnntDecoder;
  std::vector<float> m_samples;
  std::int64_t m_samplesGlobalStart = 0;
  UnifiedStreamingWindower m_windower;
  std::string m_transcriptCache;
  std::vector<asr::TokenTiming> m_pendingTokenTimings;
  TranscriptCallback m_partialCallback;
  VocabularyRescore m_vocabularyBoosting;
  std::string m_rescoredTranscript;
  std::vector<asr::TokenTiming> m_vocabTimings;
  std::vector<float> m_vocabAudio;
  std::int64_t m_vocabAudioGlobalStart = 0;
};

}  // namespace sonvexa::streaming
