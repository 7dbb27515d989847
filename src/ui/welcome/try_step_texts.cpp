#include "ui/welcome/try_step_texts.h"

#include "ui/welcome/welcome_flow.h"

namespace dorvu::ui {

using K = TryPhase::Kind;

std::string toggleKeyText(const Shortcut& record, const std::string& standInKey, const Shortcut& toggle) {
  if (isPlainFnShortcut(record, standInKey)) return toggle.displayText();
  if (record.isDoubleTapFn) return "Double-tap " + standInKey;
  return record.displayText();
}

std::vector<StyleCardText> styleCards(bool offersHoldFn, const std::string& recordKey, const std::string& standInKey) {
  std::vector<StyleCardText> cards{
      {ActivationStyleChoice::FnKey, standInKey + ", tap or hold",
       "Tap " + standInKey + " to start and stop, or hold it while you talk."},
      {ActivationStyleChoice::Toggle, "Toggle (" + recordKey + ")", "Press to start, press again to stop."}};
  if (offersHoldFn)
    cards.push_back({ActivationStyleChoice::HoldFn, "Hold " + standInKey + " to talk",
                     "Hold " + standInKey + " down while you speak, release to stop."});
  return cards;
}

std::string resetNote(const std::string& standInKey, const Shortcut& toggle) {
  return "Your Record shortcut was reset to " + toggle.displayText() + ". Hold " + standInKey + " needs " + standInKey +
         " for itself.";
}

std::string tryHintText(const TryStepTextInputs& in) {
  if (!in.style) return "Pick one above first.";
  if (!in.modelReady) return "Try it as soon as your speech model is ready.";
  switch (*in.style) {
    case ActivationStyleChoice::Toggle: return "Press " + in.recordKey + ", talk, then press it again.";
    case ActivationStyleChoice::FnKey:
      return "Tap " + in.standInKey + ", talk, then tap it again. Or hold " + in.standInKey + " while you talk.";
    case ActivationStyleChoice::HoldFn: return "Hold " + in.standInKey + " while you talk, then let go.";
  }
  return "";
}

std::optional<std::string> tryKeyText(const TryStepTextInputs& in) {
  if (!in.style || !in.modelReady) return std::nullopt;
  switch (*in.style) {
    case ActivationStyleChoice::Toggle: return in.recordKey;
    case ActivationStyleChoice::FnKey: return in.standInKey;
    case ActivationStyleChoice::HoldFn: return in.standInKey;
  }
  return std::nullopt;
}

std::string tryStatusText(const TryStepTextInputs& in) {
  switch (in.phase.kind) {
    case K::Landed: return "That's it. It works the same in every app where you type.";
    case K::NotLanded:
      return in.keysGranted ? "Dorvu heard you, but couldn't paste here. Click in the box, then try again."
                            : "Dorvu heard you, but couldn't paste here. The X server refused the paste keys; see "
                              "Keyboard under Permissions, then try again.";
    case K::Recording: return "Listening. Your words appear when you stop.";
    case K::Idle: break;
  }
  if (in.downloadLine) return *in.downloadLine;
  return "Click in the box first if you clicked somewhere else.";
}

bool tryStatusIsAlert(const TryPhase& phase) { return phase.kind == K::NotLanded; }

TryBoxStroke tryBoxStroke(const TryPhase& phase) {
  if (phase.kind == K::Landed) return TryBoxStroke::Landed;
  if (phase.kind == K::Recording) return TryBoxStroke::Listening;
  return TryBoxStroke::Hairline;
}

}  // namespace dorvu::ui
