// The UTF-8 helpers the rule classes lean on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speech/textnorm/text_util.h"

namespace tn = sonvexa::textnorm;

namespace {

// White space at either end found the slow way: every scalar decoded from the front.
std::string_view trimmed_forward(std::string_view s, bool leading) {
  size_t begin = 0, end = 0;
  bool seen = !leading;
  for (size_t i = 0; i < s.size();) {
    const size_t at = i;
    if (tn::is_white_space(tn::next_cp(s, i))) continue;
    if (!seen) begin = at, seen = true;
    end = i;
  }
  return end > begin ? s.substr(begin, end - begin) : s.substr(0, 0);
}

TEST(TextUtil, TrimMatchesAForwardWalk) {
  // Every white space the rule classes know, next to characters of each UTF-8 length, including
  // ones whose last bytes look like those of a white space (U+200B after U+200A, U+2030 after
  // U+202F, U+3001 after U+3000).
  const std::vector<std::string> blanks = {" ",
                                           "\t",
                                           "\n",
                                           "\r",
                                           "\v",
                                           "\f",
                                           "\xC2\x85",
                                           "\xC2\xA0",
                                           "\xE1\x9A\x80",
                                           "\xE2\x80\x80",
                                           "\xE2\x80\x8A",
                                           "\xE2\x80\xA8",
                                           "\xE2\x80\xA9",
                                           "\xE2\x80\xAF",
                                           "\xE2\x81\x9F",
                                           "\xE3\x80\x80"};
  const std::vector<std::string> others = {"a",
                                           "9",
                                           "\xC3\xA9",
                                           "\xE2\x82\xAC",
                                           "\xF0\x9D\x84\x9E",
                                           "\xE2\x80\x8B",
                                           "\xE2\x80\xB0",
                                           "\xE3\x80\x81",
                                           "\xC2\x84",
                                           "\xC2\xA1"};
  std::vector<std::string> texts = {"", "x"};
  for (const auto& b : blanks) {
    texts.push_back(b);
    texts.push_back(b + b + b);
    for (const auto& o : others) {
      texts.push_back(o + b);
      texts.push_back(b + o);
      texts.push_back("12 " + o + b + b);
      texts.push_back(b + o + o + b + " " + b);
    }
  }
  for (const auto& o : others) texts.push_back("word " + o);
  for (const auto& t : texts) {
    EXPECT_EQ(tn::trim_end(t), trimmed_forward(t, false)) << "[" << t << "]";
    EXPECT_EQ(tn::trim(t), trimmed_forward(t, true)) << "[" << t << "]";
  }
  EXPECT_EQ(tn::trim_end("a\xE2\x80\x80 \xE2\x80\x8B\xE3\x80\x80 "), "a\xE2\x80\x80 \xE2\x80\x8B");
  EXPECT_EQ(tn::trim(" \xC2\xA0\xE2\x82\xAC 5\xE2\x80\xAF"), "\xE2\x82\xAC 5");
}

}  // namespace
