#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "speech/diarizer/diarizer_types.h"
#include "speech/diarizer/offline/clustering.h"
#include "speech/diarizer/offline/offline_config.h"
#include "speech/diarizer/offline/offline_types.h"
#include "speech/foundation/app_logger.h"

namespace sonvexa::diarizer {

// Embedding of a stretch of the recording (start and end seconds), or nothing.
using EmbeddingProvider = std::function<std::optional<std::vector<float>>(double, double)>;

// Turns per-window cluster assignments into a frame-level timeline and speaker segments.
class OfflineReconstruction {
 public:
  explicit OfflineReconstruction(OfflineDiarizerConfig config) : m_config(std::move(config)) {}

  // hardClusters: per chunk, the global speaker of each local speaker or −2.
  std::vector<TimedSpeakerSegment> reconstruct(const SegmentationOutput& segmentation,
                                               const std::vector<std::vector<int>>& hardClusters,
                                               const Vectors& centroids,
                                               const EmbeddingProvider& embeddingProvider = {}) const;

  static std::map<std::string, std::vector<float>> speakerDatabase(const std::vector<TimedSpeakerSegment>& segments);

 private:
  std::vector<TimedSpeakerSegment> postProcess(std::vector<TimedSpeakerSegment> segments) const;

  OfflineDiarizerConfig m_config;
  AppLogger m_logger{"OfflineReconstruction"};
};

}  // namespace sonvexa::diarizer
