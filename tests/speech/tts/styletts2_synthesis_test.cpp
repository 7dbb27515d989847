// The StyleTTS2 pipeline through stand-in stages whose outputs are known: padding and masks,
// buckets, noise order, style mixing, durations, alignment, the one-frame shift, output roles
// and the tail trim.
#include <gtest/gtest.h>

#include "speech/models/model_hub.h"
#include "speech/tts/styletts2/styletts2_constants.h"
#include "speech/tts/styletts2/styletts2_glue.h"
#include "speech/tts/styletts2/styletts2_synthesizer.h"
#include "styletts2_fixtures.h"
#include "styletts2_stage_models.h"
#include "support/temp_dir.h"

namespace sonvexa::tts {
namespace {

using namespace styletts2_test;
using V = std::vector<float>;
namespace N = models::ModelNames::StyleTTS2;

// The full repository is written once per test, and make() may then be called repeatedly on it.
// Offline mode is set first, before a store can load.
class StyleTTS2Synthesis : public ::testing::Test {
 protected:
  StyleTTS2Synthesis() {
    models::ModelHub::setOfflineMode(true);
    writeRepository(dir.path());
  }
  ~StyleTTS2Synthesis() override { models::ModelHub::setOfflineMode(false); }

  // Every call starts a new log, so `calls` describes only the latest synthesizer; an earlier one
  // keeps its own log alive through its loader. EXPECT is used since the fatal ASSERT macros need
  // a function returning void.
  StyleTTS2Synthesizer make(StageOptions options = {}) {
    calls = std::make_shared<StageCalls>();
    auto store = std::make_shared<StyleTTS2ModelStore>(dir.path(), ComputeUnits::All, stageLoader(calls, options));
    EXPECT_TRUE(store->loadIfNeeded());
    return StyleTTS2Synthesizer(store);
  }
  // A reference mel whose first value is `first`.
  static V mel(int frames, float first = 0.5f) {
    V m(static_cast<size_t>(80 * frames), 0.0f);
    m[0] = first;
    return m;
  }

