#include <gtest/gtest.h>

#include <regex>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <filesystem>
#include <limits>
#include <cstdio>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "diarizer_test_models.h"
#include "meeting_fixture.h"
#include "speech/diarizer/offline/embedding_extractor.h"
#include "speech/diarizer/offline/offline_diarizer_manager.h"
#include "speech/diarizer/offline/segmentation.h"
#include "speech/diarizer/offline/speaker_masks.h"
#include "speech/foundation/audio_converter.h"
#include "support/temp_dir.h"

namespace sonvexa::diarizer {
namespace {

using testing::haveMeetingTools;

class OfflinePipelineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new dorvu::test::TempDir();
    testing::writeOfflineTestModels(
        *dir / "models", testing::loadVoiceProfiles(std::string(DIARIZER_FIXTURES) + "/voice_profiles.json"));
    meetingReady = haveMeetingTools() && testing::makeMeeting(*dir / "meeting");
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static OfflineDiarizerManager manager(OfflineDiarizerConfig config = {}) {
    OfflineDiarizerManager m(std::move(config));
    auto models = OfflineDiarizerModels::loadFromFolder(*dir / "models");
    EXPECT_TRUE(models) << models.error().message << " " << models.error().detail;
    if (models) m.initialize(std::move(*models));
    return m;
  }
  // The extractor of the test models, on `threads` threads (0: every hardware thread).
  static Result<OfflineEmbeddingExtractor> makeExtractor(const OfflineDiarizerConfig& config = {}, int threads = 0) {
    auto models = OfflineDiarizerModels::loadFromFolder(*dir / "models", std::nullopt, threads);
    if (!models) return fail(models.error());
    return OfflineEmbeddingExtractor::make(models->fbankModel, models->embeddingModel,
                                           PLDATransform(models->pldaRhoModel, models->pldaPsi), config);
  }
  static dorvu::test::TempDir* dir;
  static bool meetingReady;
};
dorvu::test::TempDir* OfflinePipelineTest::dir = nullptr;
bool OfflinePipelineTest::meetingReady = false;

// The speakers of a window share the embedding model's work on its features; each embedding
// is still the one a prediction of its own gives, bit for bit, also when a window's features or
// a speaker's mask changes between predictions.
TEST_F(OfflinePipelineTest, SpeakersOfAWindowGetTheEmbeddingOfTheirOwnPrediction) {
  const OfflineDiarizerConfig config;
  auto extractor = makeExtractor(config);
  ASSERT_TRUE(extractor) << extractor.error().message;
  std::vector<float> samples(16000 * 16);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.3f * static_cast<float>(
                            std::sin(0.013 * static_cast<double>(i) * (1.0 + static_cast<double>(i / 16000) * 0.2)));
  // Three speakers in turns over two overlapping windows; the second window repeats a mask of
  // the first on other features.
  const int frames = 589;
  auto window = [&](int index, double offset, std::vector<std::pair<int, int>> turns) {
    SegmentationChunk c;
    c.chunkIndex = index;
    c.chunkOffsetSeconds = offset;
    c.frameDuration = 10.0 / frames;
    c.speakerWeights.assign(frames, std::vector<float>(turns.size(), 0.0f));
    for (std::size_t s = 0; s < turns.size(); ++s)
      for (int f = turns[s].first; f < turns[s].second; ++f) c.speakerWeights[static_cast<std::size_t>(f)][s] = 1.0f;
    return c;
  };
  ChunkStream stream;
  stream.yield(window(0, 0.0, {{0, 200}, {200, 420}, {420, 589}}));
  stream.yield(window(1, 5.0, {{0, 200}, {350, 589}, {200, 350}}));
  stream.finish();
  const ArrayAudioSampleSource audio(samples);
  auto embeddings = extractor->extractEmbeddings(audio, stream);
  ASSERT_TRUE(embeddings) << embeddings.error().message;
  ASSERT_EQ(embeddings->size(), 6u);
  for (const TimedEmbedding& e : *embeddings) {
    SCOPED_TRACE("window " + std::to_string(e.chunkIndex) + ", speaker " + std::to_string(e.speakerIndex));
    const auto start = static_cast<std::int64_t>(e.chunkIndex) * 80000;
    auto input = extractor->makeFbankInput(samples.data() + start, 160000);
    ASSERT_TRUE(input);
    auto features = extractor->runFbank(*input);
    ASSERT_TRUE(features);
    auto weights =
        extractor->makeWeightsInput(resampleMask(e.frameWeights, static_cast<int>(extractor->weightFrameCount())));
    ASSERT_TRUE(weights);
    auto alone = extractor->runEmbeddingModel(*features, *weights);
    ASSERT_TRUE(alone) << alone.error().message;
    EXPECT_EQ(e.embedding256, *alone);
  }
  EXPECT_NE((*embeddings)[0].embedding256, (*embeddings)[3].embedding256);  // one mask, other features
}

// A signal whose band shape drifts over time, so that every window has other features.
std::vector<float> driftingTones(int seconds) {
  std::vector<float> samples(static_cast<std::size_t>(16000 * seconds));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / 16000;
    samples[i] = static_cast<float>(0.2 * std::sin(2 * M_PI * (300 + 40 * t) * t) +
                                    0.1 * std::sin(2 * M_PI * (1700 - 25 * t) * t));
  }
  return samples;
}

