/*
 * Drives the dictionary page's view model against an in-memory ledger, a scripted spell checker
 * and, for adding words, a real store in a temporary folder. Most tests follow one path: records
 * go into the ledger, refreshSuggestions walks the candidates from highest total down, and each
 * word is dropped or offered according to the known terms, its stored verdict and, where needed,
 * the checker. Verdicts persist in the ledger's records while the set of asked words stands for a
 * single run, so clearing that set acts as a restart. Several tests count checker calls, because
 * when the checker is asked matters as much as what it answers.
 */
#include "dictionary/dictionary_view_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "dictionary/dictionary_store.h"
#include "platform/spelling/fake_spell_checker.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "support/temp_dir.h"

namespace dorvu {
namespace {

using Tab = DictionaryViewModel::Tab;
using Purpose = DictionaryEntry::Purpose;
using Family = DictionaryHearingNote::ModelFamily;
using Languages = std::map<std::string, std::set<std::string>>;

// The ledger as a plain map, with the ordering and rejection rules the page relies on.
class FakeLedger final : public SuggestionLedger {
 public:
  struct Record {
    // Counts per exact spelling; the record's total, which is compared with the minimum count, is
    // their sum.
    std::map<std::string, int64_t> forms;
    // Three states: empty means never checked, true means no language recognised the word, false
    // means one did.
    std::optional<bool> unknownWord;
    bool rejected = false;
  };

  // Replaces a whole record under the key and clears its rejected flag. The caller passes the key
  // already in lower case, as markRejected looks records up that way.
  void put(const std::string& key, std::map<std::string, int64_t> forms, std::optional<bool> unknown = std::nullopt) {
    records[key] = {std::move(forms), unknown, false};
  }

  // Filters first, then sorts by total. The map is walked in key order and the sort is stable, so
  // words with equal totals stay in key order; a plain sort would leave ties unspecified and make
  // the expected lists unreliable.
  std::vector<SuggestedWord> candidates(int64_t minimumCount) const override {
    std::vector<SuggestedWord> out;
    for (const auto& [key, r] : records) {
      SuggestedWord w{key, r.forms, r.unknownWord};
      if (!r.rejected && w.totalCount() >= minimumCount) out.push_back(w);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.totalCount() > b.totalCount(); });
    return out;
  }
  bool askedThisLaunch(const std::string& key) const override { return asked.contains(key); }
  void addAskedThisLaunch(const std::string& key) override { asked.insert(key); }
  // Logs each write before updating the record, so a test can tell a verdict that was written
  // again from one that was merely left in place. An unknown key is logged but creates no record.
  void setUnknownWord(bool unknown, const std::string& word) override {
    stored.emplace_back(word, unknown);
    if (auto it = records.find(word); it != records.end()) it->second.unknownWord = unknown;
  }
  // Takes the word as shown and finds its record by the lower-cased form, so "Zorblax" rejects the
  // record "zorblax". Counts of an existing record are kept; a word without a record gets one with
  // a count of 0, so that the rejection is still remembered. The lower-casing works byte by byte,
  // which suits the ASCII words used here.
  void markRejected(const std::string& word) override {
    rejectedWords.push_back(word);
    std::string key = word;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    auto [it, created] = records.try_emplace(key, Record{{{word, 0}}, std::nullopt, false});
    it->second.rejected = true;
  }

  std::map<std::string, Record> records;
  // Keys confirmed in the current run. Tests clear it to imitate a new run, or fill it to imitate
  // an earlier refresh.
  std::set<std::string> asked;
  std::vector<std::pair<std::string, bool>> stored;
  std::vector<std::string> rejectedWords;
};

// One common word per language, used to find out whether the checker really has that language.
// Polish is left out on purpose: a test below relies on "pl" having no probe.
const std::map<std::string, std::string> kProbes = {{"sv", "och"}, {"en", "the"}, {"nb", "og"},  {"da", "og"},
                                                    {"de", "und"}, {"fr", "et"},  {"es", "que"}, {"fi", "ja"}};

// The defaults give Swedish and English with no known terms; the probes are the same in each
// context.
SuggestionContext context(std::vector<std::string> languages = {"sv", "en"},
                          std::unordered_set<std::string> known = {}) {
  return {std::move(known), std::move(languages), kProbes};
}

// Each language's list includes its own probe word from kProbes, otherwise the language would
// count as missing and fresh checks would be passed over.
platform::FakeSpellChecker checker() {
  return platform::FakeSpellChecker({{"sv", {"och", "kaffe"}}, {"en", {"the", "coffee"}}, {"de", {"und", "kaffee"}}});
}

// Member order matters: the log and the defaults need the folder, and the store needs both of
// them. Destruction runs in reverse, so the store goes first and the folder last.
struct StoreFixture {
  test::TempDir dir;
  DorvuLogger log{{dir / "Logs", false}};
  UserDefaults defaults{dir / "settings.json", {}};
  DictionaryStore store{{defaults, log, {}, {}}};
};

// A fixed moment, so that creation times can be compared for equality.
const DictionaryEntry::Time kNow = fromReferenceSeconds(800000000);

}  // namespace

