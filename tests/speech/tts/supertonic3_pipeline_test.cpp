// The Supertonic-3 model store and the one-chunk pipeline, with in-process stage models whose
// inputs are recorded, so padding, masks, buckets, steps, draw order and trimming are checked
// exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>

#include "speech/foundation/app_logger.h"
#include "speech/foundation/ml/float16.h"
#include "speech/models/model_names.h"
#include "speech/tts/supertonic3/supertonic3_constants.h"
#include "speech/tts/supertonic3/supertonic3_model_store.h"
#include "speech/tts/supertonic3/supertonic3_synthesizer.h"
#include "support/temp_dir.h"
#include "supertonic3_test_stages.h"

using namespace sonvexa;
using namespace sonvexa::tts;
namespace fs = std::filesystem;
namespace names = models::ModelNames::Supertonic3;
using VE = Supertonic3VectorEstimator;
using Q = Supertonic3Quantization;

namespace {

// A dimension of -1 in the shapes below stands for a flexible size.
FeatureDescription feature(const std::string& name, Shape shape, DataType type = DataType::Float32) {
  FeatureDescription f;
  f.name = name;
  f.shape = std::move(shape);
  f.dataType = type;
  return f;
}

// Values are written by flat index, with the last dimension running fastest.
MultiArray arrayOf(const Shape& shape, const std::vector<float>& values) {
  auto a = MultiArray::make(shape, DataType::Float32).value();
  for (size_t i = 0; i < values.size(); ++i) a.setValue(static_cast<int64_t>(i), values[i]);
  return a;
}

std::vector<float> floats(const MultiArray& a) { return Supertonic3MultiArray::extractFloats(a); }

// What the stage models saw and how they answer.
struct Stages {
  // The default second gives 44,100 samples and 15 latent frames at the default configuration, the
  // numbers many tests below rely on.
  float durationSeconds = 1.0f;
  std::optional<int64_t> wavSamples;  // none: hop samples per latent frame
  bool dropOutput = false;            // the stage named in `broken` leaves out its output
  std::string broken;
  // The shape or type of the vector estimator's answer: like its input, half precision, flattened
  // to two dimensions, or flattened with one element missing.
  enum class LatentForm { same, float16, flat, wrongCount } latentForm = LatentForm::same;

  std::function<void(const std::string& stage)> during;  // runs inside every prediction

  // Guards the recorded inputs and the list of loads.
  std::mutex mutex;
  // One entry per prediction, in call order, so the sizes also count how often each stage ran.
  std::vector<FeatureMap> dp, te, ve, voc;
  // Bundle file name and compute units of each load, in the order the store asked for them.
  std::vector<std::pair<std::string, ComputeUnits>> loads;

  static void record(std::vector<FeatureMap>& into, const FeatureProvider& in) {
    FeatureMap copy;
    for (const auto& n : in.featureNames()) copy.insert_or_assign(n, *in.featureValue(n));
    into.push_back(std::move(copy));
  }

