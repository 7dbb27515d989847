/*
 * Checks the echo detection that tells whether the you track holds a delayed, scaled copy of the
 * others' track. Seeded noise takes the place of speech: echoOf() builds the you side and
 * windowFrom() the matching stretch of the others, so a delay of d samples lines up at lag 1280 -
 * d. The first tests hold block scores against thresholds and plain scalar loops; the later ones
 * follow the scores into runs, muting and whole track files.
 */
#include "audio/echo_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "audio/audio_test_support.h"
#include "audio/host_clock.h"
#include "audio/track_writer.h"
#include "support/temp_dir.h"

using namespace dorvu::audio;
using dorvu::test::TempDir;

namespace {
// Different seeds give signals that hardly correlate, and one seed gives the same signal again.
// amplitude is the standard deviation, not a limit: single samples go beyond it.
std::vector<float> noise(size_t n, unsigned seed, float amplitude = 0.3f) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0, amplitude);
  std::vector<float> out(n);
  for (auto& v : out) v = d(rng);
  return out;
}

// The others' signal for a you array at `at`, delayed by `delaySamples` and scaled.
std::vector<float> echoOf(const std::vector<float>& others, size_t youLength, double at, size_t delaySamples,
                          float scale) {
  std::vector<float> you(youLength, 0.0f);
  size_t start = size_t(at * 16000);
  // The lower bound is tested before the subtraction because the indexes are unsigned and would
  // wrap. For at 1.0 and a delay of 640, you[0] comes from others[15360]; positions outside others
  // stay 0.
  for (size_t i = 0; i < youLength; ++i)
    if (start + i >= delaySamples && start + i - delaySamples < others.size())
      you[i] = scale * others[start + i - delaySamples];
  return you;
}

std::vector<float> windowFrom(const std::vector<float>& others, size_t count, double at) {
  // As othersWindow() prepares it from a file: from 80 ms before, 2560 samples longer.
  std::vector<float> out;
  // Signed, since a start under 80 ms gives a negative index, which the loop fills with 0. For at
  // 1.0 it is 14720, so a count of 8000 covers 14720 up to 25280, 10560 samples.
  int64_t from = int64_t(at * 16000) - 1280;
  for (int64_t i = from; i < from + int64_t(count) + 2560; ++i)
    out.push_back(i >= 0 && i < int64_t(others.size()) ? others[size_t(i)] : 0.0f);
  return out;
}

void writeTrack(const std::filesystem::path& p, const std::vector<float>& s) {
  auto w = TrackWriter::create(p, 1000);
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->append(s, 1000, 16000));
  (*w)->finish(1000, true);
}
}  // namespace

TEST(EchoCheckTest, DelayedScaledCopy_ScoresHighAndIndependentSpeechLow) {
  auto others = noise(16000 * 3, 1);
  auto echoed = echoOf(others, 8000, 1.0, 640, 0.3f);
  auto scores = echo::blockScores(echoed, windowFrom(others, 8000, 1.0));
  ASSERT_EQ(scores.size(), 1u);
  EXPECT_GT(scores[0].peak, 0.95f);
  EXPECT_FALSE(scores[0].quiet);
  auto own = echo::blockScores(noise(8000, 2), windowFrom(others, 8000, 1.0));
  EXPECT_LT(own[0].peak, 0.3f);
}

// Every lag's sum in order of j, one rounded product and one rounded sum at a time.
std::vector<float> plainLagProducts(const std::vector<float>& you, const std::vector<float>& others, size_t a,
                                    size_t lags) {
  std::vector<float> out(lags);
  for (size_t k = 0; k < lags; ++k) {
    float c = 0;
    for (size_t j = 0; j < a; ++j) {
      const float p = others[k + j] * you[j];
      c = c + p;
    }
    out[k] = c;
  }
  return out;
}

// The whole block score as a lag-by-lag scalar loop works it out.
float plainPeak(const std::vector<float>& you, const std::vector<float>& others, size_t at, size_t a) {
  double youEnergy = 0, e = 0;
  for (size_t j = 0; j < a; ++j) youEnergy += double(you[at + j]) * you[at + j];
  for (size_t j = 0; j < a; ++j) e += double(others[at + j]) * others[at + j];
  double best = 0;
  for (size_t k = 0; k <= size_t(echo::kLags); ++k) {
    // Slides the energy by one sample instead of summing it anew: with at 0, a 8000 and k 1 it
    // adds others[8000] and drops others[0].
    if (k > 0) {
      e += double(others[at + k + a - 1]) * others[at + k + a - 1];
      e -= double(others[at + k - 1]) * others[at + k - 1];
    }
    float c = 0;
    for (size_t j = 0; j < a; ++j) c = c + others[at + k + j] * you[at + j];
    // The floor covers a silent stretch of the others, where the sliding energy is zero or a
    // rounding error below it. The cap on return takes off what rounding puts above 1.
    best = std::max(best, std::fabs(double(c)) / std::sqrt(std::max(e, 1e-12) * youEnergy));
  }
  return float(std::min(best, 1.0));
}

