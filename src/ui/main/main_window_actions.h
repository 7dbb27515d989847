#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ui/kit/tokens.h"
#include "ui/main/login_item.h"
#include "ui/main/navigation.h"

// The work the main window's pages ask of the rest of the program, as one record of functions
// the application shell fills in; no page holds the shell itself. The application fills every
// field.
namespace dorvu::ui {

enum class ShortcutSlot { Record, Rewrite, Undo, PasteLast, Home, Dictionary, Session, Meeting, ReadAloud };
enum class FixedShortcut { Modes, CommandPalette };

struct ActiveMode {
  std::string id;  // a built-in mode's name or a custom mode's id
  std::string label;
  Tint tint;
};

struct MainWindowActions {
  using LoginState = std::function<void(LoginItemState)>;
  std::function<ActiveMode()> activeMode;
  std::function<void(SidebarItem)> selectSettingsCategory;
  std::function<void(ShortcutSlot)> changeShortcut;  // record a new shortcut for the slot
  std::function<bool(ShortcutSlot)> shortcutIsOff;
  std::function<void(ShortcutSlot)> turnOffShortcut;
  std::function<void(ShortcutSlot)> turnOnShortcut;
  std::function<void(FixedShortcut, bool)> setFixedShortcut;
  std::function<void()> setAPIKey;
  std::function<void(LoginState)> launchAtLoginState;
  std::function<void()> openLoginItemSettings;
  std::function<void(bool, LoginState)> onLaunchAtLoginChanged;
  std::function<void(bool)> onAutoUpdatesChanged;
  std::function<void(std::optional<std::string>)> onMicChanged;
  std::function<void(const std::string&)> onLanguageChanged;
  std::function<std::string(ShortcutSlot)> shortcutDisplay;
  std::function<std::optional<std::string>()> pasteLastShortcutActive;
  std::function<void(std::function<void(std::optional<std::string>)>)> apiKeyMasked;
  std::function<bool()> autoUpdatesEnabled;
  std::function<bool()> crashReportingEnabled;
  std::function<void(bool)> onCrashReportingChanged;
  // Answers what the user reads of it.
  std::function<std::string()> sendTestCrashEvent;
  std::function<void()> onPillPlacementChanged;
  std::function<bool()> notchAvailable = [] { return false; };
};

}  // namespace dorvu::ui
