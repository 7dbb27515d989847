#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "voiceactions/voice_action_editor.h"

namespace dorvu::ui {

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

}  // namespace dorvu::ui
