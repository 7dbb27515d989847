#include "app/app_parts.h"

#include <QApplication>
#include <cstdlib>

#include "ai/local_llm_server.h"
#include "app/app_dictation.h"
#include "app/app_projects.h"
#include "app/app_read_aloud.h"
#include "app/app_voice_actions.h"
#include "app/meeting_services.h"
#include "storage/notes_store.h"
#include "app/app_shortcuts.h"
#include "app/meeting_tray.h"
#include "app/notes_services.h"
#include "app/qt_shell.h"
#include "app/transcript_screens.h"
#include "app/setting_keys.h"
#include "app/shortcut_dialogs.h"
#include "app/speech_models.h"
#include "audio/recorder.h"
#include "dictionary/dictionary_store.h"
#include "meeting/meeting_session.h"
#include "modes/developer_hooks.h"
#include "platform/focus/x11_focused_app.h"
#include "platform/paths.h"
#include "platform/reminders/reminder_service.h"
#include "platform/x11/x11_extensions.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/keychain_helper.h"
#include "storage/notes_store.h"
#include "storage/setting_keys.h"
#include "storage/transcript_store.h"
#include "transcripts/transcription_queue.h"
#include "ui/interface.h"
#include "ui/main/login_item.h"

namespace dorvu::app {

namespace fs = std::filesystem;

namespace {

fs::path executablePath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

}  // namespace

void LocalLanguageModel::stopStrays() {
  const fs::path exe = executablePath();
  ai::LocalLLMServer::stopStrays(ai::LocalLLMServer::shared().serverPath(), exe.parent_path().string(),
                                 ai::applicationLog());
}

void LocalLanguageModel::shutDown() {
  auto& server = ai::LocalLLMServer::shared();
  server.shutDown();
  server.stop();
}

// What the dictation needs of this desktop, read as the guide's keyboard row reads it: the X
// server's XInput2 and XTest. The accessibility bus only improves the field detection and the
// sound server lends the microphone to every program, so neither opens the permissions form.
bool DesktopPermissions::coreGranted() {
  const char* session = std::getenv("XDG_SESSION_TYPE");
  if (session && std::string_view(session) == "wayland") return false;
  const auto x = x11::probeInputExtensions();
  return x.xinput2 && x.xtest;
}

// ---- the desktop ----

DesktopParts::DesktopParts(RunLoop& loop, UserDefaults& defaults, DorvuLogger& log, const fs::path& program)
    : loop(loop), defaults(defaults), log(log), updates(defaults, DeveloperHooks::allowed()) {
  autostart = std::make_unique<ui::AutostartLoginItem>(ui::AutostartLoginItem::defaultEntry(), program.string());
  loginItem = std::make_unique<ui::LoginItem>(*autostart, utility, loop);
  if (const char* display = std::getenv("DISPLAY"); display && *display) {
    focus::X11FocusConfig config;
    config.readAccessibility = false;
    if (auto opened = focus::X11FocusedAppSource::open(config)) screen = std::move(*opened);
  }
}

DesktopParts::~DesktopParts() = default;

void DesktopParts::fillPorts(ShellPorts& ports) {
  ports.languageModel = &languageModel;
  ports.meetings = &meetings;
  ports.permissions = &permissions;
  ports.background = [this](std::function<void()> work) { utility.post(std::move(work)); };
  ports.applyLaunchAtLogin = [this](bool, std::function<void(std::optional<std::string>)> done) {
    loginItem->adoptLegacySetting(defaults,
                                  [done](ui::LoginItemState, std::optional<std::string> error) { done(error); });
  };
  ports.removeLeftoverRecordings = [](fs::file_time_type before) {
    audio::Recorder::removeRecordings({audio::Recorder::recordingsFolder()}, before);
  };
  ports.updatesConfigured = [this] { return UpdateAvailability::isConfigured(defaults); };
  ports.startUpdater = [this] { log.info("Updates: checking the signed feed in the background"); };
  ports.silentUpdateProbe = [this] {
    utility.post([this, feed = defaults.get(settings::kUpdateFeedURL), key = defaults.get(settings::kUpdatePublicKey)] {
      auto result = checkForUpdate(feed, key, DORVU_VERSION);
      loop.post([this, result = std::move(result)] {
        if (!result) {
          // Nothing of an unverified feed is shown or fetched; the reason goes to the log.
          log.warn("Updates: " + result.error().detail);
          return;
        }
        if (!*result) return updates.noteNoUpdate();
        const UpdateItem& item = **result;
        log.info("Update available: " + item.version);
        updates.noteCheck(item.version, UpdateAvailability::teaser(item.title, item.description, item.version));
      });
    });
  };
  ports.userUpdateCheck = [this](auto done) {
    utility.post([this, done, feed = defaults.get(settings::kUpdateFeedURL), key = defaults.get(settings::kUpdatePublicKey)] {
      auto result = checkForUpdate(feed, key, DORVU_VERSION);
      loop.post([done, result = std::move(result)]() mutable { done(std::move(result)); });
    });
  };
  ports.systemNotification = [this](const std::string& title, const std::string& body,
                                    const std::vector<std::pair<std::string, std::string>>& actions,
                                    std::function<void(const std::string&)> onAction, const std::string& tag) {
    std::vector<platform::dbus::DesktopNotifications::Action> list;
    for (const auto& [key, label] : actions) list.push_back({key, label});
    return notifications.post(title, body, list, std::move(onAction), tag).has_value();
  };
  ports.pendingUpdate = [this] { return updates.pendingVersion(); };
  if (screen) ports.frontIsFullScreen = [this] { return screen->frontIsFullScreen(); };
}

// ---- the interface, the dictation and its speech models ----

InterfaceParts::InterfaceParts(RunLoop& loop, UserDefaults& defaults, DorvuLogger& log, AppDelegate& delegate,
                               DesktopParts& desktop, const MeetingParts& meetings)
    : defaults(defaults), loginItem(desktop.loginItem.get()) {
  ui::InterfaceServices services;
  services.sidebarStatus = [this] {
    return speechModels ? speechModels->sidebarInputs() : ui::SidebarStatusInputs{};
  };
  services.page = [this](ui::SidebarItem item, ui::NavigationState& nav) {
    // Until a Transcribe page lists the transcripts, the requests for it open the detail screen.
    if (item == ui::SidebarItem::Transcribe && !pages.has(item) && screens) screens->takeTranscribeRequest(nav);
    return pages.make(item, nav);
  };
  services.openNotes = [&delegate] { return delegate.notes() ? static_cast<int>(delegate.notes()->openCount()) : 0; };
  services.defaults = &defaults;
  services.developerHooks = DeveloperHooks::allowed();
  auto quit = [&loop, &delegate] { delegate.shouldTerminate([&loop] { loop.quit(0); }); };
  services.quit = quit;
  services.trayClicked = [&delegate](bool rightClick) { delegate.statusItemClicked(rightClick); };
  services.statusPanelInputs = [this, &delegate] {
    ui::StatusPanelInputs in = delegate.statusPanelInputs();
    if (dictation) {
      // The dictation knows the mode in use for the app in front, overrides included.
      const ui::StatusPanelInputs live = dictation->statusPanelInputs();
      in.currentModeId = live.currentModeId;
      in.currentModeLabel = live.currentModeLabel;
      in.recording = in.recording || live.recording;
      in.chooseLanguage = live.chooseLanguage;
    }
    if (readAloud) readAloud->fillStatusPanel(in);
    return in;
  };
  services.run = [this, &log, &delegate, quit](std::string_view action) {
    if (dictation && dictation->perform(action)) return;
    if (readAloud && readAloud->perform(action)) return;
    if (delegate.performMenuAction(std::string(action), "", quit)) return;
    log.info("Interface: no service answers " + std::string(action) + " yet");
  };
  routeMeetingActions(services, meetings.services);
  routeProjectRows(services, meetings.services, defaults);
  shortcutDialogs = std::make_unique<ShortcutDialogs>(ShortcutDialogs::Services{
      defaults, [this]() -> InterfaceShell* { return shell.get(); },
      [this, &delegate](std::optional<ui::ShortcutSlot> slot) {
        delegate.refreshStatusPanel();
        if (dictation && (!slot || *slot == ui::ShortcutSlot::Record)) dictation->shortcutsChanged();
        NotificationCenter::defaultCenter().post("DorvuShortcutsDidChange");
      }});
  wireShortcutActions(services.actions, *shortcutDialogs);
  kit = std::make_unique<ui::Interface>(std::move(services));
  shell = std::make_unique<QtInterfaceShell>(*kit);
  shell->modeMenu = [this] { return dictation ? dictation->modeMenu() : Menu{}; };
  dictation = makeAppDictation(
      loop, defaults, log, delegate, kit->pill(), *shell,
      [&desktop](const std::string& title, const std::string& body,
                 const std::vector<std::pair<std::string, std::string>>& actions,
                 std::function<void(const std::string&)> onAction) {
        std::vector<platform::dbus::DesktopNotifications::Action> list;
        for (const auto& [key, label] : actions) list.push_back({key, label});
        return desktop.notifications.post(title, body, list, std::move(onAction), "").has_value();
      });
  speechModels = makeSpeechModels(loop, defaults, log, *kit, dictation);
  readAloud = makeAppReadAloud(
      {loop, defaults, [&log](LogLevel level, const std::string& line) { log.log(static_cast<DorvuLogger::Level>(level), line); },
       DeveloperHooks::allowed(), kit.get(),
       [this] { return !dictation || dictation->state() == dictation::AppState::Idle; },
       [&delegate](const std::string& title, const std::optional<std::string>& detail, double seconds) {
         delegate.showToast(title, detail, seconds);
       },
       [&delegate] { delegate.refreshStatusPanel(); }});
  AppVoiceActions::Deps voice{
      defaults, [&log](LogLevel level, const std::string& line) { log.log(static_cast<DorvuLogger::Level>(level), line); },
      [&delegate] { return delegate.voiceActions(); },
      [&meetings]() -> reminders::ReminderService* {
        return meetings.services && meetings.services->notes() ? &meetings.services->notes()->reminders() : nullptr;
      },
      [&delegate](const std::string& title, const std::optional<std::string>& detail, double seconds) {
        delegate.showToast(title, detail, seconds);
      },
      [&defaults] { return defaults.get(settings::kWhisperLanguage); },
      [this](const std::string& page) {
        if (shell) shell->openMainWindow(page);
      }};
  voice.main = &loop;
  voice.notes = [&delegate] { return delegate.notes(); };
  voice.putOnClipboard = [this](const std::string& text) {
    if (dictation) dictation->putOnClipboard(text);
  };
  wireVoiceActionOutcomes(voice.outcomes, delegate, meetings);
  voice.outcomes.log = voice.log;
  voiceActions = std::make_unique<AppVoiceActions>(std::move(voice));
  dictation->undoOutcome = [this](dictation::UndoableOutcome kind, const std::string& id) {
    if (!voiceActions) return;
    if (kind == dictation::UndoableOutcome::Reminder)
      voiceActions->outcomes().undoReminder(id);
    else
      voiceActions->outcomes().undoNote(id);
  };
  dictation->tryVoiceAction = [this](const std::string& text) { return voiceActions && voiceActions->tryVoiceAction(text); };
  dictation->onModelMissing = [this](const std::string& id) {
    // The guide's try-it step says why the key did not record and shows the download; the
    // Speech Models section would cover the guide.
    if (shell && shell->welcomeGuideOpen && shell->welcomeGuideOpen()) return;
    if (speechModels) speechModels->offerModelDownload(id);
  };
  dictation->onModelNeeded = [this](const std::string& id) {
    if (speechModels) speechModels->downloadDictationModel(id, true);
  };
  screens = std::make_unique<TranscriptScreens>(TranscriptScreens::Services{
      loop, defaults, delegate, [&meetings] { return meetings.services.get(); }, [this] { return speechModels.get(); },
      [this](const std::string& page) { shell->openMainWindow(page); }});
  shell->openTranscript = [this](const Uuid& id) { screens->show(id); };
  if (NotesStore* notes = delegate.notes()) {
    // The sidebar's count of open notes follows every change of the list, the load included.
    const uint64_t token = notes->observe([k = kit.get()] { k->refreshSidebarBadges(); });
    notesObservation = std::shared_ptr<void>(static_cast<void*>(nullptr), [notes, token](void*) { notes->removeObserver(token); });
  }
}

// What a voice action's outcome shows and takes back, on the pill, the dictation's undo window
// and the notes store.
void InterfaceParts::wireVoiceActionOutcomes(VoiceActionOutcomes::Deps& o, AppDelegate& delegate,
                                             const MeetingParts& meetings) {
  o.toast = [&delegate](const OutcomeToast& t) {
    Toast toast{t.title, t.message, t.seconds, t.symbol, t.warning, {}};
    for (const auto& a : t.actions) toast.buttons.push_back({a.title, a.isPrimary, a.run});
    delegate.showToast(toast);
  };
  o.summaryToast = [&delegate](const std::string& title, double seconds) { delegate.showToast(title, std::nullopt, seconds); };
  o.dismissToast = [&delegate] { delegate.dismissToast(); };
  o.doneSound = [this] {
    if (dictation) dictation->playDoneSound();
  };
  o.refreshSessionCount = [this] {
    if (dictation) dictation->refreshSessionCount();
  };
  o.goIdle = [this] {
    if (dictation) dictation->pillToRest();
  };
  o.putOnClipboard = [this](const std::string& text) {
    if (dictation) dictation->putOnClipboard(text);
  };
  o.reminders = [&meetings]() -> reminders::ReminderService* {
    return meetings.services && meetings.services->notes() ? &meetings.services->notes()->reminders() : nullptr;
  };
  o.undoClock = [this] { return dictation ? dictation->undoClock() : std::nullopt; };
  o.armReminderUndo = [this](const std::string& id, std::optional<double> requestedAt) {
    if (dictation) dictation->armOutcomeUndo(dictation::UndoableOutcome::Reminder, id, requestedAt);
  };
  o.armNoteUndo = [this](const std::string& id) {
    if (dictation) dictation->armOutcomeUndo(dictation::UndoableOutcome::Note, id, std::nullopt);
  };
  o.clearReminderUndo = [this](const std::string& id) {
    if (dictation) dictation->clearUndoableReminder(id);
  };
  o.performUndo = [this] {
    if (dictation) dictation->undoLastDictation();
  };
  o.removeNote = [&delegate](const std::string& id) {
    NotesStore* notes = delegate.notes();
    const auto uuid = Uuid::parse(id);
    return notes && uuid && !notes->remove({*uuid}).empty();
  };
  o.showNote = [this](const std::string& id) {
    if (shell) shell->showNote(id);
  };
  o.openReminderSettings = [&meetings] {
    if (meetings.services && meetings.services->notes()) meetings.services->notes()->reminders().openRemindersApp();
  };
  o.now = [] { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); };
  o.calendar = [] { return Calendar::current(); };
}

