#include "ui/stats/insights.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "modes/mode_display.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/stats/stats_card.h"

namespace dorvu::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

Rgba rgbaOf(const AccentColor& c) {
  auto channel = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return Rgba{channel(c.red), channel(c.green), channel(c.blue), 255};
}

std::optional<InsightCard> speedInsight(const StatsSnapshot& s, InterfaceLocale locale) {
  const auto factor = s.speedFactor();
  const auto rate = s.speakingWPM();
  if (!factor || *factor < kSpeedInsightMinimum || !rate) return std::nullopt;
  InsightCard c{"speed", "hare", Tint::of(StatsColor::accent), {}, {}};
  const std::string multiplier = oneDecimalText(*factor, locale) + "\u00D7";
  if (s.measuredTypingWPM) {
    c.title = multiplier + " faster than you type";
    c.detail = "You speak " + wholeNumberText(*rate, locale) + " wpm and type " +
               wholeNumberText(*s.measuredTypingWPM, locale) + ".";
  } else {
    c.title = multiplier + " faster than typing";
    c.detail = "You speak " + wholeNumberText(*rate, locale) + " wpm. Typing is assumed at " +
               wholeNumberText(StatsSnapshot::kAverageTypistWPM, locale) + " until you take the test.";
  }
  return c;
}

std::optional<InsightCard> modeInsight(const StatsSnapshot& s, const std::vector<CustomMode>& modes,
                                       InterfaceLocale locale) {
  const auto top = StatsStore::topEntry(s.modeCounts);
  if (!top.key) return std::nullopt;
  const auto [name, accent] = ModeDisplay::forRecordedName(*top.key, modes);
  InsightCard c{"mode", "dial.medium", accent ? Tint::fixed(rgbaOf(*accent)) : Tint::of(StatsColor::chartBlue), {}, {}};
  c.title = "Mostly " + name;
  const double p = top.percent;
  c.detail = (p > 0 && p < 1 ? std::string("<1%") : wholeNumberText(p, locale) + "%") + " of your dictations.";
  return c;
}

std::optional<InsightCard> streakInsight(const StatsSnapshot& s, InterfaceLocale locale) {
  const int64_t longest = StatsStore::longestStreak(s.dailyActivity);
  if (longest < 2) return std::nullopt;
  InsightCard c{"streak", "calendar", Tint::of(Swatch::clay), "Longest streak: " + daysText(longest, locale), {}};
  const int64_t current = s.currentStreak();
  if (s.dictatedToday())
    c.detail = current < 2
                   ? "Today is day 1 of a new one."
                   : "You're on day " + wholeNumberText(static_cast<double>(current), locale) + " of the current one.";
  else
    c.detail = current == 0 ? "Dictate today to start a new one."
                            : "Dictate today for day " + wholeNumberText(static_cast<double>(current + 1), locale) +
                                  " of the current one.";
  return c;
}

}  // namespace

std::string daysText(int64_t days, InterfaceLocale locale) {
  return groupedInteger(days, locale) + (days == 1 ? " day" : " days");
}

std::vector<InsightCard> insightCards(const StatsSnapshot& snapshot, const std::vector<CustomMode>& modes,
                                      InterfaceLocale locale) {
  std::vector<InsightCard> cards;
  if (auto c = speedInsight(snapshot, locale)) cards.push_back(std::move(*c));
  if (auto c = modeInsight(snapshot, modes, locale)) cards.push_back(std::move(*c));
  if (auto c = streakInsight(snapshot, locale)) cards.push_back(std::move(*c));
  return cards;
}

InsightCardView::InsightCardView(const InsightCard& card, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("insight-") + qs(card.id));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Space::figure, Space::figure, Space::figure, Space::figure);
  row->setSpacing(Space::ml);
  auto* tileColumn = new QVBoxLayout;
  tileColumn->setContentsMargins(0, Space::xxs, 0, 0);
  auto* tile = new IconTile(card.symbol, card.tint, this);
  tileColumn->addWidget(tile);
  tileColumn->addStretch(1);
  row->addLayout(tileColumn);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  auto* title = new Label(qs(card.title), Swatch::ink, Typeface::serif17, this);
  title->setWordWrap(true);
  auto* detail = new Label(qs(card.detail), Swatch::inkSecondary, Typeface::regular13, this);
  detail->setWordWrap(true);
  texts->addWidget(title);
  texts->addWidget(detail);
  texts->addStretch(1);
  row->addLayout(texts, 1);
  // One element for a screen reader: the headline and its sentence together.
  setAccessibleName(qs(card.title + ". " + card.detail));
  setMinimumWidth(ChartSize::insightMinimum);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void InsightCardView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintSurface(painter, rect(), false, std::nullopt);
}

QWidget* insightsRow(const std::vector<InsightCard>& cards, QWidget* parent) {
  if (cards.empty()) return nullptr;
  // Side by side the cards take the height of the tallest.
  auto* row = new FittingRow(Space::m, Qt::Alignment{}, parent);
  row->setObjectName(QStringLiteral("insightsRow"));
  const int n = static_cast<int>(cards.size());
  row->setSideBySideWidth(n * ChartSize::insightMinimum + (n - 1) * Space::m);
  for (const auto& c : cards) row->addWidget(new InsightCardView(c, row), 1);
  return row;
}

}  // namespace dorvu::ui
