#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/cleanup_mode.h"
#include "dictation/clipboard_keeper.h"
#include "dictation/dictation_services.h"
#include "dictation/dictation_spacing.h"
#include "dictation/lone_key_gesture.h"
#include "dictation/run_loop.h"
#include "dictation/target_paste.h"
#include "dictionary/dictation_dictionary.h"
#include "engines/engine_registry.h"
#include "modes/custom_mode.h"
#include "modes/mode_ref.h"
#include "platform/alive_token.h"
#include "platform/log_sink.h"
#include "dictation/after_paste.h"
#include "platform/serial_queue.h"
#include "platform/uuid.h"
#include "platform/x11/field_probe.h"
#include "platform/x11/key_sender.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::dictation {

enum class AppState { Idle, Recording, Transcribing, Cleaning };
// What else than a pasted dictation the undo window can take back: a voice action's reminder or
// quick note.
enum class UndoableOutcome { Reminder, Note };
const char* stateName(AppState s);
// The pill's label while a built-in mode's clean-up runs in the cloud.
std::string cloudCleanupLabel(ai::CleanupMode mode);

enum class ModelReadiness { Ready, Loading, NotDownloaded, Downloading };
// What the pill says about a model that is not ready; nothing when it is. `percent` counts for
// Downloading only.
std::optional<std::string> readinessMessage(ModelReadiness readiness, int percent = 0);

// The road of one dictation, from the record key to the text in the focused field: recording
// with its start watchdog, the discard of silent recordings, the silent-tail trim, the engine,
// the text steps, the clean-up route, the paste with its spacing and clipboard loan, the history
// and the undo window. Every public call and every callback runs on the scheduler's thread.
class DictationFlow {
 public:
  struct Services {
    Scheduler& main;
    UserDefaults& defaults;
    LogSink log;
    DictationRecorder& recorder;
    engines::TranscriptionEngineRegistry& engines;
    std::function<ModelReadiness()> readiness = [] { return ModelReadiness::Ready; };
    // The words to keep (enabled entries without a replacement), for the engines and clean-up.
    std::function<std::vector<DictionaryEntry>(const std::string& language)> dictionary;
    std::function<ModeRef()> dictationMode;
    std::function<std::optional<CustomMode>(const Uuid&)> findCustomMode;
    CleanupService& cleanup;
    ClipboardKeeper& keeper;
    x11::KeySender& keys;
    std::function<std::optional<FrontApp>()> frontApp;
    x11::FieldProbe& field;
    History& history;
    Pill& pill;
    TonePlayer* tones = nullptr;
    OutputDucker* ducker = nullptr;
    int ownPid = 0;
    // Blocking work (file preparation, field probes) runs here.
    Executor* background = nullptr;
    // The progress of the model's download while it is Downloading, as a whole percent.
    std::function<int()> downloadPercent;
    // The live words while recording; nothing: none.
    LiveWordsMaker liveWords;
    // Where the developer setting "debugKeepRecordings" copies every recording; empty where
    // developer hooks are not allowed (the copies keep the user's voice).
    std::filesystem::path debugRecordingsFolder;
    // Counts a delivered dictation in the statistics: its mode, the application in front when the
    // recording started, the words of the recognised text and the recording's seconds.
    std::function<void(const std::string& mode, const std::optional<std::string>& app, const std::string& raw,
                       double seconds)>
        countDictation;
    // A capture for the modes page takes the recognised text instead of the paste: whether one
    // is running (and whether it tests a mode), and where its text goes.
    std::function<std::optional<bool>()> captureIsTest;
    std::function<void(const std::string& text)> captured;
    // A custom mode rewrote the dictation just delivered, or could not run and the dictated text
    // went out instead.
    std::function<void(const CustomMode&)> customModeProcessed;
    std::function<void(const ai::CleanupError&)> customModeFailed;
    // Told with the text once a dictation was pasted where the focus is (never for a password
    // field): the welcome guide's try-it step judges from it whether the text landed.
    std::function<void(const std::string& text)> delivered;
    // Told when the record key was pressed but no recording started, with the reason the pill
    // shows ("Speech model not downloaded yet").
    std::function<void(const std::string& reason)> refused;
    // Told once a stored dictation was pasted, for the prompts that may follow it.
    std::function<void(const AfterPaste&)> afterPaste;
    // Told whether the recorder opened the microphone at a start: the one sign here that the
    // microphone may be used.
    std::function<void(bool opened)> microphoneOpened;
    // Told how long the engine took for a recording, to learn the model's speed; never for a
    // reused live pass.
    std::function<void(const std::string& modelID, double audioSeconds, double seconds)> learnSpeed;
    // Where the final live pass is awaited and checked against the file; nothing: a queue shared
    // by every flow of the process.
    Executor* livePassQueue = nullptr;
    // The dictionary's text step (every entry, the built-in terms, use counts); nothing: the
    // replacements among `dictionary`'s entries alone, nothing counted.
    DictionaryStep applyDictionary;
    // Asked with the prepared text before it is typed; true when a voice action took it.
    // Never asked for a secure field or a capture for the modes page.
    std::function<bool(const std::string& text)> tryVoiceAction;
    // Takes back a voice action's outcome when the undo finds one in the window; the window is
    // already closed when it is called.
    std::function<void(UndoableOutcome kind, const std::string& id)> undoOutcome;
    // Whether this program's focused widget takes typed text, asked before a paste into its own
    // window; nothing: taken as yes.
    std::function<bool()> ownFieldTakesText;
  };

