#include "app/app_parts.h"

#include "app/app_dictation.h"
#include "app/app_projects.h"
#include "app/app_read_aloud.h"
#include "app/calendar_lookup.h"
#include "app/meeting_tray.h"
#include "app/qt_shell.h"
#include "app/speech_models.h"
#include "app/transcript_screens.h"
#include "dictionary/dictionary_store.h"
#include "meeting/meeting_session.h"
#include "modes/developer_hooks.h"
#include "platform/paths.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/keychain_helper.h"
#include "storage/project_library.h"
#include "storage/transcript_store.h"
#include "transcripts/transcription_queue.h"
#include "ui/interface.h"

namespace dorvu::app {

// ---- the meetings ----

MeetingParts::MeetingParts(RunLoop& loop, UserDefaults& defaults, DorvuLogger& log, AppDelegate& delegate,
                           InterfaceParts* ui, DictationParts* dictation, SpeechModelParts* speechModels,
                           ReadAloudParts* readAloud) {
  AppDictation* d = dictation ? dictation->app.get() : nullptr;
  MeetingServices::Options options;
  options.dataFolder = paths::dataFolder();
  // The voices and the projects are read and saved on the interface thread: a keyring that has
  // not answered yet holds it half a second at most, and they are read-only for this run.
  options.voicesKey = [] { return KeychainHelper::shared().historyKeyWithin(std::chrono::milliseconds(500)); };
  options.developerHooks = DeveloperHooks::allowed();
  options.later = [&loop](double seconds, std::function<void()> work) { loop.after(seconds, std::move(work)); };
  if (d) options.registry = d->engines();
  // Files and meetings hear the words the user taught dictation and are spelt as the user
  // spells them (each engine takes the hints it can use), and give way to a dictation that is
  // running.
  options.dictionary = [&delegate] {
    std::vector<DictionaryEntry> active;
    DictionaryStore* store = delegate.dictionary();
    if (!store) return active;
    for (const auto& e : store->entries())
      if (e.enabled) active.push_back(e);
    return active;
  };
  // The store is the delegate's, which outlives the meetings: they stop watching as they end.
  options.watchDictionary = [&delegate](std::function<void()> changed) -> std::function<void()> {
    DictionaryStore* store = delegate.dictionary();
    if (!store) return {};
    const auto token = store->observe(std::move(changed));
    return [store, token] { store->removeObserver(token); };
  };
  // Asked on a meeting's transcription thread too, which may outlive the dictation at the end.
  options.dictationBusy = [busy = d ? d->busyFlag() : nullptr] { return busy && busy->load(); };
  // Without a display nothing can start a meeting, and no dialog could be shown.
  if (ui) {
    options.hooks = qtMeetingHooks(
        defaults, [kit = ui->kit.get()] { return kit; },
        [shell = ui->shell.get()]() -> InterfaceShell* { return shell; }, services);
    if (speechModels) options.hooks.downloads = speechModels->models->meetingDownloads();
    options.openTranscribePage = [shell = ui->shell.get()] { shell->openMainWindow("transcribe"); };
  }
  if (readAloud)
    options.stopReadingAloud = [r = readAloud->app.get()] {
      if (r->readingOrTranslating()) r->perform("stopReading");
    };
  options.notify = [&delegate](const std::string& title, const std::string& body) {
    delegate.postUserNotification(title, body);
  };
  options.notesReady = [&delegate](const std::vector<Transcript>& t) { delegate.notifyNotesReady(t); };
  calendarEntries = std::make_unique<SerialQueue>("app.dorvu.calendar-entry");
  options.removeCalendarEntry = calendarEntryRemoval(defaults, *calendarEntries);
  services = std::make_unique<MeetingServices>(loop, defaults, std::move(options));
  m_keyListener = KeychainHelper::shared().whenKeyArrives([this, &loop, alive = m_alive.weak()] {
    loop.post([this, alive] {
      if (isAlive(alive) && services) services->keyArrived();
    });
  });

  // A running meeting's language and its wait for a model cannot change yet: those stay unset.
  MeetingEntryPoints::Services entryServices{NotificationCenter::defaultCenter(), loop, defaults};
  entryServices.perform = [this](std::string_view action) { return services && services->perform(action); };
  entryServices.wakeQueue = [this] {
    if (services && services->queue()) services->queue()->startWorkerIfNeeded();
  };
  entryServices.isInstalled = [d](const std::string& model) { return d && d->isModelInstalled(model); };
  entryServices.refreshStatusPanel = [&delegate] { delegate.refreshStatusPanel(); };
  // A meeting waiting for its language's model starts its live text when the model arrives.
  entryServices.sessionModelsChanged = [this] {
    if (services) services->modelsChanged();
  };
  entryServices.warmUp = [d](const std::string& model) {
    if (d) d->warmUp(model);
  };
  entryServices.changeLanguage = [this](const std::string& language) {
    if (services && services->controller()) services->controller()->changeLanguage(language);
  };
  entryServices.log = [&log](LogLevel level, const std::string& line) {
    log.log(static_cast<DorvuLogger::Level>(level), line);
  };
  entries = std::make_unique<MeetingEntryPoints>(std::move(entryServices));

  if (ui) {
    // The meetings have the first say on the interface's actions that are theirs, add their
    // part of the status panel, and hold the sidebar's projects.
    MeetingServices* m = services.get();
    InterfaceRoutes::Answers answers;
    answers.perform = [m](std::string_view action) { return m->perform(action); };
    answers.answers = [m](std::string_view action) { return m->answers(action); };
    answers.fillStatusPanel = [m](ui::StatusPanelInputs& in) { m->fill(in); };
    answers.projectRows = [m, &defaults](QWidget* parent, ui::NavigationState& nav) {
      return sidebarProjectRows(parent, nav, *m, defaults);
    };
    answers.projectCount = [m] {
      const ProjectLibrary* library = m->projects();
      return library ? static_cast<int>(library->projects().size()) : 0;
    };
    route = ui->routes.add(std::move(answers));
  }
}

// The interface's answers go first, then the entry points, then the services they reach.
MeetingParts::~MeetingParts() {
  KeychainHelper::shared().removeKeyListener(m_keyListener);
  m_alive.end();
  route.reset();
  entries.reset();
  services.reset();
}

void MeetingParts::fillPorts(ShellPorts& ports, SessionMeetingControl& control) {
  ports.recoverMeetings = [this, &control](TranscriptStore& store) {
    services->attach(store);
    control.setSession(services->session());
  };
}

// ---- the transcripts' screens ----

TranscriptParts::TranscriptParts(RunLoop& loop, UserDefaults& defaults, AppDelegate& delegate, InterfaceParts& ui,
                                 SpeechModelParts& speechModels, MeetingParts& meetings) {
  QtInterfaceShell* shell = ui.shell.get();
  screens = std::make_unique<TranscriptScreens>(
      TranscriptScreens::Services{loop, defaults, delegate, [m = meetings.services.get()] { return m; },
                                  [m = speechModels.models.get()] { return m; },
                                  [shell](const std::string& page) { shell->openMainWindow(page); }});
  TranscriptScreens* s = screens.get();
  InterfaceRoutes::Answers answers;
  // Until a Transcribe page lists the transcripts, the requests for it open the detail screen.
  answers.missingPage = [s](ui::SidebarItem item, ui::NavigationState& nav) {
    if (item == ui::SidebarItem::Transcribe) s->takeTranscribeRequest(nav);
  };
  answers.openTranscript = [s](const Uuid& id) { s->show(id); };
  route = ui.routes.add(std::move(answers));
}

TranscriptParts::~TranscriptParts() = default;

}  // namespace dorvu::app
