#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "engines/wav_data.h"
#include "fake_runtime.h"
#include "speech/foundation/usable_processors.h"
#include "text/silence_trim.h"

namespace dorvu::engines {
namespace {

using sonvexa::asr::testing::tokenAudio;

// A token with a leading blank starts a word and one without joins the word before it. A word
// takes the lowest confidence of its pieces: 0.9, 0.5 and 0.8 give 0.5. Punctuation is left out of
// both: the comma at 0.1 neither lowers "hej" from 0.9 nor moves its end from 1 to 2. A comma
// standing alone gets an empty span at the previous end, here 1 to 1, with confidence 1.
TEST(WordSpansTest, GroupsTokensIntoWords) {
  struct Case {
    const char* name;
    std::vector<TokenSpan> tokens;
    std::vector<std::pair<double, double>> spans;
    std::vector<float> confidences;
  };
  const Case cases[] = {
      {"pieces join a word", {{" Sto", 0, 1, 0.9f}, {"ck", 1, 2, 0.5f}, {"holm", 2, 3, 0.8f}}, {{0, 3}}, {0.5f}},
      {"attached comma keeps the end", {{" hej", 0, 1, 0.9f}, {",", 1, 2, 0.1f}}, {{0, 1}}, {0.9f}},
      {"comma with a blank ends where the last word ended",
       {{" hej", 0, 1, 0.9f}, {" ,", 1, 2, 0.2f}, {" du", 2, 3, 0.7f}},
       {{0, 1}, {1, 1}, {2, 3}},
       {0.9f, 1.0f, 0.7f}},
      {"first token without a blank starts a word", {{"ja", 0.5, 1, 0.6f}}, {{0.5, 1}}, {0.6f}},
      {"blank-only tokens give no word", {{" ", 0, 1, 0.5f}, {" ok", 1, 2, 0.4f}}, {{1, 2}}, {0.4f}},
      {"no tokens", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both lists must have one entry per word in the same order, because they are matched up by
    // position.
    EXPECT_EQ(wordSpans(c.tokens), c.spans);
    EXPECT_EQ(wordConfidences(c.tokens), c.confidences);
  }
}

// Sets up an engine with one complete model and nothing loaded, so the first transcription of a
// test has to load.
class ParakeetPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::makeCompleteFolder(dir / kModel.id);
    ParakeetEngine::Options o;
    o.directoryForModel = [this](const WhisperModel& m) { return dir / m.id; };
    o.loadModels = runtime.loader();
    o.tokenizerFile = dir / "no-tokenizer.json";
    o.log = logs.sink();
    engine = ParakeetEngine::create(o);
  }
  // The stream is a temporary, closed before the path is returned, so the engine reads a finished
  // file. The default name is the one that the log checks expect.
  std::filesystem::path writeRecording(const std::vector<float>& samples, const std::string& name = "rec.wav") {
    std::ofstream(dir / name, std::ios::binary) << wavData(samples, 16000);
    return dir / name;
  }
  // Turns the callback into a return value by waiting on a promise. The callback must come exactly
  // once: without it this waits for ever, and a second set_value would throw.
  Result<std::string> transcribe(const std::filesystem::path& file, const WhisperModel& model) {
    std::promise<Result<std::string>> done;
    engine->transcribe(file, model, "sv", {}, [&](Result<std::string> r) { done.set_value(std::move(r)); });
    return done.get_future().get();
  }

  const WhisperModel kModel = *WhisperModel::find("revovuvavo");
  test::TempDir dir;
  testing::FakeRuntime runtime;
  testing::LogLines logs;
  std::shared_ptr<ParakeetEngine> engine;
};

TEST_F(ParakeetPathsTest, FileTranscription_DeliversTextAndDeletesTheRecording) {
  // Each pair is a token and its length in frames of 1280 samples, 80 ms at 16 kHz, and token 0 is
  // silence. These 35 frames make 2.8 s.
  const auto file = writeRecording(tokenAudio({{0, 5}, {5, 10}, {0, 5}, {7, 10}, {0, 5}}));
  auto text = transcribe(file, kModel);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "w5 w7");
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ParakeetPathsTest, FailedTranscription_KeepsTheRecordingAndNamesIt) {
  const auto file = writeRecording(tokenAudio({{5, 10}}));
  // Taking away one part makes the folder incomplete, so the load fails before the recording is
  // used.
  std::filesystem::remove_all(dir / kModel.id / "Decoder.mlmodelc");
  auto text = transcribe(file, kModel);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().is(EngineError::ModelNotInstalled));
  EXPECT_TRUE(std::filesystem::exists(file));
  ASSERT_FALSE(logs.snapshot().empty());
  // The last log line has to name the file, so that a reader of the log can find the audio again.
  EXPECT_TRUE(logs.snapshot().back().ends_with(" — kept audio for recovery: rec.wav")) << logs.snapshot().back();

  // An unreadable recording is kept the same way.
  std::ofstream(dir / "junk.wav") << "not audio";
  // The folder is made whole again, so that this failure comes from the audio and not from the
  // missing decoder.
  testing::makeCompleteFolder(dir / kModel.id);
  EXPECT_FALSE(transcribe(dir / "junk.wav", kModel));
  EXPECT_TRUE(std::filesystem::exists(dir / "junk.wav"));
}

