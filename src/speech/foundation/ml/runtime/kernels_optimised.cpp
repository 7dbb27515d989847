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
#include "speech/foundation/ml/runtime/internal/optimised_kernels.h"
#include "speech/foundation/ml/runtime/kernels.h"
#include "speech/foundation/ml/runtime/tensor.h"
#include "speech/foundation/ml/runtime/thread_pool.h"

namespace sonvexa::runtime::optimised {

// OpenBLAS always runs single-threaded; products are split across our own pool instead, so an op
// has one threading level and a busy machine slows a product down instead of stalling it. Its
// OpenMP build reads the thread count of the calling thread, so every thread that calls it sets
// it once; one at a time, because the setter also resizes the library's shared buffer table.
void sgemm(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, bool transA, const float* b, int64_t ldb,
           bool transB, float* c, int64_t ldc, bool accumulate) {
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

namespace {

void blasGemm(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, bool transA, const float* b, int64_t ldb,
              bool transB, float* c, int64_t ldc, bool accumulate, int threads) {
  auto none = [](int64_t, int64_t, int64_t, int64_t) {};
  splitGemm(m, n, k, a, lda, transA, b, ldb, transB, c, ldc, accumulate, threads, none, none);
}

void optGemmBand(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* aBias, const float* b,
                 int64_t ldb, bool transB, const int32_t* band, int64_t width, float* c, int64_t ldc) {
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
    blasGemm(i1 - i0, hi - lo, k, a + i0 * lda, lda, false, transB ? b + lo * ldb : b + lo, ldb, transB,
             c + i0 * ldc + lo, ldc, false, 1);
  }
}

}  // namespace

const bool kAvx2 = cpuHasAvx2Kernels();

// ---- element-wise functions ----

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

namespace {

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

}  // namespace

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

namespace {

// Element-wise work per piece: big enough that handing it out costs little.
constexpr int64_t kElementwisePiece = 16384;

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
SONVEXA_AVX512 inline __m512 load16(const int8_t* p) {
  return widen16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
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
  if (kAvx512 && gWideRows.load(std::memory_order_relaxed)) dot4Avx512(r, x, k, ahead, out);
  else if (kAvx2) dot4Avx2(r, x, k, ahead, out);
  else dot4Plain(r, x, k, out);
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

void optGemv2(int64_t n, const float* w1, const float* x1, int64_t k1, const float* w2, const float* x2, int64_t k2,
              const float* bias, float* y, int threads) {
  gemv2Rows(n, w1, x1, k1, w2, x2, k2, bias, Activation::None, y, threads);
}

void optGemv2h(int64_t n, const uint16_t* w1, const float* x1, int64_t k1, const uint16_t* w2, const float* x2,
               int64_t k2, const float* bias, float* y, int threads) {
  gemv2Rows(n, w1, x1, k1, w2, x2, k2, bias, Activation::None, y, threads);
}

void optLinearAct(int64_t m, int64_t n, int64_t k, const float* x, const float* w, const float* bias, Activation act,
                  float* y, int threads) {
  // Single rows (recurrent and joint steps) are memory-bound: a dot product per output row beats
  // a GEMM call's packing and dispatch.
  if (m <= 2) {
    for (int64_t i = 0; i < m; ++i)
      gemv2Rows<float>(n, w, x + i * k, k, nullptr, nullptr, 0, bias, act, y + i * n, threads);
    return;
  }
  // On one thread our blocked product measured 10-30% faster than OpenBLAS on encoder shapes,
  // and on an AVX2 processor 7-11% faster at 2 and 4 threads too (alternating runs of an fp32
  // encoder): OpenBLAS stays for processors without AVX2.
  if (linearGemmAvailable()) {
    linearGemm(m, n, k, x, LinearWeights{w, nullptr}, bias, act, y, threads);
    return;
  }
  splitGemm(
      m, n, k, x, k, false, w, k, true, y, n, bias != nullptr, threads,
      [&](int64_t i0, int64_t i1, int64_t j0, int64_t j1) {
        if (!bias) return;
        for (int64_t i = i0; i < i1; ++i) std::memcpy(y + i * n + j0, bias + j0, static_cast<size_t>(j1 - j0) * 4);
      },
      [&](int64_t i0, int64_t i1, int64_t j0, int64_t j1) {
        if (act == Activation::None) return;
        for (int64_t i = i0; i < i1; ++i) activateRange(act, y + i * n + j0, y + i * n + j0, j1 - j0);
      });
}

void optLinear(int64_t m, int64_t n, int64_t k, const float* x, const float* w, const float* bias, float* y,
               int threads) {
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
      const __m256 v =
          _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + j))));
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
  else if (w.palettised()) unpackPaletteAvx2(w, r0, r1, out);
  else if (kAvx2) unpackAvx2(w, r0, r1, out);
  else w.unpack(r0, r1, out);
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
__attribute__((target("avx2,fma,f16c"), always_inline)) inline void int8RowsStep(const int8_t* w, const float* x,
                                                                                 int64_t k, int64_t q, __m256 a[][M]) {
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
void fewRowsInt8(int64_t m, int64_t n, int64_t k, const float* x, const PackedRows& w, const float* bias,
                 Activation act, float* y, int threads) {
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
  if (a.w1q) lstmUnits<int8_t>(a, a.w1q, a.w2q, pre, j0, j1);
  else if (a.w1h) lstmUnits<uint16_t>(a, a.w1h, a.w2h, pre, j0, j1);
  else lstmUnits<float>(a, a.w1, a.w2, pre, j0, j1);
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
      if (spins < 4096) _mm_pause();
      else std::this_thread::yield();
    }
  }
  int64_t begin(int l, int p) const { return p * m_y[l].per; }
  int64_t end(int l, int p) const { return std::min(m_layers[l].hidden, (p + 1) * m_y[l].per); }

  void recurrent(int l, int p) {
    std::atomic<uint32_t>& f = recurrentFlag(l, p);
    if (!claim(f)) return;
    const LstmStepArgs& a = m_layers[l];
    if (a.w1q) lstmRecurrent<int8_t>(a, a.w2q, m_pre + m_y[l].pre, begin(l, p), end(l, p));
    else if (a.w1h) lstmRecurrent<uint16_t>(a, a.w2h, m_pre + m_y[l].pre, begin(l, p), end(l, p));
    else lstmRecurrent<float>(a, a.w2, m_pre + m_y[l].pre, begin(l, p), end(l, p));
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

}  // namespace

}  // namespace sonvexa::runtime::optimised

namespace sonvexa::runtime {

using namespace optimised;

void activateInPlace(Activation act, float* y, int64_t n) { activateRange(act, y, y, n); }

bool wideRowProducts(bool on) { return kAvx512 && gWideRows.exchange(on); }

bool wideElementFunctions(bool on) { return kAvx512Elements && gWideElements.exchange(on); }

const KernelSet& optimisedKernels() {
  static const KernelSet k{blasGemm,
                           optLinear,
                           optLinearAct,
                           optLinearPacked,
                           optActivation,
                           optLstmStep,
                           optLstmSteps,
                           optGemv2,
                           optGemv2h,
                           optSoftmax,
                           optLayerNorm,
                           optConv,
                           optConvTranspose,
                           optSliceCopy,
                           true,
                           optDepthwiseRows,
                           optGlu,
                           optAddLayerNorm,
                           optConvThenDepthwise,
                           optConvAdd,
                           optConvStack,
                           optScaledSoftmax,
                           optGemmBand};
  return k;
}

}  // namespace sonvexa::runtime