  // Builds a model with one function, "main", whose declared inputs and outputs follow the stage
  // name; any name other than dp, te or ve gives the vocoder.
  std::shared_ptr<const Model> make(const std::string& stage, const ModelConfiguration& configuration) {
    FunctionDescription f;
    f.name = "main";
    // The output is renamed, not left empty, so the prediction itself succeeds and the pipeline is
    // the one to notice that the expected name is missing.
    auto outputName = [&](const std::string& name) { return broken == stage && dropOutput ? "other" : name; };
    if (stage == "dp") {
      f.inputs = {feature("text_ids", {1, 128}, DataType::Int32), feature("text_mask", {1, 1, 128}),
                  feature("style_dp", {1, 8, 16})};
      f.outputs = {feature(outputName("duration"), {1})};
    } else if (stage == "te") {
      f.inputs = {feature("text_ids", {1, 128}, DataType::Int32), feature("text_mask", {1, 1, 128}),
                  feature("style_ttl", {1, 50, 256})};
      f.outputs = {feature(outputName("text_emb"), {1, 256, 128})};
    } else if (stage == "ve") {
      // The flexible latent length lets one description serve both the padded buckets and the
      // dynamic variant.
      f.inputs = {feature("noisy_latent", {1, 144, -1}),
                  feature("text_emb", {1, 256, 128}),
                  feature("style_ttl", {1, 50, 256}),
                  feature("latent_mask", {1, 1, -1}),
                  feature("text_mask", {1, 1, 128}),
                  feature("current_step", {1}),
                  feature("total_step", {1})};
      f.outputs = {feature(outputName("denoised_latent"), {-1, -1, -1},
                           latentForm == LatentForm::float16 ? DataType::Float16 : DataType::Float32)};
      // The declared rank has to follow the answer: the flattened forms have two dimensions, not
      // three.
      if (latentForm == LatentForm::flat || latentForm == LatentForm::wrongCount) f.outputs[0].shape = {1, -1};
    } else {
      f.inputs = {feature("latent", {1, 144, -1})};
      f.outputs = {feature(outputName("wav"), {1, -1})};
    }
    ModelDescription d;
    d.functions.push_back(f);
    auto model = std::make_shared<InProcessModel>(d, configuration);
    model->define("main",
                  [this, stage, f](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
                    // Called before the mutex is taken, so the hook does not run with the
                    // recordings locked.
                    if (during) during(stage);
                    std::lock_guard lock(mutex);
                    DictionaryFeatureProvider out;
                    // Taken from the description, so a renamed output is also answered under its
                    // new name.
                    const std::string name = f.outputs[0].name;
                    if (stage == "dp") {
                      record(dp, in);
                      out.set(name, arrayOf({1}, {durationSeconds}));
                    } else if (stage == "te") {
                      record(te, in);
                      // The constant 7 is easy to recognise when the text embedding turns up again
                      // in the vector estimator's inputs.
                      out.set(name, arrayOf({1, 256, 128}, std::vector<float>(256 * 128, 7.0f)));
                    } else if (stage == "ve") {
                      record(ve, in);
                      const MultiArray& noisy = *in.featureValue("noisy_latent")->multiArray();
                      const MultiArray& mask = *in.featureValue("latent_mask")->multiArray();
                      const float step = static_cast<float>(in.featureValue("current_step")->multiArray()->value(0));
                      const int64_t c = noisy.shape()[1], p = noisy.shape()[2];
                      std::vector<float> next = floats(noisy);
                      for (int64_t ch = 0; ch < c; ++ch)
                        for (int64_t t = 0; t < p; ++t)
                          next[static_cast<size_t>(ch * p + t)] += static_cast<float>(mask.value(t)) * (step + 1);
                      switch (latentForm) {
                        case LatentForm::same: out.set(name, arrayOf(noisy.shape(), next)); break;
                        case LatentForm::flat: out.set(name, arrayOf({1, c * p}, next)); break;
                        case LatentForm::wrongCount: out.set(name, arrayOf({1, c * p - 1}, next)); break;
                        case LatentForm::float16: {
                          auto half = MultiArray::make(noisy.shape(), DataType::Float16).value();
                          for (size_t i = 0; i < next.size(); ++i) half.setValue(static_cast<int64_t>(i), next[i]);
                          out.set(name, half);
                          break;
                        }
                      }
                    } else {
                      record(voc, in);
                      const MultiArray& latent = *in.featureValue("latent")->multiArray();
                      // Without an override each latent frame becomes 3072 samples, so 15 frames
                      // give 46,080.
                      const int64_t n = wavSamples ? *wavSamples : latent.shape()[2] * 3072;
                      std::vector<float> wav(static_cast<size_t>(n));
                      // Each sample holds its own index, so the last sample of the result tells
                      // exactly where the audio was cut.
                      for (int64_t i = 0; i < n; ++i) wav[static_cast<size_t>(i)] = static_cast<float>(i);
                      out.set(name, arrayOf({1, n}, wav));
                    }
                    return out;
                  });
    return model;
  }

  // Stands in for loading from disk: it notes the request and picks a stage by the bundle's file
  // name. The lambda holds a pointer to this object.
  Supertonic3ModelStore::ModelLoader loader() {
    return [this](const fs::path& bundle,
                  const ModelConfiguration& configuration) -> Result<std::shared_ptr<const Model>> {
      // Only the last path component is compared, because the vector estimators lie in a
      // subfolder.
      const std::string file = bundle.filename().string();
      {
        // The inner scope releases the lock before a model is built.
        std::lock_guard lock(mutex);
        loads.emplace_back(file, configuration.computeUnits);
      }
      if (file == names::durationPredictorFile) return make("dp", configuration);
      if (file == names::textEncoderFile) return make("te", configuration);
      if (file == names::vocoderFile) return make("voc", configuration);
      // Matching the prefix covers the buckets as well as the dynamic variants.
      if (file.rfind("VectorEstimator", 0) == 0) return make("ve", configuration);
      return fail(Error::of(ModelError::LoadFailed, "unexpected bundle " + file));
    };
  }
};

// A repository folder whose bundles are empty folders: the loader stands in for the runtime.
struct Repository {
  dorvu::test::TempDir dir;
  fs::path folder = dir.path() / "supertonic-3";
  int fetches = 0;

  // Creates the bundle folders of the chosen variant but no JSON files, so a store opened on it
  // finds no tts.json unless a test writes one.
  explicit Repository(const VE& ve) {
    for (const auto& name : names::requiredFiles(ve.veVariant()))
      if (name.ends_with(".mlmodelc")) fs::create_directories(folder / name);
  }
  // Ignores the requested directory and key and counts its calls, which shows whether the store
  // fetched again.
  Supertonic3ModelStore::Fetcher fetcher() {
    return [this](const std::optional<fs::path>&, const std::optional<std::string>&) -> Result<fs::path> {
      ++fetches;
      return folder;
    };
  }
};

// The two styles have different values, so a test can tell which one reached a stage.
Supertonic3VoiceStyle voice(float ttl = 0.25f, float dp = 0.5f) {
  return {"test", std::vector<float>(50 * 256, ttl), {1, 50, 256}, std::vector<float>(128, dp), {1, 8, 16}};
}

// Ties the recorded stages, the folder and the store together for one test. The order of the
// members matters: the store is built from the loader and the fetcher, which point into stages and
// repo, so those two come first and are destroyed last.
struct Fixture {
  explicit Fixture(VE ve = VE::defaultChoice(), ComputeUnits units = ComputeUnits::All)
      : repo(ve),
        store(std::make_shared<Supertonic3ModelStore>(std::nullopt, units, ve, stages.loader(), repo.fetcher())) {}

