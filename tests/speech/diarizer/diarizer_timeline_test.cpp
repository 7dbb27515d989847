/*
 * Checks how a DiarizerTimeline turns per-frame speaker probabilities into segments, and what
 * happens to its speakers, segments and frame counts on refused input, rebuilds, snapshots,
 * speaker swaps and resets. Predictions go in as flat arrays, one value per slot for each frame,
 * split into a finalized and a tentative part; the returned update lists the segments that are
 * settled and those that may still change. A typical test feeds a few hand-written frames and
 * compares the ranges that frames() extracts. A timeline carries its open runs and frame count
 * from call to call, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "speech/diarizer/diarizer_timeline.h"

namespace sonvexa::diarizer {
namespace {

// Ranges are half-open: {0, 0, 2} covers frames 0 and 1 of slot 0. The numbers are signed because
// an onset pad can move a start below frame 0.
struct Seg {
  std::int64_t slot, start, end;
  bool operator==(const Seg&) const = default;
};
// GoogleTest finds this operator by argument-dependent lookup when a comparison fails, so it has
// to stay in the namespace of Seg.
std::ostream& operator<<(std::ostream& os, const Seg& s) {
  return os << "{" << s.slot << ": " << s.start << ".." << s.end << "}";
}
// Keeps the order the timeline gave, so comparing the result also pins the order of the segments.
// Activity and the finalized flag are dropped here and need checks of their own.
std::vector<Seg> frames(const std::vector<DiarizerSegment>& v) {
  std::vector<Seg> out;
  for (const auto& s : v) out.push_back({s.speakerIndex, s.startFrame, s.endFrame});
  return out;
}

// With one slot, element i of a prediction vector is simply frame i.
DiarizerTimelineConfig oneSlot() { return DiarizerTimelineConfig::defaults(1, 0.08f); }

// The scan's hysteresis, pads, minimums and gap bridging on one slot, one finalized chunk.
TEST(DiarizerTimelineTest, SegmentRulesOnOneChunk) {
  struct Case {
    const char* name;
    std::vector<float> finalized;
    // Pads and minimums are counted in frames. minOff is the longest silence that is still
    // bridged, which is also why a finished run has to wait before it is final.
    std::int64_t onPad, offPad, minOn, minOff;
    float onset, offset;
    std::vector<Seg> wantFinalized, wantTentative;
  };
  const float nan = std::nanf("");
  // In the first row frames 0 and 1 exceed 0.5 and frame 2 does not, giving [0, 2). The second row
  // has the same values, but with minOff 2 a new onset could still join the run, so it stays
  // tentative. Bridging counts the silent frames: runs at 0 and 3 have two between them and merge
  // into [0, 4), while runs at 0 and 4 have three and stay apart. The onset pad turns start 0 into
  // 0 − 2 = −2.
  const std::vector<Case> cases = {
      {"plain run ends before horizon", {0.9f, 0.9f, 0.2f}, 0, 0, 0, 0, 0.5f, 0.5f, {{0, 0, 2}}, {}},
      {"gap bridge keeps it waiting", {0.9f, 0.9f, 0.2f}, 0, 0, 0, 2, 0.5f, 0.5f, {}, {{0, 0, 2}}},
      {"open run is only tentative", {0.1f, 0.9f, 0.9f}, 0, 0, 0, 0, 0.5f, 0.5f, {}, {{0, 1, 3}}},
      {"onset pad starts before zero", {0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, 2, 0, 0, 0, 0.5f, 0.5f, {{0, -2, 1}}, {}},
      {"short run dropped", {0.9f, 0.9f, 0.1f, 0.1f}, 0, 0, 3, 0, 0.5f, 0.5f, {}, {}},
      {"gap of two bridged", {0.9f, 0.1f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f}, 0, 0, 0, 2, 0.5f, 0.5f, {{0, 0, 4}}, {}},
      {"gap of three kept apart",
       {0.9f, 0.1f, 0.1f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f},
       0,
       0,
       0,
       2,
       0.5f,
       0.5f,
       {{0, 0, 1}, {0, 4, 5}},
       {}},
      {"onset equal does not start", {0.5f, 0.5f, 0.1f}, 0, 0, 0, 0, 0.5f, 0.5f, {}, {}},
      {"offset equal continues", {0.9f, 0.3f, 0.1f}, 0, 0, 0, 0, 0.5f, 0.3f, {{0, 0, 2}}, {}},
      {"NaN neither starts nor continues", {nan, 0.9f, nan, 0.1f}, 0, 0, 0, 0, 0.5f, 0.5f, {{0, 1, 2}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = oneSlot();
    config.onsetPadFrames = c.onPad;
    config.offsetPadFrames = c.offPad;
    config.minFramesOn = c.minOn;
    config.minFramesOff = c.minOff;
    config.onsetThreshold = c.onset;
    config.offsetThreshold = c.offset;
    // A new timeline for each row, so that no open run or frame count leaks from one case into the
    // next.
    DiarizerTimeline t(config);
    // No tentative frames are passed, so whatever shows up as a tentative segment comes from a
    // finalized run that is still open or waiting.
    auto u = t.addPredictions(c.finalized, {});
    ASSERT_TRUE(u);
    EXPECT_EQ(frames(u->finalizedSegments), c.wantFinalized);
    EXPECT_EQ(frames(u->tentativeSegments), c.wantTentative);
  }
}

TEST(DiarizerTimelineTest, ActivityIsMeanOfActiveFramesAcrossBridgedRuns) {
  auto config = oneSlot();
  config.minFramesOff = 2;
  DiarizerTimeline t(config);
  // The speech at frames 0 and 3 is joined over the two silent frames between them; the four
  // silent frames at the end exceed the bridgeable gap and let the segment become final.
  auto u = t.addPredictions({0.9f, 0.1f, 0.1f, 0.7f, 0.1f, 0.1f, 0.1f, 0.1f}, {});
  ASSERT_TRUE(u);
  ASSERT_EQ(u->finalizedSegments.size(), 1u);
  // Only the frames that count as speech enter the mean: (0.9 + 0.7) / 2 = 0.8. Averaging the
  // whole bridged range would give (0.9 + 0.1 + 0.1 + 0.7) / 4 = 0.45.
  EXPECT_NEAR(u->finalizedSegments[0].activity, 0.8f, 1e-6);
  EXPECT_TRUE(u->finalizedSegments[0].isFinalized);

  config.activityType = DiarizerActivityType::logits;
  DiarizerTimeline l(config);
  // A probability of exactly 1 would have infinite log-odds; held at 0.999999 it gives about 13.8.
  auto v = l.addPredictions({1.0f, 0.1f, 0.1f, 0.1f, 0.1f}, {});
  ASSERT_TRUE(v);
  ASSERT_EQ(v->finalizedSegments.size(), 1u);
  // Saturated values are clamped so the log-odds stay finite.
  EXPECT_NEAR(v->finalizedSegments[0].activity, std::log(0.999999f / (1 - 0.999999f)), 1e-2);
}

TEST(DiarizerTimelineTest, StreamingChunksFinalizeWaitingSegmentsAndReplaceTentatives) {
  auto config = oneSlot();
  config.minFramesOff = 2;
  DiarizerTimeline t(config);
  // The finalized run ends at frame 2 and waits, because one silent frame is within the gap of
  // two. The tentative value is frame 3.
  auto a = t.addPredictions({0.9f, 0.9f, 0.2f}, {0.9f});
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->finalizedSegments.empty());
  // The tentative frame restarts speech within the bridgeable gap: one group to the end.
  EXPECT_EQ(frames(a->tentativeSegments), (std::vector<Seg>{{0, 0, 4}}));
  // These values begin at frame 3 again and take the place of the earlier guess. The silence now
  // runs from frame 2 to 6, longer than the gap of two, so the waiting run closes at its old end.
  auto b = t.addPredictions({0.2f, 0.2f, 0.2f, 0.2f}, {});
  ASSERT_TRUE(b);
  EXPECT_EQ(frames(b->finalizedSegments), (std::vector<Seg>{{0, 0, 2}}));
  EXPECT_TRUE(b->tentativeSegments.empty());
  // 3 + 4 finalized frames; the tentative frame of the first call does not count.
  EXPECT_EQ(t.numFinalizedFrames(), 7);
  auto speaker = t.speakers().at(0);
  EXPECT_EQ(speaker->finalizedSegmentCount(), 1u);
  EXPECT_EQ(speaker->tentativeSegmentCount(), 0u);
}

TEST(DiarizerTimelineTest, EmptyChunkReportsWaitingAndOpenRunsAsTentative) {
  auto config = DiarizerTimelineConfig::defaults(2, 0.08f);
  config.minFramesOff = 3;
  config.offsetPadFrames = 1;
  DiarizerTimeline t(config);
  // Read in pairs, the four frames are (0.9, 0.1), (0.1, 0.1), (0.1, 0.9), (0.1, 0.9): slot 0
  // speaks in frame 0, slot 1 in frames 2 and 3.
  ASSERT_TRUE(t.addPredictions({0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.9f, 0.1f, 0.9f}, {}));
  // Adds no frame, yet the update still reports the runs held over from the call before.
  auto u = t.addPredictions({}, {});
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->finalizedSegments.empty());
  // Slot 0 waits ([0,2) with the pad); slot 1 is still speaking and closes at 4 + 1.
  EXPECT_EQ(frames(u->tentativeSegments), (std::vector<Seg>{{0, 0, 2}, {1, 2, 5}}));
}

TEST(DiarizerTimelineTest, MisalignedChunksAreRefusedWithoutChange) {
  DiarizerTimeline t(DiarizerTimelineConfig::defaults(4, 0.08f));
  ASSERT_TRUE(t.addPredictions({0.9f, 0, 0, 0}, {}));
  const auto before = t.takeSnapshot();
  // Seven values are one frame of four slots and three left over. The chunk is refused as a whole;
  // its complete first frame is not taken either.
  auto bad = t.addPredictions({0, 0, 0, 0, 0, 0, 0}, {});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(DiarizerTimelineError::misalignedFinalizedPredictions));
  EXPECT_EQ(bad.error().message, "The number of finalized predictions (7) isn't a multiple of the speaker count (4).");
  // The empty finalized part is a valid multiple of four, so here it is the tentative part that
  // fails.
  auto badTentative = t.addPredictions({}, {1, 2, 3});
  ASSERT_FALSE(badTentative);
  EXPECT_EQ(badTentative.error().message,
            "The number of tentative predictions (3) isn't a multiple of the speaker count (4).");
  EXPECT_EQ(t.numFinalizedFrames(), 1);
  EXPECT_EQ(t.finalizedPredictions(), before.finalizedPredictions);
  // A rebuild replaces what the timeline holds, so its input has to be checked before the old
  // content goes: the frame count is still 1 afterwards.
  EXPECT_FALSE(t.rebuild({1, 2, 3}, {}, false, true));
  EXPECT_EQ(t.numFinalizedFrames(), 1);
}

TEST(DiarizerTimelineTest, StoredFramesBoundAndLookups) {
  auto config = oneSlot();
  // Of 25 frames only the last ten, 15 to 24, stay readable. Lookups go on using absolute frame
  // numbers, so frame 15 is 0.15 although it is now the first stored value.
  config.maxStoredFrames = 10;
  DiarizerTimeline t(config);
  std::vector<float> values(25);
  for (int i = 0; i < 25; ++i) values[i] = static_cast<float>(i) / 100.0f;
  ASSERT_TRUE(t.addPredictions(values, {0.77f}));
  EXPECT_EQ(t.finalizedPredictions().size(), 10u);
  EXPECT_EQ(t.numFinalizedFrames(), 25);
  EXPECT_TRUE(std::isnan(t.probability(0, 14)));
  EXPECT_FLOAT_EQ(t.probability(0, 15), 0.15f);
  EXPECT_FLOAT_EQ(t.probability(0, 24), 0.24f);
  // Frame 25 exists only as a tentative frame; the finalized and tentative lookups don't fall back
  // on each other.
  EXPECT_TRUE(std::isnan(t.probability(0, 25)));
  EXPECT_TRUE(std::isnan(t.probability(1, 20)));
  EXPECT_FLOAT_EQ(t.tentativeProbability(0, 25), 0.77f);
  EXPECT_TRUE(std::isnan(t.tentativeProbability(0, 26)));

  // A bound of 0 keeps no predictions at all, while the frame count still advances so that later
  // segments get the right position.
  config.maxStoredFrames = 0;
  DiarizerTimeline none(config);
  ASSERT_TRUE(none.addPredictions(values, {}));
  EXPECT_TRUE(none.finalizedPredictions().empty());
  EXPECT_EQ(none.numFinalizedFrames(), 25);

  // A chunk that starts at frame 5 with one finalized and one tentative frame for two slots. Its
  // lookups take a frame relative to the chunk and the slot count, and answer 0 outside the range,
  // where the timeline answers NaN.
  DiarizerChunkResult chunk(5, {0.1f, 0.2f}, 1, {0.3f, 0.4f}, 1);
  EXPECT_EQ(chunk.tentativeStartFrame(), 6);
  EXPECT_FLOAT_EQ(chunk.probability(1, 0, 2), 0.2f);
  EXPECT_EQ(chunk.probability(0, 1, 2), 0.0f);
  EXPECT_FLOAT_EQ(chunk.tentativeProbability(0, 0, 2), 0.3f);
  EXPECT_EQ(chunk.tentativeProbability(2, 0, 2), 0.0f);
}

TEST(DiarizerTimelineTest, StoreSegmentsOffCreatesNoSpeakers) {
  auto config = oneSlot();
  // The switch affects what the timeline keeps, not what it reports: the update still carries the
  // segment.
  config.storeSegments = false;
  DiarizerTimeline t(config);
  auto u = t.addPredictions({0.9f, 0.1f, 0.1f}, {});
  ASSERT_TRUE(u);
  EXPECT_EQ(u->finalizedSegments.size(), 1u);
  EXPECT_TRUE(t.speakers().empty());
  EXPECT_FALSE(t.hasSegments());
}

TEST(DiarizerTimelineTest, RebuildCompleteAndFinalize) {
  DiarizerTimeline t(DiarizerTimelineConfig::defaults(2, 0.08f));
  // Three finalized and two tentative frames of two slots. This call ends the recording, so the
  // guesses become final and the count is 3 + 2 = 5. The update still lists slot 1's run as
  // tentative, though its speaker already holds it as a finalized segment.
  auto u = t.rebuild({0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, {0.1f, 0.9f, 0.1f, 0.9f}, false, true);
  ASSERT_TRUE(u);
  EXPECT_EQ(frames(u->finalizedSegments), (std::vector<Seg>{{0, 0, 1}}));
  EXPECT_EQ(frames(u->tentativeSegments), (std::vector<Seg>{{1, 3, 5}}));
  EXPECT_TRUE(t.tentativePredictions().empty());
  EXPECT_EQ(t.numFinalizedFrames(), 5);
  auto speaker = t.speakers().at(1);
  ASSERT_EQ(speaker->finalizedSegmentCount(), 1u);
  EXPECT_EQ(speaker->tentativeSegmentCount(), 0u);
  // Moved segments keep their tentative flag.
  EXPECT_FALSE(speaker->finalizedSegments()[0].isFinalized);
}

TEST(DiarizerTimelineTest, BuiltFromAllPredictionsOrAConfiguredSnapshot) {
  const auto config = DiarizerTimelineConfig::defaults(2, 0.08f);
  // Four frames of two slots: slot 0 speaks in frames 0 and 1, slot 1 in frames 2 and 3.
  const std::vector<float> all{0.9f, 0.1f, 0.9f, 0.1f, 0.1f, 0.9f, 0.1f, 0.9f};
  auto whole = DiarizerTimeline::make(all, config, false);
  ASSERT_TRUE(whole);
  EXPECT_EQ((*whole)->numFinalizedFrames(), 4);
  EXPECT_EQ((*whole)->numTentativeFrames(), 0);
  ASSERT_TRUE((*whole)->speakers().contains(0));
  EXPECT_EQ((*whole)->speakers().at(0)->finalizedSegmentCount(), 1u);
  // Slot 1's run is still open after the last frame: not final, reported as a guess.
  ASSERT_TRUE((*whole)->speakers().contains(1));
  EXPECT_EQ((*whole)->speakers().at(1)->finalizedSegmentCount(), 0u);
  EXPECT_EQ((*whole)->speakers().at(1)->tentativeSegmentCount(), 1u);
  auto refused = DiarizerTimeline::make(std::vector<float>{0.9f, 0.1f, 0.9f}, config, true);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(DiarizerTimelineError::misalignedFinalizedPredictions));

  const DiarizerTimeline::ConfiguredSnapshot configured{config, (*whole)->takeSnapshot()};
  auto restored = DiarizerTimeline::make(configured);
  ASSERT_TRUE(restored);
  EXPECT_EQ((*restored)->numFinalizedFrames(), 4);
  EXPECT_EQ((*restored)->finalizedPredictions(), all);
  EXPECT_EQ((*restored)->speakers().size(), 2u);
  // The given config decides about segments even when the snapshot contains them: the speakers are
  // left out, the four frames are restored.
  auto noSegments = config;
  noSegments.storeSegments = false;
  auto bare = DiarizerTimeline::make(DiarizerTimeline::ConfiguredSnapshot{noSegments, configured.snapshot});
  ASSERT_TRUE(bare);
  EXPECT_TRUE((*bare)->speakers().empty());
  EXPECT_EQ((*bare)->numFinalizedFrames(), 4);
}

TEST(DiarizerTimelineTest, UpsertRemoveSnapshotsAndRollback) {
  DiarizerTimeline t(DiarizerTimelineConfig::defaults(2, 0.08f));
  // Without an index a new speaker takes the lowest free slot. With both slots taken, or with
  // index 2 on a two-slot timeline, the result is null.
  auto a = t.upsertSpeaker(std::optional<std::string>("Ann"));
  auto b = t.upsertSpeaker(std::optional<std::string>("Bob"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->index, 0);
  EXPECT_EQ(b->index, 1);
  EXPECT_FALSE(t.upsertSpeaker(std::optional<std::string>("Cid")));
  EXPECT_FALSE(t.upsertSpeaker(std::optional<std::string>("Cid"), 2));
  // Slot 1 is occupied, so the speaker already there is updated and returned. The missing name is
  // applied as well and clears "Bob".
  EXPECT_EQ(t.upsertSpeaker(std::nullopt, 1), b);
  EXPECT_FALSE(b->name);

  ASSERT_TRUE(t.addPredictions({0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, {}));
  // Holds three frames, "Ann" in slot 0 with one segment and a nameless speaker in slot 1. The
  // rename, the extra frames and the removal that follow are what the rollbacks have to deal with.
  const auto snap = t.takeSnapshot();
  b->rename("Bea");
  ASSERT_TRUE(t.addPredictions({0.1f, 0.9f, 0.1f, 0.1f}, {}));
  auto removed = t.removeSpeaker(0, true);
  EXPECT_EQ(removed, a);
  EXPECT_FALSE(t.removeSpeaker(5, true));

  // Keeping: names stay, known speakers get their segments back, nothing is re-created.
  ASSERT_TRUE(t.rollback(snap, true));
  EXPECT_EQ(t.numFinalizedFrames(), 3);
  EXPECT_EQ(b->name, "Bea");
  EXPECT_EQ(b->segmentCount(), 0u);
  EXPECT_FALSE(t.speakers().contains(0));

  auto c = t.upsertSpeaker(std::optional<std::string>("Cid"), 0);
  // Without keeping, the snapshot's names and segments win. The speaker object now in slot 0 is
  // reused, so the pointer c stays valid while its name changes from "Cid" to "Ann".
  ASSERT_TRUE(t.rollback(snap, false));
  EXPECT_FALSE(b->name);
  EXPECT_EQ(t.speakers().at(0), c);
  EXPECT_EQ(c->name, "Ann");
  EXPECT_EQ(c->finalizedSegmentCount(), 1u);

  // A snapshot of two slots does not fit a timeline of three.
  DiarizerTimeline other(DiarizerTimelineConfig::defaults(3, 0.08f));
  auto refused = other.rollback(snap, false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(DiarizerTimelineError::invalidSnapshot));

  auto restored = DiarizerTimeline::make(snap, DiarizerTimelineConfig::defaults(2, 0.08f));
  ASSERT_TRUE(restored);
  EXPECT_EQ((*restored)->numFinalizedFrames(), 3);
  EXPECT_EQ((*restored)->speakers().size(), 2u);
  // Building from a snapshot creates new speakers with ids of their own; they are not the objects
  // of the first timeline.
  EXPECT_NE((*restored)->speakers().at(0)->id(), a->id());
}

TEST(DiarizerTimelineTest, UpsertWithTransferMovesTheOpenSegment) {
  DiarizerTimeline t(oneSlot());
  ASSERT_TRUE(t.addPredictions({0.1f, 0.9f, 0.9f}, {0.9f}));
  auto held = t.speakers().at(0);
  ASSERT_EQ(held->tentativeSegmentCount(), 1u);
  // The index 7 is outside this one-slot timeline; the upsert overwrites it with the slot the
  // speaker is put in.
  auto newcomer = std::make_shared<DiarizerSpeaker>("n", 7, std::optional<std::string>("Nia"));
  EXPECT_EQ(t.upsertSpeaker(newcomer, 0, true), newcomer);
  EXPECT_EQ(newcomer->index, 0);
  EXPECT_EQ(newcomer->tentativeSegmentCount(), 1u);
  EXPECT_EQ(held->tentativeSegmentCount(), 0u);
  // The run goes on under the new speaker.
  auto u = t.addPredictions({0.9f, 0.1f, 0.1f}, {});
  ASSERT_TRUE(u);
  // Start 1 comes from before the swap. Frame 3, until now a guess, is finalized as speech and
  // frame 4 is silent, so the run ends at 4.
  EXPECT_EQ(frames(u->finalizedSegments), (std::vector<Seg>{{0, 1, 4}}));
  EXPECT_EQ(newcomer->finalizedSegmentCount(), 1u);

  // Without transfer the run in progress is forgotten.
  DiarizerTimeline f(oneSlot());
  ASSERT_TRUE(f.addPredictions({0.9f, 0.9f}, {}));
  f.upsertSpeaker(std::make_shared<DiarizerSpeaker>("m", 0), 0, false);
  // Had the run survived, this silence would have closed it as [0, 2).
  auto v = f.addPredictions({0.1f, 0.1f}, {});
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->finalizedSegments.empty());
}

TEST(DiarizerTimelineTest, ResetKeepsSpeakersByFlagOrPredicate) {
  DiarizerTimeline t(DiarizerTimelineConfig::defaults(3, 0.08f));
  t.upsertSpeaker(std::optional<std::string>("Ann"), 0);
  // Frame 0 has speech in slots 1 and 2, which creates their speakers next to the named one in
  // slot 0.
  ASSERT_TRUE(t.addPredictions({0.1f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f}, {}));
  EXPECT_EQ(t.speakers().size(), 3u);
  EXPECT_TRUE(t.hasSegments());
  // The predicate decides about speakers only; segments and the frame count are cleared for the
  // kept one too.
  t.resetKeepingSpeakersWhere([](const DiarizerSpeaker& s) { return s.name.has_value(); });
  EXPECT_EQ(t.speakers().size(), 1u);
  EXPECT_FALSE(t.hasSegments());
  EXPECT_EQ(t.numFinalizedFrames(), 0);
  t.reset(true);
  EXPECT_EQ(t.speakers().size(), 1u);
  t.reset(false);
  EXPECT_TRUE(t.speakers().empty());
}

TEST(DiarizerTimelineConfigTest, SecondsRoundToFramesAndBadValuesAreRefused) {
  // In frames of 0.25 s: 0.625 is 2.5, 0.3 is 1.2, 0.7 is 2.8 and 0.1 is 0.4. The values 0.25 and
  // 0.625 are exact in binary, so the tie really is a tie.
  auto c = DiarizerTimelineConfig::fromSeconds(2, 0.25f, 0.5f, 0.4f, 0.625f, 0.3f, 0.7f, 0.1f,
                                               DiarizerActivityType::sigmoids, std::nullopt, true);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->onsetPadFrames, 3);  // 2.5 rounds away from zero
  EXPECT_EQ(c->offsetPadFrames, 1);
  EXPECT_EQ(c->minFramesOn, 3);
  EXPECT_EQ(c->minFramesOff, 0);
  // Seconds are worked out from the rounded frames: 3 × 0.25 = 0.75, not the 0.625 asked for.
  EXPECT_FLOAT_EQ(c->onsetPadSeconds(), 0.75f);
  auto defaulted = DiarizerTimelineConfig::fromSeconds(std::nullopt, std::nullopt, 0.5f, 0.5f, 0.16f, 0, 0, 0,
                                                       DiarizerActivityType::sigmoids, std::nullopt, true);
  ASSERT_TRUE(defaulted);
  EXPECT_EQ(defaulted->numSpeakers, 1);
  EXPECT_EQ(defaulted->onsetPadFrames, 2);

  struct Bad {
    const char* name;
    std::optional<std::int64_t> speakers;
    float frame, pad;
    std::optional<std::int64_t> stored;
  };
  // Each row breaks one value and leaves the rest valid, so a pass shows that this value was
  // checked.
  for (const Bad& b :
       {Bad{"no slot", 0, 0.08f, 0, std::nullopt}, Bad{"negative bound", 1, 0.08f, 0, -1},
        Bad{"zero frame", 1, 0.0f, 0.1f, std::nullopt}, Bad{"infinite pad", 1, 0.08f, INFINITY, std::nullopt}}) {
    SCOPED_TRACE(b.name);
    auto r = DiarizerTimelineConfig::fromSeconds(b.speakers, b.frame, 0.5f, 0.5f, b.pad, 0, 0, 0,
                                                 DiarizerActivityType::sigmoids, b.stored, true);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(DiarizerTimelineError::invalidConfiguration));
  }
  // defaults() hands out a config without checking it, so make() has to refuse zero slots itself.
  EXPECT_FALSE(DiarizerTimeline::make(DiarizerTimelineConfig::defaults(0, 0.08f)));
}

}  // namespace
}  // namespace sonvexa::diarizer
