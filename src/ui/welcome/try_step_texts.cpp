/*
 * Maps the state of the try-it step to its words, key caps and box outline, keeping no state of
 * its own. The page passes one TryStepTextInputs value to the hint, key and status functions, so
 * their answers fit together. tryHintText() and tryKeyText() depend on each other: the key
 * answered by one has to be the key named in the other's sentence.
 */
#include "ui/welcome/try_step_texts.h"

#include "platform/interface_text.h"
#include "ui/welcome/welcome_flow.h"

namespace dorvu::ui {

using K = TryPhase::Kind;

std::string toggleKeyText(const Shortcut& record, const std::string& standInKey, const Shortcut& toggle) {
  if (isPlainFnShortcut(record, standInKey)) return toggle.displayText();
  if (record.isDoubleTapFn) return shortcutDoubleTapWord() + " " + standInKey;
  return record.displayText();
}

std::vector<StyleCardText> styleCards(bool offersHoldFn, const std::string& recordKey, const std::string& standInKey) {
  std::vector<StyleCardText> cards{
      {ActivationStyleChoice::FnKey,
       i18nc("Shortcut style card title, the key's name first", "%1, tap or hold", standInKey),
       i18nc("Shortcut style card detail", "Tap %1 to start and stop, or hold it while you talk.", standInKey)},
      {ActivationStyleChoice::Toggle,
       i18nc("Shortcut style card title, the record shortcut follows", "Toggle (%1)", recordKey),
       i18nc("Welcome guide", "Press to start, press again to stop.")}};
  if (offersHoldFn)
    cards.push_back(
        {ActivationStyleChoice::HoldFn, i18nc("Welcome guide, a key's name follows", "Hold %1 to talk", standInKey),
         i18nc("Welcome guide, a key's name follows", "Hold %1 down while you speak, release to stop.", standInKey)});
  return cards;
}

std::string resetNote(const std::string& standInKey, const Shortcut& toggle) {
  return i18nc("Shortcut style note: the new record shortcut, then the key kept for holding",
               "Your Record shortcut was reset to %1. Hold %2 needs %2 for itself.", toggle.displayText(), standInKey);
}

std::string tryHintText(const TryStepTextInputs& in) {
  // The missing choice is reported before the missing model, so with neither in place the user is
  // first asked to pick a card.
  if (!in.style) return i18nc("Welcome guide", "Pick one above first.");
  if (!in.modelReady) return i18nc("Welcome guide", "Try it as soon as your speech model is ready.");
  switch (*in.style) {
    case ActivationStyleChoice::Toggle:
      return i18nc("Welcome guide, the record shortcut follows", "Press %1, talk, then press it again.", in.recordKey);
    case ActivationStyleChoice::FnKey:
      return i18nc("Welcome guide, a key's name follows", "Tap %1, talk, then tap it again. Or hold %1 while you talk.",
                   in.standInKey);
    case ActivationStyleChoice::HoldFn:
      return i18nc("Welcome guide, a key's name follows", "Hold %1 while you talk, then let go.", in.standInKey);
  }
  return "";
}

std::optional<std::string> tryKeyText(const TryStepTextInputs& in) {
  // The hints for these two states name no key, so there are no caps to draw.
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
    case K::Landed: return i18nc("Welcome guide", "That's it. It works the same in every app where you type.");
    case K::NotLanded:
      // Both texts report the same missed paste. Granted keys point to the focus as the thing to
      // correct, refused keys to the permissions.
      return in.keysGranted
                 ? i18nc("Welcome guide", "Dorvu heard you, but couldn't paste here. Click in the box, then try again.")
                 : i18nc("Welcome guide",
                         "Dorvu heard you, but couldn't paste here. The X server refused the paste keys; see "
                         "Keyboard under Permissions, then try again.");
    case K::Recording: return i18nc("Welcome guide", "Listening. Your words appear when you stop.");
    case K::Idle: break;
  }
  // Reached only when idle, so a recording or its result takes precedence over news of the
  // download.
  if (in.downloadLine) return *in.downloadLine;
  return i18nc("Welcome guide", "Click in the box first if you clicked somewhere else.");
}

// Only a missed paste counts as an alert. The line about a failed download keeps the ordinary
// colour.
bool tryStatusIsAlert(const TryPhase& phase) { return phase.kind == K::NotLanded; }

TryBoxStroke tryBoxStroke(const TryPhase& phase) {
  if (phase.kind == K::Landed) return TryBoxStroke::Landed;
  if (phase.kind == K::Recording) return TryBoxStroke::Listening;
  // Idle and a missed paste share the plain outline, so the miss shows only in the status line.
  return TryBoxStroke::Hairline;
}

}  // namespace dorvu::ui
