// The Chatterbox Nano manager: loading on first use for its own capacity, the ready and timing
// log lines, and failures passed through.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "chatterbox_nano_fixtures.h"
#include "speech/foundation/app_logger.h"
#include "speech/models/model_hub.h"
#include "speech/tts/chatterbox/chatterbox_constants.h"
#include "speech/tts/chatterbox/chatterbox_nano_manager.h"
#include "support/temp_dir.h"

using namespace nano_test;

namespace {

// Records what the manager does from two sides: the loader notes each bundle it opens, and a log
// sink keeps the manager's own lines. Both the sink and the offline switch are global, so the
// fixture sets or resets them around every test.
class ChatterboxNanoManagerTest : public ::testing::Test {
 protected:
  ChatterboxNanoManagerTest() {
    // The sink sees the records of the whole program, so it filters by category. It locks because
    // synthesis may log from more than one thread.
    AppLogger::installSink([this](const AppLogger::Record& r) {
      std::lock_guard lock(m_mutex);
      if (r.category == "ChatterboxNanoManager") lines.emplace_back(std::string(r.message));
    });
  }
  ~ChatterboxNanoManagerTest() override {
    // The installed sink points at this fixture, so it must be replaced before the members it
    // writes to are destroyed.
    AppLogger::installSink({});
    models::ModelHub::setOfflineMode(false);
  }

  // Stage stand-ins chosen by bundle name; each open is recorded.
  ChatterboxNanoModels::ModelLoader loader(StageOptions o) {
    // The options are captured by value because the loader runs long after this call. The fixture
    // is captured by pointer, so a manager must not outlive it; the managers here are locals of
    // the test bodies.
    return [this, o](const fs::path& bundle, const ModelConfiguration&) -> Result<std::shared_ptr<const Model>> {
      const std::string name = bundle.filename().string();
      {
        std::lock_guard lock(m_mutex);
        opened.push_back(name);
      }
      // FlowMean-N1000 and HiFT-T2000 both select 1000 tokens, since the vocoder counts two frames
      // per token. HiFT-T1000 matches neither pattern and rightly gets 500.
      const bool extended = name.find("N1000") != std::string::npos || name.find("T2000") != std::string::npos;
      if (name.starts_with("T3Nano-Prefill")) return std::shared_ptr<const Model>(prefillModel(o, log));
      if (name.starts_with("T3Nano-Decode")) return std::shared_ptr<const Model>(decodeModel(o, log));
      if (name.starts_with("FlowMean")) return std::shared_ptr<const Model>(flowModel(extended ? 1000 : 500, log));
      return std::shared_ptr<const Model>(vocoderModel(extended ? 1000 : 500, false, log));
    };
  }
  void placeAll() {
    // The bundles of both capacities are placed, so the list of opened names shows which ones the
    // manager chose.
    placeRepository(dir.path() / "chatterbox-nano",
                    {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
                     "FlowMean-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc", "FlowMean-N1000-fp16.mlmodelc",
                     "HiFT-T2000-fp16.mlmodelc"},
                    chatterbox_test::voiceFile({.condRows = 4, .condCols = C::hiddenSize, .promptTokens = 3}));
  }

  dorvu::test::TempDir dir;
  std::shared_ptr<StageLog> log = std::make_shared<StageLog>();
  std::vector<std::string> opened;
  std::vector<std::string> lines;

 private:
  // Guards writes to opened and lines. The tests read both without it, so they may do so only
  // after the calls have returned or the threads are joined.
  std::mutex m_mutex;
};

}  // namespace

