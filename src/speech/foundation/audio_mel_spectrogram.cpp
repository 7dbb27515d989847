#include "speech/foundation/audio_mel_spectrogram.h"

#include <immintrin.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "speech/foundation/assert.h"
#include "speech/foundation/avx2_transpose.h"
#include "speech/foundation/real_fft.h"

namespace sonvexa {
namespace {

// Single-precision constants of the window and the Slaney mel scale, fixed by their bits so the
// features match the models' training front end to the last bit.
const float kTau = std::bit_cast<float>(0x40C90FDAu);       // 2π rounded down
const float kFSp = std::bit_cast<float>(0x42855555u);       // 200 / 3
const float kMelBreak = std::bit_cast<float>(0x41700001u);  // 1000 / f_sp
const float kLogStep = std::bit_cast<float>(0x3D8CCDBBu);   // ln(6.4) / 27
constexpr float kBreakHz = 1000.0f;

AudioMelSpectrogram::Config sanitized(AudioMelSpectrogram::Config c) {
  SONVEXA_ASSERT(
      c.nFFT >= 1 && c.hopLength >= 1 && c.winLength >= 0 && c.winLength <= c.nFFT && c.nMels >= 0 && c.sampleRate > 0,
      "mel spectrogram settings out of range");
  c.nFFT = std::max(c.nFFT, 1);
  c.hopLength = std::max(c.hopLength, 1);
  c.winLength = std::clamp(c.winLength, 0, c.nFFT);
  c.nMels = std::max(c.nMels, 0);
  c.sampleRate = std::max(c.sampleRate, 1);
  c.padTo = std::max(c.padTo, 1);
  return c;
}

// Natural logarithms of eight positive normal floats, within about one unit in the last place
// of std::log (Cephes' single-precision method: exponent and mantissa in [√½, √2), a
// polynomial of degree nine). Lanes outside that range (zero, subnormal, infinite, NaN) are
// left to logOutside.
__attribute__((target("avx2,fma"), always_inline)) inline __m256 logNormal8(__m256 x) {
  const __m256i bits = _mm256_castps_si256(x);
  __m256 e = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(126)));
  __m256 m = _mm256_castsi256_ps(
      _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x007FFFFF)), _mm256_set1_epi32(0x3F000000)));
  // m in [0.5, 1): below √½ it doubles and the exponent drops, so m − 1 lies in [√½ − 1, √2 − 1).
  const __m256 low = _mm256_cmp_ps(m, _mm256_set1_ps(0.707106781186547524f), _CMP_LT_OQ);
  e = _mm256_sub_ps(e, _mm256_and_ps(low, _mm256_set1_ps(1.0f)));
  m = _mm256_sub_ps(_mm256_add_ps(m, _mm256_and_ps(low, m)), _mm256_set1_ps(1.0f));
  const __m256 z = _mm256_mul_ps(m, m);
  __m256 y = _mm256_set1_ps(7.0376836292e-2f);
  for (const float c : {-1.1514610310e-1f, 1.1676998740e-1f, -1.2420140846e-1f, 1.4249322787e-1f, -1.6668057665e-1f,
                        2.0000714765e-1f, -2.4999993993e-1f, 3.3333331174e-1f})
    y = _mm256_fmadd_ps(y, m, _mm256_set1_ps(c));
  y = _mm256_mul_ps(_mm256_mul_ps(y, m), z);
  y = _mm256_fmadd_ps(e, _mm256_set1_ps(-2.12194440e-4f), y);
  y = _mm256_fnmadd_ps(z, _mm256_set1_ps(0.5f), y);
  __m256 r = _mm256_add_ps(m, y);
  return _mm256_fmadd_ps(e, _mm256_set1_ps(0.693359375f), r);
}

// std::log for the lanes of x that logNormal8 does not take, into v.
__attribute__((target("avx2"), always_inline)) inline void logOutside(__m256 x, float* v) {
  const __m256 normal = _mm256_and_ps(_mm256_cmp_ps(x, _mm256_set1_ps(1.17549435e-38f), _CMP_GE_OQ),
                                      _mm256_cmp_ps(x, _mm256_set1_ps(3.40282347e+38f), _CMP_LE_OQ));
  const int outside = ~_mm256_movemask_ps(normal) & 0xFF;
  if (!outside) return;
  float in[8];
  _mm256_storeu_ps(in, x);
  for (int l = 0; l < 8; ++l)
    if (outside & (1 << l)) v[l] = std::log(in[l]);
}

