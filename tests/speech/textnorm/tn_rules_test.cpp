// Written-to-spoken rule classes, driven by tables of expressions and their spoken forms.
#include <gtest/gtest.h>

#include <climits>

#include "speech/textnorm/tn/en/rules.h"

namespace en = sonvexa::textnorm::tn::en;
using sonvexa::textnorm::Opt;

namespace {

// The unnamed namespace gives this type internal linkage, so it may share its name with a Case in
// another test source even when both are linked into one program.
struct Case {
  const char* in;
  const char* out;  // nullptr: the class declines
};

// The rule is taken as a plain function pointer, so the parameter type itself picks the overload
// that maps a string_view to an Opt. Each table below passes such a function by name. A lambda
// with captures would not convert to this type.
void check(Opt (*parse)(std::string_view), std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    const Opt got = parse(c.in);
    if (c.out) {
      EXPECT_EQ(got.value_or("<nothing>"), c.out) << "input: [" << c.in << "]";
    } else {
      // The unwanted text is part of the message, since the bare check would say no more than that
      // a result was there.
      EXPECT_FALSE(got.has_value()) << "input: [" << c.in << "] gave [" << got.value_or("") << "]";
    }
  }
}

TEST(NumberWording, SaysNumbersWithAndWithoutAnd) {
  struct N {
    int64_t n;
    const char* words;
  };
  // number_to_words works in groups of three digits and puts no "and" anywhere: 1234567 splits
  // into 1, 234 and 567, and each group is followed by its scale word. INT64_MIN is the edge case,
  // because its magnitude 9223372036854775808 does not fit in int64_t. Code that simply negated
  // the number there would overflow, so the size has to be taken in a wider or unsigned type.
  for (const N& c :
       std::initializer_list<N>{{0, "zero"},
                                {21, "twenty one"},
                                {100, "one hundred"},
                                {1000, "one thousand"},
                                {1005, "one thousand five"},
                                {2024, "two thousand twenty four"},
                                {-1, "minus one"},
                                {-42, "minus forty two"},
                                {1000000000000000000LL, "one quintillion"},
                                {1234567, "one million two hundred thirty four thousand five hundred sixty seven"},
                                {INT64_MIN,
                                 "minus nine quintillion two hundred twenty three quadrillion three hundred "
                                 "seventy two trillion thirty six billion eight hundred fifty four million "
                                 "seven hundred seventy five thousand eight hundred eight"}})
    EXPECT_EQ(en::number_to_words(c.n), c.words) << c.n;
  struct U {
    uint64_t n;
    const char* words;
  };
  // The "and" belongs to the last group of three alone, and only between its hundreds and a
  // remainder. 123456 therefore has "four hundred and fifty six" but "one hundred twenty three
  // thousand". 1001 has no hundreds in its last group and 1100 has no remainder, so neither gets
  // an "and".
  for (const U& c : std::initializer_list<U>{{0, "zero"},
                                             {100, "one hundred"},
                                             {101, "one hundred and one"},
                                             {123, "one hundred and twenty three"},
                                             {300, "three hundred"},
                                             {1001, "one thousand one"},
                                             {1100, "one thousand one hundred"},
                                             {2124, "two thousand one hundred and twenty four"},
                                             {123456, "one hundred twenty three thousand four hundred and fifty six"},
                                             {1000001, "one million one"},
                                             {1000100, "one million one hundred"},
                                             {1000101, "one million one hundred and one"}})
    EXPECT_EQ(en::number_to_words_and(c.n), c.words) << c.n;
  // The cast has to come before the multiplication, since 10 to the 21st does not fit in 64 bits.
  // No scale word above quintillion is used, so the leading group is 1000, which is said as 10
  // hundreds.
  EXPECT_EQ(en::number_to_words_and(static_cast<en::u128>(1000000000000000000ULL) * 1000), "ten hundred quintillion");
  // Zero gives no words here, unlike in number_to_words. That suits a group inside a larger
  // number, where 000 must add nothing.
  EXPECT_EQ(en::hundreds_to_words(0), "");
  // Values above 999 are accepted and counted in hundreds: 1500 is 15 hundreds and no remainder.
  EXPECT_EQ(en::hundreds_to_words(1500), "fifteen hundred");
  EXPECT_EQ(en::hundreds_to_words(105), "one hundred five");
}

