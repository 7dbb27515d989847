/*
 * Keeps the usage counters in the user defaults and derives streaks, the top entry, word counts
 * and application names from tables of them. A table is parsed from its stored JSON at each read
 * and written back whole at each save; only the dictation count and the typing speed are cached in
 * members. Construction sets the time markers, repairs damaged values and then loads that cache,
 * in this order. Live recording and the back-fill from history meet in addDailyTotals, and both
 * end by telling onChange. Day keys tie the daily tables together: dayKey writes them in local
 * time, and civilDay decides which stored ones count.
 */
#include "storage/stats_store.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <ctime>
#include <set>
#include <mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "platform/desktop_apps.h"
#include "platform/focus/app_ids.h"
#include "platform/json_depth.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "storage/history_entry.h"
#include "platform/calendar.h"
#include "storage/setting_keys.h"

namespace dorvu {

namespace {

double secondsSince1970(StatsStore::Clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// The start of the day `days` calendar days after the day of `t` in the user's time zone.
std::optional<StatsStore::Clock::time_point> dayStart(const Calendar& calendar, StatsStore::Clock::time_point t,
                                                      int days = 0) {
  // The step in days is handed to the calendar instead of adding 86400 s, because a local day with
  // a clock change can last 23 or 25 hours.
  const auto start = calendar.startOfDay(secondsSince1970(t), days);
  if (!start) return std::nullopt;
  using Clock = StatsStore::Clock;
  // The calendar answers in seconds as a double; chrono turns a floating-point duration into whole
  // clock ticks only through an explicit duration_cast.
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*start)));
}

// A table is one JSON object stored as data; anything else reads as empty.
std::optional<nlohmann::json> tableObject(const UserDefaults& d, const std::string& key) {
  const auto bytes = d.data(key);
  if (!bytes) return std::nullopt;
  // Tables are flat: a value nested a little is one damaged value, and anything deeper is
  // damage not worth building in memory.
  auto parsed = parseUntrustedJson(*bytes, 8);
  // A failed parse comes back as a discarded value, not as an exception. A valid array or number
  // is refused too, since callers read the entries by key.
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

// Declared ahead because counts() and doubleCounts() need it before its definition, which stands
// further down beside civilDay.
bool isDayKey(std::string_view key);

// Adds without wrapping. A sum can only overflow when both terms have the same sign, so the sign
// of b alone tells which limit was passed: INT64_MAX + 1 stays INT64_MAX.
int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// Only these tables are keyed by day. Mode and application names are free text, so the check for a
// real date must not reach their tables.
bool isDailyTable(std::string_view key) {
  return key == StatsStore::kDailyActivityKey || key == StatsStore::kDailyWordsKey ||
         key == StatsStore::kDailySecondsKey;
}

// A stored count as this version keeps it: a whole number from 0 to INT64_MAX. Numbers outside
// that range, or with a fraction, are clamped; anything else is no count.
std::optional<int64_t> storedCount(const nlohmann::json& v) {
  // Unsigned has to be tested first: is_number_integer is true for it as well, and reading a value
  // above INT64_MAX as int64_t would turn it negative and clamp it to 0 instead of the maximum.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    return u > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : int64_t(u);
  }
  if (v.is_number_integer()) return std::max<int64_t>(0, v.get<int64_t>());
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Written as a negation so that NaN, which fails every comparison, gives 0 along with negative
    // numbers.
    if (!(d > 0)) return 0;
    // As a double this literal is 2^63, the first value an int64_t cannot hold. Casting it or
    // anything larger would be undefined, so the cast below sees smaller numbers only and just
    // cuts the fraction: 7.9 gives 7.
    if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

std::optional<double> storedSeconds(const nlohmann::json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  // A negative, infinite or NaN number becomes 0 and keeps its key, whereas a value that is no
  // number at all loses its key in doubleCounts.
  return std::isfinite(d) && d > 0 ? d : 0.0;
}

void storeTable(UserDefaults& d, const std::string& key, const nlohmann::json& table) {
  const std::string text = table.dump();
  d.setData(key, std::vector<uint8_t>(text.begin(), text.end()));
}

// A static inside a function exists from its first use, so a look-up can be set whatever the order
// of static initialisation. While it is empty, appName asks desktopName.
std::function<std::optional<std::string>(const std::string&)>& appNameLookUp() {
  static std::function<std::optional<std::string>(const std::string&)> lookUp;
  return lookUp;
}

std::optional<std::string> desktopName(const std::string& appID) {
  const auto folders = desktop::applicationFolders();
  // An entry without a Name, or with an empty one, counts as a miss, so the search goes on to the
  // next candidate.
  auto named = [&folders](const std::string& file) -> std::optional<std::string> {
    if (const auto entry = desktop::desktopEntryPath(file, folders))
      if (auto name = desktop::desktopEntryValue(*entry, "Name"); name && !name->empty()) return name;
    return std::nullopt;
  };
  // The id may lack the suffix or already be a file name: "foo" is tried as "foo.desktop", then as
  // "foo".
  for (const std::string& id : {appID + ".desktop", appID})
    if (auto name = named(id)) return name;
  // The tables count an application under the id its rules know it by ("com.apple.Terminal" for
  // every terminal), which no desktop entry is named after: the name is the installed one's.
  for (const std::string& id : focus::desktopIdsForBundleId(appID)) {
    if (auto name = named(id + ".desktop")) return name;
    std::string lower = id;
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char can have outside ASCII.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (lower != id)
      if (auto name = named(lower + ".desktop")) return name;
  }
  return std::nullopt;
}

}  // namespace

