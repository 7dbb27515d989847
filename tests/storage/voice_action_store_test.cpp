#include <gtest/gtest.h>

#include "platform/user_defaults.h"
#include "storage/setting_keys.h"
#include "storage/voice_action_store.h"

#include <algorithm>
#include <set>
#include <tuple>
#include "support/driven_board.h"
#include "support/small_disk.h"
#include "support/tamper_settings.h"
#include "support/temp_dir.h"

namespace dorvu {
namespace {

struct VoiceWorld {
  test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", {}};
  std::unique_ptr<VoiceActionStore> store = std::make_unique<VoiceActionStore>(defaults);
  void reopen() { store = std::make_unique<VoiceActionStore>(defaults); }
  std::vector<std::string> phrases(const std::vector<VoiceAction>& list) const {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.phrase);
    return out;
  }
};

VoiceAction own(const std::string& phrase) {
  VoiceAction a;
  a.id = Uuid::random();
  a.phrase = phrase;
  a.targets = nlohmann::json::array({{{"type", "webSearch"}}});
  return a;
}

TEST(VoiceTrigger, PhrasesReduceToWordsAndASlot) {
  struct Case {
    std::string phrase;
    std::optional<std::vector<std::string>> words;  // none: no trigger
    bool takesText = false;
  };
  const std::vector<Case> cases = {
      {"  Öppna Kalendern ", std::vector<std::string>{"öppna", "kalendern"}, false},
      {"remind me {text}", std::vector<std::string>{"remind", "me"}, true},
      {"remind me {TEXT}\n", std::vector<std::string>{"remind", "me"}, true},
      {"what's playing", std::vector<std::string>{"what", "s", "playing"}, false},
      {"{text} please", std::nullopt},
      {"ask {text} now {text}", std::nullopt},
      {"{text}", std::nullopt},
      {"  ...  ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phrase);
    const auto t = VoiceTrigger::of(c.phrase);
    ASSERT_EQ(t.has_value(), c.words.has_value());
    if (!t) continue;
    EXPECT_EQ(t->words, *c.words);
    EXPECT_EQ(t->takesText, c.takesText);
  }
}

TEST(VoiceActionStore, BuiltInsForAnExistingUserComeOffAndWaitForTheirIntroduction) {
  VoiceWorld w;
  w.store->add(own("sök efter {text}"));  // the user's own phrase keeps its meaning
  const auto now = std::chrono::system_clock::now();
  w.store->seedBuiltInsIfNeeded("sv", false, false, now);
  EXPECT_TRUE(w.defaults.boolValue("voiceCommandsIntroPending", false));
  // Seven always; Spotify's only where it is installed; "search" clashed with the user's phrase.
  const auto& actions = w.store->actions();
  ASSERT_EQ(actions.size(), 1u + 6u);
  for (size_t i = 1; i < actions.size(); ++i) {
    EXPECT_FALSE(actions[i].enabled);
    EXPECT_TRUE(actions[i].isSeededExample);
  }
  EXPECT_EQ(w.phrases(w.store->untouchedOffExamples()),
            (std::vector<std::string>{"anteckna {text}", "visa mina anteckningar", "fråga claude {text}",
                                      "fråga chatgpt {text}", "påminn mig {text}", "stäng {text}"}));
  // Every key counts as offered, the clashing one too.
  const auto seeded = w.defaults.value("voiceActionsBuiltInsSeeded");
  ASSERT_TRUE(seeded && seeded->is_array());
  EXPECT_EQ(seeded->size(), 7u);

  // Switched by the user: never listed again, even when switched back off.
  w.store->toggle(actions[1].id);
  w.store->toggle(actions[1].id);
  EXPECT_EQ(w.store->untouchedOffExamples().size(), 5u);

  // What was offered is not offered again, across runs; Spotify's come once it is installed.
  w.reopen();
  EXPECT_EQ(w.store->actions().size(), 7u);
  w.defaults.set("voiceCommandsIntroPending", false);
  w.store->seedBuiltInsIfNeeded("sv", false, false, now);
  EXPECT_EQ(w.store->actions().size(), 7u);
  EXPECT_FALSE(w.defaults.boolValue("voiceCommandsIntroPending", false));
  w.store->seedBuiltInsIfNeeded("sv", false, true, now);
  EXPECT_EQ(w.store->actions().size(), 12u);
  EXPECT_EQ(w.store->untouchedOffExamples().size(), 10u);
}

// An update that gives a built-in more aliases reaches the command a user already has: the
// missing aliases are appended, unless the example has them or another action listens for them.
TEST(VoiceActionStore, NewBuiltInAliasesReachTheStoredExamples) {
  struct Case {
    std::string name;
    std::string phrase;                      // the stored example
    std::vector<std::string> storedAliases;  // as an earlier version left it
    std::vector<std::string> othersPhrases;  // own actions beside it
    bool storedIsExample = true;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"missing aliases appended in the built-in's order",
       "fråga claude {text}",
       {},
       {},
       true,
       {"fråga clod {text}", "fråga klod {text}"}},
      {"the user's own alias stays first and nothing is doubled",
       "fråga claude {text}",
       {"fråga klod {text}", "hej claude {text}"},
       {},
       true,
       {"fråga klod {text}", "hej claude {text}", "fråga clod {text}"}},
      {"an alias another action triggers on is left out",
       "fråga claude {text}",
       {},
       {"Fråga  Clod {TEXT}"},
       true,
       {"fråga klod {text}"}},
      {"the same words without the slot do not clash",
       "fråga claude {text}",
       {},
       {"fråga clod"},
       true,
       {"fråga clod {text}", "fråga klod {text}"}},
      {"the user's own action with a built-in phrase is never changed", "fråga claude {text}", {}, {}, false, {}},
  };
  const auto now = std::chrono::system_clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VoiceWorld w;
    w.store->seedBuiltInsIfNeeded("sv", true, false, now);
    auto stored = std::find_if(w.store->actions().begin(), w.store->actions().end(),
                               [&](const VoiceAction& a) { return a.phrase == c.phrase; });
    ASSERT_NE(stored, w.store->actions().end());
    VoiceAction older = *stored;
    older.aliases = c.storedAliases;
    older.isSeededExample = c.storedIsExample;
    w.store->update(older);
    // update() keeps an example with unchanged targets an example; the user's own is added afresh.
    if (!c.storedIsExample) {
      w.store->remove(older.id);
      older.id = Uuid::random();
      w.store->add(older);
    }
    for (const auto& p : c.othersPhrases) w.store->add(own(p));
    w.reopen();
    int saves = 0;
    w.store->observe([&saves] { ++saves; });
    w.store->seedBuiltInsIfNeeded("sv", true, false, now);  // the next launch
    w.reopen();
    const auto after = std::find_if(w.store->actions().begin(), w.store->actions().end(),
                                    [&](const VoiceAction& a) { return a.id == older.id; });
    ASSERT_NE(after, w.store->actions().end());
    EXPECT_EQ(after->aliases, c.storedIsExample ? c.expected : c.storedAliases) << "as saved";
    EXPECT_EQ(saves, after->aliases != c.storedAliases ? 1 : 0) << "one save, and only for a change";
  }
}