TEST(NumberWording, SpellsDigitsAndOrdinals) {
  EXPECT_EQ(en::spell_digits("007"), "zero zero seven");
  // Characters that are not digits are dropped without a word, so the point is lost here and a
  // caller that wants it spoken must add it. The same rule turns "abc" into an empty text.
  EXPECT_EQ(en::spell_digits("3.14"), "three one four");
  EXPECT_EQ(en::spell_digits("+1 (555)"), "one five five five");
  EXPECT_EQ(en::spell_digits("abc"), "");
  // The function works on words, not numbers, and changes just the last one. "twenty one" becomes
  // "twenty first", and a scale word gains "th". A leading "minus" is left as it is. Text without
  // a word comes back unchanged, blanks included, so callers get no error for empty input.
  for (auto [in, out] :
       std::initializer_list<std::pair<const char*, const char*>>{{"one", "first"},
                                                                  {"twenty one", "twenty first"},
                                                                  {"one hundred twelve", "one hundred twelfth"},
                                                                  {"zero", "zeroth"},
                                                                  {"five quadrillion", "five quadrillionth"},
                                                                  {"minus three", "minus third"},
                                                                  {"", ""},
                                                                  {"   ", "   "}})
    EXPECT_EQ(en::to_ordinal_words(in), out) << in;
  // This variant starts from the number, so it joins the wording of the cardinal with the change
  // of its last word.
  EXPECT_EQ(en::number_to_ordinal_words(11), "eleventh");
  EXPECT_EQ(en::number_to_ordinal_words(1000000), "one millionth");
}

TEST(TnCardinal, Examples) {
  // Up to four bare digits are read as a number, while five or more are spelled: "12345" is "one
  // two three four five". A comma or a minus sign marks the text as an amount, so "12,345" and
  // "-12345" are read as numbers at that length too. A leading zero forces spelling for bare
  // digits, but "0,07" loses its comma and is read as 7.
  check(en::cardinal::parse, {{"0", "zero"},
                              {"7", "seven"},
                              {"42", "forty two"},
                              {"123", "one hundred and twenty three"},
                              {"2024", "two thousand twenty four"},
                              {"9999", "nine thousand nine hundred and ninety nine"},
                              {"12345", "one two three four five"},
                              {"1000000", "one zero zero zero zero zero zero"},
                              {"1,000,000", "one million"},
                              {"12,345", "twelve thousand three hundred and forty five"},
                              {"00", "zero zero"},
                              {"007", "zero zero seven"},
                              {"0,07", "seven"},
                              {"-42", "minus forty two"},
                              {"-12345", "minus twelve thousand three hundred and forty five"},
                              {"-007", "minus seven"},
                              {"-0", "minus zero"},
                              {"  42  ", "forty two"},
                              {"1,2,3", "one hundred and twenty three"},
                              {"+5", nullptr},
                              {"5.0", nullptr},
                              {"1 000", nullptr},
                              {"--5", nullptr},
                              {"4a", nullptr},
                              {"", nullptr},
                              {"-", nullptr},
                              {",,", nullptr}});
}

TEST(TnOrdinal, Examples) {
  // When the suffix fits the number, the result is one ordinal. When it does not, the number and
  // the suffix letters are said apart, as "1th" gives "one th". In that second case short numbers
  // are read and longer ones spelled, so "23th" starts with "twenty three" but "111st" with "one
  // one one". Numbers ending in 11, 12 or 13 take "th", so "11st" counts as a misfit. The suffix
  // must be lower case and touch the digits, and signs and decimals decline.
  check(en::ordinal::parse, {{"1st", "first"},
                             {"2nd", "second"},
                             {"3rd", "third"},
                             {"4th", "fourth"},
                             {"11th", "eleventh"},
                             {"12th", "twelfth"},
                             {"13th", "thirteenth"},
                             {"21st", "twenty first"},
                             {"22nd", "twenty second"},
                             {"101st", "one hundred first"},
                             {"111th", "one hundred eleventh"},
                             {"1,000th", "one thousandth"},
                             {"0th", "zeroth"},
                             {"01st", "first"},
                             {"1th", "one th"},
                             {"11st", "eleven st"},
                             {"23th", "twenty three th"},
                             {"111st", "one one one st"},
                             {"1,234nd", "one two three four nd"},
                             {"st", nullptr},
                             {"1ST", nullptr},
                             {"1 st", nullptr},
                             {"-1st", nullptr},
                             {"1.5th", nullptr},
                             {"a1st", nullptr},
                             {"first", nullptr},
                             {"", nullptr}});
}

TEST(TnDecimal, Examples) {
  // The part before the point is read as a number without "and", the part after it digit by digit,
  // so "12.50" keeps its closing zero. A missing whole part is not filled in: ".5" is "point
  // five". A plain integer declines unless a scale follows. Scale words may touch the number, as
  // in "2.5billion", but a scale letter needs a blank and a capital, and it is passed on as a
  // letter. Commas, a plus sign and a second point make the text decline.
  check(en::decimal::parse, {{"3.14", "three point one four"},
                             {"0.5", "zero point five"},
                             {".5", "point five"},
                             {"-.5", "minus point five"},
                             {"-2.75", "minus two point seven five"},
                             {"1.05", "one point zero five"},
                             {"12.50", "twelve point five zero"},
                             {"123.4", "one hundred twenty three point four"},
                             {"1.5 million", "one point five million"},
                             {"2.5billion", "two point five billion"},
                             {"3 thousand", "three thousand"},
                             {"-3 billion", "minus three billion"},
                             {"1.5 quadrillion", "one point five quadrillion"},
                             {"1.5 K", "one point five K"},
                             {"7 T", "seven T"},
                             {"1.5K", nullptr},
                             {"5", nullptr},
                             {"5.", nullptr},
                             {"1.2.3", nullptr},
                             {"1,000.5", nullptr},
                             {"+1.5", nullptr},
                             {"1.5 k", nullptr},
                             {"million", nullptr},
                             {"- million", nullptr}});
}

