#include "ui/kit/key_caps.h"

#include <gtest/gtest.h>

namespace dorvu::ui {
namespace {

TEST(KeyCapParts, LeadWordsKeysAndOff) {
  struct Case {
    const char* text;
    KeyCapParts parts;
  };
  const Case cases[] = {
      {"Off", {}},
      {"", {}},
      {"Hold Fn", {"Hold", {"Fn"}}},
      {"Double-tap Fn", {"Double-tap", {"Fn"}}},
      {"Holdover", {std::nullopt, {"Holdover"}}},  // no space after the word: no lead
      {"Ctrl + Alt + K", {std::nullopt, {"Ctrl", "Alt", "K"}}},
      {"Right Ctrl", {std::nullopt, {"Right Ctrl"}}},  // a right-hand modifier alone: one cap, as the key is one
      {"Right Alt", {std::nullopt, {"Right Alt"}}},
      {"Hold Right Ctrl", {"Hold", {"Right Ctrl"}}},
      {"Double-tap Right Alt", {"Double-tap", {"Right Alt"}}},
      {"Right Arrow", {std::nullopt, {"→"}}},                             // no modifier: one cap
      {"A +  + B", {std::nullopt, {"A", "", "B"}}},                       // an empty piece is an empty cap
      {"Ctrl + Alt + Left Arrow", {std::nullopt, {"Ctrl", "Alt", "←"}}},  // an arrow key's cap is its arrow
      {"Super + Up Arrow", {std::nullopt, {"Super", "↑"}}},
      // A keypad key's cap is the character it types; Escape's cap says Esc.
      {"Ctrl + Keypad Plus", {std::nullopt, {"Ctrl", "+"}}},
      {"Super + Keypad 5", {std::nullopt, {"Super", "5"}}},
      {"Ctrl + Keypad .", {std::nullopt, {"Ctrl", "."}}},
      {"Ctrl + Enter", {std::nullopt, {"Ctrl", "Enter"}}},
      {"Escape", {std::nullopt, {"Esc"}}},
      {"Ctrl + Alt + Escape", {std::nullopt, {"Ctrl", "Alt", "Esc"}}},
      {"Ctrl + Help", {std::nullopt, {"Ctrl", "Help"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(keyCapParts(c.text), c.parts) << c.text;
  EXPECT_EQ(spokenShortcut("Ctrl + Alt + K"), "Ctrl plus Alt plus K");
  EXPECT_EQ(spokenShortcut("Off"), "Off");
}

TEST(ShortcutSentence, SplitsAroundTheFirstOccurrence) {
  auto parts = shortcutSentenceParts("Press  Alt + Space, then speak. Alt + Space again stops.", "Alt + Space");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->before, "Press");
  EXPECT_EQ(parts->after, ", then speak. Alt + Space again stops.");
  EXPECT_FALSE(shortcutSentenceParts("Press Off to stop", "Off"));
  EXPECT_FALSE(shortcutSentenceParts("Press it", std::nullopt));
  EXPECT_FALSE(shortcutSentenceParts("Press it", "Ctrl + K"));
  EXPECT_FALSE(shortcutSentenceParts("Press alt + space", "Alt + Space"));  // case matters
}

}  // namespace
}  // namespace dorvu::ui
