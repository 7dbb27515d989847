// Decode paths of the multilingual recogniser with stand-in models in place of some of the tiny
// bundles: an encoder that goes deaf once the stream is old, and step models that never give the
// blank or lose an output.
#include <gtest/gtest.h>

#include "hub_fixture.h"
#include "log_capture.h"
#include "multilingual_test_models.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "support/temp_dir.h"

namespace sonvexa::streaming {
namespace {

using testing::describe;
using testing::feature;
using testing::filled;
using testing::TinyArrangement;
using Manager = StreamingNemotronMultilingualAsrManager;
namespace fs = std::filesystem;

// 160 ms at 16 kHz. The encoder gives two frames per chunk, so a frame is 1280 samples or 80 ms,
// the unit behind the times expected below.
constexpr std::size_t kChunk = 2560;

// Like the tiny encoder (a frame is loud when its mean log-mel passes −9), but deaf from the
// fourth chunk of a stream on, counted through the length cache.
std::shared_ptr<const Model> deafeningEncoder() {
  auto m = std::make_shared<InProcessModel>(describe(
      {feature("mel", DataType::Float32, {1, 128, 25}), feature("mel_length", DataType::Int32, {1}),
       feature("cache_channel", DataType::Float32, {1, 2, 3, 4}),
       feature("cache_time", DataType::Float32, {1, 2, 4, 2}), feature("cache_len", DataType::Int32, {1}),
       feature("prompt_id", DataType::Int32, {1})},
      {feature("encoded", DataType::Float32, {1, 1, 2}), feature("encoder_proj", DataType::Float32, {1, 2, 640}),
       feature("cache_channel_out", DataType::Float32, {1, 2, 3, 4}),
       feature("cache_time_out", DataType::Float32, {1, 2, 4, 2}), feature("cache_len_out", DataType::Int32, {1})}));
  m->define("main", [](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    const MultiArray& mel = *in.featureValue("mel")->multiArray();
    // The count as it arrives, before this chunk is added. Values up to 3 can still hear and 4
    // cannot.
    const double age = in.featureValue("cache_len")->multiArray()->value(0);
    std::vector<double> loud(2, 0.0), proj(2 * 640, 0.0);
    for (int f = 0; f < 2; ++f) {
      double sum = 0;
      // The mel is stored row by row with 25 columns per bin. The first 9 columns are skipped,
      // then each frame takes 8: columns 9 to 16 for frame 0 and 17 to 24 for frame 1.
      for (int b = 0; b < 128; ++b)
        for (int c = 0; c < 8; ++c) sum += mel.value(b * 25 + 9 + f * 8 + c);
      loud[static_cast<std::size_t>(f)] = (sum / (128 * 8) > -9 && age <= 3) ? 1 : 0;
      // The projection is laid out frame by frame, so frame 1 starts at element 640. All its
      // channels repeat the loud flag, which keeps it in agreement with the encoded output.
      for (int j = 0; j < 640; ++j) proj[static_cast<std::size_t>(f * 640 + j)] = loud[static_cast<std::size_t>(f)];
    }
    // Only the length cache changes. A decode that starts from a fresh cache can therefore hear
    // again, which is what the rescue test depends on.
    return DictionaryFeatureProvider(
        {{"encoded", FeatureValue(filled({1, 1, 2}, DataType::Float32, loud))},
         {"encoder_proj", FeatureValue(filled({1, 2, 640}, DataType::Float32, proj))},
         {"cache_channel_out", FeatureValue(*in.featureValue("cache_channel")->multiArray())},
         {"cache_time_out", FeatureValue(*in.featureValue("cache_time")->multiArray())},
         {"cache_len_out", FeatureValue(filled({1}, DataType::Int32, {age + 1}))}});
  });
  return m;
}

// A fused step model that always scores `token` highest, or drops "c_out".
std::shared_ptr<const Model> stubbornStep(std::int64_t token, bool dropState) {
  // The declared outputs leave out "c_out" together with the result below, so the description and
  // what the model returns agree and the loss shows up in the decode step.
  auto m = std::make_shared<InProcessModel>(
      describe({feature("token", DataType::Int32, {1, 1}), feature("token_length", DataType::Int32, {1}),
                feature("h_in", DataType::Float32, {2, 1, 8}), feature("c_in", DataType::Float32, {2, 1, 8}),
                feature("encoder", DataType::Float32, {1, 1, 1})},
               dropState ? std::vector{feature("logits", DataType::Float32, {1, 1, 1, 8}),
                                       feature("h_out", DataType::Float32, {2, 1, 8})}
                         : std::vector{feature("logits", DataType::Float32, {1, 1, 1, 8}),
                                       feature("h_out", DataType::Float32, {2, 1, 8}),
                                       feature("c_out", DataType::Float32, {2, 1, 8})}));
  m->define("main", [token, dropState](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    std::vector<double> logits(8, 0.0);
    // The token must be from 0 to 7, the range of the eight logits. The inputs play no part in the
    // choice and h and c go back unchanged, so each step gives the same answer.
    logits[static_cast<std::size_t>(token)] = 1;
    DictionaryFeatureProvider out({{"logits", FeatureValue(filled({1, 1, 1, 8}, DataType::Float32, logits))},
                                   {"h_out", FeatureValue(*in.featureValue("h_in")->multiArray())}});
    if (!dropState) out.set("c_out", FeatureValue(*in.featureValue("c_in")->multiArray()));
    return out;
  });
  return m;
}

// Bundles from the folder, with the named ones replaced by stand-ins.
StreamingModelLoader mixedLoader(std::map<std::string, std::shared_ptr<const Model>> standIns) {
  return [standIns](const fs::path& bundle, const ModelConfiguration& c) -> Result<std::shared_ptr<const Model>> {
    // A replacement is chosen by file name alone and returned without looking at the disk. Other
    // bundles go through the real loader, so the folder must still hold those.
    if (auto it = standIns.find(bundle.filename().string()); it != standIns.end()) return it->second;
    return compiledModelLoader()(bundle, c);
  };
}

// An encoder that keeps its own cache as model state: it counts the chunks it has seen there and
// makes frame 0 of the third chunk loud.
std::shared_ptr<const Model> statefulEncoder() {
  auto d = describe({feature("mel", DataType::Float32, {1, 128, 25}), feature("mel_length", DataType::Int32, {1}),
                     feature("cache_len", DataType::Int32, {1}), feature("prompt_id", DataType::Int32, {1})},
                    {feature("encoded", DataType::Float32, {1, 1, 2}), feature("cache_len_out", DataType::Int32, {1})});
  // describe() takes no states, so the state is added here. It has to happen before the model is
  // built from the description.
  d.functions[0].states = {feature("seen", DataType::Float32, {1})};
  auto m = std::make_shared<InProcessModel>(d);
  m->define("main", [](const FeatureProvider& in, ModelState* state) -> Result<DictionaryFeatureProvider> {
    MultiArray* seen = state->buffer("seen");
    // Read before it is raised, so n is 0, 1 and 2 for the first three chunks and the third one is
    // loud. That is frame 4 of the stream, at 4 * 0.08 = 0.32 s.
    const double n = seen->value(0);
    seen->setValue(0, n + 1);
    return DictionaryFeatureProvider(
        {{"encoded", FeatureValue(filled({1, 1, 2}, DataType::Float32, {n == 2 ? 1.0 : 0.0, 0.0}))},
         {"cache_len_out", FeatureValue(*in.featureValue("cache_len")->multiArray())}});
  });
  return m;
}

// Checks that an encoder with its own state sees the chunks strictly in order, and that a reset
// gives the next stream a new count.
TEST(MultilingualStatefulEncoderTest, ChunksRunInTurnOnTheRecognisersOwnState) {
  dorvu::test::TempDir dir;
  testing::writeTinyVariant(dir / "v", TinyArrangement::B1);
  asr::testing::LogCapture log;
  Manager m(std::nullopt, mixedLoader({{"encoder.mlmodelc", statefulEncoder()}}));
  NemotronMultilingualSwitches s;
  // With the rescue off, the tokens come from the live decode alone.
  s.blankRescueEnabled = false;
  m.setSwitches(s);
  ASSERT_TRUE(m.loadModels(dir / "v"));
  EXPECT_TRUE(log.contains("Loaded stateful encoder (MLState cache)"));
  // The second round is the real check of reset(): a count carried over would start at 4, never be
  // 2 again, and leave the round without tokens.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(m.process(std::vector<float>(4 * kChunk, 0.0f)));
    // Encoding a chunk ahead of its turn is not expected here, as the encoder changes its state on
    // each run.
    EXPECT_EQ(m.counters().prefetchedChunks, 0);
    auto [text, timings] = m.finishWithTokenTimings();
    ASSERT_EQ(timings.size(), 2u) << round;
    EXPECT_NEAR(timings[0].startTime, 0.32, 1e-9);  // the state restarts with the stream
    ASSERT_TRUE(m.reset());
  }
  // The shared preload has to recognise the state too, since recognisers built on it rely on that
  // flag instead of looking at a model they loaded themselves.
  auto shared = Manager::preloadShared(dir / "v", std::nullopt, mixedLoader({{"encoder.mlmodelc", statefulEncoder()}}));
  ASSERT_TRUE(shared);
  EXPECT_TRUE(shared->encoderIsStateful);
}

// Speech that the live decode leaves blank is decoded again from a fresh state and spliced in
// at its time; the stream itself carries on unchanged.
TEST(MultilingualRescueTest, BlankSpanIsDecodedAgainAndSplicedAtItsTime) {
  dorvu::test::TempDir dir;
  testing::writeTinyVariant(dir / "v", TinyArrangement::B1);
  asr::testing::LogCapture log;
  Manager m(std::nullopt, mixedLoader({{"encoder.mlmodelc", deafeningEncoder()}}));
  ASSERT_TRUE(m.loadModels(dir / "v"));
  // The silent chunks come first to use up the encoder's hearing, so that the speech after them is
  // missed by the live decode.
  auto audio = std::vector<float>(3 * kChunk, 0.0f);           // frames 0-5 silent
  auto speech = testing::burst(2 * kChunk, 2 * kChunk, 0.3f);  // frames 6-9 speech, 10-13 silent
  audio.insert(audio.end(), speech.begin(), speech.end());
  std::vector<std::string> partials;
  // Set before the audio goes in. The live decode yields nothing, so the single partial expected
  // below comes from the rescue.
  m.setPartialTranscriptCallback([&](const std::string& t) { partials.push_back(t); });
  ASSERT_TRUE(m.process(audio));
  const auto c = m.counters();
  EXPECT_EQ(c.detectedBlankSpanCount, 1);
  EXPECT_EQ(c.blankRescueCount, 1);
  EXPECT_EQ(c.chunkCount, 7);  // restored after the re-decode
  EXPECT_EQ(m.processedChunks(), 7);
  // Seven chunks of two frames. The re-decode runs chunks of its own, and this shows that they do
  // not move the stream's position.
  EXPECT_EQ(m.absoluteFrameBase(), 14);
  // The span of 0.72 s is 9 frames, 3 to 11, which takes in the speech at 6 to 9 with some silence
  // on both sides. Decoded in pairs from frame 3, its fourth chunk holds frames 9 and 10.
  EXPECT_TRUE(log.contains("Blank-span rescue recovered 2 token(s) from a 0.72s span at frame 3"));
  EXPECT_EQ(partials, (std::vector<std::string>{"hi."}));
  auto [text, timings] = m.finishWithTokenTimings();
  EXPECT_EQ(*text, "hi.");
  ASSERT_EQ(timings.size(), 2u);
  // The time is that of the stream and not of the re-decode: 0.48 s is frame 6, the first speech
  // frame, although the second pass began at frame 3.
  EXPECT_NEAR(timings[0].startTime, 0.48, 1e-9);
  // The re-decode is deaf from its fourth chunk too, so the last speech frame reads as quiet.
  EXPECT_NEAR(timings[1].startTime, 0.72, 1e-9);
}

// Two cases share the loop. With the rescue on, the audio holds a click too short to count; with
// it off, the audio has speech as long as in the test above. The live encoder is deaf by then in
// both, so the text stays empty.
TEST(MultilingualRescueTest, ShortSpansAndSwitchedOffRescueDecodeNothingAgain) {
  dorvu::test::TempDir dir;
  testing::writeTinyVariant(dir / "v", TinyArrangement::B1);
  auto audio = std::vector<float>(3 * kChunk, 0.0f);
  // 1280 samples are a single 80 ms frame, after which three silent chunks follow.
  auto click = testing::burst(1280, 3 * kChunk);  // one speech window
  audio.insert(audio.end(), click.begin(), click.end());
  auto longer = std::vector<float>(3 * kChunk, 0.0f);
  auto speech = testing::burst(2 * kChunk, 2 * kChunk);
  longer.insert(longer.end(), speech.begin(), speech.end());
  for (bool off : {false, true}) {
    Manager m(std::nullopt, mixedLoader({{"encoder.mlmodelc", deafeningEncoder()}}));
    ASSERT_TRUE(m.loadModels(dir / "v"));
    if (off) {
      NemotronMultilingualSwitches s;
      s.blankRescueEnabled = false;
      m.setSwitches(s);
    }
    ASSERT_TRUE(m.process(off ? std::vector<float>(longer) : audio));
    // With the switch off, a blank span is not even counted as detected, so zero is right for both
    // cases.
    EXPECT_EQ(m.counters().detectedBlankSpanCount, 0);
    EXPECT_EQ(*m.finish(), "");
  }
}

// A model that never gives a blank would hold the decoder on one frame for good. The limit of ten
// tokens makes it move on.
TEST(MultilingualStepLoopTest, AFrameEndsAfterTenTokensWithoutABlank) {
  dorvu::test::TempDir dir;
  testing::writeTinyVariant(dir / "v", TinyArrangement::B1);
  Manager m(std::nullopt, mixedLoader({{"decoder_joint.mlmodelc", stubbornStep(3, false)}}));
  NemotronMultilingualSwitches s;
  s.blankRescueEnabled = false;
  m.setSwitches(s);
  ASSERT_TRUE(m.loadModels(dir / "v"));
  ASSERT_TRUE(m.process(std::vector<float>(kChunk, 0.0f)));
  const auto timings = m.getTokenTimings();
  // One chunk has two frames, and each runs into the limit of ten.
  ASSERT_EQ(timings.size(), 20u);
  // Ten of the twenty sit at time zero, which shows that the limit applies per frame and not to
  // the chunk as a whole. The exact comparison is sound because frame 0 starts at exactly 0.0.
  EXPECT_EQ(std::count_if(timings.begin(), timings.end(), [](const auto& t) { return t.startTime == 0.0; }), 10);
}

// Language tags count as tokens but get no timing, and the first names the stream's language.
TEST(MultilingualStepLoopTest, LanguageTagsNameTheLanguageWithoutTimings) {
  dorvu::test::TempDir dir;
  testing::writeTinyVariant(dir / "v", TinyArrangement::B1);
  // Token 1 is the "en" tag in the tiny vocabulary, and this model gives nothing else.
  Manager m(std::nullopt, mixedLoader({{"decoder_joint.mlmodelc", stubbornStep(1, false)}}));
  NemotronMultilingualSwitches s;
  s.blankRescueEnabled = false;
  m.setSwitches(s);
  ASSERT_TRUE(m.loadModels(dir / "v"));
  ASSERT_TRUE(m.process(std::vector<float>(kChunk, 0.0f)));
  EXPECT_EQ(m.detectedLanguage(), "en");
  EXPECT_TRUE(m.getTokenTimings().empty());
  auto text = m.finish();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");
  // The 20 is the ten-token limit reached on both frames of the chunk, so the tags are counted
  // although the text and the timings are empty.
  EXPECT_EQ(m.lastDecodeStats(), (Manager::DecodeStats{20, "en", 1}));
  ASSERT_TRUE(m.reset());
  // The language belongs to the stream, so a reset must forget it and let the next stream's first
  // tag decide.
  EXPECT_EQ(m.detectedLanguage(), std::nullopt);
}

// Uses a step model without "c_out" to check that a failed chunk is neither dropped nor counted as
// processed.
TEST(MultilingualStepLoopTest, AMissingOutputFailsTheChunkAndTheNextCallDecodesItAgain) {
  dorvu::test::TempDir dir;
  testing::writeTinyVariant(dir / "v", TinyArrangement::B1);
  Manager m(std::nullopt, mixedLoader({{"decoder_joint.mlmodelc", stubbornStep(3, true)}}));
  NemotronMultilingualSwitches s;
  s.blankRescueEnabled = false;
  m.setSwitches(s);
  ASSERT_TRUE(m.loadModels(dir / "v"));
  auto r = m.process(std::vector<float>(kChunk, 0.0f));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "ASR processing failed: Fused decoder_joint failed");
  // The position must not move on a failure. Had it advanced, a successful retry would be placed
  // one chunk, or two frames, too late.
  EXPECT_EQ(m.processedChunks(), 0);
  EXPECT_EQ(m.absoluteFrameBase(), 0);
  // The chunk is still pending: the next call tries it again before anything new.
  auto again = m.process({});
  ASSERT_FALSE(again);
  // This counter goes up with each attempt, unlike processedChunks(). Two attempts with no new
  // audio in the second call show that the same chunk was tried again.
  EXPECT_EQ(m.counters().chunkCount, 2);
}

}  // namespace
}  // namespace sonvexa::streaming

