/*
 * Runs the diarizer's stages against small in-process models whose answers are lambdas, so batch
 * sizes, error texts and decoded frames can be checked exactly without real weights. Each fake
 * pairs a description, which the stages inspect, with a body that records what it was fed in
 * locals of the test. The tests go from single stages (PLDA, embedding, segmentation, clustering,
 * parameter files) to a whole preparation with concurrent workers. Tests that listen to the log
 * install a shared sink capturing their locals and remove it before those locals go away.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <thread>
#include <unistd.h>

#include "speech/diarizer/diarizer_manager.h"
#include "speech/foundation/app_logger.h"
#include "speech/diarizer/offline/embedding_extractor.h"
#include "speech/diarizer/offline/offline_diarizer_manager.h"
#include "speech/diarizer/offline/offline_models.h"
#include "speech/diarizer/offline/plda_transform.h"
#include "speech/diarizer/offline/segmentation.h"
#include "diarizer_test_models.h"
#include "support/temp_dir.h"

namespace sonvexa::diarizer {
namespace {

// A -1 in the shape marks a flexible dimension, such as the number of windows in a batch.
FeatureDescription array(std::string name, Shape shape) {
  FeatureDescription d;
  d.name = std::move(name);
  d.shape = std::move(shape);
  return d;
}

// Wraps a lambda as a model with the single function "main". The body has to set outputs under the
// names declared in `out`, and whatever it captures by reference must outlive every prediction.
std::shared_ptr<InProcessModel> fake(std::vector<FeatureDescription> in, std::vector<FeatureDescription> out,
                                     InProcessModel::Function body) {
  FunctionDescription f;
  f.name = "main";
  f.inputs = std::move(in);
  f.outputs = std::move(out);
  ModelDescription d;
  d.functions = {f};
  auto m = std::make_shared<InProcessModel>(d);
  m->define("main", std::move(body));
  return m;
}

// rho = the first 128 embedding values, counting predictions and their batch sizes.
std::shared_ptr<InProcessModel> countingPlda(std::vector<std::int64_t>& batches, bool withRho = true) {
  // With withRho false both the declared and the produced output are called "other", so the model
  // agrees with itself and lacks only the name the transform looks for.
  return fake({array("embeddings", {-1, 256})}, {array(withRho ? "rho" : "other", {-1, 128})},
              [&batches, withRho](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
                const MultiArray& e = *in.featureValue("embeddings")->multiArray();
                const std::int64_t n = e.shape()[0];
                batches.push_back(n);
                auto rho = MultiArray::make({n, 128}, DataType::Float32);
                // Input rows are 256 apart and output rows 128, so value 3 of row 1 is read at 259
                // and written at 131.
                for (std::int64_t i = 0; i < n; ++i)
                  for (int d = 0; d < 128; ++d) rho->dataAs<float>()[i * 128 + d] = e.dataAs<float>()[i * 256 + d];
                DictionaryFeatureProvider out;
                out.set(withRho ? "rho" : "other", *rho);
                return out;
              });
}

TEST(PLDATransformTest, BatchesOfAtMost32AfterAWarmUp) {
  std::vector<std::int64_t> batches;
  PLDATransform plda(countingPlda(batches), {1.0});
  std::vector<std::vector<float>> e(33, std::vector<float>(256, 0.0f));
  // Each row carries its own index in its first value, which the fake copies into rho. Rows lost
  // or reordered between batches would show in the result.
  for (std::size_t i = 0; i < e.size(); ++i) e[i][0] = static_cast<float>(i);
  auto rows = plda.transform(e);
  ASSERT_TRUE(rows);
  // 33 rows make a warm-up of one, a full batch of 32 and a remainder of one. Row 32, checked
  // below, is the one that crosses into the second batch.
  EXPECT_EQ(batches, (std::vector<std::int64_t>{1, 32, 1}));
  ASSERT_EQ(rows->size(), 33u);
  EXPECT_EQ((*rows)[32][0], 32.0);
  EXPECT_EQ((*rows)[5].size(), 128u);
  batches.clear();
  EXPECT_TRUE(plda.transform(std::vector<std::vector<float>>{})->empty());
  EXPECT_TRUE(batches.empty());  // no warm-up for nothing
  // 39 % 33 is 6, so row 6 becomes one value short. The rows before it are valid, yet no batch is
  // recorded: all lengths are checked before the first prediction.
  e[39 % 33].resize(255);
  auto bad = plda.transform(e);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Invalid configuration: Expected 256-dim embeddings, got 255");
  EXPECT_TRUE(batches.empty());
  // The overload for one embedding has its own wording, "embedding" in the singular.
  auto single = plda.transform(std::vector<float>(128, 1.0f));
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().message, "Invalid configuration: Expected 256-dim embedding, got 128");
  std::atomic<bool> cancelled{true};
  // Row 6 gets its full length back first; otherwise the length error could hide the cancellation.
  // The flag is already set when the call begins.
  e[6].resize(256);
  EXPECT_TRUE(plda.transform(e, &cancelled).error().is(OfflineDiarizationError::Cancelled));
  std::vector<std::int64_t> other;
  PLDATransform noRho(countingPlda(other, false), {});
  auto missing = noRho.transform(std::vector<float>(256, 0.0f));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Processing failed: PldaRho model did not produce rho output");
}

// For a the dot product with itself is 1 + 4 = 5 and so is the squared norm, giving 1, and -1
// against the negated copy. A zero vector scores 0 instead of dividing by its zero norm, and a
// length other than 128 on either side also scores 0.
TEST(PLDATransformTest, ScoreIsCosineOf128Values) {
  std::vector<double> a(128, 0.0), b(128, 0.0);
  a[0] = 1;
  a[5] = 2;
  std::vector<double> neg(a);
  for (double& v : neg) v = -v;
  EXPECT_NEAR(PLDATransform::score(a, a), 1, 1e-12);
  EXPECT_NEAR(PLDATransform::score(a, neg), -1, 1e-12);
  EXPECT_EQ(PLDATransform::score(a, b), 0);
  EXPECT_EQ(PLDATransform::score(std::vector<double>(127, 1), std::vector<double>(127, 1)), 0);
  EXPECT_EQ(PLDATransform::score(a, std::vector<double>(127, 1)), 0);
}

TEST(EmbeddingExtractorTest, ModelsWithoutTheNeededFeaturesAreRefused) {
  // Despite its name this returns no features at all. The "fine" case still succeeds, so make()
  // decides on the descriptions, not on a prediction.
  auto identity = [](const FeatureProvider&, ModelState*) -> Result<DictionaryFeatureProvider> {
    return DictionaryFeatureProvider{};
  };
  std::vector<std::int64_t> batches;
  PLDATransform plda(countingPlda(batches), {});
  auto fbank = fake({array("audio", {1, 1, 160000})}, {array("fbank_features", {1, 589, 40})}, identity);
  auto embedding = fake({array("fbank_features", {1, 589, 40}), array("weights", {1, 589})},
                        {array("embedding", {1, 256})}, identity);
  // An empty message means that make() must succeed. Every other case swaps one of the two good
  // models for one with a single feature missing or renamed, so the message points at exactly that
  // feature.
  struct Case {
    const char* name;
    std::shared_ptr<InProcessModel> fbank, embedding;
    std::string message;
  };
  const Case cases[] = {
      {"fine", fbank, embedding, ""},
      {"no audio", fake({array("samples", {1, 1, 160000})}, {array("fbank_features", {1, 589, 40})}, identity),
       embedding, "Processing failed: FBANK model is missing `audio` multiarray input; required for offline pipeline"},
      {"no fbank output", fake({array("audio", {1, 1, 160000})}, {array("features", {1})}, identity), embedding,
       "Processing failed: FBANK model missing `fbank_features` multiarray output"},
      {"no weights", fbank, fake({array("fbank_features", {1, 589, 40})}, {array("embedding", {1, 256})}, identity),
       "Processing failed: Embedding model missing `weights` multiarray input"},
      {"no embedding", fbank,
       fake({array("fbank_features", {1, 589, 40}), array("weights", {1, 589})}, {array("e", {1})}, identity),
       "Processing failed: Embedding model missing `embedding` multiarray output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = OfflineEmbeddingExtractor::make(c.fbank, c.embedding, plda, {});
    if (c.message.empty()) {
      ASSERT_TRUE(e);
      EXPECT_EQ(e->fbankInputShape(), (Shape{1, 1, 160000}));
      EXPECT_EQ(e->weightFrameCount(), 589);
      EXPECT_EQ(e->weightInputShape(), (Shape{1, 589}));
    } else {
      ASSERT_FALSE(e);
      EXPECT_EQ(e.error().message, c.message);
    }
  }
  // A 5 s window fills only the first 80000 samples of a fixed 160000-sample input; a flexible
  // mask input falls back to 589 frames.
  OfflineDiarizerConfig five;
  // 5 s at 16 kHz are 80000 samples; the model's fixed input shape must not shrink with them.
  five.segmentation.windowDurationSeconds = 5;
  auto flexible =
      fake({array("fbank_features", {1, 589, 40}), array("weights", {-1})}, {array("embedding", {1, 256})}, identity);
  auto e = OfflineEmbeddingExtractor::make(fbank, flexible, plda, five);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->audioSampleCount(), 80000);
  EXPECT_EQ(e->fbankInputShape(), (Shape{1, 1, 160000}));
  EXPECT_EQ(e->weightFrameCount(), 589);
  // The search runs from the last dimension and skips those that are not positive: {4, -1} gives
  // 4, and an empty shape gives the fallback 7.
  EXPECT_EQ(lastPositiveDimension({}, 7), 7);
  EXPECT_EQ(lastPositiveDimension({4, -1}, 7), 4);
  // Only flexible dimensions take the second shape's value: -1 becomes 3, while 589 stays although
  // 9 is offered.
  EXPECT_EQ(resolvedShape({-1, 589}, {3, 9}), (Shape{3, 589}));
}

TEST(OfflineSegmentationTest, RefusesEmptyAudioAndUnexpectedOutputs) {
  // Builds a model that answers with a fixed shape. For three dimensions the first is the batch,
  // described as flexible and copied from the input at prediction time. A four-dimensional shape
  // is passed through untouched, so the processor meets a rank it cannot read.
  auto silentModel = [](Shape outShape, std::string name) {
    Shape described = outShape;
    if (described.size() == 3) described[0] = -1;
    return fake({array("audio", {-1, 1, 160000})}, {array(name, described)},
                [outShape, name](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
                  Shape s = outShape;
                  if (s.size() == 3) s[0] = in.featureValue("audio")->multiArray()->shape()[0];
                  auto a = MultiArray::make(s, DataType::Float32);
                  DictionaryFeatureProvider out;
                  out.set(name, *a);
                  return out;
                });
  };
  OfflineSegmentationProcessor p;
  const OfflineDiarizerConfig config;
  // The model would answer properly here, so the error comes from the empty audio alone.
  auto empty = p.process(ArrayAudioSampleSource({}), *silentModel({1, 589, 7}, "segments"), config);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().is(OfflineDiarizationError::NoSpeechDetected));
  auto badShape = p.process(ArrayAudioSampleSource(std::vector<float>(1000, 0.1f)),
                            *silentModel({1, 1, 589, 7}, "segments"), config);
  ASSERT_FALSE(badShape);
  EXPECT_EQ(badShape.error().message, "Processing failed: Unexpected segmentation output shape [1, 1, 589, 7]");
  // A "log_probs" output is taken when "segments" is absent; 100 s give 50 windows.
  std::vector<int> seen;
  auto ok = p.process(ArrayAudioSampleSource(std::vector<float>(1600000, 0.0f)), *silentModel({1, 589, 7}, "log_probs"),
                      config, [&](SegmentationChunk c) {
                        // Returning true only ends the delivery of chunks. The result still covers
                        // all 50 windows, as the counts below show.
                        seen.push_back(c.chunkIndex);
                        return c.chunkIndex == 2;  // wants no more after the third
                      });
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->numChunks, 50);
  EXPECT_EQ(ok->numFrames, 589);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  // Windows start 2 s apart, so the last of the 50 begins at 49 * 2 = 98 s and has just 2 s of
  // sound for its 10 s.
  EXPECT_DOUBLE_EQ(ok->chunkOffsets[49], 98.0);
  EXPECT_NEAR(ok->frameDuration, 10.0 / 589, 1e-12);
}

// One window of the chunked path: a short slice is padded with silence to the window length,
// each frame takes its best class (the first on a tie) through the seven-entry powerset, and the
// model's whole prediction comes back for the caller to read further.
TEST(SegmentationProcessorTest, PadsTheSliceDecodesThePowersetAndHandsBackThePrediction) {
  // Filled in by the model's body, so that the padding can be judged from the model's side.
  std::int64_t seenLength = 0, seenNonZero = 0;
  // Frames whose best class is 4, a tie of 1 and 2, 0 and 6.
  const std::vector<std::vector<float>> scores = {
      {0, 0, 0, 0, 5, 0, 0}, {0, 3, 3, 0, 0, 0, 0}, {9, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 2}};
  auto model = fake({array("audio", {1, 1, 160000})}, {array("segments", {1, 4, 7}), array("extra", {1})},
                    [&](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
                      const MultiArray& audio = *in.featureValue("audio")->multiArray();
                      seenLength = audio.count();
                      seenNonZero = std::count_if(audio.dataAs<float>(), audio.dataAs<float>() + audio.count(),
                                                  [](float v) { return v != 0.0f; });
                      auto a = MultiArray::make({1, 4, 7}, DataType::Float32);
                      // Scores lie frame after frame with seven classes each: class 2 of frame 1
                      // is at 1 * 7 + 2 = 9.
                      for (std::size_t f = 0; f < scores.size(); ++f)
                        for (std::size_t k = 0; k < 7; ++k) a->dataAs<float>()[f * 7 + k] = scores[f][k];
                      auto extra = MultiArray::make({1}, DataType::Float32);
                      extra->dataAs<float>()[0] = 42;
                      DictionaryFeatureProvider out;
                      out.set("segments", *a);
                      out.set("extra", *extra);
                      return out;
                    });
  // No sample is zero, so every zero the model sees must be padding: 160000 - 100000 = 60000.
  const std::vector<float> slice(100000, 0.5f);
  auto r = SegmentationProcessor().getSegments(slice.data(), slice.size(), *model, 160000);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(seenLength, 160000);
  EXPECT_EQ(seenLength - seenNonZero, 60000);
  ASSERT_EQ(r->segments.size(), 1u);
  // Class 4 is speakers 0 and 1 together, the tie falls to class 1, which is speaker 0 alone,
  // class 0 is silence, and class 6 is speakers 1 and 2.
  EXPECT_EQ(r->segments[0], (std::vector<std::vector<float>>{{1, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 1}}));
  // The processor has no use for "extra"; finding it here shows that outputs it does not decode
  // survive in the returned provider.
  const MultiArray* extra = r->featureProvider.multiArray("extra");
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(extra->dataAs<float>()[0], 42);
}

// 70 windows go to the model in batches of 32, 32 and 6, their chunks numbered 0 to 69 without
// a restart; a model with more classes than the powerset has entries is reported at each batch
// it answers, and the frames of a higher class take the last entry.
TEST(OfflineSegmentationTest, BatchesOfAtMost32AndEveryOversizedAnswerReported) {
  std::vector<std::int64_t> batches;
  auto model = fake({array("audio", {-1, 1, 160000})}, {array("segments", {-1, 589, 9})},
                    [&](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
                      const std::int64_t n = in.featureValue("audio")->multiArray()->shape()[0];
                      batches.push_back(n);
                      auto a = MultiArray::make({n, 589, 9}, DataType::Float32);
                      // Class 8, the ninth, wins in every frame, one past the last of the eight
                      // powerset entries.
                      for (std::int64_t i = 0; i < n * 589; ++i) a->dataAs<float>()[i * 9 + 8] = 1;
                      DictionaryFeatureProvider out;
                      out.set("segments", *a);
                      return out;
                    });
  int reports = 0;
  // The text is compared whole, so other errors logged during the run do not disturb the count.
  AppLogger::installSink([&](const AppLogger::Record& r) {
    if (r.level == AppLogger::Level::Error &&
        r.message == "Segmentation model returned 9 classes but only 8 powerset entries available")
      ++reports;
  });
  std::vector<int> indices;
  const OfflineDiarizerConfig config;
  // One step of samples per window gives 70 windows; the last ones reach beyond the end of the
  // audio and are still delivered.
  auto out = OfflineSegmentationProcessor().process(
      ArrayAudioSampleSource(std::vector<float>(static_cast<std::size_t>(70 * config.samplesPerStep()), 0.1f)), *model,
      config, [&](SegmentationChunk c) {
        indices.push_back(c.chunkIndex);
        // Chunk 69 is the sixth of the last batch (64 + 5). Its class 8 is held to entry 7, in
        // which all three speakers are active.
        if (c.chunkIndex == 69) {
          EXPECT_EQ(c.speakerWeights[0], (std::vector<float>{1, 1, 1}));
        }
        return false;
      });
  // The sink refers to `reports`, so it goes before any assertion can leave the test early.
  AppLogger::installSink({});
  ASSERT_TRUE(out) << out.error().message;
  // Forming begin() + 1 below needs at least one recorded batch.
  ASSERT_FALSE(batches.empty());
  EXPECT_EQ(std::vector<std::int64_t>(batches.begin() + 1, batches.end()), (std::vector<std::int64_t>{32, 32, 6}))
      << "after the warm-up";
  std::vector<int> expected(70);
  for (int i = 0; i < 70; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(indices, expected);
  // One report for each of the three real batches, not for each chunk or frame. The model was
  // called four times, so the warm-up's answer is not reported.
  EXPECT_EQ(reports, 3);
}

// With standard error closed the timing line cannot go out: each stage says so through its own
// logger, with the system's reason, and the run's result stands.
TEST(OfflineSegmentationTest, AProfilingLineThatCannotBeWrittenIsReportedByTheStageThatWroteIt) {
  auto model = fake({array("audio", {-1, 1, 160000})}, {array("segments", {-1, 589, 7})},
                    [](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
                      const std::int64_t n = in.featureValue("audio")->multiArray()->shape()[0];
                      auto a = MultiArray::make({n, 589, 7}, DataType::Float32);
                      DictionaryFeatureProvider out;
                      out.set("segments", *a);
                      return out;
                    });
  std::vector<std::pair<std::string, std::string>> warnings;
  AppLogger::installSink([&](const AppLogger::Record& r) {
    if (r.level == AppLogger::Level::Warning) warnings.emplace_back(r.category, r.message);
  });
  // The copy keeps the real standard error reachable. It is checked before the close, because
  // without it nothing could be restored.
  const int savedError = ::dup(STDERR_FILENO);
  ASSERT_GE(savedError, 0);
  ::close(STDERR_FILENO);
  // Results are only stored while the descriptor is closed; the assertions wait until it is back,
  // since their own output may need it.
  auto out = OfflineSegmentationProcessor().process(ArrayAudioSampleSource(std::vector<float>(16000, 0.1f)), *model,
                                                    OfflineDiarizerConfig());
  // Called directly, with no extractor built, to reach the embedding stage's logger as well.
  OfflineEmbeddingExtractor::writeProfilingLine("Embedding timings: none");
  ::dup2(savedError, STDERR_FILENO);
  ::close(savedError);
  AppLogger::installSink({});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->numChunks, 1);
  // Writing to a closed descriptor fails with EBADF. Taking the text from strerror keeps the
  // expectation free of the platform's wording.
  const std::string reason = std::strerror(EBADF);
  EXPECT_EQ(warnings, (std::vector<std::pair<std::string, std::string>>{
                          {"OfflineSegmentation", "Failed to write profiling log: " + reason},
                          {"OfflineEmbedding", "Failed to write profiling log: " + reason}}));
}

// Feeds hand-made preparation data straight into cluster(), so neither a segmentation nor an
// embedding model is needed. One of three embeddings holds a NaN: it must not reach a centroid,
// yet its chunk still gets a speaker.
TEST(OfflineClusteringTest, NonFiniteEmbeddingsAreLeftOutButStillAssigned) {
  std::vector<std::int64_t> batches;
  OfflineDiarizerModels models;
  models.pldaRhoModel = countingPlda(batches);
  models.pldaPsi = std::vector<double>(128, 2.0);
  OfflineDiarizerConfig config;
  config.embedding.minSegmentDurationSeconds = 0;
  OfflineDiarizerManager manager(config);
  manager.initialize(models);
  PreparedDiarization prepared;
  // Three chunks of ten 1 s frames at 0, 10 and 20 s tile half a minute without overlap, with only
  // local speaker 0 active.
  prepared.segmentation.numChunks = 3;
  prepared.segmentation.numFrames = 10;
  prepared.segmentation.numSpeakers = 3;
  prepared.segmentation.frameDuration = 1.0;
  prepared.segmentation.chunkOffsets = {0, 10, 20};
  for (int c = 0; c < 3; ++c) prepared.segmentation.speakerWeights.append(Matrix(10, {1.0f, 0.0f, 0.0f}));
  auto embedding = [](float a, float b) {
    std::vector<float> v(256, 0.0f);
    v[0] = a;
    v[1] = b;
    return v;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int c = 0; c < 3; ++c) {
    TimedEmbedding t;
    t.chunkIndex = c;
    // Chunks 0 and 2 get (1, 0) and (1, 0.2), whose cosine is about 0.98, so they belong together.
    // Chunk 1 gets the NaN, which the next line carries into rho as well.
    t.embedding256 = c == 1 ? embedding(nan, 1) : embedding(1, 0.1f * c);
    t.rho128.assign(t.embedding256.begin(), t.embedding256.begin() + 128);
    prepared.timedEmbeddings.push_back(t);
  }
  // The first manager was built before this flag was set, so a second one is built to expose the
  // embeddings.
  config.exposeChunkEmbeddings = true;
  OfflineDiarizerManager exposing(config);
  exposing.initialize(models);
  auto result = exposing.cluster(prepared);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(result->chunkEmbeddings);
  ASSERT_EQ(result->chunkEmbeddings->size(), 3u);
  // One speaker from the two finite embeddings; its centroid holds no NaN.
  ASSERT_TRUE(result->speakerDatabase);
  ASSERT_EQ(result->speakerDatabase->size(), 1u);
  for (float v : result->speakerDatabase->begin()->second) EXPECT_TRUE(std::isfinite(v));
  // Chunk 1 is the one with the NaN. Only one cluster exists, so S1 is the only speaker it can
  // get.
  EXPECT_EQ((*result->chunkEmbeddings)[1].speakerId, "S1");
  ASSERT_FALSE(result->segments.empty());
  // No embeddings at all: no speech.
  prepared.timedEmbeddings.clear();
  EXPECT_TRUE(manager.cluster(prepared).error().is(OfflineDiarizationError::NoSpeechDetected));
  // The preparation is empty here too, so the answer shows that missing models are noticed before
  // missing embeddings.
  EXPECT_TRUE(OfflineDiarizerManager().cluster(prepared).error().is(OfflineDiarizationError::ModelNotLoaded));
}

TEST(OfflineModelsTest, PldaParametersFile) {
  // Both values are exact in binary, so widening float to double allows an exact comparison.
  auto two = OfflineDiarizerModels::parsePldaPsi(testing::pldaParametersJson({1.5f, -2.0f}));
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (std::vector<double>{1.5, -2.0}));
  // Wraps base64 text in the smallest JSON the parser accepts.
  const auto psi = [](const std::string& b64) {
    return OfflineDiarizerModels::parsePldaPsi(R"({"tensors":{"psi":{"data_base64":")" + b64 + R"("}}})");
  };
  // Values are whole 4-byte floats. Three bytes hold none, which counts as empty; ten hold two,
  // and the two bytes left over are ignored.
  EXPECT_EQ(psi("AAAA").error().message, "Processing failed: PLDA psi tensor is empty");  // 3 bytes
  ASSERT_TRUE(psi("AACAPwAAAEAAAA=="));                                                   // 10 bytes
  EXPECT_EQ(*psi("AACAPwAAAEAAAA=="), (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(OfflineDiarizerModels::parsePldaPsi(R"({"tensors":{}})").error().message,
            "Processing failed: Failed to decode PLDA psi parameters");
  // Text that is not JSON is the parser's own failure, not a decoding one.
  for (const char* text : {"", "{\"tensors\":", "not json"}) {
    auto broken = OfflineDiarizerModels::parsePldaPsi(text);
    ASSERT_FALSE(broken) << text;
    EXPECT_TRUE(broken.error().is(DecodingError::InvalidJson)) << text << ": " << broken.error().message;
    EXPECT_FALSE(broken.error().is(OfflineDiarizationError::ProcessingFailed)) << text;
  }
  dorvu::test::TempDir dir;
  std::filesystem::create_directories(dir / "speaker-diarization");
  std::ofstream(dir / "speaker-diarization" / "plda-parameters.json") << testing::pldaParametersJson({3.0f});
  EXPECT_EQ(*OfflineDiarizerModels::readPldaPsi(dir.path()), (std::vector<double>{3.0}));
  // Both files now exist with different values, 3 in the subfolder and 4 at the top, so reading 4
  // shows that the top one wins.
  std::ofstream(dir / "plda-parameters.json") << testing::pldaParametersJson({4.0f});
  EXPECT_EQ(*OfflineDiarizerModels::readPldaPsi(dir.path()), (std::vector<double>{4.0}));
  EXPECT_FALSE(OfflineDiarizerModels::readPldaPsi(dir / "nowhere"));
  // A file that cannot be read gives the file system's own error, not a processing failure.
  dorvu::test::TempDir unreadable;
  // A directory under the file's name exists but cannot be read as a file, on any account, even
  // one that ignores permissions.
  std::filesystem::create_directories(unreadable / "plda-parameters.json");
  auto refused = OfflineDiarizerModels::readPldaPsi(unreadable.path());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(std::errc::is_a_directory)) << refused.error().message;
  EXPECT_EQ(refused.error().detail, (unreadable / "plda-parameters.json").string());
  // A folder without the bundles names the first model that failed.
  auto missing = OfflineDiarizerModels::loadFromFolder(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Model not loaded: Segmentation");
}

}  // namespace
}  // namespace sonvexa::diarizer

namespace sonvexa::diarizer {
namespace {

// Drives prepare() with a segmentation that works slowly and a filter bank that fails at once. The
// error must come back as the filter bank gave it, neither hidden by the segmentation still under
// way nor wrapped in another message.
TEST(OfflinePreparationTest, TheFirstWorkerErrorWins) {
  // Segmentation marks local speaker 0 active everywhere; the filter bank always fails.
  auto segmentation = fake({array("audio", {-1, 1, 160000})}, {array("segments", {-1, 589, 7})},
                           [](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
                             const std::int64_t n = in.featureValue("audio")->multiArray()->shape()[0];
                             // Slow enough that the filter bank fails while windows remain.
                             std::this_thread::sleep_for(std::chrono::milliseconds(30));
                             auto a = MultiArray::make({n, 589, 7}, DataType::Float32);
                             // Class 1 is local speaker 0 alone; 5 puts it ahead of the other
                             // classes in every frame, so there is speech to embed in each window.
                             for (std::int64_t i = 0; i < n * 589; ++i) a->dataAs<float>()[i * 7 + 1] = 5.0f;
                             DictionaryFeatureProvider out;
                             out.set("segments", *a);
                             return out;
                           });
  auto fbank = fake({array("audio", {1, 1, 160000})}, {array("fbank_features", {1, 589, 40})},
                    [](const FeatureProvider&, ModelState*) -> Result<DictionaryFeatureProvider> {
                      return fail(ModelError::PredictionFailed, "filter bank broke");
                    });
  // Gives back no embedding, which does not matter here: the filter bank that feeds it never
  // succeeds.
  auto identity = [](const FeatureProvider&, ModelState*) -> Result<DictionaryFeatureProvider> {
    return DictionaryFeatureProvider{};
  };
  // The PLDA fake keeps a reference to this list, so it is declared before the managers and
  // outlives them.
  std::vector<std::int64_t> batches;
  OfflineDiarizerModels models;
  models.segmentationModel = segmentation;
  models.fbankModel = fbank;
  models.embeddingModel = fake({array("fbank_features", {1, 589, 40}), array("weights", {1, 589})},
                               {array("embedding", {1, 256})}, identity);
  models.pldaRhoModel = countingPlda(batches);
  models.pldaPsi = std::vector<double>(128, 1.0);
  OfflineDiarizerManager manager;
  manager.initialize(models);
  // 640 s with a window every 2 s make 320 windows, or ten batches of 32. At 30 ms or more each,
  // the segmentation needs at least 300 ms, which leaves time for the failure to arrive midway.
  auto r = manager.prepare(std::vector<float>(16000 * 640, 0.1f));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "filter bank broke");
  // An empty recording fails in the segmentation, and so does the run.
  auto empty = manager.process(std::vector<float>{});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().is(OfflineDiarizationError::NoSpeechDetected));
  // A bad configuration fails before any model runs.
  OfflineDiarizerConfig config;
  // Models and audio are both usable in this run, so the batch size is the only thing left to
  // refuse.
  config.embedding.batchSize = 40;
  OfflineDiarizerManager bad(config);
  bad.initialize(models);
  EXPECT_TRUE(bad.prepare(std::vector<float>(16000, 0.1f)).error().is(OfflineDiarizationError::InvalidBatchSize));
}

}  // namespace
}  // namespace sonvexa::diarizer
