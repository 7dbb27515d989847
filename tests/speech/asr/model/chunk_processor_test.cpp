/*
 * Drives the chunked transcription path with stub models whose tokens follow from the audio level,
 * so each expected token and time can be worked out by hand. Synthetic recordings go either
 * through AsrManager::transcribe or straight into ChunkProcessor, and the merged tokens are
 * compared with a computed list. Wrapped models let a test make one level fail or count decoded
 * windows, and captured log lines reveal choices that the result does not show. Seam-gap repair,
 * the choice between memory and disk, and the arbitration between window plans A, B and C are
 * tested on their own as well.
 */
#include "speech/asr/chunk_processor.h"
#include "speech/asr/dual_decode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "log_capture.h"
#include "parakeet_test_models.h"

namespace sonvexa::asr {
namespace {

using testing::LogCapture;
using testing::makeTestAsrModels;
using testing::TestModelSpec;
using testing::tokenAudio;

// 30 s of 8-frame stretches, token 100 + k on frames 8k to 8k + 7.
std::vector<std::pair<int, int>> groups(int count, int framesEach = 8) {
  std::vector<std::pair<int, int>> g;
  for (int k = 0; k < count; ++k) g.push_back({100 + k, framesEach});
  return g;
}

std::vector<float> thirtySeconds() {
  std::vector<float> audio = tokenAudio(groups(47));
  // At 1280 samples a frame, 47 groups of 8 frames make 481280 samples. The cut to 480000 takes
  // one frame off the last group, so token 146 keeps 7 frames and is still expected.
  audio.resize(480000);
  return audio;
}

// Equality compares the start times as exact doubles, so both builders below round to whole
// milliseconds before they fill one in.
struct Timed {
  int id;
  double start;
  bool operator==(const Timed&) const = default;
};

// Dereferences tokenTimings without a check, so call it only on a successful result that carries
// timings.
std::vector<Timed> timedTokens(const AsrResult& r) {
  std::vector<Timed> out;
  for (const auto& t : *r.tokenTimings) out.push_back({t.tokenId, std::round(t.startTime * 1000) / 1000});
  return out;
}

std::vector<Timed> everyGroup(int count) {
  std::vector<Timed> out;
  // A token is expected one 80 ms frame before its group begins, and never before zero: k = 0
  // gives 0.0, k = 1 gives frame 7 or 0.56 s, and k = 3 gives frame 23 or 1.84 s.
  for (int k = 0; k < count; ++k) out.push_back({100 + k, std::round(std::max(0, 8 * k - 1) * 80.0) / 1000});
  return out;
}

// The comparison covers the whole ordered list, so a token doubled or lost where windows overlap
// fails it, as does one merged out of order when several workers finish at different times. Each
// case gets its own manager and decoder state, so nothing carries over between versions or pool
// sizes.
TEST(ChunkProcessorTest, LongRecordingMergesToEveryTokenOnceAtItsFrame) {
  struct Case {
    AsrModelVersion version;
    int concurrency;
  };
  for (const Case& c : {Case{AsrModelVersion::V2, 1},
                        {AsrModelVersion::V2, 4},
                        {AsrModelVersion::V3, 1},
                        {AsrModelVersion::V3, 2},
                        {AsrModelVersion::V3, 8},
                        {AsrModelVersion::TdtJa, 3}}) {
    SCOPED_TRACE(::testing::Message() << versionName(c.version) << " x" << c.concurrency);
    TestModelSpec spec;
    spec.version = c.version;
    AsrConfig config;
    config.parallelChunkConcurrency = c.concurrency;
    AsrManager m(config, makeTestAsrModels(spec));
    TdtDecoderState state = *TdtDecoderState::make(2);
    auto r = m.transcribe(thirtySeconds(), state);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(timedTokens(*r), everyGroup(47));
    EXPECT_DOUBLE_EQ(r->duration, 30.0);
    EXPECT_FLOAT_EQ(r->confidence, 0.9f);
  }
}

TEST(ChunkProcessorTest, WorkerPoolIsLogged) {
  LogCapture log;
  AsrConfig config;
  config.parallelChunkConcurrency = 4;
  AsrManager m(config, makeTestAsrModels());
  ArrayAudioSampleSource source(thirtySeconds());
  ChunkProcessor p(source);
  ASSERT_TRUE(p.process(m, std::chrono::steady_clock::now(), {}));
  EXPECT_TRUE(log.contains("ChunkProcessor: ChunkProcessor using worker pool of size 4"));
  // A second capture is needed because the first one already holds the pool line from the run with
  // four workers.
  LogCapture single;
  AsrConfig one;
  one.parallelChunkConcurrency = 1;
  AsrManager alone(one, makeTestAsrModels());
  ASSERT_TRUE(p.process(alone, std::chrono::steady_clock::now(), {}));
  EXPECT_FALSE(single.contains("worker pool"));
}

TEST(ChunkProcessorTest, OneSampleOverTheWindowTakesTwoWindows) {
  TestModelSpec spec;
  spec.version = AsrModelVersion::V2;
  AsrManager m({}, makeTestAsrModels(spec));
  std::vector<float> audio = tokenAudio(groups(23));
  // 23 groups fill 184 frames, or 235520 samples. Zeros pad the rest up to one sample beyond
  // 240000, so the second window adds almost nothing and must not bring extra tokens.
  audio.resize(240001, 0.0f);
  TdtDecoderState state = *TdtDecoderState::make(2);
  auto r = m.transcribe(audio, state);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(timedTokens(*r), everyGroup(23));
  EXPECT_NEAR(r->duration, 240001 / 16000.0, 1e-12);
}

// A joint network that fails on one level, to break one window of many.
AsrModels poisoned(int poisonToken) {
  AsrModels m = makeTestAsrModels();
  // This copy of the pointer keeps the original joint alive inside the lambda after m.joint is
  // replaced, so the wrapper forwards to the original and not to itself.
  auto inner = m.joint;
  auto joint = std::make_shared<InProcessModel>(inner->description());
  joint->define("main",
                [inner, poisonToken](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
                  // The first encoder value is the audio level, and a thousand times that level is
                  // the token id: 0.999 rounds to 999. Rounding absorbs the float error that a
                  // plain cast would turn into 998.
                  if (std::lround(in.featureValue("encoder_step")->multiArray()->value(0) * 1000) == poisonToken) {
                    return fail(ModelError::PredictionFailed, "poisoned frame");
                  }
                  return inner->predict(in);
                });
  m.joint = joint;
  return m;
}

TEST(ChunkProcessorTest, AFailingWindowFailsTheWholeTranscription) {
  for (int concurrency : {1, 4}) {
    SCOPED_TRACE(concurrency);
    AsrConfig config;
    config.parallelChunkConcurrency = concurrency;
    AsrManager m(config, poisoned(999));
    std::vector<float> audio = thirtySeconds();
    // Overwrites frames 360 to 367, the stretch of token 145, with the level that the joint
    // rejects. It lies late in the recording, so earlier windows can succeed before the error has
    // to surface.
    std::fill(audio.begin() + 360 * 1280, audio.begin() + 368 * 1280, 0.999f);
    TdtDecoderState state = *TdtDecoderState::make(2);
    auto r = m.transcribe(audio, state);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ModelError::PredictionFailed));
  }
}

