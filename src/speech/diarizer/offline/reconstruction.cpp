/*
 * Turns chunked speaker weights and cluster assignments into labelled, timed segments. reconstruct
 * lays the overlapping chunks on one global frame grid, where each chunk votes for clusters and
 * also adds to an estimate of how many people speak. Each frame then keeps that many top-voted
 * clusters, frames without votes may be settled by a fresh embedding, and runs of frames become
 * segments. postProcess joins, filters and optionally un-overlaps them. speakerDatabase works
 * separately, on finished segments, and averages their embeddings by label.
 */
#include "speech/diarizer/offline/reconstruction.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

namespace sonvexa::diarizer {

namespace {

std::string twoDecimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

std::string threeDecimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// Round half to even, as the speaker count wants.
double roundHalfEven(double v) { return std::nearbyint(v); }

}  // namespace

// hardClusters[k][l] is the global cluster of local speaker l in chunk k; a negative value means
// none. Without chunks, frames or a positive frame duration the result is empty.
std::vector<TimedSpeakerSegment> OfflineReconstruction::reconstruct(const SegmentationOutput& seg,
                                                                    const std::vector<std::vector<int>>& hardClusters,
                                                                    const Vectors& centroids,
                                                                    const EmbeddingProvider& provider) const {
  const double c = seg.frameDuration;
  const int N = seg.numFrames;
  if (seg.numChunks <= 0 || N <= 0 || !(c > 0)) return {};
  const auto chunkStart = [&](int k) {
    return static_cast<std::size_t>(k) < seg.chunkOffsets.size() ? seg.chunkOffsets[static_cast<std::size_t>(k)]
                                                                 : k * m_config.segmentation.windowDurationSeconds;
  };
  double T = 0;
  for (int k = 0; k < seg.numChunks; ++k) T = std::max(T, chunkStart(k) + c * N);
  // The grid reaches the end of the latest chunk. Chunks at 0 s and 1 s with 10 frames of 0.5 s
  // end at 6 s, which gives 12 frames.
  const auto F = static_cast<std::size_t>(std::max(1.0, std::ceil(T / c)));
  const std::size_t G = centroids.size();
  // With no centroids there is still one slot, so speech can come out as a single speaker, S1,
  // with an empty embedding.
  const std::size_t S = std::max<std::size_t>(G, 1);
  std::vector<double> votes(F * S, 0.0), voteCounts(F * S, 0.0), countSums(F, 0.0), coverage(F, 0.0);
  std::vector<double> vote(S);
  const std::size_t chunks = std::min<std::size_t>(static_cast<std::size_t>(seg.numChunks), seg.speakerWeights.size());
  for (std::size_t k = 0; k < chunks; ++k) {
    const int frames = seg.speakerWeights.frames(k);
    const int speakers = seg.speakerWeights.speakers(k);
    if (frames == 0) continue;
    // A chunk without an assignment row gets -2 throughout: it casts no votes but still counts
    // towards the number of speakers.
    std::vector<int> row =
        k < hardClusters.size() ? hardClusters[k] : std::vector<int>(static_cast<std::size_t>(seg.numSpeakers), -2);
    const double start = chunkStart(static_cast<int>(k));
    for (int o = 0; o < frames; ++o) {
      const double pos = (start + c * o) / c;
      // Chunk starts need not fall on the grid, so each frame goes to the nearest global one. With
      // 0.5 s frames, frame 3 of a chunk at 1 s lands on 5. The clamp keeps rounding at the end
      // inside the arrays.
      auto g = static_cast<long long>(std::round(pos));
      g = std::clamp<long long>(g, 0, static_cast<long long>(F) - 1);
      const auto gi = static_cast<std::size_t>(g);
      std::fill(vote.begin(), vote.end(), 0.0);
      double sum = 0;
      for (int l = 0; l < speakers; ++l) {
        const double w = seg.speakerWeights.at(k, o, l);
        sum += w;
        if (static_cast<std::size_t>(l) >= row.size()) continue;
        const int s = row[static_cast<std::size_t>(l)];
        if (s < 0 || static_cast<std::size_t>(s) >= S) continue;
        // Local speakers that share a cluster give it their largest weight, not their sum, so a
        // split speaker does not gain votes. Weights 0.8 and 0.6 for one cluster vote 0.8, while
        // the speaker count still receives 1.4.
        vote[static_cast<std::size_t>(s)] = std::max(vote[static_cast<std::size_t>(s)], w);
      }
      countSums[gi] += sum;
      coverage[gi] += 1;
      for (std::size_t s = 0; s < S; ++s)
        if (vote[s] > 0) {
          votes[gi * S + s] += vote[s];
          voteCounts[gi * S + s] += 1;
        }
    }
  }
  // The mean vote over the chunks that voted, used later as the segment score. Ranking uses the
  // summed votes instead, so agreement between chunks counts there: 0.9 and 0.7 rank as 1.6 but
  // score 0.8.
  std::vector<double> activation(F * S, 0.0);
  for (std::size_t i = 0; i < F * S; ++i)
    if (voteCounts[i] > 0) activation[i] = votes[i] / voteCounts[i];
  std::vector<int> speakerCount(F, 0);
  std::map<int, int> histogram;
  const int maxCount = std::min<int>(seg.numSpeakers, static_cast<int>(S));
  for (std::size_t g = 0; g < F; ++g) {
    if (!(coverage[g] > 0)) continue;
    // The mean of the summed weights over the covering chunks, rounded to a whole number of
    // speakers: sums of 1.4 and 1.2 give 1.3, hence 1. The clamp stops the count from exceeding
    // the local speakers or the cluster slots. Frames that no chunk covers stay at 0.
    const double m = roundHalfEven(countSums[g] / coverage[g]);
    speakerCount[g] = static_cast<int>(std::clamp(m, 0.0, static_cast<double>(std::max(0, maxCount))));
    ++histogram[speakerCount[g]];
  }
  if (!histogram.empty()) {
    std::string text = "Speaker-count histogram ";
    bool first = true;
    for (auto [count, frames] : histogram) {
      if (!first) text += ", ";
      first = false;
      text += std::to_string(count) + ":" + std::to_string(frames);
    }
    m_logger.debug(text);
  }
  std::vector<std::vector<std::size_t>> active(F);
  std::vector<std::size_t> order(S);
  for (std::size_t g = 0; g < F; ++g) {
    const int m = speakerCount[g];
    if (m <= 0) continue;
    for (std::size_t s = 0; s < S; ++s) order[s] = s;
    // The stable sort lets equal votes keep the lower cluster number. A frame that needs one
    // speaker but has no votes therefore falls to cluster 0.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return votes[g * S + a] > votes[g * S + b]; });
    active[g].assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(m, S)));
  }
  // Such frames arise when the weights show speech but the local speakers have no cluster. Each
  // unbroken run with a count of exactly 1 and no votes is embedded again through the provider, if
  // it lasts long enough, and given to the closest centroid.
  if (G > 0 && m_config.zeroVoteReembed.enabled && provider) {
    std::vector<char> zero(F, 0);
    for (std::size_t g = 0; g < F; ++g) {
      if (speakerCount[g] != 1) continue;
      bool none = true;
      for (std::size_t s = 0; s < S; ++s)
        if (votes[g * S + s] != 0) none = false;
      zero[g] = none;
    }
    std::size_t g = 0;
    while (g < F) {
      if (!zero[g]) {
        ++g;
        continue;
      }
      std::size_t end = g;
      while (end < F && zero[end]) ++end;
      const double t0 = c * static_cast<double>(g), t1 = c * static_cast<double>(end);
      if (m_config.zeroVoteReembed.minDurationSeconds <= c * static_cast<double>(end - g)) {
        std::optional<std::vector<float>> e = provider(t0, t1);
        std::optional<std::size_t> best;
        std::vector<double> cosines;
        // One non-finite value, a size that differs from a centroid's, or a zero norm rejects the
        // whole attempt, and the run keeps cluster 0.
        bool usable = e && !e->empty() && std::all_of(e->begin(), e->end(), [](float v) { return std::isfinite(v); });
        if (usable) {
          for (const auto& centroid : centroids) {
            if (centroid.size() != e->size()) {
              usable = false;
              break;
            }
            double dot = 0, ne = 0, nc = 0;
            for (std::size_t d = 0; d < centroid.size(); ++d) {
              dot += (*e)[d] * centroid[d];
              ne += static_cast<double>((*e)[d]) * (*e)[d];
              nc += centroid[d] * centroid[d];
            }
            const double cosine = dot / std::sqrt(ne * nc);
            if (!std::isfinite(cosine)) {
              usable = false;
              break;
            }
            cosines.push_back(cosine);
          }
        }
        if (usable && !cosines.empty()) {
          best = static_cast<std::size_t>(std::max_element(cosines.begin(), cosines.end()) - cosines.begin());
          // Only the assignment changes. The activation of these frames stays 0, so they lower the
          // score of a segment they join: three frames at 0.9 plus one of these average 0.675.
          for (std::size_t f = g; f < end; ++f) active[f] = {*best};
          std::string list;
          for (std::size_t i = 0; i < cosines.size(); ++i) list += (i ? ", " : "") + threeDecimals(cosines[i]);
          m_logger.info("Zero-vote re-embed [" + twoDecimals(t0) + "s\u2013" + twoDecimals(t1) + "s]: assigned S" +
                        std::to_string(*best + 1) + " (cosines [" + list + "])");
        } else {
          m_logger.warning("Zero-vote re-embed [" + twoDecimals(t0) + "s\u2013" + twoDecimals(t1) +
                           "s]: embedding failed; keeping tie-break assignment");
        }
      }
      g = end;
    }
  }
  // A segment still being extended, with the score total and frame count needed for its mean.
  struct Accumulator {
    double start, end, scoreSum;
    int frameCount;
  };
  std::vector<TimedSpeakerSegment> segments;
  auto emit = [&](std::size_t s, const Accumulator& a) {
    std::vector<float> embedding;
    if (s < G) {
      embedding.assign(centroids[s].begin(), centroids[s].end());
    } else if (!centroids.empty()) {
      embedding.assign(centroids.front().size(), 0.0f);
    }
    const double q = std::clamp(a.scoreSum / a.frameCount, 0.0, 1.0);
    // Appended rather than "S" + ...: GCC 12 at -O3 warns falsely (-Wrestrict) on the insert.
    std::string label = "S";
    label += std::to_string(s + 1);
    // Labels count from 1, so cluster 0 is S1.
    segments.emplace_back(std::move(label), std::move(embedding), static_cast<float>(a.start),
                          static_cast<float>(a.end), static_cast<float>(q));
  };
  std::unordered_map<std::size_t, Accumulator> open;
  for (std::size_t g = 0; g < F; ++g) {
    const double u = c * static_cast<double>(g);
    // Speakers who stopped are closed before the current frame opens or extends others. A cluster
    // active on frames 2 to 4 of 0.5 s runs from 1.0 s to 2.5 s. The map has no fixed order, so
    // segments leave here unsorted and postProcess sorts them by start.
    for (auto it = open.begin(); it != open.end();) {
      if (std::find(active[g].begin(), active[g].end(), it->first) == active[g].end()) {
        if (it->second.start < u) {
          Accumulator a = it->second;
          a.end = u;
          emit(it->first, a);
        }
        it = open.erase(it);
      } else {
        ++it;
      }
    }
    for (std::size_t s : active[g]) {
      const double a = s < S ? activation[g * S + s] : 0.0;
      auto it = open.find(s);
      if (it != open.end()) {
        it->second.end = u + c;
        it->second.scoreSum += a;
        it->second.frameCount += 1;
      } else {
        open.emplace(s, Accumulator{u, u + c, a, 1});
      }
    }
  }
  // Speakers active on the last frame have no later frame to close them, so they are emitted here.
  for (const auto& [s, a] : open)
    if (a.start < a.end) emit(s, a);
  return postProcess(std::move(segments));
}

