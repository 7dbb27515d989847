/*
 * Reduces the shared diariser calls to the few operations a subclass supplies. Streaming input
 * goes through the subclass's addAudio and then its process(), while both whole-recording calls
 * pack their options into one struct and hand over to processRecording or processRecordingFile. A
 * separate helper builds the timeline and falls back to known settings when the requested ones are
 * refused.
 */
#include "speech/diarizer/diarizer_base.h"

namespace sonvexa::diarizer {

Result<std::optional<DiarizerTimelineUpdate>> DiarizerBase::process(std::span<const float> samples,
                                                                    std::optional<double> sourceSampleRate) {
  // A refused chunk ends the call here, so process() never runs on a failed addAudio.
  if (auto r = addAudio(samples, sourceSampleRate); !r) return fail(r.error());
  return process();
}

Result<std::shared_ptr<DiarizerTimeline>> DiarizerBase::processComplete(std::span<const float> samples,
                                                                        std::optional<double> sourceSampleRate,
                                                                        std::optional<bool> keepingEnrolledSpeakers,
                                                                        bool finalizeOnCompletion,
                                                                        const ProgressCallback& progress) {
  // The braces follow the field order of CompletionOptions, so reordering that struct changes what
  // is passed here.
  return processRecording(samples, sourceSampleRate, {keepingEnrolledSpeakers, finalizeOnCompletion, progress});
}

Result<std::shared_ptr<DiarizerTimeline>> DiarizerBase::processComplete(const std::filesystem::path& audioFile,
                                                                        std::optional<bool> keepingEnrolledSpeakers,
                                                                        bool finalizeOnCompletion,
                                                                        const ProgressCallback& progress) {
  return processRecordingFile(audioFile, {keepingEnrolledSpeakers, finalizeOnCompletion, progress});
}

std::shared_ptr<DiarizerTimeline> DiarizerBase::makeTimeline(DiarizerTimelineConfig& config,
                                                             const DiarizerTimelineConfig& fallback) const {
  auto t = DiarizerTimeline::make(config);
  if (!t) {
    m_logger.error(t.error().message + " Using the default timeline settings.");
    // The caller's config is overwritten too, so that it keeps describing the timeline actually in
    // use. The fallback must be settings that DiarizerTimeline::make accepts.
    config = fallback;
    t = DiarizerTimeline::make(config);
  }
  return *t;
}

}  // namespace sonvexa::diarizer
