// The public StyleTTS2 engine over a cached repository, stand-in stages and a short reference
// recording spoken by espeak-ng: lifecycle, the text, phoneme and id paths, long text in pieces
// and the errors callers see. The model hub stays offline.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "speech/models/model_hub.h"
#include "speech/tts/frontend/text_chunker.h"
#include "speech/tts/styletts2/styletts2_manager.h"
#include "styletts2_fixtures.h"
#include "styletts2_stage_models.h"
#include "support/temp_dir.h"

namespace sonvexa::tts {
namespace {

namespace fs = std::filesystem;
using namespace styletts2_test;
namespace N = models::ModelNames::StyleTTS2;

// Samples the stand-in stages give for some ids: (id mod 3) + 1 frames of 300 samples each,
// less the 50-sample tail.
size_t expectedSamples(const std::vector<int32_t>& ids) {
  // Ids {0} give one frame and 300 - 50 = 250 samples. At least one id is needed, because the
  // unsigned result would wrap for an empty list.
  size_t frames = 0;
  for (int32_t id : ids) frames += static_cast<size_t>(id % 3 + 1);
  return frames * 300 - 50;
}

// Each test gets its own home and model folders, so a lexicon written by one cannot reach another.
// HOME and the hub's offline switch are process-wide, which is why the destructor puts HOME back
// and turns offline mode off.
class StyleTTS2ManagerTest : public ::testing::Test {
 protected:
  StyleTTS2ManagerTest() {
    // The old value is copied before setenv, which may invalidate the pointer. The optional tells
    // a variable that was unset from one that was empty, so the destructor can restore either.
    if (const char* old = std::getenv("HOME")) m_oldHome = old;
    ::setenv("HOME", home.path().c_str(), 1);
    models::ModelHub::setOfflineMode(true);
    writeRepository(models.path());
    const fs::path g2p = models.path() / "kokoro";
    // The word model's files only have to exist, since the services below replace both loading it
    // and asking it for words.
    for (const char* bundle : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"}) {
      fs::create_directories(g2p / bundle);
      std::ofstream(g2p / bundle / "coremldata.bin") << "stand-in";
    }
    std::ofstream(g2p / "g2p_vocab.json") << "{}";
    (void)TtsRepository::recordManifest(g2p);
    // "world" is left out on purpose, so it has to go to the word model while "hello" is answered
    // by the lexicon.
    writeLexicon(R"({"lower":{"hello":["h","ə","l","ˈ","O"]},"caseSensitive":{"A":["ˈ","A"]}})");

    reference = home.path() / "voice.wav";
    const std::string command = "espeak-ng -v en -s 170 -w '" + reference.string() + "' 'Hi there.' 2>/dev/null";
    // ASSERT macros return from the function and cannot be used in a constructor, so a missing
    // espeak-ng is reported here and the test body still runs.
    EXPECT_EQ(std::system(command.c_str()), 0) << "espeak-ng is needed for the reference recording";
  }
  ~StyleTTS2ManagerTest() override {
    models::ModelHub::setOfflineMode(false);
    if (m_oldHome) ::setenv("HOME", m_oldHome->c_str(), 1);
    else ::unsetenv("HOME");
  }

  // This replaces any earlier lexicon. The manager reads the file during initialize, so a test
  // that wants other contents must write them first.
  void writeLexicon(const std::string& json) {
    const fs::path folder = home.path() / ".cache" / "sonvexa" / "Models" / "kokoro";
    fs::create_directories(folder);
    std::ofstream(folder / "us_lexicon_cache.json") << json;
  }

  // The callbacks capture the fixture, so a manager built from them must not outlive it. The tests
  // keep theirs as locals, which are gone before the fixture is destroyed.
  StyleTTS2Manager::Services services(StageOptions options = {}) {
    StyleTTS2Manager::Services s;
    s.loader = stageLoader(calls, options);
    s.wordG2P = [this](const std::string& word) -> Result<PhonemeList> {
      asked.push_back(word);
      // "world" is the one word with a pronunciation here. The empty list returned for others
      // stands for a word the model cannot say.
      if (word == "world") return PhonemeList(std::vector<std::string>{"w", "ˈɜ", "ɹ", "l", "d"});
      return PhonemeList();
    };
    s.ensureWordModel = [this]() -> Result<void> {
      // The count rises before the failure check, so failed attempts are counted too.
      ++wordModelLoads;
      if (wordModelFails) return fail(StyleTTS2Errors::downloadFailed("word model"));
      return {};
    };
    return s;
  }
  // A failed initialize is recorded but the manager is still returned, because a fatal assertion
  // cannot leave a function that returns a value.
  std::unique_ptr<StyleTTS2Manager> ready() {
    auto m = std::make_unique<StyleTTS2Manager>(models.path(), ComputeUnits::All, services());
    auto r = m->initialize();
    EXPECT_TRUE(r) << r.error().message;
    return m;
  }

