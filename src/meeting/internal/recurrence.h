#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

struct icalrecurrencetype;

namespace dorvu::meeting::internal {

// Days since 1970-01-01 of a date of the Gregorian calendar, and back.
int64_t daysFromCivil(int64_t year, int month, int day);
struct CivilDate {
  int64_t year = 1970;
  int month = 1, day = 1;
};
CivilDate civilFromDays(int64_t days);

// A moment of a calendar's own clock, without a zone: its day and the second of that day.
struct CivilTime {
  int64_t day = 0;
  int second = 0;
  auto operator<=>(const CivilTime&) const = default;
};

// The occurrences of one repeating rule, worked out here and not by the calendar library: the
// library looks for the next occurrence of a rule without end (centuries for one that never
// occurs, such as the sixth Monday of a month) and cannot be stopped, while this walk counts each
// period of the rule it looks at and each occurrence it gives, and stops at the caller's bounds.
// The rule is read as the format defines it (expanding and limiting parts by its frequency, the
// week numbering of its week start, positions in the set of a period); a rule repeating by the
// second or minute is not walked.
class Recurrence {
 public:
  enum class Shape {
    Usable,
    Invalid,   // parts the format does not allow together, or out of range: no occurrence
    TooOften,  // by the second or the minute, or more than kMaxPerHour times in an hour
    TooDense,  // its lists could give more than kMaxPerPeriod occurrences in one period
  };
  // No meeting repeats more often than every five minutes; a period of a few thousand
  // candidates is already a rule no calendar program writes (every day of a year twice).
  static constexpr size_t kMaxPerHour = 12;
  static constexpr size_t kMaxPerPeriod = 2000;

  // `start` is the series' first start in its own clock, `until` the rule's end in the same clock
  // (the caller converts it), `dateOnly` for a series of whole days.
  Recurrence(const icalrecurrencetype& rule, CivilTime start, bool dateOnly, std::optional<CivilTime> until);
  Shape shape() const { return m_shape; }
  bool hasCount() const { return m_count > 0; }
  // Whether every period of the rule surely holds an occurrence (what picks its days is in every
  // one: each week has every weekday, each month its first 28 days and four of each weekday), so
  // that the rule comes without a walk to find it; and the most occurrences one period gives.
  bool occursEveryPeriod() const;
  size_t mostPerPeriod() const { return perPeriodBound(); }

  // Periods looked at, occurrences given, and steps: the days looked at and the occurrences
  // given, which is what a walk costs (a period of a yearly rule may be a year of days).
  struct Limits {
    size_t periods = 0;
    size_t occurrences = 0;
    size_t steps = SIZE_MAX;
  };
  enum class End { Done, OutOfPeriods, OutOfOccurrences, OutOfSteps };
  // `firstDay` and `lastDay` are the first days of the first period looked at and of the one it
  // stopped at: how far a walk that ran out got, so that what the whole would take is known.
  struct Walked {
    End end = End::Done;
    size_t periods = 0, occurrences = 0, steps = 0;
    int64_t firstDay = 0, lastDay = 0;
  };
  // Gives the occurrences up to `to`, in order, to `visit`: from the series' start when the rule
  // has a count (occurrences before `from` use it up), else from the period that holds `from`.
  // Stops when a limit is used up. A rule that is not Usable gives nothing.
  Walked walk(CivilTime from, CivilTime to, Limits limits, const std::function<void(CivilTime)>& visit) const;

 private:
  enum class Freq { Hourly, Daily, Weekly, Monthly, Yearly };
  void read(const icalrecurrencetype& rule);
  size_t perPeriodBound() const;
  int64_t firstPeriod(CivilTime from) const;
  // The candidates of period `p` in order, after the positions are taken, and the days looked
  // at; false past the calendar's last year.
  bool candidates(int64_t p, std::vector<CivilTime>& out, int64_t& firstDay, size_t& days) const;
  // What the days of one period are matched against: the days ordinal weekdays pick, and where
  // week 1 begins in the years around the period's.
  struct Period {
    std::vector<int64_t> nth;
    std::array<int64_t, 4> weekStarts{};
  };
  bool dayMatches(int64_t day, const CivilDate& date, const Period& period) const;

  Shape m_shape = Shape::Usable;
  Freq m_freq = Freq::Daily;
  int64_t m_interval = 1;
  int64_t m_count = 0;
  std::optional<CivilTime> m_until;
  CivilTime m_start;
  CivilDate m_startDate;
  bool m_dateOnly = false;
  int m_weekStart = 0;  // 0 Monday .. 6 Sunday
  std::vector<int> m_hours, m_minutes, m_seconds, m_months, m_monthDays, m_yearDays, m_weekNos, m_setPos;
  std::vector<std::pair<int, int>> m_weekDays;  // weekday (0 Monday), nth (0 any)
  std::vector<int> m_times;                     // seconds of the day, sorted (not for hourly rules)
};

}  // namespace dorvu::meeting::internal