TEST(DictionaryViewModelTest, TabsInOrderWithTitlesAndPurposes) {
  ASSERT_EQ(DictionaryViewModel::kAllTabs.size(), 2u);
  EXPECT_EQ(DictionaryViewModel::kAllTabs[0], Tab::Spelling);
  EXPECT_EQ(DictionaryViewModel::kAllTabs[1], Tab::Shortcuts);
  EXPECT_EQ(DictionaryViewModel::tabTitle(Tab::Spelling), "Spelling");
  EXPECT_EQ(DictionaryViewModel::tabTitle(Tab::Shortcuts), "Shortcuts");
  EXPECT_EQ(DictionaryViewModel::purpose(Tab::Spelling), Purpose::Spelling);
  EXPECT_EQ(DictionaryViewModel::purpose(Tab::Shortcuts), Purpose::Shortcut);
  DictionaryViewModel page;
  EXPECT_EQ(page.tab, Tab::Spelling);
  EXPECT_EQ(page.editingState, DictionaryViewModel::EditingState(DictionaryViewModel::Closed{}));
}

// Equality covers the alternative as well as everything it carries: purpose, letter case and the
// time of last use all count. Adding with an empty text is still a different state from Closed.
TEST(DictionaryViewModelTest, EditingStatesCompareCaseAndPayload) {
  using S = DictionaryViewModel::EditingState;
  using A = DictionaryViewModel::Adding;
  using E = DictionaryViewModel::Editing;
  DictionaryEntry entry;
  entry.id = Uuid::random();
  entry.term = "kubectl";
  entry.createdAt = kNow;
  DictionaryEntry used = entry;
  used.lastUsedAt = kNow;

  EXPECT_EQ(S(A{"GraphQL", Purpose::Spelling}), S(A{"GraphQL", Purpose::Spelling}));
  EXPECT_NE(S(A{"GraphQL", Purpose::Spelling}), S(A{"GraphQL", Purpose::Shortcut}));
  EXPECT_NE(S(A{"GraphQL", Purpose::Spelling}), S(A{"graphql", Purpose::Spelling}));
  EXPECT_EQ(S(E{entry}), S(E{entry}));
  EXPECT_NE(S(E{entry}), S(E{used}));  // differ only in lastUsedAt
  EXPECT_NE(S(A{"", Purpose::Spelling}), S(DictionaryViewModel::Closed{}));
  EXPECT_EQ(S(DictionaryViewModel::Closed{}), S(DictionaryViewModel::Closed{}));
}

// The note needs both the Spelling tab and a model family. The Shortcuts tab gives none for either
// kind of wording, and neither does a missing family.
TEST(DictionaryHearingNoteTest, TextFollowsTabAndModelFamily) {
  const std::string whisper =
      "Dorvu listens for the words you teach it while you speak. Words where you fill in \u201CShould be\u201D "
      "are fixed afterwards.";
  const std::string onDevice =
      "Dorvu listens for these words while you speak. Anything it still mishears is fixed afterwards.";
  struct Case {
    std::optional<Family> family;
    Tab tab;
    std::optional<std::string> text;
  };
  for (const Case& c : {Case{Family::Kb, Tab::Spelling, whisper},
                        {Family::Nb, Tab::Spelling, whisper},
                        {Family::Revovuvavo, Tab::Spelling, onDevice},
                        {Family::Ultra, Tab::Spelling, onDevice},
                        {Family::Kb, Tab::Shortcuts, std::nullopt},
                        {Family::Ultra, Tab::Shortcuts, std::nullopt},
                        {std::nullopt, Tab::Spelling, std::nullopt}}) {
    // Names the failing row by its family number, with -1 for the row that has no family.
    SCOPED_TRACE(c.family ? static_cast<int>(*c.family) : -1);
    EXPECT_EQ(DictionaryHearingNote::textFor(c.family, c.tab), c.text);
  }
}

