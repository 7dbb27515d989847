#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/mic_input.h"
#include "audio/mono_resampler.h"
#include "platform/result.h"
#include "platform/serial_queue.h"

namespace dorvu::audio {

class FloatWavWriter;
class RepeatingTimer;

enum class InputLoss : uint8_t { Stopped, UsingDefaultMic };
const char* inputLossName(InputLoss l);  // "stopped", "usingDefaultMic"

// Which input a recording asks for: a picked source by its name, or the system default.
struct MicTarget {
  std::optional<std::string> picked;
  bool operator==(const MicTarget&) const = default;
};

// The meter level of one block of a recording and the seconds of sound the block holds; called
// on the capture thread. The seconds let a watcher judge the sound by its own length, whenever
// the blocks reach it.
using LevelSink = std::function<void(float level, double seconds)>;

// The end of a recording that its file did not take, handed over when it finishes.
struct UnwrittenSamples {
  std::vector<float> samples;  // 16 kHz, from the first sample the file lacks
  std::string cause;           // in the user's words: "The disk is full"
  std::string detail;          // for the log
};

// Writes every block of a recording, converted to 16 kHz, into the recording file; meters it
// and hands the converted samples on. Once the file refuses a block (a full disk), that block
// and the rest of the recording are kept in memory, in order, so that nothing said is lost.
// Every call is serialised by its lock.
class RecordingSink {
 public:
  // Without a file (`whyNoFile`: it could not be made) the whole recording is kept in memory.
  RecordingSink(std::unique_ptr<FloatWavWriter> file, LevelSink metering,
                std::function<void(const std::vector<float>&)> samples, std::optional<Error> whyNoFile = std::nullopt);
  ~RecordingSink();
  void consume(const std::vector<float>& block, double rate);
  // Ends the recording: the file is offered what it refused once more (the disk may have room
  // again), then closed. What it still did not take comes back; nothing when it holds it all.
  std::optional<UnwrittenSamples> finish();

 private:
  std::mutex m_lock;
  std::unique_ptr<FloatWavWriter> m_file;
  bool m_finished = false;
  std::optional<Error> m_refusal;
  std::vector<float> m_unwritten;
  MonoResampler m_resampler;
  LevelSink m_metering;
  std::function<void(const std::vector<float>&)> m_samples;
};

// Records one dictation at a time from the microphone into a 16 kHz mono float WAV file, feeding
// levels and 16 kHz samples to the caller while it records. Opening an input runs off the
// caller's thread; outcomes come back on the main executor. A device change mid-recording is
// answered by reopening the system default input, within a restart limit, and a lost input is
// reported at most once per recording.
class Recorder : public std::enable_shared_from_this<Recorder> {
 public:
  using OpenInput = std::function<std::shared_ptr<MicCapture>(const MicTarget&)>;

  static constexpr double kRestartWindowSeconds = 5;
  static constexpr size_t kRestartLimit = 5;
  static constexpr double kStuckCheckSeconds = 3;
  static constexpr double kRetryPauseSeconds = 0.4;

  // `main` stands for the application's main queue: start/stop/cancel are called on it and the
  // started and loss reports come back on it.
  static std::shared_ptr<Recorder> create(OpenInput openInput, Executor& main);
  ~Recorder();

  // The standard opener over the sound server: a picked source that exists (not following the
  // default), or the default source (following it). First channel only.
  static OpenInput openMicInput(std::shared_ptr<pulse::PulseClient> client);

  void start(std::optional<std::string> micUID, LevelSink level, std::function<void(const std::vector<float>&)> samples,
             std::function<void(bool)> started);
  std::optional<std::filesystem::path> stop();
  void cancel();
  // Why the recording the last stop handed back is not in the recordings folder but in memory
  // (“The disk is full”); nothing when the folder holds it. On the main queue.
  std::optional<std::string> keptOffDisk() const { return m_keptOffDisk; }
  bool inputStillOpening();
  // Why the last start that reported failure found no input, for the log and the user.
  std::optional<std::string> lastStartFailure();
  void setOnInputLost(std::function<void(InputLoss)> f) { m_onInputLost = std::move(f); }

