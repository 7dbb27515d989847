#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "speech/foundation/app_logger.h"

namespace sonvexa::diarizer {

using Vectors = std::vector<std::vector<double>>;

// Centroid-linkage dendrogram of n stored vectors (row-major n × dim) in the SciPy layout:
// n − 1 rows of (smaller node, larger node, distance, size), in merge order. Never keeps a
// pointer. Status: 0 success (nothing written for n < 2), 1 null pointer or dim 0, 2 sizes
// beyond 31 bits, 3 output too short, 4 out of memory, 5 a NaN distance, 255 anything else.
extern "C" std::uint32_t fastcluster_compute_centroid_linkage(const double* data, std::size_t n, std::size_t dim,
                                                              double* out, std::size_t outLength);

namespace detail {
// The same linkage with no candidate passed over on its pivot bound (each one's distance is
// computed, as far as needed to know it is not nearer): what the faster search is checked against.
std::uint32_t centroidLinkageScanningAll(const double* data, std::size_t n, std::size_t dim, double* out,
                                         std::size_t outLength);
}  // namespace detail

// First clustering of a recording: unit-length embeddings, centroid linkage, cut at a distance.
class AHCClustering {
 public:
  // Labels numbered in order of first appearance; every embedding its own cluster when the
  // linkage fails.
  std::vector<int> cluster(const Vectors& embeddings, double threshold) const;

 private:
  AppLogger m_logger{"OfflineAHC"};
};

// Flat clusters of a linkage matrix under SciPy's distance criterion, before relabelling.
std::vector<int> cutDendrogram(const std::vector<double>& linkage, std::size_t n, double threshold);

// The random source of K-means: a 64-bit linear congruential generator.
class SeededGenerator {
 public:
  explicit SeededGenerator(std::uint64_t seed) : m_state(seed) {}
  std::uint64_t next();
  // Uniform below `bound` (≥ 1) by multiply-high with rejection.
  std::uint64_t below(std::uint64_t bound);
  template <class T>
  void shuffle(std::vector<T>& v) {
    for (std::size_t i = 0; i + 1 < v.size(); ++i) std::swap(v[i], v[i + below(v.size() - i)]);
  }

 private:
  std::uint64_t m_state;
};

struct KMeansResult {
  std::vector<int> assignments;
  Vectors centroids;
};

namespace KMeansClustering {
KMeansResult cluster(const Vectors& embeddings, int numClusters, int maxIterations,
                     std::optional<std::uint64_t> seed = std::nullopt);
// Each vector divided by its norm when that is above 1e-10.
Vectors normalize(const Vectors& vectors);
}  // namespace KMeansClustering

struct SpeakerCountConstraints {
  std::optional<int> numSpeakers;
  int minSpeakers = 1;
  int maxSpeakers = 1;

  static SpeakerCountConstraints resolve(int embeddingCount, std::optional<int> numSpeakers,
                                         std::optional<int> minSpeakers, std::optional<int> maxSpeakers);
};

// Within each chunk, its embeddings matched to distinct clusters by largest total score; -2 where
// an embedding got none.
std::vector<int> assignConstrained(const std::vector<std::vector<double>>& scores,
                                   const std::vector<int>& chunkIndices);

}  // namespace sonvexa::diarizer