// The application targets of an action as "bundle id/name" texts, in order.
std::vector<std::string> appTargets(const VoiceAction& a) {
  std::vector<std::string> out;
  for (const auto& t : a.typedTargets())
    out.push_back((t.kind == VoiceActionTarget::Kind::Application ? "" : "?") + t.bundleID + "/" + t.name);
  return out;
}

TEST(VoiceActionStore, AppExamplesFollowTheInstalledApplicationsAndTheLanguage) {
  struct Case {
    std::string language;
    std::set<std::string> installed;
    // phrase, aliases, targets
    std::vector<std::tuple<std::string, std::vector<std::string>, std::vector<std::string>>> seeded;
  };
  const std::set<std::string> all = {"com.apple.iCal",     "com.apple.Notes",       "com.apple.reminders",
                                     "com.apple.mail",     "com.microsoft.Outlook", "com.apple.clock",
                                     "com.apple.weather",  "com.apple.Maps",        "com.apple.Music",
                                     "com.spotify.client", "com.apple.MobileSMS",   "com.apple.systempreferences"};
  const std::vector<Case> cases = {
      {"sv",
       all,
       {{"öppna kalendern", {"öppna kalender"}, {"com.apple.iCal/Calendar"}},
        {"öppna anteckningar", {"öppna anteckningarna"}, {"com.apple.Notes/Notes"}},
        {"öppna påminnelser", {"öppna påminnelserna"}, {"com.apple.reminders/Reminders"}},
        {"öppna mail", {"öppna mejl", "öppna e-post", "öppna posten"}, {"com.apple.mail/Mail"}},
        {"öppna outlook", {"öppna utlook"}, {"com.microsoft.Outlook/Microsoft Outlook"}},
        {"öppna klockan", {"öppna klocka"}, {"com.apple.clock/Clock"}},
        {"öppna vädret", {"öppna väder"}, {"com.apple.weather/Weather"}},
        {"öppna kartor", {"öppna kartan"}, {"com.apple.Maps/Maps"}},
        {"öppna musik", {"öppna musiken"}, {"com.apple.Music/Music"}},
        {"öppna spotify", {"öppna spotifaj", "starta spotify"}, {"com.spotify.client/Spotify"}},
        {"öppna meddelanden", {"öppna meddelandena"}, {"com.apple.MobileSMS/Messages"}},
        {"öppna systeminställningar", {"öppna inställningar"}, {"com.apple.systempreferences/System Settings"}},
        // Outlook is preferred over Mail for the start of the day.
        {"starta dagen", {"starta min dag"}, {"com.apple.iCal/Calendar", "com.microsoft.Outlook/Microsoft Outlook"}}}},
      {"no",
       {"com.apple.iCal", "com.apple.mail", "com.apple.Maps"},
       {{"åpne kalenderen", {"åpne kalender"}, {"com.apple.iCal/Calendar"}},
        {"åpne mail", {"åpne e-post", "åpne posten"}, {"com.apple.mail/Mail"}},
        {"åpne kart", {"åpne kartet"}, {"com.apple.Maps/Maps"}},
        {"start dagen", {"start min dag"}, {"com.apple.iCal/Calendar", "com.apple.mail/Mail"}}}},
      // Any other language takes the English column; Outlook has no English alias.
      {"da",
       {"com.microsoft.Outlook", "com.apple.iCal"},
       {{"open calendar", {"open the calendar"}, {"com.apple.iCal/Calendar"}},
        {"open outlook", {}, {"com.microsoft.Outlook/Microsoft Outlook"}},
        {"start my day", {"start the day"}, {"com.apple.iCal/Calendar", "com.microsoft.Outlook/Microsoft Outlook"}}}},
      // Without Calendar there is no start of the day; without mail it opens Calendar alone.
      {"en",
       {"com.apple.mail", "com.spotify.client"},
       {{"open mail", {"open email"}, {"com.apple.mail/Mail"}},
        {"open spotify", {"play spotify"}, {"com.spotify.client/Spotify"}}}},
      {"en",
       {"com.apple.iCal"},
       {{"open calendar", {"open the calendar"}, {"com.apple.iCal/Calendar"}},
        {"start my day", {"start the day"}, {"com.apple.iCal/Calendar"}}}},
      {"sv", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language + " with " + std::to_string(c.installed.size()) + " apps");
    VoiceWorld w;
    w.store->seedExamplesIfNeeded(
        c.language, true, [&c](const std::string& id) { return c.installed.count(id) > 0; },
        std::chrono::system_clock::now());
    w.reopen();  // what was stored, not only what is held
    const auto& actions = w.store->actions();
    ASSERT_EQ(actions.size(), c.seeded.size());
    for (size_t i = 0; i < actions.size(); ++i) {
      const auto& [phrase, aliases, targets] = c.seeded[i];
      EXPECT_EQ(actions[i].phrase, phrase);
      EXPECT_EQ(actions[i].aliases, aliases) << phrase;
      EXPECT_EQ(appTargets(actions[i]), targets) << phrase;
      EXPECT_TRUE(actions[i].enabled) << "a new user gets them switched on";
      EXPECT_TRUE(actions[i].isSeededExample);
      EXPECT_EQ(actions[i].useCount, 0);
      EXPECT_FALSE(actions[i].lastUsedAt);
    }
    EXPECT_TRUE(w.store->untouchedOffExamples().empty()) << "app examples are not built-in commands";
    EXPECT_TRUE(w.defaults.get(settings::kVoiceActionsSeeded));
  }
}