StatsStore::StatsStore(UserDefaults& defaults, Clock::time_point now, LogSink log)
    : m_defaults(defaults), m_log(std::move(log)) {
  // Written only while the marker is absent. Renewing it at a later start would make entries that
  // were counted live look older than the counters, and so eligible for the back-fill. Both
  // markers start equal; the back-fill moves only the second.
  if (!m_defaults.contains(settings::kDorvuStatsDailyTotalsRecordedFromV1)) {
    m_defaults.put(settings::kDorvuStatsDailyTotalsRecordedFromV1, secondsSince1970(now));
    m_defaults.put(settings::kDorvuStatsDailyTotalsCompleteFromV1, secondsSince1970(now));
  }
  // Repair runs before reload, so the cached count comes from the clamped value and not from the
  // damaged one.
  repairTables();
  repairDictationCount();
  reload();
}

// The count under the tables' rules: a whole number from 0 up is kept as it is; a number out of
// that range or with a fraction is clamped; anything else reads as no count. What was stored
// otherwise stays under a key of its own, with a line in the log.
void StatsStore::repairDictationCount() {
  const std::string key = settings::kDorvuStatsDictationCount.key();
  const auto raw = m_defaults.value(key);
  if (!raw) return;
  const auto count = storedCount(*raw);
  // The type is checked apart from the value because JSON numbers compare across types: 12.0
  // equals 12, yet it is to be stored again as an integer. A stored -3 gives 0 and a stored 7.5
  // gives 7, and both fail the comparison.
  const bool whole = raw->is_number_unsigned() || raw->is_number_integer();
  if (count && whole && *raw == nlohmann::json(*count)) return;
  // The replace handler substitutes invalid UTF-8; the default one would throw, and a damaged
  // value may well contain some.
  const std::string text = raw->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The copy is made before the key is overwritten or removed, since the original is gone after
  // that.
  const std::string aside = m_defaults.setAsideData(key, std::vector<uint8_t>(text.begin(), text.end()));
  if (count) {
    m_defaults.put(settings::kDorvuStatsDictationCount, *count);
    if (m_log)
      m_log(LogLevel::Warn, "StatsStore: " + key + " held " + text + ", clamped to " + std::to_string(*count) +
                                "; the stored value is set aside as " + aside);
  } else {
    m_defaults.remove(key);
    if (m_log) m_log(LogLevel::Warn, "StatsStore: " + key + " is not a count; set aside as " + aside);
  }
}

void StatsStore::reload() {
  m_dictationCount = m_defaults.get(settings::kDorvuStatsDictationCount);
  // Read as a raw value so that something other than a number gives no speed at all. Nothing here
  // calls onChange; a caller that needs listeners told does so itself, as reset does.
  const auto wpm = m_defaults.value(settings::kDorvuStatsMeasuredTypingWPM.key());
  m_measuredTypingWPM = wpm && wpm->is_number() ? std::optional<double>(wpm->get<double>()) : std::nullopt;
}

