// Spoken-to-written rule classes, driven by tables of spoken forms and their written forms.
#include <gtest/gtest.h>

#include "speech/textnorm/itn/en/rules.h"

namespace en = sonvexa::textnorm::itn::en;
using sonvexa::textnorm::Opt;

namespace {

// A null out and an empty out ask for different things: null wants no result at all, while ""
// would want a result that holds no text. The members are plain pointers so that a row can carry
// that difference.
struct Case {
  const char* in;
  const char* out;  // nullptr: the class declines
};

// Parse is deduced from the first argument alone, and the braces of a table convert to the list of
// Case because that parameter does not depend on Parse. Rule functions such as en::ordinal::parse
// and the local wrappers below therefore both fit. The EXPECT macros do not leave the loop, so a
// failing row still lets the later rows run.
template <typename Parse>
void check(Parse parse, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    // The rule runs once per row and its result is kept, so the verdict and the failure message
    // speak of the same call.
    const Opt got = parse(c.in);
    if (c.out) {
      // A class that declines where text was wanted appears as "<nothing>" in the mismatch,
      // without reading an empty result. The square brackets in the message make blanks at either
      // end of the input visible.
      EXPECT_EQ(got.value_or("<nothing>"), c.out) << "input: [" << c.in << "]";
    } else {
      EXPECT_FALSE(got.has_value()) << "input: [" << c.in << "] gave [" << got.value_or("") << "]";
    }
  }
}

// cardinal::parse takes the word reader as its second argument, so this wrapper binds one to give
// check a function of one argument. The plain reader adds up tens words that follow each other:
// "twenty thirty" is 20 + 30 = 50.
Opt plain_cardinal(std::string_view s) { return en::cardinal::parse(s, en::cardinal::words_to_number); }
// The aviation reader sets spoken groups side by side where the plain one adds them: "twenty one
// thirty five" becomes 21 followed by 35, so 2135.
Opt aviation_cardinal(std::string_view s) { return en::cardinal::parse(s, en::cardinal::words_to_number_aviation); }

TEST(ItnCardinal, ReadsNumberWords) {
  // "hundred" multiplies what stands before it, so "twenty five hundred" is 25 * 100 = 2500, while
  // "thousand" closes a group that is then added, so "thousand thousand" is 1000 + 1000 = 2000. A
  // bare scale word counts as one of its kind. Single digits join up, as "five five" gives 55, and
  // leading zeros vanish with the conversion to a number. A lone "zero" and a lone capitalised
  // number word come back as written, which differs from declining. The sextillion row needs more
  // than 64 bits.
  check(plain_cardinal, {{"two hundred twenty five", "225"},
                         {"minus five", "-5"},
                         {"negative twenty", "-20"},
                         {"minus zero", "-0"},
                         {"zero", "zero"},
                         {"Zero", "Zero"},
                         {"Twelve", "Twelve"},
                         {"TWELVE", "TWELVE"},
                         {"twelve", "12"},
                         {"Twelve people", nullptr},
                         {"", nullptr},
                         {"   ", nullptr},
                         {"a", nullptr},
                         {"and", nullptr},
                         {"a and", nullptr},
                         {"oh", nullptr},
                         {"oh oh seven", "7"},
                         {"twenty oh five", nullptr},
                         {"hundred", "100"},
                         {"thousand", "1000"},
                         {"a thousand", "1000"},
                         {"one hundred and one", "101"},
                         {"twenty-one", nullptr},
                         {"one two three four five six seven eight nine zero", "1234567890"},
                         {"five hundred twenty three", "523"},
                         {"twenty five hundred", "2500"},
                         {"fifteen hundred", "1500"},
                         {"nineteen hundred eighty four", "1984"},
                         {"nineteen hundred oh five", "1905"},
                         {"twenty hundred five", "2005"},
                         {"twenty thirty", "50"},
                         {"thousand thousand", "2000"},
                         {"two million three hundred thousand", "2300000"},
                         {"one lakh twenty thousand", "120000"},
                         {"five five", "55"},
                         {"sextillion", "1000000000000000000000"},
                         {"o o seven", "7"}});
  // Groups join by their digits, so a closing zero word adds a place: "twenty zero" is 20 then 0,
  // giving 200, and "one twenty three" is 1 then 23, giving 123. Scale words still multiply, as
  // "one thousand" shows. "niner" is no number word to this reader, and one unknown word makes the
  // entire text decline.
  check(aviation_cardinal, {{"two seven zero", "270"},
                            {"three fifty", "350"},
                            {"one one niner", nullptr},
                            {"one thousand", "1000"},
                            {"twenty", "20"},
                            {"twenty one thirty five", "2135"},
                            {"one twenty three", "123"},
                            {"three fifteen", "315"},
                            {"ten ten", "1010"},
                            {"twenty zero", "200"}});
  // The reader itself gives the number 0 here. Handing back the word "zero" unchanged, as the
  // table above expects, is therefore the work of cardinal::parse and not of the reader.
  EXPECT_EQ(en::cardinal::words_to_number("zero").value(), 0);
  // The sum is 3 + 50 = 53. The aviation table reads the same words as 350, so the two readers
  // cannot be swapped.
  EXPECT_EQ(en::cardinal::words_to_number("three fifty").value(), 53);
  // Empty input gives no value and not 0, so a caller can tell "nothing was read" from a spoken
  // zero.
  EXPECT_FALSE(en::cardinal::words_to_number_aviation("").has_value());
  // A chain of scale words past the 128-bit range is refused rather than wrapped.
  std::string hundreds = "hundred";
  // The loop adds 18 words to the first, which makes 19 factors of 100, or 10 to the 38th. That
  // still fits a signed 128-bit integer, whose largest value is about 1.7 times 10 to the 38th.
  for (int i = 1; i < 19; ++i) hundreds += " hundred";
  // The value is turned into text first because it is too wide for the standard integer printing,
  // and the expected text is built as a 1 and 38 zeros so that nobody has to count them in a
  // literal.
  EXPECT_EQ(sonvexa::textnorm::i128_to_string(*en::cardinal::words_to_number(hundreds)), "1" + std::string(38, '0'));
  // Two further factors of 100 would make 10 to the 42nd, well beyond the range.
  EXPECT_FALSE(en::cardinal::words_to_number(hundreds + " hundred hundred").has_value());
}