// The count decides first: "iOS" with 4 beats "IOS" with 2, and "kubectl" with 5 beats its
// capitalised form with 1. At 3 against 3, "Salesforce" wins over "salesforce", and the same holds
// for a non-ASCII capital. A record without forms gives an empty string, not a failure.
TEST(DictionarySuggestionsTest, PreferredFormOfARecord) {
  struct Case {
    std::map<std::string, int64_t> forms;
    std::string preferred;
  };
  for (const Case& c : {Case{{{"salesforce", 3}, {"Salesforce", 3}}, "Salesforce"},
                        {{{"iOS", 4}, {"IOS", 2}}, "iOS"},
                        {{{"IOS", 2}, {"Ios", 2}, {"ios", 2}}, "IOS"},  // capitals tie: code-point order
                        {{{"kubectl", 5}, {"Kubectl", 1}}, "kubectl"},
                        {{{"\u00C5re", 1}, {"\u00E5re", 1}}, "\u00C5re"},
                        {{}, ""}}) {
    EXPECT_EQ(preferredForm(c.forms), c.preferred);
  }
}

// Forms of one record are added together: 3 + 3 makes 6 for Salesforce and 4 + 2 makes 6 for iOS.
// Jira's 5 is enough while Grafana's 4 is not, which pins the minimum at five.
TEST(DictionarySuggestionsTest, FrequentUnknownWordsAreOfferedWithTheirTotals) {
  FakeLedger ledger;
  ledger.put("salesforce", {{"salesforce", 3}, {"Salesforce", 3}});
  ledger.put("ios", {{"iOS", 4}, {"IOS", 2}});
  ledger.put("grafana", {{"Grafana", 4}});  // four times in all: too rare
  ledger.put("jira", {{"Jira", 5}});
  auto c = checker();
  DictionaryViewModel page;
  page.refreshSuggestions(ledger, context(), c);
  // Equal totals go by key: "ios" before "salesforce".
  EXPECT_EQ(page.suggestions(), (std::vector<std::string>{"iOS", "Salesforce", "Jira"}));
  EXPECT_EQ(page.suggestionCount("Salesforce"), 6);
  EXPECT_EQ(page.suggestionCount("iOS"), 6);
  EXPECT_EQ(page.suggestionCount("Jira"), 5);
  // A word that is not offered reports 0, even though its record holds a count of 4.
  EXPECT_EQ(page.suggestionCount("Grafana"), 0);
  // Fresh verdicts were stored and confirmed for this run.
  EXPECT_EQ(ledger.records["jira"].unknownWord, true);
  // The set holds the record's key, not the form shown on the page.
  EXPECT_TRUE(ledger.asked.contains("salesforce"));
  // Too rare to be a candidate, so it was never put to the checker.
  EXPECT_FALSE(ledger.asked.contains("grafana"));
  EXPECT_TRUE(page.showsSuggestionsBlock());
  page.tab = Tab::Shortcuts;
  EXPECT_FALSE(page.showsSuggestionsBlock());
}

// Recognition by any one of the listed languages is enough to drop a word, and that verdict is
// stored. A known term is dropped earlier, before a verdict is sought, so its record stays
// unchecked.
TEST(DictionarySuggestionsTest, KnownTermsAndRecognisedWordsAreNotOffered) {
  FakeLedger ledger;
  ledger.put("kubectl", {{"kubectl", 9}});
  ledger.put("coffee", {{"coffee", 8}});  // English knows it
  ledger.put("kaffee", {{"kaffee", 7}});  // only German knows it
  ledger.put("terraform", {{"Terraform", 6}});
  auto c = checker();
  DictionaryViewModel page;
  page.refreshSuggestions(ledger, context({"sv", "de", "en"}, {"kubectl"}), c);
  EXPECT_EQ(page.suggestions(), std::vector<std::string>{"Terraform"});
  EXPECT_EQ(ledger.records["coffee"].unknownWord, false);
  EXPECT_EQ(ledger.records["kaffee"].unknownWord, false);
  EXPECT_EQ(ledger.records["kubectl"].unknownWord, std::nullopt);  // known terms are never checked

  // A false verdict is final: later refreshes, even in a new run, do not ask the checker again.
  ledger.asked.clear();
  // Calls are measured as a difference, since the first refresh has already used the checker.
  const int before = c.calls();
  page.refreshSuggestions(ledger, context({"sv", "de", "en"}, {"kubectl"}), c);
  EXPECT_EQ(page.suggestions(), std::vector<std::string>{"Terraform"});
  // Only Terraform (unrecognised, not yet confirmed in the new run) was checked again: 3 probes, 3 languages.
  EXPECT_EQ(c.calls() - before, 6);
}