TEST(TnFraction, Examples) {
  // The numerator is a cardinal and the denominator an ordinal, with special words for 2 and 4.
  // Any numerator above one makes the denominator plural, also in compounds: 3/21 is "three twenty
  // firsts". A denominator of one has no usable ordinal, so "over" is said instead. In a mixed
  // number the whole part comes first, and its 1/2 is "a half" where a bare one is "one half".
  check(en::fraction::parse, {{"1/2", "one half"},
                              {"3/4", "three quarters"},
                              {"1/4", "one quarter"},
                              {"2/3", "two thirds"},
                              {"1/3", "one third"},
                              {"5/8", "five eighths"},
                              {"1/8", "one eighth"},
                              {"3/10", "three tenths"},
                              {"7/12", "seven twelfths"},
                              {"1/21", "one twenty first"},
                              {"3/21", "three twenty firsts"},
                              {"1/100", "one one hundredth"},
                              {"7/1", "seven over one"},
                              {"1/0", "one zeroth"},
                              {"1/4th", "one quarter"},
                              {"3/16TH", "three sixteenths"},
                              {"3 / 4", "three quarters"},
                              {"1 1/2", "one and a half"},
                              {"2 3/4", "two and three quarters"},
                              {"1 3 / 4", "one and three quarters"},
                              {"-1 1/2", "minus one and a half"},
                              {"-1/2", "minus one halves"},
                              {"+1/2", "one half"},
                              {"a/b", nullptr},
                              {"1/2/3", nullptr},
                              {"1/", nullptr},
                              {"/2", nullptr},
                              {"1/2 apples", nullptr},
                              {"1/€5", nullptr},
                              {"12", nullptr}});
}

TEST(TnTelephone, Examples) {
  // The written separators set the spoken pauses, so each block becomes a group between commas and
  // "(555)1234567" keeps its last seven digits together. An undivided run such as "5551234567"
  // declines, with or without a plus sign. The country code forms its own group after "plus". In
  // the numbers that carry capital words, 800 is said as "eight hundred", and a hyphen between
  // such words becomes a blank. Lower-case words and extensions decline.
  check(en::telephone::parse,
        {{"555-123-4567", "five five five, one two three, four five six seven"},
         {"(555) 123-4567", "five five five, one two three, four five six seven"},
         {"555.123.4567", "five five five, one two three, four five six seven"},
         {"+1 555 123 4567", "plus one, five five five, one two three, four five six seven"},
         {"+1 (555) 123-4567", "plus one, five five five, one two three, four five six seven"},
         {"+44 20 7946 0958", "plus four four, two zero, seven nine four six, zero nine five eight"},
         {"(555)1234567", "five five five, one two three four five six seven"},
         {"555-1234", "five five five, one two three four"},
         {"1-800-FLOWERS", "one, eight hundred, FLOWERS"},
         {"1-800-GOT-JUNK", "one, eight hundred, GOT JUNK"},
         {"FLOWERS-1-800", "FLOWERS one, eight hundred"},
         {"1-800-flowers", nullptr},
         {"+1-800-FLOWERS", nullptr},
         {"5551234567", nullptr},
         {"+15551234567", nullptr},
         {"555-123", nullptr},
         {"555-123-4567 x89", nullptr},
         {"", nullptr}});
}

