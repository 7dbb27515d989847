/*
 * Computes the spectrum of real input by a route the constructor picks from the size: a plain copy
 * for one value, a half-length complex transform plus a split step for powers of two, and a chirp
 * convolution otherwise. The constructor builds the tables, and the transforms only read them. The
 * work arrays are overwritten by each call, so two calls on one instance must not overlap. The
 * eight-lane variant shares the tables but orders its own input and picks AVX2 or plain lanes at
 * run time.
 */
#include "speech/foundation/real_fft.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace sonvexa::internal {
namespace {

// 8 & 7 is 0, but 12 & 11 is 8. The n > 0 test keeps out 0, which would pass the bit test.
bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

// In-place complex radix-2 transform on split real and imaginary arrays, with the twiddles of
// each stage stored contiguously so the butterfly loop runs over consecutive memory.
struct RealFft::Complex {
  int n = 0;
  std::vector<int> bitReverse;
  std::vector<float> twCos, twSin;  // stage of half-length h at offset h − 1

  // The size must be a power of two, because the stages double h until it reaches n.
  explicit Complex(int size) : n(size) {
    bitReverse.resize(static_cast<std::size_t>(n));
    int bits = 0;
    while ((1 << bits) < n) ++bits;
    for (int i = 0; i < n; ++i) {
      int r = 0;
      // Mirrors the low bits of i: for n = 8, 1 (001) goes to 4 (100) and 3 (011) to 6 (110).
      for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
      bitReverse[static_cast<std::size_t>(i)] = r;
    }
    // The stages need 1 + 2 + … + n/2 = n − 1 entries. For n = 8, stage 1 sits at index 0, stage 2
    // at 1–2 and stage 4 at 3–6.
    twCos.resize(static_cast<std::size_t>(n > 1 ? n - 1 : 1));
    twSin.resize(twCos.size());
    for (int h = 1; h < n; h *= 2) {
      for (int j = 0; j < h; ++j) {
        const double a = -M_PI * j / h;
        twCos[static_cast<std::size_t>(h - 1 + j)] = static_cast<float>(std::cos(a));
        twSin[static_cast<std::size_t>(h - 1 + j)] = static_cast<float>(std::sin(a));
      }
    }
  }

  // run() on eight interleaved sequences (value i of lane l at i·8 + l).
  // The input is already in bit-reversed order. Stages go in pairs (h, 2h): the four values a
  // pair's butterflies touch are loaded once for both, and each butterfly is the one the single
  // stages do, so every lane gets the same operations as run() on the same values.
  template <class V>
  __attribute__((always_inline)) inline void run8(float* __restrict re, float* __restrict im) const {
    int h = 1;
    // A pair needs 2h below n. With n = 32 the pairs are (1, 2) and (4, 8), and stage 16 is left
    // for the code below; with n = 16 none is left.
    for (; 2 * h < n; h *= 4) {
      const float* wc = twCos.data() + (h - 1);
      const float* ws = twSin.data() + (h - 1);
      const float* wc2 = twCos.data() + (2 * h - 1);
      const float* ws2 = twSin.data() + (2 * h - 1);
      for (int base = 0; base < n; base += 4 * h)
        for (int j = 0; j < h; ++j) {
          // The four rows lie h apart, eight floats each. Stage h joins a with b and c with d;
          // stage 2h then joins a with c and b with d, whose twiddle is at j + h.
          const int a = (base + j) * 8, b = a + h * 8, c = a + 2 * h * 8, d = a + 3 * h * 8;
          V::butterfly4(re + a, im + a, re + b, im + b, re + c, im + c, re + d, im + d, wc[j], ws[j], wc2[j], ws2[j],
                        wc2[j + h], ws2[j + h]);
        }
    }
    // Runs when the number of stages is odd. Here h is n/2, so one block spans the whole array and
    // no loop over base is needed.
    if (h < n) {
      const float* wc = twCos.data() + (h - 1);
      const float* ws = twSin.data() + (h - 1);
      for (int j = 0; j < h; ++j)
        V::butterfly(re + j * 8, im + j * 8, re + (h + j) * 8, im + (h + j) * 8, wc[j], ws[j]);
    }
  }

