#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "speech/diarizer/diarizer_interface.h"
#include "speech/foundation/app_logger.h"

namespace sonvexa::diarizer {

// What the end-to-end diarisers have in common around their own model pipelines: the timeline
// they fill, the model's rate, frame rate and speaker count as the interface reports them, the
// end-of-session mark, and the two whole-recording calls, whose shared options travel as one.
class DiarizerBase : public Diarizer {
 public:
  struct CompletionOptions {
    std::optional<bool> keepingEnrolledSpeakers;
    bool finalizeOnCompletion = true;
    ProgressCallback progress;
  };

  std::optional<std::int64_t> targetSampleRate() const final { return m_targetSampleRate; }
  std::optional<double> modelFrameHz() const final { return m_modelFrameHz; }
  std::optional<std::int64_t> numSpeakers() const final { return m_numSpeakers; }
  std::shared_ptr<DiarizerTimeline> timeline() const final { return m_timeline; }

  // addAudio, then process().
  Result<std::optional<DiarizerTimelineUpdate>> process(std::span<const float> samples,
                                                        std::optional<double> sourceSampleRate) override;
  using Diarizer::process;
  Result<std::shared_ptr<DiarizerTimeline>> processComplete(std::span<const float> samples,
                                                            std::optional<double> sourceSampleRate,
                                                            std::optional<bool> keepingEnrolledSpeakers,
                                                            bool finalizeOnCompletion,
                                                            const ProgressCallback& progress) final;
  Result<std::shared_ptr<DiarizerTimeline>> processComplete(const std::filesystem::path& audioFile,
                                                            std::optional<bool> keepingEnrolledSpeakers,
                                                            bool finalizeOnCompletion,
                                                            const ProgressCallback& progress) final;

 protected:
  explicit DiarizerBase(std::string logCategory) : m_logger(std::move(logCategory)) {}

  // Diarises a whole recording from a fresh session (speakers kept as the options say).
  virtual Result<std::shared_ptr<DiarizerTimeline>> processRecording(std::span<const float> samples,
                                                                     std::optional<double> sourceSampleRate,
                                                                     const CompletionOptions& options) = 0;
  virtual Result<std::shared_ptr<DiarizerTimeline>> processRecordingFile(const std::filesystem::path& audioFile,
                                                                         const CompletionOptions& options) = 0;

  // The timeline of `config`. A constructor cannot fail: settings the timeline refuses are
  // logged, and `config` becomes `fallback`, whose timeline is made instead.
  std::shared_ptr<DiarizerTimeline> makeTimeline(DiarizerTimelineConfig& config,
                                                 const DiarizerTimelineConfig& fallback) const;

  AppLogger m_logger;
  std::shared_ptr<DiarizerTimeline> m_timeline;
  std::optional<std::int64_t> m_targetSampleRate;
  std::optional<double> m_modelFrameHz;
  std::optional<std::int64_t> m_numSpeakers;
  bool m_finalized = false;
};

}  // namespace sonvexa::diarizer
