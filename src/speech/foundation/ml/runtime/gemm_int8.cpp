#include "speech/foundation/ml/runtime/gemm_int8.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "speech/foundation/ml/runtime/cpu_features.h"
#include "speech/foundation/ml/runtime/thread_pool.h"

namespace sonvexa::runtime {
namespace {

#define SONVEXA_AVX2 __attribute__((target("avx2,fma")))

constexpr int64_t kCols = kInt8PanelCols;
constexpr int64_t kPairBytes = 2 * kCols;  // one pair of depth of one panel
// A tile is 4 rows by 16 columns: eight accumulators, the pair's two widened weight vectors, a
// broadcast of x and a product before it is added (with five or six rows the compiler spilled
// accumulators to the stack on every step).
constexpr int64_t kRows = 4;
// Pairs of depth per block: the widened panel (64 bytes a pair, 16 KB) stays in L1 while the
// block's rows of x stream past.
constexpr int64_t kBlockPairs = 256;
// Rows per piece of work: their block of x (at most 144 KB of int16) stays in L2 across the
// piece's panels.
constexpr int64_t kPieceRows = 144;
// Panels per piece: their sums (16 int32 a row and panel) stay near too.
constexpr int64_t kPiecePanels = 8;

int64_t pairsOf(int64_t k) { return (k + 1) / 2; }

int8_t panelValue(const int8_t* panels, int64_t pairs, int64_t n, int64_t k) {
  return panels[((n / kCols) * pairs + k / 2) * kPairBytes + (n % kCols) * 2 + (k & 1)];
}

// As the quantize op computes it, in double; a NaN lands on lo, where the vector code's
// max/min put it too.
int32_t quantiseValue(float x, const ActivationQuantisation& q) {
  double v = std::nearbyint(static_cast<double>(x) / static_cast<double>(q.scale)) + q.zero;
  v = v > q.lo ? v : q.lo;
  v = v < q.hi ? v : q.hi;
  return static_cast<int32_t>(v) - q.readZero;
}

SONVEXA_AVX2 inline __m128i quantiseFour(__m128 x, __m256d scale, __m256d zero, __m256d lo, __m256d hi, __m128i readZero) {
  __m256d v = _mm256_round_pd(_mm256_div_pd(_mm256_cvtps_pd(x), scale), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  v = _mm256_min_pd(_mm256_max_pd(_mm256_add_pd(v, zero), lo), hi);
  return _mm_sub_epi32(_mm256_cvtpd_epi32(v), readZero);
}

SONVEXA_AVX2 void quantiseRowsAvx2(const Int8Product& p, int64_t r0, int64_t r1, int16_t* out, int64_t stride) {
  const __m256d scale = _mm256_set1_pd(p.quant.scale), zero = _mm256_set1_pd(p.quant.zero);
  const __m256d lo = _mm256_set1_pd(p.quant.lo), hi = _mm256_set1_pd(p.quant.hi);
  const __m128i readZero = _mm_set1_epi32(p.quant.readZero);
  for (int64_t r = r0; r < r1; ++r) {
    const float* x = p.x + r * p.k;
    int16_t* o = out + r * stride;
    int64_t k = 0;
    for (; k + 8 <= p.k; k += 8) {
      const __m256 v = _mm256_loadu_ps(x + k);
      const __m128i a = quantiseFour(_mm256_castps256_ps128(v), scale, zero, lo, hi, readZero);
      const __m128i b = quantiseFour(_mm256_extractf128_ps(v, 1), scale, zero, lo, hi, readZero);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + k), _mm_packs_epi32(a, b));
    }
    for (; k < p.k; ++k) o[k] = static_cast<int16_t>(quantiseValue(x[k], p.quant));
    for (; k < stride; ++k) o[k] = 0;
  }
}

// `pairs` pairs of one panel's depth, each column's zero point taken off, as int16.
SONVEXA_AVX2 void widenPanel(const int8_t* src, int64_t pairs, const int32_t* zero, int64_t cols, int16_t* out) {
  alignas(32) int16_t z[kPairBytes] = {};
  for (int64_t c = 0; c < cols; ++c) z[2 * c] = z[2 * c + 1] = static_cast<int16_t>(zero[c]);
  const __m256i z0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(z));
  const __m256i z1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(z + 16));
  for (int64_t j = 0; j < pairs; ++j) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + j * kPairBytes));
    const __m256i a = _mm256_sub_epi16(_mm256_cvtepi8_epi16(_mm256_castsi256_si128(v)), z0);
    const __m256i b = _mm256_sub_epi16(_mm256_cvtepi8_epi16(_mm256_extracti128_si256(v, 1)), z1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + j * kPairBytes), a);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + j * kPairBytes + 16), b);
  }
}

