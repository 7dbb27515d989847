/*
 * Works out the texts and flags the mode editor draws, as free functions that read their arguments
 * and change nothing. The sample functions take EditorViewInputs, which joins the model with the
 * capture under way, and a running test recording is checked first, so it hides the sample and
 * preview the model still holds. The status line, app chips and bottom row are chosen by going
 * through cases in order, the first match winning. Nothing is kept between calls, so the caller
 * asks again after the model or the capture changes.
 */
#include "ui/modes/mode_editor_view.h"

#include <algorithm>
#include <cctype>

#include "modes/app_mode_bindings.h"
#include "modes/mode_app_ranking.h"
#include "modes/mode_display.h"
#include "modes/mode_names.h"
#include "modes/modes_page_text.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "ui/modes/modes_list_model.h"

namespace dorvu::ui::modes::EditorView {

namespace {
// The description's error when the server could not be reached, in the interface's words.
std::string offlineError() {
  // This text doubles as a key: statusLine compares the model's error with it to decide whether
  // Try again is offered. Both have to come from descriptionError, or the comparison stops
  // matching.
  return ModesPageText::descriptionError(ai::CleanupError::network(http::TransportError::Failed, {}));
}

// Works on whole code points, so a letter of several bytes is not cut. In both ranges the capital
// lies 32 below: é (0xE9) becomes É (0xC9). The division sign 0xF7 sits among the letters and is
// skipped, and ÿ (0xFF) is left out because its capital is not 32 below.
std::string upper(const std::string& s) {
  std::string out;
  for (char32_t c : unicode::toUtf32(s)) {
    // Latin and the Nordic letters; other scripts stay as they are.
    if (c >= U'a' && c <= U'z') c -= 32;
    else if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) c -= 32;
    unicode::append(out, c);
  }
  return out;
}
}  // namespace

bool testRecording(const EditorViewInputs& in) {
  // No capture, or a capture of another type, gives false.
  return in.captureKind && in.captureKind->type == ModeCaptureKind::Type::Test;
}

std::string dictatedLabel(const EditorViewInputs& in) {
  // Comes before the sample, because the model may still hold an older dictation while the new
  // test is being recorded.
  if (testRecording(in)) return i18nc("Mode editor: sample box heading", "YOUR TEST");
  const auto sample = in.model.currentSample();
  if (sample && sample->kind == PreviewSample::Kind::Example)
    return i18nc("Mode editor: sample box heading", "EXAMPLE");
  if (sample && sample->kind == PreviewSample::Kind::Test) return i18nc("Mode editor: sample box heading", "YOUR TEST");
  return i18nc("Mode editor: sample box heading", "YOU SAID");
}

std::string dictatedSpokenLabel(const EditorViewInputs& in) {
  // Has to sort the cases as dictatedLabel does, or a screen reader would hear a different heading
  // from the one on screen.
  const auto sample = in.model.currentSample();
  if (testRecording(in) || (sample && sample->kind == PreviewSample::Kind::Test))
    return i18nc("Mode editor: sample box, read by a screen reader", "Your Test");
  if (sample && sample->kind == PreviewSample::Kind::Example)
    return i18nc("Mode editor: sample box, read by a screen reader", "Example");
  return i18nc("Mode editor: sample box, read by a screen reader", "You Said");
}

std::string rewrittenLabel(const ModeEditorModel& model) {
  // TRANSLATORS: %1 is the mode's name, shown in capitals.
  return i18nc("Mode editor: sample box heading", "AS %1", upper(model.displayName()));
}

