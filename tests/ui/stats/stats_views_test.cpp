// The typing speed test: scoring and texts as tables, the sheet driven with a clock the test
// moves, and the statistics figures that follow the measured speed.
#include <QAccessible>
#include <QApplication>
#include <QVariantAnimation>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "platform/interface_text.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "eventually.h"
#include "qt_test_main.h"
#include "storage/setting_keys.h"
#include "storage/stats_snapshot.h"
#include "storage/stats_store.h"
#include "support/temp_dir.h"
#include "ui/kit/components.h"
#include "ui/kit/theme.h"
#include "ui/kit/tokens.h"
#include "ui/kit/widgets.h"
#include "ui/stats/activity_view.h"
#include "ui/stats/insights.h"
#include "ui/stats/stats_card.h"
#include "ui/stats/stats_menu.h"
#include "ui/stats/overview_stats.h"
#include "ui/stats/typing_speed_test.h"
#include "ui/stats/typing_speed_test_view.h"
#include "cut_texts.h"
#include "view_pictures.h"

namespace dorvu::ui {
namespace {

using Clock = TypingSpeedTest::Clock;
using Mark = TypingSpeedTest::Mark;
using Pieces = std::vector<TypingSpeedTest::Piece>;

// The surroundings of one typing test, all under the test's control: the clock moves only through
// wait(), the drawn sentence is chosen by next, and the speeds handed over are kept in offered.
// The functions from services() hold a pointer to this object, so it has to outlive the test or
// view that uses them and must not be moved meanwhile.
struct TestWorld {
  Clock::time_point now{std::chrono::seconds(5000)};
  size_t next = 0;  // the sentence drawn next
  std::vector<double> offered;
  // Both ends are included, so 5 and 400 pass, while the infinite speed of an attempt that took no
  // time is refused. A test can put its own answer here, also after services() was called, because
  // record looks it up at each call.
  std::function<bool(double)> accept = [](double wpm) { return wpm >= 5 && wpm <= 400; };
  TypingSpeedTest::Services services() {
    TypingSpeedTest::Services s;
    s.record = [this](double wpm) {
      // Noted before the answer is given, so refused speeds are in the list as well.
      offered.push_back(wpm);
      return accept(wpm);
    };
    s.now = [this] { return now; };
    // The remainder keeps the index within the list: with next at 3 and more than three sentences
    // the fourth is drawn.
    s.draw = [this](size_t count) { return next % count; };
    return s;
  }
  void wait(double seconds) {
    // The clock counts in whole ticks, so a fractional wait such as 7.5 s goes through a
    // floating-point duration and is then cast, which drops anything finer than a tick.
    now += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }
};

// The speed is the sentence's words over the minutes since the first key: 14 words in 21 s are 40
// wpm, 16 in 20 s are 48 and 14 in 30 s are 28. Against 40 those are no difference, 20% more and
// 30% less.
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
    // The first character starts the clock but finishes nothing, hence false. The whole time of
    // the case then passes before the complete sentence arrives in a single change.
    EXPECT_FALSE(test.typedChanged(target.substr(0, 1)));
    EXPECT_TRUE(test.timing());
    w.wait(c.seconds);
    EXPECT_TRUE(test.typedChanged(target));
    ASSERT_TRUE(test.result());
    EXPECT_DOUBLE_EQ(*test.result(), c.wpm);
    EXPECT_EQ(TypingSpeedTest::comparisonText(*test.result(), InterfaceLocale::EnglishUS), c.comparison);
  }
  // Five percent is the limit and belongs to the named side: 42 and 38 are exactly 5% away and are
  // told as such, while 41.9 and 38.1 are 4.75% away and count as average.
  const std::vector<std::pair<double, const char*>> edges = {
      {42, "That's 5% faster than the average typist (~40 wpm)."},
      {38, "That's 5% slower than the average typist (~40 wpm)."},
      {41.9, "That's about average typing speed (~40 wpm)."},
      {38.1, "That's about average typing speed (~40 wpm)."},
  };
  for (const auto& [wpm, text] : edges)
    EXPECT_EQ(TypingSpeedTest::comparisonText(wpm, InterfaceLocale::EnglishUS), text) << wpm;
  EXPECT_EQ(TypingSpeedTest::elapsedText(12.34, InterfaceLocale::EnglishUS), "12.3s");
  EXPECT_EQ(TypingSpeedTest::elapsedText(12.34, InterfaceLocale::SwedishSE), "12,3s");
  // The speeds expected above rest on these word counts, so a reworded sentence of another length
  // shows up here and not only as an odd wpm figure.
  for (const char* s : TypingSpeedTest::sentences()) {
    const auto words = StatsStore::wordCount(s);
    EXPECT_TRUE(words == 14 || words == 16) << s;
  }
}

// Walks one attempt through near misses to its end, then a paste, a refusal by the store and a
// retake. The first attempt stays alive throughout, because the retake at the end works on its
// finished state.
TEST(TypingSpeedTest, OnlyTheExactSentenceFinishesAndAPasteIsRefused) {
  TestWorld w;
  TypingSpeedTest test(w.services());
  const std::string target = test.targetSentence();
  ASSERT_EQ(target, TypingSpeedTest::sentences()[0]);
  test.typedChanged("T");
  // One difference each: a small first letter, a missing full stop and a doubled space inside the
  // sentence. None of them may end the attempt or restart its clock.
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
  // White space around the sentence is forgiven, unlike the doubled space within it. The two waits
  // add up to 10 + 11 = 21 s, so the 14 words give 40 wpm.
  EXPECT_TRUE(test.typedChanged("  " + target + " \n"));
  ASSERT_TRUE(test.result());
  EXPECT_DOUBLE_EQ(*test.result(), 40) << "timed from the first keystroke, 21 s before";

  // Pasted at once: started and finished in the same change, far too fast.
  TestWorld p;
  // The clock is not moved between start and finish, so no time has passed and the speed is
  // infinite or at least above 400. The change still returns true, since the sentence was
  // completed; the refusal shows in the missing result and the message.
  TypingSpeedTest pasted(p.services());
  EXPECT_TRUE(pasted.typedChanged(target));
  // The speed is offered once even though it is absurd: it is the record function that turns it
  // down, and its false answer that produces the error.
  ASSERT_EQ(p.offered.size(), 1u);
  EXPECT_TRUE(std::isinf(p.offered[0]) || p.offered[0] > 400);
  EXPECT_FALSE(pasted.result());
  EXPECT_EQ(pasted.errorMessage(), std::optional<std::string>(TypingSpeedTest::kImplausible.str()));
  EXPECT_EQ(pasted.typed(), "");
  EXPECT_FALSE(pasted.timing());
  EXPECT_EQ(pasted.targetSentence(), target) << "the sentence stays";
  pasted.typedChanged("T");
  EXPECT_FALSE(pasted.errorMessage()) << "the next attempt's first key clears it";

  // The store decides what is believable; the test shows what it answered.
  TestWorld slow;
  // At 60 s the 14 words make 14 wpm, which the usual limits of 5 to 400 would accept. The refusal
  // can therefore come only from this answer.
  slow.accept = [](double) { return false; };
  TypingSpeedTest refused(slow.services());
  refused.typedChanged("T");
  slow.wait(60);
  refused.typedChanged(target);
  EXPECT_FALSE(refused.result());
  EXPECT_TRUE(refused.errorMessage());

  // Retake draws again and starts over.
  w.next = 3;
  // A retake asks for a sentence again, which is why next was changed just before, and it drops
  // the finished result along with the time.
  test.retake();
  EXPECT_EQ(test.targetSentence(), TypingSpeedTest::sentences()[3]);
  EXPECT_FALSE(test.result());
  EXPECT_FALSE(test.timing());
  EXPECT_EQ(test.elapsedSeconds(), 0);
}

// Typed and target text are compared position by position, and neighbours with the same mark are
// joined into one piece. The pieces carry the target's characters, except for a surplus, which has
// none and shows what was typed.
TEST(TypingSpeedTest, TheSentenceIsMarkedCharacterByCharacter) {
  struct Case {
    const char* name;
    std::string target, typed;
    Pieces pieces;
  };
  // In the last case "bc" is held against "abc" from the start: b against a and c against b are
  // both wrong and merge into "ab", and the final c is still pending. In the accent case the
  // letter and its combining mark are one character, so the plain e is one slip and x still lines
  // up.
  const std::vector<Case> cases = {
      {"nothing typed", "Abc", "", {{"Abc", Mark::Pending}}},
      {"right so far", "Abc", "Ab", {{"Ab", Mark::Right}, {"c", Mark::Pending}}},
      {"a slip shows the target's character",
       "Abc",
       "Axc",
       {{"A", Mark::Right}, {"b", Mark::Wrong}, {"c", Mark::Right}}},
      {"the surplus comes after", "Ab", "Abcd", {{"Ab", Mark::Right}, {"cd", Mark::Wrong}}},
      {"by user-perceived characters", "e\u0301x", "ex", {{"e\u0301", Mark::Wrong}, {"x", Mark::Right}}},
      {"no look-ahead", "abc", "bc", {{"ab", Mark::Wrong}, {"c", Mark::Pending}}},
  };
  for (const auto& c : cases) EXPECT_EQ(TypingSpeedTest::sentencePieces(c.target, c.typed), c.pieces) << c.name;
}

