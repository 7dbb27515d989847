#include "ui/modes/mode_editor_view.h"

#include <algorithm>
#include <cctype>

#include "modes/app_mode_bindings.h"
#include "modes/mode_app_ranking.h"
#include "modes/mode_display.h"
#include "modes/mode_names.h"
#include "modes/modes_page_text.h"
#include "platform/unicode_text.h"
#include "ui/modes/modes_list_model.h"

namespace dorvu::ui::modes::EditorView {

namespace {
const char* kOffline = "Couldn't reach Dorvu's server. Your description is kept. Try again when you're online.";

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
  return in.captureKind && in.captureKind->type == ModeCaptureKind::Type::Test;
}

std::string dictatedLabel(const EditorViewInputs& in) {
  if (testRecording(in)) return "YOUR TEST";
  const auto sample = in.model.currentSample();
  if (sample && sample->kind == PreviewSample::Kind::Example) return "EXAMPLE";
  if (sample && sample->kind == PreviewSample::Kind::Test) return "YOUR TEST";
  return "YOU SAID";
}

std::string dictatedSpokenLabel(const EditorViewInputs& in) {
  std::string out = unicode::asciiLowercased(dictatedLabel(in));
  for (size_t i = 0; i < out.size(); ++i) {
    if (i == 0 || out[i - 1] == ' ') out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
  }
  return out;
}

std::string rewrittenLabel(const ModeEditorModel& model) { return "AS " + upper(model.displayName()); }

LeftBox leftBox(const EditorViewInputs& in, const std::function<std::string(const std::string&)>& appName) {
  LeftBox box;
  if (testRecording(in)) {
    const auto& apps = in.model.mode().appBindings;
    const std::string place =
        apps.empty() ? std::string("with this mode") : "in " + (appName ? appName(apps.front()) : apps.front());
    box.kind = LeftBox::Kind::Listening;
    box.text = "Listening\u2026 say something you'd write " + place + ".";
    box.caption = "Test \u00b7 not saved to History";
    box.spokenValue = "Listening";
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
  box.text = "Dictate a test to see the mode on your own words.";
  box.spokenValue = box.text;
  return box;
}

RightBox rightBox(const EditorViewInputs& in) {
  if (testRecording(in)) return {RightBox::Kind::Listening, "Your test shows here. Nothing is pasted anywhere."};
  const auto preview = in.model.currentPreview();
  const std::string name = in.model.displayName();
  if (preview) {
    switch (preview->kind) {
      case PreviewState::Kind::Text: return {RightBox::Kind::Text, preview->text};
      case PreviewState::Kind::Failed: return {RightBox::Kind::Failed, preview->text};
      case PreviewState::Kind::Loading: return {RightBox::Kind::Loading, "Writing as " + name + "\u2026"};
    }
  }
  if (in.model.currentSample())
    return {RightBox::Kind::Absent, "Press Try again to see this dictation as " + name + "."};
  return {RightBox::Kind::Absent, ""};
}

std::string stepperText(const ModeEditorModel& model) {
  const auto sample = model.currentSample();
  const std::string count = std::to_string(model.samples().size());
  if (sample && sample->kind == PreviewSample::Kind::History)
    return std::to_string(model.sampleIndex() + 1) + " of " + count;
  return "\u2013 of " + count;
}

bool tryAgainShown(const ModeEditorModel& model) {
  if (!model.isNew()) return true;
  if (model.rulesEdited()) return true;
  const auto preview = model.currentPreview();
  return preview && preview->kind == PreviewState::Kind::Failed;
}

bool tryAgainEnabled(const EditorViewInputs& in) {
  if (in.localMode || !in.model.currentSample()) return false;
  const auto preview = in.model.currentPreview();
  return !(preview && preview->kind == PreviewState::Kind::Loading);
}

bool dictateTestEnabled(const EditorViewInputs& in) { return !in.localMode && !in.captureKind; }

StatusLine statusLine(const ModeEditorModel& model) {
  if (const auto& e = model.flowError()) return {StatusLine::Kind::Error, *e, *e == kOffline};
  if (model.trimmedNotice()) return {StatusLine::Kind::Trimmed, ModesPageText::descriptionTrimmed, false};
  const size_t n = scalarCount(unicode::trimWhitespace(model.descriptionText()));
  if (model.phase() == ModeEditorModel::Phase::Describe && n >= 1 && n <= 11)
    return {StatusLine::Kind::Hint, ModesPageText::descriptionHint, false};
  return {};
}

std::vector<std::string> offeredApps(const std::map<std::string, int64_t>& counts, const std::string& ownApp,
                                     const std::vector<std::string>& modeApps) {
  auto apps = mostDictatedApps(counts, ownApp.empty() ? std::nullopt : std::optional<std::string>(ownApp), 6);
  for (const auto& app : modeApps)
    if (std::find(apps.begin(), apps.end(), app) == apps.end()) apps.push_back(app);
  return apps;
}

std::string chipSubtitle(const ChipInputs& in) {
  if (!in.installed) return "not installed";
  const ModeRef self = ModeRef::custom(in.mode);
  if (in.overrideRunning) {
    if (*in.overrideRunning == self) return "Running here for now";
    return "Uses " + ModeDisplay::of(*in.overrideRunning, in.modes).name + " here for now";
  }
  if (const auto holder = AppModeBindings::holder(in.app, in.modes, in.builtIn, self))
    return "Uses " + ModeDisplay::of(*holder, in.modes).name + " today";
  if (in.autoModeEnabled && in.autoModeGuess && *in.autoModeGuess != ai::CleanupMode::Cleanup)
    return "Auto-mode picks " + ai::rawValue(*in.autoModeGuess);
  return BuiltInPage::countText(in.counts, in.app);
}

BottomRow bottomRow(const ModeEditorModel& model, bool confirmingDelete) {
  if (model.isNew()) return model.phase() == ModeEditorModel::Phase::Result ? BottomRow::Save : BottomRow::Create;
  return confirmingDelete ? BottomRow::ConfirmDelete : BottomRow::Actions;
}

bool createEnabled(const ModeEditorModel& model, bool localMode) { return model.canWrite() && !localMode; }

bool saveEnabled(const ModeEditorModel& model) { return !model.hasNoRules() && !model.appsAwaitingConsent(); }

std::string saveHelp(const ModeEditorModel& model) {
  if (model.hasNoRules()) return model.needsRulesNotice();
  if (model.appsAwaitingConsent()) return "Answer the question under Use it in first.";
  return {};
}

std::string rulesCounter(const ModeEditorModel& model) {
  return std::to_string(unicode::graphemeCount(model.mode().instruction)) + " / 3000";
}

}  // namespace dorvu::ui::modes::EditorView
