#include "speech/diarizer/offline/clustering.h"

#include <algorithm>
#include <array>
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
#include "speech/foundation/number_format.h"
#include "speech/foundation/ml/runtime/thread_pool.h"
#include "speech/foundation/usable_processors.h"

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

// Every node's distances to a few of the points (pivots) give, by the triangle inequality,
// |d(a, p) − d(b, p)| ≤ d(a, b): a candidate whose bound already reaches the nearest distance
// found so far cannot be strictly nearer and is passed over without reading its values. Each
// node also belongs to the cell of its nearest pivot, and a whole cell is ruled out at once
// when d(a, p) less the cell's radius reaches that distance: points of other speakers then cost
// a byte each instead of 256 bytes of values. The margins make the bounds hold for the
// distances as computed (every squared distance is a sum of non-negative terms, so its rounding
// error is relative and at most about (dim + 2) units in the last place), so the merges are
// exactly those of a search without them.
constexpr std::size_t kPivots = 16;

struct PivotMargins {
  double kappa = 0;  // subtracted per unit of d(a, p) + d(b, p)
  double widen = 1;  // applied to the square root of the nearest squared distance
  explicit PivotMargins(std::size_t dim) {
    const double tau = 2.0 * (static_cast<double>(dim) + 8.0) * std::ldexp(1.0, -53);
    kappa = 2.0 * tau;
    widen = 1.0 + 4.0 * tau;
  }
  double threshold(double nearestSquared) const { return std::sqrt(nearestSquared) * widen; }
};

// Four partial sums so that the additions do not wait on each other; any order of adding the
// squares has the same relative error bound.
double pivotDistance(const double* x, const double* p, std::size_t dim) {
  double sum[4] = {0, 0, 0, 0};
  std::size_t d = 0;
  for (; d + 4 <= dim; d += 4)
    for (std::size_t l = 0; l < 4; ++l) {
      const double diff = x[d + l] - p[d + l];
      sum[l] += diff * diff;
    }
  for (; d < dim; ++d) {
    const double diff = x[d] - p[d];
    sum[0] += diff * diff;
  }
  return std::sqrt((sum[0] + sum[1]) + (sum[2] + sum[3]));
}

// Lanes where |a − b| less its margin reaches t.
__attribute__((target("avx2,fma"))) inline __m256d boundReaches(const double* a, const double* b, __m256d kappa,
                                                                __m256d t) {
  const __m256d x = _mm256_loadu_pd(a), y = _mm256_loadu_pd(b);
  const __m256d difference = _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(x, y));
  return _mm256_cmp_pd(_mm256_fnmadd_pd(kappa, _mm256_add_pd(x, y), difference), t, _CMP_GE_OQ);
}

// True when some pivot's bound reaches `threshold`; NaNs never rule a candidate out.
__attribute__((target("avx2,fma"))) inline bool ruledOutAvx2(const double* a, const double* b, double kappa,
                                                             double threshold) {
  static_assert(kPivots == 16);
  const __m256d k = _mm256_set1_pd(kappa), t = _mm256_set1_pd(threshold);
  const __m256d any = _mm256_or_pd(_mm256_or_pd(boundReaches(a, b, k, t), boundReaches(a + 4, b + 4, k, t)),
                                   _mm256_or_pd(boundReaches(a + 8, b + 8, k, t), boundReaches(a + 12, b + 12, k, t)));
  return _mm256_movemask_pd(any) != 0;
}

inline bool ruledOutPlain(const double* a, const double* b, double kappa, double threshold) {
  for (std::size_t q = 0; q < kPivots; ++q)
    if (std::fabs(a[q] - b[q]) - kappa * (a[q] + b[q]) >= threshold) return true;
  return false;
}

// A half-precision copy of every node (scaled by a power of two into half's range) and, per
// node, the exact length of its rounding error e. By the triangle inequality the scaled distance
// is at least |â − b̂| − e_a − e_b, so the copy rules out a candidate for a quarter of the bytes
// of its vector. Of a speaker's own points, which the pivots cannot tell apart, only those about
// as near as the nearest (within e, about 0.03% of a unit vector) still need their full values.
struct CoarseCopy {
  bool enabled = false;
  double scale = 1;        // a power of two: scaled values are exact
  std::size_t stride = 0;  // halves per node, a multiple of 16 (zero padded)
  double sumMargin = 1;    // covers the rounding of a float sum of `dim` squares
  std::vector<std::uint16_t> halves;
  std::vector<double> error;  // an upper bound of |scale·x − x̂| per node
};

