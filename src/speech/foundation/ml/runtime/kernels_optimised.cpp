#include <cblas.h>
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <type_traits>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "speech/foundation/ml/runtime/cpu_features.h"
#include "speech/foundation/ml/runtime/gemm.h"
#include "speech/foundation/ml/runtime/gemm_int8.h"
#include "speech/foundation/ml/runtime/kernels.h"
#include "speech/foundation/ml/runtime/tensor.h"
#include "speech/foundation/ml/runtime/thread_pool.h"

namespace sonvexa::runtime {
namespace {

// OpenBLAS always runs single-threaded; products are split across our own pool instead, so an op
// has one threading level and a busy machine slows a product down instead of stalling it. Its
// OpenMP build reads the thread count of the calling thread, so every thread that calls it sets
// it once; one at a time, because the setter also resizes the library's shared buffer table.
void sgemm(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, bool transA, const float* b,
           int64_t ldb, bool transB, float* c, int64_t ldc, bool accumulate) {
  // Our own tiles where there are AVX2 and FMA: on attention's per-head products and the
  // subsampler's pointwise convolutions the AVX-512 one beat this library's kernels, which stop
  // at AVX2 on processors newer than the library; with AVX2 alone the two are level on one
  // thread, but this library's calls slow each other down when several threads make them at
  // once (eight threads: each call three to four times as long), ours do not. Very shallow
  // products (a first convolution's nine taps) only stream their result to memory, and the
  // library's loops did that about 15% faster.
  if (!transA && k >= 16 && denseGemmAvailable()) {
    denseGemm(m, n, k, a, lda, b, ldb, transB, c, ldc, accumulate);
    return;
  }
  static thread_local const bool singleThreaded = [] {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    openblas_set_num_threads(1);
    return true;
  }();
  (void)singleThreaded;
  cblas_sgemm(CblasRowMajor, transA ? CblasTrans : CblasNoTrans, transB ? CblasTrans : CblasNoTrans,
              static_cast<blasint>(m), static_cast<blasint>(n), static_cast<blasint>(k), 1.0f, a,
              static_cast<blasint>(lda), b, static_cast<blasint>(ldb), accumulate ? 1.0f : 0.0f, c,
              static_cast<blasint>(ldc));
}

// Below this many multiply-adds a product is not worth handing out.
constexpr int64_t kParallelGemmWork = int64_t{1} << 20;

// C = op(A)·op(B) in column blocks (or row blocks when C is tall and narrow), one single-threaded
// sgemm per block. Column blocks keep every block of a weight matrix packed exactly once, and
// each block is prepared (bias) and finished (activation) by its own thread while in cache.
template <class Prepare, class Finish>
void splitGemm(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, bool transA, const float* b,
               int64_t ldb, bool transB, float* c, int64_t ldc, bool accumulate, int threads,
               const Prepare& prepare, const Finish& finish) {
  if (m == 0 || n == 0) return;
  auto block = [&](int64_t i0, int64_t i1, int64_t j0, int64_t j1) {
    prepare(i0, i1, j0, j1);
    if (k == 0) {
      if (!accumulate)
        for (int64_t i = i0; i < i1; ++i) std::fill(c + i * ldc + j0, c + i * ldc + j1, 0.0f);
    } else {
      sgemm(i1 - i0, j1 - j0, k, transA ? a + i0 : a + i0 * lda, lda, transA, transB ? b + j0 * ldb : b + j0, ldb, transB,
            c + i0 * ldc + j0, ldc, accumulate);
    }
    finish(i0, i1, j0, j1);
  };
  if (threads <= 1 || m * n * k < kParallelGemmWork) {
    block(0, m, 0, n);
    return;
  }
  if (n >= m || n >= 256) {
    // Blocks of whole 16-column panels (the kernel's width), at least 128 columns wide so that
    // repacking the left operand per block stays a few percent.
    const int64_t panels = (n + 15) / 16;
    parallelFor(panels, pieceSize(panels, threads, 8), threads,
                [&](int64_t p0, int64_t p1) { block(0, m, p0 * 16, std::min(n, p1 * 16)); });
    return;
  }
  parallelFor(m, pieceSize(m, threads, 16), threads, [&](int64_t i0, int64_t i1) { block(i0, i1, 0, n); });
}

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
  const int64_t rowBlocks = std::clamp<int64_t>((wanted + columnBlocks - 1) / columnBlocks, 1, std::max<int64_t>(1, rowUnits / 4));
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
    parallelThreadRanges(panels, threads, [&](int64_t p0, int64_t p1) { return std::min(p1, p0 + chunk); },
                         [&](int64_t p0, int64_t p1) {
      const int64_t j0 = p0 * 16, j1 = std::min(n, p1 * 16), width = j1 - j0, ldt = (p1 - p0) * 16;
      thread_local std::vector<float> own;
      if (own.size() < static_cast<size_t>(m * ldt)) own.resize(static_cast<size_t>(m * ldt));
      float* const tile = own.data();
      prepare(0, m, j0, j1, tile, ldt);
      int64_t ld = n;
      const float* b = columns(j0, j1, ld);
      // ld 0: the columns came packed as the product's panels.
      if (ld == 0)
        denseGemmPanels(m, width, k, a, k, b, tile, ldt, accumulate);
      else
        sgemm(m, width, k, a, k, false, b, ld, false, tile, ldt, accumulate);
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

void blasGemm(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, bool transA,
              const float* b, int64_t ldb, bool transB, float* c, int64_t ldc, bool accumulate,
              int threads) {
  auto none = [](int64_t, int64_t, int64_t, int64_t) {};
  splitGemm(m, n, k, a, lda, transA, b, ldb, transB, c, ldc, accumulate, threads, none, none);
}

void optGemmBand(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* aBias, const float* b, int64_t ldb,
                 bool transB, const int32_t* band, int64_t width, float* c, int64_t ldc) {
  if (m <= 0 || n <= 0) return;
  if (k >= 16 && denseGemmPanelsAvailable()) {
    denseGemmBand(m, n, k, a, lda, aBias, b, ldb, transB, band, width, c, ldc);
    return;
  }
  // Elsewhere (the AVX-512 tiles, shallow products) the rows with their bias, then a product of
  // the columns a block of rows needs, a band in blocks of kBandBlockRows.
  thread_local std::vector<float> biased;
  if (aBias) {
    biased.resize(static_cast<size_t>(m * k));
    for (int64_t i = 0; i < m; ++i)
      for (int64_t j = 0; j < k; ++j) biased[static_cast<size_t>(i * k + j)] = a[i * lda + j] + aBias[j];
    a = biased.data();
    lda = k;
  }
  for (int64_t i0 = 0; i0 < m; i0 += band ? kBandBlockRows : m) {
    const int64_t i1 = band ? std::min(m, i0 + kBandBlockRows) : m;
    int64_t lo = 0, hi = n;
    if (band) {
      lo = n;
      hi = 0;
      for (int64_t i = i0; i < i1; ++i) {
        lo = std::min<int64_t>(lo, band[i]);
        hi = std::max<int64_t>(hi, band[i] + width);
      }
    }
    blasGemm(i1 - i0, hi - lo, k, a + i0 * lda, lda, false, transB ? b + lo * ldb : b + lo, ldb, transB, c + i0 * ldc + lo, ldc,
             false, 1);
  }
}

const bool kAvx2 = cpuHasAvx2Kernels();

// ---- element-wise functions ----

// exp's constants, shared by its 8- and 16-lane forms so that the two give the same bits: the
// range kept (beyond it 0 and inf), log2(e), ln 2 in two parts, and the polynomial's terms from
// the highest.
constexpr float kExpHi = 88.7228394f, kExpLo = -103.972084f, kLog2e = 1.44269504088896341f;
constexpr float kLn2Hi = 0.693359375f, kLn2Lo = -2.12194440e-4f;
constexpr float kExpPoly[] = {1.9875691500e-4f, 1.3981999507e-3f, 8.3334519073e-3f,
                              4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f};

// exp for 8 lanes: range reduction by ln 2 and a degree-5 polynomial (the classic single
// precision scheme). 2^n is applied in two halves so that results near overflow and in the
// denormal range come out right; beyond them 0 and inf, and NaN stays NaN. Always inlined: as a
// call (GCC left it one) each vector waited on the last, and SiLU ran at 1 ns a value.
__attribute__((target("avx2,fma"), always_inline)) inline __m256 exp8Full(__m256 x) {
  const __m256 hi = _mm256_set1_ps(kExpHi), lo = _mm256_set1_ps(kExpLo);
  const __m256 under = _mm256_cmp_ps(x, lo, _CMP_LT_OQ), over = _mm256_cmp_ps(x, hi, _CMP_GT_OQ);
  const __m256 nan = _mm256_cmp_ps(x, x, _CMP_UNORD_Q);
  __m256 v = _mm256_max_ps(_mm256_min_ps(x, hi), lo);
  const __m256 n = _mm256_round_ps(_mm256_mul_ps(v, _mm256_set1_ps(kLog2e)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  v = _mm256_fnmadd_ps(n, _mm256_set1_ps(kLn2Hi), v);
  v = _mm256_fnmadd_ps(n, _mm256_set1_ps(kLn2Lo), v);
  __m256 p = _mm256_set1_ps(kExpPoly[0]);
  for (size_t t = 1; t < std::size(kExpPoly); ++t) p = _mm256_fmadd_ps(p, v, _mm256_set1_ps(kExpPoly[t]));
  p = _mm256_fmadd_ps(p, _mm256_mul_ps(v, v), _mm256_add_ps(v, _mm256_set1_ps(1.0f)));
  // n is in [-150, 128]; each half is a normal power of two.
  const __m256i ni = _mm256_cvtps_epi32(n);
  const __m256i n1 = _mm256_srai_epi32(ni, 1), n2 = _mm256_sub_epi32(ni, n1);
  const __m256i bias = _mm256_set1_epi32(127);
  const __m256 s1 = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(n1, bias), 23));
  const __m256 s2 = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(n2, bias), 23));
  __m256 r = _mm256_mul_ps(_mm256_mul_ps(p, s1), s2);
  r = _mm256_andnot_ps(under, r);
  r = _mm256_blendv_ps(r, _mm256_set1_ps(INFINITY), over);
  return _mm256_blendv_ps(r, x, nan);
}

// exp8Full's bits with less work where every lane is within ±kExpPlain (nearly every vector of
// a network's activations): the clamps and the blends for the range's ends change nothing there,
// and 2^n is normal, so scaling by it at once rounds as the two halves do (checked on every
// float). SiLU over a feed-forward block's hidden values took a third less time.
constexpr float kExpPlain = 80.0f;
// exp8's short path alone: right only where every lane is within ±kExpPlain.
__attribute__((target("avx2,fma"), always_inline)) inline __m256 exp8Plain(__m256 x) {
  const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(kLog2e)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256 v = _mm256_fnmadd_ps(n, _mm256_set1_ps(kLn2Hi), x);
  v = _mm256_fnmadd_ps(n, _mm256_set1_ps(kLn2Lo), v);
  __m256 p = _mm256_set1_ps(kExpPoly[0]);
  for (size_t t = 1; t < std::size(kExpPoly); ++t) p = _mm256_fmadd_ps(p, v, _mm256_set1_ps(kExpPoly[t]));
  p = _mm256_fmadd_ps(p, _mm256_mul_ps(v, v), _mm256_add_ps(v, _mm256_set1_ps(1.0f)));
  const __m256i e = _mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127));
  return _mm256_mul_ps(p, _mm256_castsi256_ps(_mm256_slli_epi32(e, 23)));
}

// Unordered: a NaN takes the full path too.
__attribute__((target("avx2,fma"), always_inline)) inline __m256 expWide8(__m256 x) {
  return _mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), x), _mm256_set1_ps(kExpPlain), _CMP_NLE_UQ);
}

__attribute__((target("avx2,fma"), always_inline)) inline __m256 exp8(__m256 x) {
  if (_mm256_movemask_ps(expWide8(x))) return exp8Full(x);
  return exp8Plain(x);
}

// exp of two vectors with one test of whether both take the short path: the test and its branch
// were about a twentieth of SiLU's time. Where either has a lane past kExpPlain both go the long
// way, whose values are the same.
__attribute__((target("avx2,fma"), always_inline)) inline void exp8Two(__m256 x0, __m256 x1, __m256& e0, __m256& e1) {
  if (_mm256_movemask_ps(_mm256_or_ps(expWide8(x0), expWide8(x1)))) {
    e0 = exp8Full(x0);
    e1 = exp8Full(x1);
  } else {
    e0 = exp8Plain(x0);
    e1 = exp8Plain(x1);
  }
}