// Equality is exact, so lagProducts() must add the terms of a lag in the same order as the plain
// loop; float sums taken in another order can differ in the last bits.
TEST(EchoCheckTest, LagProducts_SameBitsAsAPlainLoop) {
  struct Case {
    size_t a, lags;
  };
  // Whole tiles of lags, a tile and a bit, fewer lags than one tile, sums of one term.
  for (const Case& c : {Case{1, 1}, Case{1, 64}, Case{7, 63}, Case{8, 65}, Case{333, 129}, Case{999, 2561},
                        Case{8000, 130}, Case{17, 0}}) {
    SCOPED_TRACE(testing::Message() << "a " << c.a << ", lags " << c.lags);
    const auto you = noise(c.a, unsigned(c.a));
    const auto others = noise(c.a + c.lags + 1, unsigned(c.lags + 7), 0.7f);
    std::vector<float> fast(c.lags + 1, -1.0f);
    echo::lagProducts(you.data(), others.data(), int64_t(c.a), int64_t(c.lags), fast.data());
    const auto plain = plainLagProducts(you, others, c.a, c.lags);
    for (size_t k = 0; k < c.lags; ++k) ASSERT_EQ(fast[k], plain[k]) << "lag " << k;
    EXPECT_EQ(fast[c.lags], -1.0f) << "wrote past the last lag";
  }
}

TEST(EchoCheckTest, BlockScores_SameAsTheScalarScore) {
  // Echoes at the first lag (80 ms late), in the middle and at none; a short window of a single
  // partial block.
  struct Case {
    size_t length, delay;
    float scale;
  };
  for (const Case& c :
       {Case{24000, 1280, 0.3f}, Case{16000, 700, 0.5f}, Case{8000 * 3 + 1234, 0, 0.0f}, Case{5001, 40, 0.2f}}) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << ", delay " << c.delay);
    const auto others = noise(c.length + 16000, unsigned(c.length));
    auto you = echoOf(others, c.length, 1.0, c.delay, c.scale);
    // With an echo scale of 0.3 the copy has a deviation of 0.09 against 0.02 of own noise, so the
    // peak is near 0.09 / sqrt(0.0081 + 0.0004), about 0.98, above the 0.9 asked for below.
    const auto own = noise(c.length, 9, 0.02f);
    for (size_t i = 0; i < c.length; ++i) you[i] += own[i];
    auto window = windowFrom(others, c.length, 1.0);
    const auto scores = echo::blockScores(you, window);
    // A window shorter than a block is scored as one block of its own length, such as 5001
    // samples; otherwise a tail is left out, so 25234 samples give three blocks.
    const size_t a = std::min<size_t>(c.length, size_t(echo::kBlock));
    ASSERT_EQ(scores.size(), c.length / a);
    for (size_t i = 0; i < scores.size(); ++i) {
      EXPECT_FALSE(scores[i].quiet);
      EXPECT_EQ(scores[i].peak, plainPeak(you, window, i * a, a)) << "block " << i;
    }
    if (c.scale >= 0.3f) {
      EXPECT_GT(scores[0].peak, 0.9f);
    }
  }
}

// quiet depends on the you side: silent others leave it false and give a peak of exactly 0, not
// the NaN of a zero division.
TEST(EchoCheckTest, QuietBlocks) {
  auto silentYou = echo::blockScores(std::vector<float>(8000, 0.0005f), noise(10560, 3));
  EXPECT_TRUE(silentYou[0].quiet);
  auto silentOthers = echo::blockScores(noise(8000, 4), std::vector<float>(10560, 0.0f));
  EXPECT_FALSE(silentOthers[0].quiet);
  EXPECT_EQ(silentOthers[0].peak, 0.0f);
}

// A run shorter than three flagged blocks is cleared. In the third case blocks 1 to 3 stay while
// the lone flag at 5 goes; no flags give no runs.
TEST(EchoCheckTest, EchoRuns_NeedThreeBlocks) {
  struct Case {
    std::vector<bool> flags, runs;
  };
  for (const Case& c :
       {Case{{true, true, false}, {false, false, false}}, Case{{true, true, true}, {true, true, true}},
        Case{{false, true, true, true, false, true}, {false, true, true, true, false, false}}, Case{{}, {}}}) {
    EXPECT_EQ(echo::echoRuns(c.flags), c.runs);
  }
}