TEST(TypingSpeedTestView, TakingTheTestChangesTheFigures) {
  ::dorvu::test::TempDir dir;
  // The settings file lives in the temporary folder, which is declared first and therefore
  // destroyed last, after the settings and the store that use it.
  UserDefaults defaults{dir / "settings.json", {}};
  StatsStore stats{defaults, std::chrono::system_clock::now()};
  const auto before = StatsSnapshot::current(stats, defaults, std::chrono::system_clock::now());
  EXPECT_EQ(speedTestLine(before, InterfaceLocale::EnglishUS), "Time saved assumes you type ~40 wpm.");

  TestWorld w;
  // Picks the second sentence, of 16 words. With 7.5 s on the clock that is 16 / 7.5 × 60 = 128
  // wpm.
  w.next = 1;
  TypingSpeedTest::Services s = w.services();
  // Replaces the world's own record function with the real store, so an accepted speed ends up in
  // the settings and w.offered stays empty.
  s.record = [&](double wpm) { return stats.recordMeasuredTypingWPM(wpm); };
  TypingSpeedTestView sheet(std::move(s), InterfaceLocale::EnglishUS);
  sheet.show();
  QApplication::processEvents();
  const std::string target = TypingSpeedTest::sentences()[1];
  // Nothing is typed yet, so the whole sentence is a single pending piece and needs just one span.
  EXPECT_EQ(sheet.sentenceLabel()->text().count(QStringLiteral("<span")), 1) << "all still to type";
  // The keys arrive one by one, and the first of them starts the clock. The time passes between
  // the two stretches, and the last key of the second finishes the test with no button pressed.
  QTest::keyClicks(sheet.field(), QString::fromStdString(target.substr(0, 10)));
  EXPECT_TRUE(sheet.test().timing());
  w.wait(7.5);
  QTest::keyClicks(sheet.field(), QString::fromStdString(target.substr(10)));
  // 16 words: the clock moved 7.5 s before the last stretch of typing.
  ASSERT_TRUE(sheet.test().result());
  // Asked relative to the sheet, so the answer depends on what the sheet itself hides or shows and
  // not on the state of any window above it.
  EXPECT_FALSE(sheet.field()->isVisibleTo(&sheet));
  EXPECT_TRUE(sheet.resultLabel()->isVisibleTo(&sheet));
  EXPECT_EQ(sheet.resultLabel()->text().toStdString(), "128 wpm");
  EXPECT_EQ(sheet.resultLabel()->font().pixelSize(), 28) << "the figure is 28 points";
  EXPECT_EQ(sheet.resultLabel()->font().weight(), QFont::DemiBold);
  EXPECT_DOUBLE_EQ(*stats.measuredTypingWPM(), 128) << "stored unrounded";
  EXPECT_DOUBLE_EQ(defaults.get(settings::kDorvuStatsMeasuredTypingWPM), 128);

  // A fresh snapshot is needed to see the new speed, since the earlier one holds the values from
  // before the test.
  const auto after = StatsSnapshot::current(stats, defaults, std::chrono::system_clock::now());
  EXPECT_EQ(after.typingWPM(), 128);
  EXPECT_EQ(speedTestLine(after, InterfaceLocale::EnglishUS), "Measured against your 128 wpm typing.");
  test::saveViewPicture(&sheet, "typing-speed-test-result", Theme::shared().color(Swatch::canvas));

  // A paste is refused: the field empties, the error shows, nothing more is stored.
  sheet.retakeButton()->click();
  QApplication::processEvents();
  EXPECT_TRUE(sheet.field()->isVisibleTo(&sheet));
  // Puts the whole sentence in as one change while the clock stands still. The store refuses the
  // resulting speed, so the 128 from the first attempt must still be there afterwards.
  sheet.field()->insert(QString::fromStdString(sheet.test().targetSentence()));
  EXPECT_EQ(sheet.field()->text(), QString());
  EXPECT_TRUE(sheet.errorLabel()->isVisibleTo(&sheet));
  EXPECT_EQ(sheet.errorLabel()->text().toStdString(), TypingSpeedTest::kImplausible.str());
  EXPECT_DOUBLE_EQ(*stats.measuredTypingWPM(), 128);
}

// The sheet is as high as what it shows, in each state: nothing in it is stretched past its text,
// also once the result card has taken the place of the taller attempt.
TEST(TypingSpeedTestView, TheSheetIsAsHighAsWhatItShows) {
  // The first sentence is drawn here, since next starts at 0.
  TestWorld w;
  TypingSpeedTestView sheet(w.services(), InterfaceLocale::EnglishUS);
  sheet.show();
  QApplication::processEvents();
  // An empty name matches any label, and the search is limited to direct children, so this is the
  // first label the sheet itself owns. The text check below catches a change in that order before
  // the wrong label is measured.
  auto* title = sheet.findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_NE(title, nullptr);
  ASSERT_EQ(title->text(), QStringLiteral("Typing speed test"));
  // Compares the sheet with the height its layout wants at the present width, because the wrapped
  // sentence makes height depend on width. The result of the wait is dropped on purpose: if it
  // times out, the expectation after it fails and prints both heights.
  const auto fits = [&](const char* state) {
    SCOPED_TRACE(state);
    // The sheet settles on the next turns of the event loop.
    (void)eventually([&] { return sheet.height() == sheet.layout()->totalHeightForWidth(sheet.width()); }, 2000);
    EXPECT_EQ(sheet.height(), sheet.layout()->totalHeightForWidth(sheet.width()));
    // Spare height would be handed to the labels, so a title taller than its own hint shows that
    // the sheet is stretched even when the total looks right.
    EXPECT_EQ(title->height(), title->sizeHint().height());
  };
  fits("typing");
  const QString target = QString::fromStdString(sheet.test().targetSentence());
  QTest::keyClicks(sheet.field(), target.left(1));
  // 14 words in 20 s are 42 wpm, inside the accepted limits. A refused speed would leave the
  // attempt on show and the result state would never be measured.
  w.wait(20);
  QTest::keyClicks(sheet.field(), target.mid(1));
  ASSERT_TRUE(sheet.test().result());
  QApplication::processEvents();
  fits("result");
}

// The button does not open the test itself but posts a notification, so the test listens for that.
// The count is read straight after click() with no turn of the event loop between, which means the
// message has to be delivered directly.
TEST(TypingSpeedTestView, TheSpeedLineAsksForTheTest) {
  StatsSnapshot snapshot;
  OverviewStats view(snapshot, InterfaceLocale::EnglishUS);
  auto* button = view.findChild<QAbstractButton*>(QStringLiteral("speedTestButton"));
  ASSERT_TRUE(button);
  EXPECT_EQ(button->text().toStdString(), "Take the 1-minute test");
  int asked = 0;
  ObserverToken token(
      NotificationCenter::defaultCenter(),
      NotificationCenter::defaultCenter().addObserver(kStartTypingSpeedTest, [&](const Notification&) { ++asked; }));
  button->click();
  EXPECT_EQ(asked, 1);
  snapshot.measuredTypingWPM = 55.4;
  // A second view is built for the measured speed; changing the snapshot does not by itself reach
  // the view that was made from it earlier.
  OverviewStats measured(snapshot, InterfaceLocale::EnglishUS);
  EXPECT_EQ(measured.findChild<QAbstractButton*>(QStringLiteral("speedTestButton"))->text().toStdString(), "Retake");
}

// MARK: the activity below the key figures

using SysClock = std::chrono::system_clock;

// Days of 24 hours each, as elapsed time and not by the calendar. Used with StatsStore::dayKey to
// name a day relative to now.
SysClock::time_point daysAgo(SysClock::time_point now, int days) { return now - std::chrono::hours(24 * days); }

// Words and seconds on one day of each of the last `weeks` weeks, the newest today.
StatsSnapshot weeklySnapshot(int weeks, SysClock::time_point now) {
  StatsSnapshot s;
  s.asOf = now;
  // 2 stands for Monday and 1 for Sunday, as the weekday label test shows.
  s.firstWeekday = 2;
  for (int w = 0; w < weeks; ++w) {
    // Steps of seven days put each entry in a week of its own, on the same weekday as today.
    const auto key = StatsStore::dayKey(daysAgo(now, 7 * w));
    s.dailyActivity[key] = 3;
    s.dailyWords[key] = 400;
    s.dailySeconds[key] = 120;
  }
  s.dictationCount = 3 * weeks;
  s.totalWords = 400 * weeks;
  s.totalDictationSeconds = 120.0 * weeks;
  // The oldest entry is 7 × weeks − 7 days back, so this lies 14 days before it. The oldest week
  // thus begins after the totals do and counts as complete, whatever weekday today is.
  s.dailyTotalsCompleteFrom = daysAgo(now, 7 * weeks + 7);
  return s;
}