  // Loads the store if needed, then speaks the fixture's text with a new synthesizer and a new
  // generator. Two runs with the same seed therefore start from the same noise, and changes to
  // indexer or text made between runs take effect.
  Result<Supertonic3Synthesizer::Output> run(int steps = 8, float speed = 1.0f, uint64_t seed = 42,
                                             const Supertonic3VoiceStyle& style = voice()) {
    if (auto r = store->loadIfNeeded(); !r) return fail(r.error());
    Supertonic3Synthesizer synth{AppLogger("Supertonic3Synthesizer"), store, Supertonic3UnicodeProcessor{indexer}};
    Supertonic3Random random(seed);
    return synth.synthesize(text, "en", style, steps, speed, random);
  }

  Stages stages;
  Repository repo;
  std::shared_ptr<Supertonic3ModelStore> store;
  // One entry for each ASCII code, all mapped to id 5, so a test can single out a character by
  // changing its entry.
  std::vector<int64_t> indexer = std::vector<int64_t>(0x80, 5);
  // Becomes 21 scalars once the language tags are added.
  std::string text = "Hello world.";
};

}  // namespace

TEST(Supertonic3Random, UnseededDrawsTakeTwentyFourBitsOfTheSystemSource) {
  unsigned char counter = 0;
  // A source that hands out the bytes 1, 2, 3 and so on shows how many bytes each draw takes and
  // in what order.
  auto fed = Supertonic3Random::fromSystem([&](void* bytes, size_t count) {
    auto* out = static_cast<unsigned char*>(bytes);
    for (size_t i = 0; i < count; ++i) out[i] = ++counter;
  });
  // Three bytes of the source per draw, in order, the first the highest.
  EXPECT_EQ(fed.uniform(), static_cast<float>(0x010203) / 16777216.0f);
  // The second draw starts at byte 4, so nothing is thrown away between draws.
  EXPECT_EQ(fed.uniform(), static_cast<float>(0x040506) / 16777216.0f);
  // Bytes 7 to 14 follow directly. The expected value has the first byte lowest, which holds on a
  // little-endian machine.
  EXPECT_EQ(fed.next(), 0x0E0D0C0B0A090807ULL);  // eight bytes, as the machine stores them

  // The system's source has no state to copy: a copy does not repeat the original's noise.
  auto system = Supertonic3Random::fromSystem();
  auto copy = system;
  std::vector<float> a, b;
  for (int i = 0; i < 4; ++i) {
    a.push_back(system.uniform());
    b.push_back(copy.uniform());
  }
  // Four draws of 24 bits each could agree by chance only about once in 2^96 runs.
  EXPECT_NE(a, b);
  for (float u : a) {
    EXPECT_GE(u, 0.0f);
    EXPECT_LT(u, 1.0f);
  }
}

TEST(Supertonic3Random, SplitMixDrawsAndUniformScale) {
  Supertonic3Random a(0), b(0);
  // The first SplitMix64 output for seed 0.
  EXPECT_EQ(a.next(), 0xE220A8397B1DCDAFULL);
  // Brings b level with a, so the next comparison is between the second outputs of both.
  b.next();
  EXPECT_EQ(a.next(), b.next());
  Supertonic3Random c(7), d(7);
  const uint64_t bits = d.next();
  // The shift by 40 keeps the top 24 of 64 bits. A float holds 24 bits exactly, and dividing by
  // 2^24 keeps the result below 1; with more bits, rounding could reach 1.
  EXPECT_EQ(c.uniform(), static_cast<float>(bits >> 40) / 16777216.0f);
  for (int i = 0; i < 1000; ++i) {
    const float u = c.uniform();
    ASSERT_GE(u, 0.0f);
    ASSERT_LT(u, 1.0f);
  }
}

TEST(Supertonic3MultiArrays, MakeChecksCountsAndExtractWidens) {
  // Five values for a shape of 1 * 2 * 3 = 6 have to be refused with both counts in the message.
  auto bad = Supertonic3MultiArray::makeFloat32({1, 2, 3, 4, 5}, {1, 2, 3});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Supertonic3 makeFloat32 tensor shape mismatch: expected 6 (shape [1, 2, 3]), got 5");
  auto badInt = Supertonic3MultiArray::makeInt32({1}, {2});
  ASSERT_FALSE(badInt);
  EXPECT_EQ(badInt.error().message, "Supertonic3 makeInt32 tensor shape mismatch: expected 2 (shape [2]), got 1");
  // An empty shape is a scalar: the product of no dimensions is 1, so exactly one value fits and
  // none is an error.
  EXPECT_TRUE(Supertonic3MultiArray::makeFloat32({3.5f}, {}));
  EXPECT_FALSE(Supertonic3MultiArray::makeFloat32({}, {}));

  auto ints = Supertonic3MultiArray::makeInt32({-3, 7}, {1, 2});
  ASSERT_TRUE(ints);
  EXPECT_EQ(floats(*ints), (std::vector<float>{-3.0f, 7.0f}));
  // The three values are exact in half precision, so widening can be compared without a tolerance.
  auto half = MultiArray::make({3}, DataType::Float16).value();
  half.setValue(0, 0.5);
  half.setValue(1, -2.25);
  half.setValue(2, 1024);
  EXPECT_EQ(floats(half), (std::vector<float>{0.5f, -2.25f, 1024.0f}));
  auto doubles = MultiArray::make({2}, DataType::Float64).value();
  // Index 0 is left unset, so the expected 0 relies on a new array starting out zeroed.
  doubles.setValue(1, 0.125);
  EXPECT_EQ(floats(doubles), (std::vector<float>{0.0f, 0.125f}));
}

