/*
 * Draws the statistics page from one snapshot: insight cards, the weekly chart, the top apps and
 * the heatmap, or a single empty state. The free functions settle wording and arithmetic, and the
 * widgets lay out and paint the results. A view is not updated in place: a new ActivityView is
 * built and may be given the previous one, whose m_weekly and m_apps hold the values it showed. A
 * Tween moves the bars from those values to the new ones, while weeklyCard and topAppsCard record
 * the new values for the view after. HeatGrid does its own hit testing and floats a label over its
 * card.
 */
#include "ui/stats/activity_view.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "dictionary/duration_text.h"
#include "ui/home/history_list_model.h"
#include "ui/kit/components.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/motion.h"
#include "ui/kit/painted_items.h"
#include "ui/kit/theme.h"
#include "ui/kit/tokens.h"
#include "ui/kit/widgets.h"
#include "ui/stats/insights.h"
#include "ui/stats/stats_card.h"

namespace dorvu::ui {

namespace {

using HeatDay = StatsSnapshot::HeatDay;

QString qs(const std::string& s) { return QString::fromStdString(s); }

double secondsOf(TimePoint t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// Gives the short form, such as "Mar 9". The weekly bars use this text both as their label and as
// the key that matches them with the previous view, so a change of language makes the bars start
// from 0.
std::string dayMonth(const StatsSnapshot& s, TimePoint t, InterfaceLocale locale) {
  return s.calendar.format(secondsOf(t), "MMMd", localeID(locale), true);
}

// The shade of a heat level: the track for none, the chart blue ever stronger above.
QColor heatColor(int level) {
  const auto& theme = Theme::shared();
  // Indexed by the level itself. Entry 0 is a filler, since level 0 returns before the table is
  // read, and a level above 4 uses the last entry.
  static constexpr double kOpacity[] = {1, 0.3, 0.52, 0.76, 1.0};
  if (level <= 0) return theme.color(StatsColor::track);
  return theme.color(StatsColor::chartBlue, kOpacity[std::min(level, 4)]);
}

// Moves drawn values from where the previous view left them to their targets, once, over the
// kit's value-change time; at once when not animating.
class Tween {
 public:
  Tween() = default;
  // Not copyable, because the running animation holds the address of this object and would go on
  // moving the original and not the copy.
  Tween(const Tween&) = delete;
  Tween& operator=(const Tween&) = delete;
  // The owner redraws at every step; the tween is its member, so it lives as long.
  void start(QWidget* owner, std::vector<double> from, std::vector<double> to, bool animate) {
    m_from = std::move(from);
    m_to = std::move(to);
    // m_progress stays at its initial 1 here, so at() gives the targets from the first paint on.
    if (!animate || m_from == m_to) return;
    m_progress = 0;
    // The owner is both the animation's parent and the connection's context, so no step arrives
    // once the owner is gone. The animation deletes itself when it stops.
    auto* a = new QVariantAnimation(owner);
    a->setStartValue(0.0);
    a->setEndValue(1.0);
    a->setDuration(DorvuMotion::valueChangeMs);
    a->setEasingCurve(QEasingCurve::InOutQuad);
    QObject::connect(a, &QVariantAnimation::valueChanged, owner, [this, owner](const QVariant& v) {
      m_progress = v.toDouble();
      owner->update();
    });
    a->start(QAbstractAnimation::DeleteWhenStopped);
  }
  // Goes evenly from start to target: from 10 to 30 at progress 0.25 gives 15. An index without a
  // start value sits at its target, and one without a target counts as 0.
  double at(size_t i) const {
    const double to = i < m_to.size() ? m_to[i] : 0;
    const double from = i < m_from.size() ? m_from[i] : to;
    return from + (to - from) * m_progress;
  }

 private:
  std::vector<double> m_from, m_to;
  double m_progress = 1;
};

// The values a previous view showed for these keys; a key it did not show starts at 0.
std::vector<double> startValues(const std::vector<std::string>& keys, const std::map<std::string, double>* previous,
                                const std::vector<double>& targets) {
  // Without a previous view the start equals the target, and Tween::start() then skips the
  // animation. With one that showed "Mar 2" at 40, the keys "Mar 2" and "Mar 9" start at 40 and 0.
  if (!previous) return targets;
  std::vector<double> out;
  for (const auto& k : keys) {
    const auto it = previous->find(k);
    out.push_back(it == previous->end() ? 0 : it->second);
  }
  return out;
}

// The heatmap legend's words at its two ends.
QString legendWord(bool more) {
  return more ? qi18nc("Statistics: heatmap legend, the busiest days", "more")
              : qi18nc("Statistics: heatmap legend, the quietest days", "less");
}

Label* caption(const std::string& text, QWidget* parent) {
  auto* l = new Label(qs(text), Swatch::inkTertiary, Typeface::caption11, parent);
  return l;
}

// The bars of the weekly chart; a screen reader reaches each as its own element.
class WeeklyBars final : public QWidget, public PaintedItems {
 public:
  WeeklyBars(std::vector<WeeklyBar> bars, const std::map<std::string, double>* previous, bool animate, QWidget* parent)
      : QWidget(parent), m_bars(std::move(bars)) {
    setFixedHeight(ChartSize::weeklyChartHeight);
    setMinimumWidth(ChartSize::axisLabelWidth * 4);
    std::vector<std::string> keys;
    std::vector<double> targets;
    // Keys and targets are filled in step with m_bars, because startValues() and Tween::at() match
    // them by index alone.
    for (const auto& b : m_bars) {
      keys.push_back(b.label);
      targets.push_back(b.minutes);
    }
    m_tween.start(this, startValues(keys, previous, targets), targets, animate);
    installAccessibility(this);
  }

  int paintedItemCount() const override { return int(m_bars.size()); }
  Item paintedItem(int i) const override {
    const auto& b = m_bars[size_t(i)];
    // The bar's whole column of the plot: a place to point at even for a week with nothing saved.
    const int line = QFontMetrics(Theme::shared().font(Typeface::caption11)).height();
    // Leaves one text line above the plot for the note over a full-height bar and one and a half
    // below for the week labels. paintEvent() computes the same rectangle; the two must stay
    // equal, or the spoken elements drift away from the bars.
    const QRectF plot(ChartSize::axisLabelWidth, line, width() - ChartSize::axisLabelWidth, height() - 2.5 * line);
    // weeklyCard() makes this widget for two bars or more, so the division has no zero case.
    const double slot = plot.width() / static_cast<double>(m_bars.size());
    return {qs(b.spokenLabel),
            qs(b.spokenValue),
            {},
            QRectF(plot.left() + slot * i, plot.top(), slot, plot.height()).toAlignedRect(),
            false};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& theme = Theme::shared();
    const QFont font = theme.font(Typeface::caption11);
    p.setFont(font);
    const int line = QFontMetrics(font).height();
    double top = 0;
    for (const auto& b : m_bars) top = std::max(top, b.minutes);
    // About four marks on whole, readable steps of minutes; the axis stands on the targets, so
    // it holds still while the bars move.
    double step = 1;
    // Picks the first step that divides the top into four parts or fewer. For 47 minutes, 10 gives
    // 4.7 and is passed over, 15 gives about 3.1 and is taken; the ceiling becomes 60 with lines
    // at 0, 15, 30, 45 and 60.
    for (double s : {1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 1200.0, 3000.0})
      if (top / s <= 4) {
        step = s;
        break;
      }
    // When nothing was saved in the weeks shown, the rounding gives 0 and the step takes its
    // place, so the divisions by the ceiling below stay defined.
    const double ceiling = std::max(step, std::ceil(top / step) * step);
    const QRectF plot(ChartSize::axisLabelWidth, line, width() - ChartSize::axisLabelWidth, height() - 2.5 * line);
    for (double v = 0; v <= ceiling + 1e-9; v += step) {
      const double y = plot.bottom() - v / ceiling * plot.height();
      p.setPen(QPen(theme.color(Swatch::hairline), 1));
      p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
      p.setPen(theme.color(Swatch::inkTertiary));
      p.drawText(QRectF(0, y - line / 2.0, ChartSize::axisLabelWidth - Space::s, line),
                 Qt::AlignRight | Qt::AlignVCenter, qs(minutesAxisLabel(v)));
    }
    const double slot = plot.width() / static_cast<double>(m_bars.size());
    // Up to five bars have a fixed width, capped by the slot so that neighbours do not overlap;
    // with more, the width is a share of the slot and shrinks with it.
    const double barWidth =
        m_bars.size() <= 5 ? std::min<double>(ChartSize::weeklyBarWidth, slot) : slot * ChartSize::weeklyBarRatio;
    for (size_t i = 0; i < m_bars.size(); ++i) {
      const auto& b = m_bars[i];
      const double x = plot.left() + slot * static_cast<double>(i) + (slot - barWidth) / 2;
      // A value below 0 is drawn without height, since a negative one would turn the rectangle
      // upside down.
      const double h = std::max(0.0, m_tween.at(i)) / ceiling * plot.height();
      QPainterPath bar;
      bar.addRoundedRect(QRectF(x, plot.bottom() - h, barWidth, h), ChartSize::weeklyBarRadius,
                         ChartSize::weeklyBarRadius);
      p.fillPath(bar, theme.color(StatsColor::accent, weeklyBarOpacity(b, theme.isDark())));
      p.setPen(theme.color(Swatch::inkTertiary));
      // The box reaches one slot past the bar on both sides and stays centred on it, so words
      // wider than a bar still fit. The note rides on the moving top of the bar, while the week
      // label below keeps its place under the axis.
      if (!b.annotation.empty())
        p.drawText(QRectF(x - slot, plot.bottom() - h - line - Space::xs, barWidth + 2 * slot, line), Qt::AlignCenter,
                   qs(b.annotation));
      if (b.labelled)
        p.drawText(QRectF(x - slot, plot.bottom() + Space::xs, barWidth + 2 * slot, line), Qt::AlignCenter,
                   qs(b.label));
    }
  }

 private:
  std::vector<WeeklyBar> m_bars;
  Tween m_tween;
};

// Reads the earlier values through `previous` and writes this view's into `shown`. What is written
// are the targets, so a view built while these bars still move starts from where they were
// heading.
QWidget* weeklyCard(const StatsSnapshot& s, InterfaceLocale locale, const std::map<std::string, double>* previous,
                    bool animate, std::map<std::string, double>& shown, QWidget* parent) {
  const WeeklyChart chart = weeklyChart(s, 12, locale);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(Space::m);
  // weeklyChart() does not return a single bar: one week comes as singleValue with its caption,
  // and no week leaves just emptyText.
  if (chart.bars.size() >= 2) {
    auto* bars = new WeeklyBars(chart.bars, previous, animate, content);
    bars->setObjectName(QStringLiteral("weeklyChart"));
    bars->setAccessibleName(qs(chart.spokenTitle));
    column->addWidget(bars);
    // The other two forms write nothing. The first chart after a one-week view therefore finds an
    // empty map and grows its bars from 0.
    for (const auto& b : chart.bars) shown[b.label] = b.minutes;
  } else if (!chart.singleValue.empty()) {
    auto* block = new QWidget(content);
    block->setObjectName(QStringLiteral("weeklySingle"));
    auto* lines = new QVBoxLayout(block);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(Space::xs);
    lines->addWidget(new Label(qs(chart.singleValue), Swatch::ink, Typeface::figure30, block));
    auto* text = new Label(qs(chart.singleCaption), Swatch::inkSecondary, Typeface::regular13, block);
    text->setWordWrap(true);
    lines->addWidget(text);
    block->setAccessibleName(qs(chart.singleValue + " " + chart.singleCaption));
    column->addWidget(block);
  } else {
    auto* empty = new Label(qs(chart.emptyText), Swatch::inkSecondary, Typeface::regular13, content);
    empty->setWordWrap(true);
    column->addWidget(empty);
  }
  if (chart.footnote) {
    auto* note = caption(*chart.footnote, content);
    note->setWordWrap(true);
    column->addWidget(note);
  }
  QWidget* accessory = nullptr;
  if (chart.average) {
    auto* run = new QWidget;
    auto* words = new QHBoxLayout(run);
    words->setContentsMargins(0, 0, 0, 0);
    words->setSpacing(0);
    // One text whose value stands out in the primary colour: the words around it stay quiet.
    // TRANSLATORS: %1 is the average time saved per week ("15m").
    const QString pattern = qi18nc("Statistics: the weekly chart's average", "Average %1", QStringLiteral("\x01"));
    // A control character holds the value's place, so the translated sentence can be cut wherever
    // the translation puts the value. "Average \x01" gives 8: "Average " goes before the value and
    // nothing after it. A translation without the mark gives -1 and shows the value alone.
    const qsizetype at = pattern.indexOf(QChar(1));
    if (at > 0) words->addWidget(caption(pattern.left(at).toStdString(), run));
    words->addWidget(new Label(qs(*chart.average), Swatch::ink, Typeface::caption11, run));
    if (at >= 0 && at + 1 < pattern.size()) words->addWidget(caption(pattern.mid(at + 1).toStdString(), run));
    // Gives the assembled run one spoken sentence, since the pieces mean little when read one by
    // one.
    run->setAccessibleName(qs(chart.spokenAverage.value_or("")));
    run->setObjectName(QStringLiteral("weeklyAverage"));
    accessory = run;
  }
  auto* c = new StatsCard(qi18nc("Statistics: card title", "Time saved per week"), accessory, content, parent);
  c->setObjectName(QStringLiteral("weeklySavedCard"));
  return c;
}

// One app's bar: a full-width track with a filled part over it. `from` and `to` are fractions of
// the widget's width, so the bar follows a resize without being told.
class AppBar final : public QWidget {
 public:
  AppBar(double from, double to, bool animate, QWidget* parent) : QWidget(parent) {
    setFixedHeight(ChartSize::appBarHeight);
    m_tween.start(this, {from}, {to}, animate);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& theme = Theme::shared();
    const double r = height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(theme.color(StatsColor::track));
    p.drawRoundedRect(QRectF(rect()), r, r);
    p.setBrush(theme.color(StatsColor::chartBlue));
    // The minimum keeps a sliver visible for a tiny share, and also at the start of an animation
    // from 0.
    p.drawRoundedRect(QRectF(0, 0, std::max<double>(width() * m_tween.at(0), ChartSize::appBarMinimum), height()), r,
                      r);
  }

 private:
  Tween m_tween;
};

QWidget* topAppsCard(const std::vector<StatsSnapshot::AppShare>& apps, const ActivityInputs& in,
                     const std::map<std::string, double>* previous, bool animate, std::map<std::string, double>& shown,
                     QWidget* parent) {
  const InterfaceLocale locale = in.locale;
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(Space::ml);
  for (const auto& a : apps) {
    auto* rowWidget = new QWidget(content);
    rowWidget->setObjectName(QStringLiteral("appRow-") + qs(a.bundleID));
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::ml);
    // Both an unset callback and an app without an icon lead to the symbol below.
    if (auto icon = in.appIcon ? in.appIcon(a.bundleID) : std::nullopt) {
      row->addWidget(new CardAppIcon(std::move(*icon), false, rowWidget));
    } else {
      // The kit's application icon is a square of 22; the symbol stands in its place.
      auto* symbol = new SymbolLabel("app", Swatch::inkSecondary, 13, 22, rowWidget);
      symbol->setFixedSize(22, 22);
      row->addWidget(symbol);
    }
    auto* name = new Label(qs(a.name), Swatch::ink, Typeface::regular13, rowWidget);
    name->setFixedWidth(ChartSize::appNameWidth);
    row->addWidget(name);
    // Follows the rule of startValues() for a single bar: without a previous view it starts at its
    // target and stands still, and an app that the previous view did not list grows from 0.
    double from = a.bar;
    if (previous) {
      const auto it = previous->find(a.bundleID);
      from = it == previous->end() ? 0 : it->second;
    }
    // The bar takes the stretch between the name and percentage columns. Those have fixed widths,
    // so the bars of different rows begin and end at the same places.
    row->addWidget(new AppBar(from, a.bar, animate, rowWidget), 1);
    auto* percent = new Label(qs(percentText(a.share, locale)), Swatch::ink, Typeface::footnote12, rowWidget);
    percent->setFixedWidth(ChartSize::appPercentWidth);
    percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(percent);
    rowWidget->setToolTip(qs(dictationCountText(a.count, locale)));
    rowWidget->setAccessibleName(qs(appRowSpokenText(a, locale)));
    column->addWidget(rowWidget);
    shown[a.bundleID] = a.bar;
  }
  // Takes up the spare height when the heatmap card beside this one is taller, which keeps the
  // rows together at the top and the note at the bottom.
  column->addStretch(1);
  auto* note = caption(i18n("Bars are scaled so every app stays visible. The percentages are exact."), content);
  note->setWordWrap(true);
  column->addSpacing(Space::xxs);
  column->addWidget(note);
  auto* c = new StatsCard(qi18nc("Statistics: card title", "Where you dictate"),
                          caption(i18n("share of dictations"), nullptr), content, parent);
  c->setObjectName(QStringLiteral("topAppsCard"));
  c->setMinimumWidth(ChartSize::topAppsMinimum);
  return c;
}

// The floating label of a pointed day: its text and, for a day that opens, the line that
// invites the click, on a small popover surface. It never takes the pointer.
class HeatDayLabel final : public QWidget {
 public:
  explicit HeatDayLabel(QWidget* parent) : QWidget(parent) {
    // The label floats over the grid. If it took mouse events, covering the pointer would send the
    // grid a leave event, which hides the label again and makes it flicker.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("heatDayLabel"));
    hide();
  }
  void set(const QString& text, bool opens) {
    m_text = text;
    m_opens = opens;
    const auto& theme = Theme::shared();
    const QFontMetrics first(theme.font(Typeface::medium13)), second(theme.font(Typeface::caption11));
    int w = first.horizontalAdvance(m_text);
    int h = first.height();
    if (m_opens) {
      w = std::max(w, second.horizontalAdvance(qi18n(kOpensLine)));
      h += 2 + second.height();
    }
    // The padding is 12 on the left and right and 6 above and below, matching the text rectangle
    // in paintEvent(). A text of 100 by 16 without a second line makes a widget of 140 by 44 and a
    // bubble of 124 by 28.
    resize(w + 24 + 2 * kShadow, h + 12 + 2 * kShadow);
    update();
  }
  QString text() const { return m_text; }
  // The label's own rectangle, without the room kept around it for the shadow.
  QSizeF bubble() const { return QSizeF(width() - 2 * kShadow, height() - 2 * kShadow); }
  static constexpr int kShadow = 8;
  static constexpr LazyText kOpensLine = i18nLazy("Click to see it in History");

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& theme = Theme::shared();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(kShadow, kShadow, -kShadow, -kShadow);
    // A soft shadow 2 points down: a few widening rings fading out.
    for (int i = 6; i >= 1; --i) {
      // The rings overlap, so their faint fills add up towards the box. The widest, at 6, reaches
      // 6 + 2 = 8 below it, which is exactly kShadow; a larger ring or offset needs more room
      // there or is cut off.
      QPainterPath ring;
      ring.addRoundedRect(box.adjusted(-i, -i + 2, i, i + 2), 6 + i, 6 + i);
      p.fillPath(ring, QColor(0, 0, 0, int(255 * 0.12 / 6)));
    }
    QPainterPath shape;
    // The half-point inset places the one-point outline on pixel centres, where it is drawn sharp.
    shape.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.fillPath(shape, theme.color(Swatch::raised));
    p.setPen(QPen(theme.color(Swatch::hairline), 1));
    p.drawPath(shape);
    const QRectF text = box.adjusted(12, 6, -12, -6);
    p.setFont(theme.font(Typeface::medium13));
    p.setPen(theme.color(Swatch::ink));
    const QFontMetrics first(p.font());
    p.drawText(QRectF(text.left(), text.top(), text.width(), first.height()), Qt::AlignLeft | Qt::AlignVCenter, m_text);
    if (m_opens) {
      p.setFont(theme.font(Typeface::caption11));
      p.setPen(theme.color(Swatch::inkTertiary));
      p.drawText(QRectF(text.left(), text.top() + first.height() + 2, text.width(), text.height() - first.height() - 2),
                 Qt::AlignLeft | Qt::AlignTop, qi18n(kOpensLine));
    }
  }

