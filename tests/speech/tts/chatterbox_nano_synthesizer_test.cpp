// The Chatterbox Nano synthesis pipeline on stand-in stages with the real feature names and
// shapes: prompt layout, cache transfer, the decode loop and its limits, silence tokens and the
// flow and vocoder inputs.
#include <gtest/gtest.h>

#include <cmath>

#include "chatterbox_nano_fixtures.h"
#include "speech/tts/chatterbox/chatterbox_constants.h"
#include "speech/tts/chatterbox/chatterbox_nano_synthesizer.h"
#include "support/temp_dir.h"

using namespace nano_test;

namespace {

class ChatterboxNanoSynthesizerTest : public ::testing::Test {
 protected:
  dorvu::test::TempDir dir;

  ModelSet make(const StageOptions& o = {},
                ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard, int condRows = 4,
                int promptTokens = 3) {
    return modelSet(dir.path() / "tokenizer", o, capacity, condRows, promptTokens);
  }
  static Result<ChatterboxSynthesisResult> run(const ModelSet& s, const std::string& text = "Hello", uint64_t seed = 42,
                                               float penalty = 1.2f) {
    return ChatterboxNanoSynthesizer(s.models).synthesize(text, 0.8f, 1000, 0.95f, penalty, seed);
  }
};

std::vector<int64_t> repeated(std::vector<int64_t> head, int64_t token, int count) {
  head.insert(head.end(), static_cast<size_t>(count), token);
  return head;
}

}  // namespace

TEST_F(ChatterboxNanoSynthesizerTest, SpeaksASentenceThroughEveryStage) {
  auto s = make({.script = {5, 7, C::startSpeechToken, 9, C::stopSpeechToken}});
  auto r = run(s);
  ASSERT_TRUE(r) << r.error().message;
  const auto& log = *s.log;

  // "Hello." is two ids (30, 29); L = 4 conditioning rows + 2 + 1.
  EXPECT_EQ(log.prefillLength, 7);
  auto at = [&](int position, int column = 0) {
    return log.prefillEmbeds[static_cast<size_t>(position * 768 + column)];
  };
  EXPECT_FLOAT_EQ(at(0), 5000.0f);
  EXPECT_FLOAT_EQ(at(3, 767), 5003.767f);
  EXPECT_FLOAT_EQ(at(4), 30.0f);
  EXPECT_FLOAT_EQ(at(5), 29.0f);
  EXPECT_FLOAT_EQ(at(6), 10000.0f + C::startSpeechToken);
  EXPECT_FLOAT_EQ(at(7), 0.0f);
  EXPECT_FLOAT_EQ(at(511, 767), 0.0f);

  // One decode call per sampled token before the stop; 6561 is fed back but not kept.
  ASSERT_EQ(log.steps.size(), 4u);
  const int64_t fed[] = {5, 7, C::startSpeechToken, 9};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(log.steps[k].embedding0, 10000.0f + fed[k]) << k;
    EXPECT_EQ(log.steps[k].curLen, 7 + static_cast<int>(k)) << k;
    EXPECT_TRUE(log.steps[k].cacheMarks) << k;
  }
  EXPECT_EQ(r->decodeSteps, 5);
  EXPECT_EQ(r->speechTokenCount, 6);

  // Flow: prompt tokens, speech tokens, three silence tokens, zeros.
  std::vector<int32_t> tokens(500, 0);
  const int32_t expected[] = {100, 101, 102, 5, 7, 9, 4299, 4299, 4299};
  std::copy(std::begin(expected), std::end(expected), tokens.begin());
  EXPECT_EQ(log.flowTokens, tokens);
  EXPECT_EQ(log.tokenLen, 9);
  EXPECT_EQ(log.promptLen, 3);
  EXPECT_FLOAT_EQ(log.promptFeat[0], 0.25f);
  EXPECT_FLOAT_EQ(log.promptFeat[5 * 80 + 79], 5.329f);
  EXPECT_EQ(log.promptFeat[6 * 80], 0.0f);
  // Noise in the 18 used frames of every channel, none after.
  for (int c : {0, 40, 79}) {
    EXPECT_NE(log.z[static_cast<size_t>(c * 1000 + 17)], 0.0f) << c;
    EXPECT_EQ(log.z[static_cast<size_t>(c * 1000 + 18)], 0.0f) << c;
  }
  // The vocoder starts at the first generated frame (after the prompt's six).
  EXPECT_FLOAT_EQ(log.melIn[0], 5.0f);
  EXPECT_FLOAT_EQ(log.melIn[1000 + 2], 7.5f);
  EXPECT_EQ(log.melIn[12], 0.0f);
  EXPECT_EQ(log.phase[0], 0.0f);

  // 2 frames of 480 samples per token; a silent first frame, a faded second, then the tokens.
  ASSERT_EQ(r->samples.size(), 12u * 480u);
  EXPECT_EQ(r->samples[479], 0.0f);
  EXPECT_NEAR(r->samples[959], 5.0f, 1e-5f);
  EXPECT_FLOAT_EQ(r->samples[960], 7.0f);
  EXPECT_FLOAT_EQ(r->samples[5 * 960], 4299.0f);
  EXPECT_FLOAT_EQ(r->samples.back(), 4299.0f);
}

