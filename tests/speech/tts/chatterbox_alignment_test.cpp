// The alignment analyzer's steering of the stop token.
#include <gtest/gtest.h>

#include <algorithm>

#include "speech/tts/chatterbox/chatterbox_alignment_analyzer.h"

namespace {

using sonvexa::tts::ChatterboxAlignmentAnalyzer;

constexpr int kEos = 6;
constexpr int kStart = 2;  // conditioning rows before the text

// A prompt row with all weight on text position `peak` (and `extra` spread elsewhere).
std::vector<float> rowAt(int S, int peak, float weight = 1.0f) {
  std::vector<float> r(static_cast<size_t>(kStart + S + 3), 0.0f);
  r[static_cast<size_t>(kStart + peak)] = weight;
  return r;
}

std::vector<float> logits() { return std::vector<float>(8, 0.25f); }

bool forced(const std::vector<float>& l) {
  return std::count(l.begin(), l.end(), ChatterboxAlignmentAnalyzer::kForced) == 1 &&
         l[kEos] == ChatterboxAlignmentAnalyzer::kForced &&
         std::count(l.begin(), l.end(), ChatterboxAlignmentAnalyzer::kSuppressed) == static_cast<long>(l.size()) - 1;
}

TEST(ChatterboxAlignment, SuppressesTheStopUntilTheTextIsSpoken) {
  ChatterboxAlignmentAnalyzer a(kStart, kStart + 10, kEos);
  auto l = logits();
  a.step(l, {rowAt(10, 0), rowAt(10, 0)}, 6561);
  EXPECT_EQ(l[kEos], ChatterboxAlignmentAnalyzer::kSuppressed);
  EXPECT_EQ(l[0], 0.25f);
  EXPECT_FALSE(a.complete);
  EXPECT_EQ(a.alignment.size(), 2u);
  EXPECT_EQ(a.currFramePos, 1);

  // With S ≤ 5 the stop is never held back.
  ChatterboxAlignmentAnalyzer small(kStart, kStart + 5, kEos);
  auto s = logits();
  small.step(s, {rowAt(5, 0)}, 6561);
  EXPECT_EQ(s, logits());
}

TEST(ChatterboxAlignment, MaskFollowsTheStepCount) {
  ChatterboxAlignmentAnalyzer a(kStart, kStart + 10, kEos);
  auto l = logits();
  // At the first step only text position 0 may carry weight; the peak at 4 is masked away.
  std::vector<float> row = rowAt(10, 4, 0.9f);
  row[kStart] = 0.1f;
  row[kStart + 1] = 0.5f;
  a.step(l, {row}, std::nullopt);
  EXPECT_EQ(a.alignment[0], (std::vector<float>{0.1f, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  a.step(l, {row}, std::nullopt);
  EXPECT_EQ(a.alignment[1][1], 0.5f);
  EXPECT_EQ(a.alignment[1][4], 0.0f);
  EXPECT_EQ(a.textPosition, 1);
  EXPECT_TRUE(a.generatedTokens.empty());
  // A row shorter than the text end is padded with zeros.
  a.step(l, {std::vector<float>(static_cast<size_t>(kStart + 1), 0.7f)}, std::nullopt);
  EXPECT_EQ(a.alignment[2], (std::vector<float>{0.7f, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ChatterboxAlignment, TextPositionMovesInBoundedSteps) {
  struct Case {
    int from, peak, expected;
  };
  for (const Case& c : {Case{2, 12, 2}, Case{2, 8, 8}, Case{5, 2, 2}, Case{5, 1, 5}}) {
    ChatterboxAlignmentAnalyzer a(kStart, kStart + 20, kEos);
    a.textPosition = c.from;
    a.currFramePos = 30;  // nothing masked
    auto l = logits();
    a.step(l, {rowAt(20, c.peak)}, std::nullopt);
    EXPECT_EQ(a.textPosition, c.expected) << c.from << " -> " << c.peak;
  }
}

TEST(ChatterboxAlignment, CompletionThenLongTailOrRepetitionForceTheStop) {
  constexpr int S = 10;
  ChatterboxAlignmentAnalyzer a(kStart, kStart + S, kEos);
  a.currFramePos = 30;
  a.textPosition = 4;
  auto l = logits();
  a.step(l, {rowAt(S, 7)}, std::nullopt);  // S - 3 reached
  EXPECT_TRUE(a.complete);
  ASSERT_TRUE(a.completedAt.has_value());
  EXPECT_EQ(*a.completedAt, 1u);
  EXPECT_EQ(l[kEos], 0.25f);  // tail empty on this step; peak 7 is not short of the end

  // Tail rows leaning on the last text positions: forcing once their sum reaches 5.
  int steps = 0;
  do {
    l = logits();
    a.step(l, {rowAt(S, 9, 1.0f)}, std::nullopt);
    ++steps;
  } while (!forced(l) && steps < 10);
  EXPECT_EQ(steps, 5);

  // Repetition: tail rows whose weight sits early in the text, more than 5 in all.
  ChatterboxAlignmentAnalyzer b(kStart, kStart + S, kEos);
  b.currFramePos = 30;
  b.textPosition = 7;
  b.complete = true;
  b.completedAt = 0;
  for (int i = 0; i < 5; ++i) {
    l = logits();
    b.textPosition = 7;
    b.step(l, {rowAt(S, 1, 1.0f), rowAt(S, 7, 0.0f)}, std::nullopt);
    EXPECT_FALSE(forced(l)) << i;
  }
  l = logits();
  b.step(l, {rowAt(S, 1, 0.5f)}, std::nullopt);
  EXPECT_TRUE(forced(l));
}

TEST(ChatterboxAlignment, RepeatedTokensForceTheStop) {
  ChatterboxAlignmentAnalyzer a(kStart, kStart + 4, kEos);
  auto l = logits();
  a.step(l, {rowAt(4, 0)}, 17);
  a.step(l, {rowAt(4, 0)}, 17);
  EXPECT_EQ(l, logits());  // only two recorded
  ChatterboxAlignmentAnalyzer b(kStart, kStart + 4, kEos);
  for (int t : {6561, 17}) b.step(l, {rowAt(4, 0)}, t);
  EXPECT_EQ(l, logits());
  b.step(l, {rowAt(4, 0)}, 17);
  EXPECT_TRUE(forced(l));
  // No token given: judged on what is recorded, so it stays forced.
  l = logits();
  b.step(l, {rowAt(4, 0)}, std::nullopt);
  EXPECT_TRUE(forced(l));
  for (int t = 0; t < 20; ++t) b.step(l, {rowAt(4, 0)}, t);
  EXPECT_EQ(b.generatedTokens.size(), 8u);
  EXPECT_EQ(b.generatedTokens.front(), 12);
}

TEST(ChatterboxAlignment, StartNeedsEarlyWeightAndQuietEnd) {
  ChatterboxAlignmentAnalyzer a(kStart, kStart + 10, kEos);
  auto l = logits();
  a.step(l, {rowAt(10, 0, 0.4f)}, std::nullopt);
  EXPECT_FALSE(a.started);
  a.step(l, {rowAt(10, 1, 0.6f)}, std::nullopt);
  EXPECT_TRUE(a.started);
}

}  // namespace
