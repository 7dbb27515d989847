#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "speech/diarizer/diarizer_types.h"
#include "speech/diarizer/offline/offline_config.h"
#include "speech/diarizer/offline/offline_types.h"
#include "speech/foundation/app_logger.h"
#include "speech/foundation/audio_sample_source.h"
#include "speech/foundation/ml/aligned_array_pool.h"
#include "speech/foundation/ml/model.h"

namespace sonvexa::diarizer {

// Quick checks of samples (16 kHz assumed) and of embeddings.
namespace AudioValidation {
AudioValidationResult validateAudio(const std::vector<float>& samples);
bool validateEmbedding(const std::vector<float>& embedding);
float rmsEnergy(const std::vector<float>& samples);
}  // namespace AudioValidation

// Powerset class to the local speakers it activates.
const std::vector<std::vector<int>>& offlinePowerset();

// Cuts a recording into overlapping windows, runs the segmentation model on batches of them and
// decodes the powerset classes into per-frame activities of three local speakers.
class OfflineSegmentationProcessor {
 public:
  // Receives each window in order; returns true when it wants no more.
  using ChunkHandler = std::function<bool(SegmentationChunk)>;

  Result<SegmentationOutput> process(const AudioSampleSource& audio, const Model& segmentationModel,
                                     const OfflineDiarizerConfig& config, const ChunkHandler& handler = {},
                                     const std::atomic<bool>* cancelled = nullptr);

 private:
  AppLogger m_logger{"OfflineSegmentation"};
  AlignedArrayPool m_memory;
};

}  // namespace sonvexa::diarizer
