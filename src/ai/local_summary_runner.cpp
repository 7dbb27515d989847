/*
 * Writes short notes for a transcript on a worker and brings the result back through the main
 * executor. run() refuses or claims the transcript ID, takes a snapshot of its text and hands the
 * work over; finish() releases the ID, compares the stored text with that snapshot and saves only
 * on a match. The mutex guards the set of running IDs.
 */
#include "ai/local_summary_runner.h"

#include "platform/serial_queue.h"

namespace dorvu::ai {

using E = LocalSummaryError::Kind;

LocalSummaryRunner::LocalSummaryRunner(Services services) : m_services(std::move(services)) {}
LocalSummaryRunner::~LocalSummaryRunner() = default;

bool LocalSummaryRunner::isRunning(const std::string& id) const {
  std::lock_guard lock(m_mutex);
  return m_running.count(id) > 0;
}

// Call it with m_mutex released: an observer that asks isRunning() takes the same non-recursive
// lock and would deadlock.
void LocalSummaryRunner::changed() {
  if (m_observer) m_observer();
}

void LocalSummaryRunner::run(const TranscriptView& transcript, const LocalSummaryStore& store, Completion completion) {
  const std::string language = transcript.languageHint.value_or(transcript.language);
  const LocalCleanupAvailability a = m_services.availability(language);
  if (a != LocalCleanupAvailability::Available) {
    completion(LocalSummaryError{E::Unavailable, a});
    return;
  }
  std::shared_ptr<LocalSummaryModel> model = m_services.makeModel ? m_services.makeModel() : nullptr;
  if (!model) {
    completion(LocalSummaryError{E::Unavailable, LocalCleanupAvailability::UnsupportedOS});
    return;
  }
  {
    std::lock_guard lock(m_mutex);
    // One insert both tests and claims the ID under the lock, so of two overlapping requests just
    // one goes on.
    if (!m_running.insert(transcript.id).second) return;
  }
  changed();
  const std::string text = LocalSummarizer::transcriptText(transcript);
  std::vector<std::string> names = transcript.attendees;
  for (const auto& v : transcript.voices)
    if (v.name) names.push_back(*v.name);
  m_workers.run([this, model, text, language, names, id = transcript.id, store, completion] {
    LocalSummarizer summarizer(*model);
    auto outcome = summarizer.summarize(text, language, names);
    m_services.main.post(
        [this, id, text, outcome, store, completion] { finish(id, text, outcome, store, completion); });
  });
}

void LocalSummaryRunner::finish(const std::string& id, const std::string& text,
                                const std::variant<LocalSummary, LocalSummaryError>& outcome,
                                const LocalSummaryStore& store, const Completion& completion) {
  {
    std::lock_guard lock(m_mutex);
    // Released before the observer and the completion run, so both already see the transcript as
    // idle.
    m_running.erase(id);
  }
  changed();
  if (auto* e = std::get_if<LocalSummaryError>(&outcome)) {
    m_services.log(DorvuLogger::Level::Warn, "Local summary not written: " + e->caseName());
    completion(*e);
    return;
  }
  auto stored = store.transcript ? store.transcript(id) : std::nullopt;
  // A transcript that can't be read counts as changed, so no notes are saved for one that is gone.
  if (!stored || LocalSummarizer::transcriptText(*stored) != text) {
    m_services.log(DorvuLogger::Level::Warn, "Local summary not written: the text changed meanwhile");
    completion(LocalSummaryError::of(E::Changed));
    return;
  }
  store.saveSummary(id, std::get<LocalSummary>(outcome));
  completion(std::nullopt);
}

}  // namespace dorvu::ai
