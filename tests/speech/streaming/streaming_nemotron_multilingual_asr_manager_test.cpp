/*
 * Runs the multilingual Nemotron recogniser on tiny model folders written to disk, one layout for
 * each way of arranging the decoder networks. The common script is simple: loud sound gives the
 * word "▁hi" (id 5), the first quiet frame after it a full stop (id 4), so expected texts and
 * times can be worked out from the audio. stepLog tells which arrangement served the decode steps,
 * and the tests use it to see what a load really left in place. Further tests cover shared models,
 * the level gate, speculative windows, the stream clock, language prompts and vocabulary bias.
 * Most follow one order: write the folder, set the switches, load, process, finish.
 */
#include "speech/streaming/streaming_nemotron_multilingual_asr_manager.h"

#include <gtest/gtest.h>

#include <fstream>

#include "log_capture.h"
#include "multilingual_test_models.h"
#include "speech/streaming/punctuation_commit_layer.h"
#include "streaming_test_audio.h"
#include "support/temp_dir.h"

namespace sonvexa::streaming {
namespace {

using testing::TinyArrangement;
using Manager = StreamingNemotronMultilingualAsrManager;
namespace fs = std::filesystem;

// Two output frames of 80 ms each. The expected times in the tests below are frame numbers times
// 0.08.
constexpr std::size_t kChunk = 2560;  // 160 ms

// Default switches with the blank rescue off. A test that needs another switch changes its own
// copy.
NemotronMultilingualSwitches quietSwitches() {
  NemotronMultilingualSwitches s;
  s.blankRescueEnabled = false;
  return s;
}

std::vector<std::int64_t> ids(const std::vector<asr::TokenTiming>& timings) {
  std::vector<std::int64_t> out;
  for (const auto& t : timings) out.push_back(t.tokenId);
  return out;
}

// Runs of blanks as one, none at the ends: the commit layer joins its commits with blanks.
std::string squeezed(const std::string& text) {
  std::string out;
  // Drops a blank at the start or after another blank, and the loop below cuts the trailing ones:
  // "  hi.  hi. " becomes "hi. hi.".
  for (char ch : text)
    if (ch != ' ' || (!out.empty() && out.back() != ' ')) out.push_back(ch);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::vector<double> starts(const std::vector<asr::TokenTiming>& timings) {
  std::vector<double> out;
  for (const auto& t : timings) out.push_back(t.startTime);
  return out;
}

// One decoder arrangement with the label stepLog must show for it and the batch size the
// recogniser must report after loading.
struct ArrangementCase {
  const char* name;
  TinyArrangement arrangement;
  const char* step;  // what served the steps
  // Without a batched joint the recogniser still reports 8, the value it has before loading, so
  // only BatchedK4 shows that the size comes from the folder.
  std::int64_t k;
};

const ArrangementCase kArrangements[] = {
    {"B1", TinyArrangement::B1, "B1", 8},
    {"B2", TinyArrangement::B2, "B2", 8},
    {"B3B1", TinyArrangement::B3B1, "B3+B1", 8},
    {"Bare", TinyArrangement::Bare, "bare", 8},
    {"BatchedK4", TinyArrangement::BatchedK4, "spec", 4},
    {"BatchedK8", TinyArrangement::BatchedK8, "spec", 8},
};

// Runs each test below once for every row of kArrangements.
class ArrangementTest : public ::testing::TestWithParam<ArrangementCase> {};

// Two noise bursts in silence: each gives the word on its first loud frame and a full stop on
// the first quiet frame after it.
TEST_P(ArrangementTest, BurstsDecodeToPinnedTokensAndTimes) {
  dorvu::test::TempDir dir;
  testing::writeTinyVariant(dir / "v", GetParam().arrangement);
  Manager m;
  m.setSwitches(quietSwitches());
  auto loaded = m.loadModels(dir / "v");
  ASSERT_TRUE(loaded) << loaded.error().message << " " << loaded.error().detail;
  EXPECT_EQ(m.jointNoEncProjBatchedK(), GetParam().k);
  // 2 + 4 + 3 chunks make 23040 samples, or 18 frames.
  std::vector<float> audio(2 * kChunk, 0.0f);             // frames 0-3 quiet
  auto a = testing::burst(kChunk, 3 * kChunk);            // frames 4-5 loud, 6-11 quiet
  auto b = testing::burst(2 * kChunk, kChunk, 0.3f, 99);  // 12-15 loud, 16-17 quiet
  audio.insert(audio.end(), a.begin(), a.end());
  audio.insert(audio.end(), b.begin(), b.end());
  std::vector<std::string> partials;
  m.setPartialTranscriptCallback([&](const std::string& t) { partials.push_back(t); });
  // Fed in uneven pieces so that chunks are cut across calls.
  for (std::size_t at = 0; at < audio.size(); at += 1000) {
    auto r =
        m.process(std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(at),
                                     audio.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1000, audio.size()))));
    // 1000 does not divide 2560, so chunk borders fall inside the pieces and the recogniser has to
    // carry the rest over.
    ASSERT_TRUE(r) << r.error().message;
  }
  auto [text, timings] = m.finishWithTokenTimings();
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "hi. hi.");
  EXPECT_EQ(ids(timings), (std::vector<std::int64_t>{5, 4, 5, 4}));
  ASSERT_EQ(timings.size(), 4u);
  // Frames 4, 6, 12 and 16 times 0.08: the first loud frame of each burst and the first quiet one
  // after it. Further loud frames add no token.
  const std::vector<double> expected{0.32, 0.48, 0.96, 1.28};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(timings[i].startTime, expected[i], 1e-9);
    EXPECT_NEAR(timings[i].endTime, expected[i] + 0.08, 1e-9);
  }
  EXPECT_EQ(timings[0].token, "▁hi");
  // The four tokens fall into different chunks, so the transcript grows four times by one token.
  EXPECT_EQ(partials, (std::vector<std::string>{"hi", "hi.", "hi. hi", "hi. hi."}));
  const auto steps = m.stepLog();
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front(), GetParam().step);
  // Steps that start with "drain" may stand between the others; any other label would mean that a
  // second arrangement took part.
  for (const auto& s : steps) EXPECT_TRUE(s == GetParam().step || s.rfind("drain", 0) == 0) << s;
  // Four tokens, and the 9 chunks that 23040 samples make.
  EXPECT_EQ(m.lastDecodeStats(), (Manager::DecodeStats{4, std::nullopt, 9}));
}

