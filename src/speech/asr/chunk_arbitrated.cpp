/*
 * Decodes long audio window by window on one worker and joins the results. Three lists of window
 * starts compete: two from quietChunkStarts and one with a fixed stride. The first window is
 * decoded once, the next few are probed under the three plans, and arbitrateCandidates names the
 * plan whose windows are kept and continued. The kept windows are then merged from left to right,
 * sorted by time and passed through dedupeSeamWords. The window list follows the plan's indices,
 * which the merge relies on for frame ranges.
 */
#include <algorithm>

#include "speech/asr/chunk_processor.h"
#include "speech/asr/dual_decode.h"

// The sequential chunked path that picks its chunk-start plan from probe windows.
namespace sonvexa::asr {

namespace {

constexpr std::int64_t kFrame = kSamplesPerEncoderFrame;

// Stable, so tokens on the same frame keep their decoded order.
void sortByTimestamp(ChunkTokens& tokens) {
  std::stable_sort(tokens.begin(), tokens.end(),
                   [](const ChunkToken& a, const ChunkToken& b) { return a.timestamp < b.timestamp; });
}

}  // namespace

// Recomputes the frames a window covered from its place in the plan, without touching audio.
// decodeStart includes the warm-up prefix, so the prefix length and the condition for using it
// have to match those used when decoding. An index past the plan gives no range, and that seam is
// merged without timing data.
std::optional<ChunkProcessor::WindowFrames> ChunkProcessor::arbitratedWindowFrames(
    std::size_t index, const std::vector<ChunkStartDecision>& plan, bool winnerIsB, const DualDecodeSettings& settings,
    std::int64_t windowSamples, std::int64_t audibleEnd) const {
  if (index >= plan.size()) return std::nullopt;
  Geometry g;
  g.windowSamples = windowSamples;
  g.warmupPrefixSamples = settings.warmupPrefixFrames * kFrame;
  const ChunkStartDecision& d = plan[index];
  const WindowExtent x =
      windowExtent(static_cast<int>(index), d.start, winnerIsB && d.useWarmupPrefix, g, true, audibleEnd);
  return WindowFrames{static_cast<int>((d.start - x.prefix) / kFrame), static_cast<int>(x.end / kFrame)};
}

Result<AsrResult> ChunkProcessor::processWithDualDecodeArbitration(const AsrManager& manager,
                                                                   const std::vector<const AsrManager*>& workers,
                                                                   int decoderLayers,
                                                                   std::chrono::steady_clock::time_point startTime,
                                                                   const TranscribeOptions& options) const {
  const DualDecodeSettings settings;
  Geometry g = windowGeometry(false, AsrModelVersion::V3);
  g.warmupPrefixSamples = settings.warmupPrefixFrames * kFrame;
  const std::int64_t w = g.windowSamples;

  const std::int64_t stride = strideSamples(w);
  auto audible = audibleEndSample();
  if (!audible) return fail(audible.error());
  const std::int64_t audibleEnd = *audible;
  auto planA = quietChunkStarts(w, stride, false);
  if (!planA) return fail(planA.error());
  auto planB = quietChunkStarts(w, stride, true);
  if (!planB) return fail(planB.error());
  const std::vector<ChunkStartDecision> planC = fixedChunkStarts(stride);
  const AsrManager& worker = workers.empty() ? manager : *workers.front();

  TranscribeOptions windowOptions = options;
  // Progress is reported per window below, so the window decoder gets no handler.
  windowOptions.progress = nullptr;
  auto decode = [&](std::size_t index, const ChunkStartDecision& d, bool prefix) -> Result<ChunkTokens> {
    auto layout = layoutWindow(static_cast<int>(index), d.start, prefix, g, true, audibleEnd);
    // An empty list holds the place of a window with no layout, so later windows keep their
    // indices.
    if (!layout) return ChunkTokens{};
    std::vector<float> samples(static_cast<std::size_t>(layout->end - layout->readStart), 0.0f);
    m_source.copySamples(samples.data(), layout->readStart, static_cast<std::int64_t>(samples.size()));
    return decodeWindow(worker, *layout, std::move(samples), decoderLayers, windowOptions);
  };
  const std::size_t n = planA->size();
  auto reportProgress = [&](std::size_t i) {
    if (options.progress) {
      // The total is plan A's count, but a winning plan may have more windows: with 10 in A, an
      // eleventh would give 1.1 and is capped at 1.
      options.progress(std::min(static_cast<double>(i + 1) / static_cast<double>(n), 1.0));
    }
  };

  std::vector<ChunkTokens> windows;
  // Returning here also keeps n - 1 below from wrapping around.
  if (n == 0) return makeResult(manager, {}, startTime);
  auto first = decode(0, (*planA)[0], false);
  if (!first) return fail(first.error());
  windows.push_back(std::move(*first));
  reportProgress(0);

  // Probe: the next few windows under all three plans; a plan whose window is the same as A's
  // reuses A's tokens instead of decoding again.
  const std::size_t k = std::min<std::size_t>(n - 1, static_cast<std::size_t>(settings.maxProbeWindows));
  std::vector<ChunkTokens> probeA, probeB, probeC;
  for (std::size_t i = 1; i <= k; ++i) {
    if (options.stop.stop_requested()) return failAsr(AsrError::Cancelled);
    const ChunkStartDecision& a = (*planA)[i];
    auto tokensA = decode(i, {a.start, false}, false);
    if (!tokensA) return fail(tokensA.error());
    probeA.push_back(std::move(*tokensA));

    // Plan B also differs when it starts at the same sample but asks for a warm-up prefix, since
    // the window then covers other audio.
    const bool bDiffers = i < planB->size() && ((*planB)[i].start != a.start || (*planB)[i].useWarmupPrefix);
    if (bDiffers) {
      auto tokensB = decode(i, (*planB)[i], (*planB)[i].useWarmupPrefix);
      if (!tokensB) return fail(tokensB.error());
      probeB.push_back(std::move(*tokensB));
    } else {
      // Copying A's tokens keeps the three probe lists equal in length and aligned by index.
      probeB.push_back(probeA.back());
    }
    if (i < planC.size() && planC[i].start != a.start) {
      auto tokensC = decode(i, planC[i], false);
      if (!tokensC) return fail(tokensC.error());
      probeC.push_back(std::move(*tokensC));
    } else {
      probeC.push_back(probeA.back());
    }
  }
  const Arbitration arbitration = arbitrateCandidates(probeA, probeB, probeC, m_overlapSeconds, m_logger, settings);
  const bool winnerIsB = arbitration.winner == DualDecodeCandidate::B;
  const std::vector<ChunkStartDecision>& plan =
      arbitration.winner == DualDecodeCandidate::A ? *planA : (winnerIsB ? *planB : planC);
  std::vector<ChunkTokens>& winning =
      arbitration.winner == DualDecodeCandidate::A ? probeA : (winnerIsB ? probeB : probeC);
  for (ChunkTokens& t : winning) windows.push_back(std::move(t));
  // The probes count only once a plan has won: with 10 windows and k = 3, progress goes from 0.1
  // to 0.4.
  if (k > 0) reportProgress(k);

  // Runs to the end of the winning plan, whose length may differ from n.
  for (std::size_t j = k + 1; j < plan.size(); ++j) {
    if (options.stop.stop_requested()) return failAsr(AsrError::Cancelled);
    auto tokens = decode(j, plan[j], winnerIsB && plan[j].useWarmupPrefix);
    if (!tokens) return fail(tokens.error());
    windows.push_back(std::move(*tokens));
    reportProgress(j);
  }

  ChunkTokens merged;
  if (windows.size() == 1) {
    merged = std::move(windows[0]);
    sortByTimestamp(merged);
  } else {
    auto vocabulary = manager.vocabulary();
    const auto boundary = makeBoundaryTokenIds(*vocabulary);
    const auto caseFold = makeCaseFoldMap(*vocabulary);
    const bool realign = manager.config().seamTimingRealignment;
    merged = std::move(windows[0]);
    for (std::size_t i = 0; i + 1 < windows.size(); ++i) {
      // Left empty unless realignment is on and both ranges are known; the merge then keeps the
      // left window's anchor times.
      std::optional<std::pair<WindowFrames, WindowFrames>> pair;
      if (realign) {
        auto left = arbitratedWindowFrames(i, plan, winnerIsB, settings, w, audibleEnd);
        auto right = arbitratedWindowFrames(i + 1, plan, winnerIsB, settings, w, audibleEnd);
        if (left && right) pair = std::pair{*left, *right};
      }
      merged = mergeChunkTokens(merged, windows[i + 1], boundary ? &*boundary : nullptr,
                                caseFold ? &*caseFold : nullptr, pair);
    }
    // dedupeSeamWords compares the start times of neighbouring words, so the sort comes first.
    sortByTimestamp(merged);
    merged = dedupeSeamWords(merged, *vocabulary);
  }
  return makeResult(manager, merged, startTime);
}

}  // namespace sonvexa::asr
