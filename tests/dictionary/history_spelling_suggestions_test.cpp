/*
 * Tests the suggestions shown while a spelling entry is edited: forms in past dictations that
 * resemble the wanted replacement. A refresh reads the history, rebuilds its index only if the
 * history's signature has changed, and then leaves out everyday words and forms already covered by
 * the term or the aliases. The fixture hands over its history and languages through callbacks, so
 * a test can change either and refresh again. Two memories outlive a refresh, the index and the
 * everyday-word cache, and several tests show their effect.
 */
#include "dictionary/history_spelling_suggestions.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "dictionary/everyday_words.h"
#include "platform/spelling/fake_spell_checker.h"
#include "storage/history_store.h"

namespace dorvu {
namespace {

using Purpose = DictionaryEntry::Purpose;

// The clean text gets a recognisable filler, so a suggestion drawn from it instead of the raw text
// would stand out.
HistoryEntry dictation(std::string id, std::string rawText) {
  HistoryEntry e;
  e.id = std::move(id);
  e.rawText = std::move(rawText);
  e.cleanText = "cleaned, never read";
  return e;
}

// The callbacks capture this, so a fixture has to stay where it was built. The suggestions come
// last because they use the history, the languages and the everyday test, which in turn depends on
// the checker.
struct Fixture {
  std::vector<HistoryEntry> history = {
      dictation("a", "Vi möttes i Jyväskylä igår."),
      dictation("b", "Resan till Jyvaskyla var lång. Jyvaskyla är fin."),
      dictation("c", "jyväskylä ost"),
  };
  platform::FakeSpellChecker checker{std::map<std::string, std::set<std::string>>{{"sv", {"ost", "till", "och"}}}};
  EverydayWords everyday{checker};
  std::vector<std::string> languages = {"sv"};
  // Returns a reference to the live history, so edits made by a test are seen at the next refresh
  // without building the object again.
  HistorySpellingSuggestions suggestions{{[this]() -> const std::vector<HistoryEntry>& { return history; },
                                          [this] { return languages; }, everyday.test()}};