__attribute__((target("avx2,fma"), always_inline)) inline __m256 sigmoid8(__m256 x) {
  const __m256 one = _mm256_set1_ps(1.0f);
  return _mm256_div_ps(one, _mm256_add_ps(one, exp8(_mm256_sub_ps(_mm256_setzero_ps(), x))));
}

// tanh(x) = sign(x)·(1 − 2/(e^{2|x|} + 1)); below 2^-12 tanh(x) = x to float precision.
__attribute__((target("avx2,fma"), always_inline)) inline __m256 tanh8(__m256 x) {
  const __m256 signMask = _mm256_set1_ps(-0.0f);
  const __m256 ax = _mm256_andnot_ps(signMask, x);
  const __m256 e = exp8(_mm256_add_ps(ax, ax));
  const __m256 one = _mm256_set1_ps(1.0f);
  __m256 t = _mm256_sub_ps(one, _mm256_div_ps(_mm256_set1_ps(2.0f), _mm256_add_ps(e, one)));
  // Small values: the odd series x − x³/3 + 2x⁵/15 avoids the cancellation above.
  const __m256 x2 = _mm256_mul_ps(ax, ax);
  const __m256 series = _mm256_mul_ps(
      ax, _mm256_fmadd_ps(x2, _mm256_fmadd_ps(x2, _mm256_set1_ps(2.0f / 15.0f), _mm256_set1_ps(-1.0f / 3.0f)), one));
  t = _mm256_blendv_ps(t, series, _mm256_cmp_ps(ax, _mm256_set1_ps(0.0625f), _CMP_LT_OQ));
  t = _mm256_or_ps(t, _mm256_and_ps(x, signMask));
  return _mm256_blendv_ps(t, x, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
}

float scalarActivate(Activation act, float v) {
  switch (act) {
    case Activation::None: return v;
    case Activation::Relu: return v > 0 ? v : 0.0f;
    case Activation::Sigmoid: return 1.0f / (1.0f + std::exp(-v));
    case Activation::Silu: return v / (1.0f + std::exp(-v));
    case Activation::Tanh: return std::tanh(v);
    case Activation::Exp: return std::exp(v);
  }
  return v;
}

__attribute__((target("avx2,fma"), always_inline)) inline __m256 activate8(Activation act, __m256 v) {
  switch (act) {
    case Activation::None: return v;
    case Activation::Relu: return _mm256_max_ps(v, _mm256_setzero_ps());
    case Activation::Sigmoid: return sigmoid8(v);
    case Activation::Silu: return _mm256_mul_ps(v, sigmoid8(v));
    case Activation::Tanh: return tanh8(v);
    case Activation::Exp: return exp8(v);
  }
  return v;
}

// One loop per function, two vectors a step: with the function chosen inside the loop and one
// vector a step, SiLU over a feed-forward block's hidden values took 40% longer.
template <Activation kAct>
__attribute__((target("avx2,fma"))) void activateLoopAvx2(const float* x, float* y, int64_t n) {
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256 a = _mm256_loadu_ps(x + i), b = _mm256_loadu_ps(x + i + 8);
    if constexpr (kAct == Activation::Silu || kAct == Activation::Sigmoid) {
      const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
      __m256 ea, eb;
      exp8Two(_mm256_sub_ps(zero, a), _mm256_sub_ps(zero, b), ea, eb);
      const __m256 sa = _mm256_div_ps(one, _mm256_add_ps(one, ea)), sb = _mm256_div_ps(one, _mm256_add_ps(one, eb));
      a = kAct == Activation::Silu ? _mm256_mul_ps(a, sa) : sa;
      b = kAct == Activation::Silu ? _mm256_mul_ps(b, sb) : sb;
    } else {
      a = activate8(kAct, a);
      b = activate8(kAct, b);
    }
    _mm256_storeu_ps(y + i, a);
    _mm256_storeu_ps(y + i + 8, b);
  }
  if (i + 8 <= n) {
    _mm256_storeu_ps(y + i, activate8(kAct, _mm256_loadu_ps(x + i)));
    i += 8;
  }
  if (i < n) {
    // The tail through the same vector code, so every element gets the same approximation.
    alignas(32) float buf[8] = {};
    std::memcpy(buf, x + i, static_cast<size_t>(n - i) * 4);
    _mm256_store_ps(buf, activate8(kAct, _mm256_load_ps(buf)));
    std::memcpy(y + i, buf, static_cast<size_t>(n - i) * 4);
  }
}

void activateAvx2(Activation act, const float* x, float* y, int64_t n) {
  switch (act) {
    case Activation::None:
      if (x != y) std::memmove(y, x, static_cast<size_t>(n) * 4);
      return;
    case Activation::Relu: return activateLoopAvx2<Activation::Relu>(x, y, n);
    case Activation::Sigmoid: return activateLoopAvx2<Activation::Sigmoid>(x, y, n);
    case Activation::Silu: return activateLoopAvx2<Activation::Silu>(x, y, n);
    case Activation::Tanh: return activateLoopAvx2<Activation::Tanh>(x, y, n);
    case Activation::Exp: return activateLoopAvx2<Activation::Exp>(x, y, n);
  }
}

// The same functions in 16 lanes, operation for operation, so results match the 8-lane ones
// bit for bit: a feed-forward block's SiLU over its 125 × 4096 hidden values took about 1.5% of
// an encoder's time in 8 lanes.
#define SONVEXA_AVX512_ELEMENTS __attribute__((target("avx512f,avx512dq,avx2,fma")))

// GCC 12's plain forms of several of these start from an undefined vector that its
// uninitialised-use warning flags; the all-lanes masked forms are the same instructions.
constexpr __mmask16 kAll = 0xFFFF;

SONVEXA_AVX512_ELEMENTS inline __m512 exp16(__m512 x) {
  const __m512 hi = _mm512_set1_ps(kExpHi), lo = _mm512_set1_ps(kExpLo);
  const __mmask16 under = _mm512_cmp_ps_mask(x, lo, _CMP_LT_OQ), over = _mm512_cmp_ps_mask(x, hi, _CMP_GT_OQ);
  const __mmask16 nan = _mm512_cmp_ps_mask(x, x, _CMP_UNORD_Q);
  __m512 v = _mm512_maskz_max_ps(kAll, _mm512_maskz_min_ps(kAll, x, hi), lo);
  const __m512 n = _mm512_maskz_roundscale_ps(kAll, _mm512_mul_ps(v, _mm512_set1_ps(kLog2e)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  v = _mm512_fnmadd_ps(n, _mm512_set1_ps(kLn2Hi), v);
  v = _mm512_fnmadd_ps(n, _mm512_set1_ps(kLn2Lo), v);
  __m512 p = _mm512_set1_ps(kExpPoly[0]);
  for (size_t t = 1; t < std::size(kExpPoly); ++t) p = _mm512_fmadd_ps(p, v, _mm512_set1_ps(kExpPoly[t]));
  p = _mm512_fmadd_ps(p, _mm512_mul_ps(v, v), _mm512_add_ps(v, _mm512_set1_ps(1.0f)));
  const __m512i ni = _mm512_maskz_cvtps_epi32(kAll, n);
  const __m512i n1 = _mm512_maskz_srai_epi32(kAll, ni, 1), n2 = _mm512_sub_epi32(ni, n1);
  const __m512i bias = _mm512_set1_epi32(127);
  const __m512 s1 = _mm512_castsi512_ps(_mm512_maskz_slli_epi32(kAll, _mm512_add_epi32(n1, bias), 23));
  const __m512 s2 = _mm512_castsi512_ps(_mm512_maskz_slli_epi32(kAll, _mm512_add_epi32(n2, bias), 23));
  __m512 r = _mm512_mul_ps(_mm512_mul_ps(p, s1), s2);
  r = _mm512_maskz_mov_ps(static_cast<__mmask16>(~under), r);
  r = _mm512_mask_mov_ps(r, over, _mm512_set1_ps(INFINITY));
  return _mm512_mask_mov_ps(r, nan, x);
}

SONVEXA_AVX512_ELEMENTS inline __m512 sigmoid16(__m512 x) {
  const __m512 one = _mm512_set1_ps(1.0f);
  return _mm512_div_ps(one, _mm512_add_ps(one, exp16(_mm512_sub_ps(_mm512_setzero_ps(), x))));
}

SONVEXA_AVX512_ELEMENTS inline __m512 tanh16(__m512 x) {
  const __m512 signMask = _mm512_set1_ps(-0.0f);
  const __m512 ax = _mm512_andnot_ps(signMask, x);
  const __m512 e = exp16(_mm512_add_ps(ax, ax));
  const __m512 one = _mm512_set1_ps(1.0f);
  __m512 t = _mm512_sub_ps(one, _mm512_div_ps(_mm512_set1_ps(2.0f), _mm512_add_ps(e, one)));
  const __m512 x2 = _mm512_mul_ps(ax, ax);
  const __m512 series = _mm512_mul_ps(
      ax, _mm512_fmadd_ps(x2, _mm512_fmadd_ps(x2, _mm512_set1_ps(2.0f / 15.0f), _mm512_set1_ps(-1.0f / 3.0f)), one));
  t = _mm512_mask_mov_ps(t, _mm512_cmp_ps_mask(ax, _mm512_set1_ps(0.0625f), _CMP_LT_OQ), series);
  t = _mm512_or_ps(t, _mm512_and_ps(x, signMask));
  return _mm512_mask_mov_ps(t, _mm512_cmp_ps_mask(x, x, _CMP_UNORD_Q), x);
}

template <Activation kAct>
SONVEXA_AVX512_ELEMENTS inline __m512 activate16(__m512 v) {
  if constexpr (kAct == Activation::Relu) return _mm512_maskz_max_ps(kAll, v, _mm512_setzero_ps());
  if constexpr (kAct == Activation::Sigmoid) return sigmoid16(v);
  if constexpr (kAct == Activation::Silu) return _mm512_mul_ps(v, sigmoid16(v));
  if constexpr (kAct == Activation::Tanh) return tanh16(v);
  if constexpr (kAct == Activation::Exp) return exp16(v);
  return v;
}

template <Activation kAct>
SONVEXA_AVX512_ELEMENTS void activateLoopAvx512(const float* x, float* y, int64_t n) {
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) _mm512_storeu_ps(y + i, activate16<kAct>(_mm512_loadu_ps(x + i)));
  if (i < n) {
    const __mmask16 mask = static_cast<__mmask16>((1u << (n - i)) - 1);
    _mm512_mask_storeu_ps(y + i, mask, activate16<kAct>(_mm512_maskz_loadu_ps(mask, x + i)));
  }
}

void activateAvx512(Activation act, const float* x, float* y, int64_t n) {
  switch (act) {
    case Activation::None: return;
    case Activation::Relu: return activateLoopAvx512<Activation::Relu>(x, y, n);
    case Activation::Sigmoid: return activateLoopAvx512<Activation::Sigmoid>(x, y, n);
    case Activation::Silu: return activateLoopAvx512<Activation::Silu>(x, y, n);
    case Activation::Tanh: return activateLoopAvx512<Activation::Tanh>(x, y, n);
    case Activation::Exp: return activateLoopAvx512<Activation::Exp>(x, y, n);
  }
}

const bool kAvx512Elements = cpuHasAvx512Kernels();
std::atomic<bool> gWideElements{true};

void activateRange(Activation act, const float* x, float* y, int64_t n) {
  if (act == Activation::None) {
    if (x != y) std::memmove(y, x, static_cast<size_t>(n) * 4);
    return;
  }
  if (kAvx512Elements && gWideElements.load(std::memory_order_relaxed)) {
    activateAvx512(act, x, y, n);
    return;
  }
  if (kAvx2) {
    activateAvx2(act, x, y, n);
    return;
  }
  for (int64_t i = 0; i < n; ++i) y[i] = scalarActivate(act, x[i]);
}

// Element-wise work per piece: big enough that handing it out costs little.
constexpr int64_t kElementwisePiece = 16384;
// Rows (softmax, layer norms) and the GLU read or write several values per element for little
// arithmetic: pieces of at least 32 KB, two per thread, so a 125 × 1024 layer norm is 16 pieces
// of 8 rows at 8 threads. Pieces of 128 KB made it 4 pieces, and the encoder's row kernels then
// ran on 4 threads whatever the count; pieces are claimed in turn, so a helper that turns up
// late only takes fewer of them.
constexpr int64_t kRowPiece = 8192;

void optActivation(Activation act, const float* x, float* y, int64_t n, int threads) {
  parallelFor(n, pieceSize(n, threads, kElementwisePiece), threads,
              [&](int64_t b, int64_t e) { activateRange(act, x + b, y + b, e - b); });
}

// ---- matrix-vector products: one input row against a weight matrix ----
//
// A decoder or joint step is a few of these, and they are memory-bound: every weight is read
// once per step and used once. The kernels read fp32, fp16 or int8 rows as stored, four rows
// at a time, so that each load of x serves four rows and the four sums stay in registers (in
// cache this is about half again as fast as one row at a time; from memory the loads decide).
// Rows are shared among threads in a few fixed ranges per thread (see splitRows). Products
// below kGemvInlineBytes run on the calling thread: handing them out would cost more than it
// saves.

constexpr int kGemvPartsPerThread = 4;
constexpr int64_t kGemvInlineBytes = 32 * 1024;

__attribute__((target("avx2,fma,f16c"))) inline __m256 load8(const float* p) { return _mm256_loadu_ps(p); }
__attribute__((target("avx2,fma,f16c"))) inline __m256 load8(const uint16_t* p) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
__attribute__((target("avx2,fma,f16c"))) inline __m256 load8(const int8_t* p) {
  return _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
inline float value(float v) { return v; }
inline float value(uint16_t v) { return halfToFloat(v); }
inline float value(int8_t v) { return static_cast<float>(v); }

__attribute__((target("avx2,fma,f16c"))) inline float sum8(__m256 s) {
  __m128 h = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
  h = _mm_add_ps(h, _mm_movehl_ps(h, h));
  h = _mm_add_ss(h, _mm_shuffle_ps(h, h, 1));
  return _mm_cvtss_f32(h);
}

// out[i] = Σ_p r[i][p]·x[p] for four rows of k values. While it reads them, the rows `ahead`
// elements further on (none when 0) are fetched into cache: for a one-row product over
// consecutive rows (the joint's 640-wide fp16 rows) this is about a tenth faster than the
// hardware's own prefetching alone.
template <class W>
__attribute__((target("avx2,fma,f16c"))) void dot4Avx2(const W* const r[4], const float* x, int64_t k, int64_t ahead,
                                                       float out[4]) {
  __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, b0 = a0, b1 = a0, b2 = a0, b3 = a0;
  constexpr int64_t kLine = 64 / static_cast<int64_t>(sizeof(W));  // elements per cache line
  int64_t p = 0;
  for (; p + 16 <= k; p += 16) {
    if (ahead && p % kLine == 0)
      for (int i = 0; i < 4; ++i) _mm_prefetch(reinterpret_cast<const char*>(r[i] + ahead + p), _MM_HINT_T0);
    const __m256 x0 = _mm256_loadu_ps(x + p), x1 = _mm256_loadu_ps(x + p + 8);
    a0 = _mm256_fmadd_ps(load8(r[0] + p), x0, a0);
    a1 = _mm256_fmadd_ps(load8(r[1] + p), x0, a1);
    a2 = _mm256_fmadd_ps(load8(r[2] + p), x0, a2);
    a3 = _mm256_fmadd_ps(load8(r[3] + p), x0, a3);
    b0 = _mm256_fmadd_ps(load8(r[0] + p + 8), x1, b0);
    b1 = _mm256_fmadd_ps(load8(r[1] + p + 8), x1, b1);
    b2 = _mm256_fmadd_ps(load8(r[2] + p + 8), x1, b2);
    b3 = _mm256_fmadd_ps(load8(r[3] + p + 8), x1, b3);
  }
  if (p + 8 <= k) {
    const __m256 x0 = _mm256_loadu_ps(x + p);
    a0 = _mm256_fmadd_ps(load8(r[0] + p), x0, a0);
    a1 = _mm256_fmadd_ps(load8(r[1] + p), x0, a1);
    a2 = _mm256_fmadd_ps(load8(r[2] + p), x0, a2);
    a3 = _mm256_fmadd_ps(load8(r[3] + p), x0, a3);
    p += 8;
  }
  out[0] = sum8(_mm256_add_ps(a0, b0));
  out[1] = sum8(_mm256_add_ps(a1, b1));
  out[2] = sum8(_mm256_add_ps(a2, b2));
  out[3] = sum8(_mm256_add_ps(a3, b3));
  for (; p < k; ++p)
    for (int i = 0; i < 4; ++i) out[i] += value(r[i][p]) * x[p];
}

template <class W>
void dot4Plain(const W* const r[4], const float* x, int64_t k, float out[4]) {
  for (int i = 0; i < 4; ++i) {
    float s = 0;
    for (int64_t p = 0; p < k; ++p) s += value(r[i][p]) * x[p];
    out[i] = s;
  }
}

// The same four-row products 16 lanes at a time. A 512-bit fp16 row load widens sixteen values
// in one instruction, where the 256-bit path needs two for as many multiply-adds: on one or two
// threads, whose rows stream from L2 and L3 faster than they are widened, that is the limit.
// The row tail (k not a multiple of 16) is read with a mask instead of a scalar loop.
#define SONVEXA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,fma,f16c")))
SONVEXA_AVX512 inline __m512 load16(const float* p) { return _mm512_loadu_ps(p); }
// Widened and split under full masks: the unmasked forms' undefined merge operand trips GCC 12's
// uninitialised-value warning.
SONVEXA_AVX512 inline __m512 widen16(__m256i h) { return _mm512_maskz_cvtph_ps(0xFFFF, h); }
SONVEXA_AVX512 inline __m512 load16(const uint16_t* p) {
  return widen16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
SONVEXA_AVX512 inline __m512 widen16(__m128i q) {
  return _mm512_maskz_cvtepi32_ps(0xFFFF, _mm512_maskz_cvtepi8_epi32(0xFFFF, q));
}
SONVEXA_AVX512 inline __m512 load16(const int8_t* p) { return widen16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
SONVEXA_AVX512 inline __m512 load16(const float* p, __mmask16 m) { return _mm512_maskz_loadu_ps(m, p); }
SONVEXA_AVX512 inline __m512 load16(const uint16_t* p, __mmask16 m) { return widen16(_mm256_maskz_loadu_epi16(m, p)); }
SONVEXA_AVX512 inline __m512 load16(const int8_t* p, __mmask16 m) { return widen16(_mm_maskz_loadu_epi8(m, p)); }

// The compiler's own reduction reads an undefined vector on some versions.
SONVEXA_AVX512 inline float sum16(__m512 v) {
  const __m256 lo = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 0));
  const __m256 hi = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 1));
  return sum8(_mm256_add_ps(lo, hi));
}