TEST(VoiceActionStore, AppExamplesAreSeededOnceAndOnlyIntoAnEmptyList) {
  const auto installed = [](const std::string& id) { return id == "com.apple.iCal" || id == "com.apple.Notes"; };
  const auto now = std::chrono::system_clock::now();
  {
    // An existing user: switched off, and after deleting them a later launch brings none back.
    VoiceWorld w;
    w.store->seedExamplesIfNeeded("sv", false, installed, now);
    ASSERT_EQ(w.phrases(w.store->actions()),
              (std::vector<std::string>{"öppna kalendern", "öppna anteckningar", "starta dagen"}));
    for (const auto& a : w.store->actions()) EXPECT_FALSE(a.enabled) << a.phrase;
    for (const auto& a : std::vector<VoiceAction>(w.store->actions())) w.store->remove(a.id);
    w.reopen();
    w.store->seedExamplesIfNeeded("sv", false, installed, now);
    EXPECT_TRUE(w.store->actions().empty());
    // The launch order: examples, then built-ins; the built-ins do not clash with the examples.
    w.store->seedBuiltInsIfNeeded("sv", false, false, now);
    EXPECT_EQ(w.store->actions().size(), 7u);
  }
  {
    // A user who already has actions gets no examples, and never later either.
    VoiceWorld w;
    w.store->add(own("sök efter {text}"));
    w.store->seedExamplesIfNeeded("sv", true, installed, now);
    EXPECT_EQ(w.store->actions().size(), 1u);
    EXPECT_TRUE(w.defaults.get(settings::kVoiceActionsSeeded));
    w.store->remove(w.store->actions().front().id);
    w.reopen();
    w.store->seedExamplesIfNeeded("sv", true, installed, now);
    EXPECT_TRUE(w.store->actions().empty());
  }
}

