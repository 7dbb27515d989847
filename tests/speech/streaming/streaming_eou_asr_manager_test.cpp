#include "speech/streaming/streaming_eou_asr_manager.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

#include "eou_test_models.h"
#include "log_capture.h"
#include "speech/asr/asr_types.h"
#include "streaming_test_audio.h"
#include "support/temp_dir.h"

namespace sonvexa::streaming {
namespace {

using asr::testing::LogCapture;
using testing::EouScript;
using testing::filled;
using testing::makeEouModels;
constexpr int B = RnntDecoder::kBlankId, E = RnntDecoder::kEouId;

// An encoder output [1, 2, T]: the frame tokens, then the repeat flags.
MultiArray encoderOutput(const std::vector<int>& tokens, bool repeat = false) {
  // Row 0 holds the tokens and resize() appends row 1, one flag per frame: {5, 6} with repeat
  // gives 5 6 1 1. The two rows lie one after the other, as the shape [1, 2, T] requires.
  std::vector<double> v(tokens.begin(), tokens.end());
  v.resize(tokens.size() * 2, repeat ? 1 : 0);
  return filled({1, 2, static_cast<std::int64_t>(tokens.size())}, DataType::Float32, v);
}

TEST(RnntDecoderTest, GreedyDecodingWithEndOfUtterance) {
  struct Case {
    std::string name;
    std::vector<int> frames;
    std::optional<std::int64_t> validOutLen;
    bool repeat;
    std::vector<std::int64_t> tokens, tokenFrames;
    bool eou;
    int lastToken;
  };
  // A valid length beyond the frames is cut to what is there: 10 of 6 decodes all six. The repeat
  // flag lets a frame give the same token again, and the limit of two symbols moves the decoder
  // on, so {5, 6} gives 5 5 6 6. The end-of-utterance symbol is reported as a flag and not as a
  // token: after {7, E, 8} the last token is still 7, the state has moved once and 8 is never
  // reached.
  const std::vector<Case> cases{
      {"blanks only", {B, B, B}, std::nullopt, false, {}, {}, false, B},
      {"valid length 4 of 6", {1, B, 2, B, 3, 4}, 4, false, {1, 2}, {0, 2}, false, 2},
      {"valid length 10 of 6", {1, B, 2, B, 3, 4}, 10, false, {1, 2, 3, 4}, {0, 2, 4, 5}, false, 4},
      {"two symbols per frame at most", {5, 6}, std::nullopt, true, {5, 5, 6, 6}, {0, 0, 1, 1}, false, 6},
      {"end of utterance stops the chunk", {7, E, 8}, std::nullopt, false, {7}, {0}, true, 7},
  };
  auto m = makeEouModels({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new decoder for each case, so the blank start and the untouched state do not depend on the
    // cases before.
    RnntDecoder d(m.decoder, m.joint);
    auto r = d.decodeWithEOU(encoderOutput(c.frames, c.repeat), 0, 0, c.validOutLen);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->tokenIds, c.tokens);
    EXPECT_EQ(r->tokenFrames, c.tokenFrames);
    EXPECT_EQ(r->eouDetected, c.eou);
    EXPECT_EQ(d.lastToken(), c.lastToken);
    // One accepted step per token moved the state.
    EXPECT_EQ(d.hState().value(0), static_cast<double>(c.tokens.size()));
  }
}

TEST(RnntDecoderTest, StateCarriesAcrossChunksUntilReset) {
  auto m = makeEouModels({});
  // The separate decoder and joint networks and the fused model must give the same tokens and the
  // same state.
  for (bool fused : {false, true}) {
    SCOPED_TRACE(fused);
    RnntDecoder d(m.decoder, m.joint, fused ? m.fused : nullptr);
    EXPECT_EQ(d.usesFusedModel(), fused);
    ASSERT_TRUE(d.decodeWithEOU(encoderOutput({3}), 0, 0, std::nullopt));
    // The next chunk starts from token 3: the same token again is the blank.
    auto again = d.decodeWithEOU(encoderOutput({3, 4}), 0, 0, std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->tokenIds, (std::vector<std::int64_t>{4}));
    // Frames are counted within the chunk: token 4 sits at frame 1 here although another chunk
    // came before.
    EXPECT_EQ(again->tokenFrames, (std::vector<std::int64_t>{1}));
    d.resetState();
    EXPECT_EQ(d.lastToken(), B);
    auto fresh = d.decodeWithEOU(encoderOutput({3, 4}), 0, 0, std::nullopt);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->tokenIds, (std::vector<std::int64_t>{3, 4}));
    // Two tokens since the reset give 2. Had the state carried on from the earlier chunks, it
    // would be 4.
    EXPECT_EQ(d.hState().value(0), 2.0);
    // Frames before skipFrames are not decoded.
    d.resetState();
    // The reset matters here too: with 4 still the last token, the 4 in frame 1 would come out as
    // a blank and the list would be empty.
    auto skipped = d.decodeWithEOU(encoderOutput({3, 4}), 0, 1, std::nullopt);
    EXPECT_EQ(skipped->tokenIds, (std::vector<std::int64_t>{4}));
  }
}

TEST(RnntDecoderTest, DecoderOutputShapesAndMissingOutputs) {
  // A prediction output of two steps passes only its second to the joint network.
  auto m = makeEouModels({});
  auto twoSteps = std::make_shared<InProcessModel>(testing::describe(
      m.decoder->description().function()->inputs, {testing::feature("decoder", DataType::Float32, {1, 640, 2}),
                                                    testing::feature("h_out", DataType::Float32, {1, 1, 640}),
                                                    testing::feature("c_out", DataType::Float32, {1, 1, 640})}));
  twoSteps->define("main", [](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    // 1280 is 640 channels times 2 steps, and the step is the fastest index, so channel c at step
    // t lies at 2c + t.
    std::vector<double> v(1280, 0);
    v[1] = in.featureValue("targets")->multiArray()->value(0);  // element (0, 0, 1)
    v[0] = 999;                                                 // element (0, 0, 0): ignored
    return DictionaryFeatureProvider({{"decoder", FeatureValue(filled({1, 640, 2}, DataType::Float32, v))},
                                      {"h_out", FeatureValue(*in.featureValue("h_in")->multiArray())},
                                      {"c_out", FeatureValue(*in.featureValue("c_in")->multiArray())}});
  });
  RnntDecoder d(twoSteps, m.joint);
  auto r = d.decodeWithEOU(encoderOutput({9, 9}), 0, 0, std::nullopt);
  ASSERT_TRUE(r) << r.error().message;
  // The second 9 is held back because the joint network sees 9 as the last token. Had it been
  // given the 999 of the first step, 9 would come out again.
  EXPECT_EQ(r->tokenIds, (std::vector<std::int64_t>{9}));

  // A fused model without "h_out".
  auto noH = std::make_shared<InProcessModel>(testing::describe(m.fused->description().function()->inputs,
                                                                {testing::feature("token_id", DataType::Int32, {1})}));
  noH->define("main", [](const FeatureProvider&, ModelState*) -> Result<DictionaryFeatureProvider> {
    return DictionaryFeatureProvider({{"token_id", FeatureValue(filled({1}, DataType::Int32, {5}))}});
  });
  RnntDecoder broken(m.decoder, m.joint, noH);
  // Token 5 is available, but without the new state the next step could not continue, so the whole
  // call fails and names the absent output.
  auto bad = broken.decodeWithEOU(encoderOutput({5}), 0, 0, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(RnntDecoderError::MissingOutput));
  EXPECT_EQ(bad.error().message, "RNNT decoder missing expected output: h_out");
}

// Builds recognisers over scripted networks and a models folder of the test's own. The leading ::
// is needed because a plain testing finds the project's own namespace here.
class EouRecogniserTest : public ::testing::Test {
 protected:
  // Each chunk gives its scripted frame tokens; chunks beyond the script give blanks.
  void script(std::vector<std::vector<int>> chunks) {
    // chunks is captured by value, since the networks use the script long after script() has
    // returned.
    models = makeEouModels({[chunks](int chunk, double) {
      if (chunk < static_cast<int>(chunks.size())) return chunks[static_cast<std::size_t>(chunk)];
      return std::vector<int>(16, B);
    }});
  }
  std::unique_ptr<StreamingEouAsrManager> make(StreamingChunkSize size, std::int64_t debounce = 1280,
                                               bool debug = false) {
    testing::writeEouFolder(dir / "m");
    auto r = std::make_unique<StreamingEouAsrManager>(ModelConfiguration{}, size, debounce, debug,
                                                      testing::eouLoader(models));
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void.
    EXPECT_TRUE(r->loadModels(dir / "m"));
    return r;
  }
  // Passes the samples on as one buffer. A failed ASSERT leaves this helper only, not the test
  // that called it.
  void feed(StreamingEouAsrManager& r, std::size_t samples) {
    for (auto& b : testing::buffers(std::vector<float>(samples, 0.01f), samples)) ASSERT_TRUE(r.appendAudio(b));
  }
  dorvu::test::TempDir dir;
  testing::EouModels models = makeEouModels({});
};

TEST_F(EouRecogniserTest, ChunksAdvanceByTheirShift) {
  script({{5, B}, {6, B}});
  auto r = make(StreamingChunkSize::Ms160);
  feed(*r, 2000);
  ASSERT_TRUE(r->processBufferedAudio());
  EXPECT_EQ(r->processedChunks(), 0);  // less than a chunk: no model runs
  feed(*r, 2000);
  std::vector<std::string> partials;
  r->setPartialTranscriptCallback([&](const std::string& t) { partials.push_back(t); });
  ASSERT_TRUE(r->processBufferedAudio());
  EXPECT_EQ(r->processedChunks(), 2);
  // Each chunk frees one shift of 1280 samples, not its full length: 4000 - 2 × 1280 = 1440, too
  // little for a third chunk.
  EXPECT_EQ(r->pendingSamples(), 1440u);
  // The callback runs once per chunk here and gets the whole text so far, not just the new word.
  EXPECT_EQ(partials, (std::vector<std::string>{"t5", "t5 t6"}));
  EXPECT_EQ(r->getPartialTranscript(), "t5 t6");
  EXPECT_EQ(r->displayName(), "Parakeet EOU 120M (160ms)");
}

TEST_F(EouRecogniserTest, TokenTimesAndRawPieces) {
  struct Case {
    StreamingChunkSize size;
    std::vector<std::vector<int>> chunks;
    std::vector<std::int64_t> times;
    std::vector<std::string> raw;
  };
  const std::string M = "\xE2\x96\x81";
  const std::vector<Case> cases{
      // Frame 2 of the third 320 ms chunk: (2 × 4 + 2) × 80.
      {StreamingChunkSize::Ms320, {{B, B, B, B}, {B, B, B, B}, {B, B, 7, B}}, {800}, {M + "t7"}},
      // Frame 1 of the sixth 160 ms chunk: (5 × 2 + 1) × 40; an unknown id keeps its number.
      {StreamingChunkSize::Ms160, {{B, B}, {B, B}, {B, B}, {B, B}, {B, B}, {B, 5000}}, {440}, {"<id:5000>"}},
  };
  for (const Case& c : cases) {
    script(c.chunks);
    auto r = make(c.size);
    // The first chunk needs its full length and each further one just a shift, so this is exactly
    // enough for the scripted chunks.
    feed(*r, static_cast<std::size_t>(asr::parameters(c.size).chunkSamples +
                                      (c.chunks.size() - 1) * asr::parameters(c.size).shiftSamples));
    ASSERT_TRUE(r->processBufferedAudio());
    EXPECT_EQ(r->processedChunks(), static_cast<std::int64_t>(c.chunks.size()));
    EXPECT_EQ(r->getTokenTimestampsMs(), c.times);
    EXPECT_EQ(r->getRawTokenStrings(), c.raw);
  }
  EXPECT_EQ(StreamingEouAsrManager({}, StreamingChunkSize::Ms320).displayName(), "Parakeet EOU 120M (630ms)");
}

TEST_F(EouRecogniserTest, EndOfUtteranceIsConfirmedAfterTheDebounce) {
  struct Case {
    std::string name;
    StreamingChunkSize size;
    std::int64_t debounce;
    std::vector<std::vector<int>> chunks;
    std::vector<std::int64_t> eouTimes;
    std::string logLine;
  };
  // The time of an end is the end of the confirming chunk, (index + 1) × shift. At 160 ms the
  // signal is in chunk 1, the debounce of 1280 ms takes 16 shifts of 80 ms, and chunk 17 confirms
  // it at 18 × 80 = 1440 ms. In the first case the signal comes with no token before it, and the
  // end is confirmed all the same.
  const std::vector<Case> cases{
      // 1280 ms chunks: the signal in chunk 1 is confirmed by the next token-free chunk.
      {"1280 ms",
       StreamingChunkSize::Ms1280,
       1280,
       {std::vector<int>(16, B), {E}, std::vector<int>(16, B), std::vector<int>(16, B)},
       {3840},
       "EOU confirmed at chunk 2 (3840ms)"},
      // A token between the signal and the confirmation cancels the pending end.
      {"token cancels",
       StreamingChunkSize::Ms1280,
       1280,
       {{E}, {3}, std::vector<int>(16, B), std::vector<int>(16, B)},
       {},
       ""},
      // 80 ms steps: confirmed on the 16th token-free chunk after the signal.
      {"160 ms", StreamingChunkSize::Ms160, 1280, {{4, B}, {E}}, {1440}, "EOU confirmed at chunk 17 (1440ms)"},
      {"no debounce", StreamingChunkSize::Ms160, 0, {{4, B}, {E}}, {160}, "EOU confirmed at chunk 1 (160ms)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.chunks);
    LogCapture log;
    auto r = make(c.size, c.debounce);
    std::vector<std::string> calls;
    r->setEouCallback([&](const std::string& t) { calls.push_back(t); });
    const auto p = asr::parameters(c.size);
    // Twenty chunks: enough to reach chunk 17, with a few blank chunks over to show that a
    // confirmed end is not reported twice.
    feed(*r, static_cast<std::size_t>(p.chunkSamples + 19 * p.shiftSamples));
    ASSERT_TRUE(r->processBufferedAudio());
    EXPECT_EQ(r->getEouTimestampsMs(), c.eouTimes);
    EXPECT_EQ(r->eouDetected(), !c.eouTimes.empty());
    EXPECT_EQ(calls.size(), c.eouTimes.size());
    // An empty line stands for a case without a confirmation, where there is nothing to look for.
    if (!c.logLine.empty()) {
      EXPECT_TRUE(log.contains(c.logLine)) << c.logLine;
    }
  }
}

TEST_F(EouRecogniserTest, FinishResetAndSilence) {
  script({{4, B}, {5, B}, {6, B}, {7, B}});
  auto r = make(StreamingChunkSize::Ms160);
  feed(*r, 100);
  // 100 samples are far less than a chunk, yet finish() still runs the model on them and returns
  // the first scripted token.
  auto text = r->finish();
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "t4");
  EXPECT_EQ(r->pendingSamples(), 0u);
  EXPECT_TRUE(r->getTokenTimestampsMs().empty());
  // The first finish() emptied the text and the audio, so a second one has nothing to decode and
  // succeeds with an empty text.
  auto again = r->finish();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "");