 private:
  QString m_text;
  bool m_opens = false;
};

// The days of the heatmap; a screen reader reaches each past day as its own element, and one
// that has history opens it.
class HeatGrid final : public QWidget, public PaintedItems {
 public:
  // Members are initialised in the order of their declaration, so m_columns must stay declared
  // before m_months, which is built from it. The initialisers read the parameter `s` because
  // m_snapshot comes later.
  HeatGrid(const StatsSnapshot& s, std::set<std::string> historyDays, InterfaceLocale locale,
           std::function<void(TimePoint)> onOpenDay, std::optional<TimePoint> pointed, QWidget* parent)
      : QWidget(parent),
        m_pointed(pointed),
        m_columns(s.heatWeeks(16)),
        m_months(monthLabels(m_columns, s.calendar, locale)),
        m_weekdays(weekdayLabels(s.firstWeekday)),
        m_history(std::move(historyDays)),
        m_locale(locale),
        m_snapshot(s),
        m_open(std::move(onOpenDay)) {
    // Without tracking, move events would arrive just while a button is held, and pointing at a
    // day would show nothing.
    setMouseTracking(true);
    setObjectName(QStringLiteral("heatmapGrid"));
    setAccessibleName(qs(heatmapSummary(s, m_columns, locale)));
    const int pitch = ChartSize::heatCell + ChartSize::heatGap;
    const QFontMetrics metrics(Theme::shared().font(Typeface::caption11));
    const int line = metrics.height();
    // A new user's few weeks make a narrow grid: the legend under it still reads to its "more".
    const int legend = metrics.horizontalAdvance(legendWord(false)) + Space::xs +
                       5 * (ChartSize::heatLegendSwatch + Space::xs) + metrics.horizontalAdvance(legendWord(true));
    // The width is the weekday column plus the wider of grid and legend; the height is the month
    // line, seven rows and the legend row. gridLeft(), gridTop() and paintEvent() use the same
    // terms, so a change to one belongs in the others.
    setFixedSize(ChartSize::heatLabelWidth + Space::xs + std::max(pitch * static_cast<int>(m_columns.size()), legend),
                 line + Space::xs + pitch * 7 + Space::xs + ChartSize::heatLegendSwatch + Space::xs);
    // Days still to come are left out.
    for (size_t c = 0; c < m_columns.size(); ++c)
      for (size_t r = 0; r < m_columns[c].size(); ++r)
        if (!m_columns[c][r].isFuture) m_past.emplace_back(c, r);
    // Comes after the loop because the painted items are counted from m_past.
    installAccessibility(this);
  }