TEST_F(ParakeetPathsTest, WrongFamily_AnswersBeforeReturningAndTouchesNothing) {
  const auto file = writeRecording(tokenAudio({{5, 10}}));
  // A plain bool is enough because the callback runs on this thread before transcribe returns; an
  // answer from another thread would make the read below a race.
  bool answered = false;
  engine->transcribe(file, *WhisperModel::find("kb-medium"), "sv", {}, [&](Result<std::string> r) {
    answered = true;
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(EngineError::WrongEngine));
  });
  EXPECT_TRUE(answered);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(logs.snapshot().back(), "ParakeetEngine: cannot run kb-medium — kept audio for recovery: rec.wav");
  // The timed route refuses a model of another family as well, even with no samples to work on.
  EXPECT_FALSE(engine->transcribeTimed({}, *WhisperModel::find("nb-small"), "no", {}));
}

TEST_F(ParakeetPathsTest, TimedTranscription_GivesWordsWithTimesAndConfidences) {
  auto words = engine->transcribeTimed(tokenAudio({{0, 5}, {5, 10}, {0, 5}, {7, 10}, {0, 5}}), kModel, "sv", {});
  ASSERT_TRUE(words) << words.error().message;
  ASSERT_EQ(words->size(), 2u);
  EXPECT_EQ((*words)[0].text, "w5");
  EXPECT_EQ((*words)[1].text, "w7");
  EXPECT_LT((*words)[0].start, (*words)[1].start);
  // Five, ten and five frames come before the second word, so its token starts at frame 20 and is
  // expected at 19 * 0.08 = 1.52 s. The tolerance is just over one frame.
  EXPECT_NEAR((*words)[1].start, 19 * 0.08, 0.081);  // token at frame 20, emitted one frame early
  // A missing confidence becomes 0 and fails the comparison.
  EXPECT_FLOAT_EQ((*words)[0].confidence.value_or(0), 0.9f);
}

TEST_F(ParakeetPathsTest, LiveDecoder_CountsTimesFromTheStartOfTheBuffer) {
  EXPECT_EQ(engine->liveDecoder(kModel, "sv", {}), std::nullopt);  // nothing kept yet
  ASSERT_TRUE(engine->load(kModel, false));
  auto decoder = engine->liveDecoder(kModel, "sv", {});
  ASSERT_TRUE(decoder);

  // Two seconds of silence first (25 frames of 1280 samples): the decoder cuts it, and the times
  // must still count from the buffer's first sample.
  const auto samples = tokenAudio({{0, 25}, {5, 10}, {0, 5}, {7, 10}, {0, 5}});
  // Trimming here as well tells the test how many seconds the decoder should add back.
  const auto trimmed = text::trimLeadingSilence(samples, 16000);
  // Guards the test itself: with nothing cut, the two decodes would agree even if the offset were
  // forgotten.
  ASSERT_GT(trimmed.removedSeconds, 1.0);
  auto late = (*decoder)(samples, {});
  auto direct = (*decoder)(trimmed.samples, {});  // a short lead-in that is not cut again
  ASSERT_TRUE(late && direct);
  EXPECT_EQ(late->text, direct->text);
  ASSERT_EQ(late->wordStarts.size(), direct->wordStarts.size());
  ASSERT_FALSE(late->wordStarts.empty());
  // Ends are read by the index of the starts below, so the two lists must be equally long.
  ASSERT_EQ(late->wordEnds.size(), late->wordStarts.size());
  for (std::size_t i = 0; i < late->wordStarts.size(); ++i) {
    // Both times move by the same amount. If 1.5 s were cut, a word at 0.4 s in the trimmed
    // samples would have to be reported at 1.9 s.
    EXPECT_NEAR(late->wordStarts[i], direct->wordStarts[i] + trimmed.removedSeconds, 1e-9);
    EXPECT_NEAR(late->wordEnds[i], direct->wordEnds[i] + trimmed.removedSeconds, 1e-9);
  }

  // A decode asked to stop gives no words.
  std::stop_source stop;
  stop.request_stop();
  // The same samples decoded to words above, so the empty result comes from the stop request.
  EXPECT_FALSE((*decoder)(samples, stop.get_token()));

  // The decoder keeps its models after the engine lets them go.
  engine->unload();
  EXPECT_TRUE((*decoder)(tokenAudio({{5, 10}, {0, 5}}), {}));
}