// The edges are where rounding could mislead: 59.6 minutes become "1h" and not "60m", and a value
// that is no number gives an empty label.
TEST(ActivityModel, AxisLabelsPercentagesAndWeekdays) {
  const std::vector<std::pair<double, std::string>> axis = {
      {0, "0"}, {0.4, "0"}, {45, "45m"}, {59.6, "1h"}, {120, "2h"}, {90, "1h 30m"}, {std::nan(""), ""}};
  for (const auto& [minutes, text] : axis) EXPECT_EQ(minutesAxisLabel(minutes), text) << minutes;
  // A share above zero but under one percent reads "<1%" even where rounding would give 1, as for
  // 0.0099. From there on it is rounded to the nearest, so 0.995 already reads "100%".
  const std::vector<std::pair<double, std::string>> shares = {
      {0, "0%"}, {0.00005, "<1%"}, {0.0099, "<1%"}, {0.01, "1%"}, {0.994, "99%"}, {0.995, "100%"}, {1, "100%"}};
  for (const auto& [share, text] : shares) EXPECT_EQ(percentText(share, InterfaceLocale::EnglishUS), text) << share;
  // Every second row is named, counted from the first day of the week, so the labels move with
  // that day and are not tied to certain weekdays.
  EXPECT_EQ(weekdayLabels(2), (std::vector<std::string>{"Mon", "", "Wed", "", "Fri", "", "Sun"}));
  EXPECT_EQ(weekdayLabels(1), (std::vector<std::string>{"Sun", "", "Tue", "", "Thu", "", "Sat"}));
}

TEST(ActivityModel, TheWeeklyChartLabelsMarksAndAverages) {
  const auto now = SysClock::now();
  struct Case {
    int weeks;
    std::vector<size_t> labelled;
  };
  // Up to six bars each carry a label; from seven on every second one does, counted back from the
  // newest so that this week is always named. Seven bars give 0, 2, 4, 6 and twelve give 1, 3, up
  // to 11.
  for (const auto& c :
       {Case{5, {0, 1, 2, 3, 4}}, Case{6, {0, 1, 2, 3, 4, 5}}, Case{7, {0, 2, 4, 6}}, Case{12, {1, 3, 5, 7, 9, 11}}}) {
    SCOPED_TRACE(c.weeks);
    const auto chart = weeklyChart(weeklySnapshot(c.weeks, now), 12, InterfaceLocale::EnglishUS);
    ASSERT_EQ(chart.bars.size(), static_cast<size_t>(c.weeks));
    std::vector<size_t> labelled;
    for (size_t i = 0; i < chart.bars.size(); ++i)
      if (chart.bars[i].labelled) labelled.push_back(i);
    EXPECT_EQ(labelled, c.labelled);
    EXPECT_EQ(chart.bars.back().annotation, "so far");
    // The second argument tells whether the appearance is dark. This week is drawn in full in
    // both, past weeks at 0.40 in light and 0.55 in dark.
    EXPECT_EQ(weeklyBarOpacity(chart.bars.back(), false), 1);
    EXPECT_EQ(weeklyBarOpacity(chart.bars.front(), false), 0.40);
    EXPECT_EQ(weeklyBarOpacity(chart.bars.front(), true), 0.55);
    // 400 words typed at 40 wpm take 10 minutes; spoken in 2: 8 minutes saved a week.
    EXPECT_DOUBLE_EQ(chart.bars.front().minutes, 8);
    // The past weeks each saved 8 minutes, so their average is 8 as well, and with complete totals
    // no footnote is needed.
    EXPECT_EQ(chart.average, std::optional<std::string>("8m"));
    EXPECT_FALSE(chart.footnote);
  }

  EXPECT_EQ(weeklyChart(StatsSnapshot{}, 12, InterfaceLocale::EnglishUS).emptyText,
            "Time saved is counted per week from your next dictation on.");
  EXPECT_TRUE(weeklyChart(StatsSnapshot{}, 12, InterfaceLocale::EnglishUS).bars.empty());
  // One week alone makes no chart: the bars stay empty and the saving is given as a figure with a
  // caption instead, so a caller has to look at singleValue when there are no bars.
  const auto one = weeklyChart(weeklySnapshot(1, now), 12, InterfaceLocale::EnglishUS);
  EXPECT_TRUE(one.bars.empty());
  EXPECT_EQ(one.singleValue, "8m");
  EXPECT_EQ(one.singleCaption, "saved so far this week. Each week gets its own bar from next week.");
  EXPECT_FALSE(one.average);

  // Dictations counted three weeks before the totals began: the first weeks drawn are partial.
  StatsSnapshot late = weeklySnapshot(3, now);
  // Lies six weeks back, before the oldest of the three weeks with totals. It may not add bars at
  // the front, since a week without words and seconds has no saving to draw.
  late.dailyActivity[StatsStore::dayKey(daysAgo(now, 42))] = 2;
  // Totals that are complete only from now on make both past weeks partial, while their recorded
  // words and seconds still give them bars.
  late.dailyTotalsCompleteFrom = now;
  const auto partial = weeklyChart(late, 12, InterfaceLocale::EnglishUS);
  ASSERT_EQ(partial.bars.size(), 3u) << "no week before the first with totals";
  EXPECT_EQ(partial.bars[0].annotation, "partial");
  // Being partial multiplies the usual opacity by a further 0.55: 0.55 × 0.55 = 0.3025 in dark and
  // 0.40 × 0.55 = 0.22 in light.
  EXPECT_DOUBLE_EQ(weeklyBarOpacity(partial.bars[0], true), 0.55 * 0.55);
  EXPECT_DOUBLE_EQ(weeklyBarOpacity(partial.bars[0], false), 0.40 * 0.55);
  ASSERT_TRUE(partial.footnote);
  // Only the beginning is compared, because the date that follows depends on the day the test
  // runs.
  EXPECT_EQ(partial.footnote->rfind("Counted per week since ", 0), 0u);
  EXPECT_FALSE(partial.average) << "no complete past week";
}

TEST(ActivityModel, TheHeatmapCaptionAndMonths) {
  const auto now = SysClock::now();
  StatsSnapshot recent;
  recent.asOf = now;
  // Three weeks back is inside the sixteen shown, so the caption names the date the record starts.
  recent.dailyActivity[StatsStore::dayKey(daysAgo(now, 21))] = 1;
  EXPECT_EQ(heatmapCaption(recent, 16, InterfaceLocale::EnglishUS).rfind("since ", 0), 0u);
  StatsSnapshot old = recent;
  // 140 days are 20 weeks, older than the sixteen shown, so the grid no longer reaches the first
  // day and the caption gives its span instead.
  old.dailyActivity[StatsStore::dayKey(daysAgo(now, 140))] = 1;
  EXPECT_EQ(heatmapCaption(old, 16, InterfaceLocale::EnglishUS), "last 16 weeks");
  const auto columns = old.heatWeeks(16);
  ASSERT_EQ(columns.size(), 16u);
  const auto months = monthLabels(columns, old.calendar, InterfaceLocale::EnglishUS);
  // Sixteen weeks span three to five months: each first of a month that has come names its
  // column once.
  const auto named = std::count_if(months.begin(), months.end(), [](const std::string& m) { return !m.empty(); });
  EXPECT_GE(named, 3);
  EXPECT_LE(named, 5);
  for (size_t c = 0; c < columns.size(); ++c) {
    for (const auto& d : columns[c]) {
      // Checks one direction only: a column that holds a first of the month which has come must be
      // named. A first still ahead is left to the next test, which fixes its dates.
      if (!d.isFuture &&
          old.calendar.components(std::chrono::duration<double>(d.date.time_since_epoch()).count()).day == 1) {
        EXPECT_FALSE(months[c].empty()) << c;
      }
    }
  }
}

// Uses fixed dates around a turn of the year, because a week shared by two months comes up only on
// some days and a test running on today's date would seldom meet it.
TEST(ActivityModel, AMonthNamesTheColumnOfItsFirstDayAsSoonAsThatWeekBegins) {
  using namespace std::chrono;
  struct Case {
    sys_days today;
    std::string lastColumn;  // the label of the week holding today
  };
  // The week of Sunday 27 December 2026 holds 1 January too: it is January's from its first day.
  const std::vector<Case> cases{
      {sys_days{2026y / December / 27}, "Jan"}, {sys_days{2026y / December / 28}, "Jan"},
      {sys_days{2026y / December / 31}, "Jan"}, {sys_days{2027y / January / 1}, "Jan"},
      {sys_days{2027y / January / 2}, "Jan"},   {sys_days{2026y / October / 1}, "Oct"},
      {sys_days{2026y / December / 26}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.today.time_since_epoch().count());
    StatsSnapshot s;
    // A fixed zone and a week starting on Sunday make the columns independent of the machine. Noon
    // is used as the moment of each day, far from both of its midnights.
    s.calendar = Calendar("UTC");
    s.firstWeekday = 1;
    s.asOf = time_point_cast<SysClock::duration>(c.today + 12h);
    // 200 days are more than 28 weeks, so the grid has its full sixteen columns. At that distance
    // it does not matter if the key falls a day to either side.
    s.dailyActivity[StatsStore::dayKey(s.asOf - days(200))] = 1;
    const auto columns = s.heatWeeks(16);
    ASSERT_EQ(columns.size(), 16u);
    const auto months = monthLabels(columns, s.calendar, InterfaceLocale::EnglishUS);
    EXPECT_EQ(months.back(), c.lastColumn);
    // The month of the week is named once, on the column of its first day.
    const std::string current = c.lastColumn.empty() ? "Dec" : c.lastColumn;
    // On 26 December the last column, the 20th to the 26th, has no label; "Dec" then stands
    // further left, on the week of 29 November that holds the 1st. Sixteen weeks are too short for
    // a month name to come twice, so the count must be exactly one.
    EXPECT_EQ(std::count(months.begin(), months.end(), current), 1);
  }
}

