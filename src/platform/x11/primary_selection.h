#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/x11/atspi_field_probe.h"

namespace dorvu::x11 {

// The X11 PRIMARY selection as UTF-8 text: what is selected in any X11 (or Xwayland) program.
// Opens a connection of its own and waits at most `timeoutMs` for the owner's answer; nothing
// when no program owns the selection, the owner does not answer or offers no text.
std::optional<std::string> primarySelectionText(const std::optional<std::string>& display = std::nullopt,
                                                int timeoutMs = 500);

// The window the window manager made active (_NET_ACTIVE_WINDOW) and its process id
// (_NET_WM_PID); each 0 when unknown.
struct ActiveWindow {
  unsigned long window = 0;
  int pid = 0;
};
ActiveWindow activeWindow(const std::optional<std::string>& display = std::nullopt);

// What the user selected in the window in front.
struct SelectionRead {
  enum class State {
    Selected,
    NothingSelected,  // also with no window in front
    Password,         // a password field: its text is never read
    NotRead,          // the field did not answer in time, again and again until the deadline
  };
  State state = State::NothingSelected;
  std::string text;  // when Selected
  std::optional<std::string> selected() const {
    return state == State::Selected ? std::optional<std::string>(text) : std::nullopt;
  }
  bool operator==(const SelectionRead&) const = default;
};

// Where readSelection looks.
struct SelectionSources {
  std::function<ActiveWindow()> front;
  std::function<FieldSelection(int pid)> field;
  // Whether the program that made the window owns PRIMARY.
  std::function<bool(unsigned long window)> ownsPrimary;
  std::function<std::optional<std::string>()> primary;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> pause;
};

// A look at the field that ran out of time is made again, this far apart, until this long after
// the first.
inline constexpr std::chrono::milliseconds kSelectionLookEvery{50};
inline constexpr std::chrono::milliseconds kSelectionDeadline{2000};

// The focused field's selection as the accessibility bus reads it; PRIMARY only where the bus
// says it cannot read the field, and only when the program in front owns it. PRIMARY stays with
// whichever program selected last, a minute ago or in another window of the same program, so a
// look that timed out never falls back to it: the field is looked at again until `within` has
// passed, and then the answer is NotRead.
SelectionRead readSelection(const SelectionSources& sources, std::chrono::milliseconds within = kSelectionDeadline);
// The same on the desktop (its accessibility bus and display).
SelectionRead readSelection(const std::optional<std::string>& display = std::nullopt);
// The selected text only: nothing for a password field, nothing selected, or a field not read.
std::optional<std::string> selectedText(const std::optional<std::string>& display = std::nullopt);

}  // namespace dorvu::x11
