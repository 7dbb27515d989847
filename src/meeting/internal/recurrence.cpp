/*
 * Turns a parsed calendar rule into its occurrences by walking it period by period, in day numbers
 * and seconds without a time zone. The constructor checks the rule, fills in what it leaves out
 * from the series' start and settles the shape; walking then changes nothing in the object. For
 * each period the walk has the days matched against the rule's parts, combines the matching days
 * with the times of day and takes the set positions. It hands the result on in order while
 * counting periods, steps and occurrences against the caller's limits.
 */
#include "meeting/internal/recurrence.h"

#include <libical/ical.h>
#include <strings.h>

#include <algorithm>
#include <array>

namespace dorvu::meeting::internal {

namespace {

constexpr int64_t kLastYear = 9999;  // the format writes a year in four digits

// Rounds toward minus infinity where C++ division rounds toward zero: -1 over 12 gives -1, not 0.
// Without this, moments just before the start or before 1970 would land in the period or day after
// them. `b` must not be 0.
int64_t floorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int64_t y, int m) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[size_t(m - 1)];
}

// 0 Monday .. 6 Sunday; 1970-01-01 was a Thursday.
int weekday(int64_t days) { return int(((days % 7) + 7 + 3) % 7); }

// The library's weekdays count from Sunday as 1.
int fromLibraryWeekday(int day) { return (day + 5) % 7; }

// Copies a fixed array of the library up to its end marker, or whole when it is full. A part the
// rule does not name comes out as an empty list.
template <size_t N>
std::vector<int> listOf(const short (&values)[N]) {
  std::vector<int> out;
  for (size_t i = 0; i < N && values[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) out.push_back(values[i]);
  return out;
}

// The list must be ascending. read() sorts the lists looked up here, and the defaults it puts in
// afterwards hold one value each.
bool has(const std::vector<int>& sorted, int64_t v) { return std::binary_search(sorted.begin(), sorted.end(), v); }

void sortUnique(std::vector<int>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Every value within [lo, hi], or within ±[lo, hi] when `signedValues` (0 is never one).
bool allWithin(const std::vector<int>& v, int lo, int hi, bool signedValues) {
  return std::ranges::all_of(v, [&](int x) {
    const int a = signedValues ? std::abs(x) : x;
    return a >= lo && a <= hi && (!signedValues || x != 0);
  });
}

// Week 1 begins on the week-start day of the first week that has at least four days of the year.
int64_t firstWeekStart(int64_t year, int weekStart) {
  // With weeks from Monday, 1 January 2020 is a Wednesday, 2 days into its week, so week 1 begins
  // on 30 December 2019. 1 January 2021 is a Friday, 4 days in, so week 1 waits until 4 January.
  const int64_t jan1 = daysFromCivil(year, 1, 1);
  const int into = (weekday(jan1) - weekStart + 7) % 7;
  return into <= 3 ? jan1 - into : jan1 + (7 - into);
}

}  // namespace

// Counts years from March, so that a leap day is the last day of its year and the month formula
// needs no leap case. January and February therefore belong to the year before. 400 years are
// always 146097 days, and 719468 moves day 0 to 1970-01-01.
int64_t daysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The same March-based count backwards. `mp` is 0 for March and 10 for January, so January and
// February get their year back by the 1 added at the end.
CivilDate civilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = int(doy - (153 * mp + 2) / 5 + 1);
  const int month = int(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2), month, day};
}

// read() uses the start, its date and the whole-day flag, so these are set before the body runs. A
// count of 0 stands for a rule without a count. The end comes from `until` alone; the rule's own
// end is not looked at.
Recurrence::Recurrence(const icalrecurrencetype& rule, CivilTime start, bool dateOnly, std::optional<CivilTime> until)
    : m_count(rule.count > 0 ? rule.count : 0),
      m_until(until),
      m_start(start),
      m_startDate(civilFromDays(start.day)),
      m_dateOnly(dateOnly) {
  read(rule);
  // The bound needs the lists and times that read() fills in, so it is worked out last, and only
  // for a rule that is still usable.
  if (m_shape == Shape::Usable && perPeriodBound() > kMaxPerPeriod) m_shape = Shape::TooDense;
}