template <class W>
SONVEXA_AVX512 void dot4Avx512(const W* const r[4], const float* x, int64_t k, int64_t ahead, float out[4]) {
  __m512 a0 = _mm512_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, b0 = a0, b1 = a0, b2 = a0, b3 = a0;
  constexpr int64_t kLine = 64 / static_cast<int64_t>(sizeof(W));
  int64_t p = 0;
  for (; p + 32 <= k; p += 32) {
    if (ahead && p % std::max<int64_t>(kLine, 32) == 0)
      for (int64_t q = 0; q < 32; q += kLine)
        for (int i = 0; i < 4; ++i) _mm_prefetch(reinterpret_cast<const char*>(r[i] + ahead + p + q), _MM_HINT_T0);
    const __m512 x0 = _mm512_loadu_ps(x + p), x1 = _mm512_loadu_ps(x + p + 16);
    a0 = _mm512_fmadd_ps(load16(r[0] + p), x0, a0);
    a1 = _mm512_fmadd_ps(load16(r[1] + p), x0, a1);
    a2 = _mm512_fmadd_ps(load16(r[2] + p), x0, a2);
    a3 = _mm512_fmadd_ps(load16(r[3] + p), x0, a3);
    b0 = _mm512_fmadd_ps(load16(r[0] + p + 16), x1, b0);
    b1 = _mm512_fmadd_ps(load16(r[1] + p + 16), x1, b1);
    b2 = _mm512_fmadd_ps(load16(r[2] + p + 16), x1, b2);
    b3 = _mm512_fmadd_ps(load16(r[3] + p + 16), x1, b3);
  }
  if (p + 16 <= k) {
    const __m512 x0 = _mm512_loadu_ps(x + p);
    a0 = _mm512_fmadd_ps(load16(r[0] + p), x0, a0);
    a1 = _mm512_fmadd_ps(load16(r[1] + p), x0, a1);
    a2 = _mm512_fmadd_ps(load16(r[2] + p), x0, a2);
    a3 = _mm512_fmadd_ps(load16(r[3] + p), x0, a3);
    p += 16;
  }
  if (p < k) {
    const __mmask16 m = static_cast<__mmask16>((1u << (k - p)) - 1);
    const __m512 x0 = _mm512_maskz_loadu_ps(m, x + p);
    b0 = _mm512_fmadd_ps(load16(r[0] + p, m), x0, b0);
    b1 = _mm512_fmadd_ps(load16(r[1] + p, m), x0, b1);
    b2 = _mm512_fmadd_ps(load16(r[2] + p, m), x0, b2);
    b3 = _mm512_fmadd_ps(load16(r[3] + p, m), x0, b3);
  }
  out[0] = sum16(_mm512_add_ps(a0, b0));
  out[1] = sum16(_mm512_add_ps(a1, b1));
  out[2] = sum16(_mm512_add_ps(a2, b2));
  out[3] = sum16(_mm512_add_ps(a3, b3));
}

const bool kAvx512 = cpuHasAvx512Kernels();
std::atomic<bool> gWideRows{true};

template <class W>
void dot4(const W* const r[4], const float* x, int64_t k, int64_t ahead, float out[4]) {
  if (kAvx512 && gWideRows.load(std::memory_order_relaxed))
    dot4Avx512(r, x, k, ahead, out);
  else if (kAvx2)
    dot4Avx2(r, x, k, ahead, out);
  else
    dot4Plain(r, x, k, out);
}

// Threads a one-row product over `total` weight bytes is shared among.
int rowThreads(int64_t total, int threads) {
  return total < kGemvInlineBytes ? 1 : static_cast<int>(std::min<int64_t>(threads, total / kGemvInlineBytes));
}

// Whether each thread's rows are worth fetching ahead of the reads (see fetchAheadForShare). In
// alternating runs of a joint's 21 MB of fp32 rows the hints made a step on one or two threads,
// whose shares come from memory, much faster, but on four and eight threads, whose shares stay
// in the last-level caches, 10-20% slower. Without them, int8 rows in the fused decoder step at
// eight threads (1 MB a thread) made the step a fifth slower.
template <class W>
bool fetchRowsAhead(int64_t total, int threads) {
  return fetchAheadForShare(total / rowThreads(total, threads), static_cast<int64_t>(sizeof(W)));
}

// finish(row, Σ W1[row]·x1 + Σ W2[row]·x2) for rows [r0, r1); W2 may be null. A last group of
// fewer than four rows repeats its last row instead of reading past the matrix. With
// `fetchAhead`, the rows two groups on are fetched while a group is read.
template <class W, class Finish>
void gemvRows(const W* w1, const float* x1, int64_t k1, const W* w2, const float* x2, int64_t k2, int64_t r0,
              int64_t r1, bool fetchAhead, const Finish& finish) {
  for (int64_t r = r0; r < r1; r += 4) {
    const W* a[4];
    const W* b[4];
    for (int64_t i = 0; i < 4; ++i) {
      const int64_t row = std::min(r + i, r1 - 1);
      a[i] = w1 + row * k1;
      b[i] = w2 ? w2 + row * k2 : nullptr;
    }
    // Past the last row the hint is dropped (a prefetch never faults, but there is nothing of
    // ours to fetch).
    const bool more = fetchAhead && r + 12 <= r1;
    float s[4], t[4] = {};
    dot4(a, x1, k1, more ? 8 * k1 : 0, s);
    if (w2) dot4(b, x2, k2, more ? 8 * k2 : 0, t);
    for (int64_t i = 0; i < 4 && r + i < r1; ++i) finish(r + i, s[i] + t[static_cast<size_t>(i)]);
  }
}

// Splits n rows of rowBytes weight bytes each among up to `threads` threads, in pieces that
// are multiples of `align` rows.
template <class F>
void splitRows(int64_t n, int64_t rowBytes, int64_t align, int threads, const F& fn) {
  const int t = rowThreads(n * std::max<int64_t>(rowBytes, 1), threads);
  if (t <= 1) {
    fn(int64_t{0}, n);
    return;
  }
  // The same rows to the same thread every step (four ranges each, so that one that turns up
  // late costs a quarter of its share): a joint's 21 MB of fp32 rows then come from the caches
  // near the core that read them last, not from memory. Pieces of about 128 KB claimed in turn
  // went to a different core each step: at 8 threads a step took half again as long,
  // at 4 nearly twice as long.
  parallelOwnedRanges(n, align, t, kGemvPartsPerThread, fn);
}

