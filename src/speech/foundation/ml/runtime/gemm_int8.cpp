#include "speech/foundation/ml/runtime/gemm_int8.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "speech/foundation/avx2_transpose.h"
#include "speech/foundation/ml/runtime/cpu_features.h"
#include "speech/foundation/ml/runtime/gemm.h"
#include "speech/foundation/ml/runtime/internal/aligned_scratch.h"
#include "speech/foundation/ml/runtime/internal/fetch_hint.h"
#include "speech/foundation/ml/runtime/thread_pool.h"

namespace sonvexa::runtime {
namespace {

#define SONVEXA_AVX2 __attribute__((target("avx2,fma")))
#define SONVEXA_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx2,fma")))

constexpr int64_t kCols = kInt8PanelCols;
constexpr int64_t kPairBytes = 2 * kCols;  // one pair of depth of one panel
constexpr int64_t kQuadBytes = 4 * kCols;  // one quad of depth of one panel
// A tile is 4 rows by 16 columns: eight accumulators, the step's two weight vectors, a
// broadcast of x and the temporaries of one product (with five or six rows the compiler spilled
// accumulators to the stack on every step).
constexpr int64_t kRows = 4;
// The unsigned layout's tiles go to five rows (see tileUnsigned<5>).
constexpr int64_t kUnsignedRows = 5;
// Depth per block, 1024 either way: the block of a panel (16 KB widened pairs, 16 KB quads)
// stays in L1 while the block's rows of x stream past.
constexpr int64_t kBlockPairs = 512;
constexpr int64_t kBlockQuads = 256;
// Rows per piece of work: their block of x (at most 288 KB of int16 pairs) stays in L2 across
// the piece's panels.
constexpr int64_t kPieceRows = 144;
// Panels per piece: their sums (16 int32 a row and panel) stay near too.
constexpr int64_t kPiecePanels = 8;

int64_t groupOf(Int8Layout layout) { return layout == Int8Layout::Pairs ? 2 : 4; }
int64_t stepsOf(int64_t k, Int8Layout layout) { return (k + groupOf(layout) - 1) / groupOf(layout); }

int8_t panelValue(const int8_t* panels, int64_t steps, Int8Layout layout, int64_t n, int64_t k) {
  const int64_t g = groupOf(layout);
  return panels[((n / kCols) * steps + k / g) * kCols * g + (n % kCols) * g + k % g];
}

// As the quantize op computes it, in double; a NaN lands on lo, where the vector code's
// max/min put it too.
int32_t quantiseValue(float x, const ActivationQuantisation& q) {
  double v = std::nearbyint(static_cast<double>(x) / static_cast<double>(q.scale)) + q.zero;
  v = v > q.lo ? v : q.lo;
  v = v < q.hi ? v : q.hi;
  return static_cast<int32_t>(v) - q.readZero;
}

// rowQuantisation of a range already taken in 0; lo and hi are exact whatever order the values
// were met in, so the plain loops and the vector code agree on every row's scale and zero.
ActivationQuantisation quantisationOfRange(float lo, float hi) {
  ActivationQuantisation q;
  q.lo = 0;
  q.hi = 255;
  const float range = hi - lo;
  if (range > 0.0f && std::isfinite(range)) {
    q.scale = range / 255.0f;
    const double z = std::nearbyint(-static_cast<double>(lo) / static_cast<double>(q.scale));
    q.zero = static_cast<int32_t>(std::clamp(z, 0.0, 255.0));
  }
  q.readZero = q.zero;
  return q;
}

// min(v, acc) keeps acc for a NaN v, as `v < acc ? v : acc` does.
SONVEXA_AVX2 ActivationQuantisation rowQuantisationAvx2(const float* x, int64_t k) {
  __m256 lo = _mm256_setzero_ps(), hi = lo;
  int64_t j = 0;
  for (; j + 8 <= k; j += 8) {
    const __m256 v = _mm256_loadu_ps(x + j);
    lo = _mm256_min_ps(v, lo);
    hi = _mm256_max_ps(v, hi);
  }
  alignas(32) float l[8], h[8];
  _mm256_store_ps(l, lo);
  _mm256_store_ps(h, hi);
  float a = 0.0f, b = 0.0f;
  for (int i = 0; i < 8; ++i) {
    a = l[i] < a ? l[i] : a;
    b = h[i] > b ? h[i] : b;
  }
  for (; j < k; ++j) {
    a = x[j] < a ? x[j] : a;
    b = x[j] > b ? x[j] : b;
  }
  return quantisationOfRange(a, b);
}

// x / scale rounded as quantiseValue does, through a multiply by 1 / scale: that quotient is
// within 2^-31 of the division's wherever the result does not saturate (|x / scale| < 2^20), so
// the two round alike unless it lies that close to a half; a vector with any value within
// 2^-20 of a half divides instead. One division of four values cost more than the rest of
// quantising them.
SONVEXA_AVX2 inline __m128i quantiseFour(__m128 x, __m256d scale, __m256d inv, __m256d zero, __m256d lo, __m256d hi,
                                         __m128i readZero) {
  const __m256d d = _mm256_cvtps_pd(x);
  __m256d v = _mm256_round_pd(_mm256_mul_pd(d, inv), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256d off = _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(_mm256_mul_pd(d, inv), v));
  if (_mm256_movemask_pd(_mm256_cmp_pd(off, _mm256_set1_pd(0.5 - 0x1p-20), _CMP_GT_OQ)))
    v = _mm256_round_pd(_mm256_div_pd(d, scale), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  v = _mm256_min_pd(_mm256_max_pd(_mm256_add_pd(v, zero), lo), hi);
  return _mm_sub_epi32(_mm256_cvtpd_epi32(v), readZero);
}

// quantiseFour's constants, and the same eight at a time in float where that rounds alike:
// x·(1/scale) in float is within 2^-22 of the quotient relative to it, so below 2^10 in size it
// rounds as the division does unless it lies within 2^-11 of a half (a vector with such a lane
// goes through quantiseFour); at 2^10 or more it saturates either way, as |zero| <= 512 and
// [lo, hi] lies within [-128, 255]. A NaN lands on lo as it does there. Twice the lanes of
// quantiseFour and no conversions to double: four at a time, quantising x took about a fifth of
// a W8A8 product's time outside its tiles.
// The float lanes are rounded to integers by the conversion (to nearest, the mode the program
// runs in) and clamped as integers: rounding, clamping and converting in floats took eight of the
// floating-point pipes' operations for eight values where this takes five. A lane at 2^31 or more
// converts to INT_MIN, lies far from that, and so goes through quantiseFour as well.
struct Quantiser {
  __m256d scale, inv, zero, lo, hi;
  __m256 invF;
  __m256i loI, hiI, zeroOff;  // lo − zero, hi − zero, zero − off
  __m128i off;
  bool single;  // float lanes round as the division does (see above)
};

SONVEXA_AVX2 Quantiser quantiserFor(const ActivationQuantisation& q, int32_t off) {
  Quantiser z;
  const double inv = 1.0 / static_cast<double>(q.scale);
  z.scale = _mm256_set1_pd(q.scale);
  z.inv = _mm256_set1_pd(inv);
  z.zero = _mm256_set1_pd(q.zero);
  z.lo = _mm256_set1_pd(q.lo);
  z.hi = _mm256_set1_pd(q.hi);
  const float invF = static_cast<float>(inv);
  z.invF = _mm256_set1_ps(invF);
  z.loI = _mm256_set1_epi32(q.lo - q.zero);
  z.hiI = _mm256_set1_epi32(q.hi - q.zero);
  z.zeroOff = _mm256_set1_epi32(q.zero - off);
  z.off = _mm_set1_epi32(off);
  z.single = std::isnormal(invF) && std::abs(q.zero) <= 512 && q.lo >= -128 && q.hi <= 255 && q.lo <= q.hi;
  return z;
}

// Eight values of x quantised, minus off.
SONVEXA_AVX2 inline __m256i quantiseEight(__m256 x, const Quantiser& z) {
  if (z.single) {
    const __m256 f = _mm256_mul_ps(x, z.invF);
    const __m256i r = _mm256_cvtps_epi32(f);
    const __m256 d = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(f, _mm256_cvtepi32_ps(r)));
    if (!_mm256_movemask_ps(_mm256_cmp_ps(d, _mm256_set1_ps(0.5f - 0x1p-11f), _CMP_GT_OQ)))
      return _mm256_add_epi32(_mm256_min_epi32(_mm256_max_epi32(r, z.loI), z.hiI), z.zeroOff);
  }
  const __m128i a = quantiseFour(_mm256_castps256_ps128(x), z.scale, z.inv, z.zero, z.lo, z.hi, z.off);
  const __m128i b = quantiseFour(_mm256_extractf128_ps(x, 1), z.scale, z.inv, z.zero, z.lo, z.hi, z.off);
  return _mm256_setr_m128i(a, b);
}

// rowScale: each row's scale, for a product quantised row by row.
SONVEXA_AVX2 void quantiseRowsAvx2(const Int8Product& p, int64_t r0, int64_t r1, int16_t* out, int64_t stride,
                                   float* rowScale) {
  for (int64_t r = r0; r < r1; ++r) {
    const float* x = p.x + r * p.k;
    const ActivationQuantisation q = p.rowwise ? rowQuantisationAvx2(x, p.k) : p.quant;
    if (p.rowwise) rowScale[r] = q.scale;
    const Quantiser z = quantiserFor(q, q.readZero);
    int16_t* o = out + r * stride;
    int64_t k = 0;
    for (; k + 8 <= p.k; k += 8) {
      const __m256i v = quantiseEight(_mm256_loadu_ps(x + k), z);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + k),
                       _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
    }
    for (; k < p.k; ++k) o[k] = static_cast<int16_t>(quantiseValue(x[k], q));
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
SONVEXA_AVX2 void tilePairs(const int16_t* x, int64_t ldx, const int16_t* w, int64_t pairs, int32_t* acc, bool fresh) {
  __m256i lo[R], hi[R];
  for (int r = 0; r < R; ++r) {
    lo[r] = fresh ? _mm256_setzero_si256() : _mm256_load_si256(reinterpret_cast<const __m256i*>(acc + r * kCols));
    hi[r] = fresh ? _mm256_setzero_si256() : _mm256_load_si256(reinterpret_cast<const __m256i*>(acc + r * kCols + 8));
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

// acc[R][16] += x rows (int8, ldx apart) · the int8 panel over `quads` quads. vpmaddubsw
// multiplies unsigned by signed bytes, so x goes in as |x| and the weights take x's sign;
// with no weight of -128 a pair of products is at most 2·128·127 and never saturates.
template <int R>
SONVEXA_AVX2 void tileQuads(const int8_t* x, int64_t ldx, const int8_t* w, int64_t quads, int32_t* acc, bool fresh) {
  __m256i lo[R], hi[R];
  for (int r = 0; r < R; ++r) {
    lo[r] = fresh ? _mm256_setzero_si256() : _mm256_load_si256(reinterpret_cast<const __m256i*>(acc + r * kCols));
    hi[r] = fresh ? _mm256_setzero_si256() : _mm256_load_si256(reinterpret_cast<const __m256i*>(acc + r * kCols + 8));
  }
  const int8_t* xr[R];
  for (int r = 0; r < R; ++r) xr[r] = x + r * ldx;
  const __m256i ones = _mm256_set1_epi16(1);
  for (int64_t j = 0; j < quads; ++j) {
    const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + j * kQuadBytes));
    const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + j * kQuadBytes + 32));
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      int32_t quad;
      std::memcpy(&quad, xr[r] + 4 * j, sizeof quad);
      const __m256i b = _mm256_set1_epi32(quad), a = _mm256_abs_epi8(b);
      lo[r] = _mm256_add_epi32(lo[r], _mm256_madd_epi16(_mm256_maddubs_epi16(a, _mm256_sign_epi8(w0, b)), ones));
      hi[r] = _mm256_add_epi32(hi[r], _mm256_madd_epi16(_mm256_maddubs_epi16(a, _mm256_sign_epi8(w1, b)), ones));
    }
  }
  for (int r = 0; r < R; ++r) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(acc + r * kCols), lo[r]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(acc + r * kCols + 8), hi[r]);
  }
}