  r->injectSilence(0.5);
  EXPECT_EQ(r->pendingSamples(), 8000u);
  EXPECT_EQ(r->processedChunks(), 1);  // appended, not decoded
  ASSERT_TRUE(r->processBufferedAudio());
  // One chunk from finish() plus five new ones: 5 × 1280 = 6400 of the 8000 samples are used up,
  // and the remaining 1600 are less than a chunk. finish() therefore did not restart the count,
  // whereas reset() below does.
  EXPECT_EQ(r->processedChunks(), 6);
  ASSERT_TRUE(r->reset());
  EXPECT_EQ(r->processedChunks(), 0);
  EXPECT_EQ(r->pendingSamples(), 0u);
  EXPECT_EQ(r->getPartialTranscript(), "");

  // Before loading: nothing pending is an empty text, pending audio is an error.
  StreamingEouAsrManager unloaded;
  auto empty = unloaded.finish();
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  // Audio is accepted without models; the error comes once finish() has something to decode.
  feed(unloaded, 100);
  auto notLoaded = unloaded.finish();
  ASSERT_FALSE(notLoaded);
  EXPECT_TRUE(notLoaded.error().is(asr::AsrError::NotInitialized));

  // After cleanup the models are gone until loaded again.
  r->cleanup();
  feed(*r, 2560);
  EXPECT_FALSE(r->processBufferedAudio());
  // Loading starts from a clean slate: the 2560 samples queued while no models were loaded are
  // dropped, not decoded late.
  ASSERT_TRUE(r->loadModels(dir / "m"));
  EXPECT_EQ(r->pendingSamples(), 0u);
}

