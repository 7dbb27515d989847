#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "dictation/dictation_services.h"
#include "platform/x11/clipboard.h"
#include "platform/x11/key_sender.h"

namespace dorvu::dictation {

// How the text reaches a kind of target. Most programs paste CLIPBOARD on Control+V and most
// terminals on Control+Shift+V; xterm and its kin paste neither, only PRIMARY on Shift+Insert.
enum class PasteWay { ControlV, ControlShiftV, PrimaryShiftInsert };

// The way for an application id (a bundle id or a Linux desktop id, any letter case).
PasteWay pasteWay(const std::optional<std::string>& appID);
// The application's own desktop id picks first: the terminals that take PRIMARY share the bundle
// id of those that do not.
PasteWay pasteWay(const std::optional<FrontApp>& app);
// Terminals that read PRIMARY on Shift+Insert and ignore both Control chords.
bool pastesFromPrimary(const std::string& appID);

// This program's own window as a target: not in front, in front with a widget that takes text
// in focus, or in front with none (a page of buttons and lists reads nothing).
enum class OwnWindow { No, TextField, NoTextField };
// Which of the three: `takesText` says whether the focused widget takes typed text; without it
// a widget is taken to.
OwnWindow ownWindow(bool inFront, const std::function<bool()>& takesText);

struct PasteOutcome {
  bool pasted = false;
  std::string how;  // for the log: "Control+V, read by the target", "typed", ...
  // Why the text did not land, as the user reads it; empty when it did.
  std::string said;
  // The chord went out and the target had not read the text within the wait: whether it has
  // read it since (some read seconds late). Empty when the outcome is final.
  std::function<bool()> readSince;
};

// Pastes `text`, which is already on CLIPBOARD, the target's way, and answers whether it landed.
// Where the clipboard can count reads, a paste counts only once the target has read the text
// within `readWait`; a terminal that read nothing gets the text typed instead.
// `wait` sleeps between looks (tests pass one that moves a fake clock or lets the fake read).
// `own`: the target is this program, whose main thread is the one waiting, so it reads only
// after the wait and the chord sent is all that is known; with no text field in focus nothing
// would read it, and nothing is sent.
// `target`: the window the keys go to, where known; only its program's reads count then.
PasteOutcome pasteInto(PasteWay way, const std::string& text, x11::KeySender& keys, x11::Clipboard& clipboard,
                       std::chrono::milliseconds readWait,
                       const std::function<void(std::chrono::milliseconds)>& wait = {}, OwnWindow own = OwnWindow::No,
                       std::optional<unsigned long> target = std::nullopt);

std::string pasteWayName(PasteWay way);

}  // namespace dorvu::dictation
