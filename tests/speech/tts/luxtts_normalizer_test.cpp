// The LuxTTS English normaliser: number words, money, fractions and the order of its passes.
#include <gtest/gtest.h>

#include "speech/tts/frontend/unicode_text.h"
#include "speech/tts/luxtts/luxtts_english_normalizer.h"

namespace sonvexa::tts {
namespace {

using N = LuxTtsEnglishNormalizer;

// These tests pin the English text LuxTTS speaks for digits, money, fractions and ordinals, first
// through the helpers on their own, then through normalize() on whole strings. The passes feed one
// another: commas go first, money and percent signs turn into words with digits left in them, and
// the number pass spells those digits last. Spaces in the expected strings are therefore exact: a
// pass pads its result, and a later pass pads again inside it.
TEST(LuxTtsNormalizerWords, CardinalsOrdinalsAndYears) {
  // Trillion is the largest scale word, so 10^15 is a thousand of them and the count of trillions
  // is itself spelled out in full. INT64_MIN has a magnitude one above INT64_MAX, so negating it
  // as int64_t would overflow; this row guards the sign handling.
  const std::pair<int64_t, std::string> cardinals[] = {
      {0, "zero"},
      {13, "thirteen"},
      {42, "forty-two"},
      {90, "ninety"},
      {115, "one hundred fifteen"},
      {1005, "one thousand, five"},
      {1234567, "one million, two hundred thirty-four thousand, five hundred sixty-seven"},
      {1000000000000000LL, "one thousand trillion"},
      {-7, "minus seven"},
      {INT64_MIN,
       "minus nine million, two hundred twenty-three thousand, three hundred seventy-two trillion, "
       "thirty-six billion, eight hundred fifty-four million, seven hundred seventy-five thousand, "
       "eight hundred eight"}};
  for (const auto& [n, words] : cardinals) EXPECT_EQ(N::cardinalWords(n), words) << n;

  // Just the last word changes, whether a space or a hyphen comes before it; the separators and
  // the comma after "thousand" stay.
  const std::pair<std::string, std::string> ordinals[] = {{"twenty", "twentieth"},
                                                          {"four", "fourth"},
                                                          {"one hundred", "one hundredth"},
                                                          {"zero", "zeroth"},
                                                          {"twenty-one", "twenty-first"},
                                                          {"twelve", "twelfth"},
                                                          {"one thousand, five", "one thousand, fifth"}};
  for (const auto& [c, o] : ordinals) EXPECT_EQ(N::ordinalFromCardinal(c), o);

  // Numbers in this range are read as two pairs of digits: 1905 is 19 and 05, and a second pair
  // below ten gets "oh". 2000 to 2005 and the round 1000 and 3000 fall back to plain thousands,
  // without the comma cardinalWords writes.
  const std::pair<int64_t, std::string> years[] = {
      {2000, " two thousand "},   {2005, " two thousand five "}, {1900, " nineteen hundred "},
      {1100, " eleven hundred "}, {1905, " nineteen oh five "},  {1999, " nineteen ninety-nine "},
      {2010, " twenty ten "},     {1500, " fifteen hundred "},   {1000, " one thousand "},
      {3000, " three thousand "}, {1001, " ten oh one "}};
  for (const auto& [n, words] : years) EXPECT_EQ(N::spokenNumber(n), words) << n;
}

TEST(LuxTtsNormalizerWords, MoneyFractionsAndOrdinalMatches) {
  // The amounts stay digits here, because the number pass spells them later. Cents are the integer
  // value of the text after the point, so "05" gives 5, and a part that is empty or zero is left
  // out.
  const std::pair<std::string, std::string> dollars[] = {
      {"3.50", " 3 dollars, 50 cents "}, {"1", " 1 dollar "},          {"0.01", " 1 cent "},
      {"0", " zero dollars "},           {"1.2.3", " 1.2.3 dollars "}, {"1.5", " 1 dollar, 5 cents "},
      {"1.05", " 1 dollar, 5 cents "},   {".75", " 75 cents "},        {"2.", " 2 dollars "}};
  for (const auto& [amount, words] : dollars) EXPECT_EQ(N::dollarsWording(amount), words) << amount;
  EXPECT_EQ(N::fractionWording(1, 2), " one half ");
  EXPECT_EQ(N::fractionWording(3, 4), " three quarters ");
  EXPECT_EQ(N::fractionWording(2, 3), " two third ");
  EXPECT_EQ(N::fractionWording(3, 5), " three fifth ");
  EXPECT_EQ(N::ordinalWording("21st"), "twenty-first");
  EXPECT_EQ(N::ordinalWording("1th"), "first");
  // Twenty nines do not fit in int64_t, so the match comes back unchanged.
  EXPECT_EQ(N::ordinalWording("99999999999999999999th"), "99999999999999999999th");
}

TEST(LuxTtsNormalizerPasses, WholeTextsInPassOrder) {
  // For "£1,250" the comma goes, the sign becomes "1250 pounds", then 1250 becomes " twelve fifty
  // ", whose padding makes the double space. "5star" shows that the ordinal pass needs no word
  // boundary after "st", and "1ST" that it matches lower case alone.
  const std::pair<std::string, std::string> cases[] = {
      {"1,000,000", " one million "},
      {"£1,250", " twelve fifty  pounds"},
      {"1,2", " twelve "},
      {"$3.50", "  three  dollars,  fifty  cents "},
      {"$1", "  one  dollar "},
      {"3.14", " three  point  fourteen "},
      {"50%", " fifty  percent"},
      {"2.5%", " two  point  five  percent"},
      {"1/2", " one half "},
      {"3/4", " three quarters "},
      {"2/3", " two third "},
      {"4th", " fourth "},
      {"21st", " twenty-first "},
      {"5star", " fifth ar"},
      {"mp3", "mp three "},
      {"1ST", " one ST"},
      {"99999999999999999999", " zero "},
      {"In 1905 we paid $0.01.", "In  nineteen oh five  we paid   one  cent ."},
      {"No digits, no money & no signs!", "No digits, no money & no signs!"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(N::normalize(in), out) << in;
}

TEST(LuxTtsNormalizerPasses, PassShapesReplaceEveryMatchFromTheEnd) {
  const text::Regex digits("([0-9]+)");
  // The 2s inside the match change and grow from one character to three, so a match's offsets must
  // not be used after text before it has been replaced.
  EXPECT_EQ(N::replaceCharacterInMatches(digits, "a1b22", '2', "two"), "a1btwotwo");
  const text::Regex optional("([0-9]+)(x)?");
  // The callback gets the whole match, then the groups. A group that took no part, as (x) for "8",
  // arrives as an empty string, so c[2] can be read for both matches.
  EXPECT_EQ(
      N::replaceMatches(optional, "7x 8",
                        [](const std::vector<std::string>& c) { return "[" + c[0] + "|" + c[1] + "|" + c[2] + "]"; }),
      "[7x|7|x] [8|8|]");
  EXPECT_EQ(N::expandPounds(text::Regex("£([0-9\\,]*[0-9]+)"), "£5 and £6"), "5 pounds and 6 pounds");
}

}  // namespace
}  // namespace sonvexa::tts