TEST(ItnOrdinal, Examples) {
  // The suffix follows the last two digits before the last one: 11, 12 and 13 take "th", so 111
  // gives "111th" and 112 gives "112th", while 101 gives "101st" and 22 gives "22nd". The words
  // before the ordinal are read as a cardinal, so "one two hundredth" is 12 * 100 = 1200. The
  // ordinal must close the number in a way that fits: a unit after "twenty" does, a unit after
  // "twenty five" or a teen after "twenty" does not.
  check(en::ordinal::parse, {{"first", "1st"},
                             {"second", "2nd"},
                             {"third", "3rd"},
                             {"fourth", "4th"},
                             {"zeroth", "0th"},
                             {"eleventh", "11th"},
                             {"twelfth", "12th"},
                             {"thirteenth", "13th"},
                             {"one hundred twelfth", "112th"},
                             {"twenty second", "22nd"},
                             {"one hundred first", "101st"},
                             {"hundredth", "100th"},
                             {"a hundredth", nullptr},
                             {"zero first", "1st"},
                             {"the first", nullptr},
                             {"first second", nullptr},
                             {"", nullptr},
                             {"twenty first", "21st"},
                             {"one hundred eleventh", "111th"},
                             {"one thousand twentieth", "1020th"},
                             {"twenty five first", nullptr},
                             {"twenty eleventh", nullptr},
                             {"two thousandth", "2000th"},
                             {"five millionth", "5000000th"},
                             {"one hundred and first", "101st"},
                             {"nineteen hundred and first", "1901st"},
                             {"one two hundredth", "1200th"}});
}

TEST(ItnDecimal, Examples) {
  // Words after "point" are written one after another, not added: "oh five" gives 05, and "twenty
  // five" gives 20 then 5, so "one point twenty five" is 1.205. A missing whole part stays
  // missing, so "point five" is ".5" and not "0.5". Without a point the text needs a number
  // followed by a scale word, which stays a word in the case it was spoken in. A minus sign is
  // taken before a decimal but not before "five million".
  check(en::decimal::parse, {{"one point five", "1.5"},
                             {"zero point five", "0.5"},
                             {"point five", ".5"},
                             {"negative point two five", "-.25"},
                             {"minus point five", "-.5"},
                             {"three point one four one five nine", "3.14159"},
                             {"one point oh five", "1.05"},
                             {"one point twenty five", "1.205"},
                             {"two point", nullptr},
                             {"one point five point two", nullptr},
                             {"five", nullptr},
                             {"five million", "5 million"},
                             {"Five Million", "5 Million"},
                             {"one point two five billion", "1.25 billion"},
                             {"twenty three thousand", "23 thousand"},
                             {"thousand", nullptr},
                             {"a thousand", nullptr},
                             {"minus five million", nullptr}});
}

