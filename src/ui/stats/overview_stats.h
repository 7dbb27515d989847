#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "storage/stats_snapshot.h"
#include "ui/home/locale_text.h"

// The statistics overview: four key figures (time saved, words dictated, dictations, speaking
// speed), each with what it means, and the typing speed the time saved is measured against. The
// Home page's numbers and the History page's statistics tab show it.
namespace dorvu::ui {

struct KeyFigure {
  std::string label;
  std::string value;
  std::optional<std::string> spokenValue;  // what a screen reader says instead of `value`
  std::optional<std::string> delta;        // the change over the last 7 days
  bool deltaIsDown = false;
  std::optional<std::string> info;
  bool tinted = false;
  friend bool operator==(const KeyFigure&, const KeyFigure&) = default;
};

std::vector<KeyFigure> overviewFigures(const StatsSnapshot& snapshot, InterfaceLocale locale);
// What a screen reader says of a figure's card: its label, its spoken value and its change
// ("words dictated: 1,200, +300 in the last 7 days").
std::string spokenFigure(const KeyFigure& figure);
// "Time saved assumes you type ~40 wpm." or "Measured against your <n> wpm typing."
std::string speedTestLine(const StatsSnapshot& snapshot, InterfaceLocale locale);

// Asks whoever presents the typing speed test to show it.
inline constexpr const char* kStartTypingSpeedTest = "dorvuStartTypingSpeedTest";
void requestTypingSpeedTest();

class OverviewStats : public QWidget {
 public:
  OverviewStats(const StatsSnapshot& snapshot, InterfaceLocale locale, QWidget* parent = nullptr);
};

}  // namespace dorvu::ui