TEST(Supertonic3Noise, BoxMullerDrawOrderMaskAndZeroedTail) {
  const auto config = Supertonic3Config::defaults();
  EXPECT_EQ(Supertonic3Synthesizer::latentFrames(1.0f, config).value(), 15);  // 44100 / 3072 rounded up
  EXPECT_EQ(Supertonic3Synthesizer::latentFrames(0.0f, config).value(), 0);
  // A duration that is not finite has no frame count and must give an error, not an undefined
  // conversion to an integer.
  EXPECT_FALSE(Supertonic3Synthesizer::latentFrames(std::numeric_limits<float>::quiet_NaN(), config));
  EXPECT_FALSE(Supertonic3Synthesizer::latentFrames(std::numeric_limits<float>::infinity(), config));

  // Two generators with one seed: the first feeds the function, the second replays its draws one
  // by one.
  Supertonic3Random random(11), replay(11);
  // Two durations in one batch share the length of the longer, 15 frames, so the half-second row
  // ends in masked frames.
  auto latent = Supertonic3Synthesizer::sampleNoisyLatent({1.0f, 0.5f}, config, random);
  ASSERT_TRUE(latent) << latent.error().message;
  EXPECT_EQ(latent->batch, 2);
  EXPECT_EQ(latent->channels, 144);
  EXPECT_EQ(latent->length, 15);
  const int64_t shortLen = 8;  // 22050 / 3072 rounded up
  // Every value is drawn (u1 first, then u2), the masked tail overwritten afterwards.
  for (int64_t b = 0; b < 2; ++b)
    for (int64_t c = 0; c < 144; ++c)
      for (int64_t f = 0; f < 15; ++f) {
        // The floor keeps the logarithm away from zero. It also bounds the noise: sqrt(-2 ln
        // 0.0001) is about 4.29.
        const float u1 = std::max(replay.uniform(), 0.0001f);
        const float u2 = replay.uniform();
        const float value = std::cos(2.0f * std::numbers::pi_v<float> * u2) * std::sqrt(-2.0f * std::log(u1));
        const bool speech = b == 0 || f < shortLen;
        // Compared exactly, so the draws must come in the order batch, channel, frame. If the
        // masked frames skipped their draws, the later channels of the short row would no longer
        // match.
        ASSERT_EQ(latent->noise[static_cast<size_t>((b * 144 + c) * 15 + f)], speech ? value : 0.0f) << b << c << f;
      }
  for (int64_t f = 0; f < 15; ++f) {
    EXPECT_EQ(latent->mask[static_cast<size_t>(f)], 1.0f);
    // The mask has one row of 15 per batch entry, so the second row starts at index 15.
    EXPECT_EQ(latent->mask[static_cast<size_t>(15 + f)], f < shortLen ? 1.0f : 0.0f);
  }
}

TEST(Supertonic3Pipeline, BucketedLatentIsPaddedMaskedAndCutBack) {
  Fixture fx;
  auto out = fx.run(8, 1.0f, 42);
  ASSERT_TRUE(out) << out.error().message;
  // One prediction per step, all on the 128 bucket, the smallest one that holds 15 frames.
  ASSERT_EQ(fx.stages.ve.size(), 8u);
  for (int s = 0; s < 8; ++s) {
    const auto& in = fx.stages.ve[static_cast<size_t>(s)];
    EXPECT_EQ(in.at("noisy_latent").multiArray()->shape(), (Shape{1, 144, 128}));
    // Steps count from zero, 0 to 7, while the total stays at 8.
    EXPECT_EQ(in.at("current_step").multiArray()->value(0), s);
    EXPECT_EQ(in.at("total_step").multiArray()->value(0), 8);
    EXPECT_EQ(floats(*in.at("text_emb").multiArray()), std::vector<float>(256 * 128, 7.0f));
    EXPECT_EQ(floats(*in.at("style_ttl").multiArray()), std::vector<float>(50 * 256, 0.25f));
    const auto mask = floats(*in.at("latent_mask").multiArray());
    ASSERT_EQ(mask.size(), 128u);
    // The mask has to mark the padding as well: 15 ones, then 113 zeros up to the bucket's length.
    for (int t = 0; t < 128; ++t) ASSERT_EQ(mask[static_cast<size_t>(t)], t < 15 ? 1.0f : 0.0f) << t;
  }
  // The vocoder sees the 15 speech frames: noise plus 1 + 2 + ... + 8.
  ASSERT_EQ(fx.stages.voc.size(), 1u);
  const MultiArray& latent = *fx.stages.voc[0].at("latent").multiArray();
  EXPECT_EQ(latent.shape(), (Shape{1, 144, 15}));
  Supertonic3Random random(42);
  auto noise = Supertonic3Synthesizer::sampleNoisyLatent({1.0f}, Supertonic3Config::defaults(), random).value();
  const auto got = floats(latent);
  // Padded rows are 128 values apart and the cut rows 15, so the latent has to be cut back channel
  // by channel. Taking just the first 144 * 15 values of the padded array would mix padding into
  // the speech, and this comparison would fail.
  for (size_t i = 0; i < got.size(); ++i) ASSERT_FLOAT_EQ(got[i], noise.noise[i] + 36.0f) << i;
  // 15 frames of 3072 samples cut to the predicted second.
  EXPECT_EQ(out->samples.size(), 44100u);
  EXPECT_EQ(out->duration, 1.0f);
  // The samples count upwards from 0, so 44,099 at the end shows that the tail was cut and not the
  // beginning.
  EXPECT_EQ(out->samples.back(), 44099.0f);
}

