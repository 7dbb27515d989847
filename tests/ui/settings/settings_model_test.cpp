// The settings sections' rules as tables: which pane a section opens, locked switch rows, the
// recording indicator's placement, the shortcut rows, the microphone and help texts, and the
// permission rows of this desktop.
#include <gtest/gtest.h>

#include "platform/interface_text.h"
#include "text/dictation_commands.h"
#include "ui/main/helpers.h"
#include "ui/settings/settings_model.h"

namespace dorvu::ui {
namespace {

// settingsSectionFor returns an optional, and comparing it with a plain section also fails when
// the optional is empty, so an item with no section can't slip through this loop.
TEST(SettingsSectionTest, EachSettingsItemShowsItsSection) {
  struct Case {
    SidebarItem item;
    SettingsSection section;
  };
  // The first row spells out Case because the braced list takes its element type from it; the bare
  // rows after it are then converted to that type. The other tables below lean on the same thing.
  for (const Case& c : {Case{SidebarItem::General, SettingsSection::General},
                        {SidebarItem::Recording, SettingsSection::Recording},
                        {SidebarItem::Shortcuts, SettingsSection::Shortcuts},
                        {SidebarItem::Privacy, SettingsSection::Privacy},
                        {SidebarItem::Permissions, SettingsSection::Permissions}}) {
    // The enum is traced as its number, so a failing comparison tells which row of the loop it
    // came from.
    SCOPED_TRACE(int(c.section));
    EXPECT_EQ(settingsSectionFor(c.item), c.section);
  }
}

// Recording and Shortcuts share one pane kind and differ in RecordingPart; Privacy and Permissions
// share another and differ in PrivacyPart. Fields a row leaves out take SectionPane's defaults, so
// changing a default also changes what this table expects.
TEST(SettingsSectionTest, EachSectionShowsOneHalfOfItsPane) {
  struct Case {
    SettingsSection section;
    SectionPane pane;
  };
  for (const Case& c :
       {Case{SettingsSection::General, {SettingsPaneKind::General}},
        {SettingsSection::Recording, {SettingsPaneKind::Recording, RecordingPart::Recording}},
        {SettingsSection::Shortcuts, {SettingsPaneKind::Recording, RecordingPart::Shortcuts}},
        {SettingsSection::Privacy, {SettingsPaneKind::Privacy, RecordingPart::All, PrivacyPart::Settings}},
        {SettingsSection::Permissions, {SettingsPaneKind::Privacy, RecordingPart::All, PrivacyPart::Permissions}}}) {
    SCOPED_TRACE(int(c.section));
    EXPECT_EQ(paneFor(c.section), c.pane);
  }
  // The Settings item names no section of its own and opens General, the same section as the
  // General item.
  EXPECT_EQ(settingsSectionFor(SidebarItem::Settings), SettingsSection::General);
  // Items with pages outside the settings give an empty optional, so a caller has to check the
  // result before using it as a section.
  for (SidebarItem other : {SidebarItem::Models, SidebarItem::AiCleanup, SidebarItem::Home, SidebarItem::Updates})
    EXPECT_FALSE(settingsSectionFor(other).has_value());
  EXPECT_EQ(recordingPaneTitle(RecordingPart::Shortcuts), "Keys for what you do most.");
  EXPECT_EQ(recordingPaneTitle(RecordingPart::Recording), "While you talk, and after.");
  EXPECT_EQ(privacyTitle(PrivacyPart::Permissions), "What Dorvu may use.");
  // Just the difference is pinned here, so the title of the Settings half can be reworded without
  // touching this test.
  EXPECT_NE(privacyTitle(PrivacyPart::Settings), privacyTitle(PrivacyPart::Permissions));
}

TEST(SettingToggleTest, LockedRowsCarryTheOrganisationNote) {
  // The note is read from its constant instead of being spelled out, so rewording it leaves the
  // table valid. What the rows check is how it is joined on.
  const std::string note = kManagedSettingNote.str();
  struct Case {
    std::optional<std::string> subtitle;
    bool locked;
    std::optional<std::string> shown;
  };
  // A locked row gets its subtitle, one space and the note. With no subtitle the note stands
  // alone, without a leading space, and an unlocked row with no subtitle stays nullopt instead of
  // becoming an empty string.
  for (const Case& c : {Case{"Words stay here.", false, "Words stay here."},
                        {"Words stay here.", true, "Words stay here. " + note},
                        {std::nullopt, true, note},
                        {std::nullopt, false, std::nullopt}}) {
    // The parentheses around the conditional are needed: + binds tighter than ?:, so without them
    // the whole joined string would become the condition.
    SCOPED_TRACE(c.subtitle.value_or("(none)") + (c.locked ? " locked" : ""));
    EXPECT_EQ(toggleSubtitle(c.subtitle, c.locked), c.shown);
  }
}

TEST(PillPlacementTest, TwoSettingsMakeOneChoice) {
  struct Case {
    bool show, notch, available;
    PillPlacement placement;
  };
  // show is decided first: while it is false the result is Off whatever the other two say. After
  // that Top needs both notch and available, so {true, true, false} falls back to Floating
  // although the notch was asked for. That row is traced as "110".
  for (const Case& c : {Case{false, true, true, PillPlacement::Off},
                        {false, false, false, PillPlacement::Off},
                        {true, true, true, PillPlacement::Top},
                        {true, true, false, PillPlacement::Floating},
                        {true, false, true, PillPlacement::Floating}}) {
    SCOPED_TRACE(std::to_string(c.show) + std::to_string(c.notch) + std::to_string(c.available));
    EXPECT_EQ(pillPlacement(c.show, c.notch, c.available), c.placement);
  }
  EXPECT_EQ(pillPlacementChoices(false).size(), 2u);
  EXPECT_EQ(pillPlacementChoices(true).back(), PillPlacement::Top);
}

TEST(PillPlacementTest, OffKeepsTheNotchChoiceForWhenThePillComesBack) {
  // applyPillPlacement writes its result into these two variables, and each step below starts from
  // what the step before left in them, so the order of the calls is part of the test.
  bool show = true, notch = true;
  // Off clears show and leaves notch alone. That is what lets the pillPlacement call below, with
  // show set to true again, arrive back at Top instead of Floating.
  applyPillPlacement(PillPlacement::Off, show, notch);
  EXPECT_FALSE(show);
  EXPECT_TRUE(notch);
  EXPECT_EQ(pillPlacement(true, notch, true), PillPlacement::Top);
  applyPillPlacement(PillPlacement::Floating, show, notch);
  EXPECT_TRUE(show);
  EXPECT_FALSE(notch);
  // The same trip through Off, now starting with notch false: Off must keep that value too, not
  // set it back to true.
  applyPillPlacement(PillPlacement::Off, show, notch);
  applyPillPlacement(PillPlacement::Floating, show, notch);
  EXPECT_FALSE(notch);
  applyPillPlacement(PillPlacement::Top, show, notch);
  EXPECT_TRUE(show && notch);
}

TEST(GeneralRulesTest, LoginStateAndSegments) {
  // A login item waiting for approval shows as switched on, like one that is on; the subtitle is
  // what tells the two apart.
  EXPECT_FALSE(launchAtLoginShowsOn(LoginItemState::Off));
  EXPECT_TRUE(launchAtLoginShowsOn(LoginItemState::On));
  EXPECT_TRUE(launchAtLoginShowsOn(LoginItemState::NeedsApproval));
  EXPECT_NE(launchAtLoginSubtitle(LoginItemState::NeedsApproval), launchAtLoginSubtitle(LoginItemState::On));
  // A round trip: the stored value becomes a segment index and the index becomes the value again.
  // If the two directions listed the values in different orders, at least one of them would come
  // back as another.
  for (std::string_view v : {"system", "sv", "en"}) EXPECT_EQ(languageChoice(languageSegment(v)), v);
  for (std::string_view v : {"system", "light", "dark"}) EXPECT_EQ(appearanceChoice(appearanceSegment(v)), v);
  // A stored value the pane does not know shows as System rather than as nothing.
  EXPECT_EQ(languageSegment("de"), 0);
  EXPECT_EQ(appearanceSegment("sepia"), 0);
}

// Builds an ordinary key shortcut; the Fn flags keep their defaults. Without a second argument the
// key has no modifiers.
Shortcut key(int code, uint32_t modifiers = 0) { return Shortcut{code, modifiers}; }

TEST(RecordShortcutTest, LoneKeyLineOnlyForKeysThatWorkAlone) {
  Shortcut fn;
  fn.isFnKey = true;
  fn.keyCode = kFnKeyCode;
  // The copy still has isFnKey set, so loneKeyLine can't decide from that flag alone: it has to
  // look at isDoubleTapFn as well, or the double tap would get the line meant for a single Fn.
  Shortcut doubleTap = fn;
  doubleTap.isDoubleTapFn = true;
  constexpr int kRightAlt = 61, kLeftAlt = 58, kF5 = 96, kSpace = 49;
  struct Case {
    const char* name;
    Shortcut shortcut;
    bool line;
  };
  // Standing alone isn't enough: Right Alt and F5 get the line, while Left Alt, just as bare, does
  // not. A modifier takes the line away again, as F5 against Shift+F5 shows.
  for (const Case& c : {Case{"Fn", fn, true},
                        {"double-tap Fn", doubleTap, false},
                        {"Right Alt", key(kRightAlt), true},
                        {"Left Alt", key(kLeftAlt), false},
                        {"F5", key(kF5), true},
                        {"Shift+F5", key(kF5, ModifierFlag::Shift), false},
                        {"Alt+Space", key(kSpace, ModifierFlag::Option), false}}) {
    SCOPED_TRACE(c.name);
    const auto line = loneKeyLine(c.shortcut);
    // A mismatch here ends the whole test, so the rows after the failing one are not tried.
    ASSERT_EQ(line.has_value(), c.line);
    if (line) {
      EXPECT_EQ(*line, "Tap " + c.shortcut.displayText() + " to start and stop, or hold it while you talk.");
    }
  }
  // The loop builds its expected text from displayText, the name the shortcut gives itself, so it
  // would not notice a wrong name. This literal pins the name for Fn.
  EXPECT_EQ(*loneKeyLine(fn), "Tap Fn to start and stop, or hold it while you talk.");
}

TEST(RecordShortcutTest, HoldFnIsPointlessWhileRecordIsFnButCanBeTurnedOff) {
  Shortcut fn;
  // keyCode stays at its default here, unlike in the test above, so the texts and the enabled
  // state must follow from the two flags.
  fn.isFnKey = true;
  Shortcut doubleTap = fn;
  doubleTap.isDoubleTapFn = true;
  EXPECT_EQ(holdFnSubtitle(fn), "Not needed while Record is Fn, which already records while you hold it.");
  EXPECT_NE(holdFnSubtitle(doubleTap), holdFnSubtitle(fn));
  // Linux keyboards report no Fn: the row names the key that stands in for it.
  EXPECT_EQ(holdFnTitle("Right Ctrl"), "Hold Right Ctrl to talk");
  EXPECT_EQ(holdFnSubtitle(doubleTap, "Right Ctrl"),
            "As well as Record, not instead of it. Turns itself off if Record is Right Ctrl or double-tap Right Ctrl.");
  EXPECT_EQ(holdFnSubtitle(fn, "Right Ctrl").find("Fn"), std::string::npos);
  // The second argument tells whether hold-to-talk is on already. With Record on plain Fn the row
  // is disabled while the setting is off, but stays enabled while it is on, as otherwise there
  // would be no way to switch it off.
  EXPECT_FALSE(holdFnRowEnabled(fn, false));
  EXPECT_TRUE(holdFnRowEnabled(fn, true));
  EXPECT_TRUE(holdFnRowEnabled(doubleTap, false));
  EXPECT_TRUE(holdFnRowEnabled(key(49, ModifierFlag::Option), false));
}

TEST(ShortcutRowsTest, OffSlotsShowOffWithAnInactiveChangeButton) {
  ShortcutState state;
  // Slots that can be reassigned and fixed shortcuts are switched off through separate sets, so
  // one of each is turned off here to check both.
  state.offSlots = {ShortcutSlot::Undo};
  state.offFixed = {FixedShortcut::Modes};
  // The rows get their key text through this callback. Record answers differently from the other
  // slots, so a row that asked for the wrong slot would show.
  state.display = [](ShortcutSlot s) {
    return s == ShortcutSlot::Record ? std::string("Right Ctrl") : std::string("Alt+U");
  };

  const ShortcutRowContent record = recordRow(state);
  EXPECT_EQ(record.display, "Right Ctrl");
  // Taken with the checks below, the three flags say whether the row has a Change button, whether
  // that button is active, and whether the shortcut can be switched off.
  EXPECT_EQ(record.controls, (ShortcutRowControls{true, true, false}));  // never switched off
  EXPECT_FALSE(record.isOff);

  const auto more = moreShortcutRows(state);
  // Eight rows with the meeting shortcut at its default. This check is fatal because front() and
  // back() on an empty vector are undefined behaviour.
  ASSERT_EQ(more.size(), 8u);
  EXPECT_EQ(more.front().label, "Rewrite Selection");
  EXPECT_EQ(more.back().slot, ShortcutSlot::Meeting);
  for (const auto& row : more) {
    SCOPED_TRACE(row.label);
    const bool off = row.slot == ShortcutSlot::Undo;
    EXPECT_EQ(row.isOff, off);
    // An off row keeps its Change button but makes it inactive: Undo expects {true, false, true},
    // and the other rows {true, true, true}.
    EXPECT_EQ(row.controls, (ShortcutRowControls{true, !off, true}));
  }
  // Without the meeting shortcut its row is dropped from the list, not shown as off: eight rows
  // become seven.
  state.meetingShortcut = false;
  EXPECT_EQ(moreShortcutRows(state).size(), 7u);

  const auto fixed = fixedShortcutRows(state);
  ASSERT_EQ(fixed.size(), 2u);
  EXPECT_EQ(fixed[0].label, "Switch Mode");
  EXPECT_TRUE(fixed[0].isOff);
  EXPECT_EQ(fixed[1].label, "Command Palette");
  EXPECT_FALSE(fixed[1].isOff);
  // A fixed shortcut has no Change button, so both of the first flags are false, yet it can still
  // be switched off.
  EXPECT_EQ(fixed[1].controls, (ShortcutRowControls{false, false, true}));
}

TEST(MicrophoneTest, MenuListsRealMicrophonesAndNamesAMissingChoice) {
  const std::vector<Microphone> devices{{"a", "Aggregate Device"},
                                        {"usb", "USB Mic"},
                                        {"d", "CADefaultDeviceAggregate"},
                                        {"m", "Monitor of Built-in Audio"},
                                        {"int", "Built-in Microphone"}};
  // Aggregate devices and output monitors are filtered out by name, and the remaining microphones
  // keep the order they were listed in.
  const auto mics = usableMicrophones(devices);
  ASSERT_EQ(mics, (std::vector<Microphone>{{"usb", "USB Mic"}, {"int", "Built-in Microphone"}}));
  struct Case {
    std::string selected;
    std::string label;
  };
  // The label is looked up in the filtered list. That is why "a" reads as not connected although a
  // device with that id was present: usableMicrophones had dropped it.
  for (const Case& c : {Case{"", "System Default"},
                        {"usb", "USB Mic"},
                        {"gone", "Not connected, using System Default"},
                        {"a", "Not connected, using System Default"}}) {
    SCOPED_TRACE(c.selected);
    EXPECT_EQ(microphoneLabel(c.selected, mics), c.label);
  }
}

TEST(AfterDictatingTest, HelpFollowsTheChoiceAndThePasteAgainShortcut) {
  const std::string keep = afterDictatingHelp("keepClipboard", std::nullopt);
  // rfind with position 0 can match at the very start and nowhere else, which makes it a
  // starts-with test. The checks below use it the same way.
  EXPECT_EQ(keep.rfind("Dorvu pastes the dictation", 0), 0u);
  // The full stop matters because the sentence about the shortcut is appended after it with a
  // single space.
  EXPECT_EQ(keep.back(), '.');
  EXPECT_EQ(afterDictatingHelp("keepClipboard", "Alt+V"), keep + " Alt+V pastes the last dictation again.");
  // A value naming no choice reads as keeping the clipboard.
  EXPECT_EQ(afterDictatingHelp("somethingElse", std::nullopt), keep);
  // The shortcut is passed here too, but this choice leaves it out of the text: the dictation is
  // still on the clipboard.
  EXPECT_EQ(afterDictatingHelp("leaveDictation", "Alt+V"),
            "The dictation stays on the clipboard after it is pasted, replacing what you had copied.");
}

TEST(DictationCommandsHelpTest, FiveExamplesAndTheBracketPhrases) {
  for (std::string_view language : {"en", "sv", "de"}) {
    SCOPED_TRACE(std::string(language));
    const std::string help = dictationCommandsHelp(language);
    ASSERT_EQ(help.rfind("Say \u201C", 0), 0u);
    // Cut before the bracket sentences, whose quoted phrases would otherwise be counted along with
    // the examples.
    const std::string list = help.substr(0, help.find(" on their own"));
    size_t quotes = 0;
    // Opening marks alone are counted, so each phrase counts once. The mark takes three bytes in
    // UTF-8; stepping on by one byte is enough, since its later bytes can't begin another match.
    for (size_t at = list.find("\u201C"); at != std::string::npos; at = list.find("\u201C", at + 1)) ++quotes;
    EXPECT_EQ(quotes, 5u);
    EXPECT_NE(help.find("\u201D puts what follows in brackets, \u201C"), std::string::npos);
    EXPECT_EQ(help.find("\u201C\u201D"), std::string::npos);  // no empty phrase
  }
  // The examples lead with the third command, not with the new line everyone guesses; the first
  // two come last.
  const auto groups = text::DictationCommands::phrases("en");
  // Fatal, because groups is indexed below. With five groups the help lists them as third, fourth,
  // fifth, first, second.
  ASSERT_GE(groups.size(), 5u);
  const std::string en = dictationCommandsHelp("en");
  EXPECT_EQ(en.rfind("Say \u201C" + groups[2].phrases.front() + "\u201D", 0), 0u);
  // The second group is the one right before "on their own", which fixes the end of the list as
  // the check above fixes its start.
  EXPECT_NE(en.find("\u201C" + groups[1].phrases.front() + "\u201D on their own"), std::string::npos);
}

// What to say is in the dictation language, the only one heard, and the help shows just that:
// the phrases, with no names of the commands in another language beside them.
TEST(DictationCommandsHelpTest, ThePhrasesStandAlone) {
  EXPECT_EQ(dictationCommandsHelp("sv"),
            "Say \u201Cpunktlista\u201D, \u201Cny punkt\u201D, \u201Cstryk sista meningen\u201D, \u201Cny "
            "rad\u201D, \u201Cnytt stycke\u201D on their own, with a short pause around them, to format the text as "
            "you dictate. Deleting a sentence only reaches the dictation in progress. \u201Cinom parentes\u201D puts "
            "what follows in brackets, \u201Cslut parentes\u201D closes them.");
  for (std::string_view language : {"sv", "en", "no", "de"}) {
    SCOPED_TRACE(std::string(language));
    EXPECT_EQ(dictationCommandsHelp(language).find("\u201D ("), std::string::npos);
  }
  // In the Swedish interface the sentence and the quotation marks are Swedish; the phrases stay
  // as they are said, in the dictation language.
  dorvu::interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
  const std::string en = dictationCommandsHelp("en");
  // The interface language is shared state that outlives this test. It is put back before the
  // first check, so a fatal failure below can't leave later tests running in Swedish.
  dorvu::interface_text::use("en", {});
  const auto groups = text::DictationCommands::phrases("en");
  ASSERT_GE(groups.size(), 3u);
  EXPECT_EQ(en.rfind("S\u00e4g \u201D" + groups[2].phrases.front() + "\u201D, ", 0), 0u) << en;
  EXPECT_EQ(en.find("\u201C"), std::string::npos) << en;
  EXPECT_EQ(en.find(" ("), std::string::npos) << en;
}

TEST(FirstNameTest, PlaceholderIsTheFirstWordOfTheFullName) {
  struct Case {
    std::string_view full, placeholder;
  };
  // Leading blanks are skipped and a tab ends a word as a space does, so "  Per\tOlsson " gives
  // "Per". A name of blanks alone counts as no name.
  for (const Case& c :
       {Case{"Anna Berg", "Anna"}, {"  Per\tOlsson ", "Per"}, {"   ", "First name"}, {"", "First name"}}) {
    SCOPED_TRACE(std::string(c.full));
    EXPECT_EQ(firstNamePlaceholder(c.full), c.placeholder);
  }
}

TEST(RememberedVoicesTest, EachRowCountsItsMeetingsAndNamesTheVoiceInItsHelp) {
  // 14 Mar 2025 12:00 UTC, read in UTC: the date must not slide to a neighbouring day.
  const Date heard = Date::fromUnix(1741953600);
  const transcripts::DayCalendar utc{TimeZone::fixed(0)};
  // Makes a voice with the given number of prints; the row's meeting count follows that number,
  // not the contents. The same moment fills both date fields, so these rows can't tell which of
  // the two the text reads.
  auto profile = [&](std::string id, std::string name, size_t prints) {
    return meeting::VoiceProfile{std::move(id), std::move(name), heard, std::vector<std::vector<float>>(prints, {0.5f}),
                                 heard};
  };
  struct Case {
    size_t prints;
    std::string heard;
  };
  // Zero takes the plural like two and twenty; one alone is singular.
  for (const Case& c : {Case{0, "0 meetings \u00B7 last heard 14 Mar 2025"},
                        {1, "1 meeting \u00B7 last heard 14 Mar 2025"},
                        {2, "2 meetings \u00B7 last heard 14 Mar 2025"},
                        {20, "20 meetings \u00B7 last heard 14 Mar 2025"}}) {
    SCOPED_TRACE(c.prints);
    const auto rows = rememberedVoiceRows({profile("p1", "Anna", c.prints)}, utc);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].heard, c.heard);
  }
  const auto rows = rememberedVoiceRows({profile("b", "Bo", 3), profile("a", "Anna", 1)}, utc);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "b") << "the store's order, not sorted by name";
  EXPECT_EQ(rows[0].name, "Bo");
  EXPECT_EQ(rows[0].removeHelp, "Deletes Bo\u2019s voiceprint from this computer. Names already in transcripts stay.");
  EXPECT_EQ(rows[1].id, "a");
  EXPECT_TRUE(rememberedVoiceRows({}, utc).empty());
}

