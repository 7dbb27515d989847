/*
 * Runs the offline diarizer end to end on synthetic meetings, and checks speaker-slot matching and
 * error texts on their own. The fixture writes a small model bundle into a temporary directory,
 * and the meeting generator gives every slot the tone the model was written with, so the expected
 * speaker of any moment is known in advance. Audio then goes through initialize and
 * processComplete, and the returned timeline is compared with the turns that produced it. The
 * failure tests follow the same order of calls and break one step at a time.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "diarizer_test_models.h"
#include "speech/diarizer/offline/offline_sortformer.h"
#include "speech/diarizer/sortformer_error.h"
#include "support/temp_dir.h"

namespace sonvexa::diarizer {
namespace {

// Index equals speaker slot. The same list goes to the model writer and the generator, so both
// must keep the same order. The highest tone, 3000 Hz, stays under the 4000 Hz limit of 8 kHz
// audio.
const std::vector<double> kTones = {300, 700, 1500, 3000};

struct Turn {
  int slot;
  double start, end;  // seconds
};

// Tones of the four slots at `rate`, each sounding during its turns.
std::vector<float> toneMeeting(const std::vector<Turn>& turns, double seconds, double rate) {
  // Samples start at zero and turns are added, so overlapping turns mix. A turn that runs past the
  // end is cut by the size check in the loop.
  std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0f);
  for (const Turn& t : turns)
    for (auto i = static_cast<std::size_t>(t.start * rate);
         i < static_cast<std::size_t>(t.end * rate) && i < out.size(); ++i)
      out[i] += 0.2f * static_cast<float>(std::sin(2 * M_PI * kTones[static_cast<std::size_t>(t.slot)] * i / rate));
  return out;
}

class OfflineSortformerDiarizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = dir.path() / "SortformerOffline_v2.1.mlmodelc";
    testing::writeOfflineSortformerTestModel(bundle, kTones, 8.0);
  }
  dorvu::test::TempDir dir;
  std::filesystem::path bundle;
};

// Two overlapping windows (45 s > 30.72 s), a turn across the overlap and two voices at once;
// at 8 kHz the samples go through the resampler first.
TEST_F(OfflineSortformerDiarizerTest, SegmentsFollowTheTurnsAcrossWindows) {
  // Turn 2 (28 to 40 s) spans the 30.72 s window length, and turn 3 (35 to 38 s) lies wholly
  // inside it.
  const std::vector<Turn> turns = {{0, 1, 10}, {1, 12, 26}, {2, 28, 40}, {3, 35, 38}};
  for (double rate : {16000.0, 8000.0}) {
    SCOPED_TRACE(rate);
    OfflineSortformerDiarizer d;
    EXPECT_FALSE(d.isAvailable());
    ASSERT_TRUE(d.initialize(bundle, ComputeUnits::CpuOnly));
    EXPECT_TRUE(d.isAvailable());
    const auto audio = toneMeeting(turns, 45, rate);
    auto t = d.processComplete(audio, rate);
    ASSERT_TRUE(t) << t.error().message;
    const auto& tl = **t;
    EXPECT_EQ(tl.numTentativeFrames(), 0);
    // 45 s at 16 kHz is 720000 samples, or 4501 mel frames at a hop of 160. Eight mel frames make
    // one output frame, rounded up: 4508 / 8 = 563. The margin of one allows for resampling.
    EXPECT_NEAR(tl.numFinalizedFrames(), (4501 + 7) / 8, 1);
    const auto speakers = tl.speakers();
    ASSERT_EQ(speakers.size(), 4u);
    for (const Turn& turn : turns) {
      SCOPED_TRACE(turn.slot);
      const auto segs = speakers.at(turn.slot)->finalizedSegments();
      // Exactly one segment also proves that a turn crossing the window boundary was joined and
      // not split in two.
      ASSERT_EQ(segs.size(), 1u);
      // 0.2 s is two and a half output frames of 0.08 s.
      EXPECT_NEAR(segs[0].startTime(), turn.start, 0.2);
      EXPECT_NEAR(segs[0].endTime(), turn.end, 0.2);
      EXPECT_GT(segs[0].activity, 0.9f);
    }
  }
}

TEST_F(OfflineSortformerDiarizerTest, EmptyInputUninitialisedAndMissingOutput) {
  OfflineSortformerDiarizer d;
  auto before = d.processComplete(std::vector<float>(1600, 0.1f));
  ASSERT_FALSE(before);
  EXPECT_TRUE(before.error().is(SortformerError::notInitialized));
  EXPECT_EQ(before.error().message, "Sortformer diarizer not initialized. Call initialize() first.");

  ASSERT_TRUE(d.initialize(bundle, ComputeUnits::CpuOnly));
  // No samples is a valid meeting: the call succeeds with a timeline of zero frames, even when a
  // source rate is given.
  auto empty = d.processComplete(std::vector<float>{}, 8000.0);
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)->numFrames(), 0);
  EXPECT_TRUE((*empty)->speakers().empty());

  const auto renamed = dir.path() / "Renamed.mlmodelc";
  // The bundle's output is called "probs" here. Loading still succeeds, and the absent
  // speaker_preds output shows up as an error when inference runs.
  testing::writeOfflineSortformerTestModel(renamed, kTones, 8.0, "probs");
  OfflineSortformerDiarizer other;
  ASSERT_TRUE(other.initialize(renamed, ComputeUnits::CpuOnly));
  auto missing = other.processComplete(std::vector<float>(16000, 0.1f));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(SortformerError::inferenceFailed));
  EXPECT_EQ(missing.error().message, "Inference failed: Missing speaker_preds");

  EXPECT_FALSE(OfflineSortformerDiarizer().initialize(dir.path() / "absent.mlmodelc", ComputeUnits::CpuOnly));
}

TEST_F(OfflineSortformerDiarizerTest, TimelineSettingsAreCheckedWhenUsed) {
  DiarizerTimelineConfig bad = DiarizerTimelineConfig::defaults(0, 0.08f);
  // Construction and initialize both accept these timeline settings; the error comes back from
  // processComplete.
  OfflineSortformerDiarizer d(OfflineSortformerConfig::offlineV2_1(), bad);
  ASSERT_TRUE(d.initialize(bundle, ComputeUnits::CpuOnly));
  auto r = d.processComplete(std::vector<float>(16000, 0.1f));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(DiarizerTimelineError::invalidConfiguration));
}

TEST(SortformerPermutationTest, MatchesCurrentSpeakersToPreviousSlots) {
  struct Case {
    const char* name;
    // Activities are stored frame by frame, one value per speaker. want[i] is the previous slot
    // that current speaker i belongs to, so {1, 2, 0} sends speaker 0 to slot 1.
    std::vector<float> previous, current;
    int frames, speakers;
    std::vector<int> want;
  };
  const std::vector<Case> cases = {
      {"same order", {1, 0, 0, 0, 1, 0}, {1, 0, 0, 0, 1, 0}, 2, 3, {0, 1, 2}},
      // previous slot 0 is current speaker 2, slot 1 is speaker 0, slot 2 is speaker 1
      {"rotated", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 1, 1, 0, 0, 0, 1, 0}, 3, 3, {1, 2, 0}},
      {"swap of two", {0.9f, 0.1f, 0.8f, 0.2f}, {0.1f, 0.9f, 0.2f, 0.8f}, 2, 2, {1, 0}},
      {"all zero keeps identity", {0, 0, 0, 0}, {1, 0, 0, 1}, 2, 2, {0, 1}},
      {"too few values", {1, 0}, {0, 1}, 2, 2, {0, 1}},
      {"no frames", {}, {}, 0, 3, {0, 1, 2}},
  };
  // In "too few values" two frames of two speakers need four values and two are given. Read as one
  // frame they would suggest a swap, yet the identity is expected.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bestSpeakerPermutation(c.previous, c.current, c.frames, c.speakers), c.want);
  }
}

TEST(SortformerErrorTest, Descriptions) {
  EXPECT_EQ(describe(SortformerError::insufficientPredsLength, "x"), "Insufficient preds length: x");
  EXPECT_EQ(describe(SortformerError::modelLoadFailed, "y"), "Failed to load Sortformer model: y");
  EXPECT_EQ(describe(SortformerError::invalidAudioData), "Invalid audio data provided.");
}

}  // namespace
}  // namespace sonvexa::diarizer
