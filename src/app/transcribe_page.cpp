/*
 * Builds the Transcribe page, its card on the home page and the menu's transcribe action over the
 * same store and queue. Each of the three first asks pageServices for what the launch has made,
 * and does nothing until the store and the queue are there. Files chosen on the card or through
 * the menu go through TranscribeIntake, which answers with a report. The widgets reach search,
 * calendar, translation and links through callbacks that are filled in here. The registered page
 * and the menu action refer to the PageContext, so it has to outlive them.
 */
#include "app/transcribe_page.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <thread>

#include "app/app_delegate.h"
#include "app/app_projects.h"
#include "app/file_intake.h"
#include "app/calendar_lookup.h"
#include "app/meeting_services.h"
#include "app/page_context.h"
#include "app/setting_keys.h"
#include "app/speech_models.h"
#include "app/transcript_screens.h"
#include "app/translation_services.h"
#include "engines/model_offer.h"
#include "engines/speech_model.h"
#include "meeting/calendar_entry.h"
#include "meeting/example_meeting.h"
#include "meeting/meeting_session.h"
#include "meeting/user_calendars.h"
#include "platform/desktop_apps.h"
#include "platform/media/media_player.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/notification_names.h"
#include "storage/project_exporter.h"
#include "storage/setting_keys.h"
#include "storage/transcript_store.h"
#include "transcripts/setting_keys.h"
#include "transcripts/transcription_queue.h"
#include "ui/detail/transcript_detail_view.h"
#include "ui/interface.h"
#include "ui/engines/model_offer_row.h"
#include "ui/engines/notes_offer_views.h"
#include "ui/kit/file_manager.h"
#include "ui/kit/theme.h"
#include "ui/transcribe/setting_keys.h"
#include "ui/transcribe/transcribe_home_card.h"
#include "ui/transcribe/transcribe_page.h"

namespace dorvu::app {

namespace fs = std::filesystem;

namespace {

// Runs work on the interface thread after a while; what it answers stops it.
std::function<void()> afterOnInterface(double seconds, std::function<void()> work) {
  // With qApp as its parent, a timer still waiting at quit is deleted with the application.
  auto* timer = new QTimer(qApp);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, work = std::move(work)] {
    // The deletion waits for the event loop, so the lambda that holds `work` is still there while
    // it runs.
    timer->deleteLater();
    work();
  });
  // QTimer counts whole milliseconds: 0.25 seconds become 250, and any smaller fraction is cut
  // off.
  timer->start(int(seconds * 1000));
  // The guard turns null once the timer is deleted, so stopping late, after the work has run, does
  // nothing instead of touching a dead timer.
  QPointer<QTimer> guard = timer;
  return [guard] {
    if (guard) {
      guard->stop();
      guard->deleteLater();
    }
  };
}

// What the page shows beside its list for the transcript it opens (a selection, a search hit, a
// transcript opened from home or a meeting's card): the transcript's detail screen, or the
// transcript window's view in a run without the screens.
ui::TranscriptDetailFactory transcriptDetail(const PageContext& context, TranscriptStore& store,
                                             AppDelegate& delegate) {
  Executor& loop = context.main;
  UserDefaults& defaults = context.defaults;
  ui::TranscriptDetailFactory standIn = ui::standInDetail(ui::StandInDetailDeps{
      store, delegate.dictionary(),
      [&context] {
        // Asked at each call, since the meetings may be made after this view; without them there
        // are no voices.
        auto* m = context.meetings ? context.meetings() : nullptr;
        return m ? m->voices() : nullptr;
      },
      &defaults, [&loop] { return media::makeMediaPlayer(loop); },
      [](double seconds, std::function<void()> work) { afterOnInterface(seconds, std::move(work)); },
      [] { return ui::Theme::shared().reducesMotion(); }});
  auto screensOf = context.screens;
  return [screensOf, standIn](const ui::DetailRequest& request, QWidget* parent) -> ui::DetailView {
    TranscriptScreens* screens = screensOf ? screensOf() : nullptr;
    if (screens)
      if (ui::DetailView view = screens->pageView(request, parent); view.widget) return view;
    return standIn(request, parent);
  };
}

