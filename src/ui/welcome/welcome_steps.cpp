/*
 * Gives the guide's pages their common ground: the lookups of StepContext, the column layouts and
 * the switch that builds the page for a step. Each shortcut lookup asks the service the program
 * supplied and falls back to a default, so a page need not test for an unset one.
 */
#include "ui/welcome/welcome_steps.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/welcome/try_step_texts.h"

namespace dorvu::ui {

std::string StepContext::standInKey() const {
  if (services.standInKey) return services.standInKey();
  return Shortcut{62}.displayText();  // Right Ctrl
}

Shortcut StepContext::recordShortcut() const {
  if (services.recordShortcut) return services.recordShortcut();
  // The guide's own service wins over the one in the shared settings.
  if (services.settings.recordShortcut) return services.settings.recordShortcut();
  return kFnRecordShortcut;  // what the dictation records with when nothing is stored
}

Shortcut StepContext::toggleShortcut() const {
  if (services.toggleShortcut) return services.toggleShortcut();
  return kAltSpaceRecordShortcut;
}

std::string StepContext::recordKeyText() const {
  return toggleKeyText(recordShortcut(), standInKey(), toggleShortcut());
}

std::optional<std::string> StepContext::rewriteKeyText() const {
  // An empty answer means the rewrite shortcut is off and is passed on as it is; the default below
  // serves only when the service is unset.
  if (services.rewriteShortcut) return services.rewriteShortcut();
  return Shortcut{49, ModifierFlag::Shift | ModifierFlag::Option}.displayText();  // the slot's default
}

const engines::HardwareScan* StepContext::machineScan() {
  // A preview without a scan yields null and does not fall through to scanning the real machine.
  if (preview()) return preview()->scan ? &*preview()->scan : nullptr;
  // The result is kept in notesScan, so later calls do not scan again and the returned pointer
  // refers to the context's own copy.
  if (!notesScan && services.scan) notesScan = services.scan();
  return notesScan ? &*notesScan : nullptr;
}

QVBoxLayout* pageColumn(QWidget* page, int sideMargin, int spacing) {
  auto* row = new QHBoxLayout(page);
  row->setContentsMargins(0, 0, 0, 0);
  auto* inner = new QWidget(page);
  inner->setMaximumWidth(kGuidePageWidth);
  // With stretches of 1, 100 and 1 the inner widget takes nearly all the width until it reaches
  // its maximum; what is left over is then split evenly, which centres it.
  row->addStretch(1);
  row->addWidget(inner, 100);
  row->addStretch(1);
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(sideMargin, 0, sideMargin, 0);
  column->setSpacing(spacing);
  return column;
}

QVBoxLayout* scrollingPageColumn(QWidget* page, int sideMargin, int spacing) {
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(page);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget;
  // The body needs its layout before setWidget(), which also makes the scroll area its owner.
  // Callers fill the returned column afterwards.
  QVBoxLayout* column = pageColumn(body, sideMargin, spacing);
  scroll->setWidget(body);
  makeQuietScrollArea(scroll);
  outer->addWidget(scroll);
  return column;
}

QWidget* makeStepPage(OnboardingStep step, StepContext& c) {
  switch (step) {
    case OnboardingStep::Welcome: return makeHelloStep(c);
    case OnboardingStep::Language: return makeLanguageStep(c);
    case OnboardingStep::Notes: return makeNotesStep(c);
    case OnboardingStep::Permissions: return makePermissionsStep(c);
    case OnboardingStep::TryIt: return makeTryStep(c);
    case OnboardingStep::Meetings: return makeMeetingsStep(c);
    case OnboardingStep::Rewrite: return makeRewriteStep(c);
    case OnboardingStep::Summary: return makeSummaryStep(c);
  }
  // Reached only by a value outside the enum; the caller still gets a widget to show.
  return new QWidget;
}

}  // namespace dorvu::ui