// The settings' texts as a Swedish interface shows them, read from the build's catalogue: the
// sentences made with values keep each value where Swedish puts it.
class SwedishSettingsTextsTest : public ::testing::Test {
 protected:
  void SetUp() override { interface_text::use("sv", DORVU_CATALOGUE_FOLDER); }
  // GoogleTest runs TearDown even when a fatal check has ended the test body, so the tests that
  // follow find the interface in English again.
  void TearDown() override { interface_text::use("en", {}); }
};

TEST_F(SwedishSettingsTextsTest, ARememberedVoiceCountsItsMeetingsAndDatesInSwedish) {
  const Date heard = Date::fromUnix(1741953600);  // 14 March 2025, noon UTC
  // The locale for the date travels with the calendar, separately from the interface language
  // chosen in SetUp. A row needs both to read as Swedish throughout.
  const transcripts::DayCalendar swedish{TimeZone::fixed(0), AppLocale::SwedishSweden};
  auto profile = [&](size_t prints) {
    return meeting::VoiceProfile{"p", "Anna", heard, std::vector<std::vector<float>>(prints, {0.5f}), heard};
  };
  struct Case {
    size_t prints;
    const char* heard;
  };
  for (const Case& c : {Case{0, "0 m\u00F6ten \u00B7 senast h\u00F6rd 14 mars 2025"},
                        {1, "1 m\u00F6te \u00B7 senast h\u00F6rd 14 mars 2025"},
                        {2, "2 m\u00F6ten \u00B7 senast h\u00F6rd 14 mars 2025"}}) {
    SCOPED_TRACE(c.prints);
    // The returned vector is a temporary, but it lives until the end of the full statement, so
    // reading a field of its first row here is valid.
    EXPECT_EQ(rememberedVoiceRows({profile(c.prints)}, swedish)[0].heard, c.heard);
  }
  EXPECT_EQ(rememberedVoiceRows({profile(1)}, swedish)[0].removeHelp,
            "Tar bort r\u00F6stavtrycket f\u00F6r Anna fr\u00E5n den h\u00E4r datorn. Namn som redan st\u00E5r i "
            "transkriptioner finns kvar.");
}

