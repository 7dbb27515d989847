#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace sonvexa {

namespace internal {
class RealFft;
}

// Log-mel spectrogram features on the CPU (Slaney mel scale and area normalisation, Hann
// window, optional pre-emphasis) in the three layouts the package's models take. The tables
// are built once; `computeFlat` and `computeFlatTransposed` reuse the instance's work buffers,
// so one instance serves one caller at a time. `compute` only reads the tables and may run
// concurrently with itself.
class AudioMelSpectrogram {
 public:
  enum class PaddingMode { Center, PrePadded };
  enum class LogFloorMode { Additive, Clamped };

  static constexpr float defaultPreemph = 0.97f;

  struct Config {
    int sampleRate = 16000;
    int nMels = 128;
    int nFFT = 512;
    int hopLength = 160;
    int winLength = 400;  // at most nFFT
    float preemph = defaultPreemph;
    int padTo = 1;
    float logFloor = 5.9604645e-08f;  // 2^-24
    LogFloorMode logFloorMode = LogFloorMode::Additive;
    bool windowPeriodic = false;
  };

  struct FlatResult {
    std::vector<float> mel;
    int melLength = 0;  // frames computed
    int numFrames = 0;  // frames in the layout, a multiple of padTo
  };
  struct NestedResult {
    std::vector<std::vector<std::vector<float>>> mel;  // 1 × nMels × T
    int melLength = 0;
  };

  // Out-of-range settings (hop below 1, window longer than the transform) are a caller error;
  // they are clamped into range rather than read past a buffer.
  AudioMelSpectrogram();
  explicit AudioMelSpectrogram(const Config& config);
  ~AudioMelSpectrogram();
  AudioMelSpectrogram(const AudioMelSpectrogram&) = delete;
  AudioMelSpectrogram& operator=(const AudioMelSpectrogram&) = delete;

  // Mel-major (band b of frame t at b × numFrames + t), centre padding, padded to padTo frames.
  // Empty or too short input gives one all-zero frame with melLength 0.
  FlatResult computeFlat(std::span<const float> audio, float lastAudioSample = 0);
  // Frame-major (t × nMels + b). `expectedFrameCount` replaces the computed frame count.
  FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample = 0,
                                   PaddingMode paddingMode = PaddingMode::Center,
                                   std::optional<int> expectedFrameCount = std::nullopt);
  // Nested 1 × nMels × T without padding or pre-emphasis; empty for fewer than winLength samples.
  NestedResult compute(std::span<const float> audio) const;

  std::vector<std::vector<float>> getFilterbank() const;
  std::vector<float> getHannWindow() const { return m_window; }
  const Config& config() const { return m_config; }
  int nFFT() const { return m_config.nFFT; }
  int hopLength() const { return m_config.hopLength; }
  int winLength() const { return m_config.winLength; }
  float fMin() const { return 0.0f; }
  float fMax() const { return static_cast<float>(m_config.sampleRate) / 2.0f; }

  static std::vector<float> makeHannWindow(int length, bool periodic);
  static float hertzToMel(float hz);
  static float melToHertz(float mel);
  // nMels rows of nFFT/2 + 1 weights, row after row.
  static std::vector<float> makeMelFilterbank(int nFFT, int nMels, int sampleRate, float fMin, float fMax);

 private:
  FlatResult computeFrames(std::span<const float> audio, float lastAudioSample, int padding, int frames,
                           bool transposed);
  // Frames [t0, t0 + 8) of computeFrames at once (lanes past `frames` are left out): eight
  // windowed frames side by side through one batched transform, their power and bands, and
  // the logs eight at a time.
  void computeEight(std::span<const float> audio, float lastAudioSample, int padding, int t0, int frames,
                    bool transposed, long long padded, float* out);
  void powerSpectrum(const float* frame, float* power, float* re, float* im) const;
  float melEnergy(int band, const float* power) const;
  float logOf(float v) const;

  Config m_config;
  int m_bins;
  std::vector<float> m_window;
  std::vector<float> m_filterbank;          // flat, nMels × bins
  std::vector<int> m_bandFirst, m_bandEnd;  // the non-zero stretch of each filter
  std::unique_ptr<internal::RealFft> m_fft;
  std::vector<float> m_frame, m_re, m_im, m_power;
  std::vector<float> m_lanes;  // computeEight's frames, bins and bands, 32-byte aligned inside
};

}  // namespace sonvexa
