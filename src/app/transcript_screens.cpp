/*
 * Builds the transcript detail view and everything it can call on, and shows it either in a window
 * of its own, one per transcript, or inside a page that asks for it. Both ways go through
 * makeView, which has services() fill a table of callbacks over the store, the meeting services,
 * the speech models, calendars, notes and translation. Changes travel back the other way: the
 * watch methods hook into those services, and changed() passes the news to the views still on
 * screen. Slow calendar and package work runs on detached threads, whose answers return through a
 * shared Answers object. Callbacks that use the screens themselves hold a weak token and do
 * nothing once the screens are gone.
 */
#include "app/transcript_screens.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QClipboard>
#include <QLocale>
#include <QProcess>
#include <QTime>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <QDateTime>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "app/app_delegate.h"
#include "app/app_projects.h"
#include "app/calendar_lookup.h"
#include "app/mail_programs.h"
#include "app/interface_language.h"
#include "app/main_loop.h"
#include "app/meeting_services.h"
#include "app/notes_services.h"
#include "app/transcribe_page.h"
#include "app/translation_services.h"
#include "ui/home/locale_text.h"
#include "ui/kit/interface_text.h"
#include "ui/settings/ai_cleanup_pane.h"
#include "subtitles/cloud_subtitle_translator.h"
#include "transcripts/speaker_finder.h"
#include "transcripts/speaker_runner.h"
#include "transcripts/transcription_queue.h"
#include "ai/claude_cleanup.h"
#include "ai/local_cleanup_engine.h"
#include "ai/setting_keys.h"
#include "engines/hand_placed_models.h"
#include "engines/model_locations.h"
#include "engines/notes_model.h"
#include "engines/speech_model.h"
#include "meeting/auto_notes_runner.h"
#include "meeting/commitments.h"
#include "meeting/meeting_notes.h"
#include "meeting/notes_runner.h"
#include "meeting/notes_sharing.h"
#include "meeting/notes_template.h"
#include "meeting/setting_keys.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "ui/notes/template_editor.h"
#include "ui/transcribe/transcribe_guide_overlay.h"
#include "ui/transcribe/transcribe_page.h"
#include "ui/projects/project_sheet_model.h"
#include <QDialog>
#include "app/setting_keys.h"
#include "app/share_picker.h"
#include "app/shell_helpers.h"
#include "app/speech_models.h"
#include "meeting/calendar_entry.h"
#include "meeting/user_calendars.h"
#include "modes/mode_preview_cache.h"
#include "platform/media/media_player.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/notification_names.h"
#include "storage/project_exporter.h"
#include "storage/project_library.h"
#include "storage/setting_keys.h"
#include "storage/transcript_store.h"
#include "subtitles/share_package.h"
#include "ui/detail/detail_widgets.h"
#include "ui/detail/notes_port.h"
#include "ui/detail/short_notes_port.h"
#include "ui/detail/transcript_detail_view.h"
#include "ui/kit/file_manager.h"
#include "ui/kit/theme.h"
#include "ui/main/navigation.h"

namespace dorvu::app {

namespace {

// The wait for the transcript store to load. Attempt 0 schedules attempt 1 after half a second and
// so on; attempt 120, about 60 seconds after the request, no longer schedules another, and the
// request is dropped.
constexpr double kRetrySeconds = 0.5;
constexpr int kAttempts = 120;

// A window that tells its owner when the user closes it.
class ScreenWindow final : public QWidget {
 public:
  // May be empty. It runs inside the close event, so the window must still exist when it returns;
  // the owner therefore posts the removal to the loop instead of destroying the window here.
  std::function<void()> closed;

