#pragma once

#include <optional>
#include <string>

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

// The text the user selected in the window in front: the focused field's selection as the
// accessibility bus reads it; PRIMARY only where the bus cannot read the field, and only when
// the program in front owns it. Nothing for a password field, or with no window in front.
std::optional<std::string> selectedText(const std::optional<std::string>& display = std::nullopt);

}  // namespace dorvu::x11
