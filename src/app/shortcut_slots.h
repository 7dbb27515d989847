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

std::string name(Slot slot);
// The setting that holds the slot's shortcut ("shortcut", "rewriteShortcut", ...).
const Setting<SettingBytes>& settingsKey(Slot slot);
// The slot's keys as they are first, before the user chooses any.
ui::Shortcut defaultShortcut(Slot slot);
// The keys a slot that is off gets when it is switched on again: those it had before it was
// switched off, else its default.
ui::Shortcut keysToTurnOn(Slot slot, const UserDefaults& defaults);
// The stored shortcut; the default when nothing readable is stored. The record slot cannot be off.
ui::Shortcut load(Slot slot, const UserDefaults& defaults);
// Stored as JSON under the slot's key; an "off" record shortcut is not stored.
void save(Slot slot, const ui::Shortcut& shortcut, UserDefaults& defaults);

// Why `shortcut` cannot serve `slot` next to the `others` (slot and its shortcut), or nothing.
std::optional<std::string> conflict(const ui::Shortcut& shortcut, Slot slot,
                                    const std::vector<std::pair<Slot, ui::Shortcut>>& others);
// Whether this program grabs these keys itself: a slot that is on holds them, or a fixed shortcut
// that is on needs them.
bool heldHere(const ui::Shortcut& shortcut, const UserDefaults& defaults);
// Every slot but `slot`, with its stored shortcut, in slot order.
std::vector<std::pair<Slot, ui::Shortcut>> othersThan(std::optional<Slot> slot, const UserDefaults& defaults);

// The keys as the status panel's rows show them, the way the panel writes "Ctrl+,":
// "Ctrl+Alt+Z", "Shift+Alt+Space", a lone key by its name ("Right Ctrl"); empty when off.
std::string keyCapsText(const ui::Shortcut& shortcut);
// A shortcut's display text ("Ctrl + Alt + V") written that way ("Ctrl+Alt+V").
std::string compactKeys(std::string displayText);

std::string name(Fixed fixed);
// The setting that is true while the fixed shortcut is off.
const Setting<bool>& offKey(Fixed fixed);
// The slot that holds keys the fixed shortcut needs (Ctrl+1…9 for the modes, Super+K for the
// command palette), with the shortcut it holds.
std::optional<std::pair<Slot, ui::Shortcut>> fixedConflict(Fixed fixed, const UserDefaults& defaults);

}  // namespace dorvu::app::ShortcutSlots
