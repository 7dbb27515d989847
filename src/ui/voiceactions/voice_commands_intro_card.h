#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "voiceactions/voice_action_editor.h"

namespace dorvu {
class UserDefaults;
class VoiceActionStore;
}  // namespace dorvu

namespace dorvu::ui {

class NavigationState;

// The home page's word about built-in commands that an update brought switched off: up to eight
// of them, and three ways out (all on, choose on the Voice Actions page, hide).
class VoiceCommandsIntroCard final : public QWidget {
 public:
  struct Actions {
    std::function<void()> turnOnAll;
    std::function<void()> choose;
    std::function<void()> hide;
  };
  VoiceCommandsIntroCard(const std::vector<VoiceCommandsIntro::Example>& examples, Actions actions,
                         QWidget* parent = nullptr);
};

// The card over the store, or none while the introduction is not pending or no untouched command
// is left. "Turn On All" switches every untouched command on and then hands the actions to
// `prime` (what the ones now on need is explained there), once the card is gone; "Choose…" opens
// the Voice Actions page; each of the three ends the introduction, and `hidden` runs after it.
QWidget* makeVoiceCommandsIntroCard(VoiceActionStore& store, UserDefaults& defaults, NavigationState& navigation,
                                    std::function<void()> hidden,
                                    std::function<void(const std::vector<VoiceAction>&)> prime = {});

}  // namespace dorvu::ui
