// The main window's, the status panel's, the palette's, the pill's and Home's own texts in a
// Swedish interface, through the build's catalogue: counts in their two forms, sentences whose
// arguments must land where the Swedish puts them, dates and numbers in the Swedish locale, and
// the keys of a shortcut named as a Swedish keyboard names them.
#include <gtest/gtest.h>

#include "platform/interface_text.h"
#include "support/local_time.h"
#include "ui/help/help_model.h"
#include "ui/home/history_list_model.h"
#include "ui/home/history_row_model.h"
#include "ui/home/home_overview.h"
#include "ui/home/home_state.h"
#include "ui/kit/command_palette.h"
#include "ui/kit/day_heading.h"
#include "ui/kit/key_caps.h"
#include "ui/kit/palette_items.h"
#include "ui/main/navigation.h"
#include "ui/main/shortcut.h"
#include "ui/main/sidebar_status.h"
#include "ui/main/status_panel_model.h"
#include "ui/main/support_mail.h"
#include "ui/pill/pill_model.h"
#include "ui/welcome/try_step_texts.h"
#include "ui/welcome/welcome_flow.h"

namespace dorvu::ui {
namespace {

using namespace std::chrono_literals;

// Swedish groups digits with a no-break space.
const std::string kGroup = "\u00a0";

using dorvu::test::localAt;

class SwedishShell : public ::testing::Test {
 protected:
  void SetUp() override {
    interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
    ASSERT_EQ(interface_text::language(), "sv") << "the build's Swedish catalogue was not read";
  }
  void TearDown() override { interface_text::use("en", {}); }
};

TEST_F(SwedishShell, TheSidebarNamesItsPagesAsThePagesCallThemselves) {
  const std::pair<SidebarItem, const char*> cases[] = {
      {SidebarItem::Home, "Hem"},
      {SidebarItem::History, "Historik"},
      {SidebarItem::Transcribe, "Möten"},
      {SidebarItem::Notes, "Att göra"},
      {SidebarItem::VoiceActions, "Röståtgärder"},
      {SidebarItem::Models, "Talmodeller"},
      {SidebarItem::Settings, "Inställningar"},
      {SidebarItem::General, "Allmänt"},
  };
  for (const auto& [item, name] : cases) EXPECT_EQ(title(item), name) << rawValue(item);
}

TEST_F(SwedishShell, CountsTakeTheirSingularAndPlural) {
  EXPECT_EQ(resultCount(1), "1 träff");
  EXPECT_EQ(resultCount(17), "17 träffar");
  EXPECT_EQ(resultCount(0), "0 träffar");
  EXPECT_EQ(dictationCountText(1, InterfaceLocale::SwedishSE), "1 diktering");
  EXPECT_EQ(dictationCountText(1200, InterfaceLocale::SwedishSE), "1" + kGroup + "200 dikteringar");
  EXPECT_EQ(wordCountText(1, InterfaceLocale::SwedishSE), "1 ord");
  EXPECT_EQ(wordCountText(152, InterfaceLocale::SwedishSE), "152 ord");
  StatusPanelInputs in;
  in.dictionarySuggestions = 1;
  in.sessionEntries = 1;
  StatusPanelModel one = buildStatusPanelModel(in);
  in.dictionarySuggestions = 3;
  in.sessionEntries = 4;
  StatusPanelModel more = buildStatusPanelModel(in);
  auto help = [](const StatusPanelModel& m) {
    for (const auto& door : m.doors)
      if (door.id == "dictionary") return door.help.value_or("");
    return std::string();
  };
  EXPECT_EQ(help(one), "1 nytt förslag");
  EXPECT_EQ(help(more), "3 nya förslag");
  ASSERT_TRUE(one.notice && more.notice);
  EXPECT_EQ(one.notice->text, "Session · 1 insamlad");
  EXPECT_EQ(more.notice->text, "Session · 4 insamlade");
}

// The English words of a sentence are not glued around the Swedish: each argument lands where the
// Swedish sentence puts it, and one used twice stands twice.
TEST_F(SwedishShell, ArgumentsLandWhereTheSwedishPutsThem) {
  MailSettings mail;
  EXPECT_EQ(MailHandlerPolicy::alertText(std::string("Geary"), mail),
            "Skriv till support@dorvu.app. Den här datorn öppnar e-postlänkar i Geary, som kanske inte startar "
            "ett nytt meddelande.");
  EXPECT_EQ(resetNote("Höger Ctrl", Shortcut{49, ModifierFlag::Option}),
            "Ditt inspelningskortkommando återställdes till Alt + Blanksteg. Håll ned Höger Ctrl behöver Höger Ctrl "
            "för sig själv.");
  SidebarStatusInputs download;
  download.phase = SidebarStatusInputs::Download::Downloading;
  download.modelName = "KB Whisper";
  download.fraction = 0.42;
  EXPECT_EQ(sidebarStatus(download).text, "Laddar ned KB Whisper · 42%");
  download.modelName.clear();
  download.phase = SidebarStatusInputs::Download::Preparing;
  EXPECT_EQ(sidebarStatus(download).text, "Förbereder talmodell…");
  EXPECT_EQ(HelpContent::clipboardLine(std::nullopt, std::string("Ctrl + Alt + V")),
            "Efter en diktering lägger Dorvu tillbaka det du hade kopierat. Ctrl + Alt + V klistrar in den senaste "
            "dikteringen igen. Ändra det i Inställningar, under Inspelning och Kortkommandon.");
  EXPECT_EQ(HomeState{HomeState::Ready{}}.headline(std::string("Anna")), "Redo när du är, Anna.");
  StatusPanelInputs blocked;
  blocked.secureInputActive = true;
  blocked.secureInputApp = "KeePassXC";
  EXPECT_EQ(buildStatusPanelModel(blocked).notice->text,
            "Kortkommandon blockeras av KeePassXC. Avsluta den appen för att få tillbaka dem.");
}

TEST_F(SwedishShell, DatesAndTimesAreSwedish) {
  const TimePoint now = localAt(2026, 3, 11, 15, 0);  // a Wednesday
  EXPECT_EQ(dayHeading(localAt(2026, 3, 11, 8, 0), now, InterfaceLocale::SwedishSE), "I dag");
  EXPECT_EQ(dayHeading(localAt(2026, 3, 10, 23, 0), now, InterfaceLocale::SwedishSE), "I går");
  EXPECT_EQ(dayHeading(localAt(2026, 3, 4, 12, 0), now, InterfaceLocale::SwedishSE), "onsdag 4 mars");
  EXPECT_EQ(dayHeading(localAt(2025, 11, 12, 12, 0), now, InterfaceLocale::SwedishSE), "12 november 2025");
  EXPECT_EQ(historyTimeLabel(now - 20s, now, InterfaceLocale::SwedishSE), "nyss");
  // Swedish relative times say "sedan", never the colloquial "sen".
  EXPECT_EQ(historyTimeLabel(now - 5min, now, InterfaceLocale::SwedishSE), "för 5 minuter sedan");
  EXPECT_EQ(historyTimeLabel(localAt(2026, 3, 9, 14, 30), now, InterfaceLocale::SwedishSE), "mån 14:30");
  EXPECT_EQ(timeLabel(now - 30s, now, InterfaceLocale::SwedishSE), "nyss");
  EXPECT_EQ(timeLabel(now - 3 * 24h, now, InterfaceLocale::SwedishSE), "för 3 dagar sedan");
  EXPECT_EQ(downloadPercentText(0.5, InterfaceLocale::SwedishSE), "50 %");
}

TEST_F(SwedishShell, ThePalettesRowsAndHeadingsAreSwedish) {
  PaletteSources s;
  s.builtInModes = {{"Cleanup", "Uppstädning", "Utan utfyllnad."}};
  s.customModes = {{"1", "Möten", "Korta protokoll", "person.2"}};
  s.localModeEnabled = true;
  s.dictionary = {{"d", "Dorvu", std::nullopt, true}};
  const auto items = buildPaletteItems(s);
  auto find = [&](const std::string& id) {
    for (const auto& i : items)
      if (i.id == id) return i;
    return PaletteItem{};
  };
  EXPECT_EQ(find("mode-Cleanup").shortcut, std::optional<std::string>("Ctrl + 1"));
  EXPECT_EQ(find("custom-1").title, "Läge: Möten");
  EXPECT_EQ(find("custom-1").subtitle, "(av i lokalt läge) Korta protokoll");
  EXPECT_EQ(find("action-settings").title, "Öppna Inställningar");
  EXPECT_EQ(find("dict-d").subtitle, "igenkänningstips");
  EXPECT_EQ(sectionTitle(PaletteSection::Actions), "SNABBÅTGÄRDER");
  // The search folds the Swedish letters as it folds the English ones.
  size_t opens = 0;
  for (size_t i : filterPaletteIndices(items, "ÖPPNA")) opens += items[i].title.starts_with("Öppna");
  EXPECT_GE(opens, 6u);
}

TEST_F(SwedishShell, AShortcutIsSpelledAsASwedishKeyboardNamesItsKeys) {
  EXPECT_EQ((Shortcut{49, ModifierFlag::Option}.displayText()), "Alt + Blanksteg");
  EXPECT_EQ((Shortcut{36, ModifierFlag::Control | ModifierFlag::Shift}.displayText()), "Ctrl + Skift + Retur");
  EXPECT_EQ(Shortcut{62}.displayText(), "Höger Ctrl");
  EXPECT_EQ((Shortcut{0, 0, false, true, false}.displayText()), "Dubbeltryck Fn");
  EXPECT_EQ((Shortcut{0, 0, false, false, true}.displayText()), "Av");
  EXPECT_EQ(LoneKeyGesture::comboVerdict(0, ModifierFlag::Shift).message(),
            "Skift + A skriver tecken. Lägg till Super, Alt eller Ctrl.");
  EXPECT_EQ(LoneKeyGesture::loneKeyVerdict(58, true)->message(),
            "Vänster Alt ensam ingår i vanliga kortkommandon. Använd högra Alt-tangenten, eller lägg till en tangent.");
  // The key caps take the Swedish text apart as they take the English one.
  EXPECT_EQ(keyCapParts("Håll ned Höger Ctrl"), (KeyCapParts{std::string("Håll ned"), {"Höger Ctrl"}}));
  EXPECT_EQ(keyCapParts("Hold Fn"), (KeyCapParts{std::string("Hold"), {"Fn"}}));
  EXPECT_EQ(keyCapParts("Ctrl + Vänsterpil"), (KeyCapParts{std::nullopt, {"Ctrl", "←"}}));
  EXPECT_EQ(keyCapParts("Av"), KeyCapParts{});
  EXPECT_EQ(spokenShortcut("Ctrl + Blanksteg"), "Ctrl plus Blanksteg");
  EXPECT_FALSE(shortcutSentenceParts("Tryck Av nu", std::string("Av")));
  ASSERT_TRUE(findModifierKeyNamed("Höger Ctrl"));
  EXPECT_EQ(findModifierKeyNamed("Höger Ctrl")->keyCode, 62);
  EXPECT_EQ(findModifierKeyNamed("Right Ctrl")->keyCode, 62);
  EXPECT_EQ(keycapOfKeyName("Numerisk plus"), std::optional<std::string>("+"));
}

// The guide knows the stand-in key by its Swedish name as by its English one: the record key
// alone is then the tap-or-hold choice, and choosing another style sets the toggle in its place.
TEST_F(SwedishShell, TheGuideKnowsTheStandInKeyByItsSwedishName) {
  const Shortcut rightCtrl{62};
  EXPECT_TRUE(isPlainFnShortcut(rightCtrl, "Höger Ctrl"));
  EXPECT_TRUE(isPlainFnShortcut(rightCtrl, "Right Ctrl"));
  EXPECT_FALSE(isPlainFnShortcut(rightCtrl, "Höger Alt"));
  EXPECT_EQ(storedActivationStyle(rightCtrl, std::nullopt, "Höger Ctrl"), ActivationStyleChoice::FnKey);
  const auto write =
      applyActivationStyle(ActivationStyleChoice::Toggle, rightCtrl, kAltSpaceRecordShortcut, "Höger Ctrl");
  EXPECT_EQ(write.record, std::optional<Shortcut>(kAltSpaceRecordShortcut));
  EXPECT_EQ(toggleKeyText(Shortcut{kFnKeyCode, 0, true, true, false}, "Höger Ctrl"), "Dubbeltryck Höger Ctrl");
}

// A pill message that confirms a step keeps its check mark when its title is the Swedish one.
TEST_F(SwedishShell, SwedishConfirmingToastsAreConfirmations) {
  for (const char* title :
       {"Tillagt i ordlistan", "Ångrat", "Kopierat", "Sparat", "Inklistrat", "Redan importerad", "Added to Dictionary"})
    EXPECT_TRUE(toastConfirms(title)) << title;
  EXPECT_FALSE(toastConfirms("Mikrofonen är av"));
}

}  // namespace
}  // namespace dorvu::ui
