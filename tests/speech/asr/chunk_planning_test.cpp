/*
 * Checks how a long recording is cut into overlapping windows for the recogniser. windowGeometry
 * gives window, stride and context sizes; the stride feeds fixedChunkStarts or quietChunkStarts,
 * and layoutWindow turns a chosen start into the sample range to read. The remaining tests cover
 * the signal measurements: audible end, speech onset, silence threshold and seconds of speech.
 * Sizes follow a frame of 1280 samples, which is 0.08 s at 16 kHz, so most expected numbers are
 * multiples of it.
 */
#include <gtest/gtest.h>

#include "speech/asr/chunk_processor.h"

namespace sonvexa::asr {
namespace {

using Decision = ChunkProcessor::ChunkStartDecision;
using Frames = ChunkProcessor::WindowFrames;

// A constant signal has an RMS equal to its value, which lets the expected thresholds be worked
// out by hand.
std::vector<float> level(std::size_t n, float v) { return std::vector<float>(n, v); }

TEST(ChunkPlanningTest, Geometry) {
  ArrayAudioSampleSource source(level(480000, 0.1f));
  struct Case {
    bool mel;
    double overlap;
    std::int64_t window, stride, context;
  };
  // Without mel context the window is 187 frames, 239360 samples, and a 2 s overlap of 32000
  // leaves a stride of 207360. Mel context takes one frame, 1280, from the window. An overlap of
  // 100 s is longer than the window itself and is limited, so the stride stays at 94 frames, about
  // half a window.
  for (const Case& c :
       {Case{false, 2.0, 239360, 207360, 0}, {true, 2.0, 238080, 206080, 1280}, {false, 100.0, 239360, 120320, 0}}) {
    SCOPED_TRACE(c.window);
    ChunkProcessor p(source, c.overlap);
    auto g = p.windowGeometry(c.mel, AsrModelVersion::V3);
    EXPECT_EQ(g.windowSamples, c.window);
    EXPECT_EQ(g.strideSamples, c.stride);
    EXPECT_EQ(g.contextSamples, c.context);
    EXPECT_EQ(g.warmupPrefixSamples, 0);
  }
  ChunkProcessor withPrefix(source, 2.0, 1280, 7);
  // Seven frames of 1280 samples give 8960.
  EXPECT_EQ(withPrefix.windowGeometry(false, AsrModelVersion::Ultra).warmupPrefixSamples, 8960);
  EXPECT_EQ(withPrefix.windowGeometry(false, AsrModelVersion::V2).warmupPrefixSamples, 0);
  EXPECT_EQ(withPrefix.windowGeometry(true, AsrModelVersion::V3).warmupPrefixSamples, 0);
}

TEST(ChunkPlanningTest, FixedGridAndWindowsWithMelContext) {
  ArrayAudioSampleSource source(level(480000, 0.1f));
  ChunkProcessor p(source);
  const auto g = p.windowGeometry(true, AsrModelVersion::V2);
  const auto plan = p.fixedChunkStarts(g.strideSamples);
  EXPECT_EQ(plan, (std::vector<Decision>{{0, false}, {206080, false}, {412160, false}}));
  struct Want {
    std::int64_t readStart, end;
    Frames frames;
    bool last;
  };
  // The second window starts at 206080 but reads from 204800, one context frame earlier; its frame
  // range still begins at 206080 / 1280 = 161, so the context is not counted as its own audio. The
  // first window has nothing before it and uses no context, and the last is cut at the recording's
  // 480000 samples.
  const std::vector<Want> want{
      {0, 238080, {0, 186}, false}, {204800, 444160, {161, 347}, false}, {410880, 480000, {322, 375}, true}};
  for (std::size_t i = 0; i < plan.size(); ++i) {
    SCOPED_TRACE(i);
    auto l = p.layoutWindow(static_cast<int>(i), plan[i].start, false, g, false, 480000);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->readStart, want[i].readStart);
    EXPECT_EQ(l->end, want[i].end);
    EXPECT_EQ(l->frames, want[i].frames);
    EXPECT_EQ(l->isLast, want[i].last);
    EXPECT_EQ(l->contextUsed, i == 0 ? 0 : 1280);
    EXPECT_FALSE(l->chunkStartFrame);
  }
}

TEST(ChunkPlanningTest, LastWindowReachesBackWithoutMelContext) {
  ArrayAudioSampleSource source(level(480000, 0.1f));
  ChunkProcessor p(source);
  const auto g = p.windowGeometry(false, AsrModelVersion::V3);
  auto second = p.layoutWindow(1, 207360, false, g, true, 480000);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->readStart, 207360);
  EXPECT_EQ(second->end, 446720);
  EXPECT_EQ(second->frames, (Frames{162, 349}));
  auto third = p.layoutWindow(2, 414720, false, g, true, 480000);
  ASSERT_TRUE(third);
  // Only 65280 samples remain after the start at 414720, so the window reaches back by 239360 -
  // 65280 = 174080 to stay full. chunkStartFrame keeps the planned start, 414720 / 1280 = 324,
  // apart from the earlier frame 188 where reading begins.
  EXPECT_EQ(third->prefix, 174080);
  EXPECT_EQ(third->readStart, 240640);
  EXPECT_EQ(third->end, 480000);
  EXPECT_EQ(third->frames, (Frames{188, 375}));
  EXPECT_EQ(third->chunkStartFrame, 324);
  EXPECT_TRUE(third->isLast);
  // Ending at an audible end before the start leaves no window.
  EXPECT_FALSE(p.layoutWindow(2, 414720, false, g, true, 400000));
}

