/*
 * Covers the free functions behind speaker matching: distances, embedding checks, assignment
 * decisions, speaker creation and history handling. They keep no state between calls. Results come
 * back as new values, so a caller must store a returned list or embedding itself, and unusable
 * input yields an empty result or a failure with a reason. Most expected values come from
 * two-dimensional vectors that can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "speech/diarizer/speaker_utilities.h"

namespace sonvexa::diarizer {
namespace {

namespace SU = SpeakerUtilities;

TEST(SpeakerUtilitiesTest, DistancesAndEmbeddingChecks) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<float> a, b;
    float want;
  };
  for (const Case& c :
       {Case{"same", {1, 0}, {1, 0}, 0}, Case{"opposite", {1, 0}, {-1, 0}, 2}, Case{"orthogonal", {1, 0}, {0, 1}, 1},
        Case{"scaled", {3, 4}, {6, 8}, 0}, Case{"empty", {}, {1}, inf}, Case{"zero", {0, 0}, {1, 0}, inf},
        Case{"lengths differ", std::vector<float>(256, 1), std::vector<float>(128, 1), inf}}) {
    SCOPED_TRACE(c.name);
    const float d = SU::cosineDistance(c.a, c.b);
    // Infinity needs its own check, because the difference of two infinities is not a number and a
    // tolerance test would fail.
    if (std::isinf(c.want)) {
      EXPECT_TRUE(std::isinf(d) && d > 0);
    } else {
      EXPECT_NEAR(d, c.want, 1e-6);
    }
  }
  // The vector's length is exactly 0.1 here, equal to the minimum and therefore refused.
  EXPECT_FALSE(SU::validateEmbedding({0.1f, 0}, 0.1f));  // strictly greater is needed
  EXPECT_TRUE(SU::validateEmbedding({0.2f, 0}, 0.1f));
  EXPECT_FALSE(SU::validateEmbedding({1, INFINITY}, 0.1f));
  EXPECT_FALSE(SU::validateEmbedding({1, NAN}, 0.1f));
  EXPECT_FALSE(SU::validateEmbedding({}, 0.1f));
}

TEST(SpeakerUtilitiesTest, AssignmentDecisions) {
  struct Case {
    float distance, duration;
    SU::AssignmentConfig config;
    bool assign, update;
    const char* reason;
  };
  const auto desktop = SU::AssignmentConfig::desktop(), handheld = SU::AssignmentConfig::handheld();
  // The first two rows show that a very close match is assigned even at 0.5 seconds, a duration
  // that blocks a distance of 0.5 further down. Being assigned does not imply an update: the short
  // clips leave the stored embedding alone, while those of 5 seconds refresh it. A distance of
  // 0.65 is refused however long the speech is.
  for (const Case& c : {Case{0.1f, 0.5f, desktop, true, false, "Very high confidence match"},
                        Case{0.1f, 5, desktop, true, true, "Very high confidence match"},
                        Case{0.5f, 2, desktop, true, false, "Sufficient confidence and duration"},
                        Case{0.4f, 5, desktop, true, true, "Sufficient confidence and duration"},
                        Case{0.5f, 0.5f, desktop, false, false, "Duration too short"},
                        Case{0.7f, 10, desktop, false, false, "Distance too far"},
                        Case{0.65f, 10, desktop, false, false, "Distance too far"},
                        Case{0.6f, 5, handheld, false, false, "Distance too far"}}) {
    SCOPED_TRACE(std::to_string(c.distance) + " " + std::to_string(c.duration));
    const auto d = SU::shouldAssignSpeaker(c.distance, c.duration, c.config);
    EXPECT_EQ(d.shouldAssign, c.assign);
    EXPECT_EQ(d.shouldUpdate, c.update);
    EXPECT_EQ(d.reason, c.reason);
    // Confidence is 1 minus the distance and is filled in for refusals too.
    EXPECT_FLOAT_EQ(d.confidence, 1 - c.distance);
  }
}

TEST(SpeakerUtilitiesTest, CreationAndClosestCandidate) {
  auto failed = SU::validateSpeakerCreation("7", std::nullopt, 2.5f, {1, 0});
  ASSERT_TRUE(std::holds_alternative<SU::CreationFailure>(failed));
  EXPECT_EQ(std::get<SU::CreationFailure>(failed).reason, "Duration 2.5 < minimum 4.0");
  // 4.0 seconds meets the minimum exactly, so this attempt gets past the duration check and fails
  // on the zero embedding.
  auto bad = SU::validateSpeakerCreation("7", std::nullopt, 4.0f, {0, 0});
  EXPECT_EQ(std::get<SU::CreationFailure>(bad).reason, "Invalid embedding: failed quality checks");
  auto ok = SU::validateSpeakerCreation("7", std::nullopt, 4.0f, {3, 4});
  ASSERT_TRUE(std::holds_alternative<SU::SpeakerCreationParams>(ok));
  const auto& params = std::get<SU::SpeakerCreationParams>(ok);
  EXPECT_EQ(params.name, "Speaker 7");
  // 3, 4 has length 5, so the first value becomes 3 / 5 = 0.6.
  EXPECT_FLOAT_EQ(params.embedding[0], 0.6f);
  // Creation applies the same checks but reports failure as an empty result, without the reason.
  EXPECT_FALSE(SU::createSpeaker("8", "Ann", 1.0f, {1, 0}));
  auto ann = SU::createSpeaker("8", "Ann", 5.0f, {0, 2});
  ASSERT_TRUE(ann);
  EXPECT_EQ(ann->name, "Ann");
  EXPECT_FLOAT_EQ(ann->currentEmbedding[1], 1.0f);

  const Speaker a("a", "A", {1, 0}), b("b", "B", {0, 1}), b2("b2", "B2", {0, 1});
  // The query has a cosine of about 0.995 with both b and b2, so they tie at a distance of about
  // 0.005.
  const auto [closest, distance] = SU::findClosestSpeaker({0.1f, 1}, {a, b, b2});
  ASSERT_TRUE(closest);
  EXPECT_EQ(closest->id, "b");  // equal distances keep the earlier candidate
  EXPECT_LT(distance, 0.01f);
  // With no candidates the speaker is empty and the distance infinite, so a threshold test on the
  // distance fails by itself.
  const auto [none, far] = SU::findClosestSpeaker({1, 0}, {});
  EXPECT_FALSE(none);
  EXPECT_TRUE(std::isinf(far));
}

TEST(SpeakerUtilitiesTest, HistoryListsUpdatesMergesAndMeans) {
  const auto t0 = Clock::now();
  std::vector<RawEmbedding> list;
  struct Step {
    std::size_t size;
    bool recalculate;
  };
  // Recalculation is not requested for a list of one or two entries and first becomes due at
  // three.
  for (const Step& want : {Step{1, false}, Step{2, false}, Step{3, true}}) {
    auto r = SU::addRawEmbedding(list, "s" + std::to_string(list.size()), {1, 1}, t0, 50);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first.size(), want.size);
    EXPECT_EQ(r->second, want.recalculate);
    list = r->first;
  }
  std::vector<RawEmbedding> full;
  for (int i = 0; i < 50; ++i) full.emplace_back("f" + std::to_string(i), std::vector<float>{1, 0}, t0);
  // The list is already full, so the oldest entry, f0, makes room for the new one.
  auto capped = SU::addRawEmbedding(full, "new", {0, 1}, t0, 50);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->first.size(), 50u);
  EXPECT_EQ(capped->first.front().segmentId, "f1");
  EXPECT_TRUE(capped->second);
  EXPECT_FALSE(SU::addRawEmbedding({}, "x", {0, 0}, t0, 50));

  std::vector<RawEmbedding> one{RawEmbedding("only", {1, 0}, t0)};
  auto removed = SU::removeRawEmbedding(one, "only");
  EXPECT_TRUE(removed.updated.empty());
  ASSERT_TRUE(removed.removed);
  // Nothing is left to average once the only entry is gone, so no recalculation is asked for.
  EXPECT_FALSE(removed.shouldRecalculate);
  EXPECT_FALSE(SU::removeRawEmbedding(one, "other").removed);

  // The segment's 0.5 seconds are under the minimum of 1.0, so there is no update at all.
  EXPECT_FALSE(SU::updateSpeakerWithSegment({1, 0}, {}, 3, 0.5f, {0, 1}, "s", 0.9f, 1.0f));
  auto up = SU::updateSpeakerWithSegment({1, 0}, list, 3, 2, {0, 5}, "s", 0.5f, 1.0f);
  ASSERT_TRUE(up);
  ASSERT_TRUE(up->updatedMainEmbedding);
  // The new embedding 0, 5 is first normalised to 0, 1 and then blended half and half with 1, 0.
  // That gives 0.5, 0.5, or 0.707 each after normalising; unnormalised, the 5 would outweigh the
  // old value.
  EXPECT_NEAR((*up->updatedMainEmbedding)[0], std::sqrt(0.5f), 1e-6);
  EXPECT_FLOAT_EQ(up->updatedDuration, 5);
  EXPECT_EQ(up->updatedRawEmbeddings.size(), 4u);
  EXPECT_TRUE(up->shouldRecalculate);
  // Embeddings of different lengths cannot be blended, so the result is empty.
  EXPECT_FALSE(SU::updateEmbedding({1, 0}, {1, 0, 0}));

  std::vector<RawEmbedding> first, second;
  for (int i = 0; i < 30; ++i) {
    // The first list takes the even seconds and the second the odd ones, so sorting by time has to
    // interleave them.
    first.emplace_back("a" + std::to_string(i), std::vector<float>{1, 0}, t0 + std::chrono::seconds(2 * i));
    second.emplace_back("b" + std::to_string(i), std::vector<float>{0, 1}, t0 + std::chrono::seconds(2 * i + 1));
  }
  auto merged = SU::mergeSpeakers(first, 3, second, 4, 50);
  ASSERT_EQ(merged.mergedRaw.size(), 50u);
  EXPECT_EQ(merged.mergedRaw.front().segmentId, "b29");  // newest first
  // Cutting 60 entries to 50 drops the ten oldest, a0 to a4 and b0 to b4, which leaves a5 at
  // second 10 as the last.
  EXPECT_EQ(merged.mergedRaw.back().segmentId, "a5");
  EXPECT_FLOAT_EQ(merged.mergedDuration, 7);
  auto all = SU::mergeSpeakers(first, 3, second, 4, 100);
  ASSERT_EQ(all.mergedRaw.size(), 60u);
  EXPECT_EQ(all.mergedRaw.front().segmentId, "a0");  // concatenation order kept
  ASSERT_TRUE(all.newMainEmbedding);
  EXPECT_NEAR((*all.newMainEmbedding)[0], std::sqrt(0.5f), 1e-6);

  // The first vector sets the length, so the three-value one is skipped and the mean is that of
  // the other two.
  auto mean = SU::averageEmbeddings({{1, 0}, {0, 1}, {5, 5, 5}});
  ASSERT_TRUE(mean);
  ASSERT_EQ(mean->size(), 2u);
  EXPECT_NEAR((*mean)[0], 1 / std::sqrt(2.0f), 1e-6);
  EXPECT_FALSE(SU::averageEmbeddings({}));
  // An empty first vector sets a length of zero, which leaves nothing to average even though a
  // usable one follows.
  EXPECT_FALSE(SU::averageEmbeddings({{}, {1}}));
}

}  // namespace
}  // namespace sonvexa::diarizer
