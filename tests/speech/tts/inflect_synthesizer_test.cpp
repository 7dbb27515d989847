// The Inflect synthesizer's host-side arithmetic (durations, noise, latent, fade and clip) and
// whole chunks through tiny encoder and bucket bundles.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "inflect_test_bundles.h"
#include "speech/foundation/ml/float16.h"
#include "speech/tts/inflect/inflect_synthesizer.h"
#include "support/temp_dir.h"

using namespace sonvexa;
using namespace sonvexa::tts;
namespace fs = std::filesystem;
namespace bundles = sonvexa::tts::testing;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A store over a folder of test bundles; `loaded` counts the bundles opened.
struct BundleStore {
  // The channel count in the options must fit the variant: the defaults go with micro, and nano
  // needs 128. The folder source captures this, so the object must not be moved.
  explicit BundleStore(const bundles::InflectBundleOptions& options = {},
                       InflectVariant variant = InflectVariant::micro) {
    bundles::writeInflectRepository(dir.path(), options);
    store = std::make_shared<InflectModelStore>(
        variant, std::nullopt, ComputeUnits::CpuOnly, InflectModelStore::ModelLoader{},
        [this](InflectVariant, const std::optional<fs::path>&) -> Result<fs::path> { return dir.path(); });
  }
  Result<std::vector<float>> run(const std::vector<int32_t>& ids, float noiseScale = 0.0f, float speed = 1.0f,
                                 uint64_t seed = 7) {
    // Loading on every run is cheap, since a loaded store returns at once. The ids go to the
    // synthesizer as they are; no blanks are added here, so three ids are three tokens.
    if (auto r = store->loadIfNeeded(); !r) return fail(r.error());
    return InflectSynthesizer(store, store->variant()).synthesize(ids, noiseScale, speed, seed);
  }
  dorvu::test::TempDir dir;
  std::shared_ptr<InflectModelStore> store;
};

// A store whose encoder is a function of ours, for encoder answers no real bundle gives.
std::shared_ptr<InflectModelStore> storeWithEncoder(const fs::path& folder, InProcessModel::Function body) {
  FunctionDescription f;
  // The function name in the description must be the one passed to define(), or the body would not
  // belong to a described function.
  f.name = "main";
  ModelDescription d;
  d.functions.push_back(f);
  auto encoder = std::make_shared<InProcessModel>(d);
  encoder->define("main", std::move(body));
  fs::create_directories(folder / std::string(models::ModelNames::Inflect::encoderFile));
  // The encoder and the folder are captured by value because the store outlives this call. The
  // loader ignores the path and returns the same in-process encoder for whatever bundle is opened.
  return std::make_shared<InflectModelStore>(
      InflectVariant::nano, std::nullopt, ComputeUnits::CpuOnly,
      [encoder](const fs::path&, const ModelConfiguration&) -> Result<std::shared_ptr<const Model>> {
        return std::shared_ptr<const Model>(encoder);
      },
      [folder](InflectVariant, const std::optional<fs::path>&) -> Result<fs::path> { return folder; });
}

MultiArray filled(const Shape& shape, float v) {
  auto a = MultiArray::make(shape, DataType::Float32).value();
  a.fill(v);
  return a;
}

// The gain the edge fade gives sample i of n.
float fadeGain(size_t i, size_t n) {
  // The ramp takes at most half the samples, so the two ends cannot overlap. For 1536 samples it
  // is 120 long and sample 60 gets 0.5; for a single sample it is 0, neither branch is taken and
  // nothing is divided by zero.
  const size_t fade = std::min<size_t>(n / 2, 120);
  if (i < fade) return static_cast<float>(i) / static_cast<float>(fade);
  if (n - 1 - i < fade) return static_cast<float>(n - 1 - i) / static_cast<float>(fade);
  return 1.0f;
}

}  // namespace