// Logarithms of eight floats in place.
__attribute__((target("avx2,fma"))) void log8(float* v) {
  const __m256 x = _mm256_loadu_ps(v);
  _mm256_storeu_ps(v, logNormal8(x));
  logOutside(x, v);
}

// Logarithms of sixteen floats in place: two independent chains of multiply-adds side by side
// keep the processor's units busy where one alone waits on each step.
__attribute__((target("avx2,fma"))) void log16(float* v) {
  const __m256 a = _mm256_loadu_ps(v), b = _mm256_loadu_ps(v + 8);
  _mm256_storeu_ps(v, logNormal8(a));
  _mm256_storeu_ps(v + 8, logNormal8(b));
  logOutside(a, v);
  logOutside(b, v + 8);
}

// Power of eight lanes of bins, each band's sum over its stretch of bins (products and sums
// apart, in order: each lane as the one-frame path computes it), the floor, and the logs.
__attribute__((target("avx2,fma"))) void powerAndBandsAvx2(const float* bank, const int* first, const int* end,
                                                           int bins, int nMels, const float* re, const float* im,
                                                           float* power, float* bands, float floor, bool additive) {
  for (int k = 0; k < bins; ++k) {
    const __m256 r = _mm256_load_ps(re + k * 8), i = _mm256_load_ps(im + k * 8);
    _mm256_store_ps(power + k * 8, _mm256_add_ps(_mm256_mul_ps(r, r), _mm256_mul_ps(i, i)));
  }
  const __m256 f = _mm256_set1_ps(floor);
  for (int b = 0; b < nMels; ++b) {
    const float* row = bank + static_cast<std::size_t>(b) * bins;
    __m256 sum = _mm256_setzero_ps();
    for (int k = first[b]; k < end[b]; ++k)
      sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(row[k]), _mm256_load_ps(power + k * 8)));
    _mm256_store_ps(bands + b * 8, additive ? _mm256_add_ps(sum, f) : _mm256_max_ps(sum, f));
  }
  // The logs in a pass of their own, two bands a step.
  int b = 0;
  for (; b + 2 <= nMels; b += 2) log16(bands + b * 8);
  if (b < nMels) log8(bands + b * 8);
}

void powerAndBandsPlain(const float* bank, const int* first, const int* end, int bins, int nMels, const float* re,
                        const float* im, float* power, float* bands, float floor, bool additive) {
  for (int i = 0; i < bins * 8; ++i) power[i] = re[i] * re[i] + im[i] * im[i];
  for (int b = 0; b < nMels; ++b) {
    const float* row = bank + static_cast<std::size_t>(b) * bins;
    float sum[8] = {};
    for (int k = first[b]; k < end[b]; ++k)
      for (int l = 0; l < 8; ++l) sum[l] += row[k] * power[k * 8 + l];
    for (int l = 0; l < 8; ++l) bands[b * 8 + l] = std::log(additive ? sum[l] + floor : std::max(sum[l], floor));
  }
}

// Eight frames wholly inside the input and past its first sample, frame l starting at
// xs + l·hop: eight samples of each frame at a time (pre-emphasis and window as the scalar loop
// computes them, a product, a difference and a product), turned into the lanes of eight samples.
// `lanes` (32-byte aligned) receives sample j of frame l at j·8 + l.
__attribute__((target("avx2"))) void windowEightAvx2(const float* xs, long long hop, int count, float p,
                                                     const float* window, float* lanes) {
  const __m256 pv = _mm256_set1_ps(p);
  int j = 0;
  for (; j + 8 <= count; j += 8) {
    const __m256 w = _mm256_loadu_ps(window + j);
    __m256 r[8];
    for (int l = 0; l < 8; ++l) {
      const float* s = xs + l * hop + j;
      const __m256 y =
          p != 0.0f ? _mm256_sub_ps(_mm256_loadu_ps(s), _mm256_mul_ps(pv, _mm256_loadu_ps(s - 1))) : _mm256_loadu_ps(s);
      r[l] = _mm256_mul_ps(y, w);
    }
    internal::transpose8x8(r);
    for (int i = 0; i < 8; ++i) _mm256_store_ps(lanes + (j + i) * 8, r[i]);
  }
  for (; j < count; ++j)
    for (int l = 0; l < 8; ++l) {
      const float* s = xs + l * hop + j;
      lanes[j * 8 + l] = (p != 0.0f ? s[0] - p * s[-1] : s[0]) * window[j];
    }
}

