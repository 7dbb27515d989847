// Convolutions: unfolded into products, depthwise, 1-D with few channels, and transposed.

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "speech/foundation/ml/runtime/cpu_features.h"
#include "speech/foundation/ml/runtime/gemm.h"
#include "speech/foundation/ml/runtime/gemm_int8.h"
#include "speech/foundation/ml/runtime/internal/optimised_kernels.h"
#include "speech/foundation/ml/runtime/tensor.h"
#include "speech/foundation/ml/runtime/thread_pool.h"

namespace sonvexa::runtime::optimised {

namespace {

// A convolution's product, C = A·B with A its weight [m, k] and B its unfolded input [k, n], in
// blocks of rows and columns handed out together. Column blocks alone left a trunk's 589
// frames (37 panels) as five 128-column blocks: three of eight threads idle on every layer.
// Each block packs its own columns of B, so row blocks are kept at a few dozen rows at least.
// Every value of C is summed in the same order whatever its block, so the split never changes
// a result.
constexpr int64_t kConvRowUnit = 12;  // whole row tiles of both micro-kernels (6 and 12 rows)

// How convGemm cuts C: rows × columns blocks, or {1, 1} when it runs on one thread.
struct ConvBlocks {
  int64_t rows = 1, columns = 1;
  bool parallel = false;
  bool byThread = false;  // column ranges dealt by thread number (see convGemm)
};
ConvBlocks convBlocks(int64_t m, int64_t n, int64_t k, int threads) {
  if (threads <= 1 || m * n * k < kParallelGemmWork) return {};
  const int64_t panels = (n + 15) / 16, rowUnits = (m + kConvRowUnit - 1) / kConvRowUnit;
  const int64_t columnBlocks = std::min<int64_t>(panels, std::max<int64_t>((panels + 7) / 8, threads));
  const int64_t wanted = int64_t{4} * threads;
  const int64_t rowBlocks =
      std::clamp<int64_t>((wanted + columnBlocks - 1) / columnBlocks, 1, std::max<int64_t>(1, rowUnits / 4));
  // Few channels (2-D or strided ones; 1-D ones with stride 1 run as directConv): their column
  // ranges are dealt by thread number (see convGemm). Wider products (a subsampler's 256
  // channels) keep blocks claimed in turn, whose unfolded columns the product packs a block of
  // depth at a time.
  if (rowBlocks == 1 && m <= 2 * kConvRowUnit) {
    if (panels < threads) return {};
    return {1, columnBlocks, true, true};
  }
  return {rowBlocks, columnBlocks, true};
}

// `columns(j0, j1, ld)` gives B's columns [j0, j1) and sets `ld` to the distance between its
// rows; it is called by the thread that multiplies them, once per block. In column blocks
// alone it may give them as denseGemmPanels' panels instead, and set `ld` to 0.
// prepare(i0, i1, j0, j1, at, ld) and finish(…) see the block's values at `at`, rows ld apart:
// in C itself, or in the thread's own copy of the block that goes to C once finished.
template <class Columns, class Prepare, class Finish>
void convGemm(int64_t m, int64_t n, int64_t k, const float* a, const Columns& columns, float* c, bool accumulate,
              int threads, const Prepare& prepare, const Finish& finish) {
  if (m == 0 || n == 0) return;
  const auto inC = [&](const auto& f) {
    return [&f, c, n](int64_t i0, int64_t i1, int64_t j0, int64_t j1) { f(i0, i1, j0, j1, c + i0 * n + j0, n); };
  };
  const ConvBlocks blocks = convBlocks(m, n, k, threads);
  if (!blocks.parallel) {
    int64_t ld = n;
    const float* b = columns(0, n, ld);
    splitGemm(m, n, k, a, k, false, b, ld, false, c, n, accumulate, 1, inC(prepare), inC(finish));
    return;
  }
  const int64_t panels = (n + 15) / 16, rowUnits = (m + kConvRowUnit - 1) / kConvRowUnit;
  const int64_t rowBlocks = blocks.rows, columnBlocks = blocks.columns;
  // Block b of `count` over `units` units, as even as whole units allow.
  const auto cut = [](int64_t units, int64_t count, int64_t b) { return units * b / count; };
  if (blocks.byThread) {
    // Column blocks only (few output channels, a stack of them layer after layer): each thread
    // starts on the same stretch of columns every call, so a layer reads the columns the layer
    // before wrote on that core. Claimed in turn, each block's input (and the result it
    // overwrote) came from another core's cache, and two threads ran no faster than one. A
    // stretch goes a few panels at a time, and a thread that is done takes the back half of
    // the largest one not yet started: on a busy machine one core ran the same blocks 1.7
    // times slower than another, and equal shares waited for it.
    //
    // Each block is made in the thread's own copy and goes to C in one pass: C's rows (1000
    // positions) start in the middle of a cache line every other row, so the lines where two
    // threads' blocks meet were written by both, and bounced between their cores on every
    // pass over the block (the bias, the product's sums, the activation, a residual).
    const int64_t chunk = std::max<int64_t>(1, panels / (int64_t{3} * threads));
    parallelThreadRanges(
        panels, threads, [&](int64_t p0, int64_t p1) { return std::min(p1, p0 + chunk); },
        [&](int64_t p0, int64_t p1) {
          const int64_t j0 = p0 * 16, j1 = std::min(n, p1 * 16), width = j1 - j0, ldt = (p1 - p0) * 16;
          thread_local std::vector<float> own;
          if (own.size() < static_cast<size_t>(m * ldt)) own.resize(static_cast<size_t>(m * ldt));
          float* const tile = own.data();
          prepare(0, m, j0, j1, tile, ldt);
          int64_t ld = n;
          const float* b = columns(j0, j1, ld);
          // ld 0: the columns came packed as the product's panels.
          if (ld == 0) denseGemmPanels(m, width, k, a, k, b, tile, ldt, accumulate);
          else sgemm(m, width, k, a, k, false, b, ld, false, tile, ldt, accumulate);
          finish(0, m, j0, j1, tile, ldt);
          for (int64_t i = 0; i < m; ++i) std::memcpy(c + i * n + j0, tile + i * ldt, static_cast<size_t>(width) * 4);
        });
    return;
  }
  parallelFor(rowBlocks * columnBlocks, 1, threads, [&](int64_t p0, int64_t p1) {
    for (int64_t piece = p0; piece < p1; ++piece) {
      const int64_t rb = piece / columnBlocks, cb = piece % columnBlocks;
      const int64_t i0 = std::min(m, cut(rowUnits, rowBlocks, rb) * kConvRowUnit);
      const int64_t i1 = std::min(m, cut(rowUnits, rowBlocks, rb + 1) * kConvRowUnit);
      const int64_t j0 = std::min(n, cut(panels, columnBlocks, cb) * 16);
      const int64_t j1 = std::min(n, cut(panels, columnBlocks, cb + 1) * 16);
      if (i0 == i1 || j0 == j1) continue;
      prepare(i0, i1, j0, j1, c + i0 * n + j0, n);
      int64_t ld = n;
      const float* b = columns(j0, j1, ld);
      sgemm(i1 - i0, j1 - j0, k, a + i0 * k, k, false, b, ld, false, c + i0 * n + j0, n, accumulate);
      finish(i0, i1, j0, j1, c + i0 * n + j0, n);
    }
  });
}

// One output channel of a depthwise convolution. With a stride, each input row is first split
// into its phases (elements s·i + r for r < s), so that every tap walks one phase with unit
// stride and the loops vectorise. Built twice, for AVX2 and for the baseline.
[[gnu::always_inline]] inline void depthwiseChannelBody(const ConvGeometry& g, const float* x, const float* w,
                                                        const float* bias, float* y, int64_t nb, int64_t co,
                                                        float* phases) {
  const int64_t mult = g.cout / g.cin;  // output channels per input channel
  const int64_t ci = co / mult;
  const float* xc = x + (nb * g.cin + ci) * g.inH * g.inW;
  const float* wc = w + co * g.kH * g.kW;
  float* yc = y + (nb * g.cout + co) * g.outH * g.outW;
  const float b = bias ? bias[co] : 0.0f;
  const int64_t s = g.strideW, phaseLen = (g.inW + s - 1) / s;
  for (int64_t oh = 0; oh < g.outH; ++oh) {
    float* yr = yc + oh * g.outW;
    for (int64_t ow = 0; ow < g.outW; ++ow) yr[ow] = b;
    for (int64_t kh = 0; kh < g.kH; ++kh) {
      const int64_t ih = oh * g.strideH + kh * g.dilH - g.padTop;
      if (ih < 0 || ih >= g.inH) continue;
      const float* xr = xc + ih * g.inW;
      for (int64_t r = 0; s > 1 && r < s; ++r)
        for (int64_t i = 0; i * s + r < g.inW; ++i) phases[r * phaseLen + i] = xr[i * s + r];
      for (int64_t kw = 0; kw < g.kW; ++kw) {
        const float wv = wc[kh * g.kW + kw];
        const int64_t off = kw * g.dilW - g.padLeft;
        // Output range whose input index stays inside the row.
        int64_t lo = off >= 0 ? 0 : (-off + s - 1) / s;
        int64_t hi = g.inW - off <= 0 ? 0 : (g.inW - off - 1) / s + 1;
        hi = std::min(hi, g.outW);
        if (lo >= hi) continue;
        if (s == 1) {
          for (int64_t ow = lo; ow < hi; ++ow) yr[ow] += wv * xr[ow + off];
        } else {
          // Input s·ow + off is phase (off mod s), element ow + floor(off / s).
          const int64_t r = ((off % s) + s) % s, shift = (off - r) / s;
          const float* ph = phases + r * phaseLen + shift;
          for (int64_t ow = lo; ow < hi; ++ow) yr[ow] += wv * ph[ow];
        }
      }
    }
  }
}

void depthwiseChannel(const ConvGeometry& g, const float* x, const float* w, const float* bias, float* y, int64_t nb,
                      int64_t co, float* phases) {
  depthwiseChannelBody(g, x, w, bias, y, nb, co, phases);
}

__attribute__((target("avx2,fma"))) void depthwiseChannelAvx2(const ConvGeometry& g, const float* x, const float* w,
                                                              const float* bias, float* y, int64_t nb, int64_t co,
                                                              float* phases) {
  depthwiseChannelBody(g, x, w, bias, y, nb, co, phases);
}

// Depthwise 2-D convolutions with short rows (a subsampler's 40 and 20 columns) spend most of
// the per-row loops above on loop overheads. Instead each input channel is split once into its
// stride phases, zero-padded planes Q[rh][rw] with Q[rh][rw][i][j] = x[i·sH + rh][j·sW + rw], all
// of one row length L. Tap (kh, kw) then reads, for output (oh, ow), element (oh + dh)·L + ow + dw
// of one plane: with the output laid out L wide too, a tap is one long multiply-add over a block
// of output rows, and the extra L − outW columns of each row are dropped when copied out.
struct PhasePlanes {
  int64_t dhMin = 0, dwMin = 0, rows = 0, L = 0, planeSize = 0;
  std::vector<int64_t> tapPlane, tapOffset;  // per tap (kh·kW + kw)
};

// Rows a multiple of `align` values apart, when given.
PhasePlanes phasePlanes(const ConvGeometry& g, int64_t align = 1) {
  PhasePlanes p;
  const auto floorDiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  int64_t dhMax = 0, dwMax = 0;
  for (int64_t kh = 0; kh < g.kH; ++kh) {
    const int64_t dh = floorDiv(kh * g.dilH - g.padTop, g.strideH);
    p.dhMin = kh == 0 ? dh : std::min(p.dhMin, dh);
    dhMax = kh == 0 ? dh : std::max(dhMax, dh);
  }
  for (int64_t kw = 0; kw < g.kW; ++kw) {
    const int64_t dw = floorDiv(kw * g.dilW - g.padLeft, g.strideW);
    p.dwMin = kw == 0 ? dw : std::min(p.dwMin, dw);
    dwMax = kw == 0 ? dw : std::max(dwMax, dw);
  }
  p.rows = g.outH + dhMax - p.dhMin;
  p.L = (g.outW + dwMax - p.dwMin + align - 1) / align * align;
  // Slack: the last row's extra columns, and a vector's reach past them, read past its end.
  p.planeSize = p.rows * p.L + p.L + 8;
  for (int64_t kh = 0; kh < g.kH; ++kh)
    for (int64_t kw = 0; kw < g.kW; ++kw) {
      const int64_t oh = kh * g.dilH - g.padTop, ow = kw * g.dilW - g.padLeft;
      const int64_t dh = floorDiv(oh, g.strideH), dw = floorDiv(ow, g.strideW);
      const int64_t rh = oh - dh * g.strideH, rw = ow - dw * g.strideW;
      p.tapPlane.push_back(rh * g.strideW + rw);
      p.tapOffset.push_back((dh - p.dhMin) * p.L + (dw - p.dwMin));
    }
  return p;
}

[[gnu::always_inline]] inline void phaseChannelBody(const ConvGeometry& g, const PhasePlanes& p, const float* q,
                                                    const float* wc, float b, float* block, float* yc) {
  // Blocks of output rows small enough to stay in L1 while every tap adds into them.
  const int64_t blockRows = std::max<int64_t>(1, 2048 / p.L);
  const int64_t taps = g.kH * g.kW;
  for (int64_t r0 = 0; r0 < g.outH; r0 += blockRows) {
    const int64_t r1 = std::min(g.outH, r0 + blockRows), n = (r1 - r0) * p.L;
    for (int64_t i = 0; i < n; ++i) block[i] = b;
    for (int64_t t = 0; t < taps; ++t) {
      const float wv = wc[t];
      const float* src =
          q + p.tapPlane[static_cast<size_t>(t)] * p.planeSize + p.tapOffset[static_cast<size_t>(t)] + r0 * p.L;
      for (int64_t i = 0; i < n; ++i) block[i] += wv * src[i];
    }
    for (int64_t oh = r0; oh < r1; ++oh)
      std::memcpy(yc + oh * g.outW, block + (oh - r0) * p.L, static_cast<size_t>(g.outW) * 4);
  }
}

void phaseChannel(const ConvGeometry& g, const PhasePlanes& p, const float* q, const float* wc, float b, float* block,
                  float* yc) {
  phaseChannelBody(g, p, q, wc, b, block, yc);
}

// With AVX2, row by row straight into y: eight outputs at a time take every tap in a register and
// are stored once (the last ones of a row through a mask). Tap by tap over a block, each
// multiply-add loaded and stored its sums again, and short rows were each copied out after.
// Reads run up to seven values past a row, into the next row or the plane's slack. kTaps > 0
// is the number of taps known when compiled (a 3x3 kernel's nine): the weights stay in
// registers and the tap loop unrolls, where the general loop reloaded a weight and a row
// offset for every multiply-add; 0 takes g's taps, at most 32. The same sums in the same order.
template <int kTaps>
__attribute__((target("avx2,fma"))) void phaseChannelTapsAvx2(const ConvGeometry& g, const PhasePlanes& p,
                                                              const float* q, const float* wc, float b, float* yc) {
  constexpr int64_t kMax = kTaps > 0 ? kTaps : 32;
  const int64_t taps = kTaps > 0 ? kTaps : g.kH * g.kW;
  int64_t off[kMax];
  __m256 wv[kMax];
  for (int64_t t = 0; t < taps; ++t) {
    off[t] = p.tapPlane[static_cast<size_t>(t)] * p.planeSize + p.tapOffset[static_cast<size_t>(t)];
    wv[t] = _mm256_set1_ps(wc[t]);
  }
  const __m256 bv = _mm256_set1_ps(b);
  const int64_t rest = g.outW % 8;
  const __m256i tail =
      _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(rest)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  for (int64_t oh = 0; oh < g.outH; ++oh) {
    float* yr = yc + oh * g.outW;
    const float* row = q + oh * p.L;
    int64_t ow = 0;
    for (; ow + 16 <= g.outW; ow += 16) {
      __m256 a0 = bv, a1 = bv;
      for (int64_t t = 0; t < taps; ++t) {
        a0 = _mm256_fmadd_ps(wv[t], _mm256_loadu_ps(row + off[t] + ow), a0);
        a1 = _mm256_fmadd_ps(wv[t], _mm256_loadu_ps(row + off[t] + ow + 8), a1);
      }
      _mm256_storeu_ps(yr + ow, a0);
      _mm256_storeu_ps(yr + ow + 8, a1);
    }
    for (; ow < g.outW; ow += 8) {
      __m256 a = bv;
      for (int64_t t = 0; t < taps; ++t) a = _mm256_fmadd_ps(wv[t], _mm256_loadu_ps(row + off[t] + ow), a);
      if (ow + 8 <= g.outW) _mm256_storeu_ps(yr + ow, a);
      else _mm256_maskstore_ps(yr + ow, tail, a);
    }
  }
}

void phaseChannelAvx2(const ConvGeometry& g, const PhasePlanes& p, const float* q, const float* wc, float b,
                      float* block, float* yc) {
  const int64_t taps = g.kH * g.kW;
  if (taps > 32) phaseChannelBody(g, p, q, wc, b, block, yc);
  else if (taps == 9) phaseChannelTapsAvx2<9>(g, p, q, wc, b, yc);
  else phaseChannelTapsAvx2<0>(g, p, q, wc, b, yc);
}

// out[j] = from[2j] for j < n: pairs of vectors split into their even lanes. The last pair
// reads from[2n - 1], which may lie past the input: unless `lastReadable`, it is left to the
// plain loop (a quarter of a 16-column plane's row, that loop).
__attribute__((target("avx2,fma"))) void evenLanesAvx2(const float* from, float* out, int64_t n, bool lastReadable) {
  int64_t j = 0;
  for (; j + 8 < n + (lastReadable ? 1 : 0); j += 8) {
    const __m256 a = _mm256_loadu_ps(from + 2 * j), b = _mm256_loadu_ps(from + 2 * j + 8);
    // (a0 a2 b0 b2 | a4 a6 b4 b6), then the middle quarters swapped.
    const __m256 even = _mm256_shuffle_ps(a, b, 0x88);
    _mm256_storeu_ps(out + j, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(even), 0xD8)));
  }
  for (; j < n; ++j) out[j] = from[2 * j];
}