// acc[R][16] += x rows (unsigned bytes, ldx apart) · the int8 panel over `quads` quads, straight
// into vpmaddubsw: the panel's pairs are small enough (packUnsignedInt8Panels) that a pair of
// products never saturates. Two multiplies and an add per 32 multiply-adds; the four- and
// five-row tiles are written out so that the compiler keeps every sum in its register (as an
// array it moved each sum to a new register on every step and stored one to the stack, a
// quarter more instructions).
SONVEXA_AVX2 inline __m256i bytesDot(__m256i x, __m256i w, __m256i ones) {
  return _mm256_madd_epi16(_mm256_maddubs_epi16(x, w), ones);
}
SONVEXA_AVX2 inline __m256i broadcastQuad(const uint8_t* p) {
  int32_t quad;
  std::memcpy(&quad, p, sizeof quad);
  return _mm256_set1_epi32(quad);
}

template <int R>
SONVEXA_AVX2 void tileUnsigned(const uint8_t* x, int64_t ldx, const int8_t* w, int64_t quads, int32_t* acc, bool fresh,
                               const int8_t* fetch, int64_t fetchLines) {
  for (int64_t b = 0; b < fetchLines; ++b) fetchToL2(fetch + 64 * b);
  __m256i lo[R], hi[R];
  for (int r = 0; r < R; ++r) {
    lo[r] = fresh ? _mm256_setzero_si256() : _mm256_load_si256(reinterpret_cast<const __m256i*>(acc + r * kCols));
    hi[r] = fresh ? _mm256_setzero_si256() : _mm256_load_si256(reinterpret_cast<const __m256i*>(acc + r * kCols + 8));
  }
  const __m256i ones = _mm256_set1_epi16(1);
  for (int64_t j = 0; j < quads; ++j) {
    const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + j * kQuadBytes));
    const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + j * kQuadBytes + 32));
    for (int r = 0; r < R; ++r) {
      const __m256i b = broadcastQuad(x + r * ldx + 4 * j);
      lo[r] = _mm256_add_epi32(lo[r], bytesDot(b, w0, ones));
      hi[r] = _mm256_add_epi32(hi[r], bytesDot(b, w1, ones));
    }
  }
  for (int r = 0; r < R; ++r) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(acc + r * kCols), lo[r]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(acc + r * kCols + 8), hi[r]);
  }
}

// One row's step of the written-out tiles below.
SONVEXA_AVX2 inline void unsignedRowStep(__m256i& lo, __m256i& hi, const uint8_t* x, __m256i w0, __m256i w1,
                                         __m256i ones) {
  const __m256i b = broadcastQuad(x);
  lo = _mm256_add_epi32(lo, bytesDot(b, w0, ones));
  hi = _mm256_add_epi32(hi, bytesDot(b, w1, ones));
}

// The tiles also bring `fetchLines` lines of the panels' next block into L2 (from `fetch`): the
// panels stream from memory (a model's weights are far larger than the caches) and the first
// tile of each panel otherwise waited on them, running 3% slower on panels from memory than on
// panels in cache. One line every kFetchEvery steps, between the multiplies: asked for ten in a
// row before each tile, they stalled there, and a W8A8 encoder took about 1% longer on one
// thread (alternating runs). Lines the steps did not reach go at the end.
constexpr int64_t kFetchEvery = 16;

// Four or five rows with every sum in a named register. Five: ten sums, the two weight vectors,
// the ones, a broadcast and a temporary, and nothing goes to the stack. An encoder's 125 frames
// are 25 tiles of five, where fours left a last tile of one row that cost 1.3 times a row of the
// others.
template <int R>
SONVEXA_AVX2 __attribute__((always_inline)) inline void tileUnsignedWritten(const uint8_t* x, int64_t ldx,
                                                                            const int8_t* w, int64_t quads,
                                                                            int32_t* acc, bool fresh,
                                                                            const int8_t* fetch, int64_t fetchLines) {
  static_assert(R == 4 || R == 5);
  __m256i* a = reinterpret_cast<__m256i*>(acc);
  __m256i lo0, hi0, lo1, hi1, lo2, hi2, lo3, hi3, lo4, hi4;
  if (fresh) {
    lo0 = hi0 = lo1 = hi1 = lo2 = hi2 = lo3 = hi3 = lo4 = hi4 = _mm256_setzero_si256();
  } else {
    lo0 = _mm256_load_si256(a), hi0 = _mm256_load_si256(a + 1), lo1 = _mm256_load_si256(a + 2),
    hi1 = _mm256_load_si256(a + 3);
    lo2 = _mm256_load_si256(a + 4), hi2 = _mm256_load_si256(a + 5), lo3 = _mm256_load_si256(a + 6),
    hi3 = _mm256_load_si256(a + 7);
    lo4 = hi4 = _mm256_setzero_si256();
    if constexpr (R == 5) lo4 = _mm256_load_si256(a + 8), hi4 = _mm256_load_si256(a + 9);
  }
  const uint8_t *x0 = x, *x1 = x + ldx, *x2 = x + 2 * ldx, *x3 = x + 3 * ldx, *x4 = R == 5 ? x + 4 * ldx : x;
  const __m256i ones = _mm256_set1_epi16(1);
  for (int64_t j = 0; j < quads;) {
    if (fetchLines > 0) {
      fetchToL2(fetch);
      fetch += 64;
      --fetchLines;
    }
    for (const int64_t end = std::min(quads, j + kFetchEvery); j < end; ++j, w += kQuadBytes) {
      const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
      const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 32));
      unsignedRowStep(lo0, hi0, x0 + 4 * j, w0, w1, ones);
      unsignedRowStep(lo1, hi1, x1 + 4 * j, w0, w1, ones);
      unsignedRowStep(lo2, hi2, x2 + 4 * j, w0, w1, ones);
      unsignedRowStep(lo3, hi3, x3 + 4 * j, w0, w1, ones);
      if constexpr (R == 5) unsignedRowStep(lo4, hi4, x4 + 4 * j, w0, w1, ones);
    }
  }
  for (; fetchLines > 0; --fetchLines, fetch += 64) fetchToL2(fetch);
  _mm256_store_si256(a, lo0);
  _mm256_store_si256(a + 1, hi0);
  _mm256_store_si256(a + 2, lo1);
  _mm256_store_si256(a + 3, hi1);
  _mm256_store_si256(a + 4, lo2);
  _mm256_store_si256(a + 5, hi2);
  _mm256_store_si256(a + 6, lo3);
  _mm256_store_si256(a + 7, hi3);
  if constexpr (R == 5) {
    _mm256_store_si256(a + 8, lo4);
    _mm256_store_si256(a + 9, hi4);
  }
}

template <>
SONVEXA_AVX2 void tileUnsigned<4>(const uint8_t* x, int64_t ldx, const int8_t* w, int64_t quads, int32_t* acc,
                                  bool fresh, const int8_t* fetch, int64_t fetchLines) {
  tileUnsignedWritten<4>(x, ldx, w, quads, acc, fresh, fetch, fetchLines);
}
template <>
SONVEXA_AVX2 void tileUnsigned<5>(const uint8_t* x, int64_t ldx, const int8_t* w, int64_t quads, int32_t* acc,
                                  bool fresh, const int8_t* fetch, int64_t fetchLines) {
  tileUnsignedWritten<5>(x, ldx, w, quads, acc, fresh, fetch, fetchLines);
}