  dorvu::test::TempDir home, models;
  fs::path reference;
  std::shared_ptr<StageCalls> calls = std::make_shared<StageCalls>();
  // Words sent to the word model, in order. A word found in the lexicon does not appear here.
  std::vector<std::string> asked;
  int wordModelLoads = 0;
  bool wordModelFails = false;

 private:
  std::optional<std::string> m_oldHome;
};

TEST_F(StyleTTS2ManagerTest, EveryPathNeedsInitialize) {
  StyleTTS2Manager manager(models.path(), ComputeUnits::All, services());
  // The reference recording exists and is readable, so the uninitialized state is the one reason
  // left for these calls to fail. The same checks serve for a new manager and a cleaned-up one.
  const auto check = [&](const char* when) {
    EXPECT_FALSE(manager.isAvailable()) << when;
    const std::string text = "StyleTTS2 manager has not been initialized. Call initialize() first.";
    EXPECT_EQ(manager.synthesize("Hello", reference).error().message, text) << when;
    EXPECT_EQ(manager.synthesizeIpa("hə", reference).error().message, text) << when;
    // The explicit vector type selects the overload that takes token ids instead of text.
    EXPECT_EQ(manager.synthesize(std::vector<int32_t>{0, 1}, reference).error().message, text) << when;
    EXPECT_EQ(manager.synthesize(std::vector<int32_t>{0, 1}, std::vector<float>(80, 0.0f), 1).error().message, text)
        << when;
    EXPECT_EQ(manager.referenceMel(reference).error().message, text) << when;
  };
  check("new");
  ASSERT_TRUE(manager.initialize());
  EXPECT_TRUE(manager.isAvailable());
  manager.cleanup();
  check("after cleanup");
  manager.cleanup();  // twice is harmless
  // Cleanup is not final: the same object can be initialized again and must then speak.
  ASSERT_TRUE(manager.initialize());
  EXPECT_TRUE(manager.synthesize("Hello", reference));
}

TEST_F(StyleTTS2ManagerTest, InitializeOnceWithTheLexicon) {
  Logs logs;
  StyleTTS2Manager manager(models.path(), ComputeUnits::CpuAndGpu, services());
  ASSERT_TRUE(manager.initialize());
  EXPECT_EQ(
      logs.find("StyleTTS2Manager", "Loaded Misaki lexicon cache: 1 lower entries, 1 case-sensitive entries").size(),
      1u);
  EXPECT_EQ(logs.find("StyleTTS2Manager", "StyleTTS2 ready (compute units: cpuAndGPU)").size(), 1u);
  EXPECT_EQ(wordModelLoads, 1);
  // The counts are taken after the first initialize, so the comparisons below prove that a second
  // one logs nothing, loads no stage and does not ask for the word model.
  const size_t lines = logs.lines().size(), loads = calls->loads.size();
  ASSERT_TRUE(manager.initialize());
  EXPECT_EQ(logs.lines().size(), lines);
  EXPECT_EQ(calls->loads.size(), loads);
  EXPECT_EQ(wordModelLoads, 1);
}

TEST_F(StyleTTS2ManagerTest, SpeaksASentenceInTheReferenceVoice) {
  auto manager = ready();
  auto mel = manager->referenceMel(reference);
  ASSERT_TRUE(mel) << mel.error().message;
  EXPECT_GT(mel->frames, 20);  // about a second of speech at 300 samples a frame
  EXPECT_EQ(mel->mel.size(), static_cast<size_t>(80 * mel->frames));

  // The capital in "Hello" must still match the lower-case lexicon entry, since the list of asked
  // words checked below holds only "world".
  auto audio = manager->synthesize("Hello world.", reference, 0.3f, 0.7f, 17);
  ASSERT_TRUE(audio) << audio.error().message;
  // The lexicon's "O" is expected as the two symbols "oʊ", and the full stop stays as a token
  // after a space. The ids include the pad, as the manager's own do.
  const auto ids = StyleTTS2TextCleaner::encode("həlˈoʊ wˈɜɹld .", true);
  EXPECT_EQ(audio->size(), expectedSamples(ids));
  EXPECT_EQ(asked, std::vector<std::string>{"world"});
  // The reference encoder saw the recording's mel, as 80 rows.
  const std::string refEncoder(N::refEncoderFile);
  EXPECT_EQ(calls->shape(refEncoder, "mel"), (Shape{1, 1, 80, mel->frames}));
  // Exact equality holds because the mel reaches the encoder unchanged, with only its shape
  // extended to four dimensions.
  EXPECT_EQ(calls->values(refEncoder, "mel"), mel->mel);
  // Recorded inputs come back as floats, so the ids are converted before comparing.
  EXPECT_EQ(calls->values(std::string(N::textEncoderFile), "tokens"), std::vector<float>(ids.begin(), ids.end()));

  // Ids and a ready mel give the same samples as the file path.
  auto fromMel = manager->synthesize(ids, mel->mel, mel->frames, 0.3f, 0.7f, 17);
  ASSERT_TRUE(fromMel);
  EXPECT_EQ(*fromMel, *audio);
  auto fromIds = manager->synthesize(ids, reference, 0.3f, 0.7f, 17);
  ASSERT_TRUE(fromIds);
  EXPECT_EQ(*fromIds, *audio);
}

TEST_F(StyleTTS2ManagerTest, LongTextIsSpokenInPieces) {
  auto manager = ready();
  std::string text;
  for (int i = 0; i < 86; ++i) text += "hello ";  // 86 × 7 phoneme characters, over 255
  auto phonemes = StyleTTS2Phonemizer({{"hello", {"h", "ə", "l", "ˈ", "O"}}}, {}).phonemize(text);
  ASSERT_TRUE(phonemes);
  ASSERT_GE(phonemes->size(), 600u);
  // The limit is 255 because the pad takes one place in the largest bucket of 256. At least 600
  // characters therefore need three pieces or more.
  const auto pieces = TtsTextChunker::chunk(*phonemes, 255, TtsTextChunker::breakCharacters());
  ASSERT_GE(pieces.size(), 3u);

  auto audio = manager->synthesize(text, reference, 0.3f, 0.7f, 5);
  ASSERT_TRUE(audio) << audio.error().message;
  size_t expected = 0;
  // Every piece loses its own 50-sample tail, so the total must be summed piece by piece and not
  // computed from the whole text.
  for (const auto& piece : pieces) expected += expectedSamples(StyleTTS2TextCleaner::encode(piece, true));
  EXPECT_EQ(audio->size(), expected);
  // One pass per piece (long pieces use a bucket's sampler), each with the same reference and
  // the same noise.
  std::vector<std::pair<std::string, size_t>> samplerCalls;
  // Recorded inputs are indexed per stage, while the order list mixes the stages. This counter
  // turns one into the other: samplers A, B, A become (A, 0), (B, 0), (A, 1).
  std::map<std::string, size_t> seen;
  for (const auto& stage : calls->order)
    if (stage.rfind("fused_diffusion_sampler", 0) == 0) samplerCalls.emplace_back(stage, seen[stage]++);
  ASSERT_EQ(samplerCalls.size(), pieces.size());
  const std::string refEncoder(N::refEncoderFile);
  const auto firstNoise = calls->values(samplerCalls[0].first, "noise_init", samplerCalls[0].second);
  for (size_t i = 1; i < pieces.size(); ++i) {
    // Equal noise shows that each piece starts the generator afresh instead of carrying on from
    // the piece before.
    EXPECT_EQ(calls->values(samplerCalls[i].first, "noise_init", samplerCalls[i].second), firstNoise);
    EXPECT_EQ(calls->values(refEncoder, "mel", i), calls->values(refEncoder, "mel", 0));
  }
}

TEST_F(StyleTTS2ManagerTest, ACleanUpDuringLongTextEndsTheCallWithoutAudio) {
  auto manager = ready();
  std::string text;
  for (int i = 0; i < 86; ++i) text += "hello ";
  // The first piece finishes with the models it already holds; the next piece finds no engine.
  calls->afterPredict = [&](const std::string& stage) {
    // The hook calls cleanup while synthesize is still in progress, so cleanup must neither wait
    // for that call to end nor take away models it is using.
    if (stage == std::string(N::decoderUpsampleFile)) manager->cleanup();
  };
  auto audio = manager->synthesize(text, reference);
  ASSERT_FALSE(audio);
  // Audio from the finished first piece is dropped: the caller gets the error and no partial
  // result.
  EXPECT_TRUE(audio.error().is(StyleTTS2Error::notInitialized));
  size_t decoderRuns = 0;
  for (const auto& stage : calls->order) decoderRuns += stage == std::string(N::decoderUpsampleFile) ? 1 : 0;
  EXPECT_EQ(decoderRuns, 1u);
  EXPECT_FALSE(manager->isAvailable());
}

TEST_F(StyleTTS2ManagerTest, PhonemesIdsAndBlankText) {
  auto manager = ready();
  // Blank text still runs once, from the pad alone.
  auto blank = manager->synthesize("  \n", reference);
  ASSERT_TRUE(blank) << blank.error().message;
  // The pad's id 0 gives one frame, hence 250 samples.
  EXPECT_EQ(blank->size(), expectedSamples({0}));

  // 255 known symbols fill the largest bucket with the pad; 256 do not fit.
  const std::string symbols255(255, 'a');
  // "#" and "%" have no ids and are dropped before the length check. The count is then 255 plus
  // the pad, exactly 256, where counting them would give 258.
  auto fits = manager->synthesizeIpa(symbols255 + "#%", reference);
  ASSERT_TRUE(fits) << fits.error().message;
  EXPECT_EQ(calls->inputs.count(std::string(N::bertT256File)), 1u);
  // Phoneme input is not cut into pieces as long text is, so one symbol too many is an error: 256
  // plus the pad makes 257.
  auto tooLong = manager->synthesizeIpa(symbols255 + "a", reference);
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().message, "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");

