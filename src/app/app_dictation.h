#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ai/claude_cleanup.h"
#include "app/custom_modes.h"
#include "app/dictation_modes.h"
#include "app/dictation_sessions.h"
#include "app/menu_bar.h"
#include "app/selection_capture.h"
#include "app/main_loop.h"
#include "app/shell_ports.h"
#include "dictation/dictation_services.h"
#include "dictation/shortcut_router.h"
#include "dictionary/dictation_dictionary.h"
#include "engines/transcription_engine.h"
#include "platform/action_words.h"
#include "platform/alive_token.h"
#include "platform/log_sink.h"
#include "platform/notification_center.h"
#include "platform/serial_queue.h"
#include "storage/history_entry.h"
#include "ui/home/locale_text.h"
#include "ui/main/main_window_actions.h"
#include "ui/main/shortcut.h"
#include "ui/main/status_panel_model.h"

namespace dorvu {
class DictionaryStore;
class DorvuLogger;
class HistoryStore;
class ModeStore;
class NotesStore;
class StatsStore;
class UserDefaults;
class VocabularyCandidates;
class VoiceActionStore;
class VocabularySpelling;
namespace engines {
class TranscriptionEngineRegistry;
}
namespace ui {
class PillWindow;
struct PillToastAction;
struct PillToastOptions;
}  // namespace ui
namespace focus {
class FocusedAppSource;
}
}  // namespace dorvu

namespace dorvu::dictation {
enum class UndoableOutcome;
class AfterPastePrompts;
class PasteAgain;
class Scheduler;
struct DebugReplayServices;
}  // namespace dorvu::dictation

namespace dorvu {
class SerialQueue;
namespace ai {
class AnthropicKeyCheck;
}
}  // namespace dorvu

namespace dorvu::app {

class APIKeyEntry;

// The record shortcut as stored under "shortcut". Without a readable stored value this platform
// records with the Fn stand-in (a lone modifier key), since Alt+Space, the stored default, opens
// the window menu of the common window managers.
ui::Shortcut recordShortcut(const UserDefaults& defaults);
// The keys that stand for Fn: the stored key code under "fnStandInKey" (Right Ctrl by default).
int fnStandInKey(const UserDefaults& defaults);
// The keys on the display that record for a stored shortcut; nothing when no key can.
std::optional<dictation::RecordKeys> recordKeysFor(const ui::Shortcut& shortcut, const UserDefaults& defaults);
// The undo shortcut's keys on the display (Linux key code, X11 modifier mask); nothing while it is
// off or is no key with modifiers.
std::optional<std::pair<int, unsigned>> undoCombination(const ui::Shortcut& shortcut);
// "Right Ctrl", "Alt + Space", "Hold Right Ctrl": Fn named by the key that stands in for it.
std::string recordShortcutText(const UserDefaults& defaults);
// The key that stands in for Fn ("Right Ctrl").
std::string standInKeyName(const UserDefaults& defaults);
// A record shortcut's text with Fn named by that key ("Double-tap Right Ctrl").
std::string recordKeyText(const ui::Shortcut& shortcut, const UserDefaults& defaults);
// The same two texts in English whatever the interface's language, for the log ("Hold Right Ctrl").
std::string recordShortcutLogText(const UserDefaults& defaults);
std::string recordKeyLogText(const ui::Shortcut& shortcut, const UserDefaults& defaults);
// Whether a dictation's words may show live: the pill shows where a notch would hold it (at the
// top centre) and "liveNotchTextDisabled" is off. The model decides the rest.
bool liveWordsOffered(const UserDefaults& defaults, bool pillShown, bool pillAtTheNotch);

// The last cloud-cleaned dictations of the past ten minutes that go with a clean-up request as
// context, oldest first: at most the three newest entries, none kept on this machine or raw, and
// none from before the user chose the cloud. `newestFirst` is the history as the store keeps it.
std::vector<ai::ClaudeCleanup::PriorTurn> recentCloudTurns(const std::vector<HistoryEntry>& newestFirst,
                                                           const UserDefaults& defaults,
                                                           std::chrono::system_clock::time_point now);

// The recording pill as the dictation drives it. Without a pill the messages that say something
// final become desktop notifications, the others are dropped.
class PillBridge final : public dictation::Pill {
 public:
  PillBridge(ui::PillWindow* pill, std::function<bool()> hasPill,
             std::function<void(const std::string& title, const std::string& body)> notify);
  void setState(State state) override;
  void setProcessingLabel(const std::string& label) override;
  void setCloudProcessingLabel(const std::string& label, const AccentColor& tint) override;
  void setProcessingWaveformColor(const AccentColor& color) override;
  void setLevel(float level) override;
  void showToast(const std::string& title, const std::string& detail, double seconds) override;
  void showMarkedToast(const std::string& title, const std::string& detail, double seconds, const std::string& symbol,
                       const std::optional<AccentColor>& tint) override;
  void showStandingNotice(const std::string& title, const std::string& detail) override;
  // A notice led by its symbol (none when empty), for `seconds` or, without, until dismissed;
  // without a pill the rule of messages without one.
  void showNotice(const std::string& title, const std::string& detail, std::optional<double> seconds,
                  const std::string& symbol);
  void dismissToast() override;
  void dismissToastTitled(const std::string& title) override;
  void showLiveText(const engines::LiveText& text) override;
  void hideLiveText() override;
  void awaitLiveText() override;
  void showCheckWithUndoHint(const std::string& undoShortcut, double seconds) override;
  bool toastShowing() const override;
  void setMicrophone(const std::string& name, bool mismatch) override;
  // The rule for messages without a pill: nothing that is empty, begins with "✓" or ends with "…".
  static bool worthNotifying(const std::string& title, const std::string& detail);