#define SONVEXA_VNNI __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512vnni,avx2,fma")))

// acc[R][16] of one or two panels (acc0, acc1) += x rows (unsigned bytes, ldx apart) · the
// panels (w1 may be null) over `quads` quads of depth: each step one broadcast of a row's four
// bytes and one vpdpbusd a panel. Eight rows by two panels: sixteen sums, two weight vectors and
// a broadcast of the 32 registers; the broadcasts are shared by both panels.
constexpr int64_t kDotRows = 12;
template <int R, bool kTwo>
SONVEXA_VNNI void tileDot(const uint8_t* x, int64_t ldx, const int8_t* w0, const int8_t* w1, int64_t quads,
                          int32_t* acc0, int32_t* acc1) {
  __m512i a[R], b[R];
#pragma GCC unroll 12
  for (int r = 0; r < R; ++r) {
    a[r] = _mm512_loadu_si512(acc0 + r * kCols);
    if constexpr (kTwo) b[r] = _mm512_loadu_si512(acc1 + r * kCols);
  }
  for (int64_t j = 0; j < quads; ++j) {
    const __m512i v0 = _mm512_loadu_si512(w0 + j * kQuadBytes);
    __m512i v1 = v0;
    if constexpr (kTwo) v1 = _mm512_loadu_si512(w1 + j * kQuadBytes);
#pragma GCC unroll 12
    for (int r = 0; r < R; ++r) {
      int32_t quad;
      std::memcpy(&quad, x + r * ldx + 4 * j, sizeof quad);
      const __m512i q = _mm512_set1_epi32(quad);
      a[r] = _mm512_dpbusd_epi32(a[r], q, v0);
      if constexpr (kTwo) b[r] = _mm512_dpbusd_epi32(b[r], q, v1);
    }
  }
#pragma GCC unroll 12
  for (int r = 0; r < R; ++r) {
    _mm512_storeu_si512(acc0 + r * kCols, a[r]);
    if constexpr (kTwo) _mm512_storeu_si512(acc1 + r * kCols, b[r]);
  }
}

using DotTileFn = void (*)(const uint8_t*, int64_t, const int8_t*, const int8_t*, int64_t, int32_t*, int32_t*);
template <bool kTwo>
constexpr DotTileFn kDotTiles[kDotRows + 1] = {nullptr,          tileDot<1, kTwo>, tileDot<2, kTwo>,  tileDot<3, kTwo>,
                                               tileDot<4, kTwo>, tileDot<5, kTwo>, tileDot<6, kTwo>,  tileDot<7, kTwo>,
                                               tileDot<8, kTwo>, tileDot<9, kTwo>, tileDot<10, kTwo>, tileDot<11, kTwo>,
                                               tileDot<12, kTwo>};

// The values one Unsigned panel left out, added to its sums of `rows` rows: xt holds the
// quantised rows transposed (row r of depth k at k·ldt + r, ldt a multiple of 16, zero past the
// last row). G groups of sixteen rows at a time, each lane's values four by four: the four
// columns of xt interleaved into each row's four bytes and multiplied by the four values with
// vpmaddubsw (no two of them add up past 128 in size, so the pairs' sums fit in int16) and
// vpmaddwd by ones, then the lanes' sums turned to the rows' order of acc. Two by two as int16
// this took six shuffles and four multiplies per two values and 32 rows; four by four it takes
// eight shuffles and eight multiplies per four, and a W8A8 encoder's left-out values took about
// 7% fewer cycles on one thread though an eighth more of the list's places hold values of 0.
// A lane holds a handful of quads, so its loop's exit was mispredicted about once a lane: more
// rows a pass share that cost (one loop over all of a panel's quads, storing the sums of the
// quad's lane after each, spared the exits but was slower). Two groups go as one 256-bit load
// of each column; their sums come out in the halves' order (rows 0-3 and 16-19, ...) and are put
// back in order once a lane. A last odd group, whose 32 bytes could run past xt, goes on its own.
template <int G>
SONVEXA_AVX2 void leftOutLanes(const int32_t* offsets, const int32_t* quads, const uint8_t* xt, int64_t ldt,
                               int32_t (*byLane)[64]) {
  constexpr int kWide = G / 2;
  constexpr bool kOdd = G % 2 != 0;
  // The columns of xt all at once first: other threads wrote most of them, and one lane at a
  // time the loads waited on each other's misses.
  for (int32_t e = offsets[0]; e < offsets[kCols]; ++e)
    for (int h = 0; h < 2; ++h) {
      const uint32_t ks = static_cast<uint32_t>(quads[3 * e + h]);
      for (const uint8_t* c : {xt + (ks & 0xFFFF) * ldt, xt + (ks >> 16) * ldt}) {
        _mm_prefetch(reinterpret_cast<const char*>(c), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(c + 16 * G - 1), _MM_HINT_T0);
      }
    }
  const __m256i ones = _mm256_set1_epi16(1);
  for (int64_t lane = 0; lane < kCols; ++lane) {
    __m256i wide[kWide > 0 ? kWide : 1][4];
    __m128i odd[4];
#pragma GCC unroll 4
    for (int g = 0; g < kWide; ++g) wide[g][0] = wide[g][1] = wide[g][2] = wide[g][3] = _mm256_setzero_si256();
    odd[0] = odd[1] = odd[2] = odd[3] = _mm_setzero_si128();
    for (int32_t e = offsets[lane]; e < offsets[lane + 1]; ++e) {
      const uint32_t k01 = static_cast<uint32_t>(quads[3 * e]), k23 = static_cast<uint32_t>(quads[3 * e + 1]);
      const __m256i f = _mm256_set1_epi32(quads[3 * e + 2]);
      const uint8_t* c0 = xt + (k01 & 0xFFFF) * ldt;
      const uint8_t* c1 = xt + (k01 >> 16) * ldt;
      const uint8_t* c2 = xt + (k23 & 0xFFFF) * ldt;
      const uint8_t* c3 = xt + (k23 >> 16) * ldt;
#pragma GCC unroll 4
      for (int g = 0; g < kWide; ++g) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c0 + 32 * g));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c1 + 32 * g));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c2 + 32 * g));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c3 + 32 * g));
        const __m256i abl = _mm256_unpacklo_epi8(a, b), abh = _mm256_unpackhi_epi8(a, b);
        const __m256i cdl = _mm256_unpacklo_epi8(c, d), cdh = _mm256_unpackhi_epi8(c, d);
        wide[g][0] = _mm256_add_epi32(wide[g][0], bytesDot(_mm256_unpacklo_epi16(abl, cdl), f, ones));
        wide[g][1] = _mm256_add_epi32(wide[g][1], bytesDot(_mm256_unpackhi_epi16(abl, cdl), f, ones));
        wide[g][2] = _mm256_add_epi32(wide[g][2], bytesDot(_mm256_unpacklo_epi16(abh, cdh), f, ones));
        wide[g][3] = _mm256_add_epi32(wide[g][3], bytesDot(_mm256_unpackhi_epi16(abh, cdh), f, ones));
      }
      if constexpr (kOdd) {
        const __m128i f4 = _mm256_castsi256_si128(f), ones4 = _mm256_castsi256_si128(ones);
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c0 + 32 * kWide));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c1 + 32 * kWide));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c2 + 32 * kWide));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c3 + 32 * kWide));
        const __m128i abl = _mm_unpacklo_epi8(a, b), abh = _mm_unpackhi_epi8(a, b);
        const __m128i cdl = _mm_unpacklo_epi8(c, d), cdh = _mm_unpackhi_epi8(c, d);
        odd[0] = _mm_add_epi32(odd[0], _mm_madd_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi16(abl, cdl), f4), ones4));
        odd[1] = _mm_add_epi32(odd[1], _mm_madd_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi16(abl, cdl), f4), ones4));
        odd[2] = _mm_add_epi32(odd[2], _mm_madd_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi16(abh, cdh), f4), ones4));
        odd[3] = _mm_add_epi32(odd[3], _mm_madd_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi16(abh, cdh), f4), ones4));
      }
    }
    int32_t* out = byLane[lane];
#pragma GCC unroll 4
    for (int g = 0; g < kWide; ++g) {
      // wide[g][i] holds rows 4i to 4i + 3 and 16 + 4i to 16 + 4i + 3 of the pair of groups.
      _mm256_store_si256(reinterpret_cast<__m256i*>(out + 32 * g),
                         _mm256_permute2x128_si256(wide[g][0], wide[g][1], 0x20));
      _mm256_store_si256(reinterpret_cast<__m256i*>(out + 32 * g + 8),
                         _mm256_permute2x128_si256(wide[g][2], wide[g][3], 0x20));
      _mm256_store_si256(reinterpret_cast<__m256i*>(out + 32 * g + 16),
                         _mm256_permute2x128_si256(wide[g][0], wide[g][1], 0x31));
      _mm256_store_si256(reinterpret_cast<__m256i*>(out + 32 * g + 24),
                         _mm256_permute2x128_si256(wide[g][2], wide[g][3], 0x31));
    }
    if constexpr (kOdd)
      for (int i = 0; i < 4; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(out + 32 * kWide + 4 * i), odd[i]);
  }
}

