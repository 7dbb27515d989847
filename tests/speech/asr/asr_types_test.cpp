/*
 * Checks the plain values around speech recognition: settings and their defaults, the result with
 * its JSON form, error messages, word timings built from token pieces, the decoder state carried
 * between steps, and the constants of each model version and streaming chunk size. No model is
 * loaded. Many tests walk a table of cases, with SCOPED_TRACE naming the failing row. The
 * constants are written out in full, so changing one in the code means changing it here too.
 */
#include "speech/asr/asr_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "speech/asr/model_version.h"
#include "speech/asr/streaming_chunk_size.h"
#include "speech/asr/tdt_state.h"

namespace sonvexa::asr {
namespace {

TEST(AsrConfigTest, Normalized_ClampsConcurrencyAndSeamGap) {
  struct Case {
    int concurrency;
    double gap;
    int wantConcurrency;
    double wantGap;
  };
  // Concurrency is raised to at least 1 and the gap to at least 0.5 seconds: 0 and 0.2 become 1
  // and 0.5, while 8 and 1.5 stay as they are. NaN needs its own row because it compares false
  // with everything, so a plain maximum can let it through, depending on the order of its
  // arguments.
  for (const Case& c : {Case{0, 0.2, 1, 0.5},
                        {-3, 0.75, 1, 0.75},
                        {1, 1.5, 1, 1.5},
                        {8, std::numeric_limits<double>::quiet_NaN(), 8, 0.5}}) {
    SCOPED_TRACE(c.concurrency);
    AsrConfig config;
    config.parallelChunkConcurrency = c.concurrency;
    config.seamGapRepairMinGapSeconds = c.gap;
    const AsrConfig n = config.normalized();
    EXPECT_EQ(n.parallelChunkConcurrency, c.wantConcurrency);
    EXPECT_DOUBLE_EQ(n.seamGapRepairMinGapSeconds, c.wantGap);
  }
}

TEST(AsrConfigTest, Defaults_MatchTheRecogniserSettings) {
  const AsrConfig c;
  EXPECT_EQ(c.sampleRate, 16000);
  EXPECT_EQ(c.tdtConfig.blankId, 8192);
  EXPECT_EQ(c.tdtConfig.durationBins, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(c.tdtConfig.maxTokensPerChunk, 150);
  EXPECT_EQ(c.parallelChunkConcurrency, 4);
  EXPECT_EQ(c.streamingThreshold, 480000);
  // Without an override the context is on; an explicit false turns it off.
  EXPECT_TRUE(c.melChunkContext());
  AsrConfig off;
  off.melChunkContextOverride = false;
  EXPECT_FALSE(off.melChunkContext());
}

TEST(AsrConfigTest, WithBlankId1024_ChangesOnlyTheBlank) {
  const AsrConfig d;
  const AsrConfig c = d.withBlankId1024();
  EXPECT_EQ(c.tdtConfig.blankId, 1024);
  // Putting the old blank id back must restore equality with the defaults, which proves that no
  // other field changed.
  AsrConfig back = c;
  back.tdtConfig.blankId = 8192;
  EXPECT_EQ(back, d);
  EXPECT_EQ(c.withBlankId1024(), c);
}

TEST(AsrResultTest, Rtfx_DividesDurationByProcessingTime) {
  AsrResult r;
  r.duration = 30;
  r.processingTime = 1.5;
  // 30 seconds of audio in 1.5 seconds of work gives 20, so a larger number means faster.
  EXPECT_FLOAT_EQ(r.rtfx(), 20.0f);
}

TEST(AsrResultTest, Json_WritesOnlyPresentOptionalsAndRoundTrips) {
  AsrResult r{"hello", 0.5f, 2.0, 0.25, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // The exact text fixes the key order as well, and the four empty optionals leave no key behind,
  // not even a null.
  EXPECT_EQ(toJson(r), R"({"text":"hello","confidence":0.5,"duration":2.0,"processingTime":0.25})");
  r.tokenTimings = std::vector<TokenTiming>{{" hello", 5, 0.0, 0.08, 0.75f}};
  r.ctcDetectedTerms = std::vector<std::string>{"Dorvu"};
  auto back = asrResultFromJson(toJson(r));
  ASSERT_TRUE(back) << back.error().message;
  // Compares the floating-point fields exactly, so the JSON must write enough digits to read back
  // the same values.
  EXPECT_EQ(*back, r);
}

// A missing key, a wrong type, an incomplete timing, a root that isn't an object and text that
// isn't JSON all come back as the same kind of error.
TEST(AsrResultTest, Json_MissingOrMistypedKeysFail) {
  for (const char* json :
       {R"({"confidence":1,"duration":1,"processingTime":1})",
        R"({"text":1,"confidence":1,"duration":1,"processingTime":1})",
        R"({"text":"a","confidence":1,"duration":1,"processingTime":1,"tokenTimings":[{"token":"a"}]})", "[1,2]",
        "not json"}) {
    SCOPED_TRACE(json);
    auto r = asrResultFromJson(json);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(AsrError::ProcessingFailed));
  }
}

// Rescoring returns a new result with the text replaced. The timings still describe the pieces
// that were recognised, so their tokens may no longer spell the text: here they say "helo" beside
// "hello".
TEST(AsrResultTest, WithRescoring_KeepsTimingsOfTheOriginalText) {
  AsrResult r;
  r.text = "helo";
  r.tokenTimings = std::vector<TokenTiming>{{"helo", 1, 0, 0.1, 1}};
  const AsrResult s = r.withRescoring("hello", std::vector<std::string>{"hello"}, std::nullopt);
  EXPECT_EQ(s.text, "hello");
  EXPECT_EQ(s.tokenTimings, r.tokenTimings);
  EXPECT_EQ(s.ctcDetectedTerms, (std::vector<std::string>{"hello"}));
  EXPECT_FALSE(s.ctcAppliedTerms);
}

TEST(AsrErrorTest, Descriptions_FollowTheirCase) {
  EXPECT_EQ(asrError(AsrError::ProcessingFailed, "x").message, "ASR processing failed: x");
  // The first detail is the path and the second the reason. The last two cases take no detail and
  // have fixed text.
  EXPECT_EQ(asrError(AsrError::FileAccessFailed, "/tmp/a.wav", "No such file").message,
            "Failed to access audio file at /tmp/a.wav: No such file");
  EXPECT_EQ(asrError(AsrError::InvalidAudioData).message,
            "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
  EXPECT_EQ(asrError(AsrError::NotInitialized).message, "AsrManager not initialized. Call initialize() first.");
}

// Fills in id 0 and confidence 1 for each token, so a case lists only the text, start and end.
std::vector<TokenTiming> timings(std::initializer_list<std::tuple<const char*, double, double>> list) {
  std::vector<TokenTiming> out;
  for (auto [t, s, e] : list) out.push_back({t, 0, s, e, 1});
  return out;
}

TEST(BuildWordTimingsTest, GroupsPiecesIntoWords) {
  struct Case {
    std::string name;
    std::vector<TokenTiming> tokens;
    std::vector<WordTiming> words;
  };
  // The bytes E2 96 81 are the UTF-8 form of the mark that starts a new word, and a leading space
  // does the same. A hex escape swallows any hex digits that follow it, so a piece starting with a
  // to f or a digit needs its literal split after the mark. A word runs from its first piece's
  // start to its last piece's end: "a" at 0 to 1 and "b" at 3 to 4 make "ab" from 0 to 4, straight
  // over the skipped blank and pad. A mark on its own ends the word before it and adds no time to
  // the next.
  const std::vector<Case> cases{
      {"pieces and trailing stop",
       timings({{"\xE2\x96\x81Hel", 0.0, 0.1}, {"lo", 0.1, 0.2}, {"\xE2\x96\x81world", 0.3, 0.5}, {".", 0.5, 0.6}}),
       {{"Hello", 0.0, 0.2}, {"world.", 0.3, 0.6}}},
      {"blank and pad skipped",
       timings({{" a", 0, 1}, {"<blank>", 1, 2}, {"<pad>", 2, 3}, {"b", 3, 4}}),
       {{"ab", 0, 4}}},
      {"unmarked first token", timings({{"abc", 0, 1}, {"d", 1, 2}}), {{"abcd", 0, 2}}},
      {"only markers", timings({{"\xE2\x96\x81", 0, 1}, {" ", 1, 2}}), {}},
      {"lone marker restarts",
       timings({{" a", 0, 1}, {"\xE2\x96\x81", 1, 2}, {"b", 2, 3}}),
       {{"a", 0, 1}, {"b", 2, 3}}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(buildWordTimings(c.tokens), c.words);
  }
}

TEST(TdtDecoderStateTest, Make_GivesZeroedTwoLayerState) {
  auto s = TdtDecoderState::make(2);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->hiddenState.shape(), (Shape{2, 1, 640}));
  // 2 layers × 1 × 640 values make 1280.
  EXPECT_EQ(s->cellState.count(), 1280);
  // ASSERT stops at the first wrong value, where EXPECT could print 1280 failures.
  for (std::int64_t i = 0; i < 1280; ++i) ASSERT_EQ(s->hiddenState.value(i), 0.0);
  EXPECT_FALSE(s->lastToken);
  EXPECT_FALSE(s->predictorOutput);
  EXPECT_FALSE(s->timeJump);
  EXPECT_EQ(s->phraseBoostState, 0);
}

TEST(TdtDecoderStateTest, Make_ImpossibleSizeIsAnErrorNotAnAbort) {
  // A layer count no array can have: the failure comes back to the caller.
  auto s = TdtDecoderState::make(-1);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(MultiArrayError::InvalidShape));
}

TEST(TdtDecoderStateTest, Copy_IsIndependentAndDropsPredictorOutput) {
  auto s = TdtDecoderState::make(2);
  ASSERT_TRUE(s);
  s->hiddenState.setValue(3, 1.5);
  s->lastToken = 42;
  s->timeJump = -2;
  s->phraseBoostState = 7;
  // Set so that its absence from the copy means something.
  s->predictorOutput = s->hiddenState;
  auto c = s->copy();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->hiddenState.value(3), 1.5);
  EXPECT_FALSE(c->hiddenState.sharesStorageWith(s->hiddenState));
  EXPECT_EQ(c->lastToken, 42);
  EXPECT_EQ(c->timeJump, -2);
  EXPECT_EQ(c->phraseBoostState, 7);
  EXPECT_FALSE(c->predictorOutput);
  // Writing to the copy must leave the original alone, so a saved state can be returned to later.
  c->hiddenState.setValue(3, 9);
  EXPECT_EQ(s->hiddenState.value(3), 1.5);
}

TEST(TdtDecoderStateTest, Update_TakesOnlyTheOutputsPresent) {
  auto s = TdtDecoderState::make(1);
  ASSERT_TRUE(s);
  auto h = MultiArray::make({1, 1, 640}, DataType::Float32);
  ASSERT_TRUE(h);
  h->fill(2);
  // Only the hidden output is supplied, so the cell state has to keep its zeros.
  DictionaryFeatureProvider out;
  out.set("h_out", *h);
  // Copying the array copies a handle to the same storage, which lets the check below see whether
  // the update replaced the storage or wrote into it.
  const MultiArray before = s->hiddenState;
  s->update(out);
  EXPECT_EQ(s->hiddenState.value(639), 2);
  EXPECT_TRUE(s->hiddenState.sharesStorageWith(before));  // advanced in place
  EXPECT_EQ(s->cellState.value(0), 0);
}

TEST(ModelVersionTest, ConstantsPerVersion) {
  struct Case {
    AsrModelVersion v;
    const char* name;
    bool v3;
    bool fused;
    int layers;
    int blank;
    int hidden;
    const char* joint;
    const char* vocab;
    std::size_t required;
  };
  // Redux and ultra share v3's values throughout this table. The fused version requires three
  // bundles where the others need four, because it has no encoder bundle of its own.
  for (const Case& c :
       {Case{AsrModelVersion::V2, "v2", false, false, 2, 1024, 1024, "JointDecision.mlmodelc", "parakeet_vocab.json",
             4},
        {AsrModelVersion::V3, "v3", true, false, 2, 8192, 1024, "JointDecisionv3.mlmodelc", "parakeet_vocab.json", 4},
        {AsrModelVersion::Redux, "redux", true, false, 2, 8192, 1024, "JointDecisionv3.mlmodelc", "parakeet_vocab.json",
         4},
        {AsrModelVersion::Ultra, "ultra", true, false, 2, 8192, 1024, "JointDecisionv3.mlmodelc", "parakeet_vocab.json",
         4},
        {AsrModelVersion::TdtCtc110m, "tdtCtc110m", false, true, 1, 1024, 512, "JointDecision.mlmodelc",
         "parakeet_vocab.json", 3},
        {AsrModelVersion::TdtJa, "tdtJa", false, false, 2, 3072, 1024, "Jointerv2.mlmodelc", "vocab.json", 4}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(versionName(c.v), c.name);
    EXPECT_EQ(isV3Family(c.v), c.v3);
    EXPECT_EQ(hasFusedEncoder(c.v), c.fused);
    EXPECT_EQ(decoderLayers(c.v), c.layers);
    EXPECT_EQ(blankId(c.v), c.blank);
    EXPECT_EQ(encoderHiddenSize(c.v), c.hidden);
    EXPECT_EQ(modelFileNames(c.v, EncoderPrecision::Int8).joint, c.joint);
    EXPECT_EQ(modelFileNames(c.v, EncoderPrecision::Int8).vocabulary, c.vocab);
    EXPECT_EQ(requiredModelFiles(c.v, EncoderPrecision::Int8).size(), c.required);
  }
  // Int4 selects a different encoder file for v3 but not for redux, which keeps the plain name
  // whatever the precision asked for here.
  EXPECT_EQ(modelFileNames(AsrModelVersion::V3, EncoderPrecision::Int4).encoder, "EncoderInt4.mlmodelc");
  EXPECT_EQ(modelFileNames(AsrModelVersion::Redux, EncoderPrecision::Int4).encoder, "Encoder.mlmodelc");
  EXPECT_EQ(modelVariant(AsrModelVersion::V3, EncoderPrecision::Int8V2), "int8-v2");
  // Ultra has no variant for this precision, so the answer is empty and not a default name.
  EXPECT_FALSE(modelVariant(AsrModelVersion::Ultra, EncoderPrecision::Int8V2));
  EXPECT_FALSE(requiredModelFiles(AsrModelVersion::TdtCtc110m, EncoderPrecision::Int8).contains("Encoder.mlmodelc"));
}

TEST(StreamingChunkSizeTest, MiddleSizeCoversMoreThanItsShift) {
  constexpr auto mid = parameters(StreamingChunkSize::Ms320);
  // Checked while compiling. At 16 kHz, 630 ms is 10080 samples and a 320 ms shift is 5120, so
  // neighbouring chunks share 4960 samples, or 310 ms.
  static_assert(mid.durationMs == 630 && mid.chunkSamples == 10080 && mid.shiftSamples == 5120);
  EXPECT_EQ(mid.preCacheSize, 9);
  EXPECT_EQ(parameters(StreamingChunkSize::Ms160).preCacheSize, 16);
  // At the largest size the chunk equals its shift, so neighbouring chunks don't overlap.
  EXPECT_EQ(parameters(StreamingChunkSize::Ms1280).chunkSamples, parameters(StreamingChunkSize::Ms1280).shiftSamples);
  EXPECT_EQ(parameters(StreamingChunkSize::Ms1280).modelSubdirectory, "1280ms");
}

}  // namespace
}  // namespace sonvexa::asr
