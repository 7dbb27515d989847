#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "modes/app_mode_bindings.h"
#include "modes/mode_capture.h"
#include "modes/mode_editor_model.h"

namespace dorvu {
class ModeStore;
class ModesBridge;
}  // namespace dorvu

// What the mode editor page shows, worked out from its model and the bridge as plain texts and
// flags, so that the widgets only draw them.
namespace dorvu::ui::modes {

struct EditorViewInputs {
  const ModeEditorModel& model;
  std::optional<ModeCaptureKind> captureKind;
  bool localMode = false;
};

namespace EditorView {

// The label over the left box: "YOUR TEST", "EXAMPLE" or "YOU SAID".
std::string dictatedLabel(const EditorViewInputs& in);
// The left box as a screen reader names it: the label in words, not shouted ("You Said").
std::string dictatedSpokenLabel(const EditorViewInputs& in);
// "AS " and the name in capitals.
std::string rewrittenLabel(const ModeEditorModel& model);
bool testRecording(const EditorViewInputs& in);

struct LeftBox {
  enum class Kind { Listening, Sample, Empty };
  Kind kind = Kind::Empty;
  std::string text;
  std::string caption;
  std::string spokenValue;
};
LeftBox leftBox(const EditorViewInputs& in, const std::function<std::string(const std::string&)>& appName);

struct RightBox {
  enum class Kind { Listening, Text, Failed, Loading, Absent };
  Kind kind = Kind::Absent;
  std::string text;
};
RightBox rightBox(const EditorViewInputs& in);

// "2 of 5", or "– of 5" while an example or a test is shown.
std::string stepperText(const ModeEditorModel& model);
bool tryAgainShown(const ModeEditorModel& model);
bool tryAgainEnabled(const EditorViewInputs& in);
bool dictateTestEnabled(const EditorViewInputs& in);

// The status line under a description box.
struct StatusLine {
  enum class Kind { None, Error, Trimmed, Hint };
  Kind kind = Kind::None;
  std::string text;
  bool offersTryAgain = false;
};
StatusLine statusLine(const ModeEditorModel& model);

// The apps offered as chips: the six most dictated (this program left out), then the mode's own.
std::vector<std::string> offeredApps(const std::map<std::string, int64_t>& counts, const std::string& ownApp,
                                     const std::vector<std::string>& modeApps);
struct ChipInputs {
  std::string app;
  bool installed = true;
  Uuid mode;
  const std::vector<CustomMode>& modes;
  const BuiltInBindings& builtIn;
  std::optional<ModeRef> overrideRunning;
  bool autoModeEnabled = false;
  std::optional<ai::CleanupMode> autoModeGuess;
  const std::map<std::string, int64_t>& counts;
};
std::string chipSubtitle(const ChipInputs& in);

enum class BottomRow { Create, Save, Actions, ConfirmDelete };
BottomRow bottomRow(const ModeEditorModel& model, bool confirmingDelete);
bool createEnabled(const ModeEditorModel& model, bool localMode);
bool saveEnabled(const ModeEditorModel& model);
std::string saveHelp(const ModeEditorModel& model);
std::string rulesCounter(const ModeEditorModel& model);

}  // namespace EditorView

}  // namespace dorvu::ui::modes
