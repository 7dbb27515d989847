#include "speech/streaming/sliding_window_asr_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>

#include "log_capture.h"
#include "parakeet_test_models.h"
#include "speech/streaming/punctuation_commit_layer.h"
#include "streaming_test_audio.h"
#include "support/temp_dir.h"
#include "vocabulary/vocabulary_fixtures.h"

namespace sonvexa::streaming {
namespace {

using asr::testing::LogCapture;
using asr::testing::makeTestAsrModels;
using asr::testing::tokenAudio;

// The words the test models give for a run of stretches: one per stretch that is not silence.
std::string wordsOf(const std::vector<std::pair<int, int>>& stretches) {
  std::string out;
  for (const auto& [token, frames] : stretches) {
    if (token == 0) continue;
    out += (out.empty() ? "w" : " w") + std::to_string(token);
  }
  return out;
}

std::string join(const std::string& a, const std::string& b) { return a.empty() ? b : b.empty() ? a : a + " " + b; }

std::vector<SlidingWindowTranscriptionUpdate> drain(TranscriptionUpdateStream& s) {
  std::vector<SlidingWindowTranscriptionUpdate> out;
  while (auto u = s.tryNext()) out.push_back(std::move(*u));
  return out;
}

// 2 s chunks with 2 s of context each side: 6 s windows, so a short recording spans several.
SlidingWindowAsrConfig shortWindows(double threshold = 0.5) {
  SlidingWindowAsrConfig c = SlidingWindowAsrConfig::custom(2.0, threshold);
  c.minContextForConfirmation = 4.0;
  return c;
}

TEST(SlidingWindowAsrManagerTest, StreamsWindowByWindowWithoutRepeatingSeamTokens) {
  // Words of 0.4 to 1.2 s with gaps, about 17 s, so that words straddle every seam.
  const std::vector<std::pair<int, int>> stretches{{0, 3},  {21, 10}, {0, 2},   {22, 15}, {23, 6},  {0, 4},   {24, 12},
                                                   {25, 8}, {0, 5},   {26, 14}, {27, 9},  {0, 3},   {28, 11}, {29, 7},
                                                   {0, 6},  {30, 13}, {31, 10}, {0, 4},   {32, 15}, {33, 8},  {0, 30}};
  const auto audio = tokenAudio(stretches);
  const std::string expected = wordsOf(stretches);
  for (std::size_t bufferFrames : {1600u, 16000u, 100000u}) {
    SCOPED_TRACE(bufferFrames);
    SlidingWindowAsrManager m(shortWindows());
    m.loadModels(makeTestAsrModels());
    auto updates = m.transcriptionUpdates();
    ASSERT_TRUE(m.startStreaming(AudioSource::System));
    EXPECT_EQ(m.source(), AudioSource::System);
    for (auto& b : testing::buffers(audio, bufferFrames)) m.streamAudio(std::move(b));
    auto text = m.finish();
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, expected);
    EXPECT_EQ(m.failedWindowCount(), 0);

    // Every window is published once; together they hold each word once, timed on the stream.
    const auto seen = drain(*updates);
    EXPECT_EQ(static_cast<int>(seen.size()), m.processedChunks());
    std::vector<int> ids;
    double lastStart = -1;
    for (const auto& u : seen) {
      for (const auto& t : u.tokenTimings) {
        ids.push_back(t.tokenId);
        EXPECT_GE(t.startTime, lastStart);
        lastStart = t.startTime;
      }
    }
    std::vector<int> want;
    for (const auto& [token, frames] : stretches)
      if (token != 0) want.push_back(token);
    EXPECT_EQ(ids, want);
    // The two layers hold the same words.
    EXPECT_EQ(join(m.confirmedTranscript(), m.volatileTranscript()), expected);
  }
}

// What a window sees: a token placed at a known stream frame comes back at that time, and the
// number of windows follows the geometry of the preset.
TEST(SlidingWindowAsrManagerTest, WindowGeometryOfTheDefaultPreset) {
  struct Case {
    std::string name;
    std::vector<std::pair<int, int>> stretches;  // 1280-sample frames
    int windows;
    bool confirmed;
    std::string reason;  // of the last window
  };
  const std::vector<Case> cases{
      // 5 s: one last window, too little context to confirm.
      {"five seconds", {{0, 20}, {40, 10}, {0, 32}}, 1, false, "VOLATILE (0.9): insufficient context (5.0s)"},
      // 400000 samples: windows over frames 0-162.5 and 112.5-300 while streaming, and a last
      // one over 150-312.5. The test models hear a word cut by a frame edge as a second word of
      // half its level, so the words keep to the windows that start on a whole frame.
      {"400000 samples", {{0, 20}, {41, 20}, {0, 262}, {42, 5}, {0, 5}}, 3, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    AppLogger::setMinimumLevel(AppLogger::Level::Debug);
    SlidingWindowAsrManager m;
    m.loadModels(makeTestAsrModels());
    auto updates = m.transcriptionUpdates();
    ASSERT_TRUE(m.startStreaming(AudioSource::Microphone));
    auto audio = tokenAudio(c.stretches);
    audio.resize((audio.size() + 15999) / 16000 * 16000, 0.0f);  // whole seconds: 5 s, then 400000
    for (auto& b : testing::buffers(audio, 4000)) m.streamAudio(std::move(b));
    auto text = m.finish();
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, wordsOf(c.stretches));
    EXPECT_EQ(m.processedChunks(), c.windows);
    const auto seen = drain(*updates);
    ASSERT_EQ(static_cast<int>(seen.size()), c.windows);
    EXPECT_EQ(seen.back().isConfirmed, c.confirmed);
    if (!c.reason.empty()) {
      EXPECT_TRUE(log.contains(c.reason));
    }
    // Each token is timed from the stream's start: its stretch's first frame × 80 ms.
    int frame = 0;
    std::vector<double> want;
    for (const auto& [token, frames] : c.stretches) {
      if (token != 0) want.push_back(frame * 0.08);
      frame += frames;
    }
    std::vector<double> got;
    for (const auto& u : seen)
      for (const auto& t : u.tokenTimings) got.push_back(t.startTime);
    ASSERT_EQ(got.size(), want.size());
    // The timings start one frame earlier (the decoder's emission delay), never before 0.
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], std::max(0.0, want[i] - 0.08), 1e-9) << i;
    AppLogger::setMinimumLevel(AppLogger::Level::Info);
  }
}