TEST_F(SwedishSettingsTextsTest, TheKeyNamesAndCommandsLandWhereTheSentenceNeedsThem) {
  Shortcut doubleTap;
  // isFnKey is not set this time: the double-tap flag without it must still give the general
  // sentence, not the one for a Record key that is plain Fn.
  doubleTap.isDoubleTapFn = true;
  EXPECT_EQ(holdFnTitle("H\u00F6ger Ctrl"), "H\u00E5ll ned H\u00F6ger Ctrl f\u00F6r att tala");
  // The key twice, both times after its own words.
  EXPECT_EQ(holdFnSubtitle(doubleTap, "H\u00F6ger Ctrl"),
            "Ut\u00F6ver Spela in, inte i st\u00E4llet f\u00F6r det. St\u00E4ngs av av sig sj\u00E4lv om Spela in "
            "\u00E4r H\u00F6ger Ctrl eller dubbeltryck p\u00E5 H\u00F6ger Ctrl.");
  // The shortcut begins the sentence that follows the help.
  const std::string help = afterDictatingHelp("keepClipboard", std::string("Ctrl+Alt+V"));
  EXPECT_EQ(help.rfind("Dorvu klistrar in dikteringen", 0), 0u) << help;
  // The match starts with the full stop of the sentence before, so the joining space is checked
  // together with the wording.
  EXPECT_TRUE(help.ends_with(". Ctrl+Alt+V klistrar in den senaste dikteringen igen.")) << help;
  // The spoken commands stay Swedish, without English names beside them: the interface reads
  // Swedish too. The list, then the opening and the closing phrase, each in its place and in
  // Swedish quotation marks.
  EXPECT_EQ(dictationCommandsHelp("sv"),
            "S\u00E4g \u201Dpunktlista\u201D, \u201Dny punkt\u201D, \u201Dstryk sista meningen\u201D, \u201Dny "
            "rad\u201D, \u201Dnytt stycke\u201D f\u00F6r sig sj\u00E4lva, med en kort paus runt dem, f\u00F6r att "
            "formatera texten medan du dikterar. Att ta bort en mening n\u00E5r bara den p\u00E5g\u00E5ende "
            "dikteringen. \u201Dinom parentes\u201D s\u00E4tter det som f\u00F6ljer inom parentes, \u201Dslut "
            "parentes\u201D st\u00E4nger den.");
}

