#include <gtest/gtest.h>

#include "transcripts/piece_planning.h"
#include "transcripts/transcription_queue.h"

using namespace dorvu::transcripts;
using ModelFamily = dorvu::engines::WhisperModel::ModelFamily;

namespace {

std::vector<float> frames(double seconds, float value) {
  return std::vector<float>(size_t(seconds / kFrameSeconds + 0.5), value);
}

void put(std::vector<float>& f, double from, double to, float value) {
  for (size_t i = size_t(from / kFrameSeconds); i < size_t(to / kFrameSeconds) && i < f.size(); ++i) f[i] = value;
}

TEST(PiecePlanningTest, EnergyMeterFramesBlocksAcrossCalls) {
  EnergyMeter m;
  std::vector<float> half(640, 0.5f);
  m.feed(half.data(), 319);
  EXPECT_TRUE(m.energies.empty());
  m.feed(half.data(), 1);
  ASSERT_EQ(m.energies.size(), 1u);
  m.feed(half.data(), 640);
  ASSERT_EQ(m.energies.size(), 3u);
  EXPECT_FLOAT_EQ(m.energies[2], 0.5f);
}

TEST(PiecePlanningTest, LevelsAndAudibility) {
  std::vector<float> ramp;
  for (int i = 0; i < 100; ++i) ramp.push_back(float(i) / 100);
  EXPECT_FLOAT_EQ(referenceLevel(ramp), 0.95f);
  EXPECT_EQ(referenceLevel({}), 0);
  EXPECT_FLOAT_EQ(speechThreshold({}), 0.0005f);
  auto even = frames(2, 0.01f);
  EXPECT_TRUE(isAudible(even, 0, 2, 0.1f));
  EXPECT_FALSE(isAudible(even, 0, 2, 0.2f));
  EXPECT_FALSE(isAudible(frames(2, 0), 0, 2));
  EXPECT_FALSE(isAudible(even, 1.0, 1.005));  // both ends round to one frame
}

TEST(PiecePlanningTest, PlanPiecesCutsAtTheQuietestWindow) {
  EXPECT_TRUE(planPieces({}, 9, 12, 14.5).empty());
  EXPECT_EQ(planPieces(frames(10, 0.1f), 9, 12, 14.5), (std::vector<TimeRange>{{0, 10}}));
  // Digital silence ties everywhere: 0.14 s after each preferred point.
  auto silent = planPieces(frames(30, 0), 9, 12, 14.5);
  ASSERT_EQ(silent.size(), 3u);
  EXPECT_NEAR(silent[0].end, 12.14, 1e-9);
  EXPECT_NEAR(silent[1].end, 24.28, 1e-9);
  EXPECT_NEAR(silent[2].end, 30, 1e-9);
  // Speech with one quiet half-second at 10 s: the cut lands inside it.
  auto speech = frames(20, 0.2f);
  put(speech, 10, 10.5, 0.001f);
  auto cut = planPieces(speech, 9, 12, 14.5);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_GE(cut[0].end, 10.0);
  EXPECT_LE(cut[0].end, 10.5);
  EXPECT_EQ(cut[1].start, cut[0].end);
}

TEST(PiecePlanningTest, MeetingPlansLeaveSilenceOut) {
  // Speech 0-5 s and 25-30 s around 20 s of silence.
  auto f = frames(30, 0);
  put(f, 0, 5, 0.2f);
  put(f, 25, 30, 0.2f);
  // Whisper-family models: only the speech, with its 0.25 s margins.
  auto kb = planMeetingPieces(f, ModelFamily::Kb);
  ASSERT_EQ(kb.size(), 2u);
  EXPECT_NEAR(kb[0].end, 5.25, 1e-6);
  EXPECT_NEAR(kb[1].start, 24.75, 1e-6);
  // Core ML models: quiet-point pieces, the silent ones dropped.
  auto rv = planMeetingPieces(f, ModelFamily::Revovuvavo);
  for (const auto& p : rv) EXPECT_TRUE(p.start < 5 || p.end > 25) << p.start << "-" << p.end;
  EXPECT_LT(rv.size(), planPieces(f, 9, 12, 14.5).size());
}

}  // namespace