TEST(InflectNoise, UniformsComeFromTheTopBitsOfSplitMix64) {
  // Published SplitMix64 outputs for seed 1234567.
  SplitMix64 reference{1234567};
  EXPECT_EQ(reference.next(), 6457827717110365317ULL);
  EXPECT_EQ(reference.next(), 3203168211198807973ULL);
  EXPECT_EQ(reference.next(), 9817491932198370423ULL);

  InflectNoise noise(1234567);
  // The top 24 bits plus one, over 2^24, give values from 2^-24 up to and including 1. Zero cannot
  // occur, which matters because the normal transform takes the logarithm of a uniform.
  for (uint64_t expected : {6457827717110365317ULL, 3203168211198807973ULL, 9817491932198370423ULL})
    EXPECT_EQ(noise.uniform(), static_cast<float>((expected >> 40) + 1) / 16777216.0f);
}

TEST(InflectNoise, PairsShareOneTransformAndSeedZeroIsTheGoldenGamma) {
  InflectNoise noise(99), replay(99);
  for (int pair = 0; pair < 4; ++pair) {
    // Two uniforms are used up per pair, the radius first and the angle second. Swapping them
    // would change every value drawn.
    const float u1 = replay.uniform(), u2 = replay.uniform();
    const float r = std::sqrt(-2.0f * std::log(u1));
    // A bit pattern fixes the factor to its last bit, which the exact comparisons below rely on.
    const float angle = u2 * std::bit_cast<float>(uint32_t{0x40C90FDA});
    // The cosine half comes first and the sine half is held for the following call, so eight
    // values here consume eight uniforms and the replay stays in step.
    EXPECT_EQ(noise.next(), r * std::cos(angle)) << pair;
    EXPECT_EQ(noise.next(), r * std::sin(angle)) << pair;
  }
  InflectNoise zero(0), golden(kInflectZeroSeed);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(zero.next(), golden.next());

  // The values are standard normal: mean near 0, variance near 1, never infinite.
  InflectNoise many(2024);
  double sum = 0, squares = 0;
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    const float v = many.next();
    ASSERT_TRUE(std::isfinite(v));
    sum += v;
    squares += static_cast<double>(v) * v;
  }
  EXPECT_NEAR(sum / n, 0.0, 0.01);
  EXPECT_NEAR(squares / n, 1.0, 0.02);
}

TEST(InflectSynthesizerSteps, DurationsRoundUpAfterDividingBySpeed) {
  // None of the stretched values lies on a whole number, so a last-bit difference in exp(log(x))
  // cannot move the rounding.
  struct Case {
    float frames;  // exp(logw)
    float speed;
    int64_t expected;
  } cases[] = {
      {6.4f, 2.0f, 4},  // 3.2 frames become 4
      {6.4f, 1.0f, 7},  {1.9f, 1.0f, 2}, {0.3f, 1.0f, 1},
      {7.9f, 0.5f, 16}, {0.0f, 1.0f, 0},  // log-duration −∞: no frames
  };
  for (const auto& c : cases) {
    auto d = InflectSynthesizer::durations({std::log(c.frames)}, 1, c.speed);
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ((*d)[0], c.expected) << c.frames << " at speed " << c.speed;
  }
  // Only the first `tokens` positions count.
  auto two = InflectSynthesizer::durations({std::log(2.5f), std::log(1.5f), 1000.0f}, 2, 1.0f);
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (std::vector<int64_t>{3, 2}));
}

