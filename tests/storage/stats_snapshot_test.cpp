/*
 * Checks the figures a StatsSnapshot derives from counters: time saved, speed factor, weekly
 * points, heat levels, streaks and top applications. The tests build a snapshot with at(), fixed
 * by default at noon on 12 March 2025, and fill its tables directly, except for the last one,
 * which records through StatsStore and UserDefaults and reads the result with Snapshot::current.
 * Table keys come from StatsStore::dayKey and the moments from local(), so both sides use the
 * local calendar and the expected days do not depend on the time zone.
 */
#include "storage/stats_snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "platform/user_defaults.h"
#include "support/temp_dir.h"

namespace dorvu {
namespace {

using Clock = std::chrono::system_clock;
using Snapshot = StatsSnapshot;

// tm counts years from 1900 and months from 0, so 12 March 2025 is 125, 2, 12. With tm_isdst at
// -1, mktime works out whether daylight saving applies on that date.
Clock::time_point local(int year, int month, int day, int hour = 12, int minute = 0) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&t));
}

// Wednesday 12 March 2025 at noon; weeks begin on Monday 10 March.
Snapshot at(Clock::time_point asOf = local(2025, 3, 12)) {
  Snapshot s;
  s.asOf = asOf;
  // 2 makes weeks begin on Monday; the week checks below count from 10 March because of it.
  s.firstWeekday = 2;
  return s;
}

std::string key(Clock::time_point t) { return StatsStore::dayKey(t); }

TEST(StatsSnapshotTest, WithNothingCountedThereIsNothingToShow) {
  const Snapshot s = at();
  // Zero seconds is an answer, while a speed factor without any speech is not, so the one is 0.0
  // and the other empty.
  EXPECT_EQ(s.timeSavedSeconds(), 0.0);
  EXPECT_FALSE(s.speedFactor());
  EXPECT_FALSE(s.firstActivityDay());
  EXPECT_FALSE(s.firstTotalsDay());
  EXPECT_TRUE(s.weeks(12, s.firstTotalsDay()).empty());
  EXPECT_TRUE(s.heatWeeks(16).empty());
  EXPECT_EQ(s.currentStreak(), 0);
  EXPECT_TRUE(s.isEmpty("dorvu"));
  EXPECT_FALSE(s.averageSavedPerWeek(12));
}

