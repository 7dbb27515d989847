#pragma once

#include <optional>
#include <string>
#include <vector>

#include "storage/project_library.h"
#include "storage/transcript.h"
#include "transcripts/transcript_days.h"

// The one compact row that stands for a transcript wherever transcripts are listed: the short
// title with the example badge and up to three project dots, a status line with the kind of
// source and the progress or the time and length, and a one-line preview of an automatically
// titled finished transcript. Every text is derived from the record when the row is made.
namespace dorvu::ui {

struct TranscriptListRow {
  std::string title;
  bool example = false;
  std::vector<ProjectColour> dots;  // at most three
  std::string symbol;               // "person.2", "film" or "waveform"
  std::string status;
  bool failed = false;
  std::optional<std::string> preview;
  bool selected = false;
  bool operator==(const TranscriptListRow&) const = default;

  static constexpr size_t kMaxDots = 3;

  // `showsDay` wins over `showsTime`; `colours` are the projects' in the caller's order.
  static TranscriptListRow make(const Transcript& t, bool selected, bool showsTime, bool showsDay,
                                const std::vector<ProjectColour>& colours, Date now,
                                const transcripts::DayCalendar& calendar);
  static std::string statusText(const Transcript& t, bool showsTime, bool showsDay, Date now,
                                const transcripts::DayCalendar& calendar);
};

// "Today 14:05 · 32 min": the day heading, the clock time and the length.
std::string dayAndLengthLine(const Transcript& t, Date now, const transcripts::DayCalendar& calendar);

// The colours of the projects that hold a transcript, in library order.
std::vector<ProjectColour> projectColours(const ProjectLibrary* library, const Uuid& transcript);

}  // namespace dorvu::ui