TEST(InflectSynthesizerSteps, SpeedsAndDurationsWithoutAFiniteFrameCountAreRefused) {
  for (float speed : {0.0f, -0.0f, -1.0f, kNaN, kInf, -kInf}) {
    // A log-duration of 0 is a valid single frame, so the speed is the one thing wrong here.
    // Negative zero is refused like zero, although its sign differs.
    auto d = InflectSynthesizer::durations({0.0f}, 1, speed);
    ASSERT_FALSE(d) << speed;
    EXPECT_TRUE(d.error().is(InflectError::inputProcessingFailed));
    EXPECT_NE(d.error().message.find("speed must be a finite number above 0"), std::string::npos) << d.error().message;
  }
  // The bad value is put second so that the message must name the right token, counted from 0.
  for (float logw : {kNaN, kInf, 50.0f}) {  // 50: e^50 frames lies past the 64-bit range
    auto d = InflectSynthesizer::durations({0.0f, logw}, 2, 1.0f);
    ASSERT_FALSE(d) << logw;
    EXPECT_TRUE(d.error().is(InflectError::inputProcessingFailed));
    EXPECT_NE(d.error().message.find("token 1"), std::string::npos) << d.error().message;
  }
  // Durations that each fit but overflow together.
  auto sum = InflectSynthesizer::durations({42.9f, 42.9f, 42.9f}, 3, 1.0f);
  ASSERT_FALSE(sum);
  EXPECT_TRUE(sum.error().is(InflectError::inputProcessingFailed));
  // An encoder that gave fewer log-durations than tokens.
  auto shortOutput = InflectSynthesizer::durations({0.0f}, 2, 1.0f);
  ASSERT_FALSE(shortOutput);
  EXPECT_TRUE(shortOutput.error().is(InflectError::predictionFailed));
}

TEST(InflectSynthesizerSteps, LatentFillsFramesInTokenOrderWithChannelsInnermost) {
  const int channels = 3, bucket = 8;
  // The prior is stored channel by channel with a fixed stride of 512 tokens, however few tokens
  // are in use; the latent uses the bucket size as its stride instead.
  std::vector<float> mean(static_cast<size_t>(channels) * 512), logScale(mean.size());
  for (int k = 0; k < channels; ++k)
    for (int t = 0; t < 3; ++t) {
      // The mean spells out its own position: token 2 in channel 1 holds 21, so a mixed-up index
      // shows in the value.
      mean[static_cast<size_t>(k * 512 + t)] = static_cast<float>(10 * t + k);
      logScale[static_cast<size_t>(k * 512 + t)] = 0.1f * static_cast<float>(t - k);
    }
  const std::vector<int64_t> durations{2, 0, 3};  // token 1 takes no frame and draws no noise

  const auto plain = InflectSynthesizer::sampleLatent(mean, logScale, durations, channels, bucket, 0.0f, 5);
  // The token each used frame belongs to: two frames for token 0, none for token 1, three for
  // token 2.
  const int owner[] = {0, 0, 2, 2, 2};
  for (int k = 0; k < channels; ++k) {
    for (int f = 0; f < 5; ++f) EXPECT_EQ(plain[static_cast<size_t>(k * bucket + f)], 10.0f * owner[f] + k);
    // Frames beyond the predicted five are zero up to the end of the bucket.
    for (int f = 5; f < bucket; ++f) EXPECT_EQ(plain[static_cast<size_t>(k * bucket + f)], 0.0f);
  }

  const float scale = 0.5f;
  const auto noisy = InflectSynthesizer::sampleLatent(mean, logScale, durations, channels, bucket, scale, 5);
  InflectNoise noise(5);
  // Noise is drawn with frames outside and channels inside, although the latent is stored the
  // other way round. Frame 2 of channel 1 therefore takes the eighth draw, reads prior index 514
  // and lands at latent index 10. Drawing in storage order would give other audio for the same
  // seed.
  for (int f = 0; f < 5; ++f)
    for (int k = 0; k < channels; ++k) {
      const size_t prior = static_cast<size_t>(k * 512 + owner[f]);
      const float v = noise.next();
      // The comparison is exact, so the grouping of the multiplications has to match the
      // synthesizer's.
      EXPECT_EQ(noisy[static_cast<size_t>(k * bucket + f)], mean[prior] + scale * (v * std::exp(logScale[prior])))
          << "frame " << f << " channel " << k;
    }
  EXPECT_EQ(noisy, InflectSynthesizer::sampleLatent(mean, logScale, durations, channels, bucket, scale, 5));
  EXPECT_NE(noisy, InflectSynthesizer::sampleLatent(mean, logScale, durations, channels, bucket, scale, 6));
}

