#pragma once

#include <optional>
#include <utility>
#include <vector>

// Where the speech is in a level track: one root-mean-square value per 20 ms frame (320 samples
// at 16 kHz); frame i covers i × 0.02 to (i + 1) × 0.02 seconds. Pure functions.
namespace dorvu::text {

inline constexpr double kLevelFrameSeconds = 0.02;

using TimeSpan = std::pair<double, double>;

// The level above which a frame counts as voiced: from the quiet floor (three times the 10th
// percentile) and the loud end (the 95th percentile) of the track, never below 0.0005.
float levelTrackThreshold(const std::vector<float>& levels);

// The voiced stretches between two times (rounded to whole frames, clamped to the track), in
// time order; a voiced frame after a silent gap of at most `bridging` seconds extends the
// stretch before it.
std::vector<TimeSpan> speechRegions(const std::vector<float>& levels, double from, double to, double bridging);

// From the start of the first voiced frame to the end of the last one between two times.
std::optional<TimeSpan> speechSpan(const std::vector<float>& levels, double from, double to);

}  // namespace dorvu::text
