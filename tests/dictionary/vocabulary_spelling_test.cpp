/*
 * Covers the path from a dictation language to a stored verdict on whether a word is unfamiliar.
 * checkLanguages turns the language and the user's preferences into a list, probe words show
 * whether the checker answers for that list, and isUnfamiliar then asks about the word itself. The
 * ledger tests run this path over records through classifyUnfamiliar, for a whole pass, and
 * confirmedVerdict, for one word. The fake checker counts its calls, so some tests also fix how
 * often it is asked.
 */
#include "dictionary/vocabulary_spelling.h"

#include <gtest/gtest.h>

#include "dictionary/vocabulary_fixture.h"
#include "platform/spelling/fake_spell_checker.h"

namespace dorvu {
namespace {

using test::at;
using test::candidate;
using Langs = std::vector<std::string>;

// Swedish and English word lists that know their probe words and a few everyday words.
platform::FakeSpellChecker answeringChecker() {
  // Holds both probe words, "och" and "the", without which a pass would give no verdicts.
  // "Kubernetes" sits in the Swedish list so that one technical term counts as known.
  return platform::FakeSpellChecker({{"sv", {"och", "hus", "Kubernetes"}}, {"en", {"the", "house"}}});
}

}  // namespace

TEST(VocabularySpellingTest, LanguagesForADictationLanguage) {
  struct Case {
    std::string dictation;
    Langs preferred;
    Langs languages;
  };
  // A named language sets the preferences aside and is matched without regard to case; "no" and
  // "nn" become "nb". "auto" or an empty language takes the first two preferences instead. "en" is
  // added at the end unless that exact code is there: "en_GB" does not stand for it, so {"en_GB",
  // "sv", "de"} gives en_GB, sv, en.
  const Case cases[] = {
      {"sv", {"de"}, {"sv", "en"}},
      {"SV", {}, {"sv", "en"}},
      {"nn", {}, {"nb", "en"}},
      {"no", {}, {"nb", "en"}},
      {"NB", {}, {"nb", "en"}},
      {"en", {"sv"}, {"en"}},
      {"pl", {}, {"pl", "en"}},
      {"auto", {"en_GB", "sv", "de"}, {"en_GB", "sv", "en"}},
      {"AUTO", {"en", "sv", "de"}, {"en", "sv"}},
      {"", {"de"}, {"de", "en"}},
      {"auto", {}, {"en"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dictation);
    EXPECT_EQ(VocabularySpelling::checkLanguages(c.dictation, c.preferred), c.languages);
  }
}

TEST(VocabularySpellingTest, ProbeWordsByTwoLetterPrefix) {
  EXPECT_EQ(VocabularySpelling::probeWord("sv"), "och");
  EXPECT_EQ(VocabularySpelling::probeWord("en_GB"), "the");
  EXPECT_EQ(VocabularySpelling::probeWord("nb"), "og");
  EXPECT_EQ(VocabularySpelling::probeWord("fi"), "ja");
  EXPECT_EQ(VocabularySpelling::probeWord("pl"), std::nullopt);
  EXPECT_EQ(VocabularySpelling::probeWord("e"), std::nullopt);
}

TEST(VocabularySpellingTest, CheckerAnswersOnlyWhenEveryProbedLanguageKnowsItsProbeWord) {
  struct Case {
    const char* name;
    std::map<std::string, std::set<std::string>> words;
    Langs languages;
    bool answers;
  };
  // A language that has a probe word but no dictionary fails the check, while one without a probe
  // word, such as Polish, is passed over. An empty list has nothing to fail and counts as
  // answering. The "en_GB" case beside an empty "en" list shows that the regional dictionary is
  // enough by itself.
  const Case cases[] = {
      {"bothKnown", {{"sv", {"och"}}, {"en", {"the"}}}, {"sv", "en"}, true},
      {"swedishFlagsProbe", {{"sv", {}}, {"en", {"the"}}}, {"sv", "en"}, false},
      {"noSwedishDictionary", {{"en", {"the"}}}, {"sv", "en"}, false},
      {"polishNotProbed", {{"en", {"the"}}}, {"pl", "en"}, true},
      {"regionalAskedInFull", {{"en_GB", {"the"}}, {"en", {}}}, {"en_GB"}, true},
      {"regionalFallsBackToBase", {{"en", {"the"}}}, {"en_GB", "en"}, true},
      {"emptyList", {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakeSpellChecker checker(c.words);
    VocabularySpelling spelling(checker, [] { return Langs{}; });
    EXPECT_EQ(spelling.spellCheckerAnswers(c.languages), c.answers);
  }
}

TEST(VocabularySpellingTest, WordIsUnfamiliarOnlyWhenEveryLanguageFlagsIt) {
  auto checker = answeringChecker();
  VocabularySpelling spelling(checker, [] { return Langs{}; });
  EXPECT_FALSE(spelling.isUnfamiliar("hus", {"sv", "en"}));
  EXPECT_FALSE(spelling.isUnfamiliar("house", {"sv", "en"}));
  EXPECT_TRUE(spelling.isUnfamiliar("Grafana", {"sv", "en"}));
  EXPECT_TRUE(spelling.isUnfamiliar("hus", {"en"}));
  // No language flags the word here, yet none accepts it either, so it counts as unfamiliar.
  EXPECT_TRUE(spelling.isUnfamiliar("house", {}));
  EXPECT_TRUE(spelling.isUnfamiliar("house", {"pl"}));  // no dictionary, no answer
}

TEST(VocabularySpellingTest, PreferredLanguagesFromTheLocale) {
  struct Case {
    std::string languageList, locale;
    Langs languages;
  };
  // Entries of the language list come before the locale. Encodings and "@" modifiers do not count
  // when repeats are dropped, so "de_DE@euro:de_DE" with "de_DE.UTF-8" gives a single "de_DE",
  // while "nb" and "nb_NO" both stay. "C", "POSIX" and empty entries name no language.
  const Case cases[] = {
      {"", "sv_SE.UTF-8", {"sv_SE"}},
      {"sv:en_GB", "C.UTF-8", {"sv", "en_GB"}},
      {"de_DE@euro:de_DE", "de_DE.UTF-8", {"de_DE"}},
      {"", "C", {}},
      {"::", "POSIX", {}},
      {"nb", "nb_NO.UTF-8", {"nb", "nb_NO"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.languageList + "|" + c.locale);
    EXPECT_EQ(preferredLanguagesFromLocale(c.languageList, c.locale), c.languages);
  }
}

TEST(VocabularySpellingTest, PassGivesVerdictsToFrequentRecordsOnly) {
  test::LedgerFixture f;
  // The counts of a record's spellings add up: "kubernetes" reaches 6 from 3 and 3 and passes,
  // "prometheus" stays at 4. Here kafka already has a verdict, and hus is rejected in spite of its
  // count of 9.
  f.writeLedgerFile(f.file(), {
                                  {"grafana", candidate({{"Grafana", 5}}, at(1))},
                                  {"kubernetes", candidate({{"Kubernetes", 3}, {"kubernetes", 3}}, at(1))},
                                  {"prometheus", candidate({{"Prometheus", 4}}, at(1))},
                                  {"kafka", candidate({{"Kafka", 7}}, at(1), false, true)},
                                  {"hus", candidate({{"hus", 9}}, at(1), true)},
                              });
  auto l = f.open();
  auto checker = answeringChecker();
  VocabularySpelling spelling(checker, [] { return Langs{"de"}; });

  // Three records pass the threshold: grafana, kubernetes and kafka. Two are unfamiliar, kafka
  // among them through the verdict it already had.
  EXPECT_EQ(l->classifyUnfamiliar("sv", spelling), std::make_pair(3, 2));
  const auto& c = l->candidates();
  EXPECT_EQ(c.at("grafana").unknownWord, std::optional<bool>(true));
  EXPECT_EQ(c.at("kubernetes").unknownWord, std::optional<bool>(false));  // asked as "Kubernetes"
  EXPECT_EQ(c.at("prometheus").unknownWord, std::nullopt);                // below the threshold
  EXPECT_EQ(c.at("kafka").unknownWord, std::optional<bool>(true));        // kept, not asked again
  EXPECT_EQ(c.at("hus").unknownWord, std::nullopt);                       // rejected
  // Probes: "och" in sv and "the" in en; then Grafana in both, Kubernetes found in sv.
  EXPECT_EQ(checker.calls(), 5);
  EXPECT_NE(f.logText().find("INFO VocabularyCandidates: 3 words past threshold, 2 unfamiliar to "
                             "the spell checker (languages: sv,en)"),
            std::string::npos);
  f.settle(*l);
  EXPECT_EQ(f.stored(), l->candidates());

  // Pruning then forgets the word the checker knows.
  l->prune(at(2));
  EXPECT_FALSE(l->candidates().contains("kubernetes"));
}

TEST(VocabularySpellingTest, PassWithOneRecordUsesTheSingularAndWritesEvenWithoutChange) {
  test::LedgerFixture f;
  f.writeLedgerFile(f.file(), {{"kafka", candidate({{"Kafka", 7}}, at(1), false, false)}});
  auto l = f.open();
  // The file goes after loading, so finding it at the end proves that the pass wrote it, although
  // the one verdict was already there.
  std::filesystem::remove(f.file());
  auto checker = answeringChecker();
  VocabularySpelling spelling(checker, [] { return Langs{}; });
  EXPECT_EQ(l->classifyUnfamiliar("en", spelling), std::make_pair(1, 0));
  EXPECT_NE(f.logText().find("INFO VocabularyCandidates: 1 word past threshold, 0 unfamiliar to the "
                             "spell checker (languages: en)"),
            std::string::npos);
  f.settle(*l);
  EXPECT_TRUE(std::filesystem::exists(f.file()));
}

TEST(VocabularySpellingTest, PassWithNothingPastTheThresholdLogsAndWritesNothing) {
  test::LedgerFixture f;
  auto l = f.open();
  l->record("Grafana", {}, false);
  auto checker = answeringChecker();
  VocabularySpelling spelling(checker, [] { return Langs{}; });
  EXPECT_EQ(l->classifyUnfamiliar("sv", spelling), std::make_pair(0, 0));
  f.settle(*l);
  EXPECT_FALSE(std::filesystem::exists(f.file()));
  EXPECT_EQ(f.logText(), "");
}

TEST(VocabularySpellingTest, PassGivesNoVerdictsWhenTheCheckerDoesNotAnswer) {
  test::LedgerFixture f;
  auto l = f.open();
  // Six uses put the word past the threshold, so the missing verdict comes from the failed probe
  // and not from a low count.
  for (int i = 0; i < 6; ++i) l->record("Grafana", {}, false);
  // "auto" with Danish preferred: the Danish list does not know its probe word.
  platform::FakeSpellChecker checker({{"da", {}}, {"en", {"the"}}});
  VocabularySpelling spelling(checker, [] { return Langs{"da"}; });
  // Gives 0 and 0 although a word is past the threshold: a pass that cannot judge counts nothing
  // and writes no file.
  EXPECT_EQ(l->classifyUnfamiliar("auto", spelling), std::make_pair(0, 0));
  EXPECT_EQ(l->candidates().at("grafana").unknownWord, std::nullopt);
  EXPECT_NE(f.logText().find("WARN VocabularyCandidates: spelling checker not answering "
                             "(languages: da,en), no verdicts"),
            std::string::npos);
  f.settle(*l);
  EXPECT_FALSE(std::filesystem::exists(f.file()));
}

// The prompt step's view of a suggested word: a "known" verdict is final, an "unfamiliar" one
// is asked again once per run, and a word without a verdict is asked and given one.
TEST(VocabularySpellingTest, ConfirmedVerdictAsksTheCheckerOnlyWhenNeeded) {
  struct Case {
    const char* name;
    std::optional<bool> stored;
    bool askedBefore;
    bool checkerKnowsWord;
    std::optional<bool> verdict;
    int checkerCalls;  // probes "och" and "the", then the word in sv and en
  };
  // Where no call is expected, the checker would contradict the stored verdict, which shows that
  // the stored one was used. Asking costs two probes plus one call per language until one accepts
  // the word: "Grafana" known in Swedish makes 3, because English is not asked, and unknown makes
  // 4.
  const Case cases[] = {
      {"knownIsFinal", false, false, false, false, 0},
      {"unfamiliarConfirmedThisRun", true, true, true, true, 0},
      {"unfamiliarAskedAgain", true, false, false, true, 4},
      {"unfamiliarNowKnown", true, false, true, false, 3},
      {"noVerdictAsked", std::nullopt, false, false, true, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LedgerFixture f;
    f.writeLedgerFile(f.file(), {{"grafana", candidate({{"Grafana", 6}}, at(1), false, c.stored)}});
    auto l = f.open();
    // Keyed like the ledger, by "grafana", not by the spelling "Grafana" that the checker is asked
    // about.
    if (c.askedBefore) l->askedThisLaunch().insert("grafana");
    std::set<std::string> swedish = {"och"};
    if (c.checkerKnowsWord) swedish.insert("Grafana");
    platform::FakeSpellChecker checker({{"sv", swedish}, {"en", {"the"}}});
    VocabularySpelling spelling(checker, [] { return Langs{}; });

    EXPECT_EQ(l->confirmedVerdict("grafana", "sv", spelling), c.verdict);
    EXPECT_EQ(checker.calls(), c.checkerCalls);
    EXPECT_EQ(l->candidates().at("grafana").unknownWord, c.verdict);
    // Asking marks the word for this run; a final "known" verdict gets by without the mark.
    EXPECT_EQ(l->askedThisLaunch().contains("grafana"), c.askedBefore || c.checkerCalls > 0);
    f.settle(*l);
    EXPECT_EQ(f.stored()->at("grafana").unknownWord, c.verdict);
  }
}

TEST(VocabularySpellingTest, ConfirmedVerdictLeavesTheWordOutWhileTheCheckerDoesNotAnswer) {
  test::LedgerFixture f;
  auto l = f.open();
  for (int i = 0; i < 5; ++i) l->record("Grafana", {}, false);
  platform::FakeSpellChecker checker({{"sv", {}}, {"en", {"the"}}});
  VocabularySpelling spelling(checker, [] { return Langs{}; });
  EXPECT_EQ(l->confirmedVerdict("grafana", "sv", spelling), std::nullopt);
  EXPECT_EQ(l->candidates().at("grafana").unknownWord, std::nullopt);
  // Not marked as asked, so the failed attempt does not pass for a confirmation later in the run.
  EXPECT_TRUE(l->askedThisLaunch().empty());
  EXPECT_EQ(l->confirmedVerdict("missing", "sv", spelling), std::nullopt);
}

// The installed Hunspell dictionaries, as the application uses them.
TEST(VocabularySpellingTest, HunspellDictionariesGiveVerdicts) {
  // Runs against the machine's own dictionaries and is skipped where one of the three is absent,
  // as the verdicts below depend on them.
  platform::HunspellSpellChecker checker;
  const auto available = checker.availableLanguages();
  for (const char* needed : {"sv", "en", "nb"})
    if (std::find(available.begin(), available.end(), needed) == available.end())
      GTEST_SKIP() << "no Hunspell dictionary for " << needed;
  VocabularySpelling spelling(checker, [] { return Langs{"en_US", "sv_SE"}; });

  const auto languages = VocabularySpelling::checkLanguages("auto", spelling.userPreferredLanguages());
  EXPECT_EQ(languages, (Langs{"en_US", "sv_SE", "en"}));
  EXPECT_TRUE(spelling.spellCheckerAnswers(languages));
  EXPECT_TRUE(spelling.spellCheckerAnswers(VocabularySpelling::checkLanguages("no", {})));
  EXPECT_FALSE(spelling.isUnfamiliar("house", languages));
  EXPECT_FALSE(spelling.isUnfamiliar("sm\u00F6rg\u00E5s", languages));
  EXPECT_TRUE(spelling.isUnfamiliar("Zorvexillium", languages));
  // The same word passed above with Swedish on the list; with English alone it is flagged.
  EXPECT_TRUE(spelling.isUnfamiliar("sm\u00F6rg\u00E5s", {"en"}));
}

}  // namespace dorvu