// MARK: insights, the card frame, the menu and what a screen reader hears

StatsSnapshot speaking(int64_t words, double seconds) {
  // Sets totals only. The speaking speed is words over minutes, so 42 words in 60 s are 42 wpm,
  // and with no daily entries there is no streak to get in the way.
  StatsSnapshot s;
  s.asOf = SysClock::now();
  s.totalWords = words;
  s.totalDictationSeconds = seconds;
  return s;
}

// Returns a copy and not a pointer, since callers pass the list straight from insightCards and it
// is gone after the call. An id that is not found gives an empty value, which the tests read as
// "no such card".
std::optional<InsightCard> insight(const std::vector<InsightCard>& cards, const std::string& id) {
  for (const auto& c : cards)
    if (c.id == id) return c;
  return std::nullopt;
}

TEST(ActivityModel, TheHeatmapLabelSitsByThePointedSquareInsideTheCard) {
  const QRectF card(0, 0, 400, 240);
  const QSizeF label(150, 40);
  struct Case {
    const char* what;
    QRectF square;
    QPointF origin;
  };
  // The label is 150 by 40 and keeps 6 points from the square. Above a square at y 120 it starts
  // at 120 − 6 − 40 = 74; at y 20 that would be negative, so it goes below, at 38 + 6 = 44. At the
  // right, a square ending at 388 gives 388 − 150 = 238, and one ending at 395 would give 245 but
  // is held at 400 − 8 − 150 = 242.
  const Case cases[] = {
      {"above the square, leading edges together", {100, 120, 18, 18}, {100, 74}},
      {"the rightmost column: pulled left to the square's trailing edge", {370, 120, 18, 18}, {238, 74}},
      {"pulled left and then kept 8 points inside", {385, 120, 10, 18}, {242, 74}},
      {"the top rows: 6 points below the square", {100, 20, 18, 18}, {100, 44}},
      {"below, but never past the card's foot", {100, 20, 18, 200}, {100, 192}},
      {"near the left edge: 8 points in", {2, 120, 18, 18}, {8, 74}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(hoverLabelOrigin(c.square, label, card, 8), c.origin);
  }
  // A label of 500 cannot keep both margins in a card of 400. The right-hand limit would be −108,
  // so the left-hand limit has to be applied last for the start of the text to stay readable.
  EXPECT_EQ(hoverLabelOrigin({100, 120, 18, 18}, {500, 40}, card, 8).x(), 8)
      << "wider than the card: the leading side wins";
}

// However few weeks the grid holds, its legend reads from "less" to "more" inside it.
TEST(ActivityView, TheLegendEndsInMoreWhateverTheWeeks) {
  const auto now = SysClock::now();
  const QFontMetrics metrics(Theme::shared().font(Typeface::caption11));
  // Adds up the legend as it is laid out: the space beside the weekday labels, "less", five
  // swatches each followed by a gap, then "more". It is measured in the theme's own caption font,
  // so it follows a change of font or spacing. A new part in the legend has to be added here too.
  const int legend = ChartSize::heatLabelWidth + Space::xs + metrics.horizontalAdvance(QStringLiteral("less")) +
                     Space::xs + 5 * (ChartSize::heatLegendSwatch + Space::xs) +
                     metrics.horizontalAdvance(QStringLiteral("more"));
  // With one to three weeks the columns may take less room than the legend, so the grid's width
  // cannot come from the columns alone.
  for (const int weeks : {1, 2, 3, 16}) {
    SCOPED_TRACE(weeks);
    ActivityInputs in;
    in.snapshot = weeklySnapshot(weeks, now);
    in.onOpenDay = [](TimePoint) {};
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    column->addWidget(new ActivityView(in, nullptr, &page));
    page.resize(900, 600);
    page.show();
    QApplication::processEvents();
    auto* grid = page.findChild<QWidget*>(QStringLiteral("heatmapGrid"));
    ASSERT_TRUE(grid);
    EXPECT_GE(grid->width(), legend);
  }
}

// Whether a picture holds a pixel of exactly this colour.
bool holdsColour(const QImage& image, const QColor& colour) {
  // Conversion to a format without alpha lets the comparison look at red, green and blue only.
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  // The match is exact, so blended pixels at rounded edges do not count; a single pixel of the
  // plain fill is enough.
  for (int y = 0; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); ++x)
      if (rgb.pixelColor(x, y).rgb() == colour.rgb()) return true;
  return false;
}

// The heatmap's busiest days are in the chart blue, this week's bar of time saved in the
// statistics' sage, in either appearance; the kit's paler blue is neither of them.
TEST(ActivityView, TheChartsDrawInTheStatisticsColours) {
  const auto now = SysClock::now();
  // The theme is shared by the whole process, so the appearance found here is noted and put back
  // after the loop for the tests that follow.
  const Appearance before = Theme::shared().appearance();
  for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
    SCOPED_TRACE(appearance == Appearance::Light ? "light" : "dark");
    // Set before the view is built, so that its widgets have this appearance from the start.
    Theme::shared().setAppearance(appearance);
    ActivityInputs in;
    // The days in this sample all have 3 dictations, so each is as busy as the busiest and the
    // grid is sure to hold the strongest shade.
    in.snapshot = weeklySnapshot(16, now);
    in.onOpenDay = [](TimePoint) {};
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    column->addWidget(new ActivityView(in, nullptr, &page));
    page.resize(900, 900);
    page.show();
    QApplication::processEvents();
    const auto& theme = Theme::shared();
    auto* grid = page.findChild<QWidget*>(QStringLiteral("heatmapGrid"));
    ASSERT_TRUE(grid);
    const QImage heat = grid->grab().toImage();
    EXPECT_TRUE(holdsColour(heat, theme.color(Swatch::highlight)));
    EXPECT_FALSE(holdsColour(heat, theme.color(Swatch::link)));
    auto* weekly = page.findChild<QWidget*>(QStringLiteral("weeklyChart"));
    ASSERT_TRUE(weekly);
    const QImage bars = weekly->grab().toImage();
    EXPECT_TRUE(holdsColour(bars, theme.color(Swatch::sage)));
    EXPECT_FALSE(holdsColour(bars, theme.color(Swatch::accent)));
  }
  Theme::shared().setAppearance(before);
}

