#pragma once

#include <string>

#include "app/shell_ports.h"

namespace dorvu::dictation {
enum class AppState;
}

// The tray icon's decisions as plain values: which picture it shows and what a click does.
namespace dorvu::app {

StatusIconLook statusIconLook(dictation::AppState state, bool shortcutsBlocked);

enum class StatusClickOutcome { StopRecording, OpenHome, TogglePanel, BringDialogForward };

struct StatusClickFacts {
  bool rightClick = false;
  bool modalWindow = false;
  dictation::AppState state{};
  bool fnHoldEngaged = false;
  std::string keysHeld = "none";
  bool appActive = false;
};

struct StatusClick {
  StatusClickOutcome outcome;
  std::string logLine;
};

// A left click stops a running recording even behind a dialog; otherwise an open dialog is
// brought forward, so that nothing opens underneath it.
StatusClick decideStatusClick(const StatusClickFacts& facts);

// The held modifiers by name in a fixed order, joined by " + ", or "none".
std::string heldKeysText(bool command, bool option, bool control, bool shift, bool fn);

}  // namespace dorvu::app
