/*
 * Decides where long sound is cut, working on loudness frames and not on samples. EnergyMeter
 * turns samples into frames; speechPieces finds the loud stretches with speechThreshold, keeps
 * gaps that isAudible accepts, and hands ranges that are too long to planPieces. The functions
 * share no state, and times are seconds from the first frame given.
 */
#include "transcripts/piece_planning.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dorvu::transcripts {

namespace {

constexpr int kWindow = 15;
constexpr float kTie = 1e-7f;

// Rounds to the nearest frame, so 1.0 s is frame 50. Negative and NaN times give 0, and the result
// may be n, one past the last frame, which suits an end bound.
size_t frameIndex(double seconds, size_t n) {
  double i = std::round(seconds / kFrameSeconds);
  if (!(i > 0)) return 0;
  return std::min(size_t(i), n);
}

float percentile(std::vector<float> values, size_t p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() * p / 100, values.size() - 1)];
}

// Needs at least one value, which isAudible ensures. In 1000 frames the 95th percentile is index
// 950 but the 15th largest is 985, so 0.3 s of speech in a long quiet range still counts.
float rangeLevel(std::vector<float> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  float p95 = values[std::min(n * 95 / 100, n - 1)];
  float fifteenth = values[n >= 15 ? n - 15 : 0];
  return std::max(p95, fifteenth);
}

}  // namespace

void EnergyMeter::feed(const float* samples, size_t count) {
  // Blocks need not match frames: 500 samples give one energy and hold 180, and the next 140
  // complete the second.
  for (size_t i = 0; i < count; ++i) {
    m_sumOfSquares += double(samples[i]) * double(samples[i]);
    if (++m_count == kFrameSamples) {
      energies.push_back(float(std::sqrt(m_sumOfSquares / kFrameSamples)));
      m_count = 0;
      m_sumOfSquares = 0;
    }
  }
}

void EnergyMeter::finish() {
  if (m_count == 0) return;
  energies.push_back(float(std::sqrt(m_sumOfSquares / m_count)));
  m_count = 0;
  m_sumOfSquares = 0;
}

float referenceLevel(const std::vector<float>& frames) { return percentile(frames, 95); }

bool isAudible(const std::vector<float>& frames, double from, double to, std::optional<float> reference) {
  size_t a = frameIndex(from, frames.size()), b = frameIndex(to, frames.size());
  if (a >= b) return false;
  float level = rangeLevel({frames.begin() + long(a), frames.begin() + long(b)});
  if (level < 0.001f) return false;
  float r = reference ? *reference : referenceLevel(frames);
  return 0.08f * r <= level;
}

// Three times the quiet level, held between 0.05 and 0.12 of the reference and never below 0.0005.
// With a 10th percentile of 0.002 and a reference of 0.1, 0.006 lies between 0.005 and 0.012 and
// stands.
float speechThreshold(const std::vector<float>& frames) {
  float low = frames.empty() ? 0 : 3 * percentile(frames, 10);
  float p = referenceLevel(frames);
  float a = 0.12f * p < low ? 0.12f * p : low;
  float b = 0.05f * p <= a ? a : 0.05f * p;
  return b <= 0.0005f ? 0.0005f : b;
}

std::vector<TimeRange> planPieces(const std::vector<float>& frames, double min, double preferred, double max) {
  const size_t n = frames.size();
  const double total = double(n) * kFrameSeconds;
  std::vector<TimeRange> pieces;
  if (!(total > 0)) return pieces;
  if (max >= total) return {{0, total}};
  double start = 0, cut = 0;
  for (;;) {
    size_t lo = frameIndex(start + min, n), hi = frameIndex(start + max, n);
    // The last window must end by start + max: for 30 s from zero it starts at frame 1485.
    size_t last = hi >= kWindow ? hi - kWindow : 0;
    size_t pref = frameIndex(start + preferred, n);
    if (lo < last) {
      size_t best = pref;
      float v = std::numeric_limits<float>::max();
      float sum = 0;
      for (size_t k = 0; k < kWindow; ++k) sum += frames[lo + k];
      for (size_t i = lo; i <= last; ++i) {
        if (i > lo) sum += frames[i + kWindow - 1] - frames[i - 1];
        auto dist = [pref](size_t x) { return x > pref ? x - pref : pref - x; };
        // The running sum gathers rounding errors, so sums within kTie count as equal and the
        // distance to `pref` decides.
        if (sum < v - kTie || (std::fabs(sum - v) <= kTie && dist(i) < dist(best))) {
          v = sum;
          best = i;
        }
      }
      // Seven frames in is the middle of the 15-frame window; the 0.14 s below is the same offset.
      cut = double(best + 7) * kFrameSeconds;
    } else {
      cut = double(pref) * kFrameSeconds + 0.14;
    }
    pieces.push_back({start, cut});
    // The rest becomes the last piece once it fits in `max`, so that piece may be shorter than
    // `min`.
    if (total - cut > max) {
      start = cut;
      continue;
    }
    break;
  }
  pieces.push_back({cut, total});
  return pieces;
}

std::vector<TimeRange> speechPieces(const std::vector<float>& frames, double hang, double pad, double min,
                                    double preferred, double max) {
  std::vector<TimeRange> out;
  const size_t n = frames.size();
  if (n == 0) return out;
  const float t = speechThreshold(frames);
  const long h = std::lround(hang / kFrameSeconds);
  const double total = double(n) * kFrameSeconds;

  std::vector<TimeRange> merged;
  auto add = [&](size_t from, size_t to) {
    TimeRange r{std::max(0.0, double(from) * kFrameSeconds - pad), std::min(total, double(to) * kFrameSeconds + pad)};
    if (!merged.empty() && r.start <= merged.back().end) merged.back().end = std::max(merged.back().end, r.end);
    else merged.push_back(r);
  };
  size_t i = 0;
  while (i < n) {
    if (!(frames[i] > t)) {
      ++i;
      continue;
    }
    size_t lastLoud = i, k = i + 1;
    long quiet = 0;
    bool stopped = false;
    for (; k < n; ++k) {
      if (frames[k] > t) {
        quiet = 0;
        // The stretch ends at its last loud frame, not after the hang. With a hang of 0.5 s, 25
        // quiet frames are bridged and the 26th closes it.
        lastLoud = k;
      } else if (++quiet > h) {
        stopped = true;
        break;
      }
    }
    add(i, lastLoud + 1);
    if (!stopped) break;
    i = k;
  }

  const float ref = referenceLevel(frames);
  std::vector<TimeRange> ranges;
  double prev = 0;
  // An empty range at the end lets the loop also test the gap after the last stretch, or the whole
  // sound if no frame was loud. `a != b` keeps it out of the result.
  merged.push_back({total, total});
  for (size_t r = 0; r < merged.size(); ++r) {
    auto [a, b] = merged[r];
    if (a - prev > 0.3 && isAudible(frames, prev, a, ref)) ranges.push_back({prev, a});
    if (a != b) ranges.push_back({a, b});
    prev = b;
  }
  for (auto [u, v] : ranges) {
    if (!(v - u > max)) {
      out.push_back({u, v});
      continue;
    }
    size_t a = frameIndex(u, n), b = frameIndex(v, n);
    // planPieces counts from zero, so its times are moved back by the start of the rounded frame.
    double shift = double(a) * kFrameSeconds;
    for (auto p : planPieces({frames.begin() + long(a), frames.begin() + long(b)}, min, preferred, max))
      out.push_back({p.start + shift, p.end + shift});
  }
  return out;
}

}  // namespace dorvu::transcripts