// Sets the shape and returns early when the rule cannot be walked, which leaves the later members
// unfilled; the other methods must therefore not rely on them unless the shape is Usable. Ranges
// are checked before values are changed, and defaults are added only after the checks.
void Recurrence::read(const icalrecurrencetype& rule) {
  switch (rule.freq) {
    case ICAL_SECONDLY_RECURRENCE:
    case ICAL_MINUTELY_RECURRENCE: m_shape = Shape::TooOften; return;
    case ICAL_HOURLY_RECURRENCE: m_freq = Freq::Hourly; break;
    case ICAL_DAILY_RECURRENCE: m_freq = Freq::Daily; break;
    case ICAL_WEEKLY_RECURRENCE: m_freq = Freq::Weekly; break;
    case ICAL_MONTHLY_RECURRENCE: m_freq = Freq::Monthly; break;
    case ICAL_YEARLY_RECURRENCE: m_freq = Freq::Yearly; break;
    default: m_shape = Shape::Invalid; return;
  }
  // Another calendar's months (RFC 7529) are not the Gregorian ones this walk knows.
  if (rule.rscale && *rule.rscale && ::strcasecmp(rule.rscale, "GREGORIAN") != 0) {
    m_shape = Shape::Invalid;
    return;
  }
  // At least 1, because firstPeriod() divides by it and the walk moves forward by it.
  m_interval = rule.interval > 0 ? rule.interval : 1;
  m_weekStart = rule.week_start == ICAL_NO_WEEKDAY ? 0 : fromLibraryWeekday(int(rule.week_start));
  m_seconds = listOf(rule.by_second);
  m_minutes = listOf(rule.by_minute);
  m_hours = listOf(rule.by_hour);
  m_monthDays = listOf(rule.by_month_day);
  m_yearDays = listOf(rule.by_year_day);
  m_weekNos = listOf(rule.by_week_no);
  m_setPos = listOf(rule.by_set_pos);
  bool valid = true;
  for (int m : listOf(rule.by_month)) {
    valid = valid && !icalrecurrencetype_month_is_leap(short(m));  // no leap months in this calendar
    m_months.push_back(icalrecurrencetype_month_month(short(m)));
  }
  // One value packs a weekday and a position: the second Monday gives position 2, the last Monday
  // -1, and a plain Monday 0.
  for (int d : listOf(rule.by_day)) {
    const int day = int(icalrecurrencetype_day_day_of_week(short(d)));
    const int nth = icalrecurrencetype_day_position(short(d));
    valid = valid && day >= 1 && day <= 7 && std::abs(nth) <= 53;
    m_weekDays.emplace_back(fromLibraryWeekday(day), nth);
  }
  valid = valid && allWithin(m_seconds, 0, 60, false) && allWithin(m_minutes, 0, 59, false) &&
          allWithin(m_hours, 0, 23, false) && allWithin(m_months, 1, 12, false) &&
          allWithin(m_monthDays, 1, 31, true) && allWithin(m_yearDays, 1, 366, true) &&
          allWithin(m_weekNos, 1, 53, true) && allWithin(m_setPos, 1, 366, true);
  // The parts the format allows only with some frequencies, as the calendar library reads them.
  valid = valid && (m_weekNos.empty() || m_freq == Freq::Yearly) &&
          (m_yearDays.empty() || m_freq == Freq::Yearly || m_freq == Freq::Hourly) &&
          (m_monthDays.empty() || m_freq != Freq::Weekly) && !(m_dateOnly && m_freq == Freq::Hourly);
  if (!valid) {
    m_shape = Shape::Invalid;
    return;
  }
  // Done before duplicates are dropped: seconds 59 and 60 both become 59, and would otherwise give
  // the same moment twice.
  for (int& s : m_seconds) s = std::min(s, 59);  // a leap second is its minute's last
  for (auto* v : {&m_seconds, &m_minutes, &m_hours, &m_months, &m_monthDays, &m_yearDays, &m_weekNos, &m_setPos})
    sortUnique(*v);
  // Minutes times seconds is how often the rule falls within one hour, an empty list counting as
  // one value. 4 minutes with 3 seconds make 12 and pass; 13 minutes with one second do not.
  if (std::max<size_t>(1, m_minutes.size()) * std::max<size_t>(1, m_seconds.size()) > kMaxPerHour) {
    m_shape = Shape::TooOften;
    return;
  }
  // Without a part that picks days, the start's own day is the day of each period.
  if (m_weekNos.empty() && m_yearDays.empty() && m_monthDays.empty() && m_weekDays.empty()) {
    // A yearly rule from 5 March gets month 3 and day 5; with months of its own it keeps them and
    // takes day 5 in each. Daily and hourly rules need no default, since without a part that picks
    // days each of their days matches.
    if (m_freq == Freq::Yearly) {
      if (m_months.empty()) m_months = {m_startDate.month};
      m_monthDays = {m_startDate.day};
    } else if (m_freq == Freq::Monthly) {
      // A start on the 31st gives nothing in shorter months; the day is not moved to the month's
      // end.
      m_monthDays = {m_startDate.day};
    } else if (m_freq == Freq::Weekly) {
      m_weekDays = {{weekday(m_start.day), 0}};
    }
  }
  // A start at 09:30:15 is second 34215 and splits into 9, 30 and 15. Each piece fills in only for
  // a list the rule leaves empty.
  const int hour = m_start.second / 3600, minute = m_start.second / 60 % 60, second = m_start.second % 60;
  if (m_minutes.empty()) m_minutes = {minute};
  if (m_seconds.empty()) m_seconds = {second};
  if (m_dateOnly) {
    m_times = {0};
  } else if (m_freq != Freq::Hourly) {
    // An hourly rule's hours are its periods; BYHOUR only picks among them.
    for (int h : m_hours.empty() ? std::vector<int>{hour} : m_hours)
      for (int m : m_minutes)
        for (int s : m_seconds) m_times.push_back(h * 3600 + m * 60 + s);
    std::sort(m_times.begin(), m_times.end());
  }
}

