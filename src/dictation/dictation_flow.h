#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ai/cleanup_error.h"
#include "dictation/after_paste.h"
#include "dictation/clipboard_keeper.h"
#include "dictation/dictation_capture.h"
#include "dictation/dictation_delivery.h"
#include "dictation/dictation_services.h"
#include "dictation/dictation_state.h"
#include "dictation/dictation_takes.h"
#include "dictation/dictation_text_steps.h"
#include "dictation/dictation_transcription.h"
#include "dictation/dictation_undo.h"
#include "dictation/field_watch.h"
#include "dictation/lone_key_gesture.h"
#include "dictation/run_loop.h"
#include "dictionary/dictation_dictionary.h"
#include "engines/engine_registry.h"
#include "modes/custom_mode.h"
#include "modes/mode_ref.h"
#include "platform/alive_token.h"
#include "platform/log_sink.h"
#include "platform/serial_queue.h"
#include "platform/uuid.h"
#include "platform/x11/field_probe.h"
#include "platform/x11/key_sender.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::dictation {

// The road of one dictation, from the record key to the text in the focused field. The flow
// holds the state and composes the stages, each handing a plain value to the next: the capture
// (a recorded take), the transcription (the recognised text), the text steps (the finished
// text), the delivery (the pasted dictation) and the undo window after it. Every public call and
// every callback runs on the scheduler's thread.
class DictationFlow {
 public:
  struct Services {
    Scheduler& main;
    UserDefaults& defaults;
    LogSink log;
    DictationRecorder& recorder;
    engines::TranscriptionEngineRegistry& engines;
    std::function<ModelReadiness()> readiness = [] { return ModelReadiness::Ready; };
    // The words to keep (enabled entries without a replacement), for clean-up and use counts.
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
    // The field probes run here, and the other readers of the accessibility bus; nothing: a
    // queue of the flow's own.
    Executor* background = nullptr;
    // A stopped recording is made ready for the engine here, apart from the probes so that a
    // slow one does not hold the dictation back; nothing: the background queue when one is
    // given, else a queue of the flow's own.
    Executor* preparation = nullptr;
    // The progress of the model's download while it is Downloading, as a whole percent.
    std::function<int()> downloadPercent;
    // The live words while recording; nothing: none.
    LiveWordsMaker liveWords;
    // The entries the engine decodes with; nothing: `dictionary`.
    std::function<std::vector<DictionaryEntry>(const std::string& language)> decodingDictionary;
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
    // A custom mode is about to run in the cloud; one whose answer rewrote the text is told so;
    // one that failed shows its toast (false when the error has none).
    std::function<void(const CustomMode&)> customModeRuns;
    std::function<void(const CustomMode&)> customModeRewrote;
    std::function<bool(const ai::CleanupError&)> customModeFailed;
    // The dictionary entries whose terms a delivered clean-up holds.
    std::function<void(const std::set<Uuid>& ids)> recordDictionaryUse;
    // Told with the text once a dictation was pasted where the focus is (never for a password
    // field): the welcome guide's try-it step judges from it whether the text landed.
    std::function<void(const std::string& text)> delivered;
    // Told when the record key was pressed but no recording started, with the reason the pill
    // shows ("Speech model not downloaded yet").
    std::function<void(const std::string& reason)> refused;
    // Removes the recordings earlier dictations left behind, at each delivery; off the main thread.
    std::function<void()> sweepRecordings;
    // The undo key as shown for the hint after a paste; nothing while the undo slot is off.
    std::function<std::optional<std::string>()> undoShortcut;
    // Counts the words of a delivered dictation that the dictionary does not know yet (never for
    // a password field or a rewrite).
    std::function<void(const std::string& text)> observeVocabulary;
    // Told when the recorder never answered a start (the watchdog fired).
    std::function<void()> inputStuck;
    // Told why a recording's transcription failed, in the engine's words.
    std::function<void(const std::string& title, const std::string& reason)> transcriptionFailed;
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
    // A text with words goes out as said because the dictation's mode is Raw: told before it is
    // delivered, so that a question about the cloud for the application may follow.
    std::function<void()> queueAutoCloudAsk;
    // Takes back a voice action's outcome when the undo finds one in the window; the window is
    // already closed when it is called.
    std::function<void(UndoableOutcome kind, const std::string& id)> undoOutcome;
    // Told whenever the undo window opens or closes.
    std::function<void()> undoWindowChanged;
    // Whether this program's focused widget takes typed text, asked before a paste into its own
    // window; nothing: taken as yes.
    std::function<bool()> ownFieldTakesText;
    // Told first at every press of the record key, whatever the dictation is doing.
    std::function<void()> recordKeyPressed;
    // Whether a capture of the selected text runs (a rewrite, the dictionary key): a press of the
    // record key then only says to let it finish.
    std::function<bool()> capturingSelection;
    // Whether the key recorder of the shortcut settings is open: the lone key's gestures are off
    // meanwhile, so that the key can be recorded.
    std::function<bool()> shortcutRecorderOpen;
    // Whether the application in front runs on Electron, which reads the clipboard late; nothing:
    // never.
    std::function<bool(const FrontApp&)> isElectron;
    // The window in front, which the keys of a paste go to; nothing: unknown, and then any
    // program's read of the clipboard counts as the target's.
    std::function<std::optional<unsigned long>()> frontWindow;
  };

  // How long the transcription waits for the final live pass before decoding the file itself.
  static constexpr double kLivePassWait = DictationTranscription::kLivePassWait;

