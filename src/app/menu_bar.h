#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dorvu::app {

// The main window's menu bar as plain values; the interface kit draws it and sends each chosen
// item's action back to the delegate by name.
struct MenuItem {
  std::string title;   // empty for a separator
  std::string action;  // e.g. "goToPage:", "terminate:"
  std::string key;     // key equivalent with Ctrl ("q"); empty: none
  bool shift = false;
  std::string tooltip;
  std::string representedObject;
  bool separator() const { return title.empty(); }
};

struct Menu {
  std::string title;  // empty for the application menu
  std::vector<MenuItem> items;
};

std::vector<Menu> mainMenuBar();

// The pages of the main window that a menu or a link can open, by their case names.
std::optional<std::string> sidebarItem(const std::string& caseName);

}  // namespace dorvu::app