// An espeak-ng recording through the whole road: resampled from 22.05 kHz, chunked, encoded
// with the next chunk prefetched, decoded by the arrangement, then committed. Every
// arrangement must agree token for token with the bare models.
TEST_P(ArrangementTest, SpokenRecordingStreamsAndCommitsLikeTheBareModels) {
  dorvu::test::TempDir dir;
  const auto speech = testing::speak("Hello there. How are you today?", dir.path());
  if (speech.samples.empty()) GTEST_SKIP() << "espeak-ng is not installed";
  // Decodes the recording with one arrangement in a folder of its own and returns the text, the
  // timings and what the commit layer committed. Recogniser and layer are new for each run, so
  // nothing carries over.
  auto run = [&](TinyArrangement arrangement, const fs::path& folder) {
    testing::writeTinyVariant(folder, arrangement);
    Manager m;
    m.setSwitches(quietSwitches());
    EXPECT_TRUE(m.loadModels(folder));
    // The layer takes the text after what it committed; each full stop commits a sentence.
    PunctuationCommitLayer layer(60.0);
    // Offset in the transcript of the first character the layer has not committed yet. The
    // callback passes the whole transcript, while the layer must not see a committed sentence
    // again.
    std::size_t fed = 0;
    auto feed = [&](const std::string& t) {
      // The minimum keeps substr within the text if a transcript is shorter than the offset.
      const std::string tail = t.substr(std::min(fed, t.size()));
      layer.processPartialText(tail);
      // Moves the offset behind the last full stop and the blanks after it. For the tail "hi. hi"
      // the stop is at 2 and the offset grows by 4; for "hi." nothing follows and it grows by the
      // full length, 3.
      if (auto stop = tail.rfind('.'); stop != std::string::npos)
        fed += tail.find_first_not_of(' ', stop + 1) == std::string::npos ? tail.size()
                                                                          : tail.find_first_not_of(' ', stop + 1);
    };
    m.setPartialTranscriptCallback(feed);
    // 2205 samples are 100 ms at 22.05 kHz, shorter than a 160 ms chunk.
    for (const auto& b : testing::buffers(speech.samples, 2205, AudioFormat::monoFloat(speech.sampleRate))) {
      auto r = m.process(b);
      EXPECT_TRUE(r) << r.error().message;
    }
    auto [text, timings] = m.finishWithTokenTimings();
    EXPECT_TRUE(text);
    // Also offers the final transcript, so text that came without a partial result reaches the
    // layer.
    feed(text.value_or(""));
    return std::tuple{text.value_or("?"), timings, layer.processEOU().committedText};
  };
  // The bare run sets the reference. For the Bare row itself this compares two runs of the same
  // arrangement.
  const auto [reference, referenceTimings, referenceCommit] = run(TinyArrangement::Bare, dir / "bare");
  const auto [text, timings, committed] = run(GetParam().arrangement, dir / "v");
  ASSERT_FALSE(referenceTimings.empty());
  EXPECT_EQ(text, reference);
  EXPECT_EQ(ids(timings), ids(referenceTimings));
  // Exact equality of doubles is meant: equal frame numbers have to give equal times.
  EXPECT_EQ(starts(timings), starts(referenceTimings));
  EXPECT_EQ(squeezed(committed), text);
  // The word and the full stop take turns, the first word within the spoken second; the commit
  // layer committed every full stop as it came.
  for (std::size_t i = 0; i < timings.size(); ++i) EXPECT_EQ(timings[i].tokenId, i % 2 ? 4 : 5);
  EXPECT_GE(timings.size(), 4u);
  EXPECT_LT(timings.front().startTime, 1.0);
}