TEST(ChunkPlanningTest, EmptyRecordingPlansOneStartAndNoWindow) {
  ArrayAudioSampleSource source({});
  ChunkProcessor p(source);
  const auto g = p.windowGeometry(false, AsrModelVersion::V3);
  EXPECT_EQ(p.fixedChunkStarts(g.strideSamples), (std::vector<Decision>{{0, false}}));
  auto quiet = p.quietChunkStarts(g.windowSamples, g.strideSamples, false);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(*quiet, (std::vector<Decision>{{0, false}}));
  EXPECT_FALSE(p.layoutWindow(0, 0, false, g, true, 0));
}

TEST(ChunkPlanningTest, AudibleEnd) {
  struct Case {
    std::string name;
    std::vector<float> samples;
    std::int64_t end;
  };
  std::vector<float> tail = level(480000, 0.1f);
  std::fill(tail.begin() + 400000, tail.end(), 0.0f);
  std::vector<float> quietTail = level(100000, 0.1f);
  std::fill(quietTail.begin() + 50000, quietTail.end(), 0.0001f);
  // Blocks of 1280 are counted back from the end. In the quiet tail 39 of them lie wholly in the
  // quiet part, and the next one, from 48800 to 50080, holds loud samples, so the end is 50080. A
  // recording that is quiet throughout keeps its full length instead of shrinking to nothing.
  for (const Case& c : {Case{"silent tail", tail, 400640},
                        {"all quiet", level(100000, 0.0001f), 100000},
                        {"quiet tail", quietTail, 100000 - 39 * 1280},
                        {"loud", level(5000, 0.5f), 5000}}) {
    SCOPED_TRACE(c.name);
    ArrayAudioSampleSource source(c.samples);
    ChunkProcessor p(source);
    auto a = p.audibleEndSample();
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, c.end);
  }
}

TEST(ChunkPlanningTest, QuietStartsMoveToSilence) {
  // Loud everywhere except one silent stretch around sample 200000.
  std::vector<float> samples = level(480000, 0.2f);
  std::fill(samples.begin() + 199680, samples.begin() + 202240, 0.0f);
  ArrayAudioSampleSource source(samples);
  ChunkProcessor p(source);
  const auto g = p.windowGeometry(false, AsrModelVersion::V3);
  auto plan = p.quietChunkStarts(g.windowSamples, g.strideSamples, false);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->size(), 3u);
  EXPECT_EQ((*plan)[1], (Decision{200960, false}));  // the frame whose two neighbours are silent
  // Without a quiet point the start stays on the grid.
  EXPECT_EQ((*plan)[2].start, 414720);
}

TEST(ChunkPlanningTest, DigitalSilenceTakesEarliestCandidate) {
  ArrayAudioSampleSource source(level(480000, 0.0f));
  ChunkProcessor p(source);
  auto plan = p.quietChunkStarts(239360, 207360, true);
  ASSERT_TRUE(plan);
  // The grid start is frame 162 and the search goes back 50 frames, so the tie goes to frame 112,
  // sample 143360.
  EXPECT_EQ((*plan)[1].start, (207360 / 1280 - 50) * 1280);
  // Silence has no speech onset: no warm-up prefix is asked for.
  EXPECT_FALSE((*plan)[1].useWarmupPrefix);
}

TEST(ChunkPlanningTest, SpeechOnsetAndMeanSquare) {
  std::vector<float> samples = level(10000, 0.0f);
  std::fill(samples.begin() + 3000, samples.begin() + 3320, 0.01f);
  ArrayAudioSampleSource source(samples);
  ChunkProcessor p(source);
  EXPECT_TRUE(*p.hasSpeechOnset(2880));
  EXPECT_FALSE(*p.hasSpeechOnset(5000));
  EXPECT_TRUE(*p.hasSpeechOnset(9900));  // reaches the end
  EXPECT_NEAR(*p.meanSquare(3160, 160), 0.0001f, 1e-9);
  // A range past the end reads as silence, not as a failure.
  EXPECT_EQ(*p.meanSquare(20000, 10), 0.0f);
}

TEST(ChunkPlanningTest, SilenceThreshold) {
  struct Case {
    std::string name;
    std::vector<float> samples;
    float want;
  };
  // The threshold is 0.3 times the RMS, held between 0.0005 and 0.008: 0.01 gives 0.003, 0.1 would
  // give 0.03 and is capped, 0.001 would give 0.0003 and is raised. Pure silence, or less than one
  // block of 1280, falls back to 0.008.
  for (const Case& c : {Case{"silence", level(12800, 0.0f), 0.008f},
                        {"rms 0.01", level(12800, 0.01f), 0.003f},
                        {"rms 0.1", level(12800, 0.1f), 0.008f},
                        {"rms 0.001", level(12800, 0.001f), 0.0005f},
                        {"no full block", level(1279, 0.5f), 0.008f}}) {
    SCOPED_TRACE(c.name);
    ArrayAudioSampleSource source(c.samples);
    ChunkProcessor p(source);
    auto t = p.seamSilenceThreshold();
    ASSERT_TRUE(t);
    EXPECT_NEAR(*t, c.want, 1e-6);
  }
}

TEST(ChunkPlanningTest, SpeechSecondsCountsLoudFullBlocks) {
  std::vector<float> samples = level(12800, 0.0f);
  std::fill(samples.begin(), samples.begin() + 7 * 1280, 0.05f);
  ArrayAudioSampleSource source(samples);
  ChunkProcessor p(source);
  EXPECT_NEAR(*p.speechSeconds(0, 12800, 0.01f), 0.56, 1e-9);
  // The last 1000 samples are loud but do not fill a block, so six blocks of 0.08 s count.
  EXPECT_NEAR(*p.speechSeconds(0, 6 * 1280 + 1000, 0.01f), 0.48, 1e-9);
}

}  // namespace
}  // namespace sonvexa::asr