SONVEXA_AVX2 void addLeftOut(const int32_t* offsets, const int32_t* quads, const uint8_t* xt, int64_t ldt, int64_t rows,
                             int32_t* acc) {
  if (offsets[0] == offsets[kCols]) return;
  alignas(32) int32_t byLane[kCols][64];
  for (int64_t r0 = 0; r0 < rows; r0 += 64) {
    // Pieces start on a multiple of sixteen rows, so whole groups stay within xt.
    const int64_t groups = std::min<int64_t>(4, (rows - r0 + 15) / 16);
    switch (groups) {
      case 1: leftOutLanes<1>(offsets, quads, xt + r0, ldt, byLane); break;
      case 2: leftOutLanes<2>(offsets, quads, xt + r0, ldt, byLane); break;
      case 3: leftOutLanes<3>(offsets, quads, xt + r0, ldt, byLane); break;
      default: leftOutLanes<4>(offsets, quads, xt + r0, ldt, byLane); break;
    }
    // byLane[lane][row] to acc[row][lane], eight by eight.
    for (int64_t rb = 0; rb < 16 * groups && r0 + rb < rows; rb += 8)
      for (int64_t lb = 0; lb < kCols; lb += 8) {
        __m256 v[8];
        for (int64_t i = 0; i < 8; ++i) v[i] = _mm256_load_ps(reinterpret_cast<const float*>(byLane[lb + i] + rb));
        internal::transpose8x8(v);
        for (int64_t i = 0; i < 8 && r0 + rb + i < rows; ++i) {
          __m256i* at = reinterpret_cast<__m256i*>(acc + (r0 + rb + i) * kCols + lb);
          _mm256_store_si256(at, _mm256_add_epi32(_mm256_load_si256(at), _mm256_castps_si256(v[i])));
        }
      }
  }
}

// fresh: the first block of depth, whose sums start at 0 rather than from acc.
using PairTileFn = void (*)(const int16_t*, int64_t, const int16_t*, int64_t, int32_t*, bool);
constexpr PairTileFn kPairTiles[kRows + 1] = {nullptr, tilePairs<1>, tilePairs<2>, tilePairs<3>, tilePairs<4>};
using QuadTileFn = void (*)(const int8_t*, int64_t, const int8_t*, int64_t, int32_t*, bool);
constexpr QuadTileFn kQuadTiles[kRows + 1] = {nullptr, tileQuads<1>, tileQuads<2>, tileQuads<3>, tileQuads<4>};
using UnsignedTileFn = void (*)(const uint8_t*, int64_t, const int8_t*, int64_t, int32_t*, bool, const int8_t*,
                                int64_t);
constexpr UnsignedTileFn kUnsignedTiles[kUnsignedRows + 1] = {nullptr,         tileUnsigned<1>, tileUnsigned<2>,
                                                              tileUnsigned<3>, tileUnsigned<4>, tileUnsigned<5>};

// One row's whole panels, with what the product has fixed at compile time: a loop that chose
// among the zero points, terms, row factors and bias on every panel ran more selects and
// branches than arithmetic, and a W8A8 encoder's finishing took about 23 ms of its 0.93 s on
// one thread; with the choice made once per product, about 19.
template <bool kZero, bool kTerm, bool kRow, bool kBias>
SONVEXA_AVX2 void finishWholePanels(const int32_t* acc, int64_t rows, int64_t whole, const int32_t* zero,
                                    const int32_t* colTerm, const float* scale, const float* bias, float* row,
                                    __m256i rs, __m256i rc, __m256 rsc) {
  for (int64_t q = 0; q < whole; ++q) {
    const int64_t c0 = q * kCols;
    const int32_t* a = acc + q * rows * kCols;
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(a + 8 * h));
      if constexpr (kZero)
        v = _mm256_sub_epi32(
            v, _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(zero + c0 + 8 * h)), rs));
      if constexpr (kTerm) {
        const __m256i tv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colTerm + c0 + 8 * h));
        v = _mm256_add_epi32(v, kRow ? _mm256_mullo_epi32(tv, rc) : tv);
      }
      __m256 sv = _mm256_loadu_ps(scale + c0 + 8 * h);
      if constexpr (kRow) sv = _mm256_mul_ps(sv, rsc);
      _mm256_storeu_ps(
          row + c0 + 8 * h,
          _mm256_fmadd_ps(_mm256_cvtepi32_ps(v), sv, kBias ? _mm256_loadu_ps(bias + c0 + 8 * h) : _mm256_setzero_ps()));
    }
  }
}
using WholePanelsFn = void (*)(const int32_t*, int64_t, int64_t, const int32_t*, const int32_t*, const float*,
                               const float*, float*, __m256i, __m256i, __m256);
template <int kBits>
constexpr WholePanelsFn kWholePanels =
    finishWholePanels<(kBits & 1) != 0, (kBits & 2) != 0, (kBits & 4) != 0, (kBits & 8) != 0>;
constexpr WholePanelsFn kWholePanelsBy[16] = {kWholePanels<0>,  kWholePanels<1>,  kWholePanels<2>,  kWholePanels<3>,
                                              kWholePanels<4>,  kWholePanels<5>,  kWholePanels<6>,  kWholePanels<7>,
                                              kWholePanels<8>,  kWholePanels<9>,  kWholePanels<10>, kWholePanels<11>,
                                              kWholePanels<12>, kWholePanels<13>, kWholePanels<14>, kWholePanels<15>};

// Sums of a piece's panels (acc [panel][row][16]) to the outputs: sum − zero·rowSum + colTerm
// (exact in wrapping int32 arithmetic, the true value fitting), then the same single rounding
// as the plain loops' fma. Row by row across the panels, so that each row of y is written in
// one run: panel by panel, every row's 64 bytes went to another page and finishing took about
// 7% of a product's time. The pair path has its zero points taken off already and passes no
// zeros or terms (nor row sums). A partial last panel reads its column values through a buffer.
// A product quantised row by row passes each row's multiple of the column terms (rowC) and its
// scale (rowScale, times the column's in fp32 before the fma); either may be null. zero is null
// where every column's is 0. The activation goes over each row's run while it is in L1, rather
// than in a pass of its own over the whole output (one more trip through memory and, on several
// threads, one more hand-out of pieces).
SONVEXA_AVX2 void finishRows(const int32_t* acc, int64_t rows, const int32_t* rowSums, const int32_t* zero,
                             const int32_t* colTerm, const float* scale, const float* bias, int64_t cols, float* y,
                             int64_t ldy, const int32_t* rowC, const float* rowScale, Activation act) {
  const int64_t whole = cols / kCols, part = cols - whole * kCols;
  const bool perRow = rowC || rowScale;
  const WholePanelsFn wholePanels =
      kWholePanelsBy[(zero ? 1 : 0) | (colTerm ? 2 : 0) | (perRow ? 4 : 0) | (bias ? 8 : 0)];
  alignas(32) float ps[kCols] = {}, pb[kCols] = {};
  alignas(32) int32_t pz[kCols] = {}, pt[kCols] = {};
  if (part) {
    const int64_t c0 = whole * kCols;
    std::memcpy(ps, scale + c0, static_cast<size_t>(part) * sizeof(float));
    if (bias) std::memcpy(pb, bias + c0, static_cast<size_t>(part) * sizeof(float));
    if (zero) std::memcpy(pz, zero + c0, static_cast<size_t>(part) * sizeof(int32_t));
    if (colTerm) std::memcpy(pt, colTerm + c0, static_cast<size_t>(part) * sizeof(int32_t));
  }
  for (int64_t r = 0; r < rows; ++r) {
    const __m256i rs = _mm256_set1_epi32(rowSums ? rowSums[r] : 0);
    const __m256i rc = _mm256_set1_epi32(rowC ? rowC[r] : 1);
    const __m256 rsc = _mm256_set1_ps(rowScale ? rowScale[r] : 1.0f);
    float* row = y + r * ldy;
    wholePanels(acc + r * kCols, rows, whole, zero, colTerm, scale, bias, row, rs, rc, rsc);
    if (part) {
      // The partial panel through the same arithmetic, on its buffered column values (all of
      // them passed, so that a product without terms or zeros adds zeros).
      alignas(32) float o[kCols];
      kWholePanelsBy[1 | 2 | 4 | 8](acc + (whole * rows + r) * kCols, rows, 1, pz, pt, ps, pb, o, rs, rc, rsc);
      std::memcpy(row + whole * kCols, o, static_cast<size_t>(part) * sizeof(float));
    }
    if (act != Activation::None) activateInPlace(act, row, cols);
  }
}

// finishRows in 512-bit vectors (one row of a panel each) for the dot-product path, row by row
// across the piece's panels (sums [panel][row][16]) so that each row of y is written in one run:
// panel by panel, each store went to another page, and finishing took a fifth of the product's
// time. The zero points' term only where a column has one.
SONVEXA_AVX512 void finishRowsWide(const int32_t* acc, int64_t rows, int64_t panels, const int32_t* rowSums,
                                   const int32_t* zero, const int32_t* colTerm, const float* scale, const float* bias,
                                   int64_t cols, float* y, int64_t ldy, const int32_t* rowC, const float* rowScale,
                                   Activation act) {
  bool zeros = false;
  for (int64_t c = 0; c < cols && !zeros; ++c) zeros = zero[c] != 0;
  for (int64_t r = 0; r < rows; ++r) {
    const __m512i rs = _mm512_set1_epi32(rowSums[r]);
    const __m512i rc = _mm512_set1_epi32(rowC ? rowC[r] : 1);
    const __m512 rsc = _mm512_set1_ps(rowScale ? rowScale[r] : 1.0f);
    for (int64_t q = 0; q < panels; ++q) {
      const int64_t c0 = q * kCols, n = std::min(kCols, cols - c0);
      const __mmask16 mask = static_cast<__mmask16>(n >= 16 ? 0xFFFF : (1u << n) - 1);
      __m512i term = _mm512_maskz_loadu_epi32(mask, colTerm + c0);
      if (rowC) term = _mm512_mullo_epi32(term, rc);
      __m512i v = _mm512_add_epi32(_mm512_loadu_si512(acc + (q * rows + r) * kCols), term);
      if (zeros) v = _mm512_sub_epi32(v, _mm512_mullo_epi32(_mm512_maskz_loadu_epi32(mask, zero + c0), rs));
      const __m512 b = bias ? _mm512_maskz_loadu_ps(mask, bias + c0) : _mm512_setzero_ps();
      const __m512 f = _mm512_mask_cvtepi32_ps(_mm512_setzero_ps(), __mmask16{0xFFFF}, v);
      __m512 s = _mm512_maskz_loadu_ps(mask, scale + c0);
      if (rowScale) s = _mm512_mul_ps(s, rsc);
      _mm512_mask_storeu_ps(y + r * ldy + c0, mask, _mm512_fmadd_ps(f, s, b));
    }
    if (act != Activation::None) activateInPlace(act, y + r * ldy, cols);
  }
}

