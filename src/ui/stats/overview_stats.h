#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "storage/stats_store.h"
#include "ui/home/locale_text.h"

// The statistics overview: four key figures (time saved, words dictated, dictations, speaking
// speed), each with what it means, and the typing speed the time saved is measured against. The
// Home page's numbers and the History page's statistics tab show it.
namespace dorvu::ui {

struct KeyFigure {
  std::string label;
  std::string value;
  std::string spokenValue;
  std::optional<std::string> info;
  bool tinted = false;
  friend bool operator==(const KeyFigure&, const KeyFigure&) = default;
};

std::vector<KeyFigure> overviewFigures(const StatsSnapshot& snapshot, InterfaceLocale locale);
// "Time saved assumes you type ~40 wpm." or "Measured against your <n> wpm typing."
std::string speedTestLine(const StatsSnapshot& snapshot, InterfaceLocale locale);

class OverviewStats : public QWidget {
 public:
  OverviewStats(const StatsSnapshot& snapshot, InterfaceLocale locale, QWidget* parent = nullptr);
};

}  // namespace dorvu::ui
