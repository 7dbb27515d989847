/*
 * Tests segments measured in frames and the per-speaker lists that hold them. A speaker keeps
 * finalized and tentative segments apart; segments are appended to one list or the other, popped
 * from the end, moved over by finalizing, or restored from a snapshot. The second test runs one
 * speaker through that whole sequence, so each count follows from the calls before it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "speech/diarizer/diarization_der.h"
#include "speech/diarizer/timeline_speaker.h"

namespace sonvexa::diarizer {
namespace {

DiarizerSegment seg(std::int64_t a, std::int64_t b, bool finalized = true, float activity = 0.5f,
                    std::int64_t slot = 0) {
  return DiarizerSegment(slot, a, b, finalized, 0.08f, activity);
}

TEST(DiarizerSegmentTest, FramesTimesOrderAndMerging) {
  const DiarizerSegment s = seg(10, 15);
  // The end frame is exclusive: 15 - 10 is 5 frames, and at 0.08 seconds a frame that is 0.4
  // seconds.
  EXPECT_EQ(s.length(), 5);
  EXPECT_FLOAT_EQ(s.startTime(), 0.8f);
  EXPECT_FLOAT_EQ(s.endTime(), 1.2f);
  EXPECT_FLOAT_EQ(s.duration(), 0.4f);
  EXPECT_EQ(s.speakerLabel(), "Speaker 0");
  const auto t = DiarizerSegment::fromTimes(0, 0.2f, 0.5f, true, 0.08f, 1);
  // Times round to the nearest frame: 0.2 / 0.08 is 2.5 and becomes 3, while 0.5 / 0.08 is 6.25
  // and becomes 6.
  EXPECT_EQ(t.startFrame, 3);
  EXPECT_EQ(t.endFrame, 6);
  EXPECT_TRUE(seg(10, 20, true, 0.1f) == seg(10, 20, false, 0.9f));
  std::vector<DiarizerSegment> v{seg(12, 13), seg(10, 25), seg(10, 20)};
  std::sort(v.begin(), v.end());
  EXPECT_EQ(v[0].endFrame, 20);
  EXPECT_EQ(v[1].endFrame, 25);
  EXPECT_EQ(v[2].startFrame, 12);
  // Segments that merely touch count as overlapping.
  EXPECT_TRUE(seg(0, 5).overlaps(seg(5, 9)));
  EXPECT_FALSE(seg(0, 5).overlaps(seg(6, 9)));
  DiarizerSegment a = seg(0, 4, true, 0.5f);
  a.absorb(seg(6, 8, true, 0.8f));
  EXPECT_EQ(a.startFrame, 0);
  EXPECT_EQ(a.endFrame, 8);
  // Activity is weighted by length, without the gap: (4 × 0.5 + 2 × 0.8) / 6 = 0.6.
  EXPECT_NEAR(a.activity, 0.6f, 1e-6);
  DiarizerSegment empty = seg(3, 3);
  empty.absorb(seg(4, 4));
  // Two segments of no length have no weight to divide by, so the activity is set to 0.
  EXPECT_EQ(empty.activity, 0);
}

TEST(DiarizerSpeakerTest, ListsPopsSnapshotsAndNames) {
  DiarizerSpeaker s("id-1", 3);
  EXPECT_EQ(s.description(), "Speaker 3");
  s.rename("Ann");
  EXPECT_EQ(s.description(), "Ann");
  s.rename(std::nullopt);
  EXPECT_EQ(s.description(), "Speaker 3");
  EXPECT_FALSE(s.popLast());
  s.append(seg(0, 5, true));
  s.append(seg(5, 8, false));
  s.appendTentative(seg(9, 12, true));
  EXPECT_EQ(s.finalizedSegmentCount(), 1u);
  EXPECT_EQ(s.tentativeSegmentCount(), 2u);
  EXPECT_EQ(s.numSpeechFrames(), 11);
  // Each list on its own, by the list the segment went to, not by its own flag.
  EXPECT_EQ(s.numFinalizedSpeechFrames(), 5);
  EXPECT_EQ(s.numTentativeSpeechFrames(), 6);
  EXPECT_NEAR(s.speechDuration(), 11 * 0.08f, 1e-5);
  EXPECT_EQ(s.lastSegment()->startFrame, 9);
  // A predicate that declines or fails removes nothing.
  auto declined = s.popLastIf([](const DiarizerSegment&) -> Result<bool> { return false; });
  ASSERT_TRUE(declined);
  EXPECT_FALSE(*declined);
  auto failed =
      s.popLastIf([](const DiarizerSegment&) -> Result<bool> { return fail(DERError::InvalidArgument, "no"); });
  EXPECT_FALSE(failed);
  EXPECT_EQ(s.segmentCount(), 3u);
  // The last segment starts at 9, before 10, so it stays.
  EXPECT_FALSE(s.popLastStartingAtOrAfter(10));
  EXPECT_EQ(s.popLastStartingAtOrAfter(9)->startFrame, 9);
  const auto snapshot = s.takeSnapshot();
  s.finalize();
  const auto finalized = s.finalizedSegments();
  ASSERT_EQ(finalized.size(), 2u);
  EXPECT_FALSE(finalized.back().isFinalized);  // moved, not altered
  EXPECT_EQ(s.tentativeSegmentCount(), 0u);
  EXPECT_EQ(s.numFinalizedSpeechFrames(), 8);
  EXPECT_EQ(s.numTentativeSpeechFrames(), 0);
  EXPECT_EQ(s.popLast()->startFrame, 5);  // tentative empty: the finalized ones
  s.rollback(snapshot);
  // Rollback brings back the tentative segment that was finalized and then popped after the
  // snapshot.
  EXPECT_EQ(s.tentativeSegmentCount(), 1u);
  const DiarizerSpeaker copy(s.takeSnapshot());
  // A speaker built from a snapshot takes over the index and segments but gets an id of its own.
  EXPECT_NE(copy.id(), s.id());
  EXPECT_EQ(copy.index, 3);
  EXPECT_EQ(copy.finalizedSegments(), s.finalizedSegments());
  s.reset();
  EXPECT_FALSE(s.hasSegments());
  EXPECT_EQ(s.id(), "id-1");
}

}  // namespace
}  // namespace sonvexa::diarizer