void StatsStore::recordDictation(const std::string& mode, const std::optional<std::string>& app, int64_t words,
                                 Clock::time_point at, double seconds) {
  m_dictationCount = saturatingAdd(m_dictationCount, 1);
  m_defaults.put(settings::kDorvuStatsDictationCount, m_dictationCount);
  // Reads the whole table, adds one and writes it back. A name not seen before starts at 0 through
  // operator[].
  auto bump = [this](const char* key, const std::string& name) {
    auto table = counts(key);
    table[name] = saturatingAdd(table[name], 1);
    saveCounts(table, key);
  };
  bump(kModeCountsKey, mode);
  if (app && !app->empty()) bump(kAppCountsKey, *app);
  const std::string day = dayKey(at);
  bump(kDailyActivityKey, day);
  // A dictation without words or seconds still counts as activity above; addDailyTotals just adds
  // nothing for it.
  addDailyTotals({{day, {words, seconds}}});
  // Called once, after the last table is saved, so a listener never reads a dictation that is only
  // partly counted.
  changed();
}

bool StatsStore::recordMeasuredTypingWPM(double wpm) {
  // NaN fails both comparisons and is refused with the rest.
  if (!(wpm >= kMinimumTypingWPM && wpm <= kMaximumTypingWPM)) return false;
  m_measuredTypingWPM = wpm;
  m_defaults.put(settings::kDorvuStatsMeasuredTypingWPM, wpm);
  changed();
  return true;
}

bool StatsStore::backfillDailyTotals(const std::vector<HistoryEntry>& entries, bool historyUnavailable) {
  // An unavailable history returns before the done marker is set, so a later run can still
  // back-fill.
  if (historyUnavailable || m_defaults.get(settings::kDorvuStatsDailyTotalsBackfilledV1)) return false;
  const double recordedFrom = m_defaults.get(settings::kDorvuStatsDailyTotalsRecordedFromV1);
  // Only days that already have counted dictations are filled, so history from before the
  // counters, or from days without activity, adds no words or seconds.
  std::set<std::string> active;
  for (const auto& [day, count] : counts(kDailyActivityKey))
    if (count > 0) active.insert(day);
  std::map<std::string, std::pair<int64_t, double>> totals;
  std::optional<Clock::time_point> earliest;
  for (const auto& e : entries) {
    // Entries from the marker on were counted as they happened; adding them here would count them
    // twice.
    if (!(secondsSince1970(e.timestamp) < recordedFrom)) continue;
    const std::string day = dayKey(e.timestamp);
    if (!active.contains(day)) continue;
    const int64_t words = wordCount(e.rawText);
    const double seconds = e.durationSeconds;
    // The first test also guards the division and refuses NaN. 100 words in 10 s make 600 words a
    // minute and are skipped; 100 words in 30 s make 200 and are kept.
    if (!(seconds > 0) || !(static_cast<double>(words) / (seconds / 60) <= kImplausibleWPM)) continue;
    auto& t = totals[day];
    t.first += words;
    t.second += seconds;
    // Taken only from entries that passed every test, so skipped history cannot move the
    // complete-from moment.
    if (!earliest || e.timestamp < *earliest) earliest = e.timestamp;
  }
  addDailyTotals(totals);
  if (earliest && secondsSince1970(*earliest) < m_defaults.get(settings::kDorvuStatsDailyTotalsCompleteFromV1))
    m_defaults.put(settings::kDorvuStatsDailyTotalsCompleteFromV1, secondsSince1970(*earliest));
  // Set even when no entry qualified. addDailyTotals adds to what is stored, so a second pass
  // would double the figures.
  m_defaults.put(settings::kDorvuStatsDailyTotalsBackfilledV1, true);
  changed();
  if (m_log)
    m_log(LogLevel::Info,
          "StatsStore: backfilled words and seconds for " + std::to_string(totals.size()) + " day(s) from History");
  return true;
}

void StatsStore::reset(Clock::time_point at) {
  for (const auto* key :
       {&settings::kDorvuStatsModeCountsV1, &settings::kDorvuStatsAppCountsV1, &settings::kDorvuStatsDailyActivityV1,
        &settings::kDorvuStatsDailyWordsV1, &settings::kDorvuStatsDailySecondsV1})
    m_defaults.remove(*key);
  m_defaults.remove(settings::kDorvuStatsDictationCount);
  m_defaults.remove(settings::kDorvuStatsMeasuredTypingWPM);
  m_defaults.remove(settings::kDorvuStatsLongestDictationSeconds);
  m_defaults.remove(settings::kDorvuStatsShortestDictationSeconds);
  m_defaults.remove(settings::kDorvuStatsTotalDictationSecondsForAverage);
  m_defaults.put(settings::kDorvuStatsDailyTotalsRecordedFromV1, secondsSince1970(at));
  m_defaults.put(settings::kDorvuStatsDailyTotalsCompleteFromV1, secondsSince1970(at));
  // Marks the back-fill as done, or the next one could bring history from before the reset back
  // into the cleared tables.
  m_defaults.put(settings::kDorvuStatsDailyTotalsBackfilledV1, true);
  reload();
  changed();
}

