#include "speech/diarizer/offline/clustering.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <limits>
#include <map>
#include <new>
#include <stdexcept>

#include <cblas.h>
#include <immintrin.h>

#include "speech/diarizer/assignment.h"
#include "speech/foundation/internal/number_format.h"
#include "speech/foundation/ml/runtime/thread_pool.h"

namespace sonvexa::diarizer {

namespace {

struct NanError : std::exception {};

// The squared distance while it stays below `bound`; once a partial sum over whole blocks of
// 32 dimensions reaches the bound the rest is skipped and that partial sum (itself at least the
// bound) is returned. A nearest-neighbour scan only needs to know that such a node is not
// strictly nearer, and most nodes of other speakers are ruled out after a fraction of the
// dimensions. The AVX2 build keeps four lanes of four partial sums so the additions do not wait
// on each other; every distance of one run goes through the same build.
__attribute__((target("avx2,fma"))) inline double laneTotal(__m256d a0, __m256d a1, __m256d a2, __m256d a3) {
  const __m256d s = _mm256_add_pd(_mm256_add_pd(a0, a1), _mm256_add_pd(a2, a3));
  const __m128d h = _mm_add_pd(_mm256_castpd256_pd128(s), _mm256_extractf128_pd(s, 1));
  return _mm_cvtsd_f64(_mm_add_sd(h, _mm_unpackhi_pd(h, h)));
}

// The first kHead dimensions of x and y are read from xh and yh (each node's first values kept
// side by side in one array, which the scans of every node stream through), the rest from x
// and y; the sums are the same whichever holds them.
constexpr std::size_t kHead = 32;

__attribute__((target("avx2,fma"))) double squaredDistanceBelowAvx2(const double* xh, const double* yh, const double* x,
                                                                     const double* y, std::size_t dim, double bound) {
  __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd(), a2 = _mm256_setzero_pd(), a3 = _mm256_setzero_pd();
  std::size_t d = 0;
  for (; d + 16 <= dim; d += 16) {
    const double* px = d < kHead ? xh + d : x + d;
    const double* py = d < kHead ? yh + d : y + d;
    const __m256d d0 = _mm256_sub_pd(_mm256_loadu_pd(px), _mm256_loadu_pd(py));
    const __m256d d1 = _mm256_sub_pd(_mm256_loadu_pd(px + 4), _mm256_loadu_pd(py + 4));
    const __m256d d2 = _mm256_sub_pd(_mm256_loadu_pd(px + 8), _mm256_loadu_pd(py + 8));
    const __m256d d3 = _mm256_sub_pd(_mm256_loadu_pd(px + 12), _mm256_loadu_pd(py + 12));
    a0 = _mm256_fmadd_pd(d0, d0, a0);
    a1 = _mm256_fmadd_pd(d1, d1, a1);
    a2 = _mm256_fmadd_pd(d2, d2, a2);
    a3 = _mm256_fmadd_pd(d3, d3, a3);
    if ((d & 31) == 16 && d + 16 < dim) {
      const double partial = laneTotal(a0, a1, a2, a3);
      if (partial >= bound) return partial;
    }
  }
  double sum = laneTotal(a0, a1, a2, a3);
  for (; d < dim; ++d) {
    const double diff = (d < kHead ? xh[d] : x[d]) - (d < kHead ? yh[d] : y[d]);
    sum = std::fma(diff, diff, sum);
  }
  return sum;
}

double squaredDistanceBelowPlain(const double* xh, const double* yh, const double* x, const double* y, std::size_t dim,
                                 double bound) {
  double sum = 0;
  for (std::size_t d = 0; d < dim; ++d) {
    const double diff = (d < kHead ? xh[d] : x[d]) - (d < kHead ? yh[d] : y[d]);
    sum = std::fma(diff, diff, sum);
    if ((d & 31) == 31 && sum >= bound) return sum;
  }
  return sum;
}

double squaredDistanceBelow(const double* xh, const double* yh, const double* x, const double* y, std::size_t dim,
                            double bound) {
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return avx2 ? squaredDistanceBelowAvx2(xh, yh, x, y, dim, bound) : squaredDistanceBelowPlain(xh, yh, x, y, dim, bound);
}

// Binary min-heap over node indices keyed by their lower-bound distances, with a position
// table so that any node's key can be changed in place.
class NodeHeap {
 public:
  NodeHeap(std::vector<double>& keys, std::size_t capacity)
      : A(keys), I(capacity), R(capacity + 1) {}

