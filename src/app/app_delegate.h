#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/shell_ports.h"
#include "app/updates.h"
#include "platform/action_words.h"
#include "platform/alive_token.h"
#include "platform/log_sink.h"
#include "platform/notification_center.h"
#include "platform/result.h"
#include "platform/unsaved_changes.h"
#include "platform/uuid.h"

namespace dorvu {
enum class AppLocale;
class DictionaryStore;
class DorvuLogger;
class HistoryStore;
class KeychainHelper;
class ModeStore;
class NotesStore;
struct DorvuNote;
class SerialQueue;
class TranscriptStore;
class UserDefaults;
class StatsStore;
class VocabularyCandidates;
class VocabularySpelling;
class VoiceActionStore;
struct Transcript;
struct TranscriptSummary;
namespace meeting {
class MeetingSession;
}
namespace dictation {
enum class AppState;
}
namespace ui {
enum class InterfaceLocale;
struct StatusPanelInputs;
}  // namespace ui
}  // namespace dorvu

namespace dorvu::app {

class LaunchWiring;
class Scheduler;
struct MailHandlers;
struct MailRequest;

// What the shell is built from. Everything here exists before the delegate is made; nothing in it
// is started by being referenced.
struct ShellContext {
  Scheduler& main;
  UserDefaults& defaults;
  DorvuLogger& logger;  // the stores' log
  LogSink log;          // the shell's own lines
  NotificationCenter& notifications;
  KeychainHelper& keychain;
  std::filesystem::path dataFolder;
  std::filesystem::path logsFolder;
  std::filesystem::path legacySettingsFile;
  std::string version = "?";
  std::string build = "?";
  std::string systemVersion = "?";
  // The "debug*" settings act only in a debug build or with DORVU_DEVELOPER_HOOKS=1.
  bool developerHooks = false;
  // Where the stores mark the saves the disk did not take.
  UnsavedChanges& unsaved = UnsavedChanges::shared();
};

// The subsystems the shell reaches through narrow interfaces; any may be absent.
struct ShellPorts {
  InterfaceShell* ui = nullptr;
  DictationPipeline* dictation = nullptr;
  OutputVolume* volume = nullptr;
  ClipboardLoan* clipboard = nullptr;
  LanguageModelServer* languageModel = nullptr;
  MeetingControl* meetings = nullptr;
  const ModelCatalogue* catalogue = nullptr;
  PermissionCheck* permissions = nullptr;
  VocabularySpelling* spelling = nullptr;
  // Work that must not hold up the main thread (sweeps, server stops).
  std::function<void(std::function<void()>)> background;
  // Removes dictation recordings older than the given moment.
  std::function<void(std::filesystem::file_time_type)> removeLeftoverRecordings;
  // Bytes free on the disk of a folder, nothing when it cannot be told.
  std::function<std::optional<std::int64_t>(const std::filesystem::path&)> freeBytes;
  // Starts the updater; `probe` is the silent check made later.
  std::function<bool()> updatesConfigured;
  std::function<void()> startUpdater;
  std::function<void()> silentUpdateProbe;
  // A notification of the desktop with its actions ({key, label}); returns at once, and `shown`
  // (when given) hears whether one was shown: false when no notification server answered.
  // `onAction` and `shown` may run on any thread. A notification posted again under the same
  // non-empty `tag` replaces the earlier one. The "default" action is a click on the
  // notification itself.
  std::function<void(const std::string& title, const std::string& body,
                     const std::vector<std::pair<std::string, std::string>>& actions,
                     std::function<void(const std::string& key)> onAction, const std::string& tag,
                     std::function<void(bool shown)> shown)>
      systemNotification;
  // Whether a notification server answers now; `answered` may run on any thread.
  std::function<void(std::function<void(bool)> answered)> notificationServer;
  // Whether the window in front fills the screen; asked off the main thread every 2 s.
  std::function<bool()> frontIsFullScreen;
  // Puts a transcript's notes on the clipboard.
  std::function<void(const TranscriptSummary& notes)> copyNotes;
  // The version of an update found and waiting, if any, and the download address its feed gave.
  std::function<std::optional<std::string>()> pendingUpdate;
  std::function<std::optional<std::string>()> pendingUpdateDownload;
  // The check the user asks for: the newest signed item, none, or the reason the feed was not
  // trusted or not reached; noted like every check's answer. `done` runs on the main thread.
  std::function<void(std::function<void(Result<std::optional<UpdateItem>>)> done)> userUpdateCheck;
  // Which programs open mail and web links.
  std::function<MailHandlers()> mailHandlers;
  // Opens a link with the desktop's program for it; false when none took it.
  std::function<bool(const std::string& url)> openURL;
  std::function<void(const std::string& text)> copyText;
  // Shows the file selected in a file manager window.
  std::function<void(const std::filesystem::path& file)> revealFile;
  // The whisper engine's server mode, for the diagnostics; absent when there is no engine.
  std::function<bool()> whisperServerEnabled;
  // Seeds the default voice actions for the dictation language; `newUser` on a first launch.
  std::function<void(const std::string& language, bool newUser)> seedVoiceActions;
  // Whether an application of this identifier is installed here (the voice actions' examples).
  std::function<bool(const std::string& bundleID)> applicationInstalled;
  // Opens the desktop's settings of startup programs; answers what it opened, none when nothing
  // took it.
  std::function<std::optional<std::string>()> openLoginItemSettings;
  // Applies a pending open-at-login request; `done` gets the service's error, if any.
  std::function<void(bool enabled, std::function<void(std::optional<std::string> error)> done)> applyLaunchAtLogin;
  // Meetings a crash left recording, repaired and queued once the transcripts have loaded.
  std::function<void(TranscriptStore&)> recoverMeetings;
  // The launch's wiring of other areas' subsystems; absent steps are logged as skipped.
  LaunchWiring* wiring = nullptr;
};

// The application's coordinator: made once before the main loop runs, inert until launching
// finishes, then it loads the stores, wires the services and runs the launch in its fixed order.
class AppDelegate {
 public:
  enum class TerminateReply { Cancel, Later };