// A stored "unrecognised" is not final, since a checker may have learned the word since then. It
// is asked about again once in each run, whereas a stored "recognised" is never asked about again.
TEST(DictionarySuggestionsTest, UnrecognisedVerdictIsConfirmedOncePerRun) {
  FakeLedger ledger;
  ledger.put("coffee", {{"coffee", 6}}, true);  // stored as unrecognised in an earlier run
  ledger.put("terraform", {{"terraform", 5}}, true);
  auto c = checker();
  DictionaryViewModel page;
  page.refreshSuggestions(ledger, context(), c);
  // The checker now knows "coffee": false is stored and it disappears.
  EXPECT_EQ(page.suggestions(), std::vector<std::string>{"terraform"});
  EXPECT_EQ(ledger.records["coffee"].unknownWord, false);
  // Only the changed verdict was written. Terraform's answer was the same as before, so it was
  // marked as asked without another write.
  EXPECT_EQ(ledger.stored, (std::vector<std::pair<std::string, bool>>{{"coffee", false}}));
  EXPECT_TRUE(ledger.asked.contains("terraform"));

  const int before = c.calls();
  page.refreshSuggestions(ledger, context(), c);
  EXPECT_EQ(c.calls(), before);  // both decided without the checker now
  EXPECT_EQ(page.suggestions(), std::vector<std::string>{"terraform"});
}

// English does know "coffee" here, so a check would have removed it. It stays because the key is
// already marked as asked, and the zero calls show that not even the probes were run.
TEST(DictionarySuggestionsTest, AlreadyConfirmedRecordsAreNotCheckedAgain) {
  FakeLedger ledger;
  ledger.put("coffee", {{"coffee", 6}}, true);
  ledger.asked.insert("coffee");
  auto c = checker();
  DictionaryViewModel page;
  page.refreshSuggestions(ledger, context(), c);
  EXPECT_EQ(page.suggestions(), std::vector<std::string>{"coffee"});  // the stored verdict stands
  EXPECT_EQ(c.calls(), 0);
  EXPECT_TRUE(ledger.stored.empty());
}

// While a listed language fails its probe, a word that needs a fresh check is neither offered nor
// judged, because "unrecognised" might only mean that the dictionary is absent. Words already
// settled for this run are still shown.
TEST(DictionarySuggestionsTest, MissingCheckerLanguagePassesOverFreshChecksOnly) {
  FakeLedger ledger;
  ledger.put("terraform", {{"Terraform", 9}});    // never checked
  ledger.put("grafana", {{"Grafana", 8}}, true);  // unrecognised, not confirmed this run
  ledger.put("jira", {{"Jira", 7}}, true);        // confirmed earlier this run
  ledger.asked.insert("jira");
  platform::FakeSpellChecker noSwedish(Languages{{"en", {"the"}}});
  DictionaryViewModel page;
  page.refreshSuggestions(ledger, context({"sv", "en"}), noSwedish);
  EXPECT_EQ(page.suggestions(), std::vector<std::string>{"Jira"});
  // The words passed over leave no trace, neither a verdict nor an asked mark, so a later refresh
  // can check them properly.
  EXPECT_TRUE(ledger.stored.empty());
  EXPECT_EQ(ledger.asked, std::set<std::string>{"jira"});
  EXPECT_EQ(ledger.records["terraform"].unknownWord, std::nullopt);

  // A language without a probe word is not tested: Polish does not block the walk.
  platform::FakeSpellChecker withEnglish(Languages{{"en", {"the"}}});
  // The two words passed over above are now checked with English alone and join Jira, in order of
  // their totals 9, 8 and 7.
  page.refreshSuggestions(ledger, context({"pl", "en"}), withEnglish);
  EXPECT_EQ(page.suggestions(), (std::vector<std::string>{"Terraform", "Grafana", "Jira"}));
}

TEST(DictionarySuggestionsTest, AtMostEightAndTheWalkStopsThere) {
  FakeLedger ledger;
  // Totals run from 20 for "worda" down to 9 for "wordl", all above the minimum, so only the limit
  // of eight can cut the list. The eighth is "wordh" with 13.
  for (int i = 0; i < 12; ++i) {
    const std::string word = "word" + std::string(1, static_cast<char>('a' + i));
    ledger.put(word, {{word, 20 - i}});
  }
  auto c = checker();
  DictionaryViewModel page;
  page.refreshSuggestions(ledger, context(), c);
  ASSERT_EQ(page.suggestions().size(), 8u);
  EXPECT_EQ(page.suggestions().front(), "worda");
  EXPECT_EQ(page.suggestions().back(), "wordh");
  EXPECT_FALSE(ledger.asked.contains("wordi"));  // never reached
  EXPECT_EQ(page.suggestionCounts().size(), 8u);
}