TEST(SlidingWindowAsrManagerTest, NoAudioGivesAnEmptyTranscript) {
  SlidingWindowAsrManager m;
  m.loadModels(makeTestAsrModels());
  ASSERT_TRUE(m.startStreaming(AudioSource::Microphone));
  auto text = m.finish();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");
  EXPECT_EQ(m.processedChunks(), 0);
}

TEST(SlidingWindowAsrManagerTest, StartRefusals) {
  {
    SlidingWindowAsrManager m;
    auto r = m.startStreaming(AudioSource::Microphone);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(asr::AsrError::NotInitialized));
  }
  {
    SlidingWindowAsrManager m(SlidingWindowAsrConfig::custom(11.5, 0.9));
    m.loadModels(makeTestAsrModels());
    auto r = m.startStreaming(AudioSource::Microphone);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(SlidingWindowAsrError::InvalidConfiguration));
  }
  {
    // One reader of the input at a time.
    SlidingWindowAsrManager m;
    m.loadModels(makeTestAsrModels());
    ASSERT_TRUE(m.startStreaming(AudioSource::Microphone));
    auto again = m.startStreaming(AudioSource::System);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is(SlidingWindowAsrError::StreamAlreadyExists));
    EXPECT_EQ(m.source(), AudioSource::Microphone);
  }
}

TEST(SlidingWindowAsrManagerTest, EveryWindowFailingIsReportedByFinish) {
  asr::AsrModels models = makeTestAsrModels();
  // A joint network without a body: every prediction of it fails.
  models.joint = std::make_shared<InProcessModel>(models.joint->description());
  SlidingWindowAsrManager m(shortWindows());
  m.loadModels(models);
  LogCapture log;
  ASSERT_TRUE(m.startStreaming(AudioSource::Microphone));
  // 10 s: windows centred at 0, 2, 4 while streaming, then 6 and 8 at the end.
  for (auto& b : testing::buffers(tokenAudio({{30, 125}}), 16000)) m.streamAudio(std::move(b));
  auto text = m.finish();
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().is(SlidingWindowAsrError::ModelProcessingFailed));
  EXPECT_EQ(m.failedWindowCount(), 5);
  EXPECT_TRUE(log.contains("All 5 window(s) failed to process"));
  EXPECT_TRUE(log.contains("Recovering from model processing error - resetting decoder state"));

  // A working model set after a reset: the failures are forgotten.
  SlidingWindowAsrManager ok(shortWindows());
  ok.loadModels(makeTestAsrModels());
  ASSERT_TRUE(ok.startStreaming(AudioSource::Microphone));
  for (auto& b : testing::buffers(tokenAudio({{30, 10}, {31, 10}, {0, 40}}), 16000)) ok.streamAudio(std::move(b));
  auto good = ok.finish();
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, "w30 w31");
}