namespace sonvexa::streaming {
namespace {

TEST(MultilingualSwitchesTest, EnvironmentValuesParseAsDocumented) {
  using models::test::ScopedEnv;
  // The result is built before the local variable's scope ends, so the environment value is in
  // place during the read. It uses readEnvironment() because fromEnvironment() keeps some values
  // from its first call.
  auto with = [](const char* name, const char* value) {
    ScopedEnv e(name, value);
    return NemotronMultilingualSwitches::readEnvironment();
  };
  // Only values strictly between 0 and 1 are taken; the rest fall back to 0. Text is not trimmed,
  // so " 0.01" is refused as well.
  for (const char* v : {"0", "1", "1.5", "-0.1", "x", " 0.01", ""})
    EXPECT_EQ(with("SONVEXA_VAD_RMS_THRESHOLD", v).vadRmsThreshold, 0.0f) << v;
  EXPECT_EQ(with("SONVEXA_VAD_RMS_THRESHOLD", "0.01").vadRmsThreshold, 0.01f);
  // The hangover has to be a whole number above zero, otherwise the default of 2 stays.
  for (const char* v : {"0", "-3", "2.5", "word"})
    EXPECT_EQ(with("SONVEXA_VAD_HANGOVER_CHUNKS", v).vadHangoverChunks, 2) << v;
  EXPECT_EQ(with("SONVEXA_VAD_HANGOVER_CHUNKS", "+3").vadHangoverChunks, 3);
  for (const char* v : {"false", "No", "0"})
    EXPECT_TRUE(with("SONVEXA_DISABLE_BLANK_RESCUE", v).blankRescueEnabled) << v;
  // An empty value counts as set and so disables the rescue. Only a recognised negative word or
  // "0" leaves it on.
  for (const char* v : {"", "yes", "1"}) EXPECT_FALSE(with("SONVEXA_DISABLE_BLANK_RESCUE", v).blankRescueEnabled) << v;
  EXPECT_EQ(with("SONVEXA_RESCUE_RMS_THRESHOLD", "abc").rescueRmsThreshold, 0.0025f);
  // Zero is a valid threshold here, while text that is not a number brings back 0.0025.
  EXPECT_EQ(with("SONVEXA_RESCUE_RMS_THRESHOLD", "0").rescueRmsThreshold, 0.0f);
  for (const char* v : {"FALSE", "No", "0"})
    EXPECT_FALSE(with("SONVEXA_ENABLE_SMART_SPECULATIVE", v).smartSpeculative) << v;
  // "off" and "disabled" are not among the negative words, and " 0" is not trimmed, so the feature
  // stays on for these.
  for (const char* v : {"off", "disabled", " 0", ""})
    EXPECT_TRUE(with("SONVEXA_ENABLE_SMART_SPECULATIVE", v).smartSpeculative) << v;
  // These two switches go by presence: even "0" or an empty value turns the feature off.
  EXPECT_FALSE(with("SONVEXA_DISABLE_TRIPLE_STAGE", "0").tripleStage);
  EXPECT_FALSE(with("SONVEXA_DISABLE_TOKEN_PREALLOC", "").tokenPrealloc);
  // The bias log has the opposite rule for empty text, which leaves it off.
  for (const char* v : {"", "0", "False"}) EXPECT_FALSE(with("SONVEXA_BIAS_LOG", v).biasLog) << v;
  EXPECT_TRUE(with("SONVEXA_BIAS_LOG", "1").biasLog);
}

// The level gate's, the blank rescue's and the bias log's switches are the process's, as first
// read; the decoding paths' are read for each new recogniser.
TEST(MultilingualSwitchesTest, TheProcessSwitchesAreReadOnceAndTheOthersForEachRecogniser) {
  using models::test::ScopedEnv;
  // Must come before the variables are changed. The first call fixes the process-wide values, and
  // a later one would fix this test's values for the tests that follow.
  const auto first = NemotronMultilingualSwitches::fromEnvironment();
  // Each new value is chosen to differ from the one already held, so the test works whatever
  // environment it was started in. With a threshold of 0, for instance, it sets 0.02.
  ScopedEnv gate("SONVEXA_VAD_RMS_THRESHOLD", first.vadRmsThreshold > 0 ? "0" : "0.02");
  ScopedEnv hangover("SONVEXA_VAD_HANGOVER_CHUNKS", first.vadHangoverChunks == 5 ? "6" : "5");
  ScopedEnv rescue("SONVEXA_RESCUE_RMS_THRESHOLD", first.rescueRmsThreshold == 0.5f ? "0.25" : "0.5");
  ScopedEnv rescueOff("SONVEXA_DISABLE_BLANK_RESCUE", first.blankRescueEnabled ? "1" : "0");
  ScopedEnv bias("SONVEXA_BIAS_LOG", first.biasLog ? "0" : "1");
  ScopedEnv triple("SONVEXA_DISABLE_TRIPLE_STAGE", "");
  const auto now = NemotronMultilingualSwitches::readEnvironment();
  // Proves that the changed environment is really visible. Without this, the equalities below
  // could hold simply because nothing had changed.
  ASSERT_NE(now.vadRmsThreshold, first.vadRmsThreshold);
  ASSERT_NE(now.biasLog, first.biasLog);
  const auto later = NemotronMultilingualSwitches::fromEnvironment();
  EXPECT_EQ(later.vadRmsThreshold, first.vadRmsThreshold);
  EXPECT_EQ(later.vadHangoverChunks, first.vadHangoverChunks);
  EXPECT_EQ(later.rescueRmsThreshold, first.rescueRmsThreshold);
  EXPECT_EQ(later.blankRescueEnabled, first.blankRescueEnabled);
  EXPECT_EQ(later.biasLog, first.biasLog);
  // The one setting that has to follow the change, since the decoding paths are read again on each
  // call.
  EXPECT_FALSE(later.tripleStage) << "read afresh";
}

TEST(MultilingualSwitchesTest, ComputeUnitAndSpeculativeSwitchesAreReportedAtLoad) {
  using models::test::ScopedEnv;
  dorvu::test::TempDir dir;
  testing::writeTinyVariant(dir / "v", testing::TinyArrangement::Bare);
  struct Case {
    const char* name;
    const char* value;
    // The log lines that must appear. An empty list means the reverse: no line may mention the
    // variable.
    std::vector<std::string> lines;
  } cases[] = {
      {"SONVEXA_JOINT_CU", "cpu", {"SONVEXA_JOINT_CU=CPU → MLComputeUnits.0"}},
      {"SONVEXA_DECODER_CU", " ALL", {"Unknown value for SONVEXA_DECODER_CU:  ALL; ignoring"}},
      {"SONVEXA_JOINT_BATCHED_CU", "ALL", {}},  // no batched joint in the folder: not consulted
      {"SONVEXA_ENABLE_SMART_SPECULATIVE",
       "No",
       {"Smart-spec: explicitly disabled via SONVEXA_ENABLE_SMART_SPECULATIVE=No"}},
      {"SONVEXA_ENABLE_SMART_SPECULATIVE",
       "1",
       {"Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop"}},
  };
  for (const auto& c : cases) {
    // The variable is set and the log capture running before the recogniser is made, as switches
    // are read for each new one and the messages come during its load.
    ScopedEnv e(c.name, c.value);
    asr::testing::LogCapture log;
    StreamingNemotronMultilingualAsrManager m;
    ASSERT_TRUE(m.loadModels(dir / "v"));
    for (const auto& l : c.lines) EXPECT_TRUE(log.contains(l)) << c.name << " " << l;
    if (c.lines.empty()) {
      // Looks through all the captured lines, so any wording that names the variable fails the
      // check.
      for (const auto& l : log.lines()) EXPECT_EQ(l.find(c.name), std::string::npos) << l;
    }
  }
}

// The next chunk's encoder work runs beside the decode; with it switched off every chunk runs
// its own encoder, and the tokens are the same either way.
TEST(MultilingualPrefetchTest, PrefetchedChunksDecodeLikeChunksEncodedInTurn) {
  dorvu::test::TempDir dir;
  testing::writeTinyVariant(dir / "v", testing::TinyArrangement::B3B1);
  // Three chunks of sound and two of silence, then one and one more. The seven chunks hold two
  // separate utterances, so the prefetch has to carry both starts and ends correctly.
  auto audio = testing::burst(3 * 2560, 2 * 2560);
  auto more = testing::burst(2560, 2560, 0.2f, 3);
  audio.insert(audio.end(), more.begin(), more.end());
  std::vector<std::vector<asr::TokenTiming>> results;
  for (bool prefetch : {true, false}) {
    StreamingNemotronMultilingualAsrManager m;
    NemotronMultilingualSwitches s;
    // Keeps re-decoded chunks out of the comparison, so the counters and tokens reflect the live
    // path only.
    s.blankRescueEnabled = false;
    s.tripleStage = prefetch;
    // The switches go in before the load, so the models are loaded with the path under test
    // already chosen.
    m.setSwitches(s);
    ASSERT_TRUE(m.loadModels(dir / "v"));
    ASSERT_TRUE(m.process(audio));
    const auto c = m.counters();
    EXPECT_EQ(c.chunkCount, 7);
    // Every chunk but the first was prepared by its predecessor (the last had no successor).
    EXPECT_EQ(c.prefetchedChunks, prefetch ? 6 : 0);
    results.push_back(m.getTokenTimings());
  }
  // Two tokens for each of the two bursts. Checking the number first keeps two empty results from
  // passing as equal.
  ASSERT_EQ(results[0].size(), 4u);
  EXPECT_EQ(results[0], results[1]);
}

}  // namespace
}  // namespace sonvexa::streaming