 private:
  bool shown() const;
  ui::PillWindow* m_pill;
  std::function<bool()> m_hasPill;
  std::function<void(const std::string&, const std::string&)> m_notify;
};

// The dictation inside the running application: the record keys from the settings, the speech
// engines, the pill, the stores the shell loaded, the mode of each dictation and its clean-up.
// Made on the main thread before the launch; the display is opened when the shell installs the
// shortcuts. All calls on the main thread.
class AppDictation final : public DictationPipeline, public OutputVolume, public ClipboardLoan {
 public:
  struct Deps {
    Scheduler& main;
    UserDefaults& defaults;
    LogSink log;
    std::function<HistoryStore*()> history;
    std::function<DictionaryStore*()> dictionary;
    std::function<ModeStore*()> modes;
    ui::PillWindow* pill = nullptr;
    std::function<bool()> hasPill = [] { return false; };
    // A desktop notification; `shown` (when given) hears on the main loop whether one was shown
    // (false when no notification server answered).
    std::function<void(const std::string& title, const std::string& body, std::function<void(bool shown)> shown)>
        notify;
    // Told every state of the dictation, so the tray icon and status panel follow it.
    std::function<void(dictation::AppState)> stateChanged;
    std::filesystem::path dataFolder;
    // Whether the key that seals the history cannot be read now.
    std::function<bool()> historyKeyUnavailable;
    // The ledger of words the user keeps saying; null while not made.
    std::function<VocabularyCandidates*()> vocabulary;
    // Opens the main window on a page ("recording", "dictionary").
    std::function<void(const std::string& page)> openPage;
    // A modal alert with one button.
    std::function<void(const std::string& title, const std::string& text)> alert;
    // A fresh look of the status panel when it is open.
    std::function<void()> refreshStatusPanel;
    // Whether one of our windows is in front (a notification would then go unseen).
    std::function<bool()> appIsActive;
    // Whether the key recorder of the shortcut settings is open.
    std::function<bool()> shortcutRecorderOpen;
    // The usage counters and the voice actions; null while not made.
    std::function<StatsStore*()> stats;
    std::function<VoiceActionStore*()> voiceActions;
    // The quick notes the command palette pastes; null while not made.
    std::function<NotesStore*()> notes;
    // The global key hook could not be installed (true) or is in place again (false).
    std::function<void(bool blocked)> shortcutsBlocked;
    // A command of the delegate by name ("shareTestimonial").
    std::function<void(const std::string& action)> menuAction;
    // The microphone went away during a dictation: `stopped` when the recording lost its input,
    // else the default input took over.
    std::function<void(bool stopped)> microphoneLost;
    // A notification of the desktop (on the pill where none can be shown).
    std::function<void(const std::string& title, const std::string& body)> userNotification;
    // The undo window opened (until `expiresAt`, with the clipboard loan it holds, for a note or
    // reminder when `outcome` says so) or closed (`expiresAt` nothing).
    std::function<void(std::optional<Uuid> borrowID, std::optional<std::chrono::system_clock::time_point> expiresAt,
                       std::optional<dictation::UndoableOutcome> outcome)>
        undoableChanged;
    // Engines for tests; nothing: the whisper and Parakeet engines of this machine.
    std::shared_ptr<engines::TranscriptionEngineRegistry> engines;
    // The meeting, which hears with the same engines: a model is not warmed while it runs.
    MeetingControl* meetings = nullptr;
    // How dates are written where the interface writes them (a Swedish session's region).
    std::function<ui::InterfaceLocale()> interfaceLocale;
    // Whether the welcome guide's window is the one in front.
    std::function<bool()> welcomeGuideInFront;
  };

