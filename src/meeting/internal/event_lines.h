#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorvu::meeting::internal {

// What the meeting reader takes of one VEVENT's text before the calendar library sees it. The
// library reads each line at a cost (more for a line whose value does not parse), so it is given
// only the properties the reader uses, each single one once, without the event's alarms; and an
// event whose own lines place it far from the stretch read is passed over without it.
struct EventLines {
  std::string text;      // BEGIN, the properties used, END
  size_t lines = 0;      // of `text`
  size_t rules = 0;      // RRULE lines
  bool repeats = false;  // it has rules or extra dates, or is a moved occurrence of a series
  // The days (since 1970, in the event's own clock) of its start and end, when its lines give
  // them plainly; a zone moves them by at most a day.
  std::optional<int64_t> firstDay, lastDay;
};

EventLines eventLines(std::string_view component);

// The day (since 1970) of an iCalendar date or date-time value ("20260302", "20260302T090000Z").
std::optional<int64_t> dayOfValue(std::string_view value);
// The whole days a DURATION value spans at most ("PT90M" is 1, "P2W" 14); nothing when it does
// not read plainly.
std::optional<int64_t> durationDays(std::string_view value);

}  // namespace dorvu::meeting::internal