TEST(VoiceActionStore, ANewUserGetsThemOnAndNoIntroduction) {
  VoiceWorld w;
  w.defaults.set("voiceActionsTextSeeded", true);  // an older mark: four were offered before
  w.store->seedBuiltInsIfNeeded("en", true, false, std::chrono::system_clock::now());
  EXPECT_EQ(w.phrases(w.store->actions()),
            (std::vector<std::string>{"ask chatgpt {text}", "remind me {text}", "quit {text}"}));
  EXPECT_TRUE(w.store->actions()[0].enabled);
  EXPECT_TRUE(w.store->actions()[1].aliases.empty()) << "the English reminder has no aliases";
  EXPECT_TRUE(w.store->untouchedOffExamples().empty());
  EXPECT_FALSE(w.defaults.contains("voiceCommandsIntroPending"));
}

// The phrases of the interface's language come after the dictation language's, so a reader of
// an English interface who dictates in Swedish is offered commands in both.
TEST(VoiceActionStore, BuiltInsComeInTheDictationsAndTheInterfacesPhrases) {
  struct Case {
    std::string dictation, interface;
    std::vector<std::string> firstPhrases;  // the first phrase of each table offered, in order
    size_t count;
    std::vector<std::string> someKeys;  // recorded as offered
  };
  const std::vector<Case> cases = {
      {"sv", "en", {"anteckna {text}", "take a note {text}"}, 14, {"note", "note.en", "quitApps.en"}},
      {"sv", "en-GB", {"anteckna {text}", "take a note {text}"}, 14, {"note.en"}},
      {"en", "sv-SE", {"take a note {text}", "anteckna {text}"}, 14, {"note", "note.sv"}},
      {"no", "en", {"ta et notat {text}", "take a note {text}"}, 14, {"note", "note.en"}},
      // One table when the two agree, or with no interface language at all.
      {"en", "en", {"take a note {text}"}, 7, {"note"}},
      {"sv", "", {"anteckna {text}"}, 7, {"note"}},
      // A dictation language of no table of its own already has all three.
      {"da", "en", {"anteckna {text}", "ta et notat {text}", "take a note {text}"}, 21, {"note", "note.no", "note.en"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dictation + " / " + c.interface);
    VoiceWorld w;
    w.store->seedBuiltInsIfNeeded(c.dictation, true, false, std::chrono::system_clock::now(), c.interface);
    const auto phrases = w.phrases(w.store->actions());
    ASSERT_EQ(phrases.size(), c.count);
    for (size_t i = 0; i < c.firstPhrases.size(); ++i) EXPECT_EQ(phrases[i * 7], c.firstPhrases[i]);
    const auto seeded = w.defaults.value("voiceActionsBuiltInsSeeded");
    ASSERT_TRUE(seeded && seeded->is_array());
    for (const auto& key : c.someKeys) EXPECT_NE(std::find(seeded->begin(), seeded->end(), key), seeded->end()) << key;
    // Offered once: the next launch adds nothing.
    w.reopen();
    w.store->seedBuiltInsIfNeeded(c.dictation, true, false, std::chrono::system_clock::now(), c.interface);
    EXPECT_EQ(w.store->actions().size(), c.count);
  }
}

// A user of a version that offered the commands in one language only: the other language's come
// on top, switched off, and nothing the user has or removed changes.
TEST(VoiceActionStore, AnEarlierUsersCommandsGainTheInterfacesPhrasesAndKeepTheirOwn) {
  VoiceWorld w;
  const auto now = std::chrono::system_clock::now();
  w.store->seedBuiltInsIfNeeded("sv", false, false, now);
  // What such a version left behind: plain keys only.
  w.defaults.remove("voiceActionsBuiltInsOffered");
  w.defaults.set("voiceCommandsIntroPending", false);
  auto before = w.store->actions();
  ASSERT_EQ(before.size(), 7u);
  // The user removed the Claude command and switched the note command on.
  const auto claude = std::find_if(before.begin(), before.end(),
                                   [](const VoiceAction& a) { return a.phrase == "fråga claude {text}"; });
  ASSERT_NE(claude, before.end());
  w.store->remove(claude->id);
  w.store->toggle(before.front().id);
  before = w.store->actions();

  w.reopen();
  w.store->seedBuiltInsIfNeeded("sv", false, false, now, "en");
  const auto& after = w.store->actions();
  ASSERT_EQ(after.size(), 6u + 6u);
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i].id, before[i].id);
    EXPECT_EQ(after[i].phrase, before[i].phrase);
    EXPECT_EQ(after[i].enabled, before[i].enabled);
  }
  EXPECT_EQ(w.phrases(std::vector<VoiceAction>(after.begin() + 6, after.end())),
            (std::vector<std::string>{"take a note {text}", "show my notes", "search for {text}", "ask chatgpt {text}",
                                      "remind me {text}", "quit {text}"}))
      << "a command the user removed is not offered again in another language";
  for (size_t i = 6; i < after.size(); ++i) EXPECT_FALSE(after[i].enabled);
  EXPECT_TRUE(w.defaults.boolValue("voiceCommandsIntroPending", false));

  // Once recorded per language, a later launch offers nothing more.
  w.reopen();
  w.store->seedBuiltInsIfNeeded("sv", false, false, now, "en");
  EXPECT_EQ(w.store->actions().size(), 12u);
}

