#include "audio/echo_check.h"

#include <gtest/gtest.h>

#include <random>

#include "audio/audio_test_support.h"
#include "audio/host_clock.h"
#include "audio/track_writer.h"
#include "support/temp_dir.h"

using namespace dorvu::audio;
using dorvu::test::TempDir;

namespace {
std::vector<float> noise(size_t n, unsigned seed, float amplitude = 0.3f) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0, amplitude);
  std::vector<float> out(n);
  for (auto& v : out) v = d(rng);
  return out;
}

// The others' signal for a you array at `at`, delayed by `delaySamples` and scaled.
std::vector<float> echoOf(const std::vector<float>& others, size_t youLength, double at,
                          size_t delaySamples, float scale) {
  std::vector<float> you(youLength, 0.0f);
  size_t start = size_t(at * 16000);
  for (size_t i = 0; i < youLength; ++i)
    if (start + i >= delaySamples && start + i - delaySamples < others.size())
      you[i] = scale * others[start + i - delaySamples];
  return you;
}

std::vector<float> windowFrom(const std::vector<float>& others, size_t count, double at) {
  // As othersWindow() prepares it from a file: from 80 ms before, 2560 samples longer.
  std::vector<float> out;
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

TEST(EchoCheckTest, QuietBlocks) {
  auto silentYou = echo::blockScores(std::vector<float>(8000, 0.0005f), noise(10560, 3));
  EXPECT_TRUE(silentYou[0].quiet);
  auto silentOthers = echo::blockScores(noise(8000, 4), std::vector<float>(10560, 0.0f));
  EXPECT_FALSE(silentOthers[0].quiet);
  EXPECT_EQ(silentOthers[0].peak, 0.0f);
}

TEST(EchoCheckTest, EchoRuns_NeedThreeBlocks) {
  struct Case {
    std::vector<bool> flags, runs;
  };
  for (const Case& c : {Case{{true, true, false}, {false, false, false}},
                        Case{{true, true, true}, {true, true, true}},
                        Case{{false, true, true, true, false, true}, {false, true, true, true, false, false}},
                        Case{{}, {}}}) {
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

  writeTrack(dir / "you.wav", noise(16000 * 4, 9));
  auto none = echo::writeCleanedYou(dir / "you.wav", dir / "others.wav", dir / "you.clean.wav");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "you.clean.wav"));
}