InterfaceParts::~InterfaceParts() = default;

void InterfaceParts::fillPorts(ShellPorts& ports) {
  ports.copyNotes = [this](const TranscriptSummary& notes) { copyNotesToClipboard(notes, defaults); };
  wireDesktopPorts(ports);
  ports.ui = shell.get();
  ports.dictation = dictation.get();
  ports.volume = dictation.get();
  ports.clipboard = dictation.get();
}

// ---- the meetings ----

MeetingParts::~MeetingParts() { end(); }

void MeetingParts::build(RunLoop& loop, UserDefaults& defaults, DorvuLogger& log, AppDelegate& delegate,
                         InterfaceParts* ui) {
  MeetingServices::Options options;
  options.dataFolder = paths::dataFolder();
  options.voicesKey = [] { return KeychainHelper::shared().historyKey(); };
  options.developerHooks = DeveloperHooks::allowed();
  options.later = [&loop](double seconds, std::function<void()> work) { loop.after(seconds, std::move(work)); };
  if (ui && ui->dictation) options.registry = ui->dictation->engines();
  // Files and meetings hear the words the user taught dictation, and give way to a dictation
  // that is running.
  options.dictionary = [&delegate] {
    std::vector<DictionaryEntry> active;
    DictionaryStore* store = delegate.dictionary();
    if (!store) return active;
    for (const auto& e : store->entries())
      if (e.enabled && !e.replacement) active.push_back(e);
    return active;
  };
  options.dictationBusy = [ui] {
    return ui && ui->dictation && ui->dictation->state() != dictation::AppState::Idle;
  };
  // Without a display nothing can start a meeting, and no dialog could be shown.
  if (ui) {
    options.hooks = qtMeetingHooks(
        defaults, [kit = ui->kit.get()] { return kit; },
        [shell = ui->shell.get()]() -> InterfaceShell* { return shell; }, services);
    if (ui->speechModels) options.hooks.downloads = ui->speechModels->meetingDownloads();
  }
  options.notify = [&delegate](const std::string& title, const std::string& body) {
    delegate.postUserNotification(title, body);
  };
  options.notesReady = [&delegate](const std::vector<Transcript>& t) { delegate.notifyNotesReady(t); };
  services = std::make_unique<MeetingServices>(loop, defaults, std::move(options));

  // A running meeting's language and its wait for a model cannot change yet: those stay unset.
  MeetingEntryPoints::Services entryServices{NotificationCenter::defaultCenter(), loop, defaults};
  entryServices.perform = [this](std::string_view action) { return services && services->perform(action); };
  entryServices.wakeQueue = [this] {
    if (services && services->queue()) services->queue()->startWorkerIfNeeded();
  };
  entryServices.isInstalled = [ui](const std::string& model) {
    return ui && ui->dictation && ui->dictation->isModelInstalled(model);
  };
  entryServices.refreshStatusPanel = [&delegate] { delegate.refreshStatusPanel(); };
  // A meeting waiting for its language's model starts its live text when the model arrives.
  entryServices.sessionModelsChanged = [this] {
    if (services) services->modelsChanged();
  };
  entryServices.warmUp = [ui](const std::string& model) {
    if (ui && ui->dictation) ui->dictation->warmUp(model);
  };
  entryServices.changeLanguage = [this](const std::string& language) {
    if (services && services->controller()) services->controller()->changeLanguage(language);
  };
  entryServices.log = [&log](LogLevel level, const std::string& line) {
    log.log(static_cast<DorvuLogger::Level>(level), line);
  };
  entries = std::make_unique<MeetingEntryPoints>(std::move(entryServices));
}

void MeetingParts::fillPorts(ShellPorts& ports, SessionMeetingControl& control) {
  ports.recoverMeetings = [this, &control](TranscriptStore& store) {
    services->attach(store);
    control.setSession(services->session());
  };
}

void MeetingParts::end() {
  entries.reset();
  services.reset();
}

}  // namespace dorvu::app
