#include "speech/foundation/audio_mel_spectrogram.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include <cmath>
#include <complex>
#include <random>
#include <span>

#include "speech/foundation/real_fft.h"

namespace sonvexa {
namespace {

using Config = AudioMelSpectrogram::Config;
using Mode = AudioMelSpectrogram::PaddingMode;

// Two tones and low noise, so that every mel band holds energy well above float rounding.
std::vector<float> testSignal(int count, int rate, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.05);
  std::vector<float> x(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    x[static_cast<std::size_t>(i)] = static_cast<float>(0.4 * std::sin(2 * M_PI * 440.0 * i / rate) +
                                                        0.2 * std::sin(2 * M_PI * 2750.0 * i / rate) + noise(rng));
  }
  return x;
}

constexpr double kTolerance = 2e-5;  // in the log domain: relative energy error of 0.002 %

// The features recomputed in double precision: direct DFT, Hann window, pre-emphasis, padding,
// framing and logarithm.
struct Reference {
  Config c;
  int bins;
  std::vector<double> window, bank;
  std::vector<double> cosTable, sinTable;

  explicit Reference(const Config& config) : c(config), bins(config.nFFT / 2 + 1) {
    const double d = c.windowPeriodic ? c.winLength : c.winLength - 1;
    for (int i = 0; i < c.winLength; ++i) window.push_back(0.5 * (1 - std::cos(2 * M_PI * i / d)));
    // The filter weights are the implementation's own (checked against the formula in double
    // precision by a test of their own): bands narrower than a bin get weights from bins close
    // to an edge, where single-precision edges alone move the weight by far more than the
    // transform's rounding.
    for (const auto& row : AudioMelSpectrogram(c).getFilterbank()) bank.insert(bank.end(), row.begin(), row.end());
    for (int i = 0; i < c.nFFT; ++i) {
      cosTable.push_back(std::cos(2 * M_PI * i / c.nFFT));
      sinTable.push_back(std::sin(2 * M_PI * i / c.nFFT));
    }
  }

  // Log mel energies of one frame, and for each band the error single precision may make: the
  // transform's rounding is a fraction of the frame's mean bin power, so a band sitting in a
  // spectral dip may move by more (relative to its own small energy) than a band with energy.
  struct Mel {
    std::vector<double> log, allowed;
  };
  Mel melOfFrame(const std::vector<double>& frame) const {
    std::vector<double> power(static_cast<std::size_t>(bins));
    for (int k = 0; k < bins; ++k) {
      double re = 0, im = 0;
      for (int n = 0; n < c.nFFT; ++n) {
        const int idx = static_cast<int>((static_cast<long long>(k) * n) % c.nFFT);
        re += frame[static_cast<std::size_t>(n)] * cosTable[static_cast<std::size_t>(idx)];
        im -= frame[static_cast<std::size_t>(n)] * sinTable[static_cast<std::size_t>(idx)];
      }
      power[static_cast<std::size_t>(k)] = re * re + im * im;
    }
    double mean = 0;
    for (double p : power) mean += p / bins;
    Mel mel;
    for (int b = 0; b < c.nMels; ++b) {
      double v = 0, flat = 0;
      for (int k = 0; k < bins; ++k) {
        v += bank[static_cast<std::size_t>(b * bins + k)] * power[static_cast<std::size_t>(k)];
        flat += bank[static_cast<std::size_t>(b * bins + k)] * mean;
      }
      const double e = c.logFloorMode == AudioMelSpectrogram::LogFloorMode::Additive ? v + c.logFloor
                                                                                     : std::max<double>(v, c.logFloor);
      mel.log.push_back(std::log(e));
      mel.allowed.push_back(kTolerance * (1 + flat / e));
    }
    return mel;
  }

