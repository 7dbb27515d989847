// The settings sections of the main window: General, Recording, Shortcuts, Privacy and
// Permissions, with the desktop facts their rows need.
#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "app/api_key_entry.h"
#include "app/app_delegate.h"
#include "app/crash_reports.h"
#include "app/changelog.h"
#include "app/interface_language.h"
#include "app/launch_wiring.h"
#include "app/updates.h"
#include "app/page_context.h"
#include "app/setting_keys.h"
#include "app/shell_helpers.h"
#include "app/shortcut_slots.h"
#include "app/sound_server_questions.h"
#include "meeting/commitments.h"
#include "modes/modes_bridge.h"
#include "platform/dbus/accessibility_bus.h"
#include "platform/eds/evolution_data_server.h"
#include "platform/interface_text.h"
#include "platform/outside_calls.h"
#include "platform/paths.h"
#include "platform/user_defaults.h"
#include "platform/x11/x11_extensions.h"
#include "storage/dorvu_logger.h"
#include "storage/setting_keys.h"
#include "ui/interface.h"
#include "ui/kit/components.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/theme.h"
#include "ui/main/login_item.h"
#include "ui/main/page_registry.h"
#include "ui/settings/collision_notice.h"
#include "ui/settings/settings_panes.h"
#include "ui/settings/updates_pane.h"
#include "ui/welcome/notes_step_model.h"
#include "ui/welcome/welcome_window.h"
#include "app/qt_shell.h"
#include "app/app_dictation.h"
#include "app/meeting_services.h"
#include "storage/project_exporter.h"
#include "transcripts/cloud_destination.h"
#include "app/notes_services.h"
#include "app/speech_models.h"
#include "ai/local_llm_server.h"
#include "engines/hardware_scan.h"
#include "engines/model_locations.h"
#include "meeting/auto_notes_runner.h"
#include "meeting/voice_profiles.h"
#include "platform/uuid.h"
#include "storage/transcript_store.h"
#include "platform/local_hardware.h"
#include "storage/keychain_helper.h"
#include "storage/notes_store.h"
#include "ui/engines/notes_offer_views.h"
#include "ui/kit/file_manager.h"
#include "ui/kit/folder_panel.h"
#include "ui/settings/ai_cleanup_pane.h"
#include "ui/settings/models_pane.h"
#include <QPointer>
#include <thread>