  // Unpronounceable text is the phonemizer's error.
  auto none = manager->synthesize("xyzzy", reference);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(StyleTTS2Error::phonemizationFailed));
}

TEST_F(StyleTTS2ManagerTest, ReferenceErrors) {
  auto manager = ready();
  const fs::path missing = home.path() / "nothing.wav";
  auto r = manager->synthesize("Hello", missing);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(StyleTTS2Error::unsupportedReferenceAudio));
  // Only the prefix is compared, because the rest of the message carries the cause reported by the
  // audio loader.
  EXPECT_EQ(r.error().message.rfind("StyleTTS2 reference audio could not be loaded: ", 0), 0u) << r.error().message;
  const fs::path junk = home.path() / "junk.wav";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // manager opens the file.
  std::ofstream(junk) << "not audio at all";
  EXPECT_TRUE(manager->synthesizeIpa("hə", junk).error().is(StyleTTS2Error::unsupportedReferenceAudio));
  EXPECT_TRUE(manager->referenceMel(junk).error().is(StyleTTS2Error::unsupportedReferenceAudio));
}

TEST_F(StyleTTS2ManagerTest, ALexiconThatCannotLoadLeavesTheWordModel) {
  writeLexicon("{ broken");
  // Logging must be captured before ready() runs, since the warning is issued during initialize.
  Logs logs;
  auto manager = ready();
  ASSERT_TRUE(manager->isAvailable());
  const auto warned = logs.find("StyleTTS2Manager", "Lexicon cache load failed (");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_TRUE(warned[0].message.ends_with("); falling back to G2P-only path"));
  EXPECT_EQ(warned[0].level, AppLogger::Level::Warning);
  ASSERT_TRUE(manager->synthesize("hello world", reference));
  // With no lexicon both words go to the word model. It has no answer for "hello", yet the call
  // succeeds, so one unknown word does not fail a text that still has phonemes.
  EXPECT_EQ(asked, (std::vector<std::string>{"hello", "world"}));
}

