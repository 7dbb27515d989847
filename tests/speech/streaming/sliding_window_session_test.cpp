/*
 * Drives a session that keeps at most one sliding-window stream and one engine for each audio
 * source, over batch models loaded once and shared by the streams. The fixture passes in two
 * loaders, one for the batch models and one for engines, so the tests can count loads, make them
 * fail and run without a network. The tests follow the life of an entry: created on first request,
 * returned again on later ones, absent after a failure, and dropped by removeStream() or cleanup()
 * while callers may still hold the object.
 */
#include "speech/streaming/sliding_window_session.h"

#include <gtest/gtest.h>

#include "eou_test_models.h"
#include "hub_fixture.h"
#include "log_capture.h"
#include "parakeet_test_models.h"
#include "speech/streaming/streaming_eou_asr_manager.h"
#include "streaming_test_audio.h"
#include "support/temp_dir.h"

namespace sonvexa::streaming {
namespace {

using asr::testing::LogCapture;

// A session over the stand-in batch models, counting the loads; its engines are end-of-utterance
// recognisers over stand-in networks in a models folder of the test's own.
class SessionTest : public ::testing::Test {
 protected:
  // dir is declared before m_data, so it exists when the path is built and is destroyed after
  // m_data. The folder is written where the default lookup ends up under the changed
  // XDG_DATA_HOME, which lets createEngine() find models without being given a path.
  SessionTest() : m_data("XDG_DATA_HOME", (dir / "data").c_str()) {
    testing::writeEouFolder(dir / "data" / "Sonvexa" / "Models" / "parakeet-eou-streaming" / "160ms");
  }
  SlidingWindowAsrSession session() {
    // Both loaders capture this and read the fixture when they are called. A test can therefore
    // set loadFailure after making the session, but the session must not outlive the fixture.
    return SlidingWindowAsrSession(
        [this]() -> Result<asr::AsrModels> {
          // Counted before the failure check, so a refused load counts as an attempt too.
          ++loads;
          if (loadFailure) return fail(*loadFailure);
          return asr::testing::makeTestAsrModels();
        },
        [this](StreamingModelVariant v) -> Result<std::unique_ptr<StreamingAsrManager>> {
          auto chunk = eouChunkSize(v);
          // Other families would fetch their models from the network.
          if (!chunk) return fail(StreamingCatalogueError::RecogniserUnavailable, "not in this test");
          return std::unique_ptr<StreamingAsrManager>(std::make_unique<StreamingEouAsrManager>(
              ModelConfiguration{}, *chunk, 1280, false, testing::eouLoader(eouModels)));
        });
  }
  dorvu::test::TempDir dir;
  int loads = 0;
  std::optional<Error> loadFailure;
  testing::EouModels eouModels = testing::makeEouModels({[](int, double) {
    return std::vector<int>{9, RnntDecoder::kBlankId};
  }});

 private:
  models::test::ScopedEnv m_data;
};

TEST_F(SessionTest, OneStreamPerSourceOverOneLoadOfTheModels) {
  LogCapture log;
  auto s = session();
  auto mic = s.createStream(AudioSource::Microphone, SlidingWindowAsrConfig::custom(2.0, 0.5));
  ASSERT_TRUE(mic) << mic.error().message;
  // Asks for 4 s chunks on a source that already has a 2 s stream: the new settings are dropped
  // and the first stream comes back.
  auto again = s.createStream(AudioSource::Microphone, SlidingWindowAsrConfig::custom(4.0, 0.5));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), mic->get());
  EXPECT_EQ((*again)->config().chunkSeconds, 2.0);
  EXPECT_TRUE(log.contains("Stream already exists for source: microphone. Returning existing stream."));
  auto system = s.createStream(AudioSource::System, SlidingWindowAsrConfig::defaultConfig());
  ASSERT_TRUE(system);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(s.activeStreams().size(), 2u);

  // Both streams decode side by side.
  for (auto& b : testing::buffers(asr::testing::tokenAudio({{40, 10}, {41, 10}, {0, 20}}), 8000))
    (*mic)->streamAudio(std::move(b));
  // Fed before the microphone stream is finished, so both are open at once; decoder state shared
  // between them could show up as words in the wrong text.
  for (auto& b : testing::buffers(asr::testing::tokenAudio({{50, 10}, {0, 20}}), 8000))
    (*system)->streamAudio(std::move(b));
  EXPECT_EQ(*(*mic)->finish(), "w40 w41");
  EXPECT_EQ(*(*system)->finish(), "w50");

