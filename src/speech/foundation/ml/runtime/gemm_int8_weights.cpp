// Products by int8 weight rows with fp32 x (the graph dequantises the weights only): int8 panels
// packed a block at a time by the thread that multiplies them, widened in the registers.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "speech/foundation/avx2_transpose.h"
#include "speech/foundation/ml/runtime/cpu_features.h"
#include "speech/foundation/ml/runtime/gemm.h"
#include "speech/foundation/ml/runtime/gemm_int8.h"
#include "speech/foundation/ml/runtime/internal/aligned_scratch.h"
#include "speech/foundation/ml/runtime/internal/fetch_hint.h"
#include "speech/foundation/ml/runtime/thread_pool.h"

namespace sonvexa::runtime {
namespace {

#define SONVEXA_AVX2 __attribute__((target("avx2,fma")))
#define SONVEXA_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx2,fma")))

// A 6 x 16 tile: twelve fp32 sums, the step's sixteen weights widened into two vectors, one
// broadcast of x. The widening (two sign extensions, two conversions) takes other units than
// the twelve multiply-adds it feeds: on one thread this tile ran as fast as the fp32 product's
// on fp32 panels, and widening each block into fp32 panels first ran no faster.
constexpr int64_t kWRows = 6;
// Depth of a block: its int8 panels (8 KB each) stay in L1 and L2, and the block of x's rows
// (kWMc rows of kWKc floats, up to 288 KB) in L2 while every panel of the block passes them.
constexpr int64_t kWKc = 512;
// Columns of a block, summed over the whole depth before the next ones start: their block of y
// (up to 72 KB) stays in L2 between blocks of depth.
constexpr int64_t kWNc = 128;
constexpr int64_t kWMc = 144;

// Sixteen rows of sixteen bytes turned into sixteen columns (r[j] then holds byte j of every
// row), in four rounds of interleaving: bytes, then pairs, quads and halves.
SONVEXA_AVX2 inline void transpose16x16Bytes(__m128i (&r)[16]) {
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
}

// Rows [c0, c0 + 16) of q (lanes past n zero), depths [k0, k0 + kc), as an int8 panel [kc][16].
SONVEXA_AVX2 void packWeightPanel(const int8_t* q, int64_t n, int64_t k, int64_t c0, int64_t k0, int64_t kc,
                                  int8_t* out) {
  const int64_t lanes = std::min(kInt8PanelCols, n - c0);
  int64_t kk = 0;
  for (; kk + 16 <= kc; kk += 16) {
    __m128i r[16];
    for (int64_t l = 0; l < 16; ++l)
      r[l] = l < lanes ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + (c0 + l) * k + k0 + kk))
                       : _mm_setzero_si128();
    transpose16x16Bytes(r);
    for (int64_t j = 0; j < 16; ++j)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (kk + j) * kInt8PanelCols), r[j]);
  }
  for (; kk < kc; ++kk)
    for (int64_t l = 0; l < kInt8PanelCols; ++l)
      out[kk * kInt8PanelCols + l] = l < lanes ? q[(c0 + l) * k + k0 + kk] : int8_t{0};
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
SONVEXA_AVX2 void weightTile(int64_t kc, const float* __restrict x, const int8_t* __restrict w, __m256 z0, __m256 z1,
                             float* y, int64_t ldy, bool first, int64_t mr, int64_t nr) {
  __m256 c00 = _mm256_setzero_ps(), c01 = c00, c10 = c00, c11 = c00, c20 = c00, c21 = c00;
  __m256 c30 = c00, c31 = c00, c40 = c00, c41 = c00, c50 = c00, c51 = c00;
#pragma GCC unroll 4
  for (int64_t p = 0; p < kc; ++p) {
    __m256 b0 = _mm256_cvtepi32_ps(
        _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + p * kInt8PanelCols))));
    __m256 b1 = _mm256_cvtepi32_ps(
        _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + p * kInt8PanelCols + 8))));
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

struct WeightsProduct {
  int64_t m, n, k;
  const float* xp;  // x as panels [k][6]
  const int8_t* q;
  const float* scale;
  const float* zero;  // null when every zero point is 0
  const float* bias;
  Activation act;
  float* y;
};

// The int8 rows of the block that comes next (rows [r0, r0 + rows), depths [k0, k0 + kc)),
// asked for into L2 a share at a time while the tiles of the block before run: packing reads
// sixteen rows' segments in a burst that the hardware does not see coming, and without the
// hints each block waited on memory.
struct RowsAhead {
  const int8_t* q = nullptr;
  int64_t k = 0, r0 = 0, rows = 0, k0 = 0, kc = 0;
  int64_t lines() const { return rows * ((kc + 63) / 64 + 1); }
  void ask(int64_t l0, int64_t l1) const {
    const int64_t perRow = (kc + 63) / 64 + 1;
    for (int64_t l = l0; l < l1; ++l) {
      const int64_t r = l / perRow, b = l % perRow;
      // Past the segment's whole lines, its last byte: a segment may start inside a line.
      const int64_t at = std::min(b * 64, kc - 1);
      fetchToL2(q + (r0 + r) * k + k0 + at);
    }
  }
};

