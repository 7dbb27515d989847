/*
 * Joins the short-notes card to the runner that writes summaries. The runner works with string ids
 * and views, so an adapter looks transcripts up in the store and saves the finished summary back
 * into them. The runner and the store are held by reference and must outlive the port.
 */
#include "ui/detail/short_notes_port.h"

#include "ai/local_summarizer.h"
#include "ai/local_summary_runner.h"
#include "meeting/notes_requests.h"
#include "storage/transcript_store.h"

namespace dorvu::ui::detail {

namespace {

// The runner reads and writes through ids; the store keeps the notes as its own record.
ai::LocalSummaryStore summaryStore(TranscriptStore& store) {
  ai::LocalSummaryStore s;
  s.transcript = [&store](const std::string& id) -> std::optional<ai::TranscriptView> {
    auto uuid = Uuid::parse(id);
    // A malformed id and an unknown transcript end the same way, with no result.
    auto t = uuid ? store.transcript(*uuid) : std::nullopt;
    if (!t) return std::nullopt;
    return meeting::NotesRequests::view(*t);
  };
  // The transcript is read again when the summary is saved, so changes stored while it was being
  // written are kept. If the transcript is gone by then, the summary is dropped.
  s.saveSummary = [&store](const std::string& id, const ai::LocalSummary& summary) {
    auto uuid = Uuid::parse(id);
    auto t = uuid ? store.transcript(*uuid) : std::nullopt;
    if (!t) return;
    t->localSummary =
        LocalSummary{summary.headline, summary.points, summary.language, Date::fromTimePoint(summary.createdAt)};
    store.save(*t);
  };
  return s;
}

}  // namespace

// No text means that nothing stands in the way, or that no check was supplied. A language without
// a known name is shown by its code.
std::optional<std::string> shortNotesUnavailableText(const ShortNotesPort& port, const std::string& language) {
  if (!port.availability) return std::nullopt;
  const auto a = port.availability(language);
  if (a == ai::LocalCleanupAvailability::Available) return std::nullopt;
  return ai::statusText(a, ai::LocalSummarizer::languageName(language).value_or(language), 0);
}

ShortNotesPort shortNotesPort(ShortNotesParts parts) {
  ShortNotesPort port;
  port.notesModelWanted = parts.notesModelMissing;
  auto availability = parts.availability;
  // Without a check from the caller, the answer is UnsupportedOS, so the port never calls an empty
  // function.
  port.availability = [availability](const std::string& language) {
    return availability ? availability(language) : ai::LocalCleanupAvailability::UnsupportedOS;
  };
  ai::LocalSummaryRunner& runner = parts.runner;
  port.isRunning = [&runner](const Uuid& id) { return runner.isRunning(id.str()); };
  TranscriptStore& store = parts.store;
  // Each run gets its own adapter over the same store. An empty error means success, and failed is
  // then not called.
  port.run = [&runner, &store](const Transcript& t, std::function<void(const std::string&)> failed) {
    runner.run(meeting::NotesRequests::view(t), summaryStore(store),
               [failed = std::move(failed)](std::optional<ai::LocalSummaryError> e) {
                 if (e && failed) failed(e->message());
               });
  };
  return port;
}

}  // namespace dorvu::ui::detail