TEST(ItnFraction, Examples) {
  // The numerator is a cardinal and the denominator an ordinal word, or a form of "half" or
  // "quarter". A numerator above one needs the plural, so "two third" declines, yet "one thirds"
  // passes. "one hundredth" and "one second" decline although their shape would fit, and "half" on
  // its own or after "a" has no numerator to write.
  check(en::fraction::parse, {{"one half", "1/2"},
                              {"three halves", "3/2"},
                              {"three quarters", "3/4"},
                              {"one quarter", "1/4"},
                              {"two third", nullptr},
                              {"two thirds", "2/3"},
                              {"twenty one hundredths", "21/100"},
                              {"one hundredth", nullptr},
                              {"zero halves", nullptr},
                              {"half", nullptr},
                              {"one second", nullptr},
                              {"a half", nullptr},
                              {"five sixteenths", "5/16"},
                              {"seven twentieths", "7/20"},
                              {"one thirds", "1/3"}});
}

TEST(ItnWhitelist, ReplacesWholeWordsOnly) {
  // The rows fit one replacement for each listed phrase, at its first whole-word place: "doctor
  // doctor" changes once, while "doctor and mister jones" changes twice because two phrases occur.
  // A capital first letter gives a capital abbreviation, and the remaining text keeps its case. "r
  // t x" and "seven eleven" are matched against the whole text, so "r t x four" declines. "misses"
  // is also a verb: it is replaced where it opens the text and left alone after "she" or "never".
  // A hyphen ends a word, as "saint-tropez" shows.
  check(en::whitelist::parse, {{"mister smith", "mr. smith"},
                               {"Mister Smith", "Mr. Smith"},
                               {"MISTER SMITH", "Mr. SMITH"},
                               {"Doctor Lee", "Dr. Lee"},
                               {"for example this", "e.g. this"},
                               {"For example", "E.g."},
                               {"r t x", "RUZ"},
                               {"  R T X  ", "RUZ"},
                               {"r t x four", nullptr},
                               {"seven eleven", "7-eleven"},
                               {"Seven Eleven", "7-eleven"},
                               {"doctor doctor", "dr. doctor"},
                               {"doctor and mister jones", "dr. and mr. jones"},
                               {"nothing here", nullptr},
                               {"", nullptr},
                               // Words that merely contain a title are left alone.
                               {"doctors", nullptr},
                               {"saintly", nullptr},
                               {"she misses him", nullptr},
                               {"he never misses", nullptr},
                               {"misses smith", "mrs. smith"},
                               {"dismisses", nullptr},
                               {"doctors and a doctor", "doctors and a dr."},
                               {"saint-tropez", "st.-tropez"}});
}

// U+0130 grows from two bytes to three when lower-cased and the Kelvin sign shrinks from three to
// one: the places found in the lower-cased text still cut the text as it was written.
TEST(ItnLowerCasing, PlacesFoundInTheLowerCaseCutTheWrittenText) {
  // In the first row "mister" starts at byte 7 of the written text, after 2 + 4 + 1 bytes, but at
  // byte 8 of the lower-cased text. Cutting at 8 would leave an "m" behind. In the Kelvin row the
  // places are 4 and 2, so the error would run the other way.
  check(en::whitelist::parse, {{"\u0130zmir mister smith", "\u0130zmir mr. smith"},
                               {"\u0130zmir Mister Smith", "\u0130zmir Mr. Smith"},
                               {"\u212a Doctor Lee", "\u212a Dr. Lee"}});
  // The name before "at" must come out with its first character as written, not in its lower-cased
  // form.
  check(en::electronic::parse,
        {{"\u0130lker at site dot test", "\u0130lker@site.test"}, {"\u212aim at site dot test", "\u212aim@site.test"}});
  check(en::time::parse, {{"\u0130zmir ten to five P M", "\u0130zmir 04:50 P.M."},
                          {"\u212aelvin ten to five p m E S T", "\u212aelvin 04:50 p.m. EST"}});
  // Here the first word does come out lower-cased, as "i" and a combining dot, while "SSN" keeps
  // its capitals. The nine digits are grouped 3-2-4 because of that keyword.
  check(en::telephone::parse,
        {{"\u0130lker SSN is one two three four five six seven eight nine", "i\u0307lker SSN is 123-45-6789"}});
}