// splitPhases with stride 2 across: both column phases of a row from one pass over it, the
// even lanes of each pair of vectors to one plane and the odd to the other. Plane by plane, the
// odd phase's loads started one value into the row, and each crossed a cache line; a 250 x 32
// depthwise convolution spent three quarters of its time splitting.
__attribute__((target("avx2,fma"))) void splitPhasesTwoAvx2(const ConvGeometry& g, const PhasePlanes& p,
                                                            const float* xc, float* q, int64_t i0, int64_t i1) {
  const auto floorDiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  // Plane columns [jlo, jhi[rw]) take input columns 2(j + dwMin) + rw.
  const int64_t jlo = std::min(p.L, std::max<int64_t>(0, -p.dwMin));
  int64_t jhi[2], n[2];
  for (int64_t rw = 0; rw < 2; ++rw) {
    jhi[rw] = std::max(jlo, std::min(p.L, floorDiv(g.inW - 1 - rw, 2) - p.dwMin + 1));
    n[rw] = jhi[rw] - jlo;
  }
  const int64_t start = (jlo + p.dwMin) * 2;  // the input column of plane 0's column jlo
  for (int64_t rh = 0; rh < g.strideH; ++rh) {
    float* plane0 = q + (rh * 2) * p.planeSize;
    float* plane1 = plane0 + p.planeSize;
    for (int64_t i = i0; i < i1; ++i) {
      const int64_t ih = (i + p.dhMin) * g.strideH + rh;
      float* r0 = plane0 + i * p.L;
      float* r1 = plane1 + i * p.L;
      if (ih < 0 || ih >= g.inH) {
        std::fill(r0, r0 + p.L, 0.0f);
        std::fill(r1, r1 + p.L, 0.0f);
        continue;
      }
      for (int64_t rw = 0; rw < 2; ++rw) {
        float* r = rw == 0 ? r0 : r1;
        std::fill(r, r + jlo, 0.0f);
        std::fill(r + jhi[rw], r + p.L, 0.0f);
      }
      const float* from = xc + ih * g.inW + start;
      // Vectors read from[2j .. 2j + 15]: up to the last pair both phases take, and one pair
      // further only where from[2·n0 − 1] lies in the channel (see evenLanesAvx2).
      const int64_t both = std::min(n[0], n[1]);
      const bool lastReadable = ih + 1 < g.inH || start + 2 * n[0] - 1 < g.inW;
      int64_t j = 0;
      for (; j + 8 <= both && (j + 8 < n[0] || lastReadable); j += 8) {
        const __m256 a = _mm256_loadu_ps(from + 2 * j), b = _mm256_loadu_ps(from + 2 * j + 8);
        const __m256 even = _mm256_shuffle_ps(a, b, 0x88), odd = _mm256_shuffle_ps(a, b, 0xDD);
        _mm256_storeu_ps(r0 + jlo + j, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(even), 0xD8)));
        _mm256_storeu_ps(r1 + jlo + j, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(odd), 0xD8)));
      }
      for (int64_t k = j; k < n[0]; ++k) r0[jlo + k] = from[2 * k];
      for (int64_t k = j; k < n[1]; ++k) r1[jlo + k] = from[2 * k + 1];
    }
    if (i1 == p.rows) {
      std::fill(plane0 + p.rows * p.L, plane0 + p.planeSize, 0.0f);
      std::fill(plane1 + p.rows * p.L, plane1 + p.planeSize, 0.0f);
    }
  }
}

// The planes of input channel ci of batch nb. A plane row is its input row's elements
// s·(j + dwMin) + rw, zero where that falls outside the row: the zeros are filled apart and the
// rest copied without a test per element (with stride 2, a subsampler's, split by vectors).
// Copied element by element with the test, this took three times as long as the convolution.
// Only plane rows [i0, i1) when given (the slack past the last row goes with the last row).
void splitPhases(const ConvGeometry& g, const PhasePlanes& p, const float* x, int64_t nb, int64_t ci, float* q,
                 int64_t i0 = 0, int64_t i1 = -1) {
  if (i1 < 0) i1 = p.rows;
  const auto floorDiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  const float* xc = x + (nb * g.cin + ci) * g.inH * g.inW;
  const int64_t s = g.strideW;
  if (s == 2 && kAvx2) {
    splitPhasesTwoAvx2(g, p, xc, q, i0, i1);
    return;
  }
  for (int64_t rh = 0; rh < g.strideH; ++rh)
    for (int64_t rw = 0; rw < s; ++rw) {
      float* plane = q + (rh * s + rw) * p.planeSize;
      // Columns whose input index lies in [0, inW): j ≥ −dwMin (rw < s) and j ≤ ⌊(inW − 1 − rw) / s⌋ − dwMin.
      const int64_t jlo = std::min(p.L, std::max<int64_t>(0, -p.dwMin));
      const int64_t jhi = std::max(jlo, std::min(p.L, floorDiv(g.inW - 1 - rw, s) - p.dwMin + 1));
      for (int64_t i = i0; i < i1; ++i) {
        const int64_t ih = (i + p.dhMin) * g.strideH + rh;
        float* row = plane + i * p.L;
        if (ih < 0 || ih >= g.inH) {
          std::fill(row, row + p.L, 0.0f);
          continue;
        }
        std::fill(row, row + jlo, 0.0f);
        std::fill(row + jhi, row + p.L, 0.0f);
        const float* from = xc + ih * g.inW + (jlo + p.dwMin) * s + rw;
        const int64_t n = jhi - jlo;
        if (s == 1) {
          std::memcpy(row + jlo, from, static_cast<size_t>(n) * 4);
        } else if (s == 2 && kAvx2) {
          // from[2n - 1] lies in the channel unless this is its last row and the read passes the row's end.
          evenLanesAvx2(from, row + jlo, n, ih + 1 < g.inH || (jlo + p.dwMin) * s + rw + 2 * n - 1 < g.inW);
        } else {
          for (int64_t j = 0; j < n; ++j) row[jlo + j] = from[j * s];
        }
      }
      if (i1 == p.rows) std::fill(plane + p.rows * p.L, plane + p.planeSize, 0.0f);
    }
}

