#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "speech/diarizer/diarizer_timeline.h"
#include "speech/foundation/app_logger.h"
#include "speech/foundation/audio_mel_spectrogram.h"
#include "speech/foundation/ml/aligned_array_pool.h"
#include "speech/foundation/ml/model.h"
#include "speech/foundation/result.h"
#include "speech/models/download_types.h"
#include "speech/models/model_names.h"

namespace sonvexa::diarizer {

// The whole-recording Sortformer's window geometry; only the weight variant and the overlap
// are choices.
class OfflineSortformerConfig {
 public:
  using Precision = models::ModelNames::Sortformer::ModelPrecision;

  OfflineSortformerConfig(Precision precision, int overlapOutputFrames)
      : precision(precision), overlapOutputFrames(overlapOutputFrames) {}
  static OfflineSortformerConfig offlineV2_1() { return {Precision::fp16, 100}; }

  Precision precision;
  int overlapOutputFrames;

  int windowOutputFrames() const { return 384; }
  int subsamplingFactor() const { return 8; }
  int numSpeakers() const { return 4; }
  int melFeatures() const { return 128; }
  int sampleRate() const { return 16000; }
  int melWindow() const { return 400; }
  int melStride() const { return 160; }
  float frameDurationSeconds() const {
    return static_cast<float>(subsamplingFactor()) * static_cast<float>(melStride()) / static_cast<float>(sampleRate());
  }
  int windowMelFrames() const { return windowOutputFrames() * subsamplingFactor(); }
};

// The loaded Sortformer model with its reusable mel and length inputs. Copies share the model
// and the input arrays, so one models value serves one run at a time.
struct OfflineSortformerModels {
  static Result<OfflineSortformerModels> make(const OfflineSortformerConfig& config, std::shared_ptr<const Model> main,
                                              double compilationDuration);
  // A compiled bundle; the model must take "mel" and "mel_length" and give "speaker_preds".
  static Result<OfflineSortformerModels> load(const OfflineSortformerConfig& config,
                                              const std::filesystem::path& modelPath, ComputeUnits computeUnits);
  static Result<OfflineSortformerModels> loadFromHuggingFace(const OfflineSortformerConfig& config,
                                                             const std::optional<std::filesystem::path>& cacheDirectory,
                                                             ComputeUnits computeUnits,
                                                             const models::ProgressHandler& progress = {});

  // One window: frame-major log-mel frames in, the model's frame-major speaker probabilities out.
  Result<std::vector<float>> runOffline(std::span<const float> melTimeMajor, int validMelFrames) const;

  std::shared_ptr<const Model> mainModel;
  double compilationDuration = 0;
  OfflineSortformerConfig config = OfflineSortformerConfig::offlineV2_1();
  std::shared_ptr<AlignedArrayPool> memoryOptimizer;
  MultiArray melArray;        // [1, melFeatures, windowMelFrames], float32
  MultiArray melLengthArray;  // [1], int32
};

// The speaker order of `current` that agrees best with `previous` over c frames of k speakers:
// result[q[j]] = j, where q maximises the summed products of previous speaker j with current
// speaker q[j]. Ties keep the permutation met first (the identity comes first).
std::vector<int> bestSpeakerPermutation(std::span<const float> previous, std::span<const float> current, int frames,
                                        int speakers);

// Diarises a whole recording in overlapping 30.72 s windows of the offline Sortformer model;
// each window's speakers are matched to the joined result over the overlap and overlapping
// frames are averaged.
class OfflineSortformerDiarizer {
 public:
  explicit OfflineSortformerDiarizer(OfflineSortformerConfig config = OfflineSortformerConfig::offlineV2_1(),
                                     std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

  const OfflineSortformerConfig& config() const { return m_config; }
  const DiarizerTimelineConfig& timelineConfig() const { return m_timelineConfig; }
  bool isAvailable() const;

  Result<void> initialize(const std::filesystem::path& modelPath, ComputeUnits computeUnits);
  Result<void> initializeFromHuggingFace(ComputeUnits computeUnits, const models::ProgressHandler& progress = {});
  void initialize(OfflineSortformerModels models);

  Result<std::shared_ptr<DiarizerTimeline>> processComplete(std::span<const float> samples,
                                                            std::optional<double> sourceSampleRate = std::nullopt);
  Result<std::shared_ptr<DiarizerTimeline>> processComplete(const std::filesystem::path& audioFile);

 private:
  AppLogger m_logger{"OfflineSortformerDiarizer"};
  OfflineSortformerConfig m_config;
  DiarizerTimelineConfig m_timelineConfig;
  AudioMelSpectrogram m_mel;
  mutable std::mutex m_lock;
  std::optional<OfflineSortformerModels> m_models;
};

}  // namespace sonvexa::diarizer
