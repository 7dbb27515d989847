// Output reading, the seeded generator, the cache hand-over and the flow and vocoder stage.
#include <gtest/gtest.h>

#include <cmath>

#include "chatterbox_fixtures.h"
#include "chatterbox_stage_models.h"
#include "speech/foundation/ml/float16.h"
#include "speech/tts/chatterbox/chatterbox_audio_stage.h"
#include "speech/tts/chatterbox/chatterbox_constants.h"
#include "speech/tts/chatterbox/chatterbox_stage_io.h"

namespace {

using namespace sonvexa;
using namespace sonvexa::tts;
using namespace chatterbox_test;

// Seeded audio can only be reproduced if the generator gives the same bits every time, so the raw
// words are compared exactly. Only the averages of the normal draws get a tolerance.
TEST(ChatterboxRandom, SplitMixSequenceAndDraws) {
  // The published SplitMix64 outputs for seed 0.
  ChatterboxRandom rng(0);
  EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(rng.next(), 0x06C45D188009454Full);

  // Both generators share a seed, so b shows the raw word that a must turn into a double. The
  // shift keeps the top 53 bits and the divisor is 2^53, which puts the result in [0, 1).
  ChatterboxRandom a(42), b(42);
  const uint64_t raw = b.next();
  EXPECT_EQ(a.uniform(), static_cast<double>(raw >> 11) / 9007199254740992.0);
  // A normal value takes exactly two draws.
  ChatterboxRandom c(7), d(7);
  (void)c.normal();
  d.next();
  d.next();
  EXPECT_EQ(c.state, d.state);
  // With a mean near 0, the mean square is the variance. Over 20000 draws the standard errors are
  // about 0.007 and 0.01, so 0.05 is a wide margin, and the fixed seed makes the result
  // repeatable.
  double sum = 0, squares = 0;
  ChatterboxRandom e(1);
  for (int i = 0; i < 20000; ++i) {
    const double v = e.normal();
    ASSERT_TRUE(std::isfinite(v));
    sum += v;
    squares += v * v;
  }
  EXPECT_NEAR(sum / 20000, 0.0, 0.05);
  EXPECT_NEAR(squares / 20000, 1.0, 0.05);
}

TEST(ChatterboxReadMultiArray, LayoutsAndRefusals) {
  // A [2, 3] view with a row stride of 4 over 8 floats: rows start at elements 0 and 4.
  auto storage = ArrayStorage::allocate(8 * sizeof(float), true);
  // Each element holds its own storage index, so the expected vectors below can be read directly
  // as the offsets visited.
  for (int i = 0; i < 8; ++i) static_cast<float*>(storage->data())[i] = static_cast<float>(i);
  auto strided = MultiArray::over(storage, 0, {2, 3}, {4, 1}, DataType::Float32);
  ASSERT_TRUE(strided);
  // Row 1 starts at element 4, so the padding value 3 must not appear in the packed result.
  EXPECT_EQ(*readMultiArray(*strided), (std::vector<float>{0, 1, 2, 4, 5, 6}));

  // Three outer dimensions with padding in the middle one.
  auto padded = MultiArray::over(storage, 0, {2, 1, 2}, {4, 4, 1}, DataType::Float32);
  ASSERT_TRUE(padded);
  EXPECT_EQ(*readMultiArray(*padded), (std::vector<float>{0, 1, 4, 5}));

  auto half = MultiArray::make({2, 2}, DataType::Float16).value();
  // The four values are exact in half precision, so the widened floats can be compared for
  // equality.
  for (int i = 0; i < 4; ++i) half.dataAs<uint16_t>()[i] = floatToHalf(0.25f * static_cast<float>(i) - 0.5f);
  EXPECT_EQ(*readMultiArray(half), (std::vector<float>{-0.5f, -0.25f, 0.0f, 0.25f}));

  // A zero dimension is a valid input: the read succeeds with an empty vector instead of failing.
  auto empty = MultiArray::make({0, 4}, DataType::Float32).value();
  EXPECT_TRUE(readMultiArray(empty)->empty());

  // Element (r, c) sits at r + 2c here, so neighbours within a row are two apart. Such a layout is
  // refused, not gathered element by element.
  auto columns = MultiArray::over(storage, 0, {2, 2}, {1, 2}, DataType::Float32);
  ASSERT_TRUE(columns);
  auto refused = readMultiArray(*columns);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ChatterboxError::ProcessingFailed));
  EXPECT_EQ(refused.error().detail, "innermost stride [1, 2] unsupported");

  auto ints = MultiArray::make({2}, DataType::Int32).value();
  auto wrongType = readMultiArray(ints);
  ASSERT_FALSE(wrongType);
  // A search limited to position 0 is a prefix test; how the type itself is printed is left open.
  EXPECT_EQ(wrongType.error().detail.rfind("unexpected array data type ", 0), 0u);
}

