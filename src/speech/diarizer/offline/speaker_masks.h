#pragma once

#include <map>
#include <optional>
#include <vector>

namespace sonvexa::diarizer {

// Fewest active frames a mask needs: the minimum segment duration in frames, at least 1.
float minimumFrameCount(double frameDuration, double minSegmentDurationSeconds);

// Frames where more than one local speaker has a weight above 0.001.
std::vector<bool> overlapFlags(const std::vector<std::vector<float>>& weights);

struct MaskOutcome {
  std::vector<float> mask;
  float activity = 0;
  bool fallback = false;
};

// The mask that feeds one local speaker's embedding, or nothing when the speaker is active on
// less than a fifth of the window once overlapped frames are left out.
std::optional<MaskOutcome> decideMask(const std::vector<float>& raw, const std::vector<bool>* overlap, int frameCount,
                                      float minimumFrames);

struct LinearResamplePlan {
  std::vector<int> lowerIndices, upperIndices;
  std::vector<float> lowerWeights, upperWeights;
  int maxSourceIndex = 0;
  int targetCount = 0;

  std::vector<float> apply(const std::vector<float>& values) const;
};
LinearResamplePlan makeLinearResamplePlan(int sourceCount, int targetCount);
std::vector<float> resampleMask(const std::vector<float>& mask, int targetCount);

// First and last frame above 0.001 (0 and the start when there is none).
std::pair<int, int> maskBounds(const std::vector<float>& mask);

float cosineSimilarity(const std::vector<float>& a, const std::vector<float>& b);

// Embeddings of recent masks per local speaker slot, reused when a new mask is close enough.
class EmbeddingReuseCache {
 public:
  const std::vector<float>* lookup(int speaker, const std::vector<float>& mask, float threshold) const;
  void store(int speaker, std::vector<float> mask, std::vector<float> embedding);
  void clear() { m_entries.clear(); }

 private:
  struct Entry {
    std::vector<float> mask, embedding;
  };
  std::map<int, Entry> m_entries;
};

}  // namespace sonvexa::diarizer
