// The spoken form of text: each pass on the examples it exists for, in all four languages, and
// the whole pipeline, whose order decides what each pass still sees.
#include <gtest/gtest.h>

#include <string>

#include "readaloud/spoken_form.h"

namespace dorvu::readaloud {
namespace {

using SpokenForm::Kind;

// The views point at string literals, which outlive every table; a temporary string must not be
// put here.
struct Case {
  std::string_view language;
  std::string_view written;
  std::string_view spoken;
};

// Runs the whole pipeline, so a row shows what all passes make of the text together. Where one
// pass must be seen alone, the tests call it directly.
void expectAll(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + ": " + std::string(c.written));
    EXPECT_EQ(SpokenForm::apply(c.written, c.language), c.spoken);
  }
}

TEST(SpokenFormTest, LanguageCodes_FallToTheFourKinds) {
  // Case and region do not matter, and nb, nn and no are one language. Every other code, the empty
  // one included, is read as English.
  const std::pair<std::string_view, Kind> cases[] = {
      {"sv", Kind::sv},    {"SV-se", Kind::sv}, {"nb-NO", Kind::no}, {"nn", Kind::no}, {"no", Kind::no},
      {"da-DK", Kind::da}, {"de", Kind::en},    {"fr", Kind::en},    {"", Kind::en},   {"en-GB", Kind::en}};
  for (const auto& [code, kind] : cases) {
    SCOPED_TRACE(std::string(code));
    EXPECT_EQ(SpokenForm::Lang(code).kind, kind);
  }
}

TEST(SpokenFormTest, NumberWords_FollowEachLanguageWithoutSoftHyphens) {
  EXPECT_EQ(SpokenForm::words(25, Kind::sv), "tjugofem");
  EXPECT_EQ(SpokenForm::words(25, Kind::no), "tjuefem");
  EXPECT_EQ(SpokenForm::words(25, Kind::da), "femogtyve");
  EXPECT_EQ(SpokenForm::words(25, Kind::en), "twenty-five");
  EXPECT_EQ(SpokenForm::words(1234, Kind::sv), "ettusen tvåhundratrettiofyra");
  // The plus sign, the blank and the hyphen are dropped, and only the digits 4, 6, 7, 0 and 1 are
  // spoken.
  EXPECT_EQ(SpokenForm::digitByDigit("+46 70-1", Kind::sv), "fyra sex sju noll ett");
  // Seventeen digits are too many to put into words. The answer is nullopt, not a wrong number, so
  // a caller can keep what was written.
  EXPECT_EQ(SpokenForm::number("1" + std::string(16, '0'), Kind::en), std::nullopt);
}

TEST(SpokenFormTest, Markdown_KeepsWhatIsReadAndDropsTheMarks) {
  // A link keeps its text and loses its address here, before the address pass could read it out. A
  // code block becomes one word in the reading language. Asterisks with blanks around them are no
  // emphasis and stay.
  expectAll({
      {"en", "See [the guide](https://example.com/guide) now", "See the guide now"},
      {"en", "![a red door](door.png)", "a red door"},
      {"sv", "Före\n```\nlet x = 1\nprint(x)\n```\nEfter", "Före\nKodblock.\nEfter"},
      {"no", "```a```", "Kodeblokk."},
      {"en", "## Title", "Title"},
      {"en", "1. First\n- Second\n• Third", "First\nSecond\nThird"},
      {"en", "a **bold** and __strong__ word", "a bold and strong word"},
      {"en", "an *italic* word", "an italic word"},
      {"en", "a * b * c", "a * b * c"},
      {"en", "run `make all` first", "run make all first"},
  });
}

TEST(SpokenFormTest, Addresses_AreReadPartByPart) {
  expectAll({
      {"sv", "Skriv till anna.berg@firma.se idag", "Skriv till anna punkt berg snabel-a firma punkt se idag"},
      {"no", "anna.berg@firma.no", "anna punktum berg krøllalfa firma punktum no"},
      {"en", "Visit www.example.com today", "Visit www dot example dot com today"},
      {"en", "Visit https://www.example.com/path?q=1 today", "Visit example dot com today"},
      // A full stop right after it, or an upper-case top-level domain: left as written.
      {"en", "Visit example.com.", "Visit example.com."},
      {"en", "Visit example.COM", "Visit example.COM"},
  });
}

