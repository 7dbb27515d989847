/*
 * Pins down the offline diarizer's settings and its result records. Each validation case changes a
 * default configuration and compares the exact error text, so both the rules and the order in
 * which they are checked are fixed. The other configuration tests cover derived sizes, the copying
 * helpers for speaker counts and the flat accessors that refer to nested fields. The record tests
 * cover timing totals, JSON round trips, error texts and per-chunk weights.
 */
#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "speech/diarizer/diarizer_types.h"
#include "speech/diarizer/offline/offline_config.h"
#include "speech/diarizer/offline/offline_types.h"

namespace sonvexa::diarizer {
namespace {

TEST(OfflineConfigTest, ValidationRulesInOrder) {
  using Config = OfflineDiarizerConfig;
  // Every ordered comparison with NaN is false, so a test for values outside the range would let
  // it through; the rule has to reject it all the same.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<void(Config&)> change;
    OfflineDiarizationError error;
    std::string message;  // empty: valid
  };
  // Valid cases carry this value only to fill the field; with an empty message it is not read.
  const auto invalid = OfflineDiarizationError::InvalidConfiguration;
  const auto batch = OfflineDiarizationError::InvalidBatchSize;
  const Case cases[] = {
      {"defaults", [](Config&) {}, invalid, ""},
      {"threshold 2 passes", [](Config& c) { c.clustering.threshold = 2.0; }, invalid, ""},
      {"threshold 0", [](Config& c) { c.clustering.threshold = 0; }, invalid,
       "Invalid configuration: clustering.threshold must be within (0, 2], got 0.0"},
      {"threshold 2.5 before batch 64",
       [](Config& c) {
         // Both values break a rule, and the message must be that of the threshold, which is
         // checked first.
         c.clustering.threshold = 2.5;
         c.embedding.batchSize = 64;
       },
       invalid, "Invalid configuration: clustering.threshold must be within (0, 2], got 2.5"},
      {"threshold NaN", [nan](Config& c) { c.clustering.threshold = nan; }, invalid,
       "Invalid configuration: clustering.threshold must be within (0, 2], got nan"},
      {"Fb 0", [](Config& c) { c.clustering.warmStartFb = 0; }, invalid,
       "Invalid configuration: clustering warm-start Fa/Fb must be positive (Fa=0.07, Fb=0.0)"},
      {"window", [](Config& c) { c.segmentation.windowDurationSeconds = -1; }, invalid,
       "Invalid configuration: segmentation.windowDurationSeconds must be positive, got -1.0"},
      {"rate", [](Config& c) { c.segmentation.sampleRate = 0; }, invalid,
       "Invalid configuration: sampleRate must be positive"},
      {"step 1 passes", [](Config& c) { c.segmentation.stepRatio = 1.0; }, invalid, ""},
      {"step 0", [](Config& c) { c.segmentation.stepRatio = 0; }, invalid,
       "Invalid configuration: segmentation.stepRatio must be within (0, 1], got 0.0"},
      {"batch 0", [](Config& c) { c.embedding.batchSize = 0; }, batch,
       "Invalid batch size: embeddingBatchSize must be > 0"},
      {"batch 33", [](Config& c) { c.embedding.batchSize = 33; }, batch,
       "Invalid batch size: embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
      {"iterations", [](Config& c) { c.vbx.maxIterations = 0; }, invalid,
       "Invalid configuration: maxVBxIterations must be > 0, got 0"},
      {"tolerance", [](Config& c) { c.vbx.convergenceTolerance = 0; }, invalid,
       "Invalid configuration: convergenceTolerance must be positive"},
      {"min segment", [](Config& c) { c.embedding.minSegmentDurationSeconds = -1; }, invalid,
       "Invalid configuration: embedding.minSegmentDuration must be >= 0"},
      {"gap", [](Config& c) { c.postProcessing.minGapDurationSeconds = -1; }, invalid,
       "Invalid configuration: minGapDuration must be >= 0"},
      {"reembed", [](Config& c) { c.zeroVoteReembed.minDurationSeconds = -0.5; }, invalid,
       "Invalid configuration: zeroVoteReembed.minDurationSeconds must be >= 0, got -0.5"},
      {"duration on reported last", [](Config& c) { c.segmentation.minDurationOn = -0.1; }, invalid,
       "Invalid configuration: segmentation.minDurationOn must be >= 0"},
      {"duration off", [](Config& c) { c.segmentation.minDurationOff = -0.1; }, invalid,
       "Invalid configuration: segmentation.minDurationOff must be >= 0"},
      {"onset 1.5 before offset",
       [](Config& c) {
         // The offset is out of range as well, but the onset is the upper bound for the offset and
         // is therefore checked first.
         c.segmentation.speechOnsetThreshold = 1.5f;
         c.segmentation.speechOffsetThreshold = 2;
       },
       invalid, "Invalid configuration: speechOnsetThreshold must be within [0, 1], got 1.5"},
      {"offset above onset", [](Config& c) { c.segmentation.speechOffsetThreshold = 0.6f; }, invalid,
       "Invalid configuration: speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.6"},
      {"offset equal to onset", [](Config& c) { c.segmentation.speechOffsetThreshold = 0.5f; }, invalid, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh default for each case, so that changes do not add up.
    Config config;
    c.change(config);
    auto r = config.validate();
    if (c.message.empty()) {
      // The error is read only when the expectation fails, because the streamed message is not
      // evaluated on success.
      EXPECT_TRUE(r) << r.error().message;
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().is(c.error));
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

TEST(OfflineConfigTest, DerivedSizesPresetsAndSpeakerHelpers) {
  OfflineDiarizerConfig c;
  // 10 s at 16000 Hz give 160000 samples; a step of 32000 is a ratio of 0.2.
  EXPECT_EQ(c.samplesPerWindow(), 160000);
  EXPECT_EQ(c.samplesPerStep(), 32000);
  c.segmentation.stepRatio = 1e-6;
  // 160000 * 1e-6 is 0.16 sample, which is raised to 1; with a step of 0 the window would never
  // advance.
  EXPECT_EQ(c.samplesPerStep(), 1);
  const OfflineDiarizerConfig ranged = OfflineDiarizerConfig{}.withSpeakers(2, 5);
  // Each helper returns a changed copy. An exact count clears the range and a range clears the
  // exact count, so the two never stand side by side in these results.
  const OfflineDiarizerConfig exact = ranged.withSpeakersExactly(3);
  EXPECT_EQ(exact.clustering.minSpeakers, std::nullopt);
  EXPECT_EQ(exact.clustering.maxSpeakers, std::nullopt);
  EXPECT_EQ(exact.clustering.numSpeakers, 3);
  const OfflineDiarizerConfig cleared = exact.withSpeakers(2, std::nullopt);
  EXPECT_EQ(cleared.clustering.numSpeakers, std::nullopt);
  EXPECT_EQ(cleared.clustering.minSpeakers, 2);
  OfflineDiarizerConfig::Flat flat;
  flat.Fa = 0.2;
  flat.embeddingExportPath = "/tmp/x.json";
  const OfflineDiarizerConfig fromFlat = OfflineDiarizerConfig::fromFlat(flat);
  EXPECT_EQ(fromFlat.clustering.warmStartFa, 0.2);
  // Only two flat fields were set; the remaining ones arrive with the flat structure's own
  // defaults.
  EXPECT_EQ(fromFlat.clustering.warmStartFb, 0.8);
  EXPECT_TRUE(fromFlat.clustering.constrainedAssignment);
  EXPECT_FALSE(fromFlat.zeroVoteReembed.enabled);
  EXPECT_EQ(fromFlat.exportSettings.embeddingsPath, "/tmp/x.json");
}

// Each one-level alias reads and writes exactly its nested field.
TEST(OfflineConfigTest, FlatAliasesForwardToTheirNestedFields) {
  OfflineDiarizerConfig c;
  // The accessor returns a reference, so assigning through it changes the nested field itself.
  c.Fa() = 0.3;
  EXPECT_EQ(c.clustering.warmStartFa, 0.3);
  OfflineDiarizerConfig expected;
  expected.clustering.warmStartFa = 0.3;
  EXPECT_EQ(c.clustering.warmStartFb, expected.clustering.warmStartFb);
  EXPECT_EQ(c.clustering.threshold, expected.clustering.threshold);

  OfflineDiarizerConfig d;
  // No two double values below are equal, nor are two integers or two floats, so an accessor wired
  // to the wrong numeric field of its type gives a mismatch.
  d.windowDuration() = 5;
  d.segmentationStepRatio() = 0.5;
  d.segmentationMinDurationOn() = 0.1;
  d.segmentationMinDurationOff() = 0.2;
  d.minSegmentDuration() = 0.3;
  d.clusteringThreshold() = 0.9;
  d.Fb() = 0.4;
  d.convergenceTolerance() = 0.01;
  d.minGapDuration() = 0.7;
  d.sampleRate() = 8000;
  d.embeddingBatchSize() = 8;
  d.maxVBxIterations() = 3;
  d.speechOnsetThreshold() = 0.6f;
  d.speechOffsetThreshold() = 0.4f;
  d.embeddingExcludeOverlap() = false;
  d.exclusiveSegments() = false;
  d.embeddingSkipStrategy() = OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.8f);
  d.embeddingExportPath() = "/tmp/e.json";
  EXPECT_EQ(d.segmentation.windowDurationSeconds, 5);
  EXPECT_EQ(d.segmentation.stepRatio, 0.5);
  EXPECT_EQ(d.segmentation.minDurationOn, 0.1);
  EXPECT_EQ(d.segmentation.minDurationOff, 0.2);
  EXPECT_EQ(d.embedding.minSegmentDurationSeconds, 0.3);
  EXPECT_EQ(d.clustering.threshold, 0.9);
  EXPECT_EQ(d.clustering.warmStartFb, 0.4);
  EXPECT_EQ(d.vbx.convergenceTolerance, 0.01);
  EXPECT_EQ(d.postProcessing.minGapDurationSeconds, 0.7);
  EXPECT_EQ(d.segmentation.sampleRate, 8000);
  EXPECT_EQ(d.embedding.batchSize, 8);
  EXPECT_EQ(d.vbx.maxIterations, 3);
  // Compared with a float literal, since 0.6 as a double differs from the stored float.
  EXPECT_EQ(d.segmentation.speechOnsetThreshold, 0.6f);
  EXPECT_EQ(d.segmentation.speechOffsetThreshold, 0.4f);
  EXPECT_FALSE(d.embedding.excludeOverlap);
  EXPECT_FALSE(d.postProcessing.exclusiveSegments);
  EXPECT_EQ(d.embedding.skipStrategy.kind, OfflineDiarizerConfig::EmbeddingSkipStrategy::Kind::MaskSimilarity);
  EXPECT_EQ(d.exportSettings.embeddingsPath, "/tmp/e.json");
  // Reading through a const reference exercises the const overloads.
  const OfflineDiarizerConfig& read = d;
  EXPECT_EQ(read.windowDuration(), 5);
  EXPECT_EQ(read.Fb(), 0.4);
  EXPECT_EQ(read.embeddingExportPath(), "/tmp/e.json");
  // Nothing outside the aliased fields moved.
  EXPECT_EQ(d.clustering.warmStartFa, OfflineDiarizerConfig{}.clustering.warmStartFa);
  EXPECT_EQ(d.zeroVoteReembed.minDurationSeconds, OfflineDiarizerConfig{}.zeroVoteReembed.minDurationSeconds);
}

TEST(DiarizerRecordsTest, TimingsPercentagesBottleneckAndCoding) {
  const PipelineTimings zero(0, 0, 0, 0, 0, 0);
  EXPECT_EQ(zero.totalProcessingSeconds, 0);
  // With a total of 0 there is nothing to divide by, so the list is empty instead of holding NaN.
  EXPECT_TRUE(zero.stagePercentages().empty());
  // All stages tie at 0, and the first one wins.
  EXPECT_EQ(zero.bottleneckStage(), "Model Compilation");
  const PipelineTimings t(1, 1.5, 2.5, 3, 1, 1);
  EXPECT_DOUBLE_EQ(t.totalProcessingSeconds, 10);
  // The inference total is 2.5 + 3 + 1 = 6.5; compilation and audio loading are left out.
  EXPECT_DOUBLE_EQ(t.totalInferenceSeconds, 6.5);
  const auto p = t.stagePercentages();
  ASSERT_EQ(p.size(), 6u);
  EXPECT_EQ(p[2].first, "Segmentation");
  // 2.5 of 10 seconds.
  EXPECT_DOUBLE_EQ(p[2].second, 25);
  EXPECT_EQ(t.bottleneckStage(), "Embedding Extraction");
  EXPECT_EQ(PipelineTimings(0, 2, 2, 1, 0, 0).bottleneckStage(), "Audio Loading");  // ties go to the earlier stage
  nlohmann::json j = t.toJson();
  // Deliberately differs from the sum of the stages, 10, to show whether reading recomputes it.
  j["totalProcessingSeconds"] = 99.0;
  auto back = PipelineTimings::fromJson(j);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->totalProcessingSeconds, 99.0);  // stored totals are kept
  // A missing stage makes reading fail; it is not taken as 0.
  j.erase("segmentationSeconds");
  EXPECT_FALSE(PipelineTimings::fromJson(j));
  const ChunkEmbedding e{"S2", 3, 1, 1.5, 2.5, {0.5f, -1}, {0.25, 2}};
  auto e2 = ChunkEmbedding::fromJson(e.toJson());
  ASSERT_TRUE(e2);
  EXPECT_EQ(e2->speakerId, "S2");
  EXPECT_EQ(e2->rho128, e.rho128);
  nlohmann::json bad = e.toJson();
  // A value of the wrong type is reported as a failed result and not converted.
  bad["chunkIndex"] = "three";
  EXPECT_FALSE(ChunkEmbedding::fromJson(bad));
}

TEST(DiarizerRecordsTest, SegmentsErrorsAndChunkWeights) {
  const TimedSpeakerSegment a("S1", {}, 2, 1, 0.5f), b("S1", {}, 2, 1, 0.5f);
  // Segments with identical contents still get different ids, so an id says nothing about
  // equality.
  EXPECT_NE(a.id, b.id);
  // The end lies before the start, 1 - 2 = -1, and the duration is not clamped to 0.
  EXPECT_FLOAT_EQ(a.durationSeconds(), -1);
  EXPECT_EQ(diarizerError(DiarizerFailure::ProcessingFailed, "x").message, "Processing failed: x");
  EXPECT_EQ(offlineError(OfflineDiarizationError::NoSpeechDetected).message, "No speech detected in audio");
  EXPECT_EQ(offlineError(OfflineDiarizationError::InvalidBatchSize, "b").message, "Invalid batch size: b");
  const Matrix c0(589, std::vector<float>{1, 0, 0}), c1(589, std::vector<float>{0, 0, 1});
  ChunkSpeakerWeights w({c0, c1});
  EXPECT_EQ(w.size(), 2u);
  EXPECT_EQ(w[1], c1);
  // An empty chunk keeps its place, so the chunk appended after it is found at index 3 and indices
  // stay in step with the chunks.
  w.append({});
  EXPECT_EQ(w.speakers(2), 0);
  EXPECT_TRUE(w[2].empty());
  // Chunks need not share one size: this matrix is built with 5 where the first two have 589, and
  // it comes back unchanged.
  w.append(Matrix(5));
  EXPECT_EQ(w[3], Matrix(5));
}

}  // namespace
}  // namespace sonvexa::diarizer
