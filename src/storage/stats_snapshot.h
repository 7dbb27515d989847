#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/calendar.h"
#include "storage/stats_store.h"

namespace dorvu {

class UserDefaults;

// The statistics as they stand at one moment, and every figure derived from them: time saved
// against typing, speaking speed and its change over the last seven days, streaks, the weeks of
// the weekly chart, the days of the heatmap and the applications dictated into. A value: made,
// read and dropped within one drawing. Where a figure would mislead (an implausible rate, too
// little speech to compare, incomplete daily totals) it is absent rather than wrong.
struct StatsSnapshot {
  using TimePoint = std::chrono::system_clock::time_point;

  struct Totals {
    int64_t dictations = 0;
    int64_t words = 0;
    double seconds = 0;
    bool operator==(const Totals&) const = default;
  };
  struct WeekPoint {
    TimePoint start;  // the first moment of a calendar week
    Totals totals;
    double savedSeconds = 0;  // never negative
    bool isCurrent = false;   // the week of asOf
    bool isComplete = false;  // began on or after dailyTotalsCompleteFrom
    bool operator==(const WeekPoint&) const = default;
  };
  struct HeatDay {
    TimePoint date;  // the start of the day
    int64_t count = 0;
    int level = 0;  // 0 to 4
    bool isFuture = false;
    bool operator==(const HeatDay&) const = default;
  };
  struct AppShare {
    std::string bundleID;
    std::string name;
    int64_t count = 0;
    double share = 0;  // of all counted applications, 0 to 1
    double bar = 0;    // relative bar length, 0.04 to 1
    bool operator==(const AppShare&) const = default;
  };

  TimePoint asOf{};
  Calendar calendar = Calendar::current();  // the days are those of the user's time zone
  int firstWeekday = 1;                     // of the user's calendar: 1 Sunday, 2 Monday, ...
  int64_t totalWords = 0;                   // the history's lifetime word count
  double totalDictationSeconds = 0;         // the history's lifetime seconds
  int64_t dictationCount = 0;
  std::optional<double> measuredTypingWPM;
  StatsStore::Counts modeCounts;
  StatsStore::Counts appCounts;
  StatsStore::Counts dailyActivity;
  StatsStore::Counts dailyWords;
  StatsStore::Seconds dailySeconds;
  TimePoint dailyTotalsCompleteFrom{};
  // Display names to use before asking StatsStore::appName (empty in a snapshot of the stores).
  std::map<std::string, std::string> appNames;

  static constexpr double kAverageTypistWPM = 40;
  static constexpr double kImplausibleWPM = 400;

  static StatsSnapshot current(const StatsStore& store, const UserDefaults& defaults, TimePoint asOf);

  // Equal when every counter is and asOf falls on the same day: what the pages show changes by
  // the day, not by the second.
  bool operator==(const StatsSnapshot& other) const;

  bool hasData() const { return dictationCount != 0 || totalWords != 0 || totalDictationSeconds != 0; }
  double typingWPM() const { return measuredTypingWPM.value_or(kAverageTypistWPM); }
  // Typing `words` at typingWPM less speaking them for `seconds`, never below 0.
  double savedSeconds(int64_t words, double seconds) const;
  // Words a minute while speaking; none without seconds or above 400 (not believable).
  std::optional<double> speakingWPM() const;
  // Lifetime time saved; none when the lifetime speaking rate is not believable.
  std::optional<double> timeSavedSeconds() const;
  // How many times faster speaking is than typing; none without a believable rate.
  std::optional<double> speedFactor() const;

  // Sums over the calendar days from the day of `from` to the day of `to`, both included.
  Totals totals(TimePoint from, TimePoint to) const;
  // Today and the six days before.
  TimePoint lastSevenDaysStart() const;
  Totals lastSevenDays() const { return totals(lastSevenDaysStart(), asOf); }
  bool lastSevenDaysComplete() const { return dailyTotalsCompleteFrom <= lastSevenDaysStart(); }
  std::optional<double> savedLastSevenDays() const;
  // Words a minute of the last seven days less those of everything before, rounded; none when
  // either side has under 120 s of speech, a rate is not believable, or the change rounds to 0.
  std::optional<int64_t> paceChangeLastSevenDays() const;

  TimePoint startOfWeek(TimePoint t) const;
  template <class Table>
  static std::optional<TimePoint> earliestActiveDay(const Table& table);
  std::optional<TimePoint> firstActivityDay() const { return earliestActiveDay(dailyActivity); }
  std::optional<TimePoint> firstTotalsDay() const;
  // Dictations were counted in a week before the week of the first day with words or seconds.
  bool weeklyTotalsStartedLate() const;
  // Consecutive weeks ending with this week, oldest first: at most `count`, none before the week
  // of `since`, none without it.
  std::vector<WeekPoint> weeks(int count, std::optional<TimePoint> since) const;
  // The mean saving of the complete past weeks among the last `count`; none with fewer than two.
  std::optional<double> averageSavedPerWeek(int count) const;
  // The applications dictated into most, largest first (ties by id), leaving out `excluding`.
  std::vector<AppShare> topApps(int limit, const std::optional<std::string>& excluding) const;
  // Seven days per week of weeks(maxWeeks, firstActivityDay()), shaded against the busiest day.
  std::vector<std::vector<HeatDay>> heatWeeks(int maxWeeks) const;
  // The run of active days ending today, or ending yesterday while today has none yet.
  int64_t currentStreak() const;
  bool dictatedToday() const;
  // Nothing counted at all; an application's own entry (`ownAppID`) does not count.
  bool isEmpty(const std::optional<std::string>& ownAppID) const;
};

template <class Table>
std::optional<StatsSnapshot::TimePoint> StatsSnapshot::earliestActiveDay(const Table& table) {
  // Day keys sort as text in date order; the map is already in that order.
  for (const auto& [key, value] : table)
    if (value > 0) return StatsStore::parseDayKey(key);
  return std::nullopt;
}

}  // namespace dorvu
