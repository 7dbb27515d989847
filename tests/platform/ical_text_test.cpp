#include "platform/ical_text.h"

#include <gtest/gtest.h>

namespace dorvu {
namespace {

TEST(IcalTextTest, OnlyLinesLongerThanTheBoundOnceUnfoldedAreLeftOut) {
  const std::string longValue(40, 'x');
  std::string folded;  // 40 bytes of value in lines of 10, folded as the format allows
  for (size_t i = 0; i < longValue.size(); i += 10) folded += (i ? "\r\n " : "") + longValue.substr(i, 10);
  struct Case {
    const char* name;
    std::string text;
    std::string kept;
    size_t skipped;
  };
  const std::vector<Case> cases = {
      {"short lines stay byte for byte", "BEGIN:X\r\nA:1\nB:2\r\nEND:X", "BEGIN:X\r\nA:1\nB:2\r\nEND:X", 0},
      {"a long line goes alone", "A:1\r\nD:" + longValue + "\r\nB:2\r\n", "A:1\r\nB:2\r\n", 1},
      {"a folded long line is measured unfolded", "A:1\r\nD:" + folded + "\r\nB:2\r\n", "A:1\r\nB:2\r\n", 1},
      {"a folded short line stays folded", "A:1\r\nD:12345\r\n 678\r\nB:2", "A:1\r\nD:12345\r\n 678\r\nB:2", 0},
      {"tab folds too", "D:" + longValue.substr(0, 20) + "\n\t" + longValue.substr(0, 20) + "\nB:2\n", "B:2\n", 1},
      {"the last line without a line end", "A:1\r\nD:" + longValue, "A:1\r\n", 1},
      {"exactly the bound stays", "D:" + std::string(28, 'y') + "\r\n", "D:" + std::string(28, 'y') + "\r\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = ical::withoutLongLines(c.text, 30);
    EXPECT_EQ(out.text, c.kept);
    EXPECT_EQ(out.skipped, c.skipped);
    EXPECT_FALSE(out.timedOut);
  }
}

TEST(IcalTextTest, ContentLinesKeepEveryByteAndNameTheirProperty) {
  const std::string text = "BEGIN:VTODO\r\nuid;X-A=1:ab\r\n c\r\nEND:VTODO";
  const auto lines = ical::contentLines(text);
  ASSERT_EQ(lines.size(), 3u);
  std::string joined;
  for (const auto& l : lines) joined += l.bytes;
  EXPECT_EQ(joined, text);
  EXPECT_EQ(lines[1].name(), "UID");
  EXPECT_EQ(lines[1].value(), "abc");
  EXPECT_EQ(lines[1].unfoldedBytes, std::string("uid;X-A=1:abc").size());
  EXPECT_EQ(lines[2].name(), "END");
  // Past the deadline the rest is left out, and said so.
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "A:1\r\n";
  const auto late = ical::withoutLongLines(many, 30, std::chrono::steady_clock::now() - std::chrono::seconds(1));
  EXPECT_TRUE(late.timedOut);
  EXPECT_LT(late.text.size(), many.size());
}

}  // namespace
}  // namespace dorvu
