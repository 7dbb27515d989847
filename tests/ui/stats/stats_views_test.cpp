// The typing speed test: scoring and texts as tables, the sheet driven with a clock the test
// moves, and the statistics figures that follow the measured speed.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "qt_test_main.h"
#include "storage/setting_keys.h"
#include "storage/stats_snapshot.h"
#include "storage/stats_store.h"
#include "support/temp_dir.h"
#include "ui/kit/theme.h"
#include "ui/kit/tokens.h"
#include "ui/kit/widgets.h"
#include "ui/stats/activity_view.h"
#include "ui/stats/overview_stats.h"
#include "ui/stats/typing_speed_test.h"
#include "ui/stats/typing_speed_test_view.h"
#include "view_pictures.h"

namespace dorvu::ui {
namespace {

using Clock = TypingSpeedTest::Clock;
using Mark = TypingSpeedTest::Mark;
using Pieces = std::vector<TypingSpeedTest::Piece>;

struct TestWorld {
  Clock::time_point now{std::chrono::seconds(5000)};
  size_t next = 0;  // the sentence drawn next
  std::vector<double> offered;
  std::function<bool(double)> accept = [](double wpm) { return wpm >= 5 && wpm <= 400; };
  TypingSpeedTest::Services services() {
    TypingSpeedTest::Services s;
    s.record = [this](double wpm) {
      offered.push_back(wpm);
      return accept(wpm);
    };
    s.now = [this] { return now; };
    s.draw = [this](size_t count) { return next % count; };
    return s;
  }
  void wait(double seconds) { now += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)); }
};