__attribute__((target("avx2,fma,f16c"))) void keepCoarseAvx2(CoarseCopy& c, std::size_t node, const double* x,
                                                             std::size_t dim) {
  std::uint16_t* h = c.halves.data() + node * c.stride;
  double err = 0;
  std::size_t d = 0;
  for (; d + 4 <= dim; d += 4) {
    const __m256d v = _mm256_mul_pd(_mm256_loadu_pd(x + d), _mm256_set1_pd(c.scale));
    const __m128i half = _mm_cvtps_ph(_mm256_cvtpd_ps(v), _MM_FROUND_TO_NEAREST_INT);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(h + d), half);
    const __m256d back = _mm256_cvtps_pd(_mm_cvtph_ps(half));
    const __m256d diff = _mm256_sub_pd(v, back);
    alignas(32) double e[4];
    _mm256_store_pd(e, _mm256_mul_pd(diff, diff));
    err += (e[0] + e[1]) + (e[2] + e[3]);
  }
  for (; d < dim; ++d) {
    const double v = x[d] * c.scale;
    const std::uint16_t half = _cvtss_sh(static_cast<float>(v), _MM_FROUND_TO_NEAREST_INT);
    h[d] = half;
    const double diff = v - static_cast<double>(_cvtsh_ss(half));
    err += diff * diff;
  }
  // The sum's own rounding is relative; scaled values that fell below the smallest double are
  // off by less than the absolute term.
  c.error[node] =
      std::sqrt(err) * (1.0 + 4.0 * (static_cast<double>(dim) + 8.0) * std::ldexp(1.0, -53)) + std::ldexp(1.0, -1000);
}

// Whether |â − b̂|² reaches `need` (already widened by the sum's margin), stopping once a
// partial sum does.
__attribute__((target("avx2,fma,f16c"))) inline bool coarseReachesAvx2(const std::uint16_t* a, const std::uint16_t* b,
                                                                       std::size_t stride, float need) {
  __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
  for (std::size_t d = 0; d < stride; d += 16) {
    const __m256 d0 = _mm256_sub_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + d))),
                                    _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + d))));
    const __m256 d1 = _mm256_sub_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + d + 8))),
                                    _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + d + 8))));
    s0 = _mm256_fmadd_ps(d0, d0, s0);
    s1 = _mm256_fmadd_ps(d1, d1, s1);
    if ((d & 63) == 48 || d + 16 >= stride) {
      const __m256 t = _mm256_add_ps(s0, s1);
      const __m128 q = _mm_add_ps(_mm256_castps256_ps128(t), _mm256_extractf128_ps(t, 1));
      const __m128 r = _mm_add_ps(q, _mm_movehl_ps(q, q));
      if (_mm_cvtss_f32(_mm_add_ss(r, _mm_movehdup_ps(r))) >= need) return true;
    }
  }
  return false;
}

// The values a scan reads: every node's vector, its first values side by side, its pivot
// distances.
struct Nodes {
  const double* data;
  const double* centroids;
  const double* heads;
  const double* pivots;
  const std::uint8_t* cells;  // the pivot each node is nearest to; kPivots: none (a NaN)
  const double* radius;       // per cell, the largest pivot distance of a node ever in it
  const CoarseCopy* coarse;
  std::size_t n, dim;
  bool useBounds;
  PivotMargins margins;
  const double* vec(std::size_t node) const { return node < n ? data + node * dim : centroids + (node - n) * dim; }
  const double* head(std::size_t node) const { return heads + node * kHead; }
  const double* pivot(std::size_t node) const { return pivots + node * kPivots; }
};

// The cells every node of which is ruled out by its pivot's bound: for b in cell c,
// d(a, b) ≥ d(a, p_c) − radius_c, with the margins of the per-node bound.
std::uint32_t farCells(const Nodes& s, const double* pa, double threshold) {
  std::uint32_t mask = 0;
  for (std::size_t q = 0; q < kPivots; ++q) {
    const double bound = (pa[q] - s.radius[q]) - s.margins.kappa * (pa[q] + s.radius[q]);
    if (bound >= threshold) mask |= std::uint32_t{1} << q;
  }
  return mask;
}

