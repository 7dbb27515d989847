/*
 * Finds speech that no recognised word accounts for, and filters what a second decode of it gives.
 * The samples become energy levels per frame, the loud frames become speech regions, and the
 * padded words are cut out of those regions. What remains is joined across short gaps, dropped
 * when it holds too little speech, then widened and cut to a length fit for decoding. The words
 * decoded from these stretches are meant to go through the last function, which keeps those that
 * do not collide with the existing ones.
 */
#include "transcripts/unheard_stretches.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace dorvu::transcripts {

namespace {

constexpr double kBridge = 0.5;  // quiet gaps inside one speech region

// The stretches whose frames are above the speech threshold, gaps of up to `bridge` bridged.
// Gaps are counted in whole frames: in seconds a gap of exactly the bridge can come out a hair
// longer and split a region that should be one.
std::vector<TimeRange> speechRegions(const std::vector<float>& levels, double bridge) {
  std::vector<std::pair<size_t, size_t>> frames;  // [first, after last)
  const float threshold = speechThreshold(levels);
  const auto gap = static_cast<long long>(std::llround(bridge / kFrameSeconds));
  for (size_t i = 0; i < levels.size(); ++i) {
    if (!(levels[i] > threshold)) continue;
    // The second value is one past the last loud frame, so the difference is the number of quiet
    // frames: after [3, 5), frame 7 has two before it.
    if (!frames.empty() && static_cast<long long>(i) - static_cast<long long>(frames.back().second) <= gap)
      frames.back().second = i + 1;
    else frames.emplace_back(i, i + 1);
  }
  std::vector<TimeRange> out;
  for (const auto& [first, end] : frames) out.push_back({double(first) * kFrameSeconds, double(end) * kFrameSeconds});
  return out;
}

}  // namespace

std::vector<TimeRange> UnheardStretches::find(const std::vector<float>& samples, const std::vector<TimedWord>& words,
                                              double minimum) {
  EnergyMeter meter;
  meter.feed(samples.data(), samples.size());
  meter.finish();
  const auto& levels = meter.energies;
  if (levels.empty()) return {};

  std::vector<TimeRange> spans;
  for (const auto& w : words) spans.push_back({w.start - kWordPadding, w.end + kWordPadding});
  // The sweep below moves `at` forward only, so it needs the spans in order of their start.
  std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.start < b.start; });

  std::vector<TimeRange> parts;
  for (const auto& region : speechRegions(levels, kBridge)) {
    // A region of 0 to 10 s with a word at 4.0 to 4.5 s, padded to 3.6 to 4.9 s, leaves the parts
    // 0 to 3.6 and 4.9 to 10.
    double at = region.start;
    for (const auto& span : spans) {
      if (!(span.end > at && span.start < region.end)) continue;
      if (span.start - at >= kLeastPart) parts.push_back({at, span.start});
      // An earlier, longer span may end after this one, so `at` must not move back.
      at = std::max(at, span.end);
    }
    if (region.end - at >= kLeastPart) parts.push_back({at, region.end});
  }

  // The range includes the quiet gaps between joined parts, while the length sums the parts alone,
  // so silence does not help a stretch reach the minimum.
  struct Joined {
    TimeRange range;
    double length;
  };
  std::vector<Joined> joined;
  for (const auto& p : parts) {
    bool join = false;
    if (!joined.empty() && p.start - joined.back().range.end < kJoinGap) {
      const double gapStart = joined.back().range.end;
      // A word in the gap keeps the two parts apart.
      join = std::none_of(spans.begin(), spans.end(),
                          [&](const TimeRange& s) { return s.start < p.start && s.end > gapStart; });
    }
    if (join) {
      joined.back().range.end = p.end;
      joined.back().length += p.end - p.start;
    } else {
      joined.push_back({p, p.end - p.start});
    }
  }
  std::vector<TimeRange> out;
  for (const auto& j : joined) {
    if (j.length < minimum) continue;
    auto pieces = split(j.range, levels);
    out.insert(out.end(), pieces.begin(), pieces.end());
  }
  return out;
}

std::vector<TimeRange> UnheardStretches::split(TimeRange stretch, const std::vector<float>& levels) {
  const double duration = double(levels.size()) * kFrameSeconds;
  const TimeRange wide{std::max(0.0, stretch.start - kWiden), std::min(duration, stretch.end + kWiden)};
  if (wide.end - wide.start <= kLongest) return {wide};
  const size_t first = size_t(wide.start / kFrameSeconds);
  const size_t last = std::min(levels.size(), size_t(wide.end / kFrameSeconds));
  const std::vector<float> frames(levels.begin() + long(first), levels.begin() + long(last));
  // The cut starts at a whole frame, which can lie slightly before wide.start, so the pieces are
  // shifted by the frame's own time.
  const double offset = double(first) * kFrameSeconds;
  std::vector<TimeRange> out;
  for (const auto& p : planPieces(frames, 3, 4.5, kLongest)) out.push_back({p.start + offset, p.end + offset});
  return out;
}

std::vector<TimedWord> UnheardStretches::newWordsOnly(const std::vector<TimedWord>& decoded,
                                                      const std::vector<TimedWord>& existing) {
  std::vector<TimedWord> out;
  for (const auto& w : decoded) {
    // Both comparisons are strict: a word that merely touches an existing one is kept.
    const bool overlaps = std::any_of(existing.begin(), existing.end(),
                                      [&](const TimedWord& e) { return w.start < e.end && e.start < w.end; });
    if (!overlaps) out.push_back(w);
  }
  if (out.empty()) return out;
  double sum = 0;
  for (const auto& w : out) {
    if (!w.confidence) return out;  // one word without a confidence: the passage is kept
    sum += *w.confidence;
  }
  // The new words stand or fall together: confidences of 0.8 and 0.5 average 0.65, and both words
  // are dropped.
  if (sum / double(out.size()) < kUncertain) return {};
  return out;
}

}  // namespace dorvu::transcripts