void expectSameEmbeddings(const std::vector<TimedEmbedding>& got, const std::vector<TimedEmbedding>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("embedding " + std::to_string(i));
    EXPECT_EQ(got[i].chunkIndex, want[i].chunkIndex);
    EXPECT_EQ(got[i].speakerIndex, want[i].speakerIndex);
    EXPECT_EQ(got[i].frameWeights, want[i].frameWeights);
    EXPECT_EQ(got[i].embedding256, want[i].embedding256);
    EXPECT_EQ(got[i].rho128, want[i].rho128);
  }
}

// While the stream waits for segmentation, windows are computed ahead at the segmentation's
// step. The producer here holds its windows back until the extractor has found the stream empty
// a few times, so windows are computed ahead for certain; the embeddings must be those of the
// plain run, in the same order, whether the windows come at that step or at another one (then
// what was computed ahead is passed over).
TEST_F(OfflinePipelineTest, WindowsComputedAheadGiveTheEmbeddingsOfThePlainRun) {
  const OfflineDiarizerConfig config;
  // One thread, so one helper: the extractor then computes windows itself and looks at the
  // stream after each. With a helper per hardware thread those may claim and finish every
  // window before it has looked as often as the producer waits for.
  auto extractor = makeExtractor(config, 1);
  ASSERT_TRUE(extractor) << extractor.error().message;
  const std::vector<float> samples = driftingTones(30);
  const ArrayAudioSampleSource audio(samples);
  const int frames = 589;
  const double step = static_cast<double>(config.samplesPerStep()) / 16000;
  struct Case {
    const char* what;
    double spacing;
    long usedAtLeast;  // windows that must have been taken from the ones computed ahead
  };
  for (const Case& c : {Case{"at the segmentation's step", step, 3}, Case{"at another step", 3.0, 1}}) {
    SCOPED_TRACE(c.what);
    std::vector<SegmentationChunk> windows;
    for (int i = 0; i * c.spacing < 30.0; ++i) {
      SegmentationChunk w;
      w.chunkIndex = i;
      w.chunkOffsetSeconds = i * c.spacing;
      w.frameDuration = 10.0 / frames;
      w.speakerWeights.assign(frames, std::vector<float>(3, 0.0f));
      for (int s = 0; s < 3; ++s)
        for (int f = (s * 190 + i * 37) % 400; f < (s * 190 + i * 37) % 400 + 150 + 20 * s; ++f)
          w.speakerWeights[static_cast<std::size_t>(f)][static_cast<std::size_t>(s)] = 1.0f;
      windows.push_back(std::move(w));
    }
    ChunkStream plainStream;
    for (const SegmentationChunk& w : windows) plainStream.yield(w);
    plainStream.finish();
    auto plain = extractor->extractEmbeddings(audio, plainStream, nullptr, 0);
    ASSERT_TRUE(plain) << plain.error().message;
    ASSERT_GE(plain->size(), windows.size());

    ChunkStream stream;
    std::thread producer([&] {
      stream.waitUntilPolledEmpty(3);
      for (std::size_t i = 0; i < windows.size(); ++i) {
        if (i == 3) stream.waitUntilPolledEmpty(5);
        stream.yield(windows[i]);
      }
      stream.finish();
    });
    ::testing::internal::CaptureStderr();
    OfflineEmbeddingExtractor::AheadCount ahead;
    auto overlapped =
        extractor->extractEmbeddings(audio, stream, nullptr, OfflineEmbeddingExtractor::kLookAheadWindows, &ahead);
    const std::string profile = ::testing::internal::GetCapturedStderr();
    producer.join();
    ASSERT_TRUE(overlapped) << overlapped.error().message;
    expectSameEmbeddings(*overlapped, *plain);
    EXPECT_GE(ahead.used, c.usedAtLeast);
    EXPECT_GE(ahead.computed, 5);
    // The timing line is the stage's own, however many windows were computed ahead: it ends
    // with the batch counts, and the reused embeddings when there were any.
    static const std::regex kTimingEnd(R"(batches\(fbank=\d+, plda=\d+\)(, skipped=\d+/\d+)?\n)");
    const auto line = profile.find("[Profiling] Embedding timings: ");
    ASSERT_NE(line, std::string::npos) << profile;
    const std::string timing = profile.substr(line, profile.find('\n', line) + 1 - line);
    const auto counts = timing.find("batches(");
    ASSERT_NE(counts, std::string::npos) << timing;
    EXPECT_TRUE(std::regex_match(timing.substr(counts), kTimingEnd)) << timing;
  }
}