// The hand-over splits one stacked output per kind into one state tensor per layer. Keys arrive as
// Float32 and values as Float16, so both the converting and the same-type input are covered.
TEST(ChatterboxKVCache, BlocksGoToTheirLayersAsHalfFloats) {
  constexpr int64_t kBlock = 6;
  std::map<std::string, MultiArray, std::less<>> buffers;
  for (int i = 0; i < 2; ++i) {
    buffers["kv_k_" + std::to_string(i)] = MultiArray::make({1, kBlock}, DataType::Float16).value();
    buffers["kv_v_" + std::to_string(i)] = MultiArray::make({1, kBlock}, DataType::Float16).value();
  }
  ModelState state("main", buffers);
  auto keys = MultiArray::make({2, kBlock}, DataType::Float32).value();
  auto values = MultiArray::make({2, 1, kBlock}, DataType::Float16).value();
  for (int i = 0; i < 2 * kBlock; ++i) {
    // Keys are positive with a half added and values are zero or negative whole numbers, so a
    // mix-up of the two or of their layers shows in the comparison. For layer 1 and j = 2 the
    // source index is 8, giving key 8.5 and value -8.
    keys.dataAs<float>()[i] = static_cast<float>(i) + 0.5f;
    values.dataAs<uint16_t>()[i] = floatToHalf(-static_cast<float>(i));
  }
  ASSERT_TRUE(loadKVCache(state, keys, values, 2, kBlock));
  for (int layer = 0; layer < 2; ++layer) {
    const MultiArray& k = *state.buffer("kv_k_" + std::to_string(layer));
    const MultiArray& v = *state.buffer("kv_v_" + std::to_string(layer));
    for (int j = 0; j < kBlock; ++j) {
      EXPECT_EQ(halfToFloat(k.dataAs<uint16_t>()[j]), static_cast<float>(layer * kBlock + j) + 0.5f);
      EXPECT_EQ(halfToFloat(v.dataAs<uint16_t>()[j]), -static_cast<float>(layer * kBlock + j));
    }
  }

  // Outputs or tensors smaller than the layout, and a missing tensor, fail without writing past an end.
  auto shortKeys = MultiArray::make({2 * kBlock - 1}, DataType::Float32).value();
  EXPECT_FALSE(loadKVCache(state, shortKeys, values, 2, kBlock));
  // Three layers of 6 / 2 + 1 = 4 values need 12, which both outputs do hold, but the state has
  // tensors for layers 0 and 1 only.
  EXPECT_FALSE(loadKVCache(state, keys, values, 3, kBlock / 2 + 1));
  std::map<std::string, MultiArray, std::less<>> small{
      {"kv_k_0", MultiArray::make({kBlock - 1}, DataType::Float16).value()},
      {"kv_v_0", MultiArray::make({kBlock}, DataType::Float16).value()}};
  ModelState smallState("main", small);
  // One layer of 6 fits the outputs, so the refusal comes from the key tensor, which holds 5.
  auto tooSmall = loadKVCache(smallState, keys, values, 1, kBlock);
  ASSERT_FALSE(tooSmall);
  EXPECT_TRUE(tooSmall.error().is(ChatterboxError::ProcessingFailed));
  std::map<std::string, MultiArray, std::less<>> fp32{
      {"kv_k_0", MultiArray::make({kBlock}, DataType::Float32).value()},
      {"kv_v_0", MultiArray::make({kBlock}, DataType::Float32).value()}};
  ModelState fp32State("main", fp32);
  // These tensors have the right size but hold Float32; the state must be half floats.
  EXPECT_FALSE(loadKVCache(fp32State, keys, values, 1, kBlock));
  EXPECT_FALSE(loadKVCache(state, keys, values, 3, 4));  // no kv_k_2
}

