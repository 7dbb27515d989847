/*
 * Runs one job at a time, either notes or a title, and review() is where the next one is chosen. A
 * job goes from startWrite() or startTitle() through begin() to finish(), which clears the job and
 * reviews again or, after failed notes, arms a timer. m_task is the lock: while it is set,
 * review() returns at once. Delayed callbacks check the alive token before they touch the runner,
 * and generation counters make outdated timers do nothing. Cancelling is a request to the job; the
 * runner counts it as running until finish() is called.
 */
#include "meeting/auto_notes_runner.h"

#include <algorithm>

#include "meeting/local_title.h"
#include "meeting/notes_requests.h"
#include "meeting/notes_template.h"
#include "meeting/setting_keys.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/transcript_store.h"

namespace dorvu::meeting {

using Kind = AutoNotesState::Kind;

AutoNotesRunner::AutoNotesRunner(Services services) : m_services(std::move(services)) {}

// Ending the token turns callbacks that are still queued into no-ops. The wait is for title work,
// which runs on m_workers.
AutoNotesRunner::~AutoNotesRunner() {
  if (m_task) m_task->cancel();
  m_alive.end();
  m_workers.waitIdle();
}

void AutoNotesRunner::log(LogLevel level, const std::string& line) {
  if (m_services.log) m_services.log(level, line);
}

void AutoNotesRunner::start(TranscriptStore& store, std::function<bool()> busy,
                            std::function<void(std::vector<Transcript>)> notify) {
  m_store = &store;
  // An empty function must not replace the default, because conditions() and watch() call m_busy
  // without a test.
  if (busy) m_busy = std::move(busy);
  m_notify = std::move(notify);
  review();
}

AutoNotes::Conditions AutoNotesRunner::conditions() {
  AutoNotes::Conditions c;
  c.enabled = AutoNotes::isEnabled(m_services.defaults);
  c.writesOnThisComputer = m_services.writesOnThisComputer && m_services.writesOnThisComputer();
  c.busy = m_busy();
  c.onlyPluggedIn = m_services.defaults.get(settings::kAutoNotesOnlyPluggedIn);
  if (m_services.power) c.power = m_services.power();
  c.writeNow = m_writeNow;
  return c;
}

void AutoNotesRunner::publish(std::map<Uuid, AutoNotes::Wait> waiting) {
  if (waiting == m_waiting) return;
  m_waiting = std::move(waiting);
  if (onChange) onChange();
}

// Works on a fresh copy from the store, so changes saved since the caller's copy was taken are
// kept. A deleted meeting is left alone.
void AutoNotesRunner::mark(const Uuid& id, AutoNotesState state) {
  if (!m_store) return;
  auto t = m_store->transcript(id);
  if (!t) return;
  t->autoNotes = std::move(state);
  m_store->save(*t);
}

void AutoNotesRunner::review() {
  if (m_held || m_task || !m_store || !m_store->isLoaded()) return;
  ++m_retryGeneration;  // a retry armed before runs no review of its own
  const AutoNotes::Conditions c = conditions();
  // Kept for armPowerLook(), which compares later readings with the one this decision was based
  // on.
  m_lastPower = c.power;
  const auto wait = c.wait();

  // Copies, because mark() saves into the store while the loop below is running.
  std::vector<Transcript> candidates;
  for (const auto& t : m_store->transcripts())
    if (AutoNotes::isCandidate(t.autoNotes)) candidates.push_back(t);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Transcript& a, const Transcript& b) { return a.createdAt > b.createdAt; });

  std::map<Uuid, AutoNotes::Wait> waiting;
  for (const auto& t : candidates) {
    if (!t.source.isMeeting() || t.status.kind != Transcript::Status::Kind::Done) continue;
    // The state stays as it is, so these meetings are candidates again once the setting or the
    // model is back.
    if (!c.enabled || !c.writesOnThisComputer) continue;
    // Notes that exist already settle the meeting, without an announcement.
    if (!t.summaries.empty()) {
      mark(t.id, {Kind::Done, 0, {}});
      continue;
    }
    if (!m_services.writesLanguage || !m_services.writesLanguage(t.language)) {
      mark(t.id, {Kind::Failed, 2, ai::rawValue(ai::LocalNotesFailure::Language)});
      continue;
    }
    // Both limits must be met: 200 seconds with 120 words is too little for notes and goes on to
    // the title check.
    if (t.duration >= kLeastSeconds && t.wordCount() >= kLeastWords) {
      const bool lifted = wait && AutoNotes::liftedByWriteNow(*wait) && c.writeNow.count(t.id);
      if (!wait || lifted) {
        // Published before the job starts, with the newer meetings passed so far. Older ones are
        // not examined until a later review.
        publish(std::move(waiting));
        // A refused start sets no m_task and so never reaches finish(); the timer brings the next
        // review instead.
        if (!startWrite(t)) armRetry();
        return;
      }
      waiting[t.id] = *wait;
      continue;
    }
    if (t.titleSource == TitleSource::Automatic && t.wordCount() >= kLeastTitleWords) {
      if (!wait) {
        publish(std::move(waiting));
        startTitle(t);
        return;
      }
      waiting[t.id] = *wait;  // write now does not lift a wait for a title
      continue;
    }
    // Too short for notes, and with a title that was not made automatically or too few words for a
    // new one: nothing is left to do.
    mark(t.id, {Kind::Done, 0, {}});
  }
  publish(std::move(waiting));
  // Reached when this review started no job, which is how finished notes are gathered: if a second
  // write starts right after the first, both are announced together after the second.
  if (!m_ready.empty()) {
    std::vector<Transcript> ready;
    for (const auto& id : m_ready)
      if (auto t = m_store->transcript(id)) ready.push_back(std::move(*t));
    // Emptied before the callback, so that a review started from inside it can't announce the same
    // meetings again.
    m_ready.clear();
    if (!ready.empty() && m_notify) m_notify(std::move(ready));
  }
  if (!m_waiting.empty()) {
    armRetry();
    armPowerLook();
  }
}