  AppDelegate(ShellContext context, ShellPorts ports);
  ~AppDelegate();
  // The application makes the delegate before the parts its ports lead to, and hands the ports
  // over once, before the launch.
  void connect(ShellPorts ports);
  // The ports as connected, for the check that the program's wiring leaves none empty.
  const ShellPorts& ports() const { return m_ports; }
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // The launch sequence. Runs once, on the main thread.
  void applicationDidFinishLaunching();

  // Who asks for the quit: the user (the menu, the tray, Ctrl+C), or the end of the session (a
  // logout's SIGTERM, a hang-up, logind's power-off) with nobody left to answer a question.
  enum class QuitCause { User, SessionEnds };
  // A logout's SIGTERM or a hang-up ends the session; Ctrl+C (SIGINT) comes from a user at the
  // terminal, who can answer.
  static QuitCause quitCauseOf(int signal);
  // Quit: Cancel keeps running; Later means `reply` is called on the main thread once the
  // meeting has stopped (at most 4 s) and the shut-down is done. A meeting being recorded is
  // asked about first when the user quits; when the session ends it is stopped and kept.
  TerminateReply shouldTerminate(std::function<void()> reply, QuitCause cause = QuitCause::User);
  // Opening the already running application again, by a second start that hands over nothing:
  // the pill, then an open dialog or the main window at Home come forward; logged.
  void handleReopen();
  void handleSystemDidWake();
  // The computer is about to sleep (logind's PrepareForSleep).
  void handleSystemWillSleep();
  // dorvu:// links and files handed to the application, in order. Items handed over before the
  // launch (a second start's hand-over can reach the loop first) wait for it to end.
  void openURLs(const std::vector<std::string>& urls);
  std::function<void(const std::vector<std::filesystem::path>&)> importFiles;
  // "Transcribe a File…": the files the user picks, with the names typed for them, go to
  // `transcribeChosenFiles`; a cancel changes nothing.
  void chooseFilesToTranscribe();
  std::function<void(const std::vector<std::filesystem::path>&, const std::string& names)> transcribeChosenFiles;

  // A short message: a toast on the pill when there is one, else a desktop notification.
  void showNotice(const std::string& title, const std::string& detail);
  // A WARN line of the shell's log.
  void logWarning(const std::string& line) {
    if (m_context.log) m_context.log(LogLevel::Warn, line);
  }
  // A toast on the pill; without a pill a notification, the message split at " — " when no
  // detail is given.
  void showToast(const std::string& message, const std::optional<std::string>& detail = std::nullopt,
                 double seconds = 2);
  // A toast with its symbol, tint and buttons under the pill; without a pill a notification
  // with its title and message, by the rule of showNotice.
  void showToast(const Toast& toast);
  void dismissToast();
  // The main window on the Dictionary page, at `term` when one is given. Half a second later an
  // open status panel is built again: the page takes up the suggestions it counts.
  void openDictionary(const std::optional<std::string>& term = std::nullopt);
  // The login-item service answered a change the user made in the settings.
  void launchAtLoginDidChange(bool requested, bool needsApproval, const std::optional<std::string>& error);
  // The crash-reporting switch was turned (already stored): a reporter starts only at launch, so
  // turning it on says that a restart is needed.
  void crashReportingChanged(bool on);
  // The desktop's settings of startup programs (or the autostart folder); logged either way.
  void openLoginItemSettings();
  // A plain notification; without a notification server it shows on the pill for 2.5 s.
  // Posted again under the same non-empty `tag`, a notification replaces the earlier one.
  void postUserNotification(const std::string& title, const std::string& body, const std::string& tag = {});
  // Automatic notes of these meetings are ready: one notification with "Open" and "Copy" that
  // names the newest, unless the user is looking at the application.
  void notifyNotesReady(const std::vector<Transcript>& transcripts);
  // The user answered a notification: `action` is "open", "copy" or "default" (a click on it).
  void notificationResponse(const std::string& action, const std::string& transcriptID);

