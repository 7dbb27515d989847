/*
 * Gathers what decides whether the home page shows its invitation into plain inputs, lets
 * ModesHomeCardModel::make reduce them to a flag and a title, and hands that model to the widget,
 * which therefore takes neither the store nor the counts.
 */
#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "ui/main/navigation.h"

namespace dorvu {
class ModeStore;
class UserDefaults;
}  // namespace dorvu

namespace dorvu::ui::modes {

// The home page's invitation to make a first custom mode.
struct ModesHomeCardInputs {
  bool storeLoaded = false;
  bool localMode = false;
  bool hasModes = false;
  bool dismissed = false;
  int64_t dictationCount = 0;
  std::map<std::string, int64_t> appCounts;
  std::string ownApp = "dorvu";
  // Empty by default, and calling an empty std::function throws, so test it first.
  std::function<std::string(const std::string&)> appName;
};

struct ModesHomeCardModel {
  bool shown = false;
  std::string title;
  static ModesHomeCardModel make(const ModesHomeCardInputs& in);
};

class ModesHomeCard : public QWidget {
 public:
  ModesHomeCard(const ModesHomeCardModel& model, NavigationState& nav, UserDefaults* defaults,
                std::function<void()> dismissed = {}, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace dorvu::ui::modes
