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
  // The keys of a global shortcut that runs the same action, shown beside the title only: the
  // desktop's key hook, not the menu, answers them.
  std::string shortcutText;
  std::vector<MenuItem> submenu;  // a submenu instead of an action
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

// What the menu of the last dictations and the session shows, read when it opens.
struct DictationMenuInputs {
  bool hasLastDictation = false;    // the newest dictation's cleaned text holds more than white space
  bool hasBeforeCleanup = false;    // and its text as said differs from that
  std::vector<std::string> recent;  // the cleaned texts of the newest dictations, newest first
  bool sessionActive = false;
  bool sessionCaptured = false;  // the session holds a dictation to save or summarise
  std::string pasteLastKeys;     // empty: no paste-last shortcut
  std::string sessionKeys;
};
inline constexpr size_t kRecentDictationItems = 5;
// The menu bar's "Dictation" menu: the last dictation pasted or copied again, cleaned or as said,
// a recent one pasted again, and the dictation session.
Menu dictationMenu(const DictationMenuInputs& inputs);

// The pages of the main window that a menu or a link can open, by their case names.
std::optional<std::string> sidebarItem(const std::string& caseName);

}  // namespace dorvu::app
