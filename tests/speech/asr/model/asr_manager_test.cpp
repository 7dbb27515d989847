/*
 * Checks the recogniser from its small helpers up to whole transcriptions, using small in-process
 * models. tokenAudio builds a signal from pairs of token id and frame count, with id 0 for
 * stretches without a token, so the expected text and times can be read off the input. Recordings
 * of up to 240000 samples are decoded in one window and advance the caller's decoder state; longer
 * ones are split, report progress and leave that state alone. Some tests touch state of the whole
 * process: the shared array pool, an environment variable and the log sink.
 */
#include "speech/asr/asr_manager.h"
#include "speech/foundation/ml/ml_array_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "log_capture.h"
#include "parakeet_test_models.h"

namespace sonvexa::asr {
namespace {

using testing::LogCapture;
using testing::makeTestAsrModels;
using testing::TestModelSpec;
using testing::tokenAudio;

// A piece with this prefix starts a new word; it becomes a space in the text, except at the very
// beginning.
const std::string kM = "\xE2\x96\x81";

// Adds pieces to the test vocabulary and replaces those with the same id, so a test can fix the
// spelling of just the tokens it uses.
AsrModels withVocabulary(Vocabulary extra, TestModelSpec spec = {}) {
  AsrModels m = makeTestAsrModels(spec);
  for (auto& [id, piece] : extra) m.vocabulary[id] = piece;
  return m;
}

// The layer count has to suit the loaded model: two for most versions here, one for TdtCtc110m.
TdtDecoderState freshState(int layers = 2) { return *TdtDecoderState::make(layers); }

TEST(AsrManagerTest, ConvertTokensToText) {
  AsrManager m({}, withVocabulary({{1, kM + "Hello"}, {2, kM + "wor"}, {3, "ld"}, {4, ""}}));
  struct Case {
    std::vector<int> ids;
    std::string text;
  };
  // Id 9999 is not in the vocabulary and id 4 is an empty piece; both vanish without leaving a
  // gap. A lone continuation piece is returned as it is.
  for (const Case& c : {Case{{}, ""}, {{1, 2, 3}, "Hello world"}, {{1, 9999, 4, 2, 3}, "Hello world"}, {{3}, "ld"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(m.convertTokensToText(c.ids), c.text);
  }
}

TEST(AsrManagerTest, TokenTimings) {
  AsrManager m({}, withVocabulary({{5, kM + "five"}, {7, "seven"}}));
  struct Case {
    std::string name;
    std::vector<int> ids, frames;
    std::vector<float> conf;
    std::vector<int> durations;
    std::vector<std::tuple<int, double, double, std::string>> want;
  };
  // A frame lasts 0.08 s and one frame of emission delay is taken off: frame 10 starts at 9 * 0.08
  // = 0.72. Without durations a token ends where the next one starts, and the last lasts one
  // frame. A duration of 3 gives 0.72 + 0.24 = 0.96, even past the next start, and a duration of 0
  // still yields one frame. Frame 0 is held at zero. Lists of unequal length give no timings at
  // all.
  const std::vector<Case> cases{
      {"next start ends a token",
       {5, 7},
       {10, 12},
       {0.5f, 0.6f},
       {},
       {{5, 0.72, 0.88, " five"}, {7, 0.88, 0.96, "seven"}}},
      {"durations end tokens", {5, 7}, {10, 12}, {1, 1}, {3, 0}, {{5, 0.72, 0.96, " five"}, {7, 0.88, 0.96, "seven"}}},
      {"frame zero starts at zero", {5}, {0}, {1}, {}, {{5, 0.0, 0.08, " five"}}},
      {"sorted by frame", {7, 5}, {12, 10}, {1, 1}, {}, {{5, 0.72, 0.88, " five"}, {7, 0.88, 0.96, "seven"}}},
      {"unknown id", {9999}, {3}, {1}, {}, {{9999, 0.16, 0.24, "token_9999"}}},
      {"lengths differ", {5, 7}, {10}, {1, 1}, {}, {}},
      {"no tokens", {}, {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = m.makeTokenTimings(c.ids, c.frames, c.conf, c.durations);
    ASSERT_EQ(t.size(), c.want.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
      EXPECT_EQ(t[i].tokenId, std::get<0>(c.want[i]));
      EXPECT_NEAR(t[i].startTime, std::get<1>(c.want[i]), 1e-9);
      EXPECT_NEAR(t[i].endTime, std::get<2>(c.want[i]), 1e-9);
      EXPECT_EQ(t[i].token, std::get<3>(c.want[i]));
    }
  }
}

TEST(AsrManagerTest, TokenTimings_EmissionDelayFromEnvironment) {
  AsrManager m({}, withVocabulary({}));
  struct Case {
    const char* value;
    double start;
  };
  // The manager exists before the variable is set, so the value is read during the call and not at
  // construction. Frame 10 starts at 0.8 with no delay and at 0.64 with two frames; text that is
  // not a number falls back to one frame, 0.72.
  for (const Case& c : {Case{"0", 0.8}, {"2", 0.64}, {"abc", 0.72}}) {
    SCOPED_TRACE(c.value);
    ::setenv("TDT_EMISSION_DELAY_FRAMES", c.value, 1);
    auto t = m.makeTokenTimings({5}, {10}, {1}, {});
    ::unsetenv("TDT_EMISSION_DELAY_FRAMES");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_NEAR(t[0].startTime, c.start, 1e-9);
  }
}

TEST(AsrManagerTest, AverageConfidence) {
  AsrManager m;
  LogCapture log;
  EXPECT_FLOAT_EQ(m.averageTokenConfidence(2, false, {0.9f, 0.95f}), 0.925f);
  // The mean is 0.02, but results do not go below 0.1.
  EXPECT_FLOAT_EQ(m.averageTokenConfidence(1, false, {0.02f}), 0.1f);
  // With the flag set the confidences are ignored and the floor value is returned.
  EXPECT_FLOAT_EQ(m.averageTokenConfidence(2, true, {0.9f, 0.95f}), 0.1f);
  // Checked before the next call, so that the message found afterwards must come from the call
  // without confidences.
  EXPECT_FALSE(log.contains("Expected token confidences"));
  EXPECT_FLOAT_EQ(m.averageTokenConfidence(3, false, {}), 0.5f);
  EXPECT_TRUE(log.contains("ASR: Expected token confidences but got none - this should not happen"));
}

TEST(AsrManagerTest, PadToEncoderFrames) {
  struct Case {
    int count;
    bool enabled;
    int length;
  };
  // Lengths are rounded up to whole frames of 1280: 239000 becomes 187 * 1280 = 239360. A
  // recording of 240001 samples is longer than one model window and is left as it is, as is an
  // exact multiple.
  for (const Case& c : {Case{1000, true, 1280},
                        {239000, true, 239360},
                        {240001, true, 240001},
                        {1280, true, 1280},
                        {1000, false, 1000}}) {
    SCOPED_TRACE(c.count);
    auto [samples, valid] = AsrManager::padToEncoderFrames(std::vector<float>(c.count, 0.5f), c.enabled);
    EXPECT_EQ(valid, c.length);
    EXPECT_EQ(static_cast<int>(samples.size()), c.length);
  }
}

TEST(AsrManagerTest, RecoveryTests) {
  EXPECT_FALSE(AsrManager::hasSpeechForLengthRecovery(std::vector<float>(31999, 0.1f), std::nullopt));
  // At least 32000 samples are needed, which is 2 s at 16 kHz.
  EXPECT_TRUE(AsrManager::hasSpeechForLengthRecovery(std::vector<float>(32000, 0.1f), std::nullopt));
  // The valid count decides, not the buffer size: a padded window of 240000 samples with 31999
  // valid ones is too short.
  EXPECT_FALSE(AsrManager::hasSpeechForLengthRecovery(std::vector<float>(240000, 0.1f), 31999));
  // Long enough at 4 s, but too quiet to count as speech.
  EXPECT_FALSE(AsrManager::hasSpeechForLengthRecovery(std::vector<float>(64000, 0.002f), std::nullopt));
  TdtHypothesis one;
  one.ySequence = {1};
  one.tokenConfidences = {1.0f};
  // One token is refused even at full confidence, since a retry has to produce at least two.
  EXPECT_FALSE(AsrManager::isAcceptableLengthRecovery(one));
  TdtHypothesis two;
  two.ySequence = {1, 2};
  two.tokenConfidences = {0.7f, 0.7f};
  EXPECT_TRUE(AsrManager::isAcceptableLengthRecovery(two));
  two.tokenConfidences = {0.7f, 0.69f};
  EXPECT_FALSE(AsrManager::isAcceptableLengthRecovery(two));
  EXPECT_EQ(InferenceLengthPolicy{}.description(), "actual");
  // One value can combine several policies, whose names are then joined with a plus sign.
  EXPECT_EQ(InferenceLengthPolicy{5}.description(), "encoderFull+trimmedTail");
  EXPECT_EQ(InferenceLengthPolicy::retryOrder().size(), 5u);
}

TEST(AsrManagerTest, StateQueriesPerVersion) {
  AsrManager empty;
  EXPECT_FALSE(empty.isAvailable());
  // Without models the answers fall back to two layers and mel context.
  EXPECT_EQ(empty.decoderLayerCount(), 2);
  EXPECT_TRUE(empty.usesMelChunkContext());
  struct Case {
    AsrModelVersion version;
    int layers;
    bool melContext;
  };
  for (const Case& c : {Case{AsrModelVersion::V2, 2, true},
                        {AsrModelVersion::V3, 2, false},
                        {AsrModelVersion::Redux, 2, false},
                        {AsrModelVersion::TdtCtc110m, 1, true},
                        {AsrModelVersion::TdtJa, 2, true}}) {
    SCOPED_TRACE(std::string(versionName(c.version)));
    TestModelSpec spec;
    spec.version = c.version;
    AsrManager m({}, makeTestAsrModels(spec));
    EXPECT_TRUE(m.isAvailable());
    EXPECT_EQ(m.decoderLayerCount(), c.layers);
    EXPECT_EQ(m.usesMelChunkContext(), c.melContext);
  }
  AsrConfig forced;
  // The override wins over the version's own choice, which for V3 is no mel context.
  forced.melChunkContextOverride = true;
  EXPECT_TRUE(AsrManager(forced, makeTestAsrModels()).usesMelChunkContext());
  AsrModels noEncoder = makeTestAsrModels();
  noEncoder.encoder.reset();
  EXPECT_FALSE(AsrManager({}, noEncoder).isAvailable());
  AsrManager m({}, makeTestAsrModels());
  // After a cleanup the same manager can be given models again and used.
  m.cleanup();
  EXPECT_FALSE(m.isAvailable());
  m.loadModels(makeTestAsrModels());
  EXPECT_TRUE(m.isAvailable());
}

TEST(AsrManagerTest, Transcribe_ShortRecordingDecodesKnownTokens) {
  AsrManager m({}, makeTestAsrModels());
  TdtDecoderState state = freshState();
  auto r = m.transcribe(tokenAudio({{0, 5}, {5, 10}, {0, 5}, {7, 10}, {0, 5}}), state);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->text, "w5 w7");
  ASSERT_TRUE(r->tokenTimings);
  ASSERT_EQ(r->tokenTimings->size(), 2u);
  EXPECT_EQ((*r->tokenTimings)[0].tokenId, 5);
  // Token 5 begins at frame 5, and one frame of emission delay gives 4 * 0.08 = 0.32. Token 7
  // begins at frame 5 + 10 + 5 = 20, which gives 19 * 0.08 = 1.52.
  EXPECT_NEAR((*r->tokenTimings)[0].startTime, 0.32, 1e-9);
  // The token's own duration ends it here, not the start of the next token at 1.52.
  EXPECT_NEAR((*r->tokenTimings)[0].endTime, 0.40, 1e-9);
  EXPECT_NEAR((*r->tokenTimings)[1].startTime, 1.52, 1e-9);
  EXPECT_FLOAT_EQ(r->confidence, 0.9f);
  EXPECT_DOUBLE_EQ(r->duration, 35 * 1280 / 16000.0);
  EXPECT_FALSE(r->performanceMetrics);
  EXPECT_EQ(state.lastToken, 7);  // the caller's state advanced
}

TEST(AsrManagerTest, WindowAudioIsBorrowedFromThePoolAndGivenBack) {
  MLArrayCache& cache = MLArrayCache::shared();
  const Shape window{1, kModelInputSamples};
  for (bool succeeds : {true, false}) {
    SCOPED_TRACE(succeeds ? "decoded" : "preprocessor fails");
    // The preprocessor notes how many window buffers are idle while it holds the input.
    AsrModels models = makeTestAsrModels();
    auto inner = models.preprocessor;
    auto idleDuring = std::make_shared<std::size_t>(0);
    auto pre = std::make_shared<InProcessModel>(inner->description());
    pre->define("main",
                [inner, succeeds, idleDuring, window](const FeatureProvider& in,
                                                      ModelState*) -> Result<DictionaryFeatureProvider> {
                  *idleDuring = MLArrayCache::shared().idleCount(window, DataType::Float32);
                  if (!succeeds) return fail(ModelError::PredictionFailed, "no features");
                  return inner->predict(in);
                });
    models.preprocessor = pre;
    AsrManager m({}, models);
    EXPECT_EQ(cache.idleCount(window, DataType::Float32), 5u);  // made ready by the recogniser
    TdtDecoderState state = freshState();
    auto r = m.transcribe(tokenAudio({{5, 10}}), state);
    EXPECT_EQ(static_cast<bool>(r), succeeds);
    // One of the five buffers is out while the preprocessor runs. The count of five afterwards
    // must also hold on failure; otherwise each failed call would drain the pool by one.
    EXPECT_EQ(*idleDuring, 4u);
    EXPECT_EQ(cache.idleCount(window, DataType::Float32), 5u);
  }
}

TEST(AsrManagerTest, ResetAndCleanupEmptyThePoolButLentArraysStayValid) {
  MLArrayCache& cache = MLArrayCache::shared();
  const Shape window{1, kModelInputSamples};
  for (bool viaCleanup : {false, true}) {
    SCOPED_TRACE(viaCleanup ? "cleanup" : "reset");
    AsrManager m({}, makeTestAsrModels());
    ASSERT_EQ(cache.idleCount(window, DataType::Float32), 5u);
    auto lent = cache.getArray(window, DataType::Float32);
    // One array is taken out before the pool is emptied, to show that emptying drops only the idle
    // ones.
    ASSERT_TRUE(lent);
    if (viaCleanup) {
      m.cleanup();
    } else {
      m.reset();
    }
    EXPECT_EQ(cache.idleCount(window, DataType::Float32), 0u);
    // Both calls empty the pool, but only cleanup gives up the models.
    EXPECT_EQ(m.isAvailable(), !viaCleanup);
    // Writing the last element shows that the full length of the buffer is still there.
    lent->dataAs<float>()[kModelInputSamples - 1] = 1.0f;  // still ours to use
    cache.returnArray(std::move(*lent));
    // The pool accepts an array lent before it was emptied, so the count goes from zero to one.
    EXPECT_EQ(cache.idleCount(window, DataType::Float32), 1u);
  }
}

TEST(AsrManagerTest, Transcribe_StateCarriesAcrossCalls) {
  AsrManager m({}, makeTestAsrModels());
  TdtDecoderState state = freshState();
  ASSERT_TRUE(m.transcribe(tokenAudio({{5, 10}}), state));
  // The same level again continues the last token, so nothing new is emitted.
  auto again = m.transcribe(tokenAudio({{5, 10}, {6, 10}}), state);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->text, "w6");
}

TEST(AsrManagerTest, Transcribe_RejectsWhatItCannotDecode) {
  AsrManager none;
  TdtDecoderState state = freshState();
  // Ten samples would also be too short, so this shows that the check for models comes first.
  auto notLoaded = none.transcribe(std::vector<float>(10, 0), state);
  ASSERT_FALSE(notLoaded);
  EXPECT_TRUE(notLoaded.error().is(AsrError::NotInitialized));

  AsrManager m({}, makeTestAsrModels());
  // The shortest accepted recording is 4800 samples, 0.3 s at 16 kHz; one sample less is refused.
  auto tooShort = m.transcribe(std::vector<float>(4799, 0.1f), state);
  ASSERT_FALSE(tooShort);
  EXPECT_TRUE(tooShort.error().is(AsrError::InvalidAudioData));
  EXPECT_TRUE(m.transcribe(std::vector<float>(4800, 0.1f), state));

  std::stop_source stop;
  stop.request_stop();
  TranscribeOptions options;
  options.stop = stop.get_token();
  // 16000 samples take the single-window path and 400000 the split one; a stop requested
  // beforehand has to end both.
  for (std::size_t n : {std::size_t{16000}, std::size_t{400000}}) {
    SCOPED_TRACE(n);
    auto cancelled = m.transcribe(std::vector<float>(n, 0.1f), state, options);
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().is(AsrError::Cancelled));
  }
}

TEST(AsrManagerTest, Transcribe_LongRecordingLeavesCallerStateAlone) {
  AsrManager m({}, makeTestAsrModels());
  TdtDecoderState state = freshState();
  std::vector<double> progress;
  TranscribeOptions options;
  options.progress = [&](double f) { progress.push_back(f); };
  auto r = m.transcribe(tokenAudio({{5, 100}, {6, 100}, {0, 50}}), state, options);  // 20 s
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->text, "w5 w6");
  // The split path keeps its decoder state to itself: no last token is set and the cell state is
  // still zero.
  EXPECT_FALSE(state.lastToken);
  EXPECT_EQ(state.cellState.value(0), 0);
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), 0.0);
  EXPECT_EQ(progress.back(), 1.0);
  // The value 1.0 is kept for the end, so a caller may take it as the sign of completion.
  for (std::size_t i = 1; i + 1 < progress.size(); ++i) EXPECT_LT(progress[i], 1.0);

