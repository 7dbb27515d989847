#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/main/status_panel_model.h"
#include "ui/pill/pill_popup_menu.h"

// The rows of the pill's two popups, from the same inputs the status panel is built from.
namespace dorvu::ui {

// Built-in modes by name with their one-line description, then custom modes with the user's
// description, then "New mode…". Shortcut hints (Ctrl+1 to Ctrl+6 for the built-in modes,
// Ctrl+7 to Ctrl+9 for the first three custom ones) unless `shortcutsOff`.
std::vector<PillMenuItem> pillModeMenuItems(const StatusPanelInputs& in, bool shortcutsOff,
                                            std::function<void(const std::string& modeId)> choose,
                                            std::function<void()> newMode);

std::vector<PillMenuItem> pillLanguageMenuItems(const std::string& currentCode,
                                                std::function<void(const std::string& code)> choose);

}  // namespace dorvu::ui