// x quantised for the pair path: q − readZero as int16, rows `stride` apart (zero padded).
struct PairRows {
  const int16_t* x;
  int64_t stride;
  const float* rowScale;  // quantised row by row: each row's scale, else null
};
// x quantised for the quad and unsigned paths: a = q − shift, rows `stride` apart (zero
// padded), with Σ_k a per row. Quads move the range to int8's (a signed byte), unsigned ones to
// [0, 255] (an unsigned byte).
struct QuadRows {
  const int8_t* x;
  int64_t stride;
  const int32_t* sums;
  const int32_t* colTerm;  // per column: c·Σw − K·c·zw with c = shift − readZero
  bool unsignedX;
  const uint8_t* transposed;  // unsigned: the rows' bytes transposed, for the left-out values
  int64_t ldt;
  bool dot;  // the Dot layout: unsigned x, no left-out values
  // Quantised row by row: colTerm holds Σw − K·zw, which each row takes rowC = shift − its read-back
  // zero times, and rowScale each row's scale; else both null.
  const int32_t* rowC;
  const float* rowScale;
  const int32_t* zero;  // the weight rows' zero points, null where all are 0
};

// The block of quad panels a piece takes after (panel, depth block j0): the next panel's same
// block, else the first panel's next block, else, where the product runs on one thread (`alone`),
// the first block of the panel after the piece, which the next piece takes. On several threads
// that piece is often another thread's, and reading its block here as well would add to the
// traffic that bounds a product on all the cores.
struct PanelBlock {
  const int8_t* at = nullptr;
  int64_t bytes = 0;
};
PanelBlock nextPanelBlock(const Int8Product& p, int64_t steps, int64_t block, int64_t panel, int64_t j0, int64_t p0,
                          int64_t p1, bool alone) {
  const int64_t panels = (p.n + kCols - 1) / kCols;
  if (panel + 1 < p1)
    return {p.panels + ((panel + 1) * steps + j0) * kQuadBytes, std::min(block, steps - j0) * kQuadBytes};
  if (j0 + block < steps)
    return {p.panels + (p0 * steps + j0 + block) * kQuadBytes, std::min(block, steps - j0 - block) * kQuadBytes};
  if (alone && p1 < panels) return {p.panels + p1 * steps * kQuadBytes, std::min(block, steps) * kQuadBytes};
  return {};
}

// alone: the product runs on this thread only (see nextPanelBlock).
SONVEXA_AVX2 void productPiece(const Int8Product& p, const PairRows* pr, const QuadRows* qr, int64_t r0, int64_t r1,
                               int64_t p0, int64_t p1, bool alone) {
  const int64_t steps = stepsOf(p.k, p.layout), rows = r1 - r0;
  const int64_t block = qr ? kBlockQuads : kBlockPairs;
  thread_local std::vector<int16_t> widened;
  thread_local std::vector<int32_t> sums;
  int16_t* w = pr ? alignedScratch(widened, static_cast<size_t>(kBlockPairs * kPairBytes)) : nullptr;
  int32_t* acc = alignedScratch(sums, static_cast<size_t>((p1 - p0) * rows * kCols));
  const bool dot = qr && qr->dot, unsignedX = qr && qr->unsignedX && !dot;  // unsignedX: the split weights
  // The AVX2 tiles start their first block of depth from 0 themselves.
  if (dot || steps == 0) std::memset(acc, 0, static_cast<size_t>((p1 - p0) * rows * kCols) * sizeof(int32_t));
  if (dot) {
    // Two panels at a time against each tile of rows.
    const uint8_t* x = reinterpret_cast<const uint8_t*>(qr->x) + r0 * qr->stride;
    for (int64_t j0 = 0; j0 < steps; j0 += block) {
      const int64_t jn = std::min(block, steps - j0);
      for (int64_t panel = p0; panel < p1; panel += 2) {
        const bool two = panel + 1 < p1;
        const int8_t* w0 = p.panels + (panel * steps + j0) * kQuadBytes;
        const int8_t* w1 = two ? w0 + steps * kQuadBytes : nullptr;
        int32_t* a0 = acc + (panel - p0) * rows * kCols;
        int32_t* a1 = two ? a0 + rows * kCols : nullptr;
        for (int64_t t = 0; t < rows; t += kDotRows) {
          const int64_t h = std::min(kDotRows, rows - t);
          (two ? kDotTiles<true> : kDotTiles<false>)[h](x + t * qr->stride + 4 * j0, qr->stride, w0, w1, jn,
                                                        a0 + t * kCols, two ? a1 + t * kCols : nullptr);
        }
      }
    }
  }
  for (int64_t j0 = 0; j0 < steps && !dot; j0 += block) {
    const int64_t jn = std::min(block, steps - j0);
    for (int64_t panel = p0; panel < p1; ++panel) {
      const int64_t c0 = panel * kCols, cols = std::min(kCols, p.n - c0);
      int32_t* a = acc + (panel - p0) * rows * kCols;
      if (unsignedX) {
        const int8_t* wq = p.panels + (panel * steps + j0) * kQuadBytes;
        const uint8_t* x = reinterpret_cast<const uint8_t*>(qr->x) + r0 * qr->stride;
        const PanelBlock next = nextPanelBlock(p, steps, block, panel, j0, p0, p1, alone);
        const int64_t tiles = (rows + kUnsignedRows - 1) / kUnsignedRows,
                      perTile = (next.bytes / 64 + tiles - 1) / tiles * 64;
        for (int64_t t = 0, at = 0; t < rows; t += kUnsignedRows, at += perTile) {
          const int64_t lines = std::max<int64_t>(0, std::min(next.bytes, at + perTile) - at) / 64;
          kUnsignedTiles[std::min(kUnsignedRows, rows - t)](x + t * qr->stride + 4 * j0, qr->stride, wq, jn,
                                                            a + t * kCols, j0 == 0, next.at ? next.at + at : nullptr,
                                                            lines);
        }
      } else if (qr) {
        const int8_t* wq = p.panels + (panel * steps + j0) * kQuadBytes;
        for (int64_t t = 0; t < rows; t += kRows)
          kQuadTiles[std::min(kRows, rows - t)](qr->x + (r0 + t) * qr->stride + 4 * j0, qr->stride, wq, jn,
                                                a + t * kCols, j0 == 0);
      } else {
        widenPanel(p.panels + (panel * steps + j0) * kPairBytes, jn, p.wZero + c0, cols, w);
        for (int64_t t = 0; t < rows; t += kRows)
          kPairTiles[std::min(kRows, rows - t)](pr->x + (r0 + t) * pr->stride + 2 * j0, pr->stride, w, jn,
                                                a + t * kCols, j0 == 0);
      }
    }
  }
  if (unsignedX) {
    const int64_t panels = (p.n + kCols - 1) / kCols;
    for (int64_t panel = p0; panel < p1; ++panel)
      addLeftOut(p.leftOut + panel * kCols, p.leftOut + panels * kCols + 1, qr->transposed + r0, qr->ldt, rows,
                 acc + (panel - p0) * rows * kCols);
  }
  if (dot) {
    const int64_t c0 = p0 * kCols;
    finishRowsWide(acc, rows, p1 - p0, qr->sums + r0, p.wZero + c0, qr->colTerm + c0, p.outScale + c0,
                   p.bias ? p.bias + c0 : nullptr, std::min(p.n, p1 * kCols) - c0, p.y + r0 * p.n + c0, p.n,
                   qr->rowC ? qr->rowC + r0 : nullptr, qr->rowScale ? qr->rowScale + r0 : nullptr, p.act);
    return;
  }
  const int64_t c0 = p0 * kCols;
  const float* rowScale = qr ? qr->rowScale : pr->rowScale;
  finishRows(acc, rows, qr ? qr->sums + r0 : nullptr, qr && qr->zero ? qr->zero + c0 : nullptr,
             qr ? qr->colTerm + c0 : nullptr, p.outScale + c0, p.bias ? p.bias + c0 : nullptr,
             std::min(p.n, p1 * kCols) - c0, p.y + r0 * p.n + c0, p.n, qr && qr->rowC ? qr->rowC + r0 : nullptr,
             rowScale ? rowScale + r0 : nullptr, p.act);
}

