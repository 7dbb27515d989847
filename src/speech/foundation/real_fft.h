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

  // Eight transforms at once, each lane of eight consecutive floats one sequence: in[n·8 + l] is
  // value n of sequence l, re[k·8 + l] and im[k·8 + l] its bin k. The same operations as
  // forward() in the same order lane by lane, so the same results, with vectors where the
  // processor has AVX2. Only for powers of two (batchable()); buffers are 32-byte aligned.
  static constexpr int kLanes = 8;
  bool batchable() const { return m_complex && m_chirpRe.empty(); }
  void forward8(const float* in, float* re, float* im);

 public:
  struct Complex;  // the half-length complex transform (internal)

 private:
  int m_n;
  std::unique_ptr<Complex> m_complex;
  // Power-of-two path.
  std::vector<float> m_zr, m_zi, m_splitCos, m_splitSin;
  std::vector<float> m_zr8, m_zi8;  // the half-length transform's lanes, for forward8
  // Bluestein path.
  std::vector<float> m_chirpRe, m_chirpIm, m_kernelRe, m_kernelIm, m_ar, m_ai;
};

}  // namespace sonvexa::internal