  // Frames of the flat layouts: pre-emphasis, zero padding, window centred in the frame.
  std::vector<Mel> flat(const std::vector<float>& x, double last, int padding, int frames) const {
    std::vector<double> buffer(x.size() + 2 * static_cast<std::size_t>(padding), 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double prev = i == 0 ? last : x[i - 1];
      buffer[i + static_cast<std::size_t>(padding)] = x[i] - c.preemph * prev;
    }
    const int offset = (c.nFFT - c.winLength) / 2;
    std::vector<Mel> out;
    for (int t = 0; t < frames; ++t) {
      std::vector<double> frame(static_cast<std::size_t>(c.nFFT), 0.0);
      for (int j = 0; j < c.winLength; ++j) {
        const std::size_t s = static_cast<std::size_t>(t * c.hopLength + offset + j);
        if (s < buffer.size())
          frame[static_cast<std::size_t>(offset + j)] = buffer[s] * window[static_cast<std::size_t>(j)];
      }
      out.push_back(melOfFrame(frame));
    }
    return out;
  }
};

TEST(RealFftTest, MatchesDirectDftForPowersOfTwoAndOtherSizes) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int n : {1, 2, 4, 8, 64, 512, 3, 5, 257, 400, 1000}) {
    SCOPED_TRACE(n);
    std::vector<float> x(static_cast<std::size_t>(n));
    for (float& v : x) v = u(rng);
    internal::RealFft fft(n);
    std::vector<float> re(static_cast<std::size_t>(n / 2 + 1)), im(re.size());
    fft.forward(x.data(), re.data(), im.data());
    double scale = 0;
    for (float v : x) scale += std::fabs(v);
    for (int k = 0; k <= n / 2; ++k) {
      std::complex<double> ref = 0;
      for (int j = 0; j < n; ++j)
        ref += static_cast<double>(x[static_cast<std::size_t>(j)]) *
               std::polar(1.0, -2 * M_PI * ((static_cast<long long>(k) * j) % n) / n);
      ASSERT_NEAR(re[static_cast<std::size_t>(k)], ref.real(), 3e-6 * scale) << k;
      ASSERT_NEAR(im[static_cast<std::size_t>(k)], ref.imag(), 3e-6 * scale) << k;
    }
  }
}

// Eight sequences at once give, lane by lane, exactly what one at a time gives.
TEST(RealFftTest, EightLanes_AreEachTheSingleTransformBitForBit) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(-1, 1);
  // Every count of stages from none to nine, odd and even.
  for (int n : {2, 4, 8, 16, 32, 64, 128, 256, 512, 1024}) {
    SCOPED_TRACE(n);
    internal::RealFft fft(n);
    ASSERT_TRUE(fft.batchable());
    const int bins = n / 2 + 1;
    std::vector<float> in(static_cast<std::size_t>(n) * 8 + 8), re(static_cast<std::size_t>(bins) * 8 + 8),
        im(re.size());
    const auto aligned = [](std::vector<float>& v) {
      return reinterpret_cast<float*>((reinterpret_cast<std::uintptr_t>(v.data()) + 31) & ~std::uintptr_t{31});
    };
    float *x8 = aligned(in), *re8 = aligned(re), *im8 = aligned(im);
    std::vector<std::vector<float>> lanes(8, std::vector<float>(static_cast<std::size_t>(n)));
    for (int l = 0; l < 8; ++l)
      for (int j = 0; j < n; ++j)
        x8[j * 8 + l] = lanes[static_cast<std::size_t>(l)][static_cast<std::size_t>(j)] = l == 3 ? 0.0f : u(rng);
    fft.forward8(x8, re8, im8);
    for (int l = 0; l < 8; ++l) {
      std::vector<float> r(static_cast<std::size_t>(bins)), i(r.size());
      fft.forward(lanes[static_cast<std::size_t>(l)].data(), r.data(), i.data());
      for (int k = 0; k < bins; ++k) {
        ASSERT_EQ(std::bit_cast<uint32_t>(re8[k * 8 + l]), std::bit_cast<uint32_t>(r[static_cast<std::size_t>(k)]))
            << l << ", " << k;
        ASSERT_EQ(std::bit_cast<uint32_t>(im8[k * 8 + l]), std::bit_cast<uint32_t>(i[static_cast<std::size_t>(k)]))
            << l << ", " << k;
      }
    }
  }
  EXPECT_FALSE(internal::RealFft(400).batchable());
}