// The number of days times the number of times per day, where each part of the rule can only lower
// the number of days. Set positions are left out, because the whole set is built before they pick
// from it.
size_t Recurrence::perPeriodBound() const {
  const size_t times = m_dateOnly ? 1 : m_freq == Freq::Hourly ? m_minutes.size() * m_seconds.size() : m_times.size();
  const bool allNth =
      !m_weekDays.empty() && std::ranges::all_of(m_weekDays, [](const auto& d) { return d.second != 0; });
  size_t days = 1;
  switch (m_freq) {
    case Freq::Hourly:
    case Freq::Daily: days = 1; break;
    // The weekdays are not counted here: 24 hours with 12 minutes make 288 times a day, and 7 *
    // 288 = 2016 is over the limit even for a single weekday.
    case Freq::Weekly: days = 7; break;
    case Freq::Monthly:
      days = 31;
      if (!m_monthDays.empty()) days = std::min(days, m_monthDays.size());
      if (allNth) days = std::min(days, m_weekDays.size());
      break;
    case Freq::Yearly: {
      const size_t months = m_months.size();
      days = 366;
      if (months) days = std::min(days, 31 * months);
      // Month days 1 and 15 in three named months give 2 * 3 = 6 days, which is less than the 93
      // the months alone allow.
      if (!m_monthDays.empty()) days = std::min(days, m_monthDays.size() * (months ? months : 12));
      if (!m_yearDays.empty()) days = std::min(days, m_yearDays.size());
      if (!m_weekNos.empty()) days = std::min(days, 7 * m_weekNos.size());
      // Beside week numbers an ordinal is read as a plain weekday and can match many days, so it
      // does not lower the bound there.
      if (allNth && m_weekNos.empty()) days = std::min(days, m_weekDays.size() * (months ? months : 1));
      break;
    }
  }
  return days * times;
}

