#include <cblas.h>
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "speech/foundation/ml/runtime/kernels.h"
#include "speech/foundation/ml/runtime/tensor.h"

namespace sonvexa::runtime {
namespace {

// OpenBLAS keeps one global thread count; set it only when a caller asks for a different one.
void useBlasThreads(int threads) {
  static std::atomic<int> current{0};
  if (current.load(std::memory_order_relaxed) != threads) {
    openblas_set_num_threads(threads);
    current.store(threads, std::memory_order_relaxed);
  }
}

void blasGemm(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, bool transA,
              const float* b, int64_t ldb, bool transB, float* c, int64_t ldc, bool accumulate,
              int threads) {
  if (m == 0 || n == 0) return;
  if (k == 0) {
    if (!accumulate)
      for (int64_t i = 0; i < m; ++i) std::fill(c + i * ldc, c + i * ldc + n, 0.0f);
    return;
  }
  useBlasThreads(threads);
  cblas_sgemm(CblasRowMajor, transA ? CblasTrans : CblasNoTrans, transB ? CblasTrans : CblasNoTrans,
              static_cast<blasint>(m), static_cast<blasint>(n), static_cast<blasint>(k), 1.0f, a,
              static_cast<blasint>(lda), b, static_cast<blasint>(ldb), accumulate ? 1.0f : 0.0f, c,
              static_cast<blasint>(ldc));
}

__attribute__((target("avx2,fma"))) float dotAvx2(const float* a, const float* b, int64_t n) {
  __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(),
         s3 = _mm256_setzero_ps();
  int64_t i = 0;
  for (; i + 32 <= n; i += 32) {
    s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
    s2 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 16), _mm256_loadu_ps(b + i + 16), s2);
    s3 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 24), _mm256_loadu_ps(b + i + 24), s3);
  }
  for (; i + 8 <= n; i += 8) s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
  const __m256 s = _mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3));
  __m128 h = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
  h = _mm_add_ps(h, _mm_movehl_ps(h, h));
  h = _mm_add_ss(h, _mm_shuffle_ps(h, h, 1));
  float r = _mm_cvtss_f32(h);
  for (; i < n; ++i) r += a[i] * b[i];
  return r;
}

#define LOAD_HALF8(p) _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))

__attribute__((target("avx2,fma,f16c"))) float dotHalfAvx2(const uint16_t* a, const float* b, int64_t n) {
  __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(),
         s3 = _mm256_setzero_ps();
  int64_t i = 0;
  for (; i + 32 <= n; i += 32) {
    s0 = _mm256_fmadd_ps(LOAD_HALF8(a + i), _mm256_loadu_ps(b + i), s0);
    s1 = _mm256_fmadd_ps(LOAD_HALF8(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
    s2 = _mm256_fmadd_ps(LOAD_HALF8(a + i + 16), _mm256_loadu_ps(b + i + 16), s2);
    s3 = _mm256_fmadd_ps(LOAD_HALF8(a + i + 24), _mm256_loadu_ps(b + i + 24), s3);
  }
  for (; i + 8 <= n; i += 8) s0 = _mm256_fmadd_ps(LOAD_HALF8(a + i), _mm256_loadu_ps(b + i), s0);
  const __m256 s = _mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3));
  __m128 h = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
  h = _mm_add_ps(h, _mm_movehl_ps(h, h));
  h = _mm_add_ss(h, _mm_shuffle_ps(h, h, 1));
  float r = _mm_cvtss_f32(h);
  for (; i < n; ++i) r += halfToFloat(a[i]) * b[i];
  return r;
}

#undef LOAD_HALF8

float dotHalfPlain(const uint16_t* a, const float* b, int64_t n) {
  float r = 0;
  for (int64_t i = 0; i < n; ++i) r += halfToFloat(a[i]) * b[i];
  return r;
}

float dotPlain(const float* a, const float* b, int64_t n) {
  float r = 0;
  for (int64_t i = 0; i < n; ++i) r += a[i] * b[i];
  return r;
}

using DotFn = float (*)(const float*, const float*, int64_t);
const DotFn kDot = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? dotAvx2 : dotPlain;
using DotHalfFn = float (*)(const uint16_t*, const float*, int64_t);
const DotHalfFn kDotHalf = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c")
                               ? dotHalfAvx2
                               : dotHalfPlain;

