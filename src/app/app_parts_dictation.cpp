/*
 * Builds the dictation, its speech models and reading aloud on top of the interface, each as a
 * struct that owns one main object and the route by which the interface reaches it. The speech
 * models and reading aloud also place hooks on the dictation, which is made before them and ends
 * after them, and their destructors take those hooks back. Callbacks capture raw pointers to the
 * owned objects, so the order in which the parts are made and ended is what keeps those pointers
 * valid.
 */
#include "app/app_parts.h"

#include "app/app_dictation.h"
#include "app/app_read_aloud.h"
#include "app/qt_shell.h"
#include "app/speech_models.h"
#include "modes/developer_hooks.h"
#include "platform/user_defaults.h"
#include "modes/setting_keys.h"
#include "storage/dorvu_logger.h"
#include "ui/interface.h"

namespace dorvu::app {

// ---- the dictation ----

DictationParts::DictationParts(RunLoop& loop, UserDefaults& defaults, DorvuLogger& log, AppDelegate& delegate,
                               DesktopParts& desktop, InterfaceParts& ui) {
  app = makeAppDictation(
      loop, defaults, log, delegate, ui.kit->pill(), *ui.shell,
      [&desktop](const std::string& title, const std::string& body,
                 const std::vector<std::pair<std::string, std::string>>& actions,
                 std::function<void(const std::string&)> onAction, std::function<void(bool)> shown) {
        std::vector<platform::dbus::DesktopNotifications::Action> list;
        for (const auto& [key, label] : actions) list.push_back({key, label});
        platform::dbus::DesktopNotifications::Shown heard;
        // `heard` stays empty when the caller passed no `shown`, so the wrapper never calls an
        // empty function. An id from the notification service is reported as true, a missing one
        // as false.
        if (shown) heard = [shown = std::move(shown)](std::optional<uint32_t> id) { shown(id.has_value()); };
        desktop.notifications.post(title, body, list, std::move(onAction), {}, std::move(heard));
      },
      &desktop.meetings);
  // The raw pointer stays valid for the route's callbacks because `route` is declared after `app`
  // and is therefore released first.
  AppDictation* d = app.get();
  d->openDictionaryOn = [&delegate](const std::string& term) { delegate.openDictionary(term); };
  InterfaceRoutes::Answers answers;
  answers.perform = [d](std::string_view action) { return d->perform(action); };
  answers.answers = [d](std::string_view action) { return d->answers(action); };
  answers.fillStatusPanel = [d](ui::StatusPanelInputs& in) {
    // The dictation knows the mode in use for the app in front, overrides included.
    const ui::StatusPanelInputs live = d->statusPanelInputs();
    // The mode and the language chooser are replaced outright, while `recording` is combined: if
    // the inputs already say true and the dictation is idle, true or false stays true, so a
    // recording reported by someone else is not hidden.
    in.currentModeId = live.currentModeId;
    in.currentModeLabel = live.currentModeLabel;
    in.recording = in.recording || live.recording;
    in.chooseLanguage = live.chooseLanguage;
  };
  answers.modeMenu = [d] { return d->modeMenu(); };
  answers.dictationMenu = [d] { return d->dictationMenu(); };
  answers.activeMode = [d] { return d->activeMode(); };
  answers.shortcutsChanged = [d](std::optional<ui::ShortcutSlot> slot) {
    // No slot counts as a change that may touch the record key, so it is passed on like Record; a
    // change of another named slot leaves the dictation alone.
    if (!slot || *slot == ui::ShortcutSlot::Record) d->shortcutsChanged();
  };
  answers.desktopHolds = [d](const ui::Shortcut& s) { return d->desktopHolds(s); };
  route = ui.routes.add(std::move(answers));
}

DictationParts::~DictationParts() = default;

// One object answers three ports through different interfaces. They are borrowed pointers, valid
// for as long as `app` lives.
void DictationParts::fillPorts(ShellPorts& ports) {
  ports.dictation = app.get();
  ports.volume = app.get();
  ports.clipboard = app.get();
  ports.whisperServerEnabled = [d = app.get()] { return d->whisperServerEnabled(); };
  ports.spelling = &app->vocabularySpelling();
}

// ---- the speech models ----

SpeechModelParts::SpeechModelParts(RunLoop& loop, UserDefaults& defaults, DorvuLogger& log, InterfaceParts& ui,
                                   DictationParts& dictation)
    : m_dictation(dictation) {
  // Needs the interface's kit and the dictation already made, as both are dereferenced here.
  models = makeSpeechModels(loop, defaults, log, *ui.kit, *dictation.app);
  SpeechModels* m = models.get();
  QtInterfaceShell* shell = ui.shell.get();
  dictation.app->onModelMissing = [m, shell](const std::string& id) {
    // Only when no downloader is wired; the Speech Models section would cover the guide.
    if (shell->welcomeGuideOpen && shell->welcomeGuideOpen()) return;
    m->offerModelDownload(id);
  };
  // While the first guide is open it shows the download itself; otherwise the panel does.
  dictation.app->onModelNeeded = [m, shell, &defaults](const std::string& id) {
    const bool guide = shell->welcomeGuideOpen && shell->welcomeGuideOpen();
    // True takes both an open guide and an unfinished onboarding. A guide opened again after
    // onboarding gives true and not true, that is false, and the download is then treated as if no
    // guide were open.
    m->downloadDictationModel(id, guide && !defaults.get(settings::kOnboardingComplete));
  };
  dictation.app->downloadPercent = [m] { return m->dictationDownloadPercent(); };
  InterfaceRoutes::Answers answers;
  answers.sidebarStatus = [m] { return m->sidebarInputs(); };
  route = ui.routes.add(std::move(answers));
}

// The dictation lives on after this part, and its three hooks capture the models' raw pointer.
// They are cleared in the destructor's body, which runs before the members, `models` among them,
// are destroyed.
SpeechModelParts::~SpeechModelParts() {
  m_dictation.app->onModelMissing = nullptr;
  m_dictation.app->onModelNeeded = nullptr;
  m_dictation.app->downloadPercent = nullptr;
}

// ---- reading aloud ----

ReadAloudParts::ReadAloudParts(RunLoop& loop, UserDefaults& defaults, DorvuLogger& log, AppDelegate& delegate,
                               InterfaceParts& ui, DictationParts& dictation) {
  // The values are matched to the fields by position, so their order here must follow the
  // declaration of the structure. Dictation state, blocked shortcuts and the pill are passed as
  // functions, to be read at the time of asking.
  app = makeAppReadAloud(
      {loop, defaults,
       [&log](LogLevel level, const std::string& line) { log.log(static_cast<DorvuLogger::Level>(level), line); },
       DeveloperHooks::allowed(), ui.kit.get(), [shell = ui.shell.get()] { return shell->hasPill(); },
       [d = dictation.app.get()] { return d->state() == dictation::AppState::Idle; },
       [&delegate](const std::string& title, const std::optional<std::string>& detail, double seconds) {
         delegate.showToast(title, detail, seconds);
       },
       [&delegate] { delegate.refreshStatusPanel(); }, [&delegate] { return delegate.shortcutsBlocked(); },
       [&delegate](const Toast& t) { delegate.showToast(t); }});
  AppReadAloud* r = app.get();
  InterfaceRoutes::Answers answers;
  answers.perform = [r](std::string_view action) { return r->perform(action); };
  answers.answers = [r](std::string_view action) { return r->answers(action); };
  answers.fillStatusPanel = [r](ui::StatusPanelInputs& in) { r->fillStatusPanel(in); };
  // Added after the dictation's route, so an action that both would take goes to the dictation.
  route = ui.routes.add(std::move(answers));
  // A dictation that starts gives up a translation the reading still waits for.
  dictation.app->recordKeyPressed = [r] { r->cancelTranslation(); };
  // Kept for the destructor, which has to reach both objects again; neither is owned here, and
  // both must outlive this part.
  m_dictation = dictation.app.get();
  m_shell = ui.shell.get();
  m_shell->readingAloud = [r] { return r->readingPaused(); };
}

// Both hooks capture the reading's raw pointer, so they go before `app` is destroyed.
ReadAloudParts::~ReadAloudParts() {
  m_dictation->recordKeyPressed = nullptr;
  m_shell->readingAloud = nullptr;
}

}  // namespace dorvu::app