  dorvu::test::TempDir dir;
  std::shared_ptr<StageCalls> calls;
};

TEST_F(StyleTTS2Synthesis, ASentenceEndToEnd) {
  auto synth = make();
  Logs logs;
  // Frames per token are (id mod 3) + 1: 1, 3, 2.
  auto wave = synth.synthesize({0, 5, 7}, mel(4), 4, 0.25f, 0.75f, 9);
  ASSERT_TRUE(wave) << wave.error().message;
  // Six frames of 300 samples make 1800; trimming 50 from the tail leaves 1750.
  ASSERT_EQ(wave->size(), 6u * 300 - 50);
  EXPECT_EQ(logs.find("StyleTTS2Synthesizer", "StyleTTS2 alignment: 3 tokens \u2192 6 frames").size(), 1u);
  // The decoder saw each token's column for each of its frames, delayed one frame, plus ref[0].
  const V refS = [] {
    V s(256);
    for (int i = 0; i < 256; ++i) s[i] = 0.5f + i;
    return s;
  }();
  // The first weight belongs to the sampled style, which is twice the reference: 0.25 * 1.0 + 0.75
  // * 0.5 = 0.625.
  const float ref0 = 0.25f * (2 * refS[0]) + 0.75f * refS[0];
  // Plain alignment would give 0, 5, 5, 5, 7, 7. The delay repeats the first frame and drops the
  // last, so the two-frame token 7 keeps only one.
  const std::vector<float> perFrame = {0, 0, 5, 5, 5, 7};
  for (size_t k = 0; k < wave->size(); ++k) ASSERT_FLOAT_EQ((*wave)[k], perFrame[k / 300] + ref0) << k;

  // Stage order and every host-built input.
  EXPECT_EQ(calls->order,
            (std::vector<std::string>{std::string(N::textEncoderFile), std::string(N::bertFile),
                                      std::string(N::refEncoderFile), std::string(N::fusedDiffusionSamplerFile),
                                      std::string(N::durationPredictorFile), std::string(N::fusedF0nHarSourceFile),
                                      std::string(N::decoderPreFile), std::string(N::decoderUpsampleFile)}));
  const std::string te(N::textEncoderFile), bert(N::bertFile), sampler(N::fusedDiffusionSamplerFile),
      dur(N::durationPredictorFile), f0(N::fusedF0nHarSourceFile), pre(N::decoderPreFile), up(N::decoderUpsampleFile);
  EXPECT_EQ(calls->values(te, "tokens"), (V{0, 5, 7}));
  EXPECT_EQ(calls->values(te, "input_lengths"), V{3});
  // Real tokens are zeros in this mask, the reverse of BERT's attention mask, where they are ones.
  EXPECT_EQ(calls->values(te, "text_mask"), (V{0, 0, 0}));
  // The default axis has 57 positions. The first real id is 0, the same as the padding, so only
  // the mask tells them apart.
  V tokens(57, 0), mask(57, 0);
  tokens[1] = 5;
  tokens[2] = 7;
  mask[0] = mask[1] = mask[2] = 1;
  EXPECT_EQ(calls->values(bert, "tokens"), tokens);
  EXPECT_EQ(calls->values(bert, "attention_mask"), mask);
  EXPECT_EQ(calls->shape(std::string(N::refEncoderFile), "mel"), (Shape{1, 1, 80, 4}));

  StyleTTS2NoiseSource noise(9);
  // Declarators are evaluated left to right, so the 256 initial values are drawn before the 1024
  // (4 x 256) auxiliary ones. Both come from one sequence, so a host that drew them in the other
  // order would fail both comparisons.
  const V init = noise.nextGaussianArray(256), aux = noise.nextGaussianArray(1024);
  EXPECT_EQ(calls->values(sampler, "noise_init"), init);
  EXPECT_EQ(calls->values(sampler, "noises_aux"), aux);
  EXPECT_EQ(calls->shape(sampler, "embedding"), (Shape{1, 57, 2}));
  // The sampler is given the reference style itself; blending happens only after it has answered.
  EXPECT_EQ(calls->values(sampler, "features"), refS);

  // d_en cropped to the real tokens per channel; the prosody half of the blended style.
  EXPECT_EQ(calls->values(dur, "d_en"), (V{0, 5, 7, 100, 105, 107, 200, 205, 207}));
  EXPECT_EQ(calls->shape(dur, "d_en"), (Shape{1, 3, 3}));
  const auto s128 = calls->values(dur, "s");
  // The second weight governs indices 128 to 255: with a reference of 128.5 the blend is 1.75 *
  // 128.5 = 224.875.
  EXPECT_FLOAT_EQ(s128[0], 0.75f * 2 * refS[128] + 0.25f * refS[128]);
  EXPECT_EQ(calls->values(f0, "s"), s128);

  // en: d ([n, 2] = (id, s[0])) transposed, aligned and shifted.
  const float s0 = s128[0];
  EXPECT_EQ(calls->values(f0, "en"), (V{0, 0, 5, 5, 5, 7, s0, s0, s0, s0, s0, s0}));
  // The text encoder's rows follow the same alignment and delay as `en`, so the negated row ends
  // in a single -7.
  EXPECT_EQ(calls->values(pre, "asr"), (V{0, 0, 5, 5, 5, 7, 0, 0, -5, -5, -5, -7}));
  EXPECT_EQ(calls->values(pre, "f0_pred"), (V{0, 0, 5, 5, 5, 7}));
  EXPECT_EQ(calls->values(pre, "n_pred"), V(6, s0));
  EXPECT_FLOAT_EQ(calls->values(pre, "ref")[0], ref0);
  // Two columns per frame: 12 for six frames, of which the har_source below takes ten values each.
  EXPECT_EQ(calls->shape(up, "x_pre"), (Shape{1, 512, 12}));
  EXPECT_EQ(calls->values(up, "har_source"), V(60, s0));
  EXPECT_EQ(calls->shape(up, "har_source"), (Shape{1, 1, 60}));
}

TEST_F(StyleTTS2Synthesis, TokenAxisAndBuckets) {
  struct Case {
    int n;
    int T;
    std::string bert;
  };
  for (const auto& c : std::vector<Case>{{1, 57, std::string(N::bertFile)},
                                         {57, 57, std::string(N::bertFile)},
                                         {58, 64, std::string(N::bertT64File)},
                                         {64, 64, std::string(N::bertT64File)},
                                         {65, 128, std::string(N::bertT128File)},
                                         {256, 256, std::string(N::bertT256File)}}) {
    // A new synthesizer per case empties the log, so finding the expected bundle in it proves that
    // this very case used it.
    auto synth = make();
    // Id 3 lasts (3 mod 3) + 1 = 1 frame, which makes the audio length a direct count of tokens: n
    // = 1 gives 250 samples.
    std::vector<int32_t> ids(static_cast<size_t>(c.n), 3);
    auto wave = synth.synthesize(ids, mel(1), 1, 0.3f, 0.7f, 1);
    ASSERT_TRUE(wave) << c.n << ": " << wave.error().message;
    EXPECT_EQ(wave->size(), static_cast<size_t>(c.n) * 300 - 50) << c.n;  // one frame each
    ASSERT_EQ(calls->inputs.count(c.bert), 1u) << c.n;
    EXPECT_EQ(calls->shape(c.bert, "tokens"), (Shape{1, c.T})) << c.n;
    const auto mask = calls->values(c.bert, "attention_mask");
    // The mask must hold exactly n ones on the padded axis, and the last real token must be among
    // them.
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 1.0f), c.n);
    EXPECT_EQ(mask[static_cast<size_t>(c.n) - 1], 1.0f);
  }
  auto synth = make();
  auto tooLong = synth.synthesize(std::vector<int32_t>(257, 3), mel(1), 1, 0.3f, 0.7f, 1);
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().message, "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
  // The bucket is settled before any prediction, so an overlong input does not even reach the text
  // encoder.
  EXPECT_TRUE(calls->order.empty());
}