namespace dorvu::app {

namespace {

// Whether llama-server, which writes meeting notes with the notes model, is on this computer, as
// the notes engine finds it; without the meetings' notes nothing writes them here.
std::function<bool()> notesServerFound(const PageContext& context) {
  return [meetings = context.meetings] {
    MeetingServices* m = meetings ? meetings() : nullptr;
    NotesServices* notes = m ? m->notes() : nullptr;
    return notes && notes->engine().serverFound();
  };
}

namespace fs = std::filesystem;

std::string_view rawChoice(InterfaceLanguage l) {
  switch (l) {
    case InterfaceLanguage::Swedish: return "sv";
    case InterfaceLanguage::English: return "en";
    case InterfaceLanguage::System: return "system";
  }
  return "system";
}

InterfaceLanguage choiceOf(const std::string& raw) {
  if (raw == "sv") return InterfaceLanguage::Swedish;
  if (raw == "en") return InterfaceLanguage::English;
  return InterfaceLanguage::System;
}

// How long the settings and the guide wait for the microphone's answer on the interface thread.
constexpr std::chrono::milliseconds kMicrophoneAnswerBound{400};

// A microphone that opens, the X server's XInput2 (the record key everywhere) and XTest (the
// paste), the bus only a hint: the settings and the guide read the desktop the same way. Answers
// whether the sound server answered in time.
template <typename Probe>
bool probeInputs(Probe& p) {
  const auto opens = microphoneOpens(kMicrophoneAnswerBound);
  p.microphone = opens.value_or(false);
  const char* session = std::getenv("XDG_SESSION_TYPE");
  p.wayland = session && std::string_view(session) == "wayland";
  if (const char* display = std::getenv("DISPLAY"); display && *display) {
    const auto x = x11::probeInputExtensions();
    p.keyHook = x.xinput2;
    p.keySender = x.xtest;
  }
  p.accessibilityBus = platform::dbus::accessibilityBusAvailable();
  return opens.has_value();
}

// Each answer is what the desktop does now, not what it allowed once.
ui::PermissionProbe probePermissions(const UserDefaults& defaults) {
  ui::PermissionProbe p;
  p.soundServerSilent = !probeInputs(p);
  p.notifications = platform::dbus::notificationServerAvailable();
  bool folders = false;
  if (auto list = defaults.value(settings::kCalendarFolders); list && list->is_array()) folders = !list->empty();
  if (auto eds = eds::EdsClient::connect({}, 1000); eds && (*eds)->sources().has_value()) p.calendar = true;
  else if (folders) p.calendar = true;
  return p;
}

// What the welcome guide needs of the desktop: the inputs above and the notification server.
ui::GuideProbe guideProbe() {
  ui::GuideProbe p;
  p.soundServerSilent = !probeInputs(p);
  p.notifications = platform::dbus::notificationServerAvailable();
  return p;
}

// The guide's readiness of the chosen speech model: the delegate's answer, with the percentage of
// the download while it runs.
ui::DictationModelReadiness dictationReadiness(SpeechModels* models) {
  using R = ui::DictationModelReadiness;
  switch (WelcomeReadiness::current()) {
    case dictation::ModelReadiness::Ready: return {};
    case dictation::ModelReadiness::Loading: return {R::Kind::InstalledNotLoaded, std::nullopt};
    case dictation::ModelReadiness::NotDownloaded:
    case dictation::ModelReadiness::Downloading: break;
  }
  R r{R::Kind::NotInstalled, std::nullopt};
  if (!models) return r;
  const auto phase = models->progress().phase();
  if (const auto* d = std::get_if<engines::ModelDownloadProgress::Downloading>(&phase))
    r.percent = int(d->fraction * 100);
  return r;
}

void askToRelaunch(const PageContext& context) {
  // The question comes over whatever else is on the screen.
  if (AppDelegate* d = context.delegate ? context.delegate() : nullptr; d && d->interfaceShell())
    d->interfaceShell()->bringToFront();
  // In the language the program shows now: the choice takes effect with the restart.
  QMessageBox box(QMessageBox::Question, QStringLiteral("Dorvu"),
                  ui::qi18nc("Alert title after choosing a language", "Restart Dorvu to switch language?"));
  box.setInformativeText(
      ui::qi18nc("Alert text after choosing a language", "Dorvu opens again right away, in the language you chose."));
  QPushButton* restart = box.addButton(ui::qi18nc("Alert button", "Restart Now"), QMessageBox::AcceptRole);
  box.addButton(ui::qi18nc("Alert button", "Later"), QMessageBox::RejectRole);
  box.setDefaultButton(restart);
  box.exec();
  const bool now = box.clickedButton() == static_cast<QAbstractButton*>(restart);
  context.log.info(AppLanguage::restartAnswerLine(now));
  if (!now) return;
  if (AppDelegate* d = context.delegate ? context.delegate() : nullptr) d->relaunchRequested = true;
  context.perform("quit");
}

}  // namespace

// The window's actions, as every settings page is given them: the interface's own (the
// shortcuts' dialogs, the active mode) and what the later parts answer. Every field is filled.
ui::MainWindowActions windowActions(const PageContext& context, ui::LoginItem* loginItem) {
  ui::MainWindowActions a;
  UserDefaults* defaults = &context.defaults;
  if (ui::Interface* kit = context.kit ? context.kit() : nullptr) a = kit->actions();
  if (loginItem) {
    a.launchAtLoginState = [loginItem](ui::MainWindowActions::LoginState done) { loginItem->refresh(std::move(done)); };
    // The switch shows the state the desktop ended in; then the delegate says what went wrong.
    a.onLaunchAtLoginChanged = [loginItem, delegate = context.delegate](bool on,
                                                                        ui::MainWindowActions::LoginState done) {
      loginItem->setEnabled(on, [on, done, delegate](ui::LoginItemState state, std::optional<std::string> error) {
        if (done) done(state);
        if (AppDelegate* d = delegate ? delegate() : nullptr)
          d->launchAtLoginDidChange(on, state == ui::LoginItemState::NeedsApproval, error);
      });
    };
  }
  a.openLoginItemSettings = [context] {
    if (AppDelegate* d = context.delegate ? context.delegate() : nullptr) d->openLoginItemSettings();
  };
  // The updater's own switch; its schedule follows a change at once.
  a.autoUpdatesEnabled = [defaults] { return defaults->get(settings::kAutomaticUpdateChecks); };
  a.onAutoUpdatesChanged = [defaults](bool on) { defaults->put(settings::kAutomaticUpdateChecks, on); };
  // No screen here has a notch: the top centre of the screen holds the pill in its place.
  a.notchAvailable = [] { return true; };
  a.onPillPlacementChanged = [context] {
    if (AppDelegate* d = context.delegate ? context.delegate() : nullptr) d->pillVisibilitySettingChanged();
  };
  a.crashReportingEnabled = [defaults] { return defaults->get(settings::kCrashReportingEnabled); };
  a.onCrashReportingChanged = [defaults, delegate = context.delegate](bool on) {
    defaults->put(settings::kCrashReportingEnabled, on);
    if (AppDelegate* d = delegate ? delegate() : nullptr) d->crashReportingChanged(on);
  };
  a.sendTestCrashEvent = [defaults, &log = context.log] {
    const fs::path folder = paths::logsFolder().parent_path() / "CrashReports";
    const char* home = std::getenv("HOME");
    return CrashReporting::sendTestEvent(
        *defaults, folder, CrashReporting::programReleaseName(), home ? home : "",
        [&log](LogLevel level, const std::string& line) { log.log(static_cast<DorvuLogger::Level>(level), line); });
  };
  a.pasteLastShortcutActive = [defaults] { return effectivePasteLastShortcut(*defaults); };
  a.onLanguageChanged = [context](const std::string& code) { context.perform("setLanguage:" + code); };
  a.setAPIKey = [context] { context.perform("setAPIKey"); };
  a.selectSettingsCategory = [context](ui::SidebarItem item) {
    if (ui::Interface* kit = context.kit ? context.kit() : nullptr) kit->mainWindow().show(item);
  };
  // The keyring may take its time to answer; the page hears on the UI thread. The quit waits for
  // the question a moment, so that it never ends the toolkit under it.
  a.apiKeyMasked = [](std::function<void(std::optional<std::string>)> done) {
    OutsideCalls::start([done = std::move(done)] {
      const std::optional<std::string> masked =
          APIKeyEntry::keyRowText(KeychainHelper::shared().lookupAnthropicAPIKey());
      if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [done, masked] { done(masked); }, Qt::QueuedConnection);
    });
  };
  return a;
}