  progress.clear();
  ASSERT_TRUE(m.transcribe(tokenAudio({{5, 100}}), state, options));
  // 100 frames are 128000 samples and fit one window, so the callback is not called.
  EXPECT_TRUE(progress.empty());
}

// Every event queued on the stream so far, up to and including its end.
std::vector<ProgressStream::Event> drain(ProgressStream& stream) {
  std::vector<ProgressStream::Event> events;
  // tryNext returns nothing once the queue is empty, so this does not wait for events still to
  // come; it also stops after an event that ends the stream.
  while (auto e = stream.tryNext()) {
    events.push_back(*e);
    if (e->kind != ProgressStream::Event::Kind::Value) break;
  }
  return events;
}

TEST(AsrManagerTest, ProgressStream_LongRunsWriteTheirFractionsAndEnd) {
  using Kind = ProgressStream::Event::Kind;
  AsrManager m({}, makeTestAsrModels());
  TdtDecoderState state = freshState();
  auto stream = m.transcriptionProgressStream();
  ASSERT_TRUE(stream);
  EXPECT_EQ(m.transcriptionProgressStream(), stream) << "the open stream is handed out again";
  auto first = drain(*stream);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].kind, Kind::Value);
  // The stream holds a zero before any run has started, so a listener has a value at once.
  EXPECT_EQ(first[0].value, 0.0);

  // Up to 240000 samples nothing is written.
  ASSERT_TRUE(m.transcribe(tokenAudio({{5, 100}}), state));
  ASSERT_TRUE(m.transcribe(std::vector<float>(240000, 0.0f), state));
  // Short runs leave the stream open as well as silent, which is why the long run below can still
  // write to it.
  EXPECT_TRUE(drain(*stream).empty());

  auto r = m.transcribe(tokenAudio({{5, 100}, {6, 100}, {0, 50}}), state);  // 20 s
  ASSERT_TRUE(r) << r.error().message;
  auto events = drain(*stream);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.back().kind, Kind::Finished);
  EXPECT_EQ(events[events.size() - 2].kind, Kind::Value);
  EXPECT_EQ(events[events.size() - 2].value, 1.0);
  // The last two events, the value 1.0 and the end, were checked above and are left out here.
  for (std::size_t i = 0; i + 2 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, Kind::Value);
    EXPECT_GE(events[i].value, 0.0);
    EXPECT_LE(events[i].value, 1.0);
  }

  // A finished run is not reused; a failing one ends its stream with the caller's error.
  auto next = m.transcriptionProgressStream();
  // The old stream is still held by this test, so the comparison cannot be fooled by a reused
  // address.
  EXPECT_NE(next, stream);
  std::stop_source stop;
  stop.request_stop();
  TranscribeOptions options;
  options.stop = stop.get_token();
  // One sample over the single-window limit, so this run takes the split path and writes to the
  // stream.
  auto cancelled = m.transcribe(std::vector<float>(240001, 0.1f), state, options);
  ASSERT_FALSE(cancelled);
  auto failed = drain(*next);
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed.front().kind, Kind::Value);
  EXPECT_EQ(failed.back().kind, Kind::Failed);
  ASSERT_TRUE(failed.back().error);
  EXPECT_TRUE(failed.back().error->is(AsrError::Cancelled));
}

