/*
 * Checks the search that finds a term's token ids in a matrix of CTC log probabilities, from the
 * score table up to detections with times. Most tests build the matrix by hand, one row per frame
 * and one column per token, so that a perfect match scores 0 and a wrong frame costs a large
 * negative amount. The lower tests cover the table and the candidate search; the later ones add
 * term filtering, thresholds, windows and the normalising of raw logits. No model runs here.
 */
#include "speech/asr/vocabulary/ctc/ctc_keyword_spotter.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "vocabulary_fixtures.h"

namespace sonvexa::vocabulary {
namespace {

using namespace testing;
using CtcDPAlgorithm::Candidate;

// An empty set of models is enough, because these tests pass log probabilities in directly and
// never audio.
CtcKeywordSpotter spotter() { return CtcKeywordSpotter(CtcModels{}, kBlank); }

// Rows of width 3 (tokens 0, 1 and the blank 2) from a list of peak ids.
LogProbMatrix peaks(const std::vector<std::int64_t>& ids, float off = -30.0f) {
  LogProbMatrix rows;
  for (auto id : ids) {
    // The peak is 0, a probability of 1, and the other tokens sit at -30, about 1e-13. One wrong
    // frame therefore outweighs any rounding. Ids must lie in 0 to 2.
    std::vector<float> r(3, off);
    r[static_cast<std::size_t>(id)] = 0.0f;
    rows.push_back(r);
  }
  return rows;
}

TEST(CtcDPAlgorithmTest, ExpandSymbols_InterleavesBlanksAndWildcards) {
  using K = CtcDPAlgorithm::ExpandedSymbol::Kind;
  // A blank goes before, between and after the tokens, so n ids expand to 2n + 1 symbols: two ids
  // give blank, 4, blank, wildcard, blank. The id -1 marks a wildcard.
  const auto s = CtcDPAlgorithm::expandSymbols({4, -1});
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].kind, K::Blank);
  EXPECT_EQ(s[1], (CtcDPAlgorithm::ExpandedSymbol{K::Token, 4}));
  EXPECT_EQ(s[3].kind, K::Wildcard);
  EXPECT_EQ(CtcDPAlgorithm::nonWildcardCount({4, -1, -1, 7}), 2);
}

TEST(CtcDPAlgorithmTest, KnownTermAtKnownFrames_IsFoundThere) {
  // "▁cat" is spoken in the middle of "▁the ▁cat ▁sat", two frames per token.
  const auto frames = framesSpeaking("the cat sat");
  const auto ids = spokenIds("cat");
  const auto found = CtcDPAlgorithm::findCandidates(frames, ids, true, kBlank, -15.0f);
  ASSERT_EQ(found.size(), 1u);
  // The end is exclusive. At two frames per token the four tokens of the term begin at frames 8,
  // 10, 12 and 14, and the match closes on the first "t" frame, so it ends at 15.
  EXPECT_EQ(found[0].startFrame, 8);  // after ▁the (8 frames)
  EXPECT_EQ(found[0].endFrame, 15);   // one past the "t" frame
  EXPECT_NEAR(found[0].score, 0.0f, 1e-3);
}

TEST(CtcDPAlgorithmTest, AbsentTerm_ScoresBelowTheThreshold) {
  const auto frames = framesSpeaking("the cat sat");
  EXPECT_TRUE(CtcDPAlgorithm::findCandidates(frames, spokenIds("dog"), true, kBlank, -15.0f).empty());
  EXPECT_TRUE(CtcDPAlgorithm::findCandidates(frames, {}, true, kBlank, -15.0f).empty());
  // Two frames cannot hold four tokens. The threshold of -100 is far below what two frames at -1
  // could cost, so it is the length that rules the term out.
  EXPECT_TRUE(CtcDPAlgorithm::findCandidates(LogProbMatrix(2, std::vector<float>(kWidth, -1.0f)), spokenIds("cat"),
                                             true, kBlank, -100.0f)
                  .empty());
}

TEST(CtcDPAlgorithmTest, RepeatedToken_NeedsABlankBetween) {
  // Frames 0 0 (no blank between): [0, 0] cannot align fully; with a blank between it can.
  const float noBlank = CtcDPAlgorithm::fillDPTable(peaks({0, 0}), {0, 0}, 2).score[2][2];
  const float withBlank = CtcDPAlgorithm::fillDPTable(peaks({0, 2, 0}), {0, 0}, 2).score[3][2];
  EXPECT_LT(noBlank, -25.0f);
  EXPECT_NEAR(withBlank, 0.0f, 1e-4);
  // Different tokens may follow each other directly.
  EXPECT_NEAR(CtcDPAlgorithm::fillDPTable(peaks({0, 1}), {0, 1}, 2).score[2][2], 0.0f, 1e-4);
}

