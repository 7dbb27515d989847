// Products by int8 weight rows with fp32 x (the graph dequantises the weights only): int8 panels
// packed a block at a time, widened in the registers.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "speech/foundation/internal/avx2_transpose.h"
#include "speech/foundation/ml/runtime/cpu_features.h"
#include "speech/foundation/ml/runtime/gemm.h"
#include "speech/foundation/ml/runtime/gemm_int8.h"
#include "speech/foundation/ml/runtime/internal/aligned_scratch.h"
#include "speech/foundation/ml/runtime/thread_pool.h"

namespace sonvexa::runtime {
namespace {

#define SONVEXA_AVX2 __attribute__((target("avx2,fma")))
#define SONVEXA_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx2,fma")))


// A 6 x 16 tile: twelve fp32 sums, the step's sixteen weights widened into two vectors, one
// broadcast of x. The widening (two sign extensions, two conversions) takes other units than
// the twelve multiply-adds it feeds.
constexpr int64_t kWRows = 6;
// Depth of a block: its int8 panel (8 KB) stays in L1, and the block of x's rows (kWMc rows of
// kWKc floats, up to 288 KB) in L2 while every panel of the thread's columns passes them.
constexpr int64_t kWKc = 512;
constexpr int64_t kWMc = 144;
// Columns summed over the whole depth before the next ones start (an even number of panels):
// their block of y (up to 72 KB) stays in L2 between blocks of depth. All of a thread's columns
// at once sent y to the L3 and back on every block of depth, and in the encoder under a loaded
// machine took a third longer than the fp32 product.
constexpr int64_t kWGroup = 8;

// Rows [c0, c0 + 16) of q (lanes past n zero), depths [k0, k0 + kc), as an int8 panel [kc][16].
// Sixteen by sixteen bytes are transposed in registers.
SONVEXA_AVX2 void packWeightPanel(const int8_t* q, int64_t n, int64_t k, int64_t c0, int64_t k0, int64_t kc, int8_t* out) {
  const int64_t lanes = std::min(kInt8PanelCols, n - c0);
  int64_t kk = 0;
  for (; kk + 16 <= kc; kk += 16) {
    __m128i r[16];
    for (int64_t l = 0; l < 16; ++l)
      r[l] = l < lanes ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + (c0 + l) * k + k0 + kk)) : _mm_setzero_si128();
    // Four rounds of interleaving: bytes, then pairs, quads and halves.
    __m128i t[16];
    for (int64_t i = 0; i < 8; ++i) {
      t[i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
      t[i + 8] = _mm_unpackhi_epi8(r[2 * i], r[2 * i + 1]);
    }
    for (int64_t h = 0; h < 2; ++h)
      for (int64_t i = 0; i < 4; ++i) {
        r[8 * h + i] = _mm_unpacklo_epi16(t[8 * h + 2 * i], t[8 * h + 2 * i + 1]);
        r[8 * h + i + 4] = _mm_unpackhi_epi16(t[8 * h + 2 * i], t[8 * h + 2 * i + 1]);
      }
    for (int64_t g = 0; g < 4; ++g)
      for (int64_t i = 0; i < 2; ++i) {
        t[4 * g + i] = _mm_unpacklo_epi32(r[4 * g + 2 * i], r[4 * g + 2 * i + 1]);
        t[4 * g + i + 2] = _mm_unpackhi_epi32(r[4 * g + 2 * i], r[4 * g + 2 * i + 1]);
      }
    for (int64_t g = 0; g < 8; ++g) {
      r[2 * g] = _mm_unpacklo_epi64(t[2 * g], t[2 * g + 1]);
      r[2 * g + 1] = _mm_unpackhi_epi64(t[2 * g], t[2 * g + 1]);
    }
    // r[j] now holds depth kk + j across the 16 lanes.
    for (int64_t j = 0; j < 16; ++j) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (kk + j) * kInt8PanelCols), r[j]);
  }
  for (; kk < kc; ++kk)
    for (int64_t l = 0; l < kInt8PanelCols; ++l) out[kk * kInt8PanelCols + l] = l < lanes ? q[(c0 + l) * k + k0 + kk] : int8_t{0};
}