TEST(InflectSynthesizerSteps, EdgesFadeAndSamplesAreClipped) {
  std::vector<float> hundred(100, 0.5f);
  InflectSynthesizer::fadeAndClip(hundred);
  // With 100 samples the ramps are 50 long and meet in the middle: samples 49 and 50 both reach
  // 49/50 of their value, and none keeps its full level.
  for (size_t j = 0; j < 50; ++j) {
    EXPECT_FLOAT_EQ(hundred[j], 0.5f * static_cast<float>(j) / 50.0f) << j;
    EXPECT_FLOAT_EQ(hundred[99 - j], 0.5f * static_cast<float>(j) / 50.0f) << j;
  }

  std::vector<float> long_(1000, -0.25f);
  InflectSynthesizer::fadeAndClip(long_);
  EXPECT_EQ(long_[0], 0.0f);
  EXPECT_EQ(long_[999], 0.0f);
  EXPECT_FLOAT_EQ(long_[60], -0.25f * 0.5f);
  EXPECT_EQ(long_[120], -0.25f);  // 5 ms at 24 kHz is 120 samples
  // Sample 879 is 120 places from the last one, just outside the ramp, so it keeps its full value.
  // Sample 939 is 60 places away and gets half.
  EXPECT_EQ(long_[879], -0.25f);
  EXPECT_FLOAT_EQ(long_[939], -0.25f * 0.5f);

  // The ramp for one sample has length 0, so the sample is not silenced, just clipped from 1.7 to
  // 1.
  std::vector<float> one{1.7f};
  InflectSynthesizer::fadeAndClip(one);
  EXPECT_EQ(one, std::vector<float>{1.0f});
  std::vector<float> loud(400, 3.0f);
  // Indices 199 to 201 lie between the two ramps, so the gain is 1 and the result shows clipping
  // alone. A NaN must come out as -1, a finite sample, which depends on how the clip orders its
  // comparisons.
  loud[200] = kNaN;
  loud[201] = -kInf;
  InflectSynthesizer::fadeAndClip(loud);
  EXPECT_EQ(loud[200], -1.0f);
  EXPECT_EQ(loud[201], -1.0f);
  EXPECT_EQ(loud[199], 1.0f);
  std::vector<float> none;
  InflectSynthesizer::fadeAndClip(none);
  EXPECT_TRUE(none.empty());
}

TEST(InflectSynthesizerSteps, OutputsAreReadAsFloatsWhateverTheirPrecision) {
  DictionaryFeatureProvider outputs;
  auto half = MultiArray::make({4}, DataType::Float16).value();
  const uint16_t halves[] = {0x3C00, 0x0001, 0xFC00, 0x7E01};  // 1, smallest subnormal, −∞, a NaN
  std::memcpy(half.data(), halves, sizeof halves);
  auto wide = MultiArray::make({2}, DataType::Float64).value();
  wide.setValue(0, 0.1);
  wide.setValue(1, -3.5);
  auto ints = MultiArray::make({2}, DataType::Int32).value();
  outputs.set("half", half);
  outputs.set("wide", wide);
  outputs.set("ints", ints);
  outputs.set("text", std::string("no array"));

  auto h = InflectSynthesizer::readFloatOutput(outputs, "half");
  ASSERT_TRUE(h);
  EXPECT_EQ((*h)[0], 1.0f);
  EXPECT_EQ((*h)[1], std::ldexp(1.0f, -24));
  EXPECT_EQ((*h)[2], -kInf);
  // Compared as bits, since a NaN is not equal to itself. The payload of 0x7E01 is dropped and the
  // plain quiet NaN is left.
  EXPECT_EQ(std::bit_cast<uint32_t>((*h)[3]), 0x7FC00000u);
  auto w = InflectSynthesizer::readFloatOutput(outputs, "wide");
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, (std::vector<float>{0.1f, -3.5f}));

  // Integers are refused, not converted: the accepted types are the floating-point ones.
  auto i = InflectSynthesizer::readFloatOutput(outputs, "ints");
  ASSERT_FALSE(i);
  EXPECT_EQ(i.error().message, "Inflect prediction failed: unsupported dtype for 'ints'");
  // An output that exists but holds no array gets the same error as one that is absent.
  for (const char* missing : {"text", "absent"}) {
    auto m = InflectSynthesizer::readFloatOutput(outputs, missing);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message, "Inflect prediction failed: missing output '" + std::string(missing) + "'");
  }
}

