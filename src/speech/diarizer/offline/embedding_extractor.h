#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "speech/diarizer/offline/chunk_stream.h"
#include "speech/diarizer/offline/offline_config.h"
#include "speech/diarizer/offline/offline_types.h"
#include "speech/diarizer/offline/plda_transform.h"
#include "speech/foundation/app_logger.h"
#include "speech/foundation/audio_sample_source.h"
#include "speech/foundation/ml/aligned_array_pool.h"
#include "speech/foundation/ml/model.h"

namespace sonvexa::diarizer {

// Runs the FBANK and embedding models: per window FBANK features, per local speaker a masked
// embedding, projected with PLDA in batches.
class OfflineEmbeddingExtractor {
 public:
  // Fails when a model lacks an input or output the extractor needs.
  static Result<OfflineEmbeddingExtractor> make(std::shared_ptr<const Model> fbankModel,
                                                std::shared_ptr<const Model> embeddingModel,
                                                PLDATransform pldaTransform, OfflineDiarizerConfig config);

  // Consumes windows until the stream ends; embeddings in processing order. The features of up
  // to `lookAhead` windows that follow the last one at the segmentation's step, and the model's
  // work on them, are computed ahead by helper threads, and by this one while the stream has
  // nothing to give (segmentation runs in batches) or the window that came is still with a
  // helper; a window that then comes as expected uses them, and the results are the same bit
  // for bit as without (`lookAhead` 0: one window at a time on this thread).
  static constexpr int kLookAheadWindows = 16;
  // A window computed ahead runs on this many of the embedding model's threads, and there are
  // as many helpers as the model's threads hold such shares (at least one).
  static constexpr int kAheadThreadsPerWindow = 1;
  // How many windows were computed ahead, and how many of them a window that came then used.
  struct AheadCount {
    long used = 0, computed = 0;
  };
  Result<std::vector<TimedEmbedding>> extractEmbeddings(const AudioSampleSource& audio, ChunkStream& chunks,
                                                        const std::atomic<bool>* cancelled = nullptr,
                                                        int lookAhead = kLookAheadWindows,
                                                        AheadCount* ahead = nullptr) const;
  Result<std::vector<TimedEmbedding>> extractEmbeddings(const std::vector<float>& audio,
                                                        const SegmentationOutput& segmentation) const;

  Result<void> warmUp() const;
  // The embedding of one span of the recording (the first window's worth), unprojected.
  Result<std::vector<float>> embedSpan(const AudioSampleSource& audio, double start, double end) const;

  Result<MultiArray> makeFbankInput(const float* samples, std::int64_t count) const;
  Result<std::vector<MultiArray>> runFbankBatch(const std::vector<MultiArray>& inputs) const;
  Result<MultiArray> runFbank(const MultiArray& input) const;
  Result<MultiArray> makeWeightsInput(const std::vector<float>& mask) const;
  // With `reuse` (kept across the speakers of a window), the part of the model that reads only
  // the features runs once for the window rather than once per speaker.
  Result<std::vector<float>> runEmbeddingModel(const MultiArray& fbankFeatures, const MultiArray& weights,
                                               PredictionReuse* reuse = nullptr) const;

  const Shape& fbankInputShape() const { return m_fbankInputShape; }
  const Shape& weightInputShape() const { return m_weightInputShape; }
  std::int64_t audioSampleCount() const { return m_audioSampleCount; }
  std::int64_t weightFrameCount() const { return m_weightFrameCount; }
  std::int64_t modelBatchLimit() const { return m_modelBatchLimit; }

  // A failed write is reported through `failureLogger`, else through this stage's own logger.
  static void writeProfilingLine(const std::string& line, const AppLogger* failureLogger = nullptr);

 private:
  OfflineEmbeddingExtractor(std::shared_ptr<const Model> fbank, std::shared_ptr<const Model> embedding,
                            PLDATransform plda, OfflineDiarizerConfig config)
      : m_fbankModel(std::move(fbank)),
        m_embeddingModel(std::move(embedding)),
        m_plda(std::move(plda)),
        m_config(std::move(config)) {}

  std::shared_ptr<const Model> m_fbankModel;
  std::shared_ptr<const Model> m_embeddingModel;
  PLDATransform m_plda;
  OfflineDiarizerConfig m_config;
  AppLogger m_logger{"OfflineEmbedding"};
  std::shared_ptr<AlignedArrayPool> m_memory = std::make_shared<AlignedArrayPool>();
  Shape m_fbankInputShape;
  Shape m_weightInputShape;
  std::int64_t m_audioSampleCount = 1;
  std::int64_t m_weightFrameCount = 589;
  std::int64_t m_modelBatchLimit = 32;
};

// Shape helpers on a described array input: the last positive extent (or the one before it),
// the rank, and a concrete shape with flexible extents taken from a desired one.
std::int64_t lastPositiveDimension(const Shape& shape, std::int64_t fallback);
Shape resolvedShape(const Shape& shape, const Shape& desired);

}  // namespace sonvexa::diarizer