// x rows [6p, 6p + 6) as panels [k][6] (rows past m zero). Eight depths at a time go through an
// 8 x 8 transpose in registers (two rows of zeros); each column is stored whole and the next one
// overwrites its last two values, so the last depth of a panel is always written by the plain
// loop (a store past it would reach the next panel, perhaps another thread's).
SONVEXA_AVX2 void packRowsOfX(const float* x, int64_t m, int64_t k, int64_t p0, int64_t p1, float* out) {
  for (int64_t p = p0; p < p1; ++p) {
    float* o = out + p * kWRows * k;
    const int64_t valid = std::min(kWRows, m - p * kWRows);
    const float* rows = x + p * kWRows * k;
    int64_t kk = 0;
    for (; kk + 8 < k; kk += 8) {
      __m256 v[8];
      for (int64_t r = 0; r < 8; ++r) v[r] = r < valid ? _mm256_loadu_ps(rows + r * k + kk) : _mm256_setzero_ps();
      internal::transpose8x8(v);
      for (int64_t t = 0; t < 8; ++t) _mm256_storeu_ps(o + (kk + t) * kWRows, v[t]);
    }
    for (; kk < k; ++kk)
      for (int64_t r = 0; r < kWRows; ++r) o[kk * kWRows + r] = r < valid ? rows[r * k + kk] : 0.0f;
  }
}

// y tile [mr, nr] (+)= x panel [kc][6] · int8 panel [kc][16] widened (less the zero points).
template <bool kZero>
SONVEXA_AVX2 void weightTile(int64_t kc, const float* __restrict x, const int8_t* __restrict w, __m256 z0, __m256 z1, float* y,
                             int64_t ldy, bool first, int64_t mr, int64_t nr) {
  __m256 c00 = _mm256_setzero_ps(), c01 = c00, c10 = c00, c11 = c00, c20 = c00, c21 = c00;
  __m256 c30 = c00, c31 = c00, c40 = c00, c41 = c00, c50 = c00, c51 = c00;
#pragma GCC unroll 4
  for (int64_t p = 0; p < kc; ++p) {
    __m256 b0 = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + p * kInt8PanelCols))));
    __m256 b1 = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + p * kInt8PanelCols + 8))));
    if constexpr (kZero) {
      b0 = _mm256_sub_ps(b0, z0);
      b1 = _mm256_sub_ps(b1, z1);
    }
    const float* xp = x + p * kWRows;
    __m256 a = _mm256_broadcast_ss(xp);
    c00 = _mm256_fmadd_ps(a, b0, c00);
    c01 = _mm256_fmadd_ps(a, b1, c01);
    a = _mm256_broadcast_ss(xp + 1);
    c10 = _mm256_fmadd_ps(a, b0, c10);
    c11 = _mm256_fmadd_ps(a, b1, c11);
    a = _mm256_broadcast_ss(xp + 2);
    c20 = _mm256_fmadd_ps(a, b0, c20);
    c21 = _mm256_fmadd_ps(a, b1, c21);
    a = _mm256_broadcast_ss(xp + 3);
    c30 = _mm256_fmadd_ps(a, b0, c30);
    c31 = _mm256_fmadd_ps(a, b1, c31);
    a = _mm256_broadcast_ss(xp + 4);
    c40 = _mm256_fmadd_ps(a, b0, c40);
    c41 = _mm256_fmadd_ps(a, b1, c41);
    a = _mm256_broadcast_ss(xp + 5);
    c50 = _mm256_fmadd_ps(a, b0, c50);
    c51 = _mm256_fmadd_ps(a, b1, c51);
  }
  const __m256 acc[kWRows][2] = {{c00, c01}, {c10, c11}, {c20, c21}, {c30, c31}, {c40, c41}, {c50, c51}};
  for (int64_t r = 0; r < mr; ++r) {
    float* row = y + r * ldy;
    if (nr == kInt8PanelCols) {
      _mm256_storeu_ps(row, first ? acc[r][0] : _mm256_add_ps(acc[r][0], _mm256_loadu_ps(row)));
      _mm256_storeu_ps(row + 8, first ? acc[r][1] : _mm256_add_ps(acc[r][1], _mm256_loadu_ps(row + 8)));
      continue;
    }
    alignas(32) float t[kInt8PanelCols];
    _mm256_store_ps(t, acc[r][0]);
    _mm256_store_ps(t + 8, acc[r][1]);
    for (int64_t j = 0; j < nr; ++j) row[j] = first ? t[j] : row[j] + t[j];
  }
}