// Rows split evenly so each thread keeps touching the same slice of a weight matrix from one
// step to the next and finds it in its own cache.
void optGemv2(int64_t n, const float* w1, const float* x1, int64_t k1, const float* w2,
              const float* x2, int64_t k2, const float* bias, float* y, int threads) {
  const bool parallel = threads > 1 && n * (k1 + k2) >= 65536;
#pragma omp parallel for num_threads(threads) schedule(static) if (parallel)
  for (int64_t r = 0; r < n; ++r) {
    float s = bias ? bias[r] : 0.0f;
    s += kDot(w1 + r * k1, x1, k1);
    if (w2) s += kDot(w2 + r * k2, x2, k2);
    y[r] = s;
  }
}

void optGemv2h(int64_t n, const uint16_t* w1, const float* x1, int64_t k1, const uint16_t* w2,
               const float* x2, int64_t k2, const float* bias, float* y, int threads) {
  const bool parallel = threads > 1 && n * (k1 + k2) >= 65536;
#pragma omp parallel for num_threads(threads) schedule(static) if (parallel)
  for (int64_t r = 0; r < n; ++r) {
    float s = bias ? bias[r] : 0.0f;
    s += kDotHalf(w1 + r * k1, x1, k1);
    if (w2) s += kDotHalf(w2 + r * k2, x2, k2);
    y[r] = s;
  }
}

void optLinear(int64_t m, int64_t n, int64_t k, const float* x, const float* w, const float* bias,
               float* y, int threads) {
  // Single rows (recurrent and joint steps) are memory-bound: a dot product per output row beats
  // a GEMM call's packing and dispatch.
  if (m <= 2) {
    for (int64_t i = 0; i < m; ++i)
      optGemv2(n, w, x + i * k, k, nullptr, nullptr, 0, bias, y + i * n, threads);
    return;
  }
  if (bias) {
    for (int64_t i = 0; i < m; ++i) std::memcpy(y + i * n, bias, static_cast<size_t>(n) * 4);
  }
  blasGemm(m, n, k, x, k, false, w, k, true, y, n, bias != nullptr, threads);
}

void optSoftmax(const float* x, float* y, int64_t rows, int64_t n, int threads) {
  const bool parallel = threads > 1 && rows * n >= 16384;
#pragma omp parallel for num_threads(threads) schedule(static) if (parallel)
  for (int64_t r = 0; r < rows; ++r) {
    const float* xr = x + r * n;
    float* yr = y + r * n;
    float mx = -INFINITY;
    for (int64_t i = 0; i < n; ++i) mx = std::max(mx, xr[i]);
    float sum = 0;
    for (int64_t i = 0; i < n; ++i) {
      yr[i] = std::exp(xr[i] - mx);
      sum += yr[i];
    }
    const float inv = 1.0f / sum;
    for (int64_t i = 0; i < n; ++i) yr[i] *= inv;
  }
}

void optLayerNorm(const float* x, float* y, int64_t rows, int64_t n, const float* gamma,
                  const float* beta, float epsilon, int threads) {
  const bool parallel = threads > 1 && rows * n >= 16384;
#pragma omp parallel for num_threads(threads) schedule(static) if (parallel)
  for (int64_t r = 0; r < rows; ++r) {
    const float* xr = x + r * n;
    float* yr = y + r * n;
    float mean = 0;
    for (int64_t i = 0; i < n; ++i) mean += xr[i];
    mean /= static_cast<float>(n);
    float var = 0;
    for (int64_t i = 0; i < n; ++i) var += (xr[i] - mean) * (xr[i] - mean);
    var /= static_cast<float>(n);
    const float inv = 1.0f / std::sqrt(var + epsilon);
    for (int64_t i = 0; i < n; ++i) {
      float v = (xr[i] - mean) * inv;
      if (gamma) v *= gamma[i];
      if (beta) v += beta[i];
      yr[i] = v;
    }
  }
}

