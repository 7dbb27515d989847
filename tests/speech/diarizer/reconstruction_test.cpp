#include <gtest/gtest.h>

#include <algorithm>

#include "speech/diarizer/offline/reconstruction.h"
#include "speech/diarizer/offline/speaker_masks.h"

namespace sonvexa::diarizer {
namespace {

SegmentationOutput segmentation(std::vector<Matrix> chunks, std::vector<double> offsets, double frame) {
  SegmentationOutput s;
  s.numChunks = static_cast<int>(chunks.size());
  s.numFrames = static_cast<int>(chunks.front().size());
  s.numSpeakers = static_cast<int>(chunks.front().front().size());
  s.chunkOffsets = std::move(offsets);
  s.frameDuration = frame;
  for (const auto& c : chunks) s.speakerWeights.append(c);
  return s;
}

OfflineDiarizerConfig loose() {
  OfflineDiarizerConfig c;
  c.embedding.minSegmentDurationSeconds = 0;
  c.postProcessing.exclusiveSegments = false;
  return c;
}

TEST(OfflineReconstructionTest, OneChunkOneSpeaker) {
  const auto seg = segmentation({Matrix(10, {1.0f, 0.0f})}, {0.0}, 0.5);
  const auto out = OfflineReconstruction(loose()).reconstruct(seg, {{0, -2}}, {{1.0, 2.0}});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].speakerId, "S1");
  EXPECT_FLOAT_EQ(out[0].startTimeSeconds, 0);
  EXPECT_FLOAT_EQ(out[0].endTimeSeconds, 5);
  EXPECT_FLOAT_EQ(out[0].qualityScore, 1);
  EXPECT_EQ(out[0].embedding, (std::vector<float>{1, 2}));
}

TEST(OfflineReconstructionTest, VotesActivationAndSpeakerCounts) {
  // Two chunks overlap on frames 2..3 of the first; their weights sum to 1.5 and 0.5 there.
  Matrix a(4, {0.8f, 0.0f}), b(4, {0.6f, 0.0f});
  a[2] = {0.8f, 0.7f};
  b[0] = {0.6f, 0.0f};
  const auto seg = segmentation({a, b}, {0.0, 1.0}, 0.5);
  // Local speaker 1 of chunk 0 goes to speaker 1; it never reaches the count of 2, so only S1 shows.
  const auto out = OfflineReconstruction(loose()).reconstruct(seg, {{0, 1}, {0, -2}}, {{1, 0}, {0, 1}});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].speakerId, "S1");
  EXPECT_FLOAT_EQ(out[0].endTimeSeconds, 3);
  // Activation averages only the chunk frames that voted: (0.8 + 0.6) / 2 where they overlap.
  EXPECT_NEAR(out[0].qualityScore, (0.8 * 2 + 0.7 * 2 + 0.6 * 2) / 6, 1e-6);
}

TEST(OfflineReconstructionTest, CountAboveVotersKeepsLowestZeroVoteSpeaker) {
  // Both local speakers fully active, but only speaker index 2 is mapped: the count of 2 adds S1.
  const auto seg = segmentation({Matrix(4, {1.0f, 1.0f, 0.0f})}, {0.0}, 0.5);
  const auto out = OfflineReconstruction(loose()).reconstruct(seg, {{2, -2, -2}}, {{1, 0}, {0, 1}, {1, 1}});
  std::vector<std::string> ids;
  for (const auto& s : out) ids.push_back(s.speakerId);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"S1", "S3"}));
}

TEST(OfflineReconstructionTest, GapMergingExclusiveTrimAndDatabase) {
  OfflineDiarizerConfig c;
  c.embedding.minSegmentDurationSeconds = 1.0;
  // S1 1.0–2.0 and 2.05–3.0 merge; S2 2.5–6.0 is trimmed to 3.0–6.0; S3 5.5–6.2 is dropped.
  Matrix m(124, {0.0f, 0.0f, 0.0f});
  for (int f = 20; f < 40; ++f) m[f][0] = 1;
  for (int f = 41; f < 60; ++f) m[f][0] = 1;
  for (int f = 50; f < 120; ++f) m[f][1] = 1;
  for (int f = 110; f < 124; ++f) m[f][2] = 1;
  const auto seg = segmentation({m}, {0.0}, 0.05);
  const auto out = OfflineReconstruction(c).reconstruct(seg, {{0, 1, 2}}, {{1, 3}, {3, 5}, {0, 1}});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].speakerId, "S1");
  EXPECT_NEAR(out[0].startTimeSeconds, 1.0, 1e-5);
  EXPECT_NEAR(out[0].endTimeSeconds, 3.0, 1e-5);
  EXPECT_EQ(out[1].speakerId, "S2");
  EXPECT_NEAR(out[1].startTimeSeconds, 3.0, 1e-5);
  EXPECT_NEAR(out[1].endTimeSeconds, 6.0, 1e-5);
  EXPECT_NEAR(out[1].qualityScore, 3.0 / 3.5, 1e-5);
  const std::vector<TimedSpeakerSegment> two{{"S1", {1, 3}, 0, 1, 1}, {"S1", {3, 5}, 2, 3, 1}};
  EXPECT_EQ(OfflineReconstruction::speakerDatabase(two).at("S1"), (std::vector<float>{2, 4}));
}

