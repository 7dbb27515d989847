#include "dictionary/quick_add.h"

#include <gtest/gtest.h>

#include <string>

namespace dorvu {
namespace {

using D = QuickAddDecision;

std::string letters(size_t n) { return std::string(n, 'k'); }

}  // namespace

TEST(QuickAddDecisionTest, SelectionsAreSortedIntoAddPrefillAndNone) {
  struct Case {
    const char* name;
    std::string selection;
    D expected;
  };
  const Case cases[] = {
      {"curly quotes and a comma", "\u201CKubernetes,\u201D", D::add("Kubernetes")},
      {"brackets", "(GraphQL)", D::add("GraphQL")},
      {"two full stops", "etc..", D::add("etc")},
      {"white space around", " \t\nKafka \r\n", D::add("Kafka")},
      {"inner comma and exclamation", "Hello, world!", D::add("Hello, world")},
      {"guillemets", "\u00ABDorvu\u00BB", D::add("Dorvu")},
      {"low-9 quotes", "\u201EMorgen\u201D", D::add("Morgen")},
      {"apostrophe inside a word", "\u2018don\u2019t\u2019", D::add("don\u2019t")},
      {"ellipsis and question", "really\u2026?", D::add("really")},
      {"three words", "one two three", D::add("one two three")},
      {"four words", "one  two\tthree   four", D::prefill("one two three four")},
      {"40 letters", letters(40), D::add(letters(40))},
      {"41 letters", letters(41), D::prefill(letters(41))},
      {"40 characters in three words", letters(13) + " " + letters(12) + " " + letters(13),
       D::add(letters(13) + " " + letters(12) + " " + letters(13))},
      {"digits only", "123 456", D::prefill("123 456")},
      {"a lone dash", "-", D::prefill("-")},
      {"two lines", "red fox\njumps high", D::prefill("red fox jumps high")},
      {"one word per line", "red\r\nfox", D::prefill("red fox")},
      {"an e-mail address", "anna@example.com", D::prefill("anna@example.com")},
      {"a web address", "https://dorvu.app", D::prefill("https://dorvu.app")},
      {"only punctuation", "!!!", D::none()},
      {"only brackets and quotes", "(\u201C\u201D)", D::none()},
      {"only white space", " \n\t\u2029", D::none()},
      {"empty", "", D::none()},
      {"opening marks alone", "(\u201C", D::none()},
      {"accented letters count once each", "Jyv\u00E4skyl\u00E4", D::add("Jyv\u00E4skyl\u00E4")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const D got = quickAddDecision(c.selection);
    EXPECT_EQ(got.kind, c.expected.kind);
    EXPECT_EQ(got.text, c.expected.text);
  }
}

TEST(QuickAddDecisionTest, NoSelectionIsNone) { EXPECT_EQ(quickAddDecision(std::nullopt), D::none()); }

TEST(QuickAddDecisionTest, CharactersNotBytesOrScalarsAreCounted) {
  // 40 flags: each is two scalars and eight bytes but one character.
  std::string flags;
  for (int i = 0; i < 40; ++i) flags += "\U0001F1F8\U0001F1EA";
  // No letter, so not an add; 40 characters fit a prefill.
  EXPECT_EQ(quickAddDecision(flags), D::prefill(flags));
  // A decomposed "é" (e + combining acute) is one character: 40 of them still make an add.
  std::string decomposed;
  for (int i = 0; i < 40; ++i) decomposed += "e\u0301";
  EXPECT_EQ(quickAddDecision(decomposed), D::add(decomposed));
  EXPECT_EQ(quickAddDecision(decomposed + "e"), D::prefill(decomposed + "e"));
}

TEST(QuickAddDecisionTest, PrefillStopsAt120Characters) {
  std::string lines = "words\n";  // 24 words: one of 5 letters, 23 of 4, joined by 23 spaces = 120
  for (int i = 0; i < 23; ++i) lines += "word\n";
  const D at120 = prefillDecision(lines);
  EXPECT_EQ(at120.kind, D::Kind::Prefill);
  EXPECT_EQ(at120.text.size(), 120u);
  EXPECT_EQ(at120.text.find('\n'), std::string::npos);
  EXPECT_EQ(prefillDecision(lines + "x"), D::none());
  EXPECT_EQ(prefillDecision(" \n "), D::none());
  // A long address is no add and too long to prefill.
  EXPECT_EQ(quickAddDecision("https://" + std::string(120, 'a') + ".se"), D::none());
}

TEST(QuickAddDecisionTest, DamagedUtf8ComesOutAsReplacementCharacters) {
  EXPECT_EQ(quickAddDecision(std::string("Caf\xC3", 4)), D::add("Caf\uFFFD"));
  EXPECT_EQ(prefillDecision(std::string("a\xFF b c d")), D::prefill("a\uFFFD b c d"));
  EXPECT_EQ(quickAddDecision(std::string("\xFF\xFE one two three four")),
            D::prefill("\uFFFD\uFFFD one two three four"));
}

}  // namespace dorvu