namespace {

ui::SettingsServices settingsServices(const PageContext& context, ui::LoginItem* loginItem) {
  ui::SettingsServices s;
  UserDefaults* defaults = &context.defaults;
  s.defaults = defaults;
  s.actions = windowActions(context, loginItem);
  s.interfaceLanguage = [defaults] { return std::string(rawChoice(AppLanguage::current(*defaults))); };
  s.chooseInterfaceLanguage = [context, defaults](const std::string& raw) {
    const InterfaceLanguage choice = choiceOf(raw);
    AppLanguage::save(*defaults, choice);
    AppDelegate* d = context.delegate ? context.delegate() : nullptr;
    const std::string shown = d && !d->launchLanguage().empty() ? d->launchLanguage().substr(0, 2) : "en";
    const bool restart = AppLanguage::needsRelaunch(choice, shown, AppLanguage::systemPreferredLanguages());
    context.log.info("AppLanguage: chose " + raw + ", showing " + shown + ", restart " + (restart ? "true" : "false"));
    // Asked after the click that chose it has finished.
    if (restart)
      QMetaObject::invokeMethod(
          qApp, [context] { askToRelaunch(context); }, Qt::QueuedConnection);
  };
  s.applyAppearance = [] { ui::Theme::shared().applyAppearancePreference(); };
  // The shortcut the dictation records with (without a stored one, the key that stands in for Fn).
  s.recordShortcut = [defaults] { return recordShortcut(*defaults); };
  s.standInKey = [defaults] { return standInKeyName(*defaults); };
  s.microphones = listMicrophones;
  s.watchMicrophones = watchMicrophones;
  // The sound server and the session bus are asked on a thread of their own.
  s.probePermissions = [defaults](std::function<void(const ui::PermissionProbe&)> answered) {
    OutsideCalls::start([defaults, answered = std::move(answered)] {
      const ui::PermissionProbe probe = probePermissions(*defaults);
      if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [answered, probe] { answered(probe); }, Qt::QueuedConnection);
    });
  };
  s.dictationLanguage = [defaults] { return defaults->get(settings::kWhisperLanguage); };
  s.hasNotes = [context] {
    AppDelegate* d = context.delegate ? context.delegate() : nullptr;
    return d && d->notes() && !d->notes()->notes().empty();
  };
  s.exportNotes = [context] {
    AppDelegate* d = context.delegate ? context.delegate() : nullptr;
    if (d && d->notes()) exportNotesAsMarkdown(*d->notes());
  };
  s.watchNotes = [context](std::function<void()> changed) -> std::function<void()> {
    AppDelegate* d = context.delegate ? context.delegate() : nullptr;
    NotesStore* store = d ? d->notes() : nullptr;
    if (!store) return {};
    const uint64_t token = store->observe(std::move(changed));
    // The store may be gone by then: it is asked for again.
    return [delegate = context.delegate, token] {
      AppDelegate* d = delegate ? delegate() : nullptr;
      if (NotesStore* s = d ? d->notes() : nullptr) s->removeObserver(token);
    };
  };
  s.revealDataFolder = [] {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(paths::dataFolder().string())));
  };
  s.chooseFolder = []() -> std::optional<std::string> {
    const auto folder = ui::chooseFolder(QApplication::activeWindow(),
                                         i18nc("Folder panel message", "A copy of every transcript"), std::nullopt);
    if (!folder) return std::nullopt;
    return folder->string();
  };
  s.fullUserName = [] { return meeting::Commitments::accountFullName(); };
  s.showCollisionNotice = [defaults](QWidget* over) {
    ui::DictationCollisionNotice::present(over, QString::fromStdString(standInKeyName(*defaults)));
  };
  s.calendarAvailable = [defaults] {
    if (auto list = defaults->value(settings::kCalendarFolders); list && list->is_array() && !list->empty())
      return true;
    auto eds = eds::EdsClient::connect({}, 1000);
    return eds && (*eds)->sources().has_value();
  };
  s.showNoCalendarAccess = [](const std::string& nextStep) {
    // TRANSLATORS: %1 is what to do next, a sentence's end without its full stop.
    QMessageBox box(QMessageBox::Warning, ui::qi18nc("Alert title", "Dorvu can't read your calendar"),
                    ui::qi18nc("Alert text",
                               "Add your calendar to Evolution Data Server (for example through GNOME Online "
                               "Accounts or Evolution), or choose a folder of .ics files for the Meetings calendar, "
                               "then %1.",
                               nextStep));
    box.addButton(ui::qi18nc("Alert button", "OK"), QMessageBox::AcceptRole);
    box.exec();
  };
  s.everyTranscript.home = transcripts::CloudDestination::homeFolder(defaults);
  s.everyTranscript.clouds = [home = s.everyTranscript.home] {
    return transcripts::CloudDestination::detect(home, transcripts::CloudDestination::runtimeFolder());
  };
  s.everyTranscript.openPanel = [](const std::optional<fs::path>& start,
                                   const std::string& message) -> std::optional<std::string> {
    const auto folder = ui::chooseFolder(QApplication::activeWindow(), message, start);
    if (!folder) return std::nullopt;
    return folder->string();
  };
  // Looked up at use: the meeting services come up after the store has loaded.
  s.everyTranscript.missing = [context] {
    MeetingServices* m = context.meetings ? context.meetings() : nullptr;
    return m && m->exporter() && m->exporter()->everyTranscriptFolderMissing();
  };
  s.everyTranscript.sync = [context](std::function<void(size_t, size_t)> progress,
                                     std::function<void(const ProjectExporter::SyncReport&)> done) {
    MeetingServices* m = context.meetings ? context.meetings() : nullptr;
    ProjectExporter* exporter = m ? m->exporter() : nullptr;
    if (!exporter) {
      if (done) done({});
      return;
    }
    // The files are written on a thread of their own; what they did comes back on the interface.
    exporter->syncInBackground(
        [](std::function<void()> work) { std::thread(std::move(work)).detach(); },
        [](std::function<void()> work) { QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection); },
        std::move(progress), std::move(done));
  };
  // The voices' dates are written as the interface writes dates.
  if (AppDelegate* d = context.delegate ? context.delegate() : nullptr)
    s.calendar = transcripts::DayCalendar::current(d->interfaceLocale());
  s.savedVoices = [context]() -> meeting::VoiceProfiles* {
    MeetingServices* m = context.meetings ? context.meetings() : nullptr;
    return m ? m->voices() : nullptr;
  };
  s.forgetVoiceInTranscripts = [context](const std::string& profileID) {
    MeetingServices* m = context.meetings ? context.meetings() : nullptr;
    TranscriptStore* store = m ? m->store() : nullptr;
    if (auto id = Uuid::parse(profileID); store && id) store->forgetProfile(*id);
  };
  return s;
}

