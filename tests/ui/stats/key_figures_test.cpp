// The four key figures' changes over the last seven days: when each is shown, with which sign and
// direction, and how the cards draw and read them.
#include <QLabel>
#include <gtest/gtest.h>

#include "storage/stats_snapshot.h"
#include "storage/stats_store.h"
#include "ui/home/locale_text.h"
#include "ui/stats/overview_stats.h"

namespace dorvu::ui {
namespace {

using SysClock = std::chrono::system_clock;

SysClock::time_point daysBack(SysClock::time_point now, int days) { return now - std::chrono::hours(24 * days); }

struct Period {
  int64_t dictations = 0, words = 0;
  double seconds = 0;
};

// The last seven days' work today, everything before it twenty days back.
StatsSnapshot snapshotOf(Period week, Period earlier, bool complete, SysClock::time_point now) {
  StatsSnapshot s;
  s.asOf = now;
  for (const auto& [days, p] : {std::pair{0, week}, std::pair{20, earlier}}) {
    if (p.dictations == 0 && p.words == 0 && p.seconds == 0) continue;
    const auto key = StatsStore::dayKey(daysBack(now, days));
    s.dailyActivity[key] = p.dictations;
    s.dailyWords[key] = p.words;
    s.dailySeconds[key] = p.seconds;
  }
  s.dictationCount = week.dictations + earlier.dictations;
  s.totalWords = week.words + earlier.words;
  s.totalDictationSeconds = week.seconds + earlier.seconds;
  // Daily words and seconds were recorded from well before the window, or only from two days ago.
  s.dailyTotalsCompleteFrom = daysBack(now, complete ? 60 : 2);
  return s;
}

TEST(KeyFigureDeltas, EachFigureShowsItsChangeOnlyWhereItSaysSomething) {
  using O = std::optional<std::string>;
  struct Case {
    const char* name;
    Period week, earlier;
    bool complete;
    O saved, words, dictations, pace;
    bool paceDown = false;
  };
  const Case cases[] = {
      // 200 wpm this week against 120 before; 12 minutes saved of the 32.
      {"more, and faster", {10, 600, 180}, {30, 1200, 600}, true, "+12m", "+600", "+10", "+80"},
      // 60 wpm against 120: slower, with the minus sign and the down direction.
      {"fewer, and slower", {2, 150, 150}, {20, 2000, 1000}, true, "+1m", "+150", "+2", "\u221260", true},
      {"the same pace is no change", {5, 240, 120}, {5, 240, 120}, true, "+4m", "+240", "+5", std::nullopt},
      // Words and seconds not yet recorded over the whole window: only the dictations can tell.
      {"incomplete daily totals",
       {10, 600, 180},
       {30, 1200, 600},
       false,
       std::nullopt,
       std::nullopt,
       "+10",
       std::nullopt},
      // Everything counted lies in the window: the figures themselves are the change.
      {"no earlier period", {10, 600, 180}, {}, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"nothing in the window", {}, {30, 1200, 600}, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  const auto now = SysClock::now();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto figures = overviewFigures(snapshotOf(c.week, c.earlier, c.complete, now), InterfaceLocale::EnglishUS);
    ASSERT_EQ(figures.size(), 4u);
    EXPECT_EQ(figures[0].delta, c.saved);
    EXPECT_EQ(figures[1].delta, c.words);
    EXPECT_EQ(figures[2].delta, c.dictations);
    EXPECT_EQ(figures[3].delta, c.pace);
    EXPECT_EQ(figures[3].deltaIsDown, c.paceDown);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(figures[size_t(i)].deltaIsDown) << figures[size_t(i)].label;
  }
}

TEST(KeyFigureDeltas, SignedCountsCarryTheirSign) {
  const auto en = InterfaceLocale::EnglishUS;
  const std::pair<int64_t, std::string> cases[] = {
      {1, "+1"}, {42, "+42"}, {1200, "+1,200"}, {-3, "\u22123"}, {-1200, "\u22121,200"}, {0, "0"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(signedCountText(value, en), text) << value;
  // The Swedish grouping with the same signs; never the hyphen-minus.
  const auto sv = InterfaceLocale::EnglishSE;
  EXPECT_EQ(signedCountText(1200, sv), "+" + groupedInteger(1200, sv));
  EXPECT_EQ(signedCountText(-1200, sv), "\u2212" + groupedInteger(1200, sv));
  EXPECT_EQ(signedCountText(INT64_MIN, en).substr(0, 3), "\u2212");
}

TEST(KeyFigureDeltas, TheCardsDrawTheChangeUnderTheFigureAndReadItWhole) {
  const auto now = SysClock::now();
  OverviewStats view(snapshotOf({2, 150, 150}, {20, 2000, 1000}, true, now), InterfaceLocale::EnglishUS);
  QStringList deltas, spoken;
  for (auto* card : view.findChildren<QWidget*>(QStringLiteral("keyFigure"))) {
    spoken << card->accessibleName();
    if (auto* d = card->findChild<QLabel*>(QStringLiteral("keyFigureDelta"))) deltas << d->text();
  }
  EXPECT_EQ(deltas, (QStringList{"+1m", "+150", "+2", QString::fromUtf8("\u221260")}));
  ASSERT_EQ(spoken.size(), 4);
  EXPECT_EQ(spoken[1].toStdString(), "words dictated: 2,150, +150 in the last 7 days");
  EXPECT_EQ(spoken[3].toStdString(), "wpm speaking: 112 words per minute, \u221260 in the last 7 days");

  // Without a change the line is blank, so the cards stay level, and nothing more is read.
  OverviewStats alone(snapshotOf({10, 600, 180}, {}, true, now), InterfaceLocale::EnglishUS);
  for (auto* card : alone.findChildren<QWidget*>(QStringLiteral("keyFigure"))) {
    auto* d = card->findChild<QLabel*>(QStringLiteral("keyFigureDelta"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->text(), QStringLiteral(" "));
    EXPECT_EQ(card->accessibleName().indexOf(QStringLiteral("7 days")), -1) << card->accessibleName().toStdString();
  }
}

}  // namespace
}  // namespace dorvu::ui