TEST(OfflineReconstructionTest, ZeroVoteRunsAreReembedded) {
  OfflineDiarizerConfig c = loose();
  c.zeroVoteReembed.enabled = true;
  // Local speaker 1 is active on frames 4..9 (0.6 s) but unassigned; the provider says S2.
  Matrix m(10, {0.0f, 0.0f});
  for (int f = 0; f < 4; ++f) m[f][0] = 1;
  for (int f = 4; f < 10; ++f) m[f][1] = 1;
  const auto seg = segmentation({m}, {0.0}, 0.1);
  std::vector<std::pair<double, double>> asked;
  const EmbeddingProvider provider = [&](double a, double b) -> std::optional<std::vector<float>> {
    asked.emplace_back(a, b);
    return std::vector<float>{0.0f, 1.0f};
  };
  const auto out = OfflineReconstruction(c).reconstruct(seg, {{0, -2}}, {{1, 0}, {0, 1}}, provider);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NEAR(asked[0].first, 0.4, 1e-9);
  EXPECT_NEAR(asked[0].second, 1.0, 1e-9);
  bool sawS2 = false;
  for (const auto& s : out) sawS2 |= s.speakerId == "S2";
  EXPECT_TRUE(sawS2);
  // Too short a run is left alone.
  c.zeroVoteReembed.minDurationSeconds = 0.7;
  asked.clear();
  (void)OfflineReconstruction(c).reconstruct(seg, {{0, -2}}, {{1, 0}, {0, 1}}, provider);
  EXPECT_TRUE(asked.empty());
}

TEST(OfflineReconstructionTest, DegenerateInputGivesNothing) {
  SegmentationOutput empty;
  EXPECT_TRUE(OfflineReconstruction(loose()).reconstruct(empty, {}, {}).empty());
}

TEST(SpeakerMasksTest, MaskDecisions) {
  const int F = 10;
  std::vector<float> zeros(F, 0.0f);
  EXPECT_FALSE(decideMask(zeros, nullptr, F, 1));
  // Active only where another speaker also is: nothing left after overlap removal, no fallback.
  std::vector<std::vector<float>> w(F, {0.0f, 0.0f});
  for (int f = 0; f < 5; ++f) w[f] = {1.0f, 1.0f};
  auto flags = overlapFlags(w);
  std::vector<float> col(F, 0.0f);
  for (int f = 0; f < 5; ++f) col[f] = 1;
  EXPECT_FALSE(decideMask(col, &flags, F, 1));
  // Half of 0.001 each is no overlap.
  EXPECT_FALSE(overlapFlags({{0.0005f, 0.0005f}})[0]);
  // Clean sum between a fifth of the window and the minimum: the raw column, flagged as fallback.
  for (int f = 0; f < 3; ++f) w[f] = {1.0f, 0.0f};
  flags = overlapFlags(w);
  auto fallback = decideMask(col, &flags, F, 4);
  ASSERT_TRUE(fallback);
  EXPECT_TRUE(fallback->fallback);
  EXPECT_FLOAT_EQ(fallback->activity, 5);
  auto clean = decideMask(col, &flags, F, 3);
  ASSERT_TRUE(clean);
  EXPECT_FALSE(clean->fallback);
  EXPECT_FLOAT_EQ(clean->activity, 3);
  // 100 active frames of 589 are below a fifth.
  std::vector<float> hundred(589, 0.0f);
  std::fill_n(hundred.begin(), 100, 1.0f);
  EXPECT_FALSE(decideMask(hundred, nullptr, 589, 50));
  EXPECT_FLOAT_EQ(minimumFrameCount(0.02, 1.0), 50);
  EXPECT_FLOAT_EQ(minimumFrameCount(0, 1.0), 1);
}

TEST(SpeakerMasksTest, ResamplingBoundsAndReuse) {
  EXPECT_EQ(makeLinearResamplePlan(2, 4).apply({0, 1}), (std::vector<float>{0, 0.25f, 0.75f, 1}));
  std::vector<float> m(589, 0.0f);
  m[3] = 1;
  EXPECT_EQ(resampleMask(m, 589), m);
  EXPECT_EQ(maskBounds({0.0005f, 0.0009f}), std::make_pair(0, 0));
  EXPECT_EQ(maskBounds({0, 0.5f, 0, 1, 0}), std::make_pair(1, 3));
  EXPECT_FLOAT_EQ(cosineSimilarity({1, 0}, {1, 0}), 1);
  EXPECT_FLOAT_EQ(cosineSimilarity({1, 0}, {1}), 0);
  EmbeddingReuseCache cache;
  EXPECT_EQ(cache.lookup(2, {1, 1}, 0.99f), nullptr);
  cache.store(2, {1, 1}, {7});
  ASSERT_NE(cache.lookup(2, {1, 1}, 0.99f), nullptr);
  EXPECT_EQ(cache.lookup(1, {1, 1}, 0.99f), nullptr);
  EXPECT_EQ(cache.lookup(2, {1, 0}, 0.99f), nullptr);
  cache.clear();
  EXPECT_EQ(cache.lookup(2, {1, 1}, 0.99f), nullptr);
}

}  // namespace
}  // namespace sonvexa::diarizer