// A helper thread computes windows ahead beside the extractor, which takes them in the order
// their segmentation comes, and computes itself a window nobody has claimed. However the two
// share the windows, every window is computed once and the embeddings are those of the plain
// run, whether the stream has every window from the start or gets them one at a time.
TEST_F(OfflinePipelineTest, WindowsSharedWithTheHelperGiveTheEmbeddingsOfThePlainRun) {
  const OfflineDiarizerConfig config;
  auto extractor = makeExtractor(config);
  ASSERT_TRUE(extractor) << extractor.error().message;
  const std::vector<float> samples = driftingTones(41);
  const ArrayAudioSampleSource audio(samples);
  const int frames = 589;
  const double step = static_cast<double>(config.samplesPerStep()) / 16000;
  std::vector<SegmentationChunk> windows;
  for (int i = 0; i * step < 41.0; ++i) {
    SegmentationChunk w;
    w.chunkIndex = i;
    w.chunkOffsetSeconds = i * step;
    w.frameDuration = 10.0 / frames;
    w.speakerWeights.assign(frames, std::vector<float>(3, 0.0f));
    for (int s = 0; s < 2; ++s)
      for (int f = (s * 230 + i * 53) % 380; f < (s * 230 + i * 53) % 380 + 170; ++f)
        w.speakerWeights[static_cast<std::size_t>(f)][static_cast<std::size_t>(s)] = 1.0f;
    windows.push_back(std::move(w));
  }
  ChunkStream plainStream;
  for (const SegmentationChunk& w : windows) plainStream.yield(w);
  plainStream.finish();
  auto plain = extractor->extractEmbeddings(audio, plainStream, nullptr, 0);
  ASSERT_TRUE(plain) << plain.error().message;
  ASSERT_GE(plain->size(), windows.size());
  struct Case {
    const char* what;
    bool oneAtATime;
    int lookAhead;
  };
  for (const Case& c : {Case{"every window from the start", false, OfflineEmbeddingExtractor::kLookAheadWindows},
                        Case{"one window at a time", true, OfflineEmbeddingExtractor::kLookAheadWindows},
                        Case{"one window ahead", true, 1}}) {
    SCOPED_TRACE(c.what);
    ChunkStream stream;
    std::thread producer([&] {
      for (std::size_t i = 0; i < windows.size(); ++i) {
        if (c.oneAtATime) stream.waitUntilPolledEmpty(static_cast<int>(i) + 1);
        stream.yield(windows[i]);
      }
      stream.finish();
    });
    OfflineEmbeddingExtractor::AheadCount ahead;
    auto shared = extractor->extractEmbeddings(audio, stream, nullptr, c.lookAhead, &ahead);
    producer.join();
    ASSERT_TRUE(shared) << shared.error().message;
    expectSameEmbeddings(*shared, *plain);
    EXPECT_EQ(ahead.used, static_cast<long>(windows.size()));
    // Windows after the last one are never claimed; none is computed twice.
    EXPECT_EQ(ahead.computed, ahead.used);
  }
}