// Test names may hold only letters, digits and underscores, which is why the rows have a name,
// "B3B1", apart from the step label "B3+B1".
INSTANTIATE_TEST_SUITE_P(Arrangements, ArrangementTest, ::testing::ValuesIn(kArrangements),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MultilingualLoadingTest, ANewRecogniserHoldsDefaultsAndDecodesNothing) {
  Manager m;
  EXPECT_EQ(m.config(), NemotronMultilingualStreamingConfig{});
  EXPECT_EQ(m.mlConfiguration().computeUnits, ComputeUnits::CpuAndAccelerator);
  EXPECT_TRUE(m.mlConfiguration().allowLowPrecisionAccumulationOnGpu);
  EXPECT_EQ(m.lastDecodeStats(), Manager::DecodeStats{});
  EXPECT_EQ(m.getPartialTranscript(), "");
  EXPECT_EQ(m.detectedLanguage(), std::nullopt);
  // The built-in prompt id. Loading replaces it with that of the folder, 1 in the tiny variants.
  EXPECT_EQ(m.promptId(), 101);
  EXPECT_EQ(m.jointNoEncProjBatchedK(), 8);
  EXPECT_TRUE(m.reset());  // builds zero state of the built-in shapes, still nothing to decode with
  auto r = m.process(std::vector<float>(17920, 0.0f));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "AsrManager not initialized. Call initialize() first.");
  // The refused call must not count its audio as a chunk.
  EXPECT_EQ(m.counters().chunkCount, 0);
}