  void build(std::size_t first, std::size_t count) {
    size = count;
    for (std::size_t i = 0; i < count; ++i) {
      I[i] = first + i;
      R[first + i] = i;
    }
    for (std::size_t idx = size >> 1; idx > 0;) siftDown(--idx);
  }
  std::size_t top() const { return I[0]; }
  void increaseTo(std::size_t node, double value) {
    A[node] = value;
    siftDown(R[node]);
  }
  void remove(std::size_t node) {
    --size;
    R[I[size]] = R[node];
    I[R[node]] = I[size];
    if (H(size) <= A[node]) siftUp(R[node]);
    else siftDown(R[node]);
  }
  void replace(std::size_t oldNode, std::size_t newNode, double value) {
    R[newNode] = R[oldNode];
    I[R[newNode]] = newNode;
    const bool up = value <= A[oldNode];
    A[newNode] = value;
    if (up) siftUp(R[newNode]);
    else siftDown(R[newNode]);
  }

 private:
  double H(std::size_t i) const { return A[I[i]]; }
  void swapAt(std::size_t i, std::size_t j) {
    std::swap(I[i], I[j]);
    R[I[i]] = i;
    R[I[j]] = j;
  }
  void siftUp(std::size_t i) {
    std::size_t j;
    for (; i > 0 && H(i) < H(j = (i - 1) >> 1); i = j) swapAt(i, j);
  }
  void siftDown(std::size_t i) {
    std::size_t j;
    for (; (j = 2 * i + 1) < size; i = j) {
      if (H(j) >= H(i)) {
        ++j;
        if (j >= size || H(j) >= H(i)) break;
      } else if (j + 1 < size && H(j + 1) < H(j)) {
        ++j;
      }
      swapAt(i, j);
    }
  }

