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
#include "speech/streaming/nemotron_streaming_config.h"
#include "speech/streaming/streaming_asr_manager.h"
#include "speech/streaming/streaming_eou_asr_manager.h"
#include "speech/streaming/tokenizer.h"

namespace sonvexa::streaming {

// Recognises English speech while it is recorded with the Nemotron cache-aware streaming
// models: fixed chunks through the encoder, whose caches and carried mel frames link the chunks,
// then greedy transducer decoding. Calls are serialised; the partial callback runs inside the
// chunk that produced the text and must not call the recogniser.
class StreamingNemotronAsrManager final : public StreamingAsrManager {
 public:
  static constexpr int kMaxSymbolsPerFrame = 10;

  // No configuration: CPU and neural engine, low-precision accumulation allowed.
  explicit StreamingNemotronAsrManager(std::optional<ModelConfiguration> configuration = std::nullopt,
                                       std::optional<NemotronChunkSize> requestedChunkSize = std::nullopt,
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

  // Loads one model folder. Without "metadata.json" the folder is taken to be the 2240 ms build;
  // asked for another chunk size, such a folder is refused (ProcessingFailed) rather than run
  // with the wrong chunking. Fails with EncoderInstantiationFailed when the encoder answers a
  // probe with zeros only.
  Result<void> loadModels(const std::filesystem::path& folder);
  Result<void> loadModels(std::optional<std::filesystem::path> to, std::optional<ModelConfiguration> configuration,
                          const models::ProgressHandler& progress = {});
  Result<std::string> process(const PcmBuffer& buffer);
  std::pair<Result<std::string>, std::vector<asr::TokenTiming>> finishWithTokenTimings();
  std::vector<asr::TokenTiming> getTokenTimings() const;
  Result<void> resetStates();
  Result<void> processChunk(const std::vector<float>& samples);

  NemotronStreamingConfig config() const;
  const ModelConfiguration& mlConfiguration() const { return m_mlConfiguration; }
  std::int64_t processedChunks() const;
  std::size_t pendingSamples() const;
  std::int64_t absoluteFrameBase() const;

 private:
  Result<void> loadFolderLocked(const std::filesystem::path& folder);
  Result<void> resetStatesLocked();
  Result<void> probeEncoderLocked();
  Result<void> processChunkLocked(const std::vector<float>& samples);
  Result<void> drainLocked();
  Result<std::string> finishLocked();
  void resetLocked();
  std::string transcriptLocked() const;

  AppLogger m_logger{"NemotronStreaming"};
  ModelConfiguration m_mlConfiguration;
  const std::optional<NemotronChunkSize> m_requestedChunkSize;
  StreamingModelLoader m_loader;
  AudioConverter m_audioConverter;

  mutable std::mutex m_mutex;
  std::optional<NemotronMelExtractor> m_melExtractor;
  std::shared_ptr<const Model> m_encoder, m_decoder, m_joint, m_decoderJoint;
  std::optional<Tokenizer> m_tokenizer;
  NemotronStreamingConfig m_config;
  std::vector<float> m_audioBuffer;
  std::vector<std::int64_t> m_accumulatedTokenIds;
  std::vector<asr::TokenTiming> m_accumulatedTokenTimings;
  std::int64_t m_absoluteFrameBase = 0;
  std::vector<asr::TokenTiming> m_lastFinishTokenTimings;
  std::optional<MultiArray> m_cacheChannel, m_cacheTime, m_cacheLen, m_melCache, m_hState, m_cState;
  std::int32_t m_lastToken = 1024;
  TranscriptCallback m_partialCallback;
  std::int64_t m_processedChunks = 0;
};

}  // namespace sonvexa::streaming
