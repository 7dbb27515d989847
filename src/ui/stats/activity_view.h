#pragma once

#include <QIcon>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "modes/custom_mode.h"
#include "storage/stats_snapshot.h"
#include "ui/home/locale_text.h"
#include "ui/kit/app_icon.h"

// The statistics below the key figures: the insights, time saved per week, where the user
// dictates and the days they dictated. The models are plain values derived from one snapshot at
// each drawing; the cards only paint them.
namespace dorvu::ui {

struct WeeklyBar {
  std::string label;        // "Mar 3", the week's first day
  double minutes = 0;       // saved
  std::string annotation;   // "so far", "partial" or empty
  bool current = false;     // the running week
  bool partial = false;     // a past week counted only in part
  bool labelled = true;     // shown on the axis
  std::string spokenLabel;  // "Week of Mar 3", "This week, so far"
  std::string spokenValue;  // "8m saved"
  bool operator==(const WeeklyBar&) const = default;
};

struct WeeklyChart {
  std::vector<WeeklyBar> bars;               // two or more: a chart; one: the single-week block; none: the text
  std::optional<std::string> average;        // "15m", of the complete past weeks
  std::optional<std::string> spokenAverage;  // "Average 15m a week"
  std::string spokenTitle;                   // "Time saved per week, last 12 weeks"
  std::string emptyText;
  std::string singleValue, singleCaption;
  std::optional<std::string> footnote;
  bool operator==(const WeeklyChart&) const = default;
};
WeeklyChart weeklyChart(const StatsSnapshot& snapshot, int weeks, InterfaceLocale locale);
// The strength of the accent colour a bar is drawn in, read at each drawing so that the bars
// follow a switch of appearance: the running week full, a past week 0.55 in dark and 0.40 in
// light, that times 0.55 for a partial week.
double weeklyBarOpacity(const WeeklyBar& bar, bool dark);
// "0", "45m", "2h", "1h 30m" for a value in minutes; empty for one that is not a number.
std::string minutesAxisLabel(double minutes);

// "<1%" for a share above 0 and below 1 percent, else the whole percent ("100%" for 0.995).
std::string percentText(double share, InterfaceLocale locale);

// Month names over the heatmap's columns ("Mar" over the column holding the 1st), and the
// weekday names of the rows: every other row, starting with the calendar's first weekday.
std::vector<std::string> monthLabels(const std::vector<std::vector<StatsSnapshot::HeatDay>>& columns,
                                     const Calendar& calendar, InterfaceLocale locale);
std::vector<std::string> weekdayLabels(int firstWeekday);
// "last 16 weeks", or "since Mar 3" while fewer weeks have passed since the first dictation.
std::string heatmapCaption(const StatsSnapshot& snapshot, int maxWeeks, InterfaceLocale locale);

// "1 word", "1,200 words".
std::string wordsText(int64_t words, InterfaceLocale locale);
// What pointing at a heatmap day says: the long date, then its words and time saved where the
// day's totals are complete, else its dictations, or "no dictation".
std::string heatDayText(const StatsSnapshot& snapshot, const StatsSnapshot::HeatDay& day, InterfaceLocale locale);
// The heatmap read as one sentence: active days of the grid's past days and the streaks.
std::string heatmapSummary(const StatsSnapshot& snapshot,
                           const std::vector<std::vector<StatsSnapshot::HeatDay>>& columns, InterfaceLocale locale);
// A row of the applications card as a screen reader says it: "Mail, 25% of dictations, 1 in all".
std::string appRowSpokenText(const StatsSnapshot::AppShare& app, InterfaceLocale locale);

// Where the heatmap's floating label goes for the pointed square `anchor` (both in the card's
// coordinates): 6 points above the square with its leading edge on the square's, pulled left
// to end on the square's trailing edge where it would run past the card, below the square where
// it does not fit above, and always `margin` inside the card.
QPointF hoverLabelOrigin(const QRectF& anchor, const QSizeF& label, const QRectF& bounds, double margin);

struct ActivityInputs {
  StatsSnapshot snapshot;
  std::vector<CustomMode> modes;      // name and colour the mode insight
  std::set<std::string> historyDays;  // day keys with history entries: those days open
  InterfaceLocale locale = InterfaceLocale::EnglishUS;
  std::optional<std::string> ownAppID;  // left out of the applications
  std::function<void(TimePoint)> onOpenDay;
  // Bars move to their new lengths from those of the view drawn before; off under reduced
  // motion and for pictures, which must show the end state.
  bool animate = false;
  // A day shown as pointed at while the pointer is elsewhere (pictures of the label); none on
  // the page.
  std::optional<TimePoint> pointedForRender;
  // The icon of an application as the statistics name it; none shows the plain symbol.
  std::function<std::optional<QIcon>(const std::string& app)> appIcon = iconOfApp;
};

class ActivityView : public QWidget {
 public:
  // `previous`: the view this one replaces, whose bars the animation starts from.
  ActivityView(ActivityInputs inputs, const ActivityView* previous, QWidget* parent = nullptr);

  // What the bars show once settled: minutes by week label, bar lengths by application.
  const std::map<std::string, double>& weeklyMinutes() const { return m_weekly; }
  const std::map<std::string, double>& appBars() const { return m_apps; }

 private:
  std::map<std::string, double> m_weekly, m_apps;
};

}  // namespace dorvu::ui