// A buffer that cannot be converted is skipped and streaming goes on; when the conversion was
// cut short by cancel(), the loop ends there and the audio already held is not decoded.
TEST(SlidingWindowAsrManagerTest, FailedConversionAfterCancelEndsTheLoopAtOnce) {
  for (bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "streaming");
    SlidingWindowAsrManager m(shortWindows());
    m.loadModels(makeTestAsrModels());
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    int calls = 0;
    m.setBufferConversionForTesting([&](const PcmBuffer& b) -> Result<std::vector<float>> {
      if (++calls == 1) return AudioConverter().resampleBuffer(b);
      if (cancelled) {
        entered.set_value();
        released.wait();
      }
      return fail(AudioConverterError::ConversionFailed, "broken buffer");
    });
    LogCapture log;
    ASSERT_TRUE(m.startStreaming(AudioSource::Microphone));
    // One second of speech, less than a window: only the flush at the end would decode it.
    auto parts = testing::buffers(tokenAudio({{30, 10}, {0, 3}}), 16000);
    ASSERT_GE(parts.size(), 2u);
    m.streamAudio(parts[0]);
    m.streamAudio(parts[1]);
    if (cancelled) {
      ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
      m.cancel();
      release.set_value();
    }
    auto text = m.finish();
    ASSERT_TRUE(text);
    EXPECT_EQ(m.processedChunks(), cancelled ? 0 : 1);
    EXPECT_EQ(*text, cancelled ? "" : "w30");
    EXPECT_EQ(log.contains("Recognition task completed"), !cancelled);
    EXPECT_EQ(log.contains("Audio buffer processing error: "), !cancelled);
    EXPECT_EQ(log.contains("Recovering from audio buffer error"), !cancelled);
  }
}

TEST(SlidingWindowAsrManagerTest, OnlyTheNewestConsumerReceivesUpdates) {
  SlidingWindowAsrManager m(shortWindows());
  m.loadModels(makeTestAsrModels());
  auto first = m.transcriptionUpdates();
  auto second = m.transcriptionUpdates();
  ASSERT_TRUE(m.startStreaming(AudioSource::Microphone));
  // The first consumer going away leaves the second one in place.
  first.reset();
  for (auto& b : testing::buffers(tokenAudio({{30, 20}, {0, 80}}), 16000)) m.streamAudio(std::move(b));
  ASSERT_TRUE(m.finish());
  EXPECT_EQ(static_cast<int>(drain(*second).size()), m.processedChunks());
  EXPECT_GT(m.processedChunks(), 0);
  // After finish the input is closed for good; cancel ends the consumer's stream.
  for (auto& b : testing::buffers(tokenAudio({{31, 20}}), 16000)) m.streamAudio(std::move(b));
  m.cancel();
  EXPECT_TRUE(second->isFinished());
  EXPECT_FALSE(second->next());
  m.reset();
  EXPECT_EQ(m.volatileTranscript(), "");
  EXPECT_EQ(m.confirmedTranscript(), "");
}

