/*
 * Checks the streaming configuration's presets and derived sizes, then drives the state updater
 * with made-up model outputs, so no model file is needed. The outputs helper sizes its arrays from
 * the state's current cache and FIFO lengths, so it has to be called again before the next update.
 * Embedding rows carry their frame number as their value, which lets the tests follow single
 * frames from the chunk through the FIFO into the cache.
 */
#include <gtest/gtest.h>

#include "speech/diarizer/nemotron3_config.h"

namespace sonvexa::diarizer {
namespace {

TEST(Nemotron3ConfigTest, PresetsByNameWithInt8AndSplitGraphs) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    int chunkLen;
    bool split;
  };
  // Preset names are case-sensitive, a bare suffix is not a preset, and -int8 may repeat. File
  // names do not simply echo the preset name: fast32-split-int8 maps to s32_split_int8.
  const std::vector<Case> cases = {
      {"fast32", "Nemotron3Diarizer_fast32.mlmodelc", 32, false},
      {"ultra", "Nemotron3Diarizer_ultra.mlmodelc", 3, false},
      {"fast32-int8", "Nemotron3Diarizer_fast32_int8.mlmodelc", 32, false},
      {"fast32-int8-int8", "Nemotron3Diarizer_fast32_int8_int8.mlmodelc", 32, false},
      {"fast32-split-int8", "Nemotron3Diarizer_s32_split_int8.mlmodelc", 32, true},
      {"c256-split", "Nemotron3Diarizer_c256_split.mlmodelc", 256, true},
      {"Fast32", std::nullopt, 0, false},
      {"-int8", std::nullopt, 0, false},
      {"", std::nullopt, 0, false},
      {"nonsense-int8", std::nullopt, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = Nemotron3Config::preset(c.name);
    ASSERT_EQ(p.has_value(), c.file.has_value());
    if (!p) continue;
    EXPECT_EQ(p->modelFileName, *c.file);
    EXPECT_EQ(p->chunkLen, c.chunkLen);
    EXPECT_EQ(p->splitGraph, c.split);
    EXPECT_EQ(p->hubSubdirectory(), c.split ? "split" : "monolithic/v2");
  }
  const auto split = *Nemotron3Config::preset("c128-split");
  EXPECT_EQ(split.fifoLen, 40);
  EXPECT_EQ(split.spkcacheUpdatePeriod, 40);
  EXPECT_EQ(split.chunkRightContext, 4);
}

TEST(Nemotron3ConfigTest, DerivedSizesAndEmptyState) {
  // An encoder frame lasts 80 ms: 380 frames with right context make 30.4 s, the 340 core frames
  // alone 27.2 s.
  EXPECT_NEAR(Nemotron3Config::offline().latencySeconds(), 30.4, 1e-9);
  EXPECT_NEAR(Nemotron3Config::offline().chunkSeconds(), 27.2, 1e-9);
  EXPECT_NEAR(Nemotron3Config::ultraLow().latencySeconds(), 0.32, 1e-9);
  // 264 cache rows + 40 FIFO rows + 36 chunk rows give 340; the offline chunk has 380 rows, hence
  // 684.
  EXPECT_EQ(Nemotron3Config::fast32().packedFrames(), 340);
  EXPECT_EQ(Nemotron3Config::offline().packedFrames(), 684);
  EXPECT_EQ(Nemotron3Config::fast32().chunkMelFrames(), 36 * 8);
  const Nemotron3StreamingState state(Nemotron3Config::offline());
  EXPECT_EQ(state.spkcache.size(), 264u * 512u);
  EXPECT_EQ(state.fifoPreds.size(), 40u * 8u);
  EXPECT_EQ(state.spkcacheLength + state.fifoLength, 0);
  EXPECT_FALSE(state.spkcacheCompressed);
  EXPECT_EQ(nemotron3Error(Nemotron3Error::invalidState, "x").message, "Invalid Nemotron 3 diarization state: x");
}

}  // namespace
}  // namespace sonvexa::diarizer

