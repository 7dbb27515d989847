#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/setting.h"
#include "ui/main/main_window_actions.h"
#include "ui/main/shortcut.h"

namespace dorvu {
class UserDefaults;
}

// The shortcuts of the nine slots as the settings keep them, their defaults, and the test that
// keeps two functions from sharing keys.
namespace dorvu::app::ShortcutSlots {

using Slot = ui::ShortcutSlot;
using Fixed = ui::FixedShortcut;

inline constexpr std::array<Slot, 9> kAll = {Slot::Record,    Slot::Rewrite, Slot::Undo,
                                             Slot::PasteLast, Slot::Home,    Slot::Dictionary,
                                             Slot::Session,   Slot::Meeting, Slot::ReadAloud};

// The slot's name as the interface shows it ("Rewrite Selection"); the log names it in English.
std::string name(Slot slot);
std::string logName(Slot slot);
// The setting that holds the slot's shortcut ("shortcut", "rewriteShortcut", ...).
const Setting<SettingBytes>& settingsKey(Slot slot);
// The slot's keys as they are first, before the user chooses any.
ui::Shortcut defaultShortcut(Slot slot);
// The stored shortcut; the default when nothing readable is stored. The record slot cannot be off.
ui::Shortcut load(Slot slot, const UserDefaults& defaults);
// Stored as JSON under the slot's key; an "off" record shortcut is not stored.
void save(Slot slot, const ui::Shortcut& shortcut, UserDefaults& defaults);

// A shortcut with the name a refusal gives it ("Home", "Copy", "Email mode").
struct NamedShortcut {
  std::string name;
  ui::Shortcut shortcut;
};

// The keys no slot may take, in this order: the command palette's while it is on, the nine mode
// keys while they are on, then the desktop's own Copy, Paste, Cut, Undo and Select All, which a
// grab would take from every program.
std::vector<NamedShortcut> reservedShortcuts(bool modesOn, bool paletteOn);
std::vector<NamedShortcut> reservedShortcuts(const UserDefaults& defaults);

// Why `shortcut` cannot serve `slot` next to the `others` (the other slots with their shortcuts)
// and the `reserved` keys, or nothing. Fn is named by `fnKey`, the key that stands in for it.
std::optional<std::string> conflict(const ui::Shortcut& shortcut, Slot slot, const std::vector<NamedShortcut>& others,
                                    const std::vector<NamedShortcut>& reserved, const std::string& fnKey);
// The same against the stored slots and the reserved keys of these settings.
std::optional<std::string> conflict(const ui::Shortcut& shortcut, Slot slot, const UserDefaults& defaults);
// Who holds the reserved keys `shortcut` presses ("Copy", "Command Palette", "Email mode"), or
// nothing. A slot stored before such keys were refused keeps them but is not grabbed.
std::optional<std::string> reservedHolder(const ui::Shortcut& shortcut, const UserDefaults& defaults);
// Whether this program grabs these keys itself: a slot that is on holds them, or a fixed shortcut
// that is on needs them.
bool heldHere(const ui::Shortcut& shortcut, const UserDefaults& defaults);

// The keys as the status panel's rows show them, the way the panel writes "Ctrl+,", each as its
// keycap shows it: "Ctrl+Alt+Z", "Alt+Shift+Space", "Ctrl+Esc", "Super+←", a lone key by its name
// ("Right Ctrl"); empty when off.
std::string keyCapsText(const ui::Shortcut& shortcut);
// A shortcut's display text ("Ctrl + Alt + V") written that way ("Ctrl+Alt+V").
std::string compactKeys(std::string displayText);

// The mode keys grabbed for `count` custom modes (the first three have keys), as the log says
// it: "Ctrl+7", "Ctrl+7 to Ctrl+9", or "no keys" when there is no custom mode.
std::string customModeKeysText(int count);

std::string name(Fixed fixed);
// The setting that is true while the fixed shortcut is off.
const Setting<bool>& offKey(Fixed fixed);
// The slot that holds keys the fixed shortcut needs (Ctrl+1…9 for the modes, Super+K for the
// command palette), with the shortcut it holds.
std::optional<std::pair<Slot, ui::Shortcut>> fixedConflict(Fixed fixed, const UserDefaults& defaults);

}  // namespace dorvu::app::ShortcutSlots
