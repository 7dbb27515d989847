// StyleTTS2 host arithmetic: seeded noise, the schedule, durations, alignment, the stage glue,
// array copies and the reference mel spectrogram against a plain DFT.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "speech/foundation/ml/float16.h"
#include "speech/tts/styletts2/styletts2_constants.h"
#include "speech/tts/styletts2/styletts2_glue.h"
#include "speech/tts/styletts2/styletts2_mel_extractor.h"

namespace sonvexa::tts {
namespace {

using V = std::vector<float>;

// The first three draws are pinned by value for seeds 1 and 0, so a change to the generator or to
// how it forms a Gaussian shows up here even if the statistics further down still pass.
TEST(StyleTTS2Noise, PublishedDrawsAndSeedHandling) {
  StyleTTS2NoiseSource one(1);
  EXPECT_NEAR(one.nextGaussian(), -0.0282497f, 1e-6);
  EXPECT_NEAR(one.nextGaussian(), -0.227920f, 1e-6);
  EXPECT_NEAR(one.nextGaussian(), 0.103091f, 1e-6);

  // Seed 0 is swapped for a fixed constant, so both sources must give identical draws for the
  // whole run of 1000.
  StyleTTS2NoiseSource zero(0), replacement(0xDEADBEEFCAFEBABEULL);
  const auto a = zero.nextGaussianArray(1000), b = replacement.nextGaussianArray(1000);
  EXPECT_EQ(a, b);
  EXPECT_NEAR(a[0], -0.538383f, 1e-6);
  EXPECT_NEAR(a[1], 0.871572f, 1e-6);
  EXPECT_NEAR(a[2], -0.178760f, 1e-6);

  // An empty request leaves the state alone; an array is the same as single draws.
  StyleTTS2NoiseSource s(42), t(42);
  EXPECT_TRUE(s.nextGaussianArray(0).empty());
  EXPECT_EQ(s.state(), t.state());
  const auto three = s.nextGaussianArray(3);
  EXPECT_EQ(three, (V{t.nextGaussian(), t.nextGaussian(), t.nextGaussian()}));
  // Two generator steps per draw.
  StyleTTS2NoiseSource u(42);
  // The state moves by a fixed increment per step, so three draws of two steps add six increments.
  // The sum is unsigned and wraps modulo 2^64, which keeps the comparison exact.
  EXPECT_EQ(s.state(), u.state() + 6 * 0x9E3779B97F4A7C15ULL);

  // The draws look standard normal.
  StyleTTS2NoiseSource many(7);
  const auto draws = many.nextGaussianArray(20000);
  double mean = 0, var = 0;
  for (float d : draws) mean += d;
  mean /= draws.size();
  for (float d : draws) var += (d - mean) * (d - mean);
  var /= draws.size();
  // With 20000 draws the standard error is about 0.007 for the mean and 0.01 for the variance, so
  // these limits are roughly four and five standard errors wide. The fixed seed makes the outcome
  // repeatable.
  EXPECT_NEAR(mean, 0.0, 0.03);
  EXPECT_NEAR(var, 1.0, 0.05);
}

TEST(StyleTTS2Schedule, KarrasSigmas) {
  // Five steps give five positive sigmas and a closing zero. Sigmas are evenly spaced in
  // sigma^(1/9): the ends 3 and 0.0001 become 1.1298 and 0.3594, their midpoint is 0.7446, and
  // 0.7446^9 is the third value, 0.07036.
  const auto s =
      StyleTTS2DiffusionSchedule::karrasSigmas(StyleTTS2Constants::diffusionSteps, StyleTTS2Constants::sigmaMin,
                                               StyleTTS2Constants::sigmaMax, StyleTTS2Constants::rhoSchedule);
  const std::vector<double> expected = {3.0, 0.557915, 0.0703622, 0.00475782, 0.0001, 0.0};
  ASSERT_EQ(s.size(), expected.size());
  // The tolerance is relative because the values span more than four decades. The small constant
  // keeps it above zero for the last entry, whose expected value is 0.
  for (size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(s[i], expected[i], expected[i] * 1e-5 + 1e-12) << i;
  const auto two = StyleTTS2DiffusionSchedule::karrasSigmas(2, 0.0001, 3, 9);
  ASSERT_EQ(two.size(), 3u);
  EXPECT_NEAR(two[0], 3.0, 1e-9);
  EXPECT_NEAR(two[1], 0.0001, 1e-12);
  EXPECT_EQ(two[2], 0.0);
  // One step leaves no interval to interpolate over, since the spacing divides by steps minus one,
  // and the result is an empty schedule.
  EXPECT_TRUE(StyleTTS2DiffusionSchedule::karrasSigmas(1, 0.0001, 3, 9).empty());
}

// The values are row-major by token, and their count must equal tokens × channels. A mismatch
// makes the array an error, which value() does not tolerate.
MultiArray logitsOf(const std::vector<float>& values, int64_t tokens, int64_t channels) {
  return StyleTTS2MultiArray::makeFloat32(values, {1, tokens, channels}).value();
}

TEST(StyleTTS2Glue, Durations) {
  struct Case {
    std::vector<float> logits;
    int64_t channels;
    std::vector<int> expected;
  };
  // Inverse of the sigmoid, so a case can name the probability it wants: logit(0.3) passes through
  // the sigmoid and comes back as 0.3.
  const auto logit = [](double p) { return static_cast<float>(std::log(p / (1 - p))); };
  // A duration is the sum of the sigmoids over a token's channels, rounded, with a minimum of 1.
  // In single precision sigmoid(30) is exactly 1, so {logit(0.5), 30, 30} sums to 0.5 + 1 + 1 =
  // 2.5 and rounds to 3.
  const std::vector<Case> cases = {
      {{0, 0, -10, -10}, 2, {1, 1}},    // sums 1.0 and ~0.00009 (at least one frame)
      {{10, 10}, 2, {2}},               // ~2.0
      {{logit(0.3)}, 1, {1}},           // 0.3 still gives one frame
      {{logit(0.5), 30, 30}, 3, {3}},   // 2.5 rounds away from zero
      {{logit(0.49), 30, 30}, 3, {2}},  // 2.49 rounds down
  };
  for (const auto& c : cases) {
    auto d = StyleTTS2GlueOps::roundDurations(
        logitsOf(c.logits, static_cast<int64_t>(c.logits.size()) / c.channels, c.channels));
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, c.expected);
  }
  // Half-precision logits are read through their element type.
  auto half = MultiArray::make({1, 1, 2}, DataType::Float16).value();
  // Each sigmoid(10) is about 0.99995, so the pair sums to just under 2 and must round to 2
  // frames.
  half.setValue(0, 10);
  half.setValue(1, 10);
  EXPECT_EQ(StyleTTS2GlueOps::roundDurations(half).value(), std::vector<int>{2});

  // A rank-2 tensor is refused even though its two values could be read as one token, and the
  // message reports the shape received.
  auto flat = StyleTTS2MultiArray::makeFloat32({1, 2}, {1, 2}).value();
  auto bad = StyleTTS2GlueOps::roundDurations(flat);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [1, 2]");
}

TEST(StyleTTS2Glue, AlignmentAndProducts) {
  // The matrix is row-major, one row per token and one column per frame. Durations {2, 1, 3} give
  // token 0 frames 0 and 1, token 1 frame 2, and token 2 frames 3 to 5, so each column holds a
  // single 1.
  const auto a = StyleTTS2GlueOps::buildAlignmentMatrix({2, 1, 3});
  EXPECT_EQ(a.totalFrames, 6);
  EXPECT_EQ(a.matrix, (V{1, 1, 0, 0, 0, 0, /**/ 0, 0, 1, 0, 0, 0, /**/ 0, 0, 0, 1, 1, 1}));
  const auto empty = StyleTTS2GlueOps::buildAlignmentMatrix({});
  EXPECT_EQ(empty.totalFrames, 0);
  EXPECT_TRUE(empty.matrix.empty());

  // Two channels, three tokens: each token's column repeats for each of its frames.
  const V features = {1, 2, 3, 10, 20, 30};
  EXPECT_EQ(StyleTTS2GlueOps::matmulAligned(features, 2, 3, a.matrix, 6),
            (V{1, 1, 2, 3, 3, 3, 10, 10, 20, 30, 30, 30}));
  // A general (not one-hot) right-hand side is a plain product.
  EXPECT_EQ(StyleTTS2GlueOps::matmulAligned({1, 2}, 1, 2, {3, 4, 5, 6}, 2), (V{13, 16}));
  // The right-hand side needs 3 × 6 = 18 values and gets two, so the product returns an empty
  // vector instead of reading past the end.
  EXPECT_TRUE(StyleTTS2GlueOps::matmulAligned(features, 2, 3, {1, 0}, 6).empty());

  EXPECT_EQ(StyleTTS2GlueOps::transposeLast2D({1, 2, 3, 4, 5, 6}, 2, 3), (V{1, 4, 2, 5, 3, 6}));
  // Each channel row moves one frame to the right, repeats its first value and drops its last: 1 2
  // 3 becomes 1 1 2. A row of a single frame therefore stays as it was.
  EXPECT_EQ(StyleTTS2GlueOps::hifiganShift({1, 2, 3, 4, 5, 6}, 2, 3), (V{1, 1, 2, 4, 4, 5}));
  EXPECT_EQ(StyleTTS2GlueOps::hifiganShift({7}, 1, 1), (V{7}));
}

TEST(StyleTTS2Glue, BlendStyle) {
  V sPred(256), ref(256);
  for (int i = 0; i < 256; ++i) {
    sPred[i] = static_cast<float>(i);
    // Opposite signs with the index as magnitude let an output value show both which vector and
    // which position it came from.
    ref[i] = static_cast<float>(-i);
  }
  // The third argument weights the prediction in the first 128 values and the fourth does so in
  // the last 128, with the reference taking the remainder. Weights 1 and 0 therefore return one
  // pure half of each vector.
  const auto timbre = StyleTTS2GlueOps::blendStyle(sPred, ref, 1.0f, 0.0f);
  EXPECT_EQ(timbre.ref128, V(sPred.begin(), sPred.begin() + 128));
  EXPECT_EQ(timbre.s128, V(ref.begin() + 128, ref.end()));
  const auto mixed = StyleTTS2GlueOps::blendStyle(sPred, ref, 0.25f, 0.75f);
  EXPECT_FLOAT_EQ(mixed.ref128[8], 0.25f * 8 + 0.75f * -8);
  EXPECT_FLOAT_EQ(mixed.s128[8], 0.75f * 136 + 0.25f * -136);
}

TEST(StyleTTS2Arrays, MakeAndExtract) {
  auto a = StyleTTS2MultiArray::makeFloat32({1, 2, 3}, {3});
  ASSERT_TRUE(a);
  EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*a), (V{1, 2, 3}));
  EXPECT_EQ(StyleTTS2MultiArray::shape(StyleTTS2MultiArray::makeFloat32({1, 2, 3}, {1, 3}).value()), (Shape{1, 3}));
  // An empty shape describes a scalar with one element, so three values are refused here while the
  // single value below is accepted.
  EXPECT_FALSE(StyleTTS2MultiArray::makeFloat32({1, 2, 3}, {}));
  EXPECT_FALSE(StyleTTS2MultiArray::makeFloat32({1, 2, 3}, {2, 2}));
  EXPECT_TRUE(StyleTTS2MultiArray::makeFloat32({5}, {}));
  auto ints = StyleTTS2MultiArray::makeInt32({7, -2}, {1, 2});
  ASSERT_TRUE(ints);
  EXPECT_EQ(ints->dataType(), DataType::Int32);
  EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*ints), (V{7, -2}));

  auto half = MultiArray::make({1}, DataType::Float16).value();
  half.setValue(0, 1.5);
  EXPECT_EQ(StyleTTS2MultiArray::extractFloats(half), V{1.5f});
  auto dbl = MultiArray::make({2}, DataType::Float64).value();
  dbl.setValue(1, 0.25);
  // Only element 1 was set, so this also relies on a new array starting out as zeros.
  EXPECT_EQ(StyleTTS2MultiArray::extractFloats(dbl), (V{0, 0.25f}));

  // A strided view is read in its own element order, not as raw memory.
  auto base = StyleTTS2MultiArray::makeFloat32({1, 2, 3, 4}, {2, 2}).value();
  // Strides {1, 2} put element (i, j) at offset i + 2j, which visits offsets 0, 2, 1, 3 of the
  // shared storage and yields the transpose.
  auto columns = MultiArray::over(base.storage(), 0, {2, 2}, {1, 2}, DataType::Float32).value();
  EXPECT_EQ(StyleTTS2MultiArray::extractFloats(columns), (V{1, 3, 2, 4}));
}