TEST_F(StyleTTS2ManagerTest, InitializeFailures) {
  // The word model failing leaves the store loaded and the manager unavailable; a later try
  // runs every step again.
  wordModelFails = true;
  // The callback reads the failure flag when it runs, so changing the flag later affects this same
  // manager without building new services.
  StyleTTS2Manager manager(models.path(), ComputeUnits::All, services());
  auto r = manager.initialize();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "StyleTTS2 download failed: word model");
  EXPECT_FALSE(manager.isAvailable());
  // All eight stage loads have already happened when the word model fails, which shows that it
  // comes after them.
  EXPECT_EQ(calls->loads.size(), 8u);
  wordModelFails = false;
  ASSERT_TRUE(manager.initialize());
  // Twice eight: the retry loads every stage again and does not reuse those from the failed
  // attempt.
  EXPECT_EQ(calls->loads.size(), 16u);

  // No models and no network: the download error, and no manager.
  dorvu::test::TempDir empty;
  // The fixture has already put the hub offline, so an empty folder cannot be filled and the error
  // must reach the caller of the factory.
  auto created = StyleTTS2Manager::downloadAndCreate(empty.path(), ComputeUnits::All, services());
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().is(StyleTTS2Error::downloadFailed));
}

}  // namespace
}  // namespace sonvexa::tts