// A date with slashes or hyphens is read month first, so "01/05/2020" is the fifth of January. A
// first number that cannot be a month, such as 13, is taken as the day, and the wording changes to
// "the thirteenth of may" as well. With 13 in both places there is no month left and the text
// declines. A leading four-digit year fixes the order to year, month, day, so "2020/13/05" is not
// rearranged.
TEST(TnDate, Examples) {
  // A comma before the year is kept as a pause and a closing full stop is dropped. Decades need a
  // multiple of ten, so "1995s" declines, and full centuries have their own plural: "1900s" is
  // "nineteen hundreds". Alone, 1999 counts as a year, while round values such as 2000 and 1900
  // decline. A quarter is taken with the digit before the Q and within 1 to 4. Two-digit years
  // keep a leading zero: 05 is "zero five". "the" is matched in lower case.
  check(en::date::parse, {{"January 5, 2020", "january fifth, twenty twenty"},
                          {"Jan. 5th 2020", "january fifth twenty twenty"},
                          {"5 January 2020", "the fifth of january twenty twenty"},
                          {"5 January, 2020.", "the fifth of january, twenty twenty"},
                          {"January 5", "january fifth"},
                          {"5 Jan", "the fifth of january"},
                          {"March-5-2020", "march fifth twenty twenty"},
                          {"01/05/2020", "january fifth twenty twenty"},
                          {"13/05/2020", "the thirteenth of may twenty twenty"},
                          {"2020-01-05", "january fifth twenty twenty"},
                          {"12-25-2020", "december twenty fifth twenty twenty"},
                          {"Jan/05/2020", "january fifth twenty twenty"},
                          {"1/5/20", "january fifth twenty"},
                          {"1/5/05", "january fifth zero five"},
                          {"1999", "nineteen ninety nine"},
                          {"the 5th January 2020", "the fifth of january twenty twenty"},
                          {"90s", "nineties"},
                          {"'90s", "nineties"},
                          {"10s", "tens"},
                          {"1990s", "nineteen nineties"},
                          {"1990 s", "nineteen nineties"},
                          {"2000s", "two thousands"},
                          {"1900s", "nineteen hundreds"},
                          {"2010s", "twenty tens"},
                          {"00s", nullptr},
                          {"1990's", nullptr},
                          {"1995s", nullptr},
                          {"1Q2020", "the first quarter of twenty twenty"},
                          {"1Q 2020", "the first quarter of twenty twenty"},
                          {"3Q21", "the third quarter of twenty one"},
                          {"Q1 2020", nullptr},
                          {"5Q2020", nullptr},
                          {"500 BC", "five hundred BC"},
                          {"44 b.c.", "forty four BC"},
                          {"1066 A.D.", "ten sixty six AD"},
                          {"2020 AD", "twenty twenty AD"},
                          {"2020 ADX", nullptr},
                          {"2000", nullptr},
                          {"1900", nullptr},
                          {"2100", nullptr},
                          {"0999", nullptr},
                          {"May 2020", nullptr},
                          {"the 5th of January", nullptr},
                          {"Monday, January 5, 2020", nullptr},
                          {"The 5th January 2020", nullptr},
                          {"32/01/2020", nullptr},
                          {"13/13/2020", nullptr},
                          {"2020/13/05", nullptr},
                          {"1/5/2020/1", nullptr},
                          {"", nullptr},
                          {"   ", nullptr}});
  struct Y {
    uint32_t y;
    const char* words;
  };
  // A year is split before its last two digits: 1066 is 10 and 66, and 12345 is 123 and 45. A
  // remainder below ten gets "oh", as in 1905, and a remainder of zero gives "hundred". The years
  // 2000 and 2005 are read as thousands instead, yet 2105 is split again. Zero needs its own word,
  // because both halves would be empty.
  for (const Y& c : std::initializer_list<Y>{{1905, "nineteen oh five"},
                                             {1999, "nineteen ninety nine"},
                                             {2000, "two thousand"},
                                             {2005, "two thousand five"},
                                             {2010, "twenty ten"},
                                             {2024, "twenty twenty four"},
                                             {1900, "nineteen hundred"},
                                             {2105, "twenty one oh five"},
                                             {1066, "ten sixty six"},
                                             {805, "eight oh five"},
                                             {850, "eight fifty"},
                                             {500, "five hundred"},
                                             {12345, "one hundred twenty three forty five"},
                                             {0, "zero"}})
    EXPECT_EQ(en::date::verbalize_year(c.y), c.words) << c.y;
}

// With one or two decimals the amount is split into main and minor units, and a single decimal
// stands for tens: "$0.5" is fifty cents, not five. Three or more decimals are read after "point"
// digit by digit, closing zeros included, as in "$0.1250". A main part of zero is left out when
// there are cents, so "$0.01" is "one cent", but "$0.00" still says "zero dollars".
TEST(TnMoney, Examples) {
  // A scale letter or word is said before the currency, and a known period after the slash is said
  // last, so "$5k/yr" is "five thousand dollars per year". Whole amounts use "and", which an
  // amount before "million" does not: compare "$150" with "$150 million". The sign must stand in
  // front, and scale words are matched in lower case. A number of twenty nines is too large for 64
  // bits and declines.
  check(en::money::parse, {{"$5/hr", "five dollars per hour"},
                           {"$10/mo", "ten dollars per month"},
                           {"$5k/yr", "five thousand dollars per year"},
                           {"$2.5m", "two point five million dollars"},
                           {"$5 billion", "five billion dollars"},
                           {"$3K", "three thousand dollars"},
                           {"$150 million", "one hundred fifty million dollars"},
                           {"$0.00", "zero dollars"},
                           {"$1.50", "one dollar fifty cents"},
                           {"$0.01", "one cent"},
                           {"$0.5", "fifty cents"},
                           {"£2.02", "two pounds two pence"},
                           {"$1,234.56", "one thousand two hundred and thirty four dollars fifty six cents"},
                           {"$7.10", "seven dollars ten cents"},
                           {"$1.234", "one point two three four dollars"},
                           {"$0.1250", "zero point one two five zero dollars"},
                           {"$1", "one dollar"},
                           {"$0", "zero dollars"},
                           {"$150", "one hundred and fifty dollars"},
                           {"$1,001", "one thousand and one dollars"},
                           {"¥100", "one hundred yen"},
                           {"US$5", "five us dollars"},
                           {"€1.50", "one euro fifty cents"},
                           {"$", nullptr},
                           {"$ ", nullptr},
                           {"US$", nullptr},
                           {"5 dollars", nullptr},
                           {"5$", nullptr},
                           {"USD 5", nullptr},
                           {"us$5", nullptr},
                           {"$-5", nullptr},
                           {"$5 Million", nullptr},
                           {"$1.5.0", nullptr},
                           {"$1.2.3m", "one point two three dollars"},
                           {"$1,000.5 million", nullptr},
                           {"$.125", "point one two five dollars"},
                           {"$.5", "fifty cents"},
                           {"$.5m", nullptr},
                           {"$5/week", nullptr},
                           {"$99999999999999999999", nullptr}});
}

