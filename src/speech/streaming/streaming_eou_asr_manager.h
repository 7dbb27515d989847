#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "speech/asr/streaming_chunk_size.h"
#include "speech/foundation/audio_mel_spectrogram.h"
#include "speech/foundation/ml/model.h"
#include "speech/models/download_types.h"
#include "speech/models/repo.h"
#include "speech/streaming/encoder_cache_manager.h"
#include "speech/streaming/rnnt_decoder.h"
#include "speech/streaming/streaming_recognizer_base.h"
#include "speech/streaming/tokenizer.h"

namespace sonvexa::streaming {

using asr::StreamingChunkSize;

// Milliseconds of stream time per decoded encoder frame of a chunk size.
std::int64_t msPerOutputFrame(StreamingChunkSize size);
models::Repo repoFor(StreamingChunkSize size);

// Recognises speech while it is recorded with the Parakeet end-of-utterance models: fixed
// chunks, each a log-mel spectrogram through the cache-aware encoder and the RNNT decoder, which
// stops at the model's end-of-utterance token. An end of utterance is confirmed once the model
// signalled it and no token followed for the debounce time. Calls are serialised; callbacks run
// inside the processing call that produced the text and must not call the recogniser.
class StreamingEouAsrManager final : public StreamingRecognizerBase,
                                     public StreamingAsrTokenTimestampProvider,
                                     public StreamingAsrRawTokenProvider,
                                     public StreamingAsrEouProvider {
 public:
  explicit StreamingEouAsrManager(ModelConfiguration configuration = {},
                                  StreamingChunkSize chunkSize = StreamingChunkSize::Ms160,
                                  std::int64_t eouDebounceMs = 1280, bool debugFeatures = false,
                                  StreamingModelLoader loader = compiledModelLoader());

  // "Parakeet EOU 120M (<window>ms)": the 320 ms build names its 630 ms window.
  std::string displayName() const override;
  Result<void> loadModels() override { return loadModels(std::nullopt, std::nullopt, {}); }
  std::vector<std::int64_t> getTokenTimestampsMs() const override;
  std::vector<std::string> getRawTokenStrings() const override;
  std::vector<std::int64_t> getEouTimestampsMs() const override;

  void setEouCallback(TranscriptCallback callback);
  // Loads a model folder holding the three networks and "vocab.json".
  using StreamingRecognizerBase::loadModels;
  // Downloads the chunk size's repository below `to` (the package's models folder when none)
  // when anything is missing, then loads it. A folder laid out with the family's name twice
  // (…/parakeet-eou-streaming/parakeet-eou-streaming/160ms) is used when it is complete.
  Result<void> loadModels(std::optional<std::filesystem::path> to, std::optional<ModelConfiguration> configuration,
                          const models::ProgressHandler& progress = {});
  // The folder that loadModels(to, ...) loads from.
  std::filesystem::path modelFolder(const std::optional<std::filesystem::path>& to) const;
  Result<void> resetCaches();
  Result<std::string> process(const PcmBuffer& buffer);
  void injectSilence(double seconds);
  Result<void> processChunk(const std::vector<float>& samples);
  Result<void> saveDebugFeatures(const std::filesystem::path& file) const;

  StreamingChunkSize chunkSize() const { return m_chunkSize; }
  bool eouDetected() const;
  std::int64_t eouDebounceMs() const;
  void setEouDebounceMs(std::int64_t ms);
  const ModelConfiguration& configuration() const { return m_mlConfiguration; }
  bool debugFeatures() const { return m_debugFeatures; }
  std::int64_t processedChunks() const;
  std::size_t pendingSamples() const;

 private:
  Result<void> loadFolderLocked(const std::filesystem::path& folder) override;
  Result<void> resetCachesLocked();
  Result<void> decodePendingLocked() override;
  Result<void> processChunkLocked(const std::vector<float>& samples);
  void checkEndOfUtterance(bool producedTokens, bool signalled);
  Result<std::string> finishLocked() override;
  std::string transcriptLocked() const override;
  Result<void> resetLocked() override;
  void releaseModelsLocked() override;

  const StreamingChunkSize m_chunkSize;
  const asr::StreamingChunkParameters m_params;
  const bool m_debugFeatures;

  AudioMelSpectrogram m_melProcessor;
  std::int64_t m_processedChunks = 0;
  std::shared_ptr<const Model> m_streamingEncoder, m_decoder, m_joint;
  std::optional<RnntDecoder> m_rnntDecoder;
  std::optional<Tokenizer> m_tokenizer;
  std::vector<std::int64_t> m_accumulatedTokenIds;
  std::vector<std::int64_t> m_accumulatedTokenTimestampsMs;
  std::vector<std::string> m_accumulatedRawTokenStrings;
  std::vector<std::int64_t> m_accumulatedEouTimestampsMs;
  bool m_eouDetected = false;
  TranscriptCallback m_eouCallback;
  std::int64_t m_eouDebounceMs;
  std::optional<std::int64_t> m_eouFirstDetectedAt;
  std::int64_t m_totalSamplesProcessed = 0;
  std::vector<float> m_debugFeatureBuffer;
  std::optional<MultiArray> m_preCache, m_cacheLastChannel, m_cacheLastTime, m_cacheLastChannelLen;
};

}  // namespace sonvexa::streaming
