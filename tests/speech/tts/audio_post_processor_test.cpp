// Post-processing filters against their difference equations and their edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "speech/tts/frontend/audio_post_processor.h"

namespace post = sonvexa::tts::AudioPostProcessor;

namespace {

// Covers inputs too short to filter. The comparison is exact, so a filter that rewrote the lone
// sample would be caught.
TEST(AudioPostProcessor, ShortArraysAreLeftAlone) {
  for (size_t n : {0u, 1u}) {
    std::vector<float> s(n, 0.5f);
    post::removeRumble(s, 24000, 80);
    post::smoothHighFrequencies(s, 24000, 10000);
    post::deEss(s, 24000, 6000, -6);
    post::applyTtsPostProcessing(s, 24000, -6, true);
    EXPECT_EQ(s, std::vector<float>(n, 0.5f));
  }
  // Two samples are still too few for deEss, which must return them bit for bit even with a gain
  // of -6.
  std::vector<float> two{0.5f, -0.5f};
  post::deEss(two, 24000, 6000, -6);
  EXPECT_EQ(two, (std::vector<float>{0.5f, -0.5f}));
}

TEST(AudioPostProcessor, ConstantSignals) {
  std::vector<float> s(8, 0.25f);
  post::removeRumble(s, 24000, 80);
  EXPECT_EQ(s[0], 0.25f);
  // The filter's remembered output starts at 0, not at s[0], so with equal neighbours each later
  // value is a * (0 + 0.25 - 0.25), exactly zero.
  for (size_t i = 1; i < s.size(); ++i) EXPECT_EQ(s[i], 0.0f);
  std::vector<float> flat(8, 0.25f);
  // The low-pass starts from the first sample rather than from silence, so a constant has no
  // fade-in.
  post::smoothHighFrequencies(flat, 24000, 10000);
  for (float v : flat) EXPECT_FLOAT_EQ(v, 0.25f);
}

TEST(AudioPostProcessor, HighPassFollowsItsEquation) {
  std::vector<float> s{1.0f, 0.0f, 0.0f, 1.0f};
  post::removeRumble(s, 1000, 100);
  // With a 100 Hz cutoff at 1000 Hz, rc is about 0.00159 and a about 0.614, giving roughly 1,
  // -0.614, -0.377, 0.383.
  const float rc = 1.0f / (6.283185f * 100), dt = 1.0f / 1000, a = rc / (rc + dt);
  // The leading 0 in y1 is the previous output: s[0] passes through unchanged but is not fed back.
  const float y1 = a * (0 + 0 - 1), y2 = a * (y1 + 0 - 0), y3 = a * (y2 + 1 - 0);
  EXPECT_EQ(s, (std::vector<float>{1.0f, y1, y2, y3}));
}

TEST(AudioPostProcessor, ZeroGainShelfIsTransparentAndCutsAttenuateHighs) {
  std::vector<float> noise;
  // A fixed seed makes the noise repeatable. The unsigned product may wrap, and the shift keeps 24
  // bits, which a float holds exactly, so samples lie in [-0.5, 0.5).
  uint32_t seed = 1;
  for (int i = 0; i < 512; ++i) {
    seed = seed * 1664525u + 1013904223u;
    noise.push_back(static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
  }
  auto s = noise;
  post::deEss(s, 24000, 6000, 0);
  for (size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(s[i], noise[i], 1e-5f);

  // An alternating signal sits at the top of the spectrum: the shelf cut and the low-pass
  // both make it quieter.
  std::vector<float> high;
  for (int i = 0; i < 512; ++i) high.push_back(i % 2 ? 0.5f : -0.5f);
  auto energy = [](const std::vector<float>& v) {
    double e = 0;
    // Skips the first 256 samples so that the filters' start-up does not count.
    for (size_t i = 256; i < v.size(); ++i) e += v[i] * v[i];
    return e;
  };
  auto cut = high;
  post::deEss(cut, 24000, 6000, -12);
  EXPECT_LT(energy(cut), energy(high) * 0.1);
  auto smooth = high;
  post::smoothHighFrequencies(smooth, 24000, 2000);
  EXPECT_LT(energy(smooth), energy(high) * 0.1);
}

TEST(AudioPostProcessor, ChainAppliesOnlyWhatIsAskedFor) {
  std::vector<float> input{0.1f, 0.4f, -0.3f, 0.8f, -0.5f, 0.2f};
  auto onlyHighPass = input;
  post::removeRumble(onlyHighPass, 24000, 80);
  auto chain = input;
  post::applyTtsPostProcessing(chain, 24000, 0, false);
  // A gain of 0 or above skips the de-esser and false skips the low-pass, but the 80 Hz high-pass
  // still runs.
  EXPECT_EQ(chain, onlyHighPass);
  auto positive = input;
  post::applyTtsPostProcessing(positive, 24000, 3, false);
  EXPECT_EQ(positive, onlyHighPass);

  auto full = input;
  post::applyTtsPostProcessing(full, 24000, -6, true);
  auto manual = onlyHighPass;
  post::deEss(manual, 24000, 6000, -6);
  post::smoothHighFrequencies(manual, 24000, 10000);
  // Exact equality also fixes the order: high-pass, then de-esser at 6000, then low-pass at 10000.
  EXPECT_EQ(full, manual);
}

}  // namespace
