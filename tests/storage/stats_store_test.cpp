#include <gtest/gtest.h>

#include <ctime>

#include "platform/user_defaults.h"
#include "storage/stats_store.h"
#include "support/temp_dir.h"

namespace dorvu {
namespace {

using Clock = std::chrono::system_clock;

// A moment of the local calendar, so day keys do not depend on the machine's time zone.
Clock::time_point local(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&t));
}

struct StatsWorld {
  test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", {}};
  StatsStore stats{defaults, local(2026, 5, 1, 9, 0)};
};

TEST(StatsStore, ADictationIsCountedInEveryTable) {
  StatsWorld w;
  int changes = 0;
  w.stats.onChange = [&] { ++changes; };
  w.stats.recordDictation("Cleanup", std::string("org.kde.kate"), 12, local(2026, 5, 1, 10, 0), 4.5);
  w.stats.recordDictation("Cleanup", std::nullopt, 3, local(2026, 5, 1, 23, 58), 1.0);
  w.stats.recordDictation("custom:ABC", std::string(""), 0, local(2026, 5, 2, 0, 3), 0);

  EXPECT_EQ(w.stats.dictationCount(), 3);
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(w.stats.counts(StatsStore::kModeCountsKey),
            (StatsStore::Counts{{"Cleanup", 2}, {"custom:ABC", 1}}));
  // No application, or an empty one, leaves the application table alone.
  EXPECT_EQ(w.stats.counts(StatsStore::kAppCountsKey), (StatsStore::Counts{{"org.kde.kate", 1}}));
  // Across midnight: two days.
  EXPECT_EQ(w.stats.counts(StatsStore::kDailyActivityKey),
            (StatsStore::Counts{{"2026-05-01", 2}, {"2026-05-02", 1}}));
  EXPECT_EQ(w.stats.activeDayCount(), 2);
  // 0 words and 0 seconds add no day to the daily totals.
  EXPECT_EQ(w.stats.counts(StatsStore::kDailyWordsKey), (StatsStore::Counts{{"2026-05-01", 15}}));
  EXPECT_EQ(w.stats.doubleCounts(StatsStore::kDailySecondsKey), (StatsStore::Seconds{{"2026-05-01", 5.5}}));

  // A new run reads the count back; the recorded-from moment is not moved.
  const double recordedFrom = w.defaults.doubleValue(StatsStore::kRecordedFromKey);
  StatsStore again(w.defaults, local(2026, 6, 1, 9, 0));
  EXPECT_EQ(again.dictationCount(), 3);
  EXPECT_EQ(w.defaults.doubleValue(StatsStore::kRecordedFromKey), recordedFrom);
  EXPECT_EQ(w.defaults.doubleValue(StatsStore::kCompleteFromKey), recordedFrom);
}

TEST(StatsStore, UnreadableTablesReadAsEmptyAndAreReplaced) {
  StatsWorld w;
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"not json", "{"}, {"an array", "[1,2]"}, {"a text count", R"({"2026-05-01":"3"})"}};
  for (const auto& [name, text] : bad) {
    SCOPED_TRACE(name);
    w.defaults.setData(StatsStore::kDailyActivityKey, std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_TRUE(w.stats.counts(StatsStore::kDailyActivityKey).empty());
    EXPECT_EQ(w.stats.activeDayCount(), 0);
  }
  // Days with a count of 0 are not active.
  w.stats.saveCounts({{"2026-05-01", 0}, {"2026-05-03", 2}}, StatsStore::kDailyActivityKey);
  EXPECT_EQ(w.stats.activeDayCount(), 1);
}

TEST(StatsStore, WordsAreRunsOfNonWhiteSpace) {
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"", 0}, {" \t\n", 0}, {"ett", 1}, {"  två  ord ", 2}, {"a\u00a0b", 2}, {"rad\nny rad", 3}, {"e-post, ok.", 2}};
  for (const auto& [text, words] : cases) EXPECT_EQ(StatsStore::wordCount(text), words) << text;
}

TEST(StatsStore, AppNamesComeFromTheDesktopAndAreKept) {
  int asked = 0;
  StatsStore::setAppNameLookUp([&](const std::string& id) -> std::optional<std::string> {
    ++asked;
    if (id == "org.kde.kate.test") return "Kate";
    return std::nullopt;
  });
  EXPECT_EQ(StatsStore::appName("org.kde.kate.test"), "Kate");
  EXPECT_EQ(StatsStore::appName("unknown.app.test"), "unknown.app.test");
  EXPECT_EQ(StatsStore::appName("unknown.app.test"), "unknown.app.test");
  EXPECT_EQ(asked, 2) << "answers, the id itself included, are cached";
  StatsStore::setAppNameLookUp(nullptr);
}

TEST(TestimonialPromptPolicy, AsksACommittedUserOnceOnAQuietDay) {
  using TestimonialPromptPolicy::Context;
  const auto now = local(2026, 5, 10, 0, 1);
  auto ready = [&] {
    Context c;
    c.dictationCount = 50;
    c.activeDays = 7;
    c.now = now;
    c.hasVisibleSurface = true;
    return c;
  };
  struct Case {
    const char* name;
    std::function<void(Context&)> change;
    bool asks;
  };
  const std::vector<Case> cases = {
      {"exactly the thresholds", [](Context&) {}, true},
      {"49 dictations", [](Context& c) { c.dictationCount = 49; }, false},
      {"6 active days", [](Context& c) { c.activeDays = 6; }, false},
      {"asked before", [](Context& c) { c.alreadyAsked = true; }, false},
      {"nudged earlier today", [&](Context& c) { c.lastPromptDate = local(2026, 5, 10, 0, 0); }, false},
      {"nudged yesterday 23:59", [&](Context& c) { c.lastPromptDate = local(2026, 5, 9, 23, 59); }, true},
      {"a session runs", [](Context& c) { c.sessionIsActive = true; }, false},
      {"a rewrite", [](Context& c) { c.isRewriteMode = true; }, false},
      {"the undo toast shows", [](Context& c) { c.undoToastVisible = true; }, false},
      {"the dictation failed", [](Context& c) { c.lastDictationFailed = true; }, false},
      {"no pill", [](Context& c) { c.hasVisibleSurface = false; }, false},
  };
  for (const auto& c : cases) {
    Context ctx = ready();
    c.change(ctx);
    EXPECT_EQ(TestimonialPromptPolicy::shouldPrompt(ctx), c.asks) << c.name;
  }
}

}  // namespace
}  // namespace dorvu