template <class W>
void gemv2Rows(int64_t n, const W* w1, const float* x1, int64_t k1, const W* w2, const float* x2, int64_t k2,
               const float* bias, Activation act, float* y, int threads) {
  const int64_t rowBytes = (k1 + (w2 ? k2 : 0)) * static_cast<int64_t>(sizeof(W));
  const bool ahead = fetchRowsAhead<W>(n * rowBytes, threads);
  splitRows(n, rowBytes, 4, threads, [&](int64_t r0, int64_t r1) {
    gemvRows(w1, x1, k1, w2, x2, k2, r0, r1, ahead, [&](int64_t r, float s) { y[r] = s + (bias ? bias[r] : 0.0f); });
    activateRange(act, y + r0, y + r0, r1 - r0);
  });
}

void optGemv2(int64_t n, const float* w1, const float* x1, int64_t k1, const float* w2,
              const float* x2, int64_t k2, const float* bias, float* y, int threads) {
  gemv2Rows(n, w1, x1, k1, w2, x2, k2, bias, Activation::None, y, threads);
}

void optGemv2h(int64_t n, const uint16_t* w1, const float* x1, int64_t k1, const uint16_t* w2,
               const float* x2, int64_t k2, const float* bias, float* y, int threads) {
  gemv2Rows(n, w1, x1, k1, w2, x2, k2, bias, Activation::None, y, threads);
}

void optLinearAct(int64_t m, int64_t n, int64_t k, const float* x, const float* w, const float* bias,
                  Activation act, float* y, int threads) {
  // Single rows (recurrent and joint steps) are memory-bound: a dot product per output row beats
  // a GEMM call's packing and dispatch.
  if (m <= 2) {
    for (int64_t i = 0; i < m; ++i) gemv2Rows<float>(n, w, x + i * k, k, nullptr, nullptr, 0, bias, act, y + i * n, threads);
    return;
  }
  // On one thread our blocked product measured 10-30% faster than OpenBLAS on encoder shapes,
  // and on an AVX2 processor 7-11% faster at 2 and 4 threads too (alternating runs of an fp32
  // encoder): OpenBLAS stays for processors without AVX2.
  if (linearGemmAvailable()) {
    linearGemm(m, n, k, x, LinearWeights{w, nullptr}, bias, act, y, threads);
    return;
  }
  splitGemm(m, n, k, x, k, false, w, k, true, y, n, bias != nullptr, threads,
            [&](int64_t i0, int64_t i1, int64_t j0, int64_t j1) {
              if (!bias) return;
              for (int64_t i = i0; i < i1; ++i)
                std::memcpy(y + i * n + j0, bias + j0, static_cast<size_t>(j1 - j0) * 4);
            },
            [&](int64_t i0, int64_t i1, int64_t j0, int64_t j1) {
              if (act == Activation::None) return;
              for (int64_t i = i0; i < i1; ++i) activateRange(act, y + i * n + j0, y + i * n + j0, j1 - j0);
            });
}

void optLinear(int64_t m, int64_t n, int64_t k, const float* x, const float* w, const float* bias,
               float* y, int threads) {
  optLinearAct(m, n, k, x, w, bias, Activation::None, y, threads);
}

// ---- packed weights ----

__attribute__((target("avx2,fma,f16c"))) void unpackAvx2(const PackedRows& w, int64_t r0, int64_t r1, float* out) {
  const int64_t k = w.cols;
  if (!w.half.empty()) {
    const uint16_t* h = w.half.data() + r0 * k;
    const int64_t n = (r1 - r0) * k;
    int64_t i = 0;
    for (; i + 8 <= n; i += 8)
      _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i))));
    for (; i < n; ++i) out[i] = halfToFloat(h[i]);
    return;
  }
  for (int64_t r = r0; r < r1; ++r) {
    const int8_t* q = w.q.data() + r * k;
    float* o = out + (r - r0) * k;
    const float s = w.scale[static_cast<size_t>(r)], z = w.zero[static_cast<size_t>(r)];
    const __m256 vs = _mm256_set1_ps(s), vz = _mm256_set1_ps(z);
    int64_t j = 0;
    for (; j + 8 <= k; j += 8) {
      const __m256 v = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + j))));
      _mm256_storeu_ps(o + j, _mm256_mul_ps(vs, _mm256_sub_ps(v, vz)));
    }
    for (; j < k; ++j) o[j] = s * (static_cast<float>(q[j]) - z);
  }
}

// Palette rows of 4- or 8-bit indices: eight indices widened to lanes, then one gather from the
// row's palette.
__attribute__((target("avx2,fma"))) void unpackPaletteAvx2(const PackedRows& w, int64_t r0, int64_t r1, float* out) {
  const int64_t k = w.cols, rowBytes = w.rowBytes();
  const __m128i nibble = _mm_set1_epi8(0x0F);
  for (int64_t r = r0; r < r1; ++r) {
    const uint8_t* ix = w.indices.data() + r * rowBytes;
    const float* lut = w.palette(r);
    float* o = out + (r - r0) * k;
    int64_t j = 0;
    if (w.bits == 4) {
      for (; j + 8 <= k; j += 8) {
        int32_t four;
        std::memcpy(&four, ix + j / 2, 4);
        const __m128i b = _mm_cvtsi32_si128(four);
        const __m128i lo = _mm_and_si128(b, nibble), hi = _mm_and_si128(_mm_srli_epi16(b, 4), nibble);
        const __m256i lanes = _mm256_cvtepu8_epi32(_mm_unpacklo_epi8(lo, hi));
        _mm256_storeu_ps(o + j, _mm256_i32gather_ps(lut, lanes, 4));
      }
    } else {
      for (; j + 8 <= k; j += 8) {
        const __m256i lanes = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ix + j)));
        _mm256_storeu_ps(o + j, _mm256_i32gather_ps(lut, lanes, 4));
      }
    }
    for (; j < k; ++j) o[j] = lut[w.index(r, j)];
  }
}

void unpackRows(const PackedRows& w, int64_t r0, int64_t r1, float* out) {
  if (w.halfPanels || !w.floatPanels.empty() || (w.palettised() && (!kAvx2 || (w.bits != 4 && w.bits != 8))))
    w.unpack(r0, r1, out);
  else if (w.palettised())
    unpackPaletteAvx2(w, r0, r1, out);
  else if (kAvx2)
    unpackAvx2(w, r0, r1, out);
  else
    w.unpack(r0, r1, out);
}

// One row against packed weights: int8 rows take scale·(Σ q·x − zero·Σ x).
void gemvPacked(int64_t n, const PackedRows& w, const float* x, int64_t k, const float* bias, Activation act, float* y,
                int threads) {
  if (w.halfPanels || !w.floatPanels.empty()) {
    // Panels exist only where the blocked product runs.
    gemvStoredPanels(n, k, x, w, bias, act, y, threads);
    return;
  }
  if (!w.half.empty()) {
    gemv2Rows<uint16_t>(n, w.half.data(), x, k, nullptr, nullptr, 0, bias, act, y, threads);
    return;
  }
  if (w.palettised()) {
    // Rows widened four at a time into a buffer of the thread that takes them, then the same
    // four-row dot products as stored rows.
    splitRows(n, k, 4, threads, [&](int64_t r0, int64_t r1) {
      thread_local std::vector<float> rows;
      rows.resize(static_cast<size_t>(4 * k));
      for (int64_t r = r0; r < r1; r += 4) {
        const int64_t count = std::min<int64_t>(4, r1 - r);
        unpackRows(w, r, r + count, rows.data());
        gemvRows<float>(rows.data(), x, k, nullptr, nullptr, 0, 0, count, false,
                        [&](int64_t i, float sum) { y[r + i] = sum + (bias ? bias[r + i] : 0.0f); });
      }
      activateRange(act, y + r0, y + r0, r1 - r0);
    });
    return;
  }
  float sumX = 0;
  for (int64_t i = 0; i < k; ++i) sumX += x[i];
  const bool ahead = fetchRowsAhead<int8_t>(n * k, threads);
  splitRows(n, k, 4, threads, [&](int64_t r0, int64_t r1) {
    gemvRows<int8_t>(w.q.data(), x, k, nullptr, nullptr, 0, r0, r1, ahead, [&](int64_t r, float s) {
      const size_t u = static_cast<size_t>(r);
      y[r] = w.scale[u] * (s - w.zero[u] * sumX) + (bias ? bias[r] : 0.0f);
    });
    activateRange(act, y + r0, y + r0, r1 - r0);
  });
}

// A few input rows (a streaming chunk's handful of frames) against int8 rows: three weight rows
// at a time are widened eight columns at a time and multiplied into up to four input rows
// while in registers (twelve sums, the three rows and one input vector: all sixteen), so each
// weight is read from memory once per call and widened once per four input rows. Through the
// blocked product, widening the whole matrix into its panels for four rows was most of a
// chunk's time. The multiply-adds, not memory, bound a core here (half a multiply-add per
// weight byte for four rows): three rows a step load each input vector once for three of them
// instead of two, and took about a fifth off a chunk's products on one thread in alternating
// runs on a busy machine.
constexpr int64_t kFewRows = 8;
constexpr int kFewWeightRows = 3;

// Columns [q, q + 8) of R weight rows (k apart, from w) into the sums of M input rows.
template <int R, int M>
__attribute__((target("avx2,fma,f16c"), always_inline)) inline void int8RowsStep(const int8_t* w, const float* x, int64_t k,
                                                                                 int64_t q, __m256 a[][M]) {
  __m256 u[R];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) u[r] = load8(w + r * k + q);
#pragma GCC unroll 4
  for (int i = 0; i < M; ++i) {
    const __m256 xv = _mm256_loadu_ps(x + i * k + q);
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) a[r][i] = _mm256_fmadd_ps(u[r], xv, a[r][i]);
  }
}

// s[r][i0 + i] = Σ w[r]·x[i] for R weight rows and M input rows.
template <int R, int M>
__attribute__((target("avx2,fma,f16c"))) void int8RowsTimesFew(const int8_t* w, const float* x, int64_t k,
                                                               float (*s)[kFewRows], int64_t i0) {
  // Every loop over rows is unrolled whole, so that the sums (up to twelve) stay in registers.
  __m256 a[R][M];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
    for (int i = 0; i < M; ++i) a[r][i] = _mm256_setzero_ps();
  int64_t p = 0;
  for (; p + 64 <= k; p += 64) {
    // The next group's rows (they follow these in memory) a line at a time: in alternating
    // runs of a 160 ms streaming chunk on a busy machine this took about a fifth off, and
    // fetching further ahead or into the second-level cache only did worse. Past the matrix's
    // last rows a prefetch fetches nothing of ours, and never faults. A line's eight steps are
    // written out after its hints with no test between them: a test on every step, to find the
    // steps that start a line, halved the speed with the weights in cache.
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) _mm_prefetch(reinterpret_cast<const char*>(w + (R + r) * k + p), _MM_HINT_T0);
#pragma GCC unroll 8
    for (int64_t q = p; q < p + 64; q += 8) int8RowsStep<R, M>(w, x, k, q, a);
  }
  for (; p + 8 <= k; p += 8) int8RowsStep<R, M>(w, x, k, p, a);
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
    for (int i = 0; i < M; ++i) s[r][i0 + i] = sum8(a[r][i]);
  for (int r = 0; r < R; ++r)
    for (int i = 0; i < M; ++i)
      for (int64_t q = p; q < k; ++q) s[r][i0 + i] += static_cast<float>(w[r * k + q]) * x[i * k + q];
}

template <int R>
void int8RowsTimesRows(const int8_t* w, const float* x, int64_t m, int64_t k, float (*s)[kFewRows]) {
  for (int64_t i0 = 0; i0 < m; i0 += 4) {
    const float* xi = x + i0 * k;
    switch (std::min<int64_t>(4, m - i0)) {
      case 1: int8RowsTimesFew<R, 1>(w, xi, k, s, i0); break;
      case 2: int8RowsTimesFew<R, 2>(w, xi, k, s, i0); break;
      case 3: int8RowsTimesFew<R, 3>(w, xi, k, s, i0); break;
      default: int8RowsTimesFew<R, 4>(w, xi, k, s, i0); break;
    }
  }
}

