/*
 * Checks that allWords lower-cases a word, "Å" included, before handing it to the test, and stops
 * at the first refusal.
 */
#include <gtest/gtest.h>

#include "dictionary/word_range_spelling.h"

using namespace dorvu;

TEST(WordRangeSpellingTest, AllWordsHandsTheTestLowerCasedWordsInOrder) {
  const std::vector<std::string> words{"Ett", "TVÅ", "Tre"};
  std::vector<std::string> seen;
  EXPECT_FALSE(allWords(words, 0, 3, [&](const std::string& w) {
    seen.push_back(w);
    return w != "två";
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"ett", "två"}));
  // An empty range passes whatever the test says.
  EXPECT_TRUE(allWords(words, 2, 2, [](const std::string&) { return false; }));
  EXPECT_TRUE(allWords(words, 0, 3, [](const std::string& w) { return !w.empty(); }));
}