// Builds a voice that keeps the ratio of two 80-value feature rows per prompt token. Feature
// values start at 0.5 and rise by 1, so none can be mistaken for zero padding; 3 tokens give 480
// values, 0.5 to 479.5.
ChatterboxVoice smallVoice(int promptTokens) {
  ChatterboxVoice v;
  v.condEmb = {1, 1024, std::vector<float>(1024, 0.0f)};
  for (int i = 0; i < promptTokens; ++i) v.promptTokens.push_back(100 + i);
  v.promptFeat.rows = 2 * promptTokens;
  v.promptFeat.cols = 80;
  for (int i = 0; i < 2 * promptTokens * 80; ++i) v.promptFeat.values.push_back(0.5f + static_cast<float>(i));
  for (int i = 0; i < 192; ++i) v.embedding.push_back(static_cast<float>(i));
  return v;
}

// Holds the stub models, their logs and the voice for one run. Both models get the same mel
// bucket, because the flow output's row length is also the one the vocoder input is built for.
struct StageRun {
  std::shared_ptr<CallLog> flowLog = std::make_shared<CallLog>();
  std::shared_ptr<CallLog> vocoderLog = std::make_shared<CallLog>();
  std::shared_ptr<InProcessModel> flow, vocoder;
  ChatterboxVoice voice;
  int tokenBucket, melFrameBucket;

  StageRun(int promptTokens, int tokenBucket_, int melFrameBucket_, int64_t audioLength)
      : voice(smallVoice(promptTokens)), tokenBucket(tokenBucket_), melFrameBucket(melFrameBucket_) {
    flow = flowModel({.tokenBucket = tokenBucket, .melFrameBucket = melFrameBucket}, flowLog);
    vocoder = vocoderModel({.melFrameBucket = melFrameBucket, .length = audioLength}, vocoderLog);
  }
  // Each call builds a new stage, so a test that runs flow and then vocoder passes on only the mel
  // and the generator.
  ChatterboxAudioStage stage() const { return {*flow, *vocoder, voice, tokenBucket, melFrameBucket}; }
};

// Returns the named input of the latest call. The model must have run at least once, and the
// reference points into the log, so the log has to outlive it.
const MultiArray& input(const CallLog& log, const std::string& name) {
  return *log.inputs.back().at(name).multiArray();
}

TEST(ChatterboxAudioStage, FlowInputsAndNoiseLayout) {
  constexpr int P = 3, S = 5, B = 20, F = 40;
  StageRun run(P, B, F, 0);
  const std::vector<int> speech{7, 6560, 0, 1, 2};
  // The same seed goes to the stage and to a reference that replays the expected draws.
  ChatterboxRandom rng(99), reference(99);
  ASSERT_TRUE(run.stage().runFlow(speech, rng));

  const MultiArray& tokens = input(*run.flowLog, "tokens");
  std::vector<int32_t> expectedTokens(B, 0);
  for (int i = 0; i < P; ++i) expectedTokens[i] = 100 + i;
  for (int i = 0; i < S; ++i) expectedTokens[P + i] = speech[static_cast<size_t>(i)];
  EXPECT_EQ(std::vector<int32_t>(tokens.dataAs<int32_t>(), tokens.dataAs<int32_t>() + B), expectedTokens);
  EXPECT_EQ(input(*run.flowLog, "token_len").dataAs<int32_t>()[0], P + S);
  EXPECT_EQ(input(*run.flowLog, "prompt_len").dataAs<int32_t>()[0], P);

  const float* feat = input(*run.flowLog, "prompt_feat").dataAs<float>();
  // Features are stored frame by frame, so the 6 prompt frames form one run of 480 values at the
  // front and the rest of the bucket stays zero.
  for (int i = 0; i < F * 80; ++i) ASSERT_EQ(feat[i], i < 2 * P * 80 ? 0.5f + static_cast<float>(i) : 0.0f) << i;
  EXPECT_EQ(input(*run.flowLog, "embedding").dataAs<float>()[191], 191.0f);

  // Noise in frames 0 to 2(P + S) - 1 of every channel, drawn channel by channel.
  const float* z = input(*run.flowLog, "z").dataAs<float>();
  // The loop order is part of the check: the reference is drawn inside it, so swapping the loops
  // would pair draws with the wrong elements.
  for (int c = 0; c < 80; ++c)
    for (int j = 0; j < F; ++j) {
      if (j < 2 * (P + S)) {
        ASSERT_EQ(z[c * F + j], reference.normal()) << c << "," << j;
      } else {
        ASSERT_EQ(z[c * F + j], 0.0f) << c << "," << j;
      }
    }
  // Equal states show that padded frames consume no draws. An extra draw would shift everything
  // the vocoder takes from the same generator later.
  EXPECT_EQ(rng.state, reference.state);
}