// A language code that the recogniser has no entry for must not become an error; the audio still
// gives its one word.
TEST_F(ParakeetPathsTest, LanguageTheRecogniserDoesNotList_StillDecodes) {
  auto words = engine->transcribeTimed(tokenAudio({{5, 10}, {0, 5}}), kModel, "nb", {});
  ASSERT_TRUE(words) << words.error().message;
  EXPECT_EQ(words->size(), 1u);
}

TEST_F(ParakeetPathsTest, HeldModel_IsLoadedOnceForEveryPieceWithoutChangingTheKeptModel) {
  // Dictation wants another model, so a transcription alone loads for its one use.
  const WhisperModel wanted = *WhisperModel::find("revovuvavo-da");
  testing::makeCompleteFolder(dir / wanted.id);
  engine->warmUp(wanted);
  engine->waitForWarmUps();
  const auto audio = tokenAudio({{0, 5}, {5, 10}, {0, 5}});
  ASSERT_TRUE(engine->transcribeTimed(audio, kModel, "sv", {}));
  ASSERT_TRUE(engine->transcribeTimed(audio, kModel, "sv", {}));
  // Two transcriptions, two loads: the wanted model keeps its place, so nothing is left over from
  // the first for the second.
  EXPECT_EQ(runtime.loadsOf(kModel.id), 2);

  // Held: the first piece loads, and every later piece takes that load.
  auto hold = engine->keepLoaded(kModel);
  ASSERT_NE(hold, nullptr);
  // Taking the hold loads nothing by itself; the count stays at 2 until a piece needs the model.
  EXPECT_EQ(runtime.loadsOf(kModel.id), 2);
  for (int piece = 0; piece < 3; ++piece) {
    auto words = engine->transcribeTimed(audio, kModel, "sv", {});
    ASSERT_TRUE(words) << words.error().message;
    EXPECT_EQ(words->size(), 1u);
  }
  // The three pieces added a single load, from 2 to 3.
  EXPECT_EQ(runtime.loadsOf(kModel.id), 3);
  EXPECT_EQ(engine->keptModelID(), wanted.id);
  EXPECT_EQ(engine->intent(), ParakeetEngine::Intent::model(wanted.id));

  // Released, the model is no longer held.
  hold.reset();
  // With the hold gone, this transcription has to load for itself again, which makes 4.
  ASSERT_TRUE(engine->transcribeTimed(audio, kModel, "sv", {}));
  EXPECT_EQ(runtime.loadsOf(kModel.id), 4);
  // A model of another family cannot be held, and the caller gets a null hold.
  EXPECT_EQ(engine->keepLoaded(*WhisperModel::find("kb-medium")), nullptr);
}

