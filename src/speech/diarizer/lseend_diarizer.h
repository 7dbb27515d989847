#pragma once

#include <memory>
#include <optional>

#include "speech/diarizer/diarizer_interface.h"
#include "speech/diarizer/lseend_features.h"
#include "speech/diarizer/lseend_model.h"
#include "speech/foundation/app_logger.h"

namespace sonvexa::diarizer {

// The LS-EEND streaming diariser: one model run chunk after chunk with its recurrent state, the
// probabilities handed to the timeline as finalized frames. Holds no lock of its own; the
// provider, the model and the timeline guard their own state. One caller at a time.
class LSEENDDiarizer final : public Diarizer {
 public:
  explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
  static Result<std::unique_ptr<LSEENDDiarizer>> make(std::shared_ptr<LSEENDModel> model,
                                                      std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
  static Result<std::unique_ptr<LSEENDDiarizer>> make(models::ModelNames::LSEEND::Variant variant,
                                                      models::ModelNames::LSEEND::StepSize stepSize,
                                                      std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

  // Installs a model; the timeline is rebuilt for its speakers and frame duration.
  Result<void> initialize(std::shared_ptr<LSEENDModel> model);
  Result<void> initialize(models::ModelNames::LSEEND::Variant variant, models::ModelNames::LSEEND::StepSize stepSize,
                          const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                          ComputeUnits computeUnits = ComputeUnits::CpuOnly,
                          const models::ProgressHandler& progress = {});

  bool isAvailable() const override { return m_model != nullptr; }
  std::int64_t numFramesProcessed() const override { return m_timeline->numFinalizedFrames(); }
  std::optional<std::int64_t> targetSampleRate() const override { return m_targetSampleRate; }
  std::optional<double> modelFrameHz() const override { return m_modelFrameHz; }
  std::optional<std::int64_t> numSpeakers() const override { return m_numSpeakers; }
  std::shared_ptr<DiarizerTimeline> timeline() const override { return m_timeline; }
  void setTimeline(std::shared_ptr<DiarizerTimeline> timeline) { m_timeline = std::move(timeline); }
  const DiarizerTimelineConfig& timelineConfig() const { return m_timelineConfig; }
  const LSEENDFeatureProvider* session() const { return m_session.get(); }

  Result<void> addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) override;
  Result<std::optional<DiarizerTimelineUpdate>> process() override;
  Result<std::optional<DiarizerTimelineUpdate>> process(std::span<const float> samples,
                                                        std::optional<double> sourceSampleRate) override;
  Result<std::shared_ptr<DiarizerTimeline>> processComplete(std::span<const float> samples,
                                                            std::optional<double> sourceSampleRate,
                                                            std::optional<bool> keepingEnrolledSpeakers,
                                                            bool finalizeOnCompletion,
                                                            const ProgressCallback& progress) override;
  Result<std::shared_ptr<DiarizerTimeline>> processComplete(const std::filesystem::path& audioFile,
                                                            std::optional<bool> keepingEnrolledSpeakers,
                                                            bool finalizeOnCompletion,
                                                            const ProgressCallback& progress) override;
  void reset() override;
  void cleanup() override;
  Result<std::shared_ptr<DiarizerSpeaker>> enrollSpeaker(std::span<const float> samples,
                                                         std::optional<double> sourceSampleRate,
                                                         const std::optional<std::string>& name,
                                                         bool overwritingAssignedSpeakerName) override;
  Result<std::optional<DiarizerTimelineUpdate>> finalizeSession() override;

 private:
  Result<std::optional<DiarizerTimelineUpdate>> processReadyChunks(bool trackingWarmup, const ProgressCallback& progress);
  Result<std::shared_ptr<DiarizerTimeline>> completeRun(std::optional<bool> keepingEnrolledSpeakers,
                                                        bool finalizeOnCompletion, const ProgressCallback& progress,
                                                        const std::function<Result<void>()>& feed);

  AppLogger m_logger{"LSEENDDiarizer"};
  std::shared_ptr<LSEENDModel> m_model;
  std::unique_ptr<LSEENDFeatureProvider> m_session;
  DiarizerTimelineConfig m_timelineConfig;
  std::shared_ptr<DiarizerTimeline> m_timeline;
  std::optional<std::int64_t> m_targetSampleRate;
  std::optional<double> m_modelFrameHz;
  std::optional<std::int64_t> m_numSpeakers;
  std::int64_t m_framesFedToModel = 0;
  bool m_finalized = false;
};

}  // namespace sonvexa::diarizer
