/*
 * Gathers the dictation counters into one value and derives rates, time saved, weekly points,
 * application shares, a heat map and streaks from it. current reads the store and the defaults;
 * the figures are then computed from the snapshot's own fields, with asOf standing for today.
 * Daily maps are looked up by day key while dayStart steps through the calendar. An empty optional
 * means the data is too thin or implausible for that figure, and the figures build on each other:
 * the speaking rate gates the lifetime saving, which gates the weekly one.
 */
#include "storage/stats_snapshot.h"

#include <algorithm>
#include <cmath>

#include "platform/user_defaults.h"
#include "storage/setting_keys.h"

namespace dorvu {

namespace {

using TimePoint = StatsSnapshot::TimePoint;

TimePoint fromSeconds1970(double seconds) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds)));
}

// Speech of fewer seconds than this on either side makes a comparison of rates meaningless.
constexpr double kPaceMinimumSeconds = 120;
// A weekly saving below half a minute is not worth a line of its own.
constexpr double kWeeklySavingMinimum = 30;
// No listed application's bar is shorter than this share of the longest.
constexpr double kShortestBar = 0.04;

double secondsOf(TimePoint t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// The start of the day `days` calendar days after the day of `t`.
std::optional<TimePoint> dayStart(const Calendar& calendar, TimePoint t, int days = 0) {
  const auto start = calendar.startOfDay(secondsOf(t), days);
  if (!start) return std::nullopt;
  return fromSeconds1970(*start);
}

// Words per minute. Callers rule out zero seconds first; 300 words in 120 seconds give 150.
double rate(int64_t words, double seconds) { return static_cast<double>(words) / (seconds / 60); }

}  // namespace

StatsSnapshot StatsSnapshot::current(const StatsStore& store, const UserDefaults& defaults, TimePoint asOf) {
  StatsSnapshot s;
  s.asOf = asOf;
  s.firstWeekday = Calendar::localeFirstWeekday();
  s.totalWords = defaults.get(settings::kHistoryLifetimeWordsDictated);
  s.totalDictationSeconds = defaults.get(settings::kHistoryLifetimeDictationSeconds);
  s.dictationCount = store.dictationCount();
  s.measuredTypingWPM = store.measuredTypingWPM();
  s.modeCounts = store.counts(StatsStore::kModeCountsKey);
  s.appCounts = store.counts(StatsStore::kAppCountsKey);
  s.dailyActivity = store.counts(StatsStore::kDailyActivityKey);
  s.dailyWords = store.counts(StatsStore::kDailyWordsKey);
  s.dailySeconds = store.doubleCounts(StatsStore::kDailySecondsKey);
  s.dailyTotalsCompleteFrom = fromSeconds1970(defaults.get(settings::kDorvuStatsDailyTotalsCompleteFromV1));
  return s;
}

bool StatsSnapshot::operator==(const StatsSnapshot& o) const {
  // Only the day of asOf counts, so snapshots taken at different times of one day can be equal.
  return StatsStore::dayKey(asOf) == StatsStore::dayKey(o.asOf) && firstWeekday == o.firstWeekday &&
         totalWords == o.totalWords && totalDictationSeconds == o.totalDictationSeconds &&
         dictationCount == o.dictationCount && measuredTypingWPM == o.measuredTypingWPM && modeCounts == o.modeCounts &&
         appCounts == o.appCounts && dailyActivity == o.dailyActivity && dailyWords == o.dailyWords &&
         dailySeconds == o.dailySeconds && dailyTotalsCompleteFrom == o.dailyTotalsCompleteFrom &&
         appNames == o.appNames;
}

double StatsSnapshot::savedSeconds(int64_t words, double seconds) const {
  // Typing time minus speaking time. At a typing speed of 40, 400 words take 600 seconds; spoken
  // in 180 they save 420. Speech slower than typing counts as 0, not as a loss.
  const double saved = static_cast<double>(words) / typingWPM() * 60 - seconds;
  return saved > 0 ? saved : 0;
}

std::optional<double> StatsSnapshot::speakingWPM() const {
  if (totalDictationSeconds <= 0) return std::nullopt;
  const double r = rate(totalWords, totalDictationSeconds);
  // Written as a negation so that NaN, which fails every comparison, is refused too.
  if (!(r <= kImplausibleWPM)) return std::nullopt;
  return r;
}

std::optional<double> StatsSnapshot::timeSavedSeconds() const {
  // Only recorded speech with an implausible rate withholds the figure; having no seconds at all
  // does not.
  if (totalDictationSeconds > 0 && !speakingWPM()) return std::nullopt;
  return savedSeconds(totalWords, totalDictationSeconds);
}

std::optional<double> StatsSnapshot::speedFactor() const {
  const auto r = speakingWPM();
  if (!r) return std::nullopt;
  return *r / typingWPM();
}

