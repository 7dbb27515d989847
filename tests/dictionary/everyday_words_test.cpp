/*
 * Checks whether a text counts as everyday language, first through the plain spelling function and
 * then through EverydayWords, which tries the languages in order and remembers the answer. The
 * cache is keyed by text alone, so the first answer holds whatever languages are passed later.
 * Counted calls on a fake checker show when the cache or an early match saved work, and the last
 * test uses the installed Hunspell dictionaries.
 */
#include "dictionary/everyday_words.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/spelling/fake_spell_checker.h"

namespace dorvu {
namespace {

platform::FakeSpellChecker checker() {
  return platform::FakeSpellChecker({{"sv", {"och", "hej", "bil", "kaffe"}},
                                     {"en", {"the", "hello", "car", "coffee", "don't"}},
                                     {"nb", {"og", "bil"}}});
}

}  // namespace

// Every word must be right in the same language, so "hej coffee" fails in Swedish. Punctuation and
// surrounding quotes are ignored, but the apostrophe inside "don't" is kept. Numbers and empty
// text contain nothing to misspell, yet "42" still fails in German because this checker has no
// German. Both "no" and "nn" are answered from the "nb" list.
TEST(EverydayWordsTest, WholeTextMustBeSpelledRightInOneLanguage) {
  auto c = checker();
  struct Case {
    const char* text;
    const char* language;
    bool expected;
  };
  for (const Case& k : {Case{"hej", "sv", true},
                        {"hello", "sv", false},
                        {"hej kaffe", "sv", true},
                        {"hej coffee", "sv", false},
                        {"coffee, car!", "en", true},
                        {"don't", "en", true},
                        {"'hello'", "en", true},
                        {"car 42", "en", true},
                        {"bil", "no", true},
                        {"bil", "nn", true},
                        {"hej", "de", false},
                        {"42", "en", true},
                        {"42", "de", false},
                        {"", "sv", true}}) {
    SCOPED_TRACE(std::string(k.text) + " in " + k.language);
    EXPECT_EQ(spellsWithoutMistakes(k.text, k.language, c), k.expected);
  }
}

// "coffee" costs two calls, one refused by Swedish and one accepted by English. Asking again costs
// none, and "kaffe" costs one because Swedish comes first.
TEST(EverydayWordsTest, SecondLanguageAcceptsAndTheAnswerIsCached) {
  auto c = checker();
  EverydayWords words(c);
  EXPECT_TRUE(words.isEverydayWord("coffee", {"sv", "en"}));
  EXPECT_EQ(c.calls(), 2);
  EXPECT_TRUE(words.isEverydayWord("coffee", {"sv", "en"}));
  EXPECT_EQ(c.calls(), 2);
  // The first accepting language ends the search.
  EXPECT_TRUE(words.isEverydayWord("kaffe", {"sv", "en"}));
  EXPECT_EQ(c.calls(), 3);
  EXPECT_EQ(words.cachedCount(), 2u);
}

// An empty language list gives false without asking the checker, and even that answer is kept. It
// works the other way too: "car", once accepted in English, stays accepted when only Swedish is
// listed.
TEST(EverydayWordsTest, TheCacheKeyIsTheTextAlone) {
  auto c = checker();
  EverydayWords words(c);
  EXPECT_FALSE(words.isEverydayWord("hej", {}));
  EXPECT_EQ(c.calls(), 0);
  EXPECT_FALSE(words.isEverydayWord("hej", {"sv"}));  // stays false for the rest of the run
  EXPECT_EQ(c.calls(), 0);
  EXPECT_TRUE(words.isEverydayWord("car", {"en"}));
  EXPECT_TRUE(words.isEverydayWord("car", {"sv"}));
}

// Languages are tried on the whole phrase, never mixed word by word: Swedish fails on "coffee" and
// English on "hej".
TEST(EverydayWordsTest, PhraseSplitAcrossLanguagesIsNotEveryday) {
  auto c = checker();
  EverydayWords words(c);
  EXPECT_FALSE(words.isEverydayWord("hej coffee", {"sv", "en"}));
  EXPECT_TRUE(words.isEverydayWord("hello coffee", {"sv", "en"}));
}

TEST(EverydayWordsTest, MissingLanguagesAcceptNothing) {
  auto c = checker();
  EverydayWords words(c);
  EXPECT_FALSE(words.isEverydayWord("hello", {"de", "fr"}));
  // Cached under the text: a later list that would accept it does not change the answer.
  EXPECT_FALSE(words.isEverydayWord("hello", {"de", "en"}));
}

TEST(EverydayWordsTest, TheSearchFunctionSharesTheCache) {
  auto c = checker();
  EverydayWords words(c);
  const auto test = words.test();
  EXPECT_TRUE(test("car", {"en"}));
  EXPECT_EQ(words.cachedCount(), 1u);
  // Without languages the answer could only be false if computed afresh; true shows that it came
  // from the entry made through the function.
  EXPECT_TRUE(words.isEverydayWord("car", {}));
}

TEST(EverydayWordsTest, TheSystemCheckerKnowsPhrasesWordByWord) {
  platform::HunspellSpellChecker system;
  const auto offered = system.availableLanguages();
  // The installed dictionaries depend on the machine, so the test is skipped where English is
  // absent.
  if (std::find(offered.begin(), offered.end(), "en") == offered.end()) GTEST_SKIP() << "no English dictionary";
  EverydayWords words(system);
  EXPECT_TRUE(words.isEverydayWord("the red car", {"en"}));
  EXPECT_FALSE(words.isEverydayWord("the red kubectl", {"en"}));
  EXPECT_FALSE(words.isEverydayWord("qwzxv", {"en"}));
  // The process-wide test asks the same system checker.
  EXPECT_TRUE(isEverydayWord("the red car", {"de", "en"}));
  EXPECT_FALSE(isEverydayWord("qwzxv kubectl", {"en"}));
  // A lower bound only, since the process-wide cache may also hold words from other tests.
  EXPECT_GE(everydayWords().cachedCount(), 2u);
}

}  // namespace dorvu