  explicit DictationFlow(Services services);
  ~DictationFlow();
  DictationFlow(const DictationFlow&) = delete;
  DictationFlow& operator=(const DictationFlow&) = delete;

  // The record key.
  void recordKeyDown() { m_capture.recordKeyDown(); }
  void recordKeyUp() { m_capture.recordKeyUp(); }
  void toggleRecording() { m_capture.toggleRecording(); }
  void cancelRecording() { m_capture.cancelRecording(); }
  void escapePressed() { m_capture.escapePressed(); }
  // The lone record key's input (Right Ctrl by default).
  void loneKeyInput(LoneKeyGesture::Input input, bool holdOnly = false) { m_capture.loneKeyInput(input, holdOnly); }
  // The keys of a toggle that acted on their press are still down (true), or all let go (false):
  // meanwhile a finished dictation waits for its paste, which the held keys would spoil, for
  // kHeldPasteWait at most: a release the watch never heard (a switch of console, another
  // program's grab) must not keep the dictation from its paste, nor the next one from starting.
  void shortcutHeld(bool held);
  static constexpr double kHeldPasteWait = 3.0;

  // Hands a recognised text on as if the engine had given it.
  void handleTranscript(const std::string& text, double audioSeconds) { m_textSteps.take({text, audioSeconds}); }
  // A text taken as the raw transcript of a dictation that just ended in the application in
  // front (developer runs): its field is probed, then the text steps and the delivery run as for
  // a recording. False while a dictation runs, which it would spoil.
  bool injectTranscript(const std::string& text);

  // Back to idle after a capture took the text.
  void capturedToIdle();

  // Rewriting a selection: the next recording is the spoken instruction for `selection`. When
  // it stops it is transcribed here, the selection and the instruction go to the cloud's
  // "rewrite" task, and the reply is pasted over the selection, which is still selected. Needs
  // the cloud: refused with a toast in Local Mode. False when it could not start.
  bool beginCommandMode(const std::string& selection);
  bool isCommandMode() const { return m_textSteps.rewriting(); }

  // The undo window.
  void undoLastDictation() { m_undo.undo(); }
  // Undo when the window is open, else "Nothing to undo", naming the key that was pressed.
  void undoShortcut(const std::string& keyText = "Ctrl + Alt + Z") { m_undo.undoShortcut(keyText); }
  bool undoWindowOpen() const { return m_undo.isOpen(); }
  // A key that edits the field was pressed: the undo would now take back the user's own typing.
  void userTyped() { m_undo.userTyped(); }
  // When the open undo window closes, on the scheduler's clock (see clockNow()).
  std::optional<double> undoExpiresAt() const { return m_undo.isOpen() ? m_undo.expiresAt() : std::nullopt; }
  void clearUndoable() { m_undo.clear(); }
  // Opens the window for a voice action's outcome instead of the last dictation, whose clipboard
  // loan is settled. With `requestedAt` (the scheduler's clock), a window opened after that
  // moment is left in place; answers whether it was opened.
  bool armOutcomeUndo(UndoableOutcome kind, const std::string& id, std::optional<double> requestedAt = std::nullopt) {
    return m_undo.armOutcome(kind, id, requestedAt);
  }
  // Closes the window when it is open for this reminder.
  void clearUndoableReminder(const std::string& id) { m_undo.clearReminder(id); }
  const std::optional<std::string>& undoableReminderID() const { return m_undo.reminderID(); }
  const std::optional<std::string>& undoableNoteID() const { return m_undo.noteID(); }
  double clockNow() const { return m_main.now(); }
  // The done sound, when the settings want it.
  void playDoneSound() { m_delivery.playDoneSound(); }

  AppState state() const { return m_state; }
  // Counts the recordings started.
  uint64_t recordingGeneration() const { return m_capture.generation(); }
  float peakLevel() const { return m_capture.peak(); }
  const std::optional<std::string>& undoableHistoryID() const { return m_undo.historyID(); }
  const std::optional<Uuid>& undoableBorrowID() const { return m_undo.borrowID(); }
  // Called after every change of state (tests wait on it).
  void onStateChange(std::function<void(AppState)> f) { m_onState = std::move(f); }
  // Where the probes of the focused field run. Other readers of the accessibility bus at the
  // start of a dictation (the browser's tab) queue here, so that they take turns instead of
  // running out each other's time.
  Executor& background() { return *m_background; }

 private:
  void setState(AppState s);
  // Delivers at once, or once the held shortcut is let go.
  void deliverWhenLetGo(const FinishedText& finished);
  internal::FlowPost flowPost() const { return internal::FlowPost(m_main, m_alive.weak()); }

  Scheduler& m_main;
  Pill& m_pill;
  LogSink m_log;
  // Set when the services bring no preparation or background queue.
  std::unique_ptr<SerialQueue> m_ownPreparation;
  std::unique_ptr<SerialQueue> m_ownBackground;
  Executor* m_background = nullptr;
  // Ended first in the destructor: work the stages post runs only while it lives.
  AliveToken m_alive;
  AppState m_state = AppState::Idle;
  std::function<void(AppState)> m_onState;
  bool m_shortcutHeld = false;
  std::function<void()> m_heldDelivery;
  int m_heldDeliveries = 0;  // tells a wait's own deadline from a later wait's
  // The field probes, which the capture starts, the transcription and text steps wait on and the
  // delivery reads.
  FieldWatch m_watch;
  DictationUndo m_undo;
  DictationDelivery m_delivery;
  DictationTextSteps m_textSteps;
  DictationTranscription m_transcription;
  DictationCapture m_capture;
};

}  // namespace dorvu::dictation