// What the page and its home card work on; none until the stores and the queue exist.
struct PageServices {
  AppDelegate* delegate;
  TranscriptStore* store;
  MeetingServices* meetings;
  // May be null, as may `session`; users of this struct test both. The other pointers are set
  // whenever pageServices answers.
  SpeechModels* models;
  std::shared_ptr<ui::TranscribeQueue> adapter;
  std::shared_ptr<meeting::MeetingSession> session;
};

std::optional<PageServices> pageServices(const PageContext& context) {
  AppDelegate* delegate = context.delegate ? context.delegate() : nullptr;
  TranscriptStore* store = delegate ? delegate->transcripts() : nullptr;
  MeetingServices* meetings = context.meetings ? context.meetings() : nullptr;
  transcripts::TranscriptionQueue* queue = meetings ? meetings->queue() : nullptr;
  // A store implies a delegate and a queue implies the meetings, so testing these two covers all
  // four pointers, and `meetings->session()` below can be called without another test.
  if (!store || !queue) return std::nullopt;
  UserDefaults& defaults = context.defaults;
  return PageServices{delegate,
                      store,
                      meetings,
                      context.speechModels ? context.speechModels() : nullptr,
                      ui::queueOf(*queue, [&defaults] { return defaults.get(settings::kWhisperModel); }),
                      meetings->session()};
}

