#pragma once

#include <chrono>
#include <optional>

// Calendar days of the system time zone, for the counters kept by day. Days are stepped by the
// calendar, not by 24 hours, so a change of clocks neither skips nor repeats a day.
namespace dorvu::localcal {

using TimePoint = std::chrono::system_clock::time_point;

// The start of the day `days` calendar days after the day of `t`; none when the date cannot be
// formed (far outside the calendar's range).
std::optional<TimePoint> dayStart(TimePoint t, int days = 0);
// 1 for Sunday to 7 for Saturday, as calendars number weekdays.
int weekday(TimePoint t);
// 1 for the first day of a month.
int dayOfMonth(TimePoint t);
// The first day of the week as the user's locale has it (1 = Sunday, 2 = Monday, ...).
int localeFirstWeekday();

}  // namespace dorvu::localcal