TEST(Supertonic3Pipeline, TextAndStyleInputsReachTheStages) {
  Fixture fx;
  fx.indexer['H'] = int64_t{1} << 40;  // clamped into 32 bits
  fx.indexer['<'] = -(int64_t{1} << 40);
  ASSERT_TRUE(fx.run(1));
  ASSERT_EQ(fx.stages.dp.size(), 1u);
  const MultiArray& ids = *fx.stages.dp[0].at("text_ids").multiArray();
  EXPECT_EQ(ids.dataType(), DataType::Int32);
  EXPECT_EQ(ids.shape(), (Shape{1, 128}));
  EXPECT_EQ(ids.value(0), std::numeric_limits<int32_t>::min());  // "<"
  // The tag "<en>" fills positions 0 to 3, so the text itself starts at 4.
  EXPECT_EQ(ids.value(4), std::numeric_limits<int32_t>::max());  // "H"
  EXPECT_EQ(ids.value(5), 5);
  EXPECT_EQ(ids.value(21), 0);  // "<en>Hello world.</en>" is 21 scalars
  const auto mask = floats(*fx.stages.dp[0].at("text_mask").multiArray());
  EXPECT_EQ(fx.stages.dp[0].at("text_mask").multiArray()->shape(), (Shape{1, 1, 128}));
  // Position 20 is the last of the 21 tokens and position 21 the first padding, so the mask has to
  // change between them.
  EXPECT_EQ(mask[20], 1.0f);
  EXPECT_EQ(mask[21], 0.0f);
  // The value 0.5 belongs to the duration style; 0.25 here would mean that the two styles were
  // swapped.
  EXPECT_EQ(floats(*fx.stages.dp[0].at("style_dp").multiArray()), std::vector<float>(128, 0.5f));
  EXPECT_EQ(fx.stages.te[0].at("style_ttl").multiArray()->shape(), (Shape{1, 50, 256}));
}

TEST(Supertonic3Pipeline, SpeedScalesDurationsWithFloors) {
  struct Case {
    float predicted, speed, duration;
    int64_t frames;
  };
  // Worked through, the frames are 22,050 / 3072 = 7.2, rounded up to 8; 0.01 / 0.05 = 0.2 s, or
  // 8820 samples in 3 frames; and 0.05 s, or 2205 samples in 1 frame.
  const std::vector<Case> cases = {
      {1.0f, 2.0f, 0.5f, 8},     // halves
      {0.01f, 0.0f, 0.2f, 3},    // speed floored at 0.05
      {0.01f, -3.0f, 0.2f, 3},   // negative speeds too
      {0.001f, 1.0f, 0.05f, 1},  // no duration below 0.05 s
  };
  for (const auto& c : cases) {
    Fixture fx;
    fx.stages.durationSeconds = c.predicted;
    // Zero steps are enough here, since the duration is settled before any denoising.
    auto out = fx.run(0, c.speed);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_FLOAT_EQ(out->duration, c.duration) << c.speed;
    EXPECT_EQ(fx.stages.voc[0].at("latent").multiArray()->shape()[2], c.frames) << c.speed;
  }
}

TEST(Supertonic3Pipeline, ZeroStepsHandTheMaskedNoiseToTheVocoder) {
  Fixture fx(VE::dynamic(Q::int8));
  auto out = fx.run(0, 1.0f, 5);
  ASSERT_TRUE(out) << out.error().message;
  // With no steps the estimator is not run at all, so the vocoder gets exactly the sampled noise.
  EXPECT_TRUE(fx.stages.ve.empty());
  Supertonic3Random random(5);
  auto noise = Supertonic3Synthesizer::sampleNoisyLatent({1.0f}, Supertonic3Config::defaults(), random).value();
  EXPECT_EQ(floats(*fx.stages.voc[0].at("latent").multiArray()), noise.noise);
}

TEST(Supertonic3Pipeline, DynamicVariantWorksAtTheLatentLength) {
  Fixture fx(VE::dynamic(Q::int4));
  ASSERT_TRUE(fx.run(2));
  ASSERT_EQ(fx.stages.ve.size(), 2u);
  // The dynamic variant takes the 15 frames as they are, with no padding to a bucket.
  EXPECT_EQ(fx.stages.ve[0].at("noisy_latent").multiArray()->shape(), (Shape{1, 144, 15}));
  EXPECT_EQ(fx.stages.ve[1].at("latent_mask").multiArray()->shape(), (Shape{1, 1, 15}));
}