// Fills `pane` for the transcript list first, then `deps` for the page around it. The pointers
// taken from the services are captured by many callbacks, so the store, the meetings and the
// models must outlive the page.
QWidget* makePage(const PageContext& context, ui::NavigationState& nav) {
  const std::optional<PageServices> services = pageServices(context);
  if (!services) return nullptr;
  AppDelegate* delegate = services->delegate;
  TranscriptStore* store = services->store;
  MeetingServices* meetings = services->meetings;
  SpeechModels* models = services->models;
  const std::shared_ptr<ui::TranscribeQueue> adapter = services->adapter;
  const std::shared_ptr<meeting::MeetingSession> session = services->session;
  UserDefaults& defaults = context.defaults;
  // Without speech models, no model counts as installed.
  auto isInstalled = [models](std::string_view id) { return models && models->isInstalled(id); };

  ui::TranscribePaneDeps pane{*store, *adapter, defaults, nav};
  pane.projects = meetings->projects();
  // Without a project library `fileTranscript` stays empty, so the lambda may dereference
  // `library` untested.
  if (pane.projects)
    pane.fileTranscript = [library = pane.projects, store, &defaults](const Uuid& transcript, const Project& project) {
      transcripts::ProjectFiling::fileTranscript(transcript, project, filingServices(*library, *store, defaults));
    };
  pane.exporter = meetings->exporter();
  pane.after = afterOnInterface;
  // The search of all transcripts runs on a queue of its own; its hits come back on the loop.
  pane.offInterface = [searches = std::make_shared<SerialQueue>("app.dorvu.transcript-search"),
                       &main = context.main](std::function<std::function<void()>()> work) {
    // Works in two steps: `work` runs on the search queue and returns a function that carries its
    // result, and that function is posted to the main executor. Widgets may be touched only in the
    // second step. An empty function means there is nothing to show, and nothing is posted.
    searches->post([work = std::move(work), &main] {
      if (auto apply = work()) main.post(std::move(apply));
    });
  };
  pane.now = [] { return Date::now(); };
  // Made once with the locale of this moment; a page built later takes the locale of its own time.
  pane.calendar = transcripts::DayCalendar::current(delegate->interfaceLocale());
  // No session counts as idle, so a run without meetings is not taken for one that is recording.
  pane.meetingIdle = [session] {
    return !session || session->state().kind == meeting::MeetingSession::State::Kind::Idle;
  };
  pane.toggleMeeting = [] { NotificationCenter::defaultCenter().post(notifications::dorvuToggleMeeting); };
  // The second argument tells whether a meeting exists at the moment; without a session it is
  // false.
  pane.offerForChosenLanguage = [models, session](const std::string& code) {
    if (models) models->languagePicked(code, session && session->meetingID().has_value());
  };
  pane.intake = intakePorts(context.main, defaults, *store, meetings->queue(), models);
  pane.installExample = [store, &defaults] { return meeting::ExampleMeeting::install(*store, defaults); };
  // Meetings are translated on this computer by the notes model, once one is installed.
  transcripts::TranslationBackend* translation =
      meetings->translation() ? &meetings->translation()->backend() : nullptr;
  // `translation` may be null here and is passed on as it is. The reason is worked out once, when
  // the page is made, while the status below is asked anew for each pair of languages.
  pane.translationNotOfferedReason = translationNotOfferedReason(translation, defaults);
  pane.translationStatus = [translation](const std::string& source, const std::string& target,
                                         std::function<void(ui::TranslationStatus)> done) {
    // The answer is given before this call returns, so a caller must be ready for `done` to run at
    // once.
    done(translationStatus(translation, source, target));
  };
  pane.prepareTranslation = translationPrepare(translation);
  pane.modelShortName = transcriptExportServices().modelShortName;
  pane.revealFolder = [](const fs::path& folder) { ui::revealInFileManager(folder.string()); };
  pane.fileManager = {[](const std::vector<fs::path>& files) { ui::revealInFileManager(files); },
                      [](const fs::path& folder) { ui::openFolder(folder); }, [] { ui::beep(); }};
  // The meeting's own calendar entry follows its new title.
  pane.calendarEntryUpdate = calendarEntryUpdate(defaults);

  // `pane` was given the adapter as a plain object; the shared pointer passed here gives the page
  // a share in owning it after this function's own pointer has gone.
  ui::TranscribePageDeps deps{pane, adapter};
  deps.openProjectSheet = [meetings, &defaults](const ui::ProjectEdit& edit, QWidget* parent) {
    // The library is looked up when the sheet is asked for; without one, no sheet opens.
    if (ProjectLibrary* library = meetings->projects()) openProjectSheet(edit, *library, meetings, defaults, parent);
  };
  deps.detail = transcriptDetail(context, *store, *delegate);
  // With no speech models the callback stays empty, which spares the row below a test for null.
  if (models) {
    deps.modelOffer = [models, &defaults, isInstalled](const std::string& language, QWidget* parent) -> QWidget* {
      return new ui::ModelOfferRow(
          language, models->fetcher(), [&defaults] { return defaults.get(settings::kWhisperModel); }, isInstalled,
          [models] { return models->dictationDownload(); }, parent);
    };
  }
  deps.fetchEvents = [&defaults](double from, double to, std::function<void(std::vector<ui::CalendarEvent>)> done) {
    // The calendar options are read from the settings here, on the calling thread, before the read
    // starts. The lambda is mutable because it moves them into UserCalendars, so it can do its
    // work only once.
    readEventsOffInterface(
        [options = calendarOptions(defaults), from, to]() mutable {
          meeting::UserCalendars calendars(std::move(options));
          return calendars.events(from, to);
        },
        std::move(done));
  };
  deps.exportServices = transcriptExportServices();
  const GuideLinks links = guideLinks();
  deps.playerInstalled = links.playerInstalled;
  deps.openWith = links.openWith;
  deps.openLink = links.openLink;
  return new ui::TranscribePage(std::move(deps));
}

}  // namespace

GuideLinks guideLinks() {
  GuideLinks links;
  links.playerInstalled = [](const std::string& id) {
    // The application folders are searched at each call, so a player installed while the page is
    // open is found.
    return desktop::desktopEntryPath(id, desktop::applicationFolders()).has_value();
  };
  links.openWith = [](const std::string& id, const fs::path& video) {
    const auto entry = desktop::desktopEntryPath(id, desktop::applicationFolders());
    // `gio launch` starts the chosen application with the video. If the application has no desktop
    // entry or gio can't be started, the desktop's default application opens the file instead. A
    // true answer means only that gio has started.
    if (!entry || !QProcess::startDetached(QStringLiteral("gio"),
                                           {QStringLiteral("launch"), QString::fromStdString(entry->string()),
                                            QString::fromStdString(video.string())}))
      QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(video.string())));
  };
  links.openLink = [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
  return links;
}