// Answers true only where the parts leave no doubt; false means that a walk has to find out, not
// that periods are empty.
bool Recurrence::occursEveryPeriod() const {
  if (m_shape != Shape::Usable || !m_setPos.empty() || !m_weekNos.empty() || !m_yearDays.empty()) return false;
  // A monthly rule from the 31st has that day filled in by read() and fails here, as April has no
  // 31st.
  const bool early = std::ranges::all_of(m_monthDays, [](int d) { return std::abs(d) <= 28; });
  auto ordinalsWithin = [&](int most) {
    return std::ranges::all_of(m_weekDays, [&](const auto& d) { return std::abs(d.second) <= most; });
  };
  // Month days and weekdays must both match, so the 13th and Friday together can miss a month
  // although each alone is in every one.
  const bool oneDayPart = m_monthDays.empty() || m_weekDays.empty();
  switch (m_freq) {
    case Freq::Hourly: return m_hours.empty() && m_months.empty() && m_monthDays.empty() && m_weekDays.empty();
    case Freq::Daily: return m_months.empty() && m_monthDays.empty() && m_weekDays.empty();
    case Freq::Weekly: return m_months.empty() && m_monthDays.empty();
    case Freq::Monthly: return m_months.empty() && early && oneDayPart && ordinalsWithin(4);
    case Freq::Yearly: return early && oneDayPart && ordinalsWithin(m_months.empty() ? 52 : 4);
  }
  return false;
}

// Periods are numbered from the start's own, which is 0, in steps of the interval. A rule for
// every third month from January, asked from June, is 5 months on: 5 / 3 = 1, the period of April.
// The occurrences of that period may lie before `from`.
int64_t Recurrence::firstPeriod(CivilTime from) const {
  const CivilDate f = civilFromDays(from.day);
  int64_t units = 0, per = m_interval;
  switch (m_freq) {
    case Freq::Yearly: units = f.year - m_startDate.year; break;
    case Freq::Monthly: units = (f.year * 12 + f.month) - (m_startDate.year * 12 + m_startDate.month); break;
    case Freq::Weekly:
      // Counts from the first day of the start's week, as candidates() does, so that both number
      // the weeks alike.
      units = from.day - (m_start.day - (weekday(m_start.day) - m_weekStart + 7) % 7);
      per = 7 * m_interval;
      break;
    case Freq::Daily: units = from.day - m_start.day; break;
    case Freq::Hourly: units = (from.day * 24 + from.second / 3600) - (m_start.day * 24 + m_start.second / 3600); break;
  }
  return std::max<int64_t>(0, floorDiv(units, per));
}

// Each part the rule names must accept the day; an empty one accepts every day. `period` must have
// been filled by candidates() for the same period, or week numbers and ordinals are matched
// against the wrong days.
bool Recurrence::dayMatches(int64_t day, const CivilDate& date, const Period& period) const {
  if (!m_months.empty() && !has(m_months, date.month)) return false;
  if (!m_weekNos.empty()) {
    // The week of the year the period reads, which may be the last of the year before or the
    // first of the year after.
    const auto& w = period.weekStarts;  // of the years before, of, after and after that
    int64_t weekNo = 1, weeks = 52;
    if (day < w[1]) {
      weekNo = (day - w[0]) / 7 + 1;
      weeks = (w[1] - w[0]) / 7;
    } else if (day >= w[2]) {
      weeks = (w[3] - w[2]) / 7;
    } else {
      weekNo = (day - w[1]) / 7 + 1;
      weeks = (w[2] - w[1]) / 7;
    }
    // Negative numbers count from the end: in a year of 52 weeks, week 52 is also 52 - 52 - 1 =
    // -1. Year days and month days below work the same way, so 30 April is also day -1.
    if (!has(m_weekNos, weekNo) && !has(m_weekNos, weekNo - weeks - 1)) return false;
  }
  if (!m_yearDays.empty()) {
    const int64_t yday = day - daysFromCivil(date.year, 1, 1) + 1;
    const int64_t length = isLeap(date.year) ? 366 : 365;
    if (!has(m_yearDays, yday) && !has(m_yearDays, yday - length - 1)) return false;
  }
  if (!m_monthDays.empty()) {
    const int length = daysInMonth(date.year, date.month);
    if (!has(m_monthDays, date.day) && !has(m_monthDays, date.day - length - 1)) return false;
  }
  if (!m_weekDays.empty()) {
    // An ordinal ("the second Monday") counts within the month or the year; with other
    // frequencies, or beside week numbers, it is read as the plain weekday.
    const bool ordinals = m_freq == Freq::Monthly || (m_freq == Freq::Yearly && m_weekNos.empty());
    const int w = weekday(day);
    const bool plain =
        std::ranges::any_of(m_weekDays, [&](const auto& d) { return d.first == w && (d.second == 0 || !ordinals); });
    if (!plain && std::ranges::find(period.nth, day) == period.nth.end()) return false;
  }
  return true;
}