TEST(ChatterboxAudioStage, VocoderSkipsPromptFramesAndTrims) {
  constexpr int P = 3, S = 5, F = 40;
  constexpr int N = 2 * S;
  StageRun run(P, 20, F, N * 480 + 100);  // the vocoder gives more than asked
  ChatterboxRandom rng(5);
  auto mel = run.stage().runFlow({1, 2, 3, 4, 5}, rng);
  ASSERT_TRUE(mel);
  // Copied after the flow run, so the reference starts exactly where the vocoder's draws begin.
  ChatterboxRandom reference = rng;
  auto samples = run.stage().runVocoder(*mel, N, rng);
  ASSERT_TRUE(samples) << samples.error().message;

  const float* vmel = input(*run.vocoderLog, "mel").dataAs<float>();
  // Output frame k comes from mel frame 6 + k. For channel 2 and k = 3 that is 20000 + 9 = 20009.
  for (int c = 0; c < 80; ++c)
    for (int k = 0; k < F; ++k)
      ASSERT_EQ(vmel[c * F + k], k < N ? static_cast<float>(c * 10000 + 2 * P + k) : 0.0f) << c << "," << k;

  const float* phase = input(*run.vocoderLog, "phase_vec").dataAs<float>();
  EXPECT_EQ(phase[0], 0.0f);
  // Entry 0 is fixed and takes no draw; the other eight take one uniform each, before any noise is
  // drawn. A uniform of 0.25 maps to half the negative bound.
  for (int i = 1; i < 9; ++i) {
    const float u = static_cast<float>(reference.uniform());
    EXPECT_EQ(phase[i], (u + u) * 3.1415925f - 3.1415925f);
    EXPECT_GE(phase[i], -3.1415925f);
    EXPECT_LT(phase[i], 3.1415925f);
  }
  const MultiArray& noise = input(*run.vocoderLog, "noise");
  EXPECT_EQ(noise.count(), 9 * F * 480);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(noise.dataAs<float>()[i], reference.normal());

  // The stub returns 4900 samples and the request covers 10 × 480 = 4800, so the last 100 are cut.
  ASSERT_EQ(samples->size(), static_cast<size_t>(N * 480));
  for (int i = 0; i < 480; ++i) ASSERT_EQ((*samples)[static_cast<size_t>(i)], 0.0f);
  const float* raw = noise.dataAs<float>();
  EXPECT_EQ((*samples)[480], 0.0f);  // the fade starts at zero gain
  EXPECT_NEAR((*samples)[959], raw[959] + 2.0f, 1e-5f);
  EXPECT_EQ((*samples)[960], raw[960] + 2.0f);
  // Sample 720 is 240 samples into the fade from 480 to 959, so its gain is about one half.
  EXPECT_NEAR((*samples)[720], (raw[720] + 2.0f) * 0.5f, 0.01f);
}

TEST(ChatterboxAudioStage, TrimKeepsShortOutputs) {
  struct Case {
    size_t length;
    int64_t cap;
    size_t expectedLength;
  };
  // The lengths end inside the muted part, inside the fade, past the cap and at zero, where every
  // loop below is skipped.
  for (const Case& c : {Case{300, 9600, 300}, Case{700, 9600, 700}, Case{9700, 9600, 9600}, Case{0, 960, 0}}) {
    // With an input of all ones, each output sample equals the gain applied to it.
    std::vector<float> samples(c.length, 1.0f);
    ChatterboxAudioStage::trim(samples, c.cap);
    ASSERT_EQ(samples.size(), c.expectedLength);
    for (size_t i = 0; i < std::min<size_t>(480, samples.size()); ++i) ASSERT_EQ(samples[i], 0.0f);
    float previous = 0.0f;
    for (size_t i = 480; i < std::min<size_t>(960, samples.size()); ++i) {
      ASSERT_GE(samples[i], previous) << i;  // the gain only rises
      previous = samples[i];
    }
    if (samples.size() > 959) {
      EXPECT_NEAR(samples[959], 1.0f, 1e-6f);
    }
    for (size_t i = 960; i < samples.size(); ++i) ASSERT_EQ(samples[i], 1.0f);
  }
}