// A plain double-precision reading of the mel recipe, for small sizes.
std::vector<double> referenceMel(const V& audio, int nFFT, int win, int hop, int nMels, int sr, int& frames) {
  // The audio must hold at least one sample, because the mirroring below reads index n - 1.
  const int n = static_cast<int>(audio.size()), pad = nFFT / 2;
  std::vector<double> padded;
  for (int i = 0; i < n + 2 * pad; ++i) {
    // Mirrored about the edge samples; a mirror reaching past the far end stops at it.
    int j = i - pad;
    // With n = 3, j = -5 gives min(5, 2) = 2, and j = 9 gives max(4 - 9, 0) = 0. A one-sample
    // input repeats that sample throughout.
    if (j < 0) j = std::min(-j, n - 1);
    if (j > n - 1) j = std::max(2 * (n - 1) - j, 0);
    padded.push_back(audio[j]);
  }
  // 100 samples with a 32-point transform and hop 8 pad to 132, giving (132 - 32) / 8 + 1 = 13
  // frames.
  frames = (static_cast<int>(padded.size()) - nFFT) / hop + 1;
  const int bins = nFFT / 2 + 1;
  const auto mel = [](double f) { return 2595 * std::log10(1 + f / 700); };
  const auto hz = [](double m) { return 700 * (std::pow(10, m / 2595) - 1); };
  std::vector<double> out(static_cast<size_t>(nMels) * frames);
  for (int t = 0; t < frames; ++t) {
    std::vector<double> power(bins);
    for (int k = 0; k < bins; ++k) {
      std::complex<double> x = 0;
      for (int i = 0; i < nFFT; ++i) {
        // A window shorter than the transform is centred in it: 24 in 32 leaves 4 zeros on each
        // side. Dividing by win, not win - 1, makes it the periodic form.
        const int w = i - (nFFT - win) / 2;
        const double window = w >= 0 && w < win ? 0.5 * (1 - std::cos(2 * std::numbers::pi * w / win)) : 0;
        x += padded[t * hop + i] * window * std::polar(1.0, -2 * std::numbers::pi * k * i / nFFT);
      }
      // std::norm returns the squared magnitude, so the bands sum power rather than amplitude.
      power[k] = std::norm(x);
    }
    for (int b = 0; b < nMels; ++b) {
      // Band edges are evenly spaced in mel from 0 to half the sample rate. Neighbours overlap,
      // since one band's centre is the next one's lower edge, and the triangles peak at 1 without
      // area scaling.
      const double lo = hz(mel(sr / 2.0) * b / (nMels + 1)), c = hz(mel(sr / 2.0) * (b + 1) / (nMels + 1)),
                   hi = hz(mel(sr / 2.0) * (b + 2) / (nMels + 1));
      double e = 0;
      for (int k = 0; k < bins; ++k) {
        const double f = static_cast<double>(k) * sr / nFFT;
        const double w = f < lo || f > hi ? 0 : f <= c ? (f - lo) / (c - lo) : (hi - f) / (hi - c);
        e += w * power[k];
      }
      // Output is band-major, all frames of band 0 first. The floor 1e-5, mean -4 and deviation 4
      // are fixed here and must agree with the extractor built in the test that compares them.
      out[static_cast<size_t>(b) * frames + t] = (std::log(1e-5 + e) + 4) / 4;
    }
  }
  return out;
}