// An empty set with a true result is a period without occurrences, and the walk goes on; false
// ends it. `days` stays 0 when an hour is passed over before its day is looked at.
bool Recurrence::candidates(int64_t p, std::vector<CivilTime>& out, int64_t& firstDay, size_t& days) const {
  out.clear();
  days = 0;
  int64_t begin = 0, end = 0, year = 0;
  int hour = -1;
  switch (m_freq) {
    case Freq::Yearly:
      year = m_startDate.year + p * m_interval;
      if (year > kLastYear) return false;
      begin = daysFromCivil(year, 1, 1);
      end = daysFromCivil(year + 1, 1, 1);
      break;
    case Freq::Monthly: {
      // Months counted from 0 in one running number make the year turn by itself: three months
      // after November 2024 is 2024 * 12 + 10 + 3 = 24301, which is month index 1 of 2025,
      // February.
      const int64_t index = m_startDate.year * 12 + (m_startDate.month - 1) + p * m_interval;
      year = floorDiv(index, 12);
      if (year > kLastYear) return false;
      const int month = int(index - year * 12) + 1;
      begin = daysFromCivil(year, month, 1);
      end = begin + daysInMonth(year, month);
      break;
    }
    case Freq::Weekly:
      begin = m_start.day - (weekday(m_start.day) - m_weekStart + 7) % 7 + 7 * m_interval * p;
      end = begin + 7;
      break;
    case Freq::Daily:
      begin = m_start.day + m_interval * p;
      end = begin + 1;
      break;
    case Freq::Hourly: {
      // Hours in one running number cross midnight: a start at 22:00 with an interval of 5 has its
      // next period at index 27 of that day, 03:00 on the following one.
      const int64_t index = m_start.day * 24 + m_start.second / 3600 + m_interval * p;
      begin = floorDiv(index, 24);
      end = begin + 1;
      hour = int(index - begin * 24);
      break;
    }
  }
  firstDay = begin;
  const CivilDate first = civilFromDays(begin);
  if (first.year > kLastYear) return false;
  if (m_freq != Freq::Yearly) year = first.year;
  if (hour >= 0 && !m_hours.empty() && !has(m_hours, hour)) return true;

  // Four week starts are needed because the last days of a year can fall in week 1 of the next,
  // whose length is known only from the start after it.
  Period period;
  if (!m_weekNos.empty())
    for (int i = 0; i < 4; ++i) period.weekStarts[size_t(i)] = firstWeekStart(year - 1 + i, m_weekStart);
  // The days looked at, in order: each month the rule names in a year, else the whole period.
  std::vector<std::pair<int64_t, int64_t>> spans;
  // Looking only at the named months saves steps. They are sorted, so the spans and the
  // occurrences come out in order.
  if (m_freq == Freq::Yearly && !m_months.empty()) {
    for (int m : m_months) {
      const int64_t a = daysFromCivil(year, m, 1);
      spans.emplace_back(a, a + daysInMonth(year, m));
    }
  } else {
    spans.emplace_back(begin, end);
  }
  // The days that ordinal weekdays pick, within the month or within each month or the year.
  std::vector<int64_t>& nth = period.nth;
  const bool ordinals = m_freq == Freq::Monthly || (m_freq == Freq::Yearly && m_weekNos.empty());
  if (ordinals && std::ranges::any_of(m_weekDays, [](const auto& d) { return d.second != 0; })) {
    for (const auto& [a, b] : spans)
      for (const auto& [wd, n] : m_weekDays) {
        if (n == 0) continue;
        // From the front, go to the first such weekday and add weeks; from the back, the reverse.
        // In a 30-day month that begins on a Wednesday, the second Monday is 1 + 5 + 7 = 13, and
        // the last is 30 - 3 = 27.
        const int64_t d = n > 0 ? a + (wd - weekday(a) + 7) % 7 + int64_t(n - 1) * 7
                                : (b - 1) - (weekday(b - 1) - wd + 7) % 7 + int64_t(n + 1) * 7;
        // A fifth Monday the month does not have would be a day of the next month, and would match
        // there if the rule names that month too.
        if (d >= a && d < b) nth.push_back(d);
      }
  }

  for (const auto& [a, b] : spans)
    for (int64_t d = a; d < b; ++d) {
      ++days;
      if (!dayMatches(d, civilFromDays(d), period)) continue;
      if (hour >= 0) {
        for (int m : m_minutes)
          for (int s : m_seconds) out.push_back({d, hour * 3600 + m * 60 + s});
      } else {
        for (int t : m_times) out.push_back({d, t});
      }
    }
  if (hour >= 0) std::sort(out.begin(), out.end());

  // Positions count within the period's whole set, before the walk drops what lies ahead of the
  // start. With 21 workdays in a month, position -1 is index 20, the last one; a position beyond
  // the set picks nothing.
  if (!m_setPos.empty() && !out.empty()) {
    std::vector<CivilTime> picked;
    const int64_t size = int64_t(out.size());
    for (int pos : m_setPos) {
      const int64_t i = pos > 0 ? pos - 1 : size + pos;
      if (i >= 0 && i < size) picked.push_back(out[size_t(i)]);
    }
    std::sort(picked.begin(), picked.end());
    // Positions 1 and -1 pick the same moment from a set of one, which must not use up the rule's
    // count twice.
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    out = std::move(picked);
  }
  return true;
}