// A past week's bar follows a switch between light and dark at once, without a new card.
TEST(ActivityView, PastWeeksReadTheAppearanceWhenTheyAreDrawn) {
  // The page is built once, in light, and only redrawn afterwards. A bar colour fixed when the
  // view was made would pass the first case and fail the second.
  const auto now = SysClock::now();
  const Appearance before = Theme::shared().appearance();
  Theme::shared().setAppearance(Appearance::Light);
  ActivityInputs in;
  in.snapshot = weeklySnapshot(3, now);
  in.onOpenDay = [](TimePoint) {};
  QWidget page;
  auto* column = new QVBoxLayout(&page);
  column->addWidget(new ActivityView(in, nullptr, &page));
  page.resize(900, 900);
  page.show();
  QApplication::processEvents();
  auto* weekly = page.findChild<QWidget*>(QStringLiteral("weeklyChart"));
  ASSERT_TRUE(weekly);
  // The chart paints its bars itself, so there is no child widget to measure. The accessible
  // children give the place of each bar, in screen coordinates that are mapped back to the chart.
  QAccessibleInterface* chart = QAccessible::queryAccessibleInterface(weekly);
  ASSERT_TRUE(chart && chart->childCount() == 3);
  // The foot of the first (a past week's) bar, drawn on nothing.
  const QRect column0(weekly->mapFromGlobal(chart->child(0)->rect().topLeft()), chart->child(0)->rect().size());
  // Near the foot the point lies inside the bar however high it is, and three pixels up it is
  // clear of the lower edge.
  const QPoint foot(column0.center().x(), column0.bottom() - 3);
  // Rendering without flags leaves out the widget's background, and the image starts out
  // transparent. The pixel's alpha is then the bar's own opacity and not a mix with the card
  // behind it.
  const auto drawn = [&] {
    QImage image(weekly->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    weekly->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image.pixelColor(foot);
  };
  struct Case {
    Appearance appearance;
    double opacity;
  };
  // Light comes a second time to show that the switch also works back again.
  for (const Case& c : {Case{Appearance::Light, 0.40}, Case{Appearance::Dark, 0.55}, Case{Appearance::Light, 0.40}}) {
    SCOPED_TRACE(c.appearance == Appearance::Light ? "light" : "dark");
    Theme::shared().setAppearance(c.appearance);
    const QColor want = Theme::shared().color(StatsColor::accent, c.opacity);
    const QColor got = drawn();
    // A translucent fill is rounded to whole 8-bit steps on its way into the image, so alpha and
    // colours are allowed to be off by a few steps.
    EXPECT_NEAR(got.alpha(), want.alpha(), 2);
    EXPECT_NEAR(got.red(), want.red(), 3);
    EXPECT_NEAR(got.green(), want.green(), 3);
    EXPECT_NEAR(got.blue(), want.blue(), 3);
  }
  Theme::shared().setAppearance(before);
}

// Each row of the applications card starts with the application's icon, or the plain
// application symbol when it has none, in a square of 22.
TEST(ActivityView, EachApplicationRowStartsWithItsIcon) {
  const auto now = SysClock::now();
  ActivityInputs in;
  in.snapshot = weeklySnapshot(3, now);
  // Two applications for the two outcomes: the icon function below knows the first and returns
  // nothing for the second, whose row has to fall back to the symbol.
  in.snapshot.appCounts = {{"org.kde.kate", 4}, {"firefox", 2}};
  in.onOpenDay = [](TimePoint) {};
  QPixmap red(22, 22);
  red.fill(Qt::red);
  in.appIcon = [&](const std::string& app) -> std::optional<QIcon> {
    if (app == "org.kde.kate") return QIcon(red);
    return std::nullopt;
  };
  QWidget page;
  auto* column = new QVBoxLayout(&page);
  column->addWidget(new ActivityView(in, nullptr, &page));
  page.resize(900, 900);
  page.show();
  QApplication::processEvents();
  for (const char* app : {"org.kde.kate", "firefox"}) {
    SCOPED_TRACE(app);
    auto* row = page.findChild<QWidget*>(QStringLiteral("appRow-") + QString::fromUtf8(app));
    // The number of items is checked first, since itemAt() returns null past the end and the next
    // lines follow its result.
    ASSERT_TRUE(row && row->layout() && row->layout()->count() == 4);
    QWidget* first = row->layout()->itemAt(0)->widget();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), QSize(22, 22));
    EXPECT_LT(first->geometry().right(), row->layout()->itemAt(1)->widget()->geometry().left());
    // Made into a string because comparing two character pointers with == would compare addresses,
    // not text.
    if (std::string(app) == "org.kde.kate") {
      EXPECT_TRUE(dynamic_cast<CardAppIcon*>(first));
      // The middle of the 22-point square, which a plain red pixmap fills, so the pixel proves
      // that the given icon is what is drawn.
      EXPECT_EQ(first->grab().toImage().pixelColor(11, 11), QColor(Qt::red));
    } else {
      auto* symbol = dynamic_cast<SymbolLabel*>(first);
      ASSERT_TRUE(symbol);
      EXPECT_EQ(symbol->symbol(), "app");
      EXPECT_EQ(symbol->color(), Theme::shared().color(Swatch::inkSecondary));
    }
  }
}

TEST(ActivityView, TheDayLabelFollowsThePointerAndThePointedDayForPictures) {
  const auto now = SysClock::now();
  StatsSnapshot s = weeklySnapshot(3, now);
  // Going through the day key drops the time of day and leaves the moment the store uses for that
  // day.
  const TimePoint today = *StatsStore::parseDayKey(StatsStore::dayKey(now));
  ActivityInputs in;
  in.snapshot = s;
  in.historyDays = {StatsStore::dayKey(now)};
  in.onOpenDay = [](TimePoint) {};
  // Points at a day without any pointer, so that a picture can show the label. Real pointer
  // movement further down has to take over from it.
  in.pointedForRender = today;
  QWidget page;
  auto* column = new QVBoxLayout(&page);
  auto* view = new ActivityView(in, nullptr, &page);
  column->addWidget(view);
  page.resize(900, 600);
  page.show();
  QApplication::processEvents();
  auto* grid = page.findChild<QWidget*>(QStringLiteral("heatmapGrid"));
  auto* card = page.findChild<QWidget*>(QStringLiteral("heatmapCard"));
  auto* label = page.findChild<QWidget*>(QStringLiteral("heatDayLabel"));
  ASSERT_TRUE(grid && card && label);
  EXPECT_TRUE(label->isVisible()) << "the pointed day shows its label with nothing hovered";
  const QRect pointedAt = label->geometry();
  // The label's widget reaches 8 points beyond its drawn box on each side, so the box alone has to
  // lie inside the card. The same 8 is added back when the left edges are compared below.
  EXPECT_TRUE(card->rect().contains(pointedAt.adjusted(8, 8, -8, -8))) << "inside the card";

  // The pointer over another day: the label moves there.
  const int pitch = ChartSize::heatCell + ChartSize::heatGap;
  // The centre of the grid's first square: past the weekday labels and the gap, below the line of
  // month names and its gap, then half a cell each way. That is the oldest week's first day, which
  // has always come already.
  const QPoint firstSquare(
      ChartSize::heatLabelWidth + Space::xs + ChartSize::heatCell / 2,
      QFontMetrics(Theme::shared().font(Typeface::caption11)).height() + Space::xs + ChartSize::heatCell / 2);
  QTest::mouseMove(grid, firstSquare);
  QApplication::processEvents();
  ASSERT_TRUE(label->isVisible());
  // Today lies in the last column and the pointer is in the first, so a label that stayed on the
  // rendered day would still be at its old place.
  EXPECT_NE(label->geometry().topLeft(), pointedAt.topLeft());
  const QPoint square = grid->mapTo(card, firstSquare);
  // Half a cell is taken off the centre to reach the square's left edge. One point of difference
  // is allowed, for halves lost in whole-number division.
  EXPECT_LE(std::abs(label->geometry().left() + 8 - (square.x() - ChartSize::heatCell / 2)), 1)
      << "its leading edge on the square's";
  // Moves by exactly one cell and its gap, within the same row, so the label's left edge has to
  // move by the same distance.
  QTest::mouseMove(grid, firstSquare + QPoint(pitch, 0));
  QApplication::processEvents();
  EXPECT_NEAR(label->geometry().left(),
              grid->mapTo(card, firstSquare + QPoint(pitch, 0)).x() - ChartSize::heatCell / 2 - 8, 1)
      << "one column on, the label one column on";
}

TEST(InsightsModel, SpeedNeedsFivePercentAndNamesTheTypingSpeedInUse) {
  const auto en = InterfaceLocale::EnglishUS;
  // 104 words in 150 s is 41.6 wpm: 1.04 times 40.
  EXPECT_FALSE(insight(insightCards(speaking(104, 150), {}, en), "speed"));
  // 42 / 40 is 1.05, just on the limit, and shows as 1.1 with one decimal.
  const auto assumed = insightCards(speaking(42, 60), {}, en);
  std::optional<InsightCard> speed = insight(assumed, "speed");
  ASSERT_TRUE(speed);
  EXPECT_EQ(speed->title, "1.1\u00D7 faster than typing");
  EXPECT_EQ(speed->detail, "You speak 42 wpm. Typing is assumed at 40 until you take the test.");
  EXPECT_EQ(speed->symbol, "hare");
  // The statistics' accent is the sage, not the kit's blue.
  EXPECT_EQ(speed->tint, Tint::of(Swatch::sage));
  // Both speeds are now real figures, so the wording changes from "typing" to "you type". 300 / 60
  // gives 5.0, and the decimal is kept even when it is zero.
  StatsSnapshot measured = speaking(3000, 600);  // 300 wpm
  measured.measuredTypingWPM = 60;
  speed = insight(insightCards(measured, {}, en), "speed");
  ASSERT_TRUE(speed);
  EXPECT_EQ(speed->title, "5.0\u00D7 faster than you type");
  EXPECT_EQ(speed->detail, "You speak 300 wpm and type 60.");
  EXPECT_EQ(insight(insightCards(measured, {}, InterfaceLocale::SwedishSE), "speed")->title,
            "5,0\u00D7 faster than you type");
  // Above 400 wpm the rate is not believed, and nothing is claimed.
  EXPECT_FALSE(insight(insightCards(speaking(4100, 600), {}, en), "speed"));
}

// The card names the mode with the largest count, gives its share of all counts and takes a tint
// according to the kind of mode.
TEST(InsightsModel, TheTopModeByNameShareAndColour) {
  struct Case {
    const char* name;
    StatsStore::Counts counts;
    std::string title, detail;
    bool chartBlue;
  };
  // The 996 of 1000 are 99.6% and round up to 100%. With 5 against 5 the smaller key in text order
  // wins, so the answer does not change from run to run. A custom mode whose name is no longer
  // known gets a general one, so its raw key never reaches the reader.
  const std::vector<Case> cases = {
      {"an unknown key shows as itself", {{"dictaphone", 3}}, "Mostly dictaphone", "100% of your dictations.", true},
      {"a built-in mode by its name", {{"Email", 4}, {"Raw", 996}}, "Mostly Raw", "100% of your dictations.", false},
      {"ties go to the smaller key", {{"Raw", 5}, {"Email", 5}}, "Mostly Email", "50% of your dictations.", false},
      {"a custom mode that is gone",
       {{"custom:0B5A4F7E-37C4-4E55-9D0B-3C1E2A5B7C90", 2}},
       "Mostly Custom mode",
       "100% of your dictations.",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StatsSnapshot s;
    s.modeCounts = c.counts;
    const auto cards = insightCards(s, {}, InterfaceLocale::EnglishUS);
    std::optional<InsightCard> mode = insight(cards, "mode");
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->title, c.title);
    EXPECT_EQ(mode->detail, c.detail);
    EXPECT_EQ(mode->tint == Tint::of(Swatch::highlight), c.chartBlue);
  }
  // The largest of 150 equal shares is under one percent.
  StatsSnapshot spread;
  // The numbers start at 1000 so that the keys have equal length and text order agrees with number
  // order, which makes mode1000 the winner of the tie. Its share is 1 / 150, about 0.67%.
  for (int i = 0; i < 150; ++i) spread.modeCounts["mode" + std::to_string(1000 + i)] = 1;
  std::optional<InsightCard> sliver = insight(insightCards(spread, {}, InterfaceLocale::EnglishUS), "mode");
  ASSERT_TRUE(sliver);
  EXPECT_EQ(sliver->title, "Mostly mode1000");
  EXPECT_EQ(sliver->detail, "<1% of your dictations.");
  StatsSnapshot none;
  // A mode with a count of zero is no mode in use: there is nothing to take a share of, so the
  // card is left out.
  none.modeCounts = {{"raw", 0}};
  EXPECT_FALSE(insight(insightCards(none, {}, InterfaceLocale::EnglishUS), "mode"));
}

