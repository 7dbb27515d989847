/*
 * Turns a day into a list heading by breaking both times into local calendar fields and comparing
 * year and day of year, so the hours between them play no part.
 */
#include "ui/kit/day_heading.h"

#include <ctime>

#include "platform/interface_text.h"

namespace dorvu::ui {

namespace {

std::tm localDay(TimePoint t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm out{};
  localtime_r(&tt, &out);
  return out;
}

bool sameDay(const std::tm& a, const std::tm& b) { return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday; }

}  // namespace

std::string dayHeading(TimePoint day, TimePoint now, InterfaceLocale locale) {
  const std::tm d = localDay(day);
  std::tm today = localDay(now);
  if (sameDay(d, today)) return i18nc("Day heading", "Today");
  // The day before by the calendar (not 24 hours back): mktime rolls the month and year.
  std::tm before = today;
  before.tm_mday -= 1;
  // Noon with an undecided daylight flag keeps a clock change from pushing the result onto another
  // day. mktime also recomputes tm_yday, which sameDay reads.
  before.tm_hour = 12;
  before.tm_isdst = -1;
  if (std::mktime(&before) != std::time_t(-1) && sameDay(d, before)) return i18nc("Day heading", "Yesterday");
  return formatDate(day, d.tm_year == today.tm_year ? "EEEE d MMMM" : "d MMMM yyyy", locale);
}

}  // namespace dorvu::ui