TEST(Supertonic3Pipeline, OtherOutputFormsOfTheVectorEstimatorAreConformed) {
  for (auto form : {Stages::LatentForm::flat, Stages::LatentForm::float16}) {
    Fixture fx(VE::dynamic(Q::int8));
    fx.stages.latentForm = form;
    // Two steps are needed: the input of the second shows what the pipeline made of the first
    // step's output.
    auto out = fx.run(2, 1.0f, 9);
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_EQ(fx.stages.ve.size(), 2u);
    EXPECT_EQ(fx.stages.ve[1].at("noisy_latent").multiArray()->shape(), (Shape{1, 144, 15}));
    EXPECT_EQ(fx.stages.ve[1].at("noisy_latent").multiArray()->dataType(), DataType::Float32);
  }
  Fixture fx(VE::dynamic(Q::int8));
  fx.stages.latentForm = Stages::LatentForm::wrongCount;
  auto out = fx.run(2);
  // The count is checked against 144 * 15 = 2160, so an answer of 2159 values is refused, not
  // reshaped.
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message,
            "Supertonic3 vector_estimator tensor shape mismatch: expected [1, 144, 15], got count=2159");
}

TEST(Supertonic3Pipeline, VocoderOutputIsCutToThePredictedLengthOnly) {
  Fixture shorter;
  shorter.stages.wavSamples = 1000;
  auto a = shorter.run(1);
  ASSERT_TRUE(a);
  // The prediction is 44,100 samples but the vocoder gave 1000. The result stays at 1000 and is
  // not filled up with silence.
  EXPECT_EQ(a->samples.size(), 1000u);
  Fixture longer;
  longer.stages.durationSeconds = 0.5f;
  longer.stages.wavSamples = 100000;
  auto b = longer.run(1);
  ASSERT_TRUE(b);
  // Half a second is 22,050 samples, so the other 77,950 are dropped.
  EXPECT_EQ(b->samples.size(), 22050u);
}

TEST(Supertonic3Pipeline, TheSeedDecidesTheNoise) {
  Fixture a, b, c;
  // Zero steps bring the noise to the vocoder unchanged, which makes its input a direct view of
  // what the seed produced.
  auto x = a.run(0, 1.0f, 3), y = b.run(0, 1.0f, 3), z = c.run(0, 1.0f, 4);
  ASSERT_TRUE(x && y && z);
  EXPECT_EQ(floats(*a.stages.voc[0].at("latent").multiArray()), floats(*b.stages.voc[0].at("latent").multiArray()));
  EXPECT_NE(floats(*a.stages.voc[0].at("latent").multiArray()), floats(*c.stages.voc[0].at("latent").multiArray()));
}

TEST(Supertonic3Pipeline, StageFailuresNameTheStage) {
  // Each message carries the stage's full name and the output it lacks, so a failure can be traced
  // to one model.
  for (const auto& [stage, message] : std::vector<std::pair<std::string, std::string>>{
           {"dp", "Supertonic3 duration_predictor inference failed: missing 'duration' output"},
           {"te", "Supertonic3 text_encoder inference failed: missing 'text_emb' output"},
           {"ve", "Supertonic3 vector_estimator inference failed: missing 'denoised_latent' output"},
           {"voc", "Supertonic3 vocoder inference failed: missing 'wav' output"}}) {
    Fixture fx;
    fx.stages.broken = stage;
    fx.stages.dropOutput = true;
    auto out = fx.run(1);
    ASSERT_FALSE(out) << stage;
    EXPECT_EQ(out.error().message, message);
    EXPECT_TRUE(out.error().is(Supertonic3Error::InferenceFailed));
  }
  Fixture fx;
  // A duration that is not a number has to stop the run before any audio is made, and it counts as
  // a failed inference, not as a bad argument.
  fx.stages.durationSeconds = std::numeric_limits<float>::quiet_NaN();
  auto nan = fx.run(1);
  ASSERT_FALSE(nan);
  EXPECT_TRUE(nan.error().is(Supertonic3Error::InferenceFailed)) << nan.error().message;
  EXPECT_TRUE(fx.stages.voc.empty());
}

TEST(Supertonic3Pipeline, AnUnloadMeanwhileFailsTheNextModelFetch) {
  // Unloaded while the duration predictor runs: the text encoder is gone.
  Fixture early;
  // The hook runs inside the duration prediction, so the unload comes between two model fetches of
  // the same run.
  early.stages.during = [&](const std::string& stage) {
    if (stage == "dp") early.store->unload();
  };
  auto a = early.run(2);
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().is(Supertonic3Error::NotInitialized));
  EXPECT_TRUE(early.stages.te.empty());

  // Unloaded during the first denoising step: the vector estimator in hand finishes its steps,
  // the vocoder is gone.
  Fixture late(VE::dynamic(Q::int8));
  late.stages.during = [&](const std::string& stage) {
    if (stage == "ve") late.store->unload();
  };
  auto b = late.run(3);
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().is(Supertonic3Error::NotInitialized));
  // The estimator is fetched once for the whole loop, so all three steps run although the store
  // was emptied during the first.
  EXPECT_EQ(late.stages.ve.size(), 3u);
  EXPECT_TRUE(late.stages.voc.empty());
}

