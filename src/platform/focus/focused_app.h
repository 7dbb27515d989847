#pragma once

#include <optional>
#include <string>

namespace dorvu::focus {

// What is in front: the desktop-entry id of the focused window's application and, for a
// browser, the host of the focused tab. Behind an interface so policies are tested with fixed
// answers (the fake is in fake_focused_app.h); a real backend reads the X11 active window and
// the accessibility tree.
class FocusedAppSource {
 public:
  virtual ~FocusedAppSource() = default;
  virtual std::optional<std::string> frontApp() = 0;
  // Blocking and bounded; nothing when the tab cannot be read.
  virtual std::optional<std::string> browserHost(const std::string& app) = 0;
};

// The host of a URL, lower case; nothing when the text has no host.
std::optional<std::string> hostOf(const std::string& url);

}  // namespace dorvu::focus