QWidget* makeTranscribeHomeCard(const PageContext& context, ui::NavigationState& nav) {
  const std::optional<PageServices> services = pageServices(context);
  if (!services) return nullptr;
  TranscriptStore* store = services->store;
  SpeechModels* models = services->models;
  const std::shared_ptr<ui::TranscribeQueue> adapter = services->adapter;
  const std::shared_ptr<meeting::MeetingSession> session = services->session;
  UserDefaults& defaults = context.defaults;
  // The adapter goes in twice, as a shared pointer and as an object, so the card can hold a share
  // in the object it works on.
  ui::TranscribeHomeCard::Deps deps{adapter,
                                    nav,
                                    *store,
                                    *adapter,
                                    {},
                                    transcripts::DayCalendar::current(services->delegate->interfaceLocale()),
                                    [] { return Date::now(); },
                                    {}};
  deps.meetingIdle = [session] {
    return !session || session->state().kind == meeting::MeetingSession::State::Kind::Idle;
  };
  // The queue is taken from the meetings now and kept as a pointer, while the spoken language is
  // read only when files are submitted.
  deps.chooseFiles = [&main = context.main, &defaults, store, queue = services->meetings->queue(),
                      models](std::function<void(transcripts::TranscribeIntake::Report)> then) {
    auto chosen = ui::chooseFilesToTranscribe(nullptr);
    // Cancelling is no failure: the report names no transcript and no problem, and `then` is not
    // called from here.
    if (!chosen)
      return transcripts::TranscribeIntake::Report{
          {}, std::nullopt, i18n(transcripts::TranscribeIntake::kIntakeTitle), false};
    return transcripts::TranscribeIntake::submit(chosen->first, spokenLanguage(defaults),
                                                 transcripts::TranscribeIntake::namesFrom(chosen->second),
                                                 intakePorts(main, defaults, *store, queue, models), std::move(then));
  };
  return new ui::TranscribeHomeCard(std::move(deps));
}

// Keeps only a reference to the context and looks up the services at each use, so the action can
// be made before the launch is finished.
std::function<void(const std::vector<fs::path>&, const std::string&)> transcribeFromMenu(const PageContext& context) {
  return [&context](const std::vector<fs::path>& files, const std::string& names) {
    const std::optional<PageServices> services = pageServices(context);
    if (!services) return;
    UserDefaults& defaults = context.defaults;
    // The Transcribe page with the first new transcript chosen; a problem in a plain alert.
    auto show = [&context, adapter = services->adapter](const transcripts::TranscribeIntake::Report& report) {
      // Without an interface the navigation is skipped, but a problem is still reported below.
      if (ui::Interface* kit = context.kit ? context.kit() : nullptr) {
        auto& window = kit->mainWindow();
        window.show(ui::SidebarItem::Transcribe);
        if (ui::NavigationState* nav = window.navigation(); nav && !report.ids.empty()) {
          // Only the first of several new transcripts is chosen. The project filter is reset
          // because it could hide that one, and `changed()` comes last so that whoever it tells
          // sees both changes.
          nav->pendingTranscript = report.ids.front().str();
          nav->resetProjectFilter();
          nav->changed();
        }
      }
      // A report can carry new transcripts and a problem at once, so the page has already been
      // shown when the alert opens. `exec` then holds this function until the alert is closed.
      if (!report.problem) return;
      QMessageBox box(QMessageBox::Warning, QStringLiteral("Dorvu"), QString::fromStdString(report.problemTitle));
      box.setInformativeText(QString::fromStdString(*report.problem));
      box.exec();
    };
    // `show` serves twice: submit gets a copy for later reports, and the report it returns at once
    // is shown just below. The copy also holds the adapter, which lives at least as long.
    const auto report = transcripts::TranscribeIntake::submit(
        files, spokenLanguage(defaults), transcripts::TranscribeIntake::namesFrom(names),
        intakePorts(context.main, defaults, *services->store, services->meetings->queue(), services->models), show);
    show(report);
  };
}

void registerTranscribePage(ui::PageRegistry& pages, const PageContext& context) {
  // Every call of the factory builds a page from the services of that moment, and answers null
  // while they are missing.
  pages.add(ui::SidebarItem::Transcribe, [&context](ui::NavigationState& nav) { return makePage(context, nav); });
}

}  // namespace dorvu::app