// Bands of eight lanes (band b of lane l at b·8 + l) written as the frame-major rows of `lanes`
// frames, nMels apart.
__attribute__((target("avx2"))) void bandsToRowsAvx2(const float* bands, int nMels, int lanes, float* out) {
  int b = 0;
  for (; b + 8 <= nMels; b += 8) {
    __m256 r[8];
    for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_ps(bands + (b + i) * 8);
    internal::transpose8x8(r);
    for (int l = 0; l < lanes; ++l) _mm256_storeu_ps(out + static_cast<std::size_t>(l) * nMels + b, r[l]);
  }
  for (; b < nMels; ++b)
    for (int l = 0; l < lanes; ++l) out[static_cast<std::size_t>(l) * nMels + b] = bands[b * 8 + l];
}

// Transparent huge pages for a large result about to be written once: a few hundred faults in
// place of one per 4 KB page, which cost a fifth of an hour's features. Only advice; the pages
// stay ordinary where the kernel declines.
void adviseHugePages(const void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (bytes < 2 * kHuge) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

bool haveLog8() {
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return yes;
}

}  // namespace

AudioMelSpectrogram::AudioMelSpectrogram() : AudioMelSpectrogram(Config{}) {}

AudioMelSpectrogram::AudioMelSpectrogram(const Config& config)
    : m_config(sanitized(config)), m_bins(m_config.nFFT / 2 + 1) {
  m_window = makeHannWindow(m_config.winLength, m_config.windowPeriodic);
  m_filterbank = makeMelFilterbank(m_config.nFFT, m_config.nMels, m_config.sampleRate, fMin(), fMax());
  m_bandFirst.resize(static_cast<std::size_t>(m_config.nMels));
  m_bandEnd.resize(static_cast<std::size_t>(m_config.nMels));
  for (int b = 0; b < m_config.nMels; ++b) {
    const float* row = m_filterbank.data() + static_cast<std::size_t>(b) * m_bins;
    int first = 0, end = 0;
    for (int k = 0; k < m_bins; ++k) {
      if (row[k] != 0.0f) {
        if (end == 0) first = k;
        end = k + 1;
      }
    }
    m_bandFirst[static_cast<std::size_t>(b)] = first;
    m_bandEnd[static_cast<std::size_t>(b)] = end;
  }
  m_fft = std::make_unique<internal::RealFft>(m_config.nFFT);
  m_frame.assign(static_cast<std::size_t>(m_config.nFFT), 0.0f);
  m_re.assign(static_cast<std::size_t>(m_bins), 0.0f);
  m_im.assign(static_cast<std::size_t>(m_bins), 0.0f);
  m_power.assign(static_cast<std::size_t>(m_bins), 0.0f);
}

AudioMelSpectrogram::~AudioMelSpectrogram() = default;

std::vector<float> AudioMelSpectrogram::makeHannWindow(int length, bool periodic) {
  std::vector<float> w(static_cast<std::size_t>(std::max(length, 0)));
  const float d = static_cast<float>(periodic ? length : length - 1);
  for (int i = 0; i < length; ++i) {
    w[static_cast<std::size_t>(i)] = 0.5f * (1.0f - std::cos((static_cast<float>(i) * kTau) / d));
  }
  return w;
}

float AudioMelSpectrogram::hertzToMel(float hz) {
  if (hz >= kBreakHz) return kMelBreak + std::log(hz / kBreakHz) / kLogStep;
  return hz / kFSp;
}

float AudioMelSpectrogram::melToHertz(float mel) {
  if (mel >= kMelBreak) return kBreakHz * std::exp((mel - kMelBreak) * kLogStep);
  return mel * kFSp;
}

