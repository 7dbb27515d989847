// The multilingual synthesizer end to end through stand-in stages: prompt layout, cache
// hand-over, the decode loop and its stopping rules, sampling, and the audio it returns.
#include <gtest/gtest.h>

#include <cmath>

#include "chatterbox_fixtures.h"
#include "chatterbox_stage_models.h"
#include "speech/foundation/ml/float16.h"
#include "speech/tts/chatterbox/chatterbox_synthesizer.h"

namespace {

using namespace sonvexa;
using namespace sonvexa::tts;
using namespace chatterbox_test;

constexpr int64_t H = 1024;

ChatterboxTable tagged(int64_t rows, float offset) { return {rows, H, rowTagged(rows, H, offset)}; }

std::shared_ptr<const ChatterboxTables> sharedTables() {
  static const auto tables = std::make_shared<const ChatterboxTables>(
      ChatterboxTables{tagged(2454, 0.0f), tagged(8194, 10000.0f), tagged(256, 20000.0f), tagged(1024, 30000.0f)});
  return tables;
}

std::shared_ptr<const ChatterboxVoice> voice(int condRows, int promptTokens) {
  ChatterboxVoice v;
  v.condEmb = tagged(condRows, 5000.0f);
  for (int i = 0; i < promptTokens; ++i) v.promptTokens.push_back(100 + i);
  v.promptFeat = {2 * promptTokens, 80, std::vector<float>(static_cast<size_t>(2 * promptTokens * 80), 0.25f)};
  v.embedding.assign(192, 1.0f);
  return std::make_shared<const ChatterboxVoice>(std::move(v));
}

// "[en]" 20, "a" 4, everything else [UNK] 3: "a" normalises to "A." and encodes to 20, 4, 3.
std::shared_ptr<const ChatterboxTokenizer> tokenizer() {
  return *ChatterboxTokenizer::parse(
      R"({"added_tokens": [{"content": "[en]", "id": 20}, {"content": "[fr]", "id": 21}],
          "model": {"vocab": {"[UNK]": 3, "a": 4}}})");
}

struct Rig {
  std::shared_ptr<LanguageModelLog> lm = std::make_shared<LanguageModelLog>();
  std::shared_ptr<CallLog> flowLog = std::make_shared<CallLog>();
  std::shared_ptr<CallLog> vocoderLog = std::make_shared<CallLog>();
  ChatterboxModels models;
  LanguageModelOptions options;

  explicit Rig(const std::vector<int>& script, int condRows = 4, int promptTokens = 3, LanguageModelOptions o = {},
               int64_t audioLength = 200000)
      : options(o) {
    models.prefill = prefillModel(script, o, lm);
    models.decode = decodeModel(script, o, lm);
    models.flow = flowModel({}, flowLog);
    models.vocoder = vocoderModel({.length = audioLength}, vocoderLog);
    models.tokenizer = tokenizer();
    models.tables = sharedTables();
    models.voice = voice(condRows, promptTokens);
  }
  Result<ChatterboxSynthesisResult> run(const std::string& text = "a", const std::string& language = "en",
                                        ChatterboxSampling sampling = {}) const {
    return ChatterboxSynthesizer(models, {options.layers, options.blockSize}).synthesize(text, language, sampling);
  }
};

const MultiArray& arrayIn(const FeatureMap& m, const std::string& name) { return *m.at(name).multiArray(); }