// The session is built from the vocabulary and the CTC models, and every window with words is
// rescored through it: the CTC frames hear the term over the two words, so it replaces them.
TEST(SlidingWindowAsrManagerTest, VocabularyBoostingIsBuiltFromTheVocabulary) {
  namespace vt = vocabulary::testing;
  vt::TempDir tokenizer, empty;
  tokenizer.write("tokenizer.json", vt::charTokenizerJson());
  const auto ctc = vt::modelsFor(vt::chunkLogits("kubernetes"));
  auto vocabularyOf = [](std::vector<std::string> texts) {
    vocabulary::CustomVocabularyContext v;
    for (auto& t : texts) v.terms.emplace_back(std::move(t));
    return v;
  };
  const auto one = vocabularyOf({"Kubernetes"});
  const auto eleven = vocabularyOf(
      {"alpha", "bravo", "charlie", "delta", "echoes", "foxtrot", "golfer", "hotel", "india", "juliet", "kilo"});

  SlidingWindowAsrManager m(shortWindows());
  m.loadModels(makeTestAsrModels());
  LogCapture log;
  ASSERT_TRUE(m.configureVocabularyBoosting(eleven, ctc, std::nullopt, tokenizer.path()));
  EXPECT_TRUE(log.contains("SlidingWindowASR: Vocabulary boosting configured with 11 terms (isLargeVocab: true)"));
  ASSERT_TRUE(m.configureVocabularyBoosting(one, ctc, std::nullopt, tokenizer.path()));
  EXPECT_TRUE(log.contains("SlidingWindowASR: Vocabulary boosting configured with 1 terms (isLargeVocab: false)"));
  // Without a tokenizer the eleven terms cannot be tokenised: the failure is passed on and the
  // one-term session stays.
  const auto failed = m.configureVocabularyBoosting(eleven, ctc, std::nullopt, empty.path());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(vocabulary::CtcTokenizer::ErrorCode::TokenizerNotFound));

  auto updates = m.transcriptionUpdates();
  ASSERT_TRUE(m.startStreaming(AudioSource::Microphone));
  for (auto& b : testing::buffers(tokenAudio({{30, 10}, {31, 10}, {0, 60}}), 16000)) m.streamAudio(std::move(b));
  auto text = m.finish();
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "Kubernetes");
  const auto seen = drain(*updates);
  ASSERT_FALSE(seen.empty());
  int withWords = 0;
  for (const auto& u : seen) {
    ASSERT_TRUE(u.ctcDetectedTerms);  // boosting on: a list, possibly empty
    if (u.tokenIds.empty()) continue;
    ++withWords;
    EXPECT_EQ(u.text, "Kubernetes");
    EXPECT_EQ(*u.ctcDetectedTerms, std::vector<std::string>{"Kubernetes"});
    EXPECT_EQ(u.ctcAppliedTerms, std::optional<std::vector<std::string>>(std::vector<std::string>{"Kubernetes"}));
  }
  EXPECT_GT(withWords, 0);
}

// The final line counts user-perceived characters: "naïve" is five, and "été" written with
// combining accents is three.
TEST(SlidingWindowAsrManagerTest, FinalTranscriptionLogCountsCharacters) {
  asr::AsrModels models = makeTestAsrModels();
  models.vocabulary[30] = "\u2581na\u00EFve";
  models.vocabulary[31] = "\u2581e\u0301te\u0301";
  SlidingWindowAsrManager m(shortWindows());
  m.loadModels(models);
  LogCapture log;
  ASSERT_TRUE(m.startStreaming(AudioSource::Microphone));
  for (auto& b : testing::buffers(tokenAudio({{30, 10}, {31, 10}, {0, 40}}), 16000)) m.streamAudio(std::move(b));
  auto text = m.finish();
  ASSERT_TRUE(text) << text.error().message;
  ASSERT_EQ(*text, "na\u00EFve e\u0301te\u0301");
  EXPECT_TRUE(log.contains("SlidingWindowASR: Final transcription: 9 characters"));
}

// A window whose words are only white space of any kind, here a line separator, counts as empty:
// its confidence is the floor, not the tokens' mean. The second word comes windows later.
TEST(SlidingWindowAsrManagerTest, WindowOfUnicodeWhiteSpaceHasTheFloorConfidence) {
  asr::AsrModels models = makeTestAsrModels();
  models.vocabulary[30] = "\u2581\u2028";
  SlidingWindowAsrManager m(shortWindows());
  m.loadModels(models);
  auto updates = m.transcriptionUpdates();
  ASSERT_TRUE(m.startStreaming(AudioSource::Microphone));
  for (auto& b : testing::buffers(tokenAudio({{30, 10}, {0, 65}, {31, 10}, {0, 40}}), 16000))
    m.streamAudio(std::move(b));
  ASSERT_TRUE(m.finish());
  std::vector<float> blank, worded;
  for (const auto& u : drain(*updates)) {
    if (u.tokenIds.empty()) continue;
    (u.tokenIds == std::vector<int>{30} ? blank : worded).push_back(u.confidence);
  }
  ASSERT_FALSE(blank.empty());
  for (float c : blank) EXPECT_FLOAT_EQ(c, 0.1f);
  ASSERT_FALSE(worded.empty());
  for (float c : worded) EXPECT_GT(c, 0.5f);
}

TEST(SlidingWindowAsrManagerTest, TimingsForRescoringCountFromTheWindow) {
  const std::vector<asr::TokenTiming> stream{{"a", 1, 9.0, 9.08, 1}, {"b", 2, 12.0, 12.16, 1}};
  const auto shifted = timingsRelativeTo(stream, 9.0);
  EXPECT_DOUBLE_EQ(shifted[0].startTime, 0.0);
  EXPECT_NEAR(shifted[0].endTime, 0.08, 1e-9);
  EXPECT_DOUBLE_EQ(shifted[1].startTime, 3.0);
  EXPECT_NEAR(shifted[1].endTime, 3.16, 1e-9);
  EXPECT_EQ(shifted[1].token, "b");
  EXPECT_DOUBLE_EQ(timingsRelativeTo(stream, 10.0)[0].startTime, 0.0);  // never before the audio
}