 protected:
  void closeEvent(QCloseEvent* e) override {
    e->accept();
    if (closed) closed();
  }
};

// Translates the recorder's problem into the one the detail view knows, one to one by name. The
// switch has no default, and a kind it doesn't list falls through to CannotWrite, so a kind added
// to the recorder's enum needs a case here to be told apart.
ui::detail::MeetingProblem problemOf(audio::MeetingProblem::Kind k) {
  using K = audio::MeetingProblem::Kind;
  using P = ui::detail::MeetingProblem;
  switch (k) {
    case K::OthersStopped: return P::OthersStopped;
    case K::YouStopped: return P::YouStopped;
    case K::CannotWrite: return P::CannotWrite;
    case K::WaitingForPermission: return P::WaitingForPermission;
    case K::OthersNeedPermission: return P::OthersNeedPermission;
    case K::NoAudioFromOthers: return P::NoAudioFromOthers;
    case K::AudioSystemBusy: return P::AudioSystemBusy;
  }
  return P::CannotWrite;
}

}  // namespace

// A calendar thread may finish after the screens (and the loop they were given) are gone; its
// answer is then dropped instead of posted to a loop that no longer exists.
struct TranscriptScreens::Answers {
  // Guards `loop` and is held through the whole post. The destructor takes the same lock to clear
  // the pointer, so it waits for a post already under way, and a later one finds null and drops
  // its work.
  std::mutex mutex;
  RunLoop* loop = nullptr;
  void post(std::function<void()> work) {
    std::lock_guard lock(mutex);
    if (loop) loop->post(std::move(work));
  }
};

namespace {

// Calendar work waits for the calendar service or the file: off the interface thread, with its
// answer back on it. Work that throws answers `failed`.
template <typename Answers, typename Work, typename Done, typename Answer = std::invoke_result_t<Work&>>
void offThread(std::shared_ptr<Answers> answers, Work work, Done done, Answer failed = {}) {
  // `result` starts as the failed answer and is overwritten when `work` returns, so after a throw
  // `done` still runs, with the failed value. For a bool answer with no failed value given, that
  // is false. The thread is detached and nobody joins it, which is why `answers` is held by shared
  // pointer: it must outlive the screens if the work does. `work` runs on the new thread and
  // `done` on the loop, so anything touching the interface or the settings belongs in `done`.
  std::thread([answers = std::move(answers), work = std::move(work), done = std::move(done),
               result = std::move(failed)]() mutable {
    writeCalendarSafely("a calendar request", [&] { result = work(); });
    answers->post([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
  }).detach();
}

}  // namespace

// The loop is put into the shared answers before any view exists, so no request can start without
// a way back. Threads share the Answers object, not the screens.
TranscriptScreens::TranscriptScreens(Services services)
    : m_s(std::move(services)), m_answers(std::make_shared<Answers>()) {
  m_answers->loop = &m_s.loop;
}

// The order matters. Clearing the loop first cuts off the calendar and package threads, then the
// network observer goes, and the token is ended before the windows are destroyed, so that a
// callback set off by their destruction finds the screens gone and doesn't reach into a map that
// is being cleared.
TranscriptScreens::~TranscriptScreens() {
  {
    std::lock_guard lock(m_answers->mutex);
    m_answers->loop = nullptr;
  }
  if (m_networkObserver) NetworkReachability::shared().removeObserver(*m_networkObserver);
  m_alive.end();
  m_windows.clear();
}

// Null when the transcript has no window open. The pointer is borrowed: the map keeps ownership,
// and closing the window or deleting the transcript destroys it on a later turn of the loop.
QWidget* TranscriptScreens::window(const Uuid& id) const {
  auto it = m_windows.find(id);
  return it == m_windows.end() ? nullptr : it->second.window.get();
}

void TranscriptScreens::show(const Uuid& id, std::optional<ui::detail::SearchJump> jump) {
  open(id, std::move(jump), 0);
}

// Turns a request left in the navigation state into an open window. A transcript named there wins;
// with none named, the meeting session's current transcript is taken. A name that can't be read as
// an id doesn't fall back to the meeting: the answer is false and nothing opens.
bool TranscriptScreens::takeTranscribeRequest(ui::NavigationState& nav) {
  // Both are taken out of the state at once, whatever happens next, so the same request isn't
  // acted on again the next time this is asked.
  auto pending = std::exchange(nav.pendingTranscript, std::nullopt);
  auto jump = std::exchange(nav.pendingJump, std::nullopt);
  std::optional<Uuid> id;
  if (pending) id = Uuid::parse(*pending);
  if (!pending) {
    MeetingServices* meetings = m_s.meetings ? m_s.meetings() : nullptr;
    if (auto session = meetings ? meetings->session() : nullptr) id = session->meetingID();
  }
  if (!id) return false;
  std::optional<ui::detail::SearchJump> shownJump;
  // A jump belongs to one transcript. If it names another than the one about to be shown, it is
  // left out and the transcript opens without it.
  if (jump && jump->transcriptId == id->str()) shownJump = detailJump(*jump, *id);
  show(*id, std::move(shownJump));
  return true;
}

// Converts the navigation's jump, with its ids as text, into the detail view's own. An unreadable
// jump id is replaced by a random one, while an unreadable paragraph id leaves the target empty,
// so the jump still carries its query. The transcript comes from the caller, not from the jump's
// text.
ui::detail::SearchJump TranscriptScreens::detailJump(const ui::SearchJump& jump, const Uuid& transcript) {
  ui::detail::SearchJump j;
  j.id = Uuid::parse(jump.id).value_or(Uuid::random());
  j.transcriptID = transcript;
  j.query = jump.query;
  if (jump.paragraphId) j.target = Uuid::parse(*jump.paragraphId);
  j.inSummary = jump.inSummary;
  return j;
}

// Opens a window for the transcript, or brings forward the one it has. `attempt` counts the
// retries made while the store is loading; a fresh request starts at 0. The existing window is
// looked for again on each retry, so two requests made during loading still end in one window.
void TranscriptScreens::open(const Uuid& id, std::optional<ui::detail::SearchJump> jump, int attempt) {
  if (auto it = m_windows.find(id); it != m_windows.end() && it->second.window) {
    // Without a jump the open view is left where the user had it; an empty one isn't passed on.
    if (jump && it->second.view) it->second.view->detail().setJump(std::move(jump));
    // A window minimised since is brought back too.
    ui::bringWindowForward(it->second.window.get());
    return;
  }
  TranscriptStore* store = m_s.delegate.transcripts();
  std::weak_ptr<bool> alive = m_alive;
  if (!store || !store->isLoaded()) {
    // The retry copies the id and the jump, since the caller's are gone by then, and tests the
    // token, since the screens may be too.
    if (attempt < kAttempts)
      m_s.loop.after(kRetrySeconds, [this, alive, id, jump, attempt] {
        if (alive.lock()) open(id, jump, attempt + 1);
      });
    return;
  }
  auto stored = store->transcript(id);
  if (!stored) {
    DorvuLogger::shared().warn("TranscriptScreens: no stored transcript " + id.str());
    return;
  }
  auto window = std::make_unique<ScreenWindow>();
  window->setWindowTitle(QString::fromStdString(stored->shortTitle()));
  window->resize(1000, 820);
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  ui::detail::TranscriptDetail::Inputs inputs;
  inputs.transcript = id;
  inputs.jump = std::move(jump);
  // The view calls this from within its own action, and the window owns the view. Erasing the
  // entry at once would destroy the object whose code is still running.
  inputs.onDeleted = [this, alive, id] {
    // The window goes once the action that deleted the transcript has returned.
    m_s.loop.post([this, alive, id] {
      if (alive.lock()) m_windows.erase(id);
    });
  };
  inputs.onOpenTranscript = [this, alive](const Uuid& other) {
    if (alive.lock()) show(other);
  };
  // The window has no page of its own: the guide comes over it, the screen behind it.
  auto screen = std::make_shared<QPointer<QWidget>>();
  // The view doesn't exist yet while its inputs are being filled, so the guide's callback gets a
  // shared, empty holder that is set once the view is made. The QPointer in it turns null when the
  // view is destroyed, and the callback then does nothing. Any tab name other than "subtitles"
  // opens the how-to tab.
  inputs.onGuide = [this, alive, screen, id](const std::string& tab) {
    if (alive.lock() && *screen)
      showGuide(*screen, tab == "subtitles" ? ui::TranscribeGuideTab::Subtitles : ui::TranscribeGuideTab::HowTo, id);
  };
  // Can't be null here: makeView gives null only without a store, and the store was checked above.
  auto view = makeView(std::move(inputs), window.get());
  auto* shownView = view.get();
  *screen = shownView;
  // Ownership passes from the unique pointer to Qt's parent, the window. `shownView` stays as a
  // plain pointer, good for as long as the window in the same map entry.
  layout->addWidget(view.release());
  // Posted for the reason given at `closed`: the erase destroys the window, which is still
  // handling its close event at this point.
  window->closed = [this, alive, id] {
    m_s.loop.post([this, alive, id] {
      if (alive.lock()) m_windows.erase(id);
    });
  };
  window->show();
  window->raise();
  window->activateWindow();
  m_windows[id] = Shown{std::move(window), shownView};
  DorvuLogger::shared().info("TranscriptScreens: opened " + id.str());
}

// The single place where a detail view is made, for windows and pages alike. Calling services()
// here also attaches the change watchers, and each view gets a media player of its own. The view
// is noted in m_views so that changed() can reach it; the list doesn't own it. Null when there is
// no store, which callers must expect.
std::unique_ptr<ui::detail::TranscriptDetailView> TranscriptScreens::makeView(
    ui::detail::TranscriptDetail::Inputs inputs, QWidget* parent) {
  TranscriptStore* store = m_s.delegate.transcripts();
  if (!store) return nullptr;
  auto detail = std::make_unique<ui::detail::TranscriptDetail>(services(*store, parent), std::move(inputs),
                                                               media::makeMediaPlayer(m_s.loop));
  auto view = std::make_unique<ui::detail::TranscriptDetailView>(std::move(detail), parent);
  m_views.emplace_back(view.get());
  return view;
}

// Builds the same view for a page, which supplies what should happen on deletion and on opening
// another transcript, where a window would use the screens' own answers. Without a store the
// result is an empty DetailView.
ui::DetailView TranscriptScreens::pageView(const ui::DetailRequest& request, QWidget* parent) {
  ui::detail::TranscriptDetail::Inputs in;
  in.transcript = request.transcript;
  std::weak_ptr<bool> alive = m_alive;
  in.onGuide = [this, alive, onGuide = request.onGuide, over = QPointer<QWidget>(parent),
                id = request.transcript](const std::string& tab) {
    const auto which = tab == "subtitles" ? ui::TranscribeGuideTab::Subtitles : ui::TranscribeGuideTab::HowTo;
    // A page without a guide of its own (the Subtitles page) has it shown over its window.
    if (onGuide) onGuide(which);
    else if (alive.lock() && over) showGuide(over, which, id);
  };
  in.onDeleted = request.onDeleted;
  in.onOpenTranscript = request.onOpenTranscript;
  if (request.jump) in.jump = detailJump(*request.jump, request.transcript);
  std::unique_ptr<ui::detail::TranscriptDetailView> view = makeView(std::move(in), parent);
  if (!view) return {};
  // From here the Qt parent owns the view. The guarded pointer lets the returned jump function
  // outlive it: called after the page has destroyed the view, it does nothing.
  QPointer<ui::detail::TranscriptDetailView> shown(view.release());
  const Uuid transcript = request.transcript;
  // Lets the page move a view it already has to another place in the same transcript. Passing no
  // jump clears the present one.
  return ui::DetailView{shown, [shown, transcript](const std::optional<ui::SearchJump>& jump) {
                          if (!shown) return;
                          shown->detail().setJump(jump ? std::optional(detailJump(*jump, transcript)) : std::nullopt);
                        }};
}

// Lays the guide over the given widget and hands it what its buttons need. Does nothing without a
// store or a widget to cover.
void TranscriptScreens::showGuide(QWidget* over, ui::TranscribeGuideTab tab, std::optional<Uuid> about) {
  TranscriptStore* store = m_s.delegate.transcripts();
  if (!store || !over) return;
  UserDefaults& defaults = m_s.defaults;
  AppDelegate& delegate = m_s.delegate;
  auto meetings = m_s.meetings;
  const GuideLinks links = guideLinks();
  ui::TranscribeGuideServices services{*store, defaults};
  services.openFile = [&delegate] { delegate.chooseFilesToTranscribe(); };
  services.show = [&delegate](const Uuid& id) {
    if (InterfaceShell* shell = delegate.interfaceShell()) shell->showTranscript(id);
  };
  // Names the speech model for a language by following the queue's choice: the queue turns the
  // language and the user's chosen model into a model id, and the id is looked up among the known
  // models. If the meetings, the queue, the id or the model is absent, there is no name. The
  // services are looked up at each call, as they may come into being while the guide is open.
  services.modelName = [meetings, &defaults](const std::string& language) -> std::optional<std::string> {
    MeetingServices* m = meetings ? meetings() : nullptr;
    transcripts::TranscriptionQueue* queue = m ? m->queue() : nullptr;
    const auto id = queue ? queue->modelID(language, defaults.get(settings::kWhisperModel)) : std::nullopt;
    const auto model = id ? engines::WhisperModel::find(*id) : std::nullopt;
    return model ? std::optional(model->shortName()) : std::nullopt;
  };
  // Exports as SRT, with the names of the projects the transcript is filed in. Without a project
  // library the list is empty, and without an exporter the default export services are used, so
  // saving is still offered before the meetings exist.
  services.saveSubtitles = [meetings, &defaults](QWidget* parent, const Transcript& t) {
    MeetingServices* m = meetings ? meetings() : nullptr;
    std::vector<std::string> projects;
    if (ProjectLibrary* library = m ? m->projects() : nullptr)
      for (const auto& p : library->projects(t.id)) projects.push_back(p.name);
    ExportServices exports;
    if (ProjectExporter* exporter = m ? m->exporter() : nullptr) exports = exporter->services;
    return ui::exportTranscript(parent, t, TranscriptExporter::Format::Srt, false, defaults, projects, exports, {});
  };
  services.playerInstalled = links.playerInstalled;
  services.openWith = links.openWith;
  services.openLink = links.openLink;
  services.about = about;
  ui::showTranscribeGuide(over, tab, std::move(services));
}

// Fills the notes part of the table. The whole port is assigned first and its single callbacks are
// set afterwards through a reference; the other order would have them overwritten. Most callbacks
// hold references to `notes` and the settings, so both must outlast the views that use them.
void TranscriptScreens::wireNotes(ui::detail::DetailServices& s, NotesServices& notes, QWidget* dialogParent) {
  UserDefaults& defaults = m_s.defaults;
  auto& templates = notes.templates();
  s.notes = ui::detail::notesPort({notes.runner(), templates, notes.cloud(), s.store, defaults,
                                   [&notes] { return notes.writesOnThisComputer(); }, &notes.autoNotes(),
                                   &notes.sharing(), &notes.asker(), &notes.askRequests()});
  ui::detail::NotesPort& port = s.notes;
  QPointer<QWidget> parent(dialogParent);
  // The dialog deletes itself on closing, which is why nothing keeps the pointer. Its parent is
  // held by a guarded pointer, so a call made after the parent is gone opens a dialog without one.
  port.editTemplates = [&templates, parent](const std::string& language) {
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(ui::qi18nc("Window title", "Notes Templates"));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ui::NotesTemplatesView(
        templates, language, [dialog] { dialog->close(); }, dialog));
    dialog->resize(ui::NotesTemplatesView::kWidth, ui::NotesTemplatesView::kHeight);
    dialog->setModal(true);
    dialog->show();
  };
  // Answers with a sentence and a button label, or nothing. An installed model is checked first
  // and leads to the hint about switching it on. Otherwise a model is picked for this computer's
  // hardware, and with none recommended there is no offer. The last two cases differ in whether
  // that model can be downloaded.
  port.onThisComputerOffer = [&defaults]() -> std::optional<std::pair<std::string, std::string>> {
    const std::string open = i18nc("Button", "Open Notes Settings");
    if (installedNotesModel(defaults))
      return std::make_pair(
          i18nc("Transcript notes: the offer of the notes model",
                "Or let the model on this computer write them: turn on \"Write notes on this computer\"."),
          open);
    const auto pick = engines::LocalModelPick::pick(LocalHardware::current(), engines::LocalModel::catalogue());
    if (!pick.recommended) return std::nullopt;
    // Before a download is published, the way in is its file put in place by hand.
    if (!pick.recommended->model.downloadable())
      return std::make_pair(
          i18nc("Transcript notes: the offer of the notes model",
                // TRANSLATORS: %1 is the name of a notes model.
                "Or have them written on this computer: %1 suits it. Notes Settings show where to put "
                "its file; then it is free and offline.",
                pick.recommended->model.name),
          open);
    return std::make_pair(
        i18nc("Transcript notes: the offer of the notes model",
              // TRANSLATORS: %1 is the name of a notes model, %2 the size of its download in GB ("2.5").
              "Or have them written on this computer: %1 suits it, a %2 GB download, then free and "
              "offline.",
              pick.recommended->model.name, ui::oneDecimalText(pick.recommended->model.build.sizeGB, shownLocale())),
        open);
  };
  auto openPage = m_s.openPage;
  port.openNotesSettings = [openPage] {
    // A page made by this opening starts on its Notes tab; one already on screen switches to it.
    ui::AiCleanupPane::requestedTab() = ui::AiTab::Notes;
    if (openPage) openPage("aiCleanup");
    NotificationCenter::defaultCenter().post(ui::dorvuOpenNotesTab);
  };
  port.online = [] { return NetworkReachability::shared().isOnline(); };
  port.onComputerLacks = [&notes, &defaults]() -> std::optional<std::string> {
    // Any language the server serves tells whether the server was found.
    const bool serverFound = notes.shortNotesAvailability("en") != ai::LocalCleanupAvailability::DeviceNotEligible;
    return ui::detail::TranscriptDetail::notesOnComputerLacks(serverFound, installedNotesModel(defaults).has_value(),
                                                              defaults.get(settings::kNotesOnThisComputer));
  };
  s.copyNotes = [&defaults](const TranscriptSummary& summary) { copyNotesToClipboard(summary, defaults); };
  s.nameOwnActions = [](const std::string& text, const std::optional<std::string>& name) {
    return name ? meeting::Commitments::nameOwnActions(text, *name) : text;
  };
  s.shortNotes = ui::detail::shortNotesPort(
      {notes.shortNotes(), s.store,
       [&notes](const std::string& language) { return notes.shortNotesAvailability(language); },
       [&notes] { return notes.notesModelMissing(); }});
  // Set after the port is assigned, since the assignment would replace it. Stays unset while there
  // are no speech models.
  if (SpeechModels* models = m_s.models ? m_s.models() : nullptr) s.shortNotes.notesModels = &models->notesStore();
  watchNotes(notes);
}

void TranscriptScreens::watchNotes(NotesServices& notes) {
  // services() runs for each view made, and so does this. Without the check every new view would
  // wrap the listeners once more: after three views one change would refresh all of them three
  // times.
  if (m_watched == &notes) return;
  m_watched = &notes;
  // The runners tell one listener each; every open screen follows them through this one.
  auto fanOut = [this](std::function<void()> previous) {
    return [this, alive = std::weak_ptr<bool>(m_alive), previous = std::move(previous)] {
      if (previous) previous();
      if (alive.lock()) changed();
    };
  };
  notes.runner().onChange = fanOut(notes.runner().onChange);
  notes.autoNotes().onChange = fanOut(notes.autoNotes().onChange);
  notes.sharing().onChange = fanOut(notes.sharing().onChange);
  notes.templates().onChange = fanOut(notes.templates().onChange);
  notes.shortNotesChanged = fanOut(notes.shortNotesChanged);
  // Made once, even if other notes services are watched later, because the network state is shared
  // by the whole program. The handle is kept so that the destructor can take the observer off.
  if (!m_networkObserver)
    m_networkObserver = NetworkReachability::shared().observe([this, alive = std::weak_ptr<bool>(m_alive)] {
      if (alive.lock()) changed();
    });
}

// Guarded like watchNotes, as it too is called for each view. These services accept several
// observers, so there is no earlier listener to carry along.
void TranscriptScreens::watchTranslation(TranslationServices& translation) {
  if (m_watchedTranslation == &translation) return;
  m_watchedTranslation = &translation;
  // The Translate menus show how far a run has come and what it refused. The services may end
  // after the screens: the observers stay and find the screens gone.
  auto follow = [this, alive = m_alive.weak()] {
    if (isAlive(alive)) changed();
  };
  translation.translator().addObserver(follow);
  translation.subtitles().addObserver(follow);
}

// Tells the views still alive that something in the services has changed. Entries whose view has
// been destroyed are dropped here, so the list is tidied on a change and not when a view closes.
void TranscriptScreens::changed() {
  std::erase_if(m_views, [](const auto& view) { return !view; });
  // A screen may close while another follows the change: each is looked at when its turn comes.
  const auto views = m_views;
  for (const auto& view : views)
    if (view) view->detail().servicesChanged();
}

// Builds the table of callbacks for one view. Parts that rest on the meeting services are left at
// their defaults while those don't exist, so a view made early lacks them. Callbacks that look the
// services up when called, such as `meeting`, do pick them up later. The dialogs get
// `dialogParent` as their parent.
ui::detail::DetailServices TranscriptScreens::services(TranscriptStore& store, QWidget* dialogParent) {
  using namespace ui::detail;
  DetailServices s{store};
  s.defaults = &m_s.defaults;
  s.dictionary = m_s.delegate.dictionary();
  MeetingServices* meetings = m_s.meetings ? m_s.meetings() : nullptr;
  if (meetings) {
    s.queue = meetings->queue();
    // The listener is wrapped once per queue, as in watchNotes; the remembered pointer tells
    // whether this queue has been done.
    if (s.queue && m_watchedQueue != s.queue) {
      m_watchedQueue = s.queue;
      // The progress card follows the queue's stage.
      s.queue->onChange = [this, alive = std::weak_ptr<bool>(m_alive), previous = s.queue->onChange] {
        if (previous) previous();
        if (alive.lock()) changed();
      };
    }
    if (transcripts::SpeakerRunner* speakers = meetings->speakers()) {
      if (m_watchedSpeakers != speakers) {
        m_watchedSpeakers = speakers;
        // The More menu's "finding speakers" state follows the runner.
        speakers->onChange = [this, alive = std::weak_ptr<bool>(m_alive), previous = speakers->onChange] {
          if (previous) previous();
          if (alive.lock()) changed();
        };
      }
      // Only while the user lets the program tell voices apart.
      s.speakers.canFindAgain = [speakers, &defaults = m_s.defaults](const Transcript& t) {
        return defaults.get(settings::kMeetingFindSpeakers) && speakers->canRun(t);
      };
      // Said where the voices are shown, not only in the log.
      s.speakers.unavailable = [&defaults = m_s.defaults]() -> std::optional<std::string> {
        const auto folder = engines::ModelLocations::standard().modelsFolder / "speakers";
        if (transcripts::SpeakerFinder::modelsPresent(folder)) return std::nullopt;
        if (defaults.get(settings::kLocalModeEnabled)) return i18n(transcripts::kLocalModeWithoutSpeakerModels);
        // A finished meeting was to fetch them: without them here, the fetch failed.
        if (defaults.get(settings::kMeetingFindSpeakers)) return i18n(transcripts::kSpeakerModelsUnavailable);
        return std::nullopt;
      };
      s.speakers.isFinding = [speakers](const Uuid& id) { return speakers->isRunning(id); };
      s.speakers.find = [speakers](const Transcript& t, std::function<void(const std::string&)> failed) {
        speakers->run(t, std::move(failed));
      };
    }
    s.savedVoices = meetings->voices();
    s.voiceNaming = meetings->voiceNaming();
    s.projects = meetings->projects();
    if (s.projects)
      s.fileTranscript = [library = s.projects, &store, &defaults = m_s.defaults](const Uuid& transcript,
                                                                                  const Project& project) {
        transcripts::ProjectFiling::fileTranscript(transcript, project, filingServices(*library, store, defaults));
      };
    s.exporter = meetings->exporter();
    // The project library is asked for again when the sheet is opened, and without one nothing
    // happens. The parent is guarded, since the view may have closed by then.
    s.newProject = [meetings, &defaults = m_s.defaults,
                    parent = QPointer<QWidget>(dialogParent)](const Uuid& transcript) {
      if (ProjectLibrary* library = meetings->projects())
        openProjectSheet(ui::ProjectEdit::newProject(transcript), *library, meetings, defaults, parent);
    };
  }
  auto meetingsOf = m_s.meetings;
  // Takes a fresh snapshot of the live meeting at each call. It holds a copy of the lookup
  // function, not a session, so a view made before a meeting session exists still sees it later.
  // With no session the default snapshot is returned.
  s.meeting = [meetingsOf]() {
    LiveMeeting m;
    MeetingServices* services = meetingsOf ? meetingsOf() : nullptr;
    auto session = services ? services->session() : nullptr;
    if (!session) return m;
    using K = meeting::MeetingSession::State::Kind;
    const auto& state = session->state();
    switch (state.kind) {
      case K::Idle: m.phase = LiveMeeting::Phase::Idle; break;
      case K::Starting: m.phase = LiveMeeting::Phase::Starting; break;
      case K::Recording: m.phase = LiveMeeting::Phase::Recording; break;
      case K::Stopping: m.phase = LiveMeeting::Phase::Stopping; break;
    }
    // An idle session's id isn't passed on, so a view doesn't take its transcript for the one
    // being recorded.
    if (state.kind != K::Idle) m.id = state.id;
    m.since = state.since;
    // The view shows one problem, so the last in the session's list is taken.
    if (!session->problems().empty()) m.problem = problemOf(session->problems().back().kind);
    m.waitingForModel = session->waitingForModel();
    m.modelFailed = session->modelFailed();
    return m;
  };
  // The windows' own toggle, as the pages post it: reading aloud goes on and nothing is offered.
  s.toggleMeeting = [] { NotificationCenter::defaultCenter().post(notifications::dorvuToggleMeeting); };
  auto modelsOf = m_s.models;
  // During a meeting the change goes to its controller, so that it applies to the recording under
  // way. Otherwise, and also if a running meeting has no controller, the language is treated as
  // picked in the speech models. With neither at hand the choice is ignored.
  s.chooseMeetingLanguage = [meetingsOf, modelsOf](const std::string& code) {
    MeetingServices* services = meetingsOf ? meetingsOf() : nullptr;
    const bool running = services && services->session() && services->session()->meetingID();
    if (running && services->controller()) services->controller()->changeLanguage(code);
    else if (auto* models = modelsOf ? modelsOf() : nullptr) models->languagePicked(code, false);
  };

  RunLoop& loop = m_s.loop;
  std::shared_ptr<Answers> answers = m_answers;
  UserDefaults& defaults = m_s.defaults;
  // Here and in the calendar callbacks below, the options are read from the settings while the
  // lambda is built, on the calling thread, and the transcript is copied. The worker therefore
  // touches neither the settings nor the caller's data. The options are moved out when used, so
  // each piece of work can run just once.
  s.calendar.find = [answers, &defaults](const Transcript& t, std::function<void(bool)> done) {
    offThread(
        answers,
        [options = calendarOptions(defaults), t]() mutable {
          return meeting::UserCalendars(std::move(options)).entry(t).has_value();
        },
        std::move(done));
  };
  s.calendar.add = [answers, &defaults](const Transcript& t, bool allowSync,
                                        std::function<void(ui::detail::CalendarPort::Added)> done) {
    offThread(
        answers,
        [options = calendarOptions(defaults), t, allowSync, answers, &defaults]() mutable {
          // A calendar made now is kept by its id, so the next entry goes into it (on the
          // interface thread, while the screens last).
          options.storeCalendarId = [answers, &defaults](const std::string& id) {
            answers->post([&defaults, id] { defaults.put(settings::kDorvuCalendarID, id); });
          };
          ui::detail::CalendarPort::Added out;
          auto added = meeting::UserCalendars(std::move(options)).addEntry(t, allowSync);
          // An Added with nothing set means success. A refusal because the calendar would sync
          // goes into its own field, with the short text from the error, so the caller can tell a
          // question for the user from a real failure, which carries its message in `failure`.
          if (added) return out;
          if (added.error().is(meeting::CalendarEntryError::WouldSync)) out.wouldSyncIn = added.error().shortForm;
          else out.failure = added.error().message;
          return out;
        },
        std::move(done),
        ui::detail::CalendarPort::Added{i18nc("Error message", "The calendar entry could not be written."),
                                        std::nullopt});
  };
  s.calendar.update = [answers, &defaults](const Transcript& t) {
    offThread(
        answers,
        [options = calendarOptions(defaults), t]() mutable {
          return meeting::UserCalendars(std::move(options)).refreshEntry(t);
        },
        [](bool) {});
  };
  // Returns true merely to give offThread an answer to carry. `done` ignores it, so the caller
  // hears that the attempt is over even when the removal failed.
  s.calendar.remove = [answers, &defaults](const Transcript& t, std::function<void()> done) {
    offThread(
        answers,
        [options = calendarOptions(defaults), t]() mutable {
          meeting::UserCalendars(std::move(options)).removeEntry(t);
          return true;
        },
        [done = std::move(done)](bool) {
          if (done) done();
        });
  };
  // startDetached answers false when the program can't be started, for instance because it isn't
  // installed; then the calendar file itself is handed to whatever the desktop opens such files
  // with.
  s.calendar.show = [](const Transcript&) {
    // The desktop's calendar program shows the program's own calendar beside the others.
    if (!QProcess::startDetached(QStringLiteral("gnome-calendar"), {}))
      QDesktopServices::openUrl(QUrl::fromLocalFile(
          QString::fromStdString((paths::dataFolder() / meeting::CalendarEntry::kFileName).string())));
  };

  if (SpeechModels* models = m_s.models ? m_s.models() : nullptr) {
    s.models.isInstalled = [models](const std::string& id) { return models->isInstalled(id); };
    s.models.handPlaced = [] { return engines::usableHandPlacedIDs(); };
    s.models.isDownloading = [models](const std::string& id) { return models->fetcher().downloading().count(id) > 0; };
    s.models.dictationDownload = [models] { return models->dictationDownload(); };
    s.models.fetch = [models](const std::string& id, const std::string& note, std::function<void(bool)> done) {
      models->fetcher().fetch(id, note, false, [done = std::move(done)](bool ok) {
        if (done) done(ok);
      });
    };
  }

  // The package may still be made as the program ends: its answer goes through the screens'
  // shared answers, which stop reaching the loop once the screens are gone.
  s.package.make = [answers = m_answers](const std::filesystem::path& film, const std::string& name,
                                         std::vector<subtitles::SharePackage::Language> languages,
                                         const std::filesystem::path& parent, bool picture,
                                         std::function<void(std::optional<std::filesystem::path>, std::string)> done) {
    std::thread([answers, film, name, languages = std::move(languages), parent, picture, done = std::move(done)] {
      subtitles::SharePackage::Options options;
      options.films = picture;
      options.language = "en";
      options.translated = languages.size() > 1;
      auto made = subtitles::SharePackage::make(film, name, languages, parent, options);
      std::optional<std::filesystem::path> folder;
      std::string error;
      if (made) folder = *made;
      else error = made.error().message;
      answers->post([done, folder, error] { done(folder, error); });
    }).detach();
  };

  if (NotesServices* notes = meetings ? meetings->notes() : nullptr) {
    wireNotes(s, *notes, dialogParent);
    // Made with the first view that has notes and then shared by the later ones. The screens own
    // it and the port holds a plain pointer. The project library is looked up when it is needed,
    // not stored.
    if (!m_mailTargets)
      m_mailTargets =
          std::make_unique<ui::MailTargets>(m_s.defaults, desktopMailPorts([meetingsOf]() -> ProjectLibrary* {
                                              MeetingServices* services = meetingsOf ? meetingsOf() : nullptr;
                                              return services ? services->projects() : nullptr;
                                            }));
    s.notes.mailTargets = m_mailTargets.get();
  }
  // A translation port supplied with the services takes precedence over the meetings' own. In that
  // case no subtitle translator is set and no translation observer is added here.
  if (m_s.translation) {
    s.translation = m_s.translation();
  } else if (TranslationServices* translation = meetings ? meetings->translation() : nullptr) {
    s.translation =
        detailTranslationPort(translation->translator(), translation->backend(), translation->selectionBackend());
    s.subtitleTranslator = &translation->subtitles();
    watchTranslation(*translation);
  }

  // An export names the user's own actions after this name, with or without the notes' services.
  s.firstName = [&defaults = m_s.defaults] { return meeting::Commitments::userFirstName(defaults); };
  s.exportServices = transcriptExportServices();
  s.dialogs = desktopDialogs(dialogParent);
  s.copyText = [](const std::string& text) { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); };
  s.share = [](const std::string& text) { showSharePicker(text); };
  s.reveal = [](const std::filesystem::path& path) { ui::revealInFileManager(path.string()); };
  s.fileManager = {[](const std::vector<std::filesystem::path>& files) { ui::revealInFileManager(files); },
                   [](const std::filesystem::path& folder) { ui::openFolder(folder); }, [] { ui::beep(); }};
  s.openURL = [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
  // Same pattern as the calendar program: try the mixer first, and open the desktop's sound
  // settings if it can't be started.
  s.openSoundSettings = [] {
    // The sound server's own volume control shows which programs play where.
    if (!QProcess::startDetached(QStringLiteral("pavucontrol"), {}))
      QDesktopServices::openUrl(QUrl(QStringLiteral("settings://sound")));
  };
  s.reportProblem = [](const Uuid& id) {
    NotificationCenter::defaultCenter().post(notifications::dorvuReportTranscription, id);
  };
  s.after = [&loop](double seconds, std::function<void()> work) { loop.after(seconds, std::move(work)); };
  s.reducedMotion = [] { return ui::Theme::shared().reducesMotion(); };
  s.now = [] { return Date::now(); };
  // The times and the day are written in the locale of the language the interface shows, which a
  // choice made since the start does not change.
  s.timeText = [](Date d) {
    const auto at =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(d.unixSeconds())));
    return ui::shortTime(at, shownLocale());
  };
  s.interfaceLanguage = [] { return interface_text::language(); };
  return s;
}

}  // namespace dorvu::app