  static constexpr float kSilenceThreshold = 0.3f;
  static constexpr float kHardZeroPeakThreshold = 0.01f;
  static constexpr double kWatchdogSeconds = 5;
  static constexpr double kUndoWindow = 10;
  static constexpr double kDeadInputSeconds = 1.5;
  // How long the transcription waits for the final live pass before decoding the file itself.
  static constexpr double kLivePassWait = 1.0;

  explicit DictationFlow(Services services);
  ~DictationFlow();
  DictationFlow(const DictationFlow&) = delete;
  DictationFlow& operator=(const DictationFlow&) = delete;

  // The record key.
  void recordKeyDown();
  void recordKeyUp();
  void toggleRecording();
  void cancelRecording();
  void escapePressed();
  // The lone record key's input (Right Ctrl by default).
  void loneKeyInput(LoneKeyGesture::Input input);

  // Hands a recognised text on as if the engine had given it.
  void handleTranscript(const std::string& text, double audioSeconds);
  // Delivery of a finished dictation.
  void deliver(const std::string& raw, const std::string& text, const std::string& modeName,
               const std::optional<std::string>& notice, double duration, bool toastShown);

  // Back to idle after a capture took the text.
  void capturedToIdle();

  // Rewriting a selection: the next recording is the spoken instruction for `selection`. When
  // it stops it is transcribed here, the selection and the instruction go to the cloud's
  // "rewrite" task, and the reply is pasted over the selection, which is still selected. Needs
  // the cloud: refused with a toast in Local Mode. False when it could not start.
  bool beginCommandMode(const std::string& selection);
  bool isCommandMode() const { return m_session.commandContext.has_value(); }

  // The undo window.
  void undoLastDictation();
  void undoShortcut();  // undo when the window is open, else "Nothing to undo"
  bool undoWindowOpen() const;
  void clearUndoable();
  // Opens the window for a voice action's outcome instead of the last dictation, whose clipboard
  // loan is settled. With `requestedAt` (the scheduler's clock), a window opened after that
  // moment is left in place; answers whether it was opened.
  bool armOutcomeUndo(UndoableOutcome kind, const std::string& id, std::optional<double> requestedAt = std::nullopt);
  // Closes the window when it is open for this reminder.
  void clearUndoableReminder(const std::string& id);
  const std::optional<std::string>& undoableReminderID() const { return m_session.undoableReminderID; }
  const std::optional<std::string>& undoableNoteID() const { return m_session.undoableNoteID; }
  double clockNow() const;
  // The done sound, when the settings want it.
  void playDoneSound();

