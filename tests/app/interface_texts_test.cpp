// The shell's texts in the Swedish interface, read from the build's catalogue: the menus, the
// sentences made with their values in place, the two forms of a count, and the locale of the
// dates and numbers beside them. The other tests of the shell hold the English texts.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "app/app_dictation.h"
#include "app/dictation_sessions.h"
#include "app/menu_bar.h"
#include "app/notices.h"
#include "app/shell_helpers.h"
#include "app/shortcut_slots.h"
#include "platform/interface_text.h"
#include "platform/user_defaults.h"
#include "shell_fixture.h"
#include "support/temp_dir.h"
#include "ui/home/locale_text.h"
#include "ui/main/navigation.h"

using namespace dorvu;
using namespace dorvu::app;

namespace {

class SwedishInterface : public ::testing::Test {
 protected:
  void SetUp() override { swedish(); }
  void TearDown() override { interface_text::use("en", {}); }
  static void swedish() {
    interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
    ASSERT_EQ(interface_text::language(), "sv") << "the build's catalogue is read";
  }
};

// The titles of a list of menus, in the language shown now: the menu's, then its items' and
// their tooltips, one row each.
std::vector<std::vector<std::string>> titlesOf(const std::vector<Menu>& menus) {
  std::vector<std::vector<std::string>> rows;
  for (const Menu& menu : menus) {
    rows.push_back({menu.title});
    for (const MenuItem& item : menu.items)
      if (!item.separator()) rows.back().push_back(item.title + "|" + item.tooltip);
  }
  return rows;
}

// The menus whose every title is the shell's own: the dictation menu at rest and during a session,
// and the custom modes' part of the modes menu in Local Mode.
std::vector<Menu> shellMenus() {
  DictationMenuInputs idle, session;
  idle.hasLastDictation = true;
  session.sessionActive = true;
  CustomMode notes;
  notes.name = "Notes";
  Menu custom{"", {}};
  addCustomModeItems(custom.items, {notes}, ModeRef::builtIn(ai::CleanupMode::Raw), true);
  return {dictationMenu(idle), dictationMenu(session), custom};
}

}  // namespace

// Every menu, item and tooltip is Swedish, but for "What's Coming…" and its tooltip, which stay
// as they are; the Go menu names each page as the sidebar does, and a custom mode keeps the
// user's own name before the note that it is off.
TEST_F(SwedishInterface, TheMenusAreSwedishButForWhatsComing) {
  interface_text::use("en", {});
  const auto englishBar = titlesOf(mainMenuBar());
  const auto englishShell = titlesOf(shellMenus());
  swedish();
  const std::vector<Menu> bar = mainMenuBar();
  const auto shownBar = titlesOf(bar);
  const auto shownShell = titlesOf(shellMenus());
  ASSERT_EQ(shownBar.size(), englishBar.size());
  ASSERT_EQ(shownShell.size(), englishShell.size());
  for (size_t m = 0; m < shownBar.size(); ++m) {
    ASSERT_EQ(shownBar[m].size(), englishBar[m].size());
    for (size_t i = 0; i < shownBar[m].size(); ++i) {
      SCOPED_TRACE(englishBar[m][0] + " › " + englishBar[m][i]);
      // The application menu has no title; the Go menu's pages are the sidebar's.
      if ((m == 0 && i == 0) || (m == 3 && i > 0)) continue;
      if (englishBar[m][i] == "What's Coming…|See what's planned and what just shipped.") {
        EXPECT_EQ(shownBar[m][i], englishBar[m][i]);
      } else {
        EXPECT_NE(shownBar[m][i], englishBar[m][i]);
      }
    }
  }
  for (const MenuItem& page : bar[3].items) {
    if (!page.separator()) {
      EXPECT_EQ(page.title, std::string(ui::title(*ui::sidebarItemFromRaw(page.representedObject))));
    }
  }
  EXPECT_EQ(shownBar[1][2], "Transkribera en fil…|Transkribera en ljud- eller videofil");
  for (size_t m = 0; m < shownShell.size(); ++m)
    for (size_t i = 0; i < shownShell[m].size(); ++i) {
      SCOPED_TRACE(englishShell[m][i]);
      if (m != 2 || i != 0) {
        EXPECT_NE(shownShell[m][i], englishShell[m][i]);
      }
    }
  EXPECT_EQ(shownShell[2], (std::vector<std::string>{"", "Dina lägen|", "Notes  (av i Lokalt läge)|", "Nytt läge…|",
                                                     "Hantera lägen…|"}));
}

