#include "ui/kit/palette_items.h"
#include "ui/main/unfinished_items.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace dorvu::ui {
namespace {

using namespace std::chrono_literals;

PaletteSources sources() {
  PaletteSources s;
  s.now = std::chrono::system_clock::time_point{} + 1000h;
  for (auto n : {"Cleanup", "Raw", "Email", "AI Prompt", "Translate → EN", "Translate → SV"})
    s.builtInModes.push_back({n, n, std::string("About ") + n});
  for (int i = 0; i < 4; ++i)
    s.customModes.push_back({"ID" + std::to_string(i), "Own " + std::to_string(i), "", "star"});
  s.voiceActions = {{"v1", "open mail", {"Opens Mail"}, "app"},
                    {"v2", "remind me {TEXT}", {"Adds a reminder"}, "bell"},
                    {"v3", "{text}", {"Saves to Notes"}, "checklist"},
                    {"v4", "search", {"Opens the search page", "Opens Notes"}, ""}};
  s.dictionary = {{"d1", "Dorvu", std::nullopt, true},
                  {"d2", "kubectl", std::string(""), true},
                  {"d3", "off", std::string("x"), false}};
  std::string sixty(60, 'a');
  s.openNotes = {{"n1", sixty + "b", s.now - 30s},
                 {"n2", sixty, s.now + 10s},
                 {"n3", "line\nbreak", s.now - 2h},
                 {"n4", "4", s.now},
                 {"n5", "5", s.now},
                 {"n6", "6", s.now}};
  for (int i = 0; i < 10; ++i) s.history.push_back({"h" + std::to_string(i), "Dictation", s.now - 5min});
  return s;
}

TEST(PaletteItems, BuildsEverySectionInOrder) {
  auto items = buildPaletteItems(sources());
  // 6 built-in + 4 custom + 2 mode rows + 8 actions (the Welcome Guide only once it is built) +
  // 2 voice + 2 dictionary + 5 notes + 8 recent
  ASSERT_EQ(items.size(), shown::kWelcomeGuide ? 37u : 36u);
  EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const PaletteItem& i) { return i.title == "Welcome Guide"; }),
            shown::kWelcomeGuide ? 1 : 0);
  EXPECT_EQ(items[0].id, "mode-Cleanup");
  EXPECT_EQ(items[5].shortcut, "Control + 6");
  EXPECT_EQ(items[6].title, "Mode: Own 0");
  EXPECT_EQ(items[8].shortcut, "Control + 9");
  EXPECT_FALSE(items[9].shortcut);  // the fourth custom mode has no hint
  auto find = [&](const std::string& id) {
    for (const auto& i : items)
      if (i.id == id) return i;
    ADD_FAILURE() << id;
    return PaletteItem{};
  };
  EXPECT_EQ(find("voice-v4").subtitle, "Opens the search page · Opens Notes");
  EXPECT_EQ(find("voice-v4").icon, "bolt");
  EXPECT_EQ(find("dict-d1").subtitle, "recognition hint");
  EXPECT_EQ(find("dict-d2").subtitle, "→ ");
  EXPECT_EQ(find("dict-d2").icon, "arrow.right.square");
  EXPECT_EQ(find("note-n1").title, std::string(60, 'a') + "…");
  EXPECT_EQ(find("note-n2").title, std::string(60, 'a'));
  EXPECT_EQ(find("note-n2").subtitle, "just now");  // stamped in the future
  EXPECT_EQ(find("note-n3").title, "line break");
  EXPECT_EQ(find("note-n3").subtitle, "2 hr. ago");
  EXPECT_EQ(find("hist-h7").subtitle, "5 min. ago");
  for (size_t i = 1; i < items.size(); ++i) EXPECT_LE(items[i - 1].section, items[i].section);
}

// The times of notes and dictations are the interface locale's relative texts, as the History
// rows write them: abbreviated in English, in whole Swedish words in a Swedish interface.
TEST(PaletteItems, TimesFollowTheInterfacesLocale) {
  using namespace std::chrono_literals;
  struct Case {
    InterfaceLocale locale;
    std::chrono::seconds age;
    std::string label;
  };
  const std::vector<Case> cases = {
      {InterfaceLocale::EnglishUS, 30s, "just now"},
      {InterfaceLocale::EnglishUS, -10s, "just now"},
      {InterfaceLocale::EnglishUS, 5min, "5 min. ago"},
      {InterfaceLocale::EnglishUS, 26h, "1 day ago"},
      {InterfaceLocale::EnglishUS, 15 * 24h, "2 wk. ago"},
      {InterfaceLocale::EnglishUS, 70 * 24h, "2 mo. ago"},
      {InterfaceLocale::EnglishUS, 800 * 24h, "2 yr. ago"},
      // Swedish says "sedan" in every unit, never the colloquial "sen".
      {InterfaceLocale::SwedishSE, 61s, "för 1 minut sedan"},
      {InterfaceLocale::SwedishSE, 5min, "för 5 minuter sedan"},
      {InterfaceLocale::SwedishSE, 5h, "för 5 timmar sedan"},
      {InterfaceLocale::SwedishSE, 3 * 24h, "för 3 dagar sedan"},
      {InterfaceLocale::SwedishSE, 15 * 24h, "för 2 veckor sedan"},
      {InterfaceLocale::SwedishSE, 70 * 24h, "för 2 månader sedan"},
      {InterfaceLocale::SwedishSE, 800 * 24h, "för 2 år sedan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + (c.locale == InterfaceLocale::SwedishSE ? " (sv_SE)" : " (en_US)"));
    auto s = sources();
    s.locale = c.locale;
    s.history = {{"h", "Dictation", s.now - c.age}};
    for (const auto& item : buildPaletteItems(s))
      if (item.id == "hist-h") {
        EXPECT_EQ(item.subtitle, c.label);
      }
  }
}

TEST(PaletteItems, SettingsChangeHintsAndSubtitles) {
  auto s = sources();
  s.modeShortcutsOff = true;
  s.localModeEnabled = true;
  for (const auto& item : buildPaletteItems(s)) {
    EXPECT_FALSE(item.shortcut) << item.id;
    if (item.kind == PaletteItem::Kind::CustomMode) {
      EXPECT_EQ(item.subtitle, "(off in Local Mode) ");
    }
  }
}

TEST(PaletteSearch, TrimsFoldsAndKeepsListOrder) {
  auto items = buildPaletteItems(sources());
  EXPECT_EQ(filterPaletteIndices(items, "   ").size(), items.size());
  std::vector<std::string> ids;
  for (size_t i : filterPaletteIndices(items, "  OPEN ")) ids.push_back(items[i].id);
  EXPECT_EQ(ids,
            (std::vector<std::string>{"action-settings", "action-dictionary", "action-history", "action-historyPane",
                                      "action-notes", "action-voiceActions", "voice-v1", "voice-v4"}));
  EXPECT_TRUE(filterPaletteIndices(items, "zzz").empty());
  EXPECT_EQ(filterPaletteIndices(items, "→ en").size(), 1u);
  EXPECT_EQ(filterPaletteIndices(items, "open\n").size(), 0u);  // only spaces and tabs are trimmed
}

}  // namespace
}  // namespace dorvu::ui