TEST(InsightsModel, StreaksSayWhereTheCurrentRunStands) {
  const auto now = SysClock::now();
  struct Case {
    const char* name;
    std::vector<int> daysAgo;  // days with a dictation
    std::optional<std::string> title, detail;
  };
  // A streak needs two days in a row, and the current run is still open if it ended yesterday:
  // days 1 to 4 back make four, so dictating today would be day 5. With days 3 and 4 back the run
  // is over. Today alone after an older run of two counts as day 1.
  const std::vector<Case> cases = {
      {"a single day is no streak", {0, 5}, std::nullopt, std::nullopt},
      {"today starts a new run", {0, 5, 6}, "Longest streak: 2 days", "Today is day 1 of a new one."},
      {"today carries the run on", {0, 1, 2}, "Longest streak: 3 days", "You're on day 3 of the current one."},
      {"four days ending yesterday",
       {1, 2, 3, 4},
       "Longest streak: 4 days",
       "Dictate today for day 5 of the current one."},
      {"nothing yesterday or today", {3, 4}, "Longest streak: 2 days", "Dictate today to start a new one."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StatsSnapshot s;
    s.asOf = now;
    for (int d : c.daysAgo) s.dailyActivity[StatsStore::dayKey(daysAgo(now, d))] = 2;
    std::optional<InsightCard> streak = insight(insightCards(s, {}, InterfaceLocale::EnglishUS), "streak");
    // Whether there is a card is compared first; only then are title and detail read, which are
    // empty for the case without a streak.
    ASSERT_EQ(streak.has_value(), c.title.has_value());
    if (!streak) continue;
    EXPECT_EQ(streak->title, *c.title);
    EXPECT_EQ(streak->detail, *c.detail);
    EXPECT_EQ(streak->tint, Tint::of(Swatch::clay));
  }
  EXPECT_EQ(daysText(1, InterfaceLocale::EnglishUS), "1 day");
  EXPECT_EQ(daysText(1200, InterfaceLocale::EnglishUS), "1,200 days");
}

TEST(InsightsModel, TheCardsComeInOrderAndTheRowStacksWhenNarrow) {
  const auto now = SysClock::now();
  // Each of the three cards gets just what it needs: 300 wpm against the assumed 40 for the speed,
  // one counted mode, and today with yesterday for a streak of two.
  StatsSnapshot s = speaking(3000, 600);
  s.asOf = now;
  s.modeCounts = {{"Email", 3}};
  s.dailyActivity = {{StatsStore::dayKey(now), 1}, {StatsStore::dayKey(daysAgo(now, 1)), 1}};
  const auto cards = insightCards(s, {}, InterfaceLocale::EnglishUS);
  std::vector<std::string> ids;
  for (const auto& c : cards) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"speed", "mode", "streak"}));
  // No cards give no row at all and not an empty one, so a caller has to check for null before
  // adding it to a layout.
  EXPECT_EQ(insightsRow({}, nullptr), nullptr);

  QWidget host;
  auto* column = new QVBoxLayout(&host);
  // The cast is not checked at run time: it relies on insightsRow building a FittingRow whenever
  // there are cards.
  auto* row = static_cast<FittingRow*>(insightsRow(cards, &host));
  column->addWidget(row);
  host.resize(900, 200);
  host.show();
  QApplication::processEvents();
  EXPECT_TRUE(row->isSideBySide());
  auto* speed = row->findChild<QWidget*>(QStringLiteral("insight-speed"));
  ASSERT_TRUE(speed);
  EXPECT_EQ(speed->accessibleName().toStdString(), cards[0].title + ". " + cards[0].detail);
  // Three cards of 210 make 630, and two gaps of 8 bring that to 646, so at 500 they have to
  // stack. The row's minimum width must allow this as well, or the window could not be made narrow
  // enough to get there.
  host.resize(500, 200);
  QApplication::processEvents();
  EXPECT_FALSE(row->isSideBySide()) << "three cards of 210 need 646 points";
  EXPECT_LE(row->minimumSizeHint().width(), 500);
}

TEST(StatsCardView, TheTitleIsAHeadingAndTheAccessoryKeepsItsDistance) {
  // Null is a valid accessory and stays null, so a card without one has no empty label in its
  // place.
  StatsCard alone(QStringLiteral("Days you dictated"), nullptr, new QWidget);
  EXPECT_EQ(alone.accessory(), nullptr);
  QAccessibleInterface* heading = QAccessible::queryAccessibleInterface(alone.titleLabel());
  ASSERT_TRUE(heading);
  EXPECT_EQ(heading->role(), QAccessible::Heading);
  EXPECT_EQ(heading->text(QAccessible::Name), QStringLiteral("Days you dictated"));

  auto* accessory = new QLabel(QStringLiteral("last 16 weeks"));
  // The title is too long for a card of 320, so it has to give way instead of running into the
  // accessory. The card becomes the accessory's parent and with that its owner.
  StatsCard card(QStringLiteral("A title long enough to press against what stands at its end"), accessory, new QWidget);
  card.resize(320, 200);
  card.show();
  QApplication::processEvents();
  EXPECT_EQ(accessory->parentWidget(), &card);
  EXPECT_GE(accessory->geometry().left() - card.titleLabel()->geometry().right(), ChartSize::cardAccessoryGap);
}

TEST(StatsMenuModel, ItemsFollowTheCountersAndTheResetMessageTheSpeed) {
  struct Case {
    int64_t count;
    bool measured;
    const char* first;
    bool resettable;
  };
  // There is something to reset as soon as either a dictation was counted or a speed was measured;
  // the last case has only the speed. The first item's wording depends on the speed alone.
  for (const auto& c : {Case{0, false, "Take the Typing Speed Test\u2026", false},
                        Case{3, false, "Take the Typing Speed Test\u2026", true},
                        Case{0, true, "Retake the Typing Speed Test\u2026", true}}) {
    SCOPED_TRACE(c.count);
    const auto items = statsMenuItems(c.count, c.measured);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].title, c.first);
    EXPECT_EQ(items[1].action, StatsMenuItem::Action::Divider);
    EXPECT_EQ(items[2].title, "Reset Statistics\u2026");
    EXPECT_TRUE(items[2].destructive);
    EXPECT_EQ(items[2].enabled, c.resettable);
  }
  // With a measured speed the reset changes time saved as well, since that is worked out from the
  // typing speed; without one, time saved is listed among the things kept.
  EXPECT_EQ(
      resetStatisticsMessage(true, InterfaceLocale::EnglishUS),
      "This clears dictation counts, streaks, the weekly chart, the app and mode breakdowns and your typing speed, "
      "so time saved goes back to assuming ~40 wpm. Words dictated and History are kept.");
  EXPECT_EQ(resetStatisticsMessage(false, InterfaceLocale::EnglishUS),
            "This clears dictation counts, streaks, the weekly chart and the app and mode breakdowns. Words dictated, "
            "time saved and History are kept.");

  int resets = 0, tests = 0;
  ObserverToken token(
      NotificationCenter::defaultCenter(),
      NotificationCenter::defaultCenter().addObserver(kStartTypingSpeedTest, [&](const Notification&) { ++tests; }));
  StatsMoreMenu menu(0, false, [&] { ++resets; });
  EXPECT_EQ(menu.accessibleName(), QStringLiteral("Statistics options"));
  // choose() follows the same rule as the menu shown: a disabled item does nothing, even when its
  // action is asked for directly.
  menu.choose(StatsMenuItem::Action::Reset);
  EXPECT_EQ(resets, 0) << "nothing to clear: the item is disabled";
  menu.choose(StatsMenuItem::Action::TypingTest);
  EXPECT_EQ(tests, 1);
  // Updates the existing menu, after which the same call goes through. The earlier refusal has
  // left no trace in the count.
  menu.setCounts(1, false);
  menu.choose(StatsMenuItem::Action::Reset);
  EXPECT_EQ(resets, 1);
}