TEST(CtcDPAlgorithmTest, WildcardOnly_CoversEveryFrameAtNoCost) {
  const auto frames = peaks({0, 1, 0, 1});
  const auto found = CtcDPAlgorithm::findCandidates(frames, {-1}, true, 2, -1.0f);
  ASSERT_EQ(found.size(), 1u);
  // The wildcard accepts any token at score 0, so the match takes all four frames, from 0 to the
  // exclusive end 4.
  EXPECT_EQ(found[0], (Candidate{0.0f, 0, 4}));
}

TEST(CtcDPAlgorithmTest, TouchingDetections_MergeKeepingTheBetterStart) {
  // The pair 0 1 spoken twice back to back: the first match ends where the second starts.
  const auto frames = peaks({0, 1, 0, 1});
  const auto unmerged = CtcDPAlgorithm::findCandidates(frames, {0, 1}, false, 2, -5.0f);
  // Ends are exclusive, so [0, 2) and [2, 4) touch without sharing a frame. Merging joins them
  // into [0, 4); their scores are equal and the earlier start stays.
  ASSERT_EQ(unmerged.size(), 2u);
  EXPECT_EQ(unmerged[0], (Candidate{0.0f, 0, 2}));
  EXPECT_EQ(unmerged[1], (Candidate{0.0f, 2, 4}));
  const auto merged = CtcDPAlgorithm::findCandidates(frames, {0, 1}, true, 2, -5.0f);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0], (Candidate{0.0f, 0, 4}));
}

TEST(CtcKeywordSpotterTest, Spotting_AppliesLengthThresholdsAndFrameTimes) {
  const auto frames = framesSpeaking("we deploy kubernetes today");
  CustomVocabularyContext vocab;
  vocab.minTermLength = 4;
  // Two of the five terms are detected. "abc" is below the minimum length of 4, "tokenless" has no
  // ids, and "empty" has a CTC list without entries, for which its token ids are not used instead.
  // "today" has no CTC list at all, so its token ids are used.
  vocab.terms = {CustomVocabularyTerm("kubernetes", std::nullopt, std::nullopt, std::nullopt, spokenIds("kubernetes")),
                 CustomVocabularyTerm("abc", std::nullopt, std::nullopt, std::nullopt, spokenIds("abc")),
                 CustomVocabularyTerm("tokenless"),
                 CustomVocabularyTerm("empty", std::nullopt, std::nullopt, std::vector<std::int64_t>{1},
                                      std::vector<std::int64_t>{}),
                 CustomVocabularyTerm("today", std::nullopt, std::nullopt, spokenIds("today"))};
  const auto r = spotter().spotKeywordsFromLogProbs(frames, 0.08, vocab, std::nullopt);
  EXPECT_EQ(r.totalFrames, static_cast<std::int64_t>(frames.size()));
  ASSERT_EQ(r.detections.size(), 2u);
  EXPECT_EQ(r.detections[0].term.text(), "kubernetes");
  EXPECT_EQ(r.detections[0].startFrame, 20);  // after ▁we (6 frames) and ▁deploy (14 frames)
  // Times are frame indices multiplied by the frame duration passed in: 20 * 0.08 = 1.6 seconds.
  EXPECT_DOUBLE_EQ(r.detections[0].startTime, 20 * 0.08);
  EXPECT_DOUBLE_EQ(r.detections[0].endTime, r.detections[0].endFrame * 0.08);
  EXPECT_EQ(r.detections[1].term.text(), "today");
  EXPECT_TRUE(spotter().spotKeywordsFromLogProbs({}, 0.08, vocab, std::nullopt).detections.empty());
}

