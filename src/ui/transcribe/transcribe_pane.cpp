/*
 * Keeps the state behind the Transcribe page (selection, search, filter, open questions and
 * problems) without touching a widget. Observers of the store, the queue, the navigation and the
 * projects feed it, and a change is passed on through onChange or, for the queue, through
 * onProgress when that is set. The lists are worked out from the store at each call, past the
 * project filter and without subtitle films. A search runs in stages: a wait, a lookup that may
 * run off the interface thread, and an apply step that gives up if it was cancelled. Callbacks
 * that may come late hold a weak reference to m_alive and test it before they use the pane.
 */
#include "ui/transcribe/transcribe_pane.h"

#include <algorithm>
#include <atomic>

#include "engines/model_offer.h"
#include "engines/speech_model.h"
#include "meeting/setting_keys.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "storage/project_exporter.h"
#include "storage/setting_keys.h"
#include "storage/transcript_store.h"
#include "transcripts/setting_keys.h"
#include "transcripts/transcription_queue.h"
#include "ui/transcribe/setting_keys.h"
#include "ui/transcribe/transcribe_guide.h"
#include "platform/interface_text.h"

namespace dorvu::ui {

namespace fs = std::filesystem;
using Kind = TranscriptStatus::Kind;
using transcripts::TranscribeIntake;
using transcripts::TranscriptDays;

namespace {

// The purposeRaw value that marks a subtitle film. Such records sit in the same store as the
// meetings, so lists, search and detail each have to leave them out.
constexpr const char* kSubtitlesPurpose = "subtitles";

// Lets the pane talk to a TranscriptionQueue through the narrower TranscribeQueue interface. It
// holds the queue by reference and must not outlive it.
class QueueAdapter final : public TranscribeQueue {
 public:
  QueueAdapter(transcripts::TranscriptionQueue& q, std::function<std::string()> selected)
      : m_q(q), m_selected(std::move(selected)) {}
  transcripts::QueueProgress progress() const override { return transcripts::progressOf(m_q); }
  // The selected model is asked for at each call, so a changed choice counts from the next lookup
  // on. Without a function the queue gets an empty string.
  std::optional<std::string> modelFor(const std::string& language) const override {
    return m_q.modelID(language, m_selected ? m_selected() : std::string());
  }
  std::vector<Uuid> enqueue(const std::vector<fs::path>& files, const std::string& language, const std::string& modelID,
                            const std::vector<std::string>& names) override {
    return m_q.enqueue(files, language, modelID, names);
  }
  void cancel(const Uuid& id) override { m_q.cancel(id); }
  int addObserver(std::function<void()> changed) override { return m_q.addObserver(std::move(changed)); }
  void removeObserver(int token) override { m_q.removeObserver(token); }

