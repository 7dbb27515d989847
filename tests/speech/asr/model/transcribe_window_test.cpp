/*
 * Checks how transcribeWindow joins a window to the transcript before it, using synthetic audio in
 * which each token fills a known run of frames. tokenAudio takes pairs of token id and frame
 * count, with id 0 as silence, so the expected timestamps are running sums of the counts.
 * recogniser builds a manager whose vocabulary has a few real words, and expectWindow compares the
 * tokens and frames that survive the seam. Previous frames are global while returned timestamps
 * count from the start of the window.
 */
#include <gtest/gtest.h>

#include "log_capture.h"
#include "parakeet_test_models.h"
#include "speech/asr/asr_manager.h"

namespace sonvexa::asr {
namespace {

using testing::LogCapture;
using testing::makeTestAsrModels;
using testing::TestModelSpec;
using testing::tokenAudio;

// Marks a piece that starts a word; a piece without it, such as "lo", continues the word before.
const std::string M = "\xE2\x96\x81";
// kHello and kHelloAgain get the same text under different ids, and kHel followed by kLo spells
// that word too, so the seam tests can have equal words made of unequal tokens.
constexpr int kI = 11, kHel = 12, kLo = 13, kHello = 14, kWorld = 16, kHelloAgain = 17;
constexpr int kStop = 7883;  // "." in the test vocabulary

AsrManager recogniser(AsrConfig config = {}, TestModelSpec spec = {}) {
  AsrModels m = makeTestAsrModels(spec);
  m.vocabulary[kI] = M + "I";
  m.vocabulary[kHel] = M + "hel";
  m.vocabulary[kLo] = "lo";
  m.vocabulary[kHello] = M + "hello";
  m.vocabulary[kWorld] = M + "world";
  m.vocabulary[kHelloAgain] = M + "hello";
  return AsrManager(config, std::move(m));
}

// Makes a token's piece continue a word.
void unmarked(AsrManager& m, int id) {
  // The model set is copied, changed and loaded again, so the manager picks up the new piece
  // through its normal loading call.
  AsrModels models = *m.models();
  models.vocabulary[id] = "p" + std::to_string(id);
  m.loadModels(std::move(models));
}

TdtDecoderState freshState() { return *TdtDecoderState::make(2); }

// What a window should return; dropped counts the tokens withdrawn from the end of the previous
// transcript, not those removed from the window.
struct Expected {
  std::vector<int> tokens, timestamps;
  int dropped = 0;
};

void expectWindow(const Result<WindowTranscription>& r, const Expected& want) {
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->tokens, want.tokens);
  EXPECT_EQ(r->timestamps, want.timestamps);
  EXPECT_EQ(r->confidences.size(), want.tokens.size());
  EXPECT_EQ(r->droppedPreviousCount, want.dropped);
}

// Window frames: "I" on frame 0 (before the context frame), silence, `word` from frame 7 and
// "world" from frame 20, then silence to 3 s.
std::vector<float> cutWordWindow(int word, int firstToken = kI) {
  // The runs add up to 37 frames, or 47360 samples, and the resize fills the last half frame with
  // silence.
  auto audio = tokenAudio({{firstToken, 2}, {0, 5}, {word, 13}, {kWorld, 10}, {0, 7}});
  audio.resize(48000, 0.0f);
  return audio;
}

TEST(TranscribeWindowTest, WordSeamAgainstThePreviousTranscript) {
  struct Case {
    std::string name;
    std::vector<int> previous, previousFrames;
    int suppressedWord;
    Expected want;
    bool logged;
  };
  // The window starts at global frame 90, so its "hello" on frame 7 is global 97, next to the
  // previous "hel" at 96. In the first case the previous transcript ends in the fragment "hel", so
  // that one token is withdrawn and "hello" kept. In the second it already ends in "hel" "lo", so
  // the new "hello" goes instead. In the third the window also hears "hello" on frame 0, which
  // accounts for the previous one, and the later "hello" is new speech.
  const std::vector<Case> cases{
      {"cut word is withdrawn", {kI, kHel}, {90, 96}, kI, {{kHello, kWorld}, {7, 20}, 1}, true},
      {"whole word decoded again is dropped", {kI, kHel, kLo}, {90, 96, 100}, kI, {{kWorld}, {20}, 0}, true},
      {"word heard in the context stays",
       {kI, kHel, kLo},
       {90, 96, 100},
       kHelloAgain,
       {{kHello, kWorld}, {7, 20}, 0},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AsrManager m = recogniser();
    TdtDecoderState state = freshState();
    LogCapture log;
    auto r =
        m.transcribeWindow(cutWordWindow(kHello, c.suppressedWord), state, c.previous, c.previousFrames, 90, false);
    expectWindow(r, c.want);
    // 48000 samples are 37.5 frames of 1280, and the part frame counts.
    EXPECT_EQ(r->encoderFrameCount, 38);
    EXPECT_EQ(log.contains("ASR: Window seam: dropped"), c.logged);
  }
}

TEST(TranscribeWindowTest, FirstWindowAlignsAndKeepsTheState) {
  TestModelSpec spec;
  // Rounding down makes the alignment visible: 16640 samples give 13 frames, while 16000 give 12.
  spec.melLength = [](int audioLength, int) { return audioLength / 1280; };  // whole frames only
  AsrManager m = recogniser({}, spec);
  auto audio = tokenAudio({{20, 5}, {21, 7}});
  audio.resize(16000, 0.0f);
  TdtDecoderState carried = freshState();
  // Because the carried state ends on token 20, the 20 heard at frame 0 is taken as its
  // continuation and only 21 is returned.
  carried.lastToken = 20;  // the previous call ended on token 20
  auto r = m.transcribeWindow(audio, carried, {}, std::nullopt, 0, false);
  expectWindow(r, {{21}, {5}, 0});
  EXPECT_EQ(r->encoderFrameCount, 13);  // 16640 aligned samples, not 16000
  EXPECT_EQ(carried.lastToken, 21);

  // With a previous transcript the state starts afresh and the window is not aligned.
  TdtDecoderState again = freshState();
  again.lastToken = 20;
  // The previous ids 99 and 98 do not occur in this audio, so no overlap can remove anything and
  // 20 shows up again.
  auto second = m.transcribeWindow(audio, again, {99, 98}, std::vector<int>{-40, -30}, 0, false);
  expectWindow(second, {{20, 21}, {0, 5}, 0});
  EXPECT_EQ(second->encoderFrameCount, 12);
}

TEST(TranscribeWindowTest, TokenOverlap) {
  auto window = [](std::vector<std::pair<int, int>> s) {
    auto audio = tokenAudio(s);
    audio.resize(48000, 0.0f);
    return audio;
  };
  struct Case {
    std::string name;
    std::vector<int> previous;
    std::optional<std::vector<int>> previousFrames;
    std::vector<std::pair<int, int>> audio;
    int boundarySearch;
    Expected want;
    std::string log;
  };
  // Only the first previous piece starts a word, so no word-level seam runs and the token
  // overlap alone decides. Previous frames are global; the window starts at frame 100.
  const std::vector<Case> cases{
      {"suffix-prefix by frames",
       {40, 41, 42, 43},
       std::vector<int>{90, 95, 100, 103},
       {{42, 3}, {43, 3}, {44, 3}},
       20,
       {{44}, {6}, 0},
       "Found exact suffix-prefix overlap of length 2"},
      {"frames too far apart",
       {40, 41, 42, 43},
       std::vector<int>{90, 95, 100, 103},
       {{0, 20}, {42, 3}, {43, 3}, {44, 3}},
       20,
       {{42, 43, 44}, {20, 23, 26}, 0},
       ""},
      {"no previous frames: ids alone",
       {40, 41, 42, 43},
       std::nullopt,
       {{0, 20}, {42, 3}, {43, 3}, {44, 3}},
       20,
       {{44}, {26}, 0},
       "Found exact suffix-prefix overlap of length 2"},
      {"duplicate after three new tokens",
       {40, 41, 42, 43},
       std::nullopt,
       {{50, 2}, {51, 2}, {52, 2}, {42, 2}, {43, 2}, {44, 2}},
       20,
       {{44}, {10}, 0},
       "Found duplicate sequence length=2 at currStart=3 (boundarySearch=20)"},
      {"duplicate beyond the search",
       {40, 41, 42, 43},
       std::nullopt,
       {{50, 2}, {51, 2}, {52, 2}, {42, 2}, {43, 2}, {44, 2}},
       3,
       {{50, 51, 52, 42, 43, 44}, {0, 2, 4, 6, 8, 10}, 0},
       ""},
      {"repeated full stop", {40, kStop}, std::nullopt, {{kStop, 3}, {60, 3}}, 20, {{60}, {3}, 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AsrConfig config;
    config.tdtConfig.boundarySearchFrames = c.boundarySearch;
    AsrManager m = recogniser(config);
    // Token 40 keeps its word marker, so the previous transcript has one word start, at its first
    // piece.
    for (int id : {41, 42, 43, 44}) unmarked(m, id);
    TdtDecoderState state = freshState();
    LogCapture log;
    auto r = m.transcribeWindow(window(c.audio), state, c.previous, c.previousFrames, 100, true);
    expectWindow(r, c.want);
    // An empty log text means that the log is not checked, not that nothing was logged.
    if (!c.log.empty()) {
      EXPECT_TRUE(log.contains("ASR: " + c.log));
    }
  }
}

TEST(TranscribeWindowTest, OnlyFirstPieceMarked_FallsBackToLastFrame) {
  // "▁hel" "lo": no word starts after the first piece, so tokens count from 5 frames before the
  // last previous frame and no word-level seam runs.
  AsrManager m = recogniser();
  TdtDecoderState state = freshState();
  // With the window at global frame 96, "hel" falls on 96 and "lo" on 99, the same frames as in
  // the previous transcript.
  auto audio = tokenAudio({{kHel, 3}, {kLo, 3}, {kWorld, 3}});
  audio.resize(32000, 0.0f);
  auto r = m.transcribeWindow(audio, state, {kHel, kLo}, std::vector<int>{96, 99}, 96, false);
  // Context frame max(0, 99 - 96 - 5) = 0, so everything counts; "hel lo" overlaps by frames.
  expectWindow(r, {{kWorld}, {6}, 0});
}

TEST(TranscribeWindowTest, Failures) {
  // A manager made without models has nothing to decode with.
  AsrManager empty;
  TdtDecoderState state = freshState();
  auto r = empty.transcribeWindow(std::vector<float>(16000, 0.1f), state, {}, std::nullopt, 0, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, asrError(AsrError::NotInitialized).code);

  AsrManager m = recogniser();
  // One sample more than 15 s at 16 kHz.
  auto tooLong = m.transcribeWindow(std::vector<float>(240001, 0.1f), state, {}, std::nullopt, 0, false);
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().code, asrError(AsrError::ProcessingFailed).code);

  std::stop_source stop;
  // Stopping before the call makes the outcome independent of timing.
  stop.request_stop();
  auto cancelled =
      m.transcribeWindow(std::vector<float>(16000, 0.1f), state, {}, std::nullopt, 0, false, {}, {}, stop.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code, asrError(AsrError::Cancelled).code);
}

}  // namespace
}  // namespace sonvexa::asr
