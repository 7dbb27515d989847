#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "dictation/clipboard_keeper.h"
#include "dictation/dictation_services.h"
#include "dictation/dictation_state.h"
#include "dictation/dictation_takes.h"
#include "dictation/field_watch.h"
#include "dictation/internal/flow_post.h"
#include "dictation/lone_key_gesture.h"
#include "platform/log_sink.h"
#include "platform/serial_queue.h"
#include "platform/uuid.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::dictation {

// How long a recording may grow before the user is told that its transcription will take a
// while (about 40 s of recognising): the developer's "debugLongRecordingWarnSeconds" when above
// 0, else from the model's learnt real-time factor ("rtFactor_<model>"), else from an estimate
// for its family. Nothing when the learnt factor gives no finite time.
std::optional<double> longRecordingWarnSeconds(const UserDefaults& defaults);

// The capture: the record key, the recorder's start (with its watchdog) and stop, the level
// warnings, the live words on the pill and the field probes that run while the user speaks, the
// discard of silent recordings and the silent-tail trim, up to the recording handed on for
// transcription. Runs on the scheduler's thread; the trim runs on the preparation queue.
class DictationCapture {
 public:
  struct Services {
    UserDefaults& defaults;
    LogSink log;
    DictationRecorder& recorder;
    std::function<ModelReadiness()> readiness;
    // The progress of the model's download while it is Downloading, as a whole percent.
    std::function<int()> downloadPercent;
    // Told when the record key was pressed but no recording started, with the pill's reason.
    std::function<void(const std::string& reason)> refused;
    // Told whether the recorder opened the microphone at a start.
    std::function<void(bool opened)> microphoneOpened;
    // Gives back the last dictation's clipboard loan at the next start.
    ClipboardKeeper& keeper;
    std::function<std::optional<FrontApp>()> frontApp;
    int ownPid = 0;
    Pill& pill;
    TonePlayer* tones = nullptr;
    OutputDucker* ducker = nullptr;
    LiveWordsMaker liveWords;
    // The trim reads and rewrites the file here.
    // Where a stopped recording is made ready for the engine (the header wait, the trim).
    Executor& preparation;
    FieldWatch& watch;
    internal::FlowPost post;
    // The flow's state, which the capture reads and moves on.
    const AppState& state;
    std::function<void(AppState)> setState;
    // The transcription.
    std::function<void(RecordedTake)> recorded;
    // Told when the start watchdog found the microphone input stuck.
    std::function<void()> inputStuck;
    // Whether the recording is a capture for the modes pages, which a developer may feed from
    // prepared files (the setting "debugModeCaptureFile").
    std::function<bool()> modeCaptureActive;
    // Told first at every press of the record key, whatever the dictation is doing.
    std::function<void()> recordKeyPressed;
    // Whether a capture of the selected text runs (a rewrite, the dictionary key): a press then
    // only says to let it finish.
    std::function<bool()> capturingSelection;
    // Whether the key recorder is open: the lone key's gestures are off meanwhile.
    std::function<bool()> shortcutRecorderOpen;
    // Whether the recording is a rewrite's spoken instruction rather than a dictation.
    std::function<bool()> commandMode;
  };

  static constexpr float kSilenceThreshold = 0.3f;
  static constexpr float kHardZeroPeakThreshold = 0.01f;
  static constexpr double kWatchdogSeconds = 5;
  static constexpr double kDeadInputSeconds = 1.5;
  // A recording that heard this many seconds less sound than it lasted was starved by the sound
  // server, not by a dead microphone.
  static constexpr double kStalledSoundSeconds = 1.5;
  // The stop tone waits this long at most for the output volume to come back.
  static constexpr double kStopToneWait = 0.25;

  explicit DictationCapture(Services services);
  DictationCapture(const DictationCapture&) = delete;
  DictationCapture& operator=(const DictationCapture&) = delete;

  void recordKeyDown();
  void recordKeyUp();
  void toggleRecording();
  void cancelRecording();
  void escapePressed();
  // `holdOnly`: the key records only while held (Fn held beside a combination), a tap toggles nothing.
  void loneKeyInput(LoneKeyGesture::Input input, bool holdOnly = false);