// Rows of bytes (m of them, `stride` apart, each readable to a multiple of 16 past k) to
// columns: depth j of row r at out[j·ldt + r], rows m to ldt zero; depths 16·b0 to 16·b1 (and
// below k). Sixteen rows by sixteen depths in registers: four rounds of interleaving row i with
// row i + 8 leave row r's depth j at byte r of vector j. Two blocks of depth go at once, one in
// each half of 256-bit vectors (the interleaving stays within halves): half the shuffles of
// taking them one at a time in 128-bit vectors, and a tenth fewer cycles on a W8A8 encoder.
SONVEXA_AVX2 void transposeRows(const uint8_t* in, int64_t stride, int64_t m, int64_t k, int64_t b0, int64_t b1,
                                uint8_t* out, int64_t ldt) {
  int64_t b = b0;
  for (; b + 1 < b1; b += 2) {
    const int64_t j0 = 16 * b, depths = std::min<int64_t>(32, k - j0);
    for (int64_t r0 = 0; r0 < ldt; r0 += 16) {
      __m256i v[16];
      for (int i = 0; i < 16; ++i)
        v[i] = r0 + i < m ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + (r0 + i) * stride + j0))
                          : _mm256_setzero_si256();
      for (int round = 0; round < 4; ++round) {
        __m256i w[16];
        for (int i = 0; i < 8; ++i) {
          w[2 * i] = _mm256_unpacklo_epi8(v[i], v[i + 8]);
          w[2 * i + 1] = _mm256_unpackhi_epi8(v[i], v[i + 8]);
        }
        for (int i = 0; i < 16; ++i) v[i] = w[i];
      }
#pragma GCC unroll 16
      for (int j = 0; j < 16; ++j) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (j0 + j) * ldt + r0), _mm256_castsi256_si128(v[j]));
        if (16 + j < depths)
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (j0 + 16 + j) * ldt + r0),
                           _mm256_extracti128_si256(v[j], 1));
      }
    }
  }
  for (; b < b1; ++b) {
    const int64_t j0 = 16 * b, depths = std::min<int64_t>(16, k - j0);
    for (int64_t r0 = 0; r0 < ldt; r0 += 16) {
      __m128i v[16];
      for (int i = 0; i < 16; ++i)
        v[i] = r0 + i < m ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + (r0 + i) * stride + j0))
                          : _mm_setzero_si128();
      for (int round = 0; round < 4; ++round) {
        __m128i w[16];
        for (int i = 0; i < 8; ++i) {
          w[2 * i] = _mm_unpacklo_epi8(v[i], v[i + 8]);
          w[2 * i + 1] = _mm_unpackhi_epi8(v[i], v[i + 8]);
        }
        for (int i = 0; i < 16; ++i) v[i] = w[i];
      }
#pragma GCC unroll 16
      for (int j = 0; j < 16; ++j)
        if (j < depths) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (j0 + j) * ldt + r0), v[j]);
    }
  }
}

// rowC, rowScale: for a product quantised row by row, each row's shift − read-back zero and scale.
SONVEXA_AVX2 void quantiseQuadRows(const Int8Product& p, int32_t shift, bool unsignedX, int64_t r0, int64_t r1,
                                   int8_t* out, int64_t stride, int32_t* sums, int32_t* rowC, float* rowScale) {
  for (int64_t r = r0; r < r1; ++r) {
    const float* x = p.x + r * p.k;
    const ActivationQuantisation q = p.rowwise ? rowQuantisationAvx2(x, p.k) : p.quant;
    if (p.rowwise) {
      rowC[r] = shift - q.readZero;
      rowScale[r] = q.scale;
    }
    const Quantiser z = quantiserFor(q, shift);
    ActivationQuantisation shifted = q;
    shifted.readZero = shift;
    int8_t* o = out + r * stride;
    __m128i total = _mm_setzero_si128();
    __m256i total16 = _mm256_setzero_si256();
    int32_t tail = 0;
    int64_t k = 0;
    // Sixteen a step, stored as one 16-byte vector: eight a step with an 8-byte store spent a
    // third of its operations packing and storing.
    for (; k + 16 <= p.k; k += 16) {
      const __m256i a = quantiseEight(_mm256_loadu_ps(x + k), z), b = quantiseEight(_mm256_loadu_ps(x + k + 8), z);
      total16 = _mm256_add_epi32(total16, _mm256_add_epi32(a, b));
      // Packing works within 128-bit halves: a0-3 b0-3 | a4-7 b4-7, put back in order.
      const __m256i h = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
      const __m128i lo = _mm256_castsi256_si128(h), hi = _mm256_extracti128_si256(h, 1);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + k),
                       unsignedX ? _mm_packus_epi16(lo, hi) : _mm_packs_epi16(lo, hi));
    }
    total = _mm_add_epi32(_mm256_castsi256_si128(total16), _mm256_extracti128_si256(total16, 1));
    for (; k + 8 <= p.k; k += 8) {
      const __m256i v = quantiseEight(_mm256_loadu_ps(x + k), z);
      const __m128i a = _mm256_castsi256_si128(v), b = _mm256_extracti128_si256(v, 1);
      total = _mm_add_epi32(total, _mm_add_epi32(a, b));
      const __m128i h = _mm_packs_epi32(a, b);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o + k), unsignedX ? _mm_packus_epi16(h, h) : _mm_packs_epi16(h, h));
    }
    for (; k < p.k; ++k) {
      const int32_t a = quantiseValue(x[k], shifted);
      o[k] = static_cast<int8_t>(static_cast<uint8_t>(a));
      tail += a;
    }
    for (; k < stride; ++k) o[k] = 0;
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), total);
    sums[r] = lanes[0] + lanes[1] + lanes[2] + lanes[3] + tail;
  }
}

}  // namespace

int64_t int8RowsStride(int64_t k) { return stepsOf(k, Int8Layout::Quads) * 4 + 64; }

namespace {
int64_t rowsSumBytes(int64_t m) { return (m * 4 + 63) / 64 * 64; }
int64_t rowsLdt(int64_t m) { return (m + 15) / 16 * 16; }

Int8Rows rowsView(int64_t m, int64_t k, const ActivationQuantisation& q, bool unsignedX, bool transposed,
                  void* buffer) {
  Int8Rows r;
  r.m = m;
  r.k = k;
  r.stride = int8RowsStride(k);
  r.ldt = rowsLdt(m);
  r.unsignedX = unsignedX;
  r.shift = int8RowsShift(q, unsignedX);
  auto* base = static_cast<uint8_t*>(buffer);
  r.sums = reinterpret_cast<const int32_t*>(base);
  r.x = reinterpret_cast<const int8_t*>(base + rowsSumBytes(m));
  r.transposed = transposed ? base + rowsSumBytes(m) + m * r.stride : nullptr;
  return r;
}
}  // namespace

size_t int8RowsBytes(int64_t m, int64_t k, bool transposed) {
  return static_cast<size_t>(rowsSumBytes(m) + m * int8RowsStride(k) + (transposed ? k * rowsLdt(m) : 0));
}

bool int8RowsUnsigned(Int8Layout layout) { return layout == Int8Layout::Unsigned || layout == Int8Layout::Dot; }

int32_t int8RowsShift(const ActivationQuantisation& q, bool unsignedX) { return unsignedX ? q.lo : q.lo < 0 ? 0 : 128; }

Int8Rows quantiseInt8Rows(const float* x, int64_t m, int64_t k, const ActivationQuantisation& q, bool unsignedX,
                          bool transposed, void* buffer, int threads) {
  if (!int8ProductAvx2Available()) return quantiseInt8RowsReference(x, m, k, q, unsignedX, transposed, buffer);
  const Int8Rows r = rowsView(m, k, q, unsignedX, transposed, buffer);
  Int8Product p;
  p.m = m;
  p.k = k;
  p.x = x;
  p.quant = q;
  auto* xq = const_cast<int8_t*>(r.x);
  auto* sums = const_cast<int32_t*>(r.sums);
  // As a product's own quantisation splits it (see int8Product).
  const int t = m * k < (int64_t{1} << 14) ? 1 : threads;
  parallelFor(m, std::max<int64_t>(1, (int64_t{1} << 14) / std::max<int64_t>(k, 1)), t, [&](int64_t r0, int64_t r1) {
    quantiseQuadRows(p, r.shift, unsignedX, r0, r1, xq, r.stride, sums, nullptr, nullptr);
  });
  if (transposed) {
    const int64_t blocks = (k + 15) / 16;
    parallelFor(blocks, std::max<int64_t>(1, (blocks + 2 * t - 1) / (2 * t)), t, [&](int64_t b0, int64_t b1) {
      transposeRows(reinterpret_cast<const uint8_t*>(xq), r.stride, m, k, b0, b1, const_cast<uint8_t*>(r.transposed),
                    r.ldt);
    });
  }
  return r;
}

Int8Rows quantiseInt8RowsReference(const float* x, int64_t m, int64_t k, const ActivationQuantisation& q,
                                   bool unsignedX, bool transposed, void* buffer) {
  const Int8Rows r = rowsView(m, k, q, unsignedX, transposed, buffer);
  ActivationQuantisation shifted = q;
  shifted.readZero = r.shift;
  auto* xq = const_cast<int8_t*>(r.x);
  auto* sums = const_cast<int32_t*>(r.sums);
  auto* xt = const_cast<uint8_t*>(r.transposed);
  for (int64_t i = 0; i < m; ++i) {
    int32_t sum = 0;
    for (int64_t j = 0; j < r.stride; ++j) {
      const int32_t a = j < k ? quantiseValue(x[i * k + j], shifted) : 0;
      xq[i * r.stride + j] = static_cast<int8_t>(static_cast<uint8_t>(a));
      sum += a;
    }
    sums[i] = sum;
  }
  if (xt)
    for (int64_t j = 0; j < k; ++j)
      for (int64_t i = 0; i < r.ldt; ++i) xt[j * r.ldt + i] = i < m ? static_cast<uint8_t>(xq[i * r.stride + j]) : 0;
  return r;
}

size_t int8PanelBytes(int64_t n, int64_t k, Int8Layout layout) {
  return static_cast<size_t>((n + kCols - 1) / kCols) *
         static_cast<size_t>(stepsOf(k, layout) * groupOf(layout) * kCols);
}