TEST(MultilingualLoadingTest, FoldersWithoutMetadataOrEncoderAreRefused) {
  dorvu::test::TempDir dir;
  testing::writeTinyVariant(dir / "v", TinyArrangement::B1);
  Manager m;
  fs::remove(dir / "v" / "metadata.json");
  auto r = m.loadModels(dir / "v");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "ASR processing failed: metadata.json not found at " + (dir / "v" / "metadata.json").string() +
                ". The multilingual variant requires it for prompt_dictionary and lang_tag_token_ids.");

  // Without any decode arrangement the folder loads, and audio is refused afterwards.
  testing::writeTinyVariant(dir / "w", TinyArrangement::B1);
  // The B1 folder has no other step model, so nothing is left that could decode.
  fs::remove_all(dir / "w" / "decoder_joint.mlmodelc");
  {
    asr::testing::LogCapture log;
    r = m.loadModels(dir / "w");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(log.contains("Nemotron multilingual models loaded successfully"));
  }
  // The missing decoder shows up here, not in loadModels: process and finish both answer
  // NotInitialized.
  auto fed = m.process(std::vector<float>(kChunk, 0.0f));
  ASSERT_FALSE(fed);
  EXPECT_TRUE(fed.error().is(asr::AsrError::NotInitialized)) << fed.error().message;
  auto finished = m.finish();
  ASSERT_FALSE(finished);
  EXPECT_TRUE(finished.error().is(asr::AsrError::NotInitialized)) << finished.error().message;

  testing::writeTinyVariant(dir / "x", TinyArrangement::B1);
  fs::remove_all(dir / "x" / "encoder.mlmodelc");
  // A package that is not compiled does not replace the compiled encoder; the error has to name
  // what was found.
  fs::create_directories(dir / "x" / "encoder.mlpackage");
  r = m.loadModels(dir / "x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("encoder.mlpackage"), std::string::npos);
}

// The order of the two loads matters. The argmax model wins over the merged one, so if it were
// left from the first folder, the log would show "B2" instead of "B1".
TEST(MultilingualLoadingTest, SecondLoadKeepsNoStepModelOfTheFirstFolder) {
  dorvu::test::TempDir dir;
  testing::writeTinyVariant(dir / "b2", TinyArrangement::B2);
  testing::writeTinyVariant(dir / "b1", TinyArrangement::B1);
  Manager m;
  m.setSwitches(quietSwitches());
  ASSERT_TRUE(m.loadModels(dir / "b2"));
  ASSERT_TRUE(m.loadModels(dir / "b1"));
  ASSERT_TRUE(m.process(testing::burst(kChunk, 0)));
  // Without this check an empty log would let the loop below pass without testing anything.
  ASSERT_FALSE(m.stepLog().empty());
  for (const auto& s : m.stepLog()) EXPECT_EQ(s, "B1");
}

TEST(MultilingualLoadingTest, FailedLoadKeepsTheModelsItLoadedAndNoneOfTheEarlierFolder) {
  dorvu::test::TempDir dir;
  testing::writeTinyVariant(dir / "b1", TinyArrangement::B1);
  testing::writeTinyVariant(dir / "b2", TinyArrangement::B2);
  // Loading then fails on the tokenizer, after the models of this folder have been taken over.
  fs::remove(dir / "b2" / "tokenizer.json");
  Manager m;
  m.setSwitches(quietSwitches());
  ASSERT_TRUE(m.loadModels(dir / "b1"));
  ASSERT_FALSE(m.loadModels(dir / "b2"));
  // The encoder and the triple-fused model of the failed folder stay; the merged model of the
  // first is gone.
  ASSERT_TRUE(m.process(testing::burst(kChunk, 0)));
  ASSERT_FALSE(m.stepLog().empty());
  // The label belongs to the folder whose load failed, so a caller should not expect the earlier
  // models back after an error.
  for (const auto& s : m.stepLog()) EXPECT_EQ(s, "B2");
}

TEST(MultilingualLoadingTest, ArgmaxModelWinsOverTheOtherFusedModels) {
  dorvu::test::TempDir dir;
  testing::writeTinyVariant(dir / "v", TinyArrangement::B2);
  // Adds two more fused models to a folder that has the argmax one, so three candidates compete.
  testing::tiny::writeFused(dir / "v" / "decoder_joint.mlmodelc", false, false);
  testing::tiny::writeFused(dir / "v" / "decoder_joint_noencproj.mlmodelc", false, true);
  asr::testing::LogCapture log;
  Manager m;
  m.setSwitches(quietSwitches());
  ASSERT_TRUE(m.loadModels(dir / "v"));
  EXPECT_TRUE(log.contains("Loaded decoder_joint_argmax — using triple-fusion inner-loop path"));
  // The losing models are not loaded at all, rather than loaded and ignored.
  EXPECT_FALSE(log.contains("Loaded decoder_joint_noencproj"));
  EXPECT_FALSE(log.contains("Loaded decoder_joint —"));
  EXPECT_TRUE(log.contains("Model warm-up complete"));
  EXPECT_TRUE(log.contains("Nemotron multilingual models loaded successfully (160ms chunks)."));
  ASSERT_TRUE(m.process(testing::burst(kChunk, 0)));
  for (const auto& s : m.stepLog()) EXPECT_EQ(s, "B2");
}