TEST(SpokenFormTest, Dates_ReadAsPeopleSayThem) {
  // Month names may be written in another language and come out in the reading one: "5 March"
  // becomes "femte mars". The day is not held against the length of its month, so 31 February is
  // still read as a date. "Monday" and "mån" resemble short month names but are not taken for one.
  expectAll({
      {"sv", "2024-05-07", "sjunde maj tvåtusen tjugofyra"},
      {"en", "2024-05-07", "May seventh, two thousand twenty-four"},
      {"en", "2024-02-31", "February thirty-first, two thousand twenty-four"},
      {"en", "May 5th, 2024", "May fifth, two thousand twenty-four"},
      {"en", "Sept 3", "September third"},
      {"en", "Monday 5", "Monday five"},
      {"sv", "5 maj 2024", "femte maj tvåtusen tjugofyra"},
      {"sv", "Vi ses 5 maj.", "Vi ses femte maj."},
      {"sv", "5 jan. kommer", "femte januari kommer"},
      {"sv", "5 March", "femte mars"},
      {"no", "Den 5. mai", "Den femte mai"},
      {"da", "21 december", "enogtyvende december"},
      {"sv", "3 mån", "tre mån"},
  });
  // Month 13 and day 0 are no dates; the numbers are read one by one afterwards.
  EXPECT_EQ(SpokenForm::dates("2024-13-01", Kind::sv), "2024-13-01");
  EXPECT_EQ(SpokenForm::dates("2024-02-00", Kind::sv), "2024-02-00");
  // At the start of a line "5. " is a numbered list's mark, which the Markdown pass takes first.
  EXPECT_EQ(SpokenForm::dates("5. mai", Kind::no), "femte mai");
  EXPECT_EQ(SpokenForm::apply("5. mai", "no"), "mai");
  // Three letters are enough for March. A cut-off such as "janua" is neither the short nor the
  // full name, and "ma" could be March or May.
  EXPECT_EQ(SpokenForm::monthIndex("mar", Kind::en), 3);
  EXPECT_EQ(SpokenForm::monthIndex("janua", Kind::en), std::nullopt);
  EXPECT_EQ(SpokenForm::monthIndex("ma", Kind::en), std::nullopt);
}

TEST(SpokenFormTest, ClockTimes_ReadHourAndMinute) {
  // After "kl" a dot separates hour and minute, while "14.30" alone is a dotted number, as a later
  // test shows. A full hour drops its minutes, a minute below ten keeps its zero, and 25 is no
  // hour but is still read as a number.
  expectAll({
      {"sv", "kl. 9", "klockan nio"},
      {"sv", "Kl 14.05", "Klockan fjorton noll fem"},
      {"sv", "kl. 25", "klockan tjugofem"},
      {"en", "9:05", "nine oh five"},
      {"en", "12:00", "twelve"},
      {"sv", "14:30", "fjorton trettio"},
  });
  // Hour 24 is outside the clock, so this pass hands the text back unchanged.
  EXPECT_EQ(SpokenForm::clockWithColon("24:00", Kind::en), "24:00");
}

TEST(SpokenFormTest, PhoneNumbers_AreReadDigitByDigit) {
  // The grouping decides: "12 34 56" in pairs is read as a phone number, whereas "100 000 000" in
  // groups of three is one large number.
  expectAll({
      {"sv", "070-123 45 67", "noll sju noll ett två tre fyra fem sex sju"},
      {"sv", "08 123 45", "noll åtta ett två tre fyra fem"},
      {"sv", "12 34 56", "ett två tre fyra fem sex"},
      {"sv", "100 000 000", "etthundra miljoner"},
  });
  // A leading zero alone does not make a phone number; groups as short as these are left as they
  // are.
  EXPECT_EQ(SpokenForm::phoneNumbersWithZero("070-1-2", Kind::sv), "070-1-2");
}

TEST(SpokenFormTest, RangesMoneyPercentagesAndFractions) {
  // Only a rising pair is a range: "10-5" keeps its hyphen and each number is read by itself. In
  // "5-10 %" the range has already turned into words when percentages are looked for, so the sign
  // stays. A no-break space groups thousands just as a plain blank does, and the full stop after
  // "kr" survives to end the sentence.
  expectAll({
      {"sv", "5-10", "fem till tio"},
      {"sv", "10-5", "tio-fem"},
      {"sv", "5-10 %", "fem till tio %"},
      {"sv", "2 500 kr.", "tvåtusen femhundra kronor."},
      {"sv", "2\u00A0500 kr", "tvåtusen femhundra kronor"},
      {"en", "$5", "five dollars"},
      {"sv", "5 USD", "fem dollar"},
      {"en", "€10", "ten euro"},
      {"sv", "10 EUR", "tio euro"},
      {"no", "100 NOK", "hundre kroner"},
      {"sv", "25 %", "tjugofem procent"},
      {"sv", "25%", "tjugofem procent"},
      {"sv", "1/2", "en halv"},
      {"en", "1/2", "one half"},
      {"en", "3/4", "three quarters"},
  });
  // A second slash means this is not a fraction, so no part of it is read as one half.
  EXPECT_EQ(SpokenForm::fractions("1/2/2024", Kind::en), "1/2/2024");
  // Neither 2/4 nor 3/2 is read as a fraction, although 3/4 is.
  EXPECT_EQ(SpokenForm::fractions("2/4 and 3/2", Kind::en), "2/4 and 3/2");
}

