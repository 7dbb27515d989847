/*
 * Tests VadManager with in-process models, so that expected probabilities and sample positions can
 * be worked out by hand. With the echo model a chunk of equal samples gets that value as its
 * probability, which lets a test write probabilities as audio. Each result carries an output state
 * that the next call needs, and several tests check that batches, segments and streams pass it on.
 * The streaming tests describe chunks as steps, run them through feed() and compare the events in
 * expectEvents().
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "speech/vad/vad_manager.h"
#include "vad_test_models.h"

namespace sonvexa::vad {
namespace {

using testing::probabilityEchoModel;
using testing::recurrentProbabilityModel;

// One full chunk of equal samples for each probability: two values give 8192 samples.
std::vector<float> chunks(std::initializer_list<float> probabilities) {
  std::vector<float> v;
  for (float p : probabilities) v.insert(v.end(), VadManager::chunkSize, p);
  return v;
}

TEST(VadManagerTest, ErrorsDescribeThemselves) {
  EXPECT_EQ(vadError(VadError::modelProcessingFailed, "No VAD output").message,
            "Model processing failed: No VAD output");
  EXPECT_EQ(vadError(VadError::notInitialized).message, "VAD system not initialized");
  EXPECT_EQ(vadError(VadError::modelLoadingFailed).message, "Failed to load VAD model");
}

TEST(VadManagerTest, WithoutModelOnlyEmptyAudioSucceeds) {
  VadManager vad({}, nullptr);
  EXPECT_FALSE(vad.isAvailable());
  // Empty audio has no chunk to run, so the lack of a model is not noticed; the first real chunk
  // reports it.
  auto empty = vad.process(std::vector<float>{});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto r = vad.processChunk(std::vector<float>(10, 0.5f));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(VadError::notInitialized));
}

// Chunks are cut or extended to 4096 samples; the new context is the last 64 of them.
TEST(VadManagerTest, ChunksAreNormalisedAndTheContextCarried) {
  VadManager vad({}, probabilityEchoModel());
  // Samples 1 to 100. The chunk is filled up by repeating the last one, so the 64 samples of
  // context are all 100.
  std::vector<float> shortChunk(100);
  std::iota(shortChunk.begin(), shortChunk.end(), 1.0f);
  auto r = vad.processChunk(shortChunk);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FLOAT_EQ(r->probability, 1.0f);
  EXPECT_EQ(r->outputState.context, std::vector<float>(64, 100.0f));

  // Samples 0 to 4999. All from 4096 on are dropped, so the context runs from 4032 to 4095 and not
  // to the end of the input.
  std::vector<float> longChunk(5000);
  std::iota(longChunk.begin(), longChunk.end(), 0.0f);
  r = vad.processChunk(longChunk);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->outputState.context.front(), 4032.0f);
  EXPECT_EQ(r->outputState.context.back(), 4095.0f);

  // With no last sample to repeat, the chunk is filled with zeros.
  r = vad.processChunk({});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->outputState.context, std::vector<float>(64, 0.0f));
}

TEST(VadManagerTest, ThresholdIsInclusive) {
  VadManager vad({0.5f}, probabilityEchoModel());
  // 0.5 is exact in a float, so this chunk sits right on the threshold and not a rounding step
  // beside it.
  auto at = vad.processChunk(std::vector<float>(4096, 0.5f));
  auto below = vad.processChunk(std::vector<float>(4096, 0.49f));
  ASSERT_TRUE(at && below);
  EXPECT_TRUE(at->isVoiceActive);
  EXPECT_FALSE(below->isVoiceActive);
}

// A batch carries the state from chunk to chunk exactly as chained single calls do.
TEST(VadManagerTest, BatchEqualsChainedChunks) {
  VadManager vad({}, probabilityEchoModel());
  std::vector<float> audio = chunks({0.2f, 0.9f});
  audio.push_back(0.7f);  // one sample more gives a third chunk of that sample repeated
  auto batch = vad.process(audio);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 3u);
  EXPECT_FLOAT_EQ((*batch)[2].probability, 0.7f);
  auto first = vad.processChunk(std::span<const float>(audio).first(4096));
  ASSERT_TRUE(first);
  // Single calls do not remember each other: the first result's state has to be passed in to get
  // what process() does by itself.
  auto second = vad.processChunk(std::span<const float>(audio).subspan(4096, 4096), first->outputState);
  ASSERT_TRUE(second);
  // Compares the whole state, context included, not just the probability.
  EXPECT_EQ(second->outputState, (*batch)[1].outputState);
  // The echo model's hidden state counts the chunks it has seen.
  EXPECT_FLOAT_EQ((*batch)[2].outputState.hiddenState[0], 3.0f);
}

// Segments of a whole recording carry the state and the context from chunk to chunk: they are
// the segments of the probabilities that recurrence gives, and of process()'s results.
TEST(VadManagerTest, SegmentsOfARecordingFollowTheCarriedState) {
  const std::vector<std::vector<float>> table = {
      {1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f},
      {0.0f, 1.0f, 0.6f, 1.0f, 0.6f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f},
      {1.0f, 0.9f, 0.0f, 1.0f, 1.0f, 0.95f},
  };
  for (const auto& values : table) {
    std::vector<float> audio;
    for (float v : values) audio.insert(audio.end(), VadManager::chunkSize, v);
    // Leaves 3096 samples in the last chunk. Filling it up with its last sample keeps its
    // probability the same, but the shorter total can move the end of a segment that reaches the
    // end of the audio.
    audio.resize(audio.size() - 1000);  // a short last chunk, its last sample carried on
    std::vector<float> expected;
    double hidden = 0, before = 0;
    for (float v : values) {
      // The probability mixes this chunk, the one before and the hidden state. For the first row:
      // 0.4, then 0.4 + 0.2 + 0.16 = 0.76, then 0.904. Without carried state and context it could
      // not exceed 0.4, and nothing would reach the threshold of 0.7.
      const double p = 0.4 * v + 0.2 * before + 0.4 * hidden;
      expected.push_back(static_cast<float>(p));
      hidden = p;
      before = v;
    }
    VadManager vad({0.7f}, recurrentProbabilityModel());
    const VadSegmentationConfig config;
    const auto want =
        segmentProbabilities(expected, static_cast<std::int64_t>(audio.size()), vad.config().defaultThreshold, config);
    // Guards against a comparison of two empty lists, which would pass without showing anything.
    ASSERT_FALSE(want.empty());
    auto got = vad.segmentSpeech(audio, config);
    ASSERT_TRUE(got) << got.error().message;
    auto results = vad.process(audio);
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), values.size());
    for (std::size_t k = 0; k < values.size(); ++k) EXPECT_FLOAT_EQ((*results)[k].probability, expected[k]) << k;
    // The results cover whole chunks, so the true number of samples has to be given separately.
    const auto viaResults = vad.segmentSpeech(*results, static_cast<std::int64_t>(audio.size()), config);
    ASSERT_EQ(got->size(), want.size());
    ASSERT_EQ(viaResults.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ((*got)[i].startSample(), want[i].startSample()) << i;
      EXPECT_EQ((*got)[i].endSample(), want[i].endSample()) << i;
      EXPECT_EQ(viaResults[i].startSample(), want[i].startSample()) << i;
      EXPECT_EQ(viaResults[i].endSample(), want[i].endSample()) << i;
    }
  }
}

TEST(VadManagerTest, OutputsAreFoundByNameOrByContainedName) {
  struct Case {
    // In the order probability, hidden state, cell state. The first row shows that a longer name
    // containing the expected one is enough and that case is ignored; each later row spoils one
    // output. A mere part such as "hidden" does not match.
    std::vector<std::string> outputs;
    const char* failure;  // null: succeeds
  };
  const Case table[] = {
      {{"model/vad_output_0", "NEW_HIDDEN_STATE", "new_cell_state_out"}, nullptr},
      {{"probability", "new_hidden_state", "new_cell_state"}, "No VAD output"},
      {{"vad_output", "hidden", "new_cell_state"}, "No new hidden state output"},
      {{"vad_output", "new_hidden_state", "cell"}, "No new cell state output"},
  };
  for (const Case& c : table) {
    VadManager vad({}, probabilityEchoModel(c.outputs));
    auto r = vad.processChunk(std::vector<float>(4096, 0.9f));
    if (c.failure == nullptr) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_FLOAT_EQ(r->probability, 0.9f);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(VadError::modelProcessingFailed));
    // The inner failure's description is carried whole, so the prefix shows twice.
    EXPECT_EQ(r.error().message, std::string("Model processing failed: Model processing failed: ") + c.failure);
  }
}

TEST(VadManagerTest, SegmentSpeechAudioCopiesTheSegments) {
  VadManager vad({}, probabilityEchoModel());
  const std::vector<float> audio = chunks({0.0f, 0.95f, 0.95f, 0.0f, 0.0f, 0.0f, 0.0f});
  auto segments = vad.segmentSpeech(audio, {});
  ASSERT_TRUE(segments);
  ASSERT_EQ(segments->size(), 1u);
  // Speech fills the second and third chunks, samples 4096 to 12288. With 1600 samples of padding
  // on either side the segment runs from 2496 to 13888.
  EXPECT_EQ(segments->front().startSample(), 4096 - 1600);
  EXPECT_EQ(segments->front().endSample(), 3 * 4096 + 1600);
  auto pieces = vad.segmentSpeechAudio(audio, {});
  ASSERT_TRUE(pieces);
  ASSERT_EQ(pieces->size(), 1u);
  ASSERT_EQ(pieces->front().size(), static_cast<std::size_t>(2 * 4096 + 3200));
  EXPECT_FLOAT_EQ(pieces->front().front(), 0.0f);
  // The piece starts with the padding, so its index 1600 is sample 4096 of the recording, the
  // first one of speech.
  EXPECT_FLOAT_EQ(pieces->front()[1600], 0.95f);
}

// ---- streaming events ----

struct StreamStep {
  float probability;
  int length;  // samples of the chunk
  // Empty when the chunk must not give an event; sampleIndex is then not looked at.
  std::optional<VadStreamEvent::Kind> event;
  std::int64_t sampleIndex;
};

// Runs the steps as one stream, each chunk filled with its probability, and hands the returned
// state on. It stops at the first failure, so the list can come back shorter than the steps;
// expectEvents() checks the sizes first for that reason.
std::vector<VadStreamResult> feed(VadManager& vad, const std::vector<StreamStep>& steps,
                                  const VadSegmentationConfig& config, bool seconds = false, int resolution = 2) {
  std::vector<VadStreamResult> out;
  VadStreamState state = vad.makeStreamState();
  for (const auto& s : steps) {
    auto r = vad.processStreamingChunk(std::vector<float>(static_cast<std::size_t>(s.length), s.probability), state,
                                       config, seconds, resolution);
    EXPECT_TRUE(r);
    if (!r) break;
    state = r->state;
    out.push_back(*r);
  }
  return out;
}

void expectEvents(const std::vector<StreamStep>& steps, const std::vector<VadStreamResult>& results) {
  ASSERT_EQ(results.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("chunk " + std::to_string(i));
    // Has to stop on a mismatch, because the lines below read both optionals.
    ASSERT_EQ(results[i].event.has_value(), steps[i].event.has_value());
    if (!steps[i].event) continue;
    EXPECT_EQ(results[i].event->kind, *steps[i].event);
    EXPECT_EQ(results[i].event->sampleIndex, steps[i].sampleIndex);
  }
}

constexpr auto kStart = VadStreamEvent::Kind::speechStart;
constexpr auto kEnd = VadStreamEvent::Kind::speechEnd;

TEST(VadStreamTest, EventsFollowTheStreamStates) {
  VadManager vad({}, probabilityEchoModel());
  const std::vector<StreamStep> steps = {
      {0.9f, 4096, kStart, 0},                                       // first chunk speech: 0 − 1600 raised to 0
      {0.9f, 4096, std::nullopt, 0},                                 // still speaking
      {0.1f, 4096, std::nullopt, 0},                                 // silence begins at the end of this chunk (12288)
      {0.8f, 4096, std::nullopt, 0},                                 // between ν and θ: neither clears nor counts
      {0.1f, 4096, std::nullopt, 0}, {0.1f, 4096, std::nullopt, 0},  // replaced below: the end event
      {0.0f, 4096, std::nullopt, 0}, {0.9f, 4096, kStart, 7 * 4096 - 1600},
  };
  // The end comes with the sixth chunk: silence from 12288, position 24576.
  std::vector<StreamStep> expected = steps;
  // The end is the start of the silence plus the padding less the length of the chunk: 12288 +
  // 1600 - 4096 = 9792. After the fifth chunk only 8192 samples were silent, which is not yet
  // enough; after the sixth it is 12288.
  expected[5] = {0.1f, 4096, kEnd, 3 * 4096 + 1600 - 4096};
  const auto results = feed(vad, steps, {});
  expectEvents(expected, results);
  // The last chunk began new speech, so no end may be left pending from the silence before it.
  EXPECT_FALSE(results.back().state.tempEndSample.has_value());
  EXPECT_TRUE(results.back().state.triggered);
  EXPECT_EQ(results.back().state.processedSamples, 8 * 4096);
  EXPECT_FLOAT_EQ(results[3].probability, 0.8f);
}

TEST(VadStreamTest, SpeechClearsTrailingSilenceAndShortChunksCountTheirLength) {
  VadManager vad({}, probabilityEchoModel());
  const std::vector<StreamStep> steps = {
      {0.0f, 4096, std::nullopt, 0}, {0.95f, 1000, kStart, 0},  // 5096 − 1600 − 1000
      {0.1f, 4096, std::nullopt, 0}, {0.9f, 4096, std::nullopt, 0}, {0.1f, 4096, std::nullopt, 0},
      {0.1f, 4096, std::nullopt, 0}, {0.1f, 4096, std::nullopt, 0}, {0.1f, 4096, kEnd, 17384 + 1600 - 4096},
  };
  auto expected = steps;
  // A start is the position after the chunk, less padding and the chunk's own length. The chunk
  // has 1000 samples here, so 2496 comes out; reckoning with 4096 would give a negative position.
  expected[1].sampleIndex = 5096 - 1600 - 1000;
  const auto results = feed(vad, steps, {});
  // The 0.9 in the fourth chunk drops the silence noted at 9192. Were it kept, the end would come
  // with the sixth chunk, at 21480; the count starts again at 17384, and 12288 samples of silence
  // are reached only with the eighth.
  expectEvents(expected, results);
  EXPECT_EQ(results[1].state.processedSamples, 5096);
}

TEST(VadStreamTest, ZeroMinimumSilenceEndsAtOnceAndTimesAreRounded) {
  VadManager vad({}, probabilityEchoModel());
  VadSegmentationConfig c;
  // No silence has to build up, so the chunk that first notes it also gives the end event.
  c.minSilenceDuration = 0;
  const std::vector<StreamStep> steps = {{0.0f, 4096, std::nullopt, 0},
                                         {0.0f, 4096, std::nullopt, 0},
                                         {0.0f, 4096, std::nullopt, 0},
                                         {0.9f, 4096, kStart, 12288 - 1600},
                                         {0.2f, 4096, kEnd, 20480 + 1600 - 4096}};
  const auto results = feed(vad, steps, c, true, 2);
  expectEvents(steps, results);
  ASSERT_TRUE(results[3].event && results[3].event->time);
  EXPECT_DOUBLE_EQ(*results[3].event->time, 0.67);  // 10688 / 16000 = 0.668
  // The same stream without seconds: the events still carry their sample index, but no time.
  const auto plain = feed(vad, steps, c, false, 2);
  ASSERT_TRUE(plain[3].event);
  EXPECT_FALSE(plain[3].event->time.has_value());
}

TEST(VadStreamTest, FailedChunkLeavesTheCallersStateUsable) {
  // No output name contains "vad_output", so the model runs but its result cannot be read.
  VadManager vad({}, probabilityEchoModel({"probability", "new_hidden_state", "new_cell_state"}));
  // The state is const and the call hands back a new one only on success, so after a failure the
  // caller can go on from the state it still holds.
  const VadStreamState state = vad.makeStreamState();
  auto r = vad.processStreamingChunk(std::vector<float>(4096, 0.9f), state, {}, false, 2);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(VadError::modelProcessingFailed));
  EXPECT_EQ(state.processedSamples, 0);
}

}  // namespace
}  // namespace sonvexa::vad
