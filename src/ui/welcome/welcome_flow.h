#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ui/main/shortcut.h"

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
enum class ActivationStyle { Toggle, FnKey, HoldFn };

// The style the stored shortcut settings amount to: an enabled Fn key is the Fn style whatever
// else is set, a double tap of Fn toggles; otherwise the hold-Fn setting decides, and without it
// nothing is chosen yet.
std::optional<ActivationStyle> storedActivationStyle(const Shortcut& record, std::optional<bool> holdFnEnabled);

struct WelcomeFlow {
  WelcomeFlowMode mode = WelcomeFlowMode::FullOnboarding;
  bool permissionsPhase = false;  // the permissions-only form
  OnboardingStep step = OnboardingStep::Welcome;
  bool micGranted = false;
  bool accGranted = false;
  std::optional<std::string> dictationLanguage;
  std::optional<ActivationStyle> style;
  bool ended = false;

  // `debugStep` is the developer setting's number, if it holds one; a number that names no step
  // starts at the hello page, and the permissions-only form ignores it.
  static WelcomeFlow start(WelcomeFlowMode mode, std::optional<int64_t> debugStep, bool micGranted, bool accGranted,
                           std::optional<ActivationStyle> style);

  bool canGoForward() const;
  bool hasBack() const;
  bool showsSkip() const;
  std::string_view forwardTitle() const;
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
