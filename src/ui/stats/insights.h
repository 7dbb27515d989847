#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "modes/custom_mode.h"
#include "storage/stats_snapshot.h"
#include "ui/home/locale_text.h"
#include "ui/kit/tokens.h"

// Up to three short cards over the statistics' charts: how much faster speaking is than typing,
// the mode dictated in most, and the longest run of dictation days with where the current one
// stands.
namespace dorvu::ui {

struct InsightCard {
  std::string id;  // "speed", "mode" or "streak"
  std::string symbol;
  Tint tint;
  std::string title;
  std::string detail;
  friend bool operator==(const InsightCard&, const InsightCard&) = default;
};

// Speaking needs to beat typing by 5 % before it is worth saying.
inline constexpr double kSpeedInsightMinimum = 1.05;

// In the order speed, mode, streak; a card whose figure the snapshot lacks is left out.
std::vector<InsightCard> insightCards(const StatsSnapshot& snapshot, const std::vector<CustomMode>& modes,
                                      InterfaceLocale locale);
// "1 day", "12 days".
std::string daysText(int64_t days, InterfaceLocale locale);

class InsightCardView : public QWidget {
 public:
  explicit InsightCardView(const InsightCard& card, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// The cards in one row while each can have 210 points, else one above the other; null when
// there is no card.
QWidget* insightsRow(const std::vector<InsightCard>& cards, QWidget* parent);

}  // namespace dorvu::ui
