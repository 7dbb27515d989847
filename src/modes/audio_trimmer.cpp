/*
 * Finds the silent tail by measuring the loudness of 50 ms frames and searching backwards for the
 * last one above a threshold. It only computes the cut and leaves the samples alone. Each way out
 * without a cut goes through one helper that carries the reason.
 */
#include "modes/audio_trimmer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace dorvu::AudioTrimmer {
namespace {
constexpr double kFrameSeconds = 0.05;
constexpr int kTailFrames = 10;  // 0.5 s
constexpr double kFloorPercentile = 0.2;
constexpr double kFloorMultiplier = 5.0;
constexpr double kPeakFraction = 0.01;
constexpr double kPaddingSeconds = 0.45;
constexpr double kStillSpeakingRatio = 0.15;
constexpr double kMinimumSeconds = 1.0;

Outcome kept(Reason r) { return {false, 0, 0, r}; }
}  // namespace

std::string reasonName(Reason r) {
  switch (r) {
    case Reason::TooShort: return "tooShort";
    case Reason::StillSpeakingAtStop: return "stillSpeakingAtStop";
    case Reason::NoSpeechFound: return "noSpeechFound";
    case Reason::NothingToRemove: return "nothingToRemove";
    case Reason::Unreadable: return "unreadable";
  }
  return "unreadable";
}

Outcome decide(std::span<const float> samples, double sampleRate) {
  // Written as a negation so that a NaN rate is refused along with zero and negative ones.
  if (!(sampleRate > 0) || static_cast<double>(samples.size()) / sampleRate < kMinimumSeconds)
    return kept(Reason::TooShort);
  // At 16000 Hz a frame is 800 samples. The minimum of 1 avoids a division by zero at very low
  // rates; samples after the last whole frame are not measured.
  const size_t frame = std::max<size_t>(1, static_cast<size_t>(sampleRate * kFrameSeconds));
  const size_t frames = samples.size() / frame;
  std::vector<double> level(frames);
  for (size_t f = 0; f < frames; ++f) {
    double sum = 0;
    for (size_t i = f * frame; i < (f + 1) * frame; ++i) sum += double(samples[i]) * samples[i];
    level[f] = std::sqrt(sum / static_cast<double>(frame));
  }
  const double peak = frames ? *std::max_element(level.begin(), level.end()) : 0;
  // A NaN peak (damaged samples) compares false: treat it as no speech rather than cut blindly.
  if (!(peak > 0)) return kept(Reason::NoSpeechFound);
  // A copy is sorted, since the backward search below needs `level` in time order.
  std::vector<double> tail(level.end() - std::min<size_t>(kTailFrames, frames), level.end());
  std::sort(tail.begin(), tail.end());
  // With ten tail frames the index is 0.2 * 9 = 1.8, cut to 1: the second quietest frame.
  const double floor = tail[static_cast<size_t>(kFloorPercentile * static_cast<double>(tail.size() - 1))];
  if (floor > kStillSpeakingRatio * peak) return kept(Reason::StillSpeakingAtStop);
  // With a peak of 0.5 and a floor of 0.002 the two candidates are 0.01 and 0.005, so 0.01 is
  // used.
  const double threshold = std::max(kFloorMultiplier * floor, kPeakFraction * peak);
  // The value `frames` stands for "none found", as it is no valid index.
  size_t last = frames;
  for (size_t f = frames; f-- > 0;)
    if (level[f] > threshold) {
      last = f;
      break;
    }
  if (last == frames) return kept(Reason::NoSpeechFound);
  // At 16000 Hz with last = 39 this keeps 40 * 800 + 7200 = 39200 samples; of 64000 samples, 1.55
  // s are cut.
  const size_t keep = (last + 1) * frame + static_cast<size_t>(sampleRate * kPaddingSeconds);
  if (keep >= samples.size()) return kept(Reason::NothingToRemove);
  return {true, keep, static_cast<double>(samples.size() - keep) / sampleRate, Reason::NothingToRemove};
}

}  // namespace dorvu::AudioTrimmer
