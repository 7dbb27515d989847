#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "storage/stats_snapshot.h"
#include "ui/home/locale_text.h"

// The statistics below the key figures: time saved per week, where the user dictates and the
// days they dictated. The models are plain values derived from one snapshot at each drawing; the
// cards only paint them.
namespace dorvu::ui {

struct WeeklyBar {
  std::string label;      // "Mar 3", the week's first day
  double minutes = 0;     // saved
  std::string annotation; // "so far", "partial" or empty
  double opacity = 1;     // of the accent colour
  bool labelled = true;   // shown on the axis
  bool operator==(const WeeklyBar&) const = default;
};

struct WeeklyChart {
  std::vector<WeeklyBar> bars;  // two or more: a chart; one: the single-week block; none: the text
  std::optional<std::string> average;  // "15m", of the complete past weeks
  std::string emptyText;
  std::string singleValue, singleCaption;
  std::optional<std::string> footnote;
  bool operator==(const WeeklyChart&) const = default;
};
WeeklyChart weeklyChart(const StatsSnapshot& snapshot, int weeks, bool dark, InterfaceLocale locale);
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

class ActivityView : public QWidget {
 public:
  ActivityView(const StatsSnapshot& snapshot, std::set<std::string> historyDays, InterfaceLocale locale,
               std::optional<std::string> ownAppID, std::function<void(TimePoint)> onOpenDay, QWidget* parent = nullptr);
};

}  // namespace dorvu::ui