// Output columns [j0, j1) (j0 a multiple of 16) of rows [i0, i1) (i0 a multiple of 6), over the
// whole depth: each block of columns and depth moved to int8 panels once, every tile of rows
// run past each panel, then each column's scale and bias.
template <bool kZero>
SONVEXA_AVX2 void weightsPiece(const WeightsProduct& p, int64_t j0, int64_t j1, int64_t i0, int64_t i1) {
  thread_local std::vector<int8_t> buffer;
  const int64_t kcMax = std::min(kWKc, p.k);
  int8_t* panels = alignedScratch(buffer, static_cast<size_t>(kWNc * kcMax));
  for (int64_t jc = j0; jc < j1; jc += kWNc) {
    const int64_t nc = std::min(kWNc, j1 - jc), lanes = std::min(nc, p.n - jc);
    const int64_t panelCount = (nc + kInt8PanelCols - 1) / kInt8PanelCols;
    for (int64_t c0 = 0; c0 < p.k; c0 += kWKc) {
      const int64_t kc = std::min(kWKc, p.k - c0);
      for (int64_t pn = 0; pn < panelCount; ++pn)
        packWeightPanel(p.q, p.n, p.k, jc + pn * kInt8PanelCols, c0, kc, panels + pn * kc * kInt8PanelCols);
      RowsAhead ahead;
      if (c0 + kc < p.k) ahead = {p.q, p.k, jc, lanes, c0 + kc, std::min(kWKc, p.k - c0 - kc)};
      else if (jc + kWNc < j1)
        ahead = {p.q, p.k, jc + kWNc, std::min({kWNc, j1 - jc - kWNc, p.n - jc - kWNc}), 0, std::min(kWKc, p.k)};
      const int64_t tiles = panelCount * ((i1 - i0 + kWRows - 1) / kWRows), asked = ahead.lines();
      int64_t t = 0;
      for (int64_t ic = i0; ic < i1; ic += kWMc) {
        const int64_t ie = std::min(i1, ic + kWMc);
        for (int64_t pn = 0; pn < panelCount; ++pn) {
          const int64_t col = jc + pn * kInt8PanelCols, nr = std::min(kInt8PanelCols, p.n - col);
          alignas(32) float z[kInt8PanelCols] = {};
          if (kZero) std::memcpy(z, p.zero + col, static_cast<size_t>(nr) * sizeof(float));
          const __m256 z0 = _mm256_load_ps(z), z1 = _mm256_load_ps(z + 8);
          const int8_t* panel = panels + pn * kc * kInt8PanelCols;
          for (int64_t i = ic; i < ie; i += kWRows, ++t) {
            if (asked) ahead.ask(t * asked / tiles, (t + 1) * asked / tiles);
            weightTile<kZero>(kc, p.xp + i * p.k + c0 * kWRows, panel, z0, z1, p.y + i * p.n + col, p.n, c0 == 0,
                              std::min(kWRows, p.m - i), nr);
          }
        }
      }
    }
    const int64_t c1 = std::min(p.n, jc + nc);
    for (int64_t i = i0; i < i1; ++i) {
      float* row = p.y + i * p.n;
      for (int64_t c = jc; c < c1; ++c) row[c] = std::fma(row[c], p.scale[c], p.bias ? p.bias[c] : 0.0f);
      if (p.act != Activation::None) activateInPlace(p.act, row + jc, c1 - jc);
    }
  }
}