TEST(EchoCheckTest, WindowsOfEchoAreSkippedOrMuted) {
  auto others = noise(16000 * 6, 5);
  // Short window: never muted.
  auto shortYou = echoOf(others, 19200, 1.0, 640, 0.3f);
  auto shortMuted = echo::muteEcho(shortYou, windowFrom(others, 19200, 1.0));
  ASSERT_TRUE(shortMuted);
  EXPECT_EQ(*shortMuted, shortYou);
  // 3 s of echo: the live client skips it.
  auto allEcho = echoOf(others, 48000, 1.0, 640, 0.3f);
  EXPECT_TRUE(echo::isEcho(allEcho, windowFrom(others, 48000, 1.0)));
  // Three echo blocks then own speech: the first 1.5 s are silenced.
  auto mixed = echoOf(others, 48000, 1.0, 640, 0.3f);
  auto own = noise(24000, 6);
  std::copy(own.begin(), own.end(), mixed.begin() + 24000);
  auto window = windowFrom(others, 48000, 1.0);
  // Three of the six blocks are echo: not enough to skip the window, but a run that muteEcho()
  // zeroes. The own samples must come back bit for bit.
  EXPECT_FALSE(echo::isEcho(mixed, window));
  auto muted = echo::muteEcho(mixed, window);
  ASSERT_TRUE(muted);
  for (size_t i = 0; i < 24000; ++i) ASSERT_EQ((*muted)[i], 0.0f) << i;
  EXPECT_EQ(std::vector<float>(muted->begin() + 24000, muted->end()), own);
  // Nothing left but echo: no result.
  EXPECT_FALSE(echo::muteEcho(allEcho, window));
}

TEST(EchoCheckTest, OthersWindow_StartsEightyMillisecondsEarly) {
  TempDir dir;
  std::vector<float> ramp(32000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i % 1000) / 1000.0f;
  writeTrack(dir / "others.wav", ramp);
  auto w = echo::othersWindow(dir / "others.wav", 1000, 1.0);
  ASSERT_EQ(w.size(), 3560u);
  EXPECT_NEAR(w[0], float(TrackWriter::toInt16(ramp[16000 - 1280])) / 32767.0f, 1e-6);
  // 0.02 s is sample 320, and 1280 earlier is -960, so the first 960 samples lie before the track
  // and read as 0.
  auto early = echo::othersWindow(dir / "others.wav", 1000, 0.02);
  ASSERT_EQ(early.size(), 3560u);
  for (size_t i = 0; i < 960; ++i) EXPECT_EQ(early[i], 0.0f);
  EXPECT_TRUE(echo::readTrackSamples(dir / "missing.wav", 100, 0).empty());
}

TEST(EchoCheckTest, CleanedCopy_SilencesEchoRunsAndRemovesStaleCopies) {
  TempDir dir;
  auto others = noise(16000 * 4, 7);
  auto you = echoOf(others, 16000 * 4, 0, 640, 0.3f);
  auto own = noise(16000, 8);
  std::copy(own.begin(), own.end(), you.begin() + 48000);  // last second is the user's own
  writeTrack(dir / "others.wav", others);
  writeTrack(dir / "you.wav", you);
  auto muted = echo::writeCleanedYou(dir / "you.wav", dir / "others.wav", dir / "you.clean.wav");
  ASSERT_TRUE(muted);
  EXPECT_EQ(*muted, 6);
  auto cleaned = dorvu::test::pcm16(dorvu::test::readBytes(dir / "you.clean.wav"));
  auto original = dorvu::test::pcm16(dorvu::test::readBytes(dir / "you.wav"));
  ASSERT_EQ(cleaned.size(), original.size());
  for (size_t i = 0; i < 48000; ++i) ASSERT_EQ(cleaned[i], 0) << i;
  for (size_t i = 48000; i < cleaned.size(); ++i) ASSERT_EQ(cleaned[i], original[i]) << i;

  // Needs the copy left by the first half: with no echo to silence, the call has to delete it, or
  // a reader would take the old copy for the new track.
  writeTrack(dir / "you.wav", noise(16000 * 4, 9));
  auto none = echo::writeCleanedYou(dir / "you.wav", dir / "others.wav", dir / "you.clean.wav");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "you.clean.wav"));
}