  AppState state() const { return m_state; }
  // Counts the recordings started.
  uint64_t recordingGeneration() const { return m_generation; }
  float peakLevel() const { return m_peak; }
  const std::optional<std::string>& undoableHistoryID() const { return m_session.undoableHistoryID; }
  const std::optional<Uuid>& undoableBorrowID() const { return m_session.undoableBorrowID; }
  // Called after every change of state (tests wait on it).
  void onStateChange(std::function<void(AppState)> f) { m_onState = std::move(f); }

 private:
  struct SecureWatch {
    int pending = 0;  // probes still out
    std::optional<x11::FieldLook> latestLook;
    bool sawSecureField = false;
    std::vector<std::function<void()>> waiters;
    uint64_t generation = 0;
  };

  void setState(AppState s);
  void log(LogLevel level, const std::string& line) const;
  void beginCapture();
  void recorderDidStart(bool ok, const Uuid& token);
  void watchdogFired(const Uuid& token);
  void failRecording(const std::string& title, const std::optional<std::string>& detail);
  void handleLevel(float level);
  void checkDeadInput();
  void checkLongRecording();
  std::optional<double> longRecordingWarnAfter() const;
  void stopRecording();
  void probeField(bool atStop);
  void prepareRecording(std::filesystem::path file, bool trim, double keyReleasedAt);
  void transcribeRecording(const std::filesystem::path& file);
  void keepDebugCopy(const std::filesystem::path& file);
  // What one dispatch decodes with, fixed when it starts.
  struct Dispatch {
    std::filesystem::path file;
    std::string modelID;
    std::string language;  // the setting's; the engine call applies a model's forced language
    std::vector<DictionaryEntry> dictionary;
    double startedAt = 0;
    std::optional<double> audioSeconds;
  };
  void runEngine(const Dispatch& dispatch);
  void useLivePass(LiveFinal pending, const engines::WhisperModel& model, Dispatch dispatch);
  void livePassSecureAnswer(LiveFinal pending, engines::DecodeSignature expected, Dispatch dispatch);
  void awaitLivePass(LiveFinal pending, engines::DecodeSignature expected, Dispatch dispatch);
  using FlowPoster = std::function<void(std::function<void(DictationFlow&)>, double)>;
  static void decideLivePassReuse(std::optional<engines::FinalPass> pass, const engines::DecodeSignature& live,
                                  const engines::DecodeSignature& expected, const Dispatch& dispatch,
                                  double waitStart, Scheduler& main, const FlowPoster& post);
  void handleTranscription(Result<std::string> result, bool reusedLivePass, double startedAt,
                           const std::string& modelID, std::optional<double> audioSeconds);
  void pasteIntoSecureField(const std::string& text, double audioSeconds);
  // The dictionary step of the text steps for `language`.
  using DictionaryPass = std::function<std::string(const std::string& text)>;
  DictionaryPass dictionaryPass(const std::string& language, bool countUse) const;
  void prepareText(const std::string& text, double audioSeconds);
  void routeCleanup(const std::string& raw, const std::string& text, const std::string& language,
                    double audioSeconds);
  void deliverAsDictated(const std::string& raw, const std::string& text, double audioSeconds,
                         const std::optional<std::string>& notice, bool toastShown);
  bool pasteFromClipboard(PasteWay way, const std::string& text, const std::string& app, double readDelay,
                          bool inOwnWindow);
  void undoWindowEnded();
  void openUndoWindow();
  void runRewrite(const std::string& instruction, double audioSeconds);
  void finishRewrite(const ai::CleanupOutcome& outcome, const std::string& instruction, double audioSeconds);
  void toast(const std::string& title, const std::string& detail, double seconds);
  std::string language() const;
  std::string modelID() const;
  void post(std::function<void(DictationFlow&)> work, double after = 0);
  std::function<void(std::function<void(DictationFlow&)>, double)> poster();
  void runBlocking(std::function<void()> work);
  void liveTextArrived(const engines::LiveText& text);
  void secureFieldAnswered();
  void hideLiveText(bool forSecureField);
  std::shared_ptr<LiveWords> detachLiveWords();
  void endLiveWords();
  void finishLiveWords(bool offerFinalPass);
  void abandonPendingLiveFinal();

