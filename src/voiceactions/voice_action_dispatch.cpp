/*
 * Decides whether dictated text runs as a voice action or is left to be typed. The text is matched
 * once against the runnable actions, and the hit then passes two gates: the reminder check and,
 * for actions that quit named apps, a comparison with the running apps. The runHit port is called
 * after both.
 */
#include "voiceactions/voice_action_dispatch.h"

#include <algorithm>

#include "voiceactions/reminder_intent.h"

namespace dorvu {

bool VoiceActionDispatch::tryVoiceAction(const std::string& dictated) {
  const auto hit =
      VoiceActionMatcher::match(dictated, m_p.runnableActions ? m_p.runnableActions() : std::vector<VoiceAction>{});
  if (!hit || !voiceActionHitMayRun(*hit)) return false;
  if (m_p.runHit) m_p.runHit(*hit, dictated);
  return true;
}

bool VoiceActionDispatch::voiceActionHitMayRun(const VoiceActionMatcher::Hit& hit) {
  auto log = [this](const std::string& line) {
    if (m_p.log) m_p.log(LogLevel::Info, line);
  };
  const std::string& phrase = hit.matchedPhrase;
  const std::string language = m_p.dictationLanguage ? m_p.dictationLanguage() : "sv";
  // The calendar port is called unchecked, so it must hold a function; its default does.
  if (!ReminderIntent::shouldRun(hit, language, m_p.now ? m_p.now() : 0, m_p.calendar())) {
    log("Voice action '" + phrase + "' passed over: not a reminder");
    return false;
  }
  const auto targets = hit.action.typedTargets();
  const bool namesApps = std::any_of(targets.begin(), targets.end(), [](const VoiceActionTarget& t) {
    return t.kind == VoiceActionTarget::Kind::QuitNamedApps;
  });
  if (!namesApps) return true;
  // One such target among several is enough to hold back the whole action.
  if (!hit.slotText) return false;
  const auto running = m_p.runningApps ? m_p.runningApps() : std::vector<AppQuitter::App>{};
  if (AppQuitter::apps(*hit.slotText, running)) return true;
  log("Voice action '" + phrase + "' passed over: not the name of a running app (" + std::to_string(running.size()) +
      " running)");
  return false;
}

}  // namespace dorvu