namespace {
// A step's G bytes of a row move as one: a model's weights are packed at every load.
template <int64_t G>
void packPanels(const int8_t* rows, int64_t n, int64_t k, int8_t* out) {
  const int64_t steps = (k + G - 1) / G, whole = k / G;
  for (int64_t r = 0; r < n; ++r) {
    int8_t* base = out + (r / kCols) * steps * kCols * G + (r % kCols) * G;
    const int8_t* row = rows + r * k;
    for (int64_t j = 0; j < whole; ++j) std::memcpy(base + j * kCols * G, row + j * G, G);
    for (int64_t j = whole * G; j < k; ++j) base[(j / G) * kCols * G + j % G] = row[j];
  }
}
}  // namespace

void packInt8Panels(const int8_t* rows, int64_t n, int64_t k, Int8Layout layout, int8_t* out) {
  std::memset(out, 0, int8PanelBytes(n, k, layout));
  if (layout != Int8Layout::Pairs) packPanels<4>(rows, n, k, out);
  else packPanels<2>(rows, n, k, out);
}

namespace {
// Whether a pair of weights can saturate vpmaddubsw against unsigned bytes: only two of one sign
// whose sizes add up past 128 (255·128 = 32640 still fits an int16). Written without branches:
// the signs of a model's weights are close to random, and the short-circuit form mispredicted
// on about every other pair, which made these scans most of an int8 model's load.
inline bool pairCanSaturate(int a, int b) { return ((a ^ b) >= 0) & (std::abs(a) + std::abs(b) > 128); }

// One bit for each pair of the 32 bytes at p that can saturate: bit 2i for bytes 2i and 2i + 1.
// A pair with a zero never can (the other's size is at most 128), so a shared sign bit decides.
SONVEXA_AVX2 inline uint32_t saturatingPairs(const int8_t* p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i lo = _mm256_srai_epi16(_mm256_slli_epi16(v, 8), 8), hi = _mm256_srai_epi16(v, 8);
  const __m256i big =
      _mm256_cmpgt_epi16(_mm256_add_epi16(_mm256_abs_epi16(lo), _mm256_abs_epi16(hi)), _mm256_set1_epi16(128));
  const __m256i apart = _mm256_srai_epi16(_mm256_xor_si256(lo, hi), 15);  // all ones where the signs differ
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_andnot_si256(apart, big))) & 0x55555555u;
}

// Calls f(j) for each pair (j, j + 1) of row[0, k) that can saturate, j even and rising.
template <class F>
SONVEXA_AVX2 void forSaturatingPairsAvx2(const int8_t* row, int64_t k, F&& f) {
  int64_t j = 0;
  for (; j + 32 <= k; j += 32)
    for (uint32_t bits = saturatingPairs(row + j); bits; bits &= bits - 1) f(j + __builtin_ctz(bits));
  for (; j + 1 < k; j += 2)
    if (pairCanSaturate(row[j], row[j + 1])) f(j);
}

template <class F>
void forSaturatingPairs(const int8_t* row, int64_t k, F&& f) {
  if (int8ProductAvx2Available()) {
    forSaturatingPairsAvx2(row, k, f);
    return;
  }
  for (int64_t j = 0; j + 1 < k; j += 2)
    if (pairCanSaturate(row[j], row[j + 1])) f(j);
}
}  // namespace

int64_t unsignedInt8LeftOut(const int8_t* rows, int64_t n, int64_t k, int threads) {
  std::atomic<int64_t> total{0};
  parallelFor(n, std::max<int64_t>(1, (int64_t{1} << 18) / std::max<int64_t>(1, k)), threads,
              [&](int64_t r0, int64_t r1) {
                int64_t count = 0;
                for (int64_t r = r0; r < r1; ++r) forSaturatingPairs(rows + r * k, k, [&](int64_t) { ++count; });
                total.fetch_add(count, std::memory_order_relaxed);
              });
  return total.load(std::memory_order_relaxed);
}

namespace {
// One panel of the Unsigned layout written to `out` (whose bytes it all sets), its left-out
// values appended to `quads` lane by lane and each lane's count of quads in `counts`.
void packUnsignedPanel(const int8_t* rows, int64_t n, int64_t k, int64_t panel, int8_t* out, std::vector<int8_t>& kept,
                       std::vector<std::pair<int32_t, int32_t>>& values, std::vector<int32_t>& quads, int32_t* counts) {
  const int64_t c0 = panel * kCols, cols = std::min(kCols, n - c0);
  std::memcpy(kept.data(), rows + c0 * k, static_cast<size_t>(cols * k));
  for (int64_t lane = 0; lane < kCols; ++lane) {
    values.clear();
    int8_t* row = kept.data() + lane * k;
    // Each pair is seen before it is changed: the pairs do not overlap. Values go two by two,
    // each two at most 128 in size together so that their products against bytes fit an int16
    // (most are small: a pair's sizes rarely add up far past 128); one that cannot join the
    // value before it goes with a value of 0.
    if (lane < cols)
      forSaturatingPairs(row, k, [&](int64_t j) {
        // The larger keeps what brings the pair's sizes to 128; the rest (1 to 128 in size,
        // -128 only from two weights of -128) goes on the list.
        const int64_t big = std::abs(row[j]) >= std::abs(row[j + 1]) ? j : j + 1, small = big == j ? j + 1 : j;
        const int sign = row[big] < 0 ? -1 : 1;
        const int keep = sign * (128 - std::abs(row[small]));
        const int32_t v = row[big] - keep;
        if (values.size() % 2 && std::abs(values.back().second) + std::abs(v) > 128)
          values.emplace_back(values.back().first, 0);
        values.emplace_back(static_cast<int32_t>(big), v);
        row[big] = static_cast<int8_t>(keep);
      });
    // Four by four; a lane's last quad is made whole with values of 0.
    while (values.size() % 4) values.emplace_back(values.back().first, 0);
    for (size_t i = 0; i < values.size(); i += 4) {
      quads.push_back(static_cast<int32_t>(static_cast<uint32_t>(values[i].first) |
                                           static_cast<uint32_t>(values[i + 1].first) << 16));
      quads.push_back(static_cast<int32_t>(static_cast<uint32_t>(values[i + 2].first) |
                                           static_cast<uint32_t>(values[i + 3].first) << 16));
      uint32_t bytes = 0;
      for (size_t b = 0; b < 4; ++b) bytes |= (static_cast<uint32_t>(values[i + b].second) & 0xFF) << (8 * b);
      quads.push_back(static_cast<int32_t>(bytes));
    }
    counts[lane] = static_cast<int32_t>(values.size() / 4);
  }
  const int64_t bytes = stepsOf(k, Int8Layout::Unsigned) * kQuadBytes;
  std::memset(out, 0, static_cast<size_t>(bytes));
  packPanels<4>(kept.data(), cols, k, out);
}
}  // namespace

std::vector<int32_t> packUnsignedInt8Panels(const int8_t* rows, int64_t n, int64_t k, int8_t* out, int threads) {
  const int64_t panels = (n + kCols - 1) / kCols, panelBytes = stepsOf(k, Int8Layout::Unsigned) * kQuadBytes;
  // Panels in any order on any thread (a large model's load packs hundreds of millions of
  // weights), each with its own quads, joined in panel order after.
  std::vector<std::vector<int32_t>> quadsOf(static_cast<size_t>(panels));
  std::vector<int32_t> counts(static_cast<size_t>(panels * kCols), 0);
  std::atomic<bool> failed{false};
  parallelFor(panels, 1, threads, [&](int64_t p0, int64_t p1) {
    try {
      std::vector<int8_t> kept(static_cast<size_t>(kCols * k));
      std::vector<std::pair<int32_t, int32_t>> values;  // (k, value) of one lane
      for (int64_t panel = p0; panel < p1; ++panel)
        packUnsignedPanel(rows, n, k, panel, out + panel * panelBytes, kept, values,
                          quadsOf[static_cast<size_t>(panel)], counts.data() + panel * kCols);
    } catch (...) {
      failed.store(true, std::memory_order_relaxed);  // a piece must not throw: said once all are done
    }
  });
  if (failed.load(std::memory_order_relaxed)) throw std::bad_alloc();
  size_t total = 0;
  for (const auto& v : quadsOf) total += v.size();
  std::vector<int32_t> list;
  list.reserve(static_cast<size_t>(panels * kCols + 1) + total);
  list.push_back(0);
  for (int64_t lane = 0; lane < panels * kCols; ++lane) list.push_back(list.back() + counts[static_cast<size_t>(lane)]);
  for (const auto& v : quadsOf) list.insert(list.end(), v.begin(), v.end());
  return list;
}

Int8Layout int8LayoutFor(const int8_t* rows, size_t count) {
  // One pass without an early exit, so that it vectorises over a model's weights.
  uint8_t minus128 = 0;
  for (size_t i = 0; i < count; ++i) minus128 |= static_cast<uint8_t>(rows[i] == -128);
  return minus128 ? Int8Layout::Pairs : Int8Layout::Quads;
}

bool int8ProductAvx2Available() {
  static const bool yes = cpuHasAvx2Kernels();
  return yes;
}

namespace {
constinit std::atomic<Int8Kernels> gInt8Forced{Int8Kernels::Best};
}  // namespace

void forceInt8Kernels(Int8Kernels kernels) { gInt8Forced.store(kernels, std::memory_order_relaxed); }
Int8Kernels forcedInt8Kernels() { return gInt8Forced.load(std::memory_order_relaxed); }

bool int8DotAvailable() {
  static const bool yes = cpuHasAvx512Vnni();
  return yes && gInt8Forced.load(std::memory_order_relaxed) == Int8Kernels::Best;
}

Int8Layout int8LayoutForProduct(const int8_t* rows, int64_t n, int64_t k, int threads) {
  if (int8DotAvailable()) return Int8Layout::Dot;
  if (unsignedInt8LeftOut(rows, n, k, threads) <= n * k / kUnsignedLeftOutShare) return Int8Layout::Unsigned;
  return int8LayoutFor(rows, static_cast<size_t>(n * k));
}

