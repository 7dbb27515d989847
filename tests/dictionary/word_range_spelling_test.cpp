#include <gtest/gtest.h>

#include "dictionary/word_range_spelling.h"
#include "platform/spelling/fake_spell_checker.h"

using namespace dorvu;

namespace {

platform::FakeSpellChecker checker() {
  return platform::FakeSpellChecker(
      {{"sv", {"jag", "ringer", "dig", "imorgon"}}, {"nb", {"jeg", "ringer", "deg"}}, {"pt_PT", {"obrigado"}}});
}

}  // namespace

TEST(WordRangeSpellingTest, EveryWordOfTheRangeMustBeKnownInTheDictationLanguage) {
  const std::vector<std::string> words{"Jag", "RINGER", "dig", "imorn", "imorgon"};
  struct Case {
    size_t first, end;
    std::string language;
    bool correct;
    int lookups;  // checker calls: the walk stops at the first failure
  };
  for (const Case& c : {
           Case{0, 3, "sv", true, 3},   // capitals are checked in lower case
           Case{0, 5, "sv", false, 4},  // "imorn" fails; "imorgon" after it is not looked at
           Case{4, 5, "sv", true, 1},
           Case{3, 3, "xx", true, 0},   // an empty range, even in a language the checker lacks
           Case{0, 1, "xx", false, 0},  // not offered: false without a lookup
           Case{1, 2, "nn", true, 1},   // Nynorsk checked with the Bokmål dictionary
           Case{1, 2, "no", true, 1},
           Case{0, 1, "nb", false, 1},
           Case{4, 6, "sv", false, 0},  // past the end of the list
           Case{3, 2, "sv", false, 0},
       }) {
    SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.end) + " " + c.language);
    auto fake = checker();
    EXPECT_EQ(wordsSpelledCorrectly(words, c.first, c.end, c.language, fake), c.correct);
    EXPECT_EQ(fake.calls(), c.lookups);
  }
  auto fake = checker();
  EXPECT_TRUE(wordsSpelledCorrectly({"Obrigado"}, 0, 1, "pt", fake)) << "pt is checked as pt_PT";
}

TEST(WordRangeSpellingTest, AllWordsHandsTheTestLowerCasedWordsInOrder) {
  const std::vector<std::string> words{"Ett", "TVÅ", "Tre"};
  std::vector<std::string> seen;
  EXPECT_FALSE(allWords(words, 0, 3, [&](const std::string& w) {
    seen.push_back(w);
    return w != "två";
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"ett", "två"}));
  EXPECT_TRUE(allWords(words, 2, 2, [](const std::string&) { return false; }));
  EXPECT_TRUE(allWords(words, 0, 3, [](const std::string& w) { return !w.empty(); }));
}