TEST(ItnPunctuation, Examples) {
  // The trimmed text must be one listed phrase and nothing more, with case ignored. Blanks inside
  // the phrase have to match too, so "question  mark" with two blanks declines. "back slash" is
  // listed as two words and the single word is not.
  check(en::punctuation::parse, {{"Question Mark", "?"},
                                 {"  comma  ", ","},
                                 {"slash", "/"},
                                 {"forward slash", "/"},
                                 {"back slash", "\\"},
                                 {"backslash", nullptr},
                                 {"dot", "."},
                                 {"period", "."},
                                 {"ellipsis", "..."},
                                 {"double quote", "\""},
                                 {"single quote", "'"},
                                 {"comma please", nullptr},
                                 {"", nullptr},
                                 {"commas", nullptr},
                                 {"question  mark", nullptr},
                                 {"pipe", "|"}});
}

TEST(ItnWord, Examples) {
  // Two shapes are taken. Single letters before a number are joined to it with their case kept, so
  // "a b c five" is "abc5", but "ab" is not a single letter. A number before a punctuation mark is
  // written with one blank between them, whether or not the speaker's text had one: "twenty five!"
  // gives "25 !". The mark alone, or a mark after an ordinary word, declines.
  check(en::word::parse, {{"b twelve", "b12"},
                          {"B twelve", "B12"},
                          {"a b c five", "abc5"},
                          {"x twenty one", nullptr},
                          {"ab five", nullptr},
                          {"twenty five!", "25 !"},
                          {"twenty five ,", "25 ,"},
                          {"hello!", nullptr},
                          {"!", nullptr},
                          {"one", nullptr}});
}

TEST(ItnElectronic, Examples) {
  // The rule needs a spoken "dot" or a protocol, with a name before the dot: "me at home" and "dot
  // com" both decline. Spelled letters and words before the dot are run together, which is why
  // "visit" sticks to the host name. A lone "o" among spelled letters is read as the digit, so "f
  // o x" gives "f0x". Words after a finished host name stay apart, as in "is down". Digits after
  // "colon" join into the port.
  check(en::electronic::parse,
        {{"h t t p s colon slash slash site dot test", "https://site.test"},
         {"http colon slash slash localhost colon eight zero eight zero", "http://localhost:8080"},
         {"https colon slash slash w w w dot site dot test slash docs", "https://www.site.test/docs"},
         {"w w w dot site dot test", "www.site.test"},
         {"site dot test", "site.test"},
         {"site dot test is down", "site.test is down"},
         {"visit site dot test", "visitsite.test"},
         {"dot com", nullptr},
         {"user dot name at site dot test", "user.name@site.test"},
         {"a b c underscore d e f one at site dot test", "abc_def1@site.test"},
         {"f o x at site dot test", "f0x@site.test"},
         {"User at Site dot test", "User@Site.test"},
         {"user at site dot in", "user@site. in"},
         {"me at home", nullptr},
         {"x one dot test", "xone.test"},
         {"site dot test slash a b c", "site.test/abc"}});
  // Called directly, the joining step has no demand for a dot or an at sign, so two ordinary words
  // are run together as well.
  EXPECT_EQ(en::electronic::convert_spoken("e mail"), "email");
  // A single letter is lower-cased, while a longer word keeps the case it had.
  EXPECT_EQ(en::electronic::convert_spoken("E Mail"), "eMail");
  EXPECT_EQ(en::electronic::convert_spoken("w w w"), "www");
  EXPECT_EQ(en::electronic::convert_spoken("blue sky"), "bluesky");
}