// y[i, r] = scale[r]·(Σ q[r]·x[i] − zero[r]·Σ x[i]) + bias[r] for m ≤ kFewRows input rows.
void fewRowsInt8(int64_t m, int64_t n, int64_t k, const float* x, const PackedRows& w, const float* bias, Activation act,
                 float* y, int threads) {
  // Each row's sum in order, but the rows side by side: one row after another was a chain of
  // dependent adds, 20 µs for 4 × 4096 on the calling thread while the others waited.
  float sumX[kFewRows] = {};
  for (int64_t p = 0; p < k; ++p)
    for (int64_t i = 0; i < m; ++i) sumX[i] += x[i * k + p];
  splitRows(n, k, 4, threads, [&](int64_t r0, int64_t r1) {
    float s[kFewWeightRows][kFewRows];
    for (int64_t r = r0; r < r1; r += kFewWeightRows) {
      // A range's last one or two rows take a narrower step rather than reading past it.
      const int64_t count = std::min<int64_t>(kFewWeightRows, r1 - r);
      const int8_t* rows = w.q.data() + r * k;
      switch (count) {
        case 1: int8RowsTimesRows<1>(rows, x, m, k, s); break;
        case 2: int8RowsTimesRows<2>(rows, x, m, k, s); break;
        default: int8RowsTimesRows<kFewWeightRows>(rows, x, m, k, s); break;
      }
      for (int64_t t = 0; t < count; ++t) {
        const size_t u = static_cast<size_t>(r + t);
        const float b = bias ? bias[r + t] : 0.0f;
        for (int64_t i = 0; i < m; ++i) y[i * n + r + t] = w.scale[u] * (s[t][i] - w.zero[u] * sumX[i]) + b;
      }
    }
    for (int64_t i = 0; i < m; ++i) activateRange(act, y + i * n + r0, y + i * n + r0, r1 - r0);
  });
}

// Columns widened per block: each block's weight rows go into a buffer of the thread that
// multiplies them, while they are in cache, so the fp32 matrix never exists as a whole.
constexpr int64_t kPackedBlock = 128;

void optLinearPacked(int64_t m, int64_t n, int64_t k, const float* x, const PackedRows& w, const float* bias,
                     Activation act, float* y, int threads) {
  if (m <= 2) {
    for (int64_t i = 0; i < m; ++i) gemvPacked(n, w, x + i * k, k, bias, act, y + i * n, threads);
    return;
  }
  if (m <= kFewRows && kAvx2 && !w.q.empty()) {
    fewRowsInt8(m, n, k, x, w, bias, act, y, threads);
    return;
  }
  // int8 rows stay int8 until the registers (a quarter of the bytes of fp32 panels), each block
  // packed once by the thread that multiplies it against its rows of x.
  if (!w.q.empty() && int8ProductAvx2Available()) {
    int8WeightsProduct(m, n, k, x, w.q.data(), w.scale.data(), w.zero.data(), bias, act, y, threads);
    return;
  }
  // Our blocked product beats OpenBLAS on widened blocks at every thread count measured (it packs
  // x once, not once per block, and widens straight into its panels); OpenBLAS stays for
  // processors without AVX2.
  if (linearGemmAvailable()) {
    linearGemm(m, n, k, x, LinearWeights{nullptr, &w}, bias, act, y, threads);
    return;
  }
  auto blocks = [&](int64_t c0, int64_t c1) {
    thread_local std::vector<float> buffer;
    buffer.resize(static_cast<size_t>(std::min(kPackedBlock, c1 - c0) * k));
    for (int64_t j0 = c0; j0 < c1; j0 += kPackedBlock) {
      const int64_t j1 = std::min(c1, j0 + kPackedBlock);
      unpackRows(w, j0, j1, buffer.data());
      if (bias)
        for (int64_t i = 0; i < m; ++i) std::memcpy(y + i * n + j0, bias + j0, static_cast<size_t>(j1 - j0) * 4);
      sgemm(m, j1 - j0, k, x, k, false, buffer.data(), k, true, y + j0, n, bias != nullptr);
      if (act != Activation::None)
        for (int64_t i = 0; i < m; ++i) activateRange(act, y + i * n + j0, y + i * n + j0, j1 - j0);
    }
  };
  if (threads <= 1 || m * n * k < kParallelGemmWork) {
    blocks(0, n);
    return;
  }
  const int64_t panels = (n + 15) / 16;
  parallelFor(panels, pieceSize(panels, threads, 8), threads,
              [&](int64_t p0, int64_t p1) { blocks(p0 * 16, std::min(n, p1 * 16)); });
}

// ---- recurrent step ----

constexpr int64_t kLstmBlock = 32;  // hidden units whose gates one piece finishes at a time
// Parts per thread of a step: two let a thread that finishes early take half of a late one's.
constexpr int64_t kLstmPartsPerThread = 2;

__attribute__((target("avx2,fma"))) void lstmCellAvx2(const float (*g)[kLstmBlock], float* c, float* h) {
  for (int64_t j = 0; j < kLstmBlock; j += 8) {
    const __m256 i = sigmoid8(_mm256_load_ps(g[0] + j)), f = sigmoid8(_mm256_load_ps(g[1] + j));
    const __m256 o = sigmoid8(_mm256_load_ps(g[2] + j)), z = tanh8(_mm256_load_ps(g[3] + j));
    const __m256 cn = _mm256_fmadd_ps(f, _mm256_load_ps(c + j), _mm256_mul_ps(i, z));
    _mm256_store_ps(c + j, cn);
    _mm256_store_ps(h + j, _mm256_mul_ps(o, tanh8(cn)));
  }
}

// A gate row's product from its dot product with x: int8 rows give scale·(Σ q·x − zero·Σ x),
// the other forms their dot product as it is.
struct GateRows {
  const float* scale = nullptr;
  const float* zero = nullptr;
  float sumX = 0;
  GateRows() = default;
  GateRows(const float* s, const float* z, const float* x, int64_t k) : scale(s), zero(z) {
    for (int64_t i = 0; i < k; ++i) sumX += x[i];
  }
  float operator()(int64_t row, float dot) const { return scale ? scale[row] * (dot - zero[row] * sumX) : dot; }
};

template <class W>
GateRows inputRows(const LstmStepArgs& a) {
  if constexpr (std::is_same_v<W, int8_t>) return GateRows(a.scale1, a.zero1, a.x1, a.k1);
  return {};
}
template <class W>
GateRows recurrentRows(const LstmStepArgs& a) {
  if constexpr (std::is_same_v<W, int8_t>)
    if (a.w2q) return GateRows(a.scale2, a.zero2, a.x2, a.k2);
  return {};
}

// Gates of units [j0, j1) and their cell update in one pass: the four gate rows of a unit are
// read together (one dot4 per product) by the thread that then uses them, so a step needs a
// single hand-out and no gate vector in memory. With `pre` the second product and the bias were
// summed there ahead (pre[gate·H + unit], see lstmRecurrent) and only the first is read.
template <class W>
void lstmUnits(const LstmStepArgs& a, const W* w1, const W* w2, const float* pre, int64_t j0, int64_t j1) {
  const int64_t H = a.hidden;
  const GateRows f1 = inputRows<W>(a), f2 = pre ? GateRows{} : recurrentRows<W>(a);
  alignas(32) float g[4][kLstmBlock];
  // Gates already complete in the bias (no product: a sequence's step whose products were
  // summed by the caller) are taken as the loop below would leave them, bias + 0 + 0, without
  // its empty dot products per unit, which cost a batch of sequences a third of its cell time.
  const bool gatesOnly = a.k1 == 0 && w2 == nullptr && pre == nullptr && f1.scale == nullptr;
  for (int64_t b0 = j0; b0 < j1; b0 += kLstmBlock) {
    const int64_t cnt = std::min(kLstmBlock, j1 - b0);
    for (int64_t j = 0; gatesOnly && j < cnt; ++j)
      for (int64_t gate = 0; gate < 4; ++gate) g[gate][j] = (a.bias ? a.bias[gate * H + b0 + j] : 0.0f) + 0.0f + 0.0f;
    for (int64_t j = 0; !gatesOnly && j < cnt; ++j) {
      const W* r1[4];
      const W* r2[4];
      for (int64_t gate = 0; gate < 4; ++gate) {
        r1[gate] = w1 + (gate * H + b0 + j) * a.k1;
        r2[gate] = w2 ? w2 + (gate * H + b0 + j) * a.k2 : nullptr;
      }
      // No prefetching here: each gate row continues the one of the unit before, four (or
      // eight) steady streams the hardware follows on its own; fetching rows two units ahead
      // as well made a step about a fifth slower on one and two threads.
      float s[4], t[4] = {};
      dot4(r1, a.x1, a.k1, 0, s);
      if (pre) {
        for (int64_t gate = 0; gate < 4; ++gate) g[gate][j] = pre[gate * H + b0 + j] + f1(gate * H + b0 + j, s[gate]);
        continue;
      }
      if (w2) dot4(r2, a.x2, a.k2, 0, t);
      for (int64_t gate = 0; gate < 4; ++gate) {
        const int64_t row = gate * H + b0 + j;
        g[gate][j] = (a.bias ? a.bias[row] : 0.0f) + f1(row, s[gate]) + (w2 ? f2(row, t[gate]) : 0.0f);
      }
    }
    float* c = a.c + b0;
    float* h = a.h + b0;
    if (kAvx2) {
      // Pad the block so the vector loop reads defined values past cnt.
      for (int gate = 0; gate < 4; ++gate)
        for (int64_t j = cnt; j < kLstmBlock; ++j) g[gate][j] = 0.0f;
      alignas(32) float cb[kLstmBlock] = {}, hb[kLstmBlock];
      std::memcpy(cb, c, static_cast<size_t>(cnt) * 4);
      lstmCellAvx2(g, cb, hb);
      std::memcpy(c, cb, static_cast<size_t>(cnt) * 4);
      std::memcpy(h, hb, static_cast<size_t>(cnt) * 4);
    } else {
      for (int64_t j = 0; j < cnt; ++j) {
        const float i = scalarActivate(Activation::Sigmoid, g[0][j]);
        const float f = scalarActivate(Activation::Sigmoid, g[1][j]);
        const float o = scalarActivate(Activation::Sigmoid, g[2][j]);
        const float z = std::tanh(g[3][j]);
        c[j] = f * c[j] + i * z;
        h[j] = o * std::tanh(c[j]);
      }
    }
  }
}

// bias + W2·x2 of units [j0, j1) into pre[gate·H + unit]: the part of a layer's gates that does
// not wait for the layer below.
template <class W>
void lstmRecurrent(const LstmStepArgs& a, const W* w2, float* pre, int64_t j0, int64_t j1) {
  const int64_t H = a.hidden;
  const GateRows f2 = recurrentRows<W>(a);
  for (int64_t j = j0; j < j1; ++j) {
    const W* r2[4];
    for (int64_t gate = 0; gate < 4; ++gate) r2[gate] = w2 + (gate * H + j) * a.k2;
    float t[4];
    dot4(r2, a.x2, a.k2, 0, t);
    for (int64_t gate = 0; gate < 4; ++gate)
      pre[gate * H + j] = (a.bias ? a.bias[gate * H + j] : 0.0f) + f2(gate * H + j, t[gate]);
  }
}

void lstmRange(const LstmStepArgs& a, const float* pre, int64_t j0, int64_t j1) {
  if (a.w1q)
    lstmUnits<int8_t>(a, a.w1q, a.w2q, pre, j0, j1);
  else if (a.w1h)
    lstmUnits<uint16_t>(a, a.w1h, a.w2h, pre, j0, j1);
  else
    lstmUnits<float>(a, a.w1, a.w2, pre, j0, j1);
}

// Threads a step's weights are worth sharing among, and the units of each part they are dealt:
// whole vectors of units per part, so only the last block of the step is padded.
int lstmThreads(int64_t bytes, int threads) { return rowThreads(bytes, threads); }
// Whether a layer has a second product, in the form its first is read in.
bool hasRecurrent(const LstmStepArgs& a) {
  return a.w1q ? a.w2q != nullptr : a.w1h ? a.w2h != nullptr : a.w2 != nullptr;
}
int64_t lstmBytes(const LstmStepArgs& a) {
  return a.hidden * 4 * (a.k1 + (hasRecurrent(a) ? a.k2 : 0)) * (a.w1q ? 1 : a.w1h ? 2 : 4);
}
int64_t lstmPartUnits(int64_t hidden, int t) {
  return std::max<int64_t>(8, (hidden + kLstmPartsPerThread * t - 1) / (kLstmPartsPerThread * t) + 7) / 8 * 8;
}

