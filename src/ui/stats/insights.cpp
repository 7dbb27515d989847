/*
 * Derives short text cards from a statistics snapshot and turns them into widgets. `insightCards`
 * asks three builders in turn, and each gives a finished card or `nullopt`, so thresholds and
 * wording stay in the builders while `InsightCardView` only lays out ready strings. `insightsRow`
 * puts one view per card into a `FittingRow`, which chooses between row and stack by width. No
 * state is kept between calls, so a new snapshot needs new cards and new views.
 */
#include "ui/stats/insights.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "modes/mode_display.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/stats/stats_card.h"

namespace dorvu::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Each channel is clamped before scaling because a value outside 0 to 1 would not fit the byte.
// Rounding is to the nearest step: 0.5 becomes 127.5 and so 128. The result is opaque.
Rgba rgbaOf(const AccentColor& c) {
  auto channel = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return Rgba{channel(c.red), channel(c.green), channel(c.blue), 255};
}

// Both wordings name the speaking rate, so a factor alone is not enough for a card. A factor of
// 1.04 gives none, while exactly 1.05 passes. Whether a typing speed was measured decides if the
// text speaks of the user's own typing or of an assumed speed.
std::optional<InsightCard> speedInsight(const StatsSnapshot& s, InterfaceLocale locale) {
  const auto factor = s.speedFactor();
  const auto rate = s.speakingWPM();
  if (!factor || *factor < kSpeedInsightMinimum || !rate) return std::nullopt;
  InsightCard c{"speed", "hare", Tint::of(StatsColor::accent), {}, {}};
  const std::string multiplier = oneDecimalText(*factor, locale) + "\u00D7";
  if (s.measuredTypingWPM) {
    // TRANSLATORS: %1 is how many times faster ("2.5×").
    c.title = i18nc("Statistics: insight", "%1 faster than you type", multiplier);
    // TRANSLATORS: %1 is the speaking speed, %2 the typing speed, both in words per minute.
    c.detail = i18nc("Statistics: insight", "You speak %1 wpm and type %2.", wholeNumberText(*rate, locale),
                     wholeNumberText(*s.measuredTypingWPM, locale));
  } else {
    // TRANSLATORS: %1 is how many times faster ("2.5×").
    c.title = i18nc("Statistics: insight", "%1 faster than typing", multiplier);
    // TRANSLATORS: %1 is the speaking speed, %2 the assumed typing speed, both in words per minute.
    c.detail = i18nc("Statistics: insight", "You speak %1 wpm. Typing is assumed at %2 until you take the test.",
                     wholeNumberText(*rate, locale), wholeNumberText(StatsSnapshot::kAverageTypistWPM, locale));
  }
  return c;
}

std::optional<InsightCard> modeInsight(const StatsSnapshot& s, const std::vector<CustomMode>& modes,
                                       InterfaceLocale locale) {
  const auto top = StatsStore::topEntry(s.modeCounts);
  if (!top.key) return std::nullopt;
  // The snapshot holds the name recorded with the dictations, so the current modes are needed to
  // get a display name and colour from it. A mode without an accent falls back to chart blue.
  const auto [name, accent] = ModeDisplay::forRecordedName(*top.key, modes);
  InsightCard c{"mode", "dial.medium", accent ? Tint::fixed(rgbaOf(*accent)) : Tint::of(StatsColor::chartBlue), {}, {}};
  // TRANSLATORS: %1 is a mode's name ("Email").
  c.title = i18nc("Statistics: insight", "Mostly %1", name);
  // On a scale of 0 to 100, unlike the share that `percentText` takes: 0.4 reads "<1%" and 25
  // reads "25%". Exactly 0 skips the "<1%" form.
  const double p = top.percent;
  // TRANSLATORS: %1 is a share ("42%").
  c.detail = i18nc("Statistics: insight", "%1 of your dictations.",
                   p > 0 && p < 1 ? std::string("<1%") : wholeNumberText(p, locale) + "%");
  return c;
}