// One set of loaded models serves several recognisers, while the audio, decoder state and
// transcript stay with each of them.
TEST(MultilingualSharedTest, PreloadChecksDecodePathsAndRecognisersShareTheModels) {
  dorvu::test::TempDir dir;
  testing::writeTinyVariant(dir / "spec", TinyArrangement::BatchedK4);
  auto shared = Manager::preloadShared(dir / "spec");
  ASSERT_TRUE(shared) << shared.error().message;
  // The batched joint needs the bare prediction network and the bare joint beside it.
  EXPECT_TRUE(shared->jointNoEncProjBatched && shared->decoder && shared->joint);
  Manager a, b;
  a.setSwitches(quietSwitches());
  b.setSwitches(quietSwitches());
  ASSERT_TRUE(a.loadFromShared(*shared));
  ASSERT_TRUE(b.loadFromShared(*shared));
  EXPECT_EQ(a.jointNoEncProjBatchedK(), 4);
  ASSERT_TRUE(a.process(testing::burst(kChunk, kChunk)));
  // Both streams run on the same models before either is finished. State kept in the models would
  // let the "hi." of a show up in b, which heard only silence.
  ASSERT_TRUE(b.process(std::vector<float>(2 * kChunk, 0.0f)));
  EXPECT_EQ(*a.finish(), "hi.");
  EXPECT_EQ(*b.finish(), "");

  // A batched joint without both bare models, and a folder with no step model, are refused.
  testing::writeTinyVariant(dir / "bad", TinyArrangement::B1);
  // The folder now has a batched joint and a merged model. The merged one alone would be enough to
  // decode, yet the incomplete batched set is refused.
  testing::tiny::writeBatchedJoint(dir / "bad" / "joint_noencproj_batched.mlmodelc", 4);
  auto refused = Manager::preloadShared(dir / "bad");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("Smart-spec asset joint_noencproj_batched present"), std::string::npos);
  fs::remove_all(dir / "bad" / "decoder_joint.mlmodelc");
  // With both gone no step model is left, which is a different error. loadModels accepts such a
  // folder; preloadShared does not.
  fs::remove_all(dir / "bad" / "joint_noencproj_batched.mlmodelc");
  refused = Manager::preloadShared(dir / "bad");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("No decode path in"), std::string::npos);
}

TEST(MultilingualLevelGateTest, QuietChunksAfterTheHangoverAreSkippedOnTheStreamClock) {
  dorvu::test::TempDir dir;
  testing::writeTinyVariant(dir / "v", TinyArrangement::Bare);
  Manager m;
  auto s = quietSwitches();
  // Chunks whose RMS level stays below this value may be skipped.
  s.vadRmsThreshold = 0.01f;
  m.setSwitches(s);
  ASSERT_TRUE(m.loadModels(dir / "v"));
  auto audio = testing::burst(kChunk, 3 * kChunk);  // loud, quiet, quiet, quiet
  auto tail = testing::burst(kChunk, 0, 0.3f, 5);   // loud
  audio.insert(audio.end(), tail.begin(), tail.end());
  ASSERT_TRUE(m.process(audio));
  const auto c = m.counters();
  // Of the three quiet chunks the first is still decoded, which lets the full stop come out; the
  // other two are skipped.
  EXPECT_EQ(c.vadSkipCount, 2);
  EXPECT_EQ(c.chunkCount, 5);
  EXPECT_EQ(m.processedChunks(), 3);
  // Skipped chunks move the clock as well: 5 chunks of 2 frames make 10, although only 3 were
  // processed.
  EXPECT_EQ(m.absoluteFrameBase(), 10);
  auto [text, timings] = m.finishWithTokenTimings();
  // The word at frame 0, the full stop at frame 2 and the second word at frame 8. Without the time
  // of the skipped chunks the last would start at 0.32. No quiet frame follows it, so it gets no
  // full stop.
  EXPECT_EQ(starts(timings), (std::vector<double>{0.0, 0.16, 0.64}));
}