StatsSnapshot::Totals StatsSnapshot::totals(TimePoint from, TimePoint to) const {
  Totals t;
  auto day = dayStart(calendar, from);
  const auto end = dayStart(calendar, to);
  if (!end) return t;
  // Both end days are included, and days without an entry add nothing. Stepping by calendar day
  // rather than by 24 hours keeps days of 23 or 25 hours from being skipped or counted twice. A
  // `from` after `to` gives zeros.
  while (day && *day <= *end) {
    const std::string key = StatsStore::dayKey(*day);
    if (auto it = dailyActivity.find(key); it != dailyActivity.end()) t.dictations += it->second;
    if (auto it = dailyWords.find(key); it != dailyWords.end()) t.words += it->second;
    if (auto it = dailySeconds.find(key); it != dailySeconds.end()) t.seconds += it->second;
    day = dayStart(calendar, *day, 1);
  }
  return t;
}

TimePoint StatsSnapshot::lastSevenDaysStart() const {
  // Six days back plus today makes seven.
  if (auto start = dayStart(calendar, asOf, -6)) return *start;
  return dayStart(calendar, asOf).value_or(asOf);
}

std::optional<double> StatsSnapshot::savedLastSevenDays() const {
  if (!lastSevenDaysComplete()) return std::nullopt;
  const Totals week = lastSevenDays();
  const auto lifetime = timeSavedSeconds();
  // A week that holds all the words would only repeat the lifetime figure.
  if (week.words < 1 || week.words >= totalWords || !lifetime) return std::nullopt;
  const double x = savedSeconds(week.words, week.seconds);
  if (x >= kWeeklySavingMinimum && x > 0 && x < *lifetime) return x;
  return std::nullopt;
}

std::optional<int64_t> StatsSnapshot::paceChangeLastSevenDays() const {
  if (!lastSevenDaysComplete()) return std::nullopt;
  const Totals week = lastSevenDays();
  // The earlier period is the lifetime totals less this week's, so the week is not compared with
  // itself. With 8500 words in 3600 seconds overall and 1500 in 600 this week, the rates are 140
  // and 150 and the change is 10, if both pass the plausibility limit.
  const double earlierSeconds = totalDictationSeconds - week.seconds;
  if (week.seconds < kPaceMinimumSeconds || earlierSeconds < kPaceMinimumSeconds) return std::nullopt;
  const double weekRate = rate(week.words, week.seconds);
  const double earlierRate = rate(totalWords - week.words, earlierSeconds);
  if (!(weekRate <= kImplausibleWPM) || !(earlierRate <= kImplausibleWPM)) return std::nullopt;
  const auto d = static_cast<int64_t>(std::round(weekRate - earlierRate));
  // A change that rounds to zero is reported as none.
  if (d == 0) return std::nullopt;
  return d;
}

TimePoint StatsSnapshot::startOfWeek(TimePoint t) const {
  // Adding 7 keeps the remainder from going negative: weekday 1 with first weekday 2 goes back 6
  // days, not -1.
  const int back = (calendar.weekday(secondsOf(t)) - firstWeekday + 7) % 7;
  if (auto start = dayStart(calendar, t, -back)) return *start;
  return dayStart(calendar, t).value_or(t);
}

std::optional<TimePoint> StatsSnapshot::firstTotalsDay() const {
  const auto words = earliestActiveDay(dailyWords);
  const auto seconds = earliestActiveDay(dailySeconds);
  if (words && seconds) return std::min(*words, *seconds);
  return words ? words : seconds;
}

bool StatsSnapshot::weeklyTotalsStartedLate() const {
  const auto activity = firstActivityDay();
  const auto totalsDay = firstTotalsDay();
  // Compares weeks, not days: totals that began later within the same week as the activity are not
  // late.
  return activity && totalsDay && startOfWeek(*activity) < startOfWeek(*totalsDay);
}

std::vector<StatsSnapshot::WeekPoint> StatsSnapshot::weeks(int count, std::optional<TimePoint> since) const {
  std::vector<WeekPoint> out;
  if (!since || count < 1) return out;
  const TimePoint thisWeek = startOfWeek(asOf);
  // The window includes this week, so a count of 4 reaches back 21 days. A later `since` shortens
  // it, and one in a future week leaves it empty.
  const auto oldest = dayStart(calendar, thisWeek, -7 * (count - 1));
  if (!oldest) return out;
  std::optional<TimePoint> w = std::max(*oldest, startOfWeek(*since));
  while (w && *w <= thisWeek) {
    const auto next = dayStart(calendar, *w, 7);
    const auto lastDay = next ? dayStart(calendar, *next, -1) : std::nullopt;
    if (!next || !lastDay) break;
    WeekPoint p;
    p.start = *w;
    // The current week stops at asOf; earlier weeks run to their seventh day.
    p.totals = totals(*w, std::min(asOf, *lastDay));
    p.savedSeconds = savedSeconds(p.totals.words, p.totals.seconds);
    p.isCurrent = *w == thisWeek;
    // A week in which complete recording began partway through is not complete.
    p.isComplete = *w >= dailyTotalsCompleteFrom;
    out.push_back(p);
    w = next;
  }
  return out;
}