// Looks for the newest other meeting of the series that has notes and takes the template of its
// last summary. A summary without a template name means the standard template, not the selected
// one. The selected one is used when there is no such meeting or its template can no longer be
// found.
NotesTemplate AutoNotesRunner::templateFor(const Transcript& t) const {
  const NotesTemplate fallback = m_services.templates.selected();
  if (!m_store || !t.event || !t.event->seriesKey) return fallback;
  const Transcript* last = nullptr;
  for (const auto& other : m_store->transcripts()) {
    if (other.id == t.id || other.summaries.empty() || !other.event || other.event->seriesKey != t.event->seriesKey)
      continue;
    if (!last || other.createdAt > last->createdAt) last = &other;
  }
  if (!last) return fallback;
  const auto& used = last->summaries.back().templateName;
  if (!used) return NotesTemplate::standard();
  // The notes keep the template's name: a template is found by its id or by that name.
  const auto all = m_services.templates.all();
  // The ids of all templates are tried before any name, so a template whose name equals another's
  // id can't win over it.
  for (const auto& candidate : all)
    if (candidate.id == *used) return candidate;
  for (const auto& candidate : all)
    if (candidate.name == *used) return candidate;
  return fallback;
}

bool AutoNotesRunner::startWrite(const Transcript& t) {
  const NotesTemplate chosen = templateFor(t);
  const std::string language = NotesRequests::notesLanguage(m_services.defaults, t);
  if (!m_services.notes.beginNotes(t.id)) return false;  // the user's own notes are being written
  std::weak_ptr<bool> alive = m_alive;
  const Uuid id = t.id;
  auto job = m_services.notes.writeNotesOnThisComputer(t, chosen, language, *m_store,
                                                       [this, alive, id](NotesRunner::OnThisComputerOutcome o) {
                                                         if (!isAlive(alive)) return;
                                                         using K = NotesRunner::OnThisComputerOutcome::Kind;
                                                         if (o.kind == K::Failed)
                                                           finish(id, Outcome::Failed, o.failure, false);
                                                         else if (o.kind == K::Cancelled)
                                                           finish(id, Outcome::Cancelled, {}, false);
                                                         else finish(id, Outcome::Saved, {}, false);
                                                       });
  begin(job, t.id);
  log(LogLevel::Info, std::string("AutoNotes: writing notes for a meeting (") +
                          (chosen.id == NotesTemplate::standard().id ? "Standard" : "own template") + ")");
  return true;
}