TEST(AudioMelSpectrogramTest, FlatLayouts_MatchDoublePrecisionReference) {
  struct Case {
    const char* what;
    Config config;
    int samples;
    float last;
    bool transposed;
    Mode mode;
  };
  Config standard;
  Config lseend;  // periodic window, clamped floor, no pre-emphasis, a size that is not 2^k
  lseend.sampleRate = 8000;
  lseend.nMels = 23;
  lseend.nFFT = 200;
  lseend.hopLength = 80;
  lseend.winLength = 200;
  lseend.preemph = 0;
  lseend.logFloor = 1e-10f;
  lseend.logFloorMode = AudioMelSpectrogram::LogFloorMode::Clamped;
  lseend.windowPeriodic = true;
  Config padded = standard;
  padded.padTo = 8;
  const Case cases[] = {
      {"mel-major", standard, 12000, 0.3f, false, Mode::Center},  // 76 frames: past one tile
      {"frame-major centre", standard, 8000, -0.2f, true, Mode::Center},
      {"frame-major pre-padded", standard, 8000, 0.0f, true, Mode::PrePadded},
      {"padded to 8", padded, 4321, 0.1f, false, Mode::Center},
      {"odd transform size", lseend, 4000, 0.5f, true, Mode::Center},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AudioMelSpectrogram mel(c.config);
    const auto x = testSignal(c.samples, c.config.sampleRate);
    auto result = c.transposed ? mel.computeFlatTransposed(x, c.last, c.mode) : mel.computeFlat(x, c.last);
    const int padding = c.mode == Mode::Center ? c.config.nFFT / 2 : 0;
    const int frames = c.mode == Mode::Center ? (c.samples + 2 * padding - c.config.winLength) / c.config.hopLength + 1
                                              : (c.samples - c.config.nFFT) / c.config.hopLength + 1;
    ASSERT_EQ(result.melLength, frames);
    const int g = (frames + c.config.padTo - 1) / c.config.padTo * c.config.padTo;
    ASSERT_EQ(result.numFrames, g);
    ASSERT_EQ(result.mel.size(), static_cast<std::size_t>(g * c.config.nMels));
    const auto ref = Reference(c.config).flat(x, c.last, padding, frames);
    int outside = 0;
    for (int t = 0; t < g; ++t) {
      for (int b = 0; b < c.config.nMels; ++b) {
        const float got = c.transposed ? result.mel[static_cast<std::size_t>(t * c.config.nMels + b)]
                                       : result.mel[static_cast<std::size_t>(b * g + t)];
        if (t >= frames) {
          ASSERT_EQ(got, 0.0f);  // padding frames stay zero, not the log floor
          continue;
        }
        const auto& want = ref[static_cast<std::size_t>(t)];
        if (std::fabs(got - want.log[static_cast<std::size_t>(b)]) > want.allowed[static_cast<std::size_t>(b)]) {
          ADD_FAILURE() << "frame " << t << " band " << b << ": " << got << " vs "
                        << want.log[static_cast<std::size_t>(b)];
          if (++outside > 5) return;
        }
      }
    }
  }
}

// A frame depends only on its own samples (and the one before, for pre-emphasis), whichever
// group of eight it is computed in and whether it lies at an edge: the features of the audio
// from frame k on are frames k… of the whole, bit for bit. Also the mel-major layout holds the
// frame-major values.
TEST(AudioMelSpectrogramTest, Frames_AreTheSameBitsInAnyGroupAndLayout) {
  Config standard;
  Config plain;
  plain.preemph = 0;
  Config odd;  // few bands, not a multiple of eight; a window shorter than the transform
  odd.nFFT = 256;
  odd.winLength = 250;
  odd.hopLength = 7;
  odd.nMels = 41;
  struct Case {
    const char* what;
    Config config;
    int samples;
  };
  for (const Case& c :
       {Case{"standard", standard, 6001}, Case{"no pre-emphasis", plain, 7000}, Case{"odd sizes", odd, 2003}}) {
    SCOPED_TRACE(c.what);
    AudioMelSpectrogram mel(c.config);
    const auto x = testSignal(c.samples, c.config.sampleRate, 5);
    const int hop = c.config.hopLength, nMels = c.config.nMels;
    for (Mode mode : {Mode::PrePadded, Mode::Center}) {
      const int padding = mode == Mode::Center ? c.config.nFFT / 2 : 0;
      const int offset = (c.config.nFFT - c.config.winLength) / 2;
      const auto whole = mel.computeFlatTransposed(x, 0.25f, mode);
      for (int k : {1, 3, 8, 13}) {
        SCOPED_TRACE(k);
        const auto part =
            mel.computeFlatTransposed(std::span<const float>(x).subspan(static_cast<std::size_t>(k * hop)),
                                      x[static_cast<std::size_t>(k * hop - 1)], mode);
        ASSERT_GT(part.melLength, 16);
        int compared = 0;
        for (int t = 0; t < part.melLength && t + k < whole.melLength; ++t) {
          // Frames touching the padding of either run differ by design.
          const int first = t * hop + offset - padding;
          if (first < 0 || first + c.config.winLength > c.samples - k * hop) continue;
          for (int b = 0; b < nMels; ++b)
            ASSERT_EQ(std::bit_cast<uint32_t>(part.mel[static_cast<std::size_t>(t * nMels + b)]),
                      std::bit_cast<uint32_t>(whole.mel[static_cast<std::size_t>((t + k) * nMels + b)]))
                << "frame " << t << " band " << b;
          ++compared;
        }
        EXPECT_GT(compared, 10);
      }
    }
    const auto rows = mel.computeFlatTransposed(x, 0.5f);
    const auto columns = mel.computeFlat(x, 0.5f);
    ASSERT_EQ(rows.melLength, columns.melLength);
    for (int t = 0; t < rows.melLength; ++t)
      for (int b = 0; b < nMels; ++b)
        ASSERT_EQ(std::bit_cast<uint32_t>(rows.mel[static_cast<std::size_t>(t * nMels + b)]),
                  std::bit_cast<uint32_t>(columns.mel[static_cast<std::size_t>(b * columns.numFrames + t)]))
            << "frame " << t << " band " << b;
  }
}