std::optional<InsightCard> streakInsight(const StatsSnapshot& s, InterfaceLocale locale) {
  const int64_t longest = StatsStore::longestStreak(s.dailyActivity);
  // A single day is no streak worth a headline, so the card starts at two days.
  if (longest < 2) return std::nullopt;
  InsightCard c{"streak",
                "calendar",
                Tint::of(Swatch::clay),
                // TRANSLATORS: %1 is a number of days ("9 days").
                i18nc("Statistics: insight", "Longest streak: %1", daysText(longest, locale)),
                {}};
  const int64_t current = s.currentStreak();
  // The current streak can be above 0 before today's dictation, which is why the two branches
  // count differently. With a current streak of 4, a user who has dictated today is "on day 4",
  // and one who has not is invited to dictate "for day 5". Only a streak of 0 offers a new start.
  if (s.dictatedToday())
    c.detail = current < 2 ? i18nc("Statistics: insight, a streak of days", "Today is day 1 of a new one.")
                           // TRANSLATORS: %1 is the day's number in the current streak.
                           : i18nc("Statistics: insight, a streak of days", "You're on day %1 of the current one.",
                                   wholeNumberText(static_cast<double>(current), locale));
  else
    c.detail = current == 0
                   ? i18nc("Statistics: insight, a streak of days", "Dictate today to start a new one.")
                   // TRANSLATORS: %1 is the number today would have in the current streak.
                   : i18nc("Statistics: insight, a streak of days", "Dictate today for day %1 of the current one.",
                           wholeNumberText(static_cast<double>(current + 1), locale));
  return c;
}

}  // namespace

// The raw number chooses between singular and plural, while the grouped text is what gets shown,
// so 1200 takes the plural form and keeps its thousands separator.
std::string daysText(int64_t days, InterfaceLocale locale) {
  return i18np("%1 day", "%1 days", days, groupedInteger(days, locale));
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
  // The tile gets a column of its own with a stretch below, which holds it beside the headline
  // when the text wraps or the row makes the card taller.
  auto* tileColumn = new QVBoxLayout;
  tileColumn->setContentsMargins(0, Space::xxs, 0, 0);
  auto* tile = new IconTile(card.symbol, card.tint, this);
  tileColumn->addWidget(tile);
  tileColumn->addStretch(1);
  row->addLayout(tileColumn);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  auto* title = new Label(qs(card.title), Swatch::ink, Typeface::serif17, this);
  // Wrapping lets the card shrink to its minimum width; otherwise a long translation would hold it
  // wider.
  title->setWordWrap(true);
  auto* detail = new Label(qs(card.detail), Swatch::inkSecondary, Typeface::regular13, this);
  detail->setWordWrap(true);
  texts->addWidget(title);
  texts->addWidget(detail);
  texts->addStretch(1);
  row->addLayout(texts, 1);
  // One element for a screen reader: the headline and its sentence together.
  setAccessibleName(qs(card.title + ". " + card.detail));
  // `insightsRow` computes its switching width from this same constant, so the two must change
  // together.
  setMinimumWidth(ChartSize::insightMinimum);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void InsightCardView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintSurface(painter, rect(), false, std::nullopt);
}

// Callers have to check for null before adding the result to a layout. The views are children of
// the row and go with it.
QWidget* insightsRow(const std::vector<InsightCard>& cards, QWidget* parent) {
  if (cards.empty()) return nullptr;
  // Side by side the cards take the height of the tallest.
  auto* row = new FittingRow(Space::m, Qt::Alignment{}, parent);
  row->setObjectName(QStringLiteral("insightsRow"));
  const int n = static_cast<int>(cards.size());
  // The narrowest width at which all cards still get their minimum: three cards need three
  // minimums and two gaps, a single card one minimum and no gap. Equal stretch then shares out any
  // extra width.
  row->setSideBySideWidth(n * ChartSize::insightMinimum + (n - 1) * Space::m);
  for (const auto& c : cards) row->addWidget(new InsightCardView(c, row), 1);
  return row;
}

}  // namespace dorvu::ui