void depthwiseConv(const ConvGeometry& g, const float* x, const float* w, const float* bias,
                   float* y, int threads) {
  const int64_t mult = g.cout / g.cin;  // output channels per input channel
  const bool parallel = threads > 1 && g.cout * g.outH * g.outW * g.kH * g.kW >= 32768;
#pragma omp parallel for num_threads(threads) schedule(static) collapse(2) if (parallel)
  for (int64_t nb = 0; nb < g.batch; ++nb)
    for (int64_t co = 0; co < g.cout; ++co) {
      const int64_t ci = co / mult;
      const float* xc = x + (nb * g.cin + ci) * g.inH * g.inW;
      const float* wc = w + co * g.kH * g.kW;
      float* yc = y + (nb * g.cout + co) * g.outH * g.outW;
      const float b = bias ? bias[co] : 0.0f;
      for (int64_t oh = 0; oh < g.outH; ++oh) {
        float* yr = yc + oh * g.outW;
        for (int64_t ow = 0; ow < g.outW; ++ow) yr[ow] = b;
        for (int64_t kh = 0; kh < g.kH; ++kh) {
          const int64_t ih = oh * g.strideH + kh * g.dilH - g.padTop;
          if (ih < 0 || ih >= g.inH) continue;
          const float* xr = xc + ih * g.inW;
          for (int64_t kw = 0; kw < g.kW; ++kw) {
            const float wv = wc[kh * g.kW + kw];
            const int64_t off = kw * g.dilW - g.padLeft;
            // Output range whose input index stays inside the row.
            int64_t lo = off >= 0 ? 0 : (-off + g.strideW - 1) / g.strideW;
            int64_t hi = g.inW - off <= 0 ? 0 : (g.inW - off - 1) / g.strideW + 1;
            hi = std::min(hi, g.outW);
            if (g.strideW == 1) {
              for (int64_t ow = lo; ow < hi; ++ow) yr[ow] += wv * xr[ow + off];
            } else {
              for (int64_t ow = lo; ow < hi; ++ow) yr[ow] += wv * xr[ow * g.strideW + off];
            }
          }
        }
      }
    }
}

void optConv(const ConvGeometry& g, const float* x, const float* w, const float* bias, float* y,
             int threads) {
  if (g.groups == g.cin && g.cout % g.cin == 0) {
    depthwiseConv(g, x, w, bias, y, threads);
    return;
  }
  const int64_t cinG = g.cin / g.groups, coutG = g.cout / g.groups;
  const int64_t outHW = g.outH * g.outW, kSize = cinG * g.kH * g.kW;
  const bool pointwise = g.kH == 1 && g.kW == 1 && g.strideH == 1 && g.strideW == 1 &&
                         g.padTop == 0 && g.padLeft == 0 && g.outH == g.inH && g.outW == g.inW;
  std::vector<float> cols;
  if (!pointwise) cols.resize(static_cast<size_t>(kSize * outHW));
  for (int64_t nb = 0; nb < g.batch; ++nb)
    for (int64_t grp = 0; grp < g.groups; ++grp) {
      const float* xg = x + (nb * g.cin + grp * cinG) * g.inH * g.inW;
      float* yg = y + (nb * g.cout + grp * coutG) * outHW;
      const float* src = xg;
      if (!pointwise) {
        const bool parallel = threads > 1 && kSize * outHW >= 65536;
#pragma omp parallel for num_threads(threads) schedule(static) if (parallel)
        for (int64_t row = 0; row < kSize; ++row) {
          const int64_t ci = row / (g.kH * g.kW), kh = (row / g.kW) % g.kH, kw = row % g.kW;
          float* dst = cols.data() + row * outHW;
          for (int64_t oh = 0; oh < g.outH; ++oh) {
            const int64_t ih = oh * g.strideH + kh * g.dilH - g.padTop;
            for (int64_t ow = 0; ow < g.outW; ++ow) {
              const int64_t iw = ow * g.strideW + kw * g.dilW - g.padLeft;
              dst[oh * g.outW + ow] = (ih < 0 || ih >= g.inH || iw < 0 || iw >= g.inW)
                                          ? 0.0f
                                          : xg[(ci * g.inH + ih) * g.inW + iw];
            }
          }
        }
        src = cols.data();
      }
      if (bias)
        for (int64_t co = 0; co < coutG; ++co)
          std::fill(yg + co * outHW, yg + (co + 1) * outHW, bias[grp * coutG + co]);
      blasGemm(coutG, outHW, kSize, w + grp * coutG * kSize, kSize, false, src, outHW, false, yg,
               outHW, bias != nullptr, threads);
    }
}

}  // namespace

const KernelSet& optimisedKernels() {
  static const KernelSet k{blasGemm, optLinear, optGemv2, optGemv2h, optSoftmax, optLayerNorm, optConv};
  return k;
}

}  // namespace sonvexa::runtime
