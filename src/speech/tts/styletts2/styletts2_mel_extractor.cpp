/*
 * Turns audio samples into the normalised log-mel spectrogram that describes the reference voice.
 * The constructor prepares the window, the filter bank and the transform once. compute() then pads
 * the signal, cuts it into overlapping windowed frames, takes each frame's power spectrum and
 * weighs it into mel bands. The transform is the one part that concurrent calls have to take in
 * turn.
 */
#include "speech/tts/styletts2/styletts2_mel_extractor.h"

#include <algorithm>
#include <cmath>

#include "speech/foundation/real_fft.h"

namespace sonvexa::tts {

namespace {

// The HTK mel formula, on which 1000 Hz lies at about 1000 mel; melToHz is its exact inverse.
double hzToMel(double f) { return 2595.0 * std::log10(1.0 + f / 700.0); }
double melToHz(double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); }

std::vector<float> triangularFilterbank(int nFFT, int nMels, int sampleRate, int nFreqBins) {
  std::vector<float> bank(static_cast<size_t>(nMels) * static_cast<size_t>(nFreqBins), 0.0f);
  const double mLow = hzToMel(0.0), mHigh = hzToMel(sampleRate / 2.0);
  std::vector<double> hz(static_cast<size_t>(nMels) + 2);
  // nMels + 2 points evenly spaced in mel: filter j rises from point j to its peak of 1 at j + 1
  // and falls to j + 2, so neighbours overlap.
  for (size_t p = 0; p < hz.size(); ++p) hz[p] = melToHz(mLow + (mHigh - mLow) * static_cast<double>(p) / (nMels + 1));
  for (int j = 0; j < nMels; ++j) {
    const double lower = hz[j], centre = hz[j + 1], upper = hz[j + 2];
    for (int k = 0; k < nFreqBins; ++k) {
      // Bin frequencies follow the filter's rate, not the audio's. At 16000 and an FFT of 2048,
      // bin 512 is placed at 4000 Hz.
      const double f = static_cast<double>(k) * sampleRate / nFFT;
      double w = 0;
      if (f < lower || f > upper) w = 0;
      else if (f <= centre) w = centre > lower ? (f - lower) / (centre - lower) : 0;
      else w = upper > centre ? (upper - f) / (upper - centre) : 0;
      bank[static_cast<size_t>(j) * nFreqBins + k] = static_cast<float>(std::max(w, 0.0));
    }
  }
  return bank;
}

}  // namespace

// Out-of-range sizes are clamped rather than refused. The filter bank and transform are built from
// the clamped members, so those must be declared before them in the class.
StyleTTS2MelExtractor::StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate,
                                             float mean, float std, float logEpsilon)
    : m_nFFT(std::max(nFFT, 1)),
      m_winLength(std::clamp(winLength, 0, m_nFFT)),
      m_hopLength(std::max(hopLength, 1)),
      m_nMels(std::max(nMels, 0)),
      m_mean(mean),
      m_std(std),
      m_logEps(logEpsilon),
      m_nFreqBins(m_nFFT / 2 + 1),
      m_window(static_cast<size_t>(m_nFFT), 0.0f),
      m_filterbank(triangularFilterbank(m_nFFT, m_nMels, filterSampleRate, m_nFreqBins)),
      m_fft(std::make_unique<internal::RealFft>(m_nFFT)) {
  // A periodic Hann window centred in the frame.
  const int offset = (m_nFFT - m_winLength) / 2;
  // With 2048 and 1200 the offset is 424, and samples outside 424 to 1623 keep weight 0.
  for (int i = 0; i < m_winLength; ++i)
    m_window[static_cast<size_t>(offset + i)] =
        0.5f * (1.0f - std::cos(6.283185f * static_cast<float>(i) / static_cast<float>(m_winLength)));
}

// Defined here, where RealFft is a complete type, as the unique_ptr needs to delete it.
StyleTTS2MelExtractor::~StyleTTS2MelExtractor() = default;

StyleTTS2MelExtractor::Mel StyleTTS2MelExtractor::compute(const std::vector<float>& audio) const {
  const int64_t n = static_cast<int64_t>(audio.size());
  const int64_t pad = m_nFFT / 2;
  std::vector<float> padded;
  if (n == 0) {
    // With an FFT of 2048 an empty signal becomes 2048 zeros, which is exactly one frame.
    padded.assign(static_cast<size_t>(2 * pad), 0.0f);
  } else {
    padded.reserve(static_cast<size_t>(n + 2 * pad));
    // Reflection without repeating the edge sample; indices outside the signal are clamped.
    for (int64_t i = pad; i >= 1; --i) padded.push_back(audio[static_cast<size_t>(std::min(i, n - 1))]);
    padded.insert(padded.end(), audio.begin(), audio.end());
    // With a pad of 2, {1, 2, 3, 4} becomes {3, 2, 1, 2, 3, 4, 3, 2}.
    for (int64_t i = 0; i < pad; ++i) padded.push_back(audio[static_cast<size_t>(std::max<int64_t>(n - 2 - i, 0))]);
  }
  Mel out;
  if (static_cast<int64_t>(padded.size()) < m_nFFT) return out;
  // One second at 24 kHz with a hop of 300 gives 24000 / 300 + 1 = 81 frames. Rounding down keeps
  // the last frame inside the padded signal.
  out.frames = static_cast<int>((static_cast<int64_t>(padded.size()) - m_nFFT) / m_hopLength + 1);
  out.mel.assign(static_cast<size_t>(m_nMels) * static_cast<size_t>(out.frames), 0.0f);

  std::vector<float> frame(static_cast<size_t>(m_nFFT)), re(static_cast<size_t>(m_nFreqBins)),
      im(static_cast<size_t>(m_nFreqBins)), power(static_cast<size_t>(m_nFreqBins));
  // The scratch buffers are local, but m_fft is shared by all calls on this extractor, so the lock
  // is held for the whole loop.
  std::lock_guard guard(m_fftLock);
  for (int t = 0; t < out.frames; ++t) {
    const float* src = padded.data() + static_cast<size_t>(t) * m_hopLength;
    for (int i = 0; i < m_nFFT; ++i) frame[i] = src[i] * m_window[i];
    m_fft->forward(frame.data(), re.data(), im.data());
    for (int k = 0; k < m_nFreqBins; ++k) power[k] = re[k] * re[k] + im[k] * im[k];
    for (int b = 0; b < m_nMels; ++b) {
      const float* weights = m_filterbank.data() + static_cast<size_t>(b) * m_nFreqBins;
      float energy = 0;
      for (int k = 0; k < m_nFreqBins; ++k) energy += weights[k] * power[k];
      // Stored band by band, each row holding all frames. The epsilon keeps silence finite:
      // ln(0.00001) is about -11.51, which mean -4 and deviation 4 turn into about -1.88.
      out.mel[static_cast<size_t>(b) * out.frames + t] = (std::log(m_logEps + energy) - m_mean) / m_std;
    }
  }
  return out;
}

}  // namespace sonvexa::tts
