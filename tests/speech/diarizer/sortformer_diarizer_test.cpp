/*
 * Drives the streaming diarizer with a synthetic four-voice meeting and compares what comes out
 * with the turns that went in. The same audio is fed in uneven pieces, as one buffer, at half the
 * rate and from a WAV file, and all routes must yield the same turns. Model state and timeline
 * live in the diarizer and outlast a call, so several tests check what reset, cancellation,
 * enrolment, finalizing and cleanup leave behind. The last tests cover the model wrapper: output
 * names, embedded metadata and the choice of compute units.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <stop_token>

#include "diarizer_test_models.h"
#include "speech/diarizer/sortformer_diarizer.h"
#include "speech/foundation/audio_fixtures.h"
#include "support/temp_dir.h"

namespace sonvexa::diarizer {
namespace {

// The position in this list is the speaker slot the model reports, which is why an enrolment with
// tone 2 must come back as index 2.
const std::vector<double> kTones = {300, 700, 1500, 3000};

struct Turn {
  int slot;
  double start, end;
};

std::vector<float> meeting(const std::vector<Turn>& turns, double seconds) {
  std::vector<float> out(static_cast<std::size_t>(seconds * 16000), 0.0f);
  for (const Turn& t : turns)
    for (auto i = static_cast<std::size_t>(t.start * 16000);
         i < static_cast<std::size_t>(t.end * 16000) && i < out.size(); ++i) {
      // Distance in seconds to the nearer end of the turn. Over the first and last 20 ms a raised
      // cosine fades the tone: 0 at the edge, 0.5 at 10 ms, 1 from 20 ms on. A hard start or stop
      // would spread energy over other frequencies and could wake other slots.
      const double edge = std::min(i / 16000.0 - t.start, t.end - i / 16000.0);
      const double ramp = edge < 0.02 ? 0.5 - 0.5 * std::cos(M_PI * edge / 0.02) : 1.0;
      out[i] +=
          static_cast<float>(0.2 * ramp * std::sin(2 * M_PI * kTones[static_cast<std::size_t>(t.slot)] * i / 16000.0));
    }
  return out;
}

// Slots 2 and 3 overlap from 8 to 9 s; the other turns are half a second apart.
const std::vector<Turn> kTurns = {{0, 0.5, 3.0}, {1, 3.5, 6.0}, {2, 6.5, 9.0}, {3, 8.0, 11.0}};

// A failed ASSERT leaves this helper but not the calling test, which goes on with its next line.
// Slots absent from the list are not looked at.
void expectTurns(const DiarizerTimeline& t, const std::vector<Turn>& turns) {
  const auto speakers = t.speakers();
  for (const Turn& turn : turns) {
    SCOPED_TRACE(turn.slot);
    ASSERT_TRUE(speakers.contains(turn.slot));
    const auto segs = speakers.at(turn.slot)->finalizedSegments();
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_NEAR(segs[0].startTime(), turn.start, 0.2);
    EXPECT_NEAR(segs[0].endTime(), turn.end, 0.2);
  }
}

class SortformerDiarizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = dir.path() / "Sortformer_v2.1.mlmodelc";
    testing::writeStreamingSortformerTestModel(bundle, kTones);
  }
  // A function that returns a value cannot use ASSERT, so a failed load is recorded and the
  // diarizer is still returned.
  std::unique_ptr<SortformerDiarizer> loaded() {
    auto d = std::make_unique<SortformerDiarizer>();
    auto r = d->initialize(bundle, ComputeUnits::CpuOnly);
    EXPECT_TRUE(r) << (r ? "" : r.error().message + " " + r.error().detail);
    return d;
  }
  dorvu::test::TempDir dir;
  std::filesystem::path bundle;
};

TEST_F(SortformerDiarizerTest, StreamingAndWholeBufferAgree) {
  auto d = loaded();
  EXPECT_EQ(d->targetSampleRate(), 16000);
  // This is 1 / 0.08 with 0.08 held as a float and then widened to double. The tolerance is tight
  // enough to reject a plain 12.5.
  EXPECT_NEAR(*d->modelFrameHz(), 12.50000027939678, 1e-12);
  const auto audio = meeting(kTurns, 12);
  // Pieces of uneven length, down to a few samples: features do not depend on the cut.
  for (std::size_t at = 0, piece = 7; at < audio.size(); at += piece, piece = piece * 3 % 4001 + 5)
    ASSERT_TRUE(
        d->process(std::span<const float>(audio).subspan(at, std::min(piece, audio.size() - at)), std::nullopt));
  // Ending the session settles the frames that were still waiting for look-ahead. Without it the
  // streamed predictions would be shorter than those of the whole-buffer run below.
  auto last = d->finalizeSession();
  ASSERT_TRUE(last) << last.error().message;
  expectTurns(*d->timeline(), kTurns);
  const auto streamed = d->timeline()->finalizedPredictions();
  // Predictions hold four values per frame, one for each slot.
  EXPECT_EQ(d->numFramesProcessed(), static_cast<std::int64_t>(streamed.size() / 4));

  // The diarizer has just finished a session, and the equal sizes below show that the whole-buffer
  // run starts afresh and does not append to it.
  auto whole = d->processComplete(audio, std::nullopt, std::nullopt, true, {});
  ASSERT_TRUE(whole);
  const auto joined = (*whole)->finalizedPredictions();
  ASSERT_EQ(joined.size(), streamed.size());
  for (std::size_t i = 0; i < joined.size(); ++i) ASSERT_NEAR(joined[i], streamed[i], 1e-4) << i;

  // The same meeting at 8 kHz through the resampler.
  std::vector<float> low(audio.size() / 2);
  // Dropping every second sample needs no low-pass filter here, because the highest tone is 3000
  // Hz and 8 kHz audio carries up to 4000 Hz.
  for (std::size_t i = 0; i < low.size(); ++i) low[i] = audio[2 * i];
  auto resampled = d->processComplete(low, 8000.0, false, true, {});
  ASSERT_TRUE(resampled);
  expectTurns(**resampled, kTurns);
}

// A stop between two chunks ends the work before the next one, whole buffer and stream alike.
TEST_F(SortformerDiarizerTest, StoppedTaskRunsNoFurtherChunk) {
  auto d = loaded();
  std::stop_source task;
  // The token stays with the diarizer until it is replaced.
  d->setStopToken(task.get_token());
  const auto audio = meeting(kTurns, 12);
  std::int64_t chunksSeen = 0;
  auto whole =
      d->processComplete(audio, std::nullopt, std::nullopt, true, [&](std::int64_t, std::int64_t, std::int64_t chunks) {
        // The stop is requested from inside the progress callback, after the first chunk. If
        // another chunk ran, the callback would be entered again and raise this count above 1.
        chunksSeen = chunks;
        task.request_stop();
      });
  ASSERT_FALSE(whole);
  EXPECT_TRUE(whole.error().is(SortformerError::cancelled));
  EXPECT_EQ(chunksSeen, 1);

  // reset does not clear the stop token: the stream that follows is cancelled before its first
  // chunk, so speaker cache and FIFO both stay empty.
  d->reset();
  d->addAudio(std::span<const float>(audio));
  auto streamed = d->process();
  ASSERT_FALSE(streamed);
  EXPECT_TRUE(streamed.error().is(SortformerError::cancelled));
  EXPECT_EQ(d->state().spkcacheLength + d->state().fifoLength, 0);

  // A task that was never stopped runs every chunk.
  d->setStopToken({});
  // A stop source cannot take back its request, so the default token set above, which never
  // reports a stop, is what lets this run through.
  auto again = d->processComplete(audio, std::nullopt, std::nullopt, true, {});
  ASSERT_TRUE(again);
  expectTurns(**again, kTurns);
}

// A recording file is read at the model rate before anything changes: it diarises like the
// same samples, and one that cannot be read leaves the last timeline as it was.
TEST_F(SortformerDiarizerTest, WholeFileDiarisesLikeItsSamplesAndAnUnreadableOneChangesNothing) {
  auto d = loaded();
  const auto audio = meeting(kTurns, 12);
  auto fromSamples = d->processComplete(audio, std::nullopt, std::nullopt, true, {});
  ASSERT_TRUE(fromSamples);
  // Copied out by value, since the file run below works on the same diarizer.
  const auto expected = (*fromSamples)->finalizedPredictions();
  const auto file = dir.path() / "meeting.wav";
  // Written as 32-bit float at the model's own rate, so neither rounding to integers nor
  // resampling separates the two runs.
  sonvexa::test::writeWav(file, 16000, 1, sonvexa::test::WavSample::Float32, audio);
  auto fromFile = d->processComplete(file, std::nullopt, true, {});
  ASSERT_TRUE(fromFile) << fromFile.error().message;
  // The caller receives the diarizer's own timeline object, not a copy.
  EXPECT_EQ(fromFile->get(), d->timeline().get());
  const auto got = (*fromFile)->finalizedPredictions();
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], expected[i], 1e-4) << i;
  expectTurns(**fromFile, kTurns);

  EXPECT_FALSE(d->processComplete(dir.path() / "missing.wav", std::nullopt, true, {}));
  // Compared for exact equality, unlike the runs above: after an unreadable file nothing may have
  // been recomputed.
  EXPECT_EQ(d->timeline()->finalizedPredictions(), got);
  expectTurns(*d->timeline(), kTurns);
}

TEST_F(SortformerDiarizerTest, FirstChunkWaitsForItsLookAhead) {
  auto d = loaded();
  // The first chunk needs 16680 samples, so with 16679 the call succeeds but carries no result.
  // The single sample added next completes the chunk.
  auto none = d->process(std::vector<float>(16679, 0.0f), std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto first = d->process(std::vector<float>(1, 0.0f), std::nullopt);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->chunkResult.startFrame, 0);
  // Six frames are final, and the seven look-ahead frames are given as tentative. Together they
  // are 13 frames of 8 mel frames each, 104 in all.
  EXPECT_EQ((*first)->chunkResult.finalizedFrameCount, 6);
  EXPECT_EQ((*first)->chunkResult.tentativeFrameCount, 7);
  auto again = d->process();
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  // A further chunk takes 48 mel frames of 160 samples, 7680 samples, and moves the start on by 48
  // / 8 = 6 frames.
  auto second = d->process(std::vector<float>(48 * 160, 0.0f), std::nullopt);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->chunkResult.startFrame, 6);

  ASSERT_TRUE(d->finalizeSession());
  const auto frames = d->numFramesProcessed();
  d->addAudio(std::vector<float>(32000, 0.1f));  // dropped: the input is closed
  auto after = d->process();
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
  EXPECT_EQ(d->numFramesProcessed(), frames);
  // Finalizing again is harmless: it succeeds with no result. After this, reset is what opens the
  // input again and sets the frame count back to zero.
  auto twice = d->finalizeSession();
  ASSERT_TRUE(twice);
  EXPECT_FALSE(*twice);
  d->reset();
  EXPECT_EQ(d->numFramesProcessed(), 0);
  ASSERT_TRUE(d->process(std::vector<float>(16680, 0.0f), std::nullopt));
  EXPECT_EQ(d->numFramesProcessed(), 6);
}

TEST_F(SortformerDiarizerTest, UninitialisedEmptyAndCleanedUp) {
  SortformerDiarizer d;
  // Audio may be added before a model is loaded; the missing model is reported by process.
  d.addAudio(std::vector<float>(100, 0.0f));
  auto r = d.process();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(SortformerError::notInitialized));
  EXPECT_FALSE(d.processComplete(std::vector<float>(100), std::nullopt, std::nullopt, true, {}));

  auto e = loaded();
  auto empty = e->finalizeSession();
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);
  // 8000 samples do not fill a first chunk, so the run succeeds with zero frames and no error.
  auto shortRun = e->processComplete(std::vector<float>(8000, 0.0f), std::nullopt, std::nullopt, true, {});
  ASSERT_TRUE(shortRun);
  EXPECT_EQ(e->numFramesProcessed(), 0);
  EXPECT_EQ((*shortRun)->numFrames(), 0);
  e->cleanup();
  EXPECT_FALSE(e->isAvailable());
  EXPECT_TRUE(e->state().meanSilenceEmbedding.empty());
  EXPECT_FALSE(e->process());
}

TEST_F(SortformerDiarizerTest, EnrolledSpeakerKeepsItsNameThroughTheSession) {
  auto d = loaded();
  // A refused enrolment is a success without a speaker, so both layers have to be checked: the
  // outer one for errors, the inner one for the speaker.
  auto nothing = d->enrollSpeaker({}, std::nullopt, "Cy", false);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  // One sample short of the first chunk with its look-ahead.
  const auto sample = meeting({{2, 0.0, 16367.0 / 16000}}, 16367.0 / 16000);
  // The length passes through a division and a multiplication and is then truncated, which could
  // lose a sample. The test means nothing unless it is exactly one short.
  ASSERT_EQ(sample.size(), 16367u);
  auto refused = d->enrollSpeaker(sample, std::nullopt, "Cy", false);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);

  auto cy = d->enrollSpeaker(meeting({{2, 0.0, 2.0}}, 2.0), std::nullopt, "Cy", false);
  ASSERT_TRUE(cy) << cy.error().message;
  ASSERT_TRUE(*cy);
  EXPECT_EQ((*cy)->index, 2);
  // Enrolment warms the model's FIFO and cache with the voice but leaves no frames in the
  // timeline, so the meeting that follows still starts at frame 0.
  EXPECT_EQ(d->numFramesProcessed(), 0);
  EXPECT_TRUE(d->timeline()->finalizedPredictions().empty());
  EXPECT_GT(d->state().fifoLength + d->state().spkcacheLength, 0);

  // Enrolling the same voice under another name without overwriting is refused.
  auto other = d->enrollSpeaker(meeting({{2, 0.0, 2.0}}, 2.0), std::nullopt, "Di", false);
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);
  EXPECT_EQ(d->timeline()->speakers().at(2)->name, "Cy");

  // A whole run right after the enrolment keeps the named speaker.
  auto t = d->processComplete(meeting(kTurns, 12), std::nullopt, std::nullopt, true, {});
  ASSERT_TRUE(t);
  expectTurns(**t, kTurns);
  EXPECT_EQ((*t)->speakers().at(2)->name, "Cy");
}

TEST_F(SortformerDiarizerTest, ModelOutputsUnderEitherNameAndEmbeddedGeometry) {
  const auto outNames = dir.path() / "out.mlmodelc";
  // The bundle differs from the defaults in two ways: its outputs carry the "_out" suffix and its
  // metadata gives a chunk length of 7, where the default configuration has 6.
  testing::writeStreamingSortformerTestModel(outNames, kTones, "_out",
                                             {{"chunk_len", "+7"},
                                              {"chunk_left_context", "1"},
                                              {"chunk_right_context", "7"},
                                              {"fifo_len", "40"},
                                              {"spkcache_len", "188"}});
  auto models = SortformerModels::load(SortformerConfig::defaults(), outNames, ComputeUnits::CpuOnly);
  ASSERT_TRUE(models);
  auto embedded = models->embeddedConfig();
  ASSERT_TRUE(embedded);
  EXPECT_EQ(embedded->chunkLen, 7);
  // A chunk shorter than the buffer is padded with zeros: its frames read as silence, the rest
  // as a zero log-mel level, far above silence.
  std::vector<float> chunk(104 * 128, -16.0f);
  // 104 mel frames are 13 output frames, while the model buffer holds 112, or 14. Frame 12 is
  // therefore the last real one and reads as silence, frame 13 is padding and reads as active, and
  // the embeddings still cover all 14.
  auto out = models->runMainModel(chunk, 104, {}, 0, {}, 0);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->chunkLength, 13);
  EXPECT_LT(out->predictions[12 * 4], 0.01f);
  EXPECT_GT(out->predictions[13 * 4], 0.99f);
  EXPECT_EQ(out->chunkEmbeddings.size(), 14u * 512u);

  // A mismatched geometry is only logged; the models still serve.
  SortformerDiarizer d;
  d.initialize(*models);
  EXPECT_TRUE(d.isAvailable());

  struct Text {
    const char* text;
    std::optional<int> want;
  };
  // The whole text must be a number: one leading sign is fine, but spaces, fractions, a lone sign
  // and values beyond int give no result.
  for (const Text& t :
       {Text{"6", 6}, Text{"+6", 6}, Text{"-1", -1}, Text{" 6", std::nullopt}, Text{"6.0", std::nullopt},
        Text{"", std::nullopt}, Text{"+", std::nullopt}, Text{"99999999999", std::nullopt}})
    EXPECT_EQ(parseMetadataInteger(t.text), t.want) << t.text;
}

TEST(SortformerComputeUnitsTest, DefaultConfigurationFollowsTheCiVariable) {
  const char* old = std::getenv("CI");
  // Copied into a string at once, because the pointer from getenv may not survive the setenv and
  // unsetenv calls below.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  struct Case {
    const char* ci;  // null: no such variable
    ComputeUnits units;
  };
  // Being set is what counts: an empty CI variable selects the same units as "true".
  for (const Case& c : {Case{nullptr, ComputeUnits::All}, Case{"", ComputeUnits::CpuAndAccelerator},
                        Case{"true", ComputeUnits::CpuAndAccelerator}}) {
    if (c.ci) {
      ::setenv("CI", c.ci, 1);
    } else {
      ::unsetenv("CI");
    }
    const ModelConfiguration mc = SortformerModels::defaultConfiguration();
    EXPECT_EQ(mc.computeUnits, c.units) << (c.ci ? c.ci : "unset");
    EXPECT_TRUE(mc.allowLowPrecisionAccumulationOnGpu);
  }
  // The environment belongs to the whole process, so the earlier value is put back for tests that
  // run later. The checks above use EXPECT so that a failure still reaches this point.
  if (saved) {
    ::setenv("CI", saved->c_str(), 1);
  } else {
    ::unsetenv("CI");
  }
}

TEST(SortformerComputeUnitsTest, LargeFp16HeadsStayOnTheCpuOnSmallMachines) {
  using V = SortformerConfig::Variant;
  const std::uint64_t gib = std::uint64_t{1} << 30;
  struct Case {
    V variant;
    SortformerConfig::Precision precision;
    std::uint64_t memory;
    ComputeUnits want;
  };
  // 7.9 GiB falls below the limit and exactly 8 GiB does not. Palettized weights or a smaller
  // variant keep all units even with 2 GiB.
  for (const Case& c :
       {Case{V::highContextV2_1, SortformerConfig::Precision::fp16, gib * 79 / 10, ComputeUnits::CpuOnly},
        Case{V::highContextV2_1, SortformerConfig::Precision::fp16, gib * 8, ComputeUnits::All},
        Case{V::highContextV2, SortformerConfig::Precision::palettized, gib * 2, ComputeUnits::All},
        Case{V::fastV2_1, SortformerConfig::Precision::fp16, gib * 2, ComputeUnits::All}}) {
    SortformerConfig config = SortformerConfig::preset(c.variant);
    config.precision = c.precision;
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(config, c.memory), c.want);
  }
  SortformerConfig handMade = SortformerConfig::defaults();
  // Without a variant there is no published model to pick, so loading is refused.
  handMade.modelVariant.reset();
  auto r = SortformerModels::loadFromHuggingFace(handMade, std::filesystem::temp_directory_path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Failed to load Sortformer model: Unsupported Sortformer configuration");
}

}  // namespace
}  // namespace sonvexa::diarizer