// A cancellation while the helper computes windows ahead ends the extraction with Cancelled.
TEST_F(OfflinePipelineTest, CancellationStopsTheHelperThatComputesAhead) {
  const OfflineDiarizerConfig config;
  // One helper, so that the extractor looks at the stream as often as the producer waits for
  // (see WindowsComputedAheadGiveTheEmbeddingsOfThePlainRun).
  auto extractor = makeExtractor(config, 1);
  ASSERT_TRUE(extractor) << extractor.error().message;
  const std::vector<float> samples = driftingTones(60);
  const ArrayAudioSampleSource audio(samples);
  std::atomic<bool> cancelled{false};
  ChunkStream stream;
  std::thread producer([&] {
    SegmentationChunk w;
    w.chunkIndex = 0;
    w.chunkOffsetSeconds = 0;
    w.frameDuration = 10.0 / 589;
    w.speakerWeights.assign(589, std::vector<float>(3, 1.0f));
    stream.yield(w);
    stream.waitUntilPolledEmpty(2);
    cancelled = true;
    stream.yield(w);
    stream.finish();
  });
  auto result = extractor->extractEmbeddings(audio, stream, &cancelled);
  producer.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(OfflineDiarizationError::Cancelled)) << result.error().message;
}

// With a helper per thread of the model, a cancellation that comes while windows stream in
// still ends the extraction with Cancelled, and every helper stops (the call returns, so they
// were joined). The producer does not wait for the extractor here: it yields a window after the
// cancellation, which the extractor must take before it can finish.
TEST_F(OfflinePipelineTest, CancellationStopsEveryHelper) {
  const OfflineDiarizerConfig config;
  const std::vector<float> samples = driftingTones(60);
  const ArrayAudioSampleSource audio(samples);
  const double step = static_cast<double>(config.samplesPerStep()) / 16000;
  for (int threads : {2, 8}) {
    SCOPED_TRACE(threads);
    auto extractor = makeExtractor(config, threads);
    ASSERT_TRUE(extractor) << extractor.error().message;
    std::atomic<bool> cancelled{false};
    ChunkStream stream;
    std::thread producer([&] {
      for (int i = 0; i * step < 50.0; ++i) {
        SegmentationChunk w;
        w.chunkIndex = i;
        w.chunkOffsetSeconds = i * step;
        w.frameDuration = 10.0 / 589;
        w.speakerWeights.assign(589, std::vector<float>(3, 1.0f));
        if (i == 4) cancelled = true;
        stream.yield(std::move(w));
      }
      stream.finish();
    });
    auto result = extractor->extractEmbeddings(audio, stream, &cancelled);
    producer.join();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(OfflineDiarizationError::Cancelled)) << result.error().message;
  }
}

