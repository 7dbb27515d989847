#include "speech/streaming/sequence_match.h"

#include <gtest/gtest.h>

#include <string>

namespace sonvexa::streaming {
namespace {

const auto same = [](char a, char b) { return a == b; };
std::vector<char> seq(const std::string& s) { return {s.begin(), s.end()}; }

TEST(SequenceMatchTest, SuffixPrefix) {
  struct Case {
    std::string left, right;
    std::int64_t maxOverlap;
    std::optional<SequenceMatch> want;
  };
  const std::vector<Case> cases{
      {"abcd", "cde", 12, SequenceMatch{2, 0, 2}},
      {"ab", "bc", 12, std::nullopt},  // one element is not enough
      {"abcabc", "abcabcx", 12, SequenceMatch{0, 0, 6}},
      {"abcabc", "abcabcx", 4, SequenceMatch{3, 0, 3}},  // within the limit "cabc" is no prefix, "abc" is
      {"xabab", "ababy", 3, SequenceMatch{3, 0, 2}},
      {"", "ab", 5, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(findSuffixPrefixMatch(seq(c.left), seq(c.right), c.maxOverlap, same), c.want) << c.left << "|" << c.right;
}

TEST(SequenceMatchTest, CommonRunNearTheSeam) {
  struct Case {
    std::string left, right;
    std::int64_t maxLength, maxRightStart;
    std::optional<SequenceMatch> want;
  };
  const std::vector<Case> cases{
      // A run of 3 anywhere beats a run of 2 at the very seam.
      {"xyzqqab", "abqxyz", 15, 10, SequenceMatch{0, 3, 3}},
      {"xyzqqab", "abqxyz", 15, 3, SequenceMatch{5, 0, 2}},  // the 3-run starts too late on the right
      {"xyzqqab", "abqxyz", 4, 10, SequenceMatch{5, 0, 2}},  // the left window holds only "qqab"
      {"ab", "a", 15, 10, std::nullopt},
      {"abab", "abab", 15, 10, SequenceMatch{0, 0, 4}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(findSequenceMatch(seq(c.left), seq(c.right), c.maxLength, c.maxRightStart, same), c.want)
        << c.left << "|" << c.right;
}

TEST(SequenceMatchTest, Alignment) {
  using V = std::vector<SequenceMatch>;
  EXPECT_EQ(longestCommonSubsequence(seq("abc"), seq("ac"), same), (V{{0, 0, 1}, {2, 1, 1}}));
  EXPECT_EQ(longestCommonSubsequence(seq("ab"), seq("ba"), same), (V{{1, 0, 1}}));
  EXPECT_EQ(longestCommonSubsequence(seq("axbycz"), seq("abc"), same), (V{{0, 0, 1}, {2, 1, 1}, {4, 2, 1}}));
  EXPECT_TRUE(longestCommonSubsequence(seq(""), seq("abc"), same).empty());
}

}  // namespace
}  // namespace sonvexa::streaming