TEST(AudioMelSpectrogramTest, Nested_MatchesReferenceWithoutPaddingOrPreemphasis) {
  Config config;
  AudioMelSpectrogram mel(config);
  const auto x = testSignal(4000, 16000, 11);
  auto result = mel.compute(x);
  const int frames = (4000 - 400) / 160 + 1;
  ASSERT_EQ(result.melLength, frames);
  ASSERT_EQ(result.mel.size(), 1u);
  ASSERT_EQ(result.mel[0].size(), 128u);
  Reference ref(config);
  for (int t = 0; t < frames; ++t) {
    std::vector<double> frame(512, 0.0);
    for (int j = 0; j < 400; ++j)
      frame[static_cast<std::size_t>(j)] =
          x[static_cast<std::size_t>(t * 160 + j)] * ref.window[static_cast<std::size_t>(j)];
    const auto want = ref.melOfFrame(frame);
    for (int b = 0; b < 128; ++b) {
      ASSERT_EQ(result.mel[0][static_cast<std::size_t>(b)].size(), static_cast<std::size_t>(frames));
      ASSERT_NEAR(result.mel[0][static_cast<std::size_t>(b)][static_cast<std::size_t>(t)],
                  want.log[static_cast<std::size_t>(b)], want.allowed[static_cast<std::size_t>(b)])
          << "frame " << t << " band " << b;
    }
  }

  // Shorter than one window: the single frame holds the samples there are and zeros after them.
  const auto part = testSignal(300, 16000, 5);
  auto shortResult = mel.compute(part);
  ASSERT_EQ(shortResult.melLength, 1);
  std::vector<double> frame(512, 0.0);
  for (int j = 0; j < 300; ++j)
    frame[static_cast<std::size_t>(j)] = part[static_cast<std::size_t>(j)] * ref.window[static_cast<std::size_t>(j)];
  const auto want = ref.melOfFrame(frame);
  for (int b = 0; b < 128; ++b)
    ASSERT_NEAR(shortResult.mel[0][static_cast<std::size_t>(b)][0], want.log[static_cast<std::size_t>(b)],
                want.allowed[static_cast<std::size_t>(b)])
        << "band " << b;
}

TEST(AudioMelSpectrogramTest, FrameCounts_ForEachLayout) {
  AudioMelSpectrogram mel;
  const std::vector<float> second(16000, 0.0f);
  auto flat = mel.computeFlat(second);
  EXPECT_EQ(flat.melLength, 101);
  EXPECT_EQ(flat.numFrames, 101);
  EXPECT_EQ(flat.mel.size(), 128u * 101);
  auto pre = mel.computeFlatTransposed(second, 0, Mode::PrePadded);
  EXPECT_EQ(pre.melLength, 97);
  EXPECT_EQ(mel.compute(second).melLength, 98);
  Config padded;
  padded.padTo = 8;
  AudioMelSpectrogram eight(padded);
  auto p = eight.computeFlat(second);
  EXPECT_EQ(p.numFrames, 104);
  for (int b = 0; b < 128; ++b) {
    for (int t = 101; t < 104; ++t) ASSERT_EQ(p.mel[static_cast<std::size_t>(b * 104 + t)], 0.0f);
  }
}