void registerModelAndAiPages(ui::PageRegistry& pages, const PageContext& context, ui::LoginItem* loginItem) {
  pages.add(ui::SidebarItem::Models, [context, loginItem](ui::NavigationState&) -> QWidget* {
    ui::ModelsPaneServices s;
    s.defaults = &context.defaults;
    s.actions = windowActions(context, loginItem);
    s.modelList = [context]() -> QWidget* {
      SpeechModels* models = context.speechModels ? context.speechModels() : nullptr;
      return models ? models->makePage(false) : nullptr;
    };
    return new ui::ModelsPane(std::move(s));
  });
  pages.add(ui::SidebarItem::AiCleanup, [context, loginItem](ui::NavigationState&) -> QWidget* {
    SpeechModels* models = context.speechModels ? context.speechModels() : nullptr;
    ui::AiSettingsServices s;
    s.defaults = &context.defaults;
    s.actions = windowActions(context, loginItem);
    s.notifications = &NotificationCenter::defaultCenter();
    auto dictation = context.dictation;
    if (AppDictation* d = dictation ? dictation() : nullptr) d->refreshCleanupAvailability();
    s.availability = [dictation](const std::string& language) {
      AppDictation* d = dictation ? dictation() : nullptr;
      return d ? d->localCleanupAvailability(language) : ai::LocalCleanupAvailability::UnsupportedOS;
    };
    s.watchAvailability = [dictation](std::function<void()> changed) -> std::shared_ptr<void> {
      AppDictation* d = dictation ? dictation() : nullptr;
      return d ? d->watchCleanupAvailability(std::move(changed)) : nullptr;
    };
    s.dictationLanguage = [&defaults = context.defaults] { return engines::dictationLanguage(defaults); };
    s.prewarm = [dictation] {
      if (AppDictation* d = dictation ? dictation() : nullptr) d->prewarmCleanup();
    };
    // The engine decides where auto-mode's picks run: the modes follow at once, through the
    // same hooks the modes pages use.
    s.modesChanged = [context] {
      if (auto& changed = ModesBridge::shared().modesChanged) return changed();
      if (AppDelegate* d = context.delegate ? context.delegate() : nullptr) d->refreshStatusPanel();
    };
    // The first Cloud AI choice of a new installation widens auto mode: it is announced at once.
    s.autoModeWidened = [dictation] {
      if (AppDictation* d = dictation ? dictation() : nullptr) d->modes().announceAutoModeWidening();
    };
    s.notesStore = models ? &models->notesStore() : nullptr;
    s.notesServerFound = notesServerFound(context);
    s.scan = [dictation, &defaults = context.defaults] {
      engines::HardwareScan scan;
      scan.hardware = LocalHardware::current();
      scan.pick = engines::LocalModelPick::pick(scan.hardware, engines::LocalModel::catalogue());
      AppDictation* d = dictation ? dictation() : nullptr;
      scan.localCleanup = d ? d->localCleanupAvailability(engines::dictationLanguage(defaults))
                            : ai::LocalCleanupAvailability::UnsupportedOS;
      return scan;
    };
    auto runner = [context]() -> meeting::AutoNotesRunner* {
      MeetingServices* m = context.meetings ? context.meetings() : nullptr;
      return m && m->notes() ? &m->notes()->autoNotes() : nullptr;
    };
    s.reviewAutoNotes = [runner] {
      if (auto* r = runner()) r->review();
    };
    // The server is stopped off the UI thread (it waits up to two seconds for the process),
    // and only then may the model file go.
    s.stopNotesWork = [runner](std::function<void()> done) {
      // Automatic notes stop first and start nothing new until the file is gone.
      if (auto* r = runner()) r->hold();
      std::thread([runner, done = std::move(done)] {
        ai::LocalLLMServer::shared().abortAndStop();
        QMetaObject::invokeMethod(
            qApp,
            [runner, done] {
              done();
              if (auto* r = runner()) r->release();
            },
            Qt::QueuedConnection);
      }).detach();
    };
    s.reveal = [](const std::string& file) { ui::revealInFileManager(file); };
    s.confirmRemove = [](const std::string& title, const std::string& message) {
      return ui::confirmRemoval(QString::fromStdString(title), QString::fromStdString(message));
    };
    return new ui::AiCleanupPane(std::move(s));
  });
}

}  // namespace

