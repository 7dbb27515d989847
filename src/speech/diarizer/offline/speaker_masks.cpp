/*
 * Prepares the per-frame masks that choose which part of a window feeds a speaker's embedding.
 * overlapFlags marks the frames with several speakers, decideMask takes these out or falls back to
 * the raw mask, and the resampling functions bring a mask to another frame count. The cache keeps
 * one mask and embedding per speaker and compares masks by cosine similarity. Its entries are the
 * only state kept between calls.
 */
#include "speech/diarizer/offline/speaker_masks.h"

#include <algorithm>
#include <cmath>

namespace sonvexa::diarizer {

float minimumFrameCount(double frameDuration, double minSegmentDurationSeconds) {
  // The negated test also catches NaN. Otherwise 0.25 s at 0.1 s per frame is 2.5 frames and
  // rounds up to 3.
  if (!(frameDuration > 0)) return 1;
  return static_cast<float>(std::max(1.0, std::ceil(minSegmentDurationSeconds / frameDuration)));
}

std::vector<bool> overlapFlags(const std::vector<std::vector<float>>& weights) {
  std::vector<bool> flags(weights.size(), false);
  for (std::size_t f = 0; f < weights.size(); ++f) {
    int active = 0;
    for (float w : weights[f])
      if (w > 0.001f && ++active >= 2) {
        flags[f] = true;
        break;
      }
  }
  return flags;
}

std::optional<MaskOutcome> decideMask(const std::vector<float>& raw, const std::vector<bool>* overlap, int frameCount,
                                      float minimumFrames) {
  float rawSum = 0;
  for (float v : raw) rawSum += v;
  if (raw.empty() || !(rawSum > 0)) return std::nullopt;
  std::vector<float> clean = raw;
  if (overlap != nullptr)
    for (std::size_t f = 0; f < clean.size() && f < overlap->size(); ++f)
      if ((*overlap)[f]) clean[f] = 0;
  float cleanSum = 0;
  for (float v : clean) cleanSum += v;
  // Tested before the fallback, so too little clean speech gives nothing however large the raw sum
  // is. With 500 frames and a minimum of 150, a clean sum of 90 gives nothing, 120 the raw mask as
  // fallback and 160 the clean mask.
  if (cleanSum < 0.2f * static_cast<float>(frameCount)) return std::nullopt;
  if (cleanSum >= minimumFrames) return MaskOutcome{std::move(clean), cleanSum, false};
  return MaskOutcome{raw, rawSum, true};
}

LinearResamplePlan makeLinearResamplePlan(int a, int n) {
  LinearResamplePlan plan;
  plan.targetCount = n;
  const float scale = static_cast<float>(n) / static_cast<float>(a);
  for (int i = 0; i < n; ++i) {
    // Matches frame centres: from 4 frames to 2, the targets sit at 0.5 and 2.5 and average source
    // frames 0 and 1, then 2 and 3. The clamp keeps positions beyond the outer centres on the edge
    // frames and needs a to be at least 1.
    float p = (static_cast<float>(i) + 0.5f) / scale - 0.5f;
    p = std::clamp(p, 0.0f, static_cast<float>(a - 1));
    const int lower = static_cast<int>(std::floor(p));
    const int upper = std::min(lower + 1, a - 1);
    const float uw = p - static_cast<float>(lower);
    plan.lowerIndices.push_back(lower);
    plan.upperIndices.push_back(upper);
    plan.lowerWeights.push_back(1.0f - uw);
    plan.upperWeights.push_back(uw);
    plan.maxSourceIndex = std::max(plan.maxSourceIndex, upper);
  }
  return plan;
}

std::vector<float> LinearResamplePlan::apply(const std::vector<float>& v) const {
  if (v.empty() || static_cast<int>(v.size()) <= maxSourceIndex) return {};
  std::vector<float> out(static_cast<std::size_t>(targetCount));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = v[static_cast<std::size_t>(lowerIndices[i])] * lowerWeights[i] +
             v[static_cast<std::size_t>(upperIndices[i])] * upperWeights[i];
  return out;
}

std::vector<float> resampleMask(const std::vector<float>& mask, int targetCount) {
  if (static_cast<int>(mask.size()) == targetCount || mask.empty()) return mask;
  return makeLinearResamplePlan(static_cast<int>(mask.size()), targetCount).apply(mask);
}

std::pair<int, int> maskBounds(const std::vector<float>& mask) {
  int start = -1, end = -1;
  for (std::size_t i = 0; i < mask.size(); ++i)
    if (mask[i] > 0.001f) {
      if (start < 0) start = static_cast<int>(i);
      end = static_cast<int>(i);
    }
  if (start < 0) return {0, 0};
  return {start, end};
}

float cosineSimilarity(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.empty() || a.size() != b.size()) return 0;
  float dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  const float den = std::sqrt(na) * std::sqrt(nb);
  return den > 0 ? dot / den : 0;
}

// The returned pointer leads into the cache: a store for the same speaker changes what it points
// to, and clear ends its life.
const std::vector<float>* EmbeddingReuseCache::lookup(int speaker, const std::vector<float>& mask,
                                                      float threshold) const {
  auto it = m_entries.find(speaker);
  if (it == m_entries.end()) return nullptr;
  return cosineSimilarity(mask, it->second.mask) >= threshold ? &it->second.embedding : nullptr;
}

void EmbeddingReuseCache::store(int speaker, std::vector<float> mask, std::vector<float> embedding) {
  m_entries[speaker] = Entry{std::move(mask), std::move(embedding)};
}

}  // namespace sonvexa::diarizer