// A segmentation model on several threads predicts two batches at once (this thread the even
// ones, a helper the odd ones): the windows reach the handler in order and are those of the
// model on one thread, bit for bit; a cancellation from the handler ends both lanes.
TEST_F(OfflinePipelineTest, SegmentationInTwoLanesGivesTheOneLaneWindowsInOrder) {
  const std::vector<float> samples = driftingTones(31);
  const ArrayAudioSampleSource audio(samples);
  const OfflineDiarizerConfig config;
  struct Run {
    std::vector<int> order;
    std::vector<Matrix> logProbs;
    SegmentationOutput output;
  };
  auto segment = [&](int threads) -> Run {
    auto models = OfflineDiarizerModels::loadFromFolder(*dir / "models", std::nullopt, threads);
    EXPECT_TRUE(models) << models.error().message;
    Run run;
    if (!models) return run;
    OfflineSegmentationProcessor processor;
    auto out = processor.process(audio, *models->segmentationModel, config, [&](SegmentationChunk chunk) {
      run.order.push_back(chunk.chunkIndex);
      run.logProbs.push_back(std::move(chunk.logProbs));
      return false;
    });
    EXPECT_TRUE(out) << out.error().message;
    if (out) run.output = std::move(*out);
    return run;
  };
  const Run one = segment(1);
  ASSERT_EQ(one.output.numChunks, 16);  // windows at 0, 2, …, 30 s, one per batch
  for (int threads : {2, 4}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    const Run two = segment(threads);
    std::vector<int> inOrder(16);
    for (int i = 0; i < 16; ++i) inOrder[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(two.order, inOrder);
    ASSERT_EQ(two.output.numChunks, one.output.numChunks);
    EXPECT_EQ(two.output.chunkOffsets, one.output.chunkOffsets);
    EXPECT_EQ(two.output.numFrames, one.output.numFrames);
    for (int c = 0; c < one.output.numChunks; ++c) {
      EXPECT_EQ(two.output.speakerWeights[static_cast<std::size_t>(c)],
                one.output.speakerWeights[static_cast<std::size_t>(c)])
          << "window " << c;
      EXPECT_EQ(two.logProbs[static_cast<std::size_t>(c)], one.logProbs[static_cast<std::size_t>(c)]) << "window " << c;
    }
  }
  auto models = OfflineDiarizerModels::loadFromFolder(*dir / "models", std::nullopt, 4);
  ASSERT_TRUE(models) << models.error().message;
  std::atomic<bool> cancelled{false};
  int seen = 0;
  OfflineSegmentationProcessor processor;
  auto stopped = processor.process(
      audio, *models->segmentationModel, config,
      [&](SegmentationChunk) {
        if (++seen == 5) cancelled = true;
        return false;
      },
      &cancelled);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is(OfflineDiarizationError::Cancelled)) << stopped.error().message;
  EXPECT_EQ(seen, 5);
}