// Counts the windows of the batched joint, each of which checks several frames at once for a token
// other than blank.
TEST(MultilingualSpeculativeTest, WindowsCountAllBlankAndHits) {
  dorvu::test::TempDir dir;
  testing::writeTinyVariant(dir / "v", TinyArrangement::BatchedK4);
  Manager m;
  m.setSwitches(quietSwitches());
  ASSERT_TRUE(m.loadModels(dir / "v"));
  // 4 quiet chunks (one window of two frames each), then a loud one: a hit on its first frame,
  // a drained frame, and a window for the last frame.
  auto audio = std::vector<float>(4 * kChunk, 0.0f);
  auto loud = testing::burst(kChunk, 0);
  audio.insert(audio.end(), loud.begin(), loud.end());
  ASSERT_TRUE(m.process(audio));
  const auto c = m.counters();
  // 4 windows for the quiet chunks and 2 for the loud one. The hit is the first window of the loud
  // chunk; the 4 quiet ones and the last make 5 blank ones.
  EXPECT_EQ(c.specWindowsTotal, 6);
  EXPECT_EQ(c.specWindowsHitNonBlank, 1);
  EXPECT_EQ(c.specWindowsAllBlank, 5);
  // A window is either all blank or a hit, so the two counters have to add up to the total.
  EXPECT_EQ(c.specWindowsTotal, c.specWindowsAllBlank + c.specWindowsHitNonBlank);
}

TEST(MultilingualStreamTest, ResetRestartsTheClockAndFinishPadsThePendingSamples) {
  dorvu::test::TempDir dir;
  testing::writeTinyVariant(dir / "v", TinyArrangement::B1);
  Manager m;
  m.setSwitches(quietSwitches());
  EXPECT_FALSE(m.finish());  // nothing loaded
  ASSERT_TRUE(m.loadModels(dir / "v"));
  // Six silent frames, which put the next sound at frame 6, or 0.48 s.
  ASSERT_TRUE(m.process(std::vector<float>(3 * kChunk, 0.0f)));
  // 1280 samples are one loud frame. The padding adds the quiet frame that brings the full stop,
  // at frame 7 or 0.56 s.
  ASSERT_TRUE(m.process(testing::burst(1280, 0)));  // pending: finish pads it to a chunk
  auto [text, timings] = m.finishWithTokenTimings();
  EXPECT_EQ(*text, "hi.");
  EXPECT_EQ(starts(timings), (std::vector<double>{0.48, 0.56}));
  // finish has handed the timings out and keeps none, so the next stream starts with an empty
  // list.
  EXPECT_TRUE(m.getTokenTimings().empty());
  ASSERT_TRUE(m.reset());
  EXPECT_EQ(m.processedChunks(), 0);
  ASSERT_TRUE(m.process(testing::burst(kChunk, 0)));
  EXPECT_EQ(starts(m.getTokenTimings()), (std::vector<double>{0.0}));
  // Still the figures of the finished stream, word and full stop. Neither reset nor the new chunk,
  // with one token so far, has changed them.
  EXPECT_EQ(m.lastDecodeStats().tokenCount, 2);
  // Cleanup brings back the state before loading, with the same error message.
  m.cleanup();
  auto after = m.process(std::vector<float>(kChunk, 0.0f));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message, "AsrManager not initialized. Call initialize() first.");
}

// Audio appended without processing is decoded whole at the end, not only its first chunk.
TEST(MultilingualStreamTest, FinishDecodesEveryAppendedChunk) {
  dorvu::test::TempDir dir;
  testing::writeTinyVariant(dir / "v", TinyArrangement::B1);
  Manager m;
  m.setSwitches(quietSwitches());
  ASSERT_TRUE(m.loadModels(dir / "v"));
  auto audio = testing::burst(kChunk, 2 * kChunk);
  auto later = testing::burst(1280, 0, 0.3f, 11);
  audio.insert(audio.end(), later.begin(), later.end());  // 3.5 chunks
  // appendAudio only queues, so all 8960 samples are still waiting when finish is called.
  for (auto& b : testing::buffers(audio, 1000)) ASSERT_TRUE(m.appendAudio(b));
  auto [text, timings] = m.finishWithTokenTimings();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "hi. hi.");
  // Frames 0, 2, 6 and 7. The last full stop comes from the padding that fills the half chunk.
  EXPECT_EQ(starts(timings), (std::vector<double>{0.0, 0.16, 0.48, 0.56}));
  // Three whole chunks and the padded half.
  EXPECT_EQ(m.processedChunks(), 4);
}

