/*
 * Builds the application's detail screen and Transcribe page over a RenderWorld, with services
 * that answer at once or do nothing, and hands them to the pass to be drawn. Each shoot function
 * keeps its view, timers and any store of its own in a Held, which outlives the drawing and then
 * takes them down in order. The live meeting, navigation and settings belong to the world, so a
 * change made for one picture lasts until something sets it again. Time comes from the world's
 * clock and is written in UTC, so the machine's clock and zone do not enter through these
 * services.
 */
#include "ui/render/render_views.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "ai/local_cleanup_engine.h"
#include "ai/setting_keys.h"
#include "dictionary/dictionary_store.h"
#include "meeting/commitment_index.h"
#include "meeting/example_meeting.h"
#include "meeting/last_time.h"
#include "meeting/notes_template.h"
#include "meeting/setting_keys.h"
#include "meeting/voice_profiles.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "ui/detail/transcript_detail.h"
#include "ui/detail/transcript_detail_view.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/main/main_window.h"
#include "ui/main/navigation.h"
#include "ui/meeting/meeting_record_controls.h"
#include "ui/meeting/meeting_panel.h"
#include "ui/meeting/meeting_prompt_card.h"
#include "ui/meeting/voice_namer.h"
#include "ui/meeting/voice_naming_controller.h"
#include "ui/notes/commitments_views.h"
#include "ui/notes/follow_up_sheet.h"
#include "ui/notes/last_time_card.h"
#include "ui/notes/mail_targets.h"
#include "ui/notes/template_editor.h"
#include "ui/projects/project_sheet.h"
#include "ui/projects/project_sheet_model.h"
#include "ui/render/render_samples.h"
#include "ui/render/render_world.h"
#include "ui/render/still_player.h"
#include "subtitles/subtitle_session.h"
#include "ui/setting_keys.h"
#include "ui/subtitles/subtitles_page.h"
#include "ui/transcribe/meetings_calendar_view.h"
#include "ui/transcribe/search_results_view.h"
#include "ui/transcribe/setting_keys.h"
#include "ui/transcribe/transcribe_home_card.h"
#include "ui/transcribe/transcribe_page.h"
#include "ui/transcript/transcript_pane_view.h"
#include "ui/transcript/transcript_text_view.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui::render {

namespace fs = std::filesystem;
using Kind = Transcript::Status::Kind;

// ---- Services the views are given ----

Held::~Held() {
  // The order matters. The timers' owner goes first, which drops delayed work that could still
  // reach the view; the view goes before the store it was built over. Once the store has drained,
  // events already posted to this thread are delivered while it still exists, and only then is it
  // destroyed.
  timers.reset();
  view.reset();
  if (scratch) scratch->drained().wait();
  QApplication::processEvents();
  scratch.reset();
  QApplication::processEvents();
}

// The owner is the timer's context, so work still waiting when it is destroyed does not run. The
// owner itself must exist whenever the returned function is called. Seconds become whole
// milliseconds: 0.25 gives 250.
std::function<void(double, std::function<void()>)> timersOn(QObject* owner) {
  return [owner](double seconds, std::function<void()> work) {
    QTimer::singleShot(int(seconds * 1000), owner, std::move(work));
  };
}

// Takes the time of day from the seconds since midnight UTC: 49530 gives 13 hours and 45 minutes,
// written "13:45", with the last 30 seconds dropped.
std::string utcClock(Date d) {
  const auto secs = int64_t(d.unixSeconds()) % 86400;
  char b[8];
  std::snprintf(b, sizeof b, "%02d:%02d", int(secs / 3600), int(secs / 60 % 60));
  return b;
}

// The zone is fixed to agree with utcClock; with the machine's own zone a record near midnight
// could fall under another day than its printed time suggests.
transcripts::DayCalendar renderCalendar(const RenderWorld& w) {
  transcripts::DayCalendar c;
  c.locale = w.appLocale();
  c.zone = TimeZone::fixed(0);
  c.firstWeekday = 2;
  return c;
}