TEST_F(SwedishSettingsTextsTest, RowsAndPermissionsReadInSwedish) {
  EXPECT_EQ(pillPlacementTitle(PillPlacement::Off), "Av");
  EXPECT_EQ(pillPlacementTitle(PillPlacement::Floating), "Flytande");
  EXPECT_EQ(permissionTrailingText(PermissionState::Granted), "Till\u00E5ten");
  // The note is joined on as in English: the subtitle, one space, then the translated note.
  EXPECT_EQ(toggleSubtitle(std::string("Ljud."), true), "Ljud. Inst\u00E4llt av din organisation.");
  // The list of microphones is empty, so a chosen id can't be found and the label falls back to
  // the text for a missing one.
  EXPECT_EQ(microphoneLabel("gone", {}), "Inte ansluten, anv\u00E4nder systemets standard");
  PermissionProbe probe;
  probe.keyHook = true;  // no XTest: the one extension is named in the sentence
  const auto items = permissionItems(probe);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[1].name, "Tangentbord");
  EXPECT_EQ(items[1].remedy.rfind("X-servern erbjuder inte till\u00E4gget XTest, som", 0), 0u) << items[1].remedy;
  // The recording row's label is the catalogue's, as the shortcut rows look it up.
  ShortcutState state;
  // This state sets no display callback, so the row builders also have to work on a state left at
  // its defaults.
  EXPECT_EQ(recordRow(state).label, "Spela in");
  EXPECT_EQ(moreShortcutRows(state).front().label, "Skriv om markering");
}