TEST(InflectSynthesizer, AChunkBecomesItsStretchedPriorFadedAtTheEdges) {
  BundleStore bundles;  // every token lasts 2 frames
  auto audio = bundles.run({5, 43, 5});
  ASSERT_TRUE(audio) << audio.error().message;
  ASSERT_EQ(audio->size(), 6u * 256);
  // The test bundles turn a token id into a prior mean of id / 100, so id 43 is heard as 0.43 for
  // its two frames of 256 samples.
  const float frameValue[] = {0.05f, 0.05f, 0.43f, 0.43f, 0.05f, 0.05f};
  for (size_t i = 0; i < audio->size(); ++i)
    ASSERT_FLOAT_EQ((*audio)[i], frameValue[i / 256] * fadeGain(i, audio->size())) << i;
  EXPECT_EQ(audio->front(), 0.0f);
  EXPECT_EQ(audio->back(), 0.0f);

  // Speed 2 halves the durations before rounding up: 2 frames become 1.
  auto fast = bundles.run({5, 43, 5}, 0.0f, 2.0f);
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->size(), 3u * 256);
  // Sample 384 is the middle of the second of three frames, more than 120 samples from either end,
  // so no fade touches it.
  EXPECT_FLOAT_EQ((*fast)[384], 0.43f);
}

TEST(InflectSynthesizer, EqualSeedsGiveEqualAudioAndNoiseMovesIt) {
  BundleStore bundles;
  auto a = bundles.run({5, 43, 5}, 0.667f, 1.0f, 11);
  auto b = bundles.run({5, 43, 5}, 0.667f, 1.0f, 11);
  auto c = bundles.run({5, 43, 5}, 0.667f, 1.0f, 12);
  // Same seed as the first run but noise scale 0, so a difference from it can come from the noise
  // alone.
  auto quiet = bundles.run({5, 43, 5}, 0.0f, 1.0f, 11);
  ASSERT_TRUE(a && b && c && quiet);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
  EXPECT_NE(*a, *quiet);
  auto zero = bundles.run({5, 43, 5}, 0.667f, 1.0f, 0);
  auto golden = bundles.run({5, 43, 5}, 0.667f, 1.0f, kInflectZeroSeed);
  ASSERT_TRUE(zero && golden);
  EXPECT_EQ(*zero, *golden);
  // Frame 2 (token 43, channel 0) holds the prior mean plus the scaled noise drawn for it:
  // frames 0 and 1 took 192 draws each before it.
  InflectNoise noise(11);
  for (int i = 0; i < 2 * 192; ++i) noise.next();
  // Sample 512 is the first of frame 2 and clear of both ramps. The log-scale does not appear in
  // the sum, as the test prior's standard deviation is 1.
  EXPECT_FLOAT_EQ((*a)[2 * 256], 0.43f + 0.667f * noise.next());
}

TEST(InflectSynthesizer, TheSmallestFittingBucketDecodesAndItsAudioIsCutToTheFramesUsed) {
  bundles::InflectBundleOptions longer;
  longer.durationBase = 100;  // three tokens: 300 frames, the 384 bucket
  BundleStore cut(longer);
  auto audio = cut.run({1, 2, 3});
  ASSERT_TRUE(audio) << audio.error().message;
  // 300 frames of 256 samples. The full 384 bucket would give 98304, so the unused tail has been
  // cut off.
  EXPECT_EQ(audio->size(), 76800u);
  EXPECT_EQ(cut.store->synthesizer(300)->frames, 384);

  longer.shortBy = 100;  // the model gives 284 frames of audio: shorter than used, kept as it is
  BundleStore shorter(longer);
  auto kept = shorter.run({1, 2, 3});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 284u * 256);

  bundles::InflectBundleOptions half;
  half.fp16Audio = true;
  half.channels = 128;
  BundleStore nano(half, InflectVariant::nano);
  auto h = nano.run({5, 43, 5});
  ASSERT_TRUE(h) << h.error().message;
  // Sample 600 is in frame 2, which belongs to id 43. The value passed through half precision on
  // its way out, so the expected number is rounded the same way.
  EXPECT_EQ((*h)[600], halfToFloat(floatToHalf(0.43f)));
}

