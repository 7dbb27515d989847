#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "platform/log_sink.h"
#include "storage/setting_keys.h"

namespace dorvu {

class Calendar;
class UserDefaults;
struct HistoryEntry;

// The usage counters every statistic is derived from: dictations in all, per mode, per
// application and per day, and the words and seconds dictated per day. All of it lives in the
// user defaults as integers and small JSON tables, so it survives restarts without a file of its
// own. Main thread only: the read-modify-write of a table relies on that.
class StatsStore {
 public:
  using Clock = std::chrono::system_clock;
  using Counts = std::map<std::string, int64_t>;
  using Seconds = std::map<std::string, double>;

  // The stored names (settings::kDorvuStats...), for callers that name the count they read.
  static constexpr const char* kDictationCountKey = settings::kDorvuStatsDictationCount.name.data();
  static constexpr const char* kModeCountsKey = settings::kDorvuStatsModeCountsV1.name.data();
  static constexpr const char* kAppCountsKey = settings::kDorvuStatsAppCountsV1.name.data();
  static constexpr const char* kDailyActivityKey = settings::kDorvuStatsDailyActivityV1.name.data();
  static constexpr const char* kDailyWordsKey = settings::kDorvuStatsDailyWordsV1.name.data();
  static constexpr const char* kDailySecondsKey = settings::kDorvuStatsDailySecondsV1.name.data();
  static constexpr const char* kRecordedFromKey = settings::kDorvuStatsDailyTotalsRecordedFromV1.name.data();
  static constexpr const char* kCompleteFromKey = settings::kDorvuStatsDailyTotalsCompleteFromV1.name.data();
  static constexpr const char* kBackfilledKey = settings::kDorvuStatsDailyTotalsBackfilledV1.name.data();

  // The typing speeds a test may give: slower or faster is a slip (a pasted sentence, a pause).
  static constexpr double kMinimumTypingWPM = 5;
  static constexpr double kMaximumTypingWPM = 400;
  // Speaking faster than this is not believable; such history entries are not back-filled.
  static constexpr double kImplausibleWPM = 400;

  // Marks the moment from which daily words and seconds are counted as they happen, once.
  StatsStore(UserDefaults& defaults, Clock::time_point now, LogSink log = {});

  // Counts one finished dictation: the mode key, the application in front when the recording
  // started (none or empty: no application), the words of the recognised text and its seconds.
  void recordDictation(const std::string& mode, const std::optional<std::string>& app, int64_t words,
                       Clock::time_point at, double seconds);

  int64_t dictationCount() const { return m_dictationCount; }
  // The typing speed the user measured, in words per minute; none until measured (or when the
  // stored value is not a number).
  std::optional<double> measuredTypingWPM() const { return m_measuredTypingWPM; }
  // Stores a measured typing speed from 5 to 400 words a minute (both included) and answers
  // true; anything else, not a number included, changes nothing and answers false.
  bool recordMeasuredTypingWPM(double wpm);
  // Days with at least one counted dictation.
  int64_t activeDayCount() const;
  void reload();

  // Once per set of markers: fills the daily words and seconds of days that have counted
  // dictations from the history entries made before the counters recorded them, and moves the
  // complete-from moment back to the earliest of them. False, with nothing changed, when the
  // history is not the user's real one this run (its key could not be read) or when it ran
  // before.
  bool backfillDailyTotals(const std::vector<HistoryEntry>& entries, bool historyUnavailable);
  // Clears the counters and the measured typing speed; the daily totals count from `at` on and
  // need no back-fill. The history's lifetime words and seconds are not touched.
  void reset(Clock::time_point at);

  // A table under a settings key; empty when missing or unreadable. A value that is not a number,
  // or a daily table's key that is not a real date, is left out; counts are clamped to 0..INT64_MAX.
  Counts counts(const std::string& key) const;
  Seconds doubleCounts(const std::string& key) const;
  void saveCounts(const Counts& table, const std::string& key);
  void saveDoubleCounts(const Seconds& table, const std::string& key);
  // Adds words and seconds per day key into the daily tables.
  void addDailyTotals(const std::map<std::string, std::pair<int64_t, double>>& totals);

  // Told after every change of the dictation count or the typing speed, and after a back-fill
  // and a reset.
  std::function<void()> onChange;

  // "yyyy-MM-dd" of a moment in the system time zone.
  static std::string dayKey(Clock::time_point at);
  // The start of the day a "yyyy-MM-dd" key names, in the local calendar; none unless the key
  // has exactly three numeric parts that make a date.
  static std::optional<Clock::time_point> parseDayKey(std::string_view key);
  static std::optional<Clock::time_point> parseDayKey(std::string_view key, const Calendar& calendar);
  // The most consecutive calendar days with a count above 0; keys that do not parse are left out.
  static int64_t longestStreak(const Counts& days);
  // Consecutive days with a count of at least 1, ending on the day of `day` (0 when that day
  // has none).
  static int64_t activeRunLength(Clock::time_point day, const Counts& days);
  // The largest entry (ties to the smaller key), its count and its share of all counts in
  // percent; no key, 0 and 0 when nothing positive is counted.
  struct TopEntry {
    std::optional<std::string> key;
    int64_t count = 0;
    double percent = 0;
    bool operator==(const TopEntry&) const = default;
  };
  static TopEntry topEntry(const Counts& table);
  // Runs of characters that are not Unicode white space.
  static int64_t wordCount(std::string_view text);

  // The display name of an application by its id: the name its desktop entry gives, else the id
  // itself. Answers are kept for the life of the process. `setAppNameLookUp`
  // stands in for the desktop's entries (tests); nothing: this machine's.
  static std::string appName(const std::string& appID);
  static void setAppNameLookUp(std::function<std::optional<std::string>(const std::string&)> lookUp);

 private:
  // At load: a table with damaged values keeps its readable ones; the table as stored is set
  // aside in the settings and a WARN line names the key.
  void repairTables();
  void repairDictationCount();
  void changed() const {
    if (onChange) onChange();
  }

  UserDefaults& m_defaults;
  LogSink m_log;
  int64_t m_dictationCount = 0;
  std::optional<double> m_measuredTypingWPM;
};

// Whether to ask a committed user, once, for a few lines about the application. A pure decision.
namespace TestimonialPromptPolicy {

struct Context {
  int64_t dictationCount = 0;
  int64_t activeDays = 0;
  bool alreadyAsked = false;
  std::optional<StatsStore::Clock::time_point> lastPromptDate;
  StatsStore::Clock::time_point now{};
  bool sessionIsActive = false;
  bool isRewriteMode = false;
  bool undoToastVisible = false;
  bool hasVisibleSurface = false;
  bool lastDictationFailed = false;
};

inline constexpr int64_t kMinimumDictations = 50;
inline constexpr int64_t kMinimumActiveDays = 7;

bool shouldPrompt(const Context& context);

}  // namespace TestimonialPromptPolicy

// True when both moments fall on the same day of the local calendar.
bool onSameLocalDay(std::chrono::system_clock::time_point a, std::chrono::system_clock::time_point b);

}  // namespace dorvu