  explicit AppDictation(Deps deps);
  ~AppDictation() override;

  // DictationPipeline
  bool isModelInstalled(const std::string& id) override;
  bool isModelLoading(const std::string& id) override;
  void warmUp(const std::string& id) override;
  // Frees the model the Parakeet engine holds loaded.
  void releaseParakeet();
  // Ends whisper-server, making a start that waits for it give up first.
  void abortServer(bool wait);
  // Whether the model can take a dictation now: nothing while its files are missing, Loading while
  // the Parakeet engine has yet to load it.
  std::optional<dictation::ModelReadiness> readiness(const std::string& id);
  // The chosen dictation model's readiness as a record key's press asks it: a model still loading
  // is warmed, a missing one is told to whoever offers its download.
  dictation::ModelReadiness dictationReadiness();
  // The dictation model's download, as a whole percent while its transfer runs.
  std::function<std::optional<int>()> downloadPercent;
  void fetchModel(const std::string& id) override;
  void languageChosen(const std::string& code) override;
  void watchRecordKeys() override;
  // Whether the desktop keeps this combination for itself, so that it cannot be grabbed: the
  // welcome guide proposes no such key and the key recorder tells it. False while the dictation
  // does not run.
  bool desktopHolds(const ui::Shortcut& shortcut);
  void showHoverHint() override;
  void stopServer() override;
  void endServerStarts() override;
  // Whether the whisper engine found its server program (else it runs the command-line tool).
  bool whisperServerEnabled();
  void promptUnfinishedSession(const std::optional<std::string>& sessionID) override;
  void recordKeyDown() override;
  void recordKeyUp() override;
  void injectTranscript(const std::string& text) override;
  void transcribeFileAsDictation(const std::string& path) override;
  void replayLive(const std::string& path) override;
  void showVocabularyPrompt(const std::string& word, const std::string& key, int64_t count) override;
  // The spelling verdicts of the vocabulary ledger's words, made on first use.
  VocabularySpelling& vocabularySpelling();
  // OutputVolume
  void restoreLeftLowered() override;
  void restore(double waitSeconds) override;
  // ClipboardLoan
  void giveBackBeforeQuit(const std::optional<Uuid>& keptID) override;
  void giveBackBeforeSleep() override;
  // A clipboard loan started (true) or stopped waiting for the user's own paste: it is given
  // back before the computer sleeps, which must wait for that.
  std::function<void(bool waiting)> clipboardWaits;
  // Told first at every press of the record key (reading aloud gives up a translation on its way).
  std::function<void()> recordKeyPressed;

  // Actions of the interface ("toggleRecording", "mode:<name or id>" from the status panel and
  // the menus, "paletteMode:<name or id>" from the command palette); false when not ours.
  bool perform(std::string_view action) { return m_words.perform(action); }
  // Whether perform takes the action, asked without running it.
  bool answers(std::string_view action) const { return m_words.answers(action); }
  // The dictation language picked in a menu, the pill or the first-run guide: the speech model
  // follows when the chosen one does not serve the language.
  void selectLanguage(const std::string& code);
  // The language's bookkeeping without fetching: the setting, the model that serves it, the
  // status panel and the pill's badge.
  void applyLanguage(const std::string& code);
  // A speech model picked in a menu; an id outside the catalogue is refused.
  void selectSpeechModel(const std::string& id);

