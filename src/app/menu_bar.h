#pragma once

#include <optional>
#include <string>
#include <vector>

#include "modes/custom_mode.h"
#include "modes/mode_display.h"
#include "modes/mode_ref.h"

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
  bool enabled = true;
  bool checked = false;
  std::optional<AccentColor> dot;  // a small dot in the mode's colour
  bool separator() const { return title.empty(); }
};

struct Menu {
  std::string title;  // empty for the application menu
  std::vector<MenuItem> items;
};

std::vector<Menu> mainMenuBar();

// The custom modes as the menus list them, then "New mode…" and "Manage modes…". Built each time
// a menu opens, so that it shows the store, the current mode and Local Mode of that moment.
void addCustomModeItems(std::vector<MenuItem>& items, const std::vector<CustomMode>& modes, const ModeRef& current,
                        bool localMode);
// The menu of modes: the six built-in modes, then the custom ones.
Menu modeMenu(const std::vector<CustomMode>& modes, const ModeRef& current, bool localMode);

// The pages of the main window that a menu or a link can open, by their case names.
std::optional<std::string> sidebarItem(const std::string& caseName);

}  // namespace dorvu::app
