/*
 * Checks how the token lists of two overlapping audio windows are joined without losing or
 * doubling words. Tables built from a small vocabulary, one of word boundaries and one of case
 * variants, feed mergeChunkTokens, which looks for matching tokens and picks a side for the
 * stretches between them. A separate pass, dedupeSeamWords, works on a single list and drops words
 * decoded twice with different case. The merge tests tell the source window by confidence, so the
 * helpers that build left and right lists must keep different values.
 */
#include <gtest/gtest.h>

#include "speech/asr/chunk_processor.h"

namespace sonvexa::asr {
namespace {

using Frames = ChunkProcessor::WindowFrames;

// Marks a piece that starts a new word; pieces without it, such as 7 (ting) or 11 (lo), continue
// the word before them.
const std::string kM = "\xE2\x96\x81";

// Ids 2 and 8, and 13 and 14, differ only in case, and 10 plus 11 make one word from two pieces;
// the cases below depend on these relations.
const Vocabulary& vocab() {
  static const Vocabulary v{{1, kM + "the"}, {2, kM + "cat"}, {3, kM + "sat"},  {4, kM + "on"},  {5, kM + "mat"},
                            {6, "."},        {7, "ting"},     {8, kM + "Cat"},  {9, kM + "sit"}, {10, kM + "hel"},
                            {11, "lo"},      {12, kM + "a"},  {13, kM + "1st"}, {14, kM + "1ST"}};
  return v;
}

// Left-window tokens carry confidence 0.9, right-window tokens 0.8, so the result shows which
// window each token came from.
ChunkTokens L(std::initializer_list<std::pair<int, int>> list) {
  ChunkTokens out;
  for (auto [id, ts] : list) out.push_back({id, ts, 0.9f, 1});
  return out;
}
ChunkTokens R(std::initializer_list<std::pair<int, int>> list) {
  ChunkTokens out;
  for (auto [id, ts] : list) out.push_back({id, ts, 0.8f, 1});
  return out;
}
ChunkTokens cat(ChunkTokens a, const ChunkTokens& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ChunkMergeTest, PairwiseMergeCases) {
  ArrayAudioSampleSource source({});
  ChunkProcessor p(source);
  const auto boundary = ChunkProcessor::makeBoundaryTokenIds(vocab());
  const auto caseFold = ChunkProcessor::makeCaseFoldMap(vocab());
  struct Case {
    std::string name;
    ChunkTokens left, right;
    std::optional<std::pair<Frames, Frames>> frames;
    ChunkTokens want;
  };
  // Midpoint cut: the left ends at 31 and the right begins at 29, so the cut at 30 drops left
  // token 3 and right token 4. Realigned anchor: the right window starts at frame 103, so tokens 3
  // and 4 keep the left confidence but take the right timestamps 109 and 113, while token 2,
  // matched at 105, stays at 104. Longer gap: three right tokens between anchors 1 and 2 beat two
  // left ones.
  const std::vector<Case> cases{
      {"disjoint windows join", L({{1, 10}, {2, 12}}), R({{3, 14}}), std::nullopt,
       cat(L({{1, 10}, {2, 12}}), R({{3, 14}}))},
      {"empty left", {}, R({{3, 14}}), std::nullopt, R({{3, 14}})},
      {"empty right", L({{3, 14}}), {}, std::nullopt, L({{3, 14}})},
      {"one right token: midpoint cut", L({{1, 10}, {2, 20}, {3, 31}}), R({{4, 29}, {5, 60}}), std::nullopt,
       cat(L({{1, 10}, {2, 20}}), R({{5, 60}}))},
      {"contiguous run anchors", L({{1, 100}, {2, 104}, {3, 108}, {4, 112}}),
       R({{2, 104}, {3, 108}, {4, 112}, {5, 116}}), std::nullopt,
       cat(L({{1, 100}, {2, 104}, {3, 108}, {4, 112}}), R({{5, 116}}))},
      {"realigned anchor far from the right start", L({{1, 100}, {2, 104}, {3, 108}, {4, 112}}),
       R({{2, 105}, {3, 109}, {4, 113}, {5, 117}}), std::pair{Frames{0, 113}, Frames{103, 300}},
       cat(L({{1, 100}, {2, 104}, {3, 109}, {4, 113}}), R({{5, 117}}))},
      {"longer right gap wins", L({{1, 100}, {6, 101}, {7, 102}, {2, 104}}),
       R({{1, 100}, {8, 101}, {9, 102}, {10, 103}, {2, 104}}), std::nullopt,
       cat(cat(L({{1, 100}}), R({{8, 101}, {9, 102}, {10, 103}})), L({{2, 104}}))},
      {"equal gaps keep the left", L({{1, 100}, {6, 101}, {7, 102}, {2, 104}}),
       R({{1, 100}, {9, 102}, {10, 103}, {2, 104}}), std::nullopt, L({{1, 100}, {6, 101}, {7, 102}, {2, 104}})},
      {"case variants anchor", L({{2, 100}, {3, 104}}), R({{8, 100}, {3, 104}, {4, 108}}), std::nullopt,
       cat(L({{2, 100}, {3, 104}}), R({{4, 108}}))},
      {"distant equal ids do not anchor", L({{1, 90}, {2, 100}, {3, 104}}), R({{2, 85}, {3, 96}, {4, 120}}),
       std::nullopt, cat(L({{1, 90}, {2, 100}, {3, 104}}), R({{4, 120}}))},
      {"anchor inside a word takes the word from the right", L({{1, 100}, {10, 104}}),
       R({{1, 100}, {10, 104}, {11, 106}, {3, 110}}), std::nullopt,
       cat(L({{1, 100}}), R({{10, 104}, {11, 106}, {3, 110}}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(p.mergeChunkTokens(c.left, c.right, &*boundary, &*caseFold, c.frames), c.want);
  }
}

TEST(ChunkMergeTest, RequiredRunFallsBackToCommonSubsequence) {
  ArrayAudioSampleSource source({});
  ChunkProcessor p(source);
  // Ten left overlap tokens need a run of five; two scattered matches anchor through the
  // common subsequence instead, and the stretches between them come from the longer side.
  ChunkTokens left =
      L({{1, 100}, {6, 101}, {7, 102}, {9, 103}, {12, 104}, {2, 105}, {6, 106}, {7, 107}, {9, 108}, {3, 109}});
  // Between 1 and 2 the left holds four tokens against one here, and between 2 and 3 three against
  // one, so both left stretches survive. Token 13 lies after the last match and comes from the
  // right.
  ChunkTokens right = R({{1, 100}, {4, 102}, {2, 105}, {5, 108}, {3, 109}, {13, 112}});
  const ChunkTokens want =
      cat(cat(cat(L({{1, 100}, {6, 101}, {7, 102}, {9, 103}, {12, 104}, {2, 105}}), L({{6, 106}, {7, 107}, {9, 108}})),
              L({{3, 109}})),
          R({{13, 112}}));
  EXPECT_EQ(p.mergeChunkTokens(left, right, nullptr, nullptr, std::nullopt), want);
}

TEST(ChunkMergeTest, MonotonicTimestamps) {
  ChunkTokens t = L({{1, 10}, {2, 8}, {3, 12}});
  // The timestamp 8 is raised to the 10 before it; the token is neither moved nor dropped.
  EXPECT_EQ(ChunkProcessor::enforceMonotonicTimestamps(t), L({{1, 10}, {2, 10}, {3, 12}}));
}

TEST(ChunkMergeTest, BoundarySetAndCaseFold) {
  const auto boundary = ChunkProcessor::makeBoundaryTokenIds(vocab());
  ASSERT_TRUE(boundary);
  EXPECT_TRUE(boundary->contains(1));
  // Punctuation counts as a boundary although it lacks the word-start mark.
  EXPECT_TRUE(boundary->contains(6));
  EXPECT_FALSE(boundary->contains(7));
  EXPECT_FALSE(boundary->contains(11));
  const auto fold = ChunkProcessor::makeCaseFoldMap(vocab());
  ASSERT_TRUE(fold);
  EXPECT_EQ(fold->at(8), 2);
  // The lower-case piece maps to itself, so both spellings give the same id when looked up; a
  // piece without a variant is absent from the map.
  EXPECT_EQ(fold->at(2), 2);
  EXPECT_EQ(fold->at(14), 13);  // no lower-case piece: the smaller id
  EXPECT_FALSE(fold->contains(1));
  EXPECT_FALSE(ChunkProcessor::makeBoundaryTokenIds({}));
  EXPECT_FALSE(ChunkProcessor::makeCaseFoldMap({{1, "a"}}));
}

TEST(ChunkMergeTest, SeamWordPassDropsCaseVariantDuplicates) {
  ArrayAudioSampleSource source({});
  ChunkProcessor p(source);
  struct Case {
    std::string name;
    ChunkTokens tokens;
    ChunkTokens want;
  };
  // Of two words within 25 frames that differ only in case, the lower-case one survives, whichever
  // comes first. An exact repeat stays, because it may really have been said twice.
  const std::vector<Case> cases{
      {"capitalised then lower", L({{8, 100}, {2, 112}}), L({{2, 112}})},
      {"lower then capitalised", L({{2, 100}, {8, 112}}), L({{2, 100}})},
      {"same word twice", L({{2, 100}, {2, 112}}), L({{2, 100}, {2, 112}})},
      {"sentence end between", L({{8, 100}, {6, 101}, {2, 112}}), L({{8, 100}, {6, 101}, {2, 112}})},
      {"26 frames apart", L({{8, 100}, {2, 126}}), L({{8, 100}, {2, 126}})},
      {"25 frames apart", L({{8, 100}, {2, 125}}), L({{2, 125}})},
      {"digit core", L({{13, 100}, {14, 104}}), L({{13, 100}, {14, 104}})},
      {"continuation joins its word", L({{8, 100}, {7, 101}, {2, 110}, {7, 111}}), L({{2, 110}, {7, 111}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(p.dedupeSeamWords(c.tokens, vocab()), c.want);
  }
  // Without a vocabulary no words can be formed, so the tokens come back unchanged.
  EXPECT_EQ(p.dedupeSeamWords(L({{8, 100}, {2, 112}}), {}), L({{8, 100}, {2, 112}}));
}

}  // namespace
}  // namespace sonvexa::asr