int64_t StatsStore::activeDayCount() const {
  int64_t days = 0;
  // counts() keeps only keys that name a real date.
  for (const auto& [day, count] : counts(kDailyActivityKey))
    if (count > 0) ++days;
  return days;
}

// Returns a fresh copy built from the stored bytes. Changing it has no effect on the store until
// it goes through saveCounts.
StatsStore::Counts StatsStore::counts(const std::string& key) const {
  Counts out;
  const auto table = tableObject(m_defaults, key);
  if (!table) return out;
  const bool daily = isDailyTable(key);
  // One damaged value costs only its own key; the load set the stored table aside already.
  for (const auto& [k, v] : table->items())
    if (auto n = storedCount(v); n && (!daily || isDayKey(k))) out[k] = *n;
  return out;
}

StatsStore::Seconds StatsStore::doubleCounts(const std::string& key) const {
  Seconds out;
  const auto table = tableObject(m_defaults, key);
  if (!table) return out;
  const bool daily = isDailyTable(key);
  for (const auto& [k, v] : table->items())
    if (auto d = storedSeconds(v); d && (!daily || isDayKey(k))) out[k] = *d;
  return out;
}

void StatsStore::repairTables() {
  for (const char* key : {kModeCountsKey, kAppCountsKey, kDailyActivityKey, kDailyWordsKey, kDailySecondsKey}) {
    const auto bytes = m_defaults.data(key);
    if (!bytes) {
      if (!m_defaults.contains(key)) continue;
      // Something other than data under the key: it reads as nothing and is kept as it was.
      const auto raw = m_defaults.value(key);
      // The value is no data, so its JSON text is what gets set aside.
      const std::string text = raw ? raw->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : "";
      const std::string aside = m_defaults.setAsideData(key, std::vector<uint8_t>(text.begin(), text.end()));
      m_defaults.remove(key);
      if (m_log) m_log(LogLevel::Warn, std::string("StatsStore: ") + key + " is not a table; set aside as " + aside);
      continue;
    }
    const auto table = tableObject(m_defaults, key);
    size_t kept = 0;
    nlohmann::json repaired = nlohmann::json::object();
    if (table) {
      // Seconds need their own reader: counts() would cut 12.5 s to 12 and report every fractional
      // day as damaged. The string_view makes this compare text, not pointers.
      if (key == std::string_view(kDailySecondsKey)) {
        for (const auto& [k, v] : doubleCounts(key)) repaired[k] = v;
      } else {
        for (const auto& [k, v] : counts(key)) repaired[k] = v;
      }
      kept = repaired.size();
      // Equality is by numeric value, so a count stored as 3.0 passes and stays as it is. With
      // {"2024-03-05": 3, "2024-02-30": 1} the second key is no date, the tables differ, and 1 of
      // 2 values is kept.
      if (repaired == *table) continue;
    }
    // The table as it was stays under a key of its own; the readable values go on counting.
    const std::string aside = m_defaults.setAsideData(key, *bytes);
    const size_t total = table ? table->size() : 0;
    if (table) storeTable(m_defaults, key, repaired);
    else m_defaults.remove(key);
    if (m_log)
      m_log(LogLevel::Warn, std::string("StatsStore: ") + key + " was damaged (" + std::to_string(kept) + " of " +
                                std::to_string(total) +
                                " values kept, clamped or valid); the stored table is set aside as " + aside);
  }
}

// Replaces the whole stored table: a key missing from the argument is gone afterwards, so callers
// start from counts().
void StatsStore::saveCounts(const Counts& table, const std::string& key) {
  storeTable(m_defaults, key, nlohmann::json(table));
}

void StatsStore::saveDoubleCounts(const Seconds& table, const std::string& key) {
  storeTable(m_defaults, key, nlohmann::json(table));
}

void StatsStore::addDailyTotals(const std::map<std::string, std::pair<int64_t, double>>& totals) {
  if (totals.empty()) return;
  auto words = counts(kDailyWordsKey);
  auto seconds = doubleCounts(kDailySecondsKey);
  // All days are added in memory and each table is written once. Amounts that are not above 0, NaN
  // included, are passed over, so they create no entries.
  for (const auto& [day, pair] : totals) {
    if (pair.first > 0) words[day] = saturatingAdd(words[day], pair.first);
    if (pair.second > 0) seconds[day] += pair.second;
  }
  saveCounts(words, kDailyWordsKey);
  saveDoubleCounts(seconds, kDailySecondsKey);
}

