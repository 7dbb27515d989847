#pragma once
// The reference recording's log-mel spectrogram as the StyleTTS2 reference encoder expects it.
#include <memory>
#include <mutex>
#include <vector>

namespace sonvexa::internal {
class RealFft;
}

namespace sonvexa::tts {

class StyleTTS2MelExtractor {
 public:
  struct Mel {
    std::vector<float> mel;  // nMels rows of `frames` values, band-major
    int frames = 0;
  };

  // nFFT and hopLength positive, winLength at most nFFT; the filter bank spans 0 to
  // filterSampleRate / 2 whatever the rate of the audio later passed in.
  StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate, float mean, float std,
                        float logEpsilon);
  ~StyleTTS2MelExtractor();
  StyleTTS2MelExtractor(const StyleTTS2MelExtractor&) = delete;
  StyleTTS2MelExtractor& operator=(const StyleTTS2MelExtractor&) = delete;

  Mel compute(const std::vector<float>& audio) const;

  int nFFT() const { return m_nFFT; }
  int nFreqBins() const { return m_nFreqBins; }
  const std::vector<float>& window() const { return m_window; }
  const std::vector<float>& melFilterbankFlat() const { return m_filterbank; }

 private:
  int m_nFFT, m_winLength, m_hopLength, m_nMels;
  float m_mean, m_std, m_logEps;
  int m_nFreqBins;
  std::vector<float> m_window;
  std::vector<float> m_filterbank;
  // The transform keeps working tables of its own, so calls take turns on it.
  mutable std::mutex m_fftLock;
  std::unique_ptr<internal::RealFft> m_fft;
};

}  // namespace sonvexa::tts
