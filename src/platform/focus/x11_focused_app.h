#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/focus/focused_app.h"
#include "platform/focus/window_identity.h"
#include "platform/result.h"

namespace dorvu::focus {

enum class FocusError { NoDisplay };

struct X11FocusConfig {
  std::optional<std::string> display;  // nothing: $DISPLAY
  bool readAccessibility = true;       // ask AT-SPI for the browser's address first
  std::vector<std::filesystem::path> desktopEntryDirs = focus::desktopEntryDirs();
};

// The application in front from the X11 active window (_NET_ACTIVE_WINDOW, set by the window
// manager): its _GTK_APPLICATION_ID, else its WM_CLASS, as a desktop-entry id. The browser site
// comes from the browser's accessibility tree, else from the window title. Without a window
// manager there is no active window and the answer is nothing. Thread-safe: each source has its
// own X connection, used under its lock.
class X11FocusedAppSource final : public FocusedAppSource {
 public:
  // Fails with NoDisplay when the X server cannot be reached.
  static Result<std::unique_ptr<X11FocusedAppSource>> open(X11FocusConfig config = {});
  ~X11FocusedAppSource() override;

  std::optional<std::string> frontApp() override;
  std::optional<std::string> browserHost(const std::string& app) override;

  // The title and process id of the active window, for the probe and the tests.
  std::optional<std::string> frontTitle();
  std::optional<int> frontPid();
  // The active window's id, for handing the focus back to it later.
  std::optional<unsigned long> frontWindow();
  // Asks the window manager to bring the window forward and give it the focus (a
  // _NET_ACTIVE_WINDOW message, as a pager sends); false when the message could not be sent.
  bool activate(unsigned long window);
  // Whether the window is still there (not destroyed).
  bool windowExists(unsigned long window);
  // Whether the active window's _NET_WM_STATE holds _NET_WM_STATE_FULLSCREEN; false without one.
  bool frontIsFullScreen();

 private:
  struct Impl;
  explicit X11FocusedAppSource(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace dorvu::focus