TEST_F(EouRecogniserTest, DebugFeaturesAndTheFusedSwitch) {
  script({});
  auto r = make(StreamingChunkSize::Ms160, 1280, true);
  // 0.24 s is 3840 samples, which makes two chunks one shift apart. They overlap, and the features
  // of both are stored in full, shared audio included.
  r->injectSilence(0.24);
  ASSERT_TRUE(r->processBufferedAudio());
  ASSERT_TRUE(r->saveDebugFeatures(dir / "features.json"));
  std::ifstream in(dir / "features.json");
  const auto doc = nlohmann::json::parse(in);
  EXPECT_EQ(doc["count"], 4352);  // 2 chunks × 128 bins × 17 frames
  EXPECT_EQ(doc["mel_features"].size(), 4352u);
  // Silence gives the log of the floor in every bin.
  EXPECT_NEAR(doc["mel_features"][100].get<double>(), std::log(5.9604645e-8), 1e-3);

  struct Case {
    const char* value;
    bool withFile;
    bool fused;
    std::string log;
  };
  // The fused model takes both the value "1" and the file. Without the file, loading still
  // succeeds with the separate networks and logs the reason; the value "yes" leaves the switch off
  // without a log line being checked.
  for (const Case& c :
       {Case{"1", true, true, "SONV_EOU_FUSED=1: using fused decoder+joint_decision"},
        Case{"1", false, false, "SONV_EOU_FUSED=1 set but decoder_joint_decision_fused.mlmodelc not found"},
        Case{"yes", true, false, ""}}) {
    SCOPED_TRACE(c.value);
    // A folder per case, so the fused file of one case is not found by the next.
    dorvu::test::TempDir folder;
    testing::writeEouFolder(folder / "m", c.withFile);
    ::setenv("SONV_EOU_FUSED", c.value, 1);
    std::vector<std::string> loaded;
    LogCapture log;
    StreamingEouAsrManager m({}, StreamingChunkSize::Ms160, 1280, false, testing::eouLoader(models, &loaded));
    ASSERT_TRUE(m.loadModels(folder / "m"));
    ::unsetenv("SONV_EOU_FUSED");
    // Compares what was really loaded, so a fused file opened in a case that should not use it
    // fails the test too.
    EXPECT_EQ(std::find(loaded.begin(), loaded.end(), "decoder_joint_decision_fused.mlmodelc") != loaded.end(),
              c.fused);
    if (!c.log.empty()) {
      EXPECT_TRUE(log.contains(c.log));
    }
  }
}

