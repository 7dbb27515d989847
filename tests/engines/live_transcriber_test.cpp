/*
 * Checks live transcription and its closing pass on one thread, with no real waiting. Calls such
 * as tick() and cancel() post work to hand-drained queues, a decode that results is parked in
 * `decodes`, and running it records the window and answers with the next entry of `script`. Shown
 * text comes back through the main queue into `texts`. The later tests follow the LiveHandoff from
 * finish() as it resolves, times out or is abandoned. A test has to drain the queues between such
 * steps, or their effects do not show yet.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "engines/live_transcriber.h"
#include "platform/serial_queue.h"

namespace dorvu::engines {
namespace {

// Loud enough to count as speech, or silence.
std::vector<float> speech(std::size_t n) {
  std::vector<float> s(n);
  // A sine of amplitude 0.1 with about 126 samples to a period, identical for equal lengths.
  for (std::size_t i = 0; i < n; ++i) s[i] = 0.1f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
  return s;
}

// Without starts, each word begins 0.2 s before its end, so an end of 0.5 gives a start of 0.3. A
// given list is passed on unchanged, even when it is shorter than the ends.
LiveDecoded words(std::string text, std::vector<double> ends, std::vector<double> starts = {}) {
  if (starts.empty())
    for (double e : ends) starts.push_back(e - 0.2);
  return LiveDecoded{std::move(text), std::move(ends), std::move(starts)};
}

// Every queue is drained by hand, decodes run when the test says, and the clock steps.
class LiveTranscriberTest : public ::testing::Test {
 protected:
  void SetUp() override { make(); }
  // Some tests call this again for a fresh transcriber. The script, the clock and the recorded
  // lists are not cleared, so what the earlier one left there still counts.
  void make() {
    LiveScheduling s;
    s.queue = &queue;
    s.main = &main;
    s.runDecode = [this](std::function<void()> job) { decodes.push_back(std::move(job)); };
    s.now = [this] { return clock; };
    s.ownTimer = false;
    s.after = [this](double seconds, std::function<void()> work) { timers.push_back({seconds, std::move(work)}); };
    s.log = [this](LogLevel, const std::string& line) { logLines.push_back(line); };
    live = LiveTranscriber::create(
        [this](const std::vector<float>& samples, std::stop_token stop) -> Result<LiveDecoded> {
          // Recorded before anything else, so an empty `windows` proves that no decode was
          // entered.
          windows.push_back(samples.size());
          if (whileDecoding) whileDecoding();
          // Read after the hook, so a cancel made inside it shows in the token of the same decode.
          askedToStop.push_back(stop.stop_requested());
          if (script.empty()) return fail(EngineError::WrongEngine, "no script");
          auto next = std::move(script.front());
          script.pop_front();
          return next;
        },
        0.3f, [this](const LiveText& t) { texts.push_back(t); }, s);
  }
  void settle() {
    // Work on one queue can post to the other, so go round until both drains return 0. The sum
    // runs both in each round, where || could skip the second.
    while (queue.drain() + main.drain() > 0) {
    }
  }
  // One tick, then the decode it started (if any) taking `seconds`.
  void pass(double seconds = 0.1) {
    live->tick();
    settle();
    if (decodes.empty()) return;
    // The clock moves after the pass has started and before its decode ends, which makes the pass
    // last `seconds`.
    clock += seconds;
    runDecode();
  }
  void runDecode() {
    // Taken out before it runs, so that `decodes` afterwards holds just what is still waiting,
    // such as a closing pass.
    auto job = std::move(decodes.front());
    decodes.pop_front();
    job();
    settle();
  }

  // `live` is declared after the queues and lists and is therefore released before them: its
  // scheduling points at both queues and its callbacks write to the lists.
  ManualQueue queue, main;
  std::deque<std::function<void()>> decodes;
  std::vector<std::pair<double, std::function<void()>>> timers;
  std::deque<Result<LiveDecoded>> script;
  std::vector<std::size_t> windows;
  std::function<void()> whileDecoding;  // runs inside every decode
  std::vector<bool> askedToStop;        // per decode, once `whileDecoding` ran
  std::vector<LiveText> texts;
  std::vector<std::string> logLines;
  double clock = 100;
  std::shared_ptr<LiveTranscriber> live;
};

TEST_F(LiveTranscriberTest, ShortBuffer_StartsNoPass) {
  // One sample short of half a second at 16 kHz.
  live->append(speech(7999));
  pass();
  EXPECT_TRUE(windows.empty());
  EXPECT_TRUE(texts.empty());
}

TEST_F(LiveTranscriberTest, LongDictation_DecodesTheNewestWindowWithItsOffset) {
  // 300,000 samples are 18.75 s. The newest 232,000 are 14.5 s, so the window starts at 4.25 s and
  // a word at 0.1 s within it lands at 4.35 s.
  for (int i = 0; i < 300; ++i) live->append(speech(1000));
  script.push_back(words("hej", {0.5}, {0.1}));
  pass();
  ASSERT_EQ(windows, std::vector<std::size_t>{232'000});
  ASSERT_EQ(live->frozen().previous.size(), 1u);
  EXPECT_DOUBLE_EQ(live->frozen().previous[0].start, 4.25 + 0.1);
}

TEST_F(LiveTranscriberTest, SilentWindow_ShowsTheFrozenWordsAlone) {
  live->append(speech(16000));
  script.push_back(words("a b c", {0.2, 0.3, 0.4}));
  script.push_back(words("a b c", {0.2, 0.3, 0.4}));
  pass();
  pass();
  ASSERT_EQ(texts.back(), (LiveText{"a b c", "", 0}));  // all end before the margin
  live->append(std::vector<float>(240'000, 0.0f));      // 15 s of silence pushes the speech out
  pass();
  // The newest window holds zeros alone by now, so the third tick starts no decode.
  EXPECT_EQ(windows.size(), 2u);
  EXPECT_EQ(texts.back(), (LiveText{"a b c", "", 0}));
}

TEST_F(LiveTranscriberTest, TicksDuringAPass_StartNothing) {
  live->append(speech(16000));
  script.push_back(words("a", {0.1}));
  script.push_back(words("a", {0.1}));
  live->tick();
  settle();
  ASSERT_EQ(decodes.size(), 1u);
  // The first decode is still parked, so these ticks must neither start nor queue another.
  live->tick();
  live->tick();
  settle();
  EXPECT_EQ(decodes.size(), 1u);
  clock += 1.2;
  runDecode();
  pass();
  EXPECT_EQ(windows.size(), 2u);
}

TEST_F(LiveTranscriberTest, TentativeWords_AreTheLateOnesAtMostTwo) {
  live->append(speech(16000));  // a 1 s window: words ending after 0.4 s are late
  script.push_back(words("a b c d", {0.3, 0.5, 0.7, 0.9}));
  script.push_back(words("a b c d", {0.3, 0.5, 0.7, 0.9}));
  pass();
  pass();
  // Three words end after 0.4 s, but only the last two stay tentative, so "b" joins the settled
  // text despite ending at 0.5 s.
  EXPECT_EQ(texts.back(), (LiveText{"a b", "c d", 0}));
}

TEST_F(LiveTranscriberTest, FewerStartsThanEnds_UsesTheEnds) {
  live->append(speech(16000));
  // Two ends but one start: the second word has no start of its own and gets its end, 0.2,
  // instead.
  script.push_back(words("a b", {0.1, 0.2}, {0.05}));
  pass();
  ASSERT_EQ(live->frozen().previous.size(), 2u);
  EXPECT_DOUBLE_EQ(live->frozen().previous[1].start, 0.2);
}

TEST_F(LiveTranscriberTest, FailedDecode_CountsButShowsNothing) {
  live->append(speech(16000));
  script.push_back(fail(EngineError::WrongEngine, "broken"));
  pass();
  EXPECT_EQ(live->passes(), 1);
  EXPECT_TRUE(texts.empty());
}

TEST_F(LiveTranscriberTest, TextReadyAtCancel_IsNeverShown) {
  live->append(speech(16000));
  script.push_back(words("a", {0.1}));
  live->tick();
  settle();
  // Run directly, since runDecode() would settle the main queue as well and show the text before
  // the cancel.
  decodes.front()();
  queue.drain();  // the text is on its way to the main thread
  live->cancel();
  settle();
  EXPECT_TRUE(texts.empty());
}

TEST_F(LiveTranscriberTest, CancelDuringAPass_AsksTheDecodeToStop) {
  live->append(speech(16000));
  script.push_back(words("a", {0.1}));
  pass();  // left alone, a pass runs to its end
  live->tick();
  settle();
  ASSERT_EQ(decodes.size(), 1u);
  script.push_back(words("b", {0.1}));
  // The cancel takes effect on the queue, so the hook settles it while the decode is still inside
  // the call. The scripted "b" is then returned but not shown.
  whileDecoding = [this] {
    live->cancel();
    settle();
  };
  runDecode();
  EXPECT_EQ(askedToStop, (std::vector<bool>{false, true}));
  EXPECT_EQ(texts.size(), 1u);
}

TEST_F(LiveTranscriberTest, Summary_ReportsPassesAndMeanTime) {
  live->append(speech(16000));
  // (0.2 + 0.3 + 0.35) / 3 is 0.2833 s, reported as 283 ms.
  for (double seconds : {0.2, 0.3, 0.35}) {
    script.push_back(words("a", {0.1}));
    pass(seconds);
  }
  live->cancel();
  settle();
  EXPECT_EQ(logLines, std::vector<std::string>{"LiveTranscriber: 3 passes, mean 283 ms"});

  make();
  live->cancel();
  settle();
  EXPECT_EQ(logLines.size(), 1u);  // no pass, no line
}

TEST(SpeechLevelsTest, Scale) {
  // 650 samples in frames of 320 make two full frames and one of 10.
  const auto levels = LiveTranscriber::speechLevels(std::vector<float>(650, 0.01f), 320);
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_NEAR(levels[0], std::pow(0.25, 0.7), 1e-5);  // -40 dB
  EXPECT_NEAR(levels[2], levels[0], 1e-6);            // the short last frame is its own mean
  EXPECT_FLOAT_EQ(LiveTranscriber::speechLevels({0.5f}, 320)[0], 1.0f);
  EXPECT_FLOAT_EQ(LiveTranscriber::speechLevels(std::vector<float>(320, 0.0f), 320)[0], 0.0f);
  EXPECT_TRUE(LiveTranscriber::speechLevels({1.0f}, 0).empty());
}

// ---- the final pass ----

class FinalPassTest : public LiveTranscriberTest {
 protected:
  // The outer optional is empty while the callback has not run; the inner one is empty when the
  // answer was nothing. The callback writes to a local, so use this only where the answer arrives
  // within the call.
  std::optional<std::optional<FinalPass>> await(const std::shared_ptr<LiveHandoff>& h, double timeout = 1.0) {
    std::optional<std::optional<FinalPass>> got;
    h->wait(waiter, timeout, [&](std::optional<FinalPass> p) { got = std::move(p); });
    settle();
    waiter.drain();
    return got;
  }
  ManualQueue waiter;
};

TEST_F(FinalPassTest, LastLivePassCoveringEverything_IsReusedWithoutADecode) {
  const auto samples = speech(16000);
  live->append(samples);
  script.push_back(words("hej du", {0.3, 0.6}));
  pass(0.25);
  auto got = await(live->finish());
  ASSERT_TRUE(got && *got);
  EXPECT_TRUE((*got)->wasLastLivePass);
  EXPECT_EQ((*got)->text, "hej du");
  EXPECT_DOUBLE_EQ((*got)->decodeSeconds, 0.25);
  EXPECT_EQ((*got)->samples, samples);
  // The pass already covered all 16,000 samples, so finish() adds no second decode.
  EXPECT_EQ(windows.size(), 1u);
}

TEST_F(FinalPassTest, StopDuringAPassOverTheWholeRecording_WaitsAndReusesIt) {
  live->append(speech(16000));
  script.push_back(words("hej", {0.3}));
  live->tick();
  settle();
  auto handoff = live->finish();
  settle();
  EXPECT_FALSE(handoff->isResolved());
  runDecode();
  auto got = await(handoff);
  ASSERT_TRUE(got && *got);
  EXPECT_TRUE((*got)->wasLastLivePass);
  EXPECT_EQ(windows.size(), 1u);
}

TEST_F(FinalPassTest, FailedLastPassOrNewerAudio_RunsAClosingPass) {
  struct Case {
    const char* name;
    bool failLivePass;
    bool appendAfterPass;
  };
  for (const Case& c : {Case{"live pass failed", true, false}, Case{"audio after the last pass", false, true}}) {
    SCOPED_TRACE(c.name);
    make();
    live->append(speech(16000));
    // The explicit Result gives both arms of the conditional the same type.
    script.push_back(c.failLivePass ? Result<LiveDecoded>(fail(EngineError::WrongEngine, "x")) : words("a", {0.2}));
    live->tick();
    settle();
    // The live decode is already under way with 16,000 samples, so these 4,000 are missing from it
    // and need the closing pass.
    if (c.appendAfterPass) live->append(speech(4000));
    auto handoff = live->finish();
    settle();
    runDecode();  // the live pass ends; the closing pass starts after it
    ASSERT_EQ(decodes.size(), 1u);
    script.push_back(words("hela texten", {0.5, 1.0}));
    clock += 0.4;
    runDecode();
    auto got = await(handoff);
    ASSERT_TRUE(got && *got);
    EXPECT_FALSE((*got)->wasLastLivePass);
    EXPECT_EQ((*got)->text, "hela texten");
    EXPECT_EQ((*got)->samples.size(), c.appendAfterPass ? 20000u : 16000u);
    EXPECT_NEAR((*got)->decodeSeconds, 0.4, 1e-9);
    windows.clear();
  }
}

TEST_F(FinalPassTest, LongRecording_ResolvesWithNothingAtOnce) {
  // 20 s is more than one decode window holds, so no single pass could cover the recording.
  live->append(speech(20 * 16000));
  auto got = await(live->finish());
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  EXPECT_TRUE(decodes.empty());
}

TEST_F(FinalPassTest, TimeoutBeforeTheClosingPass_GivesNothingAndIgnoresTheLateOutcome) {
  live->append(speech(16000));
  auto handoff = live->finish();
  settle();
  ASSERT_EQ(decodes.size(), 1u);  // the closing pass
  std::optional<std::optional<FinalPass>> got;
  int calls = 0;
  handoff->wait(waiter, 1.0, [&](std::optional<FinalPass> p) {
    got = std::move(p);
    ++calls;
  });
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].first, 1.0);
  timers[0].second();  // the time-out fires first
  waiter.drain();
  waiter.drain();
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  // The late decode succeeds, which shows that even a good result does not call the waiter again.
  script.push_back(words("för sent", {0.5}));
  runDecode();
  waiter.drain();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(handoff->isResolved());
}

TEST_F(FinalPassTest, AbandonedDuringTheClosingPass_SkipsTheDecodeAndGivesNothingOnce) {
  live->append(speech(16000));
  auto handoff = live->finish();
  settle();
  ASSERT_EQ(decodes.size(), 1u);  // the closing pass, not started yet
  int calls = 0;
  std::optional<std::optional<FinalPass>> got;
  handoff->wait(waiter, 1.0, [&](std::optional<FinalPass> p) {
    got = std::move(p);
    ++calls;
  });
  handoff->abandon();
  settle();  // the cancel reaches the transcriber's queue
  script.push_back(words("för sent", {0.5}));
  runDecode();
  waiter.drain();
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(windows.empty());  // the cancelled pass never decoded
  timers[0].second();            // the time-out that follows finds the wait answered
  waiter.drain();
  EXPECT_EQ(calls, 1);
}

TEST_F(FinalPassTest, AbandonedWhileTheClosingPassDecodes_AsksTheDecodeToStop) {
  live->append(speech(16000));
  auto handoff = live->finish();
  settle();
  ASSERT_EQ(decodes.size(), 1u);
  script.push_back(words("för sent", {0.5}));
  // Abandoned from inside the decode, so the stop has to arrive through the token; the scripted
  // success is still answered with nothing.
  whileDecoding = [&] {
    handoff->abandon();
    settle();
  };
  runDecode();
  EXPECT_EQ(askedToStop, std::vector<bool>{true});
  const auto got = await(handoff);
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
}

TEST(LiveHandoffTest, MadeByAnotherProducer_TimesOutThroughItsTimerAndCancelsOnce) {
  std::vector<std::function<void()>> timers;
  int cancels = 0;
  auto handoff = LiveHandoff::create([&](double, std::function<void()> work) { timers.push_back(std::move(work)); },
                                     [&] { ++cancels; });
  ManualQueue waiter;
  int nothing = 0;
  // An empty answer adds 1 and a pass adds 100, so a total of 1 means exactly one empty answer.
  handoff->wait(waiter, 0.5, [&](std::optional<FinalPass> p) { nothing += p ? 100 : 1; });
  ASSERT_EQ(timers.size(), 1u);
  timers[0]();
  waiter.drain();
  handoff->abandon();
  handoff->resolve(FinalPass{});
  waiter.drain();
  EXPECT_EQ(nothing, 1);
  EXPECT_EQ(cancels, 1);
}

TEST_F(FinalPassTest, WaitersOnAResolvedHandoff_EachGetTheOutcomeOnce) {
  live->append(speech(16000));
  script.push_back(words("ja", {0.2}));
  pass();
  auto handoff = live->finish();
  settle();
  ASSERT_TRUE(handoff->isResolved());
  int first = 0, second = 0;
  handoff->wait(waiter, 1.0, [&](std::optional<FinalPass> p) { first += p ? 1 : 100; });
  handoff->wait(waiter, 1.0, [&](std::optional<FinalPass> p) { second += p ? 1 : 100; });
  EXPECT_EQ(first + second, 0);  // delivered asynchronously, on the waiter's queue
  waiter.drain();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  handoff->abandon();  // resolved: nothing happens
  // A wait on a resolved handoff is answered without setting a time-out.
  EXPECT_TRUE(timers.empty());
}

}  // namespace
}  // namespace dorvu::engines
