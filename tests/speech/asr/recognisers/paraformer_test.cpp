/*
 * Checks a Paraformer recogniser from its small numeric steps up to whole recordings. Frame
 * weights are summed until they reach about one, and each such fire stands for a token; decoded
 * ids become text, while fires and loud stretches of the audio supply the times. The numeric
 * helpers and buildSegments are fed hand-made arrays, so no model runs in those tests. The last
 * test writes tiny models to disk and sends generated speech through the full chain.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recogniser_test_models.h"
#include "speech/asr/asr_types.h"
#include "speech/asr/paraformer.h"
#include "speech/foundation/audio_converter.h"
#include "support/temp_dir.h"

namespace sonvexa::asr {
namespace {

namespace fs = std::filesystem;

TEST(ParaformerConfigTest, BucketsPrecisionsAndRequiredFiles) {
  // The smallest bucket that holds the frames is chosen, so 129 moves up to 256. Past the largest
  // bucket the result stays at 1800, as 5000 shows, so a caller cannot assume that the frames fit.
  const std::pair<int, int> buckets[] = {{0, 128},    {128, 128},   {129, 256},  {300, 512},
                                         {513, 1024}, {1025, 1800}, {5000, 1800}};
  for (auto [frames, bucket] : buckets) EXPECT_EQ(ParaformerConfig::pickEncoderBucket(frames), bucket) << frames;
  const std::pair<const char*, std::optional<ParaformerPrecision>> raws[] = {{"fp16", ParaformerPrecision::fp16},
                                                                             {"int8", ParaformerPrecision::int8},
                                                                             {"INT8", std::nullopt},
                                                                             {"fp32", std::nullopt}};
  for (const auto& [raw, p] : raws) EXPECT_EQ(paraformerPrecisionFromRawValue(raw), p) << raw;
  // Only the encoder and decoder names change with the precision; the other three files are
  // shared.
  EXPECT_EQ(ParaformerModels::requiredFiles(ParaformerPrecision::int8),
            (std::set<std::string>{"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder_int8.mlmodelc",
                                   "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder_int8.mlmodelc", "vocab.json"}));
}

TEST(ParaformerModelsTest, PresenceByPrecisionAndPartialBundles) {
  dorvu::test::TempDir dir;
  // Only the int8 encoder and decoder are written. The fp16 names carry no suffix, so that lookup
  // fails, and the encoder is the first file reported.
  testing::writeParaformerModels(dir.path(), "ParaformerEncoder_int8", "ParaformerDecoder_int8");
  EXPECT_TRUE(ParaformerModels::modelsExist(dir.path(), ParaformerPrecision::int8));
  EXPECT_FALSE(ParaformerModels::modelsExist(dir.path(), ParaformerPrecision::fp16));
  auto fp16 = ParaformerModels::load(dir.path(), ParaformerPrecision::fp16);
  ASSERT_FALSE(fp16);
  EXPECT_EQ(fp16.error().message, "ASR processing failed: Paraformer model not found: ParaformerEncoder");
  // Every required file is still in place, but a leftover .partial file inside a bundle makes it
  // count as absent.
  testing::writeText(dir / "ParaformerCifAlphas.mlmodelc" / "weights" / "weight.bin.partial", "x");
  EXPECT_FALSE(ParaformerModels::modelsExist(dir.path(), ParaformerPrecision::int8));
}

// One row of the table. An entry in indices is the frame where a token fires; a value equal to the
// number of frames means that the tail weight, added after the last frame, completed it.
struct CifCase {
  const char* name;
  std::vector<float> alphas;
  std::vector<std::vector<float>> embeddings;
  std::vector<std::int64_t> indices;
};

class CifTable : public ::testing::TestWithParam<CifCase> {};

TEST_P(CifTable, FiresAtWholeWeights) {
  const CifCase& c = GetParam();
  std::vector<std::vector<float>> frames;
  // Frame i is {i + 1, 1}, so the first component shows which frames went into a token and the
  // second adds up their weights. For example, 0.6 of the first frame and 0.4 of the second give
  // {1.4, 1}.
  for (std::size_t i = 0; i < c.alphas.size(); ++i) frames.push_back({static_cast<float>(i + 1), 1.0f});
  const CifResult r = cifIntegrateAndFire(frames, c.alphas);
  EXPECT_EQ(r.fireIndices, c.indices);
  // Fatal, because the loop below indexes both lists by the same k.
  ASSERT_EQ(r.embeddings.size(), c.embeddings.size());
  for (std::size_t k = 0; k < r.embeddings.size(); ++k)
    for (std::size_t d = 0; d < 2; ++d) EXPECT_NEAR(r.embeddings[k][d], c.embeddings[k][d], 1e-5) << k << "," << d;
}

// The tail adds weight but no content, so a token it completes keeps a sum other than 1, such as
// 0.2 + 0.6 = 0.8 in ThreeFrames. It lifts 0.6 over the threshold in TailCompletes but not 0.09 in
// Silence. A frame fires at most once: in HeavyFrame the 1.5 left over waits for the tail at index
// 1.
INSTANTIATE_TEST_SUITE_P(
    Paraformer, CifTable,
    ::testing::Values(
        // 0.4 of frame 1 completes the first token; 0.2 of frame 1, 0.6 of frame 2 and the tail the second.
        CifCase{"ThreeFrames", {0.6f, 0.6f, 0.6f}, {{0.6f + 0.8f, 1.0f}, {0.4f + 1.8f, 0.8f}}, {1, 3}},
        CifCase{"TailCompletes", {0.3f, 0.3f}, {{0.3f + 0.6f, 0.6f}}, {2}},
        // One heavy frame fires once; its surplus fires again with the tail.
        CifCase{"HeavyFrame", {2.5f}, {{1.0f, 1.0f}, {1.5f, 1.5f}}, {0, 1}},
        CifCase{"Silence", {0.05f, 0.04f}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParaformerHelpersTest, FiresEnergiesAveragesAndPercentiles) {
  // The sum reaches 1.0 at index 1, and 0.3 + 0.9 passes the threshold at index 3. Index 4 is
  // listed once although its weight is 2.
  EXPECT_EQ(firePositions({0.5f, 0.5f, 0.3f, 0.9f, 2.0f}, 0.9999f), (std::vector<std::int64_t>{1, 3, 4}));
  // At 16 kHz a step of 0.01 s is 160 samples. A single full window yields nothing, while the 330
  // samples below give two windows and a remainder of 10.
  EXPECT_TRUE(frameEnergies(std::vector<float>(160, 1.0f), 16000, 0.01).empty());
  std::vector<float> samples(330, 0.5f);
  for (int i = 160; i < 320; ++i) samples[static_cast<std::size_t>(i)] = 2.0f;
  EXPECT_EQ(frameEnergies(samples, 16000, 0.01), (std::vector<float>{0.5f, 2.0f}));  // the short tail is dropped
  // Input no longer than the window comes back unchanged; smoothing would have given 4.5, 6 and
  // 7.5.
  EXPECT_EQ(movingAverage({3, 6, 9}, 3), (std::vector<float>{3, 6, 9}));
  // At the ends only the neighbours that exist are averaged: (0 + 3) / 2 = 1.5 and (6 + 9) / 2 =
  // 7.5.
  EXPECT_EQ(movingAverage({0, 3, 6, 9}, 3), (std::vector<float>{1.5f, 3, 6, 7.5f}));
  EXPECT_FLOAT_EQ(percentile({5, 1, 4, 2, 3}, 0.5), 3);
  // The result is an element of the sorted values, not an interpolation, which would lie between 1
  // and 2 here.
  EXPECT_FLOAT_EQ(percentile({5, 1, 4, 2, 3}, 0.1), 1);
  EXPECT_FLOAT_EQ(percentile({}, 0.5), 0);
}

// Builds decoder output in which row r peaks at ids[r]. Each id must be below vocab, or the write
// at r * vocab + id lands in the next row.
MultiArray tokenLogits(const std::vector<int>& ids, int vocab) {
  auto a = MultiArray::make({1, static_cast<std::int64_t>(ids.size()), vocab}, DataType::Float32);
  for (std::size_t r = 0; r < ids.size(); ++r) a->setValue(static_cast<std::int64_t>(r) * vocab + ids[r], 5.0);
  return *a;
}

TEST(ParaformerSegmentsTest, FallbackTimesMergeAndDroppedPieces) {
  struct Case {
    const char* name;
    std::map<std::int64_t, std::string> vocabulary;
    std::vector<int> ids;
    std::size_t samples;
    std::vector<TimestampedSegment> expected;
  };
  const std::string mark = "\xe2\x96\x81";
  const std::vector<float> thirds(3, 1.0f / 3.0f);  // three fires on the fine grid: 0.04, 0.10, 0.16 s
  // In Dropped, "b" starts at 0.1 and not at 0, so the lone word mark still takes up its time
  // slot. In ShortAudio the end is 100 / 16000 = 0.00625 s. A piece ending in @@ joins the next
  // one, and both kinds of mark are stripped from the text.
  const Case table[] = {
      // Silence of 1 s: no loud run, so pieces follow each other from 0; the last one is 0.4 s.
      {"Separate", {{3, mark + "a"}, {4, "b"}}, {3, 4}, 16000, {{0, 0.1, "a"}, {0.1, 0.5, "b"}}},
      {"Joined", {{3, "a@@"}, {4, mark + "b"}}, {3, 4}, 16000, {{0, 0.5, "ab"}}},
      // Ids 0 to 2 and unknown ids are not pieces; a lone word mark yields no segment.
      {"Dropped", {{3, mark}, {4, "b"}}, {1, 3, 9, 4}, 16000, {{0.1, 0.5, "b"}}},
      // 100 samples: no envelope; every time is cut at the audio's end.
      {"ShortAudio", {{3, "a@@"}, {4, mark + "b"}}, {3, 4}, 100, {{0, 0.00625, "ab"}}},
      {"TrailingJoinKeepsItsEnd", {{3, mark + "a"}, {4, "b@@"}}, {3, 4}, 16000, {{0, 0.1, "a"}, {0.1, 0.5, "b"}}},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    // Only the vocabulary is filled in, as buildSegments gets the logits, weights and samples as
    // arguments.
    ParaformerModels models;
    models.vocabulary = c.vocabulary;
    ParaformerManager m(models);
    const auto segments = m.buildSegments(tokenLogits(c.ids, 10), static_cast<std::int64_t>(c.ids.size()), thirds,
                                          std::vector<float>(c.samples, 0.0f));
    ASSERT_EQ(segments.size(), c.expected.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
      EXPECT_EQ(segments[i].text, c.expected[i].text);
      EXPECT_NEAR(segments[i].startTime, c.expected[i].startTime, 1e-9);
      EXPECT_NEAR(segments[i].endTime, c.expected[i].endTime, 1e-9);
    }
  }
}

TEST(ParaformerSegmentsTest, LoudRunNearestTheFireGivesTheTimes) {
  ParaformerModels models;
  models.vocabulary = {{3, "a"}, {4, "b"}};
  ParaformerManager m(models);
  // Loud from 0.30 to 0.60 s and from 1.00 to 1.20 s in 2 s of audio.
  std::vector<float> audio(32000, 0.0f);
  for (int i = 4800; i < 9600; ++i) audio[static_cast<std::size_t>(i)] = 0.5f;
  for (int i = 16000; i < 19200; ++i) audio[static_cast<std::size_t>(i)] = 0.5f;
  // A weight of 1/3 fires on the last of its three 20 ms steps: at 0.28 s, 1.00 s and 1.48 s.
  std::vector<float> alphas(40, 0.0f);
  // Weight 4 covers steps 12 to 14, and 14 * 0.02 gives 0.28 s. That is still silence, just before
  // the first loud run, so the run must be found by distance and not by containing the fire.
  alphas[4] = alphas[16] = alphas[24] = 1.0f / 3.0f;
  const auto segments = m.buildSegments(tokenLogits({3, 4}, 10), 2, alphas, audio);
  // Neither piece ends in @@, so they stay apart even without a word mark on "b".
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].text, "a");
  // The tolerance is one 20 ms step plus a small margin.
  EXPECT_NEAR(segments[0].startTime, 0.30, 0.021);
  EXPECT_NEAR(segments[0].endTime, 0.60, 0.021);
  EXPECT_NEAR(segments[1].startTime, 1.00, 0.021);
  EXPECT_NEAR(segments[1].endTime, 1.20, 0.021);
}

TEST(ParaformerEndToEndTest, EspeakSentencesThroughTinyModels) {
  if (!testing::haveSpeechTools()) GTEST_SKIP() << "espeak-ng, sox or bc missing";
  dorvu::test::TempDir dir;
  ASSERT_TRUE(testing::makeSpeech(dir / "audio"));
  const auto stretches = testing::speechStretches(dir / "audio");
  // Fatal, because both entries are read below.
  ASSERT_EQ(stretches.size(), 2u);
  testing::writeParaformerModels(dir / "models");
  auto models = ParaformerModels::load(dir / "models", ParaformerPrecision::fp16);
  ASSERT_TRUE(models) << models.error().message << " " << models.error().detail;
  ParaformerManager m(*models);
  // One token per speech stretch: "你@@" and "▁好"; the text keeps the join mark.
  auto text = m.transcribe(dir / "audio" / "speech.wav");
  ASSERT_TRUE(text) << text.error().message << " " << text.error().detail;
  EXPECT_EQ(*text, "\xe4\xbd\xa0@@ \xe5\xa5\xbd");
  auto segments = m.transcribeWithTimestamps(dir / "audio" / "speech.wav");
  ASSERT_TRUE(segments);
  ASSERT_EQ(segments->size(), 1u);
  EXPECT_EQ(segments->front().text, "\xe4\xbd\xa0\xe5\xa5\xbd");
  EXPECT_NEAR(segments->front().startTime, stretches[0].first, 0.15);
  // The joined segment spans both stretches of speech, so its end must fall after the second one
  // has begun.
  EXPECT_GT(segments->front().endTime, stretches[1].first);
  EXPECT_LT(segments->front().endTime, stretches[1].second + 0.05);
  // Silence fires nothing: the decoder does not run and the text is empty.
  auto silent = m.transcribe(std::vector<float>(32000, 0.0f));
  // Two seconds of silence count as a success with empty text, not as an error.
  ASSERT_TRUE(silent);
  EXPECT_EQ(*silent, "");
}

}  // namespace
}  // namespace sonvexa::asr