// acc[R][16] += x rows (ldx int16 apart) · the widened panel over `pairs` pairs.
template <int R>
SONVEXA_AVX2 void tile(const int16_t* x, int64_t ldx, const int16_t* w, int64_t pairs, int32_t* acc) {
  __m256i lo[R], hi[R];
  for (int r = 0; r < R; ++r) {
    lo[r] = _mm256_load_si256(reinterpret_cast<const __m256i*>(acc + r * kCols));
    hi[r] = _mm256_load_si256(reinterpret_cast<const __m256i*>(acc + r * kCols + 8));
  }
  const int16_t* xr[R];
  for (int r = 0; r < R; ++r) xr[r] = x + r * ldx;
  for (int64_t j = 0; j < pairs; ++j) {
    const __m256i w0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(w + j * kPairBytes));
    const __m256i w1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(w + j * kPairBytes + 16));
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      int32_t pair;
      std::memcpy(&pair, xr[r] + 2 * j, sizeof pair);
      const __m256i b = _mm256_set1_epi32(pair);
      lo[r] = _mm256_add_epi32(lo[r], _mm256_madd_epi16(b, w0));
      hi[r] = _mm256_add_epi32(hi[r], _mm256_madd_epi16(b, w1));
    }
  }
  for (int r = 0; r < R; ++r) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(acc + r * kCols), lo[r]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(acc + r * kCols + 8), hi[r]);
  }
}

using TileFn = void (*)(const int16_t*, int64_t, const int16_t*, int64_t, int32_t*);
constexpr TileFn kTiles[kRows + 1] = {nullptr, tile<1>, tile<2>, tile<3>, tile<4>};

// Sums of one row and panel to the outputs: the same single rounding as the plain loops' fma.
SONVEXA_AVX2 void finishRow(const int32_t* acc, const float* scale, const float* bias, int64_t cols, float* y) {
  alignas(32) float s[kCols] = {}, b[kCols] = {}, out[kCols];
  std::memcpy(s, scale, static_cast<size_t>(cols) * sizeof(float));
  if (bias) std::memcpy(b, bias, static_cast<size_t>(cols) * sizeof(float));
  for (int h = 0; h < 2; ++h) {
    const __m256 a = _mm256_cvtepi32_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(acc + 8 * h)));
    _mm256_store_ps(out + 8 * h, _mm256_fmadd_ps(a, _mm256_load_ps(s + 8 * h), _mm256_load_ps(b + 8 * h)));
  }
  std::memcpy(y, out, static_cast<size_t>(cols) * sizeof(float));
}

struct Buffers {
  std::vector<int16_t> x;
};

SONVEXA_AVX2 void productPiece(const Int8Product& p, const int16_t* xq, int64_t stride, int64_t r0, int64_t r1, int64_t p0,
                               int64_t p1) {
  const int64_t pairs = pairsOf(p.k), rows = r1 - r0;
  thread_local std::vector<int16_t> widened;
  thread_local std::vector<int32_t> sums;
  widened.resize(static_cast<size_t>(kBlockPairs * kPairBytes) + 16);
  sums.resize(static_cast<size_t>((p1 - p0) * rows * kCols) + 8);
  // 32-byte aligned views for the aligned loads and stores.
  int16_t* w = widened.data() + ((32 - reinterpret_cast<uintptr_t>(widened.data()) % 32) % 32) / sizeof(int16_t);
  int32_t* acc = sums.data() + ((32 - reinterpret_cast<uintptr_t>(sums.data()) % 32) % 32) / sizeof(int32_t);
  for (int64_t j0 = 0; j0 < pairs; j0 += kBlockPairs) {
    const int64_t jn = std::min(kBlockPairs, pairs - j0);
    for (int64_t panel = p0; panel < p1; ++panel) {
      const int64_t c0 = panel * kCols, cols = std::min(kCols, p.n - c0);
      widenPanel(p.panels + (panel * pairs + j0) * kPairBytes, jn, p.wZero + c0, cols, w);
      int32_t* a = acc + (panel - p0) * rows * kCols;
      if (j0 == 0) std::memset(a, 0, static_cast<size_t>(rows * kCols) * sizeof(int32_t));
      for (int64_t t = 0; t < rows; t += kRows) {
        const int64_t rn = std::min(kRows, rows - t);
        kTiles[rn](xq + (r0 + t) * stride + 2 * j0, stride, w, jn, a + t * kCols);
      }
    }
  }
  for (int64_t panel = p0; panel < p1; ++panel) {
    const int64_t c0 = panel * kCols, cols = std::min(kCols, p.n - c0);
    const int32_t* a = acc + (panel - p0) * rows * kCols;
    for (int64_t r = 0; r < rows; ++r)
      finishRow(a + r * kCols, p.outScale + c0, p.bias ? p.bias + c0 : nullptr, cols, p.y + (r0 + r) * p.n + c0);
  }
}

}  // namespace