 private:
  transcripts::TranscriptionQueue& m_q;
  std::function<std::string()> m_selected;
};

}  // namespace

// The caller owns the adapter but not the queue behind it, which has to stay alive as long as the
// adapter does.
std::unique_ptr<TranscribeQueue> queueOf(transcripts::TranscriptionQueue& queue,
                                         std::function<std::string()> selectedModel) {
  return std::make_unique<QueueAdapter>(queue, std::move(selectedModel));
}

// Keeps three cases apart: no filter, a filter without a project (unfiled transcripts) and a
// filter naming a project. An unreadable id must not end as nullopt, since that would lift the
// filter and show everything.
std::optional<dorvu::ProjectFilter> libraryFilter(const std::optional<ui::ProjectFilter>& navFilter) {
  if (!navFilter) return std::nullopt;
  if (!navFilter->project) return dorvu::ProjectFilter::unfiled();
  if (auto id = Uuid::parse(*navFilter->project)) return dorvu::ProjectFilter::project(*id);
  // A project id that cannot be read names no project there is.
  return dorvu::ProjectFilter::project(Uuid());
}

// The way back from libraryFilter. Unfiled becomes a filter whose project is empty, which is not
// the same as nullopt, the absence of a filter.
std::optional<ui::ProjectFilter> navigationFilter(const std::optional<dorvu::ProjectFilter>& filter) {
  if (!filter) return std::nullopt;
  if (const auto* id = std::get_if<Uuid>(&filter->value)) return ui::ProjectFilter{id->str()};
  return ui::ProjectFilter{std::nullopt};
}

// ---- Life ----

TranscribePane::TranscribePane(TranscribePaneDeps deps, std::string search, std::optional<Uuid> selection)
    : m_d(std::move(deps)), m_search(std::move(search)) {
  const std::string stored = m_d.defaults.get(settings::kTranscribeLanguage);
  const auto whisper = m_d.defaults.value(settings::kWhisperLanguage);
  // The page's own stored language comes first, then the Whisper language if that setting holds a
  // string, then Swedish.
  m_language = !stored.empty() ? stored : (whisper && whisper->is_string() ? whisper->get<std::string>() : "sv");
  m_selection = selection;
  // A selection given by the caller wins over the one the navigation remembers. The member is set
  // directly here, so nothing is written back to the navigation during construction.
  if (!m_selection && m_d.nav.transcribeSelection) m_selection = Uuid::parse(*m_d.nav.transcribeSelection);
  std::weak_ptr<bool> alive = m_alive;
  // The store tells before it changes: the page reads it once the change is made.
  m_storeToken = m_d.store.addObserver([this, alive] {
    // Folds a burst of changes into one refresh: ten changes before the deferred call runs set the
    // flag once and lead to a single storeChanged().
    if (!alive.lock() || m_refreshQueued || !m_d.after) return;
    m_refreshQueued = true;
    m_d.after(0, [this, alive] {
      if (alive.lock()) storeChanged();
    });
  });
  m_queueToken = m_d.queue.addObserver([this, alive] {
    if (!alive.lock()) return;
    // onProgress takes the place of onChange here, so a listener that sets it can redraw the
    // progress alone instead of the whole page.
    if (onProgress) onProgress();
    else notify();
  });
  m_navToken = m_d.nav.addObserver([this, alive] {
    if (alive.lock()) navChanged();
  });
  // A transcript filed in a project gets its colour in the list, and joins a project's list.
  if (m_d.projects)
    m_projectsToken = m_d.projects->addObserver([this, alive] {
      if (!alive.lock() || !m_d.after) return;
      m_d.after(0, [this, alive] {
        if (alive.lock()) notify();
      });
    });
  // The last seen values start from the present state, so later callbacks react to real changes.
  // Without this a recording already running now would look newly started at the first store
  // change and take the selection.
  m_lastFilter = projectFilter();
  m_lastPending = m_d.nav.pendingTranscript;
  for (const Transcript& t : m_d.store.transcripts())
    if (t.status.kind == Kind::Recording) m_recording.insert(t.id);
  m_lastSubtitles = selectedIsSubtitles();
}

TranscribePane::~TranscribePane() {
  // Ended first, so that a callback still on its way finds the token gone. The observers capture
  // this and therefore have to be removed before the pane's memory goes.
  m_alive.end();
  if (m_cancelSearch) m_cancelSearch();
  m_d.store.removeObserver(m_storeToken);
  m_d.queue.removeObserver(m_queueToken);
  m_d.nav.removeObserver(m_navToken);
  if (m_d.projects) m_d.projects->removeObserver(m_projectsToken);
}

Date TranscribePane::now() const { return m_d.now ? m_d.now() : Date::now(); }

void TranscribePane::notify() {
  if (onChange) onChange();
}

void TranscribePane::storeChanged() {
  // Cleared before the work, so a change made while this runs queues another refresh instead of
  // being swallowed.
  m_refreshQueued = false;
  const auto subtitles = selectedIsSubtitles();
  if (subtitles != m_lastSubtitles) {
    // The selected record itself may have become a subtitle film, which the page does not show, so
    // the selection moves to the first listed transcript. The new value is stored before
    // setSelection(), which compares against the same member.
    m_lastSubtitles = subtitles;
    if (subtitles == true) setSelection(firstFiltered());
  }
  std::set<Uuid> recording;
  std::optional<Uuid> started;
  for (const Transcript& t : m_d.store.transcripts()) {
    if (t.status.kind != Kind::Recording) continue;
    recording.insert(t.id);
    // A recording counts as started when the previous refresh did not know its id. If several
    // start between two refreshes, the last in store order is taken.
    if (!m_recording.count(t.id) && !isSubtitleFilm(t)) started = t.id;
  }
  m_recording = std::move(recording);
  // A new recording takes the selection only if the current project filter lets it through;
  // otherwise the detail would show something the list lacks.
  if (started && passesFilter(*started, projectFilter())) setSelection(started);
  if (searchRuns()) restartSearch();
  notify();
}

void TranscribePane::navChanged() {
  // The navigation tells that something changed, not what, so each value is compared with the one
  // seen last.
  const auto filter = projectFilter();
  if (filter != m_lastFilter) {
    m_lastFilter = filter;
    keepSelectionInFilter();
  }
  // A pending transcript is a request to be used once: it is selected and cleared, and the cleared
  // value becomes m_lastPending. Asking for the same id again later thus counts as a change. The
  // pending jump is taken up only along with it.
  if (m_d.nav.pendingTranscript != m_lastPending) {
    if (m_d.nav.pendingTranscript) {
      setSelection(Uuid::parse(*m_d.nav.pendingTranscript));
      m_d.nav.pendingTranscript.reset();
    }
    m_lastPending = m_d.nav.pendingTranscript;
    if (m_d.nav.pendingJump) {
      m_jump = *m_d.nav.pendingJump;
      m_d.nav.pendingJump.reset();
    }
  }
  notify();
}

// ---- Lists ----

bool TranscribePane::isSubtitleFilm(const Transcript& t) { return t.purposeRaw && *t.purposeRaw == kSubtitlesPurpose; }

// The pointers lead into the store's own list and hold only until the store changes, so callers
// use them at once and keep ids instead.
std::vector<const Transcript*> TranscribePane::listableTranscripts() const {
  std::vector<const Transcript*> out;
  out.reserve(m_d.store.transcripts().size());
  for (const Transcript& t : m_d.store.transcripts())
    if (!isSubtitleFilm(t)) out.push_back(&t);
  return out;
}

// A missing entry and an entry with an empty list both mean unfiled. With members A: [P] and B:
// [], the filter for P passes A alone, while unfiled passes B and any id without an entry. Without
// a projects source nothing counts as filed, so a project filter passes nothing.
bool TranscribePane::passesFilter(const Uuid& id, const std::optional<dorvu::ProjectFilter>& filter) const {
  if (!filter) return true;
  if (!m_d.projects) return !std::holds_alternative<Uuid>(filter->value);
  const auto& members = m_d.projects->members();
  auto it = members.find(id.str());
  const bool inNone = it == members.end() || it->second.empty();
  if (const auto* project = std::get_if<Uuid>(&filter->value))
    return !inNone && std::find(it->second.begin(), it->second.end(), project->str()) != it->second.end();
  return inNone;
}

std::vector<const Transcript*> TranscribePane::filteredTranscripts() const {
  const auto filter = projectFilter();
  std::vector<const Transcript*> out;
  for (const Transcript* t : listableTranscripts())
    if (passesFilter(t->id, filter)) out.push_back(t);
  return out;
}

// Looks past the project filter on purpose of the question asked: an empty project in a filled
// library still answers true.
bool TranscribePane::hasTranscripts() const {
  return std::any_of(m_d.store.transcripts().begin(), m_d.store.transcripts().end(),
                     [](const Transcript& t) { return !isSubtitleFilm(t); });
}

// Takes the top row of the first day group, so the answer follows the order of the day list rather
// than that of the store.
std::optional<Uuid> TranscribePane::newestTranscriptID(const std::vector<const Transcript*>& list) const {
  const auto groups = TranscriptDays::groups(list, now(), m_d.calendar);
  if (groups.empty() || groups[0].transcripts.empty()) return std::nullopt;
  return groups[0].transcripts[0]->id;
}

// Goes by the store's own order and skips subtitle films, which is what lets setSelection() call
// itself with this result and come to an end.
std::optional<Uuid> TranscribePane::firstFiltered() const {
  const auto filter = projectFilter();
  for (const Transcript& t : m_d.store.transcripts())
    if (!isSubtitleFilm(t) && passesFilter(t.id, filter)) return t.id;
  return std::nullopt;
}

std::string TranscribePane::listModeKey() const {
  // A search goes before the calendar, in the same order as in listArea(). Text that yields no
  // search terms does not count as a search.
  if (!TranscriptSearch::terms(m_search).empty()) return "search";
  return showsCalendar() ? "calendar" : "list";
}

TranscribePane::ListArea TranscribePane::listArea() const {
  ListArea area;
  const auto filter = projectFilter();
  if (!TranscriptSearch::terms(m_search).empty()) {
    area.mode = ListArea::Mode::Search;
    // The filter is applied to the stored results at reading time, so switching projects needs no
    // new search.
    for (const auto& r : m_results)
      if (passesFilter(r.transcriptID, filter)) area.results.push_back(r);
    return area;
  }
  const auto filtered = filteredTranscripts();
  if (showsCalendar()) {
    area.mode = ListArea::Mode::Calendar;
    area.calendarTranscripts = filtered;
    return area;
  }
  if (filtered.empty()) {
    area.mode = ListArea::Mode::Empty;
    if (filter) {
      area.emptyMessage = std::holds_alternative<Uuid>(filter->value)
                              ? i18n("Nothing in this project yet. Right-click a meeting or a file to add it.")
                              : i18n("Every meeting and file is in a project.");
    }
    return area;
  }
  area.mode = ListArea::Mode::List;
  const auto groups = TranscriptDays::groups(filtered, now(), m_d.calendar);
  for (size_t g = 0; g < groups.size(); ++g) {
    const auto& group = groups[g];
    ListItem heading;
    heading.kind = ListItem::Kind::Heading;
    heading.title = group.title;
    heading.first = g == 0;
    area.items.push_back(std::move(heading));
    // A day with five recordings, two of them split off as short, gives a heading, three rows and
    // a fold row while closed, and a heading, five rows and the same fold row while open. The fold
    // row carries the ids of the short ones in both states.
    const auto split = TranscriptDays::splitShortRecordings(group.transcripts, m_selection);
    // Open days are remembered by their heading's title, the same key toggleShortRecordings() and
    // moveSelection() use.
    const bool open = m_openShortDays.count(group.title) > 0;
    for (const Transcript* t : open ? group.transcripts : split.kept) {
      ListItem row;
      row.kind = ListItem::Kind::Row;
      row.transcript = t;
      row.selected = m_selection == t->id;
      row.colours = projectColours(m_d.projects, t->id);
      area.items.push_back(std::move(row));
    }
    if (!split.shortRecordings.empty()) {
      ListItem fold;
      fold.kind = ListItem::Kind::ShortRecordings;
      fold.title = group.title;
      fold.open = open;
      for (const Transcript* t : split.shortRecordings) fold.shortIds.push_back(t->id);
      area.items.push_back(std::move(fold));
    }
  }
  return area;
}

TranscriptListRow TranscribePane::row(const ListItem& item) const {
  // The item must be of kind Row: its transcript is dereferenced without a test, and headings and
  // fold rows are built without one.
  return TranscriptListRow::make(*item.transcript, item.selected, true, false, item.colours, now(), m_d.calendar);
}

// ---- Selection ----

std::optional<bool> TranscribePane::selectedIsSubtitles() const {
  // Three answers: nullopt when nothing is selected or the record is gone from the store,
  // otherwise whether it is a subtitle film.
  if (!m_selection) return std::nullopt;
  for (const Transcript& t : m_d.store.transcripts())
    if (t.id == *m_selection) return isSubtitleFilm(t);
  return std::nullopt;
}

// Keeps the navigation's copy of the selection in step. It does not call notify(); callers do that
// once their other changes are made. Selecting a subtitle film moves on to firstFiltered(), which
// yields a listed transcript or none, so the nested call goes no deeper.
void TranscribePane::setSelection(std::optional<Uuid> id) {
  if (id == m_selection) return;
  m_selection = id;
  m_d.nav.transcribeSelection = id ? std::optional(id->str()) : std::nullopt;
  const auto subtitles = selectedIsSubtitles();
  if (subtitles != m_lastSubtitles) {
    m_lastSubtitles = subtitles;
    if (subtitles == true) setSelection(firstFiltered());
  }
}

std::optional<SearchJump> TranscribePane::detailJump() const {
  // A jump can outlast the selection it was made for, so it is handed out only while its
  // transcript is the selected one.
  if (m_jump && m_selection && m_jump->transcriptId == m_selection->str()) return m_jump;
  return std::nullopt;
}

std::optional<Transcript> TranscribePane::detailTranscript() const {
  if (!m_selection) return std::nullopt;
  auto t = m_d.store.transcript(*m_selection);
  if (!t || isSubtitleFilm(*t)) return std::nullopt;
  return t;
}

std::optional<transcripts::ProgressTexts> TranscribePane::detailProgress() const {
  const auto t = detailTranscript();
  if (!t) return std::nullopt;
  const auto k = t->status.kind;
  // Only a transcript that waits or is being worked on has progress to show; in any other state
  // the detail stands uncovered.
  if (k != Kind::Queued && k != Kind::Extracting && k != Kind::Transcribing) return std::nullopt;
  return transcripts::transcriptionProgressTexts(*t, m_d.queue.progress());
}

void TranscribePane::pageAppeared() {
  // The order matters. A selection whose record is gone is dropped first, then a pending
  // transcript wins over what was selected, and the first listed one fills in when there is
  // neither.
  if (m_selection && !m_d.store.transcript(*m_selection)) setSelection(std::nullopt);
  if (!m_selection || m_d.nav.pendingTranscript) {
    if (m_d.nav.pendingTranscript) setSelection(Uuid::parse(*m_d.nav.pendingTranscript));
    else setSelection(firstFiltered());
  }
  m_d.nav.pendingTranscript.reset();
  // Cleared together with the pending id, so that navChanged() does not take the emptied value for
  // a change.
  m_lastPending.reset();
  if (m_d.nav.pendingJump) {
    m_jump = *m_d.nav.pendingJump;
    m_d.nav.pendingJump.reset();
  }
  // Comes after the pending request, which may name a transcript outside the current filter. In
  // that case the selection moves into the filter and the jump is dropped.
  keepSelectionInFilter();
  if (searchRuns()) restartSearch();
  notify();
}

void TranscribePane::keepSelectionInFilter() {
  const auto filter = projectFilter();
  if (!filter) return;
  const auto filtered = filteredTranscripts();
  if (m_selection &&
      std::any_of(filtered.begin(), filtered.end(), [&](const Transcript* t) { return t->id == *m_selection; }))
    return;
  // Reached only when the filter hides the selection or nothing is selected. The jump goes too, as
  // it belonged to the transcript left behind.
  setSelection(firstFiltered());
  m_jump.reset();
}

void TranscribePane::selectRow(const Uuid& id) {
  setSelection(id);
  m_jump.reset();
  // This is what sets a click on a row apart from openTranscript(), which selects in the same way
  // but leaves the list focus as it was.
  m_listFocused = true;
  notify();
}

// Walks the rows as the day list shows them, so folded short recordings are skipped unless their
// day is open. Returns false only when there is no row to go to.
bool TranscribePane::moveSelection(int step) {
  std::vector<Uuid> ids;
  const auto groups = TranscriptDays::groups(filteredTranscripts(), now(), m_d.calendar);
  for (const auto& g : groups) {
    const auto split = TranscriptDays::splitShortRecordings(g.transcripts, m_selection);
    for (const Transcript* t : m_openShortDays.count(g.title) ? g.transcripts : split.kept) ids.push_back(t->id);
  }
  if (ids.empty()) return false;
  auto at = m_selection ? std::find(ids.begin(), ids.end(), *m_selection) : ids.end();
  Uuid target = ids.front();
  if (at != ids.end()) {
    // Stops at the ends instead of wrapping. With three rows and the second selected, a step of 1
    // gives index 2, and a step of 5 is held at 2 as well. If the selection is not among the rows,
    // the first row is taken whatever the step.
    const long index = std::clamp(long(at - ids.begin()) + step, 0L, long(ids.size()) - 1);
    target = ids[size_t(index)];
  }
  setSelection(target);
  m_jump.reset();
  notify();
  return true;
}

void TranscribePane::openTranscript(const Uuid& id) {
  setSelection(id);
  m_jump.reset();
  notify();
}

void TranscribePane::openSearchHit(const Uuid& transcript, const TranscriptSearch::Snippet* snippet) {
  setSelection(transcript);
  SearchJump jump;
  // A fresh id for each jump makes opening the same hit twice two different jumps, though
  // transcript and query are equal.
  jump.id = Uuid::random().str();
  jump.transcriptId = transcript.str();
  jump.query = m_search;
  // The snippet may be null: the jump then carries the query without a place in the transcript.
  if (snippet) {
    using P = TranscriptSearch::Place::Kind;
    if ((snippet->place.kind == P::Paragraph || snippet->place.kind == P::Note) && snippet->place.id)
      jump.paragraphId = snippet->place.id->str();
    jump.inSummary = snippet->place.kind == P::Notes || snippet->place.kind == P::Summary;
  }
  m_jump = jump;
  notify();
}

void TranscribePane::showNewestAfterDelete() {
  setSelection(newestTranscriptID(filteredTranscripts()));
  notify();
}

// ---- Intake ----

TranscribeIntake::Ports TranscribePane::intakePorts() {
  // Starts from the ports given in the deps and replaces the two that concern the queue. The
  // functions capture the queue rather than the pane, so it is the queue that has to be alive when
  // they run.
  TranscribeIntake::Ports ports = m_d.intake;
  TranscribeQueue* queue = &m_d.queue;
  ports.modelFor = [queue](const std::string& language) { return queue->modelFor(language); };
  ports.enqueue = [queue](const std::vector<fs::path>& files, const std::string& language, const std::string& model,
                          const std::vector<std::string>& names) {
    return queue->enqueue(files, language, model, names);
  };
  return ports;
}

void TranscribePane::submitFiles(const std::vector<fs::path>& files, const std::vector<std::string>& names) {
  std::weak_ptr<bool> alive = m_alive;
  // A report comes back at once, and another may follow through the callback, possibly after the
  // pane has gone. Both take the same path through applyReport().
  const auto report = TranscribeIntake::submit(files, language(), names, intakePorts(), [this, alive](auto later) {
    if (alive.lock()) applyReport(later);
  });
  applyReport(report);
}

void TranscribePane::applyReport(const TranscribeIntake::Report& report) {
  // Of several new transcripts the first is selected. A report can carry ids and a problem
  // together, and one without a problem leaves an earlier message standing.
  if (!report.ids.empty()) {
    setSelection(report.ids.front());
    m_jump.reset();
  }
  if (report.problem) {
    m_problemTitle = report.problemTitle;
    m_problem = report.problem;
  }
  notify();
}

void TranscribePane::setDropTargeted(bool targeted) {
  // Repeated calls with the same value, as a drag moving over the page can make, cause no redraw.
  if (m_dropTargeted == targeted) return;
  m_dropTargeted = targeted;
  notify();
}

void TranscribePane::dismissProblem() {
  m_problem.reset();
  notify();
}

// ---- Example meeting ----

bool TranscribePane::showsExampleOffer() const {
  // Offered only while the library holds nothing but subtitle films or is empty. Once the setting
  // is marked, deleting every transcript does not bring the offer back.
  return !hasTranscripts() && !m_d.defaults.get(settings::kExampleMeetingAdded);
}

void TranscribePane::installExample() {
  if (!m_d.installExample) return;
  if (auto t = m_d.installExample()) {
    setSelection(t->id);
    m_jump.reset();
  }
  notify();
}

// ---- Progress ----

bool TranscribePane::showsProgressRow() const {
  const auto p = m_d.queue.progress();
  // A paused queue keeps the row visible even with no current job, so that the reason for the
  // pause can be read.
  return p.current.has_value() || p.pausedReason.has_value();
}

double TranscribePane::progressFraction() const {
  return transcripts::TranscriptionProgressRow::fraction(m_d.queue.progress().stage);
}

std::string TranscribePane::progressStatus() const {
  const auto p = m_d.queue.progress();
  std::string title;
  // The title stays empty when nothing is running or when the record has already left the store.
  if (p.current)
    if (auto t = m_d.store.transcript(*p.current)) title = t->title;
  return transcripts::TranscriptionProgressRow::statusText(p, title);
}

std::optional<Uuid> TranscribePane::progressCurrent() const { return m_d.queue.progress().current; }

void TranscribePane::stopCurrent() {
  if (auto id = progressCurrent()) m_d.queue.cancel(*id);
}

// ---- Search ----

bool TranscribePane::searchRuns() const { return hasTranscripts() && !listHidden(); }

void TranscribePane::setSearch(std::string text) {
  if (text == m_search) return;
  m_search = std::move(text);
  // The text is kept even when no search may run now; pageAppeared() and storeChanged() start it
  // later if the list is showing by then.
  if (searchRuns()) restartSearch();
  notify();
}

void TranscribePane::restartSearch() {
  // m_cancelSearch holds the timer's cancel during the wait and the running search's flag
  // afterwards, so this one call stops either stage.
  if (m_cancelSearch) {
    m_cancelSearch();
    m_cancelSearch = {};
  }
  if (TranscriptSearch::terms(m_search).empty()) {
    // Forgetting the searched words along with the results makes the same words count as a new
    // search when they are typed again.
    m_results.clear();
    m_searched.clear();
    return;
  }
  // The same words again mean the transcripts changed: a quieter refresh.
  const double wait = m_search == m_searched ? kRefreshWait : kSearchWait;
  // Same words and same revision mean the results still hold. If "budget" has been searched and
  // the text goes to "budgets" and back before the wait ends, the pending run was cancelled above
  // and the old results stay.
  if (m_search == m_searched && m_searchedRevision == m_d.store.revision()) return;
  std::weak_ptr<bool> alive = m_alive;
  if (!m_d.after) return;
  m_cancelSearch = m_d.after(wait, [this, alive] {
    if (alive.lock()) runSearch();
  });
}

void TranscribePane::runSearch() {
  // The transcripts' folded text is taken here, where the list lives, and read off the interface
  // thread, which a search of a large library would otherwise hold for as long as it takes; the
  // few snippets shown are cut here again, from the list as it still stands.
  TranscriptSearchLibrary library = m_d.store.searchLibrary([](const Transcript& t) { return !isSubtitleFilm(t); });
  // Shared by the lookup, the apply step and m_cancelSearch. It replaces the timer's cancel, which
  // has no use once the timer has fired.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  m_cancelSearch = [cancelled] { cancelled->store(true); };
  std::weak_ptr<bool> alive = m_alive;
  // Query and revision are copied now because both can change during the lookup. The outer
  // function uses only its copies and the flag; the pane itself is touched in the returned
  // function, which belongs on the interface thread.
  auto work = [this, alive, library = std::move(library), cancelled, query = m_search,
               revision = m_d.store.revision()]() -> std::function<void()> {
    auto found = TranscriptSearch::locate(library, query, [cancelled] { return cancelled->load(); });
    return [this, alive, cancelled, query, revision, found = std::move(found)] {
      // A run overtaken by a newer keystroke or a change of the transcripts writes nothing.
      if (cancelled->load() || !alive.lock()) return;
      m_cancelSearch = {};
      m_results = TranscriptSearch::results(found, query, m_d.store.transcripts());
      m_searched = query;
      // The revision from the start of the run is stored, not the present one, so results found in
      // an older state are seen as outdated by the next restartSearch().
      m_searchedRevision = revision;
      notify();
    };
  };
  // Without a way to leave the interface thread, lookup and apply step run here one after the
  // other.
  if (m_d.offInterface) {
    m_d.offInterface(std::move(work));
  } else if (auto apply = work()) {
    apply();
  }
}

// ---- Row menu, rename and delete ----

void TranscribePane::startRename(const Uuid& id) {
  const auto t = m_d.store.transcript(id);
  m_newName = t ? t->shortTitle() : std::string();
  m_renaming = id;
  notify();
}

void TranscribePane::renameConfirmed() {
  if (m_renaming) {
    if (auto t = m_d.store.transcript(*m_renaming)) {
      const std::string name = unicode::trimWhitespace(m_newName);
      // A name of nothing but whitespace leaves the title and its source as they were. The
      // transcript is a copy, so a new title reaches the store only through the save below.
      if (!name.empty()) {
        t->title = name;
        t->titleSource = TitleSource::User;
      }
      m_d.store.save(*t);
      // The meeting's own calendar entry takes the new title.
      if (m_d.calendarEntryUpdate) m_d.calendarEntryUpdate(*t);
    }
  }
  m_renaming.reset();
  notify();
}

void TranscribePane::cancelRename() {
  m_renaming.reset();
  notify();
}

void TranscribePane::askToDelete(const Uuid& id) {
  m_deleting = id;
  notify();
}

TranscribePane::DeleteConfirmation TranscribePane::deleteConfirmation() const {
  DeleteConfirmation c;
  std::string name;
  if (m_deleting)
    if (auto t = m_d.store.transcript(*m_deleting)) name = t->title;
  // TRANSLATORS: %1 is the transcript's title.
  c.title = i18nc("Alert title", "Delete \u201C%1\u201D?", name);
  // The message mentions the Markdown files only if the exporter finds copies now; without an
  // exporter there are none to offer.
  c.hasCopies = m_deleting && m_d.exporter && !m_d.exporter->existingCopies(*m_deleting).empty();
  c.message = c.hasCopies
                  ? i18nc("Alert text",
                          "The text and Dorvu's copy of the sound are removed. The original file is not touched. Its "
                          "Markdown files can go too; a file you have edited always stays.")
                  : i18nc("Alert text",
                          "The text and Dorvu's copy of the sound are removed. The original file is not touched.");
  return c;
}

void TranscribePane::confirmDelete(bool removeFiles) {
  const auto id = m_deleting;
  // Cleared before the work, so the question closes whether the deletion succeeds or not.
  m_deleting.reset();
  if (id) {
    const auto t = m_d.store.transcript(*id);
    // A transcript still being recorded is left alone, with its copies and its job, even if
    // recording began after the question was asked.
    if (!(t && t->status.kind == Kind::Recording)) {
      // The copies first, while the record still says where they went; then the job, then the record.
      if (removeFiles && m_d.exporter) m_d.exporter->removeCopies(*id);
      if (m_d.queue.progress().current == *id) m_d.queue.cancel(*id);
      if (auto removed = m_d.store.removeNow(*id); !removed) {
        m_problemTitle = i18nc("Alert title", "Can't delete");
        // TRANSLATORS: %1 is the transcript's title, %2 why it could not be deleted.
        m_problem = i18n("Dorvu couldn't delete \u201C%1\u201D. %2 It is still in the list.",
                         t ? t->title : std::string(), removed.error().message);
      } else if (m_selection == *id) {
        // The record is gone from the store by now, so the filtered list cannot offer it again.
        // After a failed removal this branch is skipped and the selection stays.
        setSelection(newestTranscriptID(filteredTranscripts()));
      }
    }
  }
  notify();
}

void TranscribePane::cancelDelete() {
  m_deleting.reset();
  notify();
}

// ---- Short recordings ----

std::string TranscribePane::shortRecordingsLabel(bool open, size_t count) {
  if (open) return i18n("Hide short recordings");
  return i18np("%1 short recording", "%1 short recordings", int64_t(count));
}

std::string TranscribePane::shortRecordingsDeleteTooltip(size_t count) {
  // A single recording gets a wording of its own, without the number that the plural forms carry.
  if (count == 1) return i18n("Delete this recording");
  return i18np("Delete these %1 recordings", "Delete these %1 recordings", int64_t(count));
}

// The flag is the state before the click: true folds the day up again, false opens it.
void TranscribePane::toggleShortRecordings(const std::string& day, bool open) {
  if (open) m_openShortDays.erase(day);
  else m_openShortDays.insert(day);
  notify();
}

void TranscribePane::askToDeleteShortRecordings(const std::vector<Uuid>& ids) {
  m_deletingShort = ids;
  notify();
}

std::string TranscribePane::shortConfirmationTitle() const {
  return i18ncp("Alert title", "Delete %1 recording under a minute?", "Delete %1 recordings under a minute?",
                int64_t(m_deletingShort.size()));
}

void TranscribePane::deleteShortRecordings() {
  // Copied before the member is cleared, since the loop still needs the ids after the question has
  // closed.
  const auto ids = m_deletingShort;
  m_deletingShort.clear();
  std::vector<std::string> kept;
  std::string reason;
  for (const Uuid& id : ids) {
    const auto t = m_d.store.transcript(id);
    // A recording in progress is passed over and not counted as a failure, so it does not appear
    // in the message below.
    if (t && t->status.kind == Kind::Recording) continue;
    if (auto removed = m_d.store.removeNow(id); !removed) {
      // One failure does not stop the rest. The id stands in for the title when the record could
      // not be read.
      kept.push_back(t ? t->title : id.str());
      if (reason.empty()) reason = removed.error().message;
    }
  }
  if (!kept.empty()) {
    m_problemTitle = i18nc("Alert title", "Can't delete");
    // With five ids, one still recording and two that fail, the message speaks of 2 recordings and
    // gives the reason of the first failure only. A single failure is named by its title.
    m_problem = kept.size() == 1
                    // TRANSLATORS: %1 is the recording's title, %2 why it could not be deleted.
                    ? i18n("Dorvu couldn't delete \u201C%1\u201D. %2 It is still in the list.", kept[0], reason)
                    // TRANSLATORS: %1 is how many were not deleted, %2 why.
                    : i18n("Dorvu couldn't delete %1 of the recordings. %2 They are still in the list.",
                           int64_t(kept.size()), reason);
  }
  // Tested once after the loop: the selection moves only if its own record is gone, so deleting
  // other recordings leaves the detail where it was.
  if (m_selection && !m_d.store.transcript(*m_selection)) setSelection(newestTranscriptID(filteredTranscripts()));
  notify();
}

void TranscribePane::cancelShortDelete() {
  m_deletingShort.clear();
  notify();
}

}  // namespace dorvu::ui