TEST(SpokenFormTest, OrdinalsDottedAndPlainNumbers) {
  // The language decides what a dot or comma means: Danish "1.234" is one thousand two hundred
  // thirty-four, while English "3.14" is a decimal. Digits that touch letters, as in "A4", "5kg"
  // and "32nd", are left alone, and a minus sign stays as written.
  expectAll({
      {"en", "21st", "twenty-first"},
      {"en", "32nd", "32nd"},
      {"sv", "1:a och 3:e", "första och tredje"},
      {"sv", "1.2.3", "ett punkt två punkt tre"},
      {"en", "192.168.0.1", "one hundred ninety-two dot one hundred sixty-eight dot zero dot one"},
      {"en", "3.14", "three point one four"},
      {"da", "1.234", "tusind tohundrede og fireogtredive"},
      {"sv", "14.30", "fjorton punkt trettio"},
      {"sv", "3,14", "tre komma ett fyra"},
      {"en", "2.5", "two point five"},
      {"sv", "-5", "-fem"},
      {"en", "2024", "two thousand twenty-four"},
      {"en", "A4 and 5kg", "A4 and 5kg"},
  });
  // Sixteen digits are beyond what is put into words, and the pipeline then leaves the number
  // exactly as written.
  const std::string huge = "1234567890123456";
  EXPECT_EQ(SpokenForm::apply(huge, "en"), huge);
}

TEST(SpokenFormTest, AbbreviationsAmpersandsProductNameAndBlanks) {
  // A capital at the start of an abbreviation is carried over to its spoken form. The full stop of
  // "st." belongs to the abbreviation and goes with it. An ampersand needs blanks around it to be
  // read. Runs of blanks or tabs shrink to one blank, but a single tab and a line break stay.
  expectAll({
      {"sv", "T.ex. så", "Till exempel så"},
      {"sv", "t.ex. så", "till exempel så"},
      {"sv", "dvs. nu", "det vill säga nu"},
      {"da", "bl.a. her", "blandt andet her"},
      {"sv", "ca 5 st.", "cirka fem stycken"},
      {"sv", "A & B", "A och B"},
      {"en", "A & B", "A and B"},
      {"en", "A&B", "A&B"},
      {"sv", "Dorvu läser", "Dårvu läser"},
      {"no", "Dorvu leser", "Dårvu leser"},
      {"en", "Dorvu reads", "Dorvu reads"},
      {"en", "two  blanks\t\tand\ttabs\nline", "two blanks and\ttabs\nline"},
  });
}

TEST(SpokenFormTest, SampleSentences_ComeOutInWords) {
  // Several passes meet in one sentence: the time, the grouped amount and the currency must each
  // be found without disturbing the others, and the closing full stop must remain.
  expectAll({
      {"sv", "Hej! Så här låter jag när jag läser upp din text, med siffror som 14:30 och 2 500 kr.",
       "Hej! Så här låter jag när jag läser upp din text, med siffror som fjorton trettio och tvåtusen femhundra "
       "kronor."},
      {"en", "Hi! This is how I sound when I read your text aloud, with numbers like 14:30 and $2,500.",
       "Hi! This is how I sound when I read your text aloud, with numbers like fourteen thirty and two thousand five "
       "hundred dollars."},
  });
}

TEST(SpokenFormTest, PatternThatDoesNotCompile_LeavesTheTextAsItIs) {
  // Counts the calls to show that the replacement is never asked for. The text holds the broken
  // pattern literally, so treating it as plain text would match and be noticed.
  int calls = 0;
  EXPECT_EQ(SpokenForm::replace("(unclosed", "some (unclosed text", Kind::en,
                                [&](const auto&, Kind) {
                                  ++calls;
                                  return std::string("x");
                                }),
            "some (unclosed text");
  EXPECT_EQ(calls, 0);
  // A group that took no part in the match is handed over empty.
  EXPECT_EQ(SpokenForm::replace("a(b)?", "ac", Kind::en, [](const auto& g, Kind) { return "[" + g[1] + "]"; }), "[]c");
}

}  // namespace
}  // namespace dorvu::readaloud