TEST(ChatterboxSynthesizer, SpeaksASentenceThroughEveryStage) {
  // 6561 and 8000 are fed back but not kept; 6562 stops.
  Rig rig({17, 6561, 8000, 42, 6562});
  auto r = rig.run("a", "EN");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->speechTokenCount, 2);
  EXPECT_EQ(r->decodeSteps, 5);
  EXPECT_EQ(r->samples.size(), 2u * 2 * 480);  // two tokens, two mel frames each, 480 samples a frame
  for (size_t i = 960; i < r->samples.size(); ++i) ASSERT_NE(r->samples[i], 0.0f);

  // Prompt: 4 conditioning rows, framed text 255 20 4 3 0, two begin-of-speech positions.
  const std::vector<int> text{255, 20, 4, 3, 0};
  constexpr int L = 4 + 5 + 2;
  ASSERT_EQ(rig.lm->prefillInputs.size(), 1u);
  EXPECT_EQ(arrayIn(rig.lm->prefillInputs[0], "input_len").dataAs<int32_t>()[0], L);
  const float* e = arrayIn(rig.lm->prefillInputs[0], "inputs_embeds").dataAs<float>();
  auto at = [&](int batch, int pos, int c) { return e[(static_cast<int64_t>(batch) * 256 + pos) * H + c]; };
  for (int b = 0; b < 2; ++b) {
    for (int c : {0, 7, 1023}) {
      const float col = static_cast<float>(c) / 1000.0f;
      EXPECT_EQ(at(b, 2, c), 5002.0f + col);
      for (int j = 0; j < 5; ++j) {
        const float pos = 20000.0f + static_cast<float>(j) + col;
        const float txt = static_cast<float>(text[static_cast<size_t>(j)]) + col;
        EXPECT_FLOAT_EQ(at(b, 4 + j, c), b == 0 ? txt + pos : pos) << b << "," << j << "," << c;
      }
      for (int s : {9, 10}) EXPECT_FLOAT_EQ(at(b, s, c), (10000.0f + 6561.0f + col) + (30000.0f + col));
      EXPECT_EQ(at(b, L, c), 0.0f);
      EXPECT_EQ(at(b, 255, c), 0.0f);
    }
  }

  // Decode call k embeds the fed token at speech position k + 1 and reads cur_len L + k.
  const std::vector<int> fed{17, 6561, 8000, 42};
  ASSERT_EQ(rig.lm->decodeInputs.size(), fed.size());
  for (size_t k = 0; k < fed.size(); ++k) {
    const float* d = arrayIn(rig.lm->decodeInputs[k], "inputs_embeds").dataAs<float>();
    const float expected =
        (10000.0f + static_cast<float>(fed[k]) + 0.005f) + (30000.0f + static_cast<float>(k + 1) + 0.005f);
    EXPECT_FLOAT_EQ(d[5], expected) << k;
    EXPECT_FLOAT_EQ(d[H + 5], expected) << k;
    EXPECT_EQ(arrayIn(rig.lm->decodeInputs[k], "cur_len").dataAs<int32_t>()[0], L + static_cast<int>(k));
  }
  // The prefill cache reached the decode state layer by layer as half floats.
  EXPECT_EQ(rig.lm->firstDecodeState.at("kv_k_1")[3], 1003.0f);
  EXPECT_EQ(rig.lm->firstDecodeState.at("kv_v_0")[7], -7.0f);

  // The flow model gets the voice's prompt tokens then the kept speech tokens.
  const int32_t* tokens = arrayIn(rig.flowLog->inputs[0], "tokens").dataAs<int32_t>();
  EXPECT_EQ(std::vector<int32_t>(tokens, tokens + 6), (std::vector<int32_t>{100, 101, 102, 17, 42, 0}));
  EXPECT_EQ(arrayIn(rig.flowLog->inputs[0], "token_len").dataAs<int32_t>()[0], 5);
}

TEST(ChatterboxSynthesizer, SeedReproducesTheAudio) {
  Rig a({17, 42, 6562}), b({17, 42, 6562}), c({17, 42, 6562});
  ChatterboxSampling s;
  s.seed = 11;
  auto first = a.run("a", "en", s);
  auto second = b.run("a", "en", s);
  s.seed = 12;
  auto third = c.run("a", "en", s);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->samples, second->samples);
  EXPECT_NE(first->samples, third->samples);
}

TEST(ChatterboxSynthesizer, RefusalsAndFailures) {
  struct Case {
    std::string label;
    std::vector<int> script;
    int condRows = 4;
    int promptTokens = 3;
    LanguageModelOptions options;
    std::string language = "en";
    ChatterboxError code;
    std::string detail;
    bool modelsRun = true;
  };
  std::vector<int> long401;
  for (int i = 0; i < 401; ++i) long401.push_back(i % 2 == 0 ? 5 : 6);
  const std::vector<Case> cases{
      {"unsupported language", {17}, 4, 3, {}, "ZH", ChatterboxError::UnsupportedLanguage, "zh", false},
      {"prompt of 257", {17}, 250, 3, {}, "en", ChatterboxError::TextTooLong, "5/4", false},
      {"stop first", {6562}, 4, 3, {}, "en", ChatterboxError::ProcessingFailed, "no speech tokens generated"},
      {"prefill output missing",
       {17},
       4,
       3,
       {.dropPrefillOutput = true},
       "en",
       ChatterboxError::ProcessingFailed,
       "prefill outputs missing"},
      {"decode output missing",
       {17},
       4,
       3,
       {.dropDecodeOutput = true},
       "en",
       ChatterboxError::ProcessingFailed,
       "decode outputs missing"},
      {"flow bucket exceeded", long401, 4, 100, {}, "en", ChatterboxError::GenerationTooLong, "401/400"},
  };
  for (const Case& c : cases) {
    Rig rig(c.script, c.condRows, c.promptTokens, c.options);
    auto r = rig.run("a", c.language);
    ASSERT_FALSE(r) << c.label;
    EXPECT_TRUE(r.error().is(c.code)) << c.label << ": " << r.error().message;
    EXPECT_EQ(r.error().detail, c.detail) << c.label;
    EXPECT_EQ(!rig.lm->prefillInputs.empty(), c.modelsRun) << c.label;
  }
  // A cache layout larger than the prefill gives fails instead of reading past the output.
  Rig rig({17, 6562});
  auto r = ChatterboxSynthesizer(rig.models, {3, 8}).synthesize("a", "en", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ChatterboxError::ProcessingFailed));
  EXPECT_TRUE(rig.lm->decodeInputs.empty());
  // A voice that does not fit the tables is refused before any model runs.
  Rig wide({17, 6562});
  auto widened = std::make_shared<ChatterboxVoice>(*wide.models.voice);
  widened->condEmb = {200, 2048, std::vector<float>(200 * 2048, 1.0f)};  // more than the window holds
  wide.models.voice = widened;
  auto refusedVoice = wide.run();
  ASSERT_FALSE(refusedVoice);
  EXPECT_EQ(refusedVoice.error().detail, "voice dimensions mismatch");
  EXPECT_TRUE(wide.lm->prefillInputs.empty());
  // A window of exactly 256 positions is accepted.
  Rig full({17, 6562}, 249);
  EXPECT_TRUE(full.run());
}