std::vector<float> AudioMelSpectrogram::makeMelFilterbank(int nFFT, int nMels, int sampleRate, float fMin, float fMax) {
  const int bins = nFFT / 2 + 1;
  const float mLo = hertzToMel(fMin), mHi = hertzToMel(fMax);
  std::vector<float> h(static_cast<std::size_t>(nMels + 2));
  for (int i = 0; i < nMels + 2; ++i) {
    h[static_cast<std::size_t>(i)] =
        melToHertz(mLo + ((mHi - mLo) * static_cast<float>(i)) / static_cast<float>(nMels + 1));
  }
  std::vector<float> f(static_cast<std::size_t>(bins));
  for (int k = 0; k < bins; ++k) {
    f[static_cast<std::size_t>(k)] =
        (static_cast<float>(k) * static_cast<float>(sampleRate)) / static_cast<float>(nFFT);
  }
  std::vector<float> bank(static_cast<std::size_t>(nMels) * static_cast<std::size_t>(bins), 0.0f);
  for (int b = 0; b < nMels; ++b) {
    const float left = h[static_cast<std::size_t>(b)];
    const float centre = h[static_cast<std::size_t>(b + 1)];
    const float right = h[static_cast<std::size_t>(b + 2)];
    const float e = 2.0f / (right - left);
    float* row = bank.data() + static_cast<std::size_t>(b) * bins;
    for (int k = 0; k < bins; ++k) {
      const float fk = f[static_cast<std::size_t>(k)];
      if (left <= fk && fk < centre) {
        row[k] = e * (fk - left) / (centre - left);
      } else if (centre <= fk && fk <= right) {
        row[k] = e * (right - fk) / (right - centre);
      }
    }
  }
  return bank;
}

std::vector<std::vector<float>> AudioMelSpectrogram::getFilterbank() const {
  std::vector<std::vector<float>> rows;
  for (int b = 0; b < m_config.nMels; ++b) {
    const auto* row = m_filterbank.data() + static_cast<std::size_t>(b) * m_bins;
    rows.emplace_back(row, row + m_bins);
  }
  return rows;
}

void AudioMelSpectrogram::powerSpectrum(const float* frame, float* power, float* re, float* im) const {
  m_fft->forward(frame, re, im);
  for (int k = 0; k < m_bins; ++k) power[k] = re[k] * re[k] + im[k] * im[k];
}

float AudioMelSpectrogram::melEnergy(int band, const float* power) const {
  const float* row = m_filterbank.data() + static_cast<std::size_t>(band) * m_bins;
  float sum = 0.0f;
  for (int k = m_bandFirst[static_cast<std::size_t>(band)]; k < m_bandEnd[static_cast<std::size_t>(band)]; ++k) {
    sum += row[k] * power[k];
  }
  return sum;
}