void registerWelcomeGuide(QtInterfaceShell& shell, const PageContext& context, ui::LoginItem* loginItem) {
  auto open = std::make_shared<QPointer<ui::WelcomeWindow>>();
  // The guide counts as open while it is being made: its language step announces the program's
  // choice then, and the model download that starts must leave its showing to the guide.
  auto making = std::make_shared<bool>(false);
  shell.welcomeGuideOpen = [open, making] { return *making || !open->isNull(); };
  shell.closeWelcomeGuide = [open] {
    if (!*open) return;
    (*open)->abandon();
    delete open->data();
  };
  // Out of the minimised state too: a second start must show the guide it names.
  shell.raiseWelcomeGuide = [open] {
    if (*open) ui::bringWindowForward(open->data());
  };
  shell.welcomeGuide = [open, making, context, loginItem](bool permissionsOnly, std::function<void()> dismissed) {
    if (*open) {
      // A guide asked for again is the one open, brought forward on the step it shows: the
      // first-run guide keeps its completion, a full guide its place in the tour.
      if (permissionsOnly || !(*open)->flow().permissionsPhase) {
        ui::bringWindowForward(open->data());
        return;
      }
      // The full guide from Help takes the place of the short one of a missing permission, which
      // runs no completion of its own: the full one makes the model ready when it ends.
      (*open)->abandon();
      (*open)->hide();
      open->data()->deleteLater();
      *open = nullptr;
    }
    ui::WelcomeServices w;
    w.settings = settingsServices(context, loginItem);
    w.seenBefore = context.defaults.get(settings::kOnboardingComplete);
    if (auto v = context.defaults.value(settings::kDebugWelcomePage); v && v->is_number_integer())
      w.debugStep = v->get<int64_t>();
    w.dismissed = std::move(dismissed);
    UserDefaults* defaults = &context.defaults;
    w.probe = guideProbe;
    w.standInKey = [defaults] { return standInKeyName(*defaults); };
    w.recordShortcut = [defaults] { return recordShortcut(*defaults); };
    // Alt+Space opens the window menu of many desktops (openbox, GNOME, Xfce): the guide proposes
    // the first of these the desktop leaves free.
    w.toggleShortcut = [context] {
      namespace F = ui::ModifierFlag;
      const ui::Shortcut candidates[] = {ui::kAltSpaceRecordShortcut,
                                         {49, F::Control | F::Option, false, false, false},
                                         {49, F::Control | F::Shift, false, false, false}};
      AppDictation* dictation = context.dictation ? context.dictation() : nullptr;
      for (const auto& c : candidates)
        if (!dictation || !dictation->desktopHolds(c)) return c;
      return candidates[0];
    };
    w.storeRecordShortcut = [defaults](const ui::Shortcut& s) {
      ShortcutSlots::save(ShortcutSlots::Slot::Record, s, *defaults);
    };
    w.rewriteShortcut = [defaults]() -> std::optional<std::string> {
      const ui::Shortcut s = ShortcutSlots::load(ShortcutSlots::Slot::Rewrite, *defaults);
      if (s.isDisabled) return std::nullopt;
      return s.displayText();
    };
    w.languageChosen = [] { NotificationCenter::defaultCenter().post("DorvuDictationLanguageChosen"); };
    // The keys on the display follow the new record shortcut at once, as after the settings' dialog.
    w.shortcutsChanged = [context] {
      if (AppDictation* d = context.dictation ? context.dictation() : nullptr) d->shortcutsChanged();
      if (AppDelegate* d = context.delegate ? context.delegate() : nullptr) d->refreshStatusPanel();
      NotificationCenter::defaultCenter().post("DorvuShortcutsDidChange");
    };
    auto models = context.speechModels;
    w.readiness = [models] { return dictationReadiness(models ? models() : nullptr); };
    if (SpeechModels* m = models ? models() : nullptr) {
      w.download = &m->progress();
      w.notesStore = &m->notesStore();
    }
    w.notesServerFound = notesServerFound(context);
    w.modelInstalled = [models] {
      SpeechModels* m = models ? models() : nullptr;
      return m && m->isInstalled(m->chosenModel());
    };
    auto dictation = context.dictation;
    w.scan = [dictation, defaults] {
      AppDictation* d = dictation ? dictation() : nullptr;
      return ui::scanMachine(LocalHardware::current(),
                             d ? d->localCleanupAvailability(engines::dictationLanguage(*defaults))
                               : ai::LocalCleanupAvailability::UnsupportedOS);
    };
    w.notifications = &NotificationCenter::defaultCenter();
    w.openPermissions = [context] {
      if (ui::Interface* kit = context.kit ? context.kit() : nullptr)
        kit->mainWindow().showSettings(ui::SidebarItem::Permissions);
    };
    *making = true;
    auto* window = new ui::WelcomeWindow(
        permissionsOnly ? ui::WelcomeFlowMode::PermissionsOnly : ui::WelcomeFlowMode::FullOnboarding, std::move(w));
    *making = false;
    *open = window;
    window->show();
    window->raise();
    window->activateWindow();
  };
}

