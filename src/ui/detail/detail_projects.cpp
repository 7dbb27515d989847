// The card about filing the transcript into a project: which of the three shows, its texts, and
// the library operations its buttons call. It keeps nothing; the library's next state decides.
#include "storage/project_library.h"
#include "storage/transcript_store.h"
#include "transcripts/project_suggestions.h"
#include "ui/detail/transcript_detail.h"
#include "platform/interface_text.h"

namespace dorvu::ui::detail {

namespace {

using Card = TranscriptDetail::ProjectCard;
using transcripts::ProjectSuggestions;

// A suggestion waits until the transcript has its text (or is a meeting being recorded).
bool settled(const Transcript& t) { return hasEnded(t) || isRecording(t); }

}  // namespace

std::optional<Card> TranscriptDetail::projectSuggestion() const {
  if (!m_s.projects || !exists()) return std::nullopt;
  const Transcript& t = transcript();
  const ProjectLibrary& library = *m_s.projects;
  if (auto q = ProjectSuggestions::seriesQuestion(t, library)) {
    Card c;
    c.kind = Card::Kind::Series;
    c.headline = q->movesFrom
                     // TRANSLATORS: %1 is the meetings' series title, %2 the project, %3 the project they are in now.
                     ? i18n("File later \u201C%1\u201D meetings in %2 instead of %3?", q->series.title, q->project.name,
                            q->movesFrom->name)
                     // TRANSLATORS: %1 is the meetings' series title, %2 the project.
                     : i18n("File later \u201C%1\u201D meetings in %2 too?", q->series.title, q->project.name);
    c.detail = i18n("They are put there when they are recorded, with a line like this one.");
    c.primary = i18n("File Them");
    c.dismiss = i18n("Not this series");
    c.colour = q->project.colour;
    return c;
  }
  if (auto filed = library.filedWithSeries(t.id); !filed.empty()) {
    Card c;
    c.kind = Card::Kind::Filed;
    // TRANSLATORS: %1 is the project's name.
    c.headline = i18n("Filed in %1, with the rest of its series.", filed.front().name);
    c.primary = i18nc("Button: undo the filing", "Undo");
    c.dismiss = i18n("Keep it there");
    c.colour = filed.front().colour;
    return c;
  }
  if (!settled(t)) return std::nullopt;
  if (auto s = ProjectSuggestions::suggestion(t, m_s.store.transcripts(), library)) {
    Card c;
    c.kind = Card::Kind::Suggestion;
    // TRANSLATORS: %1 is the project's name.
    c.headline = i18n("Belongs to %1?", s->project.name);
    c.detail = ProjectSuggestions::reasonText(s->reason);
    c.primary = i18nc("Button: add to the suggested project", "Add");
    c.dismiss = i18n("Not this project");
    c.colour = s->project.colour;
    return c;
  }
  return std::nullopt;
}

void TranscriptDetail::projectCardPrimary() {
  if (!m_s.projects || !exists()) return;
  const Transcript& t = transcript();
  ProjectLibrary& library = *m_s.projects;
  // The card is worked out again, so that the button acts on what the library says now.
  if (auto q = ProjectSuggestions::seriesQuestion(t, library)) {
    library.assignSeries(q->series.key, q->series.title, q->project.id);
  } else if (auto filed = library.filedWithSeries(t.id); !filed.empty()) {
    library.unfile(t.id, filed.front().id);
    library.dismiss(t.id, filed.front().id);
  } else if (settled(t)) {
    // Filed the way the menus file it: a meeting without its calendar event then has it looked
    // up, so that its series and domains become known.
    if (auto s = ProjectSuggestions::suggestion(t, m_s.store.transcripts(), library)) {
      if (m_s.fileTranscript) m_s.fileTranscript(t.id, s->project);
      else library.file(t.id, s->project.id);
    }
  }
  notify();
}

void TranscriptDetail::projectCardDismiss() {
  if (!m_s.projects || !exists()) return;
  const Transcript& t = transcript();
  ProjectLibrary& library = *m_s.projects;
  if (auto q = ProjectSuggestions::seriesQuestion(t, library)) {
    library.declineSeries(q->series.key, q->project.id);
  } else if (auto filed = library.filedWithSeries(t.id); !filed.empty()) {
    library.keepFiled(t.id, filed.front().id);
  } else if (settled(t)) {
    if (auto s = ProjectSuggestions::suggestion(t, m_s.store.transcripts(), library))
      library.dismiss(t.id, s->project.id);
  }
  notify();
}

}  // namespace dorvu::ui::detail