TEST(TypingSpeedTest, SpeedsAreWordsOverMinutesAndComparedWithTheAverageTypist) {
  struct Case {
    size_t sentence;
    double seconds;
    double wpm;
    const char* comparison;
  };
  const std::vector<Case> cases = {
      {0, 21, 40, "That's about average typing speed (~40 wpm)."},
      {1, 20, 48, "That's 20% faster than the average typist (~40 wpm)."},
      {0, 30, 28, "That's 30% slower than the average typist (~40 wpm)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    TestWorld w;
    w.next = c.sentence;
    TypingSpeedTest test(w.services());
    const std::string target = test.targetSentence();
    EXPECT_FALSE(test.typedChanged(target.substr(0, 1)));
    EXPECT_TRUE(test.timing());
    w.wait(c.seconds);
    EXPECT_TRUE(test.typedChanged(target));
    ASSERT_TRUE(test.result());
    EXPECT_DOUBLE_EQ(*test.result(), c.wpm);
    EXPECT_EQ(TypingSpeedTest::comparisonText(*test.result(), InterfaceLocale::EnglishUS), c.comparison);
  }
  const std::vector<std::pair<double, const char*>> edges = {
      {42, "That's 5% faster than the average typist (~40 wpm)."},
      {38, "That's 5% slower than the average typist (~40 wpm)."},
      {41.9, "That's about average typing speed (~40 wpm)."},
      {38.1, "That's about average typing speed (~40 wpm)."},
  };
  for (const auto& [wpm, text] : edges) EXPECT_EQ(TypingSpeedTest::comparisonText(wpm, InterfaceLocale::EnglishUS), text) << wpm;
  EXPECT_EQ(TypingSpeedTest::elapsedText(12.34, InterfaceLocale::EnglishUS), "12.3s");
  EXPECT_EQ(TypingSpeedTest::elapsedText(12.34, InterfaceLocale::SwedishSE), "12,3s");
  for (const char* s : TypingSpeedTest::sentences()) {
    const auto words = StatsStore::wordCount(s);
    EXPECT_TRUE(words == 14 || words == 16) << s;
  }
}

TEST(TypingSpeedTest, OnlyTheExactSentenceFinishesAndAPasteIsRefused) {
  TestWorld w;
  TypingSpeedTest test(w.services());
  const std::string target = test.targetSentence();
  ASSERT_EQ(target, TypingSpeedTest::sentences()[0]);
  test.typedChanged("T");
  const std::vector<std::string> neverFinish = {
      "the quick brown fox jumps over the lazy dog near the old wooden fence.",
      "The quick brown fox jumps over the lazy dog near the old wooden fence",
      "The quick brown fox jumps over the lazy dog near the old  wooden fence.",
  };
  w.wait(10);
  for (const auto& text : neverFinish) EXPECT_FALSE(test.typedChanged(text)) << text;
  EXPECT_FALSE(test.typedChanged("")) << "emptying the field goes on with the attempt";
  EXPECT_TRUE(test.timing());
  w.wait(11);
  EXPECT_TRUE(test.typedChanged("  " + target + " \n"));
  ASSERT_TRUE(test.result());
  EXPECT_DOUBLE_EQ(*test.result(), 40) << "timed from the first keystroke, 21 s before";

  // Pasted at once: started and finished in the same change, far too fast.
  TestWorld p;
  TypingSpeedTest pasted(p.services());
  EXPECT_TRUE(pasted.typedChanged(target));
  ASSERT_EQ(p.offered.size(), 1u);
  EXPECT_TRUE(std::isinf(p.offered[0]) || p.offered[0] > 400);
  EXPECT_FALSE(pasted.result());
  EXPECT_EQ(pasted.errorMessage(), std::optional<std::string>(TypingSpeedTest::kImplausible));
  EXPECT_EQ(pasted.typed(), "");
  EXPECT_FALSE(pasted.timing());
  EXPECT_EQ(pasted.targetSentence(), target) << "the sentence stays";
  pasted.typedChanged("T");
  EXPECT_FALSE(pasted.errorMessage()) << "the next attempt's first key clears it";

  // The store decides what is believable; the test shows what it answered.
  TestWorld slow;
  slow.accept = [](double) { return false; };
  TypingSpeedTest refused(slow.services());
  refused.typedChanged("T");
  slow.wait(60);
  refused.typedChanged(target);
  EXPECT_FALSE(refused.result());
  EXPECT_TRUE(refused.errorMessage());

  // Retake draws again and starts over.
  w.next = 3;
  test.retake();
  EXPECT_EQ(test.targetSentence(), TypingSpeedTest::sentences()[3]);
  EXPECT_FALSE(test.result());
  EXPECT_FALSE(test.timing());
  EXPECT_EQ(test.elapsedSeconds(), 0);
}

TEST(TypingSpeedTest, TheSentenceIsMarkedCharacterByCharacter) {
  struct Case {
    const char* name;
    std::string target, typed;
    Pieces pieces;
  };
  const std::vector<Case> cases = {
      {"nothing typed", "Abc", "", {{"Abc", Mark::Pending}}},
      {"right so far", "Abc", "Ab", {{"Ab", Mark::Right}, {"c", Mark::Pending}}},
      {"a slip shows the target's character", "Abc", "Axc", {{"A", Mark::Right}, {"b", Mark::Wrong}, {"c", Mark::Right}}},
      {"the surplus comes after", "Ab", "Abcd", {{"Ab", Mark::Right}, {"cd", Mark::Wrong}}},
      {"by user-perceived characters", "e\u0301x", "ex", {{"e\u0301", Mark::Wrong}, {"x", Mark::Right}}},
      {"no look-ahead", "abc", "bc", {{"ab", Mark::Wrong}, {"c", Mark::Pending}}},
  };
  for (const auto& c : cases) EXPECT_EQ(TypingSpeedTest::sentencePieces(c.target, c.typed), c.pieces) << c.name;
}

TEST(TypingSpeedTestView, TakingTheTestChangesTheFigures) {
  ::dorvu::test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", {}};
  StatsStore stats{defaults, std::chrono::system_clock::now()};
  const auto before = StatsSnapshot::current(stats, defaults, std::chrono::system_clock::now());
  EXPECT_EQ(speedTestLine(before, InterfaceLocale::EnglishUS), "Time saved assumes you type ~40 wpm.");

  TestWorld w;
  w.next = 1;
  TypingSpeedTest::Services s = w.services();
  s.record = [&](double wpm) { return stats.recordMeasuredTypingWPM(wpm); };
  TypingSpeedTestView sheet(std::move(s), InterfaceLocale::EnglishUS);
  sheet.show();
  QApplication::processEvents();
  const std::string target = TypingSpeedTest::sentences()[1];
  EXPECT_EQ(sheet.sentenceLabel()->text().count(QStringLiteral("<span")), 1) << "all still to type";
  QTest::keyClicks(sheet.field(), QString::fromStdString(target.substr(0, 10)));
  EXPECT_TRUE(sheet.test().timing());
  w.wait(7.5);
  QTest::keyClicks(sheet.field(), QString::fromStdString(target.substr(10)));
  // 16 words: the clock moved 7.5 s before the last stretch of typing.
  ASSERT_TRUE(sheet.test().result());
  EXPECT_FALSE(sheet.field()->isVisibleTo(&sheet));
  EXPECT_TRUE(sheet.resultLabel()->isVisibleTo(&sheet));
  EXPECT_EQ(sheet.resultLabel()->text().toStdString(), "128 wpm");
  EXPECT_DOUBLE_EQ(*stats.measuredTypingWPM(), 128) << "stored unrounded";
  EXPECT_DOUBLE_EQ(defaults.get(settings::kDorvuStatsMeasuredTypingWPM), 128);

  const auto after = StatsSnapshot::current(stats, defaults, std::chrono::system_clock::now());
  EXPECT_EQ(after.typingWPM(), 128);
  EXPECT_EQ(speedTestLine(after, InterfaceLocale::EnglishUS), "Measured against your 128 wpm typing.");
  test::saveViewPicture(&sheet, "typing-speed-test-result", Theme::shared().color(Swatch::canvas));

  // A paste is refused: the field empties, the error shows, nothing more is stored.
  sheet.retakeButton()->click();
  QApplication::processEvents();
  EXPECT_TRUE(sheet.field()->isVisibleTo(&sheet));
  sheet.field()->insert(QString::fromStdString(sheet.test().targetSentence()));
  EXPECT_EQ(sheet.field()->text(), QString());
  EXPECT_TRUE(sheet.errorLabel()->isVisibleTo(&sheet));
  EXPECT_EQ(sheet.errorLabel()->text().toStdString(), TypingSpeedTest::kImplausible);
  EXPECT_DOUBLE_EQ(*stats.measuredTypingWPM(), 128);
}

TEST(TypingSpeedTestView, TheSpeedLineAsksForTheTest) {
  StatsSnapshot snapshot;
  OverviewStats view(snapshot, InterfaceLocale::EnglishUS);
  auto* button = view.findChild<QAbstractButton*>(QStringLiteral("speedTestButton"));
  ASSERT_TRUE(button);
  EXPECT_EQ(button->text().toStdString(), "Take the 1-minute test");
  int asked = 0;
  ObserverToken token(NotificationCenter::defaultCenter(),
                      NotificationCenter::defaultCenter().addObserver(kStartTypingSpeedTest, [&](const Notification&) { ++asked; }));
  button->click();
  EXPECT_EQ(asked, 1);
  snapshot.measuredTypingWPM = 55.4;
  OverviewStats measured(snapshot, InterfaceLocale::EnglishUS);
  EXPECT_EQ(measured.findChild<QAbstractButton*>(QStringLiteral("speedTestButton"))->text().toStdString(), "Retake");
}

// MARK: the activity below the key figures

using SysClock = std::chrono::system_clock;

SysClock::time_point daysAgo(SysClock::time_point now, int days) { return now - std::chrono::hours(24 * days); }

// Words and seconds on one day of each of the last `weeks` weeks, the newest today.
StatsSnapshot weeklySnapshot(int weeks, SysClock::time_point now) {
  StatsSnapshot s;
  s.asOf = now;
  s.firstWeekday = 2;
  for (int w = 0; w < weeks; ++w) {
    const auto key = StatsStore::dayKey(daysAgo(now, 7 * w));
    s.dailyActivity[key] = 3;
    s.dailyWords[key] = 400;
    s.dailySeconds[key] = 120;
  }
  s.dictationCount = 3 * weeks;
  s.totalWords = 400 * weeks;
  s.totalDictationSeconds = 120.0 * weeks;
  s.dailyTotalsCompleteFrom = daysAgo(now, 7 * weeks + 7);
  return s;
}

TEST(ActivityModel, AxisLabelsPercentagesAndWeekdays) {
  const std::vector<std::pair<double, std::string>> axis = {
      {0, "0"}, {0.4, "0"}, {45, "45m"}, {59.6, "1h"}, {120, "2h"}, {90, "1h 30m"}, {std::nan(""), ""}};
  for (const auto& [minutes, text] : axis) EXPECT_EQ(minutesAxisLabel(minutes), text) << minutes;
  const std::vector<std::pair<double, std::string>> shares = {
      {0, "0%"}, {0.00005, "<1%"}, {0.0099, "<1%"}, {0.01, "1%"}, {0.994, "99%"}, {0.995, "100%"}, {1, "100%"}};
  for (const auto& [share, text] : shares) EXPECT_EQ(percentText(share, InterfaceLocale::EnglishUS), text) << share;
  EXPECT_EQ(weekdayLabels(2), (std::vector<std::string>{"Mon", "", "Wed", "", "Fri", "", "Sun"}));
  EXPECT_EQ(weekdayLabels(1), (std::vector<std::string>{"Sun", "", "Tue", "", "Thu", "", "Sat"}));
}

TEST(ActivityModel, TheWeeklyChartLabelsMarksAndAverages) {
  const auto now = SysClock::now();
  struct Case {
    int weeks;
    std::vector<size_t> labelled;
  };
  for (const auto& c : {Case{5, {0, 1, 2, 3, 4}}, Case{6, {0, 1, 2, 3, 4, 5}}, Case{7, {0, 2, 4, 6}},
                        Case{12, {1, 3, 5, 7, 9, 11}}}) {
    SCOPED_TRACE(c.weeks);
    const auto chart = weeklyChart(weeklySnapshot(c.weeks, now), 12, false, InterfaceLocale::EnglishUS);
    ASSERT_EQ(chart.bars.size(), static_cast<size_t>(c.weeks));
    std::vector<size_t> labelled;
    for (size_t i = 0; i < chart.bars.size(); ++i)
      if (chart.bars[i].labelled) labelled.push_back(i);
    EXPECT_EQ(labelled, c.labelled);
    EXPECT_EQ(chart.bars.back().annotation, "so far");
    EXPECT_EQ(chart.bars.back().opacity, 1);
    EXPECT_EQ(chart.bars.front().opacity, 0.40);
    // 400 words typed at 40 wpm take 10 minutes; spoken in 2: 8 minutes saved a week.
    EXPECT_DOUBLE_EQ(chart.bars.front().minutes, 8);
    EXPECT_EQ(chart.average, std::optional<std::string>("8m"));
    EXPECT_FALSE(chart.footnote);
  }

  EXPECT_EQ(weeklyChart(StatsSnapshot{}, 12, false, InterfaceLocale::EnglishUS).emptyText,
            "Time saved is counted per week from your next dictation on.");
  EXPECT_TRUE(weeklyChart(StatsSnapshot{}, 12, false, InterfaceLocale::EnglishUS).bars.empty());
  const auto one = weeklyChart(weeklySnapshot(1, now), 12, false, InterfaceLocale::EnglishUS);
  EXPECT_TRUE(one.bars.empty());
  EXPECT_EQ(one.singleValue, "8m");
  EXPECT_EQ(one.singleCaption, "saved so far this week. Each week gets its own bar from next week.");
  EXPECT_FALSE(one.average);

  // Dictations counted three weeks before the totals began: the first weeks drawn are partial.
  StatsSnapshot late = weeklySnapshot(3, now);
  late.dailyActivity[StatsStore::dayKey(daysAgo(now, 42))] = 2;
  late.dailyTotalsCompleteFrom = now;
  const auto partial = weeklyChart(late, 12, true, InterfaceLocale::EnglishUS);
  ASSERT_EQ(partial.bars.size(), 3u) << "no week before the first with totals";
  EXPECT_EQ(partial.bars[0].annotation, "partial");
  EXPECT_DOUBLE_EQ(partial.bars[0].opacity, 0.55 * 0.55);
  ASSERT_TRUE(partial.footnote);
  EXPECT_EQ(partial.footnote->rfind("Counted per week since ", 0), 0u);
  EXPECT_FALSE(partial.average) << "no complete past week";
}

TEST(ActivityModel, TheHeatmapCaptionAndMonths) {
  const auto now = SysClock::now();
  StatsSnapshot recent;
  recent.asOf = now;
  recent.dailyActivity[StatsStore::dayKey(daysAgo(now, 21))] = 1;
  EXPECT_EQ(heatmapCaption(recent, 16, InterfaceLocale::EnglishUS).rfind("since ", 0), 0u);
  StatsSnapshot old = recent;
  old.dailyActivity[StatsStore::dayKey(daysAgo(now, 140))] = 1;
  EXPECT_EQ(heatmapCaption(old, 16, InterfaceLocale::EnglishUS), "last 16 weeks");
  const auto columns = old.heatWeeks(16);
  ASSERT_EQ(columns.size(), 16u);
  const auto months = monthLabels(columns, old.calendar, InterfaceLocale::EnglishUS);
  // Sixteen weeks span three to five months: each first of a month names its column once.
  const auto named = std::count_if(months.begin(), months.end(), [](const std::string& m) { return !m.empty(); });
  EXPECT_GE(named, 3);
  EXPECT_LE(named, 5);
  for (size_t c = 0; c < columns.size(); ++c) {
    for (const auto& d : columns[c]) {
      if (old.calendar.components(std::chrono::duration<double>(d.date.time_since_epoch()).count()).day == 1) {
        EXPECT_FALSE(months[c].empty()) << c;
      }
    }
  }
}

// A year of dictation, as a steady user leaves it.
StatsSnapshot sampleYear(SysClock::time_point now) {
  std::mt19937 rng(5);
  StatsSnapshot s;
  s.asOf = now;
  s.firstWeekday = 2;
  for (int d = 0; d < 365; ++d) {
    if (rng() % 5 == 0) continue;
    const auto key = StatsStore::dayKey(daysAgo(now, d));
    const int64_t count = 1 + static_cast<int64_t>(rng() % 24);
    s.dailyActivity[key] = count;
    s.dailyWords[key] = count * (30 + static_cast<int64_t>(rng() % 40));
    s.dailySeconds[key] = static_cast<double>(count) * (10 + rng() % 12);
    s.dictationCount += count;
    s.totalWords += s.dailyWords[key];
    s.totalDictationSeconds += s.dailySeconds[key];
  }
  s.dailyTotalsCompleteFrom = daysAgo(now, 400);
  s.measuredTypingWPM = 52;
  s.appCounts = {{"org.mozilla.Thunderbird", 820}, {"com.slack.Slack", 610}, {"org.kde.kate", 240},
                 {"org.gnome.TextEditor", 35}, {"firefox", 3}};
  s.appNames = {{"org.mozilla.Thunderbird", "Thunderbird"}, {"com.slack.Slack", "Slack"}, {"org.kde.kate", "Kate"},
                {"org.gnome.TextEditor", "Text Editor"}, {"firefox", "Firefox"}};
  return s;
}

class ActivityPictures : public ::testing::TestWithParam<Appearance> {
 protected:
  void SetUp() override { Theme::shared().setAppearance(GetParam()); }
  void TearDown() override { Theme::shared().setAppearance(Appearance::Light); }
};

TEST_P(ActivityPictures, AYearOfStatisticsAndNone) {
  const auto now = SysClock::now();
  for (const auto& [name, snapshot] : {std::pair{"statistics", sampleYear(now)}, std::pair{"statistics-empty", StatsSnapshot{}}}) {
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(Space::xxl, Space::xxl, Space::xxl, Space::xxl);
    column->setSpacing(Space::xxl);
    column->addWidget(new OverviewStats(snapshot, InterfaceLocale::EnglishUS, &page));
    std::vector<TimePoint> opened;
    auto* activity = new ActivityView(snapshot, {StatsStore::dayKey(now)}, InterfaceLocale::EnglishUS, std::nullopt,
                                      [&](TimePoint d) { opened.push_back(d); }, &page);
    column->addWidget(activity);
    page.resize(860, page.sizeHint().height());
    page.show();
    QApplication::processEvents();
    const bool empty = snapshot.dictationCount == 0;
    EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("weeklySavedCard")) == nullptr, empty);
    EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("heatmapCard")) == nullptr, empty);
    EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("topAppsCard")) == nullptr, empty);
    test::saveViewPicture(&page, QString::fromUtf8(name), Theme::shared().color(Swatch::canvas));
  }
}

