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

// Recognises English speech while it streams with a Parakeet Unified model: overlapping windows
// (left context, new chunk, look-ahead) through the cache-free encoder, decoding only the frames
// that are new and no longer look-ahead. Calls are serialised; the partial callback runs inside
// the processing call and must not call the recogniser.
class StreamingUnifiedAsrManager final : public UnifiedRecognizerBase {
 public:
  StreamingUnifiedAsrManager(std::optional<ModelConfiguration> configuration, UnifiedConfig config,
                             models::UnifiedEncoderPrecision precision = models::UnifiedEncoderPrecision::int8,
                             StreamingModelLoader loader = compiledModelLoader());

  std::string displayName() const override;
  Result<void> loadModels() override { return loadModels(std::nullopt, std::nullopt, {}); }
  using UnifiedRecognizerBase::loadModels;
  Result<void> loadModels(std::optional<std::filesystem::path> to, std::optional<ModelConfiguration> configuration,
                          const models::ProgressHandler& progress = {});
  // From now on finished stretches of new text are rescored against the vocabulary; the text so
  // far stays as it is.
  using UnifiedRecognizerBase::configureVocabularyBoosting;
  std::vector<asr::TokenTiming> consumeTokenTimings();
  std::vector<asr::WordTiming> consumeWordTimings();

  std::size_t bufferedSamples() const;
  std::int64_t decodedFrames() const;

 private:
  Result<void> loadFolderLocked(const std::filesystem::path& folder) override;
  void audioQueuedLocked(const std::vector<float>& samples) override;
  void vocabularyBoostingSetLocked() override;
  Result<void> decodePendingLocked() override;
  Result<std::string> finishLocked() override;
  Result<void> processLocked(bool isFinal);
  Result<void> processWindowLocked(const UnifiedWindow& window);
  void trimSamplesLocked();
  std::string transcriptLocked() const override;
  void rescoreVocabularySegmentLocked(bool isFinal);
  void dropVocabAudioLocked(std::int64_t count);
  Result<void> resetLocked() override;

  static constexpr double kVocabSegmentSeconds = 15.0;
  static constexpr double kVocabPreRollSeconds = 1.0;

  // The received samples not yet trimmed away live in the base's audio buffer.
  std::int64_t m_samplesGlobalStart = 0;
  UnifiedStreamingWindower m_windower;
  std::string m_transcriptCache;
  std::vector<asr::TokenTiming> m_pendingTokenTimings;
  std::string m_rescoredTranscript;
  std::vector<asr::TokenTiming> m_vocabTimings;
  std::vector<float> m_vocabAudio;
  std::int64_t m_vocabAudioGlobalStart = 0;
};

}  // namespace sonvexa::streaming