  void run(float* __restrict re, float* __restrict im) const {
    for (int i = 0; i < n; ++i) {
      const int r = bitReverse[static_cast<std::size_t>(i)];
      // Bit reversal is its own inverse, so each pair turns up twice; without this test the second
      // swap would undo the first.
      if (r > i) {
        std::swap(re[i], re[r]);
        std::swap(im[i], im[r]);
      }
    }
    for (int h = 1; h < n; h *= 2) {
      const float* __restrict wc = twCos.data() + (h - 1);
      const float* __restrict ws = twSin.data() + (h - 1);
      for (int base = 0; base < n; base += 2 * h) {
        float* __restrict ar = re + base;
        float* __restrict ai = im + base;
        float* __restrict br = re + base + h;
        float* __restrict bi = im + base + h;
        for (int j = 0; j < h; ++j) {
          // Both products need the old br[j] and bi[j], and both differences need the old ar[j]
          // and ai[j], so the sums are stored last.
          const float tr = br[j] * wc[j] - bi[j] * ws[j];
          const float ti = br[j] * ws[j] + bi[j] * wc[j];
          br[j] = ar[j] - tr;
          bi[j] = ai[j] - ti;
          ar[j] += tr;
          ai[j] += ti;
        }
      }
    }
  }
};

namespace {

// The butterfly and the split of forward() on eight lanes: separate products and sums (no fused
// multiply-adds), in the scalar code's order, so each lane's result is the scalar one.
struct PlainLanes {
  static void butterfly(float* ar, float* ai, float* br, float* bi, float wc, float ws) {
    for (int l = 0; l < 8; ++l) {
      const float tr = br[l] * wc - bi[l] * ws;
      const float ti = br[l] * ws + bi[l] * wc;
      br[l] = ar[l] - tr;
      bi[l] = ai[l] - ti;
      ar[l] += tr;
      ai[l] += ti;
    }
  }
  static void butterfly4(float* ar, float* ai, float* br, float* bi, float* cr, float* ci, float* dr, float* di,
                         float wc, float ws, float wc2a, float ws2a, float wc2b, float ws2b) {
    butterfly(ar, ai, br, bi, wc, ws);
    butterfly(cr, ci, dr, di, wc, ws);
    butterfly(ar, ai, cr, ci, wc2a, ws2a);
    butterfly(br, bi, dr, di, wc2b, ws2b);
  }
  // Makes one bin from row k (zk, zik) and its mirror row half − k (zh, zih).
  static void split(const float* zk, const float* zik, const float* zh, const float* zih, float wc, float ws, float* re,
                    float* im) {
    for (int l = 0; l < 8; ++l) {
      const float ar = zk[l], ai = zik[l], br = zh[l], bi = -zih[l];
      const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
      const float orr = 0.5f * (ai - bi), oi = -0.5f * (ar - br);
      re[l] = er + (orr * wc - oi * ws);
      im[l] = ei + (orr * ws + oi * wc);
    }
  }
};

// Turns on AVX2 for the marked function alone. Such a function may run only on a processor that
// has it, which forward8() checks first.
#define SONVEXA_FFT_AVX2 __attribute__((target("avx2")))

// Offers the same operations as PlainLanes, so either can be the V of the templates. Its loads and
// stores need pointers that are multiples of 32 bytes.
struct Avx2Lanes {
  SONVEXA_FFT_AVX2 static inline void butterfly(float* ar, float* ai, float* br, float* bi, float wc, float ws) {
    const __m256 c = _mm256_set1_ps(wc), s = _mm256_set1_ps(ws);
    const __m256 xr = _mm256_load_ps(br), xi = _mm256_load_ps(bi), yr = _mm256_load_ps(ar), yi = _mm256_load_ps(ai);
    const __m256 tr = _mm256_sub_ps(_mm256_mul_ps(xr, c), _mm256_mul_ps(xi, s));
    const __m256 ti = _mm256_add_ps(_mm256_mul_ps(xr, s), _mm256_mul_ps(xi, c));
    _mm256_store_ps(br, _mm256_sub_ps(yr, tr));
    _mm256_store_ps(bi, _mm256_sub_ps(yi, ti));
    _mm256_store_ps(ar, _mm256_add_ps(yr, tr));
    _mm256_store_ps(ai, _mm256_add_ps(yi, ti));
  }
  // The butterfly on values already loaded; x is replaced first because the differences need the
  // old y.
  SONVEXA_FFT_AVX2 static inline void bf(__m256& yr, __m256& yi, __m256& xr, __m256& xi, float wc, float ws) {
    const __m256 c = _mm256_set1_ps(wc), s = _mm256_set1_ps(ws);
    const __m256 tr = _mm256_sub_ps(_mm256_mul_ps(xr, c), _mm256_mul_ps(xi, s));
    const __m256 ti = _mm256_add_ps(_mm256_mul_ps(xr, s), _mm256_mul_ps(xi, c));
    xr = _mm256_sub_ps(yr, tr);
    xi = _mm256_sub_ps(yi, ti);
    yr = _mm256_add_ps(yr, tr);
    yi = _mm256_add_ps(yi, ti);
  }
  SONVEXA_FFT_AVX2 static inline void butterfly4(float* ar, float* ai, float* br, float* bi, float* cr, float* ci,
                                                 float* dr, float* di, float wc, float ws, float wc2a, float ws2a,
                                                 float wc2b, float ws2b) {
    // Loading once for both stages takes eight loads and eight stores, where four separate
    // butterflies would take sixteen of each.
    __m256 a = _mm256_load_ps(ar), ia = _mm256_load_ps(ai), b = _mm256_load_ps(br), ib = _mm256_load_ps(bi);
    __m256 c = _mm256_load_ps(cr), ic = _mm256_load_ps(ci), d = _mm256_load_ps(dr), id = _mm256_load_ps(di);
    bf(a, ia, b, ib, wc, ws);
    bf(c, ic, d, id, wc, ws);
    bf(a, ia, c, ic, wc2a, ws2a);
    bf(b, ib, d, id, wc2b, ws2b);
    _mm256_store_ps(ar, a);
    _mm256_store_ps(ai, ia);
    _mm256_store_ps(br, b);
    _mm256_store_ps(bi, ib);
    _mm256_store_ps(cr, c);
    _mm256_store_ps(ci, ic);
    _mm256_store_ps(dr, d);
    _mm256_store_ps(di, id);
  }
  SONVEXA_FFT_AVX2 static inline void split(const float* zk, const float* zik, const float* zh, const float* zih,
                                            float wc, float ws, float* re, float* im) {
    const __m256 half = _mm256_set1_ps(0.5f), minusHalf = _mm256_set1_ps(-0.5f);
    const __m256 c = _mm256_set1_ps(wc), s = _mm256_set1_ps(ws);
    const __m256 ar = _mm256_load_ps(zk), ai = _mm256_load_ps(zik), br = _mm256_load_ps(zh);
    // XOR with −0.0 flips just the sign bit, so +0 becomes −0 as with unary minus; 0 − x would
    // give +0.
    const __m256 bi = _mm256_xor_ps(_mm256_load_ps(zih), _mm256_set1_ps(-0.0f));  // negated as the scalar code does
    const __m256 er = _mm256_mul_ps(half, _mm256_add_ps(ar, br)), ei = _mm256_mul_ps(half, _mm256_add_ps(ai, bi));
    const __m256 orr = _mm256_mul_ps(half, _mm256_sub_ps(ai, bi)), oi = _mm256_mul_ps(minusHalf, _mm256_sub_ps(ar, br));
    _mm256_store_ps(re, _mm256_add_ps(er, _mm256_sub_ps(_mm256_mul_ps(orr, c), _mm256_mul_ps(oi, s))));
    _mm256_store_ps(im, _mm256_add_ps(ei, _mm256_add_ps(_mm256_mul_ps(orr, s), _mm256_mul_ps(oi, c))));
  }
};

}  // namespace

// Sizes below 1 count as 1. Size 1 leaves m_complex null, so forward() must handle it before
// anything else, and batchable() is false.
RealFft::RealFft(int n) : m_n(n < 1 ? 1 : n) {
  if (m_n == 1) return;
  if (isPowerOfTwo(m_n)) {
    const int half = m_n / 2;
    m_complex = std::make_unique<Complex>(half);
    m_zr.resize(static_cast<std::size_t>(half));
    m_zi.resize(static_cast<std::size_t>(half));
    // 32 bytes of slack, so the lanes can start on a 32-byte boundary.
    m_zr8.resize(static_cast<std::size_t>(half) * 8 + 8);
    m_zi8.resize(static_cast<std::size_t>(half) * 8 + 8);
    m_splitCos.resize(static_cast<std::size_t>(half + 1));
    m_splitSin.resize(static_cast<std::size_t>(half + 1));
    for (int k = 0; k <= half; ++k) {
      const double a = -2.0 * M_PI * k / m_n;
      m_splitCos[static_cast<std::size_t>(k)] = static_cast<float>(std::cos(a));
      m_splitSin[static_cast<std::size_t>(k)] = static_cast<float>(std::sin(a));
    }
    return;
  }
  // The convolution is circular, and m ≥ 2N − 1 keeps its wrapped part off the wanted bins. N = 3
  // needs 5 and gets 8; N = 5 needs 9 and gets 16.
  int m = 1;
  while (m < 2 * m_n - 1) m *= 2;
  m_complex = std::make_unique<Complex>(m);
  m_chirpRe.resize(static_cast<std::size_t>(m_n));
  m_chirpIm.resize(static_cast<std::size_t>(m_n));
  for (int k = 0; k < m_n; ++k) {
    // k² mod 2N keeps the angle exact for large k.
    const long long k2 = (static_cast<long long>(k) * k) % (2LL * m_n);
    // Dropping multiples of 2N turns the angle by full circles: for N = 5 and k = 4, 16 becomes 6,
    // and −16π/5 equals −6π/5.
    const double a = -M_PI * static_cast<double>(k2) / m_n;
    m_chirpRe[static_cast<std::size_t>(k)] = static_cast<float>(std::cos(a));
    m_chirpIm[static_cast<std::size_t>(k)] = static_cast<float>(std::sin(a));
  }
  m_kernelRe.assign(static_cast<std::size_t>(m), 0.0f);
  m_kernelIm.assign(static_cast<std::size_t>(m), 0.0f);
  for (int k = 0; k < m_n; ++k) {
    m_kernelRe[static_cast<std::size_t>(k)] = m_chirpRe[static_cast<std::size_t>(k)];
    m_kernelIm[static_cast<std::size_t>(k)] = -m_chirpIm[static_cast<std::size_t>(k)];
    // Index m − k stands for −k. For N = 3 and m = 8 the filled places are 0, 1, 2, 6 and 7. k = 0
    // is its own mirror, and m − 0 would be past the end.
    if (k > 0) {
      m_kernelRe[static_cast<std::size_t>(m - k)] = m_chirpRe[static_cast<std::size_t>(k)];
      m_kernelIm[static_cast<std::size_t>(m - k)] = -m_chirpIm[static_cast<std::size_t>(k)];
    }
  }
  // The kernel depends on the size alone, so it is transformed once here and forward() only
  // multiplies by it.
  m_complex->run(m_kernelRe.data(), m_kernelIm.data());
  m_ar.resize(static_cast<std::size_t>(m));
  m_ai.resize(static_cast<std::size_t>(m));
}

// Defined here, where Complex is complete, because unique_ptr can't delete a type that is only
// declared.
RealFft::~RealFft() = default;

void RealFft::forward(const float* in, float* re, float* im) {
  if (m_n == 1) {
    re[0] = in[0];
    im[0] = 0;
    return;
  }
  if (!m_chirpRe.empty()) {
    // Bluestein: X = chirp · IDFT(DFT(x · chirp) · DFT(conj chirp)), the inverse done as a
    // forward transform of conjugates.
    const int m = m_complex->n;
    for (int k = 0; k < m_n; ++k) {
      m_ar[static_cast<std::size_t>(k)] = in[k] * m_chirpRe[static_cast<std::size_t>(k)];
      m_ai[static_cast<std::size_t>(k)] = in[k] * m_chirpIm[static_cast<std::size_t>(k)];
    }
    // The previous call left its results here; an uncleared tail would join the convolution.
    std::fill(m_ar.begin() + m_n, m_ar.end(), 0.0f);
    std::fill(m_ai.begin() + m_n, m_ai.end(), 0.0f);
    m_complex->run(m_ar.data(), m_ai.data());
    for (int k = 0; k < m; ++k) {
      const float xr = m_ar[static_cast<std::size_t>(k)], xi = m_ai[static_cast<std::size_t>(k)];
      const float kr = m_kernelRe[static_cast<std::size_t>(k)];
      const float ki = m_kernelIm[static_cast<std::size_t>(k)];
      m_ar[static_cast<std::size_t>(k)] = xr * kr - xi * ki;
      m_ai[static_cast<std::size_t>(k)] = -(xr * ki + xi * kr);  // conjugated for the inverse
    }
    m_complex->run(m_ar.data(), m_ai.data());
    const float scale = 1.0f / static_cast<float>(m);
    // Bins above N/2 are conjugates of the lower ones for real input, so N = 5 writes only bins 0
    // to 2. The minus on m_ai undoes the conjugation, and the scale supplies the inverse's 1/m.
    for (int k = 0; k <= m_n / 2; ++k) {
      const float yr = m_ar[static_cast<std::size_t>(k)] * scale;
      const float yi = -m_ai[static_cast<std::size_t>(k)] * scale;
      const float cr = m_chirpRe[static_cast<std::size_t>(k)];
      const float ci = m_chirpIm[static_cast<std::size_t>(k)];
      re[k] = yr * cr - yi * ci;
      im[k] = yr * ci + yi * cr;
    }
    return;
  }
  // Even-numbered values become real parts and odd-numbered ones imaginary parts: for N = 8, m_zr
  // starts as in[0], in[2], in[4], in[6].
  const int half = m_n / 2;
  for (int k = 0; k < half; ++k) {
    m_zr[static_cast<std::size_t>(k)] = in[2 * k];
    m_zi[static_cast<std::size_t>(k)] = in[2 * k + 1];
  }
  m_complex->run(m_zr.data(), m_zi.data());
  // Split the half-length transform of (even + i·odd) into the spectrum of the real input.
  re[0] = m_zr[0] + m_zi[0];
  im[0] = 0;
  // At bin N/2 the twiddle is −1, so the odd sum is subtracted. N = 2 ends here, with in[0] +
  // in[1] and in[0] − in[1].
  re[half] = m_zr[0] - m_zi[0];
  im[half] = 0;
  // Starts at 1 because the mirror of k = 0 would be index half, past the end of m_zr and m_zi.
  for (int k = 1; k < half; ++k) {
    const float ar = m_zr[static_cast<std::size_t>(k)], ai = m_zi[static_cast<std::size_t>(k)];
    const float br = m_zr[static_cast<std::size_t>(half - k)];
    const float bi = -m_zi[static_cast<std::size_t>(half - k)];
    // With bi negated, b is the conjugate of the mirror bin. Then er and ei are the even-numbered
    // values' transform at k, and orr and oi the odd-numbered ones', which the split factor
    // rotates before they are added.
    const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
    const float orr = 0.5f * (ai - bi), oi = -0.5f * (ar - br);
    const float wc = m_splitCos[static_cast<std::size_t>(k)];
    const float ws = m_splitSin[static_cast<std::size_t>(k)];
    re[k] = er + (orr * wc - oi * ws);
    im[k] = ei + (orr * ws + oi * wc);
  }
}

namespace {

// Rounds the address up to a multiple of 32: one that is 16 past a boundary moves on by four
// floats. The shift stays under 32 bytes, so the eight spare floats cover it.
float* aligned32(std::vector<float>& v) {
  auto p = reinterpret_cast<std::uintptr_t>(v.data());
  return reinterpret_cast<float*>((p + 31) & ~std::uintptr_t{31});
}

}  // namespace

namespace {

// The whole transform and split in one function of each kind, so that the lanes' butterflies
// are inlined into its loops.
template <class V>
__attribute__((always_inline)) inline void lanesTransform(const RealFft::Complex& complex,
                                                          const std::vector<float>& splitCos,
                                                          const std::vector<float>& splitSin, int half, float* zr,
                                                          float* zi, float* re, float* im) {
  complex.run8<V>(zr, zi);
  for (int k = 1; k < half; ++k)
    V::split(zr + k * 8, zi + k * 8, zr + (half - k) * 8, zi + (half - k) * 8, splitCos[static_cast<std::size_t>(k)],
             splitSin[static_cast<std::size_t>(k)], re + k * 8, im + k * 8);
}

// Carries the target attribute so that the AVX2 lane functions can be inlined through the
// template.
SONVEXA_FFT_AVX2 void lanesTransformAvx2(const RealFft::Complex& c, const std::vector<float>& sc,
                                         const std::vector<float>& ss, int half, float* zr, float* zi, float* re,
                                         float* im) {
  lanesTransform<Avx2Lanes>(c, sc, ss, half, zr, zi, re, im);
}

void lanesTransformPlain(const RealFft::Complex& c, const std::vector<float>& sc, const std::vector<float>& ss,
                         int half, float* zr, float* zi, float* re, float* im) {
  lanesTransform<PlainLanes>(c, sc, ss, half, zr, zi, re, im);
}

}  // namespace

// Call it only when batchable() is true: other sizes leave m_zr8 and m_zi8 empty, and size 1 has
// no m_complex.
void RealFft::forward8(const float* in, float* re, float* im) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  const int half = m_n / 2;
  float* zr = aligned32(m_zr8);
  float* zi = aligned32(m_zi8);
  // Even and odd values straight into bit-reversed order, so the transform needs no swap pass.
  const int* reverse = m_complex->bitReverse.data();
  // Each copy moves one value of all eight lanes. For N = 8, reverse[1] is 2, so values 2 and 3 go
  // to row 2 of zr and zi. The table is a permutation, so every row is refilled on each call.
  for (int k = 0; k < half; ++k) {
    std::memcpy(zr + reverse[k] * 8, in + 2 * k * 8, 32);
    std::memcpy(zi + reverse[k] * 8, in + (2 * k + 1) * 8, 32);
  }
  (avx2 ? lanesTransformAvx2 : lanesTransformPlain)(*m_complex, m_splitCos, m_splitSin, half, zr, zi, re, im);
  // The split loop leaves out bins 0 and N/2, so they are made here from row 0.
  for (int l = 0; l < 8; ++l) {
    re[l] = zr[l] + zi[l];
    im[l] = 0;
    re[half * 8 + l] = zr[l] - zi[l];
    im[half * 8 + l] = 0;
  }
}

}  // namespace sonvexa::internal