// Columns [p0·16, p1·16) of y for all of x: blocks of rows and depth, each panel of the range
// moved to int8 panel form once per block and run past the block's tiles of rows; then each
// column's scale and bias.
SONVEXA_AVX2 void weightsPiece(int64_t m, int64_t n, int64_t k, const float* xp, const int8_t* q, const float* scale, const float* zero,
                               const float* bias, Activation act, float* y, int64_t p0, int64_t p1) {
  thread_local std::vector<int8_t> buffer;
  int8_t* panel = alignedScratch(buffer, static_cast<size_t>(kWKc * kInt8PanelCols));
  for (int64_t i0 = 0; i0 < m; i0 += kWMc) {
    const int64_t i1 = std::min(m, i0 + kWMc);
    for (int64_t g0 = p0; g0 < p1; g0 += kWGroup)
    for (int64_t k0 = 0; k0 < k; k0 += kWKc) {
      const int64_t kc = std::min(kWKc, k - k0);
      for (int64_t pn = g0; pn < std::min(p1, g0 + kWGroup); ++pn) {
        const int64_t c0 = pn * kInt8PanelCols, nr = std::min(kInt8PanelCols, n - c0);
        packWeightPanel(q, n, k, c0, k0, kc, panel);
        alignas(32) float z[kInt8PanelCols] = {};
        if (zero) std::memcpy(z, zero + c0, static_cast<size_t>(nr) * sizeof(float));
        const __m256 z0 = _mm256_load_ps(z), z1 = _mm256_load_ps(z + 8);
        for (int64_t i = i0; i < i1; i += kWRows) {
          const float* x = xp + i * k + k0 * kWRows;
          float* out = y + i * n + c0;
          if (zero)
            weightTile<true>(kc, x, panel, z0, z1, out, n, k0 == 0, std::min(kWRows, m - i), nr);
          else
            weightTile<false>(kc, x, panel, z0, z1, out, n, k0 == 0, std::min(kWRows, m - i), nr);
        }
      }
    }
    // The block's sums to outputs: scale·sum + bias, one rounding, as a dequantised weight's
    // products would have had the scale inside.
    const int64_t c1 = std::min(n, p1 * kInt8PanelCols);
    for (int64_t i = i0; i < i1; ++i) {
      float* row = y + i * n;
      for (int64_t c = p0 * kInt8PanelCols; c < c1; ++c) row[c] = std::fma(row[c], scale[c], bias ? bias[c] : 0.0f);
      if (act != Activation::None) activateInPlace(act, row + p0 * kInt8PanelCols, c1 - p0 * kInt8PanelCols);
    }
  }
}

// The AVX-512 forms: 12 x 32 tiles (two panels side by side, 24 sums in zmm registers), x as
// panels [k][12], the weights widened sixteen at a time.
constexpr int64_t kWRowsWide = 12;
// Depth of a wide block: two int8 panels (8 KB) and the x panel (12 KB) in L1; at 512 the
// 4096-deep products ran a tenth slower.
constexpr int64_t kWKcWide = 256;

SONVEXA_AVX512 void packRowsOfXWide(const float* x, int64_t m, int64_t k, int64_t p0, int64_t p1, float* out) {
  for (int64_t p = p0; p < p1; ++p) {
    float* o = out + p * kWRowsWide * k;
    const int64_t valid = std::min(kWRowsWide, m - p * kWRowsWide);
    const float* rows = x + p * kWRowsWide * k;
    int64_t kk = 0;
    // As packRowsOfX: columns stored whole, the next overwriting the spill, the last depth by
    // the plain loop.
    for (; kk + 8 < k; kk += 8) {
      __m256 a[8], b[8];
      for (int64_t r = 0; r < 8; ++r) {
        a[r] = r < valid ? _mm256_loadu_ps(rows + r * k + kk) : _mm256_setzero_ps();
        b[r] = r < 4 && r + 8 < valid ? _mm256_loadu_ps(rows + (r + 8) * k + kk) : _mm256_setzero_ps();
      }
      internal::transpose8x8(a);
      internal::transpose8x8(b);
      for (int64_t t = 0; t < 8; ++t) {
        _mm256_storeu_ps(o + (kk + t) * kWRowsWide, a[t]);
        _mm256_storeu_ps(o + (kk + t) * kWRowsWide + 8, b[t]);
      }
    }
    for (; kk < k; ++kk)
      for (int64_t r = 0; r < kWRowsWide; ++r) o[kk * kWRowsWide + r] = r < valid ? rows[r * k + kk] : 0.0f;
  }
}

