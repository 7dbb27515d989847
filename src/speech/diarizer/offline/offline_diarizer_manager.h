#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "speech/diarizer/diarizer_types.h"
#include "speech/diarizer/offline/offline_config.h"
#include "speech/diarizer/offline/offline_models.h"
#include "speech/diarizer/offline/offline_types.h"
#include "speech/foundation/app_logger.h"
#include "speech/foundation/audio_sample_source.h"

namespace sonvexa::diarizer {

// Whole-recording diariser: segmentation and embedding extraction side by side, then
// agglomerative clustering, VBx, speaker-count bounds, assignment and reconstruction. One run at
// a time per manager; different managers run independently.
class OfflineDiarizerManager {
 public:
  // Completed windows and the estimated window count; called from the segmentation thread.
  using ProgressCallback = std::function<void(int completed, int total)>;

  explicit OfflineDiarizerManager(OfflineDiarizerConfig config = {}) : m_config(std::move(config)) {}

  const OfflineDiarizerConfig& config() const { return m_config; }
  const std::optional<OfflineDiarizerModels>& models() const { return m_models; }

  // Loads (downloading when needed) and warms the models once; a forced reload clears the
  // diariser's cache folder first. One fallback from an emptied cache.
  Result<void> prepareModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                             const std::optional<ModelConfiguration>& configuration = std::nullopt,
                             bool forceRedownload = false);
  // Installs models the caller loaded (no warm-up).
  void initialize(OfflineDiarizerModels models);

  // Any audio file the platform reads; converted to mono at the configured rate in a temporary
  // file that is deleted afterwards.
  Result<DiarizationResult> process(const std::filesystem::path& file, const ProgressCallback& progress = {});
  // Mono samples already at the configured rate.
  Result<DiarizationResult> process(const std::vector<float>& audio, const ProgressCallback& progress = {});
  Result<DiarizationResult> process(std::shared_ptr<const AudioSampleSource> audio, double audioLoadingSeconds,
                                    const ProgressCallback& progress = {});

  Result<PreparedDiarization> prepare(const std::vector<float>& audio, const ProgressCallback& progress = {});
  Result<PreparedDiarization> prepare(std::shared_ptr<const AudioSampleSource> audio, double audioLoadingSeconds,
                                      const ProgressCallback& progress = {});
  Result<DiarizationResult> cluster(const PreparedDiarization& prepared) const;

  // Asks a running preparation to stop; it fails with the cancellation error.
  void cancel() { *m_cancelled = true; }

  // One exported embedding with its cluster.
  struct ExportPayload {
    int chunkIndex = 0;
    int speakerIndex = 0;
    int startFrame = 0;
    int endFrame = 0;
    double startTime = 0;
    double endTime = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;
    int cluster = -1;
  };

 private:
  void warmUp() const;

  OfflineDiarizerConfig m_config;
  std::optional<OfflineDiarizerModels> m_models;
  std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
  AppLogger m_logger{"OfflineDiarizer"};
};

}  // namespace sonvexa::diarizer
