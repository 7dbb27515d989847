#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/home/home_widgets.h"
#include "platform/interface_text.h"
#include "ui/home/locale_text.h"

// The statistics page's more-menu: the typing speed test and the reset of the counters.
namespace dorvu::ui {

struct StatsMenuItem {
  enum class Action { TypingTest, Divider, Reset };
  Action action = Action::Divider;
  std::string title;
  bool enabled = true;
  bool destructive = false;
  friend bool operator==(const StatsMenuItem&, const StatsMenuItem&) = default;
};

// The reset is offered once there is something to clear: a dictation counted or a speed measured.
std::vector<StatsMenuItem> statsMenuItems(int64_t dictationCount, bool hasMeasuredSpeed);

inline constexpr LazyText kResetStatisticsQuestion = i18nLazy("Reset statistics?");
// What the reset clears and keeps; with a measured speed it says time saved falls back to ~40 wpm.
std::string resetStatisticsMessage(bool hasMeasuredSpeed, InterfaceLocale locale);

class StatsMoreMenu : public ChipButton {
 public:
  // `reset` asks the user and clears the counters when they agree.
  StatsMoreMenu(int64_t dictationCount, bool hasMeasuredSpeed, std::function<void()> reset, QWidget* parent = nullptr);
  const std::vector<StatsMenuItem>& items() const { return m_items; }
  // The counters changed (a dictation, a test, a reset): the items follow.
  void setCounts(int64_t dictationCount, bool hasMeasuredSpeed) {
    m_items = statsMenuItems(dictationCount, hasMeasuredSpeed);
  }
  // What choosing an item does; a disabled item does nothing.
  void choose(StatsMenuItem::Action action);

 private:
  void showMenu();
  std::vector<StatsMenuItem> m_items;
  std::function<void()> m_reset;
};

}  // namespace dorvu::ui
