/*
 * Checks a boosting tree built from phrases of token ids, where a matching token earns a bonus and
 * a broken match pays back what it earned. Each node stands for a phrase prefix, with a token
 * score for its last step and a node score that sums the path from the root. The tests walk the
 * tree with child and step, and hold failure links and tabulated transitions against that walk.
 */
#include "speech/asr/vocabulary/phrase_boost.h"

#include <cmath>

#include <gtest/gtest.h>

#include "speech/asr/vocabulary/tokenizers/sentencepiece_bpe_encoder.h"

namespace sonvexa::vocabulary {
namespace {

using Step = PhraseBoostTree::Step;

TEST(PhraseBoostTreeTest, NoPhrases_GiveARootThatNeverBoosts) {
  for (const auto& phrases :
       {std::vector<std::vector<std::int64_t>>{}, std::vector<std::vector<std::int64_t>>{{}, {}}}) {
    PhraseBoostTree tree(phrases, 1.0, 2.0);
    EXPECT_EQ(tree.nodeCount(), 1);
    for (std::int64_t token : {0, 5, 99}) EXPECT_EQ(tree.step(PhraseBoostTree::rootState, token), (Step{0.0f, 0}));
  }
}

TEST(PhraseBoostTreeTest, SinglePhrase_ScoresAndStepsAsDefined) {
  PhraseBoostTree tree({{5, 7}}, 1.0, 2.0);
  ASSERT_EQ(tree.nodeCount(), 3);
  EXPECT_DOUBLE_EQ(tree.tokenScore(1), 1.0);
  EXPECT_DOUBLE_EQ(tree.nodeScore(1), 1.0);
  // With parameters 1.0 and 2.0 the first token scores 1 and the second 2 + ln 2, about 2.693, so
  // the path score at node 2 is about 3.693.
  EXPECT_DOUBLE_EQ(tree.tokenScore(2), 2.0 + std::log(2.0));
  EXPECT_DOUBLE_EQ(tree.nodeScore(2), 3.0 + std::log(2.0));
  EXPECT_TRUE(tree.isEnd(2));
  EXPECT_FALSE(tree.isEnd(1));

  struct Case {
    std::int64_t from, token;
    float bonus;
    std::int64_t next;
  };
  // Node 1 is an unfinished match: token 9 returns its 1.0, while token 5 returns it and earns it
  // again as a new start, netting 0. Node 2 ends the phrase, so leaving it costs nothing.
  for (const Case& c : {Case{0, 5, 1.0f, 1}, Case{1, 7, static_cast<float>(2.0 + std::log(2.0)), 2},
                        Case{1, 9, -1.0f, 0}, Case{1, 5, 0.0f, 1}, Case{2, 9, 0.0f, 0}}) {
    SCOPED_TRACE(std::to_string(c.from) + "/" + std::to_string(c.token));
    const Step s = tree.step(c.from, c.token);
    EXPECT_FLOAT_EQ(s.bonus, c.bonus);
    EXPECT_EQ(s.next, c.next);
  }
}

// Steps across phrases that share suffixes and prefixes; node ids follow creation order.
TEST(PhraseBoostTreeTest, Steps_EarnAndGiveBackBonusesAcrossPhrases) {
  const float ln2 = static_cast<float>(std::log(2.0));
  const float ln3 = static_cast<float>(std::log(3.0));
  struct Case {
    std::vector<std::vector<std::int64_t>> phrases;
    std::int64_t from, token;
    float bonus;
    std::int64_t next;
  };
  // With [1, 2, 3] and [2, 3, 4] the nodes are 1=[1] 2=[1,2] 3=[1,2,3] 4=[2] 5=[2,3] 6=[2,3,4].
  for (const Case& c : {Case{{{1, 2, 3}, {2, 3, 4}}, 3, 4, 2 + ln3, 6},
                        Case{{{1, 2, 3}, {2, 3, 4}}, 2, 4, -(2 + ln2 + 1), 0}, Case{{{5}, {5, 6}}, 1, 9, 0.0f, 0}}) {
    SCOPED_TRACE(std::to_string(c.from) + "/" + std::to_string(c.token));
    PhraseBoostTree tree(c.phrases, 1.0, 2.0);
    // State 3 ends [1, 2, 3], so moving on to [2, 3, 4] adds only the last token's 2 + ln 3. State
    // 2 has finished nothing, so a miss on 4 pays back 1 + 2 + ln 2.
    const Step s = tree.step(c.from, c.token);
    EXPECT_NEAR(s.bonus, c.bonus, 1e-5);
    EXPECT_EQ(s.next, c.next);
  }
  PhraseBoostTree overlap({{1, 2, 3}, {2, 3, 4}}, 1.0, 2.0);
  // [1, 2] falls back to [2] and [1, 2, 3] to [2, 3], the longest suffixes that are themselves
  // prefixes of a phrase.
  EXPECT_EQ(overlap.fail(2), 4);
  EXPECT_EQ(overlap.fail(3), 5);
  const auto t = overlap.transitions(2);
  EXPECT_EQ(t.explicitSteps.at(3).next, 3);
  EXPECT_NEAR(t.fallback, -(2 + ln2 + 1), 1e-5);
}

TEST(PhraseBoostTreeTest, DuplicatePhrase_BuildsTheSameTree) {
  PhraseBoostTree once({{1, 2, 3}, {4}}, 1.5, 2.0);
  PhraseBoostTree twice({{1, 2, 3}, {4}, {1, 2, 3}}, 1.5, 2.0);
  // Equal node counts are required first because the loop uses the ids of one tree in the other.
  // Scores are compared exactly, so inserting a phrase again must not add to them.
  ASSERT_EQ(once.nodeCount(), twice.nodeCount());
  for (std::int64_t n = 0; n < once.nodeCount(); ++n) {
    EXPECT_EQ(once.tokenScore(n), twice.tokenScore(n));
    EXPECT_EQ(once.nodeScore(n), twice.nodeScore(n));
    EXPECT_EQ(once.isEnd(n), twice.isEnd(n));
    EXPECT_EQ(once.fail(n), twice.fail(n));
  }
}

TEST(PhraseBoostTreeTest, FailureLink_CarriesAPartialMatchIntoTheSuffixPhrase) {
  for (bool innerIsPhrase : {false, true}) {
    SCOPED_TRACE(innerIsPhrase);
    std::vector<std::vector<std::int64_t>> phrases{{1, 2, 3, 9}, {2, 3, 4}};
    if (innerIsPhrase) phrases.push_back({1, 2, 3});
    PhraseBoostTree tree(phrases, 1.0, 2.0);
    const std::int64_t n123 = tree.child(tree.child(tree.child(0, 1), 2), 3);
    const std::int64_t n23 = tree.child(tree.child(0, 2), 3);
    const std::int64_t n234 = tree.child(n23, 4);
    ASSERT_GT(n123, 0);
    ASSERT_GT(n234, 0);
    EXPECT_EQ(tree.fail(n123), n23);
    const Step s = tree.step(n123, 4);
    EXPECT_EQ(s.next, n234);
    // Without [1, 2, 3] as a phrase, its unfinished score is swapped for that of [2, 3] before 4
    // is added: (3 + ln 2) - (5 + ln 2 + ln 3) + (2 + ln 3) = 0. With it, the earned score stays
    // and 4 adds about 3.099.
    const double expected =
        innerIsPhrase ? tree.tokenScore(n234) : tree.nodeScore(n23) - tree.nodeScore(n123) + tree.tokenScore(n234);
    EXPECT_FLOAT_EQ(s.bonus, static_cast<float>(expected));
  }
}

// The end mark of [1, 2] must survive the insertion of the longer phrase, or token 8 would pay
// back the earned score.
TEST(PhraseBoostTreeTest, PrefixPhrase_MarksInnerEndAndLeavingCostsNothing) {
  PhraseBoostTree tree({{1, 2}, {1, 2, 3}}, 1.0, 2.0);
  const std::int64_t n12 = tree.child(tree.child(0, 1), 2);
  EXPECT_TRUE(tree.isEnd(n12));
  EXPECT_EQ(tree.step(n12, 8), (Step{0.0f, 0}));
}

TEST(PhraseBoostTreeTest, ReinsertingThroughANode_RaisesOnlyALowerScore) {
  PhraseBoostTree tree({{1, 2}, {2}}, 1.0, 2.0);
  // The deeper node of [1, 2] keeps its depth score; the root's child for 2 is a fresh node.
  const std::int64_t n12 = tree.child(tree.child(0, 1), 2);
  EXPECT_DOUBLE_EQ(tree.tokenScore(n12), 2.0 + std::log(2.0));
  PhraseBoostTree raised({{1, 2}, {1}}, 1.0, 0.1);
  EXPECT_DOUBLE_EQ(raised.tokenScore(raised.child(0, 1)), 1.0);
}

TEST(PhraseBoostTreeTest, Transitions_MatchStepForEveryToken) {
  PhraseBoostTree tree({{1, 2, 3, 9}, {2, 3, 4}, {5}}, 1.0, 2.0);
  const auto root = tree.transitions(0);
  EXPECT_EQ(root.fallback, 0.0f);
  ASSERT_EQ(root.explicitSteps.size(), 3u);
  for (const auto& [token, step] : root.explicitSteps) EXPECT_FLOAT_EQ(step.bonus, 1.0f);
  // Tokens 0, 6, 7, 8 and 10 occur in no phrase. A token absent from the table must act as the
  // fallback bonus with state 0 as its target.
  for (std::int64_t state = 0; state < tree.nodeCount(); ++state) {
    const auto t = tree.transitions(state);
    for (std::int64_t token = 0; token <= 10; ++token) {
      SCOPED_TRACE(std::to_string(state) + "/" + std::to_string(token));
      const Step expected = tree.step(state, token);
      auto it = t.explicitSteps.find(token);
      const Step got = it != t.explicitSteps.end() ? it->second : Step{t.fallback, 0};
      EXPECT_FLOAT_EQ(got.bonus, expected.bonus);
      EXPECT_EQ(got.next, expected.next);
    }
  }
}

TEST(PhraseBoostTest, FromTexts_EncodesEachPhraseWithTheEncoder) {
  using P = SentencePieceBPEEncoder::Piece;
  using T = SentencePieceBPEEncoder::PieceType;
  // Piece ids follow list order: 1 is the lone mark, 3 is b and 4 is the mark joined to a. No
  // piece joins the mark to b, so that word stays in two pieces.
  auto encoder =
      SentencePieceBPEEncoder::fromPieces({P{"<unk>", 0, T::Unknown}, P{"\u2581", -1, T::Normal}, P{"a", -2, T::Normal},
                                           P{"b", -2, T::Normal}, P{"\u2581a", -0.5f, T::Normal}},
                                          0, true, false);
  ASSERT_TRUE(encoder) << encoder.error().message;
  PhraseBoost boost({"ab", "b"}, *encoder, 0.7f, 1.0, 2.0);
  // Alpha is stored beside the tree and does not scale it: the first step below still earns 1.0.
  EXPECT_FLOAT_EQ(boost.alpha, 0.7f);
  // "ab" is [▁a, b] = [4, 3]; "b" is [▁, b] = [1, 3].
  const auto first = boost.tree.step(0, 4);
  EXPECT_FLOAT_EQ(first.bonus, 1.0f);
  EXPECT_TRUE(boost.tree.isEnd(boost.tree.step(first.next, 3).next));
  EXPECT_TRUE(boost.tree.isEnd(boost.tree.child(boost.tree.child(0, 1), 3)));
}

}  // namespace
}  // namespace sonvexa::vocabulary
