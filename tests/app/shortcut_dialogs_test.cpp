#include <gtest/gtest.h>

#include "app/shortcut_dialogs.h"
#include "shell_fakes.h"
#include "platform/user_defaults.h"
#include "support/temp_dir.h"

using namespace dorvu;
using namespace dorvu::app;
using Slot = ui::ShortcutSlot;
using ui::Shortcut;
namespace M = ui::ModifierFlag;

namespace {

struct Dialogs {
  test::TempDir dir;
  UserDefaults defaults{dir / "s.json", dir / "m.json"};
  test::Trace trace;
  test::FakeInterface ui{trace};
  std::vector<std::string> changes;
  ShortcutDialogs dialogs{
      {defaults, [this] { return &ui; },
       [this](std::optional<Slot> slot) { changes.push_back(slot ? ShortcutSlots::name(*slot) : "fixed"); }}};
  // The lines of the fake interface other than bringing the program to the front.
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (const auto& l : trace.snapshot())
      if (l != "ui.front") out.push_back(l);
    return out;
  }
};

}  // namespace

TEST(ShortcutDialogsTest, RecordedKeysAreCheckedAgainstTheOtherSlotsBeforeTheyAreStored) {
  struct Case {
    const char* what;
    Slot slot;
    Shortcut pressed;
    std::string alert;  // empty: stored
  };
  const std::vector<Case> cases = {
      {"Fn held for Rewrite", Slot::Rewrite, {63, 0, true}, "ui.alert Fn can't be used for Rewrite"},
      {"Fn held for Record", Slot::Record, {63, 0, true}, ""},
      {"double-tap Fn for Undo", Slot::Undo, {63, 0, false, true}, "ui.alert Double-tap Fn can't be used for Undo"},
      {"a lone Right Ctrl for Home", Slot::Home, {62, 0}, "ui.alert Right Ctrl can't be used for Home"},
      {"the dictionary's keys for Home",
       Slot::Home,
       {2, M::Command | M::Shift},
       "ui.alert Shift + Super + D can't be used for Home"},
      {"free keys for Home", Slot::Home, {4, M::Control | M::Option}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dialogs d;
    d.dialogs.change(c.slot);
    ASSERT_TRUE(d.ui.recorded);
    EXPECT_EQ(d.shown().front(), "ui.recorder " + ShortcutSlots::name(c.slot) + " from " +
                                     ShortcutSlots::load(c.slot, d.defaults).displayText() +
                                     (c.slot == Slot::Record ? " with Fn" : ""));
    const Shortcut before = ShortcutSlots::load(c.slot, d.defaults);
    d.ui.recorded(c.pressed);
    if (c.alert.empty()) {
      EXPECT_EQ(ShortcutSlots::load(c.slot, d.defaults), c.pressed);
      EXPECT_EQ(d.changes, std::vector<std::string>{ShortcutSlots::name(c.slot)});
    } else {
      EXPECT_EQ(d.shown().back(), c.alert);
      EXPECT_EQ(ShortcutSlots::load(c.slot, d.defaults), before) << "nothing stored";
      EXPECT_TRUE(d.changes.empty());
    }
  }
}

TEST(ShortcutDialogsTest, TurningASlotOnAgainGivesItsDefaultUnlessAnotherSlotHoldsIt) {
  Dialogs d;
  d.dialogs.turnOff(Slot::Home);
  EXPECT_TRUE(d.dialogs.isOff(Slot::Home));
  d.dialogs.turnOn(Slot::Home);
  EXPECT_EQ(ShortcutSlots::load(Slot::Home, d.defaults), (Shortcut{4, M::Command | M::Shift}));
  EXPECT_EQ(d.changes, (std::vector<std::string>{"Home", "Home"}));

  // The dictionary takes Home's keys while Home is off.
  d.dialogs.turnOff(Slot::Home);
  ShortcutSlots::save(Slot::Dictionary, {4, M::Command | M::Shift}, d.defaults);
  d.trace.lines.clear();
  d.dialogs.turnOn(Slot::Home);
  EXPECT_EQ(d.shown(), std::vector<std::string>{"ui.confirm Shift + Super + H is taken [Choose Keys…|Cancel]"});
  EXPECT_TRUE(d.dialogs.isOff(Slot::Home)) << "Cancel changes nothing";

  d.ui.confirmAnswer = true;
  d.trace.lines.clear();
  d.dialogs.turnOn(Slot::Home);
  EXPECT_EQ(d.shown().back(), "ui.recorder Home from Off") << "Choose Keys… records from no shortcut";
  d.ui.recorded(Shortcut{4, M::Control | M::Option});
  EXPECT_EQ(ShortcutSlots::load(Slot::Home, d.defaults), (Shortcut{4, M::Control | M::Option}));

  d.dialogs.turnOff(Slot::Record);
  EXPECT_FALSE(d.dialogs.isOff(Slot::Record)) << "the record slot cannot be switched off";
}

TEST(ShortcutDialogsTest, FixedShortcutsSwitchTheirSettingAndWaitForAFreeKey) {
  Dialogs d;
  EXPECT_TRUE(d.dialogs.setFixed(ui::FixedShortcut::Modes, false));
  EXPECT_TRUE(d.defaults.boolValue("modeShortcutsOff"));
  EXPECT_TRUE(d.dialogs.setFixed(ui::FixedShortcut::Modes, true));
  EXPECT_FALSE(d.defaults.contains("modeShortcutsOff")) << "switching on removes the key";

  ASSERT_TRUE(d.dialogs.setFixed(ui::FixedShortcut::CommandPalette, false));
  ShortcutSlots::save(Slot::Undo, {40, M::Command}, d.defaults);
  d.trace.lines.clear();
  EXPECT_FALSE(d.dialogs.setFixed(ui::FixedShortcut::CommandPalette, true));
  EXPECT_EQ(d.shown(), std::vector<std::string>{"ui.alert Command Palette can't be turned on yet"});
  EXPECT_TRUE(d.defaults.boolValue("commandPaletteShortcutOff")) << "a refusal changes nothing";
  EXPECT_EQ(d.changes, (std::vector<std::string>{"fixed", "fixed", "fixed"}));
}

TEST(ShortcutSlotsTest, StoredFormsReadBackAndUnreadableOnesGiveTheDefault) {
  test::TempDir dir;
  UserDefaults defaults(dir / "s.json", dir / "m.json");
  for (Slot slot : ShortcutSlots::kAll) {
    if (slot == Slot::Record) continue;
    EXPECT_EQ(ShortcutSlots::load(slot, defaults), ShortcutSlots::defaultShortcut(slot)) << ShortcutSlots::name(slot);
  }
  ShortcutSlots::save(Slot::Meeting, {46, M::Control, false, false, false}, defaults);
  EXPECT_EQ(ShortcutSlots::load(Slot::Meeting, defaults), (Shortcut{46, M::Control}));
  for (const char* bad : {R"({"keyCode":"M","modifiers":0})", R"({"keyCode":46,"modifiers":-1})",
                          R"({"keyCode":46,"modifiers":0,"isDisabled":"yes"})", "not json"}) {
    const std::string text = bad;
    defaults.setData("meetingShortcut", std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(ShortcutSlots::load(Slot::Meeting, defaults), ShortcutSlots::defaultShortcut(Slot::Meeting)) << bad;
  }
  const auto before = defaults.data("shortcut");
  ShortcutSlots::save(Slot::Record, {-1, 0, false, false, true}, defaults);
  EXPECT_EQ(defaults.data("shortcut"), before) << "an 'off' record shortcut is not stored";
}
