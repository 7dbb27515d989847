#include "ui/stats/activity_view.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "dictionary/duration_text.h"
#include "ui/home/history_list_model.h"
#include "ui/kit/chart_tokens.h"
#include "ui/kit/theme.h"
#include "ui/kit/tokens.h"
#include "ui/kit/widgets.h"

namespace dorvu::ui {

namespace {

using HeatDay = StatsSnapshot::HeatDay;

QString qs(const std::string& s) { return QString::fromStdString(s); }

double secondsOf(TimePoint t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

std::string dayMonth(const StatsSnapshot& s, TimePoint t, InterfaceLocale locale) {
  return s.calendar.format(secondsOf(t), "MMMd", localeID(locale), true);
}

// The shade of a heat level: the track for none, the chart blue ever stronger above.
QColor heatColor(int level) {
  const auto& theme = Theme::shared();
  static constexpr double kOpacity[] = {1, 0.3, 0.52, 0.76, 1.0};
  if (level <= 0) return theme.color(Swatch::track);
  return theme.color(Swatch::link, kOpacity[std::min(level, 4)]);
}

// A card of the statistics: the title with a caption at its trailing end, then the content.
QWidget* card(const std::string& title, const std::string& accessory, QWidget* content, QWidget* parent) {
  auto* c = new Surface(parent);
  auto* column = new QVBoxLayout(c);
  column->setContentsMargins(Space::figure, Space::figure, Space::figure, Space::figure);
  column->setSpacing(Space::l);
  auto* header = new QHBoxLayout;
  header->addWidget(new Label(qs(title), Swatch::ink, Typeface::emphasis13, c));
  header->addStretch(1);
  if (!accessory.empty()) header->addWidget(new Label(qs(accessory), Swatch::inkTertiary, Typeface::caption11, c));
  column->addLayout(header);
  content->setParent(c);
  column->addWidget(content, 1);
  return c;
}

class WeeklyBars final : public QWidget {
 public:
  WeeklyBars(std::vector<WeeklyBar> bars, QWidget* parent) : QWidget(parent), m_bars(std::move(bars)) {
    setFixedHeight(ChartSize::weeklyChartHeight);
    setMinimumWidth(ChartSize::axisLabelWidth * 4);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& theme = Theme::shared();
    const QFont caption = theme.font(Typeface::caption11);
    p.setFont(caption);
    const int line = QFontMetrics(caption).height();
    double top = 0;
    for (const auto& b : m_bars) top = std::max(top, b.minutes);
    // About four marks on whole, readable steps of minutes.
    double step = 1;
    for (double s : {1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 1200.0, 3000.0})
      if (top / s <= 4) {
        step = s;
        break;
      }
    const double ceiling = std::max(step, std::ceil(top / step) * step);
    const QRectF plot(ChartSize::axisLabelWidth, line, width() - ChartSize::axisLabelWidth, height() - 2.5 * line);
    for (double v = 0; v <= ceiling + 1e-9; v += step) {
      const double y = plot.bottom() - v / ceiling * plot.height();
      p.setPen(QPen(theme.color(Swatch::hairline), 1));
      p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
      p.setPen(theme.color(Swatch::inkTertiary));
      p.drawText(QRectF(0, y - line / 2.0, ChartSize::axisLabelWidth - Space::s, line), Qt::AlignRight | Qt::AlignVCenter,
                 qs(minutesAxisLabel(v)));
    }
    const double slot = plot.width() / static_cast<double>(m_bars.size());
    const double barWidth = m_bars.size() <= 5 ? std::min<double>(ChartSize::weeklyBarWidth, slot) : slot * ChartSize::weeklyBarRatio;
    for (size_t i = 0; i < m_bars.size(); ++i) {
      const auto& b = m_bars[i];
      const double x = plot.left() + slot * static_cast<double>(i) + (slot - barWidth) / 2;
      const double h = b.minutes / ceiling * plot.height();
      QPainterPath bar;
      bar.addRoundedRect(QRectF(x, plot.bottom() - h, barWidth, h), 3, 3);
      p.fillPath(bar, theme.color(Swatch::accent, b.opacity));
      p.setPen(theme.color(Swatch::inkTertiary));
      if (!b.annotation.empty())
        p.drawText(QRectF(x - slot, plot.bottom() - h - line - Space::xs, barWidth + 2 * slot, line), Qt::AlignCenter,
                   qs(b.annotation));
      if (b.labelled)
        p.drawText(QRectF(x - slot, plot.bottom() + Space::xs, barWidth + 2 * slot, line), Qt::AlignCenter, qs(b.label));
    }
  }

 private:
  std::vector<WeeklyBar> m_bars;
};

QWidget* weeklyCard(const StatsSnapshot& s, InterfaceLocale locale, QWidget* parent) {
  const WeeklyChart chart = weeklyChart(s, 12, Theme::shared().isDark(), locale);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(Space::m);
  if (chart.bars.size() >= 2) {
    column->addWidget(new WeeklyBars(chart.bars, content));
  } else if (!chart.singleValue.empty()) {
    column->addWidget(new Label(qs(chart.singleValue), Swatch::ink, Typeface::figure30, content));
    column->addWidget(new Label(qs(chart.singleCaption), Swatch::inkSecondary, Typeface::regular13, content));
  } else {
    auto* empty = new Label(qs(chart.emptyText), Swatch::inkSecondary, Typeface::regular13, content);
    empty->setWordWrap(true);
    column->addWidget(empty);
  }
  if (chart.footnote) column->addWidget(new Label(qs(*chart.footnote), Swatch::inkTertiary, Typeface::caption11, content));
  QWidget* c = card("Time saved per week", chart.average ? "Average " + *chart.average : "", content, parent);
  c->setObjectName(QStringLiteral("weeklySavedCard"));
  return c;
}

class AppBar final : public QWidget {
 public:
  AppBar(double share, QWidget* parent) : QWidget(parent), m_share(share) { setFixedHeight(ChartSize::appBarHeight); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& theme = Theme::shared();
    const double r = height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(theme.color(Swatch::track));
    p.drawRoundedRect(QRectF(rect()), r, r);
    p.setBrush(theme.color(Swatch::link));
    p.drawRoundedRect(QRectF(0, 0, std::max<double>(width() * m_share, ChartSize::appBarMinimum), height()), r, r);
  }

 private:
  double m_share;
};

QWidget* topAppsCard(const std::vector<StatsSnapshot::AppShare>& apps, InterfaceLocale locale, QWidget* parent) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(Space::ml);
  for (const auto& a : apps) {
    auto* row = new QHBoxLayout;
    row->setSpacing(Space::ml);
    auto* name = new Label(qs(a.name), Swatch::ink, Typeface::regular13, content);
    name->setFixedWidth(ChartSize::appNameWidth);
    name->setToolTip(qs(dictationCountText(a.count, locale)));
    row->addWidget(name);
    row->addWidget(new AppBar(a.bar, content), 1);
    auto* percent = new Label(qs(percentText(a.share, locale)), Swatch::ink, Typeface::footnote12, content);
    percent->setFixedWidth(ChartSize::appPercentWidth);
    percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(percent);
    column->addLayout(row);
  }
  column->addStretch(1);
  auto* note = new Label(QStringLiteral("Bars are scaled so every app stays visible. The percentages are exact."),
                         Swatch::inkTertiary, Typeface::caption11, content);
  note->setWordWrap(true);
  column->addWidget(note);
  QWidget* c = card("Where you dictate", "share of dictations", content, parent);
  c->setObjectName(QStringLiteral("topAppsCard"));
  c->setMinimumWidth(ChartSize::topAppsMinimum);
  return c;
}

class HeatGrid final : public QWidget {
 public:
  HeatGrid(const StatsSnapshot& s, std::set<std::string> historyDays, InterfaceLocale locale,
           std::function<void(TimePoint)> onOpenDay, QWidget* parent)
      : QWidget(parent),
        m_columns(s.heatWeeks(16)),
        m_months(monthLabels(m_columns, s.calendar, locale)),
        m_weekdays(weekdayLabels(s.firstWeekday)),
        m_history(std::move(historyDays)),
        m_locale(locale),
        m_calendar(s.calendar),
        m_open(std::move(onOpenDay)) {
    setMouseTracking(true);
    const int pitch = ChartSize::heatCell + ChartSize::heatGap;
    const int line = QFontMetrics(Theme::shared().font(Typeface::caption11)).height();
    setFixedSize(ChartSize::heatLabelWidth + Space::xs + pitch * static_cast<int>(m_columns.size()),
                 line + Space::xs + pitch * 7 + Space::xs + ChartSize::heatLegendSwatch + Space::xs);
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
    for (size_t c = 0; c < m_months.size(); ++c)
      p.drawText(QPointF(gridLeft() + pitch * static_cast<double>(c), line - Space::xxs), qs(m_months[c]));
    for (int r = 0; r < 7; ++r)
      p.drawText(QRectF(0, gridTop() + pitch * r, ChartSize::heatLabelWidth, ChartSize::heatCell), Qt::AlignVCenter,
                 qs(m_weekdays[static_cast<size_t>(r)]));
    for (size_t c = 0; c < m_columns.size(); ++c)
      for (size_t r = 0; r < m_columns[c].size(); ++r) {
        const HeatDay& d = m_columns[c][r];
        const QRectF cell(gridLeft() + pitch * static_cast<double>(c), gridTop() + pitch * static_cast<double>(r),
                          ChartSize::heatCell, ChartSize::heatCell);
        if (d.isFuture) {
          p.setPen(QPen(theme.color(Swatch::hairline), 1));
          p.setBrush(Qt::NoBrush);
          p.drawRoundedRect(cell.adjusted(0.5, 0.5, -0.5, -0.5), ChartSize::heatRadius, ChartSize::heatRadius);
          continue;
        }
        p.setPen(Qt::NoPen);
        p.setBrush(heatColor(d.level));
        p.drawRoundedRect(cell, ChartSize::heatRadius, ChartSize::heatRadius);
      }
    // The legend, from less to more.
    const double y = gridTop() + pitch * 7 + Space::xs;
    double x = gridLeft();
    p.setPen(theme.color(Swatch::inkTertiary));
    const QFontMetrics metrics(p.font());
    p.drawText(QPointF(x, y + ChartSize::heatLegendSwatch - Space::xxs), QStringLiteral("less"));
    x += metrics.horizontalAdvance(QStringLiteral("less")) + Space::xs;
    for (int level = 0; level <= 4; ++level) {
      p.setPen(Qt::NoPen);
      p.setBrush(heatColor(level));
      p.drawRoundedRect(QRectF(x, y, ChartSize::heatLegendSwatch, ChartSize::heatLegendSwatch), 3, 3);
      x += ChartSize::heatLegendSwatch + Space::xs;
    }
    p.setPen(theme.color(Swatch::inkTertiary));
    p.drawText(QPointF(x, y + ChartSize::heatLegendSwatch - Space::xxs), QStringLiteral("more"));
    (void)line;
  }