TEST_F(StyleTTS2Synthesis, SeedsAndStyleWeights) {
  auto synth = make();
  ASSERT_TRUE(synth.synthesize({1, 2}, mel(2), 2, 0.3f, 0.7f, 0));
  ASSERT_TRUE(synth.synthesize({1, 2}, mel(2), 2, 0.3f, 0.7f, 0xDEADBEEFCAFEBABEULL));
  ASSERT_TRUE(synth.synthesize({1, 2}, mel(2), 2, 0.3f, 0.7f, 0));
  const std::string sampler(N::fusedDiffusionSamplerFile);
  // Calls 0 and 1 used seed 0 and the explicit constant; equal noise shows that the two seeds
  // start the same sequence.
  EXPECT_EQ(calls->values(sampler, "noise_init", 0), calls->values(sampler, "noise_init", 1));
  EXPECT_EQ(calls->values(sampler, "noises_aux", 0), calls->values(sampler, "noises_aux", 2));
  // Calls 0 and 2 had identical arguments, so every input of every stage must repeat, which also
  // shows that no state carries over between calls.
  for (const auto& [stage, records] : calls->inputs) {
    ASSERT_EQ(records.size(), 3u);
    for (const auto& [name, value] : records[0])
      EXPECT_EQ(calls->values(stage, name, 0), calls->values(stage, name, 2)) << stage << " " << name;
  }

  // alpha = beta = 0: the conditioned stages see only the reference style; 1: only the sample.
  const std::string dur(N::durationPredictorFile), pre(N::decoderPreFile);
  auto ref = make();
  ASSERT_TRUE(ref.synthesize({1, 2}, mel(2, 3.0f), 2, 0.0f, 0.0f, 5));
  V refS(256);
  for (int i = 0; i < 256; ++i) refS[i] = 3.0f + i;
  // The decoder takes the first 128 style values and the duration predictor the other 128.
  EXPECT_EQ(calls->values(pre, "ref"), V(refS.begin(), refS.begin() + 128));
  EXPECT_EQ(calls->values(dur, "s"), V(refS.begin() + 128, refS.end()));
  // Zero weights discard the sampled style, but the sampler still runs.
  EXPECT_EQ(calls->inputs.count(std::string(N::fusedDiffusionSamplerFile)), 1u);
  auto sampled = make();
  ASSERT_TRUE(sampled.synthesize({1, 2}, mel(2, 3.0f), 2, 1.0f, 1.0f, 5));
  EXPECT_EQ(calls->values(pre, "ref")[10], 2 * refS[10]);
  // Index 10 of the second half is 138 of the whole style: 2 * (3 + 138) = 282.
  EXPECT_EQ(calls->values(dur, "s")[10], 2 * refS[138]);
}

TEST_F(StyleTTS2Synthesis, TailTrim) {
  // Normally 50 samples go; at 51 one is left, and at 50 or fewer the result is empty rather than
  // an error or a wrapped-around size.
  for (const auto& [samples, kept] : std::vector<std::pair<int64_t, size_t>>{{7250, 7200}, {51, 1}, {50, 0}, {10, 0}}) {
    StageOptions options;
    // The fixed length overrides the 600 samples that the two frames of token 4 would yield, so
    // the trim is tested apart from durations.
    options.waveformSamples = samples;
    auto synth = make(options);
    auto wave = synth.synthesize({4}, mel(1), 1, 0.3f, 0.7f, 1);
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->size(), kept) << samples;
  }
}