void optLstmStep(const LstmStepArgs& a, int threads) {
  const int t = lstmThreads(lstmBytes(a), threads);
  // Fixed unit ranges dealt to threads by number, so that every step a core reads the rows it
  // read last time (from its own caches).
  const int64_t per = lstmPartUnits(a.hidden, t);
  const int parts = static_cast<int>((a.hidden + per - 1) / per);
  parallelParts(parts, t, [&](int part) { lstmRange(a, nullptr, part * per, std::min(a.hidden, (part + 1) * per)); });
}

// Stacked layers of one step as one hand-out. Each layer is cut into parts as a lone step would
// be, dealt to threads by number; a layer above the first has its recurrent product (bias +
// W_hh·h_prev, which does not depend on this step's lower layers) as an item of its own. A
// thread takes its parts of the first layer, then its recurrent items of the layers above, and
// only then waits for the layer below, so the wait at each layer is spent on work. Items are
// claimed with one compare-and-swap each, so a thread that turns up late or not at all leaves its
// items to the others, and nobody waits for an item no thread has taken: before waiting for a
// layer, a thread takes whatever of it is still free.
class LstmStack {
 public:
  LstmStack(const LstmStepArgs* layers, int count, int threads) : m_layers(layers), m_count(count), m_threads(threads) {
    thread_local std::vector<Layer> tLayers;
    thread_local std::vector<float> tPre;
    thread_local std::unique_ptr<std::atomic<uint32_t>[]> tFlags;
    thread_local size_t tFlagCount = 0;
    tLayers.resize(static_cast<size_t>(count));
    size_t flags = 0, pre = 0;
    for (int l = 0; l < count; ++l) {
      Layer& y = tLayers[static_cast<size_t>(l)];
      const LstmStepArgs& a = layers[l];
      y.per = lstmPartUnits(a.hidden, threads);
      y.parts = static_cast<int>((a.hidden + y.per - 1) / y.per);
      y.ahead = l > 0 && hasRecurrent(a);
      y.flags = flags;
      flags += 1 + 2 * static_cast<size_t>(y.parts);  // parts done, then a unit and a recurrent flag per part
      y.pre = pre;
      if (y.ahead) pre += static_cast<size_t>(4 * a.hidden);
    }
    if (tFlagCount < flags) {
      tFlags = std::make_unique<std::atomic<uint32_t>[]>(flags);
      tFlagCount = flags;
    }
    for (size_t i = 0; i < flags; ++i) tFlags[i].store(0, std::memory_order_relaxed);
    tPre.resize(pre);
    m_y = tLayers.data();
    m_flags = tFlags.get();
    m_pre = tPre.data();
  }

  // Thread `slot`'s program: its own items in the order above, then any still free.
  void run(int slot) {
    for (int l = 0; l < m_count; ++l)
      if (l == 0 || m_y[l].ahead)
        for (int p = slot; p < m_y[l].parts; p += m_threads) (l == 0 ? units(0, p) : recurrent(l, p));
    for (int l = 1; l < m_count; ++l)
      for (int p = slot; p < m_y[l].parts; p += m_threads) units(l, p);
    for (int l = 0; l < m_count; ++l) {
      for (int p = 0; p < m_y[l].parts && m_y[l].ahead; ++p) recurrent(l, p);
      for (int p = 0; p < m_y[l].parts; ++p) units(l, p);
    }
  }

 private:
  struct Layer {
    int64_t per = 0;
    int parts = 0;
    bool ahead = false;  // its recurrent product is an item of its own
    size_t flags = 0, pre = 0;
  };
  enum : uint32_t { kFree = 0, kTaken = 1, kDone = 2 };

  std::atomic<uint32_t>& doneParts(int l) { return m_flags[m_y[l].flags]; }
  std::atomic<uint32_t>& unitFlag(int l, int p) { return m_flags[m_y[l].flags + 1 + 2 * static_cast<size_t>(p)]; }
  std::atomic<uint32_t>& recurrentFlag(int l, int p) { return m_flags[m_y[l].flags + 2 + 2 * static_cast<size_t>(p)]; }
  static bool claim(std::atomic<uint32_t>& f) {
    uint32_t free = kFree;
    return f.load(std::memory_order_relaxed) == kFree &&
           f.compare_exchange_strong(free, kTaken, std::memory_order_acquire, std::memory_order_relaxed);
  }
  template <class Ready>
  static void waitFor(const Ready& ready) {
    for (int spins = 0; !ready(); ++spins) {
      if (spins < 4096)
        _mm_pause();
      else
        std::this_thread::yield();
    }
  }
  int64_t begin(int l, int p) const { return p * m_y[l].per; }
  int64_t end(int l, int p) const { return std::min(m_layers[l].hidden, (p + 1) * m_y[l].per); }

  void recurrent(int l, int p) {
    std::atomic<uint32_t>& f = recurrentFlag(l, p);
    if (!claim(f)) return;
    const LstmStepArgs& a = m_layers[l];
    if (a.w1q)
      lstmRecurrent<int8_t>(a, a.w2q, m_pre + m_y[l].pre, begin(l, p), end(l, p));
    else if (a.w1h)
      lstmRecurrent<uint16_t>(a, a.w2h, m_pre + m_y[l].pre, begin(l, p), end(l, p));
    else
      lstmRecurrent<float>(a, a.w2, m_pre + m_y[l].pre, begin(l, p), end(l, p));
    f.store(kDone, std::memory_order_release);
  }

  void units(int l, int p) {
    if (!claim(unitFlag(l, p))) return;
    if (l > 0) finish(l - 1);  // x1 is the layer below's h
    const float* pre = nullptr;
    if (m_y[l].ahead) {
      recurrent(l, p);
      std::atomic<uint32_t>& f = recurrentFlag(l, p);
      waitFor([&] { return f.load(std::memory_order_acquire) == kDone; });
      pre = m_pre + m_y[l].pre;
    }
    lstmRange(m_layers[l], pre, begin(l, p), end(l, p));
    doneParts(l).fetch_add(1, std::memory_order_acq_rel);
  }

  // Takes every free part of layer l (and, through them, of the layers below), then waits for
  // the parts others hold.
  void finish(int l) {
    const uint32_t parts = static_cast<uint32_t>(m_y[l].parts);
    if (doneParts(l).load(std::memory_order_acquire) == parts) return;
    for (int p = 0; p < m_y[l].parts; ++p) units(l, p);
    waitFor([&] { return doneParts(l).load(std::memory_order_acquire) == parts; });
  }

  const LstmStepArgs* m_layers;
  int m_count, m_threads;
  Layer* m_y = nullptr;
  std::atomic<uint32_t>* m_flags = nullptr;
  float* m_pre = nullptr;
};

void optLstmSteps(const LstmStepArgs* layers, int count, int threads) {
  int64_t bytes = 0;
  for (int l = 0; l < count; ++l) bytes += lstmBytes(layers[l]);
  const int t = lstmThreads(bytes, threads);
  if (t <= 1 || count == 1) {
    for (int l = 0; l < count; ++l) optLstmStep(layers[l], t);
    return;
  }
  LstmStack stack(layers, count, t);
  parallelParts(t, t, [&](int slot) { stack.run(slot); });
}

// ---- rows: softmax and layer norm ----

__attribute__((target("avx2,fma"))) float hsum8(__m256 s) {
  __m128 h = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
  h = _mm_add_ps(h, _mm_movehl_ps(h, h));
  h = _mm_add_ss(h, _mm_shuffle_ps(h, h, 1));
  return _mm_cvtss_f32(h);
}

// The softmax of a row whose largest value, as softmaxRowAvx2 finds it, is mx.
__attribute__((target("avx2,fma"))) void softmaxRowFromMax(const float* x, float* y, int64_t n, float mx) {
  int64_t i = 0;
  if (mx == -INFINITY || std::isnan(mx)) {
    // Every score −inf (or a NaN among them): the plain formula gives the right NaNs.
    float sum = 0;
    for (i = 0; i < n; ++i) sum += (y[i] = std::exp(x[i] - mx));
    for (i = 0; i < n; ++i) y[i] /= sum;
    return;
  }
  const __m256 vm = _mm256_set1_ps(mx);
  __m256 acc = _mm256_setzero_ps();
  for (i = 0; i + 8 <= n; i += 8) {
    const __m256 e = exp8(_mm256_sub_ps(_mm256_loadu_ps(x + i), vm));
    _mm256_storeu_ps(y + i, e);
    acc = _mm256_add_ps(acc, e);
  }
  float sum = hsum8(acc);
  for (; i < n; ++i) sum += (y[i] = std::exp(x[i] - mx));
  const __m256 inv = _mm256_set1_ps(1.0f / sum);
  for (i = 0; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, _mm256_mul_ps(_mm256_loadu_ps(y + i), inv));
  for (; i < n; ++i) y[i] *= 1.0f / sum;
}

__attribute__((target("avx2,fma"))) float lanesMax(__m256 m) {
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, m);
  float mx = -INFINITY;
  for (float v : lanes) mx = std::max(mx, v);
  return mx;
}

__attribute__((target("avx2,fma"))) void softmaxRowAvx2(const float* x, float* y, int64_t n) {
  float mx = -INFINITY;
  int64_t i = 0;
  if (n >= 8) {
    __m256 m = _mm256_loadu_ps(x);
    for (i = 8; i + 8 <= n; i += 8) m = _mm256_max_ps(m, _mm256_loadu_ps(x + i));
    mx = lanesMax(m);
  }
  for (; i < n; ++i) mx = std::max(mx, x[i]);
  softmaxRowFromMax(x, y, n, mx);
}

// y = softmax((x + add)·scale): the row is made and its largest value found in one pass, in
// softmaxRowAvx2's order (the same lanes, compared in the same turn), so the bits are those of
// the row made first and then given to it; a pass over the row fewer, and attention's weights
// are made 8 values at a time instead of 4.
__attribute__((target("avx2,fma"))) void scaledSoftmaxRowAvx2(const float* x, const float* add, float scale, float* y, int64_t n) {
  const __m256 k = _mm256_set1_ps(scale);
  float mx = -INFINITY;
  int64_t i = 0;
  if (n >= 8) {
    __m256 m = _mm256_setzero_ps();
    for (; i + 8 <= n; i += 8) {
      const __m256 v = _mm256_loadu_ps(x + i);
      const __m256 e = _mm256_mul_ps(add ? _mm256_add_ps(v, _mm256_loadu_ps(add + i)) : v, k);
      _mm256_storeu_ps(y + i, e);
      m = i == 0 ? e : _mm256_max_ps(m, e);
    }
    mx = lanesMax(m);
  }
  for (; i < n; ++i) {
    const float sum = add ? x[i] + add[i] : x[i];
    y[i] = sum * scale;
    mx = std::max(mx, y[i]);
  }
  softmaxRowFromMax(y, y, n, mx);
}

void softmaxRowPlain(const float* x, float* y, int64_t n) {
  float mx = -INFINITY;
  for (int64_t i = 0; i < n; ++i) mx = std::max(mx, x[i]);
  float sum = 0;
  for (int64_t i = 0; i < n; ++i) sum += (y[i] = std::exp(x[i] - mx));
  const float inv = 1.0f / sum;
  for (int64_t i = 0; i < n; ++i) y[i] *= inv;
}

void optScaledSoftmax(const float* x, const float* add, const int32_t* addRows, float scale, float* y, int64_t rows, int64_t n) {
  for (int64_t r = 0; r < rows; ++r) {
    const float* a = !add ? nullptr : add + (addRows ? addRows[r] : r * n);
    if (kAvx2) {
      scaledSoftmaxRowAvx2(x + r * n, a, scale, y + r * n, n);
      continue;
    }
    for (int64_t i = 0; i < n; ++i) {
      const float sum = a ? x[r * n + i] + a[i] : x[r * n + i];
      y[r * n + i] = sum * scale;
    }
    softmaxRowPlain(y + r * n, y + r * n, n);
  }
}

int64_t rowsPerPiece(int64_t rows, int64_t n, int threads) {
  return pieceSize(rows, threads, std::max<int64_t>(1, kRowPiece / std::max<int64_t>(n, 1)));
}

void optSoftmax(const float* x, float* y, int64_t rows, int64_t n, int threads) {
  parallelFor(rows, rowsPerPiece(rows, n, threads), threads, [&](int64_t r0, int64_t r1) {
    for (int64_t r = r0; r < r1; ++r) {
      if (kAvx2)
        softmaxRowAvx2(x + r * n, y + r * n, n);
      else
        softmaxRowPlain(x + r * n, y + r * n, n);
    }
  });
}