// A sentence made with values has each of them where the Swedish sentence needs it, a name that
// comes twice in both places.
TEST_F(SwedishInterface, AShortcutConflictPutsEachNameInItsPlace) {
  namespace F = ui::ModifierFlag;
  using Slot = ShortcutSlots::Slot;
  const ui::Shortcut keys{9, F::Control | F::Option};
  const std::vector<ShortcutSlots::NamedShortcut> others{{ShortcutSlots::name(Slot::PasteLast), keys}};
  EXPECT_EQ(ShortcutSlots::conflict(keys, Slot::Home, others, {}, "Höger Ctrl"),
            keys.displayText() +
                " används redan av Klistra in senaste diktering. Välj ett annat kortkommando för Hem, eller ändra "
                "Klistra in senaste diktering först.");
  EXPECT_EQ(ShortcutSlots::conflict({ui::kFnKeyCode, 0, true, false, false}, Slot::Rewrite, {}, {}, "Höger Ctrl"),
            "Kortkommandon med Höger Ctrl fungerar bara för Spela in. Välj en tangentkombination för Skriv om "
            "markering.");
  // The reserved keys are named in Swedish too, so the slot that holds them is refused in words.
  const auto reserved = ShortcutSlots::reservedShortcuts(true, true);
  const ui::Shortcut copy{8, F::Control};
  EXPECT_EQ(ShortcutSlots::conflict(copy, Slot::Home, {}, reserved, "Höger Ctrl"),
            copy.displayText() +
                " används redan av Kopiera. Välj ett annat kortkommando för Hem, eller ändra Kopiera först.");
}

// Counts take Swedish's two forms, and the date and number beside them are Swedish.
TEST_F(SwedishInterface, CountsHaveTheirTwoForms) {
  HistoryEntry one;
  one.cleanText = "Första tanken.";
  one.timestamp = std::chrono::system_clock::now();
  const std::string header = DictationSessions::sessionText({one}, std::nullopt, "6 mars 2026 14:30");
  EXPECT_EQ(header.substr(0, header.find('\n')), "Dorvu-session: 1 diktering \u00B7 6 mars 2026 14:30");
  const std::string two = DictationSessions::sessionText({one, one}, std::string("Kort."), "D");
  EXPECT_EQ(two.substr(0, two.find('\n')), "Dorvu-session: 2 dikteringar \u00B7 D");
  EXPECT_NE(two.find("\u2550\u2550\u2550  SAMMANFATTNING  \u2550\u2550\u2550"), std::string::npos) << two;
  struct Case {
    size_t readBack;
    std::string ending;
  };
  for (const Case& c : {Case{0, "och startade med standardinställningarna."},
                        Case{1, "och behöll den 1 inställning som gick att läsa."},
                        Case{3, "och behöll de 3 inställningar som gick att läsa."}}) {
    const NoticeText text = damagedSettingsTexts("settings-damaged.json", c.readBack);
    EXPECT_EQ(text.title, "Inställningarna kunde inte läsas");
    EXPECT_EQ(text.body,
              "Dorvu lade undan den skadade filen som settings-damaged.json i sin inställningsmapp " + c.ending);
  }
}

// The notices name what they lost as one Swedish list, each title in Swedish quotation marks.
TEST_F(SwedishInterface, TheNoticesListWhatWasLostInSwedish) {
  const NoticeText lost = lostKeyTexts({{"history.json", "modes.json", "voices.json"}, 2, {"1B2C"}});
  EXPECT_EQ(lost.title, "Dorvus nyckel har försvunnit");
  EXPECT_EQ(lost.body,
            "Nyckelringen har inte längre nyckeln som Dorvu förseglade sina poster med, så din dikteringshistorik, "
            "dina egna lägen, rösterna som Dorvu känner igen och 3 transkriptioner lades undan i Dorvus mapp; inget "
            "togs bort. 2 möten återställdes från sina inspelningar som \u201dÅterställt möte\u201d. 1 transkription "
            "finns inte längre i biblioteket; dess mapp är 1B2C.");
  NotSavedAtQuit left;
  left.forWantOfKey = {quoted("Veckomöte"), "dina senaste dikteringar"};
  left.refused = {{"dina inställningar", "Disken är full"}};
  const auto quit = notSavedAtQuitTexts(left);
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->title, "Dorvu kunde inte spara allt");
  EXPECT_EQ(quit->body,
            "Nyckelringen gav inte Dorvu dess nyckel, så \u201dVeckomöte\u201d och dina senaste dikteringar sparades "
            "inte. Disken är full, så dina inställningar sparades inte.");
  EXPECT_EQ(unsavedTexts({{"dina inställningar", "Disken är full"}}).title,
            "Dorvu kunde inte spara dina inställningar");
}