  void mouseMoveEvent(QMouseEvent* e) override {
    const HeatDay* d = dayAt(e->position());
    setCursor(d && opens(*d) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (!d) {
      QToolTip::hideText();
      return;
    }
    std::string text = m_calendar.format(secondsOf(d->date), "EEEEMMMd", localeID(m_locale), true) + ": " +
                       (d->count < 1 ? std::string("no dictation") : dictationCountText(d->count, m_locale));
    if (opens(*d)) text += "\nClick to see it in History";
    QToolTip::showText(e->globalPosition().toPoint(), qs(text), this);
  }

  void mousePressEvent(QMouseEvent* e) override {
    if (const HeatDay* d = dayAt(e->position()); d && opens(*d) && m_open) m_open(d->date);
  }

 private:
  double gridLeft() const { return ChartSize::heatLabelWidth + Space::xs; }
  double gridTop() const { return QFontMetrics(Theme::shared().font(Typeface::caption11)).height() + Space::xs; }
  bool opens(const HeatDay& d) const { return !d.isFuture && m_history.contains(StatsStore::dayKey(d.date)); }
  // Each cell answers over its square and half the gap around it.
  const HeatDay* dayAt(QPointF at) const {
    const double pitch = ChartSize::heatCell + ChartSize::heatGap;
    const double x = at.x() - gridLeft() + ChartSize::heatGap / 2.0, y = at.y() - gridTop() + ChartSize::heatGap / 2.0;
    if (x < 0 || y < 0) return nullptr;
    const auto c = static_cast<size_t>(x / pitch), r = static_cast<size_t>(y / pitch);
    if (c >= m_columns.size() || r >= 7 || r >= m_columns[c].size() || m_columns[c][r].isFuture) return nullptr;
    return &m_columns[c][r];
  }

  std::vector<std::vector<HeatDay>> m_columns;
  std::vector<std::string> m_months, m_weekdays;
  std::set<std::string> m_history;
  InterfaceLocale m_locale;
  Calendar m_calendar;
  std::function<void(TimePoint)> m_open;
};

}  // namespace

std::string minutesAxisLabel(double minutes) {
  if (!std::isfinite(minutes)) return {};
  const auto m = static_cast<int64_t>(std::llround(minutes));
  if (m == 0) return "0";
  if (m < 60) return std::to_string(m) + "m";
  if (m % 60 == 0) return std::to_string(m / 60) + "h";
  return std::to_string(m / 60) + "h " + std::to_string(m % 60) + "m";
}

WeeklyChart weeklyChart(const StatsSnapshot& s, int weeks, bool dark, InterfaceLocale locale) {
  WeeklyChart c;
  c.emptyText = "Time saved is counted per week from your next dictation on.";
  const auto first = s.firstTotalsDay();
  const auto points = s.weeks(weeks, first);
  const bool late = s.weeklyTotalsStartedLate();
  if (auto average = s.averageSavedPerWeek(weeks)) c.average = formatDurationShort(*average);
  if (late && first)
    c.footnote = "Counted per week since " + dayMonth(s, *first, locale) + ". Earlier weeks weren't recorded.";
  if (points.size() == 1) {
    const auto& p = points.front();
    c.singleValue = formatDurationShort(p.savedSeconds);
    c.singleCaption = p.isCurrent ? "saved so far this week. Each week gets its own bar from next week."
                                  : "saved in the week of " + dayMonth(s, p.start, locale) + ".";
    return c;
  }
  if (points.size() < 2) return c;
  const size_t n = points.size();
  for (size_t i = 0; i < n; ++i) {
    const auto& p = points[i];
    WeeklyBar b;
    b.label = dayMonth(s, p.start, locale);
    b.minutes = p.savedSeconds / 60;
    const bool partial = !p.isCurrent && !p.isComplete && late;
    b.annotation = p.isCurrent ? "so far" : partial ? "partial" : "";
    b.opacity = p.isCurrent ? 1 : (dark ? 0.55 : 0.40) * (partial ? 0.55 : 1);
    // Past six weeks every other label, counted back from the newest, which always has one.
    b.labelled = n <= 6 || (n - 1 - i) % 2 == 0;
    c.bars.push_back(std::move(b));
  }
  return c;
}

std::string percentText(double share, InterfaceLocale locale) {
  const double p = share * 100;
  if (p > 0 && p < 1) return "<1%";
  return wholeNumberText(p, locale) + "%";
}

std::vector<std::string> monthLabels(const std::vector<std::vector<HeatDay>>& columns, const Calendar& calendar,
                                     InterfaceLocale locale) {
  std::vector<std::string> out(columns.size());
  auto month = [&](TimePoint t) { return calendar.format(secondsOf(t), "LLL", localeID(locale)); };
  for (size_t c = 0; c < columns.size(); ++c)
    for (const auto& d : columns[c])
      if (calendar.components(secondsOf(d.date)).day == 1) {
        out[c] = month(d.date);
        break;
      }
  // A grid that starts mid-month names its first month too, unless a name follows at once.
  if (!out.empty() && out[0].empty() && (out.size() < 2 || out[1].empty()) && !columns[0].empty())
    out[0] = month(columns[0].front().date);
  return out;
}

std::vector<std::string> weekdayLabels(int firstWeekday) {
  static const char* kNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::vector<std::string> out(7);
  for (int r = 0; r < 7; r += 2) out[static_cast<size_t>(r)] = kNames[(r + firstWeekday - 1) % 7];
  return out;
}

std::string heatmapCaption(const StatsSnapshot& s, int maxWeeks, InterfaceLocale locale) {
  const auto first = s.firstActivityDay();
  if (static_cast<int>(s.weeks(maxWeeks, first).size()) < maxWeeks)
    return "since " + (first ? dayMonth(s, *first, locale) : std::string());
  return "last " + groupedInteger(maxWeeks, locale) + " weeks";
}

ActivityView::ActivityView(const StatsSnapshot& snapshot, std::set<std::string> historyDays, InterfaceLocale locale,
                           std::optional<std::string> ownAppID, std::function<void(TimePoint)> onOpenDay,
                           QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("activityView"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(Space::xxl);
  if (snapshot.isEmpty(ownAppID)) {
    auto* empty = new Label(QStringLiteral("Your charts appear after your first dictation."), Swatch::inkSecondary,
                            Typeface::regular13, this);
    empty->setObjectName(QStringLiteral("activityEmpty"));
    column->addWidget(empty);
    return;
  }
  column->addWidget(weeklyCard(snapshot, locale, this));
  auto* row = new QHBoxLayout;
  row->setSpacing(Space::xl);
  const auto apps = snapshot.topApps(5, ownAppID);
  if (!apps.empty()) row->addWidget(topAppsCard(apps, locale, this), 1, Qt::AlignTop);
  if (snapshot.firstActivityDay()) {
    auto* grid = new HeatGrid(snapshot, std::move(historyDays), locale, std::move(onOpenDay), nullptr);
    QWidget* heat = card("Days you dictated", heatmapCaption(snapshot, 16, locale), grid, this);
    heat->setObjectName(QStringLiteral("heatmapCard"));
    row->addWidget(heat, apps.empty() ? 1 : 0, Qt::AlignTop);
  }
  column->addLayout(row);
}

}  // namespace dorvu::ui