TEST(StyleTTS2MelExtractor, MatchesAPlainDft) {
  const StyleTTS2MelExtractor small(32, 24, 8, 6, 16000, -4, 4, 1e-5f);
  // Lengths 1 and 3 are shorter than the 16-sample padding, so they exercise mirrors that run past
  // the far edge; 100 samples cover ordinary overlapping frames.
  for (const V& audio : {V{0.5f}, V{0.1f, -0.3f, 0.7f}, [] {
                           V v(100);
                           for (size_t i = 0; i < v.size(); ++i) v[i] = std::sin(0.7f * i) + 0.3f * std::cos(2.1f * i);
                           return v;
                         }()}) {
    int frames = 0;
    const auto expected = referenceMel(audio, 32, 24, 8, 6, 16000, frames);
    const auto got = small.compute(audio);
    ASSERT_EQ(got.frames, frames) << audio.size();
    ASSERT_EQ(got.mel.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_NEAR(got.mel[i], expected[i], 2e-4) << audio.size() << " @" << i;
  }
}

TEST(StyleTTS2MelExtractor, EngineSizes) {
  const StyleTTS2MelExtractor mel(StyleTTS2Constants::melNFFT, StyleTTS2Constants::melWinLength,
                                  StyleTTS2Constants::melHopLength, StyleTTS2Constants::melNMels,
                                  StyleTTS2Constants::melFilterSampleRate, StyleTTS2Constants::melLogMean,
                                  StyleTTS2Constants::melLogStd, StyleTTS2Constants::melLogEpsilon);
  // The frame count is samples / 300 + 1 in whole numbers: 299 gives 1, 300 gives 2, and empty
  // input still gives one frame.
  for (const auto& [samples, frames] : std::vector<std::pair<int, int>>{{24000, 81}, {299, 1}, {300, 2}, {0, 1}}) {
    const auto out = mel.compute(V(static_cast<size_t>(samples), 0.0f));
    EXPECT_EQ(out.frames, frames) << samples;
    EXPECT_EQ(out.mel.size(), static_cast<size_t>(80 * frames)) << samples;
    // Silence leaves only the log floor: (ln(1e-5) + 4) / 4 = (-11.5129 + 4) / 4 = -1.87823.
    for (float v : out.mel) ASSERT_NEAR(v, -1.8782313f, 1e-6) << samples;  // silence
  }
  // The window sits in the middle of the frame and is periodic.
  EXPECT_EQ(mel.window()[423], 0.0f);
  // A 1200-sample window in a 2048-point frame starts at (2048 - 1200) / 2 = 424, and its first
  // value is itself zero. The last sample, 1199, is above zero, which a symmetric window would not
  // give.
  EXPECT_EQ(mel.window()[424], 0.0f);
  EXPECT_NEAR(mel.window()[424 + 600], 1.0f, 1e-6);
  EXPECT_EQ(mel.window()[424 + 1200], 0.0f);
  EXPECT_GT(mel.window()[424 + 1199], 0.0f);
  // Bins are laid out for 16 kHz: the last band still has weight near bin 1024 (8000 Hz).
  const int bins = mel.nFreqBins();
  EXPECT_EQ(bins, 1025);
  // The bank is stored band by band, so band 79 starts at 79 × bins. Bin 1000 lies at 1000 × 16000
  // / 2048 = 7812.5 Hz, just under the upper edge.
  EXPECT_GT(mel.melFilterbankFlat()[79 * bins + 1000], 0.0f);

  // A tone lands in the band of its frequency (as read at 16 kHz), band-major.
  V tone(4800);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = std::sin(2 * std::numbers::pi_v<float> * 1000.0f * i / 16000.0f);
  const auto out = mel.compute(tone);
  ASSERT_EQ(out.frames, 17);
  // Frame 8 is centred on sample 2400 of 4800, so its whole span lies inside the tone and no
  // mirrored samples disturb it.
  int loudest = 0;
  for (int b = 0; b < 80; ++b)
    if (out.mel[b * out.frames + 8] > out.mel[loudest * out.frames + 8]) loudest = b;
  // The expected band is looked up in the filterbank itself, as the one with the greatest weight
  // at the tone's bin, so no band number is written into the test.
  const auto& bank = mel.melFilterbankFlat();
  int peakBand = 0;
  for (int b = 0; b < 80; ++b)
    if (bank[b * bins + 128] > bank[peakBand * bins + 128]) peakBand = b;  // bin 128 = 1000 Hz at 16 kHz
  EXPECT_EQ(loudest, peakBand);
}

}  // namespace
}  // namespace sonvexa::tts