namespace sonvexa::diarizer {
namespace {

constexpr int kS = 8, kD = 512, kU = 8;

// Model outputs for one fast32 chunk of 36 encoder frames: the cache and FIFO rows repeat what
// the state stores, chunk frame i is numbered first + i, speaker (number % 2) at 0.9, the rest 0.05.
struct Outputs {
  std::vector<float> embs, preds, hires;
};
Outputs outputs(const Nemotron3StreamingState& s, int first) {
  Outputs o;
  o.preds.assign(s.spkcachePreds.begin(), s.spkcachePreds.begin() + s.spkcacheLength * kS);
  o.preds.insert(o.preds.end(), s.fifoPreds.begin(), s.fifoPreds.begin() + s.fifoLength * kS);
  for (int i = 0; i < 36; ++i) {
    o.embs.insert(o.embs.end(), kD, static_cast<float>(first + i));
    for (int k = 0; k < kS; ++k) o.preds.push_back(k == (first + i) % 2 ? 0.9f : 0.05f);
  }
  // Each row is repeated eight times in succession, so the 10 ms predictions agree with the row
  // they refine.
  for (std::size_t r = 0; r < o.preds.size() / kS; ++r)
    for (int u = 0; u < kU; ++u)
      o.hires.insert(o.hires.end(), o.preds.begin() + r * kS, o.preds.begin() + (r + 1) * kS);
  return o;
}

TEST(Nemotron3StateUpdaterTest, FifoPopsAndResultFrames) {
  const auto& c = Nemotron3Config::fast32();
  Nemotron3StateUpdater u(c, std::vector<float>(kD, -1.0f));
  Nemotron3StreamingState s(c);
  auto o = outputs(s, 0);
  // 36 valid frames less 0 on the left and 4 on the right leave 32 core frames, hence 32 * 8 = 256
  // result frames.
  auto r = u.update(s, o.embs, 36, o.preds, o.hires, 0, 4);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->frameCount, 256);
  EXPECT_EQ(r->probabilities.size(), 256u * kS);
  EXPECT_EQ(s.fifoLength, 32);
  EXPECT_EQ(s.spkcacheLength, 0);
  // Numbering resumes at 32, not 36, because the 4 context frames of the first chunk were not
  // stored and come again as core frames.
  o = outputs(s, 32);
  ASSERT_TRUE(u.update(s, o.embs, 36, o.preds, o.hires, 0, 4));
  EXPECT_EQ(s.spkcacheLength, 40);  // 64 frames: max(40, 24) popped
  EXPECT_EQ(s.fifoLength, 24);
  EXPECT_EQ(s.spkcache[39 * kD], 39.0f);
  EXPECT_EQ(s.fifo[0], 40.0f);

  // No valid core: nothing returned, the whole FIFO goes to the cache.
  o = outputs(s, 64);
  auto empty = u.update(s, o.embs, 0, o.preds, o.hires, 0, 4);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->frameCount, 0);
  EXPECT_EQ(s.fifoLength, 0);
  EXPECT_EQ(s.spkcacheLength, 64);

  // Ten floats cannot hold 64 cache rows plus 36 chunk rows of 8 speakers, 800 values in all.
  auto shortPreds = u.update(s, o.embs, 36, std::vector<float>(10), o.hires, 0, 4);
  ASSERT_FALSE(shortPreds);
  EXPECT_TRUE(shortPreds.error().is(Nemotron3Error::invalidState));
}

TEST(Nemotron3StateUpdaterTest, CompressionGroupsSpeakersWithTheirSilenceRows) {
  const auto& c = Nemotron3Config::fast32();
  // The silence embedding is -1, a value no frame number takes, so inserted rows can be told from
  // stored ones.
  Nemotron3StateUpdater u(c, std::vector<float>(kD, -1.0f));
  Nemotron3StreamingState s(c);
  int first = 0;
  while (!s.spkcacheCompressed) {
    auto o = outputs(s, first);
    ASSERT_TRUE(u.update(s, o.embs, 36, o.preds, o.hires, 0, 4));
    first += 32;
    // Bounds the loop should the cache never be compressed.
    ASSERT_LT(first, 2000);
  }
  EXPECT_EQ(s.spkcacheLength, 264);
  int silence = 0, lastSpeaker = -1;
  float lastFrame = -1;
  for (int row = 0; row < 264; ++row) {
    const float* p = s.spkcachePreds.data() + row * kS;
    const float e = s.spkcache[static_cast<std::size_t>(row) * kD];
    for (int k = 2; k < kS; ++k) EXPECT_LT(p[k], 0.5f) << row;  // silent speakers keep no speech rows
    if (e == -1.0f) {
      ++silence;
      for (int k = 0; k < kS; ++k) EXPECT_EQ(p[k], 0.0f) << row;
      lastFrame = -1;
      continue;
    }
    const int speaker = p[0] > 0.5f ? 0 : 1;
    EXPECT_GE(speaker, lastSpeaker) << row;  // speaker 0's block, then speaker 1's
    if (speaker == lastSpeaker) {
      EXPECT_GT(e, lastFrame) << row;  // time order within a block
    }
    // Embedding and prediction rows must have moved together: an even frame number still belongs
    // to speaker 0.
    EXPECT_EQ(static_cast<int>(e) % 2, speaker);
    lastSpeaker = speaker;
    lastFrame = e;
  }
  EXPECT_EQ(silence, kS);  // one reserved silence row per speaker
}

}  // namespace
}  // namespace sonvexa::diarizer