float AudioMelSpectrogram::logOf(float v) const {
  if (m_config.logFloorMode == LogFloorMode::Additive) return std::log(v + m_config.logFloor);
  return v <= m_config.logFloor ? std::log(m_config.logFloor) : std::log(v);
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlat(std::span<const float> audio, float lastAudioSample) {
  const int padding = m_config.nFFT / 2;
  const long long n = static_cast<long long>(audio.size());
  const long long frames = (n + 2LL * padding - m_config.winLength) / m_config.hopLength + 1;
  return computeFrames(audio, lastAudioSample, padding, static_cast<int>(std::min<long long>(frames, 1LL << 30)),
                       false);
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                           float lastAudioSample,
                                                                           PaddingMode paddingMode,
                                                                           std::optional<int> expectedFrameCount) {
  const long long n = static_cast<long long>(audio.size());
  int padding = 0;
  long long frames;
  if (paddingMode == PaddingMode::Center) {
    padding = m_config.nFFT / 2;
    frames = (n + 2LL * padding - m_config.winLength) / m_config.hopLength + 1;
  } else {
    frames = std::max(0LL, (n - m_config.nFFT) / m_config.hopLength + 1);
  }
  if (expectedFrameCount) frames = *expectedFrameCount;
  return computeFrames(audio, lastAudioSample, padding, static_cast<int>(std::min<long long>(frames, 1LL << 30)), true);
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFrames(std::span<const float> audio, float lastAudioSample,
                                                                   int padding, int frames, bool transposed) {
  const int nMels = m_config.nMels;
  if (frames < 1 || audio.empty()) {
    return FlatResult{std::vector<float>(static_cast<std::size_t>(nMels), 0.0f), 0, 1};
  }
  const int padTo = m_config.padTo;
  const long long padded = (static_cast<long long>(frames) + padTo - 1) / padTo * padTo;
  FlatResult result;
  const std::size_t total = static_cast<std::size_t>(padded) * static_cast<std::size_t>(nMels);
  result.mel.reserve(total);
  adviseHugePages(result.mel.data(), total * sizeof(float));
  result.melLength = frames;
  result.numFrames = static_cast<int>(padded);

  // Power-of-two transforms go eight frames at a time. Frame-major rows are appended as they
  // come, so the result is written once instead of cleared first.
  if (m_fft->batchable()) {
    constexpr int L = internal::RealFft::kLanes;
    if (transposed) {
      for (int t = 0; t < frames; t += L) {
        result.mel.resize(static_cast<std::size_t>(std::min(frames, t + L)) * static_cast<std::size_t>(nMels));
        computeEight(audio, lastAudioSample, padding, t, frames, true, padded, result.mel.data());
      }
      result.mel.resize(total, 0.0f);
    } else {
      result.mel.assign(total, 0.0f);
      for (int t = 0; t < frames; t += L)
        computeEight(audio, lastAudioSample, padding, t, frames, false, padded, result.mel.data());
    }
    return result;
  }
  result.mel.assign(total, 0.0f);
  const long long n = static_cast<long long>(audio.size());
  const long long bufferLength = n + 2LL * padding;
  const int offset = (m_config.nFFT - m_config.winLength) / 2;
  const float p = m_config.preemph;
  const float* x = audio.data();
  const float* window = m_window.data();
  float* frame = m_frame.data();
  constexpr int kTileFrames = 64;
  std::vector<float> tile(transposed ? 0 : static_cast<std::size_t>(kTileFrames) * nMels);

  for (int t = 0; t < frames; ++t) {
    std::fill(m_frame.begin(), m_frame.end(), 0.0f);
    const long long start = static_cast<long long>(t) * m_config.hopLength + offset;
    const long long count = std::min<long long>(bufferLength - start, m_config.winLength);
    // The padded, pre-emphasised signal is formed on the fly: buffer position s holds input
    // sample s − padding, zero outside the input.
    for (long long j = 0; j < count; ++j) {
      const long long i = start + j - padding;
      if (i < 0 || i >= n) continue;
      float y = x[i];
      if (p != 0.0f) y = i == 0 ? x[0] - lastAudioSample * p : x[i] - p * x[i - 1];
      frame[offset + j] = y * window[j];
    }
    powerSpectrum(frame, m_power.data(), m_re.data(), m_im.data());
    // Mel-major output goes through a small frame-major tile, so each band row is written in
    // runs instead of one scattered element per frame.
    const int slot = t % kTileFrames;
    float* row = transposed ? result.mel.data() + static_cast<std::size_t>(t) * nMels
                            : tile.data() + static_cast<std::size_t>(slot) * nMels;
    for (int b = 0; b < nMels; ++b) row[b] = logOf(melEnergy(b, m_power.data()));
    if (!transposed && (slot == kTileFrames - 1 || t == frames - 1)) {
      const int first = t - slot;
      for (int b = 0; b < nMels; ++b) {
        float* out = result.mel.data() + static_cast<std::size_t>(b) * padded + first;
        for (int i = 0; i <= slot; ++i) out[i] = tile[static_cast<std::size_t>(i) * nMels + b];
      }
    }
  }
  return result;
}

void AudioMelSpectrogram::computeEight(std::span<const float> audio, float lastAudioSample, int padding, int t0,
                                       int frames, bool transposed, long long padded, float* out) {
  constexpr int L = internal::RealFft::kLanes;
  const int nFFT = m_config.nFFT, bins = m_bins, nMels = m_config.nMels;
  const std::size_t frameFloats = static_cast<std::size_t>(nFFT) * L, binFloats = static_cast<std::size_t>(bins) * L;
  const std::size_t need = frameFloats + 3 * binFloats + static_cast<std::size_t>(nMels) * L + 8;
  if (m_lanes.size() < need) m_lanes.assign(need, 0.0f);
  float* frame =
      reinterpret_cast<float*>((reinterpret_cast<std::uintptr_t>(m_lanes.data()) + 31) & ~std::uintptr_t{31});
  float* re = frame + frameFloats;
  float* im = re + binFloats;
  float* power = im + binFloats;
  float* bands = power + binFloats;
  const int lanes = std::min(L, frames - t0);
  const long long n = static_cast<long long>(audio.size());
  const long long bufferLength = n + 2LL * padding;
  const int offset = (nFFT - m_config.winLength) / 2;
  const float p = m_config.preemph;
  const float* x = audio.data();
  const float* window = m_window.data();
  const long long first = static_cast<long long>(t0) * m_config.hopLength + offset;
  const long long last = first + static_cast<long long>(L - 1) * m_config.hopLength;
  const int win = m_config.winLength;
  if (haveLog8() && lanes == L && first - padding >= 1 && last - padding + win <= n) {
    // All eight frames wholly inside the input, past its first sample: zeros only either side
    // of the window, and the window eight samples at a time.
    std::fill(frame, frame + static_cast<std::size_t>(offset) * L, 0.0f);
    std::fill(frame + static_cast<std::size_t>(offset + win) * L, frame + frameFloats, 0.0f);
    windowEightAvx2(x + (first - padding), m_config.hopLength, win, p, window,
                    frame + static_cast<std::size_t>(offset) * L);
  } else {
    std::fill(frame, frame + frameFloats, 0.0f);
    // Each frame as computeFrames forms it, into its lane.
    for (int l = 0; l < lanes; ++l) {
      const long long start = static_cast<long long>(t0 + l) * m_config.hopLength + offset;
      const long long count = std::min<long long>(bufferLength - start, win);
      if (start - padding >= 1 && start - padding + count <= n) {
        // Wholly inside the input, past its first sample: no test per sample.
        const float* xs = x + (start - padding);
        float* f = frame + static_cast<std::size_t>(offset) * L + l;
        if (p != 0.0f)
          for (long long j = 0; j < count; ++j) f[j * L] = (xs[j] - p * xs[j - 1]) * window[j];
        else
          for (long long j = 0; j < count; ++j) f[j * L] = xs[j] * window[j];
        continue;
      }
      for (long long j = 0; j < count; ++j) {
        const long long i = start + j - padding;
        if (i < 0 || i >= n) continue;
        float y = x[i];
        if (p != 0.0f) y = i == 0 ? x[0] - lastAudioSample * p : x[i] - p * x[i - 1];
        frame[(offset + j) * L + l] = y * window[j];
      }
    }
  }
  m_fft->forward8(frame, re, im);
  (haveLog8() ? powerAndBandsAvx2 : powerAndBandsPlain)(m_filterbank.data(), m_bandFirst.data(), m_bandEnd.data(), bins,
                                                        nMels, re, im, power, bands, m_config.logFloor,
                                                        m_config.logFloorMode == LogFloorMode::Additive);
  if (transposed && haveLog8()) {
    bandsToRowsAvx2(bands, nMels, lanes, out + static_cast<std::size_t>(t0) * nMels);
    return;
  }
  if (!transposed) {
    for (int b = 0; b < nMels; ++b)
      std::copy_n(bands + static_cast<std::size_t>(b) * L, lanes, out + static_cast<std::size_t>(b) * padded + t0);
    return;
  }
  for (int l = 0; l < lanes; ++l)
    for (int b = 0; b < nMels; ++b)
      out[static_cast<std::size_t>(t0 + l) * nMels + b] = bands[static_cast<std::size_t>(b) * L + l];
}

AudioMelSpectrogram::NestedResult AudioMelSpectrogram::compute(std::span<const float> audio) const {
  const long long n = static_cast<long long>(audio.size());
  const long long frames = (n - m_config.winLength) / m_config.hopLength + 1;
  NestedResult result;
  if (frames <= 0) return result;
  const int nMels = m_config.nMels;
  // Its own transform and buffers, so this path may run beside the flat ones.
  internal::RealFft fft(m_config.nFFT);
  std::vector<float> frame(static_cast<std::size_t>(m_config.nFFT));
  std::vector<float> re(static_cast<std::size_t>(m_bins)), im(re.size()), power(re.size());
  std::vector<std::vector<float>> bands(static_cast<std::size_t>(nMels),
                                        std::vector<float>(static_cast<std::size_t>(frames)));
  for (long long t = 0; t < frames; ++t) {
    std::fill(frame.begin(), frame.end(), 0.0f);
    for (int j = 0; j < m_config.winLength; ++j) {
      const long long i = t * m_config.hopLength + j;
      if (i < n)
        frame[static_cast<std::size_t>(j)] = audio[static_cast<std::size_t>(i)] * m_window[static_cast<std::size_t>(j)];
    }
    fft.forward(frame.data(), re.data(), im.data());
    for (int k = 0; k < m_bins; ++k) {
      power[static_cast<std::size_t>(k)] = re[static_cast<std::size_t>(k)] * re[static_cast<std::size_t>(k)] +
                                           im[static_cast<std::size_t>(k)] * im[static_cast<std::size_t>(k)];
    }
    for (int b = 0; b < nMels; ++b) {
      bands[static_cast<std::size_t>(b)][static_cast<std::size_t>(t)] = logOf(melEnergy(b, power.data()));
    }
  }
  result.mel.push_back(std::move(bands));
  result.melLength = static_cast<int>(frames);
  return result;
}

}  // namespace sonvexa
