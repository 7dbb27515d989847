/*
 * Finds speech by comparing each frame's level with a threshold taken from the whole track, even
 * when just a part of it is asked about. speechRegions turns the two times into frame numbers and
 * joins voiced frames into stretches; speechSpan reduces those stretches to their outer edges.
 */
#include "text/level_track.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace dorvu::text {

namespace {

float percentile(std::vector<float> values, std::size_t p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() * p / 100, values.size() - 1)];
}

std::size_t frameAt(double seconds, std::size_t count) {
  const double i = std::round(seconds / kLevelFrameSeconds);
  // Written as a negation so that a time that is not a number gives frame 0, like a negative one.
  // The cap in the next line keeps the conversion to an integer defined for huge times.
  if (!(i > 0)) return 0;
  return std::min(static_cast<std::size_t>(std::min(i, 1e15)), count);
}

}  // namespace

float levelTrackThreshold(const std::vector<float>& levels) {
  const float floor = levels.empty() ? 0 : 3 * percentile(levels, 10);
  const float loud = percentile(levels, 95);
  // With a loud end of 0.5 and a 10th percentile of 0.01, the floor 0.03 lies between 0.025 and
  // 0.06 and is used. A noisier 0.1 would give 0.3, which is held down to 0.06.
  const float threshold = std::max(std::min(0.12f * loud, floor), 0.05f * loud);
  return std::max(threshold, 0.0005f);
}

std::vector<TimeSpan> speechRegions(const std::vector<float>& levels, double from, double to, double bridging) {
  std::vector<TimeSpan> regions;
  if (levels.empty()) return regions;
  const float threshold = levelTrackThreshold(levels);
  const std::size_t a = frameAt(from, levels.size()), b = frameAt(to, levels.size());
  const double bridge = std::max(bridging, 0.0);
  for (std::size_t i = a; i < b; ++i) {
    if (!(levels[i] > threshold)) continue;
    const double start = static_cast<double>(i) * kLevelFrameSeconds, end = start + kLevelFrameSeconds;
    // Gaps are measured in whole frames, so a tolerance keeps 0.3 s from reading as 0.30000001.
    if (!regions.empty() && start - regions.back().second <= bridge + 1e-9) regions.back().second = end;
    else regions.emplace_back(start, end);
  }
  return regions;
}

std::optional<TimeSpan> speechSpan(const std::vector<float>& levels, double from, double to) {
  const auto regions = speechRegions(levels, from, to, 0);
  if (regions.empty()) return std::nullopt;
  return TimeSpan{regions.front().first, regions.back().second};
}

}  // namespace dorvu::text
