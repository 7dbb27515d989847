#include "ui/main/shortcut.h"

#include <array>
#include <memory>
#include <mutex>

namespace dorvu::ui {

namespace {

struct Key {
  int code;
  const char* name;
  int evdev;
  const char* cap = nullptr;  // what its keycap shows, where that is not its name
};

// Stored virtual key codes, their names, their evdev codes and the keycaps that differ from the
// names: Esc, the arrows, and the keypad's keys by the character each types.
constexpr Key kKeys[] = {
    {0, "A", 30},
    {1, "S", 31},
    {2, "D", 32},
    {3, "F", 33},
    {4, "H", 35},
    {5, "G", 34},
    {6, "Z", 44},
    {7, "X", 45},
    {8, "C", 46},
    {9, "V", 47},
    {11, "B", 48},
    {12, "Q", 16},
    {13, "W", 17},
    {14, "E", 18},
    {15, "R", 19},
    {16, "Y", 21},
    {17, "T", 20},
    {18, "1", 2},
    {19, "2", 3},
    {20, "3", 4},
    {21, "4", 5},
    {22, "6", 7},
    {23, "5", 6},
    {24, "=", 13},
    {25, "9", 10},
    {26, "7", 8},
    {27, "-", 12},
    {28, "8", 9},
    {29, "0", 11},
    {30, "]", 27},
    {31, "O", 24},
    {32, "U", 22},
    {33, "[", 26},
    {34, "I", 23},
    {35, "P", 25},
    {36, "Return", 28},
    {37, "L", 38},
    {38, "J", 36},
    {39, "'", 40},
    {40, "K", 37},
    {41, ";", 39},
    {42, "\\", 43},
    {43, ",", 51},
    {44, "/", 53},
    {45, "N", 49},
    {46, "M", 50},
    {47, ".", 52},
    {48, "Tab", 15},
    {49, "Space", 57},
    {50, "`", 41},
    {51, "Backspace", 14},
    {53, "Escape", 1, "Esc"},
    {57, "Caps Lock", 58},
    {64, "F17", 187},
    {79, "F18", 188},
    {80, "F19", 189},
    {90, "F20", 190},
    {96, "F5", 63},
    {97, "F6", 64},
    {98, "F7", 65},
    {99, "F3", 61},
    {100, "F8", 66},
    {101, "F9", 67},
    {103, "F11", 87},
    {105, "F13", 183},
    {106, "F16", 186},
    {107, "F14", 184},
    {109, "F10", 68},
    {111, "F12", 88},
    {113, "F15", 185},
    {114, "Help", 138},
    {115, "Home", 102},
    {116, "Page Up", 104},
    {117, "Delete", 111},
    {118, "F4", 62},
    {119, "End", 107},
    {120, "F2", 60},
    {121, "Page Down", 109},
    {122, "F1", 59},
    {123, "Left Arrow", 105, "←"},
    {124, "Right Arrow", 106, "→"},
    {125, "Down Arrow", 108, "↓"},
    {126, "Up Arrow", 103, "↑"},
    // The keypad: its keys named as the keypad's, apart from its Enter; their caps show the
    // character each key types.
    {65, "Keypad .", 83, "."},
    {67, "Keypad *", 55, "*"},
    {69, "Keypad Plus", 78, "+"},
    {75, "Keypad /", 98, "/"},
    {76, "Enter", 96},
    {78, "Keypad -", 74, "-"},
    {81, "Keypad =", 117, "="},
    {82, "Keypad 0", 82, "0"},
    {83, "Keypad 1", 79, "1"},
    {84, "Keypad 2", 80, "2"},
    {85, "Keypad 3", 81, "3"},
    {86, "Keypad 4", 75, "4"},
    {87, "Keypad 5", 76, "5"},
    {88, "Keypad 6", 77, "6"},
    {89, "Keypad 7", 71, "7"},
    {91, "Keypad 8", 72, "8"},
    {92, "Keypad 9", 73, "9"},
};

// Option is Alt and Command is Super on this platform's keyboards.
constexpr ModifierKey kModifiers[] = {
    {58, "Left Alt", ModifierFlag::Option, false, 56},     {61, "Right Alt", ModifierFlag::Option, true, 100},
    {55, "Left Super", ModifierFlag::Command, false, 125}, {54, "Right Super", ModifierFlag::Command, true, 126},
    {59, "Left Ctrl", ModifierFlag::Control, false, 29},   {62, "Right Ctrl", ModifierFlag::Control, true, 97},
    {56, "Left Shift", ModifierFlag::Shift, false, 42},    {60, "Right Shift", ModifierFlag::Shift, true, 54},
};

constexpr std::array kFunctionKeys{122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                                   103, 111, 105, 107, 113, 106, 64, 79,  80,  90};

// The letter, digit and punctuation keys: named by what they type on the layout in use. Return,
// Tab and Space keep their names.
bool namedByLayout(int code) { return code >= 0 && code <= 50 && code != 36 && code != 48 && code != 49; }

std::mutex g_layoutMutex;
std::shared_ptr<const LayoutCharacter> g_layout;

std::optional<std::string> layoutCharacterOf(const Key& key) {
  if (!namedByLayout(key.code)) return std::nullopt;
  std::shared_ptr<const LayoutCharacter> layout;
  {
    std::lock_guard lock(g_layoutMutex);
    layout = g_layout;
  }
  if (!layout || !*layout) return std::nullopt;
  auto character = (*layout)(key.evdev);
  if (character && character->empty()) return std::nullopt;
  return character;
}

// " + " joins the keys of a shortcut's text, so a key that types "+" is spelled out there.
constexpr std::string_view kPlusWord = "Plus";

bool isFunctionKeyCode(int code) {
  for (int k : kFunctionKeys)
    if (k == code) return true;
  return false;
}

}  // namespace

void setLayoutCharacter(LayoutCharacter layout) {
  auto shared = std::make_shared<const LayoutCharacter>(std::move(layout));
  std::lock_guard lock(g_layoutMutex);
  g_layout = std::move(shared);
}

std::string keyName(int keyCode) {
  for (const auto& k : kKeys) {
    if (k.code != keyCode) continue;
    if (auto typed = layoutCharacterOf(k)) return *typed == "+" ? std::string(kPlusWord) : *typed;
    return k.name;
  }
  if (auto m = findModifierKey(keyCode)) return m->name;
  if (keyCode == kFnKeyCode) return "Fn";
  // A key no table names: the word and its number, with no blank.
  return "Key" + std::to_string(keyCode);
}

std::string keycapName(int keyCode) {
  for (const auto& k : kKeys) {
    if (k.code != keyCode) continue;
    if (auto typed = layoutCharacterOf(k)) return *typed;
    return k.cap ? k.cap : k.name;
  }
  return keyName(keyCode);
}

std::optional<std::string> keycapOfKeyName(std::string_view name) {
  if (name == kPlusWord) return std::string("+");
  for (const auto& k : kKeys)
    if (name == k.name) return std::string(k.cap ? k.cap : k.name);
  return std::nullopt;
}

std::optional<int> evdevCode(int keyCode) {
  for (const auto& k : kKeys)
    if (k.code == keyCode) return k.evdev;
  if (auto m = findModifierKey(keyCode)) return m->evdev;
  return std::nullopt;
}

std::optional<ModifierKey> findModifierKey(int keyCode) {
  for (const auto& m : kModifiers)
    if (m.keyCode == keyCode) return m;
  return std::nullopt;
}

std::optional<ModifierKey> findModifierKeyNamed(std::string_view name) {
  for (const auto& m : kModifiers)
    if (name == m.name) return m;
  return std::nullopt;
}

bool Shortcut::isFunctionKey() const { return isFunctionKeyCode(keyCode) && !isFnKey && !isDoubleTapFn && !isDisabled; }

std::string Shortcut::displayText() const {
  if (isDisabled) return "Off";
  if (isDoubleTapFn) return "Double-tap Fn";
  if (isFnKey) return "Fn";
  if (auto m = findModifierKey(keyCode); m && (modifiers & ModifierFlag::Held) == 0) return m->name;
  std::string text;
  const std::pair<uint32_t, const char*> order[] = {{ModifierFlag::Control, "Ctrl"},
                                                    {ModifierFlag::Option, "Alt"},
                                                    {ModifierFlag::Shift, "Shift"},
                                                    {ModifierFlag::Command, "Super"}};
  for (const auto& [flag, name] : order) {
    if (modifiers & flag) text += std::string(name) + " + ";
  }
  return text + keyName(keyCode);
}

ShortcutVerdict LoneKeyGesture::comboVerdict(int keyCode, uint32_t modifiers) {
  uint32_t held = modifiers & ModifierFlag::Held;
  if ((held & (ModifierFlag::Control | ModifierFlag::Option | ModifierFlag::Command)) || isFunctionKeyCode(keyCode))
    return {Shortcut{keyCode, held, false, false, false}};
  std::string name = Shortcut{keyCode}.displayText();
  if (held & ModifierFlag::Shift) return {"Shift + " + name + " types. Add Super, Alt or Ctrl."};
  return {name + " on its own is for typing. Add Super, Alt or Ctrl, or use a function key."};
}

std::optional<ShortcutVerdict> LoneKeyGesture::loneKeyVerdict(int keyCode, bool allowsLoneKey) {
  if (keyCode == kFnKeyCode) {
    if (allowsLoneKey) return ShortcutVerdict{Shortcut{kFnKeyCode, 0, true, false, false}};
    return ShortcutVerdict{std::string("Fn on its own only works for Record. Add a key to it.")};
  }
  auto key = findModifierKey(keyCode);
  if (!key) return std::nullopt;
  std::string name = key->name;
  if (allowsLoneKey && key->isRightHand) return ShortcutVerdict{Shortcut{keyCode}};
  if (allowsLoneKey) {
    std::string last = name.substr(name.rfind(' ') + 1);
    return ShortcutVerdict{name + " on its own is part of everyday shortcuts. Use the right-hand " + last +
                           " key, or add a key."};
  }
  return ShortcutVerdict{"A key on its own like " + name + " only works for Record. Add a key to it."};
}

}  // namespace dorvu::ui
