/*
 * Turns each slot into keys and back: a slot picks a setting, the setting's JSON is checked and
 * read as a shortcut, and a default stands in when nothing usable is stored. The conflict tests
 * build on that reading, comparing a candidate with the other slots as stored and with a list of
 * reserved keys put together from the fixed shortcuts that are on and the desktop's editing keys.
 * No state is kept here, so an answer reflects the settings at the moment of the call. Saving runs
 * no conflict test, so callers ask for one first.
 */
#include "app/shortcut_slots.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/app_dictation.h"
#include "app/setting_keys.h"
#include "platform/interface_text.h"
#include "platform/json_depth.h"
#include "platform/user_defaults.h"
#include "ui/kit/key_caps.h"
#include "ui/setting_keys.h"
#include "modes/setting_keys.h"

namespace dorvu::app::ShortcutSlots {

namespace {

using ui::ModifierFlag::Command;
using ui::ModifierFlag::Control;
using ui::ModifierFlag::Held;
using ui::ModifierFlag::Option;
using ui::ModifierFlag::Shift;

// Accepts a whole shortcut or nothing: one field of the wrong type or out of range rejects the
// object, so a half-read shortcut never reaches a caller.
std::optional<ui::Shortcut> parse(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  auto kc = j.find("keyCode");
  auto mods = j.find("modifiers");
  // Both numbers are required. {"keyCode": 6} without modifiers is rejected, and load() then gives
  // the slot's default instead of a bare key.
  if (kc == j.end() || mods == j.end() || !kc->is_number_integer() || !mods->is_number_integer()) return std::nullopt;
  const auto code = kc->get<int64_t>();
  const auto flags = mods->get<int64_t>();
  // Checked as 64-bit values before the casts below, which would otherwise cut a large number down
  // to some other key. -1 is allowed because a shortcut that is off carries it.
  if (code < -1 || code > 0xFFFF || flags < 0 || flags > 0xFFFFFFFF) return std::nullopt;
  ui::Shortcut s{int(code), uint32_t(flags)};
  // The three flags may be absent, and then keep the value a new Shortcut has; a flag that is
  // present must be a real boolean, so 1 or "true" rejects the whole shortcut.
  for (auto [key, field] : {std::pair{"isFnKey", &s.isFnKey}, std::pair{"isDoubleTapFn", &s.isDoubleTapFn},
                            std::pair{"isDisabled", &s.isDisabled}}) {
    auto it = j.find(key);
    if (it == j.end()) continue;
    if (!it->is_boolean()) return std::nullopt;
    *field = it->get<bool>();
  }
  return s;
}

bool isFnChoice(const ui::Shortcut& s) { return s.isFnKey || s.isDoubleTapFn; }

// Two shortcuts press the same keys: the same Fn form, or the same key with the same held families.
bool sameKeys(const ui::Shortcut& a, const ui::Shortcut& b) {
  // A shortcut that is off presses nothing. Without this, Meeting and ReadAloud would clash with
  // each other by default, as both start as key -1 without modifiers.
  if (a.isDisabled || b.isDisabled) return false;
  // Key code and modifiers play no part once either side is an Fn form. Fn against an ordinary
  // key, or Fn against double-tap Fn, differs in a flag and so is no match.
  if (isFnChoice(a) || isFnChoice(b)) return a.isFnKey == b.isFnKey && a.isDoubleTapFn == b.isDoubleTapFn;
  // Modifier bits outside Held are ignored, so two recordings of the same keys match even if they
  // differ in such bits.
  return a.keyCode == b.keyCode && (a.modifiers & Held) == (b.modifiers & Held);
}

}  // namespace

// The translated text is more than a label: conflict() compares it with the names in its lists to
// recognise the slot's own entry, so the names must stay distinct in each language.
std::string name(Slot slot) {
  switch (slot) {
    case Slot::Record: return i18nc("Shortcut name", "Record");
    case Slot::Rewrite: return i18nc("Shortcut name", "Rewrite Selection");
    case Slot::Undo: return i18nc("Shortcut name", "Undo Last Dictation");
    case Slot::PasteLast: return i18nc("Shortcut name", "Paste Last Dictation");
    case Slot::Home: return i18nc("Shortcut name", "Home");
    case Slot::Dictionary: return i18nc("Shortcut name", "Dictionary");
    case Slot::Session: return i18nc("Shortcut name", "Session");
    case Slot::Meeting: return i18nc("Shortcut name", "Record Meeting");
    case Slot::ReadAloud: return i18nc("Shortcut name", "Read Selection Aloud");
  }
  // Reached only by a value outside the enumeration. The switch has no default case, which lets
  // compilers warn when a new slot is left out.
  return "?";
}

std::string logName(Slot slot) {
  switch (slot) {
    case Slot::Record: return "Record";
    case Slot::Rewrite: return "Rewrite Selection";
    case Slot::Undo: return "Undo Last Dictation";
    case Slot::PasteLast: return "Paste Last Dictation";
    case Slot::Home: return "Home";
    case Slot::Dictionary: return "Dictionary";
    case Slot::Session: return "Session";
    case Slot::Meeting: return "Record Meeting";
    case Slot::ReadAloud: return "Read Selection Aloud";
  }
  return "?";
}

const Setting<SettingBytes>& settingsKey(Slot slot) {
  switch (slot) {
    case Slot::Record: return settings::kShortcut;
    case Slot::Rewrite: return settings::kRewriteShortcut;
    case Slot::Undo: return settings::kUndoShortcut;
    case Slot::PasteLast: return settings::kPasteLastShortcut;
    case Slot::Home: return settings::kHomeShortcut;
    case Slot::Dictionary: return settings::kDictionaryShortcut;
    case Slot::Session: return settings::kSessionShortcut;
    case Slot::Meeting: return settings::kMeetingShortcut;
    case Slot::ReadAloud: return settings::kReadAloudShortcut;
  }
  return settings::kShortcut;
}

// load() falls back to these for the slots it reads itself, so changing one also moves the keys of
// users who have stored none.
ui::Shortcut defaultShortcut(Slot slot) {
  switch (slot) {
    case Slot::Record: return {49, Option};
    case Slot::Rewrite: return {49, Option | Shift};
    case Slot::Undo: return {6, Control | Option};
    case Slot::PasteLast: return {9, Control | Option};
    case Slot::Home: return {4, Command | Shift};
    case Slot::Dictionary: return {2, Command | Shift};
    case Slot::Session: return {1, Control | Option};
    // These two start something in every program (a meeting, a voice): off until the user
    // chooses keys for them.
    case Slot::Meeting:
    case Slot::ReadAloud: return {-1, 0, false, false, true};
  }
  return {};
}

ui::Shortcut load(Slot slot, const UserDefaults& defaults) {
  // The record slot's reading is the dictation's own, so that both always agree.
  if (slot == Slot::Record) return recordShortcut(defaults);
  const Setting<SettingBytes>& key = settingsKey(slot);
  std::optional<ui::Shortcut> stored;
  // Bytes are taken as JSON text, and the structured value is tried only when there are no bytes.
  // Bytes that cannot be read therefore lead to the default, not to the second form.
  if (auto bytes = defaults.data(key)) {
    auto j = parseUntrustedJson(*bytes);
    if (!j.is_discarded()) stored = parse(j);
  } else if (auto value = defaults.value(key)) {
    stored = parse(*value);
  }
  return stored.value_or(defaultShortcut(slot));
}

// The values are not checked here: a key code above 0xFFFF would be written, but parse() would
// refuse it on the next load.
void save(Slot slot, const ui::Shortcut& s, UserDefaults& defaults) {
  if (slot == Slot::Record && s.isDisabled) return;
  // The names must match those parse() looks up. The false flags are written too, so the stored
  // object is complete.
  const nlohmann::json j = {{"keyCode", s.keyCode},
                            {"modifiers", s.modifiers},
                            {"isFnKey", s.isFnKey},
                            {"isDoubleTapFn", s.isDoubleTapFn},
                            {"isDisabled", s.isDisabled}};
  const std::string text = j.dump();
  defaults.put(settingsKey(slot), SettingBytes(text.begin(), text.end()));
}

// The search goes on behind the plus just written, so a plus that is itself the key survives:
// "Ctrl + +" becomes "Ctrl++".
std::string compactKeys(std::string text) {
  // "Ctrl + Alt + Z" as one cap; a modifier key's own name ("Right Ctrl") keeps its blank.
  for (size_t at = text.find(" + "); at != std::string::npos; at = text.find(" + ", at + 1)) text.replace(at, 3, "+");
  return text;
}

std::string keyCapsText(const ui::Shortcut& shortcut) {
  if (shortcut.isDisabled) return {};
  // Each key as its cap shows it ("Ctrl+Esc", "Super+5" for the keypad's 5).
  const std::string text = shortcut.displayText();
  // A right-hand modifier alone reads by its name ("Right Ctrl"), as one key.
  if (ui::findModifierKeyNamed(text)) return text;
  const ui::KeyCapParts parts = ui::keyCapParts(text);
  // When the split gives a lead or no keys at all, the whole display text is used, so that no part
  // of it is lost.
  if (parts.lead || parts.keys.empty()) return compactKeys(text);
  std::string caps;
  for (const std::string& key : parts.keys) caps += (caps.empty() ? "" : "+") + key;
  return caps;
}

namespace {

// The slot itself is left out, so choosing its present keys again is no conflict. Slots that are
// off stay in the list, but sameKeys() matches none of them.
std::vector<NamedShortcut> othersThan(Slot slot, const UserDefaults& defaults) {
  std::vector<NamedShortcut> list;
  for (Slot s : kAll)
    if (s != slot) list.push_back({name(s), load(s, defaults)});
  return list;
}

// Ctrl and a digit for each mode, in the order of the modes: the digit keys' stored codes.
std::vector<NamedShortcut> modeKeys() {
  // The codes do not rise with the digits: the fifth and sixth modes have 23 and 22, the last
  // three 26, 28 and 25. Keep each code with its place in the list rather than sorting them.
  const std::pair<LazyText, int> modes[] = {
      {i18ncLazy("Shortcut name in a conflict message", "Cleanup mode"), 18},
      {i18ncLazy("Shortcut name in a conflict message", "Raw mode"), 19},
      {i18ncLazy("Shortcut name in a conflict message", "Email mode"), 20},
      {i18ncLazy("Shortcut name in a conflict message", "AI Prompt mode"), 21},
      {i18ncLazy("Shortcut name in a conflict message", "Translate to English"), 23},
      {i18ncLazy("Shortcut name in a conflict message", "Translate to Swedish"), 22},
      {i18ncLazy("Shortcut name in a conflict message", "Custom mode 1"), 26},
      {i18ncLazy("Shortcut name in a conflict message", "Custom mode 2"), 28},
      {i18ncLazy("Shortcut name in a conflict message", "Custom mode 3"), 25}};
  std::vector<NamedShortcut> keys;
  for (const auto& [mode, code] : modes) keys.push_back({mode.str(), {code, Control}});
  return keys;
}

NamedShortcut paletteKey() { return {i18nc("Shortcut name in a conflict message", "Command Palette"), {40, Command}}; }

// Where the Mac takes Command, this desktop takes Ctrl for its editing keys.
std::vector<NamedShortcut> systemShortcuts() {
  return {{i18nc("Shortcut name in a conflict message", "Copy"), {8, Control}},
          {i18nc("Shortcut name in a conflict message", "Paste"), {9, Control}},
          {i18nc("Shortcut name in a conflict message", "Cut"), {7, Control}},
          {i18nc("Shortcut name in a conflict message", "Undo"), {6, Control}},
          {i18nc("Shortcut name in a conflict message", "Select All"), {0, Control}}};
}

bool isOn(Fixed fixed, const UserDefaults& defaults) { return !defaults.get(offKey(fixed)); }

}  // namespace

// The order decides which name a refusal gives, since the searches stop at the first match. With
// both switches on the list has 1 + 9 + 5 = 15 entries; with both off, the five editing keys
// remain.
std::vector<NamedShortcut> reservedShortcuts(bool modesOn, bool paletteOn) {
  std::vector<NamedShortcut> list;
  if (paletteOn) list.push_back(paletteKey());
  if (modesOn)
    for (auto& key : modeKeys()) list.push_back(std::move(key));
  for (auto& key : systemShortcuts()) list.push_back(std::move(key));
  return list;
}

std::vector<NamedShortcut> reservedShortcuts(const UserDefaults& defaults) {
  return reservedShortcuts(isOn(Fixed::Modes, defaults), isOn(Fixed::CommandPalette, defaults));
}

std::optional<std::string> conflict(const ui::Shortcut& shortcut, Slot slot, const std::vector<NamedShortcut>& others,
                                    const std::vector<NamedShortcut>& reserved, const std::string& fnKey) {
  const std::string slotName = name(slot);
  // Being off takes no keys, so it passes for the record slot as well; it is save() that keeps
  // that slot from being stored as off.
  if (shortcut.isDisabled) return std::nullopt;
  if (slot != Slot::Record && isFnChoice(shortcut))
    // TRANSLATORS: %1 is the key that stands in for Fn ("Right Ctrl"), %2 a shortcut's name.
    return i18nc("Shortcut conflict message", "%1 shortcuts only work for Record. Pick a key combination for %2.",
                 fnKey, slotName);
  // A modifier key pressed alone carries at most its own family's flag.
  if (auto key = ui::findModifierKey(shortcut.keyCode);
      slot != Slot::Record && key && (shortcut.modifiers & Held & ~key->family) == 0)
    // TRANSLATORS: %1 is a key ("Right Alt"), %2 a shortcut's name.
    return i18nc("Shortcut conflict message", "%1 on its own only works for Record. Pick a key combination for %2.",
                 ui::keyName(shortcut.keyCode), slotName);
  // Slots are searched before reserved keys: if Home had been stored as key 8 with Control, the
  // message would name Home and not Copy.
  for (const auto* list : {&others, &reserved})
    for (const auto& [holder, held] : *list) {
      // Skipping the slot's own name lets a caller pass a list that still contains the slot being
      // changed.
      if (holder == slotName || !sameKeys(shortcut, held)) continue;
      return i18nc(
          "Shortcut conflict message",
          // TRANSLATORS: %1 is the keys ("Ctrl + Alt + V"), %2 the name of what has them, %3 a shortcut's name.
          "%1 is already used by %2. Pick another shortcut for %3, or change %2 first.", shortcut.displayText(), holder,
          slotName);
    }
  return std::nullopt;
}

std::optional<std::string> conflict(const ui::Shortcut& shortcut, Slot slot, const UserDefaults& defaults) {
  return conflict(shortcut, slot, othersThan(slot, defaults), reservedShortcuts(defaults), standInKeyName(defaults));
}

// A fixed shortcut that is off is not in the list: key 40 with Command gives the command palette's
// name only while that shortcut is on.
std::optional<std::string> reservedHolder(const ui::Shortcut& shortcut, const UserDefaults& defaults) {
  for (const auto& [holder, held] : reservedShortcuts(defaults))
    if (sameKeys(shortcut, held)) return holder;
  return std::nullopt;
}

namespace {

// The keys each fixed shortcut needs: Ctrl+1…9 for the modes, Super+K for the command palette.
std::vector<ui::Shortcut> fixedKeys(Fixed fixed) {
  std::vector<ui::Shortcut> needed;
  // Taken from the same tables as the reserved list, so the keys a slot is refused and the keys a
  // fixed shortcut needs cannot drift apart.
  if (fixed == Fixed::Modes) {
    for (const auto& key : modeKeys()) needed.push_back(key.shortcut);
  } else {
    needed.push_back(paletteKey().shortcut);
  }
  return needed;
}

}  // namespace

// The desktop's Copy, Paste, Cut, Undo and Select All are not looked at, so their keys count here
// only if a slot has them stored.
bool heldHere(const ui::Shortcut& shortcut, const UserDefaults& defaults) {
  for (Slot s : kAll)
    if (sameKeys(shortcut, load(s, defaults))) return true;
  for (Fixed f : {Fixed::Modes, Fixed::CommandPalette}) {
    if (!isOn(f, defaults)) continue;
    for (const auto& k : fixedKeys(f))
      if (sameKeys(shortcut, k)) return true;
  }
  return false;
}

std::string customModeKeysText(int count) {
  // Counts outside the range are allowed: -1 reads as "no keys", and 5 becomes 3, giving "Ctrl+7
  // to Ctrl+9".
  const int keys = std::clamp(count, 0, 3);
  if (keys == 0) return "no keys";
  if (keys == 1) return "Ctrl+7";
  // Six built-in modes come first in modeKeys(), so the last custom digit is 6 plus the count: two
  // modes end at Ctrl+8.
  return "Ctrl+7 to Ctrl+" + std::to_string(6 + keys);
}

std::string name(Fixed fixed) {
  return fixed == Fixed::Modes ? i18nc("Shortcut name", "Switch Mode") : i18nc("Shortcut name", "Command Palette");
}

const Setting<bool>& offKey(Fixed fixed) {
  return fixed == Fixed::Modes ? settings::kModeShortcutsOff : settings::kCommandPaletteShortcutOff;
}

// Does not ask whether the fixed shortcut is on, so it can be called before switching it on. Only
// the first holder in the order of kAll is returned; if two slots hold mode keys, the second shows
// up once the first has changed.
std::optional<std::pair<Slot, ui::Shortcut>> fixedConflict(Fixed fixed, const UserDefaults& defaults) {
  const std::vector<ui::Shortcut> needed = fixedKeys(fixed);
  for (Slot s : kAll) {
    const ui::Shortcut held = load(s, defaults);
    for (const auto& n : needed)
      if (sameKeys(n, held)) return std::pair{s, held};
  }
  return std::nullopt;
}

}  // namespace dorvu::app::ShortcutSlots