void phaseChannelAny(const ConvGeometry& g, const PhasePlanes& p, const float* q, const float* wc, float b,
                     float* block, float* yc) {
  if (kAvx2) phaseChannelAvx2(g, p, q, wc, b, block, yc);
  else phaseChannel(g, p, q, wc, b, block, yc);
}

void depthwiseConv(const ConvGeometry& g, const float* x, const float* w, const float* bias, Activation act, float* y,
                   int threads) {
  const int64_t channels = g.batch * g.cout;
  const int64_t work = std::max<int64_t>(1, g.outH * g.outW * g.kH * g.kW);
  const int64_t mult = g.cout / g.cin;
  // 2-D convolutions through phase planes; 1-D ones (rows long enough) keep the row loops.
  if (g.outH > 1) {
    const PhasePlanes p = phasePlanes(g);
    parallelFor(channels, pieceSize(channels, threads, std::max<int64_t>(1, 32768 / work)), threads,
                [&](int64_t c0, int64_t c1) {
                  std::vector<float> q(static_cast<size_t>(g.strideH * g.strideW * p.planeSize));
                  std::vector<float> block(static_cast<size_t>(std::max<int64_t>(1, 2048 / p.L) * p.L));
                  int64_t split = -1;  // the input channel (with its batch) whose planes q holds
                  for (int64_t c = c0; c < c1; ++c) {
                    const int64_t nb = c / g.cout, co = c % g.cout, ci = co / mult;
                    if (nb * g.cin + ci != split) {
                      splitPhases(g, p, x, nb, ci, q.data());
                      split = nb * g.cin + ci;
                    }
                    const float* wc = w + co * g.kH * g.kW;
                    float* yc = y + (nb * g.cout + co) * g.outH * g.outW;
                    const float b = bias ? bias[co] : 0.0f;
                    phaseChannelAny(g, p, q.data(), wc, b, block.data(), yc);
                    activateRange(act, yc, yc, g.outH * g.outW);
                  }
                });
    return;
  }
  parallelFor(channels, pieceSize(channels, threads, std::max<int64_t>(1, 32768 / work)), threads,
              [&](int64_t c0, int64_t c1) {
                std::vector<float> phases(static_cast<size_t>(g.strideW > 1 ? g.inW + g.strideW : 0));
                for (int64_t c = c0; c < c1; ++c) {
                  if (kAvx2) depthwiseChannelAvx2(g, x, w, bias, y, c / g.cout, c % g.cout, phases.data());
                  else depthwiseChannel(g, x, w, bias, y, c / g.cout, c % g.cout, phases.data());
                  float* yc = y + c * g.outH * g.outW;
                  activateRange(act, yc, yc, g.outH * g.outW);
                }
              });
}

}  // namespace

namespace {

// y += b over n values.
void addBias(float b, float* y, int64_t n) {
  for (int64_t i = 0; i < n; ++i) y[i] += b;
}

// y += residual over n values.
void addResidual(const float* residual, float* y, int64_t n) {
  for (int64_t i = 0; i < n; ++i) y[i] += residual[i];
}

// Rows [m0, m1) of K output channels of a one-channel 2-D convolution from its input's phase
// planes, activated (ReLU here, any other by the caller): row m's `count` values go to
// base[k] + offset[m - m0] (none where that is negative). The K channels share each tap's loads,
// where one channel at a time loaded an input vector for every multiply-add; several rows a
// call, as one a call cost half again as long as its sums. Each sum adds the taps in the order
// phaseChannelAvx2 does. Nothing is written past `count`; reads reach at most seven values
// past a row.
template <int K, bool kRelu>
__attribute__((target("avx2,fma"))) void fanOutRowsAvx2(const ConvGeometry& g, const PhasePlanes& p, const float* q,
                                                        int64_t m0, int64_t m1, const float* w, const float* bias,
                                                        float* const* base, const int64_t* offset, int64_t count) {
  const int64_t taps = g.kH * g.kW;
  const float* src[64];
  for (int64_t t = 0; t < taps; ++t)
    src[t] = q + p.tapPlane[static_cast<size_t>(t)] * p.planeSize + p.tapOffset[static_cast<size_t>(t)];
  __m256 bv[K];
  for (int k = 0; k < K; ++k) bv[k] = _mm256_set1_ps(bias ? bias[k] : 0.0f);
  constexpr Activation kDone = kRelu ? Activation::Relu : Activation::None;
  const __m256i tail =
      _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count % 8)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  for (int64_t m = m0; m < m1; ++m) {
    if (offset[m - m0] < 0) continue;
    const int64_t row = m * p.L;
    float* dst[K];
    for (int k = 0; k < K; ++k) dst[k] = base[k] + offset[m - m0];
    int64_t ow = 0;
    for (; ow + 16 <= count; ow += 16) {
      __m256 a0[K], a1[K];
      for (int k = 0; k < K; ++k) a0[k] = a1[k] = bv[k];
      for (int64_t t = 0; t < taps; ++t) {
        const __m256 x0 = _mm256_loadu_ps(src[t] + row + ow), x1 = _mm256_loadu_ps(src[t] + row + ow + 8);
        for (int k = 0; k < K; ++k) {
          const __m256 wv = _mm256_broadcast_ss(w + k * taps + t);
          a0[k] = _mm256_fmadd_ps(wv, x0, a0[k]);
          a1[k] = _mm256_fmadd_ps(wv, x1, a1[k]);
        }
      }
      for (int k = 0; k < K; ++k) {
        _mm256_storeu_ps(dst[k] + ow, activate8(kDone, a0[k]));
        _mm256_storeu_ps(dst[k] + ow + 8, activate8(kDone, a1[k]));
      }
    }
    for (; ow < count; ow += 8) {
      __m256 a[K];
      for (int k = 0; k < K; ++k) a[k] = bv[k];
      for (int64_t t = 0; t < taps; ++t) {
        const __m256 xv = _mm256_loadu_ps(src[t] + row + ow);
        for (int k = 0; k < K; ++k) a[k] = _mm256_fmadd_ps(_mm256_broadcast_ss(w + k * taps + t), xv, a[k]);
      }
      for (int k = 0; k < K; ++k) {
        if (ow + 8 <= count) _mm256_storeu_ps(dst[k] + ow, activate8(kDone, a[k]));
        else _mm256_maskstore_ps(dst[k] + ow, tail, activate8(kDone, a[k]));
      }
    }
  }
}

template <bool kRelu>
void fanOutRowsAny(int64_t K, const ConvGeometry& g, const PhasePlanes& p, const float* q, int64_t m0, int64_t m1,
                   const float* w, const float* bias, float* const* base, const int64_t* offset, int64_t count) {
  switch (K) {
    case 6: return fanOutRowsAvx2<6, kRelu>(g, p, q, m0, m1, w, bias, base, offset, count);
    case 5: return fanOutRowsAvx2<5, kRelu>(g, p, q, m0, m1, w, bias, base, offset, count);
    case 4: return fanOutRowsAvx2<4, kRelu>(g, p, q, m0, m1, w, bias, base, offset, count);
    case 3: return fanOutRowsAvx2<3, kRelu>(g, p, q, m0, m1, w, bias, base, offset, count);
    case 2: return fanOutRowsAvx2<2, kRelu>(g, p, q, m0, m1, w, bias, base, offset, count);
    default: return fanOutRowsAvx2<1, kRelu>(g, p, q, m0, m1, w, bias, base, offset, count);
  }
}