// Taking up another dictation language later offers its commands; coming back offers nothing.
TEST(VoiceActionStore, ALaterDictationLanguageGetsItsCommandsOnce) {
  VoiceWorld w;
  const auto now = std::chrono::system_clock::now();
  w.store->seedBuiltInsIfNeeded("sv", true, false, now, "sv");
  ASSERT_EQ(w.store->actions().size(), 7u);
  w.store->seedBuiltInsIfNeeded("no", true, false, now, "sv");
  ASSERT_EQ(w.store->actions().size(), 14u);
  EXPECT_EQ(w.store->actions()[7].phrase, "ta et notat {text}");
  w.store->seedBuiltInsIfNeeded("sv", true, false, now, "sv");
  w.store->seedBuiltInsIfNeeded("no", true, false, now, "sv");
  EXPECT_EQ(w.store->actions().size(), 14u);
}

// The launch seeds the phrases of the language Dorvu started with; the guide's language step
// then chooses. A new user's untouched list follows the choice at once: the chosen language's
// phrases (and the interface's) switched on, the others off, the app examples with them.
TEST(VoiceActionStore, TheChosenLanguagesPhrasesAreSwitchedOnWhenItIsChosen) {
  struct Case {
    std::string launch, interface, chosen;
    std::vector<std::string> on, off;  // phrases that must be on, and off, afterwards
  };
  const std::vector<Case> cases = {
      // C.UTF-8: Swedish dictation at launch under an English interface.
      {"sv",
       "en",
       "en",
       {"take a note {text}", "open calendar", "start my day"},
       {"anteckna {text}", "öppna kalendern", "starta dagen"}},
      {"sv",
       "en",
       "no",
       {"ta et notat {text}", "åpne kalenderen", "take a note {text}", "open calendar"},
       {"anteckna {text}", "öppna kalendern"}},
      // A Swedish desktop: the interface's Swedish stays on beside the chosen English.
      {"sv", "sv", "en", {"take a note {text}", "anteckna {text}", "open calendar", "öppna kalendern"}, {}},
      {"sv", "sv", "sv", {"anteckna {text}", "öppna kalendern"}, {"take a note {text}"}},
      // A language of no table of its own: all three tables.
      {"sv", "en", "da", {"anteckna {text}", "ta et notat {text}", "take a note {text}"}, {}},
  };
  const auto installed = [](const std::string& id) { return id == "com.apple.iCal"; };
  const auto now = std::chrono::system_clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.launch + " / " + c.interface + " -> " + c.chosen);
    VoiceWorld w;
    w.store->seedExamplesIfNeeded(c.launch, true, installed, now, c.interface);
    w.store->seedBuiltInsIfNeeded(c.launch, true, false, now, c.interface);
    w.store->followChosenLanguage(c.chosen, true, false, installed, now, c.interface);
    w.reopen();
    auto state = [&](const std::string& phrase) -> std::optional<bool> {
      for (const auto& a : w.store->actions())
        if (a.phrase == phrase) return a.enabled;
      return std::nullopt;
    };
    for (const auto& p : c.on) EXPECT_EQ(state(p), std::optional<bool>(true)) << p;
    for (const auto& p : c.off) EXPECT_NE(state(p), std::optional<bool>(true)) << p;
    std::set<std::string> phrases;
    for (const auto& a : w.store->actions()) EXPECT_TRUE(phrases.insert(a.phrase).second) << "twice: " << a.phrase;
  }
}