// Written with all-lanes masks: GCC 12's plain forms start from an undefined vector that its
// uninitialised-use warning flags; the instructions are the same.
SONVEXA_AVX512 inline __m512 widenSixteen(const int8_t* w) {
  const __m512i v = _mm512_maskz_cvtepi8_epi32(__mmask16{0xFFFF}, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
  return _mm512_mask_cvtepi32_ps(_mm512_setzero_ps(), __mmask16{0xFFFF}, v);
}

// y tile [mr, nr] (nr <= 32) (+)= x panel [kc][12] · two int8 panels [kc][16] widened (less the
// zero points); w1 holds the second panel's block (zeros past n).
template <bool kZero>
SONVEXA_AVX512 void weightTileWide(int64_t kc, const float* __restrict x, const int8_t* __restrict w0, const int8_t* __restrict w1,
                                 __m512 z0, __m512 z1, float* y, int64_t ldy, bool first, int64_t mr, int64_t nr) {
  __m512 c[kWRowsWide][2];
#pragma GCC unroll 12
  for (int r = 0; r < kWRowsWide; ++r) c[r][0] = c[r][1] = _mm512_setzero_ps();
#pragma GCC unroll 2
  for (int64_t p = 0; p < kc; ++p) {
    __m512 b0 = widenSixteen(w0 + p * kInt8PanelCols), b1 = widenSixteen(w1 + p * kInt8PanelCols);
    if constexpr (kZero) {
      b0 = _mm512_sub_ps(b0, z0);
      b1 = _mm512_sub_ps(b1, z1);
    }
    const float* xp = x + p * kWRowsWide;
#pragma GCC unroll 12
    for (int r = 0; r < kWRowsWide; ++r) {
      const __m512 a = _mm512_set1_ps(xp[r]);
      c[r][0] = _mm512_fmadd_ps(a, b0, c[r][0]);
      c[r][1] = _mm512_fmadd_ps(a, b1, c[r][1]);
    }
  }
  const __mmask16 m0 = static_cast<__mmask16>(nr >= 16 ? 0xFFFF : (1u << nr) - 1);
  const __mmask16 m1 = static_cast<__mmask16>(nr >= 32 ? 0xFFFF : nr <= 16 ? 0 : (1u << (nr - 16)) - 1);
#pragma GCC unroll 12
  for (int r = 0; r < kWRowsWide; ++r) {
    if (r >= mr) break;
    float* row = y + r * ldy;
    const __m512 s0 = first ? c[r][0] : _mm512_add_ps(c[r][0], _mm512_maskz_loadu_ps(m0, row));
    const __m512 s1 = first ? c[r][1] : _mm512_add_ps(c[r][1], _mm512_maskz_loadu_ps(m1, row + 16));
    _mm512_mask_storeu_ps(row, m0, s0);
    _mm512_mask_storeu_ps(row + 16, m1, s1);
  }
}

// weightsPiece with the wide tiles: panels [p0, p1) two at a time (p0 even).
SONVEXA_AVX512 void weightsPieceWide(int64_t m, int64_t n, int64_t k, const float* xp, const int8_t* q, const float* scale, const float* zero,
                                   const float* bias, Activation act, float* y, int64_t p0, int64_t p1) {
  thread_local std::vector<int8_t> buffer;
  int8_t* panel = alignedScratch(buffer, static_cast<size_t>(2 * kWKcWide * kInt8PanelCols));
  const int64_t panels = (n + kInt8PanelCols - 1) / kInt8PanelCols;
  for (int64_t i0 = 0; i0 < m; i0 += kWMc) {
    const int64_t i1 = std::min(m, i0 + kWMc);
    for (int64_t g0 = p0; g0 < p1; g0 += kWGroup)
    for (int64_t k0 = 0; k0 < k; k0 += kWKcWide) {
      const int64_t kc = std::min(kWKcWide, k - k0);
      for (int64_t pn = g0; pn < std::min(p1, g0 + kWGroup); pn += 2) {
        const int64_t c0 = pn * kInt8PanelCols, nr = std::min(2 * kInt8PanelCols, n - c0);
        int8_t* second = panel + kc * kInt8PanelCols;
        packWeightPanel(q, n, k, c0, k0, kc, panel);
        if (pn + 1 < panels)
          packWeightPanel(q, n, k, c0 + kInt8PanelCols, k0, kc, second);
        else
          std::memset(second, 0, static_cast<size_t>(kc * kInt8PanelCols));
        alignas(64) float z[2 * kInt8PanelCols] = {};
        if (zero) std::memcpy(z, zero + c0, static_cast<size_t>(nr) * sizeof(float));
        const __m512 z0 = _mm512_load_ps(z), z1 = _mm512_load_ps(z + kInt8PanelCols);
        for (int64_t i = i0; i < i1; i += kWRowsWide) {
          const float* x = xp + i * k + k0 * kWRowsWide;
          float* out = y + i * n + c0;
          if (zero)
            weightTileWide<true>(kc, x, panel, second, z0, z1, out, n, k0 == 0, std::min(kWRowsWide, m - i), nr);
          else
            weightTileWide<false>(kc, x, panel, second, z0, z1, out, n, k0 == 0, std::min(kWRowsWide, m - i), nr);
        }
      }
    }
    const int64_t c1 = std::min(n, p1 * kInt8PanelCols);
    for (int64_t i = i0; i < i1; ++i) {
      float* row = y + i * n;
      for (int64_t c = p0 * kInt8PanelCols; c < c1; ++c) row[c] = std::fma(row[c], scale[c], bias ? bias[c] : 0.0f);
      if (act != Activation::None) activateInPlace(act, row + p0 * kInt8PanelCols, c1 - p0 * kInt8PanelCols);
    }
  }
}

bool int8WeightsWide() {
  static const bool yes = cpuHasAvx512Kernels();
  return yes && forcedInt8Kernels() == Int8Kernels::Best;
}

}  // namespace