  // A removed stream lives on with whoever holds it.
  s.removeStream(AudioSource::Microphone);
  EXPECT_EQ(s.getStream(AudioSource::Microphone), nullptr);
  // The sum leaves open whether the text was confirmed or still volatile; what matters is that
  // removal did not clear it.
  EXPECT_EQ((*mic)->volatileTranscript() + (*mic)->confirmedTranscript(), "w40 w41");
  EXPECT_TRUE(log.contains("Removed stream for source: microphone"));
}

TEST_F(SessionTest, FailuresKeepNothing) {
  auto s = session();
  // 11.5 s with the default contexts of 2 s on either side is 15.5 s, above the 15 s limit.
  auto tooLong = s.createStream(AudioSource::System, SlidingWindowAsrConfig::custom(11.5, 0.9));
  ASSERT_FALSE(tooLong);
  EXPECT_TRUE(tooLong.error().is(SlidingWindowAsrError::InvalidConfiguration));
  EXPECT_EQ(s.getStream(AudioSource::System), nullptr);
  EXPECT_EQ(loads, 1);  // the models were loaded before the stream refused to start

  auto failing = session();
  loadFailure = asr::asrError(asr::AsrError::ModelLoadFailed, "no models");
  auto r = failing.createStream(AudioSource::Microphone, SlidingWindowAsrConfig::defaultConfig());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(asr::AsrError::ModelLoadFailed));
  EXPECT_TRUE(failing.activeStreams().empty());
  loadFailure.reset();
  // A failed load is not remembered: the same session succeeds once the cause is gone.
  EXPECT_TRUE(failing.loadModels());

  // Not an end-of-utterance variant, so eouChunkSize() gives nothing and the fixture's engine
  // loader refuses. The source must then stay without an engine.
  auto engine = s.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::Microphone);
  ASSERT_FALSE(engine);
  EXPECT_TRUE(engine.error().is(StreamingCatalogueError::RecogniserUnavailable));
  EXPECT_EQ(s.getEngine(AudioSource::Microphone), nullptr);
}

TEST_F(SessionTest, EnginesBesideStreamsAndCleanup) {
  LogCapture log;
  auto s = session();
  // The returned stream is not kept here; the session itself holds it until getStream() asks for
  // it below.
  ASSERT_TRUE(s.createStream(AudioSource::Microphone, SlidingWindowAsrConfig::defaultConfig()));
  auto engine = s.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::Microphone);
  ASSERT_TRUE(engine) << engine.error().message;
  EXPECT_TRUE(log.contains("Creating Parakeet EOU 120M (160ms) engine for source: microphone"));
  // One engine per source, whatever the variant: asking for 1280 ms returns the 160 ms engine. The
  // stream already on this source did not stand in the way of either call.
  auto same = s.createEngine(StreamingModelVariant::parakeetEou1280ms, AudioSource::Microphone);
  EXPECT_EQ(same->get(), engine->get());

  // The engine was loaded from the default models folder and decodes.
  auto* eou = dynamic_cast<StreamingEouAsrManager*>(engine->get());
  // 0.16 s is 2560 samples at 16 kHz, enough for one chunk, and the scripted network answers with
  // token 9 even for silence.
  eou->injectSilence(0.16);
  ASSERT_TRUE((*engine)->processBufferedAudio());
  EXPECT_EQ((*engine)->getPartialTranscript(), "t9");

  // Stream and updates are fetched before cleanup(), since the session no longer hands the stream
  // out afterwards.
  auto stream = s.getStream(AudioSource::Microphone);
  auto updates = stream->transcriptionUpdates();
  s.cleanup();
  EXPECT_TRUE(updates->isFinished());                // streams are cancelled
  EXPECT_EQ((*engine)->getPartialTranscript(), "");  // engines are reset
  EXPECT_EQ(s.getStream(AudioSource::Microphone), nullptr);
  EXPECT_EQ(s.getEngine(AudioSource::Microphone), nullptr);
  EXPECT_TRUE(log.contains("Reset engine for source: microphone"));
  // One load came from createStream() and one from this call, so the engine, which has a loader of
  // its own, added none.
  ASSERT_TRUE(s.loadModels());
  EXPECT_EQ(loads, 2);  // cleanup forgot the models
}

}  // namespace
}  // namespace sonvexa::streaming