// An espeak-ng recording through the recogniser in small buffers: a word for each chunk whose
// features rise above silence, then the end of utterance once the speech stops; the words reach
// the commit layer through the callbacks.
TEST_F(EouRecogniserTest, SpokenRecordingEndToEnd) {
  dorvu::test::TempDir tmp;
  auto recording = testing::speak("Hello there. This is a streaming test.", tmp.path());
  if (recording.samples.empty()) GTEST_SKIP() << "espeak-ng is missing";
  // Speech raises the chunk's mean log-mel well above the floor of silence (about -16.6).
  models = makeEouModels({[](int chunk, double meanMel) {
    if (meanMel > -12) return std::vector<int>{chunk % 1000, B};
    return std::vector<int>{E, B};
  }});
  auto r = make(StreamingChunkSize::Ms160);
  std::vector<std::string> partials, ends;
  r->setPartialTranscriptCallback([&](const std::string& t) { partials.push_back(t); });
  r->setEouCallback([&](const std::string& t) { ends.push_back(t); });
  // Two seconds of silence at the recording's own rate, longer than the 1280 ms debounce, so the
  // end can be confirmed before the audio runs out.
  recording.samples.resize(recording.samples.size() + static_cast<std::size_t>(2 * recording.sampleRate), 0.0f);
  for (auto& b : testing::buffers(recording.samples, 512, AudioFormat::monoFloat(recording.sampleRate))) {
    // Decoding is tried after each buffer of 512 samples; while less than a chunk has gathered,
    // the call succeeds without running a model.
    ASSERT_TRUE(r->appendAudio(b));
    ASSERT_TRUE(r->processBufferedAudio());
  }
  ASSERT_FALSE(partials.empty());
  // A quiet chunk between the words signals an end as well, but the next word cancels it, so a
  // single end is left.
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0], partials.back());
  EXPECT_EQ(r->getEouTimestampsMs().size(), 1u);
  // The end comes 1280 ms after the last spoken chunk, within the 2 s of silence.
  const std::int64_t lastToken = r->getTokenTimestampsMs().back();
  EXPECT_GE(r->getEouTimestampsMs()[0] - lastToken, 1280);
  auto text = r->finish();
  ASSERT_TRUE(text);
  // Confirming the end did not clear the text, and the silence after it added no word.
  EXPECT_EQ(*text, ends[0]);
}

}  // namespace
}  // namespace sonvexa::streaming