TEST(CtcKeywordSpotterTest, MinScore_IsRelaxedPerTokenBeyondThree) {
  // Every token of the 6-token term costs about -4.85 and each blank nothing: it scores about -4.85.
  CtcKeywordSpotter s = spotter();
  const auto ids = spokenIds("abcde");  // 6 ids
  LogProbMatrix frames;
  for (auto id : ids) {
    std::vector<float> r(kWidth, -40.0f);
    // Six tokens at -4.85 add up to about -29.1. The term still passes a limit of -8 below, so the
    // score is the mean per token and not the sum.
    r[static_cast<std::size_t>(id)] = std::log(0.5f) * 7.0f;  // about -4.85 per token
    r[kBlank] = 0.0f;
    frames.push_back(r);
    frames.push_back(std::vector<float>(kWidth, -40.0f));
    frames.back()[kBlank] = 0.0f;
  }
  CustomVocabularyContext vocab;
  vocab.terms = {CustomVocabularyTerm("abcde", std::nullopt, std::nullopt, std::nullopt, ids)};
  EXPECT_EQ(s.spotKeywordsFromLogProbs(frames, 0.1, vocab, -5.0f).detections.size(), 1u);  // -5 - 3 = -8
  EXPECT_TRUE(s.spotKeywordsFromLogProbs(frames, 0.1, vocab, -1.0f).detections.empty());   // -1 - 3 = -4
  EXPECT_EQ(s.spotKeywordsFromLogProbs(frames, 0.1, vocab, std::nullopt).detections.size(), 1u);
}

TEST(CtcKeywordSpotterTest, WindowAlignment_ClampsTheWindow) {
  const auto frames = framesSpeaking("the cat sat");
  const auto s = spotter();
  const auto ids = spokenIds("cat");
  const auto inside = s.bestAlignmentInWindow(frames, ids, 6, 18);
  EXPECT_NEAR(inside.score, 0.0f, 1e-3);
  // Frames are counted from the start of the matrix, not of the window; relative to the window
  // this would be 2.
  EXPECT_EQ(inside.startFrame, 8);
  // The matrix has 24 frames, so the window shrinks to 16 to 24, which holds "sat" and aligns
  // badly with "cat".
  const auto outside = s.bestAlignmentInWindow(frames, ids, 16, 100);
  EXPECT_LT(outside.score, -10.0f);
  const auto past = s.bestAlignmentInWindow(frames, ids, 500, 600);
  EXPECT_EQ(past.score, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(past.startFrame, 500);
  EXPECT_EQ(past.endFrame, 500);
  // Three frames cannot hold four tokens, so no alignment exists. An empty id list gives the same
  // minus infinity.
  EXPECT_EQ(s.bestAlignmentInWindow(frames, ids, 0, 3).score, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(s.bestAlignmentInWindow(frames, {}, 0, 10).score, -std::numeric_limits<float>::infinity());
}

// The arguments after the rows are the blank id, the temperature and the blank bias. An empty row
// stays empty, so row indices still match frames.
TEST(CtcKeywordSpotterTest, LogSoftmax_NormalisesRowsAndBiasesTheBlank) {
  LogProbMatrix raw{{1.0f, 2.0f, 3.0f}, {}, {0.0f, 0.0f, 0.0f}};
  const auto out = CtcKeywordSpotter::applyLogSoftmax(raw, 2, 1.0f, 0.0f);
  for (const auto& row : {out[0], out[2]}) {
    float p = 0;
    for (float x : row) p += std::exp(x);
    EXPECT_NEAR(p, 1.0f, 1e-5);
  }
  EXPECT_TRUE(out[1].empty());
  const auto hot = CtcKeywordSpotter::applyLogSoftmax(raw, 2, 2.0f, 0.5f);
  // The bias is subtracted after normalising: three equal logits give log(1/3), then 0.5 comes off
  // the blank. Such a row no longer sums to 1.
  EXPECT_NEAR(hot[2][2], std::log(1.0f / 3) - 0.5f, 1e-5);
  EXPECT_NEAR(hot[0][1] - hot[0][0], 0.5f, 1e-5);  // logits halved before normalising
  // Blank id 7 lies outside rows of width 3, so the bias of 3 is not applied anywhere.
  const auto outOfRange = CtcKeywordSpotter::applyLogSoftmax(raw, 7, 1.0f, 3.0f);
  EXPECT_EQ(outOfRange[0], out[0]);
}

TEST(CtcKeywordSpotterTest, AverageFrames_IsTheLogOfTheMeanProbability) {
  const float ninf = -std::numeric_limits<float>::infinity();
  const auto avg = CtcKeywordSpotter::averageFrames({std::log(0.2f), ninf, 0.0f}, {std::log(0.6f), ninf});
  // Probabilities are averaged, not logs: (0.2 + 0.6) / 2 = 0.4, whereas the mean of the logs
  // would give about 0.35. Two impossible entries stay at minus infinity and do not turn into NaN.
  EXPECT_NEAR(std::exp(avg[0]), 0.4f, 1e-5);
  EXPECT_EQ(avg[1], ninf);
  EXPECT_EQ(avg[2], 0.0f);  // beyond the shorter frame the first is kept
}

}  // namespace
}  // namespace sonvexa::vocabulary
