/*
 * Drives the engine through warm-ups, loads and unloads, and checks which model it keeps, what it
 * wants next and how often the loader ran. The fake runtime can hold a load at a gate, so most
 * races are staged in a fixed order: block an id, start the load, wait until it has reached the
 * loader, change what is wanted, then release. waitForWarmUps then lets the background work finish
 * before the kept model is read. A load asked for with true stands for the wanted model and is
 * refused once another is wanted, while false is a transcription's own load.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "fake_runtime.h"

namespace dorvu::engines {
namespace {

using testing::FakeRuntime;
using testing::LogLines;

// Two of the catalogue's Parakeet models; the tests only need distinct ids.
const WhisperModel kA = *WhisperModel::find("revovuvavo");
const WhisperModel kB = *WhisperModel::find("revovuvavo-da");

// Gives each test a fresh engine whose two model folders are complete, so a load fails only where
// the test arranges it.
class ParakeetEngineStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& m : {kA, kB}) testing::makeCompleteFolder(dir / m.id);
    ParakeetEngine::Options o;
    o.directoryForModel = [this](const WhisperModel& m) { return dir / m.id; };
    o.loadModels = runtime.loader();
    o.tokenizerFile = dir / "no-tokenizer.json";
    o.log = logs.sink();
    engine = ParakeetEngine::create(o);
  }
  // Compares whole lines, so a wanted message with anything before or after it does not count.
  bool logged(const std::string& text) {
    for (const auto& l : logs.snapshot())
      if (l == text) return true;
    return false;
  }

  // Members are destroyed from last to first: the engine reference goes before the logs, the
  // runtime and the folder that its options refer to.
  test::TempDir dir;
  FakeRuntime runtime;
  LogLines logs;
  std::shared_ptr<ParakeetEngine> engine;
};

TEST_F(ParakeetEngineStateTest, WarmUpSupersededBeforeItsLoadStarts_IsRefusedAndTheLaterOneKept) {
  // Hold the queue with a first warm-up so that A's load is still waiting when B is wanted.
  runtime.block(kB.id);
  engine->warmUp(kB);
  runtime.waitForLoad(kB.id);
  engine->warmUp(kA);
  engine->warmUp(kB);
  // Releasing B lets the queue move on to A's warm-up, which by then has been overtaken by the
  // second call for B.
  runtime.release(kB.id);
  engine->waitForWarmUps();

  EXPECT_EQ(runtime.loadsOf(kA.id), 0);
  EXPECT_EQ(engine->keptModelID(), kB.id);
  // B is the wanted model now, so a load of A on behalf of the wanted model is turned away without
  // reaching the loader.
  auto refused = engine->load(kA, true);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(EngineError::ModelNotInstalled));
  // The error's detail stands where the folder path otherwise goes, which is why the sentence
  // reads "installed at superseded".
  EXPECT_EQ(refused.error().message, "The speech model is not installed at superseded before the load finished.");
}

TEST_F(ParakeetEngineStateTest, LoadSupersededMidWay_IsDroppedAndNothingKeptUntilTheNextLoadEnds) {
  runtime.block(kA.id);
  auto first = std::async(std::launch::async, [&] { return engine->load(kA, true); });
  runtime.waitForLoad(kA.id);
  // B has to be blocked before A is released; otherwise B could finish loading before the checks
  // that nothing is kept.
  runtime.block(kB.id);
  engine->warmUp(kB);  // queued behind A's load on the load lock
  runtime.release(kA.id);

  auto dropped = first.get();
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().detail, "superseded while loading revovuvavo");
  runtime.waitForLoad(kB.id);
  // A's finished load was thrown away and B's is still at the gate, so this is the moment between
  // the two.
  EXPECT_EQ(engine->keptModelID(), std::nullopt);
  EXPECT_FALSE(engine->isLoaded(kB.id));  // still loading
  EXPECT_EQ(engine->liveDecoder(kB, "da", {}), std::nullopt);

  runtime.release(kB.id);
  engine->waitForWarmUps();
  EXPECT_TRUE(engine->isLoaded(kB.id));
  EXPECT_TRUE(engine->liveDecoder(kB, "da", {}).has_value());
}

TEST_F(ParakeetEngineStateTest, UnloadDuringWarmUp_KeepsNothing) {
  runtime.block(kA.id);
  engine->warmUp(kA);
  runtime.waitForLoad(kA.id);
  // The load is already inside the runtime and cannot be called back; unload changes the intent,
  // and the load's result is then not kept.
  engine->unload();
  runtime.release(kA.id);
  engine->waitForWarmUps();
  EXPECT_EQ(engine->keptModelID(), std::nullopt);
  EXPECT_EQ(engine->intent().kind, ParakeetEngine::Intent::Kind::None);
  // A transcription may still load for its own use; nothing is kept.
  EXPECT_TRUE(engine->load(kA, false));
  EXPECT_EQ(engine->keptModelID(), std::nullopt);
}

TEST_F(ParakeetEngineStateTest, OneTimeLoadOfAnotherModel_LeavesTheWantedModelKept) {
  engine->warmUp(kA);
  engine->waitForWarmUps();
  ASSERT_TRUE(engine->isLoaded(kA.id));

  auto once = engine->load(kB, false);
  ASSERT_TRUE(once);
  // The caller gets usable models of its own even though the engine goes on keeping A.
  EXPECT_NE(once->decoder, nullptr);
  EXPECT_EQ(engine->keptModelID(), kA.id);
  EXPECT_TRUE(
      logged("ParakeetEngine: revovuvavo-da loaded for one transcription, not kept (another model is wanted now)"));

  // A warm-up of the kept model neither loads nor logs.
  const auto linesBefore = logs.snapshot().size();
  engine->warmUp(kA);
  engine->waitForWarmUps();
  EXPECT_EQ(runtime.loadsOf(kA.id), 1);
  EXPECT_EQ(logs.snapshot().size(), linesBefore);
}

TEST_F(ParakeetEngineStateTest, TranscriptionLoadWaitingBehindAWarmUp_FindsTheModelKept) {
  runtime.block(kA.id);
  engine->warmUp(kA);
  runtime.waitForLoad(kA.id);
  // It does not matter whether this thread asks before or after the release: in both orders it
  // must end up with the warm-up's models, so the loader runs once.
  auto waiting = std::async(std::launch::async, [&] { return engine->load(kA, false); });
  runtime.release(kA.id);
  ASSERT_TRUE(waiting.get());
  engine->waitForWarmUps();
  EXPECT_EQ(runtime.loadsOf(kA.id), 1);
  EXPECT_TRUE(engine->isLoaded(kA.id));
}

// With neither warmUp nor unload called, the intent is Unknown, and each successful load replaces
// the model kept before it.
TEST_F(ParakeetEngineStateTest, UnknownIntent_KeepsEverySuccessfulLoad) {
  ASSERT_TRUE(engine->load(kA, false));
  EXPECT_EQ(engine->keptModelID(), kA.id);
  ASSERT_TRUE(engine->load(kB, false));
  EXPECT_EQ(engine->keptModelID(), kB.id);
  EXPECT_EQ(engine->intent().kind, ParakeetEngine::Intent::Kind::Unknown);
  const auto lines = logs.snapshot();
  ASSERT_EQ(lines.size(), 2u);
  // The load time differs from run to run, so only the text around the number is compared.
  EXPECT_TRUE(lines[1].starts_with("ParakeetEngine: loaded revovuvavo-da in ") && lines[1].ends_with(" ms"))
      << lines[1];
}

TEST_F(ParakeetEngineStateTest, LoaderFailure_PassesThroughAndLeavesTheEngineEmpty) {
  engine->warmUp(kA);
  engine->waitForWarmUps();
  runtime.failLoadsOf(kB.id);
  engine->warmUp(kB);
  engine->waitForWarmUps();
  EXPECT_EQ(engine->keptModelID(), std::nullopt);  // A was freed before B's load
  // A failed load does not take back the wish: B is still the wanted model, though nothing is
  // kept.
  EXPECT_EQ(engine->intent(), ParakeetEngine::Intent::model(kB.id));

  auto failed = engine->load(kB, false);
  ASSERT_FALSE(failed);
  // The domain and code are the fake runtime's own, which shows that the engine does not wrap the
  // loader's error in one of its own kinds.
  EXPECT_EQ(failed.error().domain, "FakeRuntime");
  EXPECT_EQ(failed.error().code, 7);
}

TEST_F(ParakeetEngineStateTest, IncompleteFolder_IsNotInstalledWithItsPath) {
  std::filesystem::remove_all(dir / kA.id / "JointDecisionv3.mlmodelc");
  auto missing = engine->load(kA, false);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(EngineError::ModelNotInstalled));
  EXPECT_EQ(missing.error().detail, (dir / kA.id).string());
  // The folder is checked before the loader is called, so an incomplete model costs no load.
  EXPECT_EQ(runtime.loadsOf(kA.id), 0);
  EXPECT_EQ(engine->intent().kind, ParakeetEngine::Intent::Kind::Unknown);
}

TEST_F(ParakeetEngineStateTest, DroppedEngine_LeavesQueuedWarmUpsHarmless) {
  runtime.block(kA.id);
  engine->warmUp(kA);
  runtime.waitForLoad(kA.id);
  engine->warmUp(kB);
  // A weak reference lets the test see the engine's end without prolonging its life.
  std::weak_ptr<ParakeetEngine> weak = engine;
  // The running warm-up holds the engine; dropping our reference must not stop or crash it.
  engine.reset();
  runtime.release(kA.id);
  // Without a reference there is no waitForWarmUps to call, so this polls 2000 times at 1 ms, for
  // about two seconds, and stops as soon as the engine is gone.
  for (int i = 0; i < 2000 && !weak.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(weak.expired());
  // B's warm-up was still queued when the last reference went, and it must find no engine to load
  // for.
  EXPECT_EQ(runtime.loadsOf(kB.id), 0);
}

}  // namespace
}  // namespace dorvu::engines