TEST(AudioMelSpectrogramTest, EmptyShortAndForcedFrameCounts) {
  AudioMelSpectrogram mel;
  for (auto result : {mel.computeFlat({}), mel.computeFlatTransposed({}),
                      mel.computeFlatTransposed(std::vector<float>(100, 0.5f), 0, Mode::PrePadded),
                      mel.computeFlatTransposed(std::vector<float>(1000, 0.5f), 0, Mode::Center, 0)}) {
    EXPECT_EQ(result.melLength, 0);
    EXPECT_EQ(result.numFrames, 1);
    EXPECT_EQ(result.mel, std::vector<float>(128, 0.0f));
  }
  EXPECT_EQ(mel.compute({}).melLength, 0);
  // The nested count truncates toward zero, so a part of a window still makes a frame from 241 samples on.
  struct Short {
    int samples;
    int frames;
  };
  for (const Short c : {Short{240, 0}, Short{241, 1}, Short{399, 1}, Short{400, 1}, Short{560, 2}}) {
    auto nested = mel.compute(std::vector<float>(static_cast<std::size_t>(c.samples), 1.0f));
    EXPECT_EQ(nested.melLength, c.frames) << c.samples;
    EXPECT_EQ(nested.mel.empty(), c.frames == 0) << c.samples;
    if (c.frames > 0) {
      ASSERT_EQ(nested.mel.size(), 1u);
      ASSERT_EQ(nested.mel[0].size(), 128u);
      EXPECT_EQ(nested.mel[0][0].size(), static_cast<std::size_t>(c.frames)) << c.samples;
    }
  }

  // Forced beyond the audio: the extra frames are computed from zeros and hold the log floor.
  const auto x = testSignal(1600, 16000);
  auto forced = mel.computeFlatTransposed(x, 0, Mode::Center, 30);
  ASSERT_EQ(forced.melLength, 30);
  const float floorLog = std::log(5.9604645e-08f);
  for (int b = 0; b < 128; ++b) EXPECT_FLOAT_EQ(forced.mel[static_cast<std::size_t>(29 * 128 + b)], floorLog);
  EXPECT_NEAR(floorLog, -16.635532, 1e-5);
}

TEST(AudioMelSpectrogramTest, Silence_GivesLogFloorInEveryCell) {
  Config clamped;
  clamped.logFloor = 1e-10f;
  clamped.logFloorMode = AudioMelSpectrogram::LogFloorMode::Clamped;
  struct Case {
    Config config;
    double expected;
  };
  for (const Case& c : {Case{Config{}, -16.635532}, Case{clamped, -23.02585}}) {
    AudioMelSpectrogram mel(c.config);
    auto r = mel.computeFlat(std::vector<float>(3200, 0.0f));
    for (float v : r.mel) ASSERT_NEAR(v, c.expected, 1e-5);
  }
}

TEST(AudioMelSpectrogramTest, LastAudioSample_ChangesOnlyTheFirstFrames) {
  AudioMelSpectrogram mel;
  const auto x = testSignal(3200, 16000);
  auto a = mel.computeFlatTransposed(x, 0.0f);
  auto b = mel.computeFlatTransposed(x, 0.9f);
  ASSERT_EQ(a.mel.size(), b.mel.size());
  bool firstDiffers = false;
  for (int i = 0; i < 128; ++i)
    firstDiffers |= a.mel[static_cast<std::size_t>(i)] != b.mel[static_cast<std::size_t>(i)];
  EXPECT_TRUE(firstDiffers);
  // Sample 0 lies in frames 0 and 1 only (frame t covers t·160 − 200 … t·160 + 199).
  for (std::size_t i = 2 * 128; i < a.mel.size(); ++i) ASSERT_EQ(a.mel[i], b.mel[i]) << i;

  Config noPre;
  noPre.preemph = 0;
  AudioMelSpectrogram plain(noPre);
  EXPECT_EQ(plain.computeFlatTransposed(x, 0.0f).mel, plain.computeFlatTransposed(x, 0.9f).mel);
}