TEST_F(ChatterboxNanoManagerTest, SynthesizeLoadsItsOwnCapacityFirst) {
  placeAll();
  ChatterboxNanoManager manager(ChatterboxNanoOutputCapacity::extended, dir.path(),
                                loader({.script = {5, 7, C::stopSpeechToken}}));
  EXPECT_FALSE(manager.isLoaded());
  auto audio = manager.synthesize("Hello there", 0.8f, 1000, 0.95f, 1.2f, 3);
  ASSERT_TRUE(audio) << audio.error().message;
  EXPECT_TRUE(manager.isLoaded());
  // Comparing the whole vector fixes the order and also fails if a standard bundle is opened.
  EXPECT_EQ(opened, (std::vector<std::string>{"T3Nano-Prefill-T512-M1536-fp16.mlmodelc",
                                              "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
                                              "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"}));
  EXPECT_EQ(audio->sampleRate, 24000);
  // Two speech tokens and three silence tokens, two frames of 480 samples each.
  EXPECT_EQ(audio->samples.size(), 5u * 2u * 480u);
  // The flow input is padded to the model's full length, so its size shows that the extended model
  // ran.
  EXPECT_EQ(log->flowTokens.size(), 1000u);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Chatterbox Nano models ready (extended capacity)");
  // 5 tokens × 960 samples = 4800, which at 24000 Hz is 0.20 s. Only the prefix is compared
  // because the measured times vary.
  EXPECT_TRUE(lines[1].starts_with("Synthesized 0.20s (5 tokens): prefill ")) << lines[1];

  // Loaded once: a second call and an explicit initialisation open nothing and log no ready line.
  ASSERT_TRUE(manager.initialize());
  ASSERT_TRUE(manager.synthesize("Hello", 0.8f, 1000, 0.95f, 1.2f, 3));
  EXPECT_EQ(opened.size(), 4u);
  // Counts the ready line instead of all lines, since the second synthesis may add its own timing
  // line.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Chatterbox Nano models ready (extended capacity)"), 1);
}

TEST_F(ChatterboxNanoManagerTest, FailedLoadsPassThroughAndAreRetried) {
  models::ModelHub::setOfflineMode(true);  // nothing cached and no way to fetch it
  ChatterboxNanoManager manager(ChatterboxNanoOutputCapacity::standard, dir.path(),
                                loader({.script = {5, C::stopSpeechToken}}));
  auto first = manager.synthesize("Hello");
  ASSERT_FALSE(first);
  // A load failure must keep its own error kind and not be wrapped as a synthesis failure.
  EXPECT_FALSE(first.error().is(ChatterboxError::ProcessingFailed));
  EXPECT_FALSE(manager.isLoaded());
  EXPECT_TRUE(lines.empty());

  models::ModelHub::setOfflineMode(false);
  placeAll();
  // This is the same manager object, so the earlier failure must not have been remembered.
  ASSERT_TRUE(manager.initialize());
  EXPECT_EQ(lines.back(), "Chatterbox Nano models ready (standard capacity)");
  auto audio = manager.synthesize("Hello");
  ASSERT_TRUE(audio) << audio.error().message;
  // One scripted speech token plus three silence tokens makes four.
  EXPECT_EQ(audio->samples.size(), 4u * 2u * 480u);
}

TEST_F(ChatterboxNanoManagerTest, SynthesisErrorsPassThroughAndKeepTheModels) {
  placeAll();
  // With the stop token as the first sample there is nothing to speak, so synthesis fails after
  // loading has succeeded.
  ChatterboxNanoManager manager(ChatterboxNanoOutputCapacity::standard, dir.path(),
                                loader({.script = {C::stopSpeechToken}}));
  auto r = manager.synthesize("Hello");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Chatterbox synthesis failed: no speech tokens generated");
  EXPECT_TRUE(manager.isLoaded());
  EXPECT_EQ(lines.size(), 1u);  // the ready line only
}

TEST_F(ChatterboxNanoManagerTest, CallsFromTwoThreadsLoadOnce) {
  placeAll();
  ChatterboxNanoManager manager(ChatterboxNanoOutputCapacity::standard, dir.path(),
                                loader({.script = {5, 6, 7, 8, C::stopSpeechToken}}));
  // Both results start as failures, so a thread that never stored its result fails the assertions
  // below.
  Result<ChatterboxNanoManager::Audio> a = fail(Error{}), b = fail(Error{});
  std::thread first([&] { a = manager.synthesize("Hello", 0.8f, 1000, 0.95f, 1.2f, 1); });
  std::thread second([&] { b = manager.synthesize("Hello", 0.8f, 1000, 0.95f, 1.2f, 2); });
  first.join();
  second.join();
  ASSERT_TRUE(a) << a.error().message;
  ASSERT_TRUE(b) << b.error().message;
  // Four opens is one full set; eight would mean that each thread loaded its own.
  EXPECT_EQ(opened.size(), 4u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Chatterbox Nano models ready (standard capacity)"), 1);
}