void runWeightsPiece(const WeightsProduct& p, int64_t j0, int64_t j1, int64_t i0, int64_t i1) {
  if (p.zero) weightsPiece<true>(p, j0, j1, i0, i1);
  else weightsPiece<false>(p, j0, j1, i0, i1);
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
SONVEXA_AVX512 void weightTileWide(int64_t kc, const float* __restrict x, const int8_t* __restrict w0,
                                   const int8_t* __restrict w1, __m512 z0, __m512 z1, float* y, int64_t ldy, bool first,
                                   int64_t mr, int64_t nr) {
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

// Columns summed over the whole depth before the next ones start (an even number of panels):
// their block of y (up to 72 KB) stays in L2 between blocks of depth. All of a thread's columns
// at once sent y to the L3 and back on every block of depth.
constexpr int64_t kWGroup = 8;

// Columns [p0·16, p1·16) of y for all of x (p0 even): blocks of rows and depth, each pair of
// panels of the range moved to int8 panel form once per block and run past the block's tiles of
// rows, widened in the registers; then each column's scale and bias.
SONVEXA_AVX512 void weightsPieceWide(int64_t m, int64_t n, int64_t k, const float* xp, const int8_t* q,
                                     const float* scale, const float* zero, const float* bias, Activation act, float* y,
                                     int64_t p0, int64_t p1) {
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
          if (pn + 1 < panels) packWeightPanel(q, n, k, c0 + kInt8PanelCols, k0, kc, second);
          else std::memset(second, 0, static_cast<size_t>(kc * kInt8PanelCols));
          alignas(64) float z[2 * kInt8PanelCols] = {};
          if (zero) std::memcpy(z, zero + c0, static_cast<size_t>(nr) * sizeof(float));
          const __m512 z0 = _mm512_load_ps(z), z1 = _mm512_load_ps(z + kInt8PanelCols);
          for (int64_t i = i0; i < i1; i += kWRowsWide) {
            const float* x = xp + i * k + k0 * kWRowsWide;
            float* out = y + i * n + c0;
            if (zero)
              weightTileWide<true>(kc, x, panel, second, z0, z1, out, n, k0 == 0, std::min(kWRowsWide, m - i), nr);
            else weightTileWide<false>(kc, x, panel, second, z0, z1, out, n, k0 == 0, std::min(kWRowsWide, m - i), nr);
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

void int8WeightsProduct(int64_t m, int64_t n, int64_t k, const float* x, const int8_t* q, const float* scale,
                        const float* zero, const float* bias, Activation act, float* y, int threads) {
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
  const int t = m * n * k < (int64_t{1} << 20) ? 1 : threads;
  if (int8WeightsWide()) {
    const int64_t xPanels = (m + kWRowsWide - 1) / kWRowsWide, panels = (n + kInt8PanelCols - 1) / kInt8PanelCols;
    thread_local std::vector<float> packedX;
    float* xp = alignedScratch(packedX, static_cast<size_t>(xPanels * kWRowsWide * k));
    parallelFor(xPanels, std::max<int64_t>(1, 4096 / k), t,
                [&](int64_t b, int64_t e) { packRowsOfXWide(x, m, k, b, e, xp); });
    // Each thread's columns are packed once per block of rows and depth: pieces of whole pairs
    // of panels, a few per thread so that a late one shares out.
    const int64_t units = (panels + 1) / 2;
    const int64_t grain = std::max<int64_t>(1, units / std::max(1, 3 * t));
    parallelFor(units, grain, t, [&](int64_t b, int64_t e) {
      weightsPieceWide(m, n, k, xp, q, scale, anyZero ? zero : nullptr, bias, act, y, 2 * b, std::min(panels, 2 * e));
    });
    return;
  }
  const int64_t xPanels = (m + kWRows - 1) / kWRows, panels = (n + kInt8PanelCols - 1) / kInt8PanelCols;
  thread_local std::vector<float> packedX;
  float* xp = alignedScratch(packedX, static_cast<size_t>(xPanels * kWRows * k));
  parallelFor(xPanels, std::max<int64_t>(1, 4096 / k), t,
              [&](int64_t b, int64_t e) { packRowsOfX(x, m, k, b, e, xp); });
  const WeightsProduct p{m, n, k, xp, q, scale, anyZero ? zero : nullptr, bias, act, y};
  if (t <= 1) {
    runWeightsPiece(p, 0, n, 0, m);
    return;
  }
  // Split as the fp32 product splits: units of a block of columns by a tile of rows, the units
  // of one block next to each other, claimed in runs that shorten as the work runs out, so
  // that threads on slower cores take fewer and all finish together. A run that covers only
  // part of a block's rows packs the block for those rows alone (a sixteen-by-sixteen byte
  // transpose, little against the multiply-adds of even one tile). Whole panels handed out a
  // few per thread were too coarse: with 4096 columns, 26 pieces for eight threads left some
  // doing four while others did three.
  const int64_t blockPanels =
      std::clamp<int64_t>(panels * xPanels / (32 * static_cast<int64_t>(t)), 2, kWNc / kInt8PanelCols) / 2 * 2;
  const int64_t blocks = (panels + blockPanels - 1) / blockPanels;
  const int64_t units = blocks * xPanels;
  const int64_t shareOf = 2 * static_cast<int64_t>(t);
  std::atomic<int64_t> next{0};
  const auto runUnits = [&](int64_t u0, int64_t u1) {
    while (u0 < u1) {
      const int64_t block = u0 / xPanels, r0 = u0 % xPanels;
      const int64_t r1 = std::min(xPanels, r0 + (u1 - u0));
      runWeightsPiece(p, block * blockPanels * kInt8PanelCols, std::min(n, (block + 1) * blockPanels * kInt8PanelCols),
                      r0 * kWRows, std::min(m, r1 * kWRows));
      u0 += r1 - r0;
    }
  };
  parallelFor(t, 1, t, [&](int64_t, int64_t) {
    int64_t u0 = next.load(std::memory_order_relaxed);
    for (;;) {
      if (u0 >= units) return;
      const int64_t size = (units - u0 + shareOf - 1) / shareOf;
      const int64_t u1 = std::min(units, u0 + size);
      if (!next.compare_exchange_weak(u0, u1, std::memory_order_relaxed)) continue;
      runUnits(u0, u1);
      u0 = next.load(std::memory_order_relaxed);
    }
  });
}

}  // namespace sonvexa::runtime