  // The dictation's state as its changes report it; the tray icon and the panel follow it.
  void setAppState(dictation::AppState state, bool fnHoldEngaged = false);
  dictation::AppState appState() const { return m_state; }
  // Another program's secure input blocks the shortcuts; its name when known.
  void setShortcutsBlocked(bool blocked, std::optional<std::string> appName = std::nullopt);
  bool shortcutsBlocked() const { return m_shortcutsBlockedBy.has_value(); }
  void updateStatusItemIcon();
  void statusItemClicked(bool rightClick);
  // The status panel's content from the current state; changes nothing.
  ui::StatusPanelInputs statusPanelInputs() const;
  // Rebuilds the status panel, only while it is open.
  void refreshStatusPanel();
  // Of the most said words of the vocabulary ledger, those the spell checker called unknown and
  // the dictionary lacks: the status panel's dictionary suggestions.
  int pendingVocabularySuggestionCount() const;
  // Screens changed; the pill hears of it once, 0.3 s after the last of a burst.
  void screenParametersChanged();
  // "Check for Updates…": the result in a dialog; without a configured feed, says so. A newer
  // version is offered with the download its signed feed names.
  void checkForUpdatesFromMenu();
  // Home's "Install Update" and the status panel's notice: the waiting version's download, or a
  // fresh check when no feed named one.
  void installUpdate();
  // The diagnostics report of the support mails.
  std::string diagnosticsText() const;
  // Hands a mail to the mail program, or offers the ways round when there is none.
  void composeMail(const MailRequest& mail);
  // Installing stays with the way Dorvu was installed: the user is led to the download.
  void offerUpdateDownload(const std::string& version, const std::optional<std::string>& teaser,
                           const std::string& download);
  void revealLogs();
  // The problem-report mail for one transcript; nothing for an unknown transcript or while a
  // report for it is being written.
  void reportProblem(const Uuid& transcriptID);
  // The pill's placement changed in the settings: a pill is made anew, or dropped when switched
  // off.
  void pillVisibilitySettingChanged();
  // The microphone went away while dictating: `stopped` when the recording ended, else the
  // default input took over.
  void microphoneLost(bool stopped);

  // A menu item chosen in the menu bar, by its action name and represented object. False when
  // the action is not the shell's (the interface kit handles the rest, such as "copy:").
  bool performMenuAction(const std::string& action, const std::string& representedObject, std::function<void()> quit);
  // Whether performMenuAction takes the action, asked without running it.
  bool answersMenuAction(std::string_view action) const { return m_menuWords.answers(action); }

  // What the undo window would take back.
  enum class UndoableKind { Dictation, Note, Reminder };
  // The undo window as the dictation reports it: open until `expiresAt` (with the dictation's
  // clipboard loan, when it took one), or closed when `expiresAt` is nothing.
  void setUndoable(std::optional<Uuid> borrowID, std::optional<std::chrono::system_clock::time_point> expiresAt,
                   UndoableKind kind);
  // A relaunch for a changed interface language, made when the application ends.
  bool relaunchRequested = false;

  InterfaceShell* interfaceShell() const { return m_ports.ui; }
  // Launch results tests and the status panel look at.
  HistoryStore* history() const { return m_history.get(); }
  TranscriptStore* transcripts() const { return m_transcripts.get(); }
  DictionaryStore* dictionary() const { return m_dictionary.get(); }
  ModeStore* modes() const { return m_modes.get(); }
  VocabularyCandidates* vocabulary() const { return m_vocabulary.get(); }
  StatsStore* stats() const { return m_stats.get(); }
  VoiceActionStore* voiceActions() const { return m_voiceActions.get(); }
  NotesStore* notes() const { return m_notes.get(); }
  const std::string& launchLanguage() const { return m_launchLanguage; }
  // The interface shows Swedish this run: its days, dates and language names follow.
  bool swedishInterface() const { return m_launchLanguage.rfind("sv", 0) == 0; }
  AppLocale interfaceLocale() const;
  // How the pages write numbers and dates this run: English words, with a Swedish session's
  // digit grouping and day order.
  ui::InterfaceLocale pageLocale() const;
  // Waits for the stores' queued file work (tests, the end of the run).
  void waitForStores();

