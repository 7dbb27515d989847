/*
 * Sets the contract through which callers drive a diariser without knowing its model. Audio goes
 * in through addAudio, process() turns it into an optional timeline update, and timeline() gives
 * shared access to the accumulated result. The processComplete calls take a whole recording and
 * answer with the timeline itself. Operations that can fail report it through Result.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "speech/diarizer/diarizer_timeline.h"
#include "speech/foundation/result.h"

namespace sonvexa::diarizer {

// A streaming diariser that fills a speaker timeline: feed audio, process, read the speakers
// and segments from timeline(). One caller at a time.
class Diarizer {
 public:
  // (samples processed, samples expected, chunks processed)
  using ProgressCallback = std::function<void(std::int64_t, std::int64_t, std::int64_t)>;

  // Virtual so that an implementation held through a Diarizer pointer is destroyed in full.
  virtual ~Diarizer() = default;

  virtual bool isAvailable() const = 0;
  virtual std::int64_t numFramesProcessed() const = 0;
  // The rate, frame rate and speaker count may be absent, and DiarizerBase starts all three empty,
  // so callers must test them before use.
  virtual std::optional<std::int64_t> targetSampleRate() const = 0;
  virtual std::optional<double> modelFrameHz() const = 0;
  virtual std::optional<std::int64_t> numSpeakers() const = 0;
  virtual std::shared_ptr<DiarizerTimeline> timeline() const = 0;

  virtual Result<void> addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) = 0;
  // A failed Result is an error, while a successful one holding nullopt carries no update.
  virtual Result<std::optional<DiarizerTimelineUpdate>> process() = 0;
  // Overriding just one process overload hides the other in the derived class, which is why
  // DiarizerBase repeats it with a using-declaration.
  virtual Result<std::optional<DiarizerTimelineUpdate>> process(std::span<const float> samples,
                                                                std::optional<double> sourceSampleRate) = 0;
  // An empty keepingEnrolledSpeakers is distinct from false, and DiarizerBase passes it on
  // unchanged for the implementation to settle.
  virtual Result<std::shared_ptr<DiarizerTimeline>> processComplete(std::span<const float> samples,
                                                                    std::optional<double> sourceSampleRate,
                                                                    std::optional<bool> keepingEnrolledSpeakers,
                                                                    bool finalizeOnCompletion,
                                                                    const ProgressCallback& progress) = 0;
  virtual Result<std::shared_ptr<DiarizerTimeline>> processComplete(const std::filesystem::path& audioFile,
                                                                    std::optional<bool> keepingEnrolledSpeakers,
                                                                    bool finalizeOnCompletion,
                                                                    const ProgressCallback& progress) = 0;
  virtual void reset() = 0;
  virtual void cleanup() = 0;
  // The enrolled speaker, or null when the sample named no slot.
  virtual Result<std::shared_ptr<DiarizerSpeaker>> enrollSpeaker(std::span<const float> samples,
                                                                 std::optional<double> sourceSampleRate,
                                                                 const std::optional<std::string>& name,
                                                                 bool overwritingAssignedSpeakerName) = 0;
  virtual Result<std::optional<DiarizerTimelineUpdate>> finalizeSession() = 0;
};

}  // namespace sonvexa::diarizer