TEST(TnMeasure, Examples) {
  // The unit is singular for 1 and -1 and plural otherwise, so 0 and 0.5 both take the plural.
  // After a hyphen it stays singular, as in "two point five inch", and that form needs a decimal
  // number. Two sizes joined by "x" are read with "by", but only when the unit is a square one and
  // no blanks surround the "x". A missing whole part is spoken as zero here, unlike in the decimal
  // rule: ".5 kg" starts with "zero point five".
  check(en::measure::parse, {{"2.5-inch", "two point five inch"},
                             {"1.5x", "one point five x"},
                             {"1,000.5-meter", "one thousand point five meter"},
                             {"10x20 m2", "ten by twenty square meters"},
                             {"3X4 ft2", "three by four square feet"},
                             {"5 million km", "five million kilometers"},
                             {"5  million km", nullptr},
                             {"5\u00a0million km", "five million kilometers"},
                             {"2 Billion GB", "two billion gigabytes"},
                             {"1.5 km", "one point five kilometers"},
                             {"0.5 kg", "zero point five kilograms"},
                             {".5 kg", "zero point five kilograms"},
                             {"98.6°F", "ninety eight point six degrees Fahrenheit"},
                             {"-1.5 °C", "minus one point five degrees Celsius"},
                             {"1 km", "one kilometer"},
                             {"-1 km", "minus one kilometer"},
                             {"0 km", "zero kilometers"},
                             {"150 km", "one hundred and fifty kilometers"},
                             {"1,000 km", "one thousand kilometers"},
                             {"2 ft", "two feet"},
                             {"5 km/h", "five kilometers per hour"},
                             {"100%", "one hundred percent"},
                             {"10 psi", "ten p s i"},
                             {"5 sq km", "five square kilometers"},
                             {"10 kg/m³", "ten kilograms per cubic meter"},
                             {"100 m/min", "one hundred meters per minute"},
                             {"5/kg", "five per kilogram"},
                             {"5m", nullptr},
                             {"5s", nullptr},
                             {"5g", nullptr},
                             {"5 m", "five meters"},
                             {"5 gb", nullptr},
                             {"100 Mbps", nullptr},
                             {"1990 s", nullptr},
                             {"1995 s", "one thousand nine hundred and ninety five seconds"},
                             {"km", nullptr},
                             {"1.2.3 km", nullptr},
                             {"10x20 m", nullptr},
                             {"10 x 20 m2", nullptr},
                             {"5-inch", nullptr},
                             {"2x", nullptr},
                             {"1.5X", "one point five x"},
                             {"5/s", "five per second"},
                             {"5/week", nullptr},
                             {"abc km", nullptr}});
}

// This rule takes apart a word that mixes letters, digits and symbols. Digits are spelled one by
// one when there are several, so "50%" is "five zero percent", where the measure rule says "fifty
// percent" style numbers.
TEST(TnWord, Examples) {
  // Something must need changing, so pure letters, pure digits and text with a blank decline.
  // Capital letters mixed with digits decline too: "R2D2" appears in the serial table instead.
  // "and/or" is refused as a whole word in any of the three casings shown, but a longer chain such
  // as "and/or/but" has its slashes spoken. A hyphen or a point does not count as a symbol to say.
  // "§" and "™" take more than one byte in UTF-8, so the symbols cannot be looked up byte by byte.
  check(en::word::parse, {{"AT&T", "AT and T"},
                          {"C++", "C plus plus"},
                          {"5@3", "five at three"},
                          {"x^2", "x circumflex two"},
                          {"mp3", "mp three"},
                          {"abc123", "abc one two three"},
                          {"#1", "hash one"},
                          {"3/4", "three slash four"},
                          {"§5", "section five"},
                          {"™", "trademark"},
                          {"50%", "five zero percent"},
                          {"ABC123", nullptr},
                          {"R2D2", nullptr},
                          {"abc", nullptr},
                          {"123", nullptr},
                          {"and/or", nullptr},
                          {"AND/OR", nullptr},
                          {"And/Or", nullptr},
                          {"and/or/but", "and slash or slash but"},
                          {"e-mail", nullptr},
                          {"3.5", nullptr},
                          {"café", nullptr},
                          {"a b", nullptr}});
}