 private:
  void loadStores();
  void recordInterfaceLanguage();
  void vocabularyPass();
  void chooseHomeWelcomeOrPermissions();
  // The quit is under way from here: what it ends does not start again.
  void beginQuit();
  void quitShutdown(std::function<void()> reply);
  void clearUndoable();
  void makeFloatingPill();
  bool pillAtTopWanted() const;
  // Every 2 s, and at every change of the dictation's state: the pill gives way to another
  // program's full-screen window while nothing records, and stays in front while a dictation runs.
  void fullScreenTick();
  void checkFullScreen();
  void seedDefaults();
  // The guide's language step chose the dictation language: its voice phrases are offered, and
  // for a new user switched on in place of those of the language seeded at launch.
  void voicePhrasesFollowLanguage();
  void developerHooksPartOne();
  void developerHooksPartTwo();
  // One wiring step of the launch (launch_wiring.cpp); logged as skipped when it did nothing.
  void launchStep(const char* name, const std::function<bool(LaunchWiring&)>& step);
  void installWelcomeReadiness();
  // Fills the statistics' daily totals from the history once it has loaded (at once when it
  // has); the store decides whether there is anything to do.
  void backfillStatsFromHistory();
  void notesSaveFailed(const std::optional<DorvuNote>& note);
  // Every 30 s, off the main thread: a change of the permissions rebuilds an open status panel.
  void permissionTick();
  // Whether notifications can be shown, looked at with each permission tick: a server that goes
  // away while the program runs is told once.
  void noteNotificationServer(bool served);
  // The notice that found no notification server, on the pill.
  void showUnnotified(const std::string& title, const std::string& body, const std::string& tag = {});
  void observeReportRequests();
  void addMenuWords();
  // The Help menu's words: feedback, the roadmap, updates, the logs.
  void addSupportWords();
  void info(const std::string& line);
  void tellWhatWasNotSaved();
  // The board of failed saves is this run's: its retries come on the main loop, and the user
  // hears of each new run of failures.
  void watchUnsavedChanges();
  void tellUnsaved();
  // The settings file could not be read at the start: the user hears where it went, and what
  // it held that matters most (the installation is not new, its model is chosen) is kept.
  void recoverFromDamagedSettings();
  // A disk that is already (almost) full where the data lives is said at the start, before the
  // first save fails on it.
  void tellOfLowSpace();
  // The one notice of a key the keyring lost: what was set aside, and which transcripts left
  // the library with it. After the meetings' recovery.
  void tellOfLostKey();

  ShellContext m_context;
  ShellPorts m_ports;
  AliveToken m_alive;
  // The menu actions the delegate runs, with the item's represented object and the quit to answer.
  ActionWords<const std::string&, std::function<void()>&> m_menuWords;
  bool m_launched = false;
  std::vector<std::string> m_handedBeforeLaunch;
  bool m_quitting = false;  // a quit is under way; its reply ends the run
  bool m_fullScreenCheckInFlight = false;
  uint64_t m_screenChanges = 0;  // only the newest pending screen change runs
  uint64_t m_wakes = 0;          // only the newest wake re-installs the keys
  std::optional<bool> m_fullScreen;
  std::string m_launchLanguage;
  std::unique_ptr<HistoryStore> m_history;
  std::unique_ptr<TranscriptStore> m_transcripts;
  std::unique_ptr<DictionaryStore> m_dictionary;
  std::unique_ptr<ModeStore> m_modes;
  std::unique_ptr<VocabularyCandidates> m_vocabulary;
  std::unique_ptr<StatsStore> m_stats;
  std::unique_ptr<VoiceActionStore> m_voiceActions;
  std::unique_ptr<NotesStore> m_notes;
  ObserverToken m_statsBackfillObserver;
  uint64_t m_notesObserver = 0;
  int m_keyListener = 0;
  int m_lostKeyListener = 0;
  size_t m_shownOpenNotes = 0;
  std::optional<Uuid> m_undoableBorrowID;
  std::optional<std::chrono::system_clock::time_point> m_undoableExpiresAt;
  UndoableKind m_undoableKind = UndoableKind::Dictation;
  dictation::AppState m_state{};
  bool m_fnHoldEngaged = false;
  std::optional<std::chrono::system_clock::time_point> m_recordingClockStart;
  // Set while the shortcuts are blocked; holds the blocking program's name when known.
  std::optional<std::optional<std::string>> m_shortcutsBlockedBy;
  ObserverToken m_languageChosen;
  std::optional<bool> m_permissionsGranted;
  // Whether a notification server answered at the last look; nothing before the first.
  std::optional<bool> m_notificationsServed;
  ObserverToken m_reportRequests;
  std::set<Uuid> m_reporting;
};

}  // namespace dorvu::app