// optConvThenDepthwise with AVX2 (second stride at most 8 across): six channels at a time (four
// shared each tap's loads over fewer multiply-adds and ran a twentieth slower), rows of the
// first result at a time, computed straight into the second convolution's phase
// planes, and the second convolution run a few rows at a time as soon as the rows its taps
// read are in. A channel's whole first result written out, activated and split again took two
// fifths of the step, the split alone a quarter; one channel at a time the first convolution
// ran at a third of the multiply-add rate.
//
// Column phase rw of the second convolution's planes takes the first result's columns
// rw, rw + s, ... (s its stride across): for the first convolution that is a convolution with
// stride s times its own and the padding moved by rw of its strides, whose input is split
// into its own phase planes once, so every row is stored whole, with no shuffles.
//
// The planes hold a band of rows [first, first + bandRows) of the whole planes: whole planes
// for four channels (530 KB for a subsampler) already left L2, and every row written missed.
// Once a batch of result rows is done, the rows the next ones read move to the band's start.
// Columns never written (padding) stay zero as rows move; padding rows above and below the
// first result are zeroed when a channel group starts and ends. Every value is computed as
// the one-channel path computes it: the bits are the same.
void fanOutThenDepthwiseAvx2(const ConvGeometry& g1, const float* x, const float* w1, const float* b1, Activation act,
                             const ConvGeometry& g2, const float* w2, const float* b2, float* y, int threads) {
  const auto floorDiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  ConvGeometry one = g2;  // the second convolution seen one channel at a time
  one.batch = one.cin = one.cout = one.groups = 1;
  const int64_t C = g1.cout, out = g2.outH * g2.outW, sW = g2.strideW, phases2 = g2.strideH * sW;
  constexpr int64_t kGroup = 6, kBatchRows = 8;
  // Channels a group: six, unless fewer leave the busiest thread a twentieth less or better
  // (eight threads take 256 channels as 64 groups of four, eight each, where 43 groups of six
  // left some threads six groups and others five; on one thread six it is).
  int64_t group = kGroup;
  const auto busiest = [&](int64_t k) { return ((g1.batch * ((C + k - 1) / k) + threads - 1) / threads) * k; };
  for (int64_t k = kGroup - 1; k >= 4; --k)
    if (busiest(k) * 20 <= busiest(group) * 19) group = k;
  // Rows whole vectors apart, the first result's first column on a vector's start.
  PhasePlanes pb = phasePlanes(one, 8);
  // Per row m of the first result: its plane row (or -1 when no output reads it) and phase.
  std::vector<int64_t> planeRow(static_cast<size_t>(g1.outH)), rowPhase(planeRow.size());
  for (int64_t m = 0; m < g1.outH; ++m) {
    const int64_t i = floorDiv(m, g2.strideH) - pb.dhMin;
    planeRow[static_cast<size_t>(m)] = i >= 0 && i < pb.rows ? i : -1;
    rowPhase[static_cast<size_t>(m)] = m - floorDiv(m, g2.strideH) * g2.strideH;
  }
  // The order of work, the same for every channel group: rows [m0, m1) of the first result,
  // then the second's rows [done, ready), with the band starting at plane row `first`. The
  // band's height is the most any step of it reaches.
  struct Chunk {
    int64_t m0, m1, first, done, ready;
  };
  std::vector<Chunk> chunks;
  const int64_t reach = (g2.kH - 1) * g2.dilH - g2.padTop;  // result row r reads rows up to r·strideH + reach
  const int64_t span = pb.rows - g2.outH;                   // plane rows a result row reads past its own
  int64_t bandRows = 1;
  for (int64_t m = 0, done = 0; m < g1.outH;) {
    Chunk c{m, m, done, done, done};
    for (;;) {
      const int64_t at = c.m1++;
      const int64_t i = planeRow[static_cast<size_t>(at)];
      if (i >= 0) bandRows = std::max(bandRows, i - c.first + 1);
      c.ready = at == g1.outH - 1 ? g2.outH : at < reach ? 0 : std::min(g2.outH, (at - reach) / g2.strideH + 1);
      if (c.ready - done >= kBatchRows || at == g1.outH - 1) break;
    }
    bandRows = std::max(bandRows, c.ready - c.first + span);
    chunks.push_back(c);
    done = c.ready;
    m = c.m1;
  }
  bandRows = std::min(bandRows, pb.rows);
  pb.planeSize = (bandRows * pb.L + pb.L + 8 + 7) / 8 * 8;
  const int64_t lead = (8 - (-pb.dwMin) % 8) % 8;
  // Per column phase: the first convolution's geometry, planes and split input, and how many
  // values of each row it gives (columns past the planes' rows are read by no output).
  struct Fan {
    ConvGeometry g;
    PhasePlanes p;
    std::unique_ptr<float[]> q;
  };
  std::vector<Fan> fans(static_cast<size_t>(sW));
  for (int64_t rw = 0; rw < sW; ++rw) {
    Fan& f = fans[static_cast<size_t>(rw)];
    f.g = g1;
    f.g.strideW = g1.strideW * sW;
    f.g.padLeft = g1.padLeft - g1.strideW * rw;
    f.g.outW = std::max<int64_t>(0, std::min((g1.outW - rw + sW - 1) / sW, pb.L + pb.dwMin));
    f.p = phasePlanes(f.g);
    const int64_t phases = f.g.strideH * f.g.strideW;
    f.q = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(g1.batch * phases * f.p.planeSize));
    const int splitThreads = f.p.rows * f.p.L * phases >= 65536 ? threads : 1;
    parallelFor(g1.batch * f.p.rows, pieceSize(g1.batch * f.p.rows, splitThreads, std::max<int64_t>(1, 8192 / f.p.L)),
                splitThreads, [&](int64_t r0, int64_t r1) {
                  for (int64_t r = r0; r < r1;) {
                    const int64_t nb = r / f.p.rows, i0 = r % f.p.rows, i1 = std::min(f.p.rows, i0 + (r1 - r));
                    splitPhases(f.g, f.p, x, nb, 0, f.q.get() + nb * phases * f.p.planeSize, i0, i1);
                    r += i1 - i0;
                  }
                });
  }
  const int64_t groups = (C + group - 1) / group;
  const int64_t work = std::max<int64_t>(1, g1.outH * g1.outW * g1.kH * g1.kW + out * g2.kH * g2.kW);
  const int64_t blockSize = std::max<int64_t>(1, 2048 / pb.L) * pb.L;
  // A group a piece (a subsampler's is a few hundred microseconds), several when they are small.
  parallelFor(g1.batch * groups, std::max<int64_t>(1, 32768 / (group * work)), threads, [&](int64_t i0, int64_t i1) {
    const size_t qSize = static_cast<size_t>(kGroup * phases2 * pb.planeSize + 8);
    const std::unique_ptr<float[], decltype(&std::free)> qBuf(static_cast<float*>(std::aligned_alloc(32, qSize * 4)),
                                                              &std::free);
    if (!qBuf) throw std::bad_alloc();
    std::fill(qBuf.get(), qBuf.get() + qSize, 0.0f);
    float* const q2 = qBuf.get() + lead;
    const auto block = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(blockSize));
    std::vector<int64_t> offset(static_cast<size_t>(g1.outH));
    const auto plane = [&](int64_t k, int64_t ph) { return q2 + (k * phases2 + ph) * pb.planeSize; };
    // Zeroes the band's rows (first + j) whose input rows lie above (or below) the first result.
    const auto zeroPadding = [&](int64_t first, bool below) {
      for (int64_t rh = 0; rh < g2.strideH; ++rh)
        for (int64_t j = 0; j < bandRows; ++j) {
          const int64_t ih = (first + j + pb.dhMin) * g2.strideH + rh;
          if (below ? ih < g1.outH : ih >= 0) continue;
          for (int64_t k = 0; k < kGroup; ++k)
            for (int64_t rw = 0; rw < sW; ++rw)
              std::fill(plane(k, rh * sW + rw) + j * pb.L, plane(k, rh * sW + rw) + (j + 1) * pb.L, 0.0f);
        }
    };
    for (int64_t gi = i0; gi < i1; ++gi) {
      const int64_t nb = gi / groups, co0 = gi % groups * group, K = std::min(group, C - co0);
      const float* wk = w1 + co0 * g1.kH * g1.kW;
      const float* bk = b1 ? b1 + co0 : nullptr;
      int64_t top = 0;  // band rows [0, top) hold values
      zeroPadding(0, false);
      for (const Chunk& c : chunks) {
        for (int64_t m = c.m0; m < c.m1; ++m) {
          const int64_t i = planeRow[static_cast<size_t>(m)];
          offset[static_cast<size_t>(m - c.m0)] =
              i < 0 ? -1 : rowPhase[static_cast<size_t>(m)] * sW * pb.planeSize + (i - c.first) * pb.L - pb.dwMin;
          if (i >= 0) top = std::max(top, i - c.first + 1);
        }
        for (int64_t rw = 0; rw < sW; ++rw) {
          const Fan& f = fans[static_cast<size_t>(rw)];
          if (f.g.outW == 0) continue;
          float* base[kGroup];
          for (int64_t k = 0; k < K; ++k) base[k] = plane(k, rw);
          const float* q = f.q.get() + nb * f.g.strideH * f.g.strideW * f.p.planeSize;
          if (act == Activation::Relu) {
            fanOutRowsAny<true>(K, f.g, f.p, q, c.m0, c.m1, wk, bk, base, offset.data(), f.g.outW);
            continue;
          }
          fanOutRowsAny<false>(K, f.g, f.p, q, c.m0, c.m1, wk, bk, base, offset.data(), f.g.outW);
          for (int64_t m = c.m0; m < c.m1; ++m)
            if (offset[static_cast<size_t>(m - c.m0)] >= 0)
              for (int64_t k = 0; k < K; ++k) {
                float* d = base[k] + offset[static_cast<size_t>(m - c.m0)];
                activateRange(act, d, d, f.g.outW);
              }
        }
        const bool lastRow = c.m1 == g1.outH;
        if (lastRow) zeroPadding(c.first, true);
        ConvGeometry rows2 = one;
        rows2.outH = c.ready - c.done;
        for (int64_t k = 0; k < K; ++k) {
          const int64_t co = co0 + k;
          const float* from = plane(k, 0) + (c.done - c.first) * pb.L;
          float* to = y + (nb * C + co) * out + c.done * g2.outW;
          phaseChannelAvx2(rows2, pb, from, w2 + co * g2.kH * g2.kW, b2 ? b2[co] : 0.0f, block.get(), to);
        }
        if (lastRow) break;
        // The rows from `ready` on that hold values move to the band's start.
        const int64_t shift = c.ready - c.first;
        if (top > shift)
          for (int64_t k = 0; k < K; ++k)
            for (int64_t ph = 0; ph < phases2; ++ph)
              std::memmove(plane(k, ph), plane(k, ph) + shift * pb.L, static_cast<size_t>((top - shift) * pb.L) * 4);
        top = std::max<int64_t>(0, top - shift);
      }
    }
  });
}

}  // namespace

// One input channel fanned out, then each of its channels through its own depthwise filter: a
// channel's first result (80 KB for a subsampler's 500 × 40) goes through the second
// convolution while in cache, instead of 20 MB of them written out and read back. Other
// shapes run the two convolutions one after the other.
void optConvThenDepthwise(const ConvGeometry& g1, const float* x, const float* w1, const float* b1, Activation act,
                          const ConvGeometry& g2, const float* w2, const float* b2, float* y, int threads) {
  const bool planes = g1.cin == 1 && g1.groups == 1 && g1.outH > 1 && g2.outH > 1 && g1.kH * g1.kW <= 64 &&
                      g2.kH * g2.kW <= 64 && g2.cin == g1.cout && g2.groups == g2.cin && g2.cout == g2.cin;
  if (!planes) {
    std::vector<float> mid(static_cast<size_t>(g1.batch * g1.cout * g1.outH * g1.outW));
    optConv(g1, x, w1, b1, act, mid.data(), threads);
    optConv(g2, mid.data(), w2, b2, Activation::None, y, threads);
    return;
  }
  if (kAvx2 && g2.strideW <= 8) {
    fanOutThenDepthwiseAvx2(g1, x, w1, b1, act, g2, w2, b2, y, threads);
    return;
  }
  const PhasePlanes p1 = phasePlanes(g1), p2 = phasePlanes(g2);
  // The second convolution seen one channel at a time.
  ConvGeometry one = g2;
  one.batch = one.cin = one.cout = one.groups = 1;
  const int64_t C = g1.cout, mid = g1.outH * g1.outW, out = g2.outH * g2.outW;
  const int64_t work = std::max<int64_t>(1, mid * g1.kH * g1.kW + out * g2.kH * g2.kW);
  // The input's planes are split once, shared by all pieces and split by all threads in rows:
  // split again in every piece, each thread filled and split the whole input (512 KB for a
  // subsampler's 1000 x 128) twice per call before its channels. Every piece's buffers are all
  // written before they are read, so they are not cleared.
  const int64_t phases1 = g1.strideH * g1.strideW;
  const auto q1 = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(g1.batch * phases1 * p1.planeSize));
  const int splitThreads = p1.rows * p1.L * phases1 >= 65536 ? threads : 1;
  parallelFor(g1.batch * p1.rows, pieceSize(g1.batch * p1.rows, splitThreads, std::max<int64_t>(1, 8192 / p1.L)),
              splitThreads, [&](int64_t r0, int64_t r1) {
                for (int64_t r = r0; r < r1;) {
                  const int64_t nb = r / p1.rows, i0 = r % p1.rows, i1 = std::min(p1.rows, i0 + (r1 - r));
                  splitPhases(g1, p1, x, nb, 0, q1.get() + nb * phases1 * p1.planeSize, i0, i1);
                  r += i1 - i0;
                }
              });
  const int64_t blockSize =
      std::max(std::max<int64_t>(1, 2048 / p1.L) * p1.L, std::max<int64_t>(1, 2048 / p2.L) * p2.L);
  // Four pieces per thread: with the input split beforehand a piece costs little more than its
  // channels, and a helper that comes late leaves less behind.
  parallelFor(
      g1.batch * C, pieceSize(g1.batch * C, threads, std::max<int64_t>(1, 32768 / work), 4), threads,
      [&](int64_t c0, int64_t c1) {
        const auto q2 =
            std::make_unique_for_overwrite<float[]>(static_cast<size_t>(g2.strideH * g2.strideW * p2.planeSize));
        const auto plane = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(mid));
        const auto block = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(blockSize));
        for (int64_t c = c0; c < c1; ++c) {
          const int64_t nb = c / C, co = c % C;
          phaseChannelAny(g1, p1, q1.get() + nb * phases1 * p1.planeSize, w1 + co * g1.kH * g1.kW, b1 ? b1[co] : 0.0f,
                          block.get(), plane.get());
          activateRange(act, plane.get(), plane.get(), mid);
          splitPhases(one, p2, plane.get(), 0, 0, q2.get());
          phaseChannelAny(one, p2, q2.get(), w2 + co * g2.kH * g2.kW, b2 ? b2[co] : 0.0f, block.get(), y + c * out);
        }
      });
}

