/*
 * Calls pillModeMenuItems and pillLanguageMenuItems directly and reads the rows they return:
 * titles, second lines, the selected flag and the action behind a row. The mode rows follow the
 * order of the modes in the panel inputs, with the new-mode row last, so with six built-in modes
 * the custom mode Cn stands at index 5 + n. Choices come back through callbacks that write to
 * local variables; a test runs a row's action and then reads what was captured.
 */
#include <gtest/gtest.h>

#include "ui/interface.h"
#include "ui/pill/pill_menus.h"

using namespace dorvu::ui;

namespace {
// Appends modes C1 to Cn after the built-in ones. Only C1 gets a description, and the current mode
// is fixed at C2, so count must be at least 2 for a row to match it.
StatusPanelInputs inputsWithCustomModes(int count) {
  StatusPanelInputs in;
  in.modes = builtInModes();
  for (int i = 1; i <= count; ++i)
    in.modes.push_back(
        {"C" + std::to_string(i), "Custom " + std::to_string(i), Tint{}, false, i == 1 ? "Short and friendly." : ""});
  in.currentModeId = "C2";
  return in;
}

std::vector<std::string> titles(const std::vector<PillMenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.title);
  return out;
}
}  // namespace

TEST(PillMenusTest, ModeRowsCarryShortcutsForSixBuiltInAndThreeCustomModes) {
  struct Case {
    bool shortcutsOff;
    bool localMode;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {false,
       false,
       {"Cleanup  Ctrl+1", "Raw  Ctrl+2", "Email  Ctrl+3", "AI Prompt  Ctrl+4", "Translate → EN  Ctrl+5",
        "Translate → SV  Ctrl+6", "Custom 1  Ctrl+7", "Custom 2  Ctrl+8", "Custom 3  Ctrl+9", "Custom 4", "New mode…"}},
      {true,
       true,
       {"Cleanup", "Raw", "Email", "AI Prompt", "Translate → EN", "Translate → SV", "Custom 1  (off in Local Mode)",
        "Custom 2  (off in Local Mode)", "Custom 3  (off in Local Mode)", "Custom 4  (off in Local Mode)",
        "New mode…"}},
  };
  // Four custom modes make ten in all, one more than Ctrl+1 to Ctrl+9 can reach, so Custom 4 has
  // no shortcut even when shortcuts are on.
  for (const auto& c : cases) {
    StatusPanelInputs in = inputsWithCustomModes(4);
    in.localModeEnabled = c.localMode;
    std::string chosen;
    bool created = false;
    auto items = pillModeMenuItems(
        in, c.shortcutsOff, [&](const std::string& id) { chosen = id; }, [&] { created = true; });
    EXPECT_EQ(titles(items), c.titles);
    ASSERT_EQ(items.size(), 11u);
    // A built-in mode's second line is its one-line description.
    const std::vector<std::string> descriptions = {
        "Filler-free, punctuated, paragraph-aware. Preserves names and terms.",
        "No AI. Stays on this computer. Use when privacy or speed matters most.",
        "Leads with the ask. Tone-matched sign-off. Picks up the recipient name.",
        "Imperative form, precise terms, task first then constraints.",
        "Preserves technical terms and names. Idiomatic, not literal.",
        "Keeps tech loanwords (deploy, API, \u2026). Idiomatic, not literal.",
    };
    for (size_t i = 0; i < descriptions.size(); ++i) EXPECT_EQ(items[i].subtitle, descriptions[i]) << i;
    EXPECT_EQ(items[6].subtitle, std::optional<std::string>("Short and friendly."));
    EXPECT_FALSE(items[7].subtitle) << "a custom mode without a description has no second line";
    EXPECT_EQ(items[10].subtitle, std::optional<std::string>("Describe it in a sentence."));
    // No mode is chosen by hand here, so the selection comes from the current mode C2: six
    // built-in rows, then C1 at 6 and C2 at 7.
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].isSelected, i == 7) << i;
    // The callback receives the mode's id, not the row title with its shortcut text.
    items[2].action();
    EXPECT_EQ(chosen, "Email");
    items[10].action();
    EXPECT_TRUE(created);
  }
}

// The panel shows the mode a binding gives in the application in front; the popup checks the
// one chosen by hand, and falls back to the shown one when no hand-chosen mode is given.
TEST(PillMenusTest, ModeRowsCheckTheModeChosenByHand) {
  struct Case {
    std::string chosen;
    size_t selected;
  };
  // The current mode stays C2 in each case, so rows 1 and 6 can only be selected through the
  // hand-chosen id.
  const Case cases[] = {{"Raw", 1}, {"C1", 6}, {"", 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    StatusPanelInputs in = inputsWithCustomModes(2);
    in.chosenModeId = c.chosen;
    const auto items = pillModeMenuItems(in, false, {}, {});
    ASSERT_EQ(items.size(), 9u);
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].isSelected, i == c.selected) << i;
  }
}

TEST(PillMenusTest, LanguageRowsSelectTheCurrentCodeOnly) {
  std::string chosen;
  auto items = pillLanguageMenuItems("da", [&](const std::string& code) { chosen = code; });
  ASSERT_EQ(items.size(), 13u);
  EXPECT_EQ(items.front().title, "Svenska");
  EXPECT_EQ(items.back().title, "Русский");
  int selected = 0;
  for (const auto& i : items) selected += i.isSelected;
  EXPECT_EQ(selected, 1);
  EXPECT_TRUE(items[2].isSelected);
  items[3].action();
  EXPECT_EQ(chosen, "en");
  // "auto" is not the code of any row, so nothing is selected.
  for (const auto& i : pillLanguageMenuItems("auto", {})) EXPECT_FALSE(i.isSelected) << i.title;
}
