/*
 * Turns a transcript record into the plain values a list row shows, with no drawing involved. make
 * fills the title, dots, symbol, status and preview, and takes the status line from statusText,
 * which reports progress for unfinished transcripts and the date or time with the length for
 * finished ones. The current time and the calendar are passed in, so these functions do not read
 * the clock themselves.
 */
#include "ui/transcribe/transcript_list_row.h"
#include "platform/interface_text.h"

#include <cmath>

namespace dorvu::ui {

using Kind = TranscriptStatus::Kind;
using transcripts::DayCalendar;

namespace {
constexpr const char* kSeparator = " · ";
}

std::string dayAndLengthLine(const Transcript& t, Date now, const DayCalendar& calendar) {
  return transcripts::dayHeading(t.createdAt, now, calendar) + " " + transcripts::clockTime(t.createdAt, calendar) +
         kSeparator + transcripts::recordingLengthLabel(t.duration);
}

// The two flags matter only for a finished transcript; each other status returns its own text
// before they are looked at.
std::string TranscriptListRow::statusText(const Transcript& t, bool showsTime, bool showsDay, Date now,
                                          const DayCalendar& calendar) {
  switch (t.status.kind) {
    case Kind::Recording: return i18nc("Transcript status", "Recording…");
    case Kind::Queued: return i18nc("Transcript status", "Waiting");
    case Kind::Extracting: return i18nc("Transcript status", "Reading the file…");
    case Kind::Transcribing:
      // The total can still be zero at the start; returning here keeps the percentage below from
      // dividing by it.
      if (t.status.of < 1) return i18nc("Transcript status", "Starting…");
      // Cut, not rounded: 2 of 3 reads 66 %.
      return std::to_string(int64_t(std::floor(double(t.status.done) / double(t.status.of) * 100))) + " %";
    case Kind::Failed: return i18nc("Transcript status", "Failed");
    case Kind::Cancelled: return i18nc("Transcript status", "Stopped");
    case Kind::Done: break;
  }
  if (showsDay) return dayAndLengthLine(t, now, calendar);
  if (showsTime)
    return transcripts::clockTime(t.createdAt, calendar) + kSeparator + transcripts::recordingLengthLabel(t.duration);
  // With neither flag set the line has the short date and the length in clock form, not the worded
  // length used above.
  return transcripts::abbreviatedDate(t.createdAt, calendar) + kSeparator + TranscriptExporter::clock(t.duration);
}

TranscriptListRow TranscriptListRow::make(const Transcript& t, bool selected, bool showsTime, bool showsDay,
                                          const std::vector<ProjectColour>& colours, Date now,
                                          const DayCalendar& calendar) {
  TranscriptListRow r;
  r.title = t.shortTitle();
  // A record without the flag counts as an ordinary transcript.
  r.example = t.exampleRaw.value_or(false);
  // Extra projects are dropped from the end: of five colours the first three become dots.
  for (size_t i = 0; i < colours.size() && i < kMaxDots; ++i) r.dots.push_back(colours[i]);
  // A source that is not a meeting must have its file set, because it is read here without a
  // check.
  r.symbol = t.source.isMeeting() ? "person.2" : (t.source.file->isVideo ? "film" : "waveform");
  r.status = statusText(t, showsTime, showsDay, now, calendar);
  r.failed = t.status.kind == Kind::Failed;
  r.preview = t.openingLine();
  r.selected = selected;
  return r;
}

// Without a library the row simply gets no dots. Colours are not merged, so two projects of the
// same colour give two.
std::vector<ProjectColour> projectColours(const ProjectLibrary* library, const Uuid& transcript) {
  std::vector<ProjectColour> out;
  if (!library) return out;
  for (const Project& p : library->projects(transcript)) out.push_back(p.colour);
  return out;
}

}  // namespace dorvu::ui