namespace {

// One group's unfolded input as the blocked product's weight panels (PackedRows::floatPanels
// over the output positions): panel p holds positions [16p, 16p + 16) (row-major over
// outH·outW) as [cin·kH·kW][16], the value a tap reads there or zero in the padding, lanes past
// the last position zero; panels [p0, p1) are written from panel `first`'s place on. The
// product reads them where they lie: unfolded row by row instead, every block of the product
// copied its columns out of the rows again, 2.3 KB apart, which took a fifth of an embedding
// trunk's time at eight threads.
__attribute__((target("avx2,fma"))) void packConvPanels(const ConvGeometry& g, const float* xg, int64_t cinG,
                                                        int64_t p0, int64_t p1, float* panels, int64_t first = 0) {
  const int64_t outHW = g.outH * g.outW, taps = g.kH * g.kW, kSize = cinG * taps;
  const auto ceilDiv = [](int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); };
  for (int64_t p = p0; p < p1; ++p) {
    const int64_t j0 = p * 16, lanes = std::min<int64_t>(16, outHW - j0);
    float* panel = panels + (p - first) * kSize * 16;  // panel `first` goes first
    if (lanes < 16) std::fill(panel, panel + kSize * 16, 0.0f);
    // The panel's positions in runs that share an output row.
    for (int64_t j = j0; j < j0 + lanes;) {
      const int64_t oh = j / g.outW, ow0 = j % g.outW, len = std::min(j0 + lanes - j, g.outW - ow0);
      const int64_t owEnd = ow0 + len, lane = j - j0;
      for (int64_t kw = 0; kw < g.kW; ++kw) {
        // The positions of the run this tap reads inside the row: [lo, hi).
        const int64_t shift = kw * g.dilW - g.padLeft;
        const int64_t lo = std::clamp<int64_t>(ceilDiv(-shift, g.strideW), ow0, owEnd);
        const int64_t hi = std::clamp<int64_t>(ceilDiv(g.inW - shift, g.strideW), lo, owEnd);
        const bool whole = g.strideW == 1 && len == 16 && lo == ow0 && hi == owEnd;
        for (int64_t ci = 0; ci < cinG; ++ci)
          for (int64_t kh = 0; kh < g.kH; ++kh) {
            float* d = panel + (ci * taps + kh * g.kW + kw) * 16 + lane - ow0;  // d[ow]
            const int64_t ih = oh * g.strideH + kh * g.dilH - g.padTop;
            if (ih < 0 || ih >= g.inH) {
              std::fill(d + ow0, d + owEnd, 0.0f);
              continue;
            }
            const float* src = xg + (ci * g.inH + ih) * g.inW + shift;  // src[ow·strideW]
            if (whole) {
              _mm256_storeu_ps(d + ow0, _mm256_loadu_ps(src + ow0));
              _mm256_storeu_ps(d + ow0 + 8, _mm256_loadu_ps(src + ow0 + 8));
              continue;
            }
            std::fill(d + ow0, d + lo, 0.0f);
            for (int64_t ow = lo; ow < hi; ++ow) d[ow] = src[ow * g.strideW];
            std::fill(d + hi, d + owEnd, 0.0f);
          }
      }
      j += len;
    }
  }
}

// Rows [r0, r1) of a group's unfolded input (row ci·kH·kW + kh·kW + kw) for the output
// positions [j0, j1) (row-major over outH·outW), into dst with `ld` floats between rows: the
// value each tap reads, zero in the padding. The positions a tap reads inside an output row are
// one run [lo, hi) of ow: zeros either side, and the run copied without a test per element (a
// voice detector's short convolutions spent a sixth of their time on those tests).
void unfoldRows(const ConvGeometry& g, const float* xg, int64_t r0, int64_t r1, int64_t j0, int64_t j1, float* dst,
                int64_t ld) {
  const auto ceilDiv = [](int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); };
  for (int64_t row = r0; row < r1; ++row) {
    const int64_t ci = row / (g.kH * g.kW), kh = (row / g.kW) % g.kH, kw = row % g.kW;
    const int64_t shift = kw * g.dilW - g.padLeft;  // iw = ow·strideW + shift
    const int64_t lo = std::clamp<int64_t>(ceilDiv(-shift, g.strideW), 0, g.outW);
    const int64_t hi = std::clamp<int64_t>(ceilDiv(g.inW - shift, g.strideW), lo, g.outW);
    for (int64_t oh = j0 / g.outW; oh * g.outW < j1; ++oh) {
      // This output row's positions in the range: ow in [a, b), written from d[0].
      const int64_t a = std::max(j0, oh * g.outW) - oh * g.outW, b = std::min(j1, (oh + 1) * g.outW) - oh * g.outW;
      float* d = dst + (row - r0) * ld + (oh * g.outW + a - j0);
      const int64_t ih = oh * g.strideH + kh * g.dilH - g.padTop;
      if (ih < 0 || ih >= g.inH) {
        std::fill(d, d + (b - a), 0.0f);
        continue;
      }
      const float* src = xg + (ci * g.inH + ih) * g.inW;  // read at ow·strideW + shift ≥ 0 for ow ≥ lo
      const int64_t l = std::clamp(lo, a, b), h = std::clamp(hi, l, b);
      std::fill(d, d + (l - a), 0.0f);
      if (g.strideW == 1) {
        std::copy(src + l + shift, src + h + shift, d + (l - a));
      } else {
        for (int64_t ow = l; ow < h; ++ow) d[ow - a] = src[ow * g.strideW + shift];
      }
      std::fill(d + (h - a), d + (b - a), 0.0f);
    }
  }
}

// A convolution's unfolded input, kept per thread and only grown: every element a call uses is
// written by it, and a fresh buffer of a few MB per call cost its zero fill and its page faults
// each time (an embedding model's trunk makes eight such calls per window). Both forms of the
// unfolded input (rows, or the product's panels) live here, so that a thread holds one buffer
// the size of its largest convolution's, not one per form. (Pieces on pool threads take the
// caller's buffer by its address.)
PackedRows& unfoldedScratch(size_t floats) {
  thread_local PackedRows scratch;
  if (scratch.floatPanels.size() < floats) {
    scratch.floatPanels.clear();
    scratch.floatPanels.shrink_to_fit();
    scratch.floatPanels.resize(floats);
  }
  return scratch;
}

// A convolution without a bias as the blocked product over its input packed as panels (see
// packConvPanels). The sums are those of the unfolded path (the same tiles, the same depth
// blocks), so the results are the same bits; a bias stays on that path, which starts each sum
// from it.
void convByPanels(const ConvGeometry& g, const float* x, const float* w, Activation act, float* y, int threads) {
  const int64_t cinG = g.cin / g.groups, coutG = g.cout / g.groups;
  const int64_t outHW = g.outH * g.outW, kSize = cinG * g.kH * g.kW, panels = (outHW + 15) / 16;
  PackedRows& unfolded = unfoldedScratch(static_cast<size_t>(panels * kSize * 16));
  unfolded.rows = outHW;
  unfolded.cols = kSize;
  float* const out = unfolded.floatPanels.data();
  const int t = kSize * outHW >= 65536 ? threads : 1;
  for (int64_t nb = 0; nb < g.batch; ++nb)
    for (int64_t grp = 0; grp < g.groups; ++grp) {
      const float* xg = x + (nb * g.cin + grp * cinG) * g.inH * g.inW;
      // A panel at a time: on a busy machine a helper the system sets aside then holds up the
      // product for one panel's packing only.
      parallelFor(panels, 1, t, [&](int64_t p0, int64_t p1) { packConvPanels(g, xg, cinG, p0, p1, out); });
      linearGemm(coutG, outHW, kSize, w + grp * coutG * kSize, LinearWeights{nullptr, &unfolded}, nullptr, act,
                 y + (nb * g.cout + grp * coutG) * outHW, threads);
    }
}

// ---- 1-D convolutions with few output channels, without unfolding ----
//
// A beat tracker's layers (20 channels, 5 taps, 1000 frames) are products too thin for the
// unfolded path to pay: packing each block's unfolded columns cost the processor as much as the
// product itself, and 20 rows ran as tiles of 6, 6, 6 and 2. Here each tap's row of the unfolded
// input is read where it lies in x, shifted by the tap's offset, and the channels run as tiles
// of even height (20 as four of 5). Every sum is one fused chain from zero over the taps in the
// order of the weight's rows (input channel, then tap), then the bias added, the activation and
// the residual, whatever the frames' split among threads. Padding lanes read as zeros; a tap
// that reads no frame of a tile at all is left out, which cannot change a sum of finite
// products (a chain that starts at +0 never holds -0, so adding a zero product is exact). Where
// the products run AVX-512 tiles the unfolded path stays: this one was only timed against the
// AVX2 tiles.
constexpr int64_t kDirectMaxRows = 6;   // a tile's channels: 12 accumulators of 16 frames
constexpr int64_t kDirectMaxTaps = 32;  // the per-tap masks of a tile at the edges live on the stack

bool directConvFits(const ConvGeometry& g) {
  return kAvx2 && denseGemmPanelsAvailable() && g.inH == 1 && g.outH == 1 && g.kH == 1 && g.strideW == 1 &&
         g.kW <= kDirectMaxTaps && g.cout / g.groups <= 4 * kDirectMaxRows;
}

struct DirectConv {
  const float* x;         // the group's input [cin][inW]
  const int64_t* offset;  // per weight column (ci·kW + kw): ci·inW + kw·dilW - padLeft
  const float* w;         // the group's weight [cout][cinG·kW]
  const float* bias;      // null: none
  const float* residual;  // null: none
  float* y;               // the group's result [cout][outW]
  int64_t cin, kW, k, dil, pad, inW, outW;
  Activation act;
};

// One channel's 16 sums from j0 finished and stored: the bias, the activation, the residual.
__attribute__((target("avx2,fma"))) inline void directFinish(const DirectConv& d, int64_t co, int64_t j0, int64_t lanes,
                                                             __m256 v0, __m256 v1) {
  const __m256 b = d.bias ? _mm256_set1_ps(d.bias[co]) : _mm256_setzero_ps();
  v0 = activate8(d.act, _mm256_add_ps(v0, b));
  v1 = activate8(d.act, _mm256_add_ps(v1, b));
  float* out = d.y + co * d.outW + j0;
  const float* res = d.residual ? d.residual + co * d.outW + j0 : nullptr;
  if (lanes == 16) {
    if (res) v0 = _mm256_add_ps(v0, _mm256_loadu_ps(res)), v1 = _mm256_add_ps(v1, _mm256_loadu_ps(res + 8));
    _mm256_storeu_ps(out, v0);
    _mm256_storeu_ps(out + 8, v1);
    return;
  }
  const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i m0 = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(lanes)), index);
  const __m256i m1 = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(lanes) - 8), index);
  if (res) v0 = _mm256_add_ps(v0, _mm256_maskload_ps(res, m0)), v1 = _mm256_add_ps(v1, _mm256_maskload_ps(res + 8, m1));
  _mm256_maskstore_ps(out, m0, v0);
  _mm256_maskstore_ps(out + 8, m1, v1);
}

// Channels [co, co + R) of the 16 positions from j0 (`lanes` of them real). Edge: some tap reads
// past either end of the input (or lanes < 16): per tap a mask of the lanes it reads.
template <int R, bool kEdge>
__attribute__((target("avx2,fma"))) void directTile(const DirectConv& d, int64_t co, int64_t j0, int64_t lanes) {
  __m256 acc[R][2];
#pragma GCC unroll 6
  for (int r = 0; r < R; ++r) acc[r][0] = acc[r][1] = _mm256_setzero_ps();
  const int64_t k = d.k, cin = d.cin, kW = d.kW;
  const float* const w = d.w + co * k;
  const float* const x = d.x + j0;
  const int64_t* const offset = d.offset;
  if constexpr (!kEdge) {
    for (int64_t p = 0; p < k; ++p) {
      const float* src = x + offset[p];
      const __m256 b0 = _mm256_loadu_ps(src), b1 = _mm256_loadu_ps(src + 8);
#pragma GCC unroll 6
      for (int r = 0; r < R; ++r) {
        const __m256 a = _mm256_broadcast_ss(w + r * k + p);
        acc[r][0] = _mm256_fmadd_ps(a, b0, acc[r][0]);
        acc[r][1] = _mm256_fmadd_ps(a, b1, acc[r][1]);
      }
    }
  } else {
    // Per tap: read whole (every lane inside the input), masked, or not at all: at dilations
    // past 64 most tiles are edge tiles, and most of their taps read whole or nothing.
    enum : uint8_t { kNone, kWhole, kMasked };
    const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i index8 = _mm256_add_epi32(index, _mm256_set1_epi32(8));
    __m256i lo[kDirectMaxTaps], hi[kDirectMaxTaps];
    uint8_t reads[kDirectMaxTaps];
    for (int64_t kw = 0; kw < kW; ++kw) {
      // Lanes l with 0 <= j0 + l + shift < inW and l < lanes.
      const int64_t shift = kw * d.dil - d.pad;
      const int64_t first = std::clamp<int64_t>(-shift - j0, 0, 16),
                    last = std::clamp<int64_t>(d.inW - shift - j0, 0, lanes);
      reads[kw] = first >= last ? kNone : first == 0 && last == 16 ? kWhole : kMasked;
      const __m256i f = _mm256_set1_epi32(static_cast<int>(first)), l = _mm256_set1_epi32(static_cast<int>(last));
      lo[kw] = _mm256_andnot_si256(_mm256_cmpgt_epi32(f, index), _mm256_cmpgt_epi32(l, index));
      hi[kw] = _mm256_andnot_si256(_mm256_cmpgt_epi32(f, index8), _mm256_cmpgt_epi32(l, index8));
    }
    for (int64_t ci = 0, p = 0; ci < cin; ++ci)
      for (int64_t kw = 0; kw < kW; ++kw, ++p) {
        if (reads[kw] == kNone) continue;
        const float* src = x + offset[p];
        __m256 b0, b1;
        if (reads[kw] == kWhole) {
          b0 = _mm256_loadu_ps(src);
          b1 = _mm256_loadu_ps(src + 8);
        } else {
          b0 = _mm256_maskload_ps(src, lo[kw]);
          b1 = _mm256_maskload_ps(src + 8, hi[kw]);
        }
#pragma GCC unroll 6
        for (int r = 0; r < R; ++r) {
          const __m256 a = _mm256_broadcast_ss(w + r * k + p);
          acc[r][0] = _mm256_fmadd_ps(a, b0, acc[r][0]);
          acc[r][1] = _mm256_fmadd_ps(a, b1, acc[r][1]);
        }
      }
  }
#pragma GCC unroll 6
  for (int r = 0; r < R; ++r) directFinish(d, co + r, j0, lanes, acc[r][0], acc[r][1]);
}