  // Counts the recordings started.
  uint64_t generation() const { return m_generation; }
  float peak() const { return m_peak; }
  // Where and when this dictation started, for its delivery; the key's release counts for one
  // delivery only.
  RecordingOrigin originForDelivery();
  // A dictation that ends without a recording (a developer's text): it goes to the application in
  // front now, whose field is probed as at a stop.
  void beginWithoutRecording();
  // Off the pill and the capture thread; every state but Recording ends them.
  void endLiveWords();
  // Gives up the final live pass that no transcription took.
  void abandonPendingLiveFinal();

 private:
  void log(LogLevel level, const std::string& line) const { internal::logTo(m_s.log, level, line); }
  void toast(const std::string& title, const std::string& detail, double seconds);
  // A notice with its own symbol, in its own colour or the toast's green.
  void toast(const std::string& title, const std::string& detail, double seconds, const std::string& symbol,
             const std::optional<AccentColor>& tint = std::nullopt);
  std::string modelID() const;
  double now() const;
  void beginCapture();
  // The application in front is where the dictation goes; a clipboard loan still waiting is
  // settled and the field's probes start over.
  void takeOrigin();
  void recorderDidStart(bool ok, const Uuid& token);
  void watchdogFired(const Uuid& token);
  void failRecording(const std::string& title, const std::optional<std::string>& detail);
  void startFailed(const DictationRecorder::StartFailure& why);
  void handleLevel(float level, double seconds);
  void checkDeadInput();
  void checkLongRecording();
  void stopRecording();
  void playStopToneWhenVolumeIsBack();
  void playNoticeAtFullVolume();
  // Plays `tone` once `giveBack` has the volume back (at most kStopToneWait later); `afterwards`
  // runs on the scheduler's thread once the tone has sounded.
  void playWhenVolumeIsBack(Tone tone, const std::function<void(std::function<void()>)>& giveBack,
                            std::function<void()> afterwards);
  void prepareRecording(std::filesystem::path file, bool trim, double keyReleasedAt);
  void recordingPrepared(const std::filesystem::path& file);
  void liveTextArrived(const engines::LiveText& text);
  void secureFieldAnswered();
  void hideLiveText(bool forSecureField);
  std::shared_ptr<LiveWords> detachLiveWords();
  void finishLiveWords(bool offerFinalPass);

  Services m_s;
  RecordingOrigin m_origin;
  // The recording started while the model was still loading.
  bool m_whileModelLoads = false;
  std::optional<Uuid> m_startToken;
  // The microphone the pill names for this recording, and whether it is not the one picked.
  std::pair<std::string, bool> m_pillMicrophone;
  bool m_pendingStopWhileStarting = false;
  uint64_t m_generation = 0;
  float m_peak = 0;
  // The seconds of sound the levels of this recording were measured over.
  double m_heardSeconds = 0;
  std::optional<double> m_recordingStartedAt;
  bool m_deadInputWarned = false;
  bool m_longWarnShown = false;
  std::optional<double> m_longWarnAfter;
  std::optional<double> m_cancelConfirmDeadline;
  // The live words of the recording: kept off the pill while the field is not known to be an
  // ordinary one, and for the rest of the dictation once it is a password field.
  std::shared_ptr<LiveWords> m_live;
  // What the capture thread feeds; it may outlive the capture.
  struct LiveSink {
    std::mutex mutex;
    std::shared_ptr<LiveWords> live;
  };
  std::shared_ptr<LiveSink> m_liveSink = std::make_shared<LiveSink>();
  std::optional<engines::LiveText> m_liveHeldBack;
  bool m_liveHidden = false;
  bool m_liveShown = false;
  // The final live pass asked for at the stop, until the prepared recording takes it along.
  std::optional<LiveFinal> m_pendingLiveFinal;
  LoneKeyGesture m_loneKey;
  std::optional<uint64_t> m_loneKeyHoldRecording;
};

}  // namespace dorvu::dictation