LeftBox leftBox(const EditorViewInputs& in, const std::function<std::string(const std::string&)>& appName) {
  LeftBox box;
  if (testRecording(in)) {
    // The first bound app stands for the whole list in the prompt. Without an appName function its
    // raw id is shown.
    const auto& apps = in.model.mode().appBindings;
    box.kind = LeftBox::Kind::Listening;
    box.text = apps.empty() ? i18nc("Mode editor", "Listening\u2026 say something you'd write with this mode.")
                            // TRANSLATORS: %1 is the app the mode is used in.
                            : i18nc("Mode editor", "Listening\u2026 say something you'd write in %1.",
                                    appName ? appName(apps.front()) : apps.front());
    box.caption = i18nc("Mode editor", "Test \u00b7 not saved to History");
    box.spokenValue = i18nc("Mode editor, read by a screen reader", "Listening");
    return box;
  }
  if (const auto sample = in.model.currentSample()) {
    box.kind = LeftBox::Kind::Sample;
    box.text = sample->text;
    box.caption = sample->source;
    box.spokenValue = sample->text;
    return box;
  }
  box.kind = LeftBox::Kind::Empty;
  box.text = i18nc("Mode editor", "Dictate a test to see the mode on your own words.");
  // The empty box has its prompt read out as its value, so that a screen reader user also learns
  // what to do.
  box.spokenValue = box.text;
  return box;
}

RightBox rightBox(const EditorViewInputs& in) {
  if (testRecording(in))
    return {RightBox::Kind::Listening, i18nc("Mode editor", "Your test shows here. Nothing is pasted anywhere.")};
  const auto preview = in.model.currentPreview();
  const std::string name = in.model.displayName();
  if (preview) {
    // The cases return directly. With no preview, control goes on to the checks below, which tell
    // a sample not yet rewritten from having no sample.
    switch (preview->kind) {
      case PreviewState::Kind::Text: return {RightBox::Kind::Text, preview->text};
      case PreviewState::Kind::Failed: return {RightBox::Kind::Failed, preview->text};
      case PreviewState::Kind::Loading:
        // TRANSLATORS: %1 is the mode's name.
        return {RightBox::Kind::Loading, i18nc("Mode editor", "Writing as %1\u2026", name)};
    }
  }
  if (in.model.currentSample())
    // TRANSLATORS: %1 is the mode's name; Try again is the button under the samples.
    return {RightBox::Kind::Absent, i18nc("Mode editor", "Press Try again to see this dictation as %1.", name)};
  return {RightBox::Kind::Absent, ""};
}

std::string stepperText(const ModeEditorModel& model) {
  const auto sample = model.currentSample();
  // The count covers the model's samples() alone. With sampleIndex 1 and five samples the text is
  // "2 of 5"; a test, an example or no sample gives the dash, since the index then does not
  // describe what is on screen.
  const size_t count = model.samples().size();
  if (sample && sample->kind == PreviewSample::Kind::History)
    // TRANSLATORS: which of the recent dictations shows ("2 of 5").
    return i18nc("Mode editor: the samples' stepper", "%1 of %2", model.sampleIndex() + 1, count);
  // TRANSLATORS: no recent dictation shows, of so many ("– of 5").
  return i18nc("Mode editor: the samples' stepper", "\u2013 of %1", count);
}

bool tryAgainShown(const ModeEditorModel& model) {
  // An existing mode has the button at once. A new one gets it after its rules were edited or when
  // the current preview failed.
  if (!model.isNew()) return true;
  if (model.rulesEdited()) return true;
  const auto preview = model.currentPreview();
  return preview && preview->kind == PreviewState::Kind::Failed;
}

bool tryAgainEnabled(const EditorViewInputs& in) {
  // Needs a sample to rewrite, and stays off while a preview is loading so that a second request
  // is not started over the first.
  if (in.localMode || !in.model.currentSample()) return false;
  const auto preview = in.model.currentPreview();
  return !(preview && preview->kind == PreviewState::Kind::Loading);
}

// A capture of whatever type blocks the test, not just another test.
bool dictateTestEnabled(const EditorViewInputs& in) { return !in.localMode && !in.captureKind; }

