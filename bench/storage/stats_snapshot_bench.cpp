// The statistics page's drawing work: a snapshot of a year of counters with every figure the
// page derives from it, and the day keys of a 10,000-entry history for the heatmap.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>

#include "platform/user_defaults.h"
#include "storage/history_entry.h"
#include "storage/setting_keys.h"
#include "storage/stats_snapshot.h"
#include "storage/stats_store.h"

namespace {

using namespace dorvu;
using Clock = std::chrono::system_clock;

// Members are initialised in the order they are declared, and that order matters: the folder must
// exist before the defaults take a path inside it, and the statistics store needs the defaults.
// The clock is read once into the last member, so every generated day and history entry counts
// back from the same moment.
struct Year {
  std::filesystem::path dir;
  UserDefaults defaults;
  StatsStore stats;
  std::vector<HistoryEntry> history;
  Clock::time_point now = Clock::now();

  static std::filesystem::path makeDir() {
    // A writable array, because mkdtemp fills in the X's in place; the returned path holds its own
    // copy of the text.
    char pattern[] = "/tmp/dorvu-stats-bench-XXXXXX";
    return ::mkdtemp(pattern);
  }

  // The start time given to the store is 366 days back, earlier than the oldest day filled below,
  // which is at most 364 days back.
  Year()
      : dir(makeDir()),
        defaults(dir / "settings.json", {}),
        stats(defaults, Clock::now() - std::chrono::hours(24 * 366)) {
    // The fixed seed makes each run draw the same numbers; only the day keys they are filed under
    // move with the clock.
    std::mt19937 rng(11);
    StatsStore::Counts activity, words, modes, apps;
    StatsStore::Seconds seconds;
    for (int d = 0; d < 365; ++d) {
      // Drops about one day in seven, some 52 of the 365, so the streak figures have gaps to deal
      // with. A skipped day is missing from all three daily maps.
      if (rng() % 7 == 0) continue;  // a day off now and then
      const auto day = StatsStore::dayKey(now - std::chrono::hours(24 * d));
      const int64_t count = 1 + rng() % 40;
      activity[day] = count;
      // Words and seconds scale with the day's count: 10 dictations give 200 to 790 words and 80
      // to 370 seconds.
      words[day] = count * (20 + rng() % 60);
      seconds[day] = static_cast<double>(count) * (8 + rng() % 30);
    }
    for (int m = 0; m < 8; ++m) modes["mode" + std::to_string(m)] = 1 + rng() % 900;
    for (int a = 0; a < 30; ++a) apps["org.example.app" + std::to_string(a)] = 1 + rng() % 500;
    stats.saveCounts(activity, StatsStore::kDailyActivityKey);
    stats.saveCounts(words, StatsStore::kDailyWordsKey);
    stats.saveCounts(modes, StatsStore::kModeCountsKey);
    stats.saveCounts(apps, StatsStore::kAppCountsKey);
    // Only the seconds travel in these pairs. The integer half stays zero, the day's words having
    // been saved under their own key above.
    std::map<std::string, std::pair<int64_t, double>> totals;
    for (const auto& [day, s] : seconds) totals[day] = {0, s};
    stats.addDailyTotals(totals);
    defaults.put(settings::kHistoryLifetimeWordsDictated, int64_t(2'000'000));
    defaults.put(settings::kHistoryLifetimeDictationSeconds, 500'000.0);
    for (int i = 0; i < 10000; ++i) {
      HistoryEntry e;
      e.id = std::to_string(i);
      // Entries lie 50 minutes apart, so 10,000 of them reach back about 347 days, with 28 or 29
      // on a full day.
      e.timestamp = now - std::chrono::minutes(50 * i);
      history.push_back(std::move(e));
    }
  }
  ~Year() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_StatisticsPageSnapshot(benchmark::State& state) {
  Year y;
  for (auto _ : state) {
    const auto s = StatsSnapshot::current(y.stats, y.defaults, Clock::now());
    benchmark::DoNotOptimize(s.timeSavedSeconds());
    benchmark::DoNotOptimize(s.savedLastSevenDays());
    benchmark::DoNotOptimize(s.paceChangeLastSevenDays());
    benchmark::DoNotOptimize(s.weeks(12, s.firstTotalsDay()));
    benchmark::DoNotOptimize(s.averageSavedPerWeek(12));
    benchmark::DoNotOptimize(s.heatWeeks(16));
    benchmark::DoNotOptimize(s.topApps(5, std::nullopt));
    benchmark::DoNotOptimize(s.currentStreak());
    benchmark::DoNotOptimize(StatsStore::longestStreak(s.dailyActivity));
    std::set<std::string> days;
    // Each entry has its key made, though neighbours mostly share a day: 10,000 insertions leave
    // roughly 348 keys in the set.
    for (const auto& e : y.history) days.insert(StatsStore::dayKey(e.timestamp));
    benchmark::DoNotOptimize(days.size());
  }
}
BENCHMARK(BM_StatisticsPageSnapshot)->Unit(benchmark::kMillisecond);

// The parts of the above on their own: the figures of the counters, and the history's day keys.
void BM_SnapshotFiguresOnly(benchmark::State& state) {
  // Built before the loop, so filling the counters and the history is not timed.
  Year y;
  for (auto _ : state) {
    const auto s = StatsSnapshot::current(y.stats, y.defaults, Clock::now());
    benchmark::DoNotOptimize(s.weeks(12, s.firstTotalsDay()));
    benchmark::DoNotOptimize(s.heatWeeks(16));
    benchmark::DoNotOptimize(s.currentStreak());
    benchmark::DoNotOptimize(StatsStore::longestStreak(s.dailyActivity));
  }
}
BENCHMARK(BM_SnapshotFiguresOnly)->Unit(benchmark::kMillisecond);

void BM_HistoryDayKeysOnly(benchmark::State& state) {
  Year y;
  for (auto _ : state) {
    std::set<std::string> days;
    for (const auto& e : y.history) days.insert(StatsStore::dayKey(e.timestamp));
    benchmark::DoNotOptimize(days.size());
  }
}
BENCHMARK(BM_HistoryDayKeysOnly)->Unit(benchmark::kMillisecond);

}  // namespace
