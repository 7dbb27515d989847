#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// A keyboard shortcut as the settings store it: the virtual key codes and modifier bits the
// stored files already hold, with one table mapping them to this platform's key codes and
// names. The global key hook that feeds the gesture comes with the dictation pipeline.
namespace dorvu::ui {

namespace ModifierFlag {
inline constexpr uint32_t Shift = 1u << 17;
inline constexpr uint32_t Control = 1u << 18;
inline constexpr uint32_t Option = 1u << 19;   // Alt here
inline constexpr uint32_t Command = 1u << 20;  // Super here
inline constexpr uint32_t Function = 1u << 23;
inline constexpr uint32_t Held = Shift | Control | Option | Command;
}  // namespace ModifierFlag

inline constexpr int kFnKeyCode = 63;

struct Shortcut {
  int keyCode = 0;
  uint32_t modifiers = 0;
  bool isFnKey = false;
  bool isDoubleTapFn = false;
  bool isDisabled = false;
  friend bool operator==(const Shortcut&, const Shortcut&) = default;

  bool isFunctionKey() const;
  std::string displayText() const;
  // The same text in English whatever the interface's language: for the log, which stays English
  // and is read on other threads than the one that may change the interface's language.
  std::string englishText() const;

 private:
  std::string textIn(bool english) const;
};

// The words of a shortcut's text in the interface's language: "Off" for a shortcut switched off,
// "Hold" and "Double-tap" before a key, and "plus", which a screen reader speaks between keys.
std::string shortcutOffWord();
std::string shortcutHoldWord();
std::string shortcutDoubleTapWord();
std::string shortcutPlusWord();

// What a key types on the keyboard layout in use, upper-cased, by its evdev code; none where the
// layout gives it no character. Installed by the program at start; without one the keys are
// named as on a US keyboard.
using LayoutCharacter = std::function<std::optional<std::string>(int evdevCode)>;
void setLayoutCharacter(LayoutCharacter layout);

// The stored key code's name as shown here, in the interface's language ("A", "Space", "F5"): the character a letter,
// digit or punctuation key types on the layout ("Ö" on a Swedish keyboard; a "+" reads "Plus"), else its US name, or
// "Key<n>" for one the table does not know.
std::string keyName(int keyCode);
// The same name in English ("Right Ctrl", "Plus"), for the log.
std::string englishKeyName(int keyCode);
// What the key's keycap shows: its name, but "Esc" for Escape, an arrow for an arrow key and the
// character a keypad key types ("+" for Keypad Plus).
std::string keycapName(int keyCode);
// The same for a key by its name as `keyName` gives it, in English or the interface's language;
// none for a name no key has.
std::optional<std::string> keycapOfKeyName(std::string_view name);
// The evdev code of a stored key code (X11 key code minus 8), or none.
std::optional<int> evdevCode(int keyCode);

struct ModifierKey {
  int keyCode;
  const char* name;  // "Left Alt", "Right Ctrl", ...
  uint32_t family;
  bool isRightHand;
  int evdev;
};
std::optional<ModifierKey> findModifierKey(int keyCode);
// The modifier key a text names in full ("Right Ctrl"), in English or the interface's language.
std::optional<ModifierKey> findModifierKeyNamed(std::string_view name);

// The record shortcut as a single key: what the recorder accepts and why it refuses.
struct ShortcutVerdict {
  std::variant<Shortcut, std::string> value;  // accepted shortcut, or the refusal message
  bool accepted() const { return value.index() == 0; }
  const Shortcut& shortcut() const { return std::get<0>(value); }
  const std::string& message() const { return std::get<1>(value); }
};

struct LoneKeyGesture {
  enum class Phase { Idle, Pressed, Holding, Chorded };
  Phase phase = Phase::Idle;
  int press = 0;
  friend bool operator==(const LoneKeyGesture&, const LoneKeyGesture&) = default;

  static ShortcutVerdict comboVerdict(int keyCode, uint32_t modifiers);
  static std::optional<ShortcutVerdict> loneKeyVerdict(int keyCode, bool allowsLoneKey);
};

}  // namespace dorvu::ui
