// Row kernels: softmax, layer norm and the gated linear unit.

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
__attribute__((target("avx2,fma"))) void scaledSoftmaxRowAvx2(const float* x, const float* add, float scale, float* y,
                                                              int64_t n) {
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

}  // namespace

void optScaledSoftmax(const float* x, const float* add, const int32_t* addRows, float scale, float* y, int64_t rows,
                      int64_t n) {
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

namespace {

int64_t rowsPerPiece(int64_t rows, int64_t n, int threads) {
  return pieceSize(rows, threads, std::max<int64_t>(1, kRowPiece / std::max<int64_t>(n, 1)));
}

}  // namespace

void optSoftmax(const float* x, float* y, int64_t rows, int64_t n, int threads) {
  parallelFor(rows, rowsPerPiece(rows, n, threads), threads, [&](int64_t r0, int64_t r1) {
    for (int64_t r = r0; r < r1; ++r) {
      if (kAvx2) softmaxRowAvx2(x + r * n, y + r * n, n);
      else softmaxRowPlain(x + r * n, y + r * n, n);
    }
  });
}

namespace {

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
  if (kAvx2) layerNormRowAvx2(xr, yr, n, gamma, beta, epsilon);
  else layerNormRow(xr, yr, n, gamma, beta, epsilon);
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

}  // namespace

void optLayerNorm(const float* x, float* y, int64_t rows, int64_t n, const float* gamma, const float* beta,
                  float epsilon, int threads) {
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

namespace {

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

}  // namespace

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

}  // namespace sonvexa::runtime::optimised