// Windows the stage cannot use are passed over without being counted, a start that is not a
// number is read at the window's place, and a frame duration of 0 is the window's length over
// its frames; with nothing usable no timing line is written.
TEST_F(OfflinePipelineTest, EmbeddingWindowsOutsideTheRecordingOrWithoutFramesArePassedOver) {
  auto extractor = makeExtractor();
  ASSERT_TRUE(extractor) << extractor.error().message;
  const std::vector<float> samples = driftingTones(80);
  const ArrayAudioSampleSource audio(samples);
  auto chunk = [](int index, double offset, int frames, double frameDuration) {
    SegmentationChunk c;
    c.chunkIndex = index;
    c.chunkOffsetSeconds = offset;
    c.frameDuration = frameDuration;
    c.speakerWeights.assign(static_cast<std::size_t>(frames), std::vector<float>{1.0f, 0.0f, 0.0f});
    return c;
  };
  std::vector<std::string> lines;
  AppLogger::installSink([&](const AppLogger::Record& r) { lines.emplace_back(r.message); });
  auto hasLine = [&](const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  struct Case {
    const char* name;
    std::vector<SegmentationChunk> chunks;
    std::vector<double> startTimes;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"no frames, and past the end", {chunk(0, 0.0, 0, 0.1), chunk(1, 80.0, 589, 0.1), chunk(2, 95.0, 589, 0.1)}, {}},
      {"far past the end", {chunk(3, 1e300, 589, 0.1), chunk(4, -1e300, 0, 0.1)}, {}},
      {"no start, no frame duration", {chunk(7, nan, 589, 0.0)}, {70.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    ChunkStream stream;
    for (const SegmentationChunk& k : c.chunks) stream.yield(k);
    stream.finish();
    auto out = extractor->extractEmbeddings(audio, stream);
    ASSERT_TRUE(out) << out.error().message;
    std::vector<double> starts;
    for (const TimedEmbedding& e : *out) starts.push_back(e.startTime);
    EXPECT_EQ(starts, c.startTimes);
    for (const TimedEmbedding& e : *out) {
      EXPECT_DOUBLE_EQ(e.endTime, 70.0 + 10.0 / 589 * 589);
    }
    EXPECT_EQ(hasLine("Embedding extractor produced no valid speaker masks"), c.startTimes.empty());
    EXPECT_EQ(hasLine("Embedding timings: "), !c.startTimes.empty());
  }
  AppLogger::installSink({});
}

// The whole preparation, whose embedding stage computes windows ahead while segmentation runs,
// gives the embeddings of a plain extraction from its segmentation, and the same result.
TEST_F(OfflinePipelineTest, PreparationGivesThePlainEmbeddingsAndResult) {
  OfflineDiarizerManager m = manager();
  const std::vector<float> samples = driftingTones(40);
  auto prepared = m.prepare(samples);
  ASSERT_TRUE(prepared) << prepared.error().message;
  ASSERT_FALSE(prepared->timedEmbeddings.empty());
  auto extractor = makeExtractor();
  ASSERT_TRUE(extractor) << extractor.error().message;
  auto plain = extractor->extractEmbeddings(samples, prepared->segmentation);
  ASSERT_TRUE(plain) << plain.error().message;
  expectSameEmbeddings(prepared->timedEmbeddings, *plain);
  PreparedDiarization again = *prepared;
  again.timedEmbeddings = *plain;
  auto a = m.cluster(*prepared), b = m.cluster(again);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->segments.size(), b->segments.size());
  for (std::size_t i = 0; i < a->segments.size(); ++i) {
    EXPECT_EQ(a->segments[i].speakerId, b->segments[i].speakerId);
    EXPECT_EQ(a->segments[i].startTimeSeconds, b->segments[i].startTimeSeconds);
    EXPECT_EQ(a->segments[i].endTimeSeconds, b->segments[i].endTimeSeconds);
  }
}

TEST_F(OfflinePipelineTest, ThreeVoiceMeetingGetsThreeSpeakersAndLowErrorRate) {
  if (!meetingReady) GTEST_SKIP() << "espeak-ng, sox or bc missing";
  OfflineDiarizerManager m = manager();
  std::vector<std::pair<int, int>> progress;
  auto result =
      m.process(*dir / "meeting" / "meeting.wav", [&](int done, int total) { progress.emplace_back(done, total); });
  ASSERT_TRUE(result) << result.error().message;
  std::set<std::string> speakers;
  std::vector<DERSpeakerSegment> hyp;
  for (const auto& s : result->segments) {
    speakers.insert(s.speakerId);
    hyp.push_back({s.speakerId, s.startTimeSeconds, s.endTimeSeconds});
  }
  EXPECT_EQ(speakers.size(), 3u);
  const auto ref = testing::readReference(*dir / "meeting" / "reference.txt");
  auto der = DiarizationDER::compute(ref, hyp, 0.01, 0.5);
  ASSERT_TRUE(der);
  std::printf("DER %.4f miss %.2f fa %.2f conf %.2f segments %zu\n", der->der, der->miss, der->falseAlarm,
              der->confusion, hyp.size());
  EXPECT_LT(der->der, 0.10) << "miss " << der->miss << " fa " << der->falseAlarm << " conf " << der->confusion;
  if (const auto reference = testing::mdEval(ref, hyp, 0.25)) {
    EXPECT_NEAR(der->der, *reference, 0.005);
  }
  // Every reference voice went to its own hypothesis speaker.
  std::set<std::string> mappedTo;
  for (const auto& [h, r] : der->mapping) mappedTo.insert(r);
  EXPECT_EQ(mappedTo.size(), 3u);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().first, 1);
  EXPECT_EQ(progress.back().first, static_cast<int>(progress.size()));
  ASSERT_TRUE(result->timings);
  EXPECT_GE(result->timings->postProcessingSeconds, 0);
  ASSERT_TRUE(result->speakerDatabase);
  EXPECT_EQ(result->speakerDatabase->size(), 3u);
}

