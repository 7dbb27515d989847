#pragma once

#include <optional>
#include <vector>

#include "platform/uuid.h"
#include "storage/transcript.h"

namespace dorvu {
class TranscriptStore;
namespace subtitles {
class SubtitleSession;
}
}  // namespace dorvu

// The Subtitles page's state: the subtitled films, newest first, which one is chosen, and how
// the running wizard and the choice make way for each other.
namespace dorvu::ui::subtitles {

class SubtitlesPageModel {
 public:
  SubtitlesPageModel(TranscriptStore& store, dorvu::subtitles::SubtitleSession& session)
      : m_store(store), m_session(session) {}

  // Transcripts whose purpose is exactly "subtitles", newest first; equal times keep the store's order.
  static std::vector<const Transcript*> films(const std::vector<Transcript>& all);
  std::vector<const Transcript*> films() const;
  bool wizardBusy() const;
  bool emptyFace() const;
  // None when nothing is chosen or the chosen transcript is gone; else whether it is a subtitle film.
  std::optional<bool> chosenFilmState() const;
  // The film to show on the right: the chosen one when it is a subtitle film.
  std::optional<Transcript> shownFilm() const;

  std::optional<Uuid> selection;

  void choose(const Uuid& id);       // a film row clicked: an untouched wizard makes way
  void wizardClosed();               // the wizard's close: the film it made is chosen
  void filmDeleted(const Uuid& id);  // the first other film is chosen
  void selectFirstFilmIfNone();      // when the page is shown
  void chosenStateChanged();         // a chosen transcript that is no subtitle film gives way

 private:
  TranscriptStore& m_store;
  dorvu::subtitles::SubtitleSession& m_session;
};

}  // namespace dorvu::ui::subtitles
