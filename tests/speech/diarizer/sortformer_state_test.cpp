/*
 * Checks the streaming arithmetic without a model: how a configuration is normalised, how audio is
 * cut into feature chunks, and how predictions move through FIFO and speaker cache. The state
 * tests feed made-up embeddings and predictions to the updater, which changes the state passed in
 * and returns the confirmed and tentative predictions. New frames enter the FIFO, its oldest
 * frames move to the cache when it overflows, and a cache that grows too large is compressed.
 * Embedding rows are filled with known values, so a kept row can be traced back to its frame.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "speech/diarizer/sortformer_config.h"

namespace sonvexa::diarizer {
namespace {

using Variant = SortformerConfig::Variant;
using Precision = SortformerConfig::Precision;
// Values per frame: 512 in an embedding row and 4 in a prediction row, one for each speaker.
constexpr int D = 512, S = 4;

// Each value equals its own index plus the start, so a slice taken from the wrong place cannot
// compare equal.
std::vector<float> ramp(std::size_t n, float from = 0) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(SortformerConfigTest, NormalisationPresetsAndCompatibility) {
  struct Case {
    const char* name;
    int chunkLen, fifoLen, spkcacheLen, period, sil;
    // The limits depend on each other. The cache needs (3 + 1) placeholder slots for each of 4
    // speakers, so 10 becomes 16. The update period lies between one chunk and FIFO plus chunk, so
    // 2 becomes 6 and 1000 becomes 40 + 6 = 46.
    int wantChunk, wantCache, wantPeriod;
  };
  for (const Case& c : {Case{"chunk raised to one", 0, 40, 188, 31, 3, 1, 188, 31},
                        Case{"cache holds the placeholders", 6, 40, 10, 31, 3, 6, 16, 31},
                        Case{"period capped by FIFO plus chunk", 6, 40, 188, 1000, 3, 6, 188, 46},
                        Case{"period at least one chunk", 6, 40, 188, 2, 3, 6, 188, 6}}) {
    SCOPED_TRACE(c.name);
    const auto cfg = SortformerConfig::make(std::nullopt, Precision::fp16, c.chunkLen, 1, 7, c.fifoLen, c.spkcacheLen,
                                            c.period, 0.2f, c.sil);
    EXPECT_EQ(cfg.chunkLen, c.wantChunk);
    EXPECT_EQ(cfg.spkcacheLen, c.wantCache);
    EXPECT_EQ(cfg.spkcacheUpdatePeriod, c.wantPeriod);
  }
  const auto& d = SortformerConfig::defaults();
  EXPECT_EQ(d.modelVariant, Variant::fastV2_1);
  // One frame of left context, 6 of core and 7 of right context make 14 frames, times 8 mel frames
  // = 112. The core alone is 6 * 8 = 48.
  EXPECT_EQ(d.chunkMelFrames(), 112);
  EXPECT_EQ(d.coreFrames(), 48);
  EXPECT_FLOAT_EQ(d.frameDurationSeconds(), 0.08f);
  EXPECT_EQ(SortformerConfig::preset(Variant::highContextV2).chunkMelFrames(), 3048);
  EXPECT_EQ(SortformerConfig::preset(Variant::efficientV2_1).coreFrames(), 200);
  EXPECT_TRUE(SortformerConfig::preset(Variant::fastV2).isCompatible(SortformerConfig::preset(Variant::fastV2_1)));
  EXPECT_FALSE(SortformerConfig::preset(Variant::fastV2).isCompatible(SortformerConfig::preset(Variant::balancedV2)));
  EXPECT_FALSE(
      SortformerConfig::preset(Variant::fastV2).isCompatible(SortformerConfig::preset(Variant::efficientV2_1)));
  SortformerConfig tweaked = d;
  // The silence threshold steers post-processing and not the shape of the model's inputs, so
  // changing it must not break compatibility.
  tweaked.silenceThreshold = 0.4f;
  EXPECT_TRUE(tweaked.isCompatible(d));
  // The model repository's own compatibility rule agrees.
  EXPECT_TRUE(models::ModelNames::Sortformer::isCompatible(Variant::fastV2, tweaked.geometry()));
  EXPECT_FALSE(models::ModelNames::Sortformer::isCompatible(Variant::balancedV2, tweaked.geometry()));
}

TEST(SortformerFeatureLoaderTest, ChunksCarryTheirContext) {
  const auto& cfg = SortformerConfig::defaults();
  SortformerFeatureLoader loader(cfg, std::vector<float>(16000 * 2, 0.01f));  // 201 mel frames
  EXPECT_EQ(loader.featLength(), 201);
  // Chunks are made only when their 56 frames of look-ahead exist: 145 / 48 = 3. A fourth would
  // need 4 * 48 + 56 = 248 mel frames, and there are 201.
  EXPECT_EQ(loader.numChunks(), (201 - 56) / 48);
  int count = 0;
  while (auto c = loader.next()) {
    // Nothing precedes the first chunk, so it has no left context and is 104 mel frames long; the
    // later ones are 112.
    EXPECT_EQ(c->leftOffset, count == 0 ? 0 : 8);
    EXPECT_EQ(c->rightOffset, 56);
    EXPECT_EQ(c->chunkFeatures.size(), static_cast<std::size_t>(c->leftOffset + 48 + 56) * 128);
    ++count;
  }
  EXPECT_EQ(count, loader.numChunks());
  // 6400 samples give far fewer than the 104 mel frames of a first chunk.
  SortformerFeatureLoader tiny(cfg, std::vector<float>(160 * 40, 0.01f));
  EXPECT_EQ(tiny.numChunks(), 0);
  EXPECT_FALSE(tiny.next());
}

TEST(SortformerStateUpdaterTest, FirstUpdateFillsTheFifo) {
  const auto& cfg = SortformerConfig::defaults();
  SortformerStateUpdater u(cfg);
  SortformerStreamingState state(cfg);
  const auto preds = ramp(13 * S);
  // Of 13 frames, none is left context and 7 are right context, which leaves 6 core frames. Their
  // 24 prediction values are confirmed and enter the FIFO; the other 28 are tentative and are not
  // stored.
  auto r = u.streamingUpdate(state, ramp(13 * D), preds, 0, 7);
  ASSERT_TRUE(r);
  EXPECT_EQ(state.fifoLength, 6);
  EXPECT_EQ(state.spkcacheLength, 0);
  EXPECT_EQ(*state.fifoPreds, std::vector<float>(preds.begin(), preds.begin() + 24));
  EXPECT_EQ(r->confirmed, std::vector<float>(preds.begin(), preds.begin() + 24));
  EXPECT_EQ(r->tentative, std::vector<float>(preds.begin() + 24, preds.end()));
  EXPECT_EQ(r->confirmedFrameCount(), 6);
  EXPECT_EQ(r->tentativeFrameCount(), 7);
  // The cache predictions stay unset until frames first leave the FIFO.
  EXPECT_FALSE(state.spkcachePreds);
}

TEST(SortformerStateUpdaterTest, FifoOverflowAndCacheCapacity) {
  const auto& cfg = SortformerConfig::defaults();
  SortformerStateUpdater u(cfg);
  SortformerStreamingState state(cfg);
  // Six core frames per chunk, speaker 0 talking throughout.
  auto update = [&] {
    // Predictions must cover the cache, then the FIFO, then the 14 chunk frames, so their number
    // grows with the state and is worked out anew for each call.
    const std::size_t frames = static_cast<std::size_t>(state.spkcacheLength + state.fifoLength) + 14;
    std::vector<float> preds(frames * S, 0.1f);
    for (std::size_t f = 0; f < frames; ++f) preds[f * S] = 0.9f;
    return u.streamingUpdate(state, std::vector<float>(14 * D, 1.0f), preds, 1, 7);
  };
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(update());
  EXPECT_EQ(state.fifoLength, 36);
  ASSERT_TRUE(update());
  EXPECT_EQ(state.fifoLength, 11);  // 42 frames, 31 moved to the cache
  EXPECT_EQ(state.spkcacheLength, 31);
  // The cache grows by 31 frames per overflow up to 186. The next overflow would make it 217, so
  // compression cuts it to exactly 188 and the loop ends.
  while (state.spkcacheLength < 188) {
    ASSERT_TRUE(update());
    ASSERT_LE(state.spkcacheLength, 188);
  }
  ASSERT_TRUE(state.spkcachePreds);
  EXPECT_EQ(state.spkcachePreds->size(), 188u * S);
  EXPECT_EQ(state.spkcache.size(), 188u * D);
  EXPECT_LE(state.fifoLength, cfg.fifoLen);
}

// A cache of 8 frames with one silence placeholder per speaker: perSpeaker 1, so no strong
// boost, one weak boost per speaker and no minimum of positive frames.
TEST(SortformerStateUpdaterTest, CompressionKeepsEachSpeakersBestFrames) {
  // With a FIFO of length 0 all 10 frames go straight to the cache, and 10 exceeds its 8 places,
  // so one update is enough to trigger compression.
  const auto cfg = SortformerConfig::make(std::nullopt, Precision::fp16, 10, 0, 0, 0, 8, 10, 0.2f, 1);
  ASSERT_EQ(cfg.spkcacheLen, 8);
  SortformerStateUpdater u(cfg);
  SortformerStreamingState state(cfg);
  std::vector<float> chunk(10 * D), preds(10 * S, 0.05f);
  // Row f holds the value f + 1 throughout, and the speakers take turns: speaker 0 has frames 0, 4
  // and 8, speaker 1 has 1, 5 and 9, speaker 2 has 2 and 6, speaker 3 has 3 and 7.
  for (int f = 0; f < 10; ++f) {
    std::fill_n(chunk.begin() + f * D, D, static_cast<float>(f + 1));
    preds[static_cast<std::size_t>(f * S + f % S)] = 0.9f;
  }
  auto r = u.streamingUpdate(state, chunk, preds, 0, 0);
  ASSERT_TRUE(r);
  ASSERT_EQ(state.spkcacheLength, 8);
  // Per speaker its weak-boosted frame (the newest frames 8 and 9 win through the latest-frame
  // bonus; 2 and 3 win ties by being earlier), then its silence placeholder.
  const std::vector<float> firstValues = {9, 0, 10, 0, 3, 0, 4, 0};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(state.spkcache[static_cast<std::size_t>(k * D)], firstValues[k]) << k;
  // -1 marks a placeholder, whose predictions are all zero. Kept rows carry the predictions as
  // they came in; the boosts affect the ranking and not the stored values.
  const std::vector<int> speakerOfRow = {0, -1, 1, -1, 2, -1, 3, -1};
  for (int k = 0; k < 8; ++k)
    for (int s = 0; s < S; ++s)
      EXPECT_FLOAT_EQ((*state.spkcachePreds)[static_cast<std::size_t>(k * S + s)],
                      speakerOfRow[k] < 0 ? 0.0f : (s == speakerOfRow[k] ? 0.9f : 0.05f))
          << k << "," << s;
}

TEST(SortformerStateUpdaterTest, SilentSpeakerGetsNoFramesAndSilenceProfileUsesSilentFrames) {
  const auto cfg = SortformerConfig::make(std::nullopt, Precision::fp16, 10, 0, 0, 0, 8, 10, 0.2f, 1);
  SortformerStateUpdater u(cfg);
  SortformerStreamingState state(cfg);
  std::vector<float> chunk(10 * D), preds(10 * S, 0.0f);
  for (int f = 0; f < 10; ++f) {
    std::fill_n(chunk.begin() + f * D, D, static_cast<float>(f + 1));
    // Speakers 0 and 1 alternate; speaker 2 and 3 never pass 0.5. Frame 9 sums to 0.19 and
    // frame 8 to exactly 0.2: only frame 9 is silence.
    if (f < 8) preds[static_cast<std::size_t>(f * S + f % 2)] = 0.8f;
  }
  preds[8 * S + 2] = 0.2f;
  preds[9 * S + 2] = 0.19f;
  ASSERT_TRUE(u.streamingUpdate(state, chunk, preds, 0, 0));
  EXPECT_EQ(state.silenceFrameCount, 1);
  // Frame 9 is the one silent frame and its row is filled with 10, so the mean is 10 as well.
  EXPECT_FLOAT_EQ(state.meanSilenceEmbedding[0], 10.0f);
  for (int k = 0; k < 8; ++k) {
    const float* p = state.spkcachePreds->data() + k * S;
    // Frames 8 and 9 have 0.2 and 0.19 in this column, so a non-zero value here would mean that
    // one of them was kept.
    EXPECT_EQ(p[2], 0.0f) << k;  // nothing of speaker 2 was kept
    EXPECT_EQ(p[3], 0.0f) << k;
  }
  // Speakers 2 and 3 keep only placeholders: rows filled with the silence profile.
  EXPECT_FLOAT_EQ(state.spkcache[7 * D], 10.0f);
}

TEST(SortformerStateUpdaterTest, ShortInputsAreRefused) {
  const auto& cfg = SortformerConfig::defaults();
  SortformerStateUpdater u(cfg);
  SortformerStreamingState state(cfg);
  // The 6 core frames need 24 values and 20 are given. The next call has 30, enough for the core
  // but not for all 13 frames, which need 52.
  auto r = u.streamingUpdate(state, std::vector<float>(13 * D), std::vector<float>(20), 0, 7);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(SortformerError::insufficientPredsLength));
  EXPECT_EQ(r.error().message,
            "Insufficient preds length: Not enough predictions for chunk in streaming update: 24 > 20");
  auto tentative = u.streamingUpdate(state, std::vector<float>(13 * D), std::vector<float>(30), 0, 7);
  ASSERT_FALSE(tentative);
  EXPECT_NE(tentative.error().message.find("tentative predictions in streaming update: 52 > 30"), std::string::npos);
  // Both refusals came before any change, so the state can be used again without a reset.
  EXPECT_EQ(state.fifoLength, 0);
  // One frame of left and 7 of right context already exceed the 5 frames given, so no core is
  // left.
  auto context = u.streamingUpdate(state, std::vector<float>(5 * D), std::vector<float>(100), 1, 7);
  ASSERT_FALSE(context);
  EXPECT_TRUE(context.error().is(SortformerError::insufficientChunkLength));

  ASSERT_TRUE(u.streamingUpdate(state, std::vector<float>(13 * D), std::vector<float>(52), 0, 7));
  // The valid update above put 6 frames into the FIFO. The predictions must now begin with their
  // 24 values, and 8 are too few.
  auto fifo = u.streamingUpdate(state, std::vector<float>(14 * D), std::vector<float>(8), 1, 7);
  ASSERT_FALSE(fifo);
  EXPECT_NE(fifo.error().message.find("Not enough predictions for FIFO in streaming update: 24 > 8"),
            std::string::npos);

  state.cleanup();
  EXPECT_TRUE(state.meanSilenceEmbedding.empty());
  // cleanup empties the buffers, and the same input that was accepted before is now refused as an
  // invalid state.
  auto cleaned = u.streamingUpdate(state, std::vector<float>(13 * D), std::vector<float>(52), 0, 7);
  ASSERT_FALSE(cleaned);
  EXPECT_TRUE(cleaned.error().is(SortformerError::invalidState));

  EXPECT_EQ(SortformerStateUpdater::applySigmoid(std::vector<float>{0.0f}), std::vector<float>{0.5f});
}

}  // namespace
}  // namespace sonvexa::diarizer