TEST_F(ParakeetPathsTest, PiecesSideBySide_TakeTheHeldModelOnceAndGiveTheirOwnWords) {
  // Two a time where the process may run on four processors or more, one where fewer; only
  // Parakeet models; as set where the options say.
  EXPECT_EQ(engine->sideBySide(kModel), sonvexa::usableProcessors() >= 4 ? 2 : 1);
  EXPECT_EQ(engine->sideBySide(*WhisperModel::find("kb-medium")), 1);
  for (int set : {1, 3}) {
    ParakeetEngine::Options o;
    o.directoryForModel = [this](const WhisperModel& m) { return dir / m.id; };
    o.loadModels = runtime.loader();
    o.sideBySide = set;
    EXPECT_EQ(ParakeetEngine::create(o)->sideBySide(kModel), set);
  }

  // Dictation wants another model, so that only the hold keeps this one between pieces.
  const WhisperModel wanted = *WhisperModel::find("revovuvavo-da");
  testing::makeCompleteFolder(dir / wanted.id);
  engine->warmUp(wanted);
  engine->waitForWarmUps();
  const std::vector<std::vector<float>> pieces = {tokenAudio({{0, 5}, {5, 10}, {0, 5}}), tokenAudio({{7, 10}}),
                                                  tokenAudio({{0, 5}, {7, 10}}), tokenAudio({{5, 10}, {0, 5}})};
  // The words of each piece transcribed alone are the reference for the parallel run, where a
  // mix-up between threads would show as another piece's words.
  std::vector<std::vector<TimedWord>> alone;
  for (const auto& p : pieces) {
    auto words = engine->transcribeTimed(p, kModel, "sv", {});
    ASSERT_TRUE(words) << words.error().message;
    alone.push_back(*words);
  }
  // Read after the reference runs, which loaded the model too, so that only the loads under the
  // hold are counted below.
  const int loadsBefore = runtime.loadsOf(kModel.id);
  auto hold = engine->keepLoaded(kModel);
  // Every piece on a thread of its own, all let go at once, so that the first ones meet at the load.
  std::promise<void> go;
  // Each thread gets its own copy of the shared future, since one plain future cannot be waited on
  // by several threads.
  std::shared_future<void> started = go.get_future().share();
  // Futures from std::async wait for their thread when destroyed. Declared after the pieces, the
  // hold and the gate, they go first, so a failed assertion cannot leave a thread using something
  // already destroyed.
  std::vector<std::future<Result<std::vector<TimedWord>>>> side;
  for (const auto& p : pieces)
    side.push_back(std::async(std::launch::async, [&, started] {
      started.wait();
      return engine->transcribeTimed(p, kModel, "sv", {});
    }));
  go.set_value();
  // Results are collected by piece number and not by who finishes first, so each is compared with
  // its own reference.
  for (size_t i = 0; i < pieces.size(); ++i) {
    auto words = side[i].get();
    ASSERT_TRUE(words) << words.error().message;
    EXPECT_EQ(*words, alone[i]) << "piece " << i;
  }
  EXPECT_EQ(runtime.loadsOf(kModel.id), loadsBefore + 1) << "the held model is loaded once for them all";
}

TEST_F(ParakeetPathsTest, HeldModelWhoseLoadFailed_FailsThePieceWithTheLoadersErrorAndIsTriedAgain) {
  engine->unload();  // nothing wanted: without the hold every piece would load
  runtime.failLoadsOf(kModel.id);
  auto hold = engine->keepLoaded(kModel);
  auto words = engine->transcribeTimed(tokenAudio({{5, 10}}), kModel, "sv", {});
  ASSERT_FALSE(words);
  EXPECT_EQ(words.error().domain, "FakeRuntime");
  EXPECT_EQ(words.error().code, 7);
  EXPECT_EQ(runtime.loadsOf(kModel.id), 1);
  // The hold does not remember a failure: the next piece goes to the loader again, and the count
  // rises to 2.
  ASSERT_FALSE(engine->transcribeTimed(tokenAudio({{5, 10}}), kModel, "sv", {}));
  EXPECT_EQ(runtime.loadsOf(kModel.id), 2);
}

// The header is 44 bytes and each sample a four-byte float, so two samples make 52 bytes in all.
TEST(WavDataTest, HeaderAndSamples) {
  const std::string wav = wavData({0.5f, -1.0f}, 16000);
  ASSERT_EQ(wav.size(), 44u + 8u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own first eight bytes: 52 - 8 = 44, which is 36 + 8. It fits in
  // the lowest byte, so one byte is enough to check.
  EXPECT_EQ(static_cast<unsigned char>(wav[4]), 36 + 8);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(wav[20], 3);  // IEEE float
  // Bytes per second are 16000 * 4 = 64000, or 0xFA00, stored low byte first. The casts matter
  // because 0xFA is negative where char is signed and would spoil the combined value.
  EXPECT_EQ(static_cast<unsigned char>(wav[28]) | static_cast<unsigned char>(wav[29]) << 8, 64000 & 0xffff);
  float first;
  // Copied out with memcpy because the string's bytes are not floats that may be read through a
  // float pointer.
  std::memcpy(&first, wav.data() + 44, 4);
  EXPECT_EQ(first, 0.5f);
  const std::string none = wavData({}, 16000);
  ASSERT_EQ(none.size(), 44u) << "no samples: the header alone";
  EXPECT_EQ(static_cast<unsigned char>(none[4]), 36);
  // Byte 40 begins the length of the sample data, which is 0 when there are no samples.
  EXPECT_EQ(static_cast<unsigned char>(none[40]), 0);
}

}  // namespace
}  // namespace dorvu::engines