StatusLine statusLine(const ModeEditorModel& model) {
  // An error hides the trimmed notice, and both hide the hint. The last field is true just when
  // the error is the offline one.
  if (const auto& e = model.flowError()) return {StatusLine::Kind::Error, *e, *e == offlineError()};
  if (model.trimmedNotice()) return {StatusLine::Kind::Trimmed, ModesPageText::descriptionTrimmed, false};
  // Blanks at the ends do not count: "  email  " has 5. From 1 to 11 the hint shows; an empty box
  // and 12 or more give no line.
  const size_t n = scalarCount(unicode::trimWhitespace(model.descriptionText()));
  if (model.phase() == ModeEditorModel::Phase::Describe && n >= 1 && n <= 11)
    return {StatusLine::Kind::Hint, ModesPageText::descriptionHint, false};
  return {};
}

std::vector<std::string> offeredApps(const std::map<std::string, int64_t>& counts, const std::string& ownApp,
                                     const std::vector<std::string>& modeApps) {
  // An empty ownApp means the program's own id is not known, so it is passed as no exclusion
  // rather than as an app called "".
  auto apps = mostDictatedApps(counts, ownApp.empty() ? std::nullopt : std::optional<std::string>(ownApp), 6);
  // The mode's own apps are added even when rarely dictated in, so they can be unticked. Six
  // ranked apps and two bound ones, one of them already ranked, give seven chips.
  for (const auto& app : modeApps)
    if (std::find(apps.begin(), apps.end(), app) == apps.end()) apps.push_back(app);
  return apps;
}

std::string chipSubtitle(const ChipInputs& in) {
  if (!in.installed) return i18nc("Mode app chip", "not installed");
  const ModeRef self = ModeRef::custom(in.mode);
  // A running override comes before the saved bindings, because it decides what the app uses at
  // the moment.
  if (in.overrideRunning) {
    if (*in.overrideRunning == self) return i18nc("Mode app chip", "Running here for now");
    // TRANSLATORS: %1 is the name of the mode the app uses.
    return i18nc("Mode app chip", "Uses %1 here for now", ModeDisplay::of(*in.overrideRunning, in.modes).name);
  }
  if (const auto holder = AppModeBindings::holder(in.app, in.modes, in.builtIn, self))
    // TRANSLATORS: %1 is the name of the mode the app uses.
    return i18nc("Mode app chip", "Uses %1 today", ModeDisplay::of(*holder, in.modes).name);
  // A guess of Cleanup is not announced; the chip then falls through to the dictation count.
  if (in.autoModeEnabled && in.autoModeGuess && *in.autoModeGuess != ai::CleanupMode::Cleanup)
    // TRANSLATORS: %1 is the name of the built-in mode Auto-mode would choose.
    return i18nc("Mode app chip", "Auto-mode picks %1", builtInName(*in.autoModeGuess));
  return BuiltInPage::countText(in.counts, in.app);
}

BottomRow bottomRow(const ModeEditorModel& model, bool confirmingDelete) {
  // A new mode has nothing to delete, so confirmingDelete is ignored for it.
  if (model.isNew()) return model.phase() == ModeEditorModel::Phase::Result ? BottomRow::Save : BottomRow::Create;
  return confirmingDelete ? BottomRow::ConfirmDelete : BottomRow::Actions;
}

bool createEnabled(const ModeEditorModel& model, bool localMode) { return model.canWrite() && !localMode; }

bool saveEnabled(const ModeEditorModel& model) { return !model.hasNoRules() && !model.appsAwaitingConsent(); }

std::string saveHelp(const ModeEditorModel& model) {
  // Tests the same conditions as saveEnabled, so a disabled Save button has its reason. A
  // condition added there needs a text here.
  if (model.hasNoRules()) return model.needsRulesNotice();
  if (model.appsAwaitingConsent()) return i18nc("Tooltip", "Answer the question under Use it in first.");
  return {};
}

std::string rulesCounter(const ModeEditorModel& model) {
  // Counts graphemes, so an emoji built from several code points is one. The limit is just shown
  // here, not enforced.
  return std::to_string(unicode::graphemeCount(model.mode().instruction)) + " / 3000";
}

}  // namespace dorvu::ui::modes::EditorView