TEST(ActivitySpoken, ChartBarsRowsAndTheHeatmapAreNamed) {
  const auto now = SysClock::now();
  const auto chart = weeklyChart(weeklySnapshot(3, now), 12, InterfaceLocale::EnglishUS);
  ASSERT_EQ(chart.bars.size(), 3u);
  EXPECT_EQ(chart.spokenTitle, "Time saved per week, last 3 weeks");
  EXPECT_EQ(chart.bars[2].spokenLabel, "This week, so far");
  EXPECT_EQ(chart.bars[0].spokenLabel, "Week of " + chart.bars[0].label);
  EXPECT_EQ(chart.bars[0].spokenValue, "8m saved");
  EXPECT_EQ(chart.spokenAverage, std::optional<std::string>("Average 8m a week"));
  StatsSnapshot late = weeklySnapshot(3, now);
  late.dailyActivity[StatsStore::dayKey(daysAgo(now, 42))] = 2;
  late.dailyTotalsCompleteFrom = now;
  EXPECT_NE(weeklyChart(late, 12, InterfaceLocale::EnglishUS).bars[0].spokenLabel.find(", partly recorded"),
            std::string::npos);

  // The 0.25 is the share that is read as 25%; the 0.5 after it does not appear in the spoken
  // text.
  StatsSnapshot::AppShare mail{"org.gnome.Evolution", "Mail", 1, 0.25, 0.5};
  EXPECT_EQ(appRowSpokenText(mail, InterfaceLocale::EnglishUS), "Mail, 25% of dictations, 1 in all");

  // A grid of two weeks: nine past days, five of them active, five days still to come.
  StatsSnapshot s;
  s.asOf = now;
  std::vector<std::vector<StatsSnapshot::HeatDay>> columns(2);
  // Day i lies 8 − i days back, so i = 8 is today and the five after it are still to come. Of the
  // nine past days the even ones, 0, 2, 4, 6 and 8, have a dictation, which makes five.
  for (int i = 0; i < 14; ++i) {
    StatsSnapshot::HeatDay d;
    d.date = daysAgo(now, 8 - i);
    d.isFuture = i > 8;
    d.count = (!d.isFuture && i % 2 == 0) ? 1 : 0;
    columns[static_cast<size_t>(i / 7)].push_back(d);
  }
  // The streaks come from these entries and not from the squares: today stands alone, which gives
  // 1, and the days 20 and 21 back form the longest run of 2.
  s.dailyActivity = {{StatsStore::dayKey(now), 1},
                     {StatsStore::dayKey(daysAgo(now, 20)), 3},
                     {StatsStore::dayKey(daysAgo(now, 21)), 3}};
  EXPECT_EQ(heatmapSummary(s, columns, InterfaceLocale::EnglishUS),
            "You dictated on 5 of the last 9 days. Current streak 1 day, longest 2 days.");
}

// The statistics as a Swedish interface shows them, from the build's catalogue: counts take
// their Swedish forms, the numbers keep the page's locale and a sentence's values stay in order.
class SwedishStatisticsTest : public ::testing::Test {
 protected:
  // The interface language is shared by the whole process, so it has to go back to English after
  // each test; the other tests compare English texts.
  void SetUp() override { interface_text::use("sv", DORVU_CATALOGUE_FOLDER); }
  void TearDown() override { interface_text::use("en", {}); }
};

TEST_F(SwedishStatisticsTest, CountsWeekdaysAndSentencesReadInSwedish) {
  const auto sv = InterfaceLocale::SwedishSE;
  struct Count {
    int64_t days;
    std::string text;
  };
  // The larger number goes through groupedInteger, so the test checks the word form and does not
  // fix which separator the Swedish grouping uses.
  for (const auto& [days, text] :
       {Count{1, "1 dag"}, Count{2, "2 dagar"}, Count{1200, groupedInteger(1200, sv) + " dagar"}})
    EXPECT_EQ(daysText(days, sv), text) << days;
  EXPECT_EQ(wordsText(1, sv), "1 ord");
  EXPECT_EQ(weekdayLabels(2), (std::vector<std::string>{"m\u00E5n", "", "ons", "", "fre", "", "s\u00F6n"}));
  EXPECT_EQ(TypingSpeedTest::comparisonText(60, sv),
            "Det \u00E4r 50 % snabbare \u00E4n en genomsnittlig skribent (~40 ord/min).");
  StatsSnapshot::AppShare mail{"org.gnome.Evolution", "Mail", 1200, 0.25, 0.5};
  EXPECT_EQ(appRowSpokenText(mail, sv), "Mail, 25% av dikteringarna, " + groupedInteger(1200, sv) + " totalt");

  const auto now = SysClock::now();
  StatsSnapshot s;
  s.asOf = now;
  std::vector<std::vector<StatsSnapshot::HeatDay>> columns(1);
  // Three days ending today, of which only the last has a dictation. The sentence then holds 1, 3,
  // 1 and 1, and the 3 shows whether the first two values were swapped in translation.
  for (int i = 0; i < 3; ++i) {
    StatsSnapshot::HeatDay d;
    d.date = daysAgo(now, 2 - i);
    d.count = i == 2 ? 1 : 0;
    columns[0].push_back(d);
  }
  s.dailyActivity = {{StatsStore::dayKey(now), 1}};
  // The active days, the days shown, then both streaks: four values in their places.
  EXPECT_EQ(heatmapSummary(s, columns, sv),
            "Du dikterade p\u00E5 1 av 3 dagar. Nuvarande svit 1 dag, l\u00E4ngsta 1 dag.");
  // A day's label: its date in Swedish words, then what it held.
  const std::string date = s.calendar.format(
      std::chrono::duration<double>(columns[0][0].date.time_since_epoch()).count(), "EEEEMMMd", "sv_SE", true);
  EXPECT_EQ(heatDayText(s, columns[0][0], sv), date + ": ingen diktering");
  EXPECT_EQ(date.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << "Swedish dates are lower case";
}

TEST_F(SwedishStatisticsTest, TheInsightsAndTheMenuSpeakSwedish) {
  const auto sv = InterfaceLocale::SwedishSE;
  // The same 300 against 60 as in the English test, so only the words and the decimal comma may
  // differ.
  StatsSnapshot measured = speaking(3000, 600);
  measured.measuredTypingWPM = 60;
  const auto speed = insight(insightCards(measured, {}, sv), "speed");
  ASSERT_TRUE(speed);
  EXPECT_EQ(speed->title, "5,0\u00D7 snabbare \u00E4n du skriver");
  EXPECT_EQ(speed->detail, "Du talar 300 ord/min och skriver 60.");
  const auto items = statsMenuItems(3, true);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].title, "G\u00F6r om skrivhastighetstestet\u2026");
  EXPECT_EQ(items[2].title, "Nollst\u00E4ll statistiken\u2026");
  EXPECT_NE(resetStatisticsMessage(true, sv).find("~40 ord/min"), std::string::npos);
}

