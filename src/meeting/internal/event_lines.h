#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvu::meeting::internal {

// What the meeting reader takes of one VEVENT's text before the calendar library sees it. The
// library reads each line at a cost (more for a line whose value does not parse), so it is given
// only the properties the reader uses, each single one once, without the event's alarms; and an
// event whose own lines place it far from the stretch read is passed over without it. The text
// is fit for the library: a NUL byte (which would end it there) is taken out, and a line of
// several exceptions or extra dates is given as lines of at most kValuesPerLine values, since the
// library keeps only the first 500 values of a line.
struct EventLines {
  static constexpr size_t kValuesPerLine = 100;

  std::string text;            // BEGIN, the properties used, END
  size_t lines = 0;            // of `text`
  size_t rules = 0;            // RRULE lines
  bool repeats = false;        // it has rules or extra dates, or is a moved occurrence of a series
  bool moved = false;          // it has a RECURRENCE-ID: one occurrence of a series, changed
  bool thisAndFuture = false;  // ... standing for that occurrence and every later one
  std::string uid;
  std::vector<std::string> zones;  // the TZIDs its lines name, each once, in order
  // Its DURATION in seconds when it has one that reads (INT64_MAX when it does not fit).
  std::optional<int64_t> duration;
  // The days (since 1970, in the event's own clock) of its first start and its last end, when
  // its lines give them plainly: for a series, when its rules end by a date or by a count that
  // is reached in a known number of periods; a zone moves them by at most a day.
  std::optional<int64_t> firstDay, lastDay;
};

EventLines eventLines(std::string_view component);

// The day (since 1970) of an iCalendar date or date-time value ("20260302", "20260302T090000Z").
std::optional<int64_t> dayOfValue(std::string_view value);
// The seconds of a DURATION value ("PT90M" is 5400; a negative one is none, as the library takes
// it); nothing when it does not read plainly, INT64_MAX when it does not fit.
std::optional<int64_t> durationSeconds(std::string_view value);
// The whole days a DURATION value spans at most ("PT90M" is 1, "P2W" 14).
std::optional<int64_t> durationDays(std::string_view value);
// The last day on which a rule ("FREQ=WEEKLY;COUNT=10") that starts on `startDay` can give an
// occurrence, when its UNTIL says so or its COUNT is reached within a known number of periods;
// nothing for a rule without end or one whose periods may give nothing.
std::optional<int64_t> lastDayOfRule(std::string_view rule, int64_t startDay);

}  // namespace dorvu::meeting::internal
