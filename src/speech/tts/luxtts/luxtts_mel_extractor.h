#pragma once

#include <memory>
#include <vector>

namespace sonvexa::internal {
class RealFft;
}

namespace sonvexa::tts {

// 100-bin log-mel frames of 24 kHz prompt audio, one per 256 samples: centred STFT with a
// periodic Hann window, magnitude spectra, an HTK-scale mel filterbank without area
// normalisation, a floor of 1e-7 and the natural logarithm. One extractor serves one caller.
class LuxTtsMelExtractor {
 public:
  LuxTtsMelExtractor();
  ~LuxTtsMelExtractor();

  static int frameCount(int sampleCount) { return (sampleCount + 128) / 256; }
  // No frames for fewer than 128 samples.
  std::vector<std::vector<float>> extract(const std::vector<float>& audio);

  // Shared tables, made once per process.
  static const std::vector<float>& hannWindow();
  // Row-major 100 × 513: the weight of FFT bin k for band m at m × 513 + k.
  static const std::vector<float>& melFilterbank();

 private:
  std::unique_ptr<internal::RealFft> m_fft;
};

}  // namespace sonvexa::tts