// With no languages there is nothing to probe and nothing that can recognise a word, so the
// verdict is "unrecognised" and is stored. This differs from a listed language that the checker
// lacks, where judgement is put off.
TEST(DictionarySuggestionsTest, EmptyLanguageListLeavesWordsUnrecognised) {
  FakeLedger ledger;
  ledger.put("coffee", {{"coffee", 5}});
  auto c = checker();
  DictionaryViewModel page;
  page.refreshSuggestions(ledger, context({}), c);
  EXPECT_EQ(page.suggestions(), std::vector<std::string>{"coffee"});
  EXPECT_EQ(ledger.records["coffee"].unknownWord, true);
}

// Follows one suggestion from the page into the store: the entry is appended, saved at once, and
// the word rejected in the ledger so that it cannot be suggested again.
TEST(DictionarySuggestionsTest, AddingAWordStoresASpellingAndRejectsIt) {
  StoreFixture f;
  DictionaryEntry first;
  first.id = Uuid::random();
  first.term = "Dorvu";
  first.createdAt = kNow;
  f.store.add(first);

  FakeLedger ledger;
  ledger.put("zorblax", {{"Zorblax", 9}});
  ledger.put("quibbit", {{"Quibbit", 8}});
  auto c = checker();
  // The clock is passed in, so the new entry's creation time can be checked exactly.
  DictionaryViewModel page([] { return kNow; });
  page.refreshSuggestions(ledger, context(), c);
  ASSERT_EQ(page.suggestions(), (std::vector<std::string>{"Zorblax", "Quibbit"}));

  page.addSuggestion("Zorblax", f.store, ledger);
  ASSERT_EQ(f.store.entries().size(), 2u);
  const DictionaryEntry& added = f.store.entries().back();
  EXPECT_EQ(added.term, "Zorblax");
  EXPECT_EQ(added.purpose, Purpose::Spelling);
  EXPECT_TRUE(added.enabled);
  EXPECT_FALSE(added.replacement);
  EXPECT_FALSE(added.language);
  EXPECT_TRUE(added.aliases.empty());
  EXPECT_EQ(added.useCount, 0);
  EXPECT_EQ(added.createdAt, kNow);
  // The new entry gets an id of its own.
  EXPECT_NE(added.id, first.id);
  EXPECT_EQ(ledger.rejectedWords, std::vector<std::string>{"Zorblax"});
  // Saved before the call returned.
  bool clean = false;
  EXPECT_EQ(DictionaryStore::decodeStored(*f.defaults.data(DictionaryStore::kRecordKey), clean).size(), 2u);

  // Two things keep the word out now: it is a known term, and its record is rejected. Removing the
  // entry below takes away the first and shows that the second is enough.
  page.refreshSuggestions(ledger, context({"sv", "en"}, f.store.knownTerms("sv")), c);
  EXPECT_EQ(page.suggestions(), std::vector<std::string>{"Quibbit"});
  // Deleting the entry does not bring the word back: its record stays rejected.
  f.store.remove(added.id);
  page.refreshSuggestions(ledger, context({"sv", "en"}, f.store.knownTerms("sv")), c);
  EXPECT_EQ(page.suggestions(), std::vector<std::string>{"Quibbit"});
}

// Each call flips the state whatever its argument is. The argument only affects the result: false
// gives the duration, true gives none.
TEST(DictionarySuggestionsTest, ToggleHidesAndShowsTheRows) {
  FakeLedger ledger;
  ledger.put("terraform", {{"Terraform", 9}});
  auto c = checker();
  DictionaryViewModel page;
  page.refreshSuggestions(ledger, context(), c);
  EXPECT_TRUE(page.showSuggestions());
  EXPECT_EQ(page.toggleSuggestions(false), DictionaryViewModel::kSuggestionToggleSeconds);
  EXPECT_FALSE(page.showSuggestions());
  EXPECT_TRUE(page.showsSuggestionsBlock());  // the header and explanation stay
  EXPECT_EQ(page.toggleSuggestions(true), std::nullopt);
  EXPECT_TRUE(page.showSuggestions());
  // A refresh keeps the user's choice.
  page.toggleSuggestions(true);
  // The third toggle has hidden the rows again, so a refresh that reset the choice would show
  // here.
  page.refreshSuggestions(ledger, context(), c);
  EXPECT_FALSE(page.showSuggestions());
}

}  // namespace dorvu
