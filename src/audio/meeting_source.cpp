/*
 * Gives the meeting source's tracks, problems and permission states their fixed texts and builds
 * the permission object for a system where recording is already allowed. The texts are plain
 * switches without state.
 */
#include "audio/meeting_source.h"

namespace dorvu::audio {

const char* meetingTrackRaw(MeetingTrack t) { return t == MeetingTrack::You ? "you" : "others"; }

std::string MeetingProblem::describe() const {
  switch (kind) {
    case Kind::OthersStopped: return "othersStopped(\"" + text + "\")";
    case Kind::YouStopped: return "youStopped(\"" + text + "\")";
    case Kind::CannotWrite: return "cannotWrite(\"" + text + "\")";
    case Kind::WaitingForPermission: return "waitingForPermission";
    case Kind::OthersNeedPermission: return "othersNeedPermission";
    case Kind::NoAudioFromOthers: return "noAudioFromOthers";
    case Kind::AudioSystemBusy: return "audioSystemBusy";
  }
  // Reached only when kind holds a value outside the enum, since each named kind returns above.
  return {};
}

const char* AudioCapturePermission::name(Status s) {
  switch (s) {
    case Status::Authorized: return "authorized";
    case Status::Denied: return "denied";
    case Status::Unknown: return "unknown";
  }
  return "unknown";
}

AudioCapturePermission AudioCapturePermission::system() {
  AudioCapturePermission p;
  p.preflight = [] { return Status::Authorized; };
  // Answers before request returns, so a caller must not hold a lock that its answer function also
  // takes.
  p.request = [](std::function<void(bool)> answer) { answer(true); };
  return p;
}

}  // namespace dorvu::audio
