/*
 * Drives whole dictations, from key press to text in the field, on queues and clocks the tests
 * move by hand, and checks when a live pass replaces the engine's decode. The flow tests give
 * FlowWorld a LiveFinal, which pairs a hand-off with the signature its pass was decoded under.
 * They resolve that hand-off before, during or after the flow's wait, then read the log, the
 * engines' file lists, the field and the history. The fixture near the end tests the supplying
 * side, where TranscriberLiveWords turns appended samples into such a hand-off. Results may be
 * read only after the queue that carries them has been drained or advanced.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "dictation_fakes.h"
#include "engines/parakeet_engine.h"
#include "platform/serial_queue.h"

// The final live pass standing in for the decode of the recording: when it is taken, every reason
// it is not, and what happens when it comes late, fails or is abandoned.
namespace dorvu::dictation::test {
namespace {

// A hand-off whose time-out and cancel the test holds.
struct TestHandoff {
  // The same index in both vectors belongs to the same wait. No time-out fires by itself: a test
  // has to call timeouts[i]().
  std::vector<double> timeoutSeconds;
  std::vector<std::function<void()>> timeouts;
  int cancels = 0;
  // Both callbacks capture `this`, so a TestHandoff must stay where it was built. The tests
  // declare it before their FlowWorld, which is therefore destroyed first and can still count a
  // cancel here on its way out.
  std::shared_ptr<engines::LiveHandoff> handoff = engines::LiveHandoff::create(
      [this](double seconds, std::function<void()> work) {
        timeoutSeconds.push_back(seconds);
        timeouts.push_back(std::move(work));
      },
      [this] { ++cancels; });
};

// The defaults match what the flow works out for an untouched FlowWorld, so a test changes only
// the part whose mismatch it wants to see.
engines::DecodeSignature signature(std::string model = "revovuvavo", std::string language = "sv",
                                   std::vector<std::string> phrases = {}) {
  return {std::move(model), std::move(language), std::move(phrases)};
}

// `decode` is in seconds: 0.4 appears in the log as "a 400 ms decode". `wasLastLivePass` selects
// which of the two explanations the log gives for the reuse.
engines::FinalPass finalPass(std::vector<float> samples, std::string text = "hej från live", double decode = 0.4,
                             bool wasLastLivePass = true) {
  return {std::move(samples), std::move(text), decode, wasLastLivePass};
}

// Press, the recorder opens, speech, then `beforeRelease`, then release; runs what is due at once.
void dictate(FlowWorld& w, const std::function<void()>& beforeRelease = {}) {
  w.flow->recordKeyDown();
  w.main.drain();
  // The recorder reports that it opened only after the work posted by the key press has run, so
  // the flow is already expecting the report.
  w.recorder.started(true);
  w.main.drain();
  w.recorder.level(0.8f);
  w.main.advance(0.2);
  // The recording is still open here. A hand-off resolved now is ready before the stop, and a
  // setting changed now has changed in the middle of the dictation.
  if (beforeRelease) beforeRelease();
  w.flow->recordKeyUp();
  w.main.advance(0.05);
}

// Counts matching lines at every log level, so a test can require that a reason is given once and
// not repeated, or not given at all.
size_t countLines(const FlowWorld& w, const std::string& part) {
  return size_t(
      std::count_if(w.lines.begin(), w.lines.end(), [&](auto& l) { return l.second.find(part) != std::string::npos; }));
}

// The pass is ready before the release in one row and ends during the wait in the other. Both must
// leave the same history, field text and deleted recording, with no call to the engine; the logged
// line tells them apart.
TEST(DictationLivePass, AQualifyingPassIsTheTranscriptionAndTheEngineIsNotCalled) {
  struct Case {
    const char* name;
    // True resolves the hand-off inside beforeRelease; false leaves it pending until the flow is
    // seen in Transcribing.
    bool resolvedAtTheStop;
    bool wasLastLivePass;
    std::string line;
  };
  const std::vector<Case> cases{
      {"the last live pass, ready at the stop", true, true,
       "Reused the live pass as the transcription (the last live pass covered every sample): waited 0 ms instead "
       "of a 400 ms decode, saved ~400 ms, 1.0 s of audio"},
      {"a closing pass that ends 150 ms into the wait", false, false,
       "Reused the live pass as the transcription (one pass over the whole recording, started at key release): "
       "waited 150 ms instead of a 400 ms decode, saved ~250 ms, 1.0 s of audio"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHandoff h;
    FlowWorld w;
    w.offersLiveWords = true;
    w.liveFinal = [&] { return LiveFinal{h.handoff, signature()}; };
    dictate(w, [&] {
      if (c.resolvedAtTheStop) h.handoff->resolve(finalPass(w.recorder.samples, "hej från live", 0.4, true));
    });
    const auto file = *w.recorder.lastFile;
    ASSERT_EQ(w.live->finishes, 1);
    if (!c.resolvedAtTheStop) {
      EXPECT_EQ(w.flow->state(), AppState::Transcribing);  // waiting for the pass
      EXPECT_EQ(h.timeoutSeconds, std::vector<double>{1.0});
      w.main.advance(0.1);  // the wait began at the release's dispatch, 50 ms ago
      // The 50 ms from dictate() and the 100 ms above make the 150 ms in the expected line. Taken
      // from the pass's 400 ms decode, they leave the 250 ms saved.
      h.handoff->resolve(finalPass(w.recorder.samples, "hej från live", 0.4, false));
      w.main.drain();
    }
    EXPECT_TRUE(w.parakeet.files.empty());
    EXPECT_TRUE(w.logged(LogLevel::Info, c.line)) << w.allLines();
    ASSERT_EQ(w.history.entries.size(), 1u);
    EXPECT_EQ(w.history.entries[0].rawText, "hej från live");
    EXPECT_EQ(w.keys.field, " hej från live");
    EXPECT_FALSE(std::filesystem::exists(file));  // deleted, as an engine deletes what it decoded
    EXPECT_TRUE(w.learnt.empty());                // no decode ran: nothing to learn about its speed
    EXPECT_EQ(h.cancels, 0);
    EXPECT_EQ(w.flow->state(), AppState::Idle);
  }
}

// Each row gives one cause for not using the pass, and each must end in a single decode of the
// recorded file. The two texts differ, "hello world" from the engine and "hej från live" from the
// pass, so the field shows which one was used.
TEST(DictationLivePass, EachReasonAgainstThePassDecodesTheRecordingInFull) {
  struct Case {
    const char* name;
    // What the pass claims to have been decoded with. A row can cause a mismatch from this side,
    // or from the other by changing the world in beforeRelease.
    engines::DecodeSignature live = signature();
    // Changes the pass's samples from the recording's.
    std::function<void(std::vector<float>&)> alterSamples;
    std::function<void(FlowWorld&)> beforeRelease;
    bool passResolves = true;  // false: the hand-off resolves with nothing
    bool whisper = false;      // the whisper engine decodes
    std::string line;          // the reason logged; empty: none is
  };
  DictionaryEntry added;
  added.term = "Sonvexa";
  // Guards the dictionary row: if this entry gave no boost phrases for "sv", adding it would leave
  // the phrases in the signature unchanged and the row would prove nothing.
  ASSERT_FALSE(engines::ParakeetEngine::boostPhrases({added}, "sv").empty());
  const std::vector<Case> cases{
      {"another model",
       signature("ultra"),
       {},
       {},
       true,
       false,
       "Live pass not reused: model, language or dictionary changed"},
      {"another language",
       signature("revovuvavo", "en"),
       {},
       {},
       true,
       false,
       "Live pass not reused: model, language or dictionary changed"},
      {"a dictionary entry added while speaking",
       signature(),
       {},
       [added](FlowWorld& w) { w.dictionary.push_back(added); },
       true,
       false,
       "Live pass not reused: model, language or dictionary changed"},
      {"one sample differs in its bits only",
       signature(),
       [](std::vector<float>& s) { s[5] = -0.0f; },
       {},
       true,
       false,
       "Live pass not reused: its samples differ from the file"},
      {"the file holds one sample more",
       signature(),
       [](std::vector<float>& s) { s.pop_back(); },
       {},
       true,
       false,
       "Live pass not reused: its samples differ from the file"},
      {"no pass covered the recording",
       signature(),
       {},
       {},
       false,
       false,
       "Live pass not reused: none covered the whole recording (longer than a window, or it failed)"},
      {"a password field at the stop",
       signature(),
       {},
       [](FlowWorld& w) { w.field.looks[FlowWorld::kFrontPid].password = true; },
       true,
       false,
       "Live pass not reused: the words go into a password field, so the recording is decoded in full"},
      {"a whisper model chosen before the stop",
       signature(),
       {},
       [](FlowWorld& w) { w.defaults.set("whisperModel", "kb-medium"); },
       true,
       true,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHandoff h;
    FlowWorld w;
    w.offersLiveWords = true;
    // With +0.0 here, the row that puts -0.0 into the pass differs in the sign bit alone. The two
    // are equal under ==, so only a comparison of the bits notices the change.
    w.recorder.samples[5] = 0.0f;
    w.liveFinal = [&] { return LiveFinal{h.handoff, c.live}; };
    dictate(w, [&] {
      if (c.beforeRelease) c.beforeRelease(w);
      // A copy, so alterSamples changes what the pass covered and leaves the recording as it was.
      auto samples = w.recorder.samples;
      if (c.alterSamples) c.alterSamples(samples);
      if (c.passResolves) h.handoff->resolve(finalPass(samples));
      else h.handoff->resolve(std::nullopt);
    });
    w.main.drain();
    FakeEngine& engine = c.whisper ? w.whisper : w.parakeet;
    FakeEngine& other = c.whisper ? w.parakeet : w.whisper;
    ASSERT_EQ(engine.files.size(), 1u) << w.allLines();
    EXPECT_EQ(engine.files[0], *w.recorder.lastFile);
    EXPECT_TRUE(other.files.empty());
    // The decoded text reaches the field, never the pass's (a password field gets no space).
    EXPECT_TRUE(w.keys.field.ends_with("hello world")) << w.keys.field;
    // An empty line asks for more than one missing reason: no "Live pass not" message of any kind
    // may appear, because choosing whisper is not reported as a refused pass.
    if (c.line.empty()) {
      EXPECT_EQ(countLines(w, "Live pass not"), 0u) << w.allLines();
    } else {
      EXPECT_EQ(countLines(w, c.line), 1u) << w.allLines();
    }
    EXPECT_EQ(countLines(w, "Reused the live pass"), 0u);
    // A full decode ran, so its speed is learnt once, whereas a reused pass leaves this list
    // empty.
    EXPECT_EQ(w.learnt.size(), 1u);
    EXPECT_EQ(w.flow->state(), AppState::Idle);
  }
}

// The field in front matters only to words that go into it: a mode's test and a session's
// dictation take the pass whatever the field at the stop, an ordinary dictation does not.
TEST(DictationLivePass, OnlyWordsForTheFieldInFrontWaitForItsLook) {
  struct Case {
    const char* name;
    bool modeTest, session, reused;
  };
  for (const Case& c : {Case{"an ordinary dictation", false, false, false}, Case{"a mode's test", true, false, true},
                        Case{"a session's dictation", false, true, true}}) {
    SCOPED_TRACE(c.name);
    TestHandoff h;
    FlowWorld w;
    std::vector<std::string> captured;
    // Lets go of the flow FlowWorld came with before make() builds one with altered services, so
    // that two flows never act on the same world.
    w.flow.reset();
    w.make([&](DictationFlow::Services& s) {
      if (!c.modeTest) return;
      // Marks the capture as a mode's test. Its text is then handed to `captured`, which is why
      // the field in front has no say in it.
      s.captureIsTest = [] { return std::optional<bool>(true); };
      s.captured = [&](const std::string& text) { captured.push_back(text); };
    });
    if (c.session) w.defaults.set("activeSessionID", "s1");
    w.offersLiveWords = true;
    w.liveFinal = [&] { return LiveFinal{h.handoff, signature()}; };
    dictate(w, [&] {
      // Only the look at the stop finds a password field: the live words were shown.
      w.field.looks[FlowWorld::kFrontPid].password = true;
      h.handoff->resolve(finalPass(w.recorder.samples));
    });
    w.main.drain();
    EXPECT_EQ(countLines(w, "Reused the live pass"), c.reused ? 1u : 0u) << w.allLines();
    EXPECT_EQ(w.parakeet.files.size(), c.reused ? 0u : 1u);
    EXPECT_EQ(countLines(w, "the words go into a password field"), c.reused ? 0u : 1u);
    if (c.modeTest) {
      EXPECT_EQ(captured, std::vector<std::string>{"hej från live"});
    }
  }
}

// Held-back words are stopped, not finished, so no hand-off is ever requested. The log therefore
// says "not offered", in contrast to the "not reused" of a pass that was requested and then
// refused.
TEST(DictationLivePass, WordsKeptOutOfSightOfferNoPass) {
  // The field in front did not answer before the stop: the live words were held back.
  TestHandoff h;
  FlowWorld w;
  w.offersLiveWords = true;
  w.liveFinal = [&] { return LiveFinal{h.handoff, signature()}; };
  w.background.holding = true;
  dictate(w, [&] {
    w.live->onText({"hej", "", 0});
    w.main.drain();
  });
  // Preparing the recording waits on this queue too, so the decode can begin only after the
  // release. The drain that follows brings the results back to the flow.
  w.background.release();
  w.main.drain();
  EXPECT_EQ(w.live->finishes, 0);
  EXPECT_TRUE(w.live->stopped);
  EXPECT_TRUE(
      w.logged(LogLevel::Info,
               "Live pass not offered: the words were kept out of the notch, so the recording is decoded in full"))
      << w.allLines();
  EXPECT_EQ(w.parakeet.files.size(), 1u);
  EXPECT_EQ(w.keys.field, " hello world");
}

TEST(DictationLivePass, APassThatComesLateIsCancelledAndTheTextIsDecodedInFull) {
  TestHandoff h;
  FlowWorld w;
  w.offersLiveWords = true;
  w.liveFinal = [&] { return LiveFinal{h.handoff, signature()}; };
  dictate(w);
  ASSERT_EQ(h.timeouts.size(), 1u);
  EXPECT_EQ(h.timeoutSeconds[0], DictationFlow::kLivePassWait);
  EXPECT_TRUE(w.parakeet.files.empty());  // still waiting
  h.timeouts[0]();                        // the second passes without a pass
  w.main.drain();
  EXPECT_EQ(h.cancels, 1);
  // A time-out settles the hand-off with no pass in it. That is why the log gives the same reason
  // as for a pass that covered nothing, and why the resolve further down changes nothing.
  EXPECT_TRUE(h.handoff->isResolved());
  EXPECT_TRUE(w.logged(LogLevel::Info,
                       "Live pass not reused: none covered the whole recording (longer than a window, or it failed)"));
  ASSERT_EQ(w.parakeet.files.size(), 1u);
  EXPECT_EQ(w.keys.field, " hello world");
  // The pass that ends after all changes nothing: one decode, one paste, one history entry.
  h.handoff->resolve(finalPass(w.recorder.samples));
  w.main.advance(1);
  EXPECT_EQ(w.parakeet.files.size(), 1u);
  EXPECT_EQ(w.history.entries.size(), 1u);
  EXPECT_EQ(w.keys.field, " hello world");
}

// The inner scope destroys the world while `h` keeps the hand-off alive outside it. The count goes
// from 0 to 1 across the closing brace, so the cancel comes from the teardown itself.
TEST(DictationLivePass, APassStillPendingWhenTheDictationGoesAwayIsCancelled) {
  TestHandoff h;
  {
    FlowWorld w;
    w.offersLiveWords = true;
    w.liveFinal = [&] { return LiveFinal{h.handoff, signature()}; };
    w.background.holding = true;  // the recording is still being prepared
    dictate(w);
    EXPECT_EQ(w.live->finishes, 1);
    EXPECT_EQ(h.cancels, 0);
  }
  EXPECT_EQ(h.cancels, 1);
  EXPECT_TRUE(h.handoff->isResolved());
}

// Neither a silent dictation nor a cancelled one has a recording to transcribe, so the live words
// must be stopped without finish() being called, or a final pass would be started for nothing.
TEST(DictationLivePass, SilentOrCancelledDictationsOfferNoPass) {
  {
    TestHandoff h;
    FlowWorld w;
    w.offersLiveWords = true;
    w.liveFinal = [&] { return LiveFinal{h.handoff, signature()}; };
    w.dictate(0.29f);
    EXPECT_EQ(w.live->finishes, 0);
    EXPECT_TRUE(w.live->stopped);
  }
  {
    TestHandoff h;
    FlowWorld w;
    w.offersLiveWords = true;
    w.liveFinal = [&] { return LiveFinal{h.handoff, signature()}; };
    w.flow->recordKeyDown();
    w.main.drain();
    w.recorder.started(true);
    // Cancelled as soon as the recorder has opened, with no key release, so this path does not go
    // through the ordinary stop.
    w.flow->cancelRecording();
    w.main.drain();
    EXPECT_EQ(w.live->finishes, 0);
    EXPECT_TRUE(w.live->stopped);
  }
}

// ---- the live transcriber behind the live words ----

class TranscriberLiveWordsTest : public ::testing::Test {
 protected:
  // One manual queue serves as both the transcriber's queue and the main one, decodes are parked
  // in `decodes`, the clock stands at 0 and timed work is dropped. Nothing moves until settle()
  // runs it, which makes the number of decodes exact.
  std::shared_ptr<TranscriberLiveWords> make() {
    engines::LiveScheduling s;
    s.queue = &queue;
    s.main = &queue;
    s.runDecode = [this](std::function<void()> job) { decodes.push_back(std::move(job)); };
    s.now = [] { return 0.0; };
    s.ownTimer = false;
    s.after = [](double, std::function<void()>) {};
    s.log = [](LogLevel, const std::string&) {};
    auto t = engines::LiveTranscriber::create(
        [this](const std::vector<float>&, std::stop_token) -> Result<engines::LiveDecoded> {
          ++decoded;
          // The answer ignores the samples, so finding this text in a final pass shows that it
          // came through this decode.
          return engines::LiveDecoded{"hela texten", {0.5}, {0.1}};
        },
        0.3f, [](const engines::LiveText&) {}, s);
    return std::make_shared<TranscriberLiveWords>(t, signature());
  }
  // Runs queue and decodes in turn until both are empty, because queued work can park a decode and
  // a finished decode can queue its result.
  void settle() {
    while (queue.drain() > 0) {
    }
    while (!decodes.empty()) {
      // Taken out of the deque before it runs, since the job may lead to another decode being
      // added.
      auto job = std::move(decodes.front());
      decodes.pop_front();
      job();
      while (queue.drain() > 0) {
      }
    }
  }
  ManualQueue queue;
  std::deque<std::function<void()>> decodes;
  int decoded = 0;
};

// The hand-off must not depend on the life of the words object: the decode runs only in settle(),
// after the test has dropped its last reference to the words.
TEST_F(TranscriberLiveWordsTest, FinishedWordsGoOnToTheFinalPassEvenOnceDropped) {
  auto words = make();
  // One second of audio at 16 kHz; the pass must later account for all 16000 samples.
  words->append(std::vector<float>(16000, 0.2f));
  auto final = words->finish();
  ASSERT_TRUE(final);
  EXPECT_EQ(final->signature, signature());
  words.reset();  // the flow lets go of the live words at the stop
  settle();
  ASSERT_TRUE(final->handoff->isResolved());
  // The outer optional tells whether wait() answered at all, the inner one whether the answer
  // holds a pass. The assertion below needs both.
  std::optional<std::optional<engines::FinalPass>> got;
  ManualQueue waiter;
  // Waiting on a hand-off that is already resolved still delivers through the queue passed in, so
  // `waiter` has to be drained before `got` is read.
  final->handoff->wait(waiter, 1.0, [&](std::optional<engines::FinalPass> p) { got = std::move(p); });
  waiter.drain();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->text, "hela texten");
  EXPECT_EQ((*got)->samples.size(), 16000u);
  EXPECT_EQ(decoded, 1);
}

// Once stop() has been called, finish() returns nothing, and the second of audio already appended
// is not decoded even when every queue is run dry.
TEST_F(TranscriberLiveWordsTest, StoppedWordsMakeNoPass) {
  auto words = make();
  words->append(std::vector<float>(16000, 0.2f));
  words->stop();
  EXPECT_FALSE(words->finish());
  settle();
  EXPECT_EQ(decoded, 0);
}

}  // namespace
}  // namespace dorvu::dictation::test
