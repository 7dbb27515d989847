/*
 * Checks the text helpers on UTF-8 input, mostly written as explicit bytes. The first test sends
 * every helper through one table: each row wraps a call as a function from string to string, and a
 * single loop compares the results. The second test works on single code points, where blank,
 * white space and line break must divide the space characters consistently, and then checks the
 * byte offsets that folding reports.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/unicode_text.h"

using namespace dorvu;

namespace {
const std::string kCombined = "e\xCC\x81";                                   // e + combining acute
const std::string kFamily = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // woman ZWJ girl
// The literal is split because a hex escape takes in every hex digit after it: unsplit, the b
// would become part of the \xFF escape. Literals in the table below are split for the same reason.
const std::string kBad =
    "a\xFF"
    "b";
}  // namespace

TEST(UnicodeTextTest, OneTableForEveryTextHelper) {
  struct Case {
    const char* what;
    // A std::function holds both the plain lambdas and the capturing ones that count returns.
    std::function<std::string(const std::string&)> apply;
    std::string in, out;
  };
  // Turns a counter's result into decimal text so that it fits the table. The inner lambda copies
  // the pointer f, since the parameter is gone by the time the row runs.
  auto count = [](size_t (*f)(std::string_view)) { return [f](const std::string& s) { return std::to_string(f(s)); }; };
  // Some expected values follow from the bytes: in the numeric row 1, ½ and 2 count, giving 3, and
  // in the surrogate row each of the three bytes ED A0 80 becomes its own U+FFFD.
  const std::vector<Case> cases = {
      {"characters: ASCII", count(unicode::graphemeCount), "abc", "3"},
      {"characters: CR LF is one", count(unicode::graphemeCount), "a\r\nb", "3"},
      {"characters: a combining mark joins its letter", count(unicode::graphemeCount), kCombined + "x", "2"},
      {"characters: an emoji sequence is one", count(unicode::graphemeCount), kFamily, "1"},
      {"characters: each invalid byte counts", count(unicode::graphemeCount), kBad, "3"},
      {"characters: empty", count(unicode::graphemeCount), "", "0"},
      {"non-space characters", count(unicode::nonSpaceCharacterCount),
       "a b\xC2\xA0"
       "c\n",
       "3"},
      {"numeric characters", count(unicode::numericCharacterCount),
       "a1\xC2\xBD"
       "2",
       "3"},
      {"prefix keeps whole characters", [](const std::string& s) { return unicode::prefixCharacters(s, 1); },
       kCombined + "x", kCombined},
      {"prefix longer than the text", [](const std::string& s) { return unicode::prefixCharacters(s, 9); }, "ab", "ab"},
      {"trim white space, no-break space and line separator",
       [](const std::string& s) { return unicode::trimWhitespace(s); }, "\xC2\xA0 a b\n\xE2\x80\xA8", "a b"},
      {"trim blanks keeps line breaks", [](const std::string& s) { return unicode::trimBlanks(s); }, "\t a \n", "a \n"},
      {"trim spaces and tabs only", [](const std::string& s) { return unicode::trimSpacesTabs(s); }, " \ta\n\t ",
       "a\n"},
      {"ASCII white space only, every kind of it",
       [](const std::string& s) { return std::string(unicode::trimBytes(s)); }, " \t\v\f\r\n a\xC2\xA0\n", "a\xC2\xA0"},
      {"a set of bytes of one's own", [](const std::string& s) { return std::string(unicode::trimBytes(s, " .")); },
       ". a.b .", "a.b"},
      {"nothing left after the bytes", [](const std::string& s) { return std::string(unicode::trimBytes(s)); }, " \n",
       ""},
      {"code points by a rule",
       [](const std::string& s) {
         // The rule sees whole code points, so the two bytes C2 A0 are tested as one character.
         // Only the ends are trimmed: the no-break space between a and b stays.
         return unicode::fromUtf32(unicode::trimIf(unicode::toUtf32(s), [](char32_t c) { return c == U'\u00A0'; }));
       },
       "\xC2\xA0"
       "a\xC2\xA0"
       "b\xC2\xA0",
       "a\xC2\xA0"
       "b"},
      {"ASCII lower-casing leaves other letters", [](const std::string& s) { return unicode::asciiLowercased(s); },
       "ÅÄÖ Straße .WAV", "ÅÄÖ straße .wav"},
      {"lower-casing", [](const std::string& s) { return unicode::lowercased(s); }, "ÅÄÖ Straße", "åäö straße"},
      {"case folding", [](const std::string& s) { return unicode::caseFolded(s); }, "Straße", "strasse"},
      {"fold drops case and marks", [](const std::string& s) { return unicode::fold(s); }, "Élan " + kCombined,
       "elan e"},
      {"diacritics stripped, case kept", [](const std::string& s) { return unicode::stripDiacritics(s); }, "Åre",
       "Are"},
      {"composed form", [](const std::string& s) { return unicode::nfc(s); }, kCombined, "\xC3\xA9"},
      {"a surrogate in UTF-8 becomes a replacement character",
       [](const std::string& s) { return unicode::fromUtf32(unicode::toUtf32(s)); }, "a\xED\xA0\x80",
       "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"round trip", [](const std::string& s) { return unicode::fromUtf32(unicode::toUtf32(s)); }, kFamily, kFamily},
      {"starts and ends with a letter or number",
       [](const std::string& s) {
         // One digit for each end: "été!" starts with a letter and ends with a punctuation mark,
         // hence "10".
         return std::string(unicode::startsWithLetterOrNumber(s) ? "1" : "0") +
                (unicode::endsWithLetterOrNumber(s) ? "1" : "0");
       },
       "\xC3\xA9t\xC3\xA9!", "10"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.apply(c.in), c.out) << c.what;
}

TEST(UnicodeTextTest, ClassesAgreeOnTheSpaceCharacters) {
  for (char32_t c : {U' ', U'\t', U'\u00A0', U'\u2007', U'\u3000'}) {
    EXPECT_TRUE(unicode::isBlank(c)) << uint32_t(c);
    EXPECT_TRUE(unicode::isWhiteSpace(c)) << uint32_t(c);
  }
  // Line breaks are white space but not blanks, which is why trimBlanks keeps the \n in its table
  // row while trimWhitespace removes U+2028.
  for (char32_t c : {U'\n', U'\u2028', U'\u0085'}) {
    EXPECT_FALSE(unicode::isBlank(c)) << uint32_t(c);
    EXPECT_TRUE(unicode::isWhiteSpace(c)) << uint32_t(c);
    EXPECT_TRUE(unicode::isLineBreak(c)) << uint32_t(c);
  }
  EXPECT_FALSE(unicode::isWhiteSpace(U'\u200B')) << "zero-width space is not white space";
  const auto folded = unicode::foldWithOrigins("Ä" + std::string("b"));
  EXPECT_EQ(folded.text, "ab");
  // Origins are byte offsets into the input: Ä takes bytes 0 and 1, so b comes from 2, and the
  // extra last entry, 3, is the input's length.
  EXPECT_EQ(folded.origin, (std::vector<uint32_t>{0, 2, 3}));
}