TEST_F(OfflinePipelineTest, ExportsEmbeddingsWithTheirClusters) {
  if (!meetingReady) GTEST_SKIP() << "espeak-ng, sox or bc missing";
  OfflineDiarizerConfig config;
  config.exportSettings.embeddingsPath = (*dir / "embeddings.json").string();
  config.exposeChunkEmbeddings = true;
  config.zeroVoteReembed.enabled = true;
  OfflineDiarizerManager m = manager(config);
  auto prepared = m.prepare(
      std::make_shared<ArrayAudioSampleSource>(*AudioConverter().resampleAudioFile(*dir / "meeting" / "meeting.wav")),
      0.0);
  ASSERT_TRUE(prepared) << prepared.error().message;
  auto result = m.cluster(*prepared);
  ASSERT_TRUE(result) << result.error().message;
  std::ifstream in(*dir / "embeddings.json");
  const nlohmann::json exported = nlohmann::json::parse(in);
  ASSERT_EQ(exported.size(), prepared->timedEmbeddings.size());
  ASSERT_TRUE(result->chunkEmbeddings);
  ASSERT_EQ(result->chunkEmbeddings->size(), exported.size());
  for (std::size_t i = 0; i < exported.size(); ++i) {
    const auto& e = exported[i];
    EXPECT_EQ(e.size(), 9u);
    EXPECT_EQ(e.at("embedding256").size(), 256u);
    EXPECT_EQ(e.at("rho128").size(), 128u);
    EXPECT_EQ(e.at("chunkIndex").get<int>(), prepared->timedEmbeddings[i].chunkIndex);
    const int cluster = e.at("cluster").get<int>();
    EXPECT_TRUE(cluster == -2 || (cluster >= 0 && cluster < 3)) << cluster;
    EXPECT_EQ((*result->chunkEmbeddings)[i].speakerId, "S" + std::to_string(cluster + 1));
  }
  // A folder that does not exist fails the run after the work, with no result.
  config.exportSettings.embeddingsPath = (*dir / "missing" / "embeddings.json").string();
  OfflineDiarizerManager failing = manager(config);
  EXPECT_FALSE(failing.cluster(*prepared));
  // A value JSON cannot carry fails the export rather than writing a file that does not read
  // back: in the embedding, in its PLDA features or in its times.
  config.exportSettings.embeddingsPath = (*dir / "nonfinite.json").string();
  OfflineDiarizerManager strict = manager(config);
  for (int which = 0; which < 3; ++which) {
    PreparedDiarization broken = *prepared;
    TimedEmbedding& t = broken.timedEmbeddings.front();
    if (which == 0) t.embedding256[3] = std::numeric_limits<float>::quiet_NaN();
    if (which == 1) t.rho128[5] = std::numeric_limits<double>::infinity();
    if (which == 2) t.endTime = std::numeric_limits<double>::quiet_NaN();
    std::filesystem::remove(*dir / "nonfinite.json");
    auto refused = strict.cluster(broken);
    ASSERT_FALSE(refused) << which;
    EXPECT_TRUE(refused.error().is(OfflineDiarizationError::ExportFailed)) << which;
    EXPECT_FALSE(std::filesystem::exists(*dir / "nonfinite.json")) << which;
  }
}

}  // namespace
}  // namespace sonvexa::diarizer
