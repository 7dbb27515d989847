/*
 * Maps the dictation state to a tray picture, and a click to an outcome with a log line that
 * explains it. The results depend on the arguments alone, and the order of the tests settles which
 * condition wins.
 */
#include "app/status_item.h"

#include "dictation/dictation_flow.h"

namespace dorvu::app {

using dictation::AppState;

StatusIconLook statusIconLook(AppState state, bool shortcutsBlocked) {
  switch (state) {
    case AppState::Recording: return StatusIconLook::Recording;
    case AppState::Transcribing:
    case AppState::Cleaning: return StatusIconLook::Pulsing;
    case AppState::Idle: break;
  }
  // Reached only when idle, so blocked shortcuts never hide a running recording or transcription.
  return shortcutsBlocked ? StatusIconLook::Blocked : StatusIconLook::Plain;
}

StatusClick decideStatusClick(const StatusClickFacts& f) {
  const bool recording = f.state == AppState::Recording;
  StatusClickOutcome outcome;
  const char* word;
  const char* said;
  // A right click while recording falls through: it brings an open dialog forward, or else toggles
  // the panel.
  if (!f.rightClick && recording) {
    outcome = StatusClickOutcome::StopRecording;
    word = "left click";
    said = "stopping the recording instead of opening Home";
  } else if (f.modalWindow) {
    outcome = StatusClickOutcome::BringDialogForward;
    word = "click";
    said = "bringing the open dialog forward instead";
  } else if (f.rightClick) {
    outcome = StatusClickOutcome::TogglePanel;
    word = "right click";
    said = "showing the menu";
  } else {
    outcome = StatusClickOutcome::OpenHome;
    word = "left click";
    said = "opening Home";
  }
  std::string state = dictation::stateName(f.state);
  // Added only during a recording, so a flag still set in another state leaves the line unchanged.
  if (recording && f.fnHoldEngaged) state += " (Hold Fn)";
  return {outcome, std::string("Menu bar icon: ") + word + " while " + state + ", " + said +
                       ". Keys held: " + f.keysHeld + ". App active: " + (f.appActive ? "yes" : "no")};
}

std::string heldKeysText(bool command, bool option, bool control, bool shift, bool fn) {
  std::string out;
  const std::pair<bool, const char*> keys[] = {
      {command, "Command"}, {option, "Option"}, {control, "Control"}, {shift, "Shift"}, {fn, "Fn"}};
  for (const auto& [held, name] : keys) {
    if (!held) continue;
    // Command and Shift held give "Command + Shift".
    if (!out.empty()) out += " + ";
    out += name;
  }
  return out.empty() ? "none" : out;
}

}  // namespace dorvu::app