// The loop has no end of its own: it stops past `to`, past the last year, at the rule's end or
// count, or at a limit. A limit of 0 periods stops it at the first. Occurrences before `from` are
// not filtered out, so `visit` has to expect them.
Recurrence::Walked Recurrence::walk(CivilTime from, CivilTime to, Limits limits,
                                    const std::function<void(CivilTime)>& visit) const {
  Walked walked;
  if (m_shape != Shape::Usable) return walked;
  std::vector<CivilTime> set;
  int64_t given = 0;  // occurrences from the start, for the count
  for (int64_t p = m_count > 0 ? 0 : firstPeriod(from);; ++p) {
    int64_t firstDay = 0;
    size_t days = 0;
    if (!candidates(p, set, firstDay, days) || firstDay > to.day) return walked;
    // Set before the limits are tested, so that a walk that runs out also reports the period it
    // could not take in.
    if (walked.periods == 0) walked.firstDay = firstDay;
    walked.lastDay = firstDay;
    days = std::max<size_t>(days, 1);  // a period whose hour the rule passes over costs a step too
    if (walked.periods == limits.periods || walked.steps + days > limits.steps) {
      walked.end = walked.periods == limits.periods ? End::OutOfPeriods : End::OutOfSteps;
      return walked;
    }
    ++walked.periods;
    walked.steps += days;
    for (const CivilTime& t : set) {
      // These do not use up the count. The start itself is given only if the rule picks it.
      if (t < m_start) continue;
      // Tested before the limits, so a walk that is finished anyway is not reported as cut short.
      // With a count of 3, the fourth occurrence makes `given` 4 and ends the walk.
      if ((m_until && t > *m_until) || t > to || (m_count > 0 && ++given > m_count)) return walked;
      // A limit counts as used up only when one more occurrence is due: a rule with exactly as
      // many as allowed still ends as Done.
      if (walked.occurrences == limits.occurrences || walked.steps == limits.steps) {
        walked.end = walked.occurrences == limits.occurrences ? End::OutOfOccurrences : End::OutOfSteps;
        return walked;
      }
      ++walked.occurrences;
      ++walked.steps;
      visit(t);
    }
  }
}

}  // namespace dorvu::meeting::internal