std::optional<double> StatsSnapshot::averageSavedPerWeek(int count) const {
  double sum = 0;
  int n = 0;
  for (const auto& p : weeks(count, firstTotalsDay()))
    if (!p.isCurrent && p.isComplete) {
      sum += p.savedSeconds;
      ++n;
    }
  // The running week and incomplete ones are left out above, while full weeks with no saving still
  // pull the mean down. One week alone is no average.
  if (n < 2) return std::nullopt;
  return sum / n;
}

std::vector<StatsSnapshot::AppShare> StatsSnapshot::topApps(int limit,
                                                            const std::optional<std::string>& excluding) const {
  std::vector<std::pair<std::string, int64_t>> kept;
  int64_t sum = 0;
  for (const auto& [id, count] : appCounts)
    if (count > 0 && (!excluding || id != *excluding)) {
      kept.emplace_back(id, count);
      // Summed before the limit is applied, so the listed shares can add up to less than 1. The
      // excluded application is in neither the list nor the sum.
      sum += count;
    }
  std::vector<AppShare> out;
  if (kept.empty()) return out;
  // stable: equal counts keep the map's ascending order of ids.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  // Only positive counts were kept, so neither this nor the sum can be a zero divisor.
  const double largest = static_cast<double>(kept.front().second);
  for (size_t i = 0; i < kept.size() && static_cast<int>(i) < limit; ++i) {
    const auto& [id, count] = kept[i];
    AppShare a;
    a.bundleID = id;
    auto known = appNames.find(id);
    a.name = known != appNames.end() ? known->second : StatsStore::appName(id);
    a.count = count;
    a.share = static_cast<double>(count) / static_cast<double>(sum);
    // The square root keeps a few dictations visible beside thousands.
    a.bar = std::max(std::sqrt(static_cast<double>(count) / largest), kShortestBar);
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<std::vector<StatsSnapshot::HeatDay>> StatsSnapshot::heatWeeks(int maxWeeks) const {
  std::vector<std::vector<HeatDay>> out;
  const auto today = dayStart(calendar, asOf).value_or(asOf);
  // Levels depend on the busiest day of the whole range, so a first pass collects the counts and a
  // second one sets the levels.
  int64_t busiest = 0;
  for (const auto& week : weeks(maxWeeks, firstActivityDay())) {
    std::vector<HeatDay> days;
    for (int i = 0; i < 7; ++i) {
      const auto day = dayStart(calendar, week.start, i);
      if (!day) continue;
      HeatDay d;
      d.date = *day;
      auto it = dailyActivity.find(StatsStore::dayKey(*day));
      d.count = it != dailyActivity.end() ? it->second : 0;
      // Weeks are shown whole, so the current one can hold days still to come.
      d.isFuture = *day > today;
      busiest = std::max(busiest, d.count);
      days.push_back(d);
    }
    out.push_back(std::move(days));
  }
  // At least 1, so a range without dictations does not divide by zero. With a busiest day of 8,
  // counts of 2, 3 and 8 get levels 1, 2 and 4.
  const double m = static_cast<double>(std::max<int64_t>(busiest, 1));
  for (auto& week : out)
    for (auto& d : week)
      // The small offset puts a count of exactly a quarter of the busiest into the lower level.
      d.level = d.count < 1
                    ? 0
                    : std::min(4, static_cast<int>(std::floor(static_cast<double>(d.count) / m * 4 - 0.0001)) + 1);
  return out;
}

int64_t StatsSnapshot::currentStreak() const {
  const int64_t today = StatsStore::activeRunLength(asOf, dailyActivity);
  // A day with no dictation yet does not break the streak; the run is then measured from
  // yesterday.
  if (today > 0) return today;
  const auto yesterday = dayStart(calendar, asOf, -1);
  return yesterday ? StatsStore::activeRunLength(*yesterday, dailyActivity) : 0;
}

bool StatsSnapshot::dictatedToday() const {
  auto it = dailyActivity.find(StatsStore::dayKey(asOf));
  return it != dailyActivity.end() && it->second > 0;
}

bool StatsSnapshot::isEmpty(const std::optional<std::string>& ownAppID) const {
  for (const auto& [day, count] : dailyActivity)
    if (count > 0) return false;
  if (firstTotalsDay()) return false;
  if (StatsStore::topEntry(modeCounts).key) return false;
  // Counts for the application's own id do not count as data here, nor do entries of zero.
  for (const auto& [id, count] : appCounts)
    if (count > 0 && (!ownAppID || id != *ownAppID)) return false;
  return true;
}

}  // namespace dorvu