template <bool kEdge>
void directTileRows(const DirectConv& d, int64_t co, int64_t rows, int64_t j0, int64_t lanes) {
  switch (rows) {
    case 1: return directTile<1, kEdge>(d, co, j0, lanes);
    case 2: return directTile<2, kEdge>(d, co, j0, lanes);
    case 3: return directTile<3, kEdge>(d, co, j0, lanes);
    case 4: return directTile<4, kEdge>(d, co, j0, lanes);
    case 5: return directTile<5, kEdge>(d, co, j0, lanes);
    default: return directTile<6, kEdge>(d, co, j0, lanes);
  }
}

// Every channel of the 16-position panels [p0, p1).
void directPanels(const DirectConv& d, int64_t cout, int64_t p0, int64_t p1) {
  const int64_t tiles = (cout + kDirectMaxRows - 1) / kDirectMaxRows;
  // Positions whose every tap reads inside the input: j0 >= pad and j0 + 15 + (kW - 1)·dil - pad < inW.
  const int64_t reach = (d.kW - 1) * d.dil - d.pad;
  for (int64_t p = p0; p < p1; ++p) {
    const int64_t j0 = p * 16, lanes = std::min<int64_t>(16, d.outW - j0);
    const bool inside = lanes == 16 && j0 >= d.pad && j0 + 15 + reach < d.inW;
    for (int64_t t = 0; t < tiles; ++t) {
      const int64_t co = cout * t / tiles, rows = cout * (t + 1) / tiles - co;
      if (inside) directTileRows<false>(d, co, rows, j0, lanes);
      else directTileRows<true>(d, co, rows, j0, lanes);
    }
  }
}

// Split among threads from far less work than other products: the input of a layer in a stack
// was just written by every thread, each its own frames, and read whole by one thread it came
// from the other cores' caches (a beat tracker's last layer, 20 to 2 channels, in a prediction
// on 7 threads: 18 us on one of them, 10 us split).
constexpr int64_t kDirectParallelWork = int64_t{1} << 15;

// One descriptor per batch item and group, in that order; `offset` keeps the taps' offsets they
// point to. Taps that read no frame of the input for any position (at dilations past the input,
// the outer ones) are left out, with the weight's columns kept in `kept`: every tile skipped
// them already, so the sums are the same chains, but each tile still paid a pass over them (a
// beat tracker's layer at dilation 1024, one tap of five, took three quarters of the time of a
// layer that reads all five on one thread).
std::vector<DirectConv> directParts(const ConvGeometry& g, const float* x, const float* w, const float* bias,
                                    Activation act, const float* residual, float* y, std::vector<int64_t>& offset,
                                    std::vector<float>& kept) {
  const int64_t cinG = g.cin / g.groups, coutG = g.cout / g.groups;
  // Taps [k0, k1) read some frame (the shifts grow with the tap, so these are consecutive).
  const auto reads = [&](int64_t kw) {
    const int64_t shift = kw * g.dilW - g.padLeft;
    return shift < g.inW && shift + g.outW > 0;
  };
  int64_t k0 = 0, k1 = g.kW;
  while (k0 < k1 && !reads(k0)) ++k0;
  while (k1 > k0 && !reads(k1 - 1)) --k1;
  if (k0 == k1) k0 = 0, k1 = g.kW;  // none reads anything: as it is (every tile skips them all)
  const int64_t kW = k1 - k0, pad = g.padLeft - k0 * g.dilW, k = cinG * kW;
  if (kW != g.kW) {
    kept.resize(static_cast<size_t>(g.cout * k));
    for (int64_t row = 0; row < g.cout; ++row)
      for (int64_t ci = 0; ci < cinG; ++ci)
        std::copy_n(w + (row * cinG + ci) * g.kW + k0, kW, kept.data() + row * k + ci * kW);
    w = kept.data();
  }
  offset.resize(static_cast<size_t>(k));
  for (int64_t ci = 0; ci < cinG; ++ci)
    for (int64_t kw = 0; kw < kW; ++kw) offset[static_cast<size_t>(ci * kW + kw)] = ci * g.inW + kw * g.dilW - pad;
  std::vector<DirectConv> parts;
  parts.reserve(static_cast<size_t>(g.batch * g.groups));
  for (int64_t nb = 0; nb < g.batch; ++nb)
    for (int64_t grp = 0; grp < g.groups; ++grp) {
      const int64_t at = (nb * g.cout + grp * coutG) * g.outW;
      parts.push_back(DirectConv{x + (nb * g.cin + grp * cinG) * g.inW, offset.data(), w + grp * coutG * k,
                                 bias ? bias + grp * coutG : nullptr, residual ? residual + at : nullptr, y + at, cinG,
                                 kW, k, g.dilW, pad, g.inW, g.outW, act});
    }
  return parts;
}

// A few panels at a time, so that a slow thread gives away what it has not started.
int64_t directChunk(int64_t panels, int threads) { return std::max<int64_t>(1, panels / (int64_t{3} * threads)); }

void directConv(const ConvGeometry& g, const float* x, const float* w, const float* bias, Activation act,
                const float* residual, float* y, int threads) {
  std::vector<int64_t> offset;
  std::vector<float> kept;
  const std::vector<DirectConv> parts = directParts(g, x, w, bias, act, residual, y, offset, kept);
  const int64_t coutG = g.cout / g.groups, k = parts.empty() ? 0 : parts.front().k;
  const int64_t panels = (g.outW + 15) / 16;
  const int t = coutG * g.outW * k >= kDirectParallelWork && panels > 1 ? threads : 1;
  for (const DirectConv& d : parts) {
    if (t <= 1) {
      directPanels(d, coutG, 0, panels);
      continue;
    }
    // Frames dealt by thread number, layer after layer the same (see convGemm).
    const int64_t chunk = directChunk(panels, t);
    parallelThreadRanges(
        panels, t, [&](int64_t p0, int64_t p1) { return std::min(p1, p0 + chunk); },
        [&](int64_t p0, int64_t p1) { directPanels(d, coutG, p0, p1); });
  }
}

// True depthwise convolutions run per channel, and so does one input channel fanned out to
// many outputs in 2-D (a subsampler's first convolution): its stride phases are split once and
// each output channel is a few multiply-adds per position, which took half the time of the
// GEMM (there the product of nine taps is too shallow to pay for itself). In 1-D, or without
// AVX2, the fan-out stays a product.
bool runsDepthwise(const ConvGeometry& g) {
  const bool fanOut = g.cin == 1 && g.outH > 1 && g.kH * g.kW <= 32 && kAvx2;
  return g.groups == g.cin && g.cout % g.cin == 0 && (g.cin > 1 || fanOut);
}

// Either form: `residual` (or null) is added to every result after the activation.
void convWith(const ConvGeometry& g, const float* x, const float* w, const float* bias, Activation act,
              const float* residual, float* y, int threads) {
  const int64_t total = g.batch * g.cout * g.outH * g.outW;
  // Paths that do not take the residual block by block add it once they are done.
  const auto addAll = [&] {
    if (!residual) return;
    const int t = total >= 65536 ? threads : 1;
    parallelFor(total, pieceSize(total, t, 16384), t,
                [&](int64_t b, int64_t e) { addResidual(residual + b, y + b, e - b); });
  };
  if (runsDepthwise(g)) {
    depthwiseConv(g, x, w, bias, act, y, threads);
    addAll();
    return;
  }
  if (directConvFits(g)) {
    directConv(g, x, w, bias, act, residual, y, threads);
    return;
  }
  const int64_t cinG = g.cin / g.groups, coutG = g.cout / g.groups;
  const int64_t outHW = g.outH * g.outW, kSize = cinG * g.kH * g.kW;
  const bool pointwise = g.kH == 1 && g.kW == 1 && g.strideH == 1 && g.strideW == 1 && g.padTop == 0 &&
                         g.padLeft == 0 && g.outH == g.inH && g.outW == g.inW;
  // On one thread the product would first pack the weight's rows on every call, and the
  // unfolded path ran faster there.
  if (!pointwise && bias == nullptr && kSize >= 16 && threads > 1 && coutG * outHW * kSize >= kParallelGemmWork &&
      linearGemmAvailable()) {
    convByPanels(g, x, w, act, y, threads);
    addAll();
    return;
  }
  // A convolution whose product runs in column blocks only (few output channels, 2-D or
  // strided) unfolds each block's columns in the piece that multiplies them, into that
  // thread's scratch: one hand-out per layer instead of two, and the columns are still in the
  // cache of the core that reads them. The values and their sums are those of the whole
  // unfolded input.
  const ConvBlocks blocks = convBlocks(coutG, outHW, kSize, threads);
  const bool unfoldInPieces = !pointwise && blocks.parallel && blocks.rows == 1;
  // Blocks start on whole panels of positions (see convGemm), so each packs its own.
  const bool panelsInPieces = unfoldInPieces && blocks.byThread && denseGemmPanelsAvailable();
  float* const cols =
      pointwise || unfoldInPieces ? nullptr : unfoldedScratch(static_cast<size_t>(kSize * outHW)).floatPanels.data();
  for (int64_t nb = 0; nb < g.batch; ++nb)
    for (int64_t grp = 0; grp < g.groups; ++grp) {
      const float* xg = x + (nb * g.cin + grp * cinG) * g.inH * g.inW;
      float* yg = y + (nb * g.cout + grp * coutG) * outHW;
      if (!pointwise && !unfoldInPieces) {
        const int t = kSize * outHW >= 65536 ? threads : 1;
        parallelFor(kSize, pieceSize(kSize, t, 1), t,
                    [&](int64_t r0, int64_t r1) { unfoldRows(g, xg, r0, r1, 0, outHW, cols + r0 * outHW, outHW); });
      }
      const auto columns = [&](int64_t j0, int64_t j1, int64_t& ld) -> const float* {
        if (pointwise) return xg + j0;
        if (!unfoldInPieces) return cols + j0;
        if (panelsInPieces) {
          // Straight into the product's panels: unfolded as rows, the columns were copied a
          // second time into panels by the product, a quarter of a beat tracker's layer.
          const int64_t p0 = j0 / 16, p1 = (j1 + 15) / 16;
          float* mine = unfoldedScratch(static_cast<size_t>((p1 - p0) * 16 * kSize)).floatPanels.data();
          packConvPanels(g, xg, cinG, p0, p1, mine, p0);
          ld = 0;
          return mine;
        }
        ld = j1 - j0;
        float* mine = unfoldedScratch(static_cast<size_t>(kSize * ld)).floatPanels.data();
        unfoldRows(g, xg, 0, kSize, j0, j1, mine, ld);
        return mine;
      };
      const float* bg = bias ? bias + grp * coutG : nullptr;
      // The bias is added with the activation once the sums are done: filled in first, it was
      // one more pass over the result (8 MB for a subsampler's pointwise convolution) and the
      // product read it back. Over one block of depth the sums are bias + products as before.
      convGemm(
          coutG, outHW, kSize, w + grp * coutG * kSize, columns, yg, false, threads,
          [](int64_t, int64_t, int64_t, int64_t, float*, int64_t) {},
          [&](int64_t i0, int64_t i1, int64_t j0, int64_t j1, float* at, int64_t ld) {
            const float* rg = residual ? residual + (yg - y) : nullptr;
            for (int64_t co = i0; co < i1; ++co) {
              float* row = at + (co - i0) * ld;
              if (bg) addBias(bg[co], row, j1 - j0);
              activateRange(act, row, row, j1 - j0);
              if (rg) addResidual(rg + co * outHW + j0, row, j1 - j0);
            }
          });
    }
}

}  // namespace