INSTANTIATE_TEST_SUITE_P(Appearances, ActivityPictures, ::testing::Values(Appearance::Light, Appearance::Dark));

class TypingSpeedTestPictures : public ::testing::TestWithParam<Appearance> {
 protected:
  void SetUp() override { Theme::shared().setAppearance(GetParam()); }
  void TearDown() override { Theme::shared().setAppearance(Appearance::Light); }
};

TEST_P(TypingSpeedTestPictures, HalfwayWithASlip) {
  TestWorld w;
  TypingSpeedTestView sheet(w.services(), InterfaceLocale::EnglishUS);
  sheet.show();
  QTest::keyClicks(sheet.field(), QStringLiteral("The quick briwn fox jumps"));
  w.wait(4.2);
  EXPECT_TRUE(sheet.test().timing());
  EXPECT_NE(sheet.sentenceLabel()->text().indexOf(QStringLiteral("underline")), -1);
  test::saveViewPicture(&sheet, "typing-speed-test", Theme::shared().color(Swatch::canvas));
}

INSTANTIATE_TEST_SUITE_P(Appearances, TypingSpeedTestPictures, ::testing::Values(Appearance::Light, Appearance::Dark));

}  // namespace
}  // namespace dorvu::ui

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  dorvu::ui::Theme::shared().loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