TEST(ChatterboxSynthesizer, RepeatedTokenForcesTheStop) {
  // The analyzer sees 6561, 17, 17 on the third step and forces the stop token there.
  Rig rig({17, 17, 17, 17, 17, 17});
  auto r = rig.run();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->decodeSteps, 3);
  EXPECT_EQ(r->speechTokenCount, 2);
  EXPECT_EQ(rig.lm->decodeInputs.size(), 2u);
}

TEST(ChatterboxSynthesizer, StepCapDiscardsTheLastOutput) {
  // Tokens above the stop token are fed back but never kept, so only the first token is speech.
  std::vector<int> script{9};
  for (int i = 0; i < 1100; ++i) script.push_back(7000 + i % 2);
  Rig rig(script, 249);  // L = 256: the cap is 1024 - 256 - 1 = 767
  auto r = rig.run();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->decodeSteps, 767);
  EXPECT_EQ(rig.lm->decodeInputs.size(), 767u);
  EXPECT_EQ(r->speechTokenCount, 1);
}

TEST(ChatterboxSampling, FiltersAndDraw) {
  const float ln2 = std::log(2.0f);
  auto draws = [](std::vector<float> logits, std::vector<int> history, float temperature, float penalty, float minP,
                  float topP) {
    std::map<int, int> counts;
    ChatterboxRandom rng(3);
    for (int i = 0; i < 4000; ++i)
      ++counts[ChatterboxSynthesizer::sampleToken(logits, history, rng, temperature, penalty, minP, topP)];
    return counts;
  };
  // Top-p below the largest probability leaves only the most probable token; so does min-p above
  // half of it; temperature 0 behaves as a near-zero temperature.
  EXPECT_EQ(draws({0, ln2, 0}, {}, 1, 1, 0, 0.3f), (std::map<int, int>{{1, 4000}}));
  EXPECT_EQ(draws({0, ln2, 0}, {}, 1, 1, 0.6f, 1), (std::map<int, int>{{1, 4000}}));
  EXPECT_EQ(draws({1, 2, 3}, {}, 0, 1, 0, 1), (std::map<int, int>{{2, 4000}}));
  // Top-p keeps the two most probable (about 2/3 + 1/3 reaches 0.8) and renormalises them.
  auto topP = draws({0, ln2, -5}, {}, 1, 1, 0, 0.8f);
  EXPECT_EQ(topP.count(2), 0u);
  EXPECT_NEAR(topP[1] / 4000.0, 2.0 / 3.0, 0.03);
  // The penalty applies once per distinct history token: -1 becomes -2, 1 becomes 0.5.
  auto penalised = draws({-1, -1}, {0, 0, 0}, 1, 2, 0, 1);
  EXPECT_NEAR(penalised[0] / 4000.0, std::exp(-2.0) / (std::exp(-2.0) + std::exp(-1.0)), 0.03);
  auto positive = draws({1, 0.5f}, {0}, 1, 2, 0, 1);
  EXPECT_NEAR(positive[0] / 4000.0, 0.5, 0.03);
  // Temperature 2 halves the logits.
  auto warm = draws({0, 2}, {}, 2, 1, 0, 1);
  EXPECT_NEAR(warm[1] / 4000.0, std::exp(1.0) / (1 + std::exp(1.0)), 0.03);
  // Each sample takes exactly one draw.
  ChatterboxRandom a(5), b(5);
  (void)ChatterboxSynthesizer::sampleToken(std::vector<float>{0, 0}, {}, a, 1, 1, 0, 1);
  b.next();
  EXPECT_EQ(a.state, b.state);
}

}  // namespace