// Joining runs before the length filter, so short pieces of one speaker can survive together where
// each alone would be dropped.
std::vector<TimedSpeakerSegment> OfflineReconstruction::postProcess(std::vector<TimedSpeakerSegment> segments) const {
  auto byStart = [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
    return a.startTimeSeconds < b.startTimeSeconds;
  };
  std::stable_sort(segments.begin(), segments.end(), byStart);
  const double maxGap = std::max(m_config.postProcessing.minGapDurationSeconds, m_config.segmentation.minDurationOff);
  std::vector<TimedSpeakerSegment> merged;
  if (!segments.empty()) {
    TimedSpeakerSegment current = segments.front();
    for (std::size_t i = 1; i < segments.size(); ++i) {
      const TimedSpeakerSegment& next = segments[i];
      // Only neighbours in start order are compared: another speaker's segment starting in between
      // prevents the join, however small the gap. Overlapping pieces have a negative gap and do
      // join.
      if (next.speakerId == current.speakerId &&
          static_cast<double>(next.startTimeSeconds) - current.endTimeSeconds <= maxGap) {
        const double d1 = current.durationSeconds(), d2 = next.durationSeconds();
        // Quality is weighted by duration: 2 s at 0.9 and 1 s at 0.6 give 0.8. Two segments of no
        // length use the plain mean, which avoids dividing by zero.
        double q = d1 + d2 > 0 ? (d1 * current.qualityScore + d2 * next.qualityScore) / (d1 + d2)
                               : (current.qualityScore + next.qualityScore) / 2.0;
        q = std::clamp(q, 0.0, 1.0);
        current = TimedSpeakerSegment(current.speakerId, current.embedding, current.startTimeSeconds,
                                      std::max(current.endTimeSeconds, next.endTimeSeconds), static_cast<float>(q));
      } else {
        merged.push_back(current);
        current = next;
      }
    }
    merged.push_back(current);
  }
  std::stable_sort(merged.begin(), merged.end(), byStart);
  const auto minDuration =
      static_cast<float>(std::max(m_config.embedding.minSegmentDurationSeconds, m_config.segmentation.minDurationOn));
  std::vector<TimedSpeakerSegment> kept;
  for (auto& s : merged)
    if (s.durationSeconds() >= minDuration) kept.push_back(std::move(s));
  if (!m_config.postProcessing.exclusiveSegments) return kept;
  std::vector<TimedSpeakerSegment> exclusive;
  // Minus infinity leaves the first segment untrimmed.
  double lastEnd = -std::numeric_limits<double>::infinity();
  for (const auto& s : kept) {
    // The earlier start wins an overlap; a later segment begins where the last accepted one ended,
    // and is dropped if too little remains. Dropped segments do not move lastEnd.
    const double start = std::max(static_cast<double>(s.startTimeSeconds), lastEnd);
    const double end = s.endTimeSeconds;
    if (!(end > start) || end - start < m_config.embedding.minSegmentDurationSeconds) continue;
    const double full = static_cast<double>(s.endTimeSeconds) - s.startTimeSeconds;
    const double factor = full <= 0 ? 1.0 : (end - start) / full;
    // Quality shrinks with the part kept: 4 s to 8 s at 0.8, trimmed to start at 5 s, keeps 0.75
    // of its length and gets 0.6.
    const double q = std::max(0.0, std::min(1.0, s.qualityScore * factor));
    exclusive.emplace_back(s.speakerId, s.embedding, static_cast<float>(start), s.endTimeSeconds,
                           static_cast<float>(q));
    lastEnd = end;
  }
  return exclusive;
}

// Each segment counts equally, whatever its duration. A label exists only once a segment has been
// counted for it, so the division below never meets zero, and no segments give an empty map.
std::map<std::string, std::vector<float>> OfflineReconstruction::speakerDatabase(
    const std::vector<TimedSpeakerSegment>& segments) {
  std::map<std::string, std::vector<float>> sums;
  std::map<std::string, int> counts;
  for (const auto& s : segments) {
    auto& sum = sums[s.speakerId];
    if (sum.size() < s.embedding.size()) sum.resize(s.embedding.size(), 0.0f);
    for (std::size_t i = 0; i < s.embedding.size(); ++i) sum[i] += s.embedding[i];
    ++counts[s.speakerId];
  }
  for (auto& [id, sum] : sums) {
    const float inv = 1.0f / static_cast<float>(counts[id]);
    for (float& v : sum) v *= inv;
  }
  return sums;
}

}  // namespace sonvexa::diarizer