// The closures hold the world by reference and read it when called, so a view sees a later change
// of `live`, `clock` or `language`; the world and the store must therefore outlive the view.
// Actions are empty and questions return -1 at once, so no dialog can hold up a run.
DetailServices detailServices(RenderWorld& w, TranscriptStore& store, QObject* timers) {
  DetailServices s{store};
  s.defaults = w.defaults.get();
  s.dictionary = w.dictionary.get();
  s.savedVoices = w.voices.get();
  s.voiceNaming = w.naming.get();
  s.projects = w.projects.get();
  s.meeting = [&w] { return w.live; };
  s.toggleMeeting = [] {};
  s.chooseMeetingLanguage = [](const std::string&) {};
  s.dialogs.alert = [](const std::string&, const std::string&) {};
  s.dialogs.ask = [](const std::string&, const std::string&, const std::vector<std::string>&) { return -1; };
  s.copyText = [](const std::string&) {};
  s.share = [](const std::string&) {};
  s.reveal = [](const fs::path&) {};
  s.reportProblem = [](const Uuid&) {};
  s.after = timersOn(timers);
  s.reducedMotion = [] { return true; };
  s.now = [&w] { return w.clock; };
  s.timeText = utcClock;
  s.interfaceLanguage = [&w] { return w.language; };
  // Decided once, when the services are built, unlike the closures that read the world at each
  // call.
  if (w.translates) {
    s.translation.availability = [](const std::string&, const std::string&) { return 0; };
    s.translation.canTranslate = [] { return true; };
  }
  UserDefaults* defaults = w.defaults.get();
  s.firstName = [defaults]() -> std::optional<std::string> {
    auto name = defaults->get(settings::kUserFirstName);
    return name.empty() ? std::nullopt : std::optional(name);
  };
  // Short notes on this computer answer as the developer setting says, whatever is installed.
  s.shortNotes.notesModelWanted = [] { return false; };
  s.shortNotes.isRunning = [](const Uuid&) { return false; };
  s.shortNotes.availability = [defaults](const std::string&) {
    // A setting that names no known availability counts as ModelNotReady.
    return ai::localCleanupAvailabilityFromRaw(defaults->get(settings::kDebugLocalCleanupAvailability))
        .value_or(ai::LocalCleanupAvailability::ModelNotReady);
  };
  return s;
}

// Sets the record's id and the three callbacks itself, replacing whatever the caller put there;
// the other inputs, such as a search jump, pass through. The model receives the id and not the
// record, so `store` must be one that holds it. The record passed in only supplies the player's
// duration.
std::unique_ptr<TranscriptDetailView> makeDetail(RenderWorld& w, TranscriptStore& store, const Transcript& t,
                                                 QObject* timers, TranscriptDetail::Inputs in) {
  in.transcript = t.id;
  in.onDeleted = [] {};
  in.onGuide = [](const std::string&) {};
  in.onOpenTranscript = [](const Uuid&) {};
  auto model = std::make_unique<TranscriptDetail>(detailServices(w, store, timers), std::move(in),
                                                  std::make_unique<StillPlayer>(t.duration));
  return std::make_unique<TranscriptDetailView>(std::move(model));
}

// The detail screen of a record as the run's store holds it.
void shootDetail(Pass& p, const std::string& stem, const Transcript& t, QSize size, TranscriptDetail::Inputs in,
                 std::function<void(QWidget&)> prepare) {
  Held held;
  held.view = makeDetail(p.world, *p.world.store, t, held.timers.get(), std::move(in));
  p.shoot(stem, *held.view, size, std::move(prepare));
}

// The detail screen of a changed copy of a record, kept in a store of its own so that the run's
// record stays as it is for the later scenes.
void shootCopy(Pass& p, const std::string& stem, const Transcript& copy, QSize size, TranscriptDetail::Inputs in,
               std::function<void(QWidget&)> prepare) {
  RenderWorld& w = p.world;
  Held held;
  // A random folder for each call keeps two copies from meeting in the same files.
  held.scratch =
      std::make_unique<TranscriptStore>(TranscriptStore::Deps{*w.main, w.dataFolder / "scenes" / Uuid::random().str(),
                                                              [&w] { return std::optional(w.key); }, *w.log},
                                        false);
  // The copy has to be in the store before the view is built, since the detail model is given only
  // its id.
  held.scratch->save(copy);
  held.view = makeDetail(w, *held.scratch, copy, held.timers.get(), std::move(in));
  p.shoot(stem, *held.view, size, std::move(prepare));
}

// Exact match, first one wins, null when there is none. The result points at the list's element
// and not at a copy, so do not keep it across changes to the store.
const Transcript* titled(RenderWorld& w, const std::string& title) {
  for (const auto& t : w.store->transcripts())
    if (t.title == title) return &t;
  return nullptr;
}

// Counts the start back from the world's clock: with the clock at 1000 and `secondsAgo` 90 the
// meeting began at 910, and a view reading that clock finds 90 seconds elapsed. The state stays
// for later scenes until it is replaced.
void setRecording(RenderWorld& w, const Uuid& id, double secondsAgo, std::optional<MeetingProblem> problem) {
  w.live = LiveMeeting{
      LiveMeeting::Phase::Recording, id, Date::fromUnix(w.clock.unixSeconds() - secondsAgo), problem, {}, {}};
}
// Replaces the whole meeting, so the id, start and problem from setRecording go together.
void setIdle(RenderWorld& w) { w.live = LiveMeeting{}; }

// ---- The Transcribe page ----

std::function<std::function<void()>(double, std::function<void()>)> cancellableTimersOn(QObject* owner) {
  // Like timersOn, but each call returns a function that cancels the wait. The timer is a child of
  // the owner and goes with it.
  return [owner](double seconds, std::function<void()> work) -> std::function<void()> {
    auto* timer = new QTimer(owner);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, work = std::move(work)] {
      work();
      // Deferred because this runs inside the timer's own signal, where deleting it directly would
      // pull it from under the caller.
      timer->deleteLater();
    });
    timer->start(int(seconds * 1000));
    // Becomes null once the timer is gone, so cancelling after it fired or after its owner was
    // destroyed does nothing.
    QPointer<QTimer> guard(timer);
    return [guard] {
      if (guard) guard->deleteLater();
    };
  };
}