void optConv(const ConvGeometry& g, const float* x, const float* w, const float* bias, Activation act, float* y,
             int threads) {
  convWith(g, x, w, bias, act, nullptr, y, threads);
}

void optConvAdd(const ConvGeometry& g, const float* x, const float* w, const float* bias, Activation act,
                const float* residual, float* y, int threads) {
  convWith(g, x, w, bias, act, residual, y, threads);
}

namespace {

// A stack of direct convolutions as one hand-out, a layer a stage (see parallelStagesAfter): each
// thread keeps the same frames from layer to layer, so at small dilations nearly all it reads
// is what it wrote, a thread goes on to the next layer once the frames its taps read there are
// written (not once the whole layer is), and the helpers join once instead of once a layer (a
// beat tracker's dozen layers on seven threads paid several microseconds of hand-out and late
// helpers each). Every panel is computed as directConv computes it, whoever takes it: the bits
// are the same. Layers must each read the one before's result (or values made before the call).
// On two or three threads the layers one by one were as fast or faster (two threads waiting on
// each other's frames layer after layer took 1.3 times as long on a quiet machine).
constexpr int kStackFromThreads = 4;

// The layers and what optConvStack made of them, kept by the calling thread: a prediction
// calls the stack again with the same layers (the same buffers too, from one run to the next),
// and then the descriptors the helpers read and the stages' board stay as they were, in the
// helpers' caches. Rewritten each call (same values or not), each was a line fetched from the
// caller's core at every stage's first piece.
struct StackLayer {
  std::vector<int64_t> offset;
  std::vector<float> kept;
  std::vector<DirectConv> parts;
  int64_t panels = 0, cout = 0, chunk = 1;
  ConvGeometry g;
  bool residualIsBefore = false;  // the residual is the layer before's result
};

struct StackPlan {
  std::vector<ConvLayer> layers;
  int threads = 0;
  std::vector<StackLayer> stages;
  StageBoard board;
};

bool sameLayer(const ConvLayer& a, const ConvLayer& b) {
  const ConvGeometry &p = a.g, &q = b.g;
  return p.batch == q.batch && p.cin == q.cin && p.cout == q.cout && p.groups == q.groups && p.inH == q.inH &&
         p.inW == q.inW && p.outH == q.outH && p.outW == q.outW && p.kH == q.kH && p.kW == q.kW &&
         p.strideH == q.strideH && p.strideW == q.strideW && p.dilH == q.dilH && p.dilW == q.dilW &&
         p.padTop == q.padTop && p.padLeft == q.padLeft && a.x == b.x && a.w == b.w && a.bias == b.bias &&
         a.act == b.act && a.residual == b.residual && a.y == b.y;
}

}  // namespace

void optConvStack(const ConvLayer* layers, int count, int threads) {
  bool direct = threads >= kStackFromThreads && count > 1;
  // Only layers that convWith would give to directConv.
  for (int l = 0; l < count && direct; ++l)
    direct = !runsDepthwise(layers[l].g) && directConvFits(layers[l].g) && (l == 0 || layers[l].x == layers[l - 1].y);
  if (!direct) {
    for (int l = 0; l < count; ++l) {
      const ConvLayer& c = layers[l];
      convWith(c.g, c.x, c.w, c.bias, c.act, c.residual, c.y, threads);
    }
    return;
  }
  thread_local StackPlan tPlan;
  StackPlan& plan = tPlan;
  bool same = plan.threads == threads && plan.layers.size() == static_cast<size_t>(count);
  for (int l = 0; l < count && same; ++l) same = sameLayer(plan.layers[static_cast<size_t>(l)], layers[l]);
  if (!same) {
    plan.layers.assign(layers, layers + count);
    plan.threads = threads;
    plan.stages.assign(static_cast<size_t>(count), StackLayer{});
    for (int l = 0; l < count; ++l) {
      const ConvLayer& c = layers[l];
      StackLayer& st = plan.stages[static_cast<size_t>(l)];
      st.parts = directParts(c.g, c.x, c.w, c.bias, c.act, c.residual, c.y, st.offset, st.kept);
      st.panels = (c.g.outW + 15) / 16;
      st.cout = c.g.cout / c.g.groups;
      st.chunk = directChunk(st.panels * static_cast<int64_t>(st.parts.size()), threads);
      st.g = c.g;
      st.residualIsBefore = l > 0 && c.residual == layers[l - 1].y;
    }
  }
  // From here on only the plan's copies are read: the helpers never touch the caller's array.
  const std::vector<StackLayer>& stages = plan.stages;
  const auto items = [&](int l) {
    return stages[static_cast<size_t>(l)].panels * static_cast<int64_t>(stages[static_cast<size_t>(l)].parts.size());
  };
  // The panels of the layer before that panels [b, e) read: the frames each tap reads inside the
  // input, and those of a residual that is that result. Several batch items or groups: all of it.
  const auto needs = [&](int l, int64_t b, int64_t e) -> std::pair<int64_t, int64_t> {
    const StackLayer& st = stages[static_cast<size_t>(l)];
    const ConvGeometry& g = st.g;
    if (st.parts.size() != 1 || stages[static_cast<size_t>(l - 1)].parts.size() != 1) return {0, items(l - 1)};
    const int64_t j0 = b * 16, j1 = std::min(e * 16, g.outW);
    int64_t from = g.inW, to = 0;
    for (int64_t kw = 0; kw < g.kW; ++kw) {
      const int64_t shift = kw * g.dilW - g.padLeft, a = std::max<int64_t>(0, j0 + shift),
                    z = std::min(g.inW, j1 + shift);
      if (a < z) from = std::min(from, a), to = std::max(to, z);
    }
    if (st.residualIsBefore) from = std::min(from, j0), to = std::max(to, j1);
    if (from >= to) return {0, 0};
    return {from / 16, (to + 15) / 16};
  };
  parallelStagesAfter(
      count, threads, items,
      [&](int l, int64_t b, int64_t e) { return std::min(e, b + stages[static_cast<size_t>(l)].chunk); }, needs,
      [&](int l, int64_t b, int64_t e) {
        const StackLayer& st = stages[static_cast<size_t>(l)];
        // Items are panels of the parts in turn; a piece may cross from one part to the next.
        while (b < e) {
          const int64_t part = b / st.panels, p0 = b - part * st.panels, p1 = std::min(st.panels, p0 + (e - b));
          directPanels(st.parts[static_cast<size_t>(part)], st.cout, p0, p1);
          b += p1 - p0;
        }
      },
      &plan.board);
}

