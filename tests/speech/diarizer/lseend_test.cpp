/*
 * Tests the LS-EEND diarizer from the bottom up: metadata, the chunk queue, the feature provider,
 * single model predictions and then whole recordings. The model is a small bundle written to a
 * temporary folder, whose two speakers respond to two fixed tones, so synthetic audio has a known
 * answer. Samples are queued, turned into mel frames, cut into model chunks and run through the
 * model together with the state of the previous chunk; the resulting frames go to a timeline. Many
 * expected numbers follow from the context each queue needs before it can release a chunk.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "diarizer_test_models.h"
#include "speech/diarizer/lseend_diarizer.h"
#include "speech/foundation/audio_fixtures.h"
#include "support/temp_dir.h"

namespace sonvexa::diarizer {
namespace {

// Element k is the frequency that makes slot k of the test model speak. The model is written with
// this vector and tones() plays from it, so the two can't drift apart.
const std::vector<double> kTones = {400, 2500};
constexpr double kRate = 16000;
// One model chunk: 4 output frames × 2 mel frames × 160 samples.
constexpr std::int64_t kChunkSamples = 1280;

// Times are in seconds and the slot is an index into kTones.
struct Turn {
  int slot;
  double start, end;
};

// Returns silence with the given turns mixed in. Turns that overlap add up, and samples past the
// end of the recording are left out.
std::vector<float> tones(const std::vector<Turn>& turns, double seconds, double rate = kRate) {
  std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0f);
  for (const Turn& t : turns)
    for (auto i = static_cast<std::size_t>(t.start * rate);
         i < static_cast<std::size_t>(t.end * rate) && i < out.size(); ++i) {
      // 20 ms ramps: a hard switch would click across every band.
      const double edge = std::min(i / rate - t.start, t.end - i / rate);
      // Raised cosine over the distance to the nearer edge: 0 at the edge, 0.5 after 10 ms, 1 from
      // 20 ms on.
      const double ramp = edge < 0.02 ? 0.5 - 0.5 * std::cos(M_PI * edge / 0.02) : 1.0;
      out[i] +=
          static_cast<float>(0.3 * ramp * std::sin(2 * M_PI * kTones[static_cast<std::size_t>(t.slot)] * i / rate));
    }
  return out;
}

// Each slot's finalized segments match its turns; the toy model has no output lag, so frames
// run one warm-up frame (20 ms) early.
void expectTurns(const DiarizerTimeline& timeline, const std::vector<Turn>& turns) {
  const auto speakers = timeline.speakers();
  // Both slots must exist in the timeline, and a turn that landed in the wrong slot shows up as a
  // wrong count in each of them.
  for (int slot : {0, 1}) {
    SCOPED_TRACE(slot);
    std::vector<Turn> want;
    for (const Turn& t : turns)
      if (t.slot == slot) want.push_back(t);
    ASSERT_TRUE(speakers.contains(slot));
    const auto got = speakers.at(slot)->finalizedSegments();
    // The loop below indexes both lists, so their sizes must match first. A failed ASSERT leaves
    // only this helper; the calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      // 0.06 s is three output frames of 20 ms, room for the early start and for the ramps.
      EXPECT_NEAR(got[i].startTime(), want[i].start, 0.06);
      EXPECT_NEAR(got[i].endTime(), want[i].end, 0.06);
    }
  }
}

// Returns a copy, so a test can spoil single fields.
LSEENDMetadata testMetadata() { return *LSEENDMetadata::decode(testing::lseendTestConfigJson()); }

TEST(LSEENDMetadataTest, DecodesEitherKeyStyleAndRefusesGaps) {
  for (bool snake : {true, false}) {
    auto m = LSEENDMetadata::decode(testing::lseendTestConfigJson(snake));
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->chunkSize, 4);
    EXPECT_EQ(m->encNLayers, 1);
    EXPECT_EQ(m->maxNspks, 3);
    EXPECT_FLOAT_EQ(m->frameDurationSeconds, 0.02f);
    // A chunk advances by 4 output frames × 2 = 8 mel frames; the other 3 are context shared with
    // the next chunk.
    EXPECT_EQ(m->melFrames(), 11);
    EXPECT_EQ(m->nFFT(), 512);
    EXPECT_EQ(m->headDim(), 2);
    // Encoding and decoding again must work, whichever key style the text came in.
    auto again = LSEENDMetadata::decode(m->encode());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->convKernelSize, m->convKernelSize);
  }
  struct Window {
    std::int64_t win, fft;
  };
  // The FFT size is the window length rounded up to a power of two: 400 gives 512, 512 stays and
  // 513 needs 1024. The lengths 0 and 1 map to themselves.
  for (const Window& w : {Window{0, 0}, Window{1, 1}, Window{400, 512}, Window{512, 512}, Window{513, 1024}}) {
    LSEENDMetadata m;
    m.winLength = w.win;
    EXPECT_EQ(m.nFFT(), w.fft) << w.win;
  }
  EXPECT_FALSE(LSEENDMetadata::decode(R"({"chunk_size": 4})"));
  EXPECT_FALSE(LSEENDMetadata::decode("not json"));
  auto fractional = nlohmann::json::parse(testing::lseendTestConfigJson());
  // Parses as a number but is not a whole one, so it has to be refused and not cut to 16.
  fractional["n_mels"] = 16.5;
  EXPECT_FALSE(LSEENDMetadata::decode(fractional.dump()));

  LSEENDMetadata bad = testMetadata();
  bad.contextSize = 0;  // less than one subsampled frame of context
  EXPECT_FALSE(bad.validate());
  bad = testMetadata();
  // Large enough that sizes computed from it are unusable; validation and LSEENDInput::make must
  // stop it before anything is allocated.
  bad.nUnits = std::int64_t{1} << 40;
  EXPECT_FALSE(bad.validate());
  EXPECT_FALSE(LSEENDInput::make(bad));
}

TEST(StreamingChunkQueueTest, OverlappingChunksAndContext) {
  StreamingChunkQueue q(3, 2, 1, 2);  // chunk 6 floats, context 6, left zeros 4
  EXPECT_EQ(q.unreadFloats(), 4);
  // A chunk can be popped once 6 + 6 = 12 floats are unread; the 4 zeros alone give none, and
  // popping then returns nothing.
  EXPECT_EQ(q.readyChunks(), 0);
  EXPECT_FALSE(q.popNextChunk());
  std::vector<float> values(14);
  for (int i = 0; i < 14; ++i) values[i] = static_cast<float>(i + 1);
  q.append(values);  // 18 unread: two chunks of 6 plus 6 of context
  EXPECT_EQ(q.readyChunks(), 2);
  auto first = q.popNextChunk();
  // A popped chunk holds 12 floats but the read position moves by 6. The first is four zeros and 1
  // to 8, the next starts at 3.
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 12u);
  EXPECT_EQ((*first)[0], 0.0f);
  EXPECT_EQ((*first)[4], 1.0f);
  auto rest = q.popAllChunks();
  ASSERT_TRUE(rest);
  ASSERT_EQ(rest->size(), 12u);
  EXPECT_EQ((*rest)[0], 3.0f);  // the last context of the first chunk starts the next
  // The context of the last chunk stays unread, ready for samples still to come.
  EXPECT_EQ(q.unreadFloats(), 6);
  q.reset();
  EXPECT_EQ(q.unreadFloats(), 4);
}

TEST(LSEENDFeatureProviderTest, ChunkingWarmupMaskAndFlush) {
  auto p = LSEENDFeatureProvider::make(testMetadata());
  ASSERT_TRUE(p);
  auto& provider = **p;
  // The queues start with zeros in place of the missing past: 2 mel frames of 16 bands, and 256
  // samples.
  EXPECT_EQ(provider.melQueue().unreadFloats(), 2 * 16);
  EXPECT_EQ(provider.audioQueue().unreadFloats(), 256);
  EXPECT_EQ(provider.readyChunks(), 0);

  // One chunk of audio needs its right context (256 − 160 samples) before it becomes mel frames.
  ASSERT_TRUE(provider.enqueueAudio(std::vector<float>(kChunkSamples, 0.01f), std::nullopt, true));
  // 256 + 1280 = 1536 samples are unread, but a chunk with its context takes 256 + 1280 + 96 =
  // 1632. The next 96 samples complete it and yield 8 mel frames.
  EXPECT_EQ(provider.melQueue().unreadFloats(), 2 * 16);
  ASSERT_TRUE(provider.enqueueAudio(std::vector<float>(96, 0.01f), std::nullopt, true));
  EXPECT_EQ(provider.melQueue().unreadFloats(), (2 + 8) * 16);

  // An empty piece with a rate changes nothing; the model's own rate is taken as it is.
  ASSERT_TRUE(provider.enqueueAudio({}, 8000.0, true));
  EXPECT_EQ(provider.audioQueue().unreadFloats(), provider.audioQueue().contextFloats());

  // Two more audio chunks bring the mel queue to 2 + 8 + 16 = 26 frames, enough for two model
  // chunks of 11 that advance by 8.
  ASSERT_TRUE(provider.enqueueAudio(std::vector<float>(2 * kChunkSamples, 0.02f), kRate, true));
  auto first = provider.emitNextChunk();
  ASSERT_TRUE(first);
  // The outer value says whether the call worked, the inner one whether a chunk was ready.
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->warmupFrames, 1);
  // This pointer is read again after the next emission. The provider refills one input object, so
  // anything needed later has to be copied out first.
  const float* mask = (*first)->decoderMask().dataAs<float>();
  // The 0 marks the warm-up frame at the start of a stream, matching the convDelay of 1; later
  // chunks have a mask of ones.
  EXPECT_EQ(std::vector<float>(mask, mask + 4), (std::vector<float>{0, 1, 1, 1}));
  auto second = provider.emitNextChunk();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->warmupFrames, 0);
  EXPECT_EQ(std::vector<float>(mask, mask + 4), (std::vector<float>{1, 1, 1, 1}));

  provider.drainRightContextWithSilence(false);
  const auto& a = provider.audioQueue();
  // Without a full flush the queue ends on a whole number of chunks plus context.
  EXPECT_EQ((a.unreadFloats() - a.contextFloats()) % a.chunkFloats(), 0);
  provider.drainRightContextWithSilence(true);
  EXPECT_EQ(provider.audioQueue().unreadFloats(), provider.audioQueue().contextFloats());
}

TEST(LSEENDFeatureProviderTest, ResetAndRollbackReproduceInputs) {
  auto p = LSEENDFeatureProvider::make(testMetadata());
  ASSERT_TRUE(p);
  auto& provider = **p;
  const auto audio = tones({{0, 0, 0.2}, {1, 0.2, 0.5}}, 0.5);
  auto run = [&] {
    std::vector<std::vector<float>> inputs;
    EXPECT_TRUE(provider.enqueueAudio(audio, std::nullopt, true));
    while (true) {
      auto in = provider.emitNextChunk();
      EXPECT_TRUE(in);
      if (!in || !*in) break;
      const float* m = (*in)->melFeatures().dataAs<float>();
      // Copied, because the next emission overwrites the tensor.
      inputs.emplace_back(m, m + (*in)->melFeatures().count());
    }
    return inputs;
  };
  const auto fresh = run();
  // 0.5 s gives 6 audio chunks, so 2 + 48 mel frames, from which 5 model chunks can be cut.
  ASSERT_GT(fresh.size(), 3u);
  provider.reset();
  EXPECT_EQ(run(), fresh);

  provider.reset();
  ASSERT_TRUE(provider.enqueueAudio(audio, std::nullopt, true));
  // Taken with audio queued and nothing emitted, so a rollback has to bring the first chunk back.
  auto snap = provider.takeSnapshot();
  ASSERT_TRUE(snap);
  // A marker written after the snapshot: it reads 5 where a rollback keeps the model memory and 0
  // where it restores it.
  provider.input()->state.encRetScale.setValue(0, 5);
  auto a = provider.emitNextChunk();
  ASSERT_TRUE(a && *a);
  const std::vector<float> firstChunk((*a)->melFeatures().dataAs<float>(),
                                      (*a)->melFeatures().dataAs<float>() + (*a)->melFeatures().count());
  provider.rollback(*snap, true);  // keeps the model memory
  EXPECT_EQ(provider.input()->state.encRetScale.value(0), 5);
  auto b = provider.emitNextChunk();
  ASSERT_TRUE(b && *b);
  EXPECT_EQ(std::vector<float>((*b)->melFeatures().dataAs<float>(),
                               (*b)->melFeatures().dataAs<float>() + (*b)->melFeatures().count()),
            firstChunk);
  provider.rollback(*snap, false);
  EXPECT_EQ(provider.input()->state.encRetScale.value(0), 0);
}

// Writes a fresh bundle for each test. The folder is a member, so it lives as long as the test
// that loads from it.
class LSEENDModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = dir.path() / "ls_eend_test.mlmodelc";
    testing::writeLseendTestModel(bundle, kTones, 2.0, testing::lseendTestConfigJson());
  }
  dorvu::test::TempDir dir;
  std::filesystem::path bundle;
};

TEST_F(LSEENDModelTest, LoadsConfigAndCarriesStateFromChunkToChunk) {
  auto model = LSEENDModel::load(bundle);
  ASSERT_TRUE(model) << model.error().message << " " << model.error().detail;
  EXPECT_EQ((*model)->metadata().maxSpeakers, 2);
  auto input = LSEENDInput::make((*model)->metadata());
  ASSERT_TRUE(input);
  auto& in = **input;
  // The mel input is 11 frames of 16 bands. The warm-up count below is derived from the leading 0
  // of the mask.
  std::vector<float> mel(11 * 16, 0.0f), mask{0, 1, 1, 1};
  ASSERT_TRUE(in.loadInputs(mel, mask));
  EXPECT_EQ(in.warmupFrames, 1);
  auto first = (*model)->predict(in);
  ASSERT_TRUE(first);
  // Four frames less the warm-up frame, with two speakers each.
  EXPECT_EQ(first->size(), 3u * 2u);
  // The model computes sigmoid(2 × (0 − 1)) = sigmoid(−2), about 0.12.
  EXPECT_FLOAT_EQ((*first)[0], 1.0f / (1.0f + std::exp(2.0f)));  // a zero level is below the floor
  mask = {1, 1, 1, 1};
  ASSERT_TRUE(in.loadInputs(mel, mask));
  auto second = (*model)->predict(in);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->size(), 4u * 2u);
  // The model adds one to this state in each run, so 2 shows that the output of the first
  // prediction was the input of the second.
  EXPECT_EQ(in.state.encRetScale.value(0), 2);
  EXPECT_EQ(in.state.decRetKv.value(23), 2);
  // This state grows by the number of valid mask entries: 3 in the first chunk, 4 in the second.
  EXPECT_EQ(in.state.decRetScale.value(0), 3 + 4);

  // Five values instead of 11 × 16 = 176. The mask has the right size, so the mel features are
  // what is refused.
  auto wrong = in.loadInputs(std::vector<float>(5), mask);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().is(LSEENDError::invalidInputSize));
  EXPECT_NE(wrong.error().message.find("Input size mismatch: new=5 expected=176"), std::string::npos);
}

TEST_F(LSEENDModelTest, ModelsWithoutConfigOrOutputsAreRefused) {
  const auto noConfig = dir.path() / "no_config.mlmodelc";
  testing::writeLseendTestModel(noConfig, kTones, 2.0, "");
  auto a = LSEENDModel::load(noConfig);
  ASSERT_FALSE(a);
  EXPECT_NE(a.error().message.find("No `config` found in model metadata"), std::string::npos);

  const auto renamed = dir.path() / "renamed.mlmodelc";
  testing::writeLseendTestModel(renamed, kTones, 2.0, testing::lseendTestConfigJson(), "speaker_probs");
  auto model = LSEENDModel::load(renamed);
  // Loading succeeds although the output has another name; the mismatch only comes out at the
  // first prediction, whose error names the output it looked for.
  ASSERT_TRUE(model);
  auto input = LSEENDInput::make((*model)->metadata());
  ASSERT_TRUE(input);
  auto r = (*model)->predict(**input);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(LSEENDError::inferenceFailed));
  EXPECT_NE(r.error().message.find("`probs`"), std::string::npos);
}

TEST(LSEENDCacheTest, ModelsRootThatCannotBeMadeFailsWithTheFileSystemError) {
  dorvu::test::TempDir dir;
  // A plain file where a folder is needed: "models" can't be created beneath it.
  std::ofstream(dir.path() / "plain_file") << "x";
  auto r = LSEENDModel::loadFromHuggingFace(models::ModelNames::LSEEND::Variant::ami,
                                            models::ModelNames::LSEEND::StepSize::step100ms,
                                            dir.path() / "plain_file" / "models");
  ASSERT_FALSE(r);
  // The file system's own error is passed on with its domain and code, not wrapped in an
  // LSEENDError.
  EXPECT_FALSE(r.error().is(LSEENDError::initializationFailed));
  EXPECT_EQ(r.error().domain, "filesystem");
  EXPECT_EQ(r.error().code, static_cast<int>(std::errc::not_a_directory));
}

class LSEENDDiarizerTest : public LSEENDModelTest {
 protected:
  // Loads the model anew on each call, so no test sees the stream or speakers of another.
  std::unique_ptr<LSEENDDiarizer> diarizer() {
    auto model = LSEENDModel::load(bundle);
    EXPECT_TRUE(model);
    auto d = LSEENDDiarizer::make(*model);
    EXPECT_TRUE(d);
    return std::move(*d);
  }
};

TEST_F(LSEENDDiarizerTest, UnloadedDiarizerRefusesWork) {
  LSEENDDiarizer d;
  EXPECT_FALSE(d.isAvailable());
  // Adding nothing succeeds even without a model; real samples are refused with notInitialized.
  EXPECT_TRUE(d.addAudio({}, std::nullopt));
  auto r = d.process(std::vector<float>(100), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(LSEENDError::notInitialized));
  EXPECT_FALSE(d.finalizeSession());
  EXPECT_FALSE(d.enrollSpeaker(std::vector<float>(100), std::nullopt, "A", false));
}

TEST_F(LSEENDDiarizerTest, StreamsTurnsIntoTimelineSegments) {
  auto d = diarizer();
  EXPECT_EQ(d->numSpeakers(), 2);
  EXPECT_EQ(d->targetSampleRate(), 16000);
  // The frame duration is stored as a float, so the expected value must divide by 0.02f. Dividing
  // by the double 0.02 would differ by more than this comparison allows.
  EXPECT_DOUBLE_EQ(*d->modelFrameHz(), 1.0 / 0.02f);
  EXPECT_EQ(d->timeline()->config().numSpeakers, 2);

  auto small = d->process(std::vector<float>(500, 0.0f), std::nullopt);
  ASSERT_TRUE(small);
  // Success without an update: 500 samples don't fill a model chunk.
  EXPECT_FALSE(*small);
  EXPECT_EQ(d->numFramesProcessed(), 0);

  // The 500 silent samples are still queued ahead of this audio and shift it by 500 / 16000, about
  // 31 ms, which stays within the tolerance of expectTurns.
  const std::vector<Turn> turns = {{0, 0.2, 0.8}, {1, 1.4, 2.0}, {0, 2.6, 3.0}};
  const auto audio = tones(turns, 3.4);
  // Pieces of uneven length: the diariser queues and chunks them itself.
  for (std::size_t at = 0; at < audio.size(); at += 1111) {
    // 1111 does not divide the chunk of 1280 samples, so the pieces cut chunks at changing places.
    // The last one has the 1072 samples left of 54400.
    const std::size_t n = std::min<std::size_t>(1111, audio.size() - at);
    ASSERT_TRUE(d->process(std::span<const float>(audio).subspan(at, n), std::nullopt));
  }
  auto last = d->finalizeSession();
  ASSERT_TRUE(last);
  auto again = d->finalizeSession();
  ASSERT_TRUE(again);
  // The first call flushed the stream, so a second one succeeds with nothing to report.
  EXPECT_FALSE(*again);
  expectTurns(*d->timeline(), turns);

  // The same meeting at 8 kHz in one piece goes through the resampler.
  auto t = d->processComplete(tones(turns, 3.4, 8000), 8000.0, std::nullopt, true, {});
  ASSERT_TRUE(t);
  // The counts must match exactly, which also shows that the streamed session's segments are gone.
  expectTurns(**t, turns);
}

// A recording file is read at the model rate and diarised like the same samples; without a
// model nothing is read.
TEST_F(LSEENDDiarizerTest, WholeFileDiarisesLikeItsSamples) {
  const std::vector<Turn> turns = {{0, 0.2, 0.8}, {1, 1.4, 2.0}, {0, 2.6, 3.0}};
  const auto file = dir.path() / "meeting.wav";
  // Float samples avoid rounding to integers, so the two runs can be compared closely.
  sonvexa::test::writeWav(file, 16000, 1, sonvexa::test::WavSample::Float32, tones(turns, 3.4));
  EXPECT_FALSE(LSEENDDiarizer().processComplete(file, std::nullopt, true, {}));

  auto d = diarizer();
  auto fromSamples = d->processComplete(tones(turns, 3.4), std::nullopt, std::nullopt, true, {});
  ASSERT_TRUE(fromSamples);
  // Copied before the file run, because both runs return the diarizer's own timeline and the
  // second one refills it.
  const auto expected = (*fromSamples)->finalizedPredictions();
  std::int64_t chunks = 0;
  auto fromFile =
      d->processComplete(file, std::nullopt, true, [&](std::int64_t, std::int64_t, std::int64_t c) { chunks = c; });
  ASSERT_TRUE(fromFile) << fromFile.error().message;
  EXPECT_EQ(fromFile->get(), d->timeline().get());
  expectTurns(**fromFile, turns);
  const auto got = (*fromFile)->finalizedPredictions();
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], expected[i], 1e-4) << i;
  EXPECT_GT(chunks, 0);
  EXPECT_FALSE(d->processComplete(dir.path() / "missing.wav", std::nullopt, true, {}));
}

TEST_F(LSEENDDiarizerTest, FirstChunkLosesItsWarmupAndProgressCountsChunks) {
  auto d = diarizer();
  // The first model chunk needs a second audio chunk for its mel right context.
  auto u = d->process(std::vector<float>(2 * kChunkSamples + 96, 0.0f), std::nullopt);
  ASSERT_TRUE(u);
  ASSERT_TRUE(*u);
  // The first model chunk has 4 output frames, of which the warm-up frame is dropped. The second
  // audio chunk serves as its context.
  EXPECT_EQ((*u)->chunkResult.finalizedFrameCount, 3);
  auto v = d->process(std::vector<float>(kChunkSamples, 0.0f), std::nullopt);
  ASSERT_TRUE(v && *v);
  EXPECT_EQ((*v)->chunkResult.finalizedFrameCount, 4);

  std::vector<std::array<std::int64_t, 3>> calls;
  // Without a final flush, four audio chunks give 2 + 32 = 34 mel frames. With 3 kept as context,
  // only three model chunks of 8 fit, hence totals of 3 × 1280.
  auto t = d->processComplete(std::vector<float>(4 * kChunkSamples + 96, 0.0f), std::nullopt, std::nullopt, false,
                              [&](std::int64_t a, std::int64_t b, std::int64_t c) {
                                calls.push_back({a, b, c});
                              });
  ASSERT_TRUE(t);
  // Each call reports the samples done, the samples in total and the number of chunks so far.
  const std::vector<std::array<std::int64_t, 3>> want = {{kChunkSamples, 3 * kChunkSamples, 1},
                                                         {2 * kChunkSamples, 3 * kChunkSamples, 2},
                                                         {3 * kChunkSamples, 3 * kChunkSamples, 3}};
  EXPECT_EQ(calls, want);
  // Three chunks of four frames less one warm-up frame: the run started a new stream, although
  // this diarizer had processed audio before.
  EXPECT_EQ((*t)->numFinalizedFrames(), 3 * 4 - 1);
}

TEST_F(LSEENDDiarizerTest, EnrolmentNamesTheSlotThatClaimsTheSample) {
  auto d = diarizer();
  // The sample plays the tone of slot 1, so the name must go there and not to the first free slot.
  auto bo = d->enrollSpeaker(tones({{1, 0, 1.0}}, 1.0), std::nullopt, "Bo", false);
  ASSERT_TRUE(bo) << bo.error().message;
  ASSERT_TRUE(*bo);
  EXPECT_EQ((*bo)->index, 1);
  EXPECT_EQ((*bo)->name, "Bo");
  // The enrolment audio is not part of the recording: the frame count is still 0 when it is done.
  EXPECT_EQ(d->numFramesProcessed(), 0);

  auto al = d->enrollSpeaker(tones({{0, 0, 1.0}}, 1.0), std::nullopt, "Al", false);
  ASSERT_TRUE(al && *al);
  EXPECT_EQ((*al)->index, 0);

  // A name when every scored slot is named already, without overwriting: refused, and the
  // timeline and stream are as before.
  const auto before = d->timeline()->takeSnapshot();
  auto refused = d->enrollSpeaker(tones({{1, 0, 1.0}}, 1.0), std::nullopt, "Cy", false);
  // A refusal is a successful call with a null speaker, so callers have to check both.
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  EXPECT_EQ(d->timeline()->speakers().size(), 2u);
  EXPECT_EQ(d->timeline()->speakers().at(1)->name, "Bo");
  // With overwriting the slot takes the new name.
  auto cy = d->enrollSpeaker(tones({{1, 0, 1.0}}, 1.0), std::nullopt, "Cy", true);
  ASSERT_TRUE(cy && *cy);
  EXPECT_EQ((*cy)->index, 1);
  EXPECT_EQ(d->timeline()->speakers().at(1)->name, "Cy");

  // A fresh run keeps the enrolled speaker by default.
  auto t = d->processComplete(tones({{1, 0.2, 0.8}}, 1.0), std::nullopt, std::nullopt, true, {});
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)->speakers().at(1)->name, "Cy");
  // Counts the one turn of this run; the speech heard during enrolment leaves no segment.
  EXPECT_EQ((*t)->speakers().at(1)->finalizedSegmentCount(), 1u);
  // After a run with segments, a new run drops all speakers unless told to keep them.
  auto t2 = d->processComplete(tones({{0, 0.2, 0.8}}, 1.0), std::nullopt, std::nullopt, true, {});
  ASSERT_TRUE(t2);
  for (const auto& [slot, speaker] : (*t2)->speakers()) EXPECT_FALSE(speaker->name) << slot;

  d->cleanup();
  EXPECT_FALSE(d->isAvailable());
  // The slot count comes from the model, so there is none after cleanup.
  EXPECT_FALSE(d->numSpeakers());
}

}  // namespace
}  // namespace sonvexa::diarizer
