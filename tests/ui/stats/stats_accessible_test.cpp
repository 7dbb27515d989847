// What a screen reader reaches in the painted statistics: each past day of the heatmap and each
// bar of the weekly chart as an element of its own, with the words a person pointing at it reads,
// and the days that have history opened by the press action.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <gtest/gtest.h>

#include "storage/stats_snapshot.h"
#include "storage/stats_store.h"
#include "ui/stats/activity_view.h"

namespace dorvu::ui {
namespace {

using SysClock = std::chrono::system_clock;

// Steps back in blocks of 24 hours, not calendar days, so across a clock change the time of day
// moves by an hour.
SysClock::time_point daysBefore(SysClock::time_point now, int days) { return now - std::chrono::hours(24 * days); }

// Three weeks of dictations, a day each week, the newest today.
StatsSnapshot threeWeeks(SysClock::time_point now) {
  // The totals set after the loop are the sums of the daily entries and have to be changed with
  // them: 3 + 4 + 5 = 12 dictations, 3 × 400 = 1200 words and 3 × 120 = 360 seconds.
  StatsSnapshot s;
  s.asOf = now;
  s.firstWeekday = 2;
  for (int w = 0; w < 3; ++w) {
    const auto key = StatsStore::dayKey(daysBefore(now, 7 * w));
    s.dailyActivity[key] = 3 + w;
    s.dailyWords[key] = 400;
    s.dailySeconds[key] = 120;
  }
  s.dictationCount = 12;
  s.totalWords = 1200;
  s.totalDictationSeconds = 360;
  // Sixty days reaches well behind the oldest entry, 14 days back, so no week in the sample counts
  // as partly recorded.
  s.dailyTotalsCompleteFrom = daysBefore(now, 60);
  return s;
}

// Compares the accessible children one by one with the model's own list of days. Only today is
// given as a day with history, so exactly one child may be a button with an action; the others are
// plain text.
TEST(StatsAccessible, EachPastDayOfTheHeatmapIsAnElementAndDaysWithHistoryOpen) {
  const auto now = SysClock::now();
  const StatsSnapshot s = threeWeeks(now);
  std::vector<TimePoint> opened;
  const std::string today = StatsStore::dayKey(now);
  ActivityView view(
      ActivityInputs{
          s, {}, {today}, InterfaceLocale::EnglishUS, std::nullopt, [&](TimePoint d) { opened.push_back(d); }},
      nullptr);
  view.resize(900, 900);
  view.show();
  auto* grid = view.findChild<QWidget*>(QStringLiteral("heatmapGrid"));
  ASSERT_TRUE(grid);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(grid);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->text(QAccessible::Name).toStdString(), heatmapSummary(s, s.heatWeeks(16), InterfaceLocale::EnglishUS));

  // Flattened week by week in the model's order, because child i is compared with past[i] from
  // here on.
  std::vector<StatsSnapshot::HeatDay> past;
  for (const auto& week : s.heatWeeks(16))
    for (const auto& d : week)
      if (!d.isFuture) past.push_back(d);
  ASSERT_EQ(a->childCount(), int(past.size())) << "the days to come are left out";
  // Accessible rectangles are in screen coordinates, so the grid's rectangle is mapped to the
  // screen before the two are compared.
  const QRect gridOnScreen(grid->mapToGlobal(QPoint(0, 0)), grid->size());
  int openable = 0;
  for (int i = 0; i < a->childCount(); ++i) {
    QAccessibleInterface* day = a->child(i);
    ASSERT_TRUE(day);
    SCOPED_TRACE(day->text(QAccessible::Name).toStdString());
    EXPECT_EQ(day->parent(), a);
    EXPECT_EQ(a->indexOfChild(day), i);
    EXPECT_EQ(a->child(i), day) << "the same element each time";
    EXPECT_EQ(day->text(QAccessible::Name).toStdString(), heatDayText(s, past[size_t(i)], InterfaceLocale::EnglishUS));
    EXPECT_TRUE(gridOnScreen.contains(day->rect())) << "on the grid";
    // The way back from a point to a child: the centre of each day's rectangle has to hit that
    // same day, as a screen reader does when it follows the pointer.
    EXPECT_EQ(a->childAt(day->rect().center().x(), day->rect().center().y()), day);
    const bool opens = StatsStore::dayKey(past[size_t(i)].date) == today;
    EXPECT_EQ(day->role(), opens ? QAccessible::Button : QAccessible::StaticText);
    auto* action = day->actionInterface();
    EXPECT_EQ(action != nullptr, opens);
    if (!action) continue;
    ++openable;
    EXPECT_EQ(action->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    EXPECT_EQ(action->localizedActionDescription(QAccessibleActionInterface::pressAction()),
              QStringLiteral("Shows that day in History"));
    action->doAction(QAccessibleActionInterface::pressAction());
    // Asserted before opened[0] is read. One press must make exactly one call, and no other day
    // adds to the list.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(StatsStore::dayKey(opened[0]), today);
  }
  // Without this count the test would also pass if no day offered an action, since the loop skips
  // those.
  EXPECT_EQ(openable, 1);
}

TEST(StatsAccessible, EachBarOfTheWeeklyChartIsAnElementWithItsWeekAndSaving) {
  const auto now = SysClock::now();
  const StatsSnapshot s = threeWeeks(now);
  ActivityView view(ActivityInputs{s, {}, {}, InterfaceLocale::EnglishUS, std::nullopt, {}}, nullptr);
  view.resize(900, 900);
  view.show();
  auto* chart = view.findChild<QWidget*>(QStringLiteral("weeklyChart"));
  ASSERT_TRUE(chart);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(chart);
  ASSERT_TRUE(a);
  // Built from the same snapshot, number of weeks and locale as the view, so names and values can
  // be compared bar by bar.
  const WeeklyChart model = weeklyChart(s, 12, InterfaceLocale::EnglishUS);
  EXPECT_EQ(a->text(QAccessible::Name).toStdString(), model.spokenTitle);
  ASSERT_EQ(a->childCount(), int(model.bars.size()));
  // One less than the leftmost screen position expected, so that a first bar standing at 0 still
  // passes.
  int previousLeft = -1;
  for (int i = 0; i < a->childCount(); ++i) {
    QAccessibleInterface* bar = a->child(i);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->text(QAccessible::Name).toStdString(), model.bars[size_t(i)].spokenLabel);
    EXPECT_EQ(bar->text(QAccessible::Value).toStdString(), model.bars[size_t(i)].spokenValue);
    EXPECT_FALSE(bar->actionInterface()) << "a bar opens nothing";
    EXPECT_GT(bar->rect().left(), previousLeft) << "the weeks from left to right";
    previousLeft = bar->rect().left();
  }
}

}  // namespace
}  // namespace dorvu::ui