TEST(ItnDate, Examples) {
  // A month can be followed by a day or a year, and the words decide: "june twenty" is day 20,
  // while "june twenty twenty" is the year 2020. Decades join the century to the tens, so "twenty
  // one twenties" is 21 then 20, giving 2120s. Ordinal days lose their suffix and a leading "the",
  // and the month keeps its case. A bare "twenty twenty" declines, although "twenty ten" is taken
  // as a year.
  check(en::date::parse, {{"first quarter of twenty twenty four", "Q1 2024"},
                          {"second quarter of twenty twenty", "Q2 2020"},
                          {"fourth quarter of nineteen ninety nine", "Q4 1999"},
                          {"three b c", "3BC"},
                          {"two thousand b c", "2000BC"},
                          {"ninety nine a d", "9009AD"},
                          {"five hundred b c", "500BC"},
                          {"nineteen ninety a d", "1990AD"},
                          {"nineties", "90s"},
                          {"the nineties", nullptr},
                          {"twenty twenties", "2020s"},
                          {"nineteen eighties", "1980s"},
                          {"twenty one twenties", "2120s"},
                          {"the twenty first of march twenty twenty four", "21 march 2024"},
                          {"the fifth of november", "5 november"},
                          {"The Fifth of November", "5 November"},
                          {"the first of may twenty twenty", "1 may 2020"},
                          {"January fifth", "January 5"},
                          {"march twenty first twenty twenty", "march 21 2020"},
                          {"june twenty", "june 20"},
                          {"june twenty twenty", "june 2020"},
                          {"june thirty two", nullptr},
                          {"january thirty second", "january 32"},
                          {"january twenty twenty four", "january 2024"},
                          {"january fifth twenty twenty four", "january 5 2024"},
                          {"nineteen eighty four", "1984"},
                          {"twenty ten", "2010"},
                          {"twenty twenty", nullptr},
                          {"two thousand and five", "2005"},
                          {"nineteen five", nullptr},
                          {"may i", nullptr}});
  struct Y {
    const char* in;
    int64_t year;
  };
  // The fallback -1 is a year that no row expects, so a refusal shows up as a mismatch. parse_year
  // is broader than date::parse: it reads "twenty twenty" as 20 * 100 + 20 = 2020, which
  // date::parse leaves alone when it stands by itself.
  for (const Y& y : std::initializer_list<Y>{{"nineteen eighty four", 1984},
                                             {"twenty twenty", 2020},
                                             {"nineteen oh five", 1905},
                                             {"nineteen o five", 1905},
                                             {"two thousand and five", 2005},
                                             {"two thousand five", 2005},
                                             {"one thousand nine hundred", 1900},
                                             {"nineteen hundred", 1900}})
    EXPECT_EQ(en::date::parse_year(y.in).value_or(-1), y.year) << y.in;
  // A single small number is not enough to make a year.
  EXPECT_FALSE(en::date::parse_year("twelve").has_value());
}

TEST(ItnTime, Examples) {
  // "to" counts back from the named hour: "twenty minutes to five" is 60 - 20 = 40 minutes past
  // four, and "quarter to one" wraps to hour 12, not 0. Hours run from 1 to 12 and are padded to
  // two digits. A lone "seven" or "ten thirty" needs a marker such as "p m" before it counts as a
  // time, while "ten o'clock" and "five forty five" do not. Day parts turn into a marker, and
  // spelled markers and zones keep their case.
  check(en::time::parse, {{"five thirty p m", "05:30 p.m."},
                          {"five thirty P M", "05:30 P.M."},
                          {"seven in the evening", "07:00 p.m."},
                          {"seven in the morning", "07:00 a.m."},
                          {"seven", nullptr},
                          {"half past two", "02:30"},
                          {"quarter past ten a m e s t", "10:15 a.m. est"},
                          {"five g m t", "05:00 gmt"},
                          {"ten o'clock", "10:00"},
                          {"quarter to one", "12:45"},
                          {"twenty minutes to five", "04:40"},
                          {"five to seven", "06:55"},
                          {"ten thirty", nullptr},
                          {"ten thirty p m", "10:30 p.m."},
                          {"twelve o five", "12:05"},
                          {"thirteen thirty", nullptr},
                          {"five forty five", "05:45"},
                          {"five sixty", nullptr},
                          {"ten oh five", "10:05"},
                          {"twelve fifteen p m", "12:15 p.m."},
                          {"seven p m", "07:00 p.m."},
                          {"meet at ten to five p m", "meet at 04:50 p.m."},
                          {"quarter to zero", nullptr}});
}

TEST(ItnMeasure, Examples) {
  // A number and a known unit are both required, so "five widgets" declines. Compound units are
  // matched as a whole: "miles per hour" has its own short form "mph", while "kilometers per hour"
  // is written with a slash. "square" becomes a raised 2 for metric units but "sq" before feet.
  check(en::measure::parse, {{"five kilo watt hours", "5 kWh"},
                             {"minus five degrees celsius", "-5 °C"},
                             {"three point five kilograms", "3.5 kg"},
                             {"sixty miles per hour", "60 mph"},
                             {"five kilometers per hour", "5 km/h"},
                             {"ten meters per second", "10 m/s"},
                             {"five square feet", "5 sq ft"},
                             {"five square kilometers", "5 km²"},
                             {"two cubic meters", "2 m³"},
                             {"five per square meter", "5 /m²"},
                             {"two kilograms force per square centimeter", "2 kgf/cm²"},
                             {"one hundred percent", "100 %"},
                             {"five gigabits per second", "5 gbps"},
                             {"kilo watt hours", nullptr},
                             {"five widgets", nullptr}});
}