  // Feeds prepared 16 kHz samples through the recorder in real time instead of the microphone.
  void startPlayback(std::vector<float> samples, LevelSink level,
                     std::function<void(const std::vector<float>&)> samplesOut, std::function<void(bool)> started,
                     std::function<void()> finished);

  static std::filesystem::path recordingsFolder();
  // Where a recording goes that the recordings folder has no room for: a folder of this user's
  // in memory ($XDG_RUNTIME_DIR, else /dev/shm), gone at the latest when the computer restarts.
  static std::filesystem::path spareRecordingsFolder();
  static void setRecordingsFolderOverride(std::optional<std::filesystem::path> folder);
  static std::filesystem::path newRecordingPath();
  static void removeRecordings(const std::vector<std::filesystem::path>& folders,
                               std::filesystem::file_time_type before);
  static void removeOldRecordings(double olderThanSeconds);
  static std::optional<double> audioFileDuration(const std::filesystem::path& file);
  // 0 at -50 dBFS and below, 1 at -10 dBFS and above, with a 0.7 power curve between.
  static float meterLevel(const std::vector<float>& block);

  // The recovery of the running recording, for the event handlers.
  struct Recovery;

 private:
  Recorder(OpenInput openInput, Executor& main);
  void open(uint64_t session, std::optional<std::string> micUID, LevelSink level,
            std::function<void(const std::vector<float>&)> samples, std::function<void(bool)> started);
  struct Opened {
    std::shared_ptr<MicCapture> input;
    std::optional<std::string> boundUID;
  };
  std::optional<Opened> openFirst(const std::vector<MicTarget>& targets, const std::shared_ptr<RecordingSink>& sink,
                                  const std::shared_ptr<Recovery>& recovery, std::string* why = nullptr);
  void finishOpening(std::optional<std::string> failure);
  void installEventHandler(const std::shared_ptr<MicCapture>& input, const std::shared_ptr<Recovery>& recovery);
  void recover(MicEvent e, const std::shared_ptr<MicCapture>& from, const std::shared_ptr<Recovery>& recovery);
  void checkStuckRecovery(uint64_t session, double since);
  bool isLive(uint64_t session);
  bool beginRecovering(uint64_t session, double since);
  bool shouldTell(uint64_t session);
  void reportLoss(InputLoss loss, uint64_t session);
  void stopPlayback();
  uint64_t newSession();
  std::optional<std::filesystem::path> finishRecording(bool keep);
  std::filesystem::path keepWhole(const std::filesystem::path& url, UnwrittenSamples unwritten);

  OpenInput m_openInput;
  Executor& m_main;
  std::mutex m_openingLock;
  bool m_inputStillOpening = false;
  std::optional<std::string> m_startFailure;  // under m_openingLock
  std::shared_ptr<Recovery> m_recording;
  std::mutex m_liveLock;
  std::optional<uint64_t> m_liveSession;
  std::optional<std::pair<uint64_t, double>> m_recovering;
  std::optional<uint64_t> m_toldSession;
  std::function<void(InputLoss)> m_onInputLost;
  std::optional<std::filesystem::path> m_outputURL;
  std::optional<std::string> m_keptOffDisk;
  std::atomic<uint64_t> m_activeSession{0};
  std::atomic<uint64_t> m_sessionCounter{0};
  struct Playback;
  std::shared_ptr<Playback> m_playback;
  std::mutex m_timersLock;
  std::vector<std::unique_ptr<RepeatingTimer>> m_timers;
  // Declared last so that they finish their work before the state above goes away.
  std::unique_ptr<SerialQueue> m_watch;
  std::unique_ptr<SerialQueue> m_playbackQueue;
  std::unique_ptr<SerialQueue> m_opening;
  std::unique_ptr<SerialQueue> m_recoveryQueue;
};

}  // namespace dorvu::audio
