#include "dictionary/spelling_corrections.h"

#include <gtest/gtest.h>

#include <set>

namespace dorvu {
namespace {

namespace SC = SpellingCorrections;

DictionaryEntry spelling(std::string term, std::optional<std::string> replacement = std::nullopt) {
  DictionaryEntry e;
  e.id = Uuid::random();
  e.term = std::move(term);
  e.replacement = std::move(replacement);
  e.purpose = DictionaryEntry::Purpose::Spelling;
  return e;
}

// A lexicon of a few ordinary words.
SC::Lexicon lexiconOf(std::set<std::string> known) {
  return [known = std::move(known)](const std::string& w, const std::string&) -> std::optional<bool> {
    return known.contains(w);
  };
}

}  // namespace

TEST(SpellingCorrectionsTest, CompactForms) {
  const auto github = spelling("GitHub");
  const auto att = spelling("AT&T");
  const auto lex = lexiconOf({"hub", "git", "and", "och"});
  struct Case {
    const char* name;
    std::string language, input, output;
    bool used;
  };
  const Case cases[] = {
      {"split pieces are joined", "en", "push it to Git Hub today", "push it to GitHub today", true},
      {"a misspelled single word is fixed", "en", "on github now", "on GitHub now", true},
      {"already right", "en", "on GitHub now", "on GitHub now", false},
      {"ampersand said as och", "sv", "ring AT och T", "ring AT&T", true},
      {"ampersand said as and", "sv", "ring AT and T", "ring AT&T", true},
      {"five pieces are too many", "en", "G i t H u b", "G i t H u b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = SC::joinCompactForms(c.input, c.language, {github, att}, lex);
    EXPECT_EQ(r.text, c.output);
    EXPECT_EQ(!r.usedEntries.empty(), c.used);
  }
  // A correctly spelled single word is left alone.
  auto known = SC::joinCompactForms("on github now", "en", {github}, lexiconOf({"github"}));
  EXPECT_EQ(known.text, "on github now");
  // Two entries with one compact key: the longer written form wins, then the earlier entry.
  auto shortForm = spelling("abc"), longForm = spelling("a.b.c"), twin = spelling("a-b-c");
  EXPECT_EQ(SC::joinCompactForms("x a b c", "en", {shortForm, longForm, twin}, {}).text, "x a.b.c");
}

TEST(SpellingCorrectionsTest, SentenceStartCapitalIsNotAMisspelling) {
  const auto deVries = spelling("de Vries");
  EXPECT_EQ(SC::joinCompactForms("De Vries ringde.", "sv", {deVries}, {}).text, "De Vries ringde.");
  EXPECT_EQ(SC::joinCompactForms("she said De Vries ringde", "sv", {deVries}, {}).text, "she said de Vries ringde");
  EXPECT_TRUE(SC::isSentenceStart("Hej. \u00a0 X", 8));
  EXPECT_TRUE(SC::isSentenceStart("X", 0));
  EXPECT_TRUE(SC::isSentenceStart("v\u00e4nta\u2026 X", 10));
  EXPECT_FALSE(SC::isSentenceStart("said X", 5));
}

TEST(SpellingCorrectionsTest, SpokenPhrasesWordByWord) {
  const auto name = spelling("Kjell Enqvist");
  const auto other = spelling("Ramirez Gonzalez");
  auto r = SC::correctSpokenPhrases("ring ram\u00edrez   gonz\u00e1lez nu", "sv", {name, other});
  EXPECT_EQ(r.text, "ring Ramirez   Gonzalez nu");  // word by word, the gap kept
  EXPECT_EQ(r.usedEntries, (std::set<Uuid>{other.id}));
  // Not joined by white space only: no match.
  EXPECT_EQ(SC::correctSpokenPhrases("ram\u00edrez, gonz\u00e1lez", "sv", {other}).text, "ram\u00edrez, gonz\u00e1lez");
  auto same = SC::correctSpokenPhrases("ring Kjell Enqvist nu", "sv", {name});
  EXPECT_EQ(same.text, "ring Kjell Enqvist nu");
  EXPECT_TRUE(same.usedEntries.empty());
  EXPECT_EQ(SC::correctSpokenPhrases("", "sv", {name}).text, "");
}

TEST(SpellingCorrectionsTest, SoundAlikes) {
  const auto kubernetes = spelling("Kubernetes");
  // A ten-letter key allows two edits; an unknown near-spelling is corrected.
  auto r = SC::correctSoundAlikes("we run kubernetis here", "en", {kubernetes}, lexiconOf({"we", "run", "here"}));
  EXPECT_EQ(r.text, "we run Kubernetes here");
  EXPECT_EQ(r.usedEntries.size(), 1u);
  // A correctly spelled word is not rewritten.
  EXPECT_EQ(SC::correctSoundAlikes("we run kubernetis", "en", {kubernetes}, lexiconOf({"kubernetis"})).text,
            "we run kubernetis");
  // Two entries with different written forms that sound alike: neither is used.
  auto a = spelling("Lindqvist"), b = spelling("Lindkvist");
  auto amb = SC::correctSoundAlikes("Lindquist", "sv", {a, b}, {});
  EXPECT_EQ(amb.text, "Lindquist");
  // A run that is the key followed by more letters does not match.
  EXPECT_EQ(SC::correctSoundAlikes("kubernetesx", "en", {kubernetes}, {}).text, "kubernetesx");
  // Short keys need an exact sound match.
  auto sven = spelling("Svenn");
  EXPECT_EQ(SC::correctSoundAlikes("Svenx", "sv", {sven}, {}).text, "Svenx");
}

}  // namespace dorvu