// Scans candidates in order for one strictly nearer to `node` than (best, bestNode); false
// as soon as a distance is NaN (best then holds it). The two builds differ only in their
// instructions.
__attribute__((target("avx2,fma,f16c"))) bool scanAvx2(const Nodes& s, std::size_t node, const std::size_t* candidates,
                                                       std::size_t count, double& best, std::size_t& bestNode) {
  const double* pn = s.pivot(node);
  const CoarseCopy& c = *s.coarse;
  const std::uint16_t* cn = c.enabled ? c.halves.data() + node * c.stride : nullptr;
  const double en = c.enabled ? c.error[node] : 0.0;
  double threshold = s.margins.threshold(best);
  double scaledThreshold = threshold * c.scale;
  std::uint32_t far = s.useBounds ? farCells(s, pn, threshold) : 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t j = candidates[i];
    if ((far >> s.cells[j]) & 1) continue;
    if (s.useBounds && ruledOutAvx2(s.pivot(j), pn, s.margins.kappa, threshold)) continue;
    if (c.enabled && scaledThreshold < std::numeric_limits<double>::infinity()) {
      // The bound ĉ − e_j − e_node ≥ scale·threshold, squared; rounded up into a float.
      const double reach = scaledThreshold + c.error[j] + en;
      const double need = reach * reach * c.sumMargin;
      auto f = static_cast<float>(need);
      if (static_cast<double>(f) < need) f = std::nextafter(f, std::numeric_limits<float>::infinity());
      if (need == need && coarseReachesAvx2(c.halves.data() + j * c.stride, cn, c.stride, f)) continue;
    }
    const double t = squaredDistanceBelowAvx2(s.head(j), s.head(node), s.vec(j), s.vec(node), s.dim, best);
    if (t < best || std::isnan(t)) {
      best = t;
      bestNode = j;
      if (std::isnan(t)) return false;
      threshold = s.margins.threshold(best);
      scaledThreshold = threshold * c.scale;
      if (s.useBounds) far = farCells(s, pn, threshold);
    }
  }
  return true;
}

bool scanPlain(const Nodes& s, std::size_t node, const std::size_t* candidates, std::size_t count, double& best,
               std::size_t& bestNode) {
  const double* pn = s.pivot(node);
  double threshold = s.margins.threshold(best);
  std::uint32_t far = s.useBounds ? farCells(s, pn, threshold) : 0;
  for (std::size_t c = 0; c < count; ++c) {
    const std::size_t j = candidates[c];
    if ((far >> s.cells[j]) & 1) continue;
    if (s.useBounds && ruledOutPlain(s.pivot(j), pn, s.margins.kappa, threshold)) continue;
    const double t = squaredDistanceBelowPlain(s.head(j), s.head(node), s.vec(j), s.vec(node), s.dim, best);
    if (t < best || std::isnan(t)) {
      best = t;
      bestNode = j;
      if (std::isnan(t)) return false;
      threshold = s.margins.threshold(best);
      if (s.useBounds) far = farCells(s, pn, threshold);
    }
  }
  return true;
}

bool fastBuild() {
  static const bool avx2 =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
  return avx2;
}

bool scan(const Nodes& s, std::size_t node, const std::size_t* candidates, std::size_t count, double& best,
          std::size_t& bestNode) {
  return fastBuild() ? scanAvx2(s, node, candidates, count, best, bestNode)
                     : scanPlain(s, node, candidates, count, best, bestNode);
}