TEST(Supertonic3Pipeline, BadArgumentsFailBeforeAnyModelRuns) {
  Fixture fx;
  auto style = voice();
  // Leaves 127 values for a shape that needs 128.
  style.dpValues.pop_back();
  auto out = fx.run(1, 1.0f, 1, style);
  ASSERT_FALSE(out);
  // The message holds both the check that failed and, in brackets, the error beneath it.
  EXPECT_EQ(out.error().message,
            "Supertonic3 tensor tensor shape mismatch: expected [1, 8, 16], got len=127 (Supertonic3 makeFloat32 "
            "tensor shape mismatch: expected 128 (shape [1, 8, 16]), got 127)");
  auto negative = fx.run(-1);
  ASSERT_FALSE(negative);
  EXPECT_TRUE(negative.error().is(Supertonic3Error::InvalidArgument));
  // Built by hand because run() passes "en" in every case.
  Supertonic3Synthesizer synth{AppLogger("t"), fx.store, Supertonic3UnicodeProcessor{fx.indexer}};
  Supertonic3Random random(1);
  auto lang = synth.synthesize("x", "zh", voice(), 1, 1.0f, random);
  ASSERT_FALSE(lang);
  EXPECT_TRUE(lang.error().is(Supertonic3Error::UnsupportedLanguage));
  // Covers all three refusals above: the duration predictor is the first stage, so an empty record
  // means that nothing ran.
  EXPECT_TRUE(fx.stages.dp.empty());
}

TEST(Supertonic3Store, BucketsAreChosenByLengthAndLoadedOnce) {
  Fixture fx(VE::bucketed(Q::int8));
  ASSERT_TRUE(fx.store->loadIfNeeded());
  // The smallest bucket that holds the length is chosen, bounds included: 128 still fits the first
  // bucket, while 129 moves on to 256.
  for (const auto& [length, bucket] :
       std::vector<std::pair<int64_t, int64_t>>{{1, 128}, {40, 128}, {100, 128}, {128, 128}, {129, 256}, {512, 512}}) {
    auto choice = fx.store->vectorEstimator(length);
    ASSERT_TRUE(choice) << length;
    EXPECT_EQ(choice->paddedLength, bucket) << length;
  }
  int loaded128 = 0;
  // Four of the lengths share the 128 bucket, yet it may be loaded once; the comparison adds 1 for
  // each matching load.
  for (const auto& [file, units] : fx.stages.loads) loaded128 += file == "VectorEstimator_L128_int8.mlmodelc";
  EXPECT_EQ(loaded128, 1);
  // One frame above the largest bucket is an error, since cutting the latent would lose speech.
  auto over = fx.store->vectorEstimator(513);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message,
            "Supertonic3 vector_estimator inference failed: latent length 513 exceeds largest bucket 512; use a "
            "dynamic VectorEstimator");

  Fixture dyn(VE::dynamic(Q::int6));
  ASSERT_TRUE(dyn.store->loadIfNeeded());
  // A dynamic estimator reports the length itself, also above 512, because it has no buckets to
  // exceed.
  EXPECT_EQ(dyn.store->vectorEstimator(700).value().paddedLength, 700);
}

TEST(Supertonic3Store, ComputeUnitsPerModelAndVariant) {
  struct Case {
    VE ve;
    ComputeUnits units;
    ComputeUnits vectorEstimator;
  };
  // Just ComputeUnits::All is replaced for the vector estimator: by the accelerator for the int4
  // buckets and by the GPU for the dynamic int8 variant. A narrower choice of the caller is kept.
  const std::vector<Case> cases = {
      {VE::bucketed(Q::int4), ComputeUnits::All, ComputeUnits::CpuAndAccelerator},
      {VE::bucketed(Q::int4), ComputeUnits::CpuOnly, ComputeUnits::CpuOnly},
      {VE::dynamic(Q::int8), ComputeUnits::All, ComputeUnits::CpuAndGpu},
      {VE::dynamic(Q::int8), ComputeUnits::CpuOnly, ComputeUnits::CpuOnly},
      {VE::fp16Dynamic(), ComputeUnits::CpuAndAccelerator, ComputeUnits::CpuAndAccelerator},
  };
  for (const auto& c : cases) {
    Fixture fx(c.ve, c.units);
    ASSERT_TRUE(fx.store->loadIfNeeded());
    // Asks for an estimator explicitly, because a bucket is not loaded until a length needs it.
    ASSERT_TRUE(fx.store->vectorEstimator(10));
    ASSERT_EQ(fx.stages.loads.size(), 4u);
    // The three shared stages load first, in this order, with the caller's units.
    EXPECT_EQ(fx.stages.loads[0], std::pair(std::string(names::textEncoderFile), c.units));
    EXPECT_EQ(fx.stages.loads[1], std::pair(std::string(names::durationPredictorFile), c.units));
    EXPECT_EQ(fx.stages.loads[2], std::pair(std::string(names::vocoderFile), c.units));
    EXPECT_EQ(fx.stages.loads[3].second, c.vectorEstimator);
  }
}

