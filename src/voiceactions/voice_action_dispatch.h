#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/calendar.h"
#include "platform/log_sink.h"
#include "voiceactions/app_quitter.h"
#include "voiceactions/voice_action_matcher.h"

namespace dorvu {

// The step of a dictation that asks whether the text was a voice action: it matches the text
// against the runnable actions, lets a hit through only when it may run, and runs it. True ends
// the dictation (nothing is typed); a hit passed over leaves the text to be typed.
class VoiceActionDispatch {
 public:
  struct Ports {
    std::function<std::vector<VoiceAction>()> runnableActions;
    std::function<std::string()> dictationLanguage;
    std::function<std::vector<AppQuitter::App>()> runningApps;
    std::function<void(const VoiceActionMatcher::Hit&, const std::string& dictated)> runHit;
    std::function<double()> now;
    std::function<Calendar()> calendar = [] { return Calendar::current(); };
    LogSink log;
  };
  explicit VoiceActionDispatch(Ports ports) : m_p(std::move(ports)) {}

  bool tryVoiceAction(const std::string& dictated);
  bool voiceActionHitMayRun(const VoiceActionMatcher::Hit& hit);

 private:
  Ports m_p;
};

}  // namespace dorvu