// The worker uses captured copies and the executor, and no member of the runner. Members are
// touched in the posted part, on the interface thread and after the alive check.
void AutoNotesRunner::startTitle(const Transcript& t) {
  auto job = std::make_shared<NotesRunner::Job>();
  begin(job, t.id);
  m_workers.run([this, alive = m_alive.weak(), suggest = m_services.suggestTitle, job, t, &main = m_services.main] {
    std::optional<std::string> title = suggest ? suggest(t, job->flag()) : std::nullopt;
    main.post([this, alive, job, id = t.id, title] {
      if (!isAlive(alive)) return;
      // A title that arrives after the cancel is dropped, and the meeting stays a candidate unless
      // it was declined.
      if (job->cancelled()) return finish(id, Outcome::Cancelled, {}, true);
      const bool stored = title && m_store && LocalTitle::apply(*m_store, id, *title);
      finish(id, stored ? Outcome::Saved : Outcome::Failed, ai::LocalNotesFailure::Failed, true);
    });
  });
}

// From here until finish(), review() starts nothing and the machine is kept awake. The watch is
// armed only when there is a timer service, so watch() can use it without a test.
void AutoNotesRunner::begin(std::shared_ptr<NotesRunner::Job> job, const Uuid& id) {
  m_task = std::move(job);
  m_writing = id;
  if (m_services.keepAwake) m_awake = m_services.keepAwake();
  const int generation = ++m_taskGeneration;
  if (onChange) onChange();
  if (m_services.later) {
    std::weak_ptr<bool> alive = m_alive;
    m_services.later(kWatchSeconds, [this, alive, generation] {
      if (isAlive(alive)) watch(generation);
    });
  }
}

// Every second while a write runs: it gives way to a busy computer and to a deleted meeting.
void AutoNotesRunner::watch(int generation) {
  // A watch left over from an earlier job ends here, because finish() and begin() both raise the
  // generation.
  if (generation != m_taskGeneration || !m_task) return;
  if (m_busy() || !m_store || !m_writing || !m_store->transcript(*m_writing)) m_task->cancel();
  std::weak_ptr<bool> alive = m_alive;
  m_services.later(kWatchSeconds, [this, alive, generation] {
    if (isAlive(alive)) watch(generation);
  });
}

void AutoNotesRunner::finish(const Uuid& id, Outcome outcome, std::optional<ai::LocalNotesFailure> failure,
                             bool titleOnly) {
  // The job is cleared before anything else, since the reviews below would return at once while
  // m_task is set.
  ++m_taskGeneration;
  m_task.reset();
  m_awake.reset();
  m_writing.reset();
  if (onChange) onChange();
  auto t = m_store ? m_store->transcript(id) : std::nullopt;
  if (!t) return review();
  // The stored state is not touched: a pending meeting stays pending and gets its turn later, a
  // declined one stays skipped.
  if (outcome == Outcome::Cancelled) {
    log(LogLevel::Info, "AutoNotes: gave way, runs again later");
    return review();
  }
  if (titleOnly) {
    // A title gets one attempt: the meeting is done even when none was found or stored. One
    // declined in the meantime stays skipped.
    if (!t->autoNotes || t->autoNotes->kind != Kind::Skipped) mark(id, {Kind::Done, 0, {}});
    return review();
  }
  if (outcome == Outcome::Failed) {
    const auto f = failure.value_or(ai::LocalNotesFailure::Failed);
    mark(id, AutoNotes::afterFailure(f, t->autoNotes));
    log(LogLevel::Warn, "AutoNotes: failed (" + ai::rawValue(f) + ")");
    // No review at once: the same meeting may still be a candidate and would be started again
    // without a pause.
    return armRetry();
  }
  mark(id, {Kind::Done, 0, {}});
  m_ready.push_back(id);
  review();
}

