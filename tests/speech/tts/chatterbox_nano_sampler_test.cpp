// Token choice of the Chatterbox Nano decode loop: each filter alone, then their interplay.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "speech/tts/chatterbox/chatterbox_nano_sampler.h"

using namespace sonvexa::tts;

namespace {

// Every filter off, so a case switches on only what it tests.
ChatterboxNanoSampling plain() { return {1.0f, 0, 1.0f, 1.0f}; }

int64_t pick(std::vector<float> logits, double u, ChatterboxNanoSampling s = plain(),
             std::vector<int64_t> history = {}) {
  return chatterboxNanoSampleToken(logits, history, s, u);
}

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

}  // namespace

TEST(ChatterboxNanoSampler, DrawWalksTheWeightsInIndexOrder) {
  // Weights 1, 1, 2 of total 4: the draw maps quarters to tokens.
  const std::vector<float> l{0.0f, 0.0f, std::log(2.0f)};
  EXPECT_EQ(pick(l, 0.0, plain()), 0);
  EXPECT_EQ(pick(l, 0.24, plain()), 0);
  EXPECT_EQ(pick(l, 0.26, plain()), 1);
  EXPECT_EQ(pick(l, 0.51, plain()), 2);
  EXPECT_EQ(pick(l, 0.999, plain()), 2);
  EXPECT_EQ(pick({kNan, 1.0f}, 0.0), 1);
  EXPECT_EQ(pick({-kInf, -kInf, -kInf}, 0.5), 0);
  EXPECT_EQ(pick({1.0f, -kInf}, 0.999999), 0);
}

TEST(ChatterboxNanoSampler, TemperatureScalesButZeroLeavesLogitsAlone) {
  const std::vector<float> l{0.0f, 0.0f};
  auto s = plain();
  s.temperature = 0.0f;  // not greedy: both tokens stay equally likely
  EXPECT_EQ(pick(l, 0.75, s), 1);
  // Temperature 0.5 doubles the logits: weights 1 and e^-2 instead of 1 and e^-1.
  const std::vector<float> m{1.0f, 0.0f};
  EXPECT_EQ(pick(m, 0.8, plain()), 1);  // 0.8 × 1.368 > 1
  s.temperature = 0.5f;
  EXPECT_EQ(pick(m, 0.8, s), 0);  // 0.8 × 1.135 < 1
}

TEST(ChatterboxNanoSampler, TopKKeepsTiesAndIsOffOutsideItsRange) {
  const std::vector<float> l{3.0f, 2.0f, 1.0f};
  for (int k : {0, 3, 4, -1}) {
    auto s = plain();
    s.topK = k;
    EXPECT_EQ(pick(l, 0.9999, s), 2) << k;
  }
  auto s = plain();
  s.topK = 1;
  EXPECT_EQ(pick(l, 0.9999, s), 0);
  s.topK = 2;
  EXPECT_EQ(pick(l, 0.9999, s), 1);
  // A tie at the threshold keeps both tokens.
  s.topK = 1;
  EXPECT_EQ(pick({5.0f, 5.0f, 1.0f}, 0.9, s), 1);
  EXPECT_EQ(pick({5.0f, kNan, 5.0f}, 0.9, s), 2);
}

TEST(ChatterboxNanoSampler, TopPCutsAfterTheTokenThatReachesIt) {
  const std::vector<float> l{std::log(0.5f), std::log(0.3f), std::log(0.2f)};
  EXPECT_EQ(pick(l, 0.99, plain()), 2);
  auto s = plain();
  s.topP = 0.6f;  // 0.5 then 0.3 reaches it: token 2 goes
  EXPECT_EQ(pick(l, 0.99, s), 1);
  s.topP = 0.4f;  // below the largest probability: only the first survives
  EXPECT_EQ(pick(l, 0.99, s), 0);
  // Equal weights keep index order, so the later one is cut.
  EXPECT_EQ(pick({0.0f, 0.0f}, 0.99, s), 0);
}

TEST(ChatterboxNanoSampler, RepetitionPenaltyOncePerDistinctToken) {
  auto s = plain();
  s.repetitionPenalty = 2.0f;
  // A positive logit is divided: [1, 0] becomes [0.5, 0].
  EXPECT_EQ(pick({1.0f, 0.0f}, 0.7, plain(), {0}), 0);
  EXPECT_EQ(pick({1.0f, 0.0f}, 0.7, s, {0}), 1);
  // Twice in the history is still one penalty.
  EXPECT_EQ(pick({1.0f, 0.0f}, 0.6, s, {0, 0}), 0);
  // A negative logit is multiplied: [0, -1] becomes [0, -2].
  EXPECT_EQ(pick({0.0f, -1.0f}, 0.85, plain(), {1}), 1);
  EXPECT_EQ(pick({0.0f, -1.0f}, 0.85, s, {1}), 0);
  // History entries outside the row are ignored.
  EXPECT_EQ(pick({1.0f, 0.0f}, 0.7, s, {7, -1}), 0);
}

TEST(ChatterboxNanoSampler, RemovedTokensStayRemovedUnderThePenalty) {
  auto s = plain();
  s.topK = 1;
  s.repetitionPenalty = -1.0f;  // would turn minus infinity into plus infinity
  EXPECT_EQ(pick({1.0f, 5.0f}, 0.0, s, {0}), 1);
  s.topK = 0;
  s.topP = 0.5f;
  EXPECT_EQ(pick({1.0f, 5.0f}, 0.0, s, {0}), 1);
}
