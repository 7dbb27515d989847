/*
 * Round-trips code points of one to four bytes through appendUtf8 and decodeUtf8, then decodes
 * malformed input.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace dorvu {

TEST(Utf8Test, DecodesAndEncodesEveryLength) {
  for (char32_t c : {U'a', U'\u00e5', U'\u20ac', U'\U0001F600', U'\U0010FFFF'}) {
    std::string s;
    appendUtf8(s, c);
    size_t i = 0;
    EXPECT_EQ(decodeUtf8(s, i), c);
    EXPECT_EQ(i, s.size());
  }
}

TEST(Utf8Test, DamagedBytesGiveOneReplacementEach) {
  struct Case {
    std::string bytes;
    std::u32string decoded;
  };
  // The first literal is split because \xffa would read as one hex escape.
  for (const Case& c : {Case{"\xff"
                             "a",
                             U"\uFFFDa"},
                        Case{"\xc3", U"\uFFFD"}, Case{"\xe2\x82", U"\uFFFD\uFFFD"}, Case{"\xc3(", U"\uFFFD("}}) {
    std::u32string out;
    // decodeUtf8 itself advances i, even past a damaged byte, or this loop would not end.
    for (size_t i = 0; i < c.bytes.size();) out += decodeUtf8(c.bytes, i);
    EXPECT_EQ(out, c.decoded);
  }
}

}  // namespace dorvu
