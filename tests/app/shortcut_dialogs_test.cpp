#include <gtest/gtest.h>

#include <algorithm>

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
  // The keys the desktop keeps for itself, as the display would answer.
  std::vector<Shortcut> desktopKeys;
  ShortcutDialogs dialogs{
      {defaults, [this] { return &ui; },
       [this](std::optional<Slot> slot) { changes.push_back(slot ? ShortcutSlots::name(*slot) : "fixed"); },
       [this](const Shortcut& s) {
         return std::find(desktopKeys.begin(), desktopKeys.end(), s) != desktopKeys.end();
       }}};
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
      {"Fn held for Rewrite", Slot::Rewrite, {63, 0, true}, "ui.alert Right Ctrl can't be used for Rewrite Selection"},
      {"Fn held for Record", Slot::Record, {63, 0, true}, ""},
      {"double-tap Fn for Undo",
       Slot::Undo,
       {63, 0, false, true},
       "ui.alert Double-tap Right Ctrl can't be used for Undo Last Dictation"},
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
                                     (c.slot == Slot::Record ? "Right Ctrl with Right Ctrl"
                                                             : ShortcutSlots::load(c.slot, d.defaults).displayText()));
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

// The recorder's stand-in preset chosen for another slot is refused by the key's own name, the
// one the user chose, not as Fn.
TEST(ShortcutDialogsTest, TheStandInKeyForAnotherSlotIsRefusedByItsName) {
  for (const auto& [standIn, name] : {std::pair<int64_t, std::string>{62, "Right Ctrl"}, {61, "Right Alt"}}) {
    SCOPED_TRACE(name);
    Dialogs d;
    d.defaults.set("fnStandInKey", standIn);
    d.dialogs.change(Slot::Home);
    ASSERT_TRUE(d.ui.recorded);
    d.ui.recorded({ui::kFnKeyCode, 0, true});
    ASSERT_EQ(d.ui.alerts.size(), 1u);
    EXPECT_EQ(d.ui.alerts[0].first, name + " can't be used for Home");
    EXPECT_EQ(d.ui.alerts[0].second, name + " shortcuts only work for Record. Pick a key combination for Home.");
    EXPECT_TRUE(d.changes.empty());
  }
}