std::string StatsStore::dayKey(Clock::time_point at) {
  const std::time_t t = Clock::to_time_t(at);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return "1970-01-01";
  char text[16];
  // Zero padding gives keys such as "2024-03-05", whose text order is their date order;
  // StatsSnapshot::earliestActiveDay depends on that.
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

namespace {

std::optional<int64_t> decimal(std::string_view piece) {
  // At most nine digits give 999999999, so neither the sum here nor the later cast to int can
  // overflow. Signs and blanks are refused as non-digits.
  if (piece.empty() || piece.size() > 9) return std::nullopt;
  int64_t v = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

namespace {

// A date already checked: only civilDay makes one, and dayNumber relies on its ranges without
// testing them again.
struct CivilDay {
  int year, month, day;
};

// Centuries are leap years only when divisible by 400: 2000 is one, 1900 is not.
bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// "yyyy-MM-dd" with exactly three numeric parts that make a date of the Gregorian calendar.
std::optional<CivilDay> civilDay(std::string_view key) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  // The bound includes the end so that a key ending in a dash, or an empty one, still reaches the
  // break below. Empty pieces are not collected.
  while (start <= key.size()) {
    const size_t dash = key.find('-', start);
    const std::string_view piece =
        key.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    if (!piece.empty()) pieces.push_back(piece);
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (pieces.size() != 3) return std::nullopt;
  const auto year = decimal(pieces[0]), month = decimal(pieces[1]), day = decimal(pieces[2]);
  if (!year || !month || !day) return std::nullopt;
  // Out-of-range months and days are refused rather than rolled into the next month.
  if (*month < 1 || *month > 12 || *day < 1 || *year < 1900 || *year > 9999) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month was checked above, so the index stays within the table. February 2024 has 29 days,
  // while "2023-02-29" is refused.
  const int last = kDays[*month - 1] + (*month == 2 && isLeap(int(*year)) ? 1 : 0);
  if (*day > last) return std::nullopt;
  return CivilDay{int(*year), int(*month), int(*day)};
}

bool isDayKey(std::string_view key) { return civilDay(key).has_value(); }

// Days since 1970-01-01 of a civil date: consecutive calendar days differ by exactly one,
// whatever the clocks do.
int64_t dayNumber(const CivilDay& d) {
  // Years are counted from March, which puts the leap day last; January and February therefore
  // belong to the year before.
  const int y = d.month <= 2 ? d.year - 1 : d.year;
  const int era = y / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 Gregorian years. For 1970-01-01 the era is 4, the year in
  // it 369, the day of the year 306 and the day of the era 135080: 584388 + 135080 - 719468 = 0.
  return int64_t(era) * 146097 + doe - 719468;
}

}  // namespace

std::optional<StatsStore::Clock::time_point> StatsStore::parseDayKey(std::string_view key) {
  return parseDayKey(key, Calendar::current());
}

std::optional<StatsStore::Clock::time_point> StatsStore::parseDayKey(std::string_view key, const Calendar& calendar) {
  const auto civil = civilDay(key);
  if (!civil) return std::nullopt;
  // The day's first moment, also where the clocks skip midnight.
  const auto start = calendar.date(civil->year, civil->month, civil->day);
  if (!start) return std::nullopt;
  using Clock = StatsStore::Clock;
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*start)));
}

int64_t StatsStore::longestStreak(const Counts& days) {
  std::vector<int64_t> numbers;
  for (const auto& [key, count] : days)
    if (count > 0)
      if (auto d = civilDay(key)) numbers.push_back(dayNumber(*d));
  if (numbers.empty()) return 0;
  // Keys without zero padding also parse, and "2024-10-1" sorts before "2024-9-30" as text, so map
  // order is not enough.
  std::sort(numbers.begin(), numbers.end());
  int64_t run = 1, best = 1;
  for (size_t i = 1; i < numbers.size(); ++i) {
    // Two spellings of one date give the same number and leave the run as it is. Days 10, 11, 11,
    // 12, 14 give runs 1, 2, 2, 3, 1 and a best of 3.
    run = numbers[i] == numbers[i - 1] + 1 ? run + 1 : (numbers[i] == numbers[i - 1] ? run : 1);
    best = std::max(best, run);
  }
  return best;
}

