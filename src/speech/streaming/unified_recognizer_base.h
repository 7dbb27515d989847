#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/asr/asr_types.h"
#include "speech/models/model_variants.h"
#include "speech/streaming/streaming_recognizer_base.h"
#include "speech/streaming/tokenizer.h"
#include "speech/streaming/unified_streaming.h"

namespace sonvexa::streaming {

// The timing of a token decoded at `frame`: one encoder frame long, in seconds of the stream.
asr::TokenTiming unifiedTokenTiming(const std::string& piece, std::int64_t tokenId, std::int64_t frame, float prob,
                                    const UnifiedConfig& config);
// Appends the timing; a previous token that would run past its start ends there instead
// (never before its own start).
void appendTimingWithoutOverlap(std::vector<asr::TokenTiming>& timings, asr::TokenTiming timing);

// What the streaming and the offline Parakeet Unified recognisers share: the encoder of one
// precision beside the CPU-only prediction and joint networks, the vocabulary, the mel front end
// of one window and the optional vocabulary rescoring.
class UnifiedRecognizerBase : public StreamingRecognizerBase {
 public:
  using StreamingRecognizerBase::loadModels;

  // A session that cannot be built changes nothing.
  Result<void> configureVocabularyBoosting(const vocabulary::CustomVocabularyContext& vocabulary,
                                           const vocabulary::CtcModels& ctcModels,
                                           std::optional<vocabulary::VocabularyRescorer::Config> config = std::nullopt);
  void configureVocabularyBoosting(VocabularyRescore rescore, std::size_t termCount);

  const UnifiedConfig& config() const { return m_config; }
  models::UnifiedEncoderPrecision encoderPrecision() const { return m_precision; }

 protected:
  UnifiedRecognizerBase(std::string logCategory, std::string_view typeName,
                        std::optional<ModelConfiguration> configuration, UnifiedConfig config,
                        models::UnifiedEncoderPrecision precision, StreamingModelLoader loader);

  // The encoder file of the folder (the accelerator in place of "all" for int8), then the
  // prediction and joint networks on the CPU.
  Result<void> loadNetworksLocked(const std::filesystem::path& folder, const std::string& encoderFile);
  struct EncodedWindow {
    MultiArray encoded;               // [1, D, T]
    std::int64_t reportedFrames = 0;  // "encoder_length"
  };
  // Encodes `count` samples from `start` on (at most one window), zero-padded to the window.
  Result<EncodedWindow> encodeWindowLocked(const std::vector<float>& samples, std::int64_t start, std::int64_t count);
  // Runs when a rescoring session has been set, before the log line.
  virtual void vocabularyBoostingSetLocked();
  Result<void> resetDecoderLocked();
  void releaseModelsLocked() override;

  const UnifiedConfig m_config;
  const models::UnifiedEncoderPrecision m_precision;
  std::shared_ptr<const Model> m_encoder, m_decoder, m_jointDecision;
  std::optional<UnifiedRnntDecoder> m_rnntDecoder;
  std::optional<Tokenizer> m_tokenizer;
  std::optional<UnifiedMelExtractor> m_melExtractor;
  VocabularyRescore m_vocabularyBoosting;
  int m_encoderRuns = 0;
};

}  // namespace sonvexa::streaming