// Each case pairs audio with a merged token list that lacks some of its words, and checks which of
// them a second look at the gap brings back. Tokens already merged must stay as they are.
TEST(SeamGapRepairTest, RecoversSpeechBetweenWindows) {
  struct Case {
    std::string name;
    std::vector<std::pair<int, int>> audio;  // (token, frames); token 0 is silence
    ChunkTokens merged;
    ChunkTokens want;
  };
  // Gives each token a duration of one frame, so a gap begins one frame after its left token: 200
  // at frame 10 leaves a gap from frame 11.
  auto T = [](std::initializer_list<std::pair<int, int>> list) {
    ChunkTokens out;
    for (auto [id, ts] : list) out.push_back({id, ts, 0.9f, 1});
    return out;
  };
  // The limits come in pairs. From frame 11, a right token at 28 leaves 17 frames and one at 29
  // leaves 18. In the repeat case 200 sounds at frames 14 to 19, inside the gap, so decoding it
  // finds 200 again and only 201 at frame 25 may be added. The speech block cases leave 200 out of
  // the audio, so that 6 or 7 frames of 201 are the only sound between the two tokens.
  const std::vector<Case> cases{
      {"two words in a long gap",
       {{0, 10}, {200, 10}, {0, 20}, {201, 10}, {0, 10}, {202, 10}, {0, 30}, {203, 10}, {0, 190}},
       T({{200, 10}, {203, 100}}),
       T({{200, 10}, {201, 40}, {202, 60}, {203, 100}})},
      {"repeat of the word before the gap is trimmed",
       {{0, 14}, {200, 6}, {0, 5}, {201, 6}, {0, 9}, {203, 10}, {0, 250}},
       T({{200, 10}, {203, 40}}),
       T({{200, 10}, {201, 25}, {203, 40}})},
      {"17-frame gap is ignored",
       {{0, 10}, {200, 5}, {201, 10}, {0, 3}, {203, 10}, {0, 272}},
       T({{200, 10}, {203, 28}}),
       T({{200, 10}, {203, 28}})},
      {"18-frame gap is examined",
       {{0, 10}, {200, 5}, {201, 10}, {0, 4}, {203, 10}, {0, 271}},
       T({{200, 10}, {203, 29}}),
       T({{200, 10}, {201, 15}, {203, 29}})},
      {"six speech blocks are too few",
       {{0, 30}, {201, 6}, {0, 24}, {203, 10}, {0, 230}},
       T({{200, 10}, {203, 60}}),
       T({{200, 10}, {203, 60}})},
      {"seven speech blocks are enough",
       {{0, 30}, {201, 7}, {0, 23}, {203, 10}, {0, 230}},
       T({{200, 10}, {203, 60}}),
       T({{200, 10}, {201, 30}, {203, 60}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AsrManager m({}, makeTestAsrModels());
    ArrayAudioSampleSource source(tokenAudio(c.audio));
    ChunkProcessor p(source);
    // Taken from the source's own audio, so each case works with a threshold that suits its
    // recording.
    auto threshold = p.seamSilenceThreshold();
    ASSERT_TRUE(threshold);
    auto vocabulary = m.vocabulary();
    auto boundary = ChunkProcessor::makeBoundaryTokenIds(*vocabulary);
    // The boundary ids are passed as a pointer into the local result, which therefore has to
    // outlive the call.
    auto repaired = p.repairSeamGaps(c.merged, m, 2, 240000, &*boundary, *vocabulary, {}, 1.5, *threshold);
    ASSERT_TRUE(repaired) << repaired.error().message;
    EXPECT_EQ(*repaired, c.want);
  }
}

TEST(SeamGapRepairTest, LogsTheRecoveredRange) {
  LogCapture log;
  AsrManager m({}, makeTestAsrModels());
  ArrayAudioSampleSource source(tokenAudio({{0, 10}, {200, 10}, {0, 20}, {201, 10}, {0, 60}, {203, 10}, {0, 190}}));
  ChunkProcessor p(source);
  auto vocabulary = m.vocabulary();
  auto boundary = ChunkProcessor::makeBoundaryTokenIds(*vocabulary);
  ChunkTokens merged{{200, 10, 0.9f, 0}, {203, 100, 0.9f, 1}};  // duration 0 counts as one frame
  auto r = p.repairSeamGaps(merged, m, 2, 240000, &*boundary, *vocabulary, {}, 1.5, 0.008f);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 3u);
  // The left token ends at frame 10 + 1 = 11, or 0.88 s, and the right one starts at frame 100, or
  // 8.00 s. Without the one-frame minimum for a zero duration the range would begin at 0.80 s.
  EXPECT_TRUE(log.contains("ChunkProcessor: Seam-gap repair: recovered 1 tokens in 0.88s\u20138.00s gap"));
}

// Reports an estimate that is independent of the samples it hands out, so a test can pass the size
// threshold without building a long recording. The counters show which path was taken. A set
// failure affects the estimate alone; the other two calls still succeed.
class FakeReader : public AudioFileReader {
 public:
  std::int64_t estimate = 0;
  std::vector<float> samples;
  std::optional<Error> failure;
  int reads = 0;
  int diskBacked = 0;

  Result<std::int64_t> estimatedSampleCount(const std::filesystem::path&, int) override {
    if (failure) return fail(*failure);
    return estimate;
  }
  Result<std::vector<float>> readAll(const std::filesystem::path&, int) override {
    ++reads;
    return samples;
  }
  Result<std::unique_ptr<AudioSampleSource>> openDiskBacked(const std::filesystem::path&, int) override {
    ++diskBacked;
    return std::unique_ptr<AudioSampleSource>(std::make_unique<ArrayAudioSampleSource>(samples));
  }
};

TEST(FileTranscriptionTest, StreamingThresholdChoosesThePath) {
  struct Case {
    std::int64_t estimate;
    std::size_t samples;
    int reads;
    int diskBacked;
    bool ok;
  };
  // An estimate of 480000 still reads into memory and 480001 goes to disk. The third case has a
  // large estimate but 3200 real samples, or 0.2 s: the source is opened, and then the true length
  // leads to InvalidAudioData.
  for (const Case& c : {Case{480000, 32000, 1, 0, true}, {480001, 32000, 0, 1, true}, {480001, 3200, 0, 1, false}}) {
    SCOPED_TRACE(c.estimate);
    AsrManager m({}, makeTestAsrModels());
    FakeReader reader;
    reader.estimate = c.estimate;
    reader.samples = tokenAudio({{5, static_cast<int>(c.samples / 1280)}});
    // 3200 samples are 2.5 frames and the division above keeps 2, so the half frame is filled in
    // at token 5's level. For 32000 samples, exactly 25 frames, nothing is added.
    reader.samples.resize(c.samples, 0.005f);
    TdtDecoderState state = *TdtDecoderState::make(2);
    auto r = m.transcribe("/tmp/recording.wav", state, reader);
    EXPECT_EQ(reader.reads, c.reads);
    EXPECT_EQ(reader.diskBacked, c.diskBacked);
    if (!c.ok) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().is(AsrError::InvalidAudioData));
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->text, "w5");
    // Only the in-memory single pass moves the caller's state.
    EXPECT_EQ(state.lastToken.has_value(), c.reads == 1);
  }
  // An error from the estimate has to reach the caller with its message intact, and a manager
  // without models has to report NotInitialized on the disk path.
  AsrManager m({}, makeTestAsrModels());
  FakeReader broken;
  broken.failure = Error{"io", 7, "cannot open", "", ""};
  TdtDecoderState state = *TdtDecoderState::make(2);
  auto r = m.transcribe("/tmp/missing.wav", state, broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cannot open");
  AsrManager none;
  auto notLoaded = none.transcribeDiskBacked("/tmp/x.wav", state, broken);
  ASSERT_FALSE(notLoaded);
  EXPECT_TRUE(notLoaded.error().is(AsrError::NotInitialized));
}

}  // namespace
}  // namespace sonvexa::asr