TEST(Supertonic3Store, LoadsOnceUnloadsModelsAndKeepsTheFolder) {
  Fixture fx(VE::dynamic(Q::int8));
  ASSERT_TRUE(fx.store->loadIfNeeded());
  ASSERT_TRUE(fx.store->loadIfNeeded());
  EXPECT_EQ(fx.repo.fetches, 1);
  // Three shared stages and the dynamic estimator. No length was asked for here, so loadIfNeeded()
  // loads the dynamic variant itself, and the second call added nothing.
  EXPECT_EQ(fx.stages.loads.size(), 4u);
  fx.store->unload();
  auto te = fx.store->textEncoder();
  ASSERT_FALSE(te);
  EXPECT_TRUE(te.error().is(Supertonic3Error::NotInitialized));
  EXPECT_FALSE(fx.store->vectorEstimator(3));
  // The folder outlives the models, so paths can still be asked for after unload().
  EXPECT_EQ(fx.store->repoDir().value(), fx.repo.folder);
  EXPECT_EQ(fx.store->unicodeIndexerURL().value(), fx.repo.folder / "unicode_indexer.json");
  // An unloaded store can be loaded again and then gives out models as before.
  ASSERT_TRUE(fx.store->loadIfNeeded());
  EXPECT_TRUE(fx.store->textEncoder());

  // Nothing was loaded here, so there is no folder to report, unlike after an unload().
  Supertonic3ModelStore fresh(std::nullopt, ComputeUnits::All, VE::defaultChoice());
  EXPECT_TRUE(fresh.repoDir().error().is(Supertonic3Error::NotInitialized));
  EXPECT_TRUE(fresh.vectorEstimator(5).error().is(Supertonic3Error::NotInitialized));
}

TEST(Supertonic3Store, MissingAndBrokenModelsAreNamed) {
  {
    Fixture fx(VE::bucketed(Q::int8));
    // Length 300 is above 256, so it needs the 512 bucket. loadIfNeeded() still succeeds without
    // that bundle, and the loss shows when the bucket is requested.
    fs::remove_all(fx.repo.folder / "VectorEstimatorVariants/VectorEstimator_L512_int8.mlmodelc");
    ASSERT_TRUE(fx.store->loadIfNeeded());
    auto r = fx.store->vectorEstimator(300);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "Supertonic3 model file not found: VectorEstimatorVariants/VectorEstimator_L512_int8.mlmodelc");
  }
  {
    Fixture fx;
    // A shared stage is needed for any text, so its absence fails loadIfNeeded() itself.
    fs::remove_all(fx.repo.folder / "Vocoder.mlmodelc");
    auto r = fx.store->loadIfNeeded();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Supertonic3 model file not found: Vocoder.mlmodelc");
  }
  {
    Fixture fx;
    fs::rename(fx.repo.folder / "TextEncoder.mlmodelc", fx.repo.folder / "Other.mlmodelc");
    fs::create_directories(fx.repo.folder / "TextEncoder.mlmodelc");
    // The folder exists, so the check for missing files passes and the loader's own failure
    // decides. Its reason goes in brackets after the bundle's name, and the text encoder is named
    // because it loads first.
    auto failing = std::make_shared<Supertonic3ModelStore>(
        std::nullopt, ComputeUnits::All, VE::defaultChoice(),
        [](const fs::path&, const ModelConfiguration&) -> Result<std::shared_ptr<const Model>> {
          return fail(Error::of(ModelError::LoadFailed, "bad program"));
        },
        fx.repo.fetcher());
    auto r = failing->loadIfNeeded();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Supertonic3 model appears corrupted: TextEncoder.mlmodelc (bad program)");
  }
}

TEST(Supertonic3Store, ConfigurationComesFromTtsJsonWhenItDecodes) {
  std::vector<std::string> warnings;
  // The sink is shared by the whole process and writes into a local vector, so it has to be
  // removed before this test returns.
  AppLogger::installSink([&](const AppLogger::Record& r) {
    if (r.level == AppLogger::Level::Warning) warnings.emplace_back(r.message);
  });
  {
    Fixture fx;
    ASSERT_TRUE(fx.store->loadIfNeeded());
    // A missing tts.json quietly gives the defaults; the single warning counted at the end does
    // not come from here.
    EXPECT_EQ(fx.store->config(), Supertonic3Config::defaults());
  }
  {
    Fixture fx;
    supertonic3_test::writeText(fx.repo.folder / "tts.json", R"({"ae": {"sample_rate": 24000}})");
    ASSERT_TRUE(fx.store->loadIfNeeded());
    // An incomplete file is dropped as a whole: the 24000 it does contain is not mixed into the
    // defaults.
    EXPECT_EQ(fx.store->config(), Supertonic3Config::defaults());
  }
  {
    Fixture fx;
    // The values fit the stages: 6 * 24 = 144 channels as before, but 256 * 6 = 1536 samples per
    // frame.
    supertonic3_test::writeText(
        fx.repo.folder / "tts.json",
        R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})");
    ASSERT_TRUE(fx.store->loadIfNeeded());
    EXPECT_EQ(fx.store->config().ae.sampleRate, 24000);
    // The pipeline follows it: 1 s at 24 kHz is 16 frames of 1536 samples, cut to 24000.
    auto out = fx.run(0);
    ASSERT_TRUE(out);
    // 24,000 / 1536 is 15.6, rounded up to 16 frames. With the default configuration it would be
    // 15.
    EXPECT_EQ(fx.stages.voc[0].at("latent").multiArray()->shape()[2], 16);
    EXPECT_EQ(out->samples.size(), 24000u);
  }
  // Taken out before the assertions, which could leave the test early with the sink still pointing
  // at the vector.
  AppLogger::installSink({});
  // Exactly one of the three stores warns, the one whose file did not decode.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("Failed to decode tts.json (", 0), 0u) << warnings[0];
  EXPECT_TRUE(warnings[0].ends_with("); using compile-time defaults")) << warnings[0];
}