// What the user switched keeps its state, and a user who finished the guide gets the chosen
// language's phrases switched off, beside an unchanged list.
TEST(VoiceActionStore, AChosenLanguageLeavesTheUsersOwnSwitchesAlone) {
  const auto now = std::chrono::system_clock::now();
  VoiceWorld w;
  w.store->seedBuiltInsIfNeeded("sv", true, false, now, "en");
  const auto note = std::find_if(w.store->actions().begin(), w.store->actions().end(),
                                 [](const VoiceAction& a) { return a.phrase == "anteckna {text}"; });
  ASSERT_NE(note, w.store->actions().end());
  w.store->toggle(note->id);
  w.store->toggle(note->id);  // switched off and on again: the user wants it
  w.store->followChosenLanguage("en", true, false, {}, now, "en");
  for (const auto& a : w.store->actions()) {
    if (a.phrase == "anteckna {text}") {
      EXPECT_TRUE(a.enabled);
    }
    if (a.phrase == "visa mina anteckningar") {
      EXPECT_FALSE(a.enabled);
    }
  }

  VoiceWorld later;
  later.store->seedBuiltInsIfNeeded("sv", false, false, now, "sv");
  const auto before = later.store->actions();
  later.store->followChosenLanguage("no", false, false, {}, now, "sv");
  const auto& after = later.store->actions();
  ASSERT_EQ(after.size(), before.size() + 7);
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].enabled, before[i].enabled);
  for (size_t i = before.size(); i < after.size(); ++i) EXPECT_FALSE(after[i].enabled);
  EXPECT_EQ(after[before.size()].phrase, "ta et notat {text}");
}

TEST(VoiceActionStore, AppExamplesComeInTheInterfacesPhrasesToo) {
  const auto installed = [](const std::string& id) { return id == "com.apple.iCal"; };
  VoiceWorld w;
  w.store->seedExamplesIfNeeded("sv", true, installed, std::chrono::system_clock::now(), "en-US");
  EXPECT_EQ(w.phrases(w.store->actions()),
            (std::vector<std::string>{"öppna kalendern", "starta dagen", "open calendar", "start my day"}));
  // A language of no table of its own takes the English examples: the English interface adds none.
  VoiceWorld other;
  other.store->seedExamplesIfNeeded("da", true, installed, std::chrono::system_clock::now(), "en");
  EXPECT_EQ(other.phrases(other.store->actions()), (std::vector<std::string>{"open calendar", "start my day"}));
}

TEST(VoiceActionStore, StoredRecordsRoundTripAndBadDataLosesNothing) {
  VoiceWorld w;
  VoiceAction a = own("öppna kalendern");
  a.aliases = {"kalendern"};
  a.lastUsedAt = 12.5;
  a.useCount = 3;
  w.store->add(a);
  w.reopen();
  ASSERT_EQ(w.store->actions().size(), 1u);
  EXPECT_EQ(w.store->actions()[0].id, a.id);
  EXPECT_EQ(w.store->actions()[0].aliases, a.aliases);
  EXPECT_EQ(w.store->actions()[0].targets, a.targets);
  EXPECT_EQ(w.store->actions()[0].lastUsedAt, 12.5);
  EXPECT_EQ(w.store->actions()[0].useCount, 3);
}

// The keys other than the list itself that begin with the list's set-aside name.
std::vector<std::string> setAsideKeys(const UserDefaults& d) {
  std::vector<std::string> out;
  for (const auto& k : d.keys())
    if (k.starts_with(std::string(VoiceActionStore::kActionsKey) + ".unreadable-")) out.push_back(k);
  return out;
}