  // What the stages of one dictation hand each other, from the key to the paste and the undo
  // window after it. Every stage reads and writes it through `m_session`; what only the capture
  // uses stays in the members below it.
  struct Session {
    // Capture → delivery: the application in front when the recording started, and the moment
    // the dictation's clock started (the key's release), for the history and the counts.
    std::optional<std::string> recordingStartBundleID;
    std::optional<double> dictationStartedAt;
    // Capture → transcription: the recording started while the model was still loading.
    bool recordingWhileModelLoads = false;
    // Capture (the field probes) → transcription and text steps (which wait on the answer) →
    // delivery (which reads it and starts a new watch).
    SecureWatch watch;
    // Capture (the probe at the stop) → delivery: where the caret stood, for the spacing.
    std::optional<std::pair<int, DictationSpacing::CaretAnswer>> caretAtStop;
    uint64_t caretProbeToken = 0;
    // Capture → transcription: the final live pass asked for at the stop, until the
    // transcription takes it.
    std::optional<LiveFinal> pendingLiveFinal;
    // Text steps → delivery: the spoken command the text began with, and that it went into a
    // password field.
    std::optional<text::DictationCommands::Command> pendingCommandIntro;
    bool transcriptIntoPasswordField = false;
    // Text steps: the selection a command-mode recording's instruction rewrites; ends when the
    // flow is idle. The delivery spaces and counts a rewrite's text by it.
    std::optional<std::string> commandContext;
    // Delivery → undo: what the undo window takes back (the dictation's clipboard loan and
    // history entry, or a voice action's reminder or note) and when the window closes.
    std::optional<Uuid> undoableBorrowID;
    std::optional<std::string> undoableHistoryID;
    std::optional<std::string> undoableReminderID;
    std::optional<std::string> undoableNoteID;
    std::optional<double> undoableExpiresAt;
  };

  Services m_s;
  AppState m_state = AppState::Idle;
  std::function<void(AppState)> m_onState;
  Session m_session;
  // The capture's own state.
  std::optional<Uuid> m_startToken;
  bool m_pendingStopWhileStarting = false;
  uint64_t m_generation = 0;
  float m_peak = 0;
  std::optional<double> m_recordingStartedAt;
  bool m_deadInputWarned = false;
  bool m_longWarnShown = false;
  std::optional<double> m_longWarnAfter;
  std::optional<double> m_cancelConfirmDeadline;
  // The live words of the recording: kept off the pill while the field is not known to be an
  // ordinary one, and for the rest of the dictation once it is a password field.
  std::shared_ptr<LiveWords> m_live;
  // What the capture thread feeds; it may outlive the flow.
  struct LiveSink {
    std::mutex mutex;
    std::shared_ptr<LiveWords> live;
  };
  std::shared_ptr<LiveSink> m_liveSink = std::make_shared<LiveSink>();
  std::optional<engines::LiveText> m_liveHeldBack;
  bool m_liveHidden = false;
  bool m_liveShown = false;
  LoneKeyGesture m_loneKey;
  std::optional<uint64_t> m_loneKeyHoldRecording;
  // The undo's own timer.
  uint64_t m_undoTimer = 0;
  std::unique_ptr<SerialQueue> m_ownBackground;
  AliveToken m_alive;
};

}  // namespace dorvu::dictation
