/*
 * Converts prompt samples into log-mel frames by padding the signal, windowing overlapping slices,
 * taking FFT magnitudes and weighting them with a triangular filterbank. The window and filterbank
 * are built on first use and shared by all extractors, while the FFT object belongs to one
 * extractor. The frame count comes from the header's formula and the padding is sized so that the
 * last frame stays inside the buffer.
 */
#include "speech/tts/luxtts/luxtts_mel_extractor.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "speech/foundation/real_fft.h"
#include "speech/tts/luxtts/luxtts_constants.h"

namespace sonvexa::tts {

namespace {
constexpr int kFFT = LuxTtsConstants::nFFT;
constexpr int kBins = kFFT / 2 + 1;
constexpr int kMels = LuxTtsConstants::nMels;
constexpr int kHop = LuxTtsConstants::hopLength;
constexpr int kPad = kFFT / 2;
}  // namespace

const std::vector<float>& LuxTtsMelExtractor::hannWindow() {
  static const std::vector<float> w = [] {
    std::vector<float> v(kFFT);
    for (int i = 0; i < kFFT; ++i) {
      // Dividing by kFFT and not kFFT - 1 makes the window periodic: it is 0 at i = 0 and peaks at
      // 1 at kFFT / 2.
      v[i] = 0.5f * (1.0f - std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / kFFT));
    }
    return v;
  }();
  return w;
}

const std::vector<float>& LuxTtsMelExtractor::melFilterbank() {
  static const std::vector<float> bank = [] {
    const auto mel = [](double f) { return 2595.0 * std::log10(1.0 + f / 700.0); };
    const auto hz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
    const double nyquist = LuxTtsConstants::melSampleRate / 2.0;
    const double top = mel(nyquist);
    std::vector<double> edges(kMels + 2);
    // kMels + 2 points evenly spaced in mel, from 0 Hz to Nyquist. Band m rises from edge m to a
    // peak at m + 1 and falls to zero at m + 2, so neighbouring bands overlap.
    for (int i = 0; i < kMels + 2; ++i) edges[i] = hz(top * i / (kMels + 1));
    std::vector<float> out(static_cast<size_t>(kMels) * kBins, 0.0f);
    for (int m = 0; m < kMels; ++m) {
      for (int k = 0; k < kBins; ++k) {
        const double f = nyquist * k / (kBins - 1);
        const double up = (f - edges[m]) / (edges[m + 1] - edges[m]);
        const double down = (edges[m + 2] - f) / (edges[m + 2] - edges[m + 1]);
        // The smaller slope gives the triangle, and the clamp zeroes bins outside the band.
        out[static_cast<size_t>(m) * kBins + k] = static_cast<float>(std::max(0.0, std::min(up, down)));
      }
    }
    return out;
  }();
  return bank;
}

LuxTtsMelExtractor::LuxTtsMelExtractor() : m_fft(std::make_unique<internal::RealFft>(kFFT)) {}
// Defined here because the header only forward-declares RealFft, and unique_ptr needs the complete
// type to delete it.
LuxTtsMelExtractor::~LuxTtsMelExtractor() = default;

std::vector<std::vector<float>> LuxTtsMelExtractor::extract(const std::vector<float>& audio) {
  const int n = static_cast<int>(audio.size());
  if (n == 0 || n < kHop / 2 || !m_fft) return {};
  // Reflection without repeating the edge sample; indices beyond a short signal clamp to it.
  std::vector<float> padded(static_cast<size_t>(n) + 2 * kPad);
  // Mirrors around the first sample: the slot just before the signal gets audio[1], the one before
  // that audio[2].
  for (int k = 0; k < kPad; ++k) padded[k] = audio[std::min(kPad - k, n - 1)];
  std::copy(audio.begin(), audio.end(), padded.begin() + kPad);
  for (int i = 0; i < kPad; ++i) padded[static_cast<size_t>(n) + kPad + i] = audio[std::max(n - 2 - i, 0)];

  const auto& window = hannWindow();
  const auto& bank = melFilterbank();
  const int frames = frameCount(n);
  std::vector<float> frame(kFFT), re(kBins), im(kBins), magnitude(kBins);
  std::vector<std::vector<float>> out(frames, std::vector<float>(kMels));
  for (int t = 0; t < frames; ++t) {
    // For 1000 samples there are 4 frames; the last covers padded samples 768 to 1791 of 2024.
    const float* src = padded.data() + static_cast<size_t>(t) * kHop;
    for (int i = 0; i < kFFT; ++i) frame[i] = src[i] * window[i];
    m_fft->forward(frame.data(), re.data(), im.data());
    for (int k = 0; k < kBins; ++k) magnitude[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
    for (int m = 0; m < kMels; ++m) {
      const float* row = bank.data() + static_cast<size_t>(m) * kBins;
      float energy = 0.0f;
      for (int k = 0; k < kBins; ++k) energy += row[k] * magnitude[k];
      // The floor keeps silence finite: ln(1e-7) is about -16.1, where ln(0) would be minus
      // infinity.
      out[t][m] = std::log(std::max(energy, LuxTtsConstants::logMelFloor));
    }
  }
  return out;
}

}  // namespace sonvexa::tts