TEST(VoiceActionStore, UnreadableRecordsAreSetAsideAndTheReadableOnesKept) {
  const VoiceAction good = own("öppna kalendern");
  const std::string goodText = good.toJSON().dump();
  const std::string other = Uuid::random().str();
  struct Case {
    std::string stored;
    size_t readable;
  };
  const std::vector<Case> cases = {
      {"{}", 0},
      {"not json", 0},
      {std::string(200000, '['), 0},
      // Nested past the bound though well formed: refused unread, the list kept aside whole.
      {"[" + goodText + ",{\"deep\":" + std::string(100, '[') + std::string(100, ']') + "}]", 0},
      {"[" + goodText + ",{\"phrase\":\"x\"}]", 1},
      {"[{\"id\":\"nope\",\"phrase\":\"x\"}," + goodText + "]", 1},
      {"[" + goodText + ",{\"id\":\"" + other + "\",\"phrase\":7}]", 1},
      {"[" + goodText + ",{\"id\":\"" + other + "\",\"phrase\":\"x\",\"enabled\":\"yes\"}]", 1},
      {"[" + goodText + ",{\"id\":\"" + other + "\",\"phrase\":\"x\",\"useCount\":1.5}]", 1},
      {"[" + goodText + ",42]", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.substr(0, 120));
    test::TempDir dir;
    UserDefaults defaults{dir / "settings.json", {}};
    const std::vector<uint8_t> bytes(c.stored.begin(), c.stored.end());
    defaults.setData(VoiceActionStore::kActionsKey, bytes);
    std::vector<std::string> warnings;
    VoiceActionStore store(defaults, [&](LogLevel level, const std::string& line) {
      if (level == LogLevel::Warn) warnings.push_back(line);
    });
    ASSERT_EQ(store.actions().size(), c.readable);
    if (c.readable) {
      EXPECT_EQ(store.actions()[0].id, good.id);
    }
    ASSERT_EQ(warnings.size(), 1u);
    const auto aside = setAsideKeys(defaults);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_NE(warnings[0].find(aside[0]), std::string::npos);
    EXPECT_EQ(defaults.data(aside[0]), bytes);
    // The next change saves what was read, and the whole stored list stays set aside.
    store.add(own("visa vädret"));
    EXPECT_EQ(defaults.data(aside[0]), bytes);
    VoiceActionStore again(defaults);
    EXPECT_EQ(again.actions().size(), c.readable + 1);
    EXPECT_EQ(setAsideKeys(defaults).size(), 1u);
  }
}

// The stored list cut short, with bytes changed, or a value under the key that is not bytes at
// all: kept whole under a key of its own and logged, and the next change writes beside it.
TEST(VoiceActionStore, EveryDamagedFormOfTheListIsSetAsideAndNeverWrittenOver) {
  nlohmann::json list = nlohmann::json::array({own("öppna kalendern").toJSON(), own("visa vädret").toJSON()});
  const std::string text = list.dump();
  struct Case {
    std::string name;
    nlohmann::json value;       // put under the key as it is
    std::vector<uint8_t> kept;  // what the set-aside copy holds
  };
  std::vector<Case> cases;
  for (const test::Damage d : test::bytesDamages()) {
    const auto bytes = test::damagedBytes({text.begin(), text.end()}, d);
    test::TempDir scratch;
    UserDefaults encoder{scratch / "settings.json", {}};
    encoder.setData("k", bytes);
    cases.push_back({test::damageName(d), *encoder.value("k"), bytes});
  }
  for (const auto& [name, value] : test::notDataValues()) cases.push_back({name, value, test::jsonTextBytes(value)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    UserDefaults defaults{dir / "settings.json", {}};
    defaults.set(VoiceActionStore::kActionsKey, c.value);
    std::vector<std::string> warnings;
    VoiceActionStore store(defaults, [&](LogLevel level, const std::string& line) {
      if (level == LogLevel::Warn) warnings.push_back(line);
    });
    EXPECT_TRUE(store.actions().empty());
    const auto aside = setAsideKeys(defaults);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(defaults.data(aside[0]), c.kept);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(aside[0]), std::string::npos);
    store.add(own("spela musik"));
    EXPECT_EQ(defaults.data(aside[0]), c.kept);
    VoiceActionStore again(defaults);
    ASSERT_EQ(again.actions().size(), 1u);
    EXPECT_EQ(again.actions()[0].phrase, "spela musik");
    EXPECT_EQ(setAsideKeys(defaults), aside);
  }
}

TEST(VoiceActionStore, ConflictsNeedTheSameWordsAndTheSameSlot) {
  VoiceWorld w;
  auto search = own("sök efter {text}");
  search.aliases = {"googla {text}", "   "};
  auto calendar = own("öppna kalendern");
  w.store->add(search);
  w.store->add(calendar);
  struct Case {
    const char* phrase;
    std::optional<Uuid> expected;
  };
  for (const Case& c : {Case{"Sök efter {TEXT}", search.id},
                        {"googla {text}", search.id},
                        {"googla", std::nullopt},
                        {"sök efter", std::nullopt},
                        {"öppna kalendern", calendar.id},
                        {"öppna kalendern {text}", std::nullopt},
                        {"{text} öppna", std::nullopt}}) {
    SCOPED_TRACE(c.phrase);
    const auto hit = w.store->conflict(c.phrase, std::nullopt);
    EXPECT_EQ(hit ? std::optional<Uuid>(hit->id) : std::nullopt, c.expected);
  }
  EXPECT_EQ(w.store->conflict("googla {text}", search.id), std::nullopt) << "the excluded action never conflicts";
}