  // A changed record shortcut: the keys on the display follow at once.
  void shortcutsChanged();
  // Loads the on-device clean-up model ahead of use, when the mode of the application in front
  // would be cleaned up on this computer.
  void prewarmCleanup();
  // Looks again whether clean-up can run on this computer (the settings that show it opened).
  void refreshCleanupAvailability();
  // `changed` runs on the main loop each time that answer changes, for as long as the handle is
  // held (and the dictation lives).
  [[nodiscard]] std::shared_ptr<void> watchCleanupAvailability(std::function<void()> changed);

  // The dictionary step of every dictation's text: the whole store with the built-in terms of
  // the language, use counted.
  DictionaryStep dictionaryStep();

  // A sample of the modes pages as a dictation would hand it to its mode: spoken addresses, the
  // dictionary (no use counted), spoken digits and dictation commands.
  std::string sampleAsDictated(const std::string& text, const std::string& language);
  // The terms of every active dictionary entry for the dictation language, in their order.
  std::vector<std::string> vocabularyTerms();

  // The modes and the dictation's state as the status panel and the pill's mode menu show them.
  ui::StatusPanelInputs statusPanelInputs();
  // The mode a dictation started now would use, with no application in front: Raw while
  // auto-mode's cloud pick is held back.
  ui::ActiveMode activeMode() const;

  DictationModes& modes() { return m_modes; }
  // A notice of the modes pages, told as any mode notice: on the pill with the page's buttons
  // for `seconds` (none: until dismissed), otherwise as a desktop notification.
  void modesPageNotice(const std::string& title, const std::string& text, std::vector<ui::PillToastAction> actions,
                       std::optional<double> seconds);
  // The launch's custom-mode wiring: a failed save of the modes is told, and the pill, the status
  // panel and the mode resolution follow the custom modes and bindings from now on (the file
  // may still be loading). False while the stores are not made.
  bool wireCustomModes();
  // The mode keys of the custom modes follow their number.
  void customModeKeysFollow(size_t count);
  CustomModes& customModes() { return *m_customModes; }
  // Spoken captures for the modes page (its hooks start and stop them).
  ModeCaptures& captures() { return *m_captures; }
  // The menu of modes as it stands now.
  Menu modeMenu();
  // The menu bar's Dictation menu as it stands now.
  Menu dictationMenu();
  // A showing mode editor's test of its mode, for a dictation started by the record key while
  // the main window is in front; none for an ordinary dictation.
  std::function<std::optional<ModeCapture>()> hotkeyCapture;
  // Whether clean-up can run on this computer for the dictation language now.
  bool localCleanupAvailable();
  ai::LocalCleanupAvailability localCleanupAvailability(const std::string& language);
  // The dictation model is missing (asked for at launch, or a dictation was started without it).
  std::function<void(const std::string& id)> onModelMissing;
  // The dictation model is to be made ready (at launch, after the guide, for a chosen model or
  // language) and is missing: its download starts.
  std::function<void(const std::string& id)> onModelNeeded;
  // Opens the Dictionary page on a word, to add it there; nothing: the page opens bare.
  std::function<void(const std::string& term)> openDictionaryOn;
  // Asked with a dictation's prepared text; true when a voice action took it.
  std::function<bool(const std::string& text)> tryVoiceAction;
  // The engines dictation runs on; meetings are handed the same, so a warm model serves both.
  const std::shared_ptr<engines::TranscriptionEngineRegistry>& engines() const { return m_engines; }
  bool running() const;
  dictation::AppState state() const;
  // Whether a dictation is under way, as `state()` tells it, readable from any thread and after
  // this object is gone: a meeting's transcription asks it on its own thread, up to the program's
  // very end.
  std::shared_ptr<const std::atomic<bool>> busyFlag() const { return m_busy; }

  // The mode the running dictation runs in: that of the application it started in (Raw while
  // auto-mode's cloud pick is held back), and Raw for words said into the welcome guide itself.
  ModeRef runningDictationMode() const;