namespace sonvexa::asr {
namespace {

// The preprocessor counts its predictions: one per decoded window (none is retried here).
struct CountedModels {
  AsrModels models;
  // Atomic because pool workers may run the preprocessor at the same time, and shared so that the
  // lambda and the test see one counter even when the struct or its models are copied.
  std::shared_ptr<std::atomic<int>> windows = std::make_shared<std::atomic<int>>(0);
};

CountedModels counted(TestModelSpec spec = {}) {
  CountedModels c{makeTestAsrModels(spec)};
  auto inner = c.models.preprocessor;
  auto pre = std::make_shared<InProcessModel>(inner->description());
  pre->define("main", [inner, n = c.windows](const FeatureProvider& in, ModelState*) {
    // Counts before forwarding, so a prediction that fails is counted too.
    ++*n;
    return inner->predict(in);
  });
  c.models.preprocessor = pre;
  return c;
}

AsrConfig arbitrated() {
  AsrConfig config;
  config.dualDecodeArbitration = true;
  return config;
}

// When the three plans choose the same starts, arbitration must cost no extra decoding, and equal
// scores must leave A as the winner. The probe line is compared in full, which pins its number
// format along with the values.
TEST(ArbitratedChunksTest, PlansThatAgreeDecodeEachWindowOnceAndKeepA) {
  CountedModels c = counted();
  AsrManager m(arbitrated(), c.models);
  LogCapture log;
  std::vector<double> progress;
  TranscribeOptions options;
  options.progress = [&](double f) { progress.push_back(f); };
  TdtDecoderState state = *TdtDecoderState::make(2);
  auto r = m.transcribe(thirtySeconds(), state, options);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(timedTokens(*r), everyGroup(47));
  EXPECT_DOUBLE_EQ(r->duration, 30.0);
  EXPECT_FLOAT_EQ(r->confidence, 0.9f);
  // Starts 0, 207360 and 414720 in all three plans: B and C reuse A's probe windows.
  EXPECT_EQ(*c.windows, 3);
  EXPECT_TRUE(log.contains("ChunkProcessor: ChunkProcessor using worker pool of size 4"));
  std::string probe;
  for (const auto& line : log.lines()) {
    // Keeps the last matching line; if there is none, the string stays empty and the comparison
    // below fails.
    if (line.find("[dual-decode probe]") != std::string::npos) probe = line;
  }
  // Probe windows 1 and 2 hold 30 tokens between them; thirty 0.9s summed in single precision.
  EXPECT_EQ(probe,
            "ChunkProcessor: [dual-decode probe] A=(n=30, conf=0.89999974) B=(n=30, conf=0.89999974) "
            "C=(n=30, conf=0.89999974) B/A=1.0 C/A=1.0 C-agree=1.0 -> A");
  // Window 0 of three, then the two probe windows; the entry point adds 0 and 1.
  EXPECT_EQ(progress, (std::vector<double>{0.0, 1.0 / 3, 1.0, 1.0}));
}

TEST(ArbitratedChunksTest, GridWindowThatDiffersIsDecodedForTheProbe) {
  // Groups 19 and 20 silenced (frames 152 to 167): the second quiet-point start moves to frame
  // 153, off the grid's frame 162.
  std::vector<float> audio = thirtySeconds();
  std::fill(audio.begin() + 152 * 1280, audio.begin() + 168 * 1280, 0.0f);
  CountedModels c = counted();
  AsrManager m(arbitrated(), c.models);
  ArrayAudioSampleSource source(audio);
  ChunkProcessor p(source);
  // Checks the premise first: the quiet plan must really leave the grid at window 1, or the count
  // of four below would not test the extra probe decode. The window is 187 frames (239360 samples)
  // and the step 162 frames (207360).
  auto quiet = p.quietChunkStarts(239360, 207360, false);
  ASSERT_TRUE(quiet);
  ASSERT_EQ(quiet->size(), 3u);
  EXPECT_EQ((*quiet)[1].start, 153 * 1280);
  auto r = p.process(m, std::chrono::steady_clock::now(), {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*c.windows, 4);  // three windows of the winner plus the grid's second window
  std::vector<Timed> want;
  for (const Timed& t : everyGroup(47)) {
    // Tokens 119 and 120 belong to the two silenced groups, so they are the only ones missing from
    // the full list.
    if (t.id != 119 && t.id != 120) want.push_back(t);
  }
  EXPECT_EQ(timedTokens(*r), want);
}

// The probe line in the log is the evidence here, since the tokens could be the same with or
// without arbitration. An unset override leaves V3 and Ultra arbitrating, while setting it to true
// turns arbitration off even for V3.
TEST(ArbitratedChunksTest, GateNeedsV3FamilyWithoutMelContext) {
  struct Case {
    std::string name;
    AsrModelVersion version;
    std::optional<bool> melContext;
    bool arbitrates;
  };
  for (const Case& c : {Case{"v3", AsrModelVersion::V3, std::nullopt, true},
                        {"ultra", AsrModelVersion::Ultra, std::nullopt, true},
                        {"v3 with mel context", AsrModelVersion::V3, true, false},
                        {"v2", AsrModelVersion::V2, std::nullopt, false}}) {
    SCOPED_TRACE(c.name);
    AsrConfig config = arbitrated();
    config.melChunkContextOverride = c.melContext;
    TestModelSpec spec;
    spec.version = c.version;
    AsrManager m(config, makeTestAsrModels(spec));
    LogCapture log;
    ArrayAudioSampleSource source(thirtySeconds());
    ASSERT_TRUE(ChunkProcessor(source).process(m, std::chrono::steady_clock::now(), {}));
    EXPECT_EQ(log.contains("[dual-decode probe]"), c.arbitrates);
  }
}

// The probe skips window 0, so a recording of 116 frames leaves it nothing to score. Each plan
// then reports zero tokens and a confidence of -inf, and the ratios must still come out as 1.0,
// with A chosen, instead of NaN.
TEST(ArbitratedChunksTest, OneWindowProbesNothing) {
  CountedModels c = counted();
  AsrManager m(arbitrated(), c.models);
  LogCapture log;
  ArrayAudioSampleSource source(tokenAudio({{100, 8}, {101, 8}, {0, 100}}));
  auto r = ChunkProcessor(source).process(m, std::chrono::steady_clock::now(), {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(timedTokens(*r), everyGroup(2));
  EXPECT_EQ(*c.windows, 1);
  EXPECT_TRUE(
      log.contains("ChunkProcessor: [dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) "
                   "C=(n=0, conf=-inf) B/A=1.0 C/A=1.0 C-agree=1.0 -> A"));
}

TEST(ArbitratedChunksTest, FailuresEndTheTranscription) {
  {
    AsrConfig config = arbitrated();
    AsrManager m(config, poisoned(999));
    std::vector<float> audio = thirtySeconds();
    // Window 1 starts at frame 162 and ends before frame 349, so frames 360 to 367 are reached by
    // the last window alone. That is a probe window, which shows that an error raised while
    // probing is passed on and not scored as a poor plan.
    std::fill(audio.begin() + 360 * 1280, audio.begin() + 368 * 1280, 0.999f);
    TdtDecoderState state = *TdtDecoderState::make(2);
    auto r = m.transcribe(audio, state);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ModelError::PredictionFailed));
  }
  {
    CountedModels c = counted();
    AsrManager m(arbitrated(), c.models);
    std::stop_source stop;
    // Stopping before the call makes the outcome independent of timing: no window may reach the
    // preprocessor.
    stop.request_stop();
    TranscribeOptions options;
    options.stop = stop.get_token();
    TdtDecoderState state = *TdtDecoderState::make(2);
    auto r = m.transcribe(thirtySeconds(), state, options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, asrError(AsrError::Cancelled).code);
    EXPECT_EQ(*c.windows, 0);
  }
}

// All results are in frames of 1280 samples, and each range spans 187 of them. The planned starts
// are frames 0, 162 and 324.
TEST(ArbitratedChunksTest, WindowFrames) {
  ArrayAudioSampleSource source(std::vector<float>(480000, 0.1f));
  ChunkProcessor p(source);
  const std::vector<ChunkProcessor::ChunkStartDecision> plan{{0, false}, {207360, true}, {414720, false}};
  struct Case {
    std::string name;
    std::size_t index;
    bool winnerIsB;
    std::int64_t audibleEnd;
    std::optional<ChunkProcessor::WindowFrames> want;
  };
  // With B as winner, the flag on window 1 moves its start 7 frames back, from 162 to 155; the
  // same flag has no effect when B lost. For the last window the audible end of 470000 samples
  // rounds up to frame 368, and 368 - 187 = 181 replaces the planned start of 324, so the window
  // is full length. An index beyond the plan gives no range.
  for (const Case& c : {Case{"first window", 0, true, 480000, ChunkProcessor::WindowFrames{0, 187}},
                        {"warm-up prefix of B", 1, true, 480000, ChunkProcessor::WindowFrames{155, 342}},
                        {"no prefix unless B won", 1, false, 480000, ChunkProcessor::WindowFrames{162, 349}},
                        {"last window reaches back", 2, false, 470000, ChunkProcessor::WindowFrames{181, 368}},
                        {"past the plan", 3, false, 480000, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(p.arbitratedWindowFrames(c.index, plan, c.winnerIsB, DualDecodeSettings{}, 239360, c.audibleEnd), c.want);
  }
}

}  // namespace
}  // namespace sonvexa::asr