// The pages' dates and numbers are written in the locale of the language the texts are shown in.
TEST_F(SwedishInterface, DatesAndNumbersFollowTheLanguageShown) {
  std::tm monday{};
  monday.tm_year = 2026 - 1900;
  monday.tm_mon = 2;
  monday.tm_mday = 9;
  monday.tm_hour = 12;
  monday.tm_isdst = -1;
  const auto at = std::chrono::system_clock::from_time_t(std::mktime(&monday));
  struct Case {
    const char* language;
    ui::InterfaceLocale locale;
    std::string day, decimal, grouped;
  };
  for (const Case& c : {Case{"sv", ui::InterfaceLocale::SwedishSE, "mån 9 mars", "2,5", "1\u00A0200"},
                        Case{"en", ui::InterfaceLocale::EnglishUS, "Mon 9 March", "2.5", "1,200"}}) {
    SCOPED_TRACE(c.language);
    interface_text::use(c.language, DORVU_CATALOGUE_FOLDER);
    EXPECT_EQ(shownLocale(), c.locale);
    EXPECT_EQ(ui::formatDate(at, "EEE d MMMM", shownLocale()), c.day);
    EXPECT_EQ(ui::oneDecimalText(2.5, shownLocale()), c.decimal);
    EXPECT_EQ(ui::groupedInteger(1200, shownLocale()), c.grouped);
  }
}

// What the user reads is Swedish, what the log keeps stays English.
TEST_F(SwedishInterface, ANoticeIsSwedishAndItsLogLineEnglish) {
  test::ShellFixture f;
  f.ui.pill = true;
  f.make().microphoneLost(true);
  EXPECT_NE(f.trace.find("ui.toast Mikrofonen slutade fungera"), -1);
  EXPECT_NE(f.trace.find("log Microphone lost while dictating; told: The microphone stopped"), -1);
}

// The key that stands in for Fn is named in Swedish wherever the record shortcut is shown: the
// Home's checklist, the pill, the conflict alerts and the settings' rows.
TEST_F(SwedishInterface, TheKeyThatStandsInForFnIsNamedInSwedish) {
  dorvu::test::TempDir dir;
  UserDefaults d{dir / "settings.json", {}};
  EXPECT_EQ(standInKeyName(d), "Höger Ctrl");
  EXPECT_EQ(recordShortcutText(d), "Höger Ctrl");
  d.set("fnStandInKey", 61);
  EXPECT_EQ(recordKeyText({ui::kFnKeyCode, 0, true, false, false}, d), "Höger Alt");
  EXPECT_EQ(recordKeyText({-1, 0, false, true, false}, d), "Dubbeltryck Höger Alt");
  // A stored code that names no modifier key falls back to the usual one, in Swedish too.
  d.set("fnStandInKey", 12345);
  EXPECT_EQ(standInKeyName(d), "Höger Ctrl");
  interface_text::use("en", {});
  EXPECT_EQ(standInKeyName(d), "Right Ctrl");
}

// The log names the record and undo keys in English while the interface shows them in Swedish.
TEST_F(SwedishInterface, TheLogNamesTheShortcutInEnglish) {
  dorvu::test::TempDir dir;
  UserDefaults d{dir / "settings.json", {}};
  ASSERT_EQ(recordShortcutText(d), "Höger Ctrl");
  EXPECT_EQ(recordShortcutLogText(d), "Right Ctrl");
  d.set("fnStandInKey", 61);
  ShortcutSlots::save(ShortcutSlots::Slot::Record, ui::Shortcut{49, ui::ModifierFlag::Option}, d);
  EXPECT_EQ(recordShortcutLogText(d), "Alt + Space");
  d.set("holdFnEnabled", true);
  ASSERT_EQ(recordShortcutText(d), "Håll ned Höger Alt");
  EXPECT_EQ(recordShortcutLogText(d), "Hold Right Alt");
  struct Case {
    ui::Shortcut keys;
    const char* log;
  };
  for (const auto& c :
       {Case{{ui::kFnKeyCode, 0, true, false, false}, "Right Alt"},
        Case{{-1, 0, false, true, false}, "Double-tap Right Alt"}, Case{{0, 0, false, false, true}, "Off"},
        Case{{49, ui::ModifierFlag::Control | ui::ModifierFlag::Shift}, "Ctrl + Shift + Space"},
        Case{{60, 0}, "Right Shift"}, Case{{200, ui::ModifierFlag::Command}, "Super + Key200"}}) {
    SCOPED_TRACE(c.log);
    EXPECT_NE(recordKeyText(c.keys, d), c.log) << "the shown text is Swedish";
    EXPECT_EQ(recordKeyLogText(c.keys, d), c.log);
  }
  EXPECT_EQ(ui::englishKeyName(62), "Right Ctrl");
  EXPECT_EQ(ui::keyName(62), "Höger Ctrl");
}