TEST(InflectSynthesizer, BadRequestsAreRefusedWithTheEnginesErrors) {
  BundleStore bundles;
  auto none = bundles.run({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Inflect input processing failed: token count 0 out of range (1...512)");
  // One token past the encoder's fixed length of 512. An empty request is refused by the same
  // range check.
  auto many = bundles.run(std::vector<int32_t>(513, 5));
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().message, "Inflect input processing failed: token count 513 out of range (1...512)");
  for (float speed : {0.0f, -1.0f, kNaN, kInf}) {
    auto r = bundles.run({5, 43, 5}, 0.0f, speed);
    ASSERT_FALSE(r) << speed;
    EXPECT_TRUE(r.error().is(InflectError::inputProcessingFailed)) << r.error().message;
  }

  bundles::InflectBundleOptions huge;
  // Three tokens of 700 frames make 2100, which no bucket holds. Each duration is fine by itself;
  // the total is what is refused.
  huge.durationBase = 700;
  BundleStore overflow(huge);
  auto over = overflow.run({1, 2, 3});
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().is(InflectError::durationOverflow));
  EXPECT_EQ(over.error().message,
            "Predicted duration 2100 frames exceeds the largest bucket (2048); shorten the input chunk.");

  // Before the encoder is loaded.
  auto idle = std::make_shared<InflectModelStore>(InflectVariant::micro, bundles.dir.path(), ComputeUnits::CpuOnly);
  auto early = InflectSynthesizer(idle, InflectVariant::micro).synthesize({1}, 0.0f, 1.0f, 1);
  ASSERT_FALSE(early);
  EXPECT_TRUE(early.error().is(InflectError::notInitialized));
}

TEST(InflectSynthesizer, EncoderAnswersThatCannotBeUsedAreRefused) {
  dorvu::test::TempDir dir;
  // Builds an encoder body that ignores its input and returns fixed outputs. Its arguments are
  // captured by value because the body runs long after this lambda has returned. An unbroken nano
  // answer needs 128 * 512 prior values.
  const auto answer = [](float logw, int64_t priorValues, bool withLogw) {
    return [=](const FeatureProvider&, ModelState*) -> Result<DictionaryFeatureProvider> {
      DictionaryFeatureProvider out;
      out.set("m_p", filled({priorValues}, 0.0f));
      out.set("logs_p", filled({priorValues}, 0.0f));
      if (withLogw) out.set("logw", filled({1, 1, 512}, logw));
      return out;
    };
  };
  // An empty message means that just the kind of error is checked.
  struct Case {
    const char* what;
    InProcessModel::Function body;
    InflectError error;
    std::string message;
  } cases[] = {
      {"all durations zero", answer(-kInf, 128 * 512, true), InflectError::inputProcessingFailed,
       "Inflect input processing failed: predicted zero total duration"},
      {"missing log-durations", answer(0.0f, 128 * 512, false), InflectError::predictionFailed,
       "Inflect prediction failed: missing output 'logw'"},
      {"prior too short", answer(0.0f, 512, true), InflectError::predictionFailed, ""},
      {"encoder fails",
       [](const FeatureProvider&, ModelState*) -> Result<DictionaryFeatureProvider> {
         return fail(InflectError::notInitialized, "boom");
       },
       InflectError::predictionFailed, "Inflect prediction failed: boom"},
  };
  for (auto& c : cases) {
    // A new store for each case, as the encoder is fixed once a store has loaded it. The
    // log-duration of minus infinity in the first case gives e^-∞ = 0 frames per token, and so a
    // total of 0.
    auto store = storeWithEncoder(dir.path(), c.body);
    ASSERT_TRUE(store->loadIfNeeded());
    auto r = InflectSynthesizer(store, InflectVariant::nano).synthesize({3, 4}, 0.5f, 1.0f, 1);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().is(c.error)) << c.what << ": " << r.error().message;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message) << c.what;
    }
  }
}