  // The replacement comes before the aliases here, the reverse of the struct's order, so that the
  // aliases can be left out.
  static SpellingEditorFields spelling(std::string term, std::string replacement,
                                       std::vector<std::string> aliases = {}) {
    return {Purpose::Spelling, std::move(term), std::move(aliases), std::move(replacement)};
  }
  std::vector<std::string> forms() const {
    std::vector<std::string> out;
    for (const auto& c : suggestions.suggestions()) out.push_back(c.form);
    return out;
  }
};

}  // namespace

// The signature is the count, the first id and the last id. Text changes and changes in the middle
// of the list do not alter it, and a single entry is named twice.
TEST(HistorySpellingSuggestionsTest, SignatureNamesCountFirstAndLast) {
  EXPECT_EQ(HistorySpellingSuggestions::historySignature({}), "0||");
  std::vector<HistoryEntry> list = {dictation("n3", "x"), dictation("n2", "y"), dictation("n1", "z")};
  EXPECT_EQ(HistorySpellingSuggestions::historySignature(list), "3|n3|n1");
  list[1].rawText = "changed in place";
  EXPECT_EQ(HistorySpellingSuggestions::historySignature(list), "3|n3|n1");
  EXPECT_EQ(HistorySpellingSuggestions::historySignature({dictation("only", "")}), "1|only|only");
}

TEST(HistorySpellingSuggestionsTest, OtherFormsFromTheHistoryAreOffered) {
  Fixture f;
  // Spaces and tabs around the replacement are trimmed before matching.
  f.suggestions.refresh(Fixture::spelling("jyveskula", "  Jyväskyla\t"));
  EXPECT_EQ(f.forms(), (std::vector<std::string>{"Jyvaskyla", "Jyväskylä", "jyväskylä"}));
  ASSERT_FALSE(f.suggestions.suggestions().empty());
  // "Jyvaskyla" occurs twice in entry "b" and so comes first; the other two forms occur once each.
  // The example is the first sentence that contains the form, without its full stop.
  EXPECT_EQ(f.suggestions.suggestions()[0].count, 2);
  EXPECT_EQ(f.suggestions.suggestions()[0].example, "Resan till Jyvaskyla var lång");
  EXPECT_EQ(f.suggestions.indexSignature(), "3|a|c");
}

// Term and aliases are trimmed and compared without regard to case, so one alias removes both
// "Jyväskylä" and "jyväskylä". Blank aliases match nothing. Accents still count: the term
// "Jyvaskyla" alone leaves the forms with "ä" in place.
TEST(HistorySpellingSuggestionsTest, TermAndAliasesInAnyCaseAreLeftOut) {
  Fixture f;
  f.suggestions.refresh(Fixture::spelling(" JYVASKYLA ", "Jyväskyla", {"\tjyväskylä  ", "", "  "}));
  EXPECT_TRUE(f.forms().empty());
  f.suggestions.refresh(Fixture::spelling("Jyvaskyla", "Jyväskyla"));
  EXPECT_EQ(f.forms(), (std::vector<std::string>{"Jyväskylä", "jyväskylä"}));
}

TEST(HistorySpellingSuggestionsTest, ShortcutsAndShortReplacementsShowNone) {
  Fixture f;
  f.suggestions.refresh(Fixture::spelling("x", "Jyväskyla"));
  ASSERT_FALSE(f.suggestions.suggestions().empty());
  struct Case {
    const char* name;
    SpellingEditorFields fields;
  };
  for (const Case& c : {Case{"shortcut", {Purpose::Shortcut, "jyv", {}, "Jyväskyla"}},
                        {"two characters", Fixture::spelling("x", " Os ")},
                        {"blank", Fixture::spelling("x", " \t ")}}) {
    SCOPED_TRACE(c.name);
    // Fills the list first, so that an empty result proves the second refresh cleared it.
    f.suggestions.refresh(Fixture::spelling("x", "Jyväskyla"));
    f.suggestions.refresh(c.fields);
    EXPECT_TRUE(f.suggestions.suggestions().empty());
  }
  // The index was kept through all of that.
  EXPECT_EQ(f.suggestions.indexBuildCount(), 1);
  // Three characters may find something: "Osk" is one step from "ost", which is an everyday word
  // here, while "Ost" in mid-sentence counts only with a capitalised target one step away.
  f.history.push_back(dictation("d", "Vi åt Ost igår."));
  f.suggestions.refresh(Fixture::spelling("x", "Osk"));
  EXPECT_EQ(f.forms(), std::vector<std::string>{"Ost"});
}

TEST(HistorySpellingSuggestionsTest, IndexIsRebuiltOnlyWhenTheSignatureChanges) {
  Fixture f;
  const auto fields = Fixture::spelling("x", "Jyväskyla");
  f.suggestions.refresh(fields);
  f.suggestions.refresh(Fixture::spelling("xy", "Jyväskylaa"));
  EXPECT_EQ(f.suggestions.indexBuildCount(), 1);
  // Changed in place: the kept index still holds the old text.
  f.history[1].rawText = "Jyvaeskyla";
  // Same count, first id and last id, so the signature is still "3|a|c" and the edit goes
  // unnoticed.
  f.suggestions.refresh(fields);
  EXPECT_EQ(f.suggestions.indexBuildCount(), 1);
  EXPECT_EQ(f.suggestions.suggestions().front().form, "Jyvaskyla");
  f.history.push_back(dictation("d", "Jyvaskylä"));
  // The new entry changes the signature to "4|a|d". The rebuild also picks up the earlier edit, so
  // "Jyvaskyla" is gone and "Jyvaeskyla" appears.
  f.suggestions.refresh(fields);
  EXPECT_EQ(f.suggestions.indexBuildCount(), 2);
  EXPECT_EQ(f.suggestions.indexSignature(), "4|a|d");
  auto forms = f.forms();
  // Sorted so that the check is about which forms are found, not their order.
  std::sort(forms.begin(), forms.end());
  EXPECT_EQ(forms, (std::vector<std::string>{"Jyvaeskyla", "Jyvaskylä", "Jyväskylä", "jyväskylä"}));
}

// An empty history is indexed like any other and gets the signature "0||".
TEST(HistorySpellingSuggestionsTest, EmptyHistoryGivesNone) {
  Fixture f;
  f.history.clear();
  f.suggestions.refresh(Fixture::spelling("x", "Jyväskyla"));
  EXPECT_TRUE(f.suggestions.suggestions().empty());
  EXPECT_EQ(f.suggestions.indexSignature(), "0||");
}

TEST(HistorySpellingSuggestionsTest, SuggestionsAppearWhenTheHistoryFinishesLoading) {
  Fixture f;
  std::vector<HistoryEntry> loaded = std::move(f.history);
  // A moved-from vector is valid but its contents are unspecified; clearing it makes the history
  // certainly empty.
  f.history.clear();
  SpellingEditorFields fields = Fixture::spelling("x", "Jyväskyla");
  NotificationCenter center;
  // The fields are fetched through a callback when the notification arrives, so the refresh uses
  // what the editor holds at that time.
  const ObserverToken token = f.suggestions.refreshWhenHistoryLoads(center, [&] { return fields; });
  f.suggestions.refresh(fields);
  EXPECT_TRUE(f.suggestions.suggestions().empty());
  // The history has to be in place before the post, because the refresh that the post sets off
  // reads it. No direct refresh follows, so the three forms can only come from the notification.
  f.history = loaded;
  center.post(HistoryStore::kDidFinishLoading);
  EXPECT_EQ(f.forms().size(), 3u);
}

TEST(HistorySpellingSuggestionsTest, AddingASuggestionMakesItAnAlias) {
  Fixture f;
  SpellingEditorFields fields = Fixture::spelling("Jyvaskyla", "Jyväskyla", {"Jyvaskyla"});
  f.suggestions.refresh(fields);
  ASSERT_EQ(f.forms(), (std::vector<std::string>{"Jyväskylä", "jyväskylä"}));
  // Adding does two things: it appends the form to the caller's aliases and brings the list up to
  // date at once, without a separate refresh.
  f.suggestions.add(f.suggestions.suggestions()[1], fields);
  EXPECT_EQ(fields.aliases, (std::vector<std::string>{"Jyvaskyla", "jyväskylä"}));
  // Both forms lower-case alike, so both leave the list.
  EXPECT_TRUE(f.forms().empty());
}

// "till" and "Tilll" both resemble "tila", but Swedish knows "till", so only the misspelling is
// offered.
TEST(HistorySpellingSuggestionsTest, EverydayWordsAreNotOffered) {
  Fixture f;
  f.history = {dictation("a", "Vi tog till det. Tilll sist.")};
  f.suggestions.refresh(Fixture::spelling("x", "tila"));
  EXPECT_EQ(f.forms(), std::vector<std::string>{"Tilll"});
  // The answer is kept under the word: without languages "till" is still everyday here.
  f.languages.clear();
  f.suggestions.refresh(Fixture::spelling("x", "tila"));
  EXPECT_EQ(f.forms(), std::vector<std::string>{"Tilll"});
  // A fresh test without any spell-check language knows no everyday word.
  Fixture fresh;
  fresh.history = f.history;
  // Cleared before this fixture's first refresh, since its own cache would otherwise keep "till"
  // as everyday.
  fresh.languages.clear();
  fresh.suggestions.refresh(Fixture::spelling("x", "tila"));
  auto forms = fresh.forms();
  std::sort(forms.begin(), forms.end());
  EXPECT_EQ(forms, (std::vector<std::string>{"Tilll", "till"}));
}

}  // namespace dorvu
