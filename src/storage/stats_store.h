#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "storage/setting_keys.h"

namespace dorvu {

class UserDefaults;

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

  // Marks the moment from which daily words and seconds are counted as they happen, once.
  StatsStore(UserDefaults& defaults, Clock::time_point now);

  // Counts one finished dictation: the mode key, the application in front when the recording
  // started (none or empty: no application), the words of the recognised text and its seconds.
  void recordDictation(const std::string& mode, const std::optional<std::string>& app, int64_t words,
                       Clock::time_point at, double seconds);

  int64_t dictationCount() const { return m_dictationCount; }
  // The typing speed the user measured, in words per minute; none until measured (or when the
  // stored value is not a number).
  std::optional<double> measuredTypingWPM() const { return m_measuredTypingWPM; }
  // Days with at least one counted dictation.
  int64_t activeDayCount() const;
  void reload();

  // A table under a settings key; empty when missing or unreadable.
  Counts counts(const std::string& key) const;
  Seconds doubleCounts(const std::string& key) const;
  void saveCounts(const Counts& table, const std::string& key);
  void saveDoubleCounts(const Seconds& table, const std::string& key);
  // Adds words and seconds per day key into the daily tables.
  void addDailyTotals(const std::map<std::string, std::pair<int64_t, double>>& totals);

  // Told after every change of the dictation count.
  std::function<void()> onChange;

  // "yyyy-MM-dd" of a moment in the system time zone.
  static std::string dayKey(Clock::time_point at);
  // Runs of characters that are not Unicode white space.
  static int64_t wordCount(std::string_view text);

  // The display name of an application by its id: the name its desktop entry gives, else the id
  // itself. Answers are kept for the life of the process. `setAppNameLookUp`
  // stands in for the desktop's entries (tests); nothing: this machine's.
  static std::string appName(const std::string& appID);
  static void setAppNameLookUp(std::function<std::optional<std::string>(const std::string&)> lookUp);

 private:
  UserDefaults& m_defaults;
  int64_t m_dictationCount = 0;
  std::optional<double> m_measuredTypingWPM;
};

// The statistics as they stand at one moment, for the figures of the Home and History pages.
struct StatsSnapshot {
  int64_t totalWords = 0;             // the history's lifetime word count
  double totalDictationSeconds = 0;   // the history's lifetime seconds
  int64_t dictationCount = 0;
  std::optional<double> measuredTypingWPM;
  bool operator==(const StatsSnapshot&) const = default;

  static constexpr double kAverageTypistWPM = 40;
  static constexpr double kImplausibleWPM = 400;

  static StatsSnapshot current(const StatsStore& store, const UserDefaults& defaults);
  bool hasData() const { return dictationCount != 0 || totalWords != 0 || totalDictationSeconds != 0; }
  double typingWPM() const { return measuredTypingWPM.value_or(kAverageTypistWPM); }
  // Words a minute while speaking; none without seconds or above 400 (not believable).
  std::optional<double> speakingWPM() const;
  // Typing the same words minus speaking them, never below 0; none when the speaking rate is
  // not believable.
  std::optional<double> timeSavedSeconds() const;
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
