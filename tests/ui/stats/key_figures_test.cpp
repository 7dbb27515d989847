// The four key figures' changes over the last seven days: when each is shown, with which sign and
// direction, and how the cards draw and read them.
#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

#include "storage/stats_snapshot.h"
#include "storage/stats_store.h"
#include "ui/home/locale_text.h"
#include "ui/kit/theme.h"
#include "ui/kit/tokens.h"
#include "ui/kit/widgets.h"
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
  const auto sv = InterfaceLocale::SwedishSE;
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

QColor inkOf(const QWidget* w) { return w->palette().color(QPalette::WindowText); }

// The two greys of a card: its name in the secondary grey, " in 7 days" in the tertiary; a rise in
// the statistics' sage and a fall in the secondary grey; the time saved tinted sage.
TEST(KeyFigureCards, TheNamesChangesAndWindowTakeTheirColours) {
  const auto now = SysClock::now();
  const auto& theme = Theme::shared();
  OverviewStats view(snapshotOf({2, 150, 150}, {20, 2000, 1000}, true, now), InterfaceLocale::EnglishUS);
  const auto cards = view.findChildren<QWidget*>(QStringLiteral("keyFigure"));
  ASSERT_EQ(cards.size(), 4);
  for (auto* card : cards) {
    auto* label = card->findChild<QLabel*>(QStringLiteral("keyFigureLabel"));
    ASSERT_TRUE(label);
    EXPECT_EQ(inkOf(label), theme.color(Swatch::inkSecondary));
    auto* window = card->findChild<QLabel*>(QStringLiteral("keyFigureWindow"));
    ASSERT_TRUE(window);
    EXPECT_EQ(inkOf(window), theme.color(Swatch::inkTertiary));
  }
  // Words rose; the speaking speed fell by 60.
  EXPECT_EQ(inkOf(cards[1]->findChild<QLabel*>(QStringLiteral("keyFigureDelta"))), theme.color(Swatch::sage));
  EXPECT_EQ(inkOf(cards[3]->findChild<QLabel*>(QStringLiteral("keyFigureDelta"))), theme.color(Swatch::inkSecondary));
}

// Four cards side by side while each has 150 points, else two by two.
TEST(KeyFigureCards, TooNarrowForOneRowTheCardsStandTwoByTwo) {
  const auto now = SysClock::now();
  struct Case {
    int width;
    bool oneRow;
  };
  for (const Case c : {Case{900, true}, Case{4 * 150 + 3 * Space::m, true}, Case{4 * 150 + 3 * Space::m - 1, false},
                       Case{380, false}}) {
    SCOPED_TRACE(c.width);
    OverviewStats view(snapshotOf({2, 150, 150}, {20, 2000, 1000}, true, now), InterfaceLocale::EnglishUS);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(c.width, 400);
    view.show();
    QApplication::processEvents();
    const auto cards = view.findChildren<QWidget*>(QStringLiteral("keyFigure"));
    ASSERT_EQ(cards.size(), 4);
    if (c.oneRow) {
      for (auto* card : cards) EXPECT_EQ(card->y(), cards[0]->y());
      EXPECT_LT(cards[0]->x(), cards[1]->x());
      EXPECT_LT(cards[2]->x(), cards[3]->x());
    } else {
      EXPECT_EQ(cards[0]->y(), cards[1]->y());
      EXPECT_EQ(cards[2]->y(), cards[3]->y());
      EXPECT_GT(cards[2]->y(), cards[0]->y());
      EXPECT_EQ(cards[0]->x(), cards[2]->x());
      EXPECT_EQ(cards[1]->x(), cards[3]->x());
    }
    auto* row = view.findChild<QWidget*>(QStringLiteral("keyFigureRow"));
    ASSERT_TRUE(row);
    EXPECT_LE(row->minimumSizeHint().width(), 380) << "a narrow window reaches the grid";
  }
}

// Before the first dictation: the chart tile and the secondary grey; the speed line's mark in the
// chart blue or, once measured, the sage, with its text in the secondary grey and the button blue.
TEST(KeyFigureCards, TheFirstNumbersCardAndTheSpeedLine) {
  const auto& theme = Theme::shared();
  StatsSnapshot empty;
  empty.asOf = SysClock::now();
  OverviewStats first(empty, InterfaceLocale::EnglishUS);
  auto* card = first.findChild<QWidget*>(QStringLiteral("firstNumbers"));
  ASSERT_TRUE(card);
  auto* line = card->findChild<QLabel*>(QStringLiteral("firstNumbersLine"));
  ASSERT_TRUE(line);
  EXPECT_EQ(inkOf(line), theme.color(Swatch::inkSecondary));
  struct Case {
    std::optional<double> measured;
    const char* symbol;
    AdaptiveColor mark;
  };
  for (const Case& c :
       {Case{std::nullopt, "keyboard", Swatch::highlight}, Case{55.4, "checkmark.circle", Swatch::sage}}) {
    SCOPED_TRACE(c.symbol);
    StatsSnapshot s = empty;
    s.measuredTypingWPM = c.measured;
    OverviewStats view(s, InterfaceLocale::EnglishUS);
    auto* mark = view.findChild<QLabel*>(QStringLiteral("speedTestMark"));
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->pixmap().toImage(),
              symbolPixmap(c.symbol, theme.color(c.mark), 11, mark->devicePixelRatioF()).toImage());
    auto* text = view.findChild<QLabel*>(QStringLiteral("speedTestText"));
    ASSERT_TRUE(text);
    EXPECT_EQ(inkOf(text), theme.color(Swatch::inkSecondary));
  }
}

}  // namespace
}  // namespace dorvu::ui