  int paintedItemCount() const override { return int(m_past.size()); }
  Item paintedItem(int i) const override {
    // The item number is a position in m_past and not a place in the grid, since days still to
    // come have no item.
    const auto [c, r] = m_past[size_t(i)];
    const HeatDay& d = m_columns[c][r];
    Item item{qs(heatDayText(m_snapshot, d, m_locale)), {}, {}, cell(c, r).toAlignedRect(), opens(d)};
    if (item.pressable) item.description = qi18n("Shows that day in History");
    return item;
  }
  void pressPaintedItem(int i) override {
    const auto [c, r] = m_past[size_t(i)];
    // Tests opens() again, as the index alone does not say whether the day has history. opens()
    // also covers an unset callback, so the call has a target.
    if (const HeatDay& d = m_columns[c][r]; opens(d)) m_open(d.date);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& theme = Theme::shared();
    p.setFont(theme.font(Typeface::caption11));
    const int line = QFontMetrics(p.font()).height();
    const int pitch = ChartSize::heatCell + ChartSize::heatGap;
    p.setPen(theme.color(Swatch::inkTertiary));
    // Drawn from a point and not inside a box, so a month's name may run on over the columns to
    // its right.
    for (size_t c = 0; c < m_months.size(); ++c)
      p.drawText(QPointF(gridLeft() + pitch * static_cast<double>(c), line - Space::xxs), qs(m_months[c]));
    for (int r = 0; r < 7; ++r)
      p.drawText(QRectF(0, gridTop() + pitch * r, ChartSize::heatLabelWidth, ChartSize::heatCell), Qt::AlignVCenter,
                 qs(m_weekdays[static_cast<size_t>(r)]));
    for (size_t c = 0; c < m_columns.size(); ++c)
      for (size_t r = 0; r < m_columns[c].size(); ++r) {
        const HeatDay& d = m_columns[c][r];
        const QRectF cell = this->cell(c, r);
        // A day still to come gets an outline and nothing more; the `continue` keeps it from
        // receiving a shade or the focus ring.
        if (d.isFuture) {
          p.setPen(QPen(theme.color(Swatch::hairline), 1));
          p.setBrush(Qt::NoBrush);
          p.drawRoundedRect(cell.adjusted(0.5, 0.5, -0.5, -0.5), ChartSize::heatRadius, ChartSize::heatRadius);
          continue;
        }
        p.setPen(Qt::NoPen);
        p.setBrush(heatColor(d.level));
        p.drawRoundedRect(cell, ChartSize::heatRadius, ChartSize::heatRadius);
        // Compares exact time points. A hovered date comes from these same columns and matches; a
        // day passed in from outside must equal a cell's date to get the ring.
        if (focused() && d.date == *focused()) {
          QColor ring = theme.color(Swatch::ink);
          ring.setAlphaF(0.55f);
          p.setPen(QPen(ring, 1.5));
          p.setBrush(Qt::NoBrush);
          p.drawRoundedRect(cell.adjusted(0.75, 0.75, -0.75, -0.75), ChartSize::heatRadius, ChartSize::heatRadius);
        }
      }
    // The legend, from less to more.
    const double y = gridTop() + pitch * 7 + Space::xs;
    double x = gridLeft();
    p.setPen(theme.color(Swatch::inkTertiary));
    const QFontMetrics metrics(p.font());
    p.drawText(QPointF(x, y + ChartSize::heatLegendSwatch - Space::xxs), legendWord(false));
    x += metrics.horizontalAdvance(legendWord(false)) + Space::xs;
    // Five swatches, for levels 0 to 4, in the colours the cells use. The constructor reserves
    // width for exactly five, so another level must be added there too.
    for (int level = 0; level <= 4; ++level) {
      p.setPen(Qt::NoPen);
      p.setBrush(heatColor(level));
      p.drawRoundedRect(QRectF(x, y, ChartSize::heatLegendSwatch, ChartSize::heatLegendSwatch), 3, 3);
      x += ChartSize::heatLegendSwatch + Space::xs;
    }
    p.setPen(theme.color(Swatch::inkTertiary));
    p.drawText(QPointF(x, y + ChartSize::heatLegendSwatch - Space::xxs), legendWord(true));
    (void)line;
  }