TEST_F(ChatterboxNanoSynthesizerTest, TheSeedDecidesTheNoise) {
  const StageOptions o{.script = {5, C::stopSpeechToken}};
  auto a = make(o);
  auto b = make(o);
  auto c = make(o);
  ASSERT_TRUE(run(a, "Hello", 7));
  ASSERT_TRUE(run(b, "Hello", 7));
  ASSERT_TRUE(run(c, "Hello", 8));
  EXPECT_EQ(a.log->z, b.log->z);
  EXPECT_EQ(a.log->phase, b.log->phase);
  EXPECT_NE(a.log->z, c.log->z);
}

TEST_F(ChatterboxNanoSynthesizerTest, FirstPenaltyHistoryIsTheStartToken) {
  // 6561 leads 5 by a little; a penalty of 2 on the start token lets 5 win.
  std::vector<float> logits(C::outputVocabSize, -1000.0f);
  logits[C::startSpeechToken] = 100.0f;
  logits[5] = 90.0f;
  auto s = make({.script = {0, C::stopSpeechToken}, .firstLogits = logits});
  auto r = ChatterboxNanoSynthesizer(s.models).synthesize("Hello", 1.0f, 0, 1.0f, 2.0f, 1);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_FALSE(s.log->steps.empty());
  EXPECT_FLOAT_EQ(s.log->steps[0].embedding0, 10005.0f);
  EXPECT_EQ(r->speechTokenCount, 4);
}

TEST_F(ChatterboxNanoSynthesizerTest, GenerationBudgetFollowsPromptAndCapacity) {
  // 150 prompt tokens under the standard capacity leave 347 speech tokens.
  auto fits = make({.script = repeated({}, 11, 347)}, ChatterboxNanoOutputCapacity::standard, 4, 150);
  auto ok = run(fits);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(fits.log->tokenLen, 500);
  EXPECT_EQ(ok->speechTokenCount, 350);

  auto over = make({.script = repeated({}, 11, 348)}, ChatterboxNanoOutputCapacity::standard, 4, 150);
  auto r = run(over);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ChatterboxError::GenerationTooLong));
  EXPECT_NE(r.error().message.find("Generated 348 speech tokens but the usable budget is 347 "), std::string::npos)
      << r.error().message;
  EXPECT_EQ(over.log->flowCalls, 0);

  // 497 prompt tokens leave none: the first speech token fails.
  auto none = make({.script = {11, C::stopSpeechToken}}, ChatterboxNanoOutputCapacity::standard, 4, 497);
  auto first = run(none);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().is(ChatterboxError::GenerationTooLong));
  EXPECT_TRUE(none.log->steps.empty());

  // The extended capacity takes the same request with room to spare.
  auto wide = make({.script = repeated({}, 11, 348)}, ChatterboxNanoOutputCapacity::extended, 4, 150);
  auto w = run(wide);
  ASSERT_TRUE(w) << w.error().message;
  EXPECT_EQ(wide.log->flowTokens.size(), 1000u);
  EXPECT_EQ(w->samples.size(), 2u * 351u * 480u);
}

TEST_F(ChatterboxNanoSynthesizerTest, StepCapEndsALoopWithoutStop) {
  // Start tokens are fed back without counting as speech, so only the cap ends the loop.
  auto s = make({.script = repeated({5}, C::startSpeechToken, 1200)});
  auto r = run(s);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->decodeSteps, 1000);
  EXPECT_EQ(s.log->steps.size(), 1000u);  // the last output is made but not sampled
  EXPECT_EQ(r->speechTokenCount, 4);
}

TEST_F(ChatterboxNanoSynthesizerTest, PromptWindowLimit) {
  // "Hello" is two ids, so 509 conditioning rows make L = 512 exactly.
  auto fits = make({.script = {5, C::stopSpeechToken}}, ChatterboxNanoOutputCapacity::standard, 509, 3);
  ASSERT_TRUE(run(fits));
  EXPECT_EQ(fits.log->prefillLength, 512);

  auto over = make({.script = {5, C::stopSpeechToken}}, ChatterboxNanoOutputCapacity::standard, 510, 3);
  auto r = run(over);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ChatterboxError::TextTooLong));
  EXPECT_EQ(r.error().message,
            "Text tokenizes to 2 BPE tokens but the usable budget is 1 (the prefill window minus the voice's "
            "conditioning); split the text");
  EXPECT_EQ(over.log->prefillLength, -1);
}

TEST_F(ChatterboxNanoSynthesizerTest, FailuresOfTheStages) {
  struct Case {
    const char* name;
    StageOptions options;
    std::string text;
  } cases[] = {
      {"stop first", {.script = {C::stopSpeechToken}}, "no speech tokens generated"},
      {"no kv_v", {.script = {5, C::stopSpeechToken}, .prefillWithoutKv = true}, "prefill outputs missing"},
      {"no decode logits", {.script = {5, C::stopSpeechToken}, .decodeWithoutLogits = true}, "decode outputs missing"},
      {"short logits", {.script = {5}, .shortLogits = true}, "logits hold 100 values, fewer than 6563"},
  };
  for (const auto& c : cases) {
    auto s = make(c.options);
    auto r = run(s);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().is(ChatterboxError::ProcessingFailed)) << c.name;
    EXPECT_EQ(r.error().message, "Chatterbox synthesis failed: " + c.text) << c.name;
  }
}

TEST_F(ChatterboxNanoSynthesizerTest, ShortVocoderOutputKeepsItsLength) {
  auto s = make({.script = {5, C::stopSpeechToken}, .shortAudio = true});
  auto r = run(s);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->samples.size(), 700u);
  EXPECT_EQ(r->samples[479], 0.0f);
  EXPECT_EQ(r->samples[480], 0.0f);  // gain 0 at the fade's start
  EXPECT_GT(r->samples[699], 0.0f);
}
