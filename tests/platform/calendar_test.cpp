/*
 * Pins how Calendar turns instants, held as seconds since 1970 UTC in a double, into the wall time
 * of a named zone and back, and how it steps, compares and formats days there. Results are
 * compared with components worked out by hand or with the same moment built by a UTC calendar. The
 * one test that reads the user's zone sets TZ itself and has a scope guard put it back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "platform/calendar.h"

using namespace dorvu;

namespace {

// 2026-12-19 14:05:09 UTC, a Saturday.
constexpr double kSaturday = 1797689109;

const Calendar kStockholm("Europe/Stockholm");

// Keeps TZ as it was for the tests that follow in the same process.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* value) {
    // Copied into a string because the setenv below may invalidate what getenv pointed to.
    if (const char* old = std::getenv("TZ")) m_old = old;
    ::setenv("TZ", value, 1);
  }
  ~ScopedTZ() {
    if (m_old) {
      ::setenv("TZ", m_old->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }

 private:
  // Empty means TZ was not set at all, which differs from set to an empty string; the destructor
  // then removes the variable.
  std::optional<std::string> m_old;
};

}  // namespace

TEST(CalendarTest, ComponentsAreTheWallTimeOfTheZone) {
  const auto c = kStockholm.components(kSaturday);
  EXPECT_EQ(c.year, 2026);
  EXPECT_EQ(c.month, 12);
  EXPECT_EQ(c.day, 19);
  EXPECT_EQ(c.hour, 15) << "Stockholm is an hour ahead in winter";
  EXPECT_EQ(c.minute, 5);
  EXPECT_EQ(c.second, 9);
  EXPECT_EQ(c.weekday, 7) << "Saturday";

  // Sunday 00:30 in Tokyo is still Saturday in UTC.
  EXPECT_EQ(Calendar("Asia/Tokyo").weekday(kSaturday + 3600 + 25 * 60), 1);
  EXPECT_EQ(Calendar("UTC").weekday(kSaturday + 3600 + 25 * 60), 7);
}

TEST(CalendarTest, DatesThatDoNotExistAreRefused) {
  struct Case {
    int year, month, day, hour, minute, second;
    bool exists;
  };
  // 2028 is a leap year but 2100 is not, as a century must divide by 400. Hour 24 and second 60
  // are refused, not rolled over into the next day or minute.
  const Case cases[] = {
      {2026, 2, 28, 0, 0, 0, true},  {2026, 2, 29, 0, 0, 0, false}, {2028, 2, 29, 0, 0, 0, true},
      {2100, 2, 29, 0, 0, 0, false}, {2026, 4, 31, 0, 0, 0, false}, {2026, 12, 31, 23, 59, 59, true},
      {2026, 13, 1, 0, 0, 0, false}, {2026, 0, 1, 0, 0, 0, false},  {2026, 1, 0, 0, 0, 0, false},
      {2026, 1, 1, 24, 0, 0, false}, {2026, 1, 1, 25, 0, 0, false}, {2026, 1, 1, 0, 60, 0, false},
      {2026, 1, 1, 0, 0, 60, false}, {2026, 1, 1, -1, 0, 0, false},
  };
  for (const auto& c : cases) {
    const auto t = kStockholm.date(c.year, c.month, c.day, c.hour, c.minute, c.second);
    EXPECT_EQ(t.has_value(), c.exists) << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute
                                       << ":" << c.second;
    // An accepted date must also read back with the same day, hour and second, so a silent shift
    // would show.
    if (t) {
      const auto back = kStockholm.components(*t);
      EXPECT_EQ(back.day, c.day);
      EXPECT_EQ(back.hour, c.hour);
      EXPECT_EQ(back.second, c.second);
    }
  }
  EXPECT_EQ(kStockholm.date(2026, 12, 19, 15, 5, 9), kSaturday);
}

TEST(CalendarTest, ClockChangesNeitherSkipNorRepeatADay) {
  // Clocks go from 02:00 to 03:00 on 29 March 2026 and back from 03:00 to 02:00 on 25 October.
  const double before = *kStockholm.date(2026, 3, 28, 12, 0);
  const auto next = kStockholm.addingDays(before, 1);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next - before, 23 * 3600) << "the day of the change is an hour short";
  EXPECT_EQ(kStockholm.components(*next).hour, 12);
  EXPECT_EQ(kStockholm.components(*next).day, 29);

  // 23:30 on the 24th is 21:30 UTC, but 23:30 on the 25th is 22:30 UTC, hence 25 hours. One day
  // back must give exactly the starting instant.
  const double autumn = *kStockholm.date(2026, 10, 24, 23, 30);
  const auto afterAutumn = kStockholm.addingDays(autumn, 1);
  ASSERT_TRUE(afterAutumn);
  EXPECT_EQ(*afterAutumn - autumn, 25 * 3600);
  EXPECT_EQ(kStockholm.addingDays(*afterAutumn, -1), autumn);

  // A skipped wall time comes out as the first time after the gap, a repeated one as its first
  // occurrence (still summer time, UTC+2).
  EXPECT_EQ(kStockholm.date(2026, 3, 29, 2, 30), kStockholm.date(2026, 3, 29, 3, 0));
  EXPECT_EQ(kStockholm.date(2026, 3, 29, 3, 0), *Calendar("UTC").date(2026, 3, 29, 1, 0));
  // The first 02:30 is at UTC+2, so 00:30 UTC; the second would be 01:30 UTC.
  EXPECT_EQ(kStockholm.date(2026, 10, 25, 2, 30), *Calendar("UTC").date(2026, 10, 25, 0, 30));

  EXPECT_FALSE(kStockholm.addingDays(std::numeric_limits<double>::infinity(), 1));
}

TEST(CalendarTest, TheDayStartsAtItsFirstMoment) {
  EXPECT_EQ(kStockholm.startOfDay(kSaturday), *kStockholm.date(2026, 12, 19));
  EXPECT_EQ(kStockholm.startOfDay(*kStockholm.date(2026, 12, 19)), *kStockholm.date(2026, 12, 19));
  // São Paulo skipped midnight on 4 November 2018: the day began at 01:00 (-02:00).
  const Calendar saoPaulo("America/Sao_Paulo");
  const double noon = *saoPaulo.date(2018, 11, 4, 12, 0);
  // 01:00 at UTC-2 is 03:00 UTC.
  EXPECT_EQ(saoPaulo.startOfDay(noon), *Calendar("UTC").date(2018, 11, 4, 3, 0));

  EXPECT_TRUE(kStockholm.sameDay(*kStockholm.date(2026, 12, 19), *kStockholm.date(2026, 12, 19, 23, 59, 59)));
  EXPECT_FALSE(kStockholm.sameDay(*kStockholm.date(2026, 12, 19, 23, 59, 59), *kStockholm.date(2026, 12, 20)));
  // The same two instants fall on one day in one zone and on two in another.
  const double lateUtc = *Calendar("UTC").date(2026, 12, 19, 23, 30);
  EXPECT_TRUE(Calendar("UTC").sameDay(lateUtc, lateUtc - 3600));
  // In Stockholm these are 00:30 on the 20th and 23:30 on the 19th.
  EXPECT_FALSE(kStockholm.sameDay(lateUtc, lateUtc - 3600));
}

TEST(CalendarTest, FormatsInItsZoneAndTheLocalesOrder) {
  EXPECT_EQ(kStockholm.format(kSaturday, "yyyy-MM-dd HH:mm", "en_US"), "2026-12-19 15:05");
  EXPECT_EQ(Calendar("America/New_York").format(kSaturday, "yyyy-MM-dd HH:mm", "en_US"), "2026-12-19 09:05");
  EXPECT_EQ(kStockholm.format(kSaturday, "EEEE", "sv_SE"), "lördag");

  // The j asks for the hour in the locale's own form, 12-hour here and 24-hour for Swedish. The US
  // text is searched in two pieces, so the kind of space before PM does not matter.
  const std::string us = kStockholm.format(kSaturday, "jmm", "en_US", true);
  const std::string se = kStockholm.format(kSaturday, "jmm", "sv_SE", true);
  EXPECT_NE(us.find("3:05"), std::string::npos) << us;
  EXPECT_NE(us.find("PM"), std::string::npos) << us;
  EXPECT_EQ(se, "15:05");
}

TEST(CalendarTest, ZonesByNameAndTheUsersZone) {
  EXPECT_EQ(Calendar("No/Such_Zone").components(kSaturday).hour, 14) << "an unknown zone counts as UTC";
  {
    // Must be set before current() is called, and stays set until the end of this block. 14:05 UTC
    // is 23:05 in Tokyo.
    ScopedTZ tz("Asia/Tokyo");
    const Calendar here = Calendar::current();
    EXPECT_EQ(here.timeZoneID(), "Asia/Tokyo");
    EXPECT_EQ(here.components(kSaturday).hour, 23);
  }
}