  std::vector<double>& A;
  std::vector<std::size_t> I, R;
  std::size_t size = 0;
};

void linkage(const double* data, std::size_t n, std::size_t dim, double* out) {
  const std::size_t nodes = 2 * n - 1;
  std::vector<double> centroids((n - 1) * dim, 0.0);
  std::vector<double> members(nodes, 1.0);
  struct Merge {
    std::uint32_t a, b;
    double d;
  };
  std::vector<Merge> merges;
  merges.reserve(n - 1);
  std::vector<std::size_t> neighbour(nodes, 0);
  std::vector<double> mindist(nodes, std::numeric_limits<double>::infinity());
  // Active nodes in ascending order; succ == 0 marks a removed node.
  std::vector<std::size_t> succ(nodes + 1), pred(nodes + 1);
  for (std::size_t i = 0; i < nodes; ++i) {
    pred[i + 1] = i;
    succ[i] = i + 1;
  }
  std::size_t start = 0;
  auto removeActive = [&](std::size_t idx) {
    if (idx == start) {
      start = succ[idx];
    } else {
      succ[pred[idx]] = succ[idx];
      pred[succ[idx]] = pred[idx];
    }
    succ[idx] = 0;
  };
  auto vec = [&](std::size_t node) {
    return node < n ? data + node * dim : centroids.data() + (node - n) * dim;
  };
  // Every node's first values side by side: a scan that rules a node out after them reads
  // 256 bytes in a row per node instead of a line out of each node's own 2 KB (for 256 values).
  const std::size_t headDims = std::min(dim, kHead);
  std::vector<double> heads(nodes * kHead, 0.0);
  auto keepHead = [&](std::size_t node) { std::copy_n(vec(node), headDims, heads.data() + node * kHead); };
  for (std::size_t i = 0; i < n; ++i) keepHead(i);
  auto head = [&](std::size_t node) { return heads.data() + node * kHead; };
  auto distBelow = [&](std::size_t a, std::size_t b, double bound) {
    return squaredDistanceBelow(head(a), head(b), vec(a), vec(b), dim, bound);
  };
  // The first nearest-neighbour search is the quadratic part; rows are independent, so it is
  // shared out over the hardware threads (interleaved, as later rows cost more).
  std::atomic<bool> sawNan{false};
  auto initialRows = [&](std::size_t first, std::size_t stride) {
    for (std::size_t i = 1 + first; i < n; i += stride) {
      double min = std::numeric_limits<double>::infinity();
      for (std::size_t j = 0; j < i; ++j) {
        const double t = distBelow(i, j, min);
        if (std::isnan(t)) {
          sawNan = true;
          return;
        }
        if (t < min) {
          min = t;
          neighbour[i] = j;
        }
      }
      mindist[i] = min;
    }
  };
  const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  if (n < 256 || workers == 1) {
    initialRows(0, 1);
  } else {
    std::vector<std::thread> pool;
    for (std::size_t w = 0; w < workers; ++w) pool.emplace_back(initialRows, w, workers);
    for (auto& t : pool) t.join();
  }
  if (sawNan) throw NanError();
  // The active nodes in ascending order as an array too, so that a node's nearest neighbour
  // among those below it is searched in pieces on several threads: after the first search, these
  // scans (one per merge, and one whenever a node's neighbour has gone) were the quadratic part
  // left on one thread. Each piece keeps its first nearest, and the pieces' results are taken in
  // order, so the neighbour found is the one a scan in order finds.
  std::vector<std::size_t> active(n);
  for (std::size_t i = 0; i < n; ++i) active[i] = i;
  // Helpers wait awake between merges (a merge's own work is short); four of them took the
  // scans' time about as far down as eight did, for half the processor time spent waiting.
  const int threads = static_cast<int>(std::min<std::size_t>(workers, 4));
  const runtime::ParallelSection section(threads);
  struct Nearest {
    double d = std::numeric_limits<double>::infinity();
    std::size_t node = 0;
  };
  std::vector<Nearest> pieces;
  auto nearestBelow = [&](std::size_t node, std::size_t& best) {
    const std::size_t count = static_cast<std::size_t>(std::lower_bound(active.begin(), active.end(), node) - active.begin());
    constexpr std::size_t kGrain = 256;
    const std::size_t parts = (count + kGrain - 1) / kGrain;
    pieces.assign(std::max<std::size_t>(parts, 1), Nearest{});
    runtime::parallelFor(static_cast<int64_t>(count), static_cast<int64_t>(kGrain), count >= 2 * kGrain ? threads : 1,
                         [&](int64_t b, int64_t e) {
                           for (int64_t p = b; p < e; p += static_cast<int64_t>(kGrain)) {
                             Nearest& r = pieces[static_cast<std::size_t>(p) / kGrain];
                             const int64_t end = std::min<int64_t>(e, p + static_cast<int64_t>(kGrain));
                             r.node = active[static_cast<std::size_t>(p)];
                             r.d = distBelow(r.node, node, std::numeric_limits<double>::infinity());
                             for (int64_t i = p + 1; i < end; ++i) {
                               const std::size_t j = active[static_cast<std::size_t>(i)];
                               const double t = distBelow(j, node, r.d);
                               if (t < r.d || std::isnan(t)) {
                                 r.d = t;
                                 r.node = j;
                                 if (std::isnan(t)) return;
                               }
                             }
                           }
                         });
    Nearest found = pieces[0];
    for (const Nearest& r : pieces) {
      if (std::isnan(r.d)) throw NanError();
      if (r.d < found.d) found = r;
    }
    if (std::isnan(found.d)) throw NanError();
    best = found.node;
    return found.d;
  };
  auto deactivate = [&](std::size_t node) {
    removeActive(node);
    active.erase(std::lower_bound(active.begin(), active.end(), node));
  };
  NodeHeap heap(mindist, nodes);
  heap.build(1, n - 1);
  for (std::size_t k = n; k < nodes; ++k) {
    std::size_t idx1 = heap.top();
    while (succ[neighbour[idx1]] == 0) {
      const double min = nearestBelow(idx1, neighbour[idx1]);
      heap.increaseTo(idx1, min);
      idx1 = heap.top();
    }
    const std::size_t idx2 = neighbour[idx1];
    deactivate(idx1);
    deactivate(idx2);
    merges.push_back({static_cast<std::uint32_t>(idx1), static_cast<std::uint32_t>(idx2), mindist[idx1]});
    if (k == nodes - 1) break;
    const double s1 = members[idx1], s2 = members[idx2];
    const double* c1 = vec(idx1);
    const double* c2 = vec(idx2);
    double* ck = centroids.data() + (k - n) * dim;
    for (std::size_t d = 0; d < dim; ++d) ck[d] = std::fma(c1[d], s1, c2[d] * s2) / (s1 + s2);
    keepHead(k);
    members[k] = s1 + s2;
    const double min = nearestBelow(k, neighbour[k]);
    active.push_back(k);
    heap.remove(std::max(idx2, start));
    heap.replace(idx1, k, min);
  }
  for (std::size_t r = 0; r < merges.size(); ++r) {
    const Merge& m = merges[r];
    const double lo = std::min(m.a, m.b), hi = std::max(m.a, m.b);
    auto size = [&](double node) {
      return node < static_cast<double>(n) ? 1.0 : out[(static_cast<std::size_t>(node) - n) * 4 + 3];
    };
    out[r * 4 + 0] = lo;
    out[r * 4 + 1] = hi;
    out[r * 4 + 2] = std::sqrt(m.d);
    out[r * 4 + 3] = size(lo) + size(hi);
  }
}

const AppLogger& kmeansLogger() {
  static const AppLogger logger("KMeansClustering");
  return logger;
}

}  // namespace

extern "C" std::uint32_t fastcluster_compute_centroid_linkage(const double* data, std::size_t n,
                                                              std::size_t dim, double* out,
                                                              std::size_t outLength) {
  if (data == nullptr || out == nullptr) return 1;
  if (n == 0) return 0;
  if (dim == 0) return 1;
  constexpr std::size_t limit = std::size_t{1} << 31;
  if (n >= limit || dim >= limit) return 2;
  if (outLength < 4 * n - 4) return 3;
  if (n == 1) return 0;
  try {
    linkage(data, n, dim, out);
  } catch (const std::bad_alloc&) {
    return 4;
  } catch (const NanError&) {
    return 5;
  } catch (const std::exception&) {
    return 5;
  } catch (...) {
    return 255;
  }
  return 0;
}

std::vector<int> cutDendrogram(const std::vector<double>& z, std::size_t n, double threshold) {
  std::vector<int> labels(n, -1);
  if (n == 0) return labels;
  if (n == 1) {
    labels[0] = 0;
    return labels;
  }
  auto left = [&](std::size_t node) { return static_cast<long long>(z[(node - n) * 4 + 0]); };
  auto right = [&](std::size_t node) { return static_cast<long long>(z[(node - n) * 4 + 1]); };
  // Centroid linkage can merge below an earlier merge (an inversion); as in SciPy's distance
  // criterion a node is one cluster only when no merge under it exceeds the threshold either.
  std::vector<double> maxBelow(n - 1);
  for (std::size_t r = 0; r + 1 < n; ++r) {
    double m = z[r * 4 + 2];
    for (int col = 0; col < 2; ++col) {
      const auto child = static_cast<std::size_t>(z[r * 4 + col]);
      if (child >= n && child - n < r) m = std::max(m, maxBelow[child - n]);
    }
    maxBelow[r] = std::isnan(z[r * 4 + 2]) ? z[r * 4 + 2] : m;
  }
  auto height = [&](std::size_t node) { return maxBelow[node - n]; };
  int next = 0;
  std::vector<std::size_t> stack{2 * n - 2};
  while (!stack.empty()) {
    const std::size_t node = stack.back();
    stack.pop_back();
    if (node < n) {
      if (labels[node] < 0) labels[node] = next++;
      continue;
    }
    if (height(node) <= threshold) {
      std::vector<std::size_t> inner{node};
      while (!inner.empty()) {
        const std::size_t m = inner.back();
        inner.pop_back();
        if (m < n) {
          labels[m] = next;
        } else {
          if (left(m) >= 0) inner.push_back(static_cast<std::size_t>(left(m)));
          if (right(m) >= 0) inner.push_back(static_cast<std::size_t>(right(m)));
        }
      }
      ++next;
    } else {
      if (left(node) >= 0) stack.push_back(static_cast<std::size_t>(left(node)));
      if (right(node) >= 0) stack.push_back(static_cast<std::size_t>(right(node)));
    }
  }
  for (int& l : labels)
    if (l < 0) l = next++;
  return labels;
}

std::vector<int> AHCClustering::cluster(const Vectors& embeddings, double threshold) const {
  const std::size_t n = embeddings.size();
  if (n == 0) return {};
  if (embeddings.front().empty()) return std::vector<int>(n, 0);
  if (n == 1) return {0};
  const std::size_t dim = embeddings.front().size();
  std::vector<double> flat(n * dim);
  for (std::size_t i = 0; i < n; ++i) {
    const double* x = embeddings[i].data();
    const double s = cblas_ddot(static_cast<int>(dim), x, 1, x, 1);
    const double scale = s > 0 ? 1.0 / std::sqrt(s) : 0.0;
    for (std::size_t d = 0; d < dim; ++d) flat[i * dim + d] = x[d] * scale;
  }
  std::vector<double> z(4 * (n - 1), 0.0);
  const std::uint32_t status = fastcluster_compute_centroid_linkage(flat.data(), n, dim, z.data(), z.size());
  if (status != 0) {
    m_logger.error("fastcluster failed with status " + std::to_string(status));
    std::vector<int> own(n);
    for (std::size_t i = 0; i < n; ++i) own[i] = static_cast<int>(i);
    return own;
  }
  if (std::isnan(threshold)) {
    m_logger.warning("Clustering threshold is NaN; disabling AHC merging");
    threshold = 0;
  } else if (threshold < 0 || threshold > 2) {
    m_logger.warning("Clustering threshold " + internal::formatDouble(threshold) + " outside [0, 2]; clamping");
    threshold = std::clamp(threshold, 0.0, 2.0);
  }
  std::vector<int> cut = cutDendrogram(z, n, threshold);
  std::map<int, int> relabel;
  for (int& l : cut) {
    auto it = relabel.try_emplace(l, static_cast<int>(relabel.size())).first;
    l = it->second;
  }
  return cut;
}

std::uint64_t SeededGenerator::next() {
  m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
  return m_state;
}

std::uint64_t SeededGenerator::below(std::uint64_t m) {
  auto product = [](std::uint64_t r, std::uint64_t m) {
    return static_cast<unsigned __int128>(r) * m;
  };
  unsigned __int128 p = product(next(), m);
  auto l = static_cast<std::uint64_t>(p);
  if (l < m) {
    const std::uint64_t t = (0 - m) % m;
    while (l < t) {
      p = product(next(), m);
      l = static_cast<std::uint64_t>(p);
    }
  }
  return static_cast<std::uint64_t>(p >> 64);
}

namespace KMeansClustering {

Vectors normalize(const Vectors& vectors) {
  Vectors out = vectors;
  for (auto& v : out) {
    double s = 0;
    for (double x : v) s += x * x;
    const double norm = std::sqrt(s);
    if (norm > 1e-10)
      for (double& x : v) x /= norm;
  }
  return out;
}

namespace {
double squaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return std::numeric_limits<double>::max();
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return s;
}
}  // namespace

KMeansResult cluster(const Vectors& embeddings, int numClusters, int maxIterations,
                     std::optional<std::uint64_t> seed) {
  const std::size_t n = embeddings.size();
  if (n == 0) return {};
  if (embeddings.front().empty() || numClusters <= 0) return {std::vector<int>(n, 0), {}};
  if (static_cast<std::size_t>(numClusters) >= n) {
    KMeansResult r;
    for (std::size_t i = 0; i < n; ++i) r.assignments.push_back(static_cast<int>(i));
    r.centroids = embeddings;
    return r;
  }
  const auto k = static_cast<std::size_t>(numClusters);
  SeededGenerator gen(seed.value_or(0));
  const Vectors unit = normalize(embeddings);
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  gen.shuffle(order);
  Vectors centroids;
  for (std::size_t i = 0; i < k; ++i) centroids.push_back(unit[order[i]]);
  std::vector<int> previous(n, 0);
  if (maxIterations <= 0) return {previous, centroids};
  for (int it = 0; it < maxIterations; ++it) {
    std::vector<int> assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      double best = std::numeric_limits<double>::infinity();
      for (std::size_t c = 0; c < k; ++c) {
        const double d = squaredDistance(unit[i], centroids[c]);
        if (d < best) {
          best = d;
          assign[i] = static_cast<int>(c);
        }
      }
    }
    if (assign == previous) return {assign, centroids};
    Vectors next(k, std::vector<double>(unit.front().size(), 0.0));
    std::vector<std::size_t> counts(k, 0);
    for (std::size_t i = 0; i < n; ++i) {
      auto& c = next[static_cast<std::size_t>(assign[i])];
      for (std::size_t d = 0; d < c.size() && d < unit[i].size(); ++d) c[d] += unit[i][d];
      ++counts[static_cast<std::size_t>(assign[i])];
    }
    for (std::size_t c = 0; c < k; ++c) {
      if (counts[c] == 0) {
        next[c] = unit[gen.below(n)];
      } else {
        const double inv = 1.0 / static_cast<double>(counts[c]);
        for (double& x : next[c]) x *= inv;
      }
    }
    if (it >= 81) kmeansLogger().warning("K-Means slow convergence at iteration " + std::to_string(it + 1));
    if (it + 1 == maxIterations) return {assign, next};
    previous = std::move(assign);
    centroids = std::move(next);
  }
  return {previous, centroids};
}

}  // namespace KMeansClustering