namespace {

// Channels-last depthwise rows: each output position is a sum of kW input rows scaled per
// channel, taken tap by tap from the bias on (the same order in every form, so 8 and 16 lanes
// give the same bits). Positions go in blocks of four, each block across every strip of 16
// channels with the strip's taps in a table laid out [strip][kW][16]: four sums in flight hide
// the multiply-adds' latency, and walking a block's rows along the channels reads each row in
// order. A strip walked down all positions (its column of x 4 KB apart at 1024 channels, all in
// one L1 set) ran at the latency of L2 (a conformer's 125 x 1024 rows of 9 taps took about 120
// us on one thread without its SiLU, 45 us this way).
struct DepthwiseRows {
  const ConvGeometry& g;
  int64_t s0, s1;     // the strips [s0, s1), channels [16·s0, 16·s1)
  const float* taps;  // theirs, [s1 − s0][kW][16]
  const float* bias;
  // First input row of position ow, and whether every tap of it lies inside the row.
  int64_t base(int64_t ow) const { return ow * g.strideW - g.padLeft; }
  bool inside(int64_t ow) const { return base(ow) >= 0 && base(ow) + (g.kW - 1) * g.dilW < g.inW; }
  // Whether positions [ow, ow + 4) are a block of four with every tap inside.
  bool block(int64_t ow) const { return ow + 4 <= g.outW && inside(ow) && inside(ow + 3); }
  // The taps [k0, k1) of position ow that lie inside the row.
  void tapsOf(int64_t ow, int64_t& k0, int64_t& k1) const {
    k0 = 0, k1 = g.kW;
    while (k0 < k1 && base(ow) + k0 * g.dilW < 0) ++k0;
    while (k1 > k0 && base(ow) + (k1 - 1) * g.dilW >= g.inW) --k1;
  }
};

// The whole strips of positions [ow0, ow1) of batch nb (ow0 a multiple of 4), with the
// activation chosen once for all of them (a choice per store cost a third of the time).
template <Activation kAct>
__attribute__((target("avx2,fma"))) void depthwiseRowsAvx2(const DepthwiseRows& d, const float* x, float* y, int64_t nb,
                                                           int64_t ow0, int64_t ow1) {
  const ConvGeometry& g = d.g;
  const int64_t C = g.cout, step = g.dilW * C, apart = g.strideW * C;
  const float* xb = x + nb * g.inW * C;
  float* yb = y + nb * g.outW * C;
  for (int64_t ow = ow0; ow < ow1;) {
    const bool block = ow + 4 <= ow1 && d.block(ow);
    int64_t k0 = 0, k1 = g.kW;
    if (!block) d.tapsOf(ow, k0, k1);
    for (int64_t s = d.s0; s < d.s1; ++s) {
      const float* t = d.taps + (s - d.s0) * g.kW * 16;
      const __m256 b0 = d.bias ? _mm256_loadu_ps(d.bias + s * 16) : _mm256_setzero_ps();
      const __m256 b1 = d.bias ? _mm256_loadu_ps(d.bias + s * 16 + 8) : _mm256_setzero_ps();
      if (!block) {
        __m256 a0 = b0, a1 = b1;
        for (int64_t k = k0; k < k1; ++k) {
          const float* xr = xb + (d.base(ow) + k * g.dilW) * C + s * 16;
          a0 = _mm256_fmadd_ps(_mm256_load_ps(t + k * 16), _mm256_loadu_ps(xr), a0);
          a1 = _mm256_fmadd_ps(_mm256_load_ps(t + k * 16 + 8), _mm256_loadu_ps(xr + 8), a1);
        }
        _mm256_storeu_ps(yb + ow * C + s * 16, activate8(kAct, a0));
        _mm256_storeu_ps(yb + ow * C + s * 16 + 8, activate8(kAct, a1));
        continue;
      }
      __m256 a[4][2] = {{b0, b1}, {b0, b1}, {b0, b1}, {b0, b1}};
      const float* xr = xb + d.base(ow) * C + s * 16;
      for (int64_t k = 0; k < g.kW; ++k) {
        const __m256 w0 = _mm256_load_ps(t + k * 16), w1 = _mm256_load_ps(t + k * 16 + 8);
        for (int i = 0; i < 4; ++i) {
          a[i][0] = _mm256_fmadd_ps(w0, _mm256_loadu_ps(xr + i * apart + k * step), a[i][0]);
          a[i][1] = _mm256_fmadd_ps(w1, _mm256_loadu_ps(xr + i * apart + k * step + 8), a[i][1]);
        }
      }
      for (int i = 0; i < 4; ++i) {
        _mm256_storeu_ps(yb + (ow + i) * C + s * 16, activate8(kAct, a[i][0]));
        _mm256_storeu_ps(yb + (ow + i) * C + s * 16 + 8, activate8(kAct, a[i][1]));
      }
    }
    ow += block ? 4 : 1;
  }
}

// The same with a strip's sixteen channels in one zmm, operation for operation.
template <Activation kAct>
SONVEXA_AVX512_ELEMENTS void depthwiseRowsAvx512(const DepthwiseRows& d, const float* x, float* y, int64_t nb,
                                                 int64_t ow0, int64_t ow1) {
  const ConvGeometry& g = d.g;
  const int64_t C = g.cout, step = g.dilW * C, apart = g.strideW * C;
  const float* xb = x + nb * g.inW * C;
  float* yb = y + nb * g.outW * C;
  for (int64_t ow = ow0; ow < ow1;) {
    const bool block = ow + 4 <= ow1 && d.block(ow);
    int64_t k0 = 0, k1 = g.kW;
    if (!block) d.tapsOf(ow, k0, k1);
    for (int64_t s = d.s0; s < d.s1; ++s) {
      const float* t = d.taps + (s - d.s0) * g.kW * 16;
      const __m512 b = d.bias ? _mm512_loadu_ps(d.bias + s * 16) : _mm512_setzero_ps();
      if (!block) {
        __m512 a = b;
        for (int64_t k = k0; k < k1; ++k)
          a = _mm512_fmadd_ps(_mm512_load_ps(t + k * 16), _mm512_loadu_ps(xb + (d.base(ow) + k * g.dilW) * C + s * 16),
                              a);
        _mm512_storeu_ps(yb + ow * C + s * 16, activate16<kAct>(a));
        continue;
      }
      __m512 a[4] = {b, b, b, b};
      const float* xr = xb + d.base(ow) * C + s * 16;
      for (int64_t k = 0; k < g.kW; ++k) {
        const __m512 wk = _mm512_load_ps(t + k * 16);
        for (int i = 0; i < 4; ++i) a[i] = _mm512_fmadd_ps(wk, _mm512_loadu_ps(xr + i * apart + k * step), a[i]);
      }
      for (int i = 0; i < 4; ++i) _mm512_storeu_ps(yb + (ow + i) * C + s * 16, activate16<kAct>(a[i]));
    }
    ow += block ? 4 : 1;
  }
}

// Channels [c0, c1) of positions [p0, p1) (of all batches, p = nb·outW + ow), one at a time,
// from a table of taps laid out [kW][C]: the channels past the last whole strip, and every
// channel where AVX2 is missing.
void depthwiseChannelsPlain(const ConvGeometry& g, const float* x, const float* wt, const float* bias, Activation act,
                            float* y, int64_t c0, int64_t c1, int64_t p0, int64_t p1) {
  const int64_t C = g.cout;
  for (int64_t p = p0; p < p1; ++p) {
    const int64_t nb = p / g.outW, ow = p % g.outW;
    float* yr = y + p * C;
    for (int64_t c = c0; c < c1; ++c) yr[c] = bias ? bias[c] : 0.0f;
    for (int64_t k = 0; k < g.kW; ++k) {
      const int64_t iw = ow * g.strideW + k * g.dilW - g.padLeft;
      if (iw < 0 || iw >= g.inW) continue;
      const float* xr = x + (nb * g.inW + iw) * C;
      for (int64_t c = c0; c < c1; ++c) yr[c] += wt[static_cast<size_t>(k * C + c)] * xr[c];
    }
    activateRange(act, yr + c0, yr + c0, c1 - c0);
  }
}

template <Activation kAct>
void runDepthwiseRows(bool wide, const DepthwiseRows& d, const float* x, float* y, int64_t nb, int64_t ow0,
                      int64_t ow1) {
  if (wide) depthwiseRowsAvx512<kAct>(d, x, y, nb, ow0, ow1);
  else depthwiseRowsAvx2<kAct>(d, x, y, nb, ow0, ow1);
}

}  // namespace

void optDepthwiseRows(const ConvGeometry& g, const float* x, const float* w, const float* bias, Activation act,
                      float* y, int threads) {
  const int64_t C = g.cout, kW = g.kW;
  const int64_t strips = kAvx2 ? C / 16 : 0, plain = strips * 16;
  std::vector<float> wt;
  if (plain < C) {
    wt.resize(static_cast<size_t>(kW * C));
    for (int64_t c = plain; c < C; ++c)
      for (int64_t k = 0; k < kW; ++k) wt[static_cast<size_t>(k * C + c)] = w[c * kW + k];
  }
  const bool wide = kAvx512Elements && gWideElements.load(std::memory_order_relaxed);
  // Work in units of a group of up to kGroup strips (the channels past them a group of their
  // own) by a block of four positions of one batch row, a group's units side by side: each piece
  // lays out the taps of the groups it meets, so that no thread waits for one to lay out all.
  constexpr int64_t kGroup = 8;
  const int64_t groups = (strips + kGroup - 1) / kGroup + (plain < C ? 1 : 0);
  const int64_t blocks = (g.outW + 3) / 4, perGroup = g.batch * blocks, units = groups * perGroup;
  const int64_t perUnit = std::max<int64_t>(1, 4 * std::min(C, kGroup * 16) * kW);
  parallelFor(
      units, pieceSize(units, threads, std::max<int64_t>(1, 65536 / perUnit)), threads, [&](int64_t u0, int64_t u1) {
        std::unique_ptr<float[], void (*)(void*)> taps(
            static_cast<float*>(std::aligned_alloc(64, static_cast<size_t>(std::max<int64_t>(1, kGroup * kW)) * 64)),
            std::free);
        if (!taps) std::abort();  // allocation failure is fatal throughout the runtime
        int64_t laidOut = -1;
        for (int64_t u = u0; u < u1;) {
          const int64_t group = u / perGroup, first = u % perGroup;
          const int64_t last = std::min({perGroup, first + (u1 - u), (first / blocks + 1) * blocks});
          const int64_t nb = first / blocks, ow0 = first % blocks * 4, ow1 = std::min(g.outW, (last - nb * blocks) * 4);
          const int64_t s0 = group * kGroup, s1 = std::min(strips, s0 + kGroup);
          if (s0 >= strips) {
            depthwiseChannelsPlain(g, x, wt.data(), bias, act, y, plain, C, nb * g.outW + ow0, nb * g.outW + ow1);
          } else {
            if (laidOut != group) {
              for (int64_t s = s0; s < s1; ++s)
                for (int64_t k = 0; k < kW; ++k)
                  for (int64_t l = 0; l < 16; ++l)
                    taps[static_cast<size_t>(((s - s0) * kW + k) * 16 + l)] = w[(s * 16 + l) * kW + k];
              laidOut = group;
            }
            const DepthwiseRows rows{g, s0, s1, taps.get(), bias};
            switch (act) {
              case Activation::None: runDepthwiseRows<Activation::None>(wide, rows, x, y, nb, ow0, ow1); break;
              case Activation::Relu: runDepthwiseRows<Activation::Relu>(wide, rows, x, y, nb, ow0, ow1); break;
              case Activation::Sigmoid: runDepthwiseRows<Activation::Sigmoid>(wide, rows, x, y, nb, ow0, ow1); break;
              case Activation::Silu: runDepthwiseRows<Activation::Silu>(wide, rows, x, y, nb, ow0, ow1); break;
              case Activation::Tanh: runDepthwiseRows<Activation::Tanh>(wide, rows, x, y, nb, ow0, ow1); break;
              case Activation::Exp: runDepthwiseRows<Activation::Exp>(wide, rows, x, y, nb, ow0, ow1); break;
            }
          }
          u += last - first;
        }
      });
}

namespace {

// ---- transposed convolution ----

}  // namespace

// A product and a scatter (col2im): per group, cols[coutG·kH·kW, inH·inW] = W_gᵀ·X_g, then row
// (co, kh, kw) of cols adds each of its columns at that input's output position. The output
// channels are shared among the threads; each multiplies the rows of its own channels and
// scatters them into its own outputs, so there is nothing to merge and the columns are still in
// cache when scattered. Columns go in blocks, so long inputs need no large buffer.
void optConvTranspose(const ConvGeometry& g, const float* x, const float* w, const float* bias, float* y, int threads) {
  const int64_t cinG = g.cin / g.groups, coutG = g.cout / g.groups;
  const int64_t kPlane = g.kH * g.kW, inHW = g.inH * g.inW, outHW = g.outH * g.outW;
  const int64_t channels = g.batch * g.cout;
  if (channels == 0) return;
  const int t = channels * kPlane * inHW * cinG >= kParallelGemmWork ? threads : 1;
  const int64_t grain = pieceSize(channels, t, 1);
  // Column block: about 256 KB of products per piece, and at least a few vector widths.
  const int64_t rowsMax = grain * kPlane;
  const int64_t block = std::max<int64_t>(1, std::min<int64_t>(inHW, std::max<int64_t>(32, 65536 / rowsMax)));
  const int64_t pieces = (channels + grain - 1) / grain;
  std::vector<float> buffer(static_cast<size_t>(pieces * rowsMax * block));
  parallelFor(channels, grain, t, [&](int64_t c0, int64_t c1) {
    float* cols = buffer.data() + (c0 / grain) * rowsMax * block;
    for (int64_t c = c0; c < c1;) {
      // A run of output channels of one batch item and one group.
      const int64_t nb = c / g.cout, co0 = c % g.cout, grp = co0 / coutG, first = co0 % coutG;
      const int64_t count = std::min(c1 - c, coutG - first);
      float* yc = y + (nb * g.cout + co0) * outHW;
      for (int64_t i = 0; i < count; ++i) std::fill(yc + i * outHW, yc + (i + 1) * outHW, bias ? bias[co0 + i] : 0.0f);
      const float* wg = w + grp * cinG * coutG * kPlane + first * kPlane;
      const float* xg = x + (nb * g.cin + grp * cinG) * inHW;
      const int64_t rows = count * kPlane;
      for (int64_t j0 = 0; j0 < inHW; j0 += block) {
        const int64_t jn = std::min(block, inHW - j0);
        sgemm(rows, jn, cinG, wg, coutG * kPlane, true, xg + j0, inHW, false, cols, jn, false);
        for (int64_t r = 0; r < rows; ++r) {
          const int64_t kh = (r % kPlane) / g.kW, kw = r % g.kW;
          float* yo = yc + (r / kPlane) * outHW;
          const float* cr = cols + r * jn - j0;  // indexed by the input position
          const int64_t off = kw * g.dilW - g.padLeft;
          // Input columns whose tap lands inside the output row.
          const int64_t lo = off >= 0 ? 0 : (-off + g.strideW - 1) / g.strideW;
          const int64_t hi = g.outW - off <= 0 ? 0 : std::min(g.inW, (g.outW - off - 1) / g.strideW + 1);
          for (int64_t ih = j0 / g.inW; ih * g.inW < j0 + jn; ++ih) {
            const int64_t oh = ih * g.strideH + kh * g.dilH - g.padTop;
            if (oh < 0 || oh >= g.outH) continue;
            float* yr = yo + oh * g.outW + off;
            const float* xr = cr + ih * g.inW;
            const int64_t a = std::max(lo, j0 - ih * g.inW), b = std::min(hi, j0 + jn - ih * g.inW);
            if (g.strideW == 1) {
              for (int64_t iw = a; iw < b; ++iw) yr[iw] += xr[iw];
            } else {
              for (int64_t iw = a; iw < b; ++iw) yr[iw * g.strideW] += xr[iw];
            }
          }
        }
      }
      c += count;
    }
  });
}

}  // namespace sonvexa::runtime::optimised
