// Say-as readings: every kind against its table of cases, the integer parse and the speller.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "speech/tts/frontend/say_as.h"

using sonvexa::tts::parseIntFromSubstring;
namespace sayas = sonvexa::tts::SayAsInterpreter;

namespace {

// Feeds say-as content to the interpreter and compares the words that come back. One table pairs a
// kind, a content and an optional format with the expected reading, and a single loop passes each
// row to interpret. Content that a kind cannot read mostly comes back unchanged, but the digits
// kind turns "abc" into an empty string. The later tests cover trimming, the integer parse at its
// 64-bit limits, and very large numbers that reach the speller through that range.
struct Case {
  // Matched without regard to case or surrounding blanks, as the " Cardinal " row shows; an
  // unhandled kind such as "address" returns its content untrimmed.
  const char* kind;
  const char* content;
  // Only date rows set this. It gives the order of the parts, in either case; without it, or with
  // an unusable one such as "xyz", dates read as month, day, year.
  std::optional<std::string> format;
  const char* expected;
};

TEST(SayAs, ReadsEveryKindAsTheTablesSay) {
  // Some rows pin down results that are easy to break. Cardinals drop the point, so "3.5" reads as
  // 35, but keep the minus, so "12-34" fails to parse and is returned. Years 2000 and 2007 read as
  // thousands, while 2010 splits into 20 and 10, and 1905 needs "oh" for its zero. A date must
  // supply every part its format asks for: "12/25" fails by default but works with "md". Month 13
  // is refused, and clock times drop their seconds.
  const Case cases[] = {
      {"cardinal", "1,234", {}, "one thousand two hundred thirty-four"},
      {"cardinal", "3.5", {}, "thirty-five"},
      {"cardinal", "12-34", {}, "12-34"},
      {"cardinal", "-5", {}, "minus five"},
      {"number", "101", {}, "one hundred one"},
      {"cardinal", "0", {}, "zero"},
      {"cardinal", "abc", {}, "abc"},
      {"ordinal", "21", {}, "twenty-first"},
      {"ordinal", "30", {}, "thirtieth"},
      {"ordinal", "112", {}, "one hundred twelfth"},
      {"ordinal", "100", {}, "one hundredth"},
      {"ordinal", "0", {}, "zeroth"},
      {"ordinal", "3", {}, "third"},
      {"ordinal", "23", {}, "twenty-third"},
      {"ordinal", "45", {}, "forty-fifth"},
      {"ordinal", "1011", {}, "one thousand eleventh"},
      {"ordinal", "abc", {}, "abc"},
      {"year", "1984", {}, "nineteen eighty-four"},
      {"year", "2000", {}, "two thousand"},
      {"year", "2007", {}, "two thousand seven"},
      {"year", "2010", {}, "twenty ten"},
      {"year", "1900", {}, "nineteen hundred"},
      {"year", "1905", {}, "nineteen oh five"},
      {"year", "1000", {}, "ten hundred"},
      {"year", "999", {}, "nine hundred ninety-nine"},
      {"year", " abc ", {}, " abc "},
      {"digits", "007", {}, "zero zero seven"},
      {"digits", "A1B2", {}, "one two"},
      {"digits", "abc", {}, ""},
      {"telephone", "(555) 010-9999", {}, "five five five zero one zero nine nine nine nine"},
      {"date", "12/25/2024", {}, "December twenty-fifth twenty twenty-four"},
      {"date", "25.12.2024", std::string("DMY"), "twenty-fifth December twenty twenty-four"},
      {"date", "2024-03-05", std::string("ymd"), "twenty twenty-four March fifth"},
      {"date", "13/01/2024", {}, "13/01/2024"},
      {"date", "12/25", {}, "12/25"},
      {"date", "12/25", std::string("md"), "December twenty-fifth"},
      {"date", "7", std::string("m"), "July"},
      {"date", "12/25/2024", std::string("xyz"), "December twenty-fifth twenty twenty-four"},
      {"date", "no numbers", {}, "no numbers"},
      {"time", "3:00", {}, "three o'clock"},
      {"time", "3:05", {}, "three oh five"},
      {"time", "15:45", {}, "fifteen forty-five"},
      {"time", "15:45:10", {}, "fifteen forty-five"},
      {"time", "3:30 PM", {}, "3:30 PM"},
      {"time", "2'30\"", {}, "two minutes thirty seconds"},
      {"time", "1'", {}, "one minute"},
      {"time", "1\"", {}, "one second"},
      {"time", "x'", {}, "x'"},
      {"time", "noon", {}, "noon"},
      {"fraction", "3/4", {}, "three quarters"},
      {"fraction", "1/2", {}, "one half"},
      {"fraction", "3/2", {}, "three halves"},
      {"fraction", "1/4", {}, "one quarter"},
      {"fraction", "2 1/3", {}, "two and one third"},
      {"fraction", "2+1/3", {}, "two and one third"},
      {"fraction", "5/8", {}, "five eighths"},
      {"fraction", "5/0", {}, "5/0"},
      {"fraction", "1/2/3", {}, "1/2/3"},
      {"characters", "ABC", {}, "A B C"},
      {"spell-out", "e\xCC\x81x", {}, "e\xCC\x81 x"},  // a combining accent stays with its letter
      {" Cardinal ", "42", {}, "forty-two"},
      {"address", " 12 Main St ", {}, " 12 Main St "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sayas::interpret(c.content, c.kind, c.format), c.expected) << c.kind << " " << c.content;
}

TEST(SayAs, ContentIsTrimmedOfBlanksButNotLineBreaks) {
  EXPECT_EQ(sayas::interpret("\t 42 ", "cardinal"), "forty-two");
  // A line break is not trimmed, and it is no number character: the number still reads.
  EXPECT_EQ(sayas::interpret("42\n", "cardinal"), "forty-two");
  // The fallback returns the content with its line break, not a cleaned copy.
  EXPECT_EQ(sayas::interpret("abc\n", "ordinal"), "abc\n");
}

TEST(SayAs, IntegerParseAcceptsOnlySignAndDigitsInRange) {
  EXPECT_EQ(parseIntFromSubstring("42"), 42);
  EXPECT_EQ(parseIntFromSubstring("+7"), 7);
  EXPECT_EQ(parseIntFromSubstring("-0012"), -12);
  EXPECT_EQ(parseIntFromSubstring("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parseIntFromSubstring("-9223372036854775808"), INT64_MIN);
  // Blanks and a decimal point are refused here, so any trimming must happen before the call. The
  // two long numbers lie one step outside the 64-bit range and must give no value instead of
  // wrapping.
  for (const char* bad : {"", "+", "-", "1 ", " 1", "1.0", "9223372036854775808", "-9223372036854775809", "\xD9\xA3"})
    EXPECT_FALSE(parseIntFromSubstring(bad).has_value()) << bad;
}

TEST(SayAs, LargestNumbersStillSpell) {
  EXPECT_EQ(sayas::interpret("-1000000000000", "cardinal"), "minus one trillion");
  // Only the last spoken group turns ordinal: 999 quadrillion stays cardinal, the empty groups
  // between are skipped, and the final 1 becomes "first".
  EXPECT_EQ(sayas::interpret("999000000000000001", "ordinal"), "nine hundred ninety-nine quadrillion first");
  // One below INT64_MIN does not parse, so the text itself is returned.
  EXPECT_EQ(sayas::interpret("-9223372036854775809", "cardinal"), "-9223372036854775809");
}

}  // namespace
