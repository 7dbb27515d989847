/*
 * Checks the usage counters that StatsStore keeps in UserDefaults, from recording through repair,
 * back-fill and reset, together with its helpers for words, names and day keys and the policy that
 * decides when a prompt may appear. Several tests first put raw values into the settings and then
 * construct a StatsStore, since construction is what repairs damaged values, keeps the original
 * under an ".unreadable-" key and logs one warning. A second StatsStore over the same UserDefaults
 * stands for the next start and shows what was really stored. Moments are passed in, so the
 * expected days are fixed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ctime>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/log_sink.h"
#include "platform/user_defaults.h"
#include "storage/history_entry.h"
#include "storage/stats_store.h"
#include "support/tamper_settings.h"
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
  // -1 lets mktime decide whether daylight saving applies. A fixed 0 would read a May time as
  // standard time and shift it by an hour where summer time is kept, which would carry the
  // dictation at 23:58 on 1 May over to 2 May.
  t.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&t));
}

// The member order matters: the settings file lies in dir and stats is built on defaults, so each
// is constructed after what it needs and destroyed before it.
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
  // An empty application id, no words and no seconds still make a dictation: it reaches the total,
  // the mode table and the activity of 2 May, but no other table.
  w.stats.recordDictation("custom:ABC", std::string(""), 0, local(2026, 5, 2, 0, 3), 0);

  EXPECT_EQ(w.stats.dictationCount(), 3);
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(w.stats.counts(StatsStore::kModeCountsKey), (StatsStore::Counts{{"Cleanup", 2}, {"custom:ABC", 1}}));
  // No application, or an empty one, leaves the application table alone.
  EXPECT_EQ(w.stats.counts(StatsStore::kAppCountsKey), (StatsStore::Counts{{"org.kde.kate", 1}}));
  // Across midnight: two days.
  EXPECT_EQ(w.stats.counts(StatsStore::kDailyActivityKey), (StatsStore::Counts{{"2026-05-01", 2}, {"2026-05-02", 1}}));
  EXPECT_EQ(w.stats.activeDayCount(), 2);
  // 0 words and 0 seconds add no day to the daily totals.
  EXPECT_EQ(w.stats.counts(StatsStore::kDailyWordsKey), (StatsStore::Counts{{"2026-05-01", 15}}));
  EXPECT_EQ(w.stats.doubleCounts(StatsStore::kDailySecondsKey), (StatsStore::Seconds{{"2026-05-01", 5.5}}));

  // A new run reads the count back; the recorded-from moment is not moved.
  const double recordedFrom = w.defaults.doubleValue(StatsStore::kRecordedFromKey);
  // Started a month later on the same settings; a start that moved the markers would disown the
  // days counted in May.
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
    // Written behind a store that is already running, so this covers the tables' readers and not
    // the repair done at construction.
    w.defaults.setData(StatsStore::kDailyActivityKey, std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_TRUE(w.stats.counts(StatsStore::kDailyActivityKey).empty());
    EXPECT_EQ(w.stats.activeDayCount(), 0);
  }
  // Days with a count of 0 are not active.
  w.stats.saveCounts({{"2026-05-01", 0}, {"2026-05-03", 2}}, StatsStore::kDailyActivityKey);
  EXPECT_EQ(w.stats.activeDayCount(), 1);
}

// Matches the full ".unreadable-" part, so the live table and other keys with the same beginning
// are not counted.
std::vector<std::string> setAsideKeys(const UserDefaults& d, const std::string& key) {
  std::vector<std::string> out;
  for (const auto& k : d.keys())
    if (k.starts_with(key + ".unreadable-")) out.push_back(k);
  return out;
}

TEST(StatsStore, DamagedValuesAreClampedOrDroppedAloneAndTheTableIsSetAside) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* key;
    std::string stored;
    nlohmann::json expected;  // the table as read after the load
    bool damaged;
  };
  // Numbers out of range are clamped, so 9223372036854775808, one above the largest int64, becomes
  // kMax and -4 becomes 0. Values of another type and keys that are no calendar date, such as 29
  // February 2025, are dropped alone and their neighbours stay. A text that is not an object, does
  // not parse or nests too deeply loses the whole table: in the last case 20 nested arrays are
  // valid JSON, yet "Cleanup":2 is gone too, while the single array in "y":[1] costs just its own
  // entry.
  const std::vector<Case> cases = {
      {StatsStore::kModeCountsKey, R"({"Cleanup":2,"Email":5})", {{"Cleanup", 2}, {"Email", 5}}, false},
      {StatsStore::kModeCountsKey, R"({"Cleanup":"3","Email":2})", {{"Email", 2}}, true},
      {StatsStore::kModeCountsKey, R"({"Cleanup":1e300,"Email":1})", {{"Cleanup", kMax}, {"Email", 1}}, true},
      {StatsStore::kAppCountsKey, R"({"org.kde.kate":9223372036854775808})", {{"org.kde.kate", kMax}}, true},
      {StatsStore::kAppCountsKey, R"({"org.kde.kate":-4,"x":null,"y":[1]})", {{"org.kde.kate", 0}}, true},
      {StatsStore::kDailyActivityKey,
       R"({"2026-05-01":3,"2026-13-45":2,"2026-02-30":1,"soon":1})",
       {{"2026-05-01", 3}},
       true},
      {StatsStore::kDailyWordsKey, R"({"2026-05-01":30,"2025-02-29":9})", {{"2026-05-01", 30}}, true},
      {StatsStore::kDailySecondsKey,
       R"({"2026-05-01":1.5,"2026-00-10":2,"2026-05-02":"7"})",
       {{"2026-05-01", 1.5}},
       true},
      {StatsStore::kDailyActivityKey, "[1,2]", nlohmann::json::object(), true},
      {StatsStore::kDailyActivityKey, "{\"2026-05-01\":" + std::string(100000, '[') + "}", nlohmann::json::object(),
       true},
      {StatsStore::kModeCountsKey, "not json", nlohmann::json::object(), true},
      {StatsStore::kModeCountsKey, R"({"Cleanup":2,"x":)" + std::string(20, '[') + std::string(20, ']') + "}",
       nlohmann::json::object(), true},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters because one stored text holds 100,000 brackets.
    SCOPED_TRACE(std::string(c.key) + " " + c.stored.substr(0, 80));
    test::TempDir dir;
    UserDefaults defaults{dir / "settings.json", {}};
    const std::vector<uint8_t> bytes(c.stored.begin(), c.stored.end());
    defaults.setData(c.key, bytes);
    std::vector<std::string> warnings;
    // The bytes must be in place before this line: the repair and its warning happen in the
    // constructor.
    StatsStore stats(defaults, local(2026, 5, 1, 9, 0), [&](LogLevel level, const std::string& line) {
      if (level == LogLevel::Warn) warnings.push_back(line);
    });
    nlohmann::json read = nlohmann::json::object();
    // Compared as strings, since c.key is a pointer and == between pointers would compare
    // addresses. Seconds have fractions and need doubleCounts.
    if (c.key == std::string(StatsStore::kDailySecondsKey)) {
      for (const auto& [k, v] : stats.doubleCounts(c.key)) read[k] = v;
    } else {
      for (const auto& [k, v] : stats.counts(c.key)) read[k] = v;
    }
    EXPECT_EQ(read, c.expected);
    if (c.key == std::string(StatsStore::kDailyActivityKey)) {
      EXPECT_EQ(stats.activeDayCount(), int64_t(c.expected.size())) << "only real dates are active days";
    }
    const auto aside = setAsideKeys(defaults, c.key);
    ASSERT_EQ(aside.size(), c.damaged ? 1u : 0u);
    ASSERT_EQ(warnings.size(), c.damaged ? 1u : 0u);
    if (!c.damaged) continue;
    // The copy is the stored bytes unchanged, including the entries that were clamped or dropped.
    EXPECT_EQ(defaults.data(aside[0]), bytes);
    EXPECT_NE(warnings[0].find(c.key), std::string::npos);
    // The next dictation adds to what was kept instead of replacing the table.
    stats.recordDictation("Cleanup", std::string("org.kde.kate"), 4, local(2026, 5, 1, 10, 0), 2);
    EXPECT_EQ(defaults.data(aside[0]), bytes);
    StatsStore again(defaults, local(2026, 5, 1, 11, 0));
    EXPECT_EQ(setAsideKeys(defaults, c.key).size(), 1u);
    for (const auto& [k, v] : c.expected.items()) {
      if (c.key == std::string(StatsStore::kDailySecondsKey)) continue;
      // At least, not equal: the dictation raises some of the kept values, as 30 words to 34, and
      // leaves others, as Email at 2 or a Cleanup already at kMax.
      EXPECT_GE(again.counts(c.key)[k], v.get<int64_t>()) << k;
    }
  }
}

// Each table cut short, with bytes changed, or a value that is not bytes at all: kept as it was
// under a key of its own and logged, and the next dictation counts beside it.
TEST(StatsStore, EveryDamagedFormOfATableIsSetAsideAndNeverWrittenOver) {
  const std::vector<std::pair<const char*, std::string>> tables = {
      {StatsStore::kModeCountsKey, R"({"Cleanup":2,"Email":5})"},
      {StatsStore::kAppCountsKey, R"({"org.kde.kate":7,"firefox":1})"},
      {StatsStore::kDailyActivityKey, R"({"2026-04-30":1,"2026-05-01":3})"},
      {StatsStore::kDailyWordsKey, R"({"2026-04-30":10,"2026-05-01":30})"},
      {StatsStore::kDailySecondsKey, R"({"2026-04-30":0.5,"2026-05-01":1.5})"},
  };
  for (const auto& [key, text] : tables) {
    const auto cases = test::damagedSettings({text.begin(), text.end()});
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(key) + ", " + c.name);
      test::TempDir dir;
      UserDefaults defaults{dir / "settings.json", {}};
      test::store(defaults, key, c);
      std::vector<std::string> warnings;
      StatsStore stats(defaults, local(2026, 5, 1, 9, 0), [&](LogLevel level, const std::string& line) {
        if (level == LogLevel::Warn) warnings.push_back(line);
      });
      EXPECT_TRUE(stats.counts(key).empty());
      EXPECT_TRUE(stats.doubleCounts(key).empty());
      const auto aside = test::setAsideKeys(defaults, key);
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(defaults.data(aside[0]), c.kept);
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find(aside[0]), std::string::npos);
      stats.recordDictation("Cleanup", std::string("org.kde.kate"), 4, local(2026, 5, 1, 10, 0), 2);
      EXPECT_EQ(defaults.data(aside[0]), c.kept);
      StatsStore again(defaults, local(2026, 5, 1, 11, 0));
      EXPECT_EQ(test::setAsideKeys(defaults, key), aside);
      // doubleCounts also reads the tables of whole numbers, so one check serves the five of them.
      // One entry means the damaged content did not come back.
      EXPECT_EQ(again.doubleCounts(key).size(), 1u) << "only the new dictation";
    }
  }
}

// The dictation count follows the tables' rules: a value out of range or with a fraction is
// clamped, one of another type reads as no count, and either way the stored value is kept under
// a key of its own and named in the log.
TEST(StatsStore, ADamagedDictationCountIsClampedOrDroppedAndKeptAside) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    nlohmann::json stored;
    int64_t count;
    bool setAside;
  };
  // The first two are sound. -5 goes to 0, 1e300 to kMax, and 2.5 loses its fraction; a text is
  // not converted, so "12" counts as 0 and not 12.
  const std::vector<Case> cases = {
      {12, 12, false},
      {0, 0, false},
      {-5, 0, true},
      {1e300, kMax, true},
      {2.5, 2, true},
      {"12", 0, true},
      {true, 0, true},
      {nlohmann::json::array({1}), 0, true},
      {nlohmann::json::object(), 0, true},
  };
  const std::string key = "dorvuStatsDictationCount";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.dump());
    test::TempDir dir;
    UserDefaults defaults{dir / "settings.json", {}};
    defaults.set(key, c.stored);
    std::vector<std::string> warnings;
    StatsStore stats(defaults, local(2026, 5, 1, 9, 0), [&](LogLevel level, const std::string& line) {
      if (level == LogLevel::Warn) warnings.push_back(line);
    });
    EXPECT_EQ(stats.dictationCount(), c.count);
    const auto aside = test::setAsideKeys(defaults, key);
    ASSERT_EQ(aside.size(), c.setAside ? 1u : 0u);
    ASSERT_EQ(warnings.size(), c.setAside ? 1u : 0u);
    if (!c.setAside) continue;
    const auto kept = defaults.data(aside[0]);
    ASSERT_TRUE(kept);
    // A number, text or object has no bytes of its own, so the copy is its JSON text and parsing
    // that must give the stored value back.
    EXPECT_EQ(nlohmann::json::parse(std::string(kept->begin(), kept->end())), c.stored);
    EXPECT_NE(warnings[0].find(aside[0]), std::string::npos);
    stats.recordDictation("Cleanup", std::nullopt, 1, local(2026, 5, 1, 10, 0), 1);
    StatsStore again(defaults, local(2026, 5, 1, 11, 0));
    // One dictation was added to the repaired count: 2.5 became 2 and is now 3. A count at kMax
    // stays there.
    EXPECT_EQ(again.dictationCount(), c.count == kMax ? kMax : c.count + 1);
    EXPECT_EQ(test::setAsideKeys(defaults, key), aside) << "repaired once, not again";
  }
}

TEST(StatsStore, CountsNeverWrapPastTheirLargestValue) {
  test::TempDir dir;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  ASSERT_TRUE(writeFileAtomically(dir / "settings.json", std::string(R"({"dorvuStatsDictationCount":1e300})")));
  UserDefaults stored{dir / "settings.json", {}};
  StatsStore stats(stored, local(2026, 5, 1, 9, 0));
  EXPECT_EQ(stats.dictationCount(), kMax);
  stats.saveCounts({{"Cleanup", kMax}}, StatsStore::kModeCountsKey);
  // One below the limit: adding the 5 words would pass it, so the sum has to stop at kMax rather
  // than turn negative.
  stats.saveCounts({{"2026-05-01", kMax - 1}}, StatsStore::kDailyWordsKey);
  stats.recordDictation("Cleanup", std::nullopt, 5, local(2026, 5, 1, 10, 0), 1);
  EXPECT_EQ(stats.dictationCount(), kMax);
  EXPECT_EQ(stats.counts(StatsStore::kModeCountsKey).at("Cleanup"), kMax);
  EXPECT_EQ(stats.counts(StatsStore::kDailyWordsKey).at("2026-05-01"), kMax);
}

TEST(StatsStore, WordsAreRunsOfNonWhiteSpace) {
  // The no-break space U+00A0 separates words as a blank does, while hyphens and punctuation do
  // not: "e-post, ok." is 2.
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
  // The look-up is static and outlives the test, while the lambda refers to the local asked; left
  // in place, a later appName call could use a dead variable.
  StatsStore::setAppNameLookUp(nullptr);
}

// A terminal is counted under the rules' id for terminals, which no desktop entry is named after;
// its row shows the installed terminal's name, not that id.
TEST(StatsStore, AnAppCountedUnderItsRulesIdIsNamedByItsInstalledEntry) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "data" / "applications");
  std::ofstream(dir / "data" / "applications" / "debian-xterm.desktop")
      << "[Desktop Entry]\nType=Application\nName=XTerm\nExec=xterm\n";
  // Copied into a string because a later setenv may invalidate what getenv returned; nullopt keeps
  // an unset variable apart from an empty one.
  const auto keep = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const auto home = keep("XDG_DATA_HOME"), dirs = keep("XDG_DATA_DIRS");
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (dir / "none").c_str(), 1);
  // Asked while both variables point into the test folder, where debian-xterm.desktop is the
  // single entry and the "none" folder does not exist. The result is checked after the environment
  // is restored.
  const std::string name = StatsStore::appName("com.apple.Terminal");
  for (const auto& [var, value] : {std::pair{"XDG_DATA_HOME", home}, std::pair{"XDG_DATA_DIRS", dirs}}) {
    if (value) {
      ::setenv(var, value->c_str(), 1);
    } else {
      ::unsetenv(var);
    }
  }
  EXPECT_EQ(name, "XTerm");
}

TEST(StatsStore, TypingSpeedsOutsideFiveToFourHundredAreRefused) {
  StatsWorld w;
  int changes = 0;
  w.stats.onChange = [&] { ++changes; };
  // Both ends are accepted. NaN has to be refused too, although < and > are both false for it, so
  // a test for "below 5 or above 400" would let it through.
  const std::vector<std::pair<double, bool>> cases = {
      {4.999, false}, {5, true}, {55.4, true}, {400, true}, {400.01, false}, {std::nan(""), false}, {-40, false}};
  for (const auto& [wpm, accepted] : cases) {
    SCOPED_TRACE(wpm);
    // A refused speed must leave the last accepted one: after 400.01 the value is still 400.
    const auto before = w.stats.measuredTypingWPM();
    EXPECT_EQ(w.stats.recordMeasuredTypingWPM(wpm), accepted);
    EXPECT_EQ(w.stats.measuredTypingWPM(), accepted ? std::optional<double>(wpm) : before);
  }
  EXPECT_EQ(changes, 3);
  StatsStore again(w.defaults, local(2026, 6, 1, 9, 0));
  EXPECT_EQ(again.measuredTypingWPM(), 400) << "stored, and read at the next start";
}

namespace {
HistoryEntry dictated(Clock::time_point when, std::string raw, double seconds) {
  HistoryEntry e;
  e.id = std::to_string(when.time_since_epoch().count());
  e.timestamp = when;
  e.rawText = std::move(raw);
  // raw has been moved from, so the copy is taken from the member.
  e.cleanText = e.rawText;
  e.durationSeconds = seconds;
  return e;
}
}  // namespace

TEST(StatsStore, BackfillFillsOlderDaysOnceFromPlausibleEntries) {
  test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", {}};
  std::vector<std::string> log;
  // The counters began recording on 3 May; dictations of 1 and 2 May were counted, not totalled.
  StatsStore stats{defaults, local(2026, 5, 3, 9, 0), [&](LogLevel, const std::string& line) { log.push_back(line); }};
  // 30 April has no count here, so the history entry of that day adds nothing.
  stats.saveCounts({{"2026-05-01", 2}, {"2026-05-02", 1}, {"2026-05-03", 1}}, StatsStore::kDailyActivityKey);
  // What remains: on 1 May 3 + 4 words and 3 + 4 seconds, on 2 May the empty text with its 5
  // seconds and no words. The entry at the exact moment of the first start, the one spoken too
  // fast and the one without a duration are passed over.
  const std::vector<HistoryEntry> history = {
      dictated(local(2026, 5, 3, 9, 0), "at the moment recording began", 5),                         // not before it
      dictated(local(2026, 5, 2, 18, 0), "ten words in ten seconds is far too fast to be real", 1),  // 600 wpm
      dictated(local(2026, 5, 2, 12, 0), "", 5),                                                     // 0 words, 5 s
      dictated(local(2026, 5, 1, 10, 0), "three little words", 3),
      dictated(local(2026, 5, 1, 8, 30), "and four more here", 4),
      dictated(local(2026, 4, 30, 8, 0), "a day without counted dictations", 4),
      dictated(local(2026, 5, 1, 9, 0), "no duration", 0),
  };
  int changes = 0;
  stats.onChange = [&] { ++changes; };
  EXPECT_FALSE(stats.backfillDailyTotals(history, true)) << "not the user's history this run";
  // The refused call must not leave the marker, or the real history could not be filled in later.
  EXPECT_FALSE(defaults.contains(StatsStore::kBackfilledKey));
  ASSERT_TRUE(stats.backfillDailyTotals(history, false));
  EXPECT_EQ(stats.counts(StatsStore::kDailyWordsKey), (StatsStore::Counts{{"2026-05-01", 7}}));
  EXPECT_EQ(stats.doubleCounts(StatsStore::kDailySecondsKey),
            (StatsStore::Seconds{{"2026-05-01", 7.0}, {"2026-05-02", 5.0}}));
  // Moves back to the earliest entry that was used, 8:30 on 1 May, not to midnight and not to the
  // skipped entry of 30 April.
  EXPECT_EQ(defaults.doubleValue(StatsStore::kCompleteFromKey), double(Clock::to_time_t(local(2026, 5, 1, 8, 30))));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"StatsStore: backfilled words and seconds for 2 day(s) from History"}));
  EXPECT_FALSE(stats.backfillDailyTotals(history, false)) << "once per set of markers";

  // A back-fill that finds nothing still marks itself done.
  test::TempDir other;
  UserDefaults fresh{other / "settings.json", {}};
  StatsStore empty{fresh, local(2026, 5, 3, 9, 0), [&](LogLevel, const std::string& line) { log.push_back(line); }};
  EXPECT_TRUE(empty.backfillDailyTotals({}, false));
  EXPECT_EQ(log.back(), "StatsStore: backfilled words and seconds for 0 day(s) from History");
  EXPECT_TRUE(fresh.get(settings::kDorvuStatsDailyTotalsBackfilledV1));
}

TEST(StatsStore, ResetClearsTheCountersButNotTheLifetimeTotals) {
  StatsWorld w;
  w.stats.recordDictation("Cleanup", std::string("org.kde.kate"), 12, local(2026, 5, 1, 10, 0), 4.5);
  ASSERT_TRUE(w.stats.recordMeasuredTypingWPM(60));
  w.defaults.put(settings::kHistoryLifetimeWordsDictated, int64_t(12));
  w.defaults.put(settings::kDorvuStatsLongestDictationSeconds, 9.0);
  int changes = 0;
  w.stats.onChange = [&] { ++changes; };
  const auto when = local(2026, 5, 9, 12, 0);
  w.stats.reset(when);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(w.stats.dictationCount(), 0);
  EXPECT_FALSE(w.stats.measuredTypingWPM());
  for (const char* key : {StatsStore::kModeCountsKey, StatsStore::kAppCountsKey, StatsStore::kDailyActivityKey,
                          StatsStore::kDailyWordsKey, StatsStore::kDailySecondsKey, StatsStore::kDictationCountKey})
    EXPECT_FALSE(w.defaults.contains(key)) << key;
  EXPECT_FALSE(w.defaults.contains(settings::kDorvuStatsLongestDictationSeconds));
  EXPECT_EQ(w.defaults.doubleValue(StatsStore::kRecordedFromKey), double(Clock::to_time_t(when)));
  EXPECT_EQ(w.defaults.doubleValue(StatsStore::kCompleteFromKey), double(Clock::to_time_t(when)));
  EXPECT_TRUE(w.defaults.get(settings::kDorvuStatsDailyTotalsBackfilledV1));
  EXPECT_EQ(w.defaults.get(settings::kHistoryLifetimeWordsDictated), 12);
  EXPECT_FALSE(w.stats.backfillDailyTotals({dictated(local(2026, 5, 1, 10, 0), "older words", 4)}, false))
      << "history from before a reset is never counted again";
}

TEST(StatsStore, DayKeysStreaksRunsAndTopEntries) {
  struct KeyCase {
    const char* key;
    std::optional<Clock::time_point> day;
  };
  // A date that does not exist is refused, not rolled over to 1 March as mktime would do with 30
  // February. Doubled hyphens are tolerated, and a result is local midnight.
  for (const auto& c : {KeyCase{"2024-05-05", local(2024, 5, 5, 0, 0)}, KeyCase{"2024-05", std::nullopt},
                        KeyCase{"2024-05-x", std::nullopt}, KeyCase{"2024--05--05", local(2024, 5, 5, 0, 0)},
                        KeyCase{"2024-02-30", std::nullopt}, KeyCase{"", std::nullopt}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(StatsStore::parseDayKey(c.key), c.day);
  }

  struct StreakCase {
    const char* name;
    StatsStore::Counts days;
    int64_t longest;
  };
  // A day with 0 breaks a run as a missing day does. 29 and 30 April and 1 May are 3 in a row, and
  // "junk" is no date and adds nothing.
  const std::vector<StreakCase> streaks = {
      {"empty", {}, 0},
      {"one day", {{"2024-05-01", 1}}, 1},
      {"a gap and a zero", {{"2024-05-01", 2}, {"2024-05-02", 1}, {"2024-05-04", 1}, {"2024-05-05", 0}}, 2},
      {"across a month", {{"2024-04-29", 1}, {"2024-04-30", 1}, {"2024-05-01", 1}, {"junk", 4}}, 3},
  };
  for (const auto& c : streaks) EXPECT_EQ(StatsStore::longestStreak(c.days), c.longest) << c.name;

  const StatsStore::Counts days = {{"2024-05-01", 1}, {"2024-05-02", 3}, {"2024-05-03", 0}, {"2024-05-04", 1}};
  // Counts back from the given day and stops at the first one without a dictation: from 2 May that
  // takes in 2 and 1 May; from 4 May the zero on 3 May ends it at 1.
  EXPECT_EQ(StatsStore::activeRunLength(local(2024, 5, 2, 18, 0), days), 2);
  EXPECT_EQ(StatsStore::activeRunLength(local(2024, 5, 3, 9, 0), days), 0) << "the day itself has none";
  EXPECT_EQ(StatsStore::activeRunLength(local(2024, 5, 4, 9, 0), days), 1);

  // A tie goes to the key that sorts first, and the last figure is the share in percent: 3 of 7,
  // about 42.9. With no count above 0 the result is the default entry.
  EXPECT_EQ(StatsStore::topEntry({{"b", 3}, {"a", 3}, {"c", 1}}), (StatsStore::TopEntry{"a", 3, 300.0 / 7}));
  EXPECT_EQ(StatsStore::topEntry({{"a", 0}, {"b", 0}}), StatsStore::TopEntry{});
  EXPECT_EQ(StatsStore::topEntry({}), StatsStore::TopEntry{});
}

TEST(TestimonialPromptPolicy, AsksACommittedUserOnceOnAQuietDay) {
  using TestimonialPromptPolicy::Context;
  // One minute past midnight separates calendar days from 24-hour periods: a nudge at 23:59 is two
  // minutes old and no longer blocks, one at 0:00 does.
  const auto now = local(2026, 5, 10, 0, 1);
  // Sits exactly on the thresholds of 50 dictations and 7 active days. Each case starts from a
  // fresh context and changes at most one thing, so a refusal can be traced to it.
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