TEST(AsrManagerTest, Transcribe_PcmBufferAsItIsOrConverted) {
  AsrManager m({}, makeTestAsrModels());
  // 200 frames make 256000 samples, so the buffers go through the split path too.
  const auto samples = tokenAudio({{5, 100}, {6, 100}});
  const auto frames = static_cast<std::int64_t>(samples.size());
  TdtDecoderState state = freshState();
  auto want = m.transcribe(samples, state);
  ASSERT_TRUE(want) << want.error().message;

  // Already 16 kHz mono Float32: the samples themselves.
  auto mono = PcmBuffer::make(AudioFormat{}, frames);
  ASSERT_TRUE(mono);
  mono->setFrameLength(frames);
  std::copy(samples.begin(), samples.end(), mono->floatChannelData(0));
  // Two equal channels at the same rate come down to the same mono samples.
  auto stereo = PcmBuffer::make(AudioFormat{16000, 2}, frames);
  ASSERT_TRUE(stereo);
  stereo->setFrameLength(frames);
  for (int c = 0; c < 2; ++c) std::copy(samples.begin(), samples.end(), stereo->floatChannelData(c));
  for (const PcmBuffer* buffer : {&*mono, &*stereo}) {
    SCOPED_TRACE(buffer->format().description());
    TdtDecoderState fresh = freshState();
    auto r = m.transcribe(*buffer, fresh);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->text, want->text);
    EXPECT_EQ(r->text, "w5 w6");
  }

  // Without models the buffer path fails like the others.
  AsrManager empty;
  auto none = empty.transcribe(*mono, state);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(AsrError::NotInitialized));
}

