#pragma once

// The fixed sizes of the statistics charts, in points: part of the token table, kept beside it so
// that the charts' sizes change without touching every view.
namespace dorvu::ui::ChartSize {

inline constexpr int weeklyChartHeight = 170;
inline constexpr int weeklyBarWidth = 40;  // with five weeks or fewer
inline constexpr double weeklyBarRatio = 0.62;  // of a week's slot with more
inline constexpr int axisLabelWidth = 56;
inline constexpr int appNameWidth = 104;
inline constexpr int appBarHeight = 8;
inline constexpr int appBarMinimum = 6;
inline constexpr int appPercentWidth = 40;
inline constexpr int heatCell = 18;
inline constexpr int heatGap = 4;
inline constexpr double heatRadius = 4;
inline constexpr int heatLabelWidth = 30;
inline constexpr int heatLegendSwatch = 11;
inline constexpr int topAppsMinimum = 340;

}  // namespace dorvu::ui::ChartSize