TEST(StatsSnapshotTest, TimeSavedAndSpeedFactorFollowTheTypingSpeed) {
  struct Case {
    const char* name;
    int64_t words;
    double seconds;
    std::optional<double> measured;
    std::optional<double> saved;
    std::optional<double> factor;
  };
  // Typing time is words / wpm * 60, at 40 wpm when nothing was measured; the saving is that less
  // the spoken seconds, and the factor is the ratio of the two. So 400 words take 600 s to type:
  // 600 - 60 = 540 saved and 600 / 60 = 10 times as fast. At a measured 80 it is 300 s, giving 240
  // and 5.
  const std::vector<Case> cases = {
      {"1,000 words a minute is not believable", 1000, 60, std::nullopt, std::nullopt, std::nullopt},
      {"400 words a minute at the assumed 40", 400, 60, std::nullopt, 540, 10},
      {"measured 80 halves the typing time", 400, 60, 80, 240, 5},
      {"slow speech saves nothing, never less", 10, 60, std::nullopt, 0, 0.25},
      {"words without seconds: the whole typing time", 80, 0, std::nullopt, 120, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Snapshot s = at();
    s.totalWords = c.words;
    s.totalDictationSeconds = c.seconds;
    s.measuredTypingWPM = c.measured;
    EXPECT_EQ(s.timeSavedSeconds(), c.saved);
    EXPECT_EQ(s.speedFactor(), c.factor);
  }
}

// The week's saving needs at least 30 s and complete daily totals, and none is given when it
// equals the lifetime saving. Pace compares the week's rate with that of the words outside it: 600
// words in 180 s is 200 wpm, the other 1,400 in 1,020 s are 82.4, and the difference rounds to
// 118. A difference that rounds to 0 gives no pace.
TEST(StatsSnapshotTest, TheLastSevenDaysSaveAndChangePaceOnlyWhenItMeansSomething) {
  // The lifetime totals and a week holding `weekWords` over `weekSeconds` on one day.
  struct Case {
    const char* name;
    int64_t weekWords;
    double weekSeconds;
    int64_t totalWords = 2000;
    double totalSeconds = 1200;
    bool complete = true;
    std::optional<double> saved;
    std::optional<int64_t> pace;
  };
  // At 40 wpm, w words save w * 1.5 s less the seconds spoken.
  const std::vector<Case> cases = {
      {"exactly 30 s saved", 40, 30, 2000, 1200, true, 30, std::nullopt},
      {"just below 30 s", 40, 30.5, 2000, 1200, true, std::nullopt, std::nullopt},
      {"incomplete daily totals", 400, 240, 2000, 1200, false, std::nullopt, std::nullopt},
      {"every word is of this week", 2000, 240, 2000, 1200, true, std::nullopt, std::nullopt},
      {"faster this week", 600, 180, 2000, 1200, true, 720, 118},  // 200 against 82.4 wpm
      {"equal to the lifetime saving", 1000, 300, 2000, 1800, true, std::nullopt, 160},
      {"rates 0.4 words a minute apart", 200, 120, 2000, 1195.7, true, 180, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Snapshot s = at();
    s.totalWords = c.totalWords;
    s.totalDictationSeconds = c.totalSeconds;
    // 8 March lies in the calendar week before asOf yet within the last seven days, which are
    // counted back from asOf and not from Monday.
    s.dailyWords[key(local(2025, 3, 8))] = c.weekWords;
    s.dailySeconds[key(local(2025, 3, 8))] = c.weekSeconds;
    s.dailyActivity[key(local(2025, 3, 8))] = 3;
    s.dailyTotalsCompleteFrom = c.complete ? local(2025, 1, 1) : local(2025, 3, 10);
    EXPECT_EQ(s.lastSevenDays(), (Snapshot::Totals{3, c.weekWords, c.weekSeconds}));
    EXPECT_EQ(s.savedLastSevenDays(), c.saved);
    EXPECT_EQ(s.paceChangeLastSevenDays(), c.pace);
  }
}

TEST(StatsSnapshotTest, WeeksRunFromTheFirstRecordedWeekToThisOne) {
  Snapshot s = at();
  // 14 March is after asOf, so its 999 words must not reach the current week, and 19 February puts
  // the first week at Monday 17 February.
  s.dailyWords = {{key(local(2025, 2, 19)), 300}, {key(local(2025, 3, 11)), 90}, {key(local(2025, 3, 14)), 999}};
  s.dailySeconds = {{key(local(2025, 2, 19)), 60}, {key(local(2025, 3, 11)), 30}};
  s.dailyTotalsCompleteFrom = local(2025, 2, 24, 0, 0);  // the Monday two weeks back
  const auto points = s.weeks(12, s.firstTotalsDay());
  ASSERT_EQ(points.size(), 4u) << "from the week of 17 February";
  EXPECT_EQ(points[0].start, local(2025, 2, 17, 0, 0));
  EXPECT_EQ(points[0].savedSeconds, 300 * 1.5 - 60);
  EXPECT_FALSE(points[0].isComplete);
  EXPECT_TRUE(points[1].isComplete) << "a week starting exactly at complete-from";
  EXPECT_TRUE(points.back().isCurrent);
  EXPECT_EQ(points.back().totals, (Snapshot::Totals{0, 90, 30})) << "this week's totals stop at asOf";
  EXPECT_TRUE(s.weeks(12, local(2025, 4, 1)).empty()) << "since in the future";
  EXPECT_EQ(s.weeks(2, s.firstTotalsDay()).size(), 2u);
  EXPECT_TRUE(s.weeks(0, s.firstTotalsDay()).empty());
  // The average takes the complete past weeks: here two of them, both saving nothing.
  EXPECT_EQ(s.averageSavedPerWeek(12), 0.0);
  // 800 words at 1.5 s each and no speech save 1,200 s in the week of 3 March.
  s.dailyWords[key(local(2025, 3, 4))] = 800;
  s.dailySeconds[key(local(2025, 3, 4))] = 0;
  EXPECT_EQ(s.averageSavedPerWeek(12), 600.0) << "(0 + 1,200) / 2";
  s.dailyTotalsCompleteFrom = local(2025, 3, 3, 0, 0);
  EXPECT_FALSE(s.averageSavedPerWeek(12)) << "one complete past week is not an average";

  // Activity from 8 January precedes the first week with totals, 17 February; activity on 18
  // February falls inside it.
  s.dailyActivity = {{key(local(2025, 1, 8)), 2}};
  EXPECT_TRUE(s.weeklyTotalsStartedLate());
  s.dailyActivity = {{key(local(2025, 2, 18)), 2}};
  EXPECT_FALSE(s.weeklyTotalsStartedLate()) << "the same week";
}

TEST(StatsSnapshotTest, HeatDaysAreShadedAgainstTheBusiestDay) {
  struct Case {
    const char* name;
    StatsStore::Counts counts;
    std::vector<std::pair<int64_t, int>> levels;  // count -> level
  };
  // The levels match 4 * count / busiest, rounded up: with a busiest day of 8, a count of 3 gives
  // 1.5 and so level 2. A busiest day of 1 goes straight to level 4, and 0 stays 0.
  const std::vector<Case> cases = {
      {"busiest 1", {{key(local(2025, 3, 10)), 1}}, {{1, 4}, {0, 0}}},
      {"busiest 2", {{key(local(2025, 3, 10)), 2}, {key(local(2025, 3, 11)), 1}}, {{2, 4}, {1, 2}}},
      {"busiest 8",
       {{key(local(2025, 3, 3)), 8},
        {key(local(2025, 3, 4)), 1},
        {key(local(2025, 3, 5)), 2},
        {key(local(2025, 3, 6)), 3},
        {key(local(2025, 3, 7)), 4},
        {key(local(2025, 3, 8)), 5},
        {key(local(2025, 3, 9)), 6},
        {key(local(2025, 3, 10)), 7}},
       {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {6, 3}, {7, 4}, {8, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Snapshot s = at();
    s.dailyActivity = c.counts;
    const auto weeks = s.heatWeeks(16);
    ASSERT_FALSE(weeks.empty());
    for (const auto& [count, level] : c.levels) {
      // Without this flag, a count that matched no day would pass unnoticed.
      bool seen = false;
      for (const auto& week : weeks)
        for (const auto& d : week)
          if (d.count == count && !d.isFuture) {
            EXPECT_EQ(d.level, level) << "count " << count;
            seen = true;
          }
      EXPECT_TRUE(seen) << "count " << count;
    }
    const auto& thisWeek = weeks.back();
    ASSERT_EQ(thisWeek.size(), 7u);
    EXPECT_EQ(thisWeek[0].date, local(2025, 3, 10, 0, 0)) << "weeks start on the calendar's first weekday";
    EXPECT_FALSE(thisWeek[2].isFuture) << "today";
    EXPECT_TRUE(thisWeek[3].isFuture);
    EXPECT_EQ(thisWeek[6].level, 0);
  }
  Snapshot far = at();
  // More than 23 weeks back, so the limit of 16 decides the number of weeks.
  far.dailyActivity = {{key(local(2024, 10, 1)), 1}};
  EXPECT_EQ(far.heatWeeks(16).size(), 16u);
}

TEST(StatsSnapshotTest, StreaksAppsAndEmptiness) {
  Snapshot s = at();
  s.dailyActivity = {{key(local(2025, 3, 10)), 1}, {key(local(2025, 3, 11)), 2}};
  EXPECT_EQ(s.currentStreak(), 2) << "a run ending yesterday still counts today";
  EXPECT_FALSE(s.dictatedToday());
  s.dailyActivity[key(local(2025, 3, 12))] = 1;
  EXPECT_EQ(s.currentStreak(), 3);
  EXPECT_TRUE(s.dictatedToday());
  s.dailyActivity = {{key(local(2025, 3, 9)), 1}};
  EXPECT_EQ(s.currentStreak(), 0);

  // The application's own id and a count of 0 are left out, so shares are of 100 + 1. The bar
  // follows the square root of the count against the largest: 1 of 100 gives 0.1, and 1 of 10,000
  // would give 0.01 and is raised to 0.04.
  s.appCounts = {{"org.kde.kate", 100}, {"firefox", 1}, {"dorvu", 500}, {"thunderbird", 0}};
  s.appNames = {{"org.kde.kate", "Kate"}, {"firefox", "Firefox"}};
  auto apps = s.topApps(5, std::string("dorvu"));
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0].name, "Kate");
  EXPECT_EQ(apps[0].bar, 1);
  EXPECT_DOUBLE_EQ(apps[1].bar, 0.1);
  EXPECT_DOUBLE_EQ(apps[1].share, 1.0 / 101);
  s.appCounts = {{"a", 10000}, {"b", 1}, {"c", 1}};
  apps = s.topApps(2, std::nullopt);
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[1].bundleID, "b") << "equal counts by id";
  EXPECT_EQ(apps[1].bar, 0.04) << "never shorter than 0.04";

  Snapshot own = at();
  own.appCounts = {{"dorvu", 3}};
  EXPECT_TRUE(own.isEmpty("dorvu"));
  EXPECT_FALSE(own.isEmpty(std::nullopt)) << "without an id of our own every application counts";
  own.modeCounts = {{"cleanup", 1}};
  EXPECT_FALSE(own.isEmpty("dorvu"));
}

TEST(StatsSnapshotTest, TheSnapshotOfTheStoresReadsEveryCounter) {
  test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", {}};
  // The store's first start, 1 March, becomes the moment from which its daily totals are complete.
  StatsStore store{defaults, local(2025, 3, 1)};
  store.recordDictation("cleanup", std::string("org.kde.kate"), 12, local(2025, 3, 11, 9), 6);
  ASSERT_TRUE(store.recordMeasuredTypingWPM(50));
  defaults.put(settings::kHistoryLifetimeWordsDictated, int64_t(12));
  defaults.put(settings::kHistoryLifetimeDictationSeconds, 6.0);
  const Snapshot s = Snapshot::current(store, defaults, local(2025, 3, 12));
  EXPECT_EQ(s.dictationCount, 1);
  EXPECT_EQ(s.measuredTypingWPM, 50);
  EXPECT_EQ(s.totalWords, 12);
  EXPECT_EQ(s.modeCounts, (StatsStore::Counts{{"cleanup", 1}}));
  EXPECT_EQ(s.dailyWords, (StatsStore::Counts{{key(local(2025, 3, 11)), 12}}));
  EXPECT_EQ(s.dailyTotalsCompleteFrom, local(2025, 3, 1));
  // Equal through the day; a new count or a new day makes another snapshot.
  EXPECT_EQ(s, Snapshot::current(store, defaults, local(2025, 3, 12, 18)));
  EXPECT_NE(s, Snapshot::current(store, defaults, local(2025, 3, 13)));
  store.recordDictation("cleanup", std::nullopt, 1, local(2025, 3, 12, 9), 1);
  EXPECT_NE(s, Snapshot::current(store, defaults, local(2025, 3, 12)));
}

}  // namespace
}  // namespace dorvu
