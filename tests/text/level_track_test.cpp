/*
 * Checks how speech is found in a list of loudness levels: synthetic tracks give a threshold, then
 * regions with an adjustable gap allowance, then one overall span.
 */
#include <gtest/gtest.h>

#include "text/level_track.h"

namespace dorvu::text {
namespace {

// 20 ms frames: quiet at 0.001, speech at 0.2 in the given stretches (seconds).
std::vector<float> track(double seconds, const std::vector<TimeSpan>& speech) {
  // The added half rounds before the cast truncates, so 4 s gives 200 frames even if the division
  // lands just under.
  std::vector<float> levels(static_cast<std::size_t>(seconds / kLevelFrameSeconds + 0.5), 0.001f);
  // The end is exclusive: {1, 2} fills frames 50 to 99.
  for (const auto& [a, b] : speech)
    for (auto i = static_cast<std::size_t>(a / kLevelFrameSeconds + 0.5); i < b / kLevelFrameSeconds - 0.5; ++i)
      levels[i] = 0.2f;
  return levels;
}

TEST(LevelTrackTest, ThresholdSitsBetweenFloorAndSpeech) {
  const auto levels = track(4, {{1, 2}});
  EXPECT_NEAR(levelTrackThreshold(levels), 0.01, 1e-6);  // 5 % of the loud end, above the floor's 0.003
  EXPECT_EQ(levelTrackThreshold({}), 0.0005f);
  EXPECT_EQ(levelTrackThreshold(std::vector<float>(50, 0.f)), 0.0005f);
}

TEST(LevelTrackTest, RegionsBridgeShortGapsWithinTheSpan) {
  const auto levels = track(6, {{1, 2}, {2.2, 2.6}, {4, 5}});
  struct Case {
    double from, to, bridging;
    std::vector<TimeSpan> regions;
  };
  // The gaps are 0.2 s and 1.4 s: bridging 0.3 closes the first, 1.5 closes both. A range running
  // past the 6 s track is accepted.
  const Case cases[] = {
      {0, 6, 0, {{1, 2}, {2.2, 2.6}, {4, 5}}},
      {0, 6, 0.3, {{1, 2.6}, {4, 5}}},
      {0, 6, 1.5, {{1, 5}}},
      {1.5, 4.5, 0, {{1.5, 2}, {2.2, 2.6}, {4, 4.5}}},
      {5, 100, 0, {}},
  };
  for (const auto& c : cases) {
    const auto got = speechRegions(levels, c.from, c.to, c.bridging);
    ASSERT_EQ(got.size(), c.regions.size()) << c.from << "–" << c.to << " bridging " << c.bridging;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].first, c.regions[i].first, 1e-9);
      EXPECT_NEAR(got[i].second, c.regions[i].second, 1e-9);
    }
  }
  // Gaps do not split the span; the region from 4 to 5 is cut at 4.5.
  const auto span = speechSpan(levels, 0.5, 4.5);
  ASSERT_TRUE(span);
  EXPECT_NEAR(span->first, 1, 1e-9);
  EXPECT_NEAR(span->second, 4.5, 1e-9);
  EXPECT_FALSE(speechSpan(levels, 2.7, 3.9));
  EXPECT_TRUE(speechRegions({}, 0, 10, 1).empty());
}

}  // namespace
}  // namespace dorvu::text