TEST(AudioMelSpectrogramTest, Tables_WindowMelScaleAndFilterEdges) {
  const auto symmetric = AudioMelSpectrogram::makeHannWindow(400, false);
  EXPECT_EQ(symmetric.front(), 0.0f);
  EXPECT_NEAR(symmetric.back(), 0.0f, 1e-6);
  const auto periodic = AudioMelSpectrogram::makeHannWindow(400, true);
  EXPECT_EQ(periodic[0], 0.0f);
  EXPECT_NEAR(periodic[200], 1.0f, 1e-6);
  EXPECT_TRUE(AudioMelSpectrogram::makeHannWindow(0, false).empty());

  EXPECT_EQ(AudioMelSpectrogram::hertzToMel(1000), 15.000001f);
  EXPECT_EQ(AudioMelSpectrogram::hertzToMel(500), 7.5000005f);
  EXPECT_EQ(AudioMelSpectrogram::melToHertz(15.000001f), 1000.0f);

  AudioMelSpectrogram mel;
  const auto bank = mel.getFilterbank();
  ASSERT_EQ(bank.size(), 128u);
  for (const auto& row : bank) ASSERT_EQ(row.size(), 257u);
  // Band 0 starts at 0 Hz, which is bin 0 exactly: a left edge gets weight 0.
  EXPECT_EQ(bank[0][0], 0.0f);
  // Every band has area normalisation: its peak never exceeds 2 ÷ (right − left).
  const float m1 = AudioMelSpectrogram::hertzToMel(8000.0f);
  for (int b = 0; b < 128; ++b) {
    const float left = AudioMelSpectrogram::melToHertz(m1 * b / 129);
    const float right = AudioMelSpectrogram::melToHertz(m1 * (b + 2) / 129);
    float peak = 0;
    for (float w : bank[static_cast<std::size_t>(b)]) peak = std::max(peak, w);
    ASSERT_LE(peak, 2.0f / (right - left) * 1.0001f) << b;
    ASSERT_GT(peak, 0.0f) << b;
  }
  EXPECT_EQ(mel.fMin(), 0.0f);
  EXPECT_EQ(mel.fMax(), 8000.0f);
}

TEST(AudioMelSpectrogramTest, Filterbank_MatchesSlaneyFormulaInDouble) {
  auto toMel = [](double hz) {
    return hz >= 1000 ? 15.0 + std::log(hz / 1000) / (std::log(6.4) / 27) : hz / (200.0 / 3);
  };
  auto toHz = [](double mel) {
    return mel >= 15.0 ? 1000 * std::exp((mel - 15.0) * (std::log(6.4) / 27)) : mel * (200.0 / 3);
  };
  struct Case {
    int nFFT, nMels, rate;
  };
  for (const Case& c : {Case{512, 128, 16000}, Case{512, 80, 16000}, Case{200, 23, 8000}}) {
    SCOPED_TRACE(c.nMels);
    const auto bank = AudioMelSpectrogram::makeMelFilterbank(c.nFFT, c.nMels, c.rate, 0, c.rate / 2.0f);
    const int bins = c.nFFT / 2 + 1;
    const double hi = toMel(c.rate / 2.0);
    for (int b = 0; b < c.nMels; ++b) {
      const double l = toHz(hi * b / (c.nMels + 1)), m = toHz(hi * (b + 1) / (c.nMels + 1)),
                   r = toHz(hi * (b + 2) / (c.nMels + 1));
      const double e = 2 / (r - l);
      for (int k = 0; k < bins; ++k) {
        const double f = static_cast<double>(k) * c.rate / c.nFFT;
        const double want = f < l || f > r ? 0 : f < m ? e * (f - l) / (m - l) : e * (r - f) / (r - m);
        // Edges in single precision move by about 1e-7 relative; the weight follows its slope.
        ASSERT_NEAR(bank[static_cast<std::size_t>(b * bins + k)], want, 1e-4 * e) << b << "," << k;
      }
    }
  }
}

TEST(AudioMelSpectrogramTest, FilterOnBinCentre_GetsFullHeight) {
  // 3 bands over 0 … 4000 Hz with nFFT 8 at 8000 Hz: bins lie every 1000 Hz; choose a layout
  // where a centre lands on a bin by checking every band and bin against the rule.
  const auto bank = AudioMelSpectrogram::makeMelFilterbank(8, 3, 8000, 0, 4000);
  const float lo = AudioMelSpectrogram::hertzToMel(0), hi = AudioMelSpectrogram::hertzToMel(4000);
  for (int b = 0; b < 3; ++b) {
    const float l = AudioMelSpectrogram::melToHertz(lo + ((hi - lo) * b) / 4);
    const float c = AudioMelSpectrogram::melToHertz(lo + ((hi - lo) * (b + 1)) / 4);
    const float r = AudioMelSpectrogram::melToHertz(lo + ((hi - lo) * (b + 2)) / 4);
    for (int k = 0; k < 5; ++k) {
      const float f = k * 1000.0f;
      float want = 0;
      if (l <= f && f < c) want = 2 / (r - l) * (f - l) / (c - l);
      else if (c <= f && f <= r) want = 2 / (r - l) * (r - f) / (r - c);
      EXPECT_FLOAT_EQ(bank[static_cast<std::size_t>(b * 5 + k)], want) << b << "," << k;
    }
  }
}

}  // namespace
}  // namespace sonvexa
