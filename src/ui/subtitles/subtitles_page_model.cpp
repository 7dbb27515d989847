/*
 * Works out which subtitled films the page lists and which one it shows. The films are read from
 * the store and the wizard's state from the session on every call, so the selection is the only
 * thing held here. The wizard comes first: while the session has a model no film is shown,
 * whatever is selected.
 */
#include "ui/subtitles/subtitles_page_model.h"

#include <algorithm>

#include "storage/transcript_store.h"
#include "subtitles/subtitle_session.h"

namespace dorvu::ui::subtitles {

// The pointers lead into the vector passed in, so it must outlive them unchanged.
std::vector<const Transcript*> SubtitlesPageModel::films(const std::vector<Transcript>& all) {
  std::vector<const Transcript*> out;
  for (const auto& t : all)
    if (t.purposeRaw && *t.purposeRaw == "subtitles") out.push_back(&t);
  std::stable_sort(out.begin(), out.end(),
                   [](const Transcript* a, const Transcript* b) { return a->createdAt > b->createdAt; });
  return out;
}

std::vector<const Transcript*> SubtitlesPageModel::films() const { return films(m_store.transcripts()); }

bool SubtitlesPageModel::wizardBusy() const { return m_session.busy(); }

bool SubtitlesPageModel::emptyFace() const { return films().empty() && !m_session.model(); }

std::optional<bool> SubtitlesPageModel::chosenFilmState() const {
  if (!selection) return std::nullopt;
  const auto t = m_store.transcript(*selection);
  if (!t) return std::nullopt;
  return t->purposeRaw && *t->purposeRaw == "subtitles";
}

std::optional<Transcript> SubtitlesPageModel::shownFilm() const {
  if (m_session.model() || chosenFilmState() != true) return std::nullopt;
  return m_store.transcript(*selection);
}

void SubtitlesPageModel::choose(const Uuid& id) {
  selection = id;
  // A busy wizard stays open; the selection is kept and takes effect once the session has no
  // model.
  if (m_session.model() && !m_session.busy()) m_session.close();
}

void SubtitlesPageModel::wizardClosed() {
  const auto* model = m_session.model();
  // The id is copied out before close(), and the model is not touched after that.
  const std::optional<Uuid> made = model ? model->transcriptID : std::nullopt;
  m_session.close();
  if (made) selection = made;
}

void SubtitlesPageModel::filmDeleted(const Uuid& id) {
  selection.reset();
  // The id is skipped explicitly, so the result is the same whether or not the store still lists
  // the film.
  for (const Transcript* t : films())
    if (t->id != id) {
      selection = t->id;
      return;
    }
}

void SubtitlesPageModel::selectFirstFilmIfNone() {
  if (selection) return;
  const auto list = films();
  if (!list.empty()) selection = list.front()->id;
}

void SubtitlesPageModel::chosenStateChanged() {
  // Only a definite false passes; with nothing chosen, or a chosen transcript that is gone, the
  // selection stays as it is.
  if (chosenFilmState() != false) return;
  selection.reset();
  const auto list = films();
  if (!list.empty()) selection = list.front()->id;
}

}  // namespace dorvu::ui::subtitles