// The keys this program keeps for itself (the palette, the mode keys) and the desktop's editing
// keys, which a grab would take from every program, are refused for every slot with the holder
// named; the palette's and the modes' keys are free once those are switched off.
TEST(ShortcutDialogsTest, ReservedKeysAreRefusedForEverySlotWithTheirHolderNamed) {
  struct Case {
    const char* what;
    Slot slot;
    Shortcut pressed;
    const char* holder;  // nothing: stored
    std::vector<std::string> off = {};
  };
  const Case cases[] = {
      {"Copy for Home", Slot::Home, {8, M::Control}, "Copy"},
      {"Paste for the record key", Slot::Record, {9, M::Control}, "Paste"},
      {"Cut for Rewrite Selection", Slot::Rewrite, {7, M::Control}, "Cut"},
      {"Undo for Undo Last Dictation", Slot::Undo, {6, M::Control}, "Undo"},
      {"Select All for Session", Slot::Session, {0, M::Control}, "Select All"},
      {"the palette's key for Dictionary", Slot::Dictionary, {40, M::Command}, "Command Palette"},
      {"the palette's key once it is off", Slot::Dictionary, {40, M::Command}, nullptr, {"commandPaletteShortcutOff"}},
      {"Email mode's key for Meeting", Slot::Meeting, {20, M::Control}, "Email mode"},
      {"the third custom mode's key", Slot::ReadAloud, {25, M::Control}, "Custom mode 3"},
      {"a mode key once they are off", Slot::PasteLast, {20, M::Control}, nullptr, {"modeShortcutsOff"}},
      {"Copy with the fixed ones off",
       Slot::Home,
       {8, M::Control},
       "Copy",
       {"modeShortcutsOff", "commandPaletteShortcutOff"}},
      {"Super+C is no editing key here", Slot::Home, {8, M::Command}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dialogs d;
    for (const auto& key : c.off) d.defaults.set(key, true);
    const Shortcut before = ShortcutSlots::load(c.slot, d.defaults);
    d.dialogs.change(c.slot);
    ASSERT_TRUE(d.ui.recorded);
    d.ui.recorded(c.pressed);
    if (!c.holder) {
      EXPECT_EQ(ShortcutSlots::load(c.slot, d.defaults), c.pressed);
      EXPECT_TRUE(d.ui.alerts.empty());
      continue;
    }
    const std::string name = ShortcutSlots::name(c.slot), keys = c.pressed.displayText();
    ASSERT_EQ(d.ui.alerts.size(), 1u);
    EXPECT_EQ(d.ui.alerts[0].first, keys + " can't be used for " + name);
    EXPECT_EQ(d.ui.alerts[0].second, keys + " is already used by " + c.holder + ". Pick another shortcut for " + name +
                                         ", or change " + c.holder + " first.");
    EXPECT_EQ(ShortcutSlots::load(c.slot, d.defaults), before) << "nothing stored";
    EXPECT_TRUE(d.changes.empty());
  }
}

// A slot's keys once were its title's; the stored values stay under the same keys.
TEST(ShortcutSlotsTest, TheSlotsAreNamedAsTheSettingsListThemAndStoredUnderTheirOldKeys) {
  const std::pair<Slot, std::pair<const char*, const char*>> slots[] = {
      {Slot::Record, {"Record", "shortcut"}},
      {Slot::Rewrite, {"Rewrite Selection", "rewriteShortcut"}},
      {Slot::Undo, {"Undo Last Dictation", "undoShortcut"}},
      {Slot::PasteLast, {"Paste Last Dictation", "pasteLastShortcut"}},
      {Slot::Home, {"Home", "homeShortcut"}},
      {Slot::Dictionary, {"Dictionary", "dictionaryShortcut"}},
      {Slot::Session, {"Session", "sessionShortcut"}},
      {Slot::Meeting, {"Record Meeting", "meetingShortcut"}},
      {Slot::ReadAloud, {"Read Selection Aloud", "readAloudShortcut"}}};
  test::TempDir dir;
  UserDefaults defaults{dir / "s.json", dir / "m.json"};
  for (const auto& [slot, names] : slots) {
    SCOPED_TRACE(names.first);
    EXPECT_EQ(ShortcutSlots::name(slot), names.first);
    // What an earlier version stored is read back as it was.
    const std::string stored = R"({"keyCode":32,"modifiers":786432})";
    defaults.setData(names.second, std::vector<uint8_t>(stored.begin(), stored.end()));
    EXPECT_EQ(ShortcutSlots::load(slot, defaults), (Shortcut{32, M::Control | M::Option}));
  }
}

// Linux has no Fn key: the record key's recorder names the key that stands in for it, as the
// settings' row does, in what it shows now and in the choices it offers.
TEST(ShortcutDialogsTest, TheRecordKeysRecorderNamesTheKeyThatStandsInForFn) {
  struct Case {
    const char* what;
    std::optional<int64_t> standIn;  // the stored "fnStandInKey"
    std::optional<Shortcut> record;  // the stored record shortcut
    std::string shown;
  };
  const Case cases[] = {
      {"a fresh start", std::nullopt, std::nullopt, "ui.recorder Record from Right Ctrl with Right Ctrl"},
      {"Right Alt chosen", 61, std::nullopt, "ui.recorder Record from Right Alt with Right Alt"},
      {"double-tap", std::nullopt, Shortcut{63, 0, false, true},
       "ui.recorder Record from Double-tap Right Ctrl with Right Ctrl"},
      {"a combination", std::nullopt, Shortcut{49, M::Control | M::Option},
       "ui.recorder Record from Ctrl + Alt + Space with Right Ctrl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dialogs d;
    if (c.standIn) d.defaults.set("fnStandInKey", *c.standIn);
    if (c.record) ShortcutSlots::save(Slot::Record, *c.record, d.defaults);
    d.dialogs.change(Slot::Record);
    EXPECT_EQ(d.shown(), std::vector<std::string>{c.shown});
  }
}

// Keys the desktop keeps for itself are told in the recorder, which then waits for others; keys
// this program holds itself are the conflict test's to judge.
TEST(ShortcutDialogsTest, TheRecorderTellsKeysTheDesktopKeepsForItself) {
  const Shortcut altSpace{49, M::Option}, superH{4, M::Command | M::Shift}, ctrlOne{18, M::Control},
      ctrlAltR{15, M::Control | M::Option};
  Dialogs d;
  d.desktopKeys = {altSpace, superH, ctrlOne};
  for (Slot slot : {Slot::Home, Slot::Record}) {
    SCOPED_TRACE(ShortcutSlots::name(slot));
    d.dialogs.change(slot);
    ASSERT_TRUE(d.ui.recording.refusal);
    EXPECT_EQ(d.ui.recording.refusal(altSpace),
              "Alt + Space is taken: your desktop keeps it for itself. Press other "
              "keys for " +
                  ShortcutSlots::name(slot) + ".");
    EXPECT_EQ(d.ui.recording.refusal(ctrlAltR), std::nullopt);
    EXPECT_EQ(d.ui.recording.refusal(superH), std::nullopt) << "Home's own keys are this program's";
    EXPECT_EQ(d.ui.recording.refusal(ctrlOne), std::nullopt) << "the mode keys are this program's";
  }
  // Switched off, the mode keys are free for the desktop to hold.
  ASSERT_TRUE(d.dialogs.setFixed(ui::FixedShortcut::Modes, false));
  d.dialogs.change(Slot::Home);
  EXPECT_NE(d.ui.recording.refusal(ctrlOne), std::nullopt);
}

// A slot switched off and on again gets its default keys, not the ones it had before.
TEST(ShortcutDialogsTest, ASlotSwitchedOffAndOnAgainGetsItsDefaultKeys) {
  Dialogs d;
  const Shortcut ctrlAltU{32, M::Control | M::Option};
  d.dialogs.change(Slot::Undo);
  d.ui.recorded(ctrlAltU);
  ASSERT_EQ(ShortcutSlots::load(Slot::Undo, d.defaults), ctrlAltU);
  d.dialogs.turnOff(Slot::Undo);
  EXPECT_TRUE(d.dialogs.isOff(Slot::Undo));
  EXPECT_EQ(d.dialogs.display(Slot::Undo), "Off");
  d.dialogs.turnOn(Slot::Undo);
  EXPECT_EQ(ShortcutSlots::load(Slot::Undo, d.defaults), (Shortcut{6, M::Control | M::Option}))
      << "Ctrl + Alt + Z, not the chosen Ctrl + Alt + U";

  // The keys it had, taken by another slot meanwhile, are no obstacle: the default is free.
  d.dialogs.turnOff(Slot::Undo);
  ShortcutSlots::save(Slot::Home, ctrlAltU, d.defaults);
  d.trace.lines.clear();
  d.dialogs.turnOn(Slot::Undo);
  EXPECT_TRUE(d.shown().empty()) << d.shown().front();
  EXPECT_EQ(ShortcutSlots::load(Slot::Undo, d.defaults), ShortcutSlots::defaultShortcut(Slot::Undo));

  // Switched off as "no shortcut" (as earlier versions stored it), the default comes back too.
  ShortcutSlots::save(Slot::Session, {-1, 0, false, false, true}, d.defaults);
  d.dialogs.turnOn(Slot::Session);
  EXPECT_EQ(ShortcutSlots::load(Slot::Session, d.defaults), ShortcutSlots::defaultShortcut(Slot::Session));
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

// Starting a meeting or a voice from every program is the user's choice: at a first start the
// two slots have no keys, and switching one on asks for them.
TEST(ShortcutDialogsTest, MeetingAndReadAloudStartWithoutKeysAndAskForThemWhenSwitchedOn) {
  for (Slot slot : {Slot::Meeting, Slot::ReadAloud}) {
    SCOPED_TRACE(ShortcutSlots::name(slot));
    Dialogs d;
    EXPECT_TRUE(ShortcutSlots::load(slot, d.defaults).isDisabled);
    EXPECT_TRUE(d.dialogs.isOff(slot));
    EXPECT_EQ(d.dialogs.display(slot), "Off");
    d.dialogs.turnOn(slot);
    EXPECT_EQ(d.shown(), std::vector<std::string>{"ui.recorder " + ShortcutSlots::name(slot) + " from Off"});
    EXPECT_TRUE(d.dialogs.isOff(slot)) << "nothing is stored before keys are chosen";
    ASSERT_TRUE(d.ui.recorded);
    d.ui.recorded(Shortcut{46, M::Control | M::Option});
    EXPECT_EQ(ShortcutSlots::load(slot, d.defaults), (Shortcut{46, M::Control | M::Option}));
  }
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
  EXPECT_TRUE(ShortcutSlots::load(Slot::Meeting, defaults).isDisabled);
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

TEST(ShortcutSlotsTest, TheCustomModeKeysAreNamedByHowManyThereAre) {
  const std::pair<int, const char*> cases[] = {
      {0, "no keys"}, {1, "Ctrl+7"}, {2, "Ctrl+7 to Ctrl+8"}, {3, "Ctrl+7 to Ctrl+9"}, {5, "Ctrl+7 to Ctrl+9"}};
  for (const auto& [count, text] : cases) EXPECT_EQ(ShortcutSlots::customModeKeysText(count), text) << count;
}