// Binary min-heap over node indices keyed by their lower-bound distances, with a position
// table so that any node's key can be changed in place.
class NodeHeap {
 public:
  NodeHeap(std::vector<double>& keys, std::size_t capacity) : A(keys), I(capacity), R(capacity + 1) {}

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

void linkage(const double* data, std::size_t n, std::size_t dim, double* out, bool useBounds) {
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
  // Every node's first values side by side: a scan that rules a node out after them reads
  // 256 bytes in a row per node instead of a line out of each node's own 2 KB (for 256 values).
  const std::size_t headDims = std::min(dim, kHead);
  std::vector<double> heads(nodes * kHead, 0.0);
  std::vector<double> pivots(nodes * kPivots, 0.0);
  std::vector<std::uint8_t> cells(nodes, static_cast<std::uint8_t>(kPivots));
  std::array<double, kPivots + 1> radius{};
  CoarseCopy coarse;
  const Nodes s{data, centroids.data(), heads.data(),     pivots.data(), cells.data(), radius.data(), &coarse, n,
                dim,  useBounds,        PivotMargins(dim)};
  // A node joins the cell of its nearest pivot, which grows to hold it.
  auto joinCell = [&](std::size_t node) {
    const double* p = s.pivot(node);
    std::size_t nearest = 0;
    for (std::size_t q = 0; q < kPivots; ++q) {
      if (std::isnan(p[q])) return;
      if (p[q] < p[nearest]) nearest = q;
    }
    cells[node] = static_cast<std::uint8_t>(nearest);
    radius[nearest] = std::max(radius[nearest], p[nearest]);
  };
  auto keepHead = [&](std::size_t node) { std::copy_n(s.vec(node), headDims, heads.data() + node * kHead); };
  for (std::size_t i = 0; i < n; ++i) keepHead(i);
  const std::size_t workers = std::clamp<std::size_t>(std::size_t(usableProcessors()), 1, 8);
  auto onThreads = [&](const auto& rows) {
    if (n < 256 || workers == 1) {
      rows(0, 1);
    } else {
      std::vector<std::thread> pool;
      for (std::size_t w = 0; w < workers; ++w) pool.emplace_back(rows, w, workers);
      for (auto& t : pool) t.join();
    }
  };
  // Pivots spread out by taking, each time, the point farthest from those already taken, so
  // that each speaker tends to have one near it. Any choice gives the same merges.
  std::array<std::size_t, kPivots> pivotRows{};
  if (useBounds) {
    std::vector<double> nearestPivot(n, std::numeric_limits<double>::infinity());
    for (std::size_t q = 0; q < kPivots; ++q) {
      const double* p = data + pivotRows[q] * dim;
      runtime::parallelFor(static_cast<int64_t>(n), 512, static_cast<int>(workers), [&](int64_t b, int64_t e) {
        for (auto i = static_cast<std::size_t>(b); i < static_cast<std::size_t>(e); ++i) {
          const double d = pivotDistance(data + i * dim, p, dim);
          pivots[i * kPivots + q] = d;
          nearestPivot[i] = std::min(nearestPivot[i], d);
        }
      });
      if (q + 1 < kPivots)
        pivotRows[q + 1] =
            static_cast<std::size_t>(std::max_element(nearestPivot.begin(), nearestPivot.end()) - nearestPivot.begin());
    }
    for (std::size_t i = 0; i < n; ++i) joinCell(i);
  }
  if (useBounds && fastBuild()) {
    double maxAbs = 0;
    for (std::size_t i = 0; i < n * dim; ++i) maxAbs = std::max(maxAbs, std::fabs(data[i]));
    // Far outside half's range (or with infinities) the copy is left out: it only saves time.
    if (std::isfinite(maxAbs) && (maxAbs == 0 || std::ilogb(maxAbs) > -900)) {
      coarse.enabled = true;
      coarse.scale = maxAbs > 0 ? std::ldexp(1.0, -std::ilogb(maxAbs) - 1) : 1.0;
      coarse.stride = (dim + 15) / 16 * 16;
      coarse.sumMargin = 1.0 + 2.0 * (static_cast<double>(dim) + 16.0) * std::ldexp(1.0, -24);
      coarse.halves.assign(nodes * coarse.stride, 0);
      coarse.error.assign(nodes, 0.0);
      runtime::parallelFor(static_cast<int64_t>(n), 512, static_cast<int>(workers), [&](int64_t b, int64_t e) {
        for (auto i = static_cast<std::size_t>(b); i < static_cast<std::size_t>(e); ++i)
          keepCoarseAvx2(coarse, i, data + i * dim, dim);
      });
    }
  }
  // The first nearest-neighbour search is the quadratic part; rows are independent, so it is
  // shared out over the hardware threads (interleaved, as later rows cost more).
  std::vector<std::size_t> everyLeaf(n);
  for (std::size_t i = 0; i < n; ++i) everyLeaf[i] = i;
  std::atomic<bool> sawNan{false};
  onThreads([&](std::size_t first, std::size_t stride) {
    for (std::size_t i = 1 + first; i < n; i += stride) {
      double min = std::numeric_limits<double>::infinity();
      std::size_t nearest = 0;
      if (!scan(s, i, everyLeaf.data(), i, min, nearest)) {
        sawNan = true;
        return;
      }
      neighbour[i] = nearest;
      mindist[i] = min;
    }
  });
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
    const std::size_t count =
        static_cast<std::size_t>(std::lower_bound(active.begin(), active.end(), node) - active.begin());
    constexpr std::size_t kGrain = 256;
    const std::size_t parts = (count + kGrain - 1) / kGrain;
    pieces.assign(std::max<std::size_t>(parts, 1), Nearest{});
    runtime::parallelFor(static_cast<int64_t>(count), static_cast<int64_t>(kGrain), count >= 2 * kGrain ? threads : 1,
                         [&](int64_t b, int64_t e) {
                           for (auto p = static_cast<std::size_t>(b); p < static_cast<std::size_t>(e); p += kGrain) {
                             Nearest& r = pieces[p / kGrain];
                             const std::size_t end = std::min(static_cast<std::size_t>(e), p + kGrain);
                             r.node = active[p];
                             if (!scan(s, node, active.data() + p, end - p, r.d, r.node)) return;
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
    const double* c1 = s.vec(idx1);
    const double* c2 = s.vec(idx2);
    double* ck = centroids.data() + (k - n) * dim;
    for (std::size_t d = 0; d < dim; ++d) ck[d] = std::fma(c1[d], s1, c2[d] * s2) / (s1 + s2);
    keepHead(k);
    if (coarse.enabled) keepCoarseAvx2(coarse, k, ck, dim);
    if (useBounds) {
      for (std::size_t q = 0; q < kPivots; ++q)
        pivots[k * kPivots + q] = pivotDistance(ck, data + pivotRows[q] * dim, dim);
      joinCell(k);
    }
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

std::uint32_t computeLinkage(const double* data, std::size_t n, std::size_t dim, double* out, std::size_t outLength,
                             bool useBounds) {
  if (data == nullptr || out == nullptr) return 1;
  if (n == 0) return 0;
  if (dim == 0) return 1;
  constexpr std::size_t limit = std::size_t{1} << 31;
  if (n >= limit || dim >= limit) return 2;
  if (outLength < 4 * n - 4) return 3;
  if (n == 1) return 0;
  try {
    linkage(data, n, dim, out, useBounds);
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

const AppLogger& kmeansLogger() {
  static const AppLogger logger("KMeansClustering");
  return logger;
}

}  // namespace

extern "C" std::uint32_t fastcluster_compute_centroid_linkage(const double* data, std::size_t n, std::size_t dim,
                                                              double* out, std::size_t outLength) {
  return computeLinkage(data, n, dim, out, outLength, true);
}

std::uint32_t detail::centroidLinkageScanningAll(const double* data, std::size_t n, std::size_t dim, double* out,
                                                 std::size_t outLength) {
  return computeLinkage(data, n, dim, out, outLength, false);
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
  auto product = [](std::uint64_t r, std::uint64_t m) { return static_cast<unsigned __int128>(r) * m; };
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

KMeansResult cluster(const Vectors& embeddings, int numClusters, int maxIterations, std::optional<std::uint64_t> seed) {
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
                   std::to_string(r.maxSpeakers) + "); clamping minSpeakers to " + std::to_string(r.maxSpeakers));
    r.minSpeakers = r.maxSpeakers;
  }
  if (r.minSpeakers == r.maxSpeakers) r.numSpeakers = r.minSpeakers;
  logger.debug(
      "Resolved constraints: numSpeakers=" + (r.numSpeakers ? std::to_string(*r.numSpeakers) : std::string("nil")) +
      ", min=" + std::to_string(r.minSpeakers) + ", max=" + std::to_string(r.maxSpeakers));
  return r;
}

std::vector<int> assignConstrained(const std::vector<std::vector<double>>& scores,
                                   const std::vector<int>& chunkIndices) {
  std::vector<int> result(scores.size(), -2);
  std::map<int, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < chunkIndices.size() && i < scores.size(); ++i) groups[chunkIndices[i]].push_back(i);
  for (const auto& [chunk, members] : groups) {
    std::vector<std::vector<double>> rows;
    rows.reserve(members.size());
    for (std::size_t i : members) rows.push_back(scores[i]);
    const auto cols = maximumScoreAssignment(rows);
    for (std::size_t r = 0; r < members.size(); ++r) result[members[r]] = cols[r] < 0 ? -2 : static_cast<int>(cols[r]);
  }
  return result;
}

}  // namespace sonvexa::diarizer