// Both sides are worded by the rule for their kind and joined with "to", so money, clock times,
// decades and years each keep their own reading. A unit written once after the second number is
// said once at the end, as in "five to ten kilometers".
TEST(TnRange, Examples) {
  // A plain pair of small numbers is ambiguous, so "5-10" keeps its hyphen between the two words,
  // while "1990-1995" looks like two years and gets "to". A currency sign must stand on both
  // sides, hence "$5-10" declines. "+" needs a number on each side. Text with two hyphens is
  // refused, which leaves "2020-01-05" to the date rule. After "mid-" a year or a decade must
  // follow.
  check(en::range::parse, {{"mid-1990s", "mid nineteen nineties"},
                           {"mid-2020", "mid twenty twenty"},
                           {"2+2", "two plus two"},
                           {"3x4", "three x four"},
                           {"$5-$10", "five dollars to ten dollars"},
                           {"9am-5pm", "nine AM to five PM"},
                           {"5-10 km", "five to ten kilometers"},
                           {"10-20%", "ten to twenty percent"},
                           {"1980s-1990s", "nineteen eighties to nineteen nineties"},
                           {"'80s-'90s", "eighties to nineties"},
                           {"1990-1995", "nineteen ninety to nineteen ninety five"},
                           {"2010-15", "twenty ten to fifteen"},
                           {"5-10", "five - ten"},
                           {"mid-range", nullptr},
                           {"5+", nullptr},
                           {"+5", nullptr},
                           {"2+x", nullptr},
                           {"3X4", nullptr},
                           {"$5-10", nullptr},
                           {"-5-10", nullptr},
                           {"2020-01-05", nullptr}});
}

// Separators are spoken by name, while "?", "=" and an apostrophe leave just a gap, so "?id=7" is
// said as "id seven". Numbers in a port or a path are spelled digit by digit. The host is
// lower-cased before it is worded, and known short words are then put in capitals.
TEST(TnElectronic, Examples) {
  // The context changes the wording. "de" is capitalised after a protocol but not in a bare host
  // name, and "html" is capitalised at the end of a path but not before a further slash. Four
  // groups of digits are read as a network address without a range check, so 999 passes, while
  // three or five groups decline. Words around a single slash must be letters, so "a/b1" declines.
  // "and/or" is refused, but with blanks around its slash it is spoken.
  check(en::electronic::parse,
        {{"https://www.example.com/index.html", "HTTPS colon slash slash WWW dot example dot com slash index dot HTML"},
         {"HTTP://EXAMPLE.COM:8080", "HTTP colon slash slash example dot com colon eight zero eight zero"},
         {"https://example.com/page-2?id=7", "HTTPS colon slash slash example dot com slash page dash two id seven"},
         {"https://nvidiaearlyaccess.example.com", "HTTPS colon slash slash nvidiaearlyaccess dot example dot com"},
         {"https://dazovifoo.example.com", "HTTPS colon slash slash dazovifoo dot example dot com"},
         {"https://dazoviearlyaccess.example.com", "HTTPS colon slash slash DAZOVI early access dot example dot com"},
         {"https://developer.dazovi.example.com/veze",
          "HTTPS colon slash slash developer dot DAZOVI dot example dot com slash VEZE"},
         {"file:///tmp/a.txt", "file colon slash slash slash tmp slash a dot txt"},
         {"www.example.com", "WWW dot example dot com"},
         {"example.com", "example dot com"},
         {"example.co.uk", "example dot co dot UK"},
         {"example.test", "example dot test"},
         {"example.io/docs", "example dot io slash docs"},
         {"john.smith@example.com", "john dot smith at example dot com"},
         {"first_last+tag@example.com", "first underscore last plus tag at example dot com"},
         {"info@dazovi.example.com", "info at DAZOVI dot example dot com"},
         {"bob@example.test", "bob at example dot TEST"},
         {"192.168.0.1", "one nine two dot one six eight dot zero dot one"},
         {"Yes/No", "yes slash no"},
         {"and/or", nullptr},
         {"3.14", nullptr},
         {"e.g.", nullptr},
         {"hello world.com", nullptr},
         {"https:example.com", "HTTPS colon example dot com"},
         {"HTTPS://WWW.EXAMPLE.COM", "HTTPS colon slash slash WWW dot example dot com"},
         {"http", nullptr},
         {"de.example.com", "de dot example dot com"},
         {"https://de.example.com", "HTTPS colon slash slash DE dot example dot com"},
         {"https://example.com/a.jpg", "HTTPS colon slash slash example dot com slash a dot jpeg"},
         {"https://example.com/a.html/b", "HTTPS colon slash slash example dot com slash a dot html slash b"},
         {"nvidiadgx.example.com", "nvidiadgx dot example dot com"},
         {"https://veze.example.com", "HTTPS colon slash slash VEZE dot example dot com"},
         {"https://help.example.com", "HTTPS colon slash slash help dot example dot com"},
         {"bob's@example.com", "bob s at example dot com"},
         {"mailto:bob@example.com", "mailto bob at example dot com"},
         {"999.999.999.999", "nine nine nine dot nine nine nine dot nine nine nine dot nine nine nine"},
         {"1.2.3", nullptr},
         {"1.2.3.4.5", nullptr},
         {"yes / no", "yes slash no"},
         {"and / or", "and slash or"},
         {"km/h", "km slash h"},
         {"a/b/c", "a slash b slash c"},
         {"a//b", nullptr},
         {"a/b1", nullptr}});
}

