#pragma once

#include <memory>
#include <optional>

#include "speech/diarizer/diarizer_base.h"
#include "speech/diarizer/lseend_features.h"
#include "speech/diarizer/lseend_model.h"

namespace sonvexa::diarizer {

// The LS-EEND streaming diariser: one model run chunk after chunk with its recurrent state, the
// probabilities handed to the timeline as finalized frames. Holds no lock of its own; the
// provider, the model and the timeline guard their own state. One caller at a time.
class LSEENDDiarizer final : public DiarizerBase {
 public:
  explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
  static Result<std::unique_ptr<LSEENDDiarizer>> make(
      std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
  static Result<std::unique_ptr<LSEENDDiarizer>> make(
      models::ModelNames::LSEEND::Variant variant, models::ModelNames::LSEEND::StepSize stepSize,
      std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

  // Installs a model; the timeline is rebuilt for its speakers and frame duration.
  Result<void> initialize(std::shared_ptr<LSEENDModel> model);
  Result<void> initialize(models::ModelNames::LSEEND::Variant variant, models::ModelNames::LSEEND::StepSize stepSize,
                          const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                          ComputeUnits computeUnits = ComputeUnits::CpuOnly,
                          const models::ProgressHandler& progress = {});

  bool isAvailable() const override { return m_model != nullptr; }
  std::int64_t numFramesProcessed() const override { return m_timeline->numFinalizedFrames(); }
  void setTimeline(std::shared_ptr<DiarizerTimeline> timeline) { m_timeline = std::move(timeline); }
  const DiarizerTimelineConfig& timelineConfig() const { return m_timelineConfig; }
  const LSEENDFeatureProvider* session() const { return m_session.get(); }

  // Queues the samples with the feature provider, which computes features at once.
  Result<void> addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) override;
  using DiarizerBase::process;
  Result<std::optional<DiarizerTimelineUpdate>> process() override;
  // Pads the stream's right context with silence, runs what is left and finalises, once.
  Result<std::optional<DiarizerTimelineUpdate>> finalizeSession() override;
  // Runs the sample through the live model and names the slot that claims most of it; nothing
  // changes when no slot may be named.
  Result<std::shared_ptr<DiarizerSpeaker>> enrollSpeaker(std::span<const float> samples,
                                                         std::optional<double> sourceSampleRate,
                                                         const std::optional<std::string>& name,
                                                         bool overwritingAssignedSpeakerName) override;
  // Reset keeps the model and drops the speakers; cleanup drops the model and leaves the timeline.
  void reset() override;
  void cleanup() override;

 private:
  Result<std::optional<DiarizerTimelineUpdate>> processReadyChunks(bool trackingWarmup,
                                                                   const ProgressCallback& progress);
  // Restarts the stream, feeds it and drains it; both whole-recording forms run through here.
  Result<std::shared_ptr<DiarizerTimeline>> completeRun(const CompletionOptions& options,
                                                        const std::function<Result<void>()>& feed);
  Result<std::shared_ptr<DiarizerTimeline>> processRecording(std::span<const float> samples,
                                                             std::optional<double> sourceSampleRate,
                                                             const CompletionOptions& options) override;
  Result<std::shared_ptr<DiarizerTimeline>> processRecordingFile(const std::filesystem::path& audioFile,
                                                                 const CompletionOptions& options) override;

  std::shared_ptr<LSEENDModel> m_model;
  std::unique_ptr<LSEENDFeatureProvider> m_session;
  DiarizerTimelineConfig m_timelineConfig;
  std::int64_t m_framesFedToModel = 0;
};

}  // namespace sonvexa::diarizer