TEST(MultilingualLanguageTest, PromptIdsAndForcedPrefixSeedTheBareDecoder) {
  dorvu::test::TempDir dir;
  testing::writeTinyVariant(dir / "bare", TinyArrangement::Bare);
  testing::writeTinyVariant(dir / "b1", TinyArrangement::B1);
  asr::testing::LogCapture log;
  Manager m;
  m.setSwitches(quietSwitches());
  ASSERT_TRUE(m.loadModels(dir / "bare"));
  // Prompt id after loading with no language set, the same that "auto" gets below.
  EXPECT_EQ(m.promptId(), 1);
  m.setLanguage("de_CH");
  EXPECT_EQ(m.promptId(), 2);
  EXPECT_TRUE(log.contains("Prompt id set to 2 for language de_CH"));
  // An empty language goes back to the automatic prompt.
  m.setLanguage(std::nullopt);
  EXPECT_TRUE(log.contains("Prompt id set to 1 for language auto"));
  // 2 to the power of 40 does not fit into 32 bits; the id is refused.
  EXPECT_FALSE(m.setPromptId(std::int64_t{1} << 40));
  m.setLanguage("fr");
  // Turning the switch on seeds the decoder at once with the current language. French has no tag
  // token in this folder, so the seed is skipped and no language is detected.
  m.setForcedPrefix(true);
  EXPECT_TRUE(log.contains("Forced prefix: no lang-tag token for fr; skipping seed"));
  EXPECT_EQ(m.detectedLanguage(), std::nullopt);
  // With the switch still on, setting a language is enough to seed again.
  m.setLanguage("en");
  EXPECT_TRUE(log.contains("Forced prefix: seeded decoder with lang-tag token id 1 for en"));
  // Seeding sets the detected language before any audio, but must not leave a token in the
  // timings.
  EXPECT_EQ(m.detectedLanguage(), "en");
  EXPECT_TRUE(m.getTokenTimings().empty());

  // Without the bare prediction network there is nothing to seed.
  Manager fused;
  fused.setSwitches(quietSwitches());
  ASSERT_TRUE(fused.loadModels(dir / "b1"));
  fused.setLanguage("en");
  // The same calls as for the bare folder, but the state stays unseeded and so no language is
  // reported.
  fused.setForcedPrefix(true);
  EXPECT_EQ(fused.detectedLanguage(), std::nullopt);
}

// Trims white space, raises the first letter and adds a closing mark unless one is there. Text of
// white space alone comes back untouched, not trimmed to nothing.
TEST(MultilingualTextTest, TerminalPunctuationCapitalisesAndCloses) {
  struct Case {
    const char* text;
    // Selects the closing mark: the ideographic full stop for Chinese and Japanese in these rows,
    // a plain one otherwise.
    std::optional<std::string> language;
    const char* expected;
  } cases[] = {
      {"  hello there ", std::nullopt, "Hello there."},
      {"what now?", "en", "What now?"},
      {"你好", "zh-Hans", "你好。"},
      {"こんにちは", "ja", "こんにちは。"},
      {"éte", "fr", "Éte."},
      {"ßtraße", "de", "SStraße."},                               // the full upper-case mapping
      {"\u3000\u00A0hello\u2028\u0085", std::nullopt, "Hello."},  // Unicode white space and line breaks
      {"\u2003\u3000", std::nullopt, "\u2003\u3000"},
      {"   ", std::nullopt, "   "},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Manager::addTerminalPunctuation(c.text, c.language), c.expected) << c.text;
  // The word marker "▁" and punctuation do not count as content; letters of any of the tested
  // scripts do.
  EXPECT_TRUE(Manager::hasLexicalContent("▁a"));
  EXPECT_TRUE(Manager::hasLexicalContent("日本"));
  EXPECT_FALSE(Manager::hasLexicalContent("▁,"));
  EXPECT_FALSE(Manager::hasLexicalContent(""));
}