  // A voice action's outcome in the dictation's undo window, and what closes an outcome: the
  // done sound, the session's count on the pill and the pill at rest. Nothing while the
  // dictation does not run.
  std::optional<double> undoClock() const;
  void armOutcomeUndo(dictation::UndoableOutcome kind, const std::string& id, std::optional<double> requestedAt);
  void clearUndoableReminder(const std::string& id);
  void undoLastDictation();
  void playDoneSound();
  void refreshSessionCount();
  void pillToRest();
  // Settles the clipboard loan and leaves the text on the clipboard for good.
  void putOnClipboard(const std::string& text);

  // The selected text of the program in front, for the dictionary key and rewriting.
  SelectionCapture& selection() { return *m_selection; }
  // Rewrite Selection (the tray's "rewrite", the Rewrite key): while idle the selection is read
  // and the spoken instruction recorded; while that instruction records, it stops.
  void toggleRewrite();
  // The dictionary key: the selected text to `quickAdd`; while a dictation runs, the busy notice
  // instead (none while only an earlier capture is under way: its selection is on its way).
  void captureForDictionary(std::function<void(std::optional<std::string>)> quickAdd);
  void startRewriteSelection();
  // Dictation sessions: the session key, the tray's rows and the resume question at launch.
  DictationSessions& sessions() { return *m_sessions; }
  // Takes back an outcome the undo window held.
  std::function<void(dictation::UndoableOutcome kind, const std::string& id)> undoOutcome;

 private:
  struct Running;
  class Cleanup;
  class StoreHistory;

  void frontAppTick();
  // Tells the user of the record and undo shortcuts another program holds; true when it holds the
  // record shortcut.
  bool tellHeldKeys(const dictation::RecordKeys& keys);
  // Tells the user, once a run each, of the slots whose stored keys are reserved for another
  // (Ctrl+C, Copy's) and so are not grabbed; true when the record shortcut is one of them.
  bool tellReservedKeys();
  // A toast on the pill with its buttons, or an alert without a pill.
  void tellUser(const std::string& title, const std::string& message, std::vector<ui::PillToastAction> actions);
  void undoWindowChanged();
  std::optional<dictation::RecordKeys> keysToWatch();
  void modeShortcut(int digit);
  DictationModes::Services modeServices();
  CustomModes::Services customModeServices();
  DictationSessions::Services sessionServices();
  ModeCaptures::Services captureServices();
  void makeAfterPastePrompts();
  APIKeyEntry& apiKeyEntry();
  void addActionWords();
  // The copy and paste again of earlier dictations.
  void addPasteAgainWords();
  // `use` over the paste-again part and the history; before the dictation runs, a toast instead.
  void withPasteAgain(const std::function<void(dictation::PasteAgain&, const std::vector<HistoryEntry>&)>& use);
  // `text` is the pick's, or nothing when its entry is gone.
  void pasteFromPalette(std::string_view action, std::optional<std::string> text,
                        std::optional<dictation::DictationSpacing::Spacing> delivered = std::nullopt);
  std::vector<DictionaryEntry> decodingEntries() const;
  // `signature`, when given, receives what the decoder decodes with.
  std::optional<engines::LiveDecoder> liveDecoderNow(std::vector<DictionaryEntry>& entries, std::string& language,
                                                     engines::DecodeSignature* signature = nullptr);
  std::shared_ptr<dictation::DebugReplayServices> debugServices();
  std::shared_ptr<dictation::LiveWords> makeLiveWords(dictation::Scheduler& main,
                                                      std::function<void(const engines::LiveText&)> onText);
  void scheduleHistoryKeyCheck();
  void modeNotice(const DictationModes::Notice& notice);
  // A mode notice on the pill; false when there is no pill to show it on.
  bool modeNoticeOnPill(ui::PillToastOptions options);
  // At a start in a browser, with tab reading on: the site of the front tab, read off the main
  // thread; an answer for an earlier recording, or after this one stopped, is dropped.
  void readBrowserTabForAutoMode(const std::string& desktopID);
  bool tabReadingOn();
  void warmBrowserTab(const dictation::FrontApp& front);
  void stateChanged(dictation::AppState state);
  void log(LogLevel level, const std::string& line) const;

