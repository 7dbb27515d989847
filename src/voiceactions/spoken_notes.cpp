#include "voiceactions/spoken_notes.h"

#include <chrono>

namespace dorvu {

void SpokenNotes::add(const std::string& text, double createdAt, std::optional<std::string> sourceAppName) {
  NotesStore* store = m_d.store ? m_d.store() : nullptr;
  if (!store) {
    // The text is not written to the log: a note is the user's own words.
    if (m_d.log) m_d.log(LogLevel::Warn, "Voice action: the quick note could not be added, the notes are not open");
    return;
  }
  const auto at = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(createdAt)));
  const DorvuNote note = store->addSpoken(text, std::move(sourceAppName), at);
  if (m_d.created) m_d.created(note);
}

}  // namespace dorvu
