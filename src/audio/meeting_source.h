#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace dorvu::audio {

enum class MeetingTrack { You, Others };
const char* meetingTrackRaw(MeetingTrack t);  // "you", "others"

struct MeetingFiles {
  std::filesystem::path you;
  std::filesystem::path others;
};

struct MeetingProblem {
  enum class Kind {
    OthersStopped,
    YouStopped,
    CannotWrite,
    WaitingForPermission,
    OthersNeedPermission,
    NoAudioFromOthers,
    AudioSystemBusy,
  };
  Kind kind;
  std::string text;  // only for the first three kinds

  bool operator==(const MeetingProblem&) const = default;
  // The case name, and for the kinds with a text: name("text").
  std::string describe() const;
};

enum class MeetingRecovery { Others, You, AudioSystem };

// A source of a meeting's two tracks, driven by the meeting session. Callbacks are set before
// start and may come on the source's own queues.
class MeetingAudioSource {
 public:
  virtual ~MeetingAudioSource() = default;
  // The track, 16 kHz mono samples, and the position of the first one in seconds.
  std::function<void(MeetingTrack, const std::vector<float>&, double)> onSamples;
  std::function<void(const MeetingProblem&)> onProblem;
  std::function<void(MeetingRecovery)> onRecovered;
  // The completion gets no error when the source records.
  virtual void start(std::function<void(std::optional<Error>)> completion) = 0;
  // Ends and finishes both files; the completion gets the recorded length in seconds.
  virtual void stop(std::function<void(double)> completion) = 0;
};

// On Linux the system sound needs no permission: the status is always authorized. The shape
// stays so that a sandboxed build (a desktop portal) can answer otherwise.
struct AudioCapturePermission {
  enum class Status { Authorized, Denied, Unknown };
  static const char* name(Status s);  // "authorized", "denied", "unknown"
  // Empty functions mean the facility is missing.
  std::function<Status()> preflight;
  std::function<void(std::function<void(bool)>)> request;
  static AudioCapturePermission system();
};

}  // namespace dorvu::audio
