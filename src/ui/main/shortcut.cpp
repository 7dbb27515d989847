/*
 * Turns stored key codes into text for shortcuts and keycaps, and decides which recorded keys may
 * serve as a shortcut. A code is looked up in kKeys; for keys that type a character the function
 * set through setLayoutCharacter() has the first say, otherwise the table's English name is
 * translated through kKeyWords. Shortcut::textIn() joins such names for the display and English
 * forms, and LoneKeyGesture puts them in its refusals. The layout function is shared mutable
 * state, and a mutex guards the pointer to it.
 */
#include "ui/main/shortcut.h"

#include <array>
#include <memory>
#include <cstring>
#include <mutex>

#include "platform/interface_text.h"

namespace dorvu::ui {

namespace {

// The name is English and doubles as the lookup key into kKeyWords, so both spellings must agree
// to the letter; a word missing there stays English.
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

// The names above that are words, as the interface's language says them; the others (letters,
// digits, F-keys) stand as they are in every language.
constexpr LazyText kKeyWords[] = {
    i18ncLazy("Keyboard shortcut text: key name", "Return"),
    i18ncLazy("Keyboard shortcut text: key name", "Tab"),
    i18ncLazy("Keyboard shortcut text: key name", "Space"),
    i18ncLazy("Keyboard shortcut text: key name", "Backspace"),
    i18ncLazy("Keyboard shortcut text: key name", "Escape"),
    i18ncLazy("Keyboard shortcut text: key name", "Caps Lock"),
    i18ncLazy("Keyboard shortcut text: key name", "Help"),
    i18ncLazy("Keyboard shortcut text: key name", "Home"),
    i18ncLazy("Keyboard shortcut text: key name", "Page Up"),
    i18ncLazy("Keyboard shortcut text: key name", "Delete"),
    i18ncLazy("Keyboard shortcut text: key name", "End"),
    i18ncLazy("Keyboard shortcut text: key name", "Page Down"),
    i18ncLazy("Keyboard shortcut text: key name", "Left Arrow"),
    i18ncLazy("Keyboard shortcut text: key name", "Right Arrow"),
    i18ncLazy("Keyboard shortcut text: key name", "Down Arrow"),
    i18ncLazy("Keyboard shortcut text: key name", "Up Arrow"),
    i18ncLazy("Keyboard shortcut text: key name", "Keypad ."),
    i18ncLazy("Keyboard shortcut text: key name", "Keypad *"),
    i18ncLazy("Keyboard shortcut text: key name", "Keypad Plus"),
    i18ncLazy("Keyboard shortcut text: key name", "Keypad /"),
    i18ncLazy("Keyboard shortcut text: key name", "Enter"),
    i18ncLazy("Keyboard shortcut text: key name", "Keypad -"),
    i18ncLazy("Keyboard shortcut text: key name", "Keypad ="),
    i18ncLazy("Keyboard shortcut text: key name", "Keypad 0"),
    i18ncLazy("Keyboard shortcut text: key name", "Keypad 1"),
    i18ncLazy("Keyboard shortcut text: key name", "Keypad 2"),
    i18ncLazy("Keyboard shortcut text: key name", "Keypad 3"),
    i18ncLazy("Keyboard shortcut text: key name", "Keypad 4"),
    i18ncLazy("Keyboard shortcut text: key name", "Keypad 5"),
    i18ncLazy("Keyboard shortcut text: key name", "Keypad 6"),
    i18ncLazy("Keyboard shortcut text: key name", "Keypad 7"),
    i18ncLazy("Keyboard shortcut text: key name", "Keypad 8"),
    i18ncLazy("Keyboard shortcut text: key name", "Keypad 9"),
    i18ncLazy("Keyboard shortcut text: key name", "Left Alt"),
    i18ncLazy("Keyboard shortcut text: key name", "Right Alt"),
    i18ncLazy("Keyboard shortcut text: key name", "Left Super"),
    i18ncLazy("Keyboard shortcut text: key name", "Right Super"),
    i18ncLazy("Keyboard shortcut text: key name", "Left Ctrl"),
    i18ncLazy("Keyboard shortcut text: key name", "Right Ctrl"),
    i18ncLazy("Keyboard shortcut text: key name", "Left Shift"),
    i18ncLazy("Keyboard shortcut text: key name", "Right Shift"),
    i18ncLazy("Keyboard shortcut text: key name", "Ctrl"),
    i18ncLazy("Keyboard shortcut text: key name", "Alt"),
    i18ncLazy("Keyboard shortcut text: key name", "Shift"),
    i18ncLazy("Keyboard shortcut text: key name", "Super"),
    // TRANSLATORS: the key that types "+", where " + " joins a shortcut's keys.
    i18ncLazy("Keyboard shortcut text: key name", "Plus"),
};

// A name of the tables in the interface's language.
std::string spelled(const char* name) {
  for (const auto& word : kKeyWords)
    if (std::strcmp(word.text, name) == 0) return word.str();
  return name;
}

// Whether a text is this name, in English or in the interface's language.
bool names(std::string_view text, const char* name) { return text == name || text == spelled(name); }

// F1 to F20 in order: 122 is F1, 120 is F2 and 90 is F20. comboVerdict() accepts these without a
// modifier.
constexpr std::array kFunctionKeys{122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                                   103, 111, 105, 107, 113, 106, 64, 79,  80,  90};

// The letter, digit and punctuation keys: named by what they type on the layout in use. Return,
// Tab and Space keep their names.
bool namedByLayout(int code) { return code >= 0 && code <= 50 && code != 36 && code != 48 && code != 49; }

std::mutex g_layoutMutex;
// Null until setLayoutCharacter() is first called. The function is replaced whole, never altered,
// so a reader that copied the pointer can finish with the old one.
std::shared_ptr<const LayoutCharacter> g_layout;

// Gives none for a key outside namedByLayout(), when no layout function is set, and when that
// function has no answer or an empty one; callers then use the table's name.
std::optional<std::string> layoutCharacterOf(const Key& key) {
  if (!namedByLayout(key.code)) return std::nullopt;
  std::shared_ptr<const LayoutCharacter> layout;
  {
    // Held just for copying the pointer. The layout function runs after the lock is released, so
    // it may take its time or call setLayoutCharacter() without deadlocking on this mutex.
    std::lock_guard lock(g_layoutMutex);
    layout = g_layout;
  }
  // The pointer can be null, or it can hold an empty function; passing one to setLayoutCharacter()
  // brings back the table's names.
  if (!layout || !*layout) return std::nullopt;
  auto character = (*layout)(key.evdev);
  if (character && character->empty()) return std::nullopt;
  return character;
}

// " + " joins the keys of a shortcut's text, so a key that types "+" is spelled out there.
constexpr const char* kPlusWord = "Plus";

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

namespace {

// A name of the tables as the interface says it, or as the tables hold it (English).
std::string spelledIn(const char* name, bool english) { return english ? std::string(name) : spelled(name); }

// Tries kKeys, then the modifiers, then Fn, and last the bare number. The layout's character wins
// in both languages: if the layout function answers "Q" for evdev code 30, key code 0 is named "Q"
// instead of "A", with english set or not.
std::string keyNameIn(int keyCode, bool english) {
  for (const auto& k : kKeys) {
    if (k.code != keyCode) continue;
    // Spelled out because of the joiner: Ctrl with a key typing "+" reads "Ctrl + Plus", not "Ctrl
    // + +".
    if (auto typed = layoutCharacterOf(k)) return *typed == "+" ? spelledIn(kPlusWord, english) : *typed;
    return spelledIn(k.name, english);
  }
  if (auto m = findModifierKey(keyCode)) return spelledIn(m->name, english);
  if (keyCode == kFnKeyCode) return "Fn";
  if (english) return "Key" + std::to_string(keyCode);
  // A key no table names: the word and its number, with no blank.
  return i18nc("Keyboard shortcut text: a key of no name, by its number", "Key%1", keyCode);
}

}  // namespace

std::string keyName(int keyCode) { return keyNameIn(keyCode, false); }
std::string englishKeyName(int keyCode) { return keyNameIn(keyCode, true); }

// A cap stands alone with no joiner around it, so a typed "+" stays "+" here. Escape gives "Esc"
// and code 69 gives "+", while modifiers, Fn and unknown codes fall through to keyName().
std::string keycapName(int keyCode) {
  for (const auto& k : kKeys) {
    if (k.code != keyCode) continue;
    if (auto typed = layoutCharacterOf(k)) return *typed;
    return k.cap ? std::string(k.cap) : spelled(k.name);
  }
  return keyName(keyCode);
}

// Works back from a key's name, in English or the interface's language, to its cap: "Escape" gives
// "Esc" and "Up Arrow" gives "↑". The layout is not asked, and modifier names and "Fn" give none.
std::optional<std::string> keycapOfKeyName(std::string_view name) {
  // Tested apart because kKeys has no key named "Plus", only "Keypad Plus".
  if (names(name, kPlusWord)) return std::string("+");
  for (const auto& k : kKeys)
    if (names(name, k.name)) return k.cap ? std::string(k.cap) : spelled(k.name);
  return std::nullopt;
}

// The layout plays no part here. Modifiers live in their own table, so both are searched; a code
// in neither gives none.
std::optional<int> evdevCode(int keyCode) {
  for (const auto& k : kKeys)
    if (k.code == keyCode) return k.evdev;
  if (auto m = findModifierKey(keyCode)) return m->evdev;
  return std::nullopt;
}

// Left and right keys have separate codes, 58 and 61 for Alt, so the result tells the side as well
// as the flag.
std::optional<ModifierKey> findModifierKey(int keyCode) {
  for (const auto& m : kModifiers)
    if (m.keyCode == keyCode) return m;
  return std::nullopt;
}

// Needs the name with its side, in English or the interface's language; plain "Alt" finds none.
std::optional<ModifierKey> findModifierKeyNamed(std::string_view name) {
  for (const auto& m : kModifiers)
    if (names(name, m.name)) return m;
  return std::nullopt;
}

// The key code counts only when no flag overrides it: a shortcut that is off is no function key
// even if its code is 96, F5.
bool Shortcut::isFunctionKey() const { return isFunctionKeyCode(keyCode) && !isFnKey && !isDoubleTapFn && !isDisabled; }

std::string shortcutOffWord() { return i18nc("Keyboard shortcut text: shortcut is off", "Off"); }
std::string shortcutHoldWord() { return i18nc("Keyboard shortcut text: verb before a key, as in Hold Fn", "Hold"); }
std::string shortcutDoubleTapWord() {
  return i18nc("Keyboard shortcut text: verb before a key, as in Double-tap Fn", "Double-tap");
}
std::string shortcutPlusWord() { return i18nc("Screen reader: between keys, as in Alt plus Space", "plus"); }

// The flags are tested before the key code, and isDisabled first, so a shortcut that is off reads
// "Off" whatever else it holds. Double-tap comes before Fn so that a shortcut with both flags
// keeps its verb.
std::string Shortcut::textIn(bool english) const {
  if (isDisabled) return english ? "Off" : shortcutOffWord();
  if (isDoubleTapFn) return (english ? std::string("Double-tap") : shortcutDoubleTapWord()) + " Fn";
  if (isFnKey) return "Fn";
  // A modifier key with nothing held is a shortcut by itself and reads with its side, "Right Alt"
  // for code 61; the held flags below carry no side and read "Alt".
  if (auto m = findModifierKey(keyCode); m && (modifiers & ModifierFlag::Held) == 0) return spelledIn(m->name, english);
  std::string text;
  // Fixes the order of the text however the keys were pressed: Command and Control held with code
  // 49 give "Ctrl + Super + Space".
  const std::pair<uint32_t, const char*> order[] = {{ModifierFlag::Control, "Ctrl"},
                                                    {ModifierFlag::Option, "Alt"},
                                                    {ModifierFlag::Shift, "Shift"},
                                                    {ModifierFlag::Command, "Super"}};
  for (const auto& [flag, name] : order) {
    if (modifiers & flag) text += spelledIn(name, english) + " + ";
  }
  return text + keyNameIn(keyCode, english);
}

std::string Shortcut::displayText() const { return textIn(false); }
std::string Shortcut::englishText() const { return textIn(true); }

// Accepts a key held with Control, Option or Command, or a function key with or without modifiers;
// other keys get a refusal text in place of a shortcut.
ShortcutVerdict LoneKeyGesture::comboVerdict(int keyCode, uint32_t modifiers) {
  uint32_t held = modifiers & ModifierFlag::Held;
  if ((held & (ModifierFlag::Control | ModifierFlag::Option | ModifierFlag::Command)) || isFunctionKeyCode(keyCode))
    return {Shortcut{keyCode, held, false, false, false}};
  // Shift by itself is not enough: with the table's names, Shift and code 0 are refused as "Shift
  // + A types. Add Super, Alt or Ctrl."
  if (held & ModifierFlag::Shift)
    return {i18nc("Shortcut recorder: refusal, a key with Shift follows", "%1 types. Add Super, Alt or Ctrl.",
                  Shortcut{keyCode, ModifierFlag::Shift}.displayText())};
  return {i18nc("Shortcut recorder: refusal, a key's name follows",
                "%1 on its own is for typing. Add Super, Alt or Ctrl, or use a function key.",
                Shortcut{keyCode}.displayText())};
}

// Judges a modifier key or Fn on its own. None means the code is neither, which is not a refusal;
// comboVerdict() has the rules for such keys.
std::optional<ShortcutVerdict> LoneKeyGesture::loneKeyVerdict(int keyCode, bool allowsLoneKey) {
  if (keyCode == kFnKeyCode) {
    if (allowsLoneKey) return ShortcutVerdict{Shortcut{kFnKeyCode, 0, true, false, false}};
    return ShortcutVerdict{
        i18nc("Shortcut recorder: refusal", "Fn on its own only works for Record. Add a key to it.")};
  }
  auto key = findModifierKey(keyCode);
  if (!key) return std::nullopt;
  const std::string name = spelled(key->name);
  // Only the right-hand key is accepted alone; its left twin goes on to the refusal below.
  if (allowsLoneKey && key->isRightHand) return ShortcutVerdict{Shortcut{keyCode}};
  if (allowsLoneKey) {
    // Takes the kind from the last word: in "Left Alt" the blank is at 4, so substr(5) gives
    // "Alt". With no blank rfind() gives npos, npos + 1 wraps to 0, and the whole name is used.
    const std::string last = name.substr(name.rfind(' ') + 1);
    return ShortcutVerdict{
        i18nc("Shortcut recorder: refusal; %1 is a left-hand modifier key, %2 its kind (Alt, Ctrl)",
              "%1 on its own is part of everyday shortcuts. Use the right-hand %2 key, or add a key.", name, last)};
  }
  return ShortcutVerdict{i18nc("Shortcut recorder: refusal, a modifier key's name follows",
                               "A key on its own like %1 only works for Record. Add a key to it.", name)};
}

}  // namespace dorvu::ui
