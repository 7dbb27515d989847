/*
 * Checks the rules that group subword pieces into words: where a word starts and ends, how its
 * text is normalised, and which frame it is timed at. The inputs are piece lists in which a
 * leading word mark opens a word.
 */
#include "speech/asr/piece_rules.h"

#include <gtest/gtest.h>

namespace sonvexa::asr::pieces {
namespace {

// The word mark U+2581 in UTF-8. It is joined with + because a hex escape in a literal would
// swallow following letters such as the "ca" of "cat".
const std::string M = "\xE2\x96\x81";
using Pieces = std::vector<std::string>;

TEST(PieceRulesTest, LastWordStart) {
  struct Case {
    Pieces pieces;
    std::optional<std::size_t> want;
  };
  // A plain leading space marks a word as well. A start at index 0 gives no result, since no
  // earlier word precedes it.
  for (const Case& c : {Case{{M + "the", M + "ca", "t"}, 1},
                        {{M + "hello", "world"}, std::nullopt},
                        {{}, std::nullopt},
                        {{"a", " b"}, 1}}) {
    EXPECT_EQ(lastWordStartIndex(c.pieces), c.want);
  }
}

TEST(PieceRulesTest, WordStartsAndEnds) {
  struct Case {
    std::string name;
    Pieces pieces;
    bool starts;
    std::size_t end;
  };
  // Both functions are asked about index 0, and the end is exclusive: "don", "'", "t" ends at 3.
  for (const Case& c : {Case{"lone marker", {M}, true, 1},
                        {"apostrophe joins", {M + "don", "'", "t"}, true, 3},
                        {"hyphen joins", {M + "well", "-", "known"}, true, 3},
                        {"hyphen before a marked piece", {M + "well", "-", M + "known"}, true, 1},
                        {"marked apostrophe with a following piece", {M + "'", "s"}, true, 2},
                        {"marked comma", {M + ",", "x"}, false, 2},
                        {"unmarked", {"lo", M + "x"}, false, 1},
                        {"stop ends a word", {M + "cat", ".", "x"}, true, 1}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(startsWord(c.pieces, 0), c.starts);
    EXPECT_EQ(wordEnd(c.pieces, 0), c.end);
  }
  // Skips "lo", which has no mark, and the marked comma, which starts no word, then stops before
  // "x".
  EXPECT_EQ(firstWordPieces(Pieces{"lo", M + ",", M + "don", "'", "t", M + "x"}), (Pieces{M + "don", "'", "t"}));
  EXPECT_TRUE(firstWordPieces(Pieces{"a", "b"}).empty());
}

TEST(PieceRulesTest, NormalizedWords) {
  struct Case {
    Pieces pieces;
    std::string want;
  };
  // The curly apostrophe U+2019 becomes a plain one inside a word, and an apostrophe alone leaves
  // nothing.
  for (const Case& c : {Case{{M + "Hello", "!"}, "hello"},
                        {{M + "\xE2\x80\x99"}, ""},
                        {{M + "Rock\xE2\x80\x99n\xE2\x80\x99Roll"}, "rock'n'roll"},
                        {{M + "don", "'", "t"}, "don't"}}) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(normalizedWord(c.pieces), c.want);
  }
  EXPECT_TRUE(isPunctuationPiece(M + "."));
  EXPECT_FALSE(isPunctuationPiece(M));
  EXPECT_FALSE(containsNonPunctuation(""));
  EXPECT_TRUE(containsNonPunctuation(".a"));
}

TEST(PieceRulesTest, TimedWordsStopAtTheLimit) {
  const Pieces p{M + "good", "bye", M + "now"};
  const std::vector<int> frames{10, 12, 20};
  using Words = std::vector<std::pair<std::string, int>>;
  // The limit counts pieces, not words, and each word takes the frame of its first piece. A limit
  // of 1 therefore cuts "goodbye" to "good", still at frame 10.
  EXPECT_EQ(timedWords(p, frames, 3), (Words{{"goodbye", 10}, {"now", 20}}));
  EXPECT_EQ(timedWords(p, frames, 2), (Words{{"goodbye", 10}}));
  EXPECT_EQ(timedWords(p, frames, 1), (Words{{"good", 10}}));
  EXPECT_TRUE(timedWords(p, std::vector<int>{}, 3).empty());
}

}  // namespace
}  // namespace sonvexa::asr::pieces
