#pragma once

#include <optional>
#include <string>
#include <vector>

#include "subtitles/subtitle_flow_model.h"
#include "platform/interface_text.h"

// What the subtitle wizard's views show, worked out from the wizard's model: plain values the
// widgets draw, tested as tables without a display.
namespace dorvu::ui::subtitles {

using dorvu::subtitles::SubtitleFlow;
using dorvu::subtitles::SubtitleFlowModel;
using Cue = dorvu::subtitles::SubtitleBuilder::Cue;
using dorvu::subtitles::ReviewPlace;

// ---- The frame ----

struct StepMark {
  enum class State { Current, Done, Ahead };
  SubtitleFlow::Step step = SubtitleFlow::Step::File;
  int number = 1;
  std::string title;
  State state = State::Ahead;
  std::string accessibleLabel;
};

struct BarButton {
  enum class Look { Primary, Secondary };
  enum class Action { Close, Back, Advance, Stop, None };
  std::string title;
  Look look = Look::Secondary;
  Action action = Action::None;
  bool enabled = true;
  bool escape = false;  // the cancel key
  bool returnKey = false;
  std::string tooltip;
  std::string symbol;  // before the title
  bool operator==(const BarButton&) const = default;
};

struct FrameContent {
  std::string title = i18n("Subtitle a video");
  std::vector<StepMark> marks;
  std::optional<BarButton> left;
  std::optional<BarButton> main;
  std::string line;
  bool lineIsReason = false;  // why the main button is off (primary text) rather than a hint
  bool acceptsDrops = false;  // a film dropped anywhere: only on the first step
};

int stepNumber(SubtitleFlow::Step step);
const std::vector<SubtitleFlow::Step>& shownSteps();
FrameContent frameContent(const SubtitleFlowModel& model);

// ---- The file step ----

struct LanguageChoice {
  std::string code;
  std::string label;
};
// The thirteen languages a film may be spoken in, named in their own language.
const std::vector<LanguageChoice>& filmLanguages();

struct FileStepContent {
  std::string title = i18n("Which film, and what is said in it?");
  std::string symbol;    // of the drop zone's badge
  std::string headline;  // the file's name, or the invitation
  std::string detail;    // the kind line, or the help line
  bool detailWraps = false;
  std::string chooseTitle;
  std::string dropLabel;  // the drop zone for a screen reader
  std::string languageLabel;
  std::string speechModelNote;
  std::optional<std::string> problem;
};
FileStepContent fileStepContent(const SubtitleFlowModel& model);

// ---- The what step ----

struct LanguageBox {
  std::string code;
  std::string name;
  bool ticked = false;
  std::string accessibleLabel;
  std::string accessibleValue;
};

struct WhatStepContent {
  std::string title = i18n("Which subtitles do you want?");
  std::string originalTitle;
  std::string originalSubtitle = i18n("What is said, as it is said. Made on this computer, free.");
  bool original = true;
  std::string translationHeading = i18n("Translated subtitles");
  std::string translationHint;
  std::vector<LanguageBox> boxes;
  std::string note;
  std::optional<std::string> problem;
};
WhatStepContent whatStepContent(const SubtitleFlowModel& model);

// ---- The working step ----

struct ProgressRow {
  std::string code;  // empty for the writing out
  bool isDone = false;
  bool isRunning = false;
  std::string title;
  std::string detail;
  double fraction = 0;
};

struct HeardBox {
  std::string text;
  std::string writeOutTitle;
  std::string keepTitle;
  std::string heard;
};

struct WorkingStepContent {
  std::string title = i18n("Dorvu is writing out the film.");
  std::vector<ProgressRow> rows;
  std::optional<HeardBox> heard;
  std::optional<std::string> problem;
};
WorkingStepContent workingStepContent(const SubtitleFlowModel& model);

// ---- The review step ----

// The review step's own state: what the user picked, typed and opened.
struct ReviewViewState {
  std::string language;  // empty until a language is picked
  std::string editing;
  std::optional<size_t> editingIndex;
  std::optional<size_t> selectedPlace;
  bool typing = false;
  double time = 0;  // the player clock
};

struct PlaceAction {
  enum class Kind { Keep, Remove, Lengthen };
  Kind kind = Kind::Keep;
  std::string title;
  std::string help;
  bool primary = false;
};

struct PlaceRow {
  std::string time;
  std::string text;
  bool selected = false;
  std::vector<PlaceAction> actions;  // only for the selected place
};

struct ReviewStepContent {
  std::vector<std::string> languages;  // the picker shows when there are two or more
  std::vector<std::string> languageTitles;
  std::string shownLanguage;
  std::optional<size_t> cueOnScreen;
  std::optional<std::string> overlay;  // the subtitle on screen
  std::string whichSubtitle;           // "Subtitle 2 of 9 · 0:04" or "No subtitle at this moment"
  std::optional<std::string> ownFile;  // the user's file in use for the shown language
  std::string ownHelp;
  std::string ownButton;  // "Use Dorvu's" or "Use My Own Subtitles…"
  std::string ownButtonHelp;
  bool fieldEnabled = false;
  bool fixEnabled = false;
  std::string hint = i18n("Type while the film plays; Return saves. Times stay as they are.");
  std::optional<std::string> fileNote;
  std::optional<std::string> problem;
  std::string count;
  std::string placesHint;
  std::vector<PlaceRow> places;
};

std::string shownLanguage(const SubtitleFlowModel& model, const std::string& picked);
// The cue on screen at `t`: the last in the list that starts at most a millisecond later and has
// not ended.
std::optional<size_t> cueOnScreen(const std::vector<Cue>& cues, double t);
std::string joinedLines(const Cue& cue);
ReviewStepContent reviewStepContent(const SubtitleFlowModel& model, const ReviewViewState& state);
// Where playing a place starts: half a second before it, never before the start.
double playFrom(const ReviewPlace& place);

// ---- The share step ----

struct ShareRow {
  std::string symbol;
  std::string name;
  std::string purpose;
};

struct ShareStepContent {
  enum class Block { None, Making, Ready };
  Block block = Block::None;
  double fraction = 0;
  std::string folderName;
  std::vector<ShareRow> rows;
  std::optional<std::string> problem;
};
ShareStepContent shareStepContent(const SubtitleFlowModel& model);

// ---- The word fixer ----

struct WordFixAnswer {
  enum class Kind { Right, Fix };
  Kind kind = Kind::Right;
  std::string text;
  bool operator==(const WordFixAnswer&) const = default;
};
// Fix is off while the text, blanks trimmed (line breaks kept), is what was heard.
bool wordFixDisabled(const std::string& text, const std::string& heard);
// The text with white space and line breaks trimmed: what was heard means it is right.
WordFixAnswer wordFixSubmit(const std::string& text, const std::string& heard);

}  // namespace dorvu::ui::subtitles
