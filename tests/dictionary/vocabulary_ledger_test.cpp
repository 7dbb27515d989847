/*
 * Pins down the counting rules of the vocabulary ledger in memory: how text is cut into words, how
 * words gather under a lower-cased key, and when a record is suggested, rejected or pruned. The
 * two word tests need no ledger; the others drive one from LedgerFixture, whose hand-set clock
 * gives each record its lastSeen. Saves run as queued file work, so a test calls settle before it
 * looks at the file or compares it with candidates(). Deleting the file between steps is how a
 * test shows that a later call did, or did not, write.
 */
#include "dictionary/vocabulary_ledger.h"

#include <gtest/gtest.h>

#include "dictionary/dictionary_store.h"
#include "dictionary/ledger_suggestions.h"
#include "dictionary/vocabulary_fixture.h"

namespace dorvu {
namespace {

using test::at;
using test::candidate;
using test::kDay;
using Words = std::vector<std::string>;

HistoryEntry historyEntry(std::string id, std::string cleanText) {
  HistoryEntry e;
  e.id = std::move(id);
  e.timestamp = at(0);
  e.cleanText = std::move(cleanText);
  return e;
}

}  // namespace

TEST(VocabularyWordsTest, ExtractsWordsAsDictated) {
  struct Case {
    std::string_view text;
    Words words;
  };
  // Four characters is the least a word may have: "data" and "defg" stay, while "dog" and the "to"
  // of the path go. Hyphens and apostrophes are kept inside a word but stripped from its ends
  // before the length is measured, so "'tis" counts as three.
  const Case cases[] = {
      {"Kubernetes kubernetes", {"Kubernetes", "kubernetes"}},
      {"e-mail", {"e-mail"}},
      {"don\u2019t", {"don\u2019t"}},
      {"it's", {"it's"}},
      {"'tis", {}},  // stripped to three characters
      {"--", {}},
      {"--data--", {"data"}},
      {"\u2019quoted\u2019", {"quoted"}},
      {"mp3player", {"player"}},  // a number spoils what came before it
      {"abc1defg", {"defg"}},
      {"1234", {}},
      {"2026", {}},
      {"x\u00BDyzab", {"yzab"}},  // ½ is a number too
      {"", {}},
      {"cat dog", {}},  // too short
      {"Hello, world! Hello.", {"Hello", "world", "Hello"}},
      {"r\u00E4ksm\u00F6rg\u00E5s", {"r\u00E4ksm\u00F6rg\u00E5s"}},
      // "cafés" with a combining accent is five characters, not six scalars.
      {"cafe\u0301s", {"cafe\u0301s"}},
      {"cafe\u0301", {"cafe\u0301"}},
      {"code\U0001F44Dtest", {"code", "test"}},
      {"good\xFFword", {"good", "word"}},  // broken bytes end a word
      {"path/to/file_name", {"path", "file", "name"}},
      {"a-b-c", {"a-b-c"}},
      {"-'-'-", {}},
      {"\u65E5\u672C\u8A9E\u30C6\u30AD\u30B9\u30C8", {"\u65E5\u672C\u8A9E\u30C6\u30AD\u30B9\u30C8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(VocabularyCandidates::candidateWords(c.text), c.words);
  }
}

TEST(VocabularyWordsTest, DisplayFormPrefersCountThenCapitalThenTextOrder) {
  struct Case {
    std::map<std::string, int64_t> forms;
    std::string display;
  };
  // The highest count decides first, so two of "kubernetes" beat one "Kubernetes". On equal counts
  // a form with a capital first letter wins, and after that byte order: "KUBERNETES" comes before
  // "Kubernetes" because 'U' sorts before 'u', and "gRAFANA" before "grafana" in the same way.
  const Case cases[] = {
      {{{"Kubernetes", 1}, {"kubernetes", 1}}, "Kubernetes"},
      {{{"kubernetes", 2}, {"Kubernetes", 1}}, "kubernetes"},
      {{{"KUBERNETES", 1}, {"Kubernetes", 1}}, "KUBERNETES"},
      {{{"grafana", 3}, {"gRAFANA", 3}}, "gRAFANA"},
      {{{"\u00C9mile", 1}, {"\u00E9mile", 1}}, "\u00C9mile"},
      {{{"", 1}, {"a", 1}}, ""},  // neither is upper-case; the empty text sorts first
      {{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(candidate(c.forms, at(0)).displayForm(), c.display);
  }
  EXPECT_EQ(candidate({{"a", 2}, {"A", 3}}, at(0)).totalCount(), 5);
  EXPECT_EQ(candidate({}, at(0)).totalCount(), 0);
  // The sum stops at the top of the range; plain addition of 3 to INT64_MAX would be signed
  // overflow, which is undefined.
  EXPECT_EQ(candidate({{"a", INT64_MAX}, {"A", 3}}, at(0)).totalCount(), INT64_MAX);
}

TEST(VocabularyLedgerTest, RecordCountsEachFormUnderTheLowerCasedWord) {
  test::LedgerFixture f;
  auto l = f.open();
  l->record("Kubernetes kubernetes", {}, true);
  ASSERT_EQ(l->candidates().size(), 1u);
  const auto& c = l->candidates().at("kubernetes");
  EXPECT_EQ(c, candidate({{"Kubernetes", 1}, {"kubernetes", 1}}, f.clock));
  EXPECT_EQ(c.displayForm(), "Kubernetes");

  f.clock = at(2000);
  l->record("KUBERNETES, kubernetes and Grafana", {}, true);
  // Counts add up per spelling across calls: "kubernetes" goes from 1 to 2 and "KUBERNETES" joins
  // with 1, while lastSeen moves to the new clock for the whole record. "and" has three letters
  // and leaves no record.
  EXPECT_EQ(l->candidates().at("kubernetes"),
            candidate({{"Kubernetes", 1}, {"kubernetes", 2}, {"KUBERNETES", 1}}, at(2000)));
  EXPECT_EQ(l->candidates().at("grafana"), candidate({{"Grafana", 1}}, at(2000)));
  f.settle(*l);
  EXPECT_EQ(f.stored(), l->candidates());
}

TEST(VocabularyLedgerTest, KnownTermsAreNeverRecordedWhateverTheirCase) {
  test::LedgerFixture f;
  auto l = f.open();
  // The known term is compared with the lower-cased key, so one entry in lower case shuts out all
  // three spellings.
  l->record("KUBERNETES Kubernetes kubernetes grafana", {"kubernetes"}, false);
  EXPECT_EQ(l->candidates().size(), 1u);
  EXPECT_TRUE(l->candidates().contains("grafana"));
}

TEST(VocabularyLedgerTest, RecordWritesOnlyWhenAskedAndOnlyWhenThereWereWords) {
  test::LedgerFixture f;
  auto l = f.open();
  l->record("Grafana is here", {}, true);
  f.settle(*l);
  EXPECT_TRUE(std::filesystem::exists(f.file()));
  // With the file gone, its presence later can only come from a new write.
  std::filesystem::remove(f.file());

  l->record("Grafana dashboards", {}, false);
  f.settle(*l);
  EXPECT_FALSE(std::filesystem::exists(f.file()));

  l->record("a 1 2", {}, true);  // no words: nothing written
  f.settle(*l);
  EXPECT_FALSE(std::filesystem::exists(f.file()));

  l->record("Grafana", {"grafana"}, true);  // every word known: written all the same
  f.settle(*l);
  ASSERT_TRUE(f.stored());
  // The three are "grafana", "here" and "dashboards". The last was recorded without a save, yet it
  // reaches the file now because a write stores the whole ledger, not just the latest change.
  EXPECT_EQ(f.stored()->size(), 3u);
}

TEST(VocabularyLedgerTest, RejectCreatesACountZeroRecordOrKeepsTheExistingOne) {
  test::LedgerFixture f;
  auto l = f.open();
  l->reject("Grafana");
  EXPECT_EQ(l->candidates().at("grafana"), candidate({{"Grafana", 0}}, f.clock, true));

  l->record("Kubernetes", {}, false);
  // Kept from before the clock moves, because reject must leave lastSeen of an existing record
  // alone. It also adds no "KUBERNETES" form: the key finds the record, and only the flag changes.
  const auto seen = f.clock;
  f.clock = at(5000);
  l->reject("KUBERNETES");
  EXPECT_EQ(l->candidates().at("kubernetes"), candidate({{"Kubernetes", 1}}, seen, true));

  // A rejected word is still counted, but never suggested.
  l->record("Kubernetes", {}, true);
  EXPECT_EQ(l->candidates().at("kubernetes"), candidate({{"Kubernetes", 2}}, at(5000), true));
  EXPECT_TRUE(l->suggestions(1).empty());
  f.settle(*l);
  EXPECT_EQ(f.stored(), l->candidates());
}

TEST(VocabularyLedgerTest, SetUnknownWordOnlyTouchesExistingRecords) {
  test::LedgerFixture f;
  auto l = f.open();
  l->setUnknownWord(true, "Grafana");
  f.settle(*l);
  EXPECT_TRUE(l->candidates().empty());
  EXPECT_FALSE(std::filesystem::exists(f.file()));

  l->record("grafana", {}, false);
  // The record above was made without a save, so the file read below exists only because setting a
  // verdict writes by itself.
  l->setUnknownWord(true, "GRAFANA");
  EXPECT_EQ(l->candidates().at("grafana").unknownWord, std::optional<bool>(true));
  f.settle(*l);
  ASSERT_TRUE(f.stored());
  EXPECT_EQ(f.stored()->at("grafana").unknownWord, std::optional<bool>(true));
}

TEST(VocabularyLedgerTest, SuggestionsAreFrequentUnrejectedWordsByCountThenKey) {
  test::LedgerFixture f;
  auto l = f.open();
  for (int i = 0; i < 9; ++i) l->record("zeta alpha", {}, false);
  for (int i = 0; i < 4; ++i) l->record("four", {}, false);
  for (int i = 0; i < 12; ++i) l->record("declined", {}, false);
  for (int i = 0; i < 10; ++i) l->record("Most", {}, false);
  l->reject("declined");

  std::vector<std::string> keys;
  for (const auto& [key, c] : l->suggestions(5)) keys.push_back(key);
  // The threshold is inclusive and applies to the total: "four" with 4 misses at 5 and joins at 4.
  // "alpha" and "zeta" tie at 9 and fall back to key order. At 11 only "declined" has enough with
  // 12, and it is rejected.
  EXPECT_EQ(keys, (Words{"most", "alpha", "zeta"}));
  EXPECT_EQ(l->suggestions(4).size(), 4u);
  EXPECT_TRUE(l->suggestions(11).empty());
}

// The dictionary page reads and changes the ledger through its own small interface.
TEST(VocabularyLedgerTest, PageWindowReadsAndChangesTheLedger) {
  test::LedgerFixture f;
  auto l = f.open();
  for (int i = 0; i < 6; ++i) l->record("Grafana grafana", {}, false);
  for (int i = 0; i < 5; ++i) l->record("Terraform", {}, false);
  LedgerSuggestions page(*l);

  // Forms are summed before the threshold is applied, so "grafana" leads with 6 + 6 = 12, and
  // "terraform" just qualifies with 5.
  const auto words = page.candidates(5);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].key, "grafana");
  EXPECT_EQ(words[0].forms, (std::map<std::string, int64_t>{{"Grafana", 6}, {"grafana", 6}}));
  EXPECT_EQ(words[1].key, "terraform");

  page.setUnknownWord(true, "Terraform");
  EXPECT_EQ(l->candidates().at("terraform").unknownWord, std::optional<bool>(true));
  page.markRejected("grafana");
  EXPECT_TRUE(l->candidates().at("grafana").rejected);
  ASSERT_EQ(page.candidates(5).size(), 1u);

  EXPECT_FALSE(page.askedThisLaunch("terraform"));
  page.addAskedThisLaunch("terraform");
  EXPECT_TRUE(page.askedThisLaunch("terraform"));
  EXPECT_EQ(l->askedThisLaunch().count("terraform"), 1u);
}

TEST(VocabularyLedgerTest, SeedingRunsOnceAndNotOnAnEmptyHistory) {
  test::LedgerFixture f;
  auto l = f.open();
  // An empty history must leave the seeded flag unset, or the first real history would never be
  // counted.
  l->seedFromHistory({}, {});
  EXPECT_FALSE(f.defaults.contains(VocabularyCandidates::kSeededKey));

  l->seedFromHistory({historyEntry("2", "Grafana alerts"), historyEntry("1", "grafana panels Kafka")}, {"kafka"});
  EXPECT_TRUE(f.defaults.boolValue(VocabularyCandidates::kSeededKey));
  EXPECT_EQ(l->candidates().at("grafana").totalCount(), 2);
  EXPECT_EQ(l->candidates().size(), 3u);  // grafana, alerts, panels
  EXPECT_NE(f.logText().find("INFO VocabularyCandidates: seeded from 2 history entries \u2192 3 "
                             "candidates"),
            std::string::npos);
  f.settle(*l);
  EXPECT_EQ(f.stored(), l->candidates());

  // The entry is new, but seeding has already run, so the count stays at 2 and nothing is counted
  // twice.
  l->seedFromHistory({historyEntry("3", "Grafana again")}, {});
  EXPECT_EQ(l->candidates().at("grafana").totalCount(), 2);
}

TEST(VocabularyLedgerTest, PruneForgetsStaleAndSpellingKnownRecords) {
  struct Case {
    const char* name;
    int64_t count;
    int64_t ageSeconds;
    bool rejected;
    std::optional<bool> verdict;
    bool kept;
  };
  // A word counted once lasts 30 days, one counted more often 90, and the exact limit still keeps
  // it: one second past 90 days is too old. A false verdict drops a record whatever its count or
  // age, and rejection overrides every one of these rules. The names hold only lower-case letters,
  // since record would split them at a digit and the checks look them up as keys.
  const Case cases[] = {
      {"onceaged", 1, 31 * kDay, false, {}, false},
      {"onceatthirty", 1, 30 * kDay, false, {}, true},
      {"twiceaged", 2, 31 * kDay, false, {}, true},
      {"twiceatninety", 2, 90 * kDay, false, {}, true},
      {"twicepastninety", 2, 90 * kDay + 1, false, {}, false},
      {"oftenpastninety", 100, 91 * kDay, false, {}, false},
      {"spellingknown", 50, 0, false, false, false},
      {"spellingunknown", 1, kDay, false, true, true},
      {"rejectedknown", 50, 0, true, false, true},
      {"rejectednever", 0, 1000 * kDay, true, {}, true},
  };
  test::LedgerFixture f;
  auto l = f.open();
  const auto now = at(2000 * kDay);
  for (const auto& c : cases) {
    // record and reject stamp a new record from the clock, so it is set back first. The verdict
    // comes last because it has no effect without a record.
    f.clock = now - std::chrono::seconds(c.ageSeconds);
    for (int i = 0; i < c.count; ++i) l->record(c.name, {}, false);
    if (c.rejected) l->reject(c.name);
    if (c.verdict) l->setUnknownWord(*c.verdict, c.name);
  }
  // Rejections and verdicts queue saves; left unfinished, one could bring the file back after its
  // removal and hide a prune that wrote nothing.
  f.settle(*l);
  std::filesystem::remove(f.file());

  l->prune(now);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(l->candidates().contains(c.name), c.kept);
  }
  EXPECT_NE(f.logText().find("INFO VocabularyCandidates: pruned 4 stale candidates"), std::string::npos);
  f.settle(*l);
  EXPECT_EQ(f.stored(), l->candidates());

  // Nothing left to prune: no line, no write.
  std::filesystem::remove(f.file());
  l->prune(now);
  f.settle(*l);
  EXPECT_FALSE(std::filesystem::exists(f.file()));
}

TEST(VocabularyLedgerTest, PruneCapsUnrejectedRecordsAtTheMostFrequent) {
  test::LedgerFixture f;
  VocabularyLedger big;
  // Every total from 1 to 6000 occurs once, so the cap has no ties to break. The ledger is written
  // straight to the file because record would drop the digits from these names.
  for (int i = 1; i <= 6000; ++i)
    big.emplace("word" + std::to_string(i), candidate({{"word" + std::to_string(i), i}}, f.clock));
  for (int i = 0; i < 10; ++i)
    big.emplace("rejected" + std::to_string(i), candidate({{"rejected" + std::to_string(i), 0}}, f.clock, true));
  f.writeLedgerFile(f.file(), big);
  auto l = f.open();
  ASSERT_EQ(l->candidates().size(), 6010u);

  // Pruning at the records' own lastSeen gives them age zero, which leaves the cap as the only
  // rule that can remove any.
  l->prune(f.clock);
  EXPECT_EQ(l->candidates().size(), 5010u);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(l->candidates().contains("rejected" + std::to_string(i)));
  int64_t lowest = INT64_MAX;
  for (const auto& [key, c] : l->candidates())
    if (!c.rejected) lowest = std::min(lowest, c.totalCount());
  // Of 6000 unrejected records 5000 stay, so totals 1 to 1000 go. The ten rejected ones have the
  // lowest count, 0, but stand outside the cap, which makes 5010.
  EXPECT_EQ(lowest, 1001);
  EXPECT_NE(f.logText().find("INFO VocabularyCandidates: pruned 1000 stale candidates"), std::string::npos);
}

// Deleting a dictionary entry must keep its word from being offered again.
TEST(VocabularyLedgerTest, DeletedDictionaryEntryIsRejectedInTheLedger) {
  test::LedgerFixture f;
  auto l = f.open();
  for (int i = 0; i < 6; ++i) l->record("Grafana", {}, false);
  // The callback holds l by reference, so the ledger has to outlive the store; declaring the store
  // later ensures it is destroyed first.
  DictionaryStore store(
      DictionaryStore::Deps{f.defaults, f.log, [&l](const std::string& term) { l->reject(term); }, {}});
  DictionaryEntry e;
  e.id = Uuid::random();
  e.term = "Grafana";
  store.add(e);
  store.remove(e.id);
  EXPECT_TRUE(l->candidates().at("grafana").rejected);
  EXPECT_TRUE(l->suggestions(5).empty());

  DictionaryEntry other;
  other.id = Uuid::random();
  other.term = "Prometheus";
  store.add(other);
  store.remove(other.id);
  // A term the ledger had never counted still gets a record, with count 0, so that the rejection
  // is remembered if the word is dictated later.
  EXPECT_EQ(l->candidates().at("prometheus"), candidate({{"Prometheus", 0}}, f.clock, true));
}

}  // namespace dorvu