TEST(PermissionItemsTest, EachRowFollowsWhatTheDesktopAnswers) {
  PermissionProbe all;
  all.microphone = all.keyHook = all.keySender = all.accessibilityBus = all.notifications = true;
  // The calendar answer has three states, unlike the flags above: true gives Granted, false gives
  // Missing, and no value gives NotAsked. The checks below go through each of them.
  all.calendar = true;
  const auto granted = permissionItems(all);
  ASSERT_EQ(granted.size(), 4u);
  for (const auto& item : granted) {
    SCOPED_TRACE(item.name);
    EXPECT_EQ(item.state, PermissionState::Granted);
    // A granted row carries its remedy text too, so a filled remedy is no sign of trouble; the
    // state has to be read for that.
    EXPECT_FALSE(item.remedy.empty());
    EXPECT_TRUE(item.hint.empty());
  }
  EXPECT_EQ(permissionTrailingText(PermissionState::Granted), "Allowed");
  EXPECT_EQ(permissionTrailingText(PermissionState::NotAsked), "Asked when first used");
  EXPECT_TRUE(permissionTrailingText(PermissionState::Missing).empty());

  // Starting from the fully granted probe keeps the other answers good, so each changed row can be
  // traced to the one field altered for it.
  PermissionProbe none = all;
  none.microphone = false;
  none.calendar.reset();
  none.notifications = false;
  const auto items = permissionItems(none);
  EXPECT_EQ(items[0].state, PermissionState::Missing);
  // Notifications are optional: without a server the row is off and says where the heads-ups go.
  EXPECT_EQ(items[2].name, "Notifications");
  EXPECT_EQ(items[2].purpose, "Optional. Without it, the recording indicator shows the heads-ups.");
  EXPECT_EQ(items[2].state, PermissionState::Off);
  EXPECT_NE(items[2].remedy.find("recording indicator"), std::string::npos);
  EXPECT_EQ(items[3].name, "Calendar");
  EXPECT_EQ(items[3].state, PermissionState::NotAsked);
  // An answer of no is different from no answer: the same row moves from NotAsked to Missing.
  none.calendar = false;
  EXPECT_EQ(permissionItems(none)[3].state, PermissionState::Missing);
  // A sound server that does not answer is named as the reason, not a missing microphone.
  EXPECT_NE(items[0].remedy.find("running"), std::string::npos);
  // The microphone is still absent and the state stays Missing; this flag changes the reason given
  // in the remedy.
  none.soundServerSilent = true;
  const auto silent = permissionItems(none);
  EXPECT_EQ(silent[0].state, PermissionState::Missing);
  EXPECT_EQ(silent[0].remedy.rfind("The audio system isn't answering", 0), 0u) << silent[0].remedy;
}

