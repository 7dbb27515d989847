/*
 * Keeps the welcome guide's rules as plain state changes, with no widgets. One group of functions
 * translates between the shortcut settings and an activation style, the other moves a WelcomeFlow
 * value from step to step. start() builds that value, the query methods say what its step permits,
 * and back(), forward() and skip() check the state again before they change it, so a refused move
 * leaves it as it was. In the permissions-only form `step` stays at Welcome, and of the methods
 * here just allGranted() ends it.
 */
#include "ui/welcome/welcome_flow.h"

#include <array>

#include "platform/interface_text.h"

namespace dorvu::ui {

namespace {
// The order must match the enum's: back() and forward() take the enum's number, less or plus one,
// as an index into this array.
constexpr std::array<OnboardingStep, kOnboardingStepCount> kSteps{
    OnboardingStep::Welcome, OnboardingStep::Language, OnboardingStep::Notes,   OnboardingStep::Permissions,
    OnboardingStep::TryIt,   OnboardingStep::Meetings, OnboardingStep::Rewrite, OnboardingStep::Summary};
}

std::span<const OnboardingStep> allOnboardingSteps() { return kSteps; }

std::optional<OnboardingStep> onboardingStepFromRaw(int64_t raw) {
  if (raw < 0 || raw >= kOnboardingStepCount) return std::nullopt;
  return kSteps[size_t(raw)];
}

int rawValue(OnboardingStep step) { return static_cast<int>(step); }

bool isPlainFnShortcut(const Shortcut& s, std::string_view standInKey) {
  if (s.isDoubleTapFn || s.isDisabled) return false;
  if (s.isFnKey) return true;
  const auto key = findModifierKey(s.keyCode);
  // The key's name may come in English or in the interface's language.
  const auto named = findModifierKeyNamed(standInKey);
  return key && (s.modifiers & ModifierFlag::Held) == 0 && named && named->keyCode == key->keyCode;
}

std::optional<ActivationStyleChoice> storedActivationStyle(const Shortcut& record, std::optional<bool> holdFnEnabled,
                                                           std::string_view standInKey) {
  if (isPlainFnShortcut(record, standInKey)) return ActivationStyleChoice::FnKey;
  // The plain Fn test above comes first, so Fn counts as chosen even without a stored hold-Fn
  // setting. A double tap of Fn with a stored true falls through to Toggle.
  if (!holdFnEnabled) return std::nullopt;
  const bool enabledFn = record.isFnKey && !record.isDisabled;
  if (*holdFnEnabled && !enabledFn && !record.isDoubleTapFn) return ActivationStyleChoice::HoldFn;
  return ActivationStyleChoice::Toggle;
}

ActivationStyleWrite applyActivationStyle(ActivationStyleChoice choice, const Shortcut& current, const Shortcut& toggle,
                                          std::string_view standInKey) {
  // The untouched value already means "hold-Fn off, record shortcut unchanged"; each case sets
  // only what differs from that.
  ActivationStyleWrite w;
  switch (choice) {
    case ActivationStyleChoice::Toggle:
      // Another combination the user records with is kept; only plain Fn gives way to `toggle`.
      if (isPlainFnShortcut(current, standInKey)) w.record = toggle;
      break;
    case ActivationStyleChoice::FnKey:
      w.record = kFnRecordShortcut;  // written again even when it already is Fn
      break;
    case ActivationStyleChoice::HoldFn:
      w.holdFnEnabled = true;
      w.shortcutFirst = true;
      // Left in place, either of these would be read back by storedActivationStyle() as Toggle or
      // FnKey, not as HoldFn.
      if (current.isDoubleTapFn || isPlainFnShortcut(current, standInKey)) {
        w.record = toggle;
        w.recordWasReset = true;
      }
      break;
  }
  return w;
}

WelcomeFlow WelcomeFlow::start(WelcomeFlowMode mode, std::optional<int64_t> debugStep, bool micGranted, bool accGranted,
                               std::optional<ActivationStyleChoice> style) {
  WelcomeFlow f;
  f.mode = mode;
  f.permissionsPhase = mode == WelcomeFlowMode::PermissionsOnly;
  if (!f.permissionsPhase && debugStep)
    if (auto step = onboardingStepFromRaw(*debugStep)) f.step = *step;
  f.micGranted = micGranted;
  f.accGranted = accGranted;
  f.style = style;
  return f;
}

bool WelcomeFlow::canGoForward() const {
  if (ended || permissionsPhase) return false;
  switch (step) {
    case OnboardingStep::Language: return dictationLanguage.has_value();
    case OnboardingStep::Permissions: return micGranted && accGranted;
    case OnboardingStep::TryIt: return style.has_value();
    default: return true;
  }
}

bool WelcomeFlow::hasBack() const { return !ended && !permissionsPhase && step != OnboardingStep::Welcome; }

bool WelcomeFlow::showsSkip() const {
  return !ended && !permissionsPhase && (step == OnboardingStep::Meetings || step == OnboardingStep::Rewrite);
}

std::string WelcomeFlow::forwardTitle() const {
  return step == OnboardingStep::Summary ? i18nc("Welcome guide button", "Get Started")
                                         : i18nc("Welcome guide button", "Continue");
}

bool WelcomeFlow::back() {
  if (!hasBack()) return false;
  // hasBack() has ruled out Welcome, so the index cannot fall below 0.
  step = kSteps[size_t(rawValue(step) - 1)];
  return true;
}

bool WelcomeFlow::forward() {
  if (ended || permissionsPhase) return false;
  if (step == OnboardingStep::Summary) {
    ended = true;
    return true;
  }
  if (!canGoForward()) return false;
  // Summary has returned above, so the index reaches 7 at most.
  step = kSteps[size_t(rawValue(step) + 1)];
  return true;
}

bool WelcomeFlow::skip() {
  if (!showsSkip()) return false;
  ended = true;
  return true;
}

void WelcomeFlow::allGranted() {
  micGranted = accGranted = true;
  if (permissionsPhase) ended = true;
}

void WelcomeFlow::grantedHere() {
  // Moves from Permissions only, so a repeated call does not push the guide past TryIt.
  if (!permissionsPhase && !ended && step == OnboardingStep::Permissions) step = OnboardingStep::TryIt;
}

}  // namespace dorvu::ui
