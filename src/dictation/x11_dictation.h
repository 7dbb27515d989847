#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dictation/dictation_flow.h"
#include "dictation/shortcut_router.h"

namespace dorvu {
namespace pulse {
class PulseClient;
}
namespace engines {
class TranscriptionEngineRegistry;
}
}  // namespace dorvu

namespace dorvu::dictation {

class AudioDucker;
class PasteAgain;
class WindowFocus;

// Dictation on an X11 desktop, put together from the real parts: the record key watched on the
// display, the microphone through the sound server, the engine registry, the X11 clipboard and
// XTest paste, AT-SPI for the focused field, ducking and cues. What the application owns (the
// settings, history, dictionary, modes, clean-up and the pill) is passed in.
class X11Dictation {
 public:
  struct Config {
    std::optional<std::string> display;  // nothing: $DISPLAY
    // The sound server; nothing: the process-wide connection, made at the first press that needs
    // it, so that the shortcut works before a sound server is up.
    std::shared_ptr<pulse::PulseClient> pulse;
    UserDefaults& defaults;
    engines::TranscriptionEngineRegistry& engines;
    // The words to keep, for clean-up and the use counts.
    std::function<std::vector<DictionaryEntry>(const std::string&)> dictionary;
    std::function<ModeRef()> dictationMode;
    std::function<std::optional<CustomMode>(const Uuid&)> findCustomMode;
    CleanupService& cleanup;
    History& history;
    Pill& pill;
    LogSink log;
    std::filesystem::path dataFolder;  // where the cue files are written
    std::string pulseServer;           // for the cue player; empty: the default server
    // Whether the speech model can take a dictation now; nothing: always ready.
    std::function<ModelReadiness()> readiness;
    // The model's download while it is Downloading, as a whole percent.
    std::function<int()> downloadPercent;
    RecordKeys recordKeys;  // Right Ctrl held alone by default
    // The loop the flow runs on; nothing: one of its own. History and dictionary stores that
    // live on a loop of their own (or the application's main thread) must be given that loop.
    Scheduler* main = nullptr;
    // How a missing `pulse` is reached; nothing: pulse::sharedPulseClient.
    std::function<Result<std::shared_ptr<pulse::PulseClient>>()> connectSound;
    // The live words while recording; nothing: none.
    LiveWordsMaker liveWords;
    // The entries the engine decodes with (each engine boosts what it can use of them, a
    // spelling's "Should be" text among them); nothing: `dictionary`.
    std::function<std::vector<DictionaryEntry>(const std::string&)> decodingDictionary;
    // A mode shortcut (Ctrl and a digit) was pressed; runs on the flow's scheduler.
    std::function<void(int digit)> modeKey;
    // Told once a stored dictation was pasted.
    std::function<void(const AfterPaste&)> afterPaste;
    // Told how long each engine decode took, to learn the model's speed.
    std::function<void(const std::string& modelID, double audioSeconds, double seconds)> learnSpeed;
    std::function<std::optional<bool>()> captureIsTest;
    std::function<void(const std::string& text)> captured;
    // A custom mode is about to run in the cloud; one whose answer rewrote the text is told so;
    // one that failed shows its toast (false when the error has none).
    std::function<void(const CustomMode&)> customModeRuns;
    std::function<void(const CustomMode&)> customModeRewrote;
    std::function<bool(const ai::CleanupError&)> customModeFailed;
    // The dictionary entries whose terms a delivered clean-up holds.
    std::function<void(const std::set<Uuid>& ids)> recordDictionaryUse;
    std::function<void(bool opened)> microphoneOpened;
    // At each start: whether the sound server answered, did not answer in time, or was not there.
    enum class SoundServer { Answers, NotAnswering, Gone };
    std::function<void(SoundServer)> soundServer;
    // The microphone went away while recording (on the main loop, at most once a recording):
    // `stopped` when nothing records any more, else the default input took over.
    std::function<void(bool stopped)> microphoneLost;
    // A clipboard loan started (true) or stopped waiting for the user's own paste.
    std::function<void(bool waiting)> clipboardWaits;
    // Told first at every press of the record key.
    std::function<void()> recordKeyPressed;
    // Whether a capture of the selected text runs: the record key and the pastes of earlier
    // dictations wait for it.
    std::function<bool()> capturingSelection;
    // Whether the key recorder of the shortcut settings is open: the lone key records nothing,
    // and no other key acts until all are let go. Asked on the key watcher's thread too.
    std::function<bool()> shortcutRecorderOpen;
    // A dictation's text was pasted (not into a password field); a press did not record.
    std::function<void(const std::string& text)> delivered;
    std::function<void(const std::string& reason)> refused;
    std::function<void(const std::string& title, const std::string& reason)> transcriptionFailed;
    std::function<void()> inputStuck;
    // Counts each delivered dictation in the statistics.
    std::function<void(const std::string& mode, const std::optional<std::string>& app, const std::string& raw,
                       double seconds)>
        countDictation;
    // The dictionary's text step; nothing: the replacements among `dictionary`'s entries.
    DictionaryStep applyDictionary;
    std::function<bool(const std::string& text)> tryVoiceAction;
    // A text with words goes out as said in the Raw mode.
    std::function<void()> queueAutoCloudAsk;
    std::function<void(UndoableOutcome kind, const std::string& id)> undoOutcome;
    std::function<void()> undoWindowChanged;
    std::function<std::optional<std::string>()> undoShortcut;
    std::function<void(const std::string& text)> observeVocabulary;
    // Whether this program's focused widget takes typed text; nothing: taken as yes.
    std::function<bool()> ownFieldTakesText;
  };

  static Result<std::unique_ptr<X11Dictation>> start(Config config);
  ~X11Dictation();

  DictationFlow& flow();
  Scheduler& main();
  ClipboardKeeper& keeper();
  AudioDucker& ducker();
  PasteAgain& pasteAgain();
  WindowFocus& windows();
  // The application in front, as the flow sees it.
  std::optional<FrontApp> frontApp();
  // The process of the window in front; cheaper than frontApp(), which reads the desktop entries.
  std::optional<int> frontPid();
  // The window in front, also one that names no process.
  std::optional<unsigned long> frontWindow();
  // The notice tone, for the prompts that follow a dictation.
  void playNoticeTone();
  // Takes other record keys at once (a changed shortcut); a held lone key is forgotten.
  // The combinations another program held when the record keys were grabbed.
  std::vector<std::pair<int, unsigned>> refusedKeys() const;
  // Whether another program (the desktop, for its own shortcuts) holds this combination, so that
  // grabbing it would fail: the keys held by this dictation are not.
  bool desktopHolds(int code, unsigned mask);
  void setRecordKeys(RecordKeys keys);

  struct Parts;

 private:
  explicit X11Dictation(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> m_parts;
};

}  // namespace dorvu::dictation