// A model with another description around a test model; `body` may change its outputs.
std::shared_ptr<InProcessModel> wrap(std::shared_ptr<const Model> inner,
                                     std::function<void(ModelDescription&)> describe,
                                     std::function<void(DictionaryFeatureProvider&)> body = nullptr) {
  ModelDescription d = inner->description();
  describe(d);
  auto m = std::make_shared<InProcessModel>(d);
  m->define("main", [inner, body](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    auto out = inner->predict(in);
    // Runs only after a successful prediction; an error of the inner model is passed on unchanged.
    if (out && body) body(*out);
    return out;
  });
  return m;
}

TEST(AsrManagerTest, WindowPass_EncoderInputsAndOutputs) {
  struct Case {
    std::string name;
    TestModelSpec spec;
    std::function<void(AsrModels&)> change;
    std::string error;
  };
  // The encoder asks for the audio length, which is not among the preprocessor's outputs; the
  // manager finds it in the preprocessor's input features instead.
  TestModelSpec needsLength;
  needsLength.encoderNeedsAudioLength = true;
  TestModelSpec fused;
  fused.version = AsrModelVersion::TdtCtc110m;
  FeatureDescription speaker;
  speaker.name = "speaker_embedding";
  speaker.shape = {1, 4};
  const std::vector<Case> cases{
      {"input taken from the preprocessor's input", needsLength, nullptr, ""},
      {"fused front end", fused, nullptr, ""},
      {"input nowhere",
       {},
       [speaker](AsrModels& m) {
         // Only the description gains the input. The manager gathers inputs from the description,
         // so it fails before the encoder runs, and its message lists both places it searched.
         m.encoder = wrap(m.encoder, [speaker](ModelDescription& d) { d.functions[0].inputs.push_back(speaker); });
       },
       "ASR processing failed: Missing required encoder input: speaker_embedding. Available inputs: "
       "mel, mel_length, fallback inputs: audio_length, audio_signal"},
      {"encoder output missing",
       {},
       [](AsrModels& m) {
         // The output is removed from the description as well as from the result, so that the two
         // still match.
         m.encoder = wrap(
             m.encoder, [](ModelDescription& d) { d.functions[0].outputs.clear(); },
             [](DictionaryFeatureProvider& out) { out = DictionaryFeatureProvider(); });
       },
       "ASR processing failed: Invalid encoder output"},
      {"encoder length missing",
       {},
       [](AsrModels& m) {
         m.encoder = wrap(
             m.encoder, [](ModelDescription& d) { d.functions[0].outputs.pop_back(); },
             [](DictionaryFeatureProvider& out) {
               // Keeps the encoder tensor and drops the length, to reach the second of the two
               // output checks.
               DictionaryFeatureProvider only;
               only.set("encoder", *out.featureValue("encoder"));
               out = only;
             });
       },
       "ASR processing failed: Invalid encoder output length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AsrModels models = makeTestAsrModels(c.spec);
    if (c.change) c.change(models);
    AsrManager m({}, models);
    TdtDecoderState state = freshState(decoderLayers(c.spec.version));
    std::vector<float> window = tokenAudio({{0, 3}, {9, 20}});
    // The window is filled up to the model's 240000 samples, while the 23 valid frames are passed
    // separately as 23 * 1280.
    window.resize(240000, 0.0f);
    DecodeContext ctx;
    ctx.isFinal = true;
    auto pass = m.executeWindowPass(window, 23 * 1280, std::nullopt, {}, state, ctx);
    if (!c.error.empty()) {
      ASSERT_FALSE(pass);
      EXPECT_EQ(pass.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(pass) << pass.error().message;
    EXPECT_EQ(pass->hypothesis.ySequence, (std::vector<int>{9}));
    // These are raw encoder frames: token 9 starts after three frames without a token, and no
    // emission delay is taken off at this level.
    EXPECT_EQ(pass->hypothesis.timestamps, (std::vector<int>{3}));
    EXPECT_EQ(pass->encoderSequenceLength, 23);
  }
}

TEST(AsrManagerTest, LanguageHintIgnoredByOlderVersions) {
  LogCapture log;
  TestModelSpec v2;
  v2.version = AsrModelVersion::V2;
  AsrManager m({}, makeTestAsrModels(v2));
  TdtDecoderState state = freshState();
  TranscribeOptions options;
  options.language = Language::Russian;
  auto r = m.transcribe(tokenAudio({{5, 20}}), state, options);
  ASSERT_TRUE(r);
  // An unsupported hint costs a log line, not the transcription.
  EXPECT_EQ(r->text, "w5");
  EXPECT_TRUE(
      log.contains("Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is v2."));
}

// Front ends that decode nothing unless one length policy is in force: the retries find it.
TEST(AsrManagerTest, EmptyDecodeRetriedUnderLengthPolicies) {
  struct Case {
    std::string name;
    AsrModelVersion version;
    std::function<int(int, int)> melLength;
    std::function<int(int, int)> encoderLength;
    std::string logged;  // empty: no recovery
  };
  const int valid = 37 * 1280;  // 2.96 s of tokens
  // Takes 3200 samples off the tail and rounds down to whole frames: 47360 - 3200 = 44160, which
  // is 34.5 frames, so 34 * 1280 = 43520.
  const int trimmed = (valid - 3200) / 1280 * 1280;
  // In the first case the mel length is reported as 0, so the encoder sees nothing until a retry
  // gives it the full length. In the second, the mel length is non-zero only for the trimmed 43520
  // samples, and the encoder refuses the full length, which leaves trimming as the way out. The V2
  // case has the same front end as the first and stays empty, so the version alone decides.
  const std::vector<Case> cases{
      {"encoder full length", AsrModelVersion::V3, [](int, int) { return 0; }, [](int mel, int) { return mel; },
       "encoderFull"},
      {"trimmed tail only", AsrModelVersion::V3, [trimmed](int a, int) { return a == trimmed ? (a + 1279) / 1280 : 0; },
       [](int mel, int frames) { return mel == frames ? 0 : mel; }, "trimmedTail"},
      {"never recovers", AsrModelVersion::V3, [](int, int) { return 0; }, [](int, int) { return 0; }, ""},
      {"older version is not retried", AsrModelVersion::V2, [](int, int) { return 0; },
       [](int mel, int) { return mel; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    TestModelSpec spec;
    spec.version = c.version;
    spec.melLength = c.melLength;
    spec.encoderLength = c.encoderLength;
    AsrManager m({}, makeTestAsrModels(spec));
    TdtDecoderState state = freshState();
    // The frames add up to 10 + 10 + 17 = 37, matching the valid length above. Token 7 starts at
    // frame 20, so it survives the cut to 34 frames.
    auto r = m.transcribe(tokenAudio({{5, 10}, {6, 10}, {7, 17}}), state);
    ASSERT_TRUE(r) << r.error().message;
    if (c.logged.empty()) {
      EXPECT_EQ(r->text, "");
      EXPECT_FLOAT_EQ(r->confidence, 0.1f);
      // Whatever the retries did to a decoder state, nothing of it reaches the caller when none is
      // accepted.
      EXPECT_FALSE(state.lastToken);
      EXPECT_FALSE(log.contains("recovered"));
      continue;
    }
    EXPECT_EQ(r->text, "w5 w6 w7");
    EXPECT_EQ(state.lastToken, 7);  // the recovering retry's state
    // The 2.96 s of audio are logged rounded to one decimal.
    EXPECT_TRUE(log.contains("ASR: Empty decode of 3.0 s of speech recovered with the " + c.logged +
                             " length policy (#909): 3 tokens"));
  }
}

}  // namespace
}  // namespace sonvexa::asr