// Each call outdates the timers armed before it, so several calls in a row lead to one review, 60
// seconds after the last.
void AutoNotesRunner::armRetry() {
  if (!m_services.later) return;
  const int generation = ++m_retryGeneration;
  std::weak_ptr<bool> alive = m_alive;
  m_services.later(kRetrySeconds, [this, alive, generation] {
    if (isAlive(alive) && generation == m_retryGeneration) review();
  });
}

// The desktop tells no one of a change of power or heat: while meetings wait, the runner looks
// itself and reviews at once when something changed.
void AutoNotesRunner::armPowerLook() {
  // One look is armed at a time; the flag stops a second chain when reviews follow each other
  // closely.
  if (m_powerLookArmed || !m_services.later || !m_services.power) return;
  m_powerLookArmed = true;
  std::weak_ptr<bool> alive = m_alive;
  m_services.later(kPowerLookSeconds, [this, alive] {
    if (!isAlive(alive)) return;
    m_powerLookArmed = false;
    if (m_waiting.empty()) return;
    if (m_services.power() != m_lastPower) review();
    // If the review above has armed a look already, the flag makes this call do nothing. With
    // nothing waiting the chain ends, and a later review starts it again.
    if (!m_waiting.empty()) armPowerLook();
  });
}

void AutoNotesRunner::transcribed(const Uuid& id) {
  if (!m_store || !AutoNotes::isEnabled(m_services.defaults) || !m_services.writesOnThisComputer ||
      !m_services.writesOnThisComputer())
    return;
  auto t = m_store->transcript(id);
  if (!t || !t->source.isMeeting()) return;
  // A meeting that has a state keeps it, so transcribing a declined or finished meeting again does
  // not bring it back.
  if (!t->autoNotes) {
    t->autoNotes = AutoNotesState{Kind::Pending, 0, {}};
    m_store->save(*t);
  }
  review();
}

// The request is kept in memory until decline() and also covers later attempts. It lifts the power
// reasons alone, so the meeting may still wait for a busy or hot computer.
void AutoNotesRunner::writeNow(const Uuid& id) {
  m_writeNow.insert(id);
  review();
}

void AutoNotesRunner::retry(const Uuid& id) {
  // Pending with a count of 0 allows two new attempts, whatever the state was before.
  mark(id, {Kind::Pending, 0, {}});
  review();
}

void AutoNotesRunner::hold() {
  // Set before the cancel, so that the review in finish() starts no other job.
  m_held = true;
  if (m_task) {
    log(LogLevel::Info, "AutoNotes: the notes model goes, the write under way stops");
    m_task->cancel();
  }
}

void AutoNotesRunner::release() {
  if (!m_held) return;
  m_held = false;
  // If the cancelled job has not ended yet, this review returns at once and the one in finish()
  // takes over.
  review();
}

void AutoNotesRunner::decline(const Uuid& id) {
  // Marked before the cancel below, so that the review after it passes over this meeting.
  mark(id, {Kind::Skipped, 0, {}});
  auto waiting = m_waiting;
  waiting.erase(id);
  publish(std::move(waiting));
  m_writeNow.erase(id);
  if (m_writing == id && m_task) m_task->cancel();
}

}  // namespace dorvu::meeting