SpeakerCountConstraints SpeakerCountConstraints::resolve(int c, std::optional<int> numSpeakers,
                                                         std::optional<int> minSpeakers,
                                                         std::optional<int> maxSpeakers) {
  static const AppLogger logger("SpeakerCountConstraints");
  int rawMin = 0, rawMax = 0;
  if (numSpeakers) {
    rawMin = rawMax = *numSpeakers;
  } else {
    rawMin = minSpeakers.value_or(1);
    rawMax = maxSpeakers.value_or(c);
  }
  SpeakerCountConstraints r;
  r.maxSpeakers = std::max(1, std::min(rawMax, c));
  r.minSpeakers = std::max(1, std::min(rawMin, c));
  if (r.minSpeakers > r.maxSpeakers) {
    logger.warning("minSpeakers (" + std::to_string(r.minSpeakers) + ") > maxSpeakers (" +
                   std::to_string(r.maxSpeakers) + "); clamping minSpeakers to " +
                   std::to_string(r.maxSpeakers));
    r.minSpeakers = r.maxSpeakers;
  }
  if (r.minSpeakers == r.maxSpeakers) r.numSpeakers = r.minSpeakers;
  logger.debug("Resolved constraints: numSpeakers=" +
               (r.numSpeakers ? std::to_string(*r.numSpeakers) : std::string("nil")) +
               ", min=" + std::to_string(r.minSpeakers) + ", max=" + std::to_string(r.maxSpeakers));
  return r;
}

std::vector<int> assignConstrained(const std::vector<std::vector<double>>& scores,
                                   const std::vector<int>& chunkIndices) {
  std::vector<int> result(scores.size(), -2);
  std::map<int, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < chunkIndices.size() && i < scores.size(); ++i)
    groups[chunkIndices[i]].push_back(i);
  for (const auto& [chunk, members] : groups) {
    std::vector<std::vector<double>> rows;
    rows.reserve(members.size());
    for (std::size_t i : members) rows.push_back(scores[i]);
    const auto cols = maximumScoreAssignment(rows);
    for (std::size_t r = 0; r < members.size(); ++r)
      result[members[r]] = cols[r] < 0 ? -2 : static_cast<int>(cols[r]);
  }
  return result;
}

}  // namespace sonvexa::diarizer
