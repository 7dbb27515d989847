/*
 * Finds the first sustained sound by comparing the loudness of 20 ms windows with a threshold
 * taken from the recording's own percentiles, then drops whole windows before it.
 */
#include "text/silence_trim.h"

#include <algorithm>
#include <cmath>

namespace dorvu::text {

TrimmedSamples trimLeadingSilence(std::vector<float> samples, double sampleRateHz) {
  const auto w = static_cast<size_t>(sampleRateHz * 0.02);
  if (w == 0 || !(sampleRateHz >= 50.0)) return {std::move(samples), 0.0};
  const size_t n = samples.size() / w;
  if (n < 4) return {std::move(samples), 0.0};
  std::vector<float> rms(n);
  for (size_t i = 0; i < n; ++i) {
    float sum = 0.0f;
    for (size_t k = i * w; k < (i + 1) * w; ++k) sum += samples[k] * samples[k];
    rms[i] = std::sqrt(sum / static_cast<float>(w));
  }
  std::vector<float> sorted = rms;
  std::sort(sorted.begin(), sorted.end());
  const float p95 = sorted[std::min(n * 95 / 100, n - 1)];
  const float p10 = sorted[n / 10];
  // Four times the quiet level keeps steady background noise from counting as sound.
  const float threshold = std::max({0.15f * p95, 4.0f * p10, 0.001f});
  int loud = 0;
  for (size_t i = 0; i < n; ++i) {
    loud = rms[i] > threshold ? loud + 1 : 0;
    if (loud < 3) continue;
    // i is the third loud window in a row, so the sound began at i - 2: i = 52 gives 50 * 0.02 -
    // 0.3 = 0.7 s.
    const double onset = static_cast<double>(i - 2) * 0.02 - 0.3;
    if (onset < 0.5) return {std::move(samples), 0.0};
    const auto d = static_cast<size_t>(onset / 0.02);
    const size_t cut = d * w;
    std::vector<float> kept(samples.begin() + static_cast<long>(cut), samples.end());
    return {std::move(kept), static_cast<double>(cut) / sampleRateHz};
  }
  return {std::move(samples), 0.0};
}

}  // namespace dorvu::text