 public:
  // The card over which the label floats; the label is its child.
  void setLabelHost(QWidget* host) {
    // heatmapCard() calls this once, after the grid has been placed inside the card. Until then
    // m_label and m_host are null and placeLabel() returns early.
    m_host = host;
    m_label = new HeatDayLabel(host);
    host->installEventFilter(this);
    placeLabel();
  }
  const HeatDayLabel* label() const { return m_label; }

 protected:
  void mouseMoveEvent(QMouseEvent* e) override {
    const HeatDay* d = dayAt(e->position());
    // The hand shows just over days that a click would open; the other past days still get their
    // label.
    setCursor(d && opens(*d) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setHovered(d ? std::optional(d->date) : std::nullopt);
  }

  void leaveEvent(QEvent*) override {
    setCursor(Qt::ArrowCursor);
    setHovered(std::nullopt);
  }

  void mousePressEvent(QMouseEvent* e) override {
    // Hover and cursor are reset first and the callback runs last, so nothing of the grid is
    // touched after a call that could replace this view. `d` points into m_columns, which
    // setHovered() leaves alone.
    if (const HeatDay* d = dayAt(e->position()); d && opens(*d) && m_open) {
      setCursor(Qt::ArrowCursor);
      setHovered(std::nullopt);
      m_open(d->date);
    }
  }

  bool eventFilter(QObject* watched, QEvent* e) override {
    // The label is placed in the host's coordinates and kept within its edges, so it must be
    // placed again when the host changes size or layout. The event is watched and not consumed.
    if (watched == m_host &&
        (e->type() == QEvent::Resize || e->type() == QEvent::Show || e->type() == QEvent::LayoutRequest))
      placeLabel();
    return QWidget::eventFilter(watched, e);
  }
  void moveEvent(QMoveEvent*) override { placeLabel(); }
  void showEvent(QShowEvent*) override { placeLabel(); }

 private:
  double gridLeft() const { return ChartSize::heatLabelWidth + Space::xs; }
  QRectF cell(size_t c, size_t r) const {
    const double pitch = ChartSize::heatCell + ChartSize::heatGap;
    return {gridLeft() + pitch * static_cast<double>(c), gridTop() + pitch * static_cast<double>(r),
            ChartSize::heatCell, ChartSize::heatCell};
  }
  double gridTop() const { return QFontMetrics(Theme::shared().font(Typeface::caption11)).height() + Space::xs; }
  // The one rule for whether a day leads to History. The cursor, the click, the spoken item and
  // the label's second line share it, so they cannot disagree.
  bool opens(const HeatDay& d) const {
    return m_open && !d.isFuture && d.count >= 1 && m_history.contains(StatsStore::dayKey(d.date));
  }
  // Each cell answers over its square and half the gap around it.
  const HeatDay* dayAt(QPointF at) const {
    const double pitch = ChartSize::heatCell + ChartSize::heatGap;
    // The shift by half a gap centres the answering area on the square. With a cell of 12 and a
    // gap of 4, say, column 0 answers from 2 before its square to 2 after it, and column 1 begins
    // there.
    const double x = at.x() - gridLeft() + ChartSize::heatGap / 2.0, y = at.y() - gridTop() + ChartSize::heatGap / 2.0;
    // Must come before the casts, since converting a negative double to an unsigned type is
    // undefined.
    if (x < 0 || y < 0) return nullptr;
    const auto c = static_cast<size_t>(x / pitch), r = static_cast<size_t>(y / pitch);
    // A column may hold fewer than seven days, so its own size is checked before the cell is read.
    // A future day answers as if nothing were there.
    if (c >= m_columns.size() || r >= 7 || r >= m_columns[c].size() || m_columns[c][r].isFuture) return nullptr;
    return &m_columns[c][r];
  }

  // The day under the pointer wins; without one, the day given at construction keeps the ring and
  // the label.
  std::optional<TimePoint> focused() const { return m_hovered ? m_hovered : m_pointed; }
  void setHovered(std::optional<TimePoint> day) {
    // The pointer sends many moves within one cell, and this return saves a repaint and a new
    // placement for each.
    if (day == m_hovered) return;
    m_hovered = day;
    update();
    placeLabel();
  }
  // The label sits by the focused square, inside the card.
  void placeLabel() {
    if (!m_label || !m_host) return;
    const auto day = focused();
    std::optional<std::pair<size_t, size_t>> at;
    // The inner break leaves one column and the `!at` in the outer condition ends the search. With
    // no focused day, or one outside the grid, `at` stays empty and the label is hidden.
    for (size_t c = 0; day && !at && c < m_columns.size(); ++c)
      for (size_t r = 0; r < m_columns[c].size(); ++r)
        if (!m_columns[c][r].isFuture && m_columns[c][r].date == *day) {
          at = std::pair(c, r);
          break;
        }
    if (!at) {
      m_label->hide();
      return;
    }
    const HeatDay& d = m_columns[at->first][at->second];
    // Set before the placement, because the text decides the size that bubble() reports below.
    m_label->set(qs(heatDayText(m_snapshot, d, m_locale)), opens(d));
    const double pitch = ChartSize::heatCell + ChartSize::heatGap;
    // mapTo() requires the host to be an ancestor of the grid, which holds once the content sits
    // inside the card.
    const QPointF square =
        mapTo(m_host, QPointF(gridLeft() + pitch * double(at->first), gridTop() + pitch * double(at->second)));
    const QRectF anchor(square, QSizeF(ChartSize::heatCell, ChartSize::heatCell));
    const QPointF origin = hoverLabelOrigin(anchor, m_label->bubble(), QRectF(m_host->rect()), 8);
    // The origin is meant for the visible bubble. The widget is larger by the shadow's room on
    // each side, so it is moved back by that much.
    m_label->move((origin - QPointF(HeatDayLabel::kShadow, HeatDayLabel::kShadow)).toPoint());
    m_label->show();
    m_label->raise();
  }

  std::optional<TimePoint> m_pointed;
  std::optional<TimePoint> m_hovered;
  QWidget* m_host = nullptr;
  HeatDayLabel* m_label = nullptr;
  std::vector<std::vector<HeatDay>> m_columns;
  std::vector<std::pair<size_t, size_t>> m_past;  // column and row of each day not in the future
  std::vector<std::string> m_months, m_weekdays;
  std::set<std::string> m_history;
  InterfaceLocale m_locale;
  // A copy of its own, because the constructor gets a reference and the day texts are made later,
  // on hovering or when a screen reader asks.
  StatsSnapshot m_snapshot;
  std::function<void(TimePoint)> m_open;
};

}  // namespace

// Prefers the place above the anchor with left edges aligned. For a 12-point square at (100, 100),
// a label of 80 by 28, bounds of 300 by 200 and a margin of 8, the result is (100, 66).
QPointF hoverLabelOrigin(const QRectF& anchor, const QSizeF& label, const QRectF& bounds, double margin) {
  const QRectF area = bounds.adjusted(margin, margin, -margin, -margin);
  const double w = label.width(), h = label.height();
  double x = anchor.left();
  // Near the right edge the right sides are aligned instead: a 12-point square at 280 with a label
  // 80 wide gives 292 - 80 = 212.
  if (x + w > area.right()) x = anchor.right() - w;
  // The minimum wins for a label wider than the card.
  x = std::max(area.left(), std::min(x, area.right() - w));
  double y = anchor.top() - 6 - h;
  // Without room above, the label goes below the anchor, held up by the lower edge if need be. A
  // 12-point square at a height of 20 would put a label of 28 at -14, so it moves to 32 + 6 = 38.
  if (y < area.top()) y = std::max(area.top(), std::min(anchor.bottom() + 6, area.bottom() - h));
  return {x, y};
}

std::string minutesAxisLabel(double minutes) {
  // Rounding an infinite or undefined value to an integer has no defined result, so such a value
  // gets an empty label.
  if (!std::isfinite(minutes)) return {};
  const auto m = static_cast<int64_t>(std::llround(minutes));
  if (m == 0) return "0";
  if (m < 60) return std::to_string(m) + "m";
  if (m % 60 == 0) return std::to_string(m / 60) + "h";
  // Reached for 60 minutes and more that are not whole hours: 90 gives "1h 30m", whereas 120 has
  // already returned "2h" and 45 "45m".
  return std::to_string(m / 60) + "h " + std::to_string(m % 60) + "m";
}

double weeklyBarOpacity(const WeeklyBar& bar, bool dark) {
  if (bar.current) return 1;
  // The running week stands out at full strength. A past week gets 0.40 in the light theme and
  // 0.55 in the dark one, and a partly recorded week is fainter still: 0.40 * 0.55 = 0.22 in the
  // light theme.
  return (dark ? 0.55 : 0.40) * (bar.partial ? 0.55 : 1);
}

// Fills one of three forms, told apart by what is set: bars for two weeks or more, singleValue for
// one, and neither for none, where emptyText serves. The average and the footnote are settled
// before the early returns, so they can accompany whichever form results.
WeeklyChart weeklyChart(const StatsSnapshot& s, int weeks, InterfaceLocale locale) {
  WeeklyChart c;
  c.emptyText = i18n("Time saved is counted per week from your next dictation on.");
  const auto first = s.firstTotalsDay();
  const auto points = s.weeks(weeks, first);
  const bool late = s.weeklyTotalsStartedLate();
  if (auto average = s.averageSavedPerWeek(weeks)) {
    c.average = formatDurationShort(*average);
    // TRANSLATORS: read by a screen reader; %1 is the average time saved ("15m").
    c.spokenAverage = i18nc("Statistics: the weekly chart's average", "Average %1 a week", *c.average);
  }
  if (late && first)
    // TRANSLATORS: %1 is the first day counted ("Mar 9").
    c.footnote = i18n("Counted per week since %1. Earlier weeks weren't recorded.", dayMonth(s, *first, locale));
  if (points.size() == 1) {
    const auto& p = points.front();
    c.singleValue = formatDurationShort(p.savedSeconds);
    c.singleCaption = p.isCurrent ? i18nc("Statistics: caption under the weekly chart",
                                          // TRANSLATORS: stands under the time saved ("15m").
                                          "saved so far this week. Each week gets its own bar from next week.")
                                  // TRANSLATORS: stands under the time saved ("15m"); %1 is the week's first day
                                  // ("Mar 9").
                                  : i18nc("Statistics: caption under the weekly chart", "saved in the week of %1.",
                                          dayMonth(s, p.start, locale));
    return c;
  }
  if (points.size() < 2) return c;
  const size_t n = points.size();
  // The weeks run from oldest to newest. With twelve of them, the label rule in this loop names
  // the indexes 11, 9, 7, 5, 3 and 1.
  for (size_t i = 0; i < n; ++i) {
    const auto& p = points[i];
    WeeklyBar b;
    b.label = dayMonth(s, p.start, locale);
    b.minutes = p.savedSeconds / 60;
    // The running week is incomplete too but gets its own "so far". Another incomplete week counts
    // as partial just when the weekly totals began late, that is, when part of the week went
    // unrecorded.
    const bool partial = !p.isCurrent && !p.isComplete && late;
    b.annotation = p.isCurrent ? i18nc("Statistics: label over a bar in the weekly chart", "so far")
                   : partial   ? i18nc("Statistics: label over a bar in the weekly chart", "partial")
                               : "";
    b.current = p.isCurrent;
    b.partial = partial;
    // Past six weeks every other label, counted back from the newest, which always has one.
    b.labelled = n <= 6 || (n - 1 - i) % 2 == 0;
    b.spokenLabel = p.isCurrent ? i18nc("VoiceOver: bar in the weekly chart", "This week, so far")
                    // TRANSLATORS: %1 is the week's first day ("Mar 9").
                    : partial ? i18nc("VoiceOver: bar in the weekly chart", "Week of %1, partly recorded", b.label)
                              // TRANSLATORS: %1 is the week's first day ("Mar 9").
                              : i18nc("VoiceOver: bar in the weekly chart", "Week of %1", b.label);
    // TRANSLATORS: %1 is the time saved in the week ("15m").
    b.spokenValue = i18nc("VoiceOver: bar in the weekly chart", "%1 saved", formatDurationShort(p.savedSeconds));
    c.bars.push_back(std::move(b));
  }
  c.spokenTitle =
      // TRANSLATORS: read by a screen reader; %1 is the number of weeks shown.
      i18ncp("VoiceOver: the weekly chart", "Time saved per week, last %1 week", "Time saved per week, last %1 weeks",
             int64_t(n), groupedInteger(static_cast<int64_t>(n), locale));
  return c;
}

std::string percentText(double share, InterfaceLocale locale) {
  const double p = share * 100;
  // A share of 0.004 gives 0.4 and reads "<1%", so an app that was used is not shown as zero. An
  // exact 0 goes on to the whole number.
  if (p > 0 && p < 1) return "<1%";
  return wholeNumberText(p, locale) + "%";
}

std::vector<std::string> monthLabels(const std::vector<std::vector<HeatDay>>& columns, const Calendar& calendar,
                                     InterfaceLocale locale) {
  // One entry for each column, empty where no name is drawn; paintEvent() uses the index as the
  // column number.
  std::vector<std::string> out(columns.size());
  auto month = [&](TimePoint t) { return calendar.format(secondsOf(t), "LLL", localeID(locale)); };
  // The week that holds a first of the month carries its name from the week's start, also while
  // that first is still to come: the grid shows where the new month begins.
  for (size_t c = 0; c < columns.size(); ++c)
    for (const auto& d : columns[c])
      if (calendar.components(secondsOf(d.date)).day == 1) {
        // A week from March 30 to April 5 is named after April, because the day numbered 1 is
        // looked for and not the week's first day. A week holds at most one such day, so the
        // search can stop.
        out[c] = month(d.date);
        break;
      }
  // A grid that starts mid-month names its first month too, unless a name follows at once.
  if (!out.empty() && out[0].empty() && (out.size() < 2 || out[1].empty()) && !columns[0].empty())
    out[0] = month(columns[0].front().date);
  return out;
}

std::vector<std::string> weekdayLabels(int firstWeekday) {
  // The short names the heatmap's rows carry, Sunday first.
  static constexpr LazyText kNames[] = {i18ncLazy("Statistics: heatmap row, short weekday", "Sun"),
                                        i18ncLazy("Statistics: heatmap row, short weekday", "Mon"),
                                        i18ncLazy("Statistics: heatmap row, short weekday", "Tue"),
                                        i18ncLazy("Statistics: heatmap row, short weekday", "Wed"),
                                        i18ncLazy("Statistics: heatmap row, short weekday", "Thu"),
                                        i18ncLazy("Statistics: heatmap row, short weekday", "Fri"),
                                        i18ncLazy("Statistics: heatmap row, short weekday", "Sat")};
  std::vector<std::string> out(7);
  // 1 stands for Sunday, in line with the table. The clamp keeps the index below from going
  // negative for a value of 0 or less.
  const int first = std::clamp(firstWeekday, 1, 7);
  // Names every other row to avoid crowding and leaves the rest empty, so paintEvent() can still
  // read seven entries. With 2 as the first weekday, rows 0, 2, 4 and 6 read Mon, Wed, Fri and
  // Sun.
  for (int r = 0; r < 7; r += 2) out[static_cast<size_t>(r)] = kNames[(r + first - 1) % 7].str();
  return out;
}

std::string heatmapCaption(const StatsSnapshot& s, int maxWeeks, InterfaceLocale locale) {
  const auto first = s.firstActivityDay();
  // Fewer weeks than asked for means that the grid reaches back to the first activity, so that day
  // is named. heatmapCard() passes 16 here and HeatGrid asks for 16 columns; the two numbers must
  // agree or the caption misstates the grid.
  if (static_cast<int>(s.weeks(maxWeeks, first).size()) < maxWeeks)
    // TRANSLATORS: %1 is the first day with a dictation ("Mar 9").
    return i18nc("Statistics: heatmap caption", "since %1", first ? dayMonth(s, *first, locale) : std::string());
  // TRANSLATORS: %1 is the number of weeks the heatmap shows.
  return i18ncp("Statistics: heatmap caption", "last %1 week", "last %1 weeks", maxWeeks,
                groupedInteger(maxWeeks, locale));
}

std::string wordsText(int64_t words, InterfaceLocale locale) {
  // The count is passed twice: the plain number selects the singular or plural form, and the
  // grouped text is what appears in it.
  return i18np("%1 word", "%1 words", words, groupedInteger(words, locale));
}

std::string heatDayText(const StatsSnapshot& s, const HeatDay& day, InterfaceLocale locale) {
  const std::string date = s.calendar.format(secondsOf(day.date), "EEEEMMMd", localeID(locale), true);
  // TRANSLATORS: %1 is the day ("Monday, March 9").
  if (day.count < 1) return i18nc("Statistics: a day of the heatmap", "%1: no dictation", date);
  const std::string key = StatsStore::dayKey(day.date);
  const auto words = s.dailyWords.find(key);
  // Words are quoted when the day has an entry of at least one word and lies within the span whose
  // daily totals are complete. Otherwise the text falls back to the number of dictations, which is
  // known to be at least 1 here.
  if (words != s.dailyWords.end() && words->second >= 1 && day.date >= s.dailyTotalsCompleteFrom) {
    // The same day as both ends gives the totals of that day alone.
    const auto totals = s.totals(day.date, day.date);
    const double saved = s.savedSeconds(totals.words, totals.seconds);
    // Below one second the saving is left out and the words stand alone.
    if (saved >= 1)
      // TRANSLATORS: %1 is the day ("Monday, March 9"), %2 its words ("120 words"), %3 the time saved ("4m").
      return i18nc("Statistics: a day of the heatmap", "%1: %2, %3 saved", date, wordsText(words->second, locale),
                   formatDurationShort(saved));
    // TRANSLATORS: %1 is the day ("Monday, March 9"), %2 its words ("120 words") or dictations ("3 dictations").
    return i18nc("Statistics: a day of the heatmap", "%1: %2", date, wordsText(words->second, locale));
  }
  return i18nc("Statistics: a day of the heatmap", "%1: %2", date, dictationCountText(day.count, locale));
}

std::string heatmapSummary(const StatsSnapshot& s, const std::vector<std::vector<HeatDay>>& columns,
                           InterfaceLocale locale) {
  // Both counts come from the columns shown, without the days to come. The streaks below are taken
  // from the snapshot itself, so the longest may reach back beyond the grid.
  int64_t past = 0, active = 0;
  for (const auto& week : columns)
    for (const auto& d : week) {
      if (d.isFuture) continue;
      ++past;
      if (d.count > 0) ++active;
    }
  return i18nc("VoiceOver: summary of the dictation heatmap",
               // TRANSLATORS: %1 is the number of days with a dictation, %2 the days shown ("100 days"), %3
               // and %4 the current and the longest streak ("1 day", "9 days").
               "You dictated on %1 of the last %2. Current streak %3, longest %4.", groupedInteger(active, locale),
               daysText(past, locale), daysText(s.currentStreak(), locale),
               daysText(StatsStore::longestStreak(s.dailyActivity), locale));
}

std::string appRowSpokenText(const StatsSnapshot::AppShare& app, InterfaceLocale locale) {
  // TRANSLATORS: read by a screen reader; %1 is the app's name, %2 its share ("25%"), %3 its dictations.
  return i18nc("VoiceOver: a row of the top apps", "%1, %2 of dictations, %3 in all", app.name,
               percentText(app.share, locale), groupedInteger(app.count, locale));
}

namespace {

QWidget* emptyState(QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("activityEmpty"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 72, 0, 72);
  column->setSpacing(Space::xl);
  auto* symbol = new SymbolLabel("chart.bar.xaxis", Swatch::inkTertiary, 34, 48, box);
  symbol->setAlignment(Qt::AlignCenter);
  column->addWidget(symbol, 0, Qt::AlignHCenter);
  auto* title = new Label(qi18n("Nothing to show yet"), Swatch::ink, Typeface::serif18, box);
  column->addWidget(title, 0, Qt::AlignHCenter);
  const QString text = qi18n(
      // TRANSLATORS: the line break divides the text into two centred lines.
      "Dictate a few times and this fills in: time saved per week,\nthe apps you dictate in, and the days you dictated.");
  auto* more = new Label(text, Swatch::inkSecondary, Typeface::regular13, box);
  more->setAlignment(Qt::AlignCenter);
  more->setWordWrap(true);
  column->addWidget(more);
  // The visual line break becomes a space in the spoken text. replace() changes its string in
  // place, so it works on a copy.
  box->setAccessibleName(title->text() + QStringLiteral(". ") + QString(text).replace('\n', ' '));
  return box;
}

QWidget* heatmapCard(const ActivityInputs& in, bool fillsWidth, QWidget* parent) {
  const auto& s = in.snapshot;
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* grid = new HeatGrid(s, in.historyDays, in.locale, in.onOpenDay, in.pointedForRender, content);
  column->addWidget(grid, 0, Qt::AlignLeft);
  if (s.dictationCount >= 1) {
    // Pushes the total to the bottom when the apps card makes this one taller; the fixed spacing
    // after it keeps the distance when there is no spare height.
    column->addStretch(1);
    column->addSpacing(Space::ml);
    // TRANSLATORS: %1 is the number of dictations ("1,200 dictations").
    auto* total = new Label(qi18n("%1 since you started", dictationCountText(s.dictationCount, in.locale)),
                            Swatch::inkTertiary, Typeface::caption11, content);
    total->setObjectName(QStringLiteral("heatmapTotal"));
    column->addWidget(total);
  }
  auto* accessory = new Label(qs(heatmapCaption(s, 16, in.locale)), Swatch::inkTertiary, Typeface::caption11);
  auto* card = new StatsCard(qi18nc("Statistics: card title", "Days you dictated"), accessory, content, parent);
  card->setObjectName(QStringLiteral("heatmapCard"));
  // Beside the apps, the size hint is this card's upper limit, so the spare width goes to their
  // bars. Alone in the row, it may grow to fill it.
  card->setSizePolicy(fillsWidth ? QSizePolicy::Preferred : QSizePolicy::Maximum, QSizePolicy::Preferred);
  // Has to wait until the card exists and contains the grid, since the label is the card's child
  // and is placed in its coordinates.
  grid->setLabelHost(card);
  return card;
}

}  // namespace

// `previous` is read during construction and not kept, so it may be deleted afterwards. Null means
// a first view, whose bars stand at their values at once even when `in.animate` is set.
ActivityView::ActivityView(ActivityInputs in, const ActivityView* previous, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("activityView"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(Space::xxl);
  const auto& snapshot = in.snapshot;
  // The early return leaves m_weekly and m_apps empty, so a view built after the empty state grows
  // its bars from 0.
  if (snapshot.isEmpty(in.ownAppID)) {
    column->addWidget(emptyState(this));
    return;
  }
  // insightsRow() may return null, in which case nothing is added to the column.
  if (QWidget* insights = insightsRow(insightCards(snapshot, in.modes, in.locale), this)) column->addWidget(insights);
  column->addWidget(
      weeklyCard(snapshot, in.locale, previous ? &previous->m_weekly : nullptr, in.animate, m_weekly, this));

  const auto apps = snapshot.topApps(5, in.ownAppID);
  const bool heat = snapshot.firstActivityDay().has_value();
  // The row is made when at least one of its two cards has something to show.
  if (apps.empty() && !heat) return;
  // Side by side the two cards end level: each takes the height of the taller.
  auto* row = new FittingRow(Space::xl, Qt::Alignment{}, this);
  row->setObjectName(QStringLiteral("activityCardsRow"));
  QWidget* appsCard = nullptr;
  if (!apps.empty()) {
    appsCard = topAppsCard(apps, in, previous ? &previous->m_apps : nullptr, in.animate, m_apps, row);
    row->addWidget(appsCard, 1);
  }
  if (heat) {
    QWidget* card = heatmapCard(in, apps.empty(), row);
    // With the apps present the heatmap gets no stretch and keeps its own width; alone it takes
    // the whole row.
    row->addWidget(card, apps.empty() ? 1 : 0);
    // Side by side only while the applications keep their least width beside the heatmap's own.
    if (appsCard) row->setSideBySideWidth(ChartSize::topAppsMinimum + Space::xl + card->sizeHint().width());
  }
  column->addWidget(row);
}

}  // namespace dorvu::ui