void registerSettingsPages(ui::PageRegistry& pages, const PageContext& context, ui::LoginItem* loginItem) {
  registerModelAndAiPages(pages, context, loginItem);
  pages.add(ui::SidebarItem::Updates, [context](ui::NavigationState&) -> QWidget* {
    ui::UpdatesServices u;
    AppDelegate* d = context.delegate ? context.delegate() : nullptr;
    const std::string language = d && d->launchLanguage().rfind("sv", 0) == 0 ? "sv" : "en";
    for (const auto& r : WhatsNewParser::releases(language, WhatsNewParser::shippedFolder())) {
      ui::ReleaseNotes notes{r.version, r.date, {}};
      for (const auto& s : r.sections) notes.sections.push_back({s.heading, s.bullets});
      u.releases.push_back(std::move(notes));
    }
    u.currentVersion = DORVU_VERSION;
    UpdateAvailability* updates = &context.updates;
    u.pendingVersion = [updates] { return updates->pendingVersion(); };
    u.checkForUpdates = [context] { context.perform("checkForUpdatesFromMenu"); };
    auto* pane = new ui::UpdatesPane(std::move(u));
    // The version line and the button follow every check's answer while the page lives.
    const uint64_t token = updates->observe([pane] { pane->refresh(); });
    QObject::connect(pane, &QObject::destroyed, [updates, token] { updates->removeObserver(token); });
    return pane;
  });
  for (ui::SidebarItem item : {ui::SidebarItem::General, ui::SidebarItem::Recording, ui::SidebarItem::Shortcuts,
                               ui::SidebarItem::Privacy, ui::SidebarItem::Permissions, ui::SidebarItem::Settings}) {
    pages.add(item, [context, loginItem, item](ui::NavigationState&) -> QWidget* {
      const auto section = ui::settingsSectionFor(item);
      return section ? ui::makeSettingsSectionView(*section, settingsServices(context, loginItem)) : nullptr;
    });
  }
}

}  // namespace dorvu::app
