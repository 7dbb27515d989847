/*
 * Measures how far a hypothesised speaker segmentation departs from a reference. Segments are
 * drawn onto per-speaker frame grids, hypothesis speakers are paired with reference speakers by
 * greatest shared time, and the scored frames are then counted as missed, falsely detected or
 * confused speech. Counts become seconds only at the end.
 */
#include "speech/diarizer/diarization_der.h"

#include <algorithm>
#include <cmath>

#include "speech/diarizer/assignment.h"

namespace sonvexa::diarizer {

namespace DiarizationDER {

Result<DERResult> compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                          double frameStep, double collar) {
  // The negated comparisons also reject NaN, which would pass a plain "<= 0" test.
  if (!(frameStep > 0) || !(collar >= 0) || !std::isfinite(frameStep) || !std::isfinite(collar))
    return fail(DERError::InvalidArgument, "frameStep must be positive and collar not negative");
  std::vector<std::string> refNames, hypNames;
  // Numbers speakers by first appearance; these numbers are the grid columns.
  auto index = [](std::vector<std::string>& names, const std::string& label) {
    auto it = std::find(names.begin(), names.end(), label);
    if (it != names.end()) return static_cast<std::size_t>(it - names.begin());
    names.push_back(label);
    return names.size() - 1;
  };
  std::vector<std::size_t> refIdx, hypIdx;
  double E = 0;
  for (const auto& s : ref) {
    refIdx.push_back(index(refNames, s.speaker));
    E = std::max(E, s.end);
  }
  for (const auto& s : hyp) {
    hypIdx.push_back(index(hypNames, s.speaker));
    E = std::max(E, s.end);
  }
  const std::size_t R = refNames.size(), H = hypNames.size();
  DERResult result;
  if (R == 0 && H == 0) return result;
  const auto F = static_cast<std::size_t>(std::ceil(E / frameStep)) + 1;
  std::vector<char> refGrid(F * R, 0), hypGrid(F * H, 0);
  auto mark = [&](std::vector<char>& grid, std::size_t count, std::size_t speaker, const DERSpeakerSegment& s) {
    if (!(s.start < s.end)) return;
    // A frame is marked when its centre lies in [start, end). With step 0.5, a segment from 0.6 to
    // 1.4 marks frames 1 and 2, whose centres are 0.75 and 1.25.
    const auto first = static_cast<long long>(std::ceil(s.start / frameStep - 0.5));
    const auto last = static_cast<long long>(std::ceil(s.end / frameStep - 0.5));
    for (long long f = std::max(first, 0LL); f < std::min<long long>(last, static_cast<long long>(F)); ++f)
      grid[static_cast<std::size_t>(f) * count + speaker] = 1;
  };
  for (std::size_t i = 0; i < ref.size(); ++i) mark(refGrid, R, refIdx[i], ref[i]);
  for (std::size_t i = 0; i < hyp.size(); ++i) mark(hypGrid, H, hypIdx[i], hyp[i]);
  // Counted over all frames, including those the collar later excludes from scoring.
  std::vector<std::int64_t> overlap(H * R, 0);
  for (std::size_t f = 0; f < F; ++f)
    for (std::size_t h = 0; h < H; ++h)
      if (hypGrid[f * H + h])
        for (std::size_t r = 0; r < R; ++r)
          if (refGrid[f * R + r]) ++overlap[h * R + r];
  const std::size_t n = std::max(R, H);
  const std::int64_t M = overlap.empty() ? 0 : *std::max_element(overlap.begin(), overlap.end());
  // Subtracting from the maximum turns most overlap into least cost. Padding costs M, the same as
  // no overlap.
  std::vector<std::int64_t> costs(n * n, M);
  for (std::size_t h = 0; h < H; ++h)
    for (std::size_t r = 0; r < R; ++r) costs[h * n + r] = M - overlap[h * R + r];
  const auto assigned = hungarianAssignment(costs, static_cast<std::int64_t>(n));
  std::vector<long long> mapped(H, -1);
  for (std::size_t h = 0; h < H; ++h) {
    const std::int64_t c = assigned[h];
    // The solver pairs every row, so pairs with a padding column or without shared frames are
    // discarded here.
    if (c >= 0 && static_cast<std::size_t>(c) < R && overlap[h * R + static_cast<std::size_t>(c)] > 0) {
      mapped[h] = c;
      result.mapping[hypNames[h]] = refNames[static_cast<std::size_t>(c)];
    }
  }
  std::vector<char> scored(F, 1);
  if (collar > 0)
    for (const auto& s : ref) {
      if (!(s.start < s.end)) continue;
      for (double t : {s.start, s.end}) {
        // The collar is a total width centred on each reference boundary: with collar 0.5, step
        // 0.25 and a boundary at 1.0, frames 3 and 4 go unscored.
        const auto lo = std::max<long long>(static_cast<long long>(std::floor((t - collar / 2) / frameStep)), 0);
        const auto hi = std::min<long long>(static_cast<long long>(std::ceil((t + collar / 2) / frameStep)),
                                            static_cast<long long>(F));
        for (long long f = lo; f < hi; ++f) scored[static_cast<std::size_t>(f)] = 0;
      }
    }
  long long miss = 0, falseAlarm = 0, confusion = 0, refCount = 0;
  for (std::size_t f = 0; f < F; ++f) {
    if (!scored[f]) continue;
    long long a = 0, b = 0, c = 0;
    for (std::size_t r = 0; r < R; ++r) a += refGrid[f * R + r];
    for (std::size_t h = 0; h < H; ++h)
      if (hypGrid[f * H + h]) {
        ++b;
        if (mapped[h] >= 0 && refGrid[f * R + static_cast<std::size_t>(mapped[h])]) ++c;
      }
    // With two reference speakers, one hypothesis speaker and no correct match, this adds one miss
    // and one confusion. The mapping is one to one, so c never exceeds min(a, b).
    miss += std::max(a - b, 0LL);
    falseAlarm += std::max(b - a, 0LL);
    confusion += std::min(a, b) - c;
    // Overlapping reference speakers each count, so totalRefSpeech can exceed the elapsed time.
    refCount += a;
  }
  result.miss = static_cast<double>(miss) * frameStep;
  result.falseAlarm = static_cast<double>(falseAlarm) * frameStep;
  result.confusion = static_cast<double>(confusion) * frameStep;
  result.totalRefSpeech = static_cast<double>(refCount) * frameStep;
  // Without scored reference speech the ratio is undefined and der is set to 0; falseAlarm still
  // reports its seconds.
  result.der =
      result.totalRefSpeech > 0 ? (result.falseAlarm + result.miss + result.confusion) / result.totalRefSpeech : 0;
  return result;
}

}  // namespace DiarizationDER

}  // namespace sonvexa::diarizer
