// Values of the statistics, modes, notes and read-aloud views.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "ui/stats/typing_speed_test_view.h"
#include "view_values.h"

namespace dorvu::ui::values {
namespace {

std::unique_ptr<QWidget> typingSpeedSheet(Host&) {
  TypingSpeedTest::Services s;
  s.record = [](double) { return true; };
  s.now = [] { return std::chrono::steady_clock::time_point{}; };
  s.draw = [](size_t) { return size_t{0}; };
  return std::make_unique<TypingSpeedTestView>(std::move(s), InterfaceLocale::EnglishUS);
}

std::vector<Row> modesAndStatsRows() {
  return {
      {"the typing speed sheet is 440 wide under its serif title", typingSpeedSheet,
       [](QWidget* root) { return labelStarting(root, QStringLiteral("Typing speed test")); },
       QStringLiteral("Typing speed test"), Typeface::serif18, Swatch::ink, std::nullopt,
       [](QWidget* title) { EXPECT_EQ(title->window()->width(), 440); }},
  };
}

const bool added = addRows(modesAndStatsRows);

}  // namespace
}  // namespace dorvu::ui::values