TEST(TnRoman, Examples) {
  // The word before the numeral picks the form: after a heading such as "Chapter" it is a
  // cardinal, after a listed first name an ordinal. "MCMXCIV" is 1000 + 900 + 90 + 4 = 1994. The
  // value is computed without checking the spelling, so "IIX" counts as 10 - 1 - 1 = 8. A single
  // "I" after a name declines, since it may be the pronoun, but after "Chapter" it is 1. Names in
  // capitals, unknown words and a closing full stop decline.
  check(en::roman::parse, {{"Chapter IV", "Chapter four"},
                           {"section xii", "section twelve"},
                           {"PART III", "PART three"},
                           {"Chapter   I", "Chapter one"},
                           {"Section CIX", "Section one hundred nine"},
                           {"Article MCMXCIV", "Article one thousand nine hundred ninety four"},
                           {"Henry VIII", "Henry eighth"},
                           {"Louis xiv", "Louis fourteenth"},
                           {"Elizabeth II", "Elizabeth second"},
                           {"Chapter IIX", "Chapter eight"},
                           {"Chapter iV", "Chapter four"},
                           {"John I", nullptr},
                           {"HENRY VIII", nullptr},
                           {"McDonald III", nullptr},
                           {"World War II", nullptr},
                           {"Chapter 4", nullptr},
                           {"Chapter IV.", nullptr},
                           {"ChapterIV", nullptr},
                           {"A IV", nullptr}});
}

TEST(TnMath, Examples) {
  // An equals sign is what makes the text a formula: "2+2" declines here and is handled by the
  // range rule. A hyphen is "minus" both between two terms and as a sign after "=". Numbers are
  // read without "and" and lose leading zeros, so "007" is "seven". The largest accepted number is
  // the int64_t maximum, and the next one up declines instead of wrapping. Decimals, raised digits
  // and words that mix letters with digits decline.
  check(en::math::parse,
        {{"2+2=4", "two plus two equals four"},
         {"x = 5", "x equals five"},
         {"a*b=c", "a times b equals c"},
         {"10/2=5", "ten divided by two equals five"},
         {"x=-3", "x equals minus three"},
         {"3 - 1 = 2", "three minus one equals two"},
         {"007=7", "seven equals seven"},
         {"E=mc", "E equals mc"},
         {"a==b", "a equals equals b"},
         {"9223372036854775807=1",
          "nine quintillion two hundred twenty three quadrillion three hundred seventy two trillion thirty six "
          "billion eight hundred fifty four million seven hundred seventy five thousand eight hundred seven "
          "equals one"},
         {"9223372036854775808=1", nullptr},
         {"2+2", nullptr},
         {"1.5+1.5=3", nullptr},
         {"E=mc2", nullptr},
         {"x²=4", nullptr},
         {"99999999999999999999=1", nullptr}});
}

TEST(TnWhitelist, Examples) {
  // Listed entries are matched with their exact case after trimming, so "Dr." is found but "dr."
  // and "DR." are not. A second path joins capital letters separated by dots, with optional blanks
  // and an optional last dot, and it needs at least two letters: "U." declines. That is why "e.g."
  // becomes "for example" while "E.G." becomes "EG". Text that would come out unchanged, such as
  // "TV", counts as declined.
  check(en::whitelist::parse, {{"Dr.", "doctor"},
                               {" St ", "saint"},
                               {"e.g.", "for example"},
                               {"401(k)", "four oh one k"},
                               {"U.S.A.", "USA"},
                               {"U.S.", "US"},
                               {"J. R. R.", "JRR"},
                               {"A.I", "AI"},
                               {"E.G.", "EG"},
                               {"tv", "TV"},
                               {"DR.", nullptr},
                               {"dr.", nullptr},
                               {"u.s.", nullptr},
                               {"U.", nullptr},
                               {"U.S.-based", nullptr},
                               {"USA", nullptr},
                               {"TV", nullptr},
                               {"U S A", nullptr}});
}

