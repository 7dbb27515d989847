/*
 * Computes the spectrum of a real signal by one of two routes chosen at construction from the
 * length. Both rest on the same in-place complex transform: one packs the signal into half as many
 * complex points and separates the result, the other turns the DFT into a convolution of a larger
 * power-of-two size. The constructor fills the tables, and the transform then works in member
 * scratch buffers that each call overwrites.
 */
#include "speech/foundation/internal/real_fft.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace sonvexa::internal {
namespace {

// Clearing the lowest set bit leaves zero when there was just one: 8 & 7 is 0, but 12 & 11 is 8.
bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

// In-place complex radix-2 transform on split real and imaginary arrays, with the twiddles of
// each stage stored contiguously so the butterfly loop runs over consecutive memory.
struct RealFft::Complex {
  int n = 0;
  std::vector<int> bitReverse;
  std::vector<float> twCos, twSin;  // stage of half-length h at offset h − 1

  explicit Complex(int size) : n(size) {
    bitReverse.resize(static_cast<std::size_t>(n));
    int bits = 0;
    while ((1 << bits) < n) ++bits;
    for (int i = 0; i < n; ++i) {
      int r = 0;
      // Mirrors the low `bits` bits of the index; for n = 8, index 3 (011) maps to 6 (110).
      for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
      bitReverse[static_cast<std::size_t>(i)] = r;
    }
    // Stages of half-length 1, 2, 4 … n/2 need n − 1 factors together: 1 + 2 + 4 = 7 for n = 8.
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

  // Reorders the input by reversed index, then merges sub-transforms of length h into length 2h
  // until one of length n remains. The result is not scaled.
  void run(float* __restrict re, float* __restrict im) const {
    for (int i = 0; i < n; ++i) {
      const int r = bitReverse[static_cast<std::size_t>(i)];
      // Swapping just when r > i handles a pair once; a second swap would undo the first.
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
          // The rotated value goes into temporaries because both outputs need it, and the b half
          // is written before the a half so that it still reads the old a values.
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

RealFft::RealFft(int n) : m_n(n < 1 ? 1 : n) {
  if (m_n == 1) return;
  if (isPowerOfTwo(m_n)) {
    const int half = m_n / 2;
    m_complex = std::make_unique<Complex>(half);
    m_zr.resize(static_cast<std::size_t>(half));
    m_zi.resize(static_cast<std::size_t>(half));
    m_splitCos.resize(static_cast<std::size_t>(half + 1));
    m_splitSin.resize(static_cast<std::size_t>(half + 1));
    for (int k = 0; k <= half; ++k) {
      const double a = -2.0 * M_PI * k / m_n;
      m_splitCos[static_cast<std::size_t>(k)] = static_cast<float>(std::cos(a));
      m_splitSin[static_cast<std::size_t>(k)] = static_cast<float>(std::sin(a));
    }
    return;
  }
  // A length of at least 2N − 1 keeps the circular convolution from wrapping onto the wanted bins;
  // N = 400 needs 799 and gets 1024.
  int m = 1;
  while (m < 2 * m_n - 1) m *= 2;
  m_complex = std::make_unique<Complex>(m);
  m_chirpRe.resize(static_cast<std::size_t>(m_n));
  m_chirpIm.resize(static_cast<std::size_t>(m_n));
  for (int k = 0; k < m_n; ++k) {
    // k² mod 2N keeps the angle exact for large k.
    const long long k2 = (static_cast<long long>(k) * k) % (2LL * m_n);
    const double a = -M_PI * static_cast<double>(k2) / m_n;
    m_chirpRe[static_cast<std::size_t>(k)] = static_cast<float>(std::cos(a));
    m_chirpIm[static_cast<std::size_t>(k)] = static_cast<float>(std::sin(a));
  }
  m_kernelRe.assign(static_cast<std::size_t>(m), 0.0f);
  m_kernelIm.assign(static_cast<std::size_t>(m), 0.0f);
  for (int k = 0; k < m_n; ++k) {
    m_kernelRe[static_cast<std::size_t>(k)] = m_chirpRe[static_cast<std::size_t>(k)];
    m_kernelIm[static_cast<std::size_t>(k)] = -m_chirpIm[static_cast<std::size_t>(k)];
    // The convolution also needs the kernel at negative offsets. As k² is symmetric, offset −k has
    // the same value and sits at m − k in the circular buffer.
    if (k > 0) {
      m_kernelRe[static_cast<std::size_t>(m - k)] = m_chirpRe[static_cast<std::size_t>(k)];
      m_kernelIm[static_cast<std::size_t>(m - k)] = -m_chirpIm[static_cast<std::size_t>(k)];
    }
  }
  // The kernel is kept in transformed form, so `forward` needs two transforms per call instead of
  // three.
  m_complex->run(m_kernelRe.data(), m_kernelIm.data());
  m_ar.resize(static_cast<std::size_t>(m));
  m_ai.resize(static_cast<std::size_t>(m));
}

RealFft::~RealFft() = default;

void RealFft::forward(const float* in, float* re, float* im) {
  if (m_n == 1) {
    re[0] = in[0];
    im[0] = 0;
    return;
  }
  // The chirp tables are filled just for lengths that are not powers of two, so their presence
  // selects the route.
  if (!m_chirpRe.empty()) {
    // Bluestein: X = chirp · IDFT(DFT(x · chirp) · DFT(conj chirp)), the inverse done as a
    // forward transform of conjugates.
    const int m = m_complex->n;
    for (int k = 0; k < m_n; ++k) {
      m_ar[static_cast<std::size_t>(k)] = in[k] * m_chirpRe[static_cast<std::size_t>(k)];
      m_ai[static_cast<std::size_t>(k)] = in[k] * m_chirpIm[static_cast<std::size_t>(k)];
    }
    // The padding must be cleared on each call, since the previous one left its results there.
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
    // Stops at N/2 because the upper bins of a real signal are conjugates of the lower ones.
    for (int k = 0; k <= m_n / 2; ++k) {
      const float yr = m_ar[static_cast<std::size_t>(k)] * scale;
      // The second conjugation completes the inverse; the division by m has to be explicit as the
      // transform is unnormalised.
      const float yi = -m_ai[static_cast<std::size_t>(k)] * scale;
      const float cr = m_chirpRe[static_cast<std::size_t>(k)];
      const float ci = m_chirpIm[static_cast<std::size_t>(k)];
      re[k] = yr * cr - yi * ci;
      im[k] = yr * ci + yi * cr;
    }
    return;
  }
  const int half = m_n / 2;
  // Even samples become real parts and odd samples imaginary parts, halving the transform length.
  for (int k = 0; k < half; ++k) {
    m_zr[static_cast<std::size_t>(k)] = in[2 * k];
    m_zi[static_cast<std::size_t>(k)] = in[2 * k + 1];
  }
  m_complex->run(m_zr.data(), m_zi.data());
  // Split the half-length transform of (even + i·odd) into the spectrum of the real input.
  re[0] = m_zr[0] + m_zi[0];
  im[0] = 0;
  // Bin 0 is the even sum plus the odd sum, bin N/2 their difference. Input 1, 2, 3, 4 packs to a
  // first value of 4 + 6i, giving 10 and −2.
  re[half] = m_zr[0] - m_zi[0];
  im[half] = 0;
  for (int k = 1; k < half; ++k) {
    const float ar = m_zr[static_cast<std::size_t>(k)], ai = m_zi[static_cast<std::size_t>(k)];
    const float br = m_zr[static_cast<std::size_t>(half - k)];
    const float bi = -m_zi[static_cast<std::size_t>(half - k)];
    // The even samples' spectrum is half of Z[k] plus the conjugate of Z[half − k]; the odd
    // samples' is half their difference divided by i. Rotating the odd part by the split factor
    // and adding it gives bin k.
    const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
    const float orr = 0.5f * (ai - bi), oi = -0.5f * (ar - br);
    const float wc = m_splitCos[static_cast<std::size_t>(k)];
    const float ws = m_splitSin[static_cast<std::size_t>(k)];
    re[k] = er + (orr * wc - oi * ws);
    im[k] = ei + (orr * ws + oi * wc);
  }
}

}  // namespace sonvexa::internal