// Draws the whole page over the given store, or the run's own when the setup names none. `held` is
// declared first and so destroyed last, after the local share of the queue; the shared pointer
// passed in the page's dependencies lets the page keep the queue until then.
void shootPage(Pass& p, const std::string& stem, QSize size, const PageSetup& setup) {
  RenderWorld& w = p.world;
  Held held;
  TranscriptStore& store = setup.store ? *setup.store : *w.store;
  auto queue = std::make_shared<IdleQueue>();
  NavigationState& nav = *w.nav;
  // Navigation is shared by the run, so both values are written every time, even when empty;
  // otherwise an earlier picture's selection or filter would carry over.
  nav.transcribeSelection = setup.selection ? std::optional(setup.selection->str()) : std::nullopt;
  nav.projectFilter = setup.filter;
  TranscribePaneDeps pane{store, *queue, *w.defaults, nav};
  pane.projects = w.projects.get();
  pane.after = cancellableTimersOn(held.timers.get());
  pane.now = [&w] { return w.clock; };
  pane.calendar = renderCalendar(w);
  pane.meetingIdle = [&w] { return w.live.phase == LiveMeeting::Phase::Idle; };
  pane.toggleMeeting = [] {};
  pane.offerForChosenLanguage = [](const std::string&) {};
  pane.installExample = []() -> std::optional<Transcript> { return std::nullopt; };
  pane.translationStatus = [](const std::string&, const std::string&, std::function<void(TranslationStatus)> done) {
    done(TranslationStatus::Ready);
  };
  pane.translationNotOfferedReason = [] {
    return std::optional<std::string>(i18n("Not available on this computer yet"));
  };
  pane.modelShortName = [](const std::string& id) -> std::optional<std::string> {
    // Searching backwards from position 0 tests the prefix only; any other id has no short name.
    if (id.rfind("revovuvavo", 0) == 0) return std::string("Parakeet");
    return std::nullopt;
  };
  pane.revealFolder = [](const fs::path&) {};
  pane.calendarEntryUpdate = [](const Transcript&) {};
  TranscribePageDeps deps{pane, queue};
  QObject* timers = held.timers.get();
  deps.detail = [&w, &store, timers](const DetailRequest& request, QWidget* parent) -> DetailView {
    // A record the store does not hold gives an empty detail instead of a view.
    const auto t = store.transcript(request.transcript);
    if (!t) return {};
    TranscriptDetail::Inputs in;
    if (request.jump) {
      auto target = request.jump->paragraphId ? Uuid::parse(*request.jump->paragraphId) : std::nullopt;
      in.jump =
          detail::SearchJump{Uuid::random(), request.transcript, request.jump->query, target, request.jump->inSummary};
    }
    auto view = makeDetail(w, store, *t, timers, std::move(in));
    view->setParent(parent);
    // The Qt parent now owns the view, so the unique_ptr has to let go of it or it would be
    // deleted twice. Later jumps are ignored, as the picture needs only the one passed in at the
    // start.
    return DetailView{view.release(), [](const std::optional<SearchJump>&) {}};
  };
  deps.fetchEvents = [](double, double, std::function<void(std::vector<CalendarEvent>)> done) { done({}); };
  deps.playerInstalled = [](const std::string&) { return false; };
  deps.openWith = [](const std::string&, const fs::path&) {};
  deps.openLink = [](const std::string&) {};
  auto page = std::make_unique<TranscribePage>(std::move(deps));
  if (!setup.search.empty()) page->model().setSearch(setup.search);
  held.view = std::move(page);
  // The refresh runs as the prepare step, after the page has first settled. The cast holds because
  // the view was made as a TranscribePage just above.
  p.shoot(stem, *held.view, size, [](QWidget& v) { static_cast<TranscribePage&>(v).refreshNow(); });
  // Only the filter is cleared here; the selection stays in the navigation until it is next set.
  nav.projectFilter.reset();
}

void showsCalendar(RenderWorld& w, bool on) { w.defaults->put(settings::kTranscribeShowsCalendar, on); }

// Resolves the colour once, for the appearance in force at construction, so a backdrop has to be
// made anew for the other one. Without auto-fill the palette's window colour would not be painted.
Backdrop::Backdrop(const AdaptiveColor& colour) {
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Theme::shared().color(colour));
  setPalette(palette);
}

// The folder name is the caller's, so the same name leads to the same files again, unlike the
// random folders of shootCopy. The caller owns the store and must keep it until the page drawn
// over it is gone.
std::unique_ptr<TranscriptStore> storeIn(RenderWorld& w, const std::string& folder) {
  return std::make_unique<TranscriptStore>(
      TranscriptStore::Deps{*w.main, w.dataFolder / folder, [&w] { return std::optional(w.key); }, *w.log}, false);
}

}  // namespace dorvu::ui::render
