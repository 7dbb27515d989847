// The English synthesis normaliser's passes, its use of the grammar, and its word helpers.
#include <gtest/gtest.h>

#include "speech/tts/frontend/english_normalizer.h"
#include "speech/textnorm/textnorm.h"

namespace english = sonvexa::tts::EnglishTextNormalizer;

namespace {

TEST(EnglishNormalizer, PassesRewriteDigitsAsTheTableSays) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"Meet at 3:30 PM.", "Meet at three thirty p m."},
      {"11:05am", "eleven oh five a m"},
      {"12:00 p.m.", "twelve o'clock p m"},
      {"9:15 A.M", "nine fifteen a m"},
      {"4:30", "4:30"},
      {"the 1980s", "the nineteen eighties"},
      {"the '90s", "the nineties"},
      {"2000s", "two thousands"},
      {"1985s", "1985s"},
      {"00s", "00s"},
      {"3.14", "three point one four"},
      {"1.05", "one point zero five"},
      {"1.2.3", "1.2.3"},
      {"21st", "twenty first"},
      {"12th", "twelfth"},
      {"2st", "2st"},
      {"11st", "11st"},
      {"1ST", "1ST"},
      {"007", "zero zero seven"},
      {"1984", "nineteen eighty four"},
      {"2024", "twenty twenty four"},
      {"1800", "eighteen hundred"},
      {"2100", "two thousand one hundred"},
      {"42", "forty two"},
      {"1,000", "1,000"},
      {"A4", "A4"},
      {"3D", "3D"},
      {"x 5 and 7, then 123rd.", "x five and seven, then one hundred twenty third."},
      // A number too large for the speller comes back as digits and so stays.
      {"99999999999999999999", "99999999999999999999"},
  };
  for (const auto& c : cases) EXPECT_EQ(english::applyPasses(c.input), c.expected) << c.input;
}

TEST(EnglishNormalizer, GrammarResultWinsWhenItChangesTheText) {
  const std::string input = "It costs $5 on 3rd street";
  char* grammar = nemo_tn_fst(input.c_str(), "en");
  ASSERT_NE(grammar, nullptr);
  const std::string expected = grammar;
  nemo_free_string(grammar);
  ASSERT_NE(expected, input);
  EXPECT_EQ(english::normalize(input), expected);
  // Text the grammar leaves alone goes through the passes.
  EXPECT_EQ(english::normalize("plain words"), "plain words");
  // Invalid UTF-8: the library answers nothing; the passes still run and leave what they cannot read.
  EXPECT_EQ(english::normalize("a\xff 42"), "a\xff 42");
}

TEST(EnglishNormalizer, AcronymsAndLetterNameWords) {
  for (const char* yes : {"NASA", "TV", "ABCDE"}) EXPECT_TRUE(english::isUppercaseAcronym(yes)) << yes;
  for (const char* no : {"A", "ABCDEF", "Nasa", "U2", "\xC3\x89\xC3\x89", ""})
    EXPECT_FALSE(english::isUppercaseAcronym(no)) << no;
  EXPECT_EQ(english::letterNameOverrideWords().count("AI"), 1u);
  EXPECT_EQ(english::letterNameOverrideWords().count("ai"), 0u);
  EXPECT_EQ(english::letterNameOverrideWords().size(), 2u);
}

}  // namespace
