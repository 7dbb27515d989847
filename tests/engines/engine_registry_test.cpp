/*
 * Checks that the registry finds an engine by the model's provider and by whether that engine
 * accepts the model. Stub engines that take one model family make both conditions visible. A
 * failed search comes back as a null engine or an error value, and the last test fixes the texts
 * of several engine errors and the exit status that one of them carries.
 */
#include <gtest/gtest.h>

#include "engines/engine_registry.h"

namespace dorvu::engines {
namespace {

class StubEngine : public TranscriptionEngine {
 public:
  explicit StubEngine(WhisperModel::ModelFamily family) : m_family(family) {}
  std::string engineName() const override { return "stub"; }
  bool accepts(const WhisperModel& m) const override { return m.family == m_family; }
  void transcribe(const std::filesystem::path&, const WhisperModel&, const std::string&,
                  const std::vector<DictionaryEntry>&, TranscriptionCompletion completion) override {
    // Completes before transcribe returns, on the caller's thread.
    completion(std::string("text"));
  }

 private:
  WhisperModel::ModelFamily m_family;
};

// Has both contracts on one object; the registry is handed just the plain one and must find the
// timed one from it.
class TimedStubEngine : public StubEngine, public TimedTranscriptionEngine {
 public:
  using StubEngine::StubEngine;
  Result<std::vector<TimedWord>> transcribeTimed(const std::vector<float>&, const WhisperModel&, const std::string&,
                                                 const std::vector<DictionaryEntry>&) override {
    return std::vector<TimedWord>{};
  }
};

TEST(TranscriptionEngineRegistryTest, PicksByProviderAndAcceptance) {
  TranscriptionEngineRegistry registry;
  auto whisper = std::make_shared<StubEngine>(WhisperModel::ModelFamily::Kb);  // takes kb only
  auto parakeet = std::make_shared<TimedStubEngine>(WhisperModel::ModelFamily::Revovuvavo);
  registry.registerEngine(WhisperModel::Provider::WhisperLocal, whisper);
  registry.registerEngine(WhisperModel::Provider::Sonvexa, parakeet);

  EXPECT_EQ(registry.engine(*WhisperModel::find("kb-large")), whisper);
  EXPECT_EQ(registry.engine(*WhisperModel::find("revovuvavo-da")), parakeet);
  // Same provider, but the engine refuses the family.
  EXPECT_EQ(registry.engine(*WhisperModel::find("nb-small")), nullptr);
  EXPECT_EQ(registry.engine(*WhisperModel::find("parakeet-ultra")), nullptr);

  // The timed base can lie at another address than the plain one, so the expected pointer is cast
  // to that base before comparing.
  EXPECT_EQ(registry.timedEngine(*WhisperModel::find("revovuvavo")).get(),
            static_cast<TimedTranscriptionEngine*>(parakeet.get()));
  EXPECT_EQ(registry.timedEngine(*WhisperModel::find("kb-medium")), nullptr);  // no timed contract
}

TEST(TranscriptionEngineRegistryTest, ById_ReportsUnknownModelAndMissingEngine) {
  TranscriptionEngineRegistry registry;
  auto unknown = registry.model("whisper-tiny");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is(EngineError::UnknownModel));
  EXPECT_EQ(unknown.error().message, "Model 'whisper-tiny' is not a model Dorvu knows about.");

  auto known = registry.model("kb-medium");
  ASSERT_TRUE(known);
  // Knowing a model does not depend on engines: the empty registry finds the model and returns
  // null for its engine.
  EXPECT_EQ(registry.engine(*known), nullptr);
  EXPECT_EQ(noEngineError(known->id, known->provider()).message,
            "No transcription engine is registered for kb-medium (provider: whisperLocal).");
}

TEST(EngineErrorTest, TextsAndCarriedStatus) {
  EXPECT_EQ(transcriptionFailedError(500).message, "whisper-cli exited with code 500");
  EXPECT_EQ(transcriptionFailedStatus(transcriptionFailedError(-1)), -1);
  // 2 to the power 40 does not fit a 32-bit int and is held at the largest one; keeping the low 32
  // bits would give 0, which reads as success.
  EXPECT_EQ(transcriptionFailedStatus(transcriptionFailedError(1LL << 40)), 2147483647);
  EXPECT_EQ(transcriptionFailedStatus(serverUnavailableError()), std::nullopt);
  EXPECT_EQ(modelNotInstalledError("/m/revovuvavo").message, "The speech model is not installed at /m/revovuvavo.");
  EXPECT_EQ(wrongEngineError("kb-medium").message, "kb-medium is not a model the Parakeet engine can run.");
  // With a download address the text carries a ready command, path and address both quoted;
  // without one it is a single sentence naming the path.
  EXPECT_EQ(modelNotFoundError("kb-medium", "/m/kb.bin", std::string("https://h/kb.bin")).message,
            "Model 'kb-medium' not found. Download it:\ncurl -L -o \"/m/kb.bin\" \"https://h/kb.bin\"");
  EXPECT_EQ(modelNotFoundError("x", "/m/x.bin", std::nullopt).message, "Model 'x' not found at /m/x.bin.");
}

}  // namespace
}  // namespace dorvu::engines