// The bias has to raise token scores, and the argmax model gives only the chosen token. So it
// needs the model that returns logits.
TEST(MultilingualVocabularyTest, ArgmaxOnlyVariantLoadsTheLogitsModelForTheBias) {
  dorvu::test::TempDir dir;
  testing::writeTinyVariant(dir / "v", TinyArrangement::B2);
  asr::testing::LogCapture log;
  Manager m;
  m.setSwitches(quietSwitches());
  ASSERT_TRUE(m.loadModels(dir / "v"));
  m.setCustomVocabulary({vocabulary::CustomVocabularyTerm("New York")});
  // Setting a vocabulary without such a model is not an error: the bias stays off and the log says
  // so.
  EXPECT_FALSE(m.vocabularyBiasActive());
  EXPECT_TRUE(log.contains("Vocabulary biasing is DISABLED"));

  testing::tiny::writeFused(dir / "v" / "decoder_joint.mlmodelc", false, false);
  // The model was written after loading. Setting the vocabulary again looks into the folder once
  // more and loads it without a new loadModels.
  m.setCustomVocabulary({vocabulary::CustomVocabularyTerm("New York")});
  EXPECT_TRUE(m.vocabularyBiasActive());
  EXPECT_TRUE(log.contains("Loaded decoder_joint for custom vocabulary"));
  EXPECT_TRUE(log.contains("Custom vocabulary active: preferring the logits-producing step decoder"));
  ASSERT_TRUE(m.process(std::vector<float>(kChunk, 0.0f)));
  ASSERT_FALSE(m.stepLog().empty());
  // The steps now run on the logits model, although the argmax one would win without a vocabulary.
  EXPECT_EQ(m.stepLog().front(), "B1");

  m.setCustomVocabulary({});
  EXPECT_FALSE(m.vocabularyBiasActive());
}

// On a quiet frame the tiny models score the blank 1 and "▁hi" 0: a boost of 1.5 on "▁hi" (a
// term that begins with it) beats the blank, one of 0.5 does not.
TEST(MultilingualVocabularyTest, BiasFlipsTheChoiceOnlyWhereTheBoostBeatsTheBest) {
  dorvu::test::TempDir dir;
  testing::writeTinyVariant(dir / "v", TinyArrangement::B1);
  // The boost is added to the score 0 of "▁hi" and compared with the blank's 1: 1.5 wins, 0.5 does
  // not.
  for (auto [weight, flips] : {std::pair{1.5f, true}, std::pair{0.5f, false}}) {
    Manager m;
    auto s = quietSwitches();
    // Makes the recogniser write one line to stderr for a changed choice, which the capture below
    // reads.
    s.biasLog = true;
    m.setSwitches(s);
    ASSERT_TRUE(m.loadModels(dir / "v"));
    m.setCustomVocabulary({vocabulary::CustomVocabularyTerm("hi there", weight)});
    ASSERT_TRUE(m.vocabularyBiasActive());
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(m.process(std::vector<float>(kChunk, 0.0f)));
    const std::string flipLog = ::testing::internal::GetCapturedStderr();
    // The line shows the scores before the boost, 1.0 and 0.0. It has to stand at the very start
    // of the output, or be absent for the weak boost.
    EXPECT_EQ(flipLog.rfind("bias-flip: '<blank>'(1.0) -> '▁hi'(0.0)\n", 0) == 0, flips) << flipLog;
    const auto got = ids(m.getTokenTimings());
    if (flips) {
      // Boosted "▁hi", then the model's own "." after it, and so on to the frame's ten tokens.
      ASSERT_EQ(got.size(), 20u);
      // After "▁hi" the model itself prefers the full stop, then the blank again, which the boost
      // beats once more. The two frames each stop at ten tokens, which gives 20.
      EXPECT_EQ((std::vector<std::int64_t>(got.begin(), got.begin() + 3)), (std::vector<std::int64_t>{5, 4, 5}));
    } else {
      // Below the blank's score the boost has no effect, and silence stays silent.
      EXPECT_TRUE(got.empty());
    }
  }
}

}  // namespace
}  // namespace sonvexa::streaming
