#pragma once

#include <memory>
#include <vector>

namespace sonvexa::internal {

// Forward DFT of a real sequence, unnormalised (X[k] = Σ x[n]·e^(−2πi·k·n/N)), giving bins
// 0 … N/2. Powers of two run as a half-length complex radix-2 transform; every other size runs
// through Bluestein's chirp transform on a power-of-two length, so any N ≥ 1 works. Tables are
// made once; `forward` allocates nothing. One instance serves one caller at a time.
class RealFft {
 public:
  explicit RealFft(int n);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  int size() const { return m_n; }
  // `in` holds N values; `re` and `im` receive N/2 + 1 values each.
  void forward(const float* in, float* re, float* im);

 private:
  struct Complex;
  int m_n;
  std::unique_ptr<Complex> m_complex;
  // Power-of-two path.
  std::vector<float> m_zr, m_zi, m_splitCos, m_splitSin;
  // Bluestein path.
  std::vector<float> m_chirpRe, m_chirpIm, m_kernelRe, m_kernelIm, m_ar, m_ai;
};

}  // namespace sonvexa::internal