size_t int8PanelBytes(int64_t n, int64_t k) {
  return static_cast<size_t>((n + kCols - 1) / kCols) * static_cast<size_t>(pairsOf(k)) * kPairBytes;
}

void packInt8Panels(const int8_t* rows, int64_t n, int64_t k, int8_t* out) {
  const int64_t pairs = pairsOf(k);
  std::memset(out, 0, int8PanelBytes(n, k));
  for (int64_t r = 0; r < n; ++r) {
    int8_t* base = out + (r / kCols) * pairs * kPairBytes + (r % kCols) * 2;
    const int8_t* row = rows + r * k;
    for (int64_t j = 0; j < k; ++j) base[(j / 2) * kPairBytes + (j & 1)] = row[j];
  }
}

bool int8ProductAvx2Available() {
  static const bool yes = cpuHasAvx2Kernels();
  return yes;
}

void int8ProductReference(const Int8Product& p) {
  const int64_t pairs = pairsOf(p.k);
  std::vector<int32_t> xq(static_cast<size_t>(p.k));
  for (int64_t m = 0; m < p.m; ++m) {
    for (int64_t k = 0; k < p.k; ++k) xq[static_cast<size_t>(k)] = quantiseValue(p.x[m * p.k + k], p.quant);
    for (int64_t n = 0; n < p.n; ++n) {
      int32_t sum = 0;
      for (int64_t k = 0; k < p.k; ++k) sum += xq[static_cast<size_t>(k)] * (panelValue(p.panels, pairs, n, k) - p.wZero[n]);
      p.y[m * p.n + n] = std::fma(static_cast<float>(sum), p.outScale[n], p.bias ? p.bias[n] : 0.0f);
    }
  }
}

void int8Product(const Int8Product& p, int threads) {
  if (p.m <= 0 || p.n <= 0) return;
  if (!int8ProductAvx2Available()) {
    int8ProductReference(p);
    return;
  }
  const int64_t stride = 2 * pairsOf(p.k);
  thread_local Buffers buffers;
  buffers.x.resize(static_cast<size_t>(p.m * stride) + 16);
  int16_t* xq = buffers.x.data();
  const int64_t work = p.m * p.n * std::max<int64_t>(p.k, 1);
  const int t = work < (int64_t{1} << 18) ? 1 : threads;
  const int64_t rowGrain = std::max<int64_t>(1, (int64_t{1} << 14) / std::max<int64_t>(p.k, 1));
  parallelFor(p.m, rowGrain, t, [&](int64_t r0, int64_t r1) { quantiseRowsAvx2(p, r0, r1, xq, stride); });
  const int64_t panels = (p.n + kCols - 1) / kCols;
  const int64_t rowPieces = (p.m + kPieceRows - 1) / kPieceRows;
  // Enough pieces of panels that every thread gets about two, but no more than kPiecePanels each.
  const int64_t perPiece = std::clamp<int64_t>(panels * rowPieces / std::max(1, 2 * t), 1, kPiecePanels);
  const int64_t panelPieces = (panels + perPiece - 1) / perPiece;
  parallelFor(rowPieces * panelPieces, 1, t, [&](int64_t b, int64_t e) {
    for (int64_t i = b; i < e; ++i) {
      const int64_t rp = i / panelPieces, pp = i % panelPieces;
      productPiece(p, xq, stride, rp * kPieceRows, std::min(p.m, (rp + 1) * kPieceRows), pp * perPiece,
                   std::min(panels, (pp + 1) * perPiece));
    }
  });
}

static_assert(kRows * 2 + 4 <= 16, "a tile's registers fit AVX2's sixteen");

}  // namespace sonvexa::runtime