TEST_F(StyleTTS2Synthesis, StageFailures) {
  struct Case {
    StageOptions options;
    std::vector<int32_t> ids;
    std::string message;
  };
  StageOptions three;
  three.bertThreeOutputs = true;
  StageOptions shortDEn;
  // With 60 tokens the axis is padded to 64. A d_en of length 60 covers all real tokens and is
  // still refused, because the check is against the axis, not the token count.
  shortDEn.dEnShape = Shape{1, 512, 60};
  StageOptions flatDEn;
  // Both sizes are right for the default axis, but the batch dimension is missing, so this case
  // tests the rank.
  flatDEn.dEnShape = Shape{512, 57};
  StageOptions failing;
  failing.failingStage = std::string(N::decoderPreFile);
  const std::vector<Case> cases = {
      {three, {1, 2}, "StyleTTS2 bert inference failed: expected 2 outputs, got 3"},
      {shortDEn, std::vector<int32_t>(60, 1),
       "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 64], got [1, 512, 60]"},
      {flatDEn, {1}, "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 57], got [512, 57]"},
      {failing, {1, 2}, "StyleTTS2 decoder_pre inference failed: "},
  };
  for (const auto& c : cases) {
    auto synth = make(c.options);
    auto wave = synth.synthesize(c.ids, mel(1), 1, 0.3f, 0.7f, 1);
    ASSERT_FALSE(wave) << c.message;
    // A prefix comparison, because the failing stage's own error text may follow.
    EXPECT_EQ(wave.error().message.rfind(c.message, 0), 0u) << wave.error().message;
  }
  // Inputs the stages cannot take are refused before any stage runs.
  auto synth = make();
  EXPECT_TRUE(synth.synthesize({}, mel(1), 1, 0.3f, 0.7f, 1).error().is(StyleTTS2Error::invalidTensorShape));
  // mel(2) holds 160 values while one frame is declared, which calls for 80.
  EXPECT_TRUE(synth.synthesize({1}, mel(2), 1, 0.3f, 0.7f, 1).error().is(StyleTTS2Error::invalidTensorShape));
  // Here length and frame count agree, both being zero, so the refusal concerns the empty
  // reference itself.
  EXPECT_TRUE(synth.synthesize({1}, {}, 0, 0.3f, 0.7f, 1).error().is(StyleTTS2Error::invalidTensorShape));
  EXPECT_TRUE(calls->order.empty());

  // A store that lost its models answers notInitialized.
  auto store = std::make_shared<StyleTTS2ModelStore>(dir.path(), ComputeUnits::All, stageLoader(calls));
  // loadIfNeeded is not called on this store, so its stages are absent; building the synthesizer
  // succeeds and the error appears on use.
  StyleTTS2Synthesizer unloaded(store);
  EXPECT_TRUE(unloaded.synthesize({1}, mel(1), 1, 0.3f, 0.7f, 1).error().is(StyleTTS2Error::notInitialized));
}

}  // namespace
}  // namespace sonvexa::tts

// The same pipeline through compiled bundles on the CPU runtime, loaded by the store's own
// loader: every token lasts two frames, so the audio length follows from the ids alone.
#include "styletts2_test_bundles.h"

namespace sonvexa::tts {
namespace {

// Unlike the tests above, no loader is injected and no calls are logged, so only the audio length
// is checked.
TEST(StyleTTS2CompiledStages, ASentenceThroughTheRuntime) {
  models::ModelHub::setOfflineMode(true);
  dorvu::test::TempDir dir;
  const auto folder = dir.path() / "styletts2";
  styletts2_test::writeCompiledStages(folder);
  // The manifest records the bundles as they lie on disk, so it comes after they are written and
  // before the store looks for them.
  ASSERT_TRUE(TtsRepository::recordManifest(folder));
  auto store = std::make_shared<StyleTTS2ModelStore>(dir.path(), ComputeUnits::CpuOnly);
  auto loaded = store->loadIfNeeded();
  ASSERT_TRUE(loaded) << loaded.error().message;
  StyleTTS2Synthesizer synth(store);
  // 80 values for each of the 12 frames passed to synthesize below; a different product would be
  // refused.
  std::vector<float> mel(80 * 12, 0.1f);
  // 9 tokens fit the default axis of 57, while 70 needs the 128 bucket, which the store loads
  // during synthesis.
  for (const int n : {9, 70}) {  // the default token axis and a bucket
    std::vector<int32_t> ids(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) ids[i] = i % 170;
    auto wave = synth.synthesize(ids, mel, 12, 0.3f, 0.7f, 3);
    ASSERT_TRUE(wave) << n << ": " << wave.error().message;
    // Two frames of 300 samples per token, less the trimmed 50: 5350 samples for 9 tokens and
    // 41950 for 70.
    EXPECT_EQ(wave->size(), static_cast<size_t>(n) * 2 * 300 - 50) << n;
  }
  models::ModelHub::setOfflineMode(false);
}

}  // namespace
}  // namespace sonvexa::tts