void layerNormRow(const float* xr, float* yr, int64_t n, const float* gamma, const float* beta, float epsilon) {
  // Several partial sums let the compiler keep independent add chains in flight.
  float s[8] = {};
  int64_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (int l = 0; l < 8; ++l) s[l] += xr[i + l];
  float mean = 0;
  for (float v : s) mean += v;
  for (; i < n; ++i) mean += xr[i];
  mean /= static_cast<float>(n);
  float q[8] = {};
  for (i = 0; i + 8 <= n; i += 8)
    for (int l = 0; l < 8; ++l) q[l] += (xr[i + l] - mean) * (xr[i + l] - mean);
  float var = 0;
  for (float v : q) var += v;
  for (; i < n; ++i) var += (xr[i] - mean) * (xr[i] - mean);
  var /= static_cast<float>(n);
  const float inv = 1.0f / std::sqrt(var + epsilon);
  if (gamma && beta) {
    for (i = 0; i < n; ++i) yr[i] = (xr[i] - mean) * inv * gamma[i] + beta[i];
    return;
  }
  for (i = 0; i < n; ++i) {
    float v = (xr[i] - mean) * inv;
    if (gamma) v *= gamma[i];
    if (beta) v += beta[i];
    yr[i] = v;
  }
}

// The same in 8 lanes: a row of the encoder (1024 values) is in L1 after the first pass, so
// the three passes cost about one read from memory.
__attribute__((target("avx2,fma"))) void layerNormRowAvx2(const float* xr, float* yr, int64_t n, const float* gamma,
                                                         const float* beta, float epsilon) {
  __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    s0 = _mm256_add_ps(s0, _mm256_loadu_ps(xr + i));
    s1 = _mm256_add_ps(s1, _mm256_loadu_ps(xr + i + 8));
  }
  for (; i + 8 <= n; i += 8) s0 = _mm256_add_ps(s0, _mm256_loadu_ps(xr + i));
  float mean = hsum8(_mm256_add_ps(s0, s1));
  for (; i < n; ++i) mean += xr[i];
  mean /= static_cast<float>(n);
  const __m256 vm = _mm256_set1_ps(mean);
  __m256 q0 = _mm256_setzero_ps(), q1 = _mm256_setzero_ps();
  for (i = 0; i + 16 <= n; i += 16) {
    const __m256 d0 = _mm256_sub_ps(_mm256_loadu_ps(xr + i), vm), d1 = _mm256_sub_ps(_mm256_loadu_ps(xr + i + 8), vm);
    q0 = _mm256_fmadd_ps(d0, d0, q0);
    q1 = _mm256_fmadd_ps(d1, d1, q1);
  }
  for (; i + 8 <= n; i += 8) {
    const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(xr + i), vm);
    q0 = _mm256_fmadd_ps(d, d, q0);
  }
  float var = hsum8(_mm256_add_ps(q0, q1));
  for (; i < n; ++i) var += (xr[i] - mean) * (xr[i] - mean);
  var /= static_cast<float>(n);
  const float inv = 1.0f / std::sqrt(var + epsilon);
  const __m256 vi = _mm256_set1_ps(inv);
  i = 0;
  if (gamma && beta) {
    for (; i + 8 <= n; i += 8) {
      const __m256 v = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(xr + i), vm), vi);
      _mm256_storeu_ps(yr + i, _mm256_fmadd_ps(v, _mm256_loadu_ps(gamma + i), _mm256_loadu_ps(beta + i)));
    }
  }
  for (; i < n; ++i) {
    float v = (xr[i] - mean) * inv;
    if (gamma) v *= gamma[i];
    if (beta) v += beta[i];
    yr[i] = v;
  }
}

void layerNormRowAny(const float* xr, float* yr, int64_t n, const float* gamma, const float* beta, float epsilon) {
  if (kAvx2)
    layerNormRowAvx2(xr, yr, n, gamma, beta, epsilon);
  else
    layerNormRow(xr, yr, n, gamma, beta, epsilon);
}

// s = a + k·b; the product is rounded before the sum, as the separate mul and add would.
__attribute__((target("avx2,fma"))) void addScaledAvx2(const float* a, const float* b, float k, float* s, int64_t n) {
  const __m256 vk = _mm256_set1_ps(k);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 kb = _mm256_mul_ps(vk, _mm256_loadu_ps(b + i));
    asm("" : "+x"(kb));  // keeps the compiler from fusing the two into an fma
    _mm256_storeu_ps(s + i, _mm256_add_ps(_mm256_loadu_ps(a + i), kb));
  }
  for (; i < n; ++i) {
    const volatile float kb = k * b[i];  // no contraction into an fma
    s[i] = a[i] + kb;
  }
}

// A layer norm's rows, dealt to threads by number in ranges of whole pieces (at least kRowPiece
// values, about two per thread): call after call a thread normalises the same rows. The
// encoder's residual stream goes from one layer norm to the next (each writes the sum the next
// reads), so its rows are then mostly in the caches of the core that reads them; with pieces
// claimed in turn every row came from another core, and at 8 threads the pieces took ~3.4
// times their one-thread time in sum. Dealt so, ~2.6 times, and the encoder's layer norms took
// ~12% less time (PROFILE, 8 threads). The other operand, a product's result that every thread
// wrote a column block of, is remote either way.
template <class F>
void forOwnedRows(int64_t rows, int64_t n, int threads, const F& fn) {
  parallelOwnedRanges(rows, std::max<int64_t>(1, kRowPiece / std::max<int64_t>(n, 1)), threads, 2, fn);
}

void optLayerNorm(const float* x, float* y, int64_t rows, int64_t n, const float* gamma,
                  const float* beta, float epsilon, int threads) {
  forOwnedRows(rows, n, threads, [&](int64_t r0, int64_t r1) {
    for (int64_t r = r0; r < r1; ++r) layerNormRowAny(x + r * n, y + r * n, n, gamma, beta, epsilon);
  });
}

void optAddLayerNorm(const float* a, const float* b, float bScale, float* sum, float* y, int64_t rows, int64_t n,
                     const float* gamma, const float* beta, float epsilon, int threads) {
  forOwnedRows(rows, n, threads, [&](int64_t r0, int64_t r1) {
    std::vector<float> row(sum ? 0 : static_cast<size_t>(n));
    for (int64_t r = r0; r < r1; ++r) {
      float* s = sum ? sum + r * n : row.data();
      const float* ar = a + r * n;
      const float* br = b + r * n;
      if (kAvx2) {
        addScaledAvx2(ar, br, bScale, s, n);
      } else if (bScale == 1.0f) {
        for (int64_t i = 0; i < n; ++i) s[i] = ar[i] + br[i];
      } else {
        for (int64_t i = 0; i < n; ++i) s[i] = ar[i] + bScale * br[i];
      }
      layerNormRowAny(s, y + r * n, n, gamma, beta, epsilon);
    }
  });
}

// ---- convolution ----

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

void depthwiseChannel(const ConvGeometry& g, const float* x, const float* w, const float* bias, float* y,
                      int64_t nb, int64_t co, float* phases) {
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
      const float* src = q + p.tapPlane[static_cast<size_t>(t)] * p.planeSize + p.tapOffset[static_cast<size_t>(t)] + r0 * p.L;
      for (int64_t i = 0; i < n; ++i) block[i] += wv * src[i];
    }
    for (int64_t oh = r0; oh < r1; ++oh) std::memcpy(yc + oh * g.outW, block + (oh - r0) * p.L, static_cast<size_t>(g.outW) * 4);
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
__attribute__((target("avx2,fma"))) void phaseChannelTapsAvx2(const ConvGeometry& g, const PhasePlanes& p, const float* q,
                                                             const float* wc, float b, float* yc) {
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
      if (ow + 8 <= g.outW)
        _mm256_storeu_ps(yr + ow, a);
      else
        _mm256_maskstore_ps(yr + ow, tail, a);
    }
  }
}

void phaseChannelAvx2(const ConvGeometry& g, const PhasePlanes& p, const float* q, const float* wc, float b, float* block,
                      float* yc) {
  const int64_t taps = g.kH * g.kW;
  if (taps > 32)
    phaseChannelBody(g, p, q, wc, b, block, yc);
  else if (taps == 9)
    phaseChannelTapsAvx2<9>(g, p, q, wc, b, yc);
  else
    phaseChannelTapsAvx2<0>(g, p, q, wc, b, yc);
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
__attribute__((target("avx2,fma"))) void splitPhasesTwoAvx2(const ConvGeometry& g, const PhasePlanes& p, const float* xc, float* q,
                                                           int64_t i0, int64_t i1) {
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

void phaseChannelAny(const ConvGeometry& g, const PhasePlanes& p, const float* q, const float* wc, float b, float* block,
                     float* yc) {
  if (kAvx2)
    phaseChannelAvx2(g, p, q, wc, b, block, yc);
  else
    phaseChannel(g, p, q, wc, b, block, yc);
}

void depthwiseConv(const ConvGeometry& g, const float* x, const float* w, const float* bias, Activation act,
                   float* y, int threads) {
  const int64_t channels = g.batch * g.cout;
  const int64_t work = std::max<int64_t>(1, g.outH * g.outW * g.kH * g.kW);
  const int64_t mult = g.cout / g.cin;
  // 2-D convolutions through phase planes; 1-D ones (rows long enough) keep the row loops.
  if (g.outH > 1) {
    const PhasePlanes p = phasePlanes(g);
    parallelFor(channels, pieceSize(channels, threads, std::max<int64_t>(1, 32768 / work)), threads, [&](int64_t c0, int64_t c1) {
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
                  if (kAvx2)
                    depthwiseChannelAvx2(g, x, w, bias, y, c / g.cout, c % g.cout, phases.data());
                  else
                    depthwiseChannel(g, x, w, bias, y, c / g.cout, c % g.cout, phases.data());
                  float* yc = y + c * g.outH * g.outW;
                  activateRange(act, yc, yc, g.outH * g.outW);
                }
              });
}

void optConv(const ConvGeometry& g, const float* x, const float* w, const float* bias, Activation act, float* y,
             int threads);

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
__attribute__((target("avx2,fma"))) void fanOutRowsAvx2(const ConvGeometry& g, const PhasePlanes& p, const float* q, int64_t m0,
                                                       int64_t m1, const float* w, const float* bias, float* const* base,
                                                       const int64_t* offset, int64_t count) {
  const int64_t taps = g.kH * g.kW;
  const float* src[64];
  for (int64_t t = 0; t < taps; ++t) src[t] = q + p.tapPlane[static_cast<size_t>(t)] * p.planeSize + p.tapOffset[static_cast<size_t>(t)];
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
        if (ow + 8 <= count)
          _mm256_storeu_ps(dst[k] + ow, activate8(kDone, a[k]));
        else
          _mm256_maskstore_ps(dst[k] + ow, tail, activate8(kDone, a[k]));
      }
    }
  }
}

