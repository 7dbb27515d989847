/*
 * Files a transcript under a project, completes a meeting from the calendar, and finds what to
 * show for a transcript's exported copies. Filing happens at once, while the event arrives later
 * through a callback that reads the transcript afresh before saving. Showing goes from the
 * exporter's recorded copies to a target, and from there to one desktop action.
 */
#include "transcripts/project_filing.h"

#include <algorithm>
#include <set>

#include "storage/project_exporter.h"
#include "storage/transcript_store.h"

namespace dorvu::transcripts {

namespace fs = std::filesystem;

void ProjectFiling::fileTranscript(const Uuid& transcript, const Project& project, const Services& s) {
  s.library.file(transcript, project.id);
  const auto t = s.store.transcript(transcript);
  if (!t) return;
  // An event already stored is never looked up again. The services' functions may be empty, so
  // each is tested before its call, and the calendar's access is asked only when the setting is
  // on.
  const bool wanted = t->source.isMeeting() && !t->event && t->status.kind != TranscriptStatus::Kind::Recording &&
                      s.namesFromCalendar && s.namesFromCalendar() && s.calendarReadable && s.calendarReadable() &&
                      s.eventNear;
  if (!wanted) return;
  // The callback may run after this call has returned, so it captures the store and library
  // themselves and not `s`. Both must live until then.
  TranscriptStore* store = &s.store;
  ProjectLibrary* library = &s.library;
  s.eventNear(t->createdAt.unixSeconds(),
              [store, library, transcript](std::optional<meeting::MeetingCalendar::Event> e) {
                applyCalendarEvent(e, transcript, *store, *library);
              });
}

void ProjectFiling::applyCalendarEvent(const std::optional<meeting::MeetingCalendar::Event>& event,
                                       const Uuid& transcript, TranscriptStore& store, ProjectLibrary& library) {
  if (!event) return;
  // The transcript may have changed or gone while the calendar was read.
  if (auto t = store.transcript(transcript)) {
    CalendarRef ref;
    ref.seriesKey = event->seriesKey;
    // The title is kept only beside a key; a single event leaves both empty.
    if (event->seriesKey) ref.seriesTitle = event->title;
    ref.domains = event->domains;
    t->event = std::move(ref);
    store.save(*t);
  }
  // Learned even when the transcript has gone.
  library.addOwnDomains(event->ownDomains);
}

ShowMeetingFile::Target ShowMeetingFile::target(const std::vector<std::pair<fs::path, fs::path>>& copies) {
  std::vector<fs::path> kept;
  std::set<std::string> seen;
  std::error_code ec;
  for (const auto& [file, folder] : copies) {
    // Normalised first, so that "a/./b.md" and "a/b.md" count as one file.
    const fs::path f = file.lexically_normal();
    if (!fs::exists(f, ec) || !seen.insert(f.string()).second) continue;
    kept.push_back(f);
  }
  if (!kept.empty()) {
    std::sort(kept.begin(), kept.end(), [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
    return {Target::Kind::Files, kept, {}};
  }
  // Both folders of a copy are tried before the next copy. For the file "/p/x/a.md" written to
  // "/p", with "x" deleted, the answer is "/p".
  for (const auto& [file, folder] : copies)
    for (const fs::path& candidate : {file.lexically_normal().parent_path(), folder.lexically_normal()})
      if (!candidate.empty() && fs::is_directory(candidate, ec)) return {Target::Kind::Folder, {}, candidate};
  return {};
}

std::vector<std::pair<fs::path, fs::path>> ShowMeetingFile::copies(const ProjectExporter& exporter,
                                                                   const Uuid& transcript) {
  std::vector<std::pair<fs::path, fs::path>> out;
  for (const auto& c : exporter.recordedCopies(transcript)) out.emplace_back(c.file, c.folder);
  return out;
}

void ShowMeetingFile::show(const Target& target, const Desktop& desktop) {
  switch (target.kind) {
    case Target::Kind::Files:
      if (desktop.select) desktop.select(target.files);
      return;
    case Target::Kind::Folder:
      if (desktop.openFolder) desktop.openFolder(target.folder);
      return;
    case Target::Kind::None:
      if (desktop.beep) desktop.beep();
      return;
  }
}

// Asks the records and not the disk, so the item can be offered for files since deleted; showing
// then falls back to a folder or a beep.
bool ShowMeetingFile::offered(const ProjectExporter& exporter, const Uuid& transcript) {
  return !exporter.recordedCopies(transcript).empty();
}

void ShowMeetingFile::show(const ProjectExporter& exporter, const Uuid& transcript, const Desktop& desktop) {
  show(target(copies(exporter, transcript)), desktop);
}

}  // namespace dorvu::transcripts
