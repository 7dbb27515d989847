/*
 * Checks that startOfDay, given an instant and a signed number of days, lands on the first moment
 * of the right Stockholm day even where days are not 24 hours long. Expected starts come from
 * date() of the same calendar, so the two methods are held to agree.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/calendar.h"

using namespace dorvu;

namespace {

const Calendar kStockholm("Europe/Stockholm");

// Only for dates that exist, as the result is dereferenced unchecked.
double at(int y, int mo, int d, int h, int mi) { return *kStockholm.date(y, mo, d, h, mi); }

}  // namespace

// Day starts stepped by the calendar: the clock changes of Stockholm give days of 23 and 25 hours.
TEST(CalendarDaysTest, DayStartsStepByCalendarDays) {
  struct Case {
    const char* name;
    double instant;
    int days;
    double start;
  };
  const Case cases[] = {
      {"the same day", at(2026, 3, 28, 15, 30), 0, at(2026, 3, 28, 0, 0)},
      {"across the spring change", at(2026, 3, 28, 15, 30), 1, at(2026, 3, 29, 0, 0)},
      {"the day after the change", at(2026, 3, 29, 23, 59), 1, at(2026, 3, 30, 0, 0)},
      {"back across the autumn change", at(2026, 10, 26, 0, 30), -1, at(2026, 10, 25, 0, 0)},
      {"a week back over a month end", at(2026, 3, 3, 8, 0), -7, at(2026, 2, 24, 0, 0)},
      {"into the year before", at(2026, 1, 1, 0, 0), -1, at(2025, 12, 31, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = kStockholm.startOfDay(c.instant, c.days);
    ASSERT_TRUE(start);
    EXPECT_EQ(*start, c.start);
  }
  // Noon on the 29th goes back to its midnight, so the difference is the whole short day.
  EXPECT_EQ(*kStockholm.startOfDay(at(2026, 3, 30, 0, 0), 0) - *kStockholm.startOfDay(at(2026, 3, 29, 12, 0), 0),
            23 * 3600.0);
  EXPECT_FALSE(kStockholm.startOfDay(std::numeric_limits<double>::quiet_NaN(), 1));
}