template <bool kRelu>
void fanOutRowsAny(int64_t K, const ConvGeometry& g, const PhasePlanes& p, const float* q, int64_t m0, int64_t m1, const float* w,
                   const float* bias, float* const* base, const int64_t* offset, int64_t count) {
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
    parallelFor(g1.batch * f.p.rows, pieceSize(g1.batch * f.p.rows, splitThreads, std::max<int64_t>(1, 8192 / f.p.L)), splitThreads,
                [&](int64_t r0, int64_t r1) {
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
  parallelFor(g1.batch * groups, std::max<int64_t>(1, 32768 / (group * work)), threads,
              [&](int64_t i0, int64_t i1) {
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
  parallelFor(g1.batch * p1.rows, pieceSize(g1.batch * p1.rows, splitThreads, std::max<int64_t>(1, 8192 / p1.L)), splitThreads,
              [&](int64_t r0, int64_t r1) {
                for (int64_t r = r0; r < r1;) {
                  const int64_t nb = r / p1.rows, i0 = r % p1.rows, i1 = std::min(p1.rows, i0 + (r1 - r));
                  splitPhases(g1, p1, x, nb, 0, q1.get() + nb * phases1 * p1.planeSize, i0, i1);
                  r += i1 - i0;
                }
              });
  const int64_t blockSize = std::max(std::max<int64_t>(1, 2048 / p1.L) * p1.L, std::max<int64_t>(1, 2048 / p2.L) * p2.L);
  // Four pieces per thread: with the input split beforehand a piece costs little more than its
  // channels, and a helper that comes late leaves less behind.
  parallelFor(g1.batch * C, pieceSize(g1.batch * C, threads, std::max<int64_t>(1, 32768 / work), 4), threads, [&](int64_t c0, int64_t c1) {
    const auto q2 = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(g2.strideH * g2.strideW * p2.planeSize));
    const auto plane = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(mid));
    const auto block = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(blockSize));
    for (int64_t c = c0; c < c1; ++c) {
      const int64_t nb = c / C, co = c % C;
      phaseChannelAny(g1, p1, q1.get() + nb * phases1 * p1.planeSize, w1 + co * g1.kH * g1.kW, b1 ? b1[co] : 0.0f, block.get(),
                      plane.get());
      activateRange(act, plane.get(), plane.get(), mid);
      splitPhases(one, p2, plane.get(), 0, 0, q2.get());
      phaseChannelAny(one, p2, q2.get(), w2 + co * g2.kH * g2.kW, b2 ? b2[co] : 0.0f, block.get(), y + c * out);
    }
  });
}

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
      const int64_t first = std::clamp<int64_t>(-shift - j0, 0, 16), last = std::clamp<int64_t>(d.inW - shift - j0, 0, lanes);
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
      if (inside)
        directTileRows<false>(d, co, rows, j0, lanes);
      else
        directTileRows<true>(d, co, rows, j0, lanes);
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
std::vector<DirectConv> directParts(const ConvGeometry& g, const float* x, const float* w, const float* bias, Activation act,
                                    const float* residual, float* y, std::vector<int64_t>& offset, std::vector<float>& kept) {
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
                                 bias ? bias + grp * coutG : nullptr, residual ? residual + at : nullptr, y + at,
                                 cinG, kW, k, g.dilW, pad, g.inW, g.outW, act});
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
    parallelThreadRanges(panels, t, [&](int64_t p0, int64_t p1) { return std::min(p1, p0 + chunk); },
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
    parallelFor(total, pieceSize(total, t, 16384), t, [&](int64_t b, int64_t e) { addResidual(residual + b, y + b, e - b); });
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
  const bool pointwise = g.kH == 1 && g.kW == 1 && g.strideH == 1 && g.strideW == 1 &&
                         g.padTop == 0 && g.padLeft == 0 && g.outH == g.inH && g.outW == g.inW;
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
  float* const cols = pointwise || unfoldInPieces ? nullptr : unfoldedScratch(static_cast<size_t>(kSize * outHW)).floatPanels.data();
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
      convGemm(coutG, outHW, kSize, w + grp * coutG * kSize, columns, yg, false, threads,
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

void optConv(const ConvGeometry& g, const float* x, const float* w, const float* bias, Activation act, float* y,
             int threads) {
  convWith(g, x, w, bias, act, nullptr, y, threads);
}

void optConvAdd(const ConvGeometry& g, const float* x, const float* w, const float* bias, Activation act,
                const float* residual, float* y, int threads) {
  convWith(g, x, w, bias, act, residual, y, threads);
}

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
  return p.batch == q.batch && p.cin == q.cin && p.cout == q.cout && p.groups == q.groups && p.inH == q.inH && p.inW == q.inW &&
         p.outH == q.outH && p.outW == q.outW && p.kH == q.kH && p.kW == q.kW && p.strideH == q.strideH && p.strideW == q.strideW &&
         p.dilH == q.dilH && p.dilW == q.dilW && p.padTop == q.padTop && p.padLeft == q.padLeft && a.x == b.x && a.w == b.w &&
         a.bias == b.bias && a.act == b.act && a.residual == b.residual && a.y == b.y;
}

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
  const auto items = [&](int l) { return stages[static_cast<size_t>(l)].panels * static_cast<int64_t>(stages[static_cast<size_t>(l)].parts.size()); };
  // The panels of the layer before that panels [b, e) read: the frames each tap reads inside the
  // input, and those of a residual that is that result. Several batch items or groups: all of it.
  const auto needs = [&](int l, int64_t b, int64_t e) -> std::pair<int64_t, int64_t> {
    const StackLayer& st = stages[static_cast<size_t>(l)];
    const ConvGeometry& g = st.g;
    if (st.parts.size() != 1 || stages[static_cast<size_t>(l - 1)].parts.size() != 1) return {0, items(l - 1)};
    const int64_t j0 = b * 16, j1 = std::min(e * 16, g.outW);
    int64_t from = g.inW, to = 0;
    for (int64_t kw = 0; kw < g.kW; ++kw) {
      const int64_t shift = kw * g.dilW - g.padLeft, a = std::max<int64_t>(0, j0 + shift), z = std::min(g.inW, j1 + shift);
      if (a < z) from = std::min(from, a), to = std::max(to, z);
    }
    if (st.residualIsBefore) from = std::min(from, j0), to = std::max(to, j1);
    if (from >= to) return {0, 0};
    return {from / 16, (to + 15) / 16};
  };
  parallelStagesAfter(
      count, threads, items, [&](int l, int64_t b, int64_t e) { return std::min(e, b + stages[static_cast<size_t>(l)].chunk); }, needs,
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
          a = _mm512_fmadd_ps(_mm512_load_ps(t + k * 16), _mm512_loadu_ps(xb + (d.base(ow) + k * g.dilW) * C + s * 16), a);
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
void runDepthwiseRows(bool wide, const DepthwiseRows& d, const float* x, float* y, int64_t nb, int64_t ow0, int64_t ow1) {
  if (wide)
    depthwiseRowsAvx512<kAct>(d, x, y, nb, ow0, ow1);
  else
    depthwiseRowsAvx2<kAct>(d, x, y, nb, ow0, ow1);
}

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
  parallelFor(units, pieceSize(units, threads, std::max<int64_t>(1, 65536 / perUnit)), threads, [&](int64_t u0, int64_t u1) {
    std::unique_ptr<float[], void (*)(void*)> taps(
        static_cast<float*>(std::aligned_alloc(64, static_cast<size_t>(std::max<int64_t>(1, kGroup * kW)) * 64)), std::free);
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
              for (int64_t l = 0; l < 16; ++l) taps[static_cast<size_t>(((s - s0) * kW + k) * 16 + l)] = w[(s * 16 + l) * kW + k];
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

// ---- gated linear unit ----

__attribute__((target("avx2,fma"))) void gluAvx2(const float* a, const float* b, float* y, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(y + i, _mm256_mul_ps(_mm256_loadu_ps(a + i), sigmoid8(_mm256_loadu_ps(b + i))));
  if (i < n) {
    alignas(32) float va[8] = {}, vb[8] = {};
    std::memcpy(va, a + i, static_cast<size_t>(n - i) * 4);
    std::memcpy(vb, b + i, static_cast<size_t>(n - i) * 4);
    _mm256_store_ps(va, _mm256_mul_ps(_mm256_load_ps(va), sigmoid8(_mm256_load_ps(vb))));
    std::memcpy(y + i, va, static_cast<size_t>(n - i) * 4);
  }
}

void optGlu(const float* x, float* y, int64_t outer, int64_t inner, int threads) {
  // Pieces over the flattened result; a piece may span several blocks.
  const int64_t total = outer * inner;
  parallelFor(total, pieceSize(total, threads, kRowPiece), threads, [&](int64_t i0, int64_t i1) {
    while (i0 < i1) {
      const int64_t o = i0 / inner, i = i0 % inner, n = std::min(i1 - i0, inner - i);
      const float* a = x + o * 2 * inner + i;
      if (kAvx2) {
        gluAvx2(a, a + inner, y + i0, n);
      } else {
        for (int64_t j = 0; j < n; ++j) y[i0 + j] = a[j] * scalarActivate(Activation::Sigmoid, a[inner + j]);
      }
      i0 += n;
    }
  });
}

// ---- transposed convolution ----

// A product and a scatter (col2im): per group, cols[coutG·kH·kW, inH·inW] = W_gᵀ·X_g, then row
// (co, kh, kw) of cols adds each of its columns at that input's output position. The output
// channels are shared among the threads; each multiplies the rows of its own channels and
// scatters them into its own outputs, so there is nothing to merge and the columns are still in
// cache when scattered. Columns go in blocks, so long inputs need no large buffer.
void optConvTranspose(const ConvGeometry& g, const float* x, const float* w, const float* bias, float* y,
                      int threads) {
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
      for (int64_t i = 0; i < count; ++i)
        std::fill(yc + i * outHW, yc + (i + 1) * outHW, bias ? bias[co0 + i] : 0.0f);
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

// ---- slices ----

// The box with dims of one index dropped and each dim merged into the one outside it where
// the two walk x as a single stride, so most slices become a few long runs.
struct Runs {
  int64_t offset = 0;
  std::vector<int64_t> count, stride;  // per merged dim, outermost first; strides in elements
};

Runs mergeSlice(const SliceGeometry& g) {
  Runs r;
  int64_t xs = 1;
  std::vector<int64_t> counts, strides;
  for (size_t d = g.extent.size(); d-- > 0;) {
    r.offset += g.begin[d] * xs;
    if (g.count[d] != 1) {
      const int64_t st = g.step[d] * xs;
      if (!counts.empty() && strides.back() * counts.back() == st) {
        counts.back() *= g.count[d];
      } else {
        counts.push_back(g.count[d]);
        strides.push_back(st);
      }
    }
    xs *= g.extent[d];
  }
  r.count.assign(counts.rbegin(), counts.rend());
  r.stride.assign(strides.rbegin(), strides.rend());
  return r;
}

template <class T>
void gatherRun(const T* x, int64_t stride, int64_t n, T* y) {
  for (int64_t i = 0; i < n; ++i) y[i] = x[i * stride];
}

// Element-wise work per piece: big enough that handing it out costs little.
constexpr int64_t kCopyPiece = 1 << 16;

void optSliceCopy(const SliceGeometry& g, size_t elementBytes, const void* x, void* y, int threads) {
  for (int64_t c : g.count)
    if (c == 0) return;
  const Runs r = mergeSlice(g);
  const auto* src = static_cast<const unsigned char*>(x) + r.offset * static_cast<int64_t>(elementBytes);
  auto* dst = static_cast<unsigned char*>(y);
  if (r.count.empty()) {
    std::memcpy(dst, src, elementBytes);
    return;
  }
  const size_t dims = r.count.size();
  const int64_t run = r.count.back(), runStride = r.stride.back();
  int64_t rows = 1;
  for (size_t d = 0; d + 1 < dims; ++d) rows *= r.count[d];
  const int64_t es = static_cast<int64_t>(elementBytes);
  auto copyRows = [&](int64_t row0, int64_t row1) {
    // Index of row0 in the outer dims, then stepped like an odometer.
    std::vector<int64_t> idx(dims > 1 ? dims - 1 : 0);
    int64_t at = 0;
    for (size_t d = dims - 1, rem = static_cast<size_t>(row0); d-- > 0;) {
      idx[d] = static_cast<int64_t>(rem) % r.count[d];
      rem /= static_cast<size_t>(r.count[d]);
      at += idx[d] * r.stride[d];
    }
    for (int64_t row = row0; row < row1; ++row) {
      const unsigned char* s = src + at * es;
      unsigned char* o = dst + row * run * es;
      if (runStride == 1)
        std::memcpy(o, s, static_cast<size_t>(run * es));
      else if (elementBytes == 4)
        gatherRun(reinterpret_cast<const uint32_t*>(s), runStride, run, reinterpret_cast<uint32_t*>(o));
      else
        gatherRun(s, runStride, run, o);
      for (size_t d = dims - 1; d-- > 0;) {
        at += r.stride[d];
        if (++idx[d] < r.count[d]) break;
        at -= r.stride[d] * r.count[d];
        idx[d] = 0;
      }
    }
  };
  const int64_t total = rows * run;
  const int t = total >= 4 * kCopyPiece ? threads : 1;
  parallelFor(rows, pieceSize(rows, t, std::max<int64_t>(1, kCopyPiece / run)), t, copyRows);
}

}  // namespace

void activateInPlace(Activation act, float* y, int64_t n) { activateRange(act, y, y, n); }

bool wideRowProducts(bool on) { return kAvx512 && gWideRows.exchange(on); }

bool wideElementFunctions(bool on) { return kAvx512Elements && gWideElements.exchange(on); }

const KernelSet& optimisedKernels() {
  static const KernelSet k{blasGemm, optLinear,  optLinearAct, optLinearPacked, optActivation, optLstmStep, optLstmSteps,
                           optGemv2, optGemv2h,  optSoftmax,   optLayerNorm,  optConv,
                           optConvTranspose, optSliceCopy, true, optDepthwiseRows, optGlu, optAddLayerNorm,
                           optConvThenDepthwise, optConvAdd, optConvStack, optScaledSoftmax, optGemmBand};
  return k;
}

}  // namespace sonvexa::runtime
