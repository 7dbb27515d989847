#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dorvu::focus {

// What the X11 properties of a window say about its application.
struct WindowIdentity {
  std::optional<std::string> gtkApplicationId;  // _GTK_APPLICATION_ID
  std::string instance;                         // WM_CLASS, first part
  std::string windowClass;                      // WM_CLASS, second part
};

// The folders holding desktop entries: $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS.
std::vector<std::filesystem::path> desktopEntryDirs();

// The desktop-entry id of a window's application: the GTK application id when the window has
// one; else the entry whose StartupWMClass is the window's class (or instance); else an entry
// or a table id named like the class or instance (ignoring case); else the instance as it is.
// Nothing when the window names no application at all.
std::optional<std::string> desktopIdFor(const WindowIdentity& w, const std::vector<std::filesystem::path>& entryDirs);
// The same for several windows at once, reading the desktop entries once; in the windows' order.
std::vector<std::optional<std::string>> desktopIdsFor(const std::vector<WindowIdentity>& windows,
                                                      const std::vector<std::filesystem::path>& entryDirs);

// The site a browser's window title shows, when the title carries an address or a bare host
// name ("Inbox – mail.example.com"); nothing otherwise. Browsers put the page title there, so
// this only helps with pages and extensions that show the address.
std::optional<std::string> hostFromTitle(const std::string& title);

}  // namespace dorvu::focus