void int8WeightsProduct(int64_t m, int64_t n, int64_t k, const float* x, const int8_t* q, const float* scale, const float* zero,
                        const float* bias, Activation act, float* y, int threads) {
  if (m <= 0 || n <= 0) return;
  if (k <= 0) {
    for (int64_t i = 0; i < m; ++i) {
      for (int64_t c = 0; c < n; ++c) y[i * n + c] = bias ? bias[c] : 0.0f;
      activateInPlace(act, y + i * n, n);
    }
    return;
  }
  bool anyZero = false;
  for (int64_t c = 0; zero && c < n && !anyZero; ++c) anyZero = zero[c] != 0.0f;
  const bool wide = int8WeightsWide();
  const int64_t height = wide ? kWRowsWide : kWRows;
  const int64_t xPanels = (m + height - 1) / height, panels = (n + kInt8PanelCols - 1) / kInt8PanelCols;
  const int t = m * n * k < (int64_t{1} << 20) ? 1 : threads;
  thread_local std::vector<float> packedX;
  float* xp = alignedScratch(packedX, static_cast<size_t>(xPanels * height * k));
  parallelFor(xPanels, std::max<int64_t>(1, 4096 / k), t, [&](int64_t b, int64_t e) {
    if (wide)
      packRowsOfXWide(x, m, k, b, e, xp);
    else
      packRowsOfX(x, m, k, b, e, xp);
  });
  // Each thread's columns are packed once per block of rows and depth: pieces of whole panels
  // (pairs on the wide path), a few per thread so that a late one shares out.
  const int64_t units = wide ? (panels + 1) / 2 : panels;
  const int64_t grain = std::max<int64_t>(1, units / std::max(1, 3 * t));
  parallelFor(units, grain, t, [&](int64_t b, int64_t e) {
    if (wide)
      weightsPieceWide(m, n, k, xp, q, scale, anyZero ? zero : nullptr, bias, act, y, 2 * b, std::min(panels, 2 * e));
    else
      weightsPiece(m, n, k, xp, q, scale, anyZero ? zero : nullptr, bias, act, y, b, e);
  });
}

}  // namespace sonvexa::runtime
