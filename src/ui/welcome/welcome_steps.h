#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "ui/welcome/welcome_flow.h"
#include "ui/welcome/welcome_services.h"

class QVBoxLayout;

// The page of each step of the guide. A page is made anew each time the guide moves onto its
// step, so its own state starts afresh; what lasts is in the flow, the try-it model and the
// settings. With a preview every page draws one fixed picture and touches nothing.
namespace dorvu::ui {

class TryStepModel;

struct StepContext {
  WelcomeServices& services;
  WelcomeFlow& flow;
  TryStepModel& tryModel;
  bool offersHoldFn = false;
  // The flow changed (a language or a style was chosen): the bar follows.
  std::function<void()> flowChanged;
  // The permissions page found both required permissions granted; and, when a check there had
  // found one missing, that it was granted there.
  std::function<void()> allGranted;
  std::function<void()> grantedHere;
  bool showsTitle = true;  // false in the permissions-only window
  // The machine scan, made once for the guide: the notes step shows it, and the summary tells
  // the same story of the notes model from it.
  std::optional<engines::HardwareScan> notesScan;

  const std::optional<WelcomePreview>& preview() const { return services.preview; }
  UserDefaults* defaults() const { return services.preview ? nullptr : services.settings.defaults; }
  std::string standInKey() const;
  Shortcut recordShortcut() const;
  // The combination the guide proposes for toggling: Alt+Space, or one the desktop does not hold.
  Shortcut toggleShortcut() const;
  // The record shortcut's text as the dictation uses it ("Right Ctrl", "Alt + Space").
  std::string recordKeyText() const;
  std::optional<std::string> rewriteKeyText() const;
  // The preview's scan, else the guide's, made at the first call; none without a way to scan.
  const engines::HardwareScan* machineScan();
};

// The page width and the side margins every step uses.
inline constexpr int kGuidePageWidth = 600;

QWidget* makeHelloStep(StepContext& c);
QWidget* makeLanguageStep(StepContext& c);
QWidget* makeNotesStep(StepContext& c);
QWidget* makePermissionsStep(StepContext& c);
QWidget* makeTryStep(StepContext& c);
QWidget* makeMeetingsStep(StepContext& c);
QWidget* makeRewriteStep(StepContext& c);
QWidget* makeSummaryStep(StepContext& c);
QWidget* makeStepPage(OnboardingStep step, StepContext& c);

// A page's column: centred, at most the page width, with the given side margins and spacing.
QVBoxLayout* pageColumn(QWidget* page, int sideMargin, int spacing);
// The same column in a scroll area that lets the page colour through (long steps).
QVBoxLayout* scrollingPageColumn(QWidget* page, int sideMargin, int spacing);

}  // namespace dorvu::ui
