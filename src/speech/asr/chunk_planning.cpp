/*
 * Turns a recording's length and loudness into window starts, and each start into the sample
 * ranges a window reads and decodes. windowGeometry fixes window and stride sizes;
 * fixedChunkStarts or quietChunkStarts then lays starts along the stride grid, and layoutWindow,
 * through windowExtent, places one window at a time. The methods are const and share only the
 * source and the sample count stored at construction. Window and stride sizes are rounded down to
 * whole encoder frames so that grid positions convert exactly to frame numbers, though the end of
 * the recording need not fall on a frame.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "speech/asr/chunk_processor.h"

// Where the windows of a long recording lie.
namespace sonvexa::asr {

namespace {
constexpr std::int64_t kFrame = kSamplesPerEncoderFrame;
constexpr std::int64_t kHeadroom = 160;
constexpr std::int64_t kMinOverlap = 7680;
constexpr int kWideSearchFrames = 50;
constexpr int kNarrowSearchFrames = 6;
// Ratios of a mean square to the median mean square, not of amplitudes: 0.05 asks for about 22% of
// the typical level, 0.35 for about 59%.
constexpr float kWideQuietRatio = 0.05f;
constexpr float kNarrowQuietRatio = 0.35f;
constexpr std::int64_t kOnsetBlock = 320;
constexpr std::int64_t kOnsetSpan = 3200;
constexpr double kOnsetRms = 0.003;
constexpr float kLoudnessGuard = 0.8f;
constexpr double kAudibleRms = 0.0005;

}  // namespace

ChunkProcessor::ChunkProcessor(const AudioSampleSource& source, double overlapSeconds, std::int64_t melContextSamples,
                               int noMelWarmupPrefixFrames)
    : m_source(source),
      m_totalSamples(source.sampleCount()),
      m_overlapSeconds(overlapSeconds),
      m_melContextSamples(melContextSamples),
      m_noMelWarmupPrefixFrames(noMelWarmupPrefixFrames) {}

ChunkProcessor::Geometry ChunkProcessor::windowGeometry(bool useMelContext, std::optional<AsrModelVersion> v) const {
  Geometry g;
  g.contextSamples = useMelContext ? m_melContextSamples : 0;
  std::int64_t raw = kModelInputSamples - kHeadroom - g.contextSamples;
  if (raw <= kFrame) raw = kFrame;
  g.windowSamples = raw / kFrame * kFrame;
  g.warmupPrefixSamples = (!useMelContext && v && isV3Family(*v)) ? m_noMelWarmupPrefixFrames * kFrame : 0;
  g.strideSamples = strideSamples(g.windowSamples);
  return g;
}

// The overlap is capped at half the window and floored to whole frames, and the result is at least
// one frame, so loops that add it to a position come to an end. With 2 s of overlap and a
// 128000-sample window, 32000 samples are shared and the stride is 96000.
std::int64_t ChunkProcessor::strideSamples(std::int64_t window) const {
  const auto wanted = static_cast<std::int64_t>(m_overlapSeconds * 16000);
  const std::int64_t overlap = std::min(window / 2, wanted) / kFrame * kFrame;
  std::int64_t stride = window - overlap;
  if (stride <= kFrame) stride = kFrame;
  return stride / kFrame * kFrame;
}

Result<float> ChunkProcessor::meanSquare(std::int64_t center, std::int64_t halfWidth) const {
  const std::int64_t from = std::max<std::int64_t>(center - halfWidth, 0);
  const std::int64_t to = std::min(center + halfWidth, m_totalSamples);
  if (to <= from) return 0.0f;
  std::vector<float> buffer(static_cast<std::size_t>(to - from), 0.0f);
  m_source.copySamples(buffer.data(), from, to - from);
  float sum = 0;
  for (float x : buffer) sum += x * x;
  return sum / static_cast<float>(buffer.size());
}

// Walks back from the end in frame-long blocks and returns the end of the first one loud enough.
// Blocks are counted from the recording's end, so the result need not be a multiple of a frame. A
// recording with no audible block keeps its full length instead of shrinking to nothing.
Result<std::int64_t> ChunkProcessor::audibleEndSample() const {
  const std::int64_t total = m_totalSamples;
  if (total < 1) return total;
  std::vector<float> block(kFrame);
  for (std::int64_t e = total;; e -= kFrame) {
    const std::int64_t from = std::max<std::int64_t>(e - kFrame, 0);
    const std::int64_t n = e - from;
    std::fill(block.begin(), block.end(), 0.0f);
    m_source.copySamples(block.data(), from, n);
    double sum = 0;
    for (std::int64_t i = 0; i < n; ++i) sum += static_cast<double>(block[i]) * block[i];
    if (std::sqrt(sum / static_cast<double>(n)) >= kAudibleRms) return e;
    if (e <= kFrame) return total;
  }
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::fixedChunkStarts(std::int64_t stride) const {
  std::vector<ChunkStartDecision> starts{{0, false}};
  for (std::int64_t s = stride; s < m_totalSamples; s += stride) starts.push_back({s, false});
  return starts;
}

Result<bool> ChunkProcessor::hasSpeechOnset(std::int64_t position) const {
  std::vector<float> block(kOnsetBlock);
  for (std::int64_t p = position; p < position + kOnsetSpan; p += kOnsetBlock) {
    // Running into the end of the recording counts as an onset, even when the blocks before it
    // were quiet.
    if (p >= m_totalSamples) return true;
    const std::int64_t n = std::min(kOnsetBlock, m_totalSamples - p);
    std::fill(block.begin(), block.end(), 0.0f);
    m_source.copySamples(block.data(), p, n);
    double sum = 0;
    for (std::int64_t i = 0; i < n; ++i) sum += static_cast<double>(block[i]) * block[i];
    if (std::sqrt(sum / static_cast<double>(n)) >= kOnsetRms) return true;
  }
  return false;
}

Result<std::vector<ChunkProcessor::ChunkStartDecision>> ChunkProcessor::quietChunkStarts(std::int64_t window,
                                                                                         std::int64_t stride,
                                                                                         bool allowWarmupPrefix) const {
  const std::int64_t total = m_totalSamples;
  const std::int64_t lastFrame = (total - 1) / kFrame;
  std::vector<ChunkStartDecision> starts{{0, false}};
  std::int64_t prev = 0;

  struct Search {
    std::int64_t best;
    float bestEnergy;
    std::vector<float> energies;
    // Takes the upper median for an even count. The list must not be empty, so callers test
    // energies first.
    float median() const {
      std::vector<float> sorted = energies;
      std::sort(sorted.begin(), sorted.end());
      return sorted[sorted.size() / 2];
    }
    bool quiet(float ratio) const {
      const float m = median();
      // With a median of 0 the ratio says nothing, so only a point of zero energy passes.
      return m > 0 ? bestEnergy <= ratio * m : bestEnergy <= 0;
    }
  };
  // Points must lie after the previous start and no later than latest. On equal energy the
  // earliest wins, and if no point qualifies, best stays at the fallback.
  auto search = [&](std::int64_t gridFrame, int radius, std::int64_t latest, std::int64_t fallback) -> Result<Search> {
    Search s{fallback, std::numeric_limits<float>::max(), {}};
    const std::int64_t from = std::max<std::int64_t>(gridFrame - radius, 1);
    const std::int64_t to = std::min<std::int64_t>(gridFrame + radius, lastFrame);
    for (std::int64_t f = from; f <= to; ++f) {
      const std::int64_t p = f * kFrame;
      if (!(prev < p && p <= latest)) continue;
      auto e = meanSquare(p, kFrame);
      if (!e) return fail(e.error());
      s.energies.push_back(*e);
      if (*e < s.bestEnergy) {
        s.bestEnergy = *e;
        s.best = p;
      }
    }
    return s;
  };

  // The grid advances from the nominal position and not from the chosen start, so shifts toward
  // quiet spots do not add up.
  for (std::int64_t nominal = stride; nominal < total; nominal += stride) {
    const std::int64_t latest = prev + window - kMinOverlap;
    const std::int64_t earliest = prev + kFrame;
    const std::int64_t gridFrame = nominal / kFrame;
    const std::int64_t gridPoint = gridFrame * kFrame;
    const std::int64_t fallback = std::min(std::max(earliest, gridPoint), latest);
    std::int64_t start = fallback;
    bool flag = false;

    auto wide = search(gridFrame, kWideSearchFrames, latest, fallback);
    if (!wide) return fail(wide.error());
    if (!wide->energies.empty() && wide->quiet(kWideQuietRatio)) {
      start = wide->best;
      if (allowWarmupPrefix) {
        auto onset = hasSpeechOnset(wide->best);
        if (!onset) return fail(onset.error());
        flag = *onset;
        const float median = wide->median();
        // Starting early also ends the window early, and reach is the latest start then open to
        // the next one. If both the grid position and reach are louder than 0.8 of the median, the
        // early start would push the next cut into loud audio, so the grid position is kept.
        if (median > 0 && flag && wide->best < fallback) {
          const std::int64_t reach = wide->best + window - kMinOverlap;
          if (reach < total) {
            auto nominalEnergy = meanSquare(fallback, kFrame);
            if (!nominalEnergy) return fail(nominalEnergy.error());
            auto tailEnergy = meanSquare(reach, kFrame);
            if (!tailEnergy) return fail(tailEnergy.error());
            const float guard = kLoudnessGuard * median;
            if (guard<*nominalEnergy&& * tailEnergy> guard) {
              start = fallback;
              flag = false;
            }
          }
        }
      }
    } else {
      auto narrow = search(gridFrame, kNarrowSearchFrames, latest, fallback);
      if (!narrow) return fail(narrow.error());
      start = (!narrow->energies.empty() && narrow->quiet(kNarrowQuietRatio)) ? narrow->best : fallback;
      flag = false;
    }
    // Needed when the window is no longer than kMinOverlap: latest then does not pass prev, and
    // without this step the starts would stop advancing.
    if (start <= prev) start = std::min(prev + stride, total);
    starts.push_back({start, flag});
    prev = start;
  }
  return starts;
}

ChunkProcessor::WindowExtent ChunkProcessor::windowExtent(int index, std::int64_t h, bool useWarmupPrefix,
                                                          const Geometry& g, bool trimTail,
                                                          std::int64_t audibleEnd) const {
  const std::int64_t total = m_totalSamples;
  const std::int64_t w = g.windowSamples;
  WindowExtent x;
  x.prefix = (index > 0 && useWarmupPrefix) ? std::min(h, g.warmupPrefixSamples) : 0;
  if (trimTail) {
    std::int64_t length0 = w - x.prefix;
    if (length0 <= kFrame) length0 = kFrame;
    const std::int64_t remaining = std::min(total, audibleEnd) - h;
    if (h > 0 && h + length0 >= total && remaining > 0) {
      // A final window with room to spare reaches back over earlier audio. With a 100-frame window
      // and 30 frames left, spare is 70; at a start of frame 150 the prefix becomes 70 frames and
      // 30 remain for new audio. Rounding spare down leaves room for a partial last frame.
      const std::int64_t spare = (w - remaining) / kFrame * kFrame;
      if (spare > 0) x.prefix = std::max(x.prefix, std::min(spare, h / kFrame * kFrame));
    }
  }
  std::int64_t length = w - x.prefix;
  if (length <= kFrame) length = kFrame;
  x.nominalEnd = h + length;
  x.end = x.nominalEnd < total ? x.nominalEnd : (trimTail ? std::min(total, audibleEnd) : total);
  return x;
}

std::optional<ChunkProcessor::WindowLayout> ChunkProcessor::layoutWindow(int index, std::int64_t h,
                                                                         bool useWarmupPrefix, const Geometry& g,
                                                                         bool trimTail, std::int64_t audibleEnd) const {
  const WindowExtent x = windowExtent(index, h, useWarmupPrefix, g, trimTail, audibleEnd);
  WindowLayout l;
  l.prefix = x.prefix;
  l.nominalEnd = x.nominalEnd;
  l.isLast = l.nominalEnd >= m_totalSamples;
  l.end = x.end;
  if (l.end <= h) return std::nullopt;
  l.contextUsed = (index > 0 && l.prefix == 0) ? g.contextSamples : 0;
  l.readStart = h - std::max(l.contextUsed, l.prefix);
  // Context samples are read but not decoded, so decoding begins at h. A prefix is decoded too,
  // and chunkStartFrame then tells decodeWindow where the window's own part begins.
  l.decodeStartSample = l.prefix == 0 ? h : l.readStart;
  l.frames = {static_cast<int>(l.decodeStartSample / kFrame), static_cast<int>(l.end / kFrame)};
  if (l.prefix > 0) l.chunkStartFrame = static_cast<int>(h / kFrame);
  return l;
}

}  // namespace sonvexa::asr
