// Links and e-mail addresses found by trying the pattern only where one can begin, against the
// search through every position that the dictionary used before (kept here as the reference),
// on generated texts.
#include "dictionary/internal/link_spans.h"

#include <gtest/gtest.h>
#include <unicode/regex.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace dorvu::dictionary {
namespace {

std::vector<std::pair<int32_t, int32_t>> referenceSpans(const icu::UnicodeString& u) {
  static const std::unique_ptr<icu::RegexPattern> spans = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError pe;
    return std::unique_ptr<icu::RegexPattern>(icu::RegexPattern::compile(
        icu::UnicodeString(u"(?:https?://|www\\.)\\S+|[\\p{L}\\p{N}._%+-]+@[\\p{L}\\p{N}-]+(?:\\.[\\p{L}\\p{N}-]+)+"),
        0, pe, status));
  }();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(spans->matcher(u, status));
  std::vector<std::pair<int32_t, int32_t>> ranges;
  while (U_SUCCESS(status) && m->find(status) && U_SUCCESS(status))
    ranges.emplace_back(m->start(status), m->end(status));
  return ranges;
}

std::string describe(const icu::UnicodeString& u) {
  std::string out;
  for (int32_t i = 0; i < u.length(); ++i) {
    const char16_t c = u.charAt(i);
    if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
    else out += "\\u" + std::to_string(static_cast<unsigned>(c));
  }
  return out;
}

TEST(LinkSpansTest, SameSpansAsTheSearchThroughEveryPosition) {
  // Name and domain characters, the "@", link prefixes whole and cut short, white space of
  // several kinds, letters of two units and of none (a lone surrogate), and marks.
  const std::vector<std::u16string> pieces = {
      u"a",       u"Z",          u"ö",          u"7",      u"٣",      u".",       u"..",  u"_",      u"%",
      u"+",       u"-",          u"@",          u"@",      u"@",      u" ",       u"\t",  u"\u00A0", u"\u2028",
      u"http://", u"https://",   u"http:/",     u"htt",    u"https",  u"www.",    u"www", u"WWW.",   u"w",
      u"h",       u"\U0001F600", u"\U0001D49C", u"\xD800", u"\xDC00", u"e\u0301", u"/",   u",",      u"(",
      u")",       u"mail",       u"se",         u"x.y",    u"a@b.c",  u"-@-.-",   u"@.",  u"\u200B"};
  std::mt19937 rng(431);
  size_t spans = 0, addresses = 0, links = 0;
  for (int round = 0; round < 6000; ++round) {
    icu::UnicodeString u;
    for (size_t k = rng() % 40; k > 0; --k) {
      const auto& piece = pieces[rng() % pieces.size()];
      u.append(piece.data(), static_cast<int32_t>(piece.size()));
    }
    const auto want = referenceSpans(u);
    ASSERT_EQ(linkAndAddressSpans(u), want) << describe(u);
    spans += want.size();
    for (const auto& [b, e] : want) {
      if (u.tempSubString(b, e - b).indexOf(u'@') >= 0 && u.charAt(b) != u'h' && u.charAt(b) != u'w') ++addresses;
      else ++links;
    }
  }
  EXPECT_GT(addresses, 1000) << "the generated texts hardly held an address";
  EXPECT_GT(links, 1000) << "the generated texts hardly held a link";
}

// A long text of many addresses and links with long runs of name characters between them.
TEST(LinkSpansTest, SameSpansOnALongText) {
  std::mt19937 rng(17);
  icu::UnicodeString u;
  for (int k = 0; k < 3000; ++k) {
    switch (rng() % 6) {
      case 0: u.append(u"anna.berg@firma.se "); break;
      case 1: u.append(u"www.dorvu.example/a?b=c "); break;
      case 2: u.append(u"name_with.dots-and+plus%"); break;
      case 3: u.append(u"@@ "); break;
      case 4: u.append(u"https://x.y/z\u00A0"); break;
      default: u.append(u"ord och mer text "); break;
    }
  }
  const auto want = referenceSpans(u);
  EXPECT_GT(want.size(), 1000u);
  EXPECT_EQ(linkAndAddressSpans(u), want);
}

}  // namespace
}  // namespace dorvu::dictionary
