#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "speech/tts/pocket/pocket_tts_stream.h"
#include "speech/tts/pocket/pocket_tts_synthesizer.h"

namespace sonvexa::tts {

// Turns the chunks of one request into frames: per chunk a freshly conditioned cache, then flow
// step, end-of-speech check, flow decoder and Mimi decoder per frame. The Mimi state and the
// noise generator run on across chunks. Serves one request; `run` is called once.
class PocketTtsStreamingGenerator {
 public:
  struct Models {
    std::shared_ptr<const Model> cond;
    std::shared_ptr<const Model> condPrefill;  // may be null
    std::shared_ptr<const Model> step;
    std::shared_ptr<const Model> flow;
    std::shared_ptr<const Model> mimi;
    PocketTtsLayerKeys condKeys;
    std::optional<PocketTtsLayerKeys> condPrefillKeys;
    PocketTtsLayerKeys flowlmKeys;
    PocketTtsMimiKeys mimiKeys;
  };

  PocketTtsStreamingGenerator(PocketTtsConstantsBundle constants, PocketTtsVoiceData voice,
                              std::vector<PocketTtsSynthesizer::TextChunk> chunks, Models models,
                              PocketTtsSynthesizer::MimiState mimiState, MultiArray bosEmb, uint64_t seed,
                              float temperature = PocketTtsConstants::temperature,
                              PocketTtsLanguage language = PocketTtsLanguage::English);

  // Yields every frame into the channel and finishes it: normally, on cancellation, or with
  // the first error.
  void run(PocketTtsFrameChannel& channel);

  static std::vector<std::vector<float>> embedTokens(const std::vector<int>& tokens,
                                                     const PocketTtsConstantsBundle& constants);
  static Result<MultiArray> latentSequenceArray(const std::vector<float>& values);
  static Result<MultiArray> nanSequenceArray();
  static Result<MultiArray> bosEmbeddingArray(const std::vector<float>& values);

 private:
  Result<void> runChunk(size_t index, PocketTtsFrameChannel& channel, bool& cancelled);

  PocketTtsConstantsBundle m_constants;
  PocketTtsVoiceData m_voice;
  std::vector<PocketTtsSynthesizer::TextChunk> m_chunks;
  Models m_models;
  bool m_useCondPrefill;
  PocketTtsSynthesizer::MimiState m_mimiState;
  MultiArray m_bosEmb;  // handed to every flow step
  SeededRNG m_rng;
  float m_temperature;
  PocketTtsLanguage m_language;
  int m_chunkCount;
};

}  // namespace sonvexa::tts
