// The keycaps' characters: key symbols to what a cap shows, and the layout of a private display
// read as it is switched (setxkbmap) while the reader stays open, down to the shortcuts' texts.
#include <gtest/gtest.h>

#include "platform/x11/keyboard_layout.h"
#include "ui/kit/key_caps.h"
#include "ui/main/shortcut.h"

// After gtest and the interface: Xlib defines macros (None, Bool) their headers use as names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace dorvu::x11 {
namespace {

TEST(KeycapCharacter, SymbolsShowTheirUpperCaseOrNothing) {
  struct Case {
    uint32_t keysym;
    std::optional<std::string> shown;
  };
  const Case cases[] = {
      {XK_odiaeresis, "Ö"},
      {XK_adiaeresis, "Ä"},
      {XK_aring, "Å"},
      {XK_z, "Z"},
      {XK_Z, "Z"},
      {XK_semicolon, ";"},
      {XK_plus, "+"},
      {XK_ssharp, "ß"},
      {XK_Cyrillic_ef, "Ф"},
      {0x1000259, "Ə"},  // a symbol given by its code point
      {XK_dead_diaeresis, "¨"},
      {XK_dead_acute, "´"},
      {XK_dead_circumflex, "^"},
      {XK_space, std::nullopt},
      {XK_Return, std::nullopt},
      {XK_Tab, std::nullopt},
      {XK_Caps_Lock, std::nullopt},
      {XK_Shift_L, std::nullopt},
      {XK_nobreakspace, std::nullopt},
      {0, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(keycapCharacter(c.keysym), c.shown) << std::hex << c.keysym;
}

void useLayout(const char* name) {
  const std::string command = std::string("setxkbmap ") + name;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// evdev codes of the keys by their US place.
constexpr int kSemicolon = 39, kApostrophe = 40, kLeftBracket = 26, kY = 21, kZ = 44, kMinus = 12, kA = 30;

TEST(XkbKeyboardLayout, FollowsTheLayoutSwitchedWhileItIsOpen) {
  XkbKeyboardLayout layout;
  useLayout("us");
  EXPECT_EQ(layout.character(kSemicolon), ";");
  EXPECT_EQ(layout.character(kY), "Y");
  useLayout("se");
  EXPECT_EQ(layout.character(kSemicolon), "Ö");
  EXPECT_EQ(layout.character(kApostrophe), "Ä");
  EXPECT_EQ(layout.character(kLeftBracket), "Å");
  EXPECT_EQ(layout.character(kMinus), "+");
  EXPECT_EQ(layout.character(kA), "A");
  useLayout("de");
  EXPECT_EQ(layout.character(kY), "Z") << "the key marked Z on a German keyboard";
  EXPECT_EQ(layout.character(kZ), "Y");
  EXPECT_EQ(layout.character(kSemicolon), "Ö");
  EXPECT_EQ(layout.character(57), std::nullopt) << "Space types nothing visible";
  EXPECT_EQ(layout.character(58), std::nullopt) << "Caps Lock";
  EXPECT_EQ(layout.character(-1), std::nullopt);
  EXPECT_EQ(layout.character(400), std::nullopt);
  useLayout("us");
}

// Locks the keyboard's group, as a layout switch of the desktop does, and waits until the server
// reports it.
void lockGroup(Display* display, unsigned group) {
  ASSERT_TRUE(XkbLockGroup(display, XkbUseCoreKbd, group));
  XkbStateRec state{};
  ASSERT_EQ(XkbGetState(display, XkbUseCoreKbd, &state), Success);
  ASSERT_EQ(state.locked_group, group);
}

TEST(XkbKeyboardLayout, ReadsTheActiveGroupOfSeveral) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XkbKeyboardLayout layout;
  useLayout("-layout us,se -option ''");
  lockGroup(display, 0);
  EXPECT_EQ(layout.character(kSemicolon), ";");
  lockGroup(display, 1);
  EXPECT_EQ(layout.character(kSemicolon), "Ö");
  EXPECT_EQ(layout.character(kLeftBracket), "Å");
  lockGroup(display, 0);
  EXPECT_EQ(layout.character(kLeftBracket), "[");
  XCloseDisplay(display);
  useLayout("us");
}

// The keycaps and texts of shortcuts, with the program's reader installed as it is at start.
TEST(XkbKeyboardLayout, ShortcutsShowTheKeysOfTheLayoutInUse) {
  static XkbKeyboardLayout layout;
  ui::setLayoutCharacter([](int evdevCode) { return layout.character(evdevCode); });
  struct Case {
    const char* layoutName;
    int keyCode;  // the stored key code
    const char* cap;
    const char* text;  // with Ctrl + Alt
  };
  const Case cases[] = {
      {"se", 41, "Ö", "Ctrl + Alt + Ö"},           {"se", 39, "Ä", "Ctrl + Alt + Ä"},
      {"se", 33, "Å", "Ctrl + Alt + Å"},           {"se", 27, "+", "Ctrl + Alt + Plus"},
      {"se", 30, "¨", "Ctrl + Alt + ¨"},           {"se", 49, "Space", "Ctrl + Alt + Space"},
      {"se", 53, "Esc", "Ctrl + Alt + Escape"},    {"se", 123, "←", "Ctrl + Alt + Left Arrow"},
      {"se", 122, "F1", "Ctrl + Alt + F1"},        {"se", 69, "+", "Ctrl + Alt + Keypad Plus"},
      {"de", 16, "Z", "Ctrl + Alt + Z"},           {"de", 6, "Y", "Ctrl + Alt + Y"},
      {"de", 36, "Return", "Ctrl + Alt + Return"}, {"us", 41, ";", "Ctrl + Alt + ;"},
      {"us", 16, "Y", "Ctrl + Alt + Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layoutName) + " " + std::to_string(c.keyCode));
    useLayout(c.layoutName);
    const ui::Shortcut shortcut{c.keyCode, ui::ModifierFlag::Control | ui::ModifierFlag::Option};
    EXPECT_EQ(ui::keycapName(c.keyCode), c.cap);
    EXPECT_EQ(shortcut.displayText(), c.text);
    EXPECT_EQ(ui::keyCapParts(shortcut.displayText()), (ui::KeyCapParts{std::nullopt, {"Ctrl", "Alt", c.cap}}));
  }
  ui::setLayoutCharacter({});
  useLayout("us");
}

}  // namespace
}  // namespace dorvu::x11
