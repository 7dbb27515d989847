#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "speech/asr/asr_types.h"
#include "speech/foundation/ml/feature_provider.h"
#include "speech/models/download_types.h"
#include "speech/streaming/nemotron_recognizer_base.h"
#include "speech/streaming/nemotron_streaming_config.h"
#include "speech/streaming/streaming_eou_asr_manager.h"
#include "speech/streaming/tokenizer.h"

namespace sonvexa::streaming {

// Recognises English speech while it is recorded with the Nemotron cache-aware streaming
// models: fixed chunks through the encoder, whose caches and carried mel frames link the chunks,
// then greedy transducer decoding. Calls are serialised; the partial callback runs inside the
// chunk that produced the text and must not call the recogniser.
class StreamingNemotronAsrManager final : public NemotronRecognizerBase<NemotronStreamingConfig> {
 public:
  // No configuration: the CPU and an accelerator (the CPU alone here), low-precision accumulation allowed.
  explicit StreamingNemotronAsrManager(std::optional<ModelConfiguration> configuration = std::nullopt,
                                       std::optional<NemotronChunkSize> requestedChunkSize = std::nullopt,
                                       StreamingModelLoader loader = compiledModelLoader());

  std::string displayName() const override;
  Result<void> loadModels() override { return loadModels(std::nullopt, std::nullopt, {}); }
  // Loads one model folder. Without "metadata.json" the folder is taken to be the 2240 ms build;
  // asked for another chunk size, such a folder is refused (ProcessingFailed) rather than run
  // with the wrong chunking. Fails with EncoderInstantiationFailed when the encoder answers a
  // probe with zeros only.
  using NemotronRecognizerBase::loadModels;
  Result<void> loadModels(std::optional<std::filesystem::path> to, std::optional<ModelConfiguration> configuration,
                          const models::ProgressHandler& progress = {});
  Result<std::string> process(const PcmBuffer& buffer);
  Result<void> processChunk(const std::vector<float>& samples);
  std::size_t pendingSamples() const;

 private:
  Result<void> loadFolderLocked(const std::filesystem::path& folder) override;
  Result<void> probeEncoderLocked();
  DictionaryFeatureProvider encoderInputs(const MultiArray& mel, const MultiArray& length) const;
  bool modelsLoadedLocked() const;
  Result<void> decodePendingLocked() override;
  Result<void> processChunkLocked(const std::vector<float>& samples);
  Result<std::string> finishLocked() override;
  std::string transcriptLocked() const override;
  void releaseModelsLocked() override;

  const std::optional<NemotronChunkSize> m_requestedChunkSize;
  std::optional<NemotronMelExtractor> m_melExtractor;
  std::shared_ptr<const Model> m_encoder, m_decoder, m_joint, m_decoderJoint;
  std::optional<Tokenizer> m_tokenizer;
};

}  // namespace sonvexa::streaming
