/*
 * Covers the joining of two successive windows of transcribed tokens, from the small helpers up to
 * the final decision. Tokens are first paired with frames, then compared by id and frame distance,
 * and runs shared by both windows are searched with that comparison. The last test checks
 * reconcileWindowSeam, which answers with how much to withdraw from the end of the previous window
 * and how many tokens to drop from the start of the current one.
 */
#include "speech/asr/window_seam.h"

#include <gtest/gtest.h>

#include <map>

namespace sonvexa::asr {
namespace {

// The UTF-8 bytes of U+2581, which marks a piece that starts a word; a piece without it continues
// the word before.
const std::string M = "\xE2\x96\x81";
using Pieces = std::vector<std::string>;
using Frames = std::vector<int>;

// Passing an empty frame list with some ids gives each token the frame -1, which matches at any
// distance.
std::vector<TimedToken> timed(const std::vector<int>& ids, const std::vector<int>& frames) {
  return makeTimedTokens(ids, frames);
}

TEST(WindowSeamTest, TimedTokensPairAndMatch) {
  EXPECT_EQ(makeTimedTokens(std::vector<int>{1, 2}, Frames{5, 6}), (std::vector<TimedToken>{{1, 5}, {2, 6}}));
  // When the lengths differ, no frame is kept, not even for the token that has one.
  EXPECT_EQ(makeTimedTokens(std::vector<int>{1, 2}, Frames{5}), (std::vector<TimedToken>{{1, -1}, {2, -1}}));
  EXPECT_EQ(makeTimedTokens(std::vector<int>{1}, std::nullopt), (std::vector<TimedToken>{{1, -1}}));

  struct Case {
    TimedToken a, b;
    bool match;
  };
  // The limit of 10 is inclusive: 10 and 20 match, 10 and 21 don't. A frame of -1 on either side
  // switches the distance check off, but the ids must still be equal.
  for (const Case& c : {Case{{1, 10}, {1, 20}, true},
                        {{1, 10}, {1, 21}, false},
                        {{1, -1}, {1, 500}, true},
                        {{1, 500}, {1, -1}, true},
                        {{1, 10}, {2, 10}, false}}) {
    SCOPED_TRACE(std::to_string(c.a.timestamp) + " " + std::to_string(c.b.timestamp));
    EXPECT_EQ(timedTokensMatch(c.a, c.b, 10), c.match);
  }
}

TEST(WindowSeamTest, SuffixPrefixOverlap) {
  struct Case {
    std::string name;
    std::vector<TimedToken> previous, current;
    int maxLength;
    std::optional<SequenceMatch> want;
  };
  // A match reads as start in previous, start in current, length. With the cap at 3, the suffix 2,
  // 1, 2 differs from the prefix 1, 2, 1, so the search falls back to the length 2 run starting at
  // 2. Frames 30 and 45 are 15 apart and exceed the limit, and a single shared token is never
  // reported.
  const std::vector<Case> cases{
      {"two tokens", timed({1, 2, 3, 4}, {10, 20, 30, 40}), timed({3, 4, 5}, {31, 41, 50}), 12, SequenceMatch{2, 0, 2}},
      {"longest wins", timed({1, 2, 1, 2}, {0, 0, 0, 0}), timed({1, 2, 1, 2, 7}, {0, 0, 0, 0, 0}), 12,
       SequenceMatch{0, 0, 4}},
      {"capped by max length", timed({1, 2, 1, 2}, {0, 0, 0, 0}), timed({1, 2, 1, 2, 7}, {0, 0, 0, 0, 0}), 3,
       SequenceMatch{2, 0, 2}},
      {"frames too far apart", timed({1, 2, 3, 4}, {10, 20, 30, 40}), timed({3, 4, 5}, {45, 55, 60}), 12, std::nullopt},
      {"one token is not enough", timed({1, 2, 3, 4}, {10, 20, 30, 40}), timed({4, 5}, {40, 50}), 12, std::nullopt},
      {"previous too short", timed({4}, {40}), timed({4, 5}, {40, 50}), 12, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(findSuffixPrefixOverlap(c.previous, c.current, c.maxLength, 10), c.want);
  }
}

TEST(WindowSeamTest, DuplicateSequence) {
  // With -1 throughout, only ids and positions decide these cases.
  const auto previous = timed({1, 2, 3, 4}, {-1, -1, -1, -1});
  struct Case {
    std::string name;
    std::vector<TimedToken> current;
    int maxLength, maxCurrentStart;
    std::optional<SequenceMatch> want;
  };
  // The start limit is exclusive: a run starting at 3 is missed with limit 3 and found with limit
  // 4. The maximum length also bounds how far back previous is searched: with 2, only 3, 4 are
  // looked at, so the shared 1, 2 is not found. A longer run wins over an earlier one, as 1, 2, 3
  // at position 3 does over 2, 3 at 0.
  const std::vector<Case> cases{
      {"after three new tokens", timed({7, 8, 9, 3, 4, 5}, {}), 4, 20, SequenceMatch{2, 3, 2}},
      {"start limit excludes it", timed({7, 8, 9, 3, 4, 5}, {}), 4, 3, std::nullopt},
      {"start limit just above", timed({7, 8, 9, 3, 4, 5}, {}), 4, 4, SequenceMatch{2, 3, 2}},
      {"longest run first", timed({2, 3, 9, 1, 2, 3}, {}), 4, 20, SequenceMatch{0, 3, 3}},
      {"look-back window", timed({1, 2, 9}, {}), 2, 20, std::nullopt},
      {"nothing shared", timed({7, 8}, {}), 4, 20, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(findDuplicateSequence(previous, c.current, c.maxLength, c.maxCurrentStart, 10), c.want);
  }
}

// Each frame list normally runs parallel to its pieces, and lastWordStart is an index into
// previous. The suppressed pieces stand for words heard in the current window's context; they
// carry text and frames but no ids.
struct SeamCase {
  std::string name;
  Pieces previous;
  Frames previousFrames;
  std::size_t lastWordStart;
  Pieces current;
  Frames currentFrames;
  Pieces suppressed;
  Frames suppressedFrames;
  std::pair<int, int> want;  // (withdraw, drop)
};

// Token ids follow the pieces (one id per distinct piece); a piece written "#x" reads as x but
// has an id of its own.
std::pair<int, int> decide(const SeamCase& c) {
  std::map<std::string, int> ids;
  auto idsOf = [&](const Pieces& p) {
    std::vector<int> out;
    // The size is read before the insertion, so ids count up from 1. A piece already seen keeps
    // its first id, and since both windows share the map, equal pieces match across the seam.
    for (const auto& piece : p) out.push_back(ids.try_emplace(piece, static_cast<int>(ids.size()) + 1).first->second);
    return out;
  };
  auto text = [](Pieces p) {
    for (auto& piece : p) {
      if (piece.starts_with("#")) piece.erase(0, 1);
    }
    return p;
  };
  // Ids have to come from the raw pieces: once "#" is stripped, both spellings would share one id.
  const auto previousIds = idsOf(c.previous);
  const auto currentIds = idsOf(c.current);
  const Pieces previous = text(c.previous), current = text(c.current), suppressed = text(c.suppressed);
  // Here the texts of current come before those of previous, the reverse of the id order. Both are
  // string lists, so swapping them would still compile.
  return reconcileWindowSeam({previousIds, c.previousFrames, c.lastWordStart, currentIds, c.currentFrames, current,
                              previous, suppressed, c.suppressedFrames});
}

TEST(WindowSeamTest, WordLevelDecision) {
  // Neighbouring cases often differ in one value. Moving the last frame from 110 to 101 stops the
  // withdrawal of "hel". "hello" at 97 repeats the word begun at 96 and is dropped, but at 107 it
  // is kept, though its last piece at 100 is only 7 frames away. A context "hello" at 92 shows
  // that the word was spoken twice, so both stay; one at 80 is too far off to count. An equal
  // token id outweighs the context: "▁c" is dropped, while "#▁c" is kept.
  const std::vector<SeamCase> cases{
      {"cut word completed: withdraw it",
       {M + "I", M + "hel"},
       {90, 96},
       1,
       {M + "hello", M + "world"},
       {97, 110},
       {},
       {},
       {1, 0}},
      {"window ends too early to withdraw",
       {M + "I", M + "hel"},
       {90, 96},
       1,
       {M + "hello", M + "world"},
       {97, 101},
       {},
       {},
       {0, 0}},
      {"same word again: drop it",
       {M + "I", M + "hel", "lo"},
       {90, 96, 100},
       1,
       {M + "hello", M + "world"},
       {97, 110},
       {},
       {},
       {0, 1}},
      {"same word too far away",
       {M + "I", M + "hel", "lo"},
       {90, 96, 100},
       1,
       {M + "hello", M + "world"},
       {107, 110},
       {},
       {},
       {0, 0}},
      {"same word heard in the context",
       {M + "I", M + "hel", "lo"},
       {90, 96, 100},
       1,
       {"#" + M + "hello", M + "world"},
       {97, 110},
       {M + "hello"},
       {92},
       {0, 0}},
      {"context word at another time",
       {M + "I", M + "hel", "lo"},
       {90, 96, 100},
       1,
       {"#" + M + "hello", M + "world"},
       {97, 110},
       {M + "hello"},
       {80},
       {0, 1}},
      {"repeated word and its full stop",
       {M + "the", M + "cat", "."},
       {80, 90, 94},
       1,
       {M + "cat", ".", M + "dog"},
       {91, 95, 110},
       {},
       {},
       {0, 2}},
      {"earlier word and the last word repeated",
       {M + "the", M + "big", M + "cat"},
       {80, 85, 90},
       2,
       {M + "big", M + "cat", M + "sat"},
       {86, 91, 100},
       {},
       {},
       {0, 2}},
      {"orphan piece dropped", {M + "I", M + "hel"}, {90, 96}, 1, {"lo", M + "world"}, {98, 110}, {}, {}, {0, 1}},
      {"orphan apostrophe and its piece",
       {M + "I", M + "don"},
       {90, 96},
       1,
       {"'", "t", M + "go"},
       {98, 99, 103},
       {},
       {},
       {0, 2}},
      {"orphan before the boundary: withdraw",
       {M + "I", M + "hel"},
       {90, 96},
       1,
       {"x", M + "hold", M + "me"},
       {95, 97, 110},
       {},
       {},
       {1, 1}},
      {"orphan at the boundary: keep",
       {M + "I", M + "hel"},
       {90, 96},
       1,
       {"x", M + "hold", M + "me"},
       {96, 97, 110},
       {},
       {},
       {0, 1}},
      {"same token of the last word",
       {M + "a", M + "b", M + "c"},
       {80, 85, 90},
       2,
       {M + "c", M + "d"},
       {91, 100},
       {M + "c"},
       {90},
       {0, 1}},
      {"same text, other token",
       {M + "a", M + "b", M + "c"},
       {80, 85, 90},
       2,
       {"#" + M + "c", M + "d"},
       {91, 100},
       {M + "c"},
       {90},
       {0, 0}},
      {"no last word start", {M + "I", M + "hel"}, {90, 96}, 0, {M + "hello", M + "world"}, {97, 110}, {}, {}, {0, 0}},
      {"last word start past the end",
       {M + "I", M + "hel"},
       {90, 96},
       2,
       {M + "hello", M + "world"},
       {97, 110},
       {},
       {},
       {0, 0}},
      {"frames missing", {M + "I", M + "hel"}, {90}, 1, {M + "hello", M + "world"}, {97, 110}, {}, {}, {0, 0}},
      {"current frames missing", {M + "I", M + "hel"}, {90, 96}, 1, {M + "hello", M + "world"}, {97}, {}, {}, {0, 0}},
      {"no current tokens", {M + "I", M + "hel"}, {90, 96}, 1, {}, {}, {}, {}, {0, 0}},
  };
  // Leading pieces without a mark are orphans and get dropped, two of them for "'" and "t". An
  // orphan at 95, before "hel" at 96, also withdraws "hel"; at 96 it does not. The last five cases
  // hold input that can't be lined up, such as a last word start of 0 or equal to the size, or too
  // few frames, and there the answer is to leave both windows as they are.
  for (const SeamCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decide(c), c.want);
  }
}

}  // namespace
}  // namespace sonvexa::asr