TEST(ChatterboxAudioStage, RealBucketsAndSeedReproduce) {
  constexpr int P = 10, S = 40;
  auto render = [&](uint64_t seed) {
    StageRun run(P, ChatterboxConstants::flowTokenBucket, ChatterboxConstants::melFrameBucket, 2 * S * 480);
    ChatterboxRandom rng(seed);
    std::vector<int> speech(S, 17);
    auto mel = run.stage().runFlow(speech, rng);
    // A fatal ASSERT needs a function returning void, and this lambda returns the samples, so
    // EXPECT is used.
    EXPECT_TRUE(mel);
    auto samples = run.stage().runVocoder(*mel, 2 * S, rng);
    EXPECT_TRUE(samples);
    EXPECT_EQ(input(*run.vocoderLog, "noise").count(), 4320000);
    return *samples;
  };
  const auto first = render(3);
  EXPECT_EQ(first.size(), static_cast<size_t>(2 * S * 480));
  // Every render builds new models and a new voice, so equal audio can only come from the equal
  // seed.
  EXPECT_EQ(render(3), first);
  EXPECT_NE(render(4), first);
}

TEST(ChatterboxAudioStage, MissingOrShortOutputsFail) {
  const ChatterboxVoice voice = smallVoice(3);
  struct Case {
    std::string label;
    FlowOptions flow;
    VocoderOptions vocoder;
    // An empty detail means that only the error code is checked.
    std::string detail;
  };
  const std::vector<Case> cases{
      {"flow output renamed",
       {.tokenBucket = 20, .melFrameBucket = 40, .outputName = "spec"},
       {.melFrameBucket = 40, .length = 960},
       "flow output missing"},
      {"vocoder output renamed",
       {.tokenBucket = 20, .melFrameBucket = 40},
       {.melFrameBucket = 40, .length = 960, .outputName = "wave"},
       "vocoder output missing"},
      {"flow output short",
       {.tokenBucket = 20, .melFrameBucket = 40, .outputFrames = 39},
       {.melFrameBucket = 40, .length = 960},
       ""},
  };
  for (const auto& c : cases) {
    auto flow = flowModel(c.flow, nullptr);
    auto vocoder = vocoderModel(c.vocoder, nullptr);
    ChatterboxAudioStage stage{*flow, *vocoder, voice, 20, 40};
    ChatterboxRandom rng(1);
    auto mel = stage.runFlow({1, 2}, rng);
    // A failure in either stage ends up in one result, so a case need not say which stage reports
    // it. The 4 frames asked for match the two speech tokens, leaving the case's own change as the
    // cause.
    Result<std::vector<float>> samples =
        mel ? stage.runVocoder(*mel, 4, rng) : Result<std::vector<float>>(fail(mel.error()));
    ASSERT_FALSE(samples) << c.label;
    EXPECT_TRUE(samples.error().is(ChatterboxError::ProcessingFailed)) << c.label;
    if (!c.detail.empty()) {
      EXPECT_EQ(samples.error().detail, c.detail) << c.label;
    }
  }
  // More frames than a row holds after the prompt's are refused rather than read.
  auto flow = flowModel({.tokenBucket = 20, .melFrameBucket = 40}, nullptr);
  auto vocoder = vocoderModel({.melFrameBucket = 40, .length = 960}, nullptr);
  ChatterboxAudioStage stage{*flow, *vocoder, voice, 20, 40};
  ChatterboxRandom rng(1);
  auto mel = stage.runFlow({1}, rng);
  ASSERT_TRUE(mel);
  // The prompt takes 6 frames, and 6 + 35 = 41 is one more than the row of 40.
  EXPECT_FALSE(stage.runVocoder(*mel, 35, rng));
  EXPECT_FALSE(stage.runFlow(std::vector<int>(18, 1), rng));  // 3 + 18 tokens exceed the bucket of 20
}

}  // namespace
