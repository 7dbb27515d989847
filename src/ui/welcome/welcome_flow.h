#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ui/main/shortcut.h"
#include "ui/welcome/guide_records.h"

// The welcome guide's steps and the rules for moving between them, without Qt: where it starts,
// when Continue is allowed, what Back, Skip and the permissions page do, and when it ends.
namespace dorvu::ui {

enum class OnboardingStep { Welcome, Language, Notes, Permissions, TryIt, Meetings, Rewrite, Summary };
inline constexpr int kOnboardingStepCount = 8;
std::span<const OnboardingStep> allOnboardingSteps();
// 0 to 7; none for any other number.
std::optional<OnboardingStep> onboardingStepFromRaw(int64_t raw);
int rawValue(OnboardingStep step);

enum class WelcomeFlowMode { FullOnboarding, PermissionsOnly };

// The style the stored shortcut settings amount to: an enabled Fn key (the stand-in key here)
// is the Fn style whatever else is set; without a stored hold-Fn setting nothing is chosen yet;
// a stored true with a record shortcut that uses no Fn is hold-Fn; everything else toggles (a
// double tap of Fn among it).
// The stand-in key chosen on its own in the shortcut recorder counts as Fn.
std::optional<ActivationStyleChoice> storedActivationStyle(const Shortcut& record, std::optional<bool> holdFnEnabled,
                                                           std::string_view standInKey = "Right Ctrl");

// What a style card writes: the hold-Fn setting, and the record shortcut when it must change.
struct ActivationStyleWrite {
  bool holdFnEnabled = false;
  std::optional<Shortcut> record;
  bool recordWasReset = false;  // hold-Fn replaced an Fn record shortcut by Alt+Space
  // The hold-Fn setting is written before the shortcut, except for hold-Fn itself.
  bool shortcutFirst = false;
  friend bool operator==(const ActivationStyleWrite&, const ActivationStyleWrite&) = default;
};
inline const Shortcut kFnRecordShortcut{kFnKeyCode, 0, true, false, false};
inline const Shortcut kAltSpaceRecordShortcut{49, ModifierFlag::Option, false, false, false};
// `toggle` is the combination written when a style needs one (Alt+Space unless the desktop holds it).
ActivationStyleWrite applyActivationStyle(ActivationStyleChoice choice, const Shortcut& current,
                                          const Shortcut& toggle = kAltSpaceRecordShortcut,
                                          std::string_view standInKey = "Right Ctrl");
// Fn alone, switched on (not a double tap), or the key that stands in for it (`standInKey`,
// "Right Ctrl") recorded on its own.
bool isPlainFnShortcut(const Shortcut& s, std::string_view standInKey = "Right Ctrl");

struct WelcomeFlow {
  WelcomeFlowMode mode = WelcomeFlowMode::FullOnboarding;
  bool permissionsPhase = false;  // the permissions-only form
  OnboardingStep step = OnboardingStep::Welcome;
  bool micGranted = false;
  bool accGranted = false;
  std::optional<std::string> dictationLanguage;
  std::optional<ActivationStyleChoice> style;
  bool ended = false;

  // `debugStep` is the developer setting's number, if it holds one; a number that names no step
  // starts at the hello page, and the permissions-only form ignores it.
  static WelcomeFlow start(WelcomeFlowMode mode, std::optional<int64_t> debugStep, bool micGranted, bool accGranted,
                           std::optional<ActivationStyleChoice> style);

  bool canGoForward() const;
  bool hasBack() const;
  bool showsSkip() const;
  std::string forwardTitle() const;
  // Each moves one step at most and returns whether anything changed.
  bool back();
  bool forward();
  bool skip();
  // The permissions page found every required permission granted.
  void allGranted();
  // The user granted them on the permissions page: the guide moves on to trying it.
  void grantedHere();
};

}  // namespace dorvu::ui