TEST(ActivitySpoken, APointedDayTellsWordsAndTimeSavedWhereTheyAreComplete) {
  const auto now = SysClock::now();
  const auto today = StatsStore::dayKey(now);
  StatsSnapshot s;
  s.asOf = now;
  s.dailyActivity[today] = 3;
  s.dailyWords[today] = 400;
  s.dailySeconds[today] = 120;
  s.dailyTotalsCompleteFrom = daysAgo(now, 30);
  StatsSnapshot::HeatDay day{*StatsStore::parseDayKey(today), 3, 4, false};
  // Formatted with the calendar and the pattern that the label is expected to use, so the test
  // holds on whatever day it runs.
  const std::string date =
      s.calendar.format(std::chrono::duration<double>(day.date.time_since_epoch()).count(), "EEEEMMMd", "en_US", true);
  struct Case {
    const char* name;
    std::function<void(StatsSnapshot&, StatsSnapshot::HeatDay&)> change;
    std::string text;
  };
  // 400 words at the assumed 40 wpm take 600 s to type; spoken in 120 s they save 480 s, or 8
  // minutes. With 599.5 s only half a second is left and the saving goes unmentioned. Where the
  // totals are incomplete or no words are recorded, the label falls back to the number of
  // dictations.
  const std::vector<Case> cases = {
      {"words and the time they saved", [](StatsSnapshot&, StatsSnapshot::HeatDay&) {}, date + ": 400 words, 8m saved"},
      {"no dictation", [](StatsSnapshot&, StatsSnapshot::HeatDay& d) { d.count = 0; }, date + ": no dictation"},
      {"before the totals were complete",
       [now](StatsSnapshot& x, StatsSnapshot::HeatDay&) { x.dailyTotalsCompleteFrom = now + std::chrono::hours(48); },
       date + ": 3 dictations"},
      {"no words recorded", [&](StatsSnapshot& x, StatsSnapshot::HeatDay&) { x.dailyWords.erase(today); },
       date + ": 3 dictations"},
      {"a saving under a second", [&](StatsSnapshot& x, StatsSnapshot::HeatDay&) { x.dailySeconds[today] = 599.5; },
       date + ": 400 words"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes copies of its own, so an erased entry or a moved date does not carry over
    // into the next one.
    StatsSnapshot x = s;
    StatsSnapshot::HeatDay d = day;
    c.change(x, d);
    EXPECT_EQ(heatDayText(x, d, InterfaceLocale::EnglishUS), c.text);
  }
}

TEST(ActivityMotion, BarsMoveFromThePreviousViewOnlyWhenAsked) {
  const auto now = SysClock::now();
  ActivityInputs first{weeklySnapshot(3, now), {}, {}, InterfaceLocale::EnglishUS, std::nullopt, {}, false};
  first.snapshot.appCounts = {{"org.kde.kate", 4}};
  ActivityView before(first, nullptr);
  ASSERT_EQ(before.weeklyMinutes().size(), 3u);
  // Bars are measured against the most used application, so a single one fills the whole length.
  EXPECT_DOUBLE_EQ(before.appBars().at("org.kde.kate"), 1);
  EXPECT_TRUE(before.findChildren<QVariantAnimation*>().empty()) << "the first drawing stands still";

  ActivityInputs second = first;
  const auto key = StatsStore::dayKey(now);
  // More words today raise this week's saving from 8 minutes to 800 / 40 − 2 = 18, so the weekly
  // chart has a bar to move as well as the applications card.
  second.snapshot.dailyWords[key] = 800;
  second.snapshot.appCounts = {{"org.kde.kate", 4}, {"firefox", 16}};
  second.animate = true;
  // The earlier view is handed in as the place to start from, so it has to be alive while this one
  // is built.
  ActivityView moving(second, &before);
  EXPECT_FALSE(moving.findChildren<QVariantAnimation*>().empty());
  // 4 against the largest count of 16 gives 0.5, which is the square root of the ratio and not the
  // plain 0.25. An application used little thus keeps a bar that can be seen.
  EXPECT_DOUBLE_EQ(moving.appBars().at("org.kde.kate"), 0.5);

  second.animate = false;
  // Same figures and same earlier view, with only the flag changed, so the flag alone decides
  // whether anything moves.
  ActivityView still(second, &before);
  EXPECT_TRUE(still.findChildren<QVariantAnimation*>().empty()) << "reduced motion, or a picture";
}

// A year of dictation, as a steady user leaves it.
StatsSnapshot sampleYear(SysClock::time_point now) {
  // The seed is fixed and the numbers are taken with a plain remainder, so each run draws the same
  // sequence with any standard library. The dates still move with today. Adding or removing a draw
  // shifts all the values after it.
  std::mt19937 rng(5);
  StatsSnapshot s;
  s.asOf = now;
  s.firstWeekday = 2;
  for (int d = 0; d < 365; ++d) {
    // Leaves out about one day in five, which gives the heatmap gaps and the streaks an end.
    if (rng() % 5 == 0) continue;
    const auto key = StatsStore::dayKey(daysAgo(now, d));
    const int64_t count = 1 + static_cast<int64_t>(rng() % 24);
    s.dailyActivity[key] = count;
    // Between 30 and 69 words a dictation, and below between 10 and 21 seconds each, both scaled
    // by the day's count.
    s.dailyWords[key] = count * (30 + static_cast<int64_t>(rng() % 40));
    s.dailySeconds[key] = static_cast<double>(count) * (10 + rng() % 12);
    // The totals grow with the daily entries, so the key figures and the charts on one page tell
    // the same story.
    s.dictationCount += count;
    s.totalWords += s.dailyWords[key];
    s.totalDictationSeconds += s.dailySeconds[key];
  }
  s.dailyTotalsCompleteFrom = daysAgo(now, 400);
  s.measuredTypingWPM = 52;
  s.appCounts = {{"org.mozilla.Thunderbird", 820},
                 {"com.slack.Slack", 610},
                 {"org.kde.kate", 240},
                 {"org.gnome.TextEditor", 35},
                 {"firefox", 3}};
  s.modeCounts = {{"Email", 980}, {"Raw", 610}, {"Cleanup", 118}};
  s.appNames = {{"org.mozilla.Thunderbird", "Thunderbird"},
                {"com.slack.Slack", "Slack"},
                {"org.kde.kate", "Kate"},
                {"org.gnome.TextEditor", "Text Editor"},
                {"firefox", "Firefox"}};
  return s;
}

class ActivityPictures : public ::testing::TestWithParam<Appearance> {
 protected:
  // Runs before each test body, so the pages are built in the wanted appearance. Afterwards it
  // goes back to light, as the theme outlives the test.
  void SetUp() override { Theme::shared().setAppearance(GetParam()); }
  void TearDown() override { Theme::shared().setAppearance(Appearance::Light); }
};

TEST_P(ActivityPictures, AYearOfStatisticsAndNone) {
  const auto now = SysClock::now();
  // A new user's first week: one application used so far.
  StatsSnapshot firstWeek = weeklySnapshot(1, now);
  // The weekly sample counts 3 dictations for one week, and the single application accounts for
  // all of them.
  firstWeek.appCounts = {{"org.kde.kate", 3}};
  firstWeek.appNames = {{"org.kde.kate", "Kate"}};
  // In English, and in Swedish with its own numbers and longer words.
  for (const char* language : {"en", "sv"})
    for (const auto& [name, snapshot] :
         {std::pair{"statistics", sampleYear(now)}, std::pair{"statistics-empty", StatsSnapshot{}},
          std::pair{"statistics-first-week", firstWeek}}) {
      const bool swedish = std::string_view(language) == "sv";
      // Switched before the page is built, because the widgets get their texts while they are
      // being made.
      interface_text::use(language, DORVU_CATALOGUE_FOLDER);
      const InterfaceLocale locale = swedish ? InterfaceLocale::SwedishSE : InterfaceLocale::EnglishUS;
      QWidget page;
      auto* column = new QVBoxLayout(&page);
      column->setContentsMargins(Space::xxl, Space::xxl, Space::xxl, Space::xxl);
      column->setSpacing(Space::xxl);
      column->addWidget(new OverviewStats(snapshot, locale, &page));
      std::vector<TimePoint> opened;
      auto* activity = new ActivityView(
          ActivityInputs{
              snapshot, {}, {StatsStore::dayKey(now)}, locale, std::nullopt, [&](TimePoint d) { opened.push_back(d); }},
          nullptr, &page);
      column->addWidget(activity);
      // Takes the full height the contents ask for, so the picture holds the whole page and text
      // is not cut merely because the window is too low.
      page.resize(860, page.sizeHint().height());
      page.show();
      QApplication::processEvents();
      // With no dictations at all the activity view builds none of its cards. Each lookup
      // therefore has to be null exactly when the snapshot is empty.
      const bool empty = snapshot.dictationCount == 0;
      EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("weeklySavedCard")) == nullptr, empty);
      EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("heatmapCard")) == nullptr, empty);
      EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("topAppsCard")) == nullptr, empty);
      // The comparison with an empty list prints the texts that do not fit when it fails. The
      // Swedish words are longer, so they are the likelier ones to run out of room.
      EXPECT_EQ(test::cutTexts(&page), std::vector<std::string>{}) << language << " " << name;
      test::saveViewPicture(&page, QString::fromUtf8(name) + (swedish ? "-sv" : ""),
                            Theme::shared().color(Swatch::canvas));
      interface_text::use("en", {});
    }
}

// Runs each test of the suite once in light and once in dark.
INSTANTIATE_TEST_SUITE_P(Appearances, ActivityPictures, ::testing::Values(Appearance::Light, Appearance::Dark));

class TypingSpeedTestPictures : public ::testing::TestWithParam<Appearance> {
 protected:
  void SetUp() override { Theme::shared().setAppearance(GetParam()); }
  void TearDown() override { Theme::shared().setAppearance(Appearance::Light); }
};

TEST_P(TypingSpeedTestPictures, HalfwayWithASlip) {
  for (const char* language : {"en", "sv"}) {
    const bool swedish = std::string_view(language) == "sv";
    interface_text::use(language, DORVU_CATALOGUE_FOLDER);
    TestWorld w;
    TypingSpeedTestView sheet(w.services(), swedish ? InterfaceLocale::SwedishSE : InterfaceLocale::EnglishUS);
    sheet.show();
    // One letter is wrong, the i in "briwn". The comparison goes by position, so the letters after
    // it are right again and only that one should be underlined. The sentence is left unfinished,
    // which keeps the attempt running.
    QTest::keyClicks(sheet.field(), QStringLiteral("The quick briwn fox jumps"));
    w.wait(4.2);
    EXPECT_TRUE(sheet.test().timing());
    EXPECT_NE(sheet.sentenceLabel()->text().indexOf(QStringLiteral("underline")), -1);
    test::saveViewPicture(&sheet, swedish ? "typing-speed-test-sv" : "typing-speed-test",
                          Theme::shared().color(Swatch::canvas));
    interface_text::use("en", {});
  }
}

INSTANTIATE_TEST_SUITE_P(Appearances, TypingSpeedTestPictures, ::testing::Values(Appearance::Light, Appearance::Dark));

}  // namespace
}  // namespace dorvu::ui

int main(int argc, char** argv) {
  // Has to come before QApplication, which picks its platform plugin when it is constructed. The
  // offscreen one lets the tests show and draw widgets on a machine without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Needs the application object, since Qt's fonts are not available before it, and has to come
  // before the tests, which measure and draw text in the theme's fonts.
  dorvu::ui::Theme::shared().loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