TEST(SlidingWindowAsrManagerTest, RenderedLastWord) {
  using R = vocabulary::VocabularyRescorer::RescoringResult;
  auto replaced = [](std::string from, std::optional<std::string> to) {
    R r;
    r.originalWord = std::move(from);
    r.replacementWord = std::move(to);
    return r;
  };
  struct Case {
    std::string name, window, final;
    std::vector<R> applied;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases{
      {"no words", "  ", "anything", {}, std::nullopt},
      {"plain", "hello wurld", "hello wurld", {}, "wurld"},
      {"replacement of the last word", "hello Wurld.", "hello World.", {replaced("wurld", "World")}, "World"},
      {"latest matching replacement wins", "a b", "a c", {replaced("b", "x"), replaced("B", "c")}, "c"},
      {"empty replacement falls back", "a b", "a b2", {replaced("b", "")}, "b2"},
      {"other word replaced", "a b", "z b", {replaced("a", "z")}, "b"},
      {"final text empty", "a", "", {}, std::nullopt},
      {"punctuation and case of any script",
       "hallo \u00ABW\u00F6rld\u2026\u00BB",
       "hallo World\u2026",
       {replaced("W\u00D6RLD", "World")},
       "World"},
      {"line breaks are not trimmed", "a b\n", "a c", {replaced("b", "x")}, "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(renderedLastWord(c.window, c.final, c.applied), c.want);
  }
}

// An espeak-ng recording, at its own sample rate, streamed in small buffers: the windows'
// text reaches the commit layer and ends up committed whole.
TEST(SlidingWindowAsrManagerTest, SpokenRecordingEndToEndThroughTheCommitLayer) {
  dorvu::test::TempDir dir;
  const auto recording = testing::speak(
      "The quick brown fox jumps over the lazy dog. Streaming speech arrives in small pieces and "
      "the windows overlap at every seam.",
      dir.path());
  if (recording.samples.empty()) GTEST_SKIP() << "espeak-ng is missing";
  const AudioFormat format = AudioFormat::monoFloat(recording.sampleRate);

  SlidingWindowAsrManager m(shortWindows());
  m.loadModels(makeTestAsrModels());
  auto updates = m.transcriptionUpdates();
  ASSERT_TRUE(m.startStreaming(AudioSource::Microphone));
  for (auto& b : testing::buffers(recording.samples, 1024, format)) m.streamAudio(std::move(b));
  auto text = m.finish();
  ASSERT_TRUE(text) << text.error().message;
  ASSERT_FALSE(text->empty());
  EXPECT_EQ(m.failedWindowCount(), 0);
  EXPECT_GE(m.processedChunks(), 3);

  // Converted up front, the same recording gives the same words in small buffers and in one.
  auto converted = AudioConverter().resample(recording.samples, recording.sampleRate);
  ASSERT_TRUE(converted);
  std::vector<std::string> results;
  for (std::size_t frames : {std::size_t{800}, converted->size()}) {
    SlidingWindowAsrManager again(shortWindows());
    again.loadModels(makeTestAsrModels());
    ASSERT_TRUE(again.startStreaming(AudioSource::Microphone));
    for (auto& b : testing::buffers(*converted, frames)) again.streamAudio(std::move(b));
    auto r = again.finish();
    ASSERT_TRUE(r);
    results.push_back(*r);
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_FALSE(results[0].empty());

  // The windows' texts, as they grow, go through the commit layer; the final transcript only
  // leaves out words a later window took back at a seam.
  PunctuationCommitLayer layer(60.0);
  std::string growing;
  for (const auto& u : drain(*updates)) {
    growing = join(growing, u.text);
    layer.processPartialText(growing);
  }
  const CommitLayerUpdate done = layer.processEOU();
  EXPECT_EQ(done.committedText, growing);
  std::istringstream committed(done.committedText), final(*text);
  std::string word, next;
  std::size_t kept = 0, total = 0;
  while (final >> word) {
    ++total;
    while (committed >> next)
      if (next == word) {
        ++kept;
        break;
      }
  }
  EXPECT_EQ(kept, total) << "the final transcript is not a subsequence of the committed text";
}

}  // namespace
}  // namespace sonvexa::streaming