  Deps m_d;
  // The interface's actions this part runs.
  ActionWords<> m_words;
  std::shared_ptr<engines::TranscriptionEngineRegistry> m_engines;
  std::unique_ptr<Cleanup> m_cleanup;
  std::unique_ptr<StoreHistory> m_history;
  std::unique_ptr<PillBridge> m_pill;
  DictationModes m_modes;
  std::unique_ptr<CustomModes> m_customModes;
  std::unique_ptr<ModeCaptures> m_captures;
  std::unique_ptr<Running> m_running;
  std::unique_ptr<dictation::Scheduler> m_debugMain;
  std::optional<NotificationCenter::Token> m_settingsToken;
  std::unique_ptr<VocabularySpelling> m_spelling;
  std::unique_ptr<dictation::AfterPastePrompts> m_afterPaste;
  std::unique_ptr<SerialQueue> m_keyQueue;
  // Where the volume a previous run left lowered is given back at launch.
  std::unique_ptr<SerialQueue> m_leftoverQueue;
  std::unique_ptr<ai::AnthropicKeyCheck> m_keyCheck;
  std::unique_ptr<APIKeyEntry> m_apiKey;
  SerialQueue m_selectionQueue{"app.dorvu.selection"};
  std::unique_ptr<SelectionCapture> m_selection;
  std::unique_ptr<DictationSessions> m_sessions;
  std::optional<std::string> m_startApp;
  // The site of the browser tab in front when the recording started, once read.
  std::optional<std::string> m_startHost;
  uint64_t m_recordingGeneration = 0;
  std::shared_ptr<focus::FocusedAppSource> m_tabSource;
  bool m_tabSourceTried = false;
  int m_warmedBrowserPid = 0;
  std::optional<dictation::RecordKeys> m_watchedKeys;
  std::optional<std::string> m_lastFront;
  std::optional<int> m_lastFrontPid;
  // The window in front, also one that names no process (Tk and many X programs).
  std::optional<unsigned long> m_lastFrontWindow;
  int m_installAttempts = 0;
  std::set<std::string> m_toldHeld;      // the held keys told so far, by their text
  std::set<std::string> m_toldReserved;  // the slots told to be on reserved keys, with those keys
  bool m_rewriteShown = false;
  bool m_siteModeShown = false;  // the pill shows the mode the browser tab's site gave
  bool m_historyWarningShown = false;
  bool m_warmAfterMeeting = false;  // a warm-up waits for the meeting to end
  // The custom modes' keys changed during a dictation: they are grabbed anew after it.
  bool m_modeKeysAfterDictation = false;
  std::shared_ptr<std::atomic<bool>> m_busy = std::make_shared<std::atomic<bool>>(false);
  AliveToken m_alive;
};

class AppDelegate;

// What the dictation tells the delegate: its state (the tray icon, the pill's face), a lost
// microphone and the undo window (the status panel's row, the clipboard at quit).
void tellDelegate(AppDictation::Deps& deps, AppDelegate& delegate);

// The application's dictation over the shell's loop, the interface's pill and the stores the
// delegate loads at the launch (none before).
std::unique_ptr<AppDictation> makeAppDictation(
    Scheduler& main, UserDefaults& defaults, DorvuLogger& logger, AppDelegate& delegate, ui::PillWindow& pill,
    InterfaceShell& shell,
    std::function<void(const std::string&, const std::string&, const std::vector<std::pair<std::string, std::string>>&,
                       std::function<void(const std::string&)>, std::function<void(bool shown)>)>
        notification,
    MeetingControl* meetings = nullptr);

// What follows a dictation, at most one: a waiting bind question first, then a waiting site
// question, else the auto-mode announcement. The questions are the pill's; without one they wait.
enum class DictationFollowUp { Nothing, BindQuestion, SiteQuestion, Announcement };
DictationFollowUp dictationFollowUp(bool pill, bool bindQuestionPending, bool siteQuestionsWaiting);

// The question after a dictation whether a mode auto-mode picked may go on using the cloud in
// that application; `always` answers it for good.
ui::PillToastOptions autoCloudQuestionToast(const AutoCloudAsk::Question& text, std::function<void()> always);

}  // namespace dorvu::app