int64_t StatsStore::activeRunLength(Clock::time_point day, const Counts& days) {
  int64_t run = 0;
  const Calendar calendar = Calendar::current();
  auto current = dayStart(calendar, day);
  while (current) {
    auto it = days.find(dayKey(*current));
    // The first day without activity ends the walk back. With the 3rd to the 5th active, asking
    // for the 5th gives 3 and asking for the 6th gives 0.
    if (it == days.end() || it->second < 1) break;
    ++run;
    current = dayStart(calendar, *current, -1);
  }
  return run;
}

StatsStore::TopEntry StatsStore::topEntry(const Counts& table) {
  if (table.empty()) return {};
  // The map is in ascending key order, so the first of the largest counts is the smaller key.
  auto top = table.begin();
  int64_t sum = 0;
  for (auto it = table.begin(); it != table.end(); ++it) {
    sum += it->second;
    // Strictly greater, so an equal later count does not replace the earlier key: {a: 1, b: 2, c:
    // 2} gives b, 2 and 40 percent.
    if (it->second > top->second) top = it;
  }
  // A table of zeros gives the empty result, which also keeps the division below away from 0.
  if (sum <= 0 || top->second <= 0) return {};
  return {top->first, top->second, static_cast<double>(top->second) / static_cast<double>(sum) * 100};
}

int64_t StatsStore::wordCount(std::string_view text) {
  int64_t words = 0;
  bool inWord = false;
  for (size_t i = 0; i < text.size();) {
    // decode moves i past the character it read, which is why the loop has no step of its own.
    const char32_t cp = unicode::decode(text, i);
    const bool white = unicode::isWhiteSpace(cp);
    // A word is counted where it begins, so runs of blanks and blanks at either end add nothing: "
    // well-known  fact " gives 2. Punctuation does not split a word.
    if (!white && !inWord) ++words;
    inWord = !white;
  }
  return words;
}

void StatsStore::setAppNameLookUp(std::function<std::optional<std::string>(const std::string&)> lookUp) {
  // Names that appName has already answered stay cached, so a new look-up affects only ids not
  // asked for before.
  appNameLookUp() = std::move(lookUp);
}

std::string StatsStore::appName(const std::string& appID) {
  static std::mutex lock;
  static std::unordered_map<std::string, std::string> cache;
  {
    std::lock_guard guard(lock);
    if (auto it = cache.find(appID); it != cache.end()) return it->second;
  }
  // The look-up runs without the lock, so a slow one does not hold up answers from the cache. Two
  // threads may then look up the same id; emplace keeps the first answer and both return it.
  const auto& lookUp = appNameLookUp();
  std::optional<std::string> name = lookUp ? lookUp(appID) : desktopName(appID);
  // The fallback to the id is cached as well, so an application that gains a desktop entry later
  // keeps showing its id until the process ends.
  const std::string answer = name && !name->empty() ? *name : appID;
  std::lock_guard guard(lock);
  return cache.emplace(appID, answer).first->second;
}

bool onSameLocalDay(std::chrono::system_clock::time_point a, std::chrono::system_clock::time_point b) {
  const std::time_t ta = std::chrono::system_clock::to_time_t(a);
  const std::time_t tb = std::chrono::system_clock::to_time_t(b);
  std::tm da{};
  std::tm db{};
  if (localtime_r(&ta, &da) == nullptr || localtime_r(&tb, &db) == nullptr) return false;
  // The day of the year alone would match the same date in another year. A moment that cannot be
  // converted counts as a different day.
  return da.tm_year == db.tm_year && da.tm_yday == db.tm_yday;
}

namespace TestimonialPromptPolicy {

bool shouldPrompt(const Context& c) {
  if (c.alreadyAsked) return false;
  // Both minimums are inclusive and both must be met: 50 dictations on 7 days are enough, 500 on 6
  // days are not.
  if (c.dictationCount < kMinimumDictations || c.activeDays < kMinimumActiveDays) return false;
  if (c.sessionIsActive || c.isRewriteMode || c.undoToastVisible || c.lastDictationFailed) return false;
  if (!c.hasVisibleSurface) return false;
  // A prompt shown earlier today blocks another until the local date changes, not for 24 hours;
  // without an earlier prompt nothing blocks here.
  return !(c.lastPromptDate && onSameLocalDay(*c.lastPromptDate, c.now));
}

}  // namespace TestimonialPromptPolicy

}  // namespace dorvu