ActivationQuantisation rowQuantisation(const float* x, int64_t k) {
  float lo = 0.0f, hi = 0.0f;
  for (int64_t j = 0; j < k; ++j) {
    lo = x[j] < lo ? x[j] : lo;
    hi = x[j] > hi ? x[j] : hi;
  }
  return quantisationOfRange(lo, hi);
}

void int8ProductReference(const Int8Product& p) {
  const int64_t steps = stepsOf(p.k, p.layout);
  // The weights back as rows: the panels' values, plus for Unsigned the ones they left out.
  std::vector<int32_t> w(static_cast<size_t>(p.n * p.k));
  for (int64_t n = 0; n < p.n; ++n)
    for (int64_t k = 0; k < p.k; ++k) w[static_cast<size_t>(n * p.k + k)] = panelValue(p.panels, steps, p.layout, n, k);
  if (p.layout == Int8Layout::Unsigned) {
    const int64_t lanes = (p.n + kCols - 1) / kCols * kCols;
    const int32_t* quads = p.leftOut + lanes + 1;
    for (int64_t n = 0; n < p.n; ++n)
      for (int32_t e = p.leftOut[n]; e < p.leftOut[n + 1]; ++e)
        for (int i = 0; i < 4; ++i) {
          const uint32_t ks = static_cast<uint32_t>(quads[3 * e + i / 2]) >> (16 * (i % 2)) & 0xFFFF;
          w[static_cast<size_t>(n * p.k + ks)] +=
              static_cast<int8_t>(static_cast<uint32_t>(quads[3 * e + 2]) >> (8 * i) & 0xFF);
        }
  }
  std::vector<int32_t> xq(static_cast<size_t>(p.k));
  for (int64_t m = 0; m < p.m; ++m) {
    const ActivationQuantisation q = p.rowwise && !p.rows ? rowQuantisation(p.x + m * p.k, p.k) : p.quant;
    for (int64_t k = 0; k < p.k; ++k) {
      if (p.rows) {
        const int8_t b = p.rows->x[m * p.rows->stride + k];
        const int32_t v = p.rows->unsignedX ? int32_t{static_cast<uint8_t>(b)} : int32_t{b};
        xq[static_cast<size_t>(k)] = v + p.rows->shift - q.readZero;
      } else {
        xq[static_cast<size_t>(k)] = quantiseValue(p.x[m * p.k + k], q);
      }
    }
    for (int64_t n = 0; n < p.n; ++n) {
      int32_t sum = 0;
      for (int64_t k = 0; k < p.k; ++k)
        sum += xq[static_cast<size_t>(k)] * (w[static_cast<size_t>(n * p.k + k)] - p.wZero[n]);
      const float scale = p.rowwise ? p.outScale[n] * q.scale : p.outScale[n];
      p.y[m * p.n + n] = std::fma(static_cast<float>(sum), scale, p.bias ? p.bias[n] : 0.0f);
    }
  }
  activateInPlace(p.act, p.y, p.m * p.n);
}

void int8Product(const Int8Product& p, int threads) {
  if (p.m <= 0 || p.n <= 0) return;
  const bool dot = p.layout == Int8Layout::Dot;
  const bool rowsFit =
      !p.rows || (p.layout != Int8Layout::Pairs && !p.rowwise && p.rows->m == p.m && p.rows->k == p.k &&
                  p.rows->stride == int8RowsStride(p.k) && p.rows->unsignedX == int8RowsUnsigned(p.layout) &&
                  (p.layout != Int8Layout::Unsigned || p.rows->transposed));
  if (!int8ProductAvx2Available() || (p.layout != Int8Layout::Pairs && !p.wSums) || (dot && !int8DotAvailable()) ||
      !rowsFit) {
    int8ProductReference(p);
    return;
  }
  const bool quads = p.layout != Int8Layout::Pairs, unsignedX = p.layout == Int8Layout::Unsigned || dot;
  // Rows of x a power of two apart (1024 bytes, say) sent the tile's four streams into the same
  // few cache sets; one line more between them took a fifth off the time.
  const int64_t stride = stepsOf(p.k, p.layout) * groupOf(p.layout) + 64;
  const int64_t work = p.m * p.n * std::max<int64_t>(p.k, 1);
  const int t = work < (int64_t{1} << 18) ? 1 : threads;
  const int64_t rowGrain = std::max<int64_t>(1, (int64_t{1} << 14) / std::max<int64_t>(p.k, 1));
  thread_local std::vector<int16_t> pairBuffer;
  thread_local std::vector<int8_t> quadBuffer;
  thread_local std::vector<int32_t> rowSums, colTerms, rowTerms;
  thread_local std::vector<float> rowScales;
  float* rowScale = p.rowwise ? alignedScratch(rowScales, static_cast<size_t>(p.m)) : nullptr;
  PairRows pr{};
  QuadRows qr{};
  if (quads) {
    // Quads: int8 activations keep their values, uint8 ones move down by 128 into int8's range.
    // Unsigned: both move to [0, 255]. Rows quantised on their own ranges are all uint8.
    const int32_t lo = p.rowwise ? 0 : p.quant.lo;
    const int32_t shift = p.rows      ? p.rows->shift
                          : unsignedX ? lo
                          : lo < 0    ? 0
                                      : 128,
                  c = p.rowwise ? 1 : shift - p.quant.readZero;
    int8_t* xq = p.rows ? nullptr : alignedScratch(quadBuffer, static_cast<size_t>(p.m * stride));
    int32_t* sums = p.rows ? nullptr : alignedScratch(rowSums, static_cast<size_t>(p.m));
    int32_t* terms = alignedScratch(colTerms, static_cast<size_t>(p.n));
    int32_t* rowC = p.rowwise ? alignedScratch(rowTerms, static_cast<size_t>(p.m)) : nullptr;
    // Wrapping int32 arithmetic: the terms need not fit, the corrected sums do.
    for (int64_t n = 0; n < p.n; ++n)
      terms[n] = static_cast<int32_t>(static_cast<uint32_t>(c) * static_cast<uint32_t>(p.wSums[n]) -
                                      static_cast<uint32_t>(p.k) * static_cast<uint32_t>(c) *
                                          static_cast<uint32_t>(p.wZero[n]));
    const bool anyZero = std::any_of(p.wZero, p.wZero + p.n, [](int32_t z) { return z != 0; });
    qr = {xq, stride, sums, terms, unsignedX, nullptr, 0, dot, rowC, rowScale, anyZero ? p.wZero : nullptr};
    if (p.rows) {
      qr.x = p.rows->x;
      qr.sums = p.rows->sums;
      qr.transposed = p.rows->transposed;
      qr.ldt = p.rows->ldt;
    } else {
      parallelFor(p.m, rowGrain, t, [&](int64_t r0, int64_t r1) {
        quantiseQuadRows(p, shift, unsignedX, r0, r1, xq, stride, sums, rowC, rowScale);
      });
      if (p.layout == Int8Layout::Unsigned) {
        thread_local std::vector<uint8_t> transposed;
        const int64_t ldt = (p.m + 15) / 16 * 16;
        uint8_t* xt = alignedScratch(transposed, static_cast<size_t>(p.k * ldt));
        const uint8_t* u = reinterpret_cast<const uint8_t*>(xq);
        // Sixteen depths at a time (a byte at a time this took longer than quantising x). Each
        // piece writes whole depths, so whole lines of xt: transposed in pieces of sixteen rows by
        // the threads that quantised them, four threads wrote parts of each line. About two pieces
        // a thread: in pieces of 4 KB it ran on two threads of eight.
        const int64_t blocks = (p.k + 15) / 16;
        parallelFor(blocks, std::max<int64_t>(1, (blocks + 2 * t - 1) / (2 * t)), t,
                    [&](int64_t b0, int64_t b1) { transposeRows(u, stride, p.m, p.k, b0, b1, xt, ldt); });
        qr.transposed = xt;
        qr.ldt = ldt;
      }
    }
  } else {
    int16_t* xq = alignedScratch(pairBuffer, static_cast<size_t>(p.m * stride));
    parallelFor(p.m, rowGrain, t, [&](int64_t r0, int64_t r1) { quantiseRowsAvx2(p, r0, r1, xq, stride, rowScale); });
    pr = {xq, stride, rowScale};
  }
  const int64_t panels = (p.n + kCols - 1) / kCols;
  const int64_t rowPieces = (p.m + kPieceRows - 1) / kPieceRows;
  // Enough pieces of panels that every thread gets about four, but no more than kPiecePanels
  // each: pieces are claimed in turn, and with two a thread a helper that came late (on a busy
  // machine) left the others waiting on its second; four took a sixth off a 1024 × 1024
  // product at eight threads.
  const int64_t perPiece = std::clamp<int64_t>(panels * rowPieces / std::max(1, 4 * t), 1, kPiecePanels);
  const int64_t panelPieces = (panels + perPiece - 1) / perPiece;
  parallelFor(rowPieces * panelPieces, 1, t, [&](int64_t b, int64_t e) {
    for (int64_t i = b; i < e; ++i) {
      const int64_t rp = i / panelPieces, pp = i % panelPieces;
      productPiece(p, quads ? nullptr : &pr, quads ? &qr : nullptr, rp * kPieceRows,
                   std::min(p.m, (rp + 1) * kPieceRows), pp * perPiece, std::min(panels, (pp + 1) * perPiece), t == 1);
    }
  });
}

static_assert(kRows * 2 + 4 <= 16, "a tile's registers fit AVX2's sixteen");
static_assert(kUnsignedRows * 2 + 5 <= 16, "the unsigned tile's registers fit AVX2's sixteen");

}  // namespace sonvexa::runtime
