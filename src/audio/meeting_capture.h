#pragma once

#include <cstdint>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/captured_block.h"
#include "audio/meeting_mic.h"
#include "audio/meeting_source.h"
#include "audio/system_audio_tap.h"
#include "audio/tap_watchdog.h"
#include "audio/track_writer.h"
#include "platform/pulse/pulse_client.h"
#include "platform/serial_queue.h"

namespace dorvu::audio {

class RepeatingTimer;

struct MeetingCaptureConfig {
  std::shared_ptr<pulse::PulseClient> client;
  AudioCapturePermission permission = AudioCapturePermission::system();
  // Tests drive tick() and checkControlQueue() themselves and move the clock by hand.
  bool runTimers = true;
  std::function<uint64_t()> clock;     // host time; defaults to hostNow
  MeetingMic::OpenInput openMicInput;  // defaults to a MicInput averaging all channels
  MeetingMic::PickedUID pickedMicUID;  // defaults to the "selectedMicID" setting
  TrackWriterConfig trackWriter;
  // Route the other programs' sound through a sink of ours so that our own sounds stay out of
  // the others' track (SystemAudioTap).
  bool excludeOwnSounds = true;
};

// Records one meeting as two aligned growing WAV tracks: the microphone ("you") and the
// system's sound ("others"). Both writers measure from one origin, so one moment lies at the
// same sample in both files; holes are filled with silence and both tracks are padded to the
// stop time. While it records it retries lost inputs, rebuilds a dead, stalled or changed
// system-sound capture within a budget, watches its control queue from a second queue, and
// reports problems, recoveries and named events.
class MeetingCapture final : public MeetingAudioSource, public std::enable_shared_from_this<MeetingCapture> {
 public:
  static std::shared_ptr<MeetingCapture> create(MeetingFiles files, MeetingCaptureConfig config);
  ~MeetingCapture() override;

  // Every event's details carry "t", the seconds since the start to the millisecond. All but
  // "second" are also written to the application log.
  std::function<void(const std::string&, const nlohmann::json&)> onEvent;

  void start(std::function<void(std::optional<Error>)> completion) override;
  void stop(std::function<void(double)> completion) override;
  // {"you": {...}, "others": {...}} with "seconds", "pos_err", "gaps", "max_gap"; on the others
  // track's queue.
  void trackStatus(std::function<void(nlohmann::json)> completion);
  // Seconds since the start on the host clock, 0 before it; from any thread.
  double secondsSinceStart() const { return secondsSinceOrigin(); }

  // Test operations; they run on the control queue.
  void simulateDeadTap();
  void forceRebuild();

  SerialQueue& control() { return *m_control; }
  // The most sound a track's writing queue holds; a block that would go past it is dropped.
  // Two minutes ride out a disk that stalls for a while and stay a few megabytes a track.
  static constexpr double kMaxQueuedSeconds = 120;
  // Seconds of sound waiting to be written, and blocks dropped for want of room, on a track.
  double queuedSeconds(MeetingTrack track) {
    auto& q = m_queued.at(track);
    std::lock_guard lock(q.lock);
    return double(q.micros) / 1e6;
  }
  int64_t droppedBlocks(MeetingTrack track) {
    auto& q = m_queued.at(track);
    std::lock_guard lock(q.lock);
    return q.droppedTotal;
  }
  // Once a second on the control queue.
  void tick();
  // Every five seconds on the guard queue.
  void checkControlQueue();

 private:
  MeetingCapture(MeetingFiles files, MeetingCaptureConfig config);
  void doStart(std::function<void(std::optional<Error>)> completion);
  void doStop(std::function<void(double)> completion);
  void startOthers();
  void permissionAnswered(bool granted);
  void startTap();
  std::unique_ptr<SystemAudioTap> makeTap();
  // Hands a block to its track's writing queue, or drops it when that queue already holds
  // kMaxQueuedSeconds: input faster than the writing (a stalled disk, a feed faster than real
  // time) must not grow without end. What the writer has written is untouched.
  void queueBlock(const CapturedBlock& block, MeetingTrack track);
  void sayDropped(MeetingTrack track);
  void writeBlock(const CapturedBlock& block, MeetingTrack track);
  void countTapBlock(const CapturedBlock& block);
  void micRestarted(const std::optional<Error>& error);
  void retryLostInputs();
  void systemChanged(const std::string& reason);
  void applyPendingChange(uint64_t generation);
  void rebuildTap(const std::string& reason);
  void writeFailed(const Error& error, MeetingTrack track);
  void emit(const std::string& name, nlohmann::json details = nlohmann::json::object());
  void problem(MeetingProblem p);
  void recovered(MeetingRecovery r);
  double secondsSinceOrigin() const;
  uint64_t now() const;

  MeetingFiles m_files;
  MeetingCaptureConfig m_config;
  std::unique_ptr<SystemAudioTap> m_tap;
  std::shared_ptr<MeetingMic> m_mic;
  std::unique_ptr<TrackWriter> m_youWriter;
  std::unique_ptr<TrackWriter> m_othersWriter;
  std::atomic<uint64_t> m_origin{0};  // written once at the start, read from any thread
  std::unique_ptr<RepeatingTimer> m_ticker;
  std::unique_ptr<RepeatingTimer> m_guardTimer;
  TapWatchdog m_watchdog;
  RebuildLimiter m_limiter;
  std::unique_ptr<RepeatingTimer> m_pendingChange;
  uint64_t m_changeGeneration = 0;
  std::vector<std::string> m_changeReasons;
  bool m_running = false;
  int64_t m_tickCount = 0;
  std::mutex m_statsLock;  // guards the five below
  bool m_reportedBusy = false;
  TapWatchdog::Second m_stats;
  uint64_t m_heartbeat = 0;
  bool m_stopped = false;
  std::set<MeetingTrack> m_closed;
  bool m_othersWanted = false;
  bool m_micDown = false;
  double m_lastRetry;
  // Declared last: destroyed first, finishing their work while the state above exists.
  // Per track: seconds of sound waiting in its writing queue, and blocks dropped since last said.
  struct Queued {
    std::mutex lock;
    int64_t micros = 0;
    int64_t dropped = 0, droppedTotal = 0;
    double droppedSeconds = 0;
  };
  std::map<MeetingTrack, Queued> m_queued;
  std::unique_ptr<SerialQueue> m_guard;
  std::unique_ptr<SerialQueue> m_you;
  std::unique_ptr<SerialQueue> m_others;
  std::unique_ptr<SerialQueue> m_control;
};

}  // namespace dorvu::audio