TEST(VoiceActionStore, DeletingRemovesEveryActionWithTheIdAndSavesEvenWhenNoneHasIt) {
  VoiceWorld w;
  const VoiceAction twice = own("öppna mejlen");
  const VoiceAction kept = own("öppna kalendern");
  w.store->add(twice);
  w.store->add(kept);
  w.store->add(twice);
  int saves = 0;
  const auto observer = w.store->observe([&saves] { ++saves; });
  w.store->remove(twice.id);
  EXPECT_EQ(w.phrases(w.store->actions()), std::vector<std::string>{"öppna kalendern"});
  EXPECT_EQ(saves, 1);
  w.store->remove(Uuid::random());
  EXPECT_EQ(saves, 2) << "an unknown id still saves the list as it is";
  w.store->removeObserver(observer);
  w.reopen();
  EXPECT_EQ(w.phrases(w.store->actions()), std::vector<std::string>{"öppna kalendern"});
}

TEST(VoiceActionStore, AnEditedExampleStaysOneOnlyWithItsTargetsUnchanged) {
  VoiceWorld w;
  w.store->seedBuiltInsIfNeeded("sv", true, false, std::chrono::system_clock::now());
  ASSERT_FALSE(w.store->actions().empty());
  int told = 0;
  const auto observer = w.store->observe([&told] { ++told; });
  auto example = w.store->actions().front();
  example.phrase = "skriv ner {text}";
  example.isSeededExample = false;  // the sheet always hands over an own action
  w.store->update(example);
  EXPECT_TRUE(w.store->actions().front().isSeededExample);
  EXPECT_EQ(w.store->actions().front().phrase, "skriv ner {text}");
  example.targets = nlohmann::json::array({{{"type", "webSearch"}}});
  w.store->update(example);
  EXPECT_FALSE(w.store->actions().front().isSeededExample);
  auto stranger = own("okänd");
  w.store->update(stranger);
  EXPECT_EQ(told, 2) << "an unknown id changes and saves nothing";
  EXPECT_EQ(std::ranges::count_if(w.store->actions(), [](const VoiceAction& a) { return !a.isSeededExample; }), 1)
      << "the example became the user's own; the stranger was not added";
  w.reopen();
  EXPECT_EQ(w.store->actions().front().phrase, "skriv ner {text}");
  w.store->removeObserver(observer);
}

TEST(VoiceActionStore, TurningOnTheUntouchedExamplesSavesOnceAndMarksNothing) {
  VoiceWorld w;
  w.store->seedBuiltInsIfNeeded("sv", false, true, std::chrono::system_clock::now());
  const auto untouched = w.store->untouchedOffExamples();
  ASSERT_GT(untouched.size(), 8u);
  w.store->toggle(untouched[0].id);  // the user switched this one: it is theirs to decide
  w.store->toggle(untouched[0].id);
  int told = 0;
  const auto observer = w.store->observe([&told] { ++told; });
  w.store->turnOnUntouchedExamples();
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(w.store->untouchedOffExamples().empty());
  for (const auto& a : w.store->actions()) EXPECT_EQ(a.enabled, a.id != untouched[0].id) << a.phrase;
  w.store->turnOnUntouchedExamples();
  EXPECT_EQ(told, 1) << "nothing left: no save";
  w.store->removeObserver(observer);
  w.store->add(own("efteråt"));
  EXPECT_EQ(told, 1) << "a removed observer hears nothing";
  w.reopen();
  EXPECT_TRUE(w.store->untouchedOffExamples().empty());
}

// A voice action made while the disk of the settings is full is kept for the run and reaches the
// settings file once there is room and the board retries.
TEST(VoiceActionStore, AnActionMadeOnAFullDiskIsWrittenWhenThereIsRoom) {
  test::SmallDisk disk;
  DORVU_NEEDS_SMALL_DISK(disk);
  test::DrivenBoard board;
  UserDefaults defaults(disk / "settings.json", {}, board.board);
  VoiceActionStore store(defaults);
  store.add(own("search the web for"));
  disk.fill();
  store.add(own("look it up " + std::string(20000, 'x')));
  EXPECT_EQ(store.actions().size(), 2u);
  auto onDisk = [&] {
    UnsavedChanges other;
    UserDefaults read(disk / "settings.json", {}, other);
    return VoiceActionStore(read).actions().size();
  };
  EXPECT_EQ(onDisk(), 1u);
  EXPECT_EQ(board.board.pending(), (std::vector<UnsavedChanges::Pending>{{"your settings", "The disk is full"}}));
  disk.free();
  board.retriesRun();
  EXPECT_EQ(onDisk(), 2u);
}

}  // namespace
}  // namespace dorvu