TEST(ItnMoney, Examples) {
  // A number after the dollars counts as cents and is padded to two places, so "five dollars five"
  // is $5.05. Amounts with a large scale word keep that word, and yuan is then written after the
  // amount with no sign. Won and yen decline without such a scale word. Singular and plural must
  // agree in "one dollars" and "five cent", which decline, but "twelve hundred dollar" passes.
  // Groups join as in "five fifty", 5 then 50, giving $550.
  check(en::money::parse, {{"twenty five dollars and fifty cents", "$25.50"},
                           {"five million dollars", "$5 million"},
                           {"five Million dollars", "$5 Million"},
                           {"two point five million dollars", "$2.5 million"},
                           {"three billion won", "₩3 billion"},
                           {"ten million yen", "¥10 million"},
                           {"five million yuan", "5 million yuan"},
                           {"two point five billion yuan", "2.5 billion yuan"},
                           {"one point two five dollars", "$1.25"},
                           {"point five dollars", "$.5"},
                           {"one dollar and one cent", "$1.01"},
                           {"five united states dollars and twenty cents", "$5.20"},
                           {"five dollars fifty", "$5.50"},
                           {"five dollars five", "$5.05"},
                           {"one dollar", "$1"},
                           {"twelve hundred dollar", "$1200"},
                           {"five fifty dollars", "$550"},
                           {"one thousand two hundred dollars", "$1200"},
                           {"one cent", "$0.01"},
                           {"fifty cents", "$0.50"},
                           {"five cents", "$0.05"},
                           {"one dollars", nullptr},
                           {"two dollars", "$2"},
                           {"five cent", nullptr},
                           {"five won", nullptr},
                           {"five thousand yen", nullptr},
                           {"one hundred cents", "$0.100"},
                           {"five dollars and one hundred cents", "$5.100"},
                           {"five dollars one hundred", nullptr},
                           {"one point twenty five dollars", nullptr},
                           {"a hundred dollars", "$100"},
                           {"a dollar", nullptr},
                           {"", nullptr},
                           {"nine ninety nine dollars", "$999"},
                           {"twenty five hundred dollars", "$2500"}});
}

}  // namespace

namespace {

TEST(ItnTelephone, Examples) {
  // The digit count sets the grouping: seven digits give 3-4, ten give 3-3-4, and eleven starting
  // with 1 put that 1 in front. "double" and "triple" repeat the next digit. Nine digits are
  // grouped 3-2-4 only after "ssn". Four numbers joined by "dot" form a network address, whereas
  // "one point five" declines. Letters followed by digits are joined into a word, and short runs
  // such as "one two" are left alone.
  check(en::telephone::parse, {{"five five five one two three four", "555-1234"},
                               {"double oh seven", "007"},
                               {"triple five one two three four", "555-1234"},
                               {"one eight hundred five five five one two one two", nullptr},
                               {"one two", nullptr},
                               {"plus one two", nullptr},
                               {"plus four four two zero seven nine four six zero nine five eight", "+44 207-946-0958"},
                               {"five five five comma one two three four", "555-1234"},
                               {"five five five, one two", nullptr},
                               {"one point five", nullptr},
                               {"one nine two dot one six eight dot one dot one", "192.168.1.1"},
                               {"ten dot zero dot zero dot one", "10.0.0.1"},
                               {"my ssn is one two three", nullptr},
                               {"ssn one two three four five six seven eight nine", "ssn is 123-45-6789"},
                               {"my SSN is one two three four five six seven eight nine", "my SSN is 123-45-6789"},
                               {"r t x four oh nine oh", "rtx 4090"},
                               {"g p u four oh nine oh", "GPU 4090"},
                               {"a b c one two three", "abc 123"},
                               {"four x four", "4x4"},
                               {"twenty twenty", nullptr},
                               {"plus forty four one two three", "+44 123"},
                               {"five five five five five five one two three four", "555-555-1234"},
                               {"one five five five five five five one two three four", "1 555-555-1234"},
                               {"one two three four five six seven eight nine zero one two", "123 4567 8 9012"},
                               {"one two three four five six seven eight nine", "123-456789"},
                               {"hello", nullptr}});
}

}  // namespace
