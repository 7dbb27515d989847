#pragma once

// What the optimised kernels' files share: the vector forms of the element-wise functions,
// the processor checks, and the kernels each family's file gives the kernel table.

#include <immintrin.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "speech/foundation/ml/runtime/kernels.h"
#include "speech/foundation/ml/runtime/thread_pool.h"

namespace sonvexa::runtime::optimised {

extern const bool kAvx2;
extern const bool kAvx512Elements;
extern std::atomic<bool> gWideElements;

// Below this many multiply-adds a product is not worth handing out.
constexpr int64_t kParallelGemmWork = int64_t{1} << 20;

// Rows (softmax, layer norms) and the GLU read or write several values per element for little
// arithmetic: pieces of at least 32 KB, two per thread, so a 125 × 1024 layer norm is 16 pieces
// of 8 rows at 8 threads. Pieces of 128 KB made it 4 pieces, and the encoder's row kernels then
// ran on 4 threads whatever the count; pieces are claimed in turn, so a helper that turns up
// late only takes fewer of them.
constexpr int64_t kRowPiece = 8192;

// C = op(A)·op(B), or C += it when accumulating, on the calling thread.
void sgemm(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, bool transA, const float* b, int64_t ldb,
           bool transB, float* c, int64_t ldc, bool accumulate);

// C = op(A)·op(B) in column blocks (or row blocks when C is tall and narrow), one single-threaded
// sgemm per block. Column blocks keep every block of a weight matrix packed exactly once, and
// each block is prepared (bias) and finished (activation) by its own thread while in cache.
template <class Prepare, class Finish>
void splitGemm(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, bool transA, const float* b, int64_t ldb,
               bool transB, float* c, int64_t ldc, bool accumulate, int threads, const Prepare& prepare,
               const Finish& finish) {
  if (m == 0 || n == 0) return;
  auto block = [&](int64_t i0, int64_t i1, int64_t j0, int64_t j1) {
    prepare(i0, i1, j0, j1);
    if (k == 0) {
      if (!accumulate)
        for (int64_t i = i0; i < i1; ++i) std::fill(c + i * ldc + j0, c + i * ldc + j1, 0.0f);
    } else {
      sgemm(i1 - i0, j1 - j0, k, transA ? a + i0 : a + i0 * lda, lda, transA, transB ? b + j0 * ldb : b + j0, ldb,
            transB, c + i0 * ldc + j0, ldc, accumulate);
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

float scalarActivate(Activation act, float v);
void activateRange(Activation act, const float* x, float* y, int64_t n);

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
  const __m256 n =
      _mm256_round_ps(_mm256_mul_ps(v, _mm256_set1_ps(kLog2e)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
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
  const __m256 n =
      _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(kLog2e)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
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
  const __m512 n = _mm512_maskz_roundscale_ps(kAll, _mm512_mul_ps(v, _mm512_set1_ps(kLog2e)),
                                              _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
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

void optScaledSoftmax(const float* x, const float* add, const int32_t* addRows, float scale, float* y, int64_t rows,
                      int64_t n);
void optSoftmax(const float* x, float* y, int64_t rows, int64_t n, int threads);
void optLayerNorm(const float* x, float* y, int64_t rows, int64_t n, const float* gamma, const float* beta,
                  float epsilon, int threads);
void optAddLayerNorm(const float* a, const float* b, float bScale, float* sum, float* y, int64_t rows, int64_t n,
                     const float* gamma, const float* beta, float epsilon, int threads);
void optGlu(const float* x, float* y, int64_t outer, int64_t inner, int threads);
void optConvThenDepthwise(const ConvGeometry& g1, const float* x, const float* w1, const float* b1, Activation act,
                          const ConvGeometry& g2, const float* w2, const float* b2, float* y, int threads);
void optConv(const ConvGeometry& g, const float* x, const float* w, const float* bias, Activation act, float* y,
             int threads);
void optConvAdd(const ConvGeometry& g, const float* x, const float* w, const float* bias, Activation act,
                const float* residual, float* y, int threads);
void optConvStack(const ConvLayer* layers, int count, int threads);
void optDepthwiseRows(const ConvGeometry& g, const float* x, const float* w, const float* bias, Activation act,
                      float* y, int threads);
void optConvTranspose(const ConvGeometry& g, const float* x, const float* w, const float* bias, float* y, int threads);
void optSliceCopy(const SliceGeometry& g, size_t elementBytes, const void* x, void* y, int threads);

}  // namespace sonvexa::runtime::optimised
