#include <gtest/gtest.h>

#include "platform/user_defaults.h"
#include "storage/voice_action_store.h"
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

  const std::vector<std::string> bad = {
      "{}", "[{\"phrase\":\"x\"}]", "[{\"id\":\"nope\",\"phrase\":\"x\"}]",
      "[{\"id\":\"" + a.id.str() + "\",\"phrase\":\"x\",\"enabled\":\"yes\"}]"};
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    w.defaults.setData(VoiceActionStore::kActionsKey, std::vector<uint8_t>(text.begin(), text.end()));
    w.reopen();
    EXPECT_TRUE(w.store->actions().empty());
    // The stored data stays as it was until the next save.
    EXPECT_EQ(*w.defaults.data(VoiceActionStore::kActionsKey), std::vector<uint8_t>(text.begin(), text.end()));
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
  for (const Case& c : {Case{"Sök efter {TEXT}", search.id}, {"googla {text}", search.id}, {"googla", std::nullopt},
                        {"sök efter", std::nullopt}, {"öppna kalendern", calendar.id},
                        {"öppna kalendern {text}", std::nullopt}, {"{text} öppna", std::nullopt}}) {
    SCOPED_TRACE(c.phrase);
    const auto hit = w.store->conflict(c.phrase, std::nullopt);
    EXPECT_EQ(hit ? std::optional<Uuid>(hit->id) : std::nullopt, c.expected);
  }
  EXPECT_EQ(w.store->conflict("googla {text}", search.id), std::nullopt) << "the excluded action never conflicts";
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
  EXPECT_EQ(w.store->ownActionCount(), 1u);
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

}  // namespace
}  // namespace dorvu
