/*
 * Makes the widget for one transcript and carries search jumps into it. The factory builds a new
 * window for each request, applies the request's jump at once and returns a callback for later
 * ones. Both routes re-read the transcript from the store, find the paragraphs that match the
 * query, mark them in the pane and scroll to one.
 */
#include "ui/transcribe/transcript_detail_seam.h"

#include <QPointer>
#include <unordered_set>

#include "platform/media/media_player.h"
#include "platform/unicode_text.h"
#include "storage/transcript_search.h"
#include "storage/transcript_store.h"
#include "ui/transcript/transcript_pane.h"
#include "ui/transcript/transcript_window.h"

namespace dorvu::ui {

// A word matches anywhere in the folded text, even inside a longer one: "art" is found in "start".
std::vector<Uuid> paragraphsMatching(const Transcript& t, const std::string& query) {
  std::vector<std::string> words;
  for (const auto& term : TranscriptSearch::terms(query)) words.push_back(unicode::fold(term));
  std::vector<Uuid> out;
  // std::all_of is true for an empty range, so without this return a query with no words would
  // match every paragraph.
  if (words.empty()) return out;
  for (const auto& p : t.paragraphs) {
    const std::string text = unicode::fold(p.text);
    if (std::all_of(words.begin(), words.end(),
                    [&](const std::string& w) { return text.find(w) != std::string::npos; }))
      out.push_back(p.id);
  }
  return out;
}

namespace {

// Marks the hit's paragraphs and scrolls to the one the hit named (else the first); a jump into
// the notes has no place in the transcript text, so it leaves the text as it is.
void applyJump(TranscriptWindow& window, TranscriptStore& store, const std::optional<SearchJump>& jump) {
  if (!jump || jump->inSummary) return;
  auto t = store.transcript(window.pane().transcript().id);
  if (!t) return;
  const auto matching = paragraphsMatching(*t, jump->query);
  std::optional<Uuid> current;
  // The named paragraph wins even when its text does not match; an id that fails to parse falls
  // back to the first match.
  if (jump->paragraphId)
    if (auto target = Uuid::parse(*jump->paragraphId)) current = *target;
  if (!current && !matching.empty()) current = matching.front();
  window.pane().setSearch(std::unordered_set<Uuid>(matching.begin(), matching.end()), current);
  if (current) window.pane().requestScroll(current);
}

}  // namespace

TranscriptDetailFactory standInDetail(StandInDetailDeps deps) {
  // Shared by the factory and by each setJump it hands out, so the block lives as long as the last
  // of them. It holds the store by reference, so the store must outlive them all.
  auto shared = std::make_shared<StandInDetailDeps>(std::move(deps));
  return [shared](const DetailRequest& request, QWidget* parent) -> DetailView {
    TranscriptWindow::Deps w{shared->store,
                             shared->dictionary,
                             shared->voices ? shared->voices() : nullptr,
                             shared->defaults,
                             shared->player ? shared->player() : nullptr,
                             shared->after,
                             shared->reducedMotion};
    auto* window = new TranscriptWindow(std::move(w), request.transcript, parent);
    // Qt::Widget drops the window flag, so the view sits inside its parent instead of opening on
    // its own.
    window->setWindowFlags(Qt::Widget);
    applyJump(*window, shared->store, request.jump);
    // The callback can outlive the widget; the QPointer turns null then and a late jump does
    // nothing.
    QPointer<TranscriptWindow> guard = window;
    return DetailView{window, [guard, shared](const std::optional<SearchJump>& jump) {
                        if (guard) applyJump(*guard, shared->store, jump);
                      }};
  };
}

}  // namespace dorvu::ui
