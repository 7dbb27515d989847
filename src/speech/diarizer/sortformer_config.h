#pragma once

#include <optional>
#include <span>
#include <vector>

#include "speech/diarizer/sortformer_error.h"
#include "speech/models/model_names.h"
#include "speech/models/model_variants.h"

namespace sonvexa::diarizer {

// The streaming Sortformer's chunk geometry, memories and cache-compression constants.
struct SortformerConfig {
  using Variant = models::ModelNames::Sortformer::Variant;
  using Precision = models::ModelNames::Sortformer::ModelPrecision;

  std::optional<Variant> modelVariant;
  Precision precision = Precision::fp16;
  int numSpeakers = 4;
  int preEncoderDims = 512;
  int subsamplingFactor = 8;
  int chunkLen = 6;
  int chunkLeftContext = 1;
  int chunkRightContext = 7;
  int fifoLen = 40;
  int spkcacheLen = 188;
  int spkcacheUpdatePeriod = 31;
  int spkcacheSilFramesPerSpk = 3;
  bool debugMode = false;
  int sampleRate = 16000;
  int melWindow = 400;
  int melStride = 160;
  int melFeatures = 128;
  float silenceThreshold = 0.2f;
  float predScoreThreshold = 0.25f;
  float scoresBoostLatest = 0.05f;
  float strongBoostRate = 0.75f;
  float weakBoostRate = 1.5f;
  float minPosScoresRate = 0.5f;
  int maxIndex = 99999;

  // The changeable fields, normalised: a chunk of at least one frame, a cache that holds every
  // speaker's silence placeholders and more, and an update period between the chunk length and
  // the FIFO plus one chunk.
  static SortformerConfig make(std::optional<Variant> modelVariant, Precision precision, int chunkLen,
                               int chunkLeftContext, int chunkRightContext, int fifoLen, int spkcacheLen,
                               int spkcacheUpdatePeriod, float silenceThreshold = 0.2f, int spkcacheSilFramesPerSpk = 3,
                               float predScoreThreshold = 0.25f, float scoresBoostLatest = 0.05f,
                               float strongBoostRate = 0.75f, float weakBoostRate = 1.5f, float minPosScoresRate = 0.5f,
                               bool debugMode = false);
  static const SortformerConfig& preset(Variant variant);
  static const SortformerConfig& defaults() { return preset(Variant::fastV2_1); }

  float frameDurationSeconds() const {
    return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
  }
  int chunkMelFrames() const { return (chunkLen + chunkLeftContext + chunkRightContext) * subsamplingFactor; }
  int coreFrames() const { return subsamplingFactor * chunkLen; }
  // Same chunk size, FIFO and cache: one model bundle serves both.
  bool isCompatible(const SortformerConfig& other) const {
    return chunkMelFrames() == other.chunkMelFrames() && fifoLen == other.fifoLen && spkcacheLen == other.spkcacheLen;
  }
  models::SortformerConfig geometry() const;
};

// The speaker cache and FIFO of one stream, frame-major.
struct SortformerStreamingState {
  explicit SortformerStreamingState(const SortformerConfig& config);
  // Empties everything; only a newly made state is fit for an update afterwards.
  void cleanup();

  std::vector<float> spkcache;
  int spkcacheLength = 0;
  std::optional<std::vector<float>> spkcachePreds;
  std::vector<float> fifo;
  int fifoLength = 0;
  std::optional<std::vector<float>> fifoPreds;
  std::vector<float> meanSilenceEmbedding;
  int silenceFrameCount = 0;
};

// Cuts a whole recording's log-mel frames into model chunks with their left and right context.
class SortformerFeatureLoader {
 public:
  SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio);

  struct Chunk {
    std::vector<float> chunkFeatures;
    int chunkLength = 0;
    int leftOffset = 0;
    int rightOffset = 0;
  };
  // Nothing once no chunk with its whole right context is left.
  std::optional<Chunk> next();

  int numChunks() const { return m_numChunks; }
  int featLength() const { return m_featLength; }

 private:
  int m_lc, m_rc, m_chunkLen, m_melFeatures;
  std::vector<float> m_featSeq;
  int m_featLength = 0, m_featSeqLength = 0, m_numChunks = 0;
  int m_startFeat = 0, m_endFeat = 0;
};

struct StreamingUpdateResult {
  std::vector<float> confirmed;
  std::vector<float> tentative;
  int numSpeakers = 4;
  int confirmedFrameCount() const { return static_cast<int>(confirmed.size()) / numSpeakers; }
  int tentativeFrameCount() const { return static_cast<int>(tentative.size()) / numSpeakers; }
};

// Folds each chunk into the FIFO and speaker cache and compresses the cache when it overflows.
class SortformerStateUpdater {
 public:
  explicit SortformerStateUpdater(SortformerConfig config) : m_config(std::move(config)) {}

  // `chunk` is the model's chunk embeddings, `preds` its frame-major probabilities over cache,
  // FIFO and chunk. A failure of the length checks leaves the state as it was, apart from the
  // refreshed FIFO probabilities once those could be read.
  Result<StreamingUpdateResult> streamingUpdate(SortformerStreamingState& state, std::span<const float> chunk,
                                                std::span<const float> preds, int leftContext, int rightContext) const;
  static std::vector<float> applySigmoid(std::span<const float> logits);

  const SortformerConfig& config() const { return m_config; }

 private:
  void compress(SortformerStreamingState& state) const;
  SortformerConfig m_config;
};

}  // namespace sonvexa::diarizer