// The keyboard row reads the X server's extensions; without the accessibility bus it stays
// granted and only says what works less well.
TEST(PermissionItemsTest, TheKeyboardRowNeedsTheExtensionsAndTheBusIsOnlyAHint) {
  struct Case {
    const char* name;
    bool xinput2, xtest, wayland, bus;
    PermissionState state;
    const char* remedyHas;  // checked while missing
    // Guards against blaming an extension that is present. A null pointer in this field or in
    // remedyHas skips that check for the row.
    const char* remedyLacks;
    bool hint;
  };
  // The bus hint goes with a granted keyboard: "no XTest and no bus" expects none, although the
  // bus is absent there too. The comma in "XTest extension," pins the wording for a single
  // extension, as opposed to "XInput2 and XTest" when both are lacking.
  const Case cases[] = {
      {"everything", true, true, false, true, PermissionState::Granted, nullptr, nullptr, false},
      {"no accessibility bus", true, true, false, false, PermissionState::Granted, nullptr, nullptr, true},
      {"no XInput2", false, true, false, true, PermissionState::Missing, "XInput2 extension,", "XTest", false},
      {"no XTest", true, false, false, true, PermissionState::Missing, "XTest extension,", "XInput2", false},
      {"neither extension", false, false, false, true, PermissionState::Missing, "XInput2 and XTest", nullptr, false},
      {"no XTest and no bus", true, false, false, false, PermissionState::Missing, "XTest extension,", nullptr, false},
      // The hook may open through Xwayland, yet sees no native window's keys.
      {"wayland", true, true, true, true, PermissionState::Missing, "Wayland", "XTest", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PermissionProbe p;
    p.microphone = true;
    // The probe doesn't name the extensions: the key hook stands for XInput2 and the key sender
    // for XTest.
    p.keyHook = c.xinput2;
    p.keySender = c.xtest;
    p.wayland = c.wayland;
    p.accessibilityBus = c.bus;
    const auto items = permissionItems(p);
    ASSERT_EQ(items.size(), 4u);
    const PermissionItem& keyboard = items[1];
    // The row is picked by position, so its name is checked first; if the rows were reordered,
    // this would show it before the texts failed to match.
    EXPECT_EQ(keyboard.name, "Keyboard");
    EXPECT_EQ(keyboard.state, c.state);
    // The guard is needed because searching a string for a null pointer is undefined behaviour.
    if (c.remedyHas) {
      EXPECT_NE(keyboard.remedy.find(c.remedyHas), std::string::npos) << keyboard.remedy;
    }
    if (c.remedyLacks) {
      EXPECT_EQ(keyboard.remedy.find(c.remedyLacks), std::string::npos) << keyboard.remedy;
    }
    EXPECT_EQ(!keyboard.hint.empty(), c.hint) << keyboard.hint;
    if (c.hint) {
      EXPECT_NE(keyboard.hint.find("accessibility bus"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace dorvu::ui