// Minutes of zero are said as "o'clock", but the phrase is dropped when AM or PM follows: "5:00
// pm" is "five PM". Minutes below ten get "oh". With three parts the units are named instead, each
// singular for 1, as in "one hour two minutes and three seconds".
TEST(TnTime, Examples) {
  // A dot can stand for the colon only when AM or PM follows, because "5.30" alone is also a
  // decimal. Hours run from 0 to 23 and minutes from 0 to 59, so "24:00" and "5:60" decline. The
  // hour is not checked against the marker, and "17:45 pm" is read as it stands. A zone needs
  // minutes before it, hence "5 est" declines, and "best" shows that a zone at the end of a word
  // is not enough.
  check(en::time::parse, {{"5:30", "five thirty"},
                          {"5:05", "five oh five"},
                          {"5:00", "five o'clock"},
                          {"00:00", "zero o'clock"},
                          {"17:45", "seventeen forty five"},
                          {"5:00 pm", "five PM"},
                          {"5:30PM", "five thirty PM"},
                          {"10:30 a.m. EST", "ten thirty AM EST"},
                          {"17:00 utc", "seventeen o'clock UTC"},
                          {"9:15 p.s.t", "nine fifteen PST"},
                          {"5pm", "five PM"},
                          {"12 A.M.", "twelve AM"},
                          {"5.30 pm", "five thirty PM"},
                          {"5.00 pm", "five PM"},
                          {"1:02:03", "one hour two minutes and three seconds"},
                          {"0:01:00 pm", "zero hours one minute and zero seconds PM"},
                          {"17:45 pm", "seventeen forty five PM"},
                          {"0am", "zero AM"},
                          {"7 : 05", "seven oh five"},
                          {"5.5 pm", "five oh five PM"},
                          {"5:00est", "five o'clock EST"},
                          {"24:00", nullptr},
                          {"5:60", nullptr},
                          {"5:", nullptr},
                          {"5.30", nullptr},
                          {"5 est", nullptr},
                          {"25pm", nullptr},
                          {"1:2:3:4", nullptr},
                          {"noon", nullptr},
                          {"10:30 a.m. e.s.t.", nullptr},
                          {"best", nullptr}});
}

// The text is cut wherever letters meet digits, and a blank is put at each cut. Hyphens and most
// slashes stay in the output as they are, so "24/7" keeps its slash between the words. A slash
// before a lone "s" is the exception and is said as "per".
TEST(TnSerial, Examples) {
  // How digits are read depends on length and place. One or two digits form a number, as in
  // "Route66". Directly after a letter, 100 is a number but 123 and 1001 are spelled, whereas 2024
  // after a hyphen or alone is a number. Five digits or a leading zero mean spelling. Capitals
  // followed by a single 1 or 2, such as "A1" and "AB2", decline, while "A3" and the lower-case
  // "a1" are read. A number too large for 64 bits declines as well.
  check(en::serial::parse, {{"B2B", "B two B"},
                            {"MP3", "MP three"},
                            {"X3", "X three"},
                            {"A100", "A one hundred"},
                            {"A123", "A one two three"},
                            {"A1001", "A one zero zero one"},
                            {"Route66", "Route sixty six"},
                            {"R2D2", "R two D two"},
                            {"4x4", "four x four"},
                            {"COVID-19", "COVID-nineteen"},
                            {"B-52", "B-fifty two"},
                            {"ABC-007", "ABC-zero zero seven"},
                            {"ABC-12345", "ABC-one two three four five"},
                            {"ABC-2024", "ABC-two thousand twenty four"},
                            {"24/7", "twenty four/seven"},
                            {"60/s", "sixty per S"},
                            {"#1", "hash one"},
                            {"A+B=3", "A plus B equals three"},
                            {"€5", "euro five"},
                            {"A3", "A three"},
                            {"a1", "a one"},
                            {"A--1", "A--one"},
                            {"007", "zero zero seven"},
                            {"2024", "two thousand twenty four"},
                            {"60/sec", "sixty/sec"},
                            {"1/2", "one/two"},
                            {"A1", nullptr},
                            {"XY2", nullptr},
                            {"AB2", nullptr},
                            {"ABC", nullptr},
                            {"A.1", nullptr},
                            {"A 1", nullptr},
                            {"A_1", nullptr},
                            {"99999999999999999999/s", nullptr}});
}

TEST(TnAddress, Examples) {
  // House numbers are read in pairs, so 221 is "two twenty one" and 1600 is "sixteen hundred". A
  // zero in the tens is "zero", not "oh", as in 105 and 1905, and 2005 is read as thousands. The
  // street type is matched in any case but must be abbreviated and end the street part, so "St NW"
  // and "St." decline. State and postal code are expanded together: with a lower-case "il" both
  // stay as written. Ordinal street names become words, and a lone "N" or "W" becomes a direction.
  check(en::address::parse,
        {{"10 Downing St", "ten Downing Street"},
         {"221 Baker st", "two twenty one Baker Street"},
         {"1600 Pennsylvania Ave", "sixteen hundred Pennsylvania Avenue"},
         {"123 N Main St, Springfield, IL 62701",
          "one twenty three North Main Street, Springfield, Illinois six two seven zero one"},
         {"350 5th Ave, New York, NY 10118", "three fifty fifth Avenue, New York, New York one zero one one eight"},
         {"7 W 42nd ST", "seven West forty second Street"},
         {"2005 Ocean Hwy", "two thousand five Ocean Highway"},
         {"105 Elm Ct", "one zero five Elm Court"},
         {"1905 Elm Ct", "nineteen zero five Elm Court"},
         {"123 Main St , il 62701-1234", "one twenty three Main Street, il 62701-1234"},
         {"123 Main Street", nullptr},
         {"123 Main St NW", nullptr},
         {"123 Main St.", nullptr},
         {"Main St", nullptr},
         {"12B Main St", nullptr},
         {"123 , Main St", nullptr},
         {"5 Main", nullptr}});
}

}  // namespace
