// The one synthesis interface over the engines: Kokoro through its adapter over a tiny bundle
// whose sound is known (samples, rate and phoneme timings), PocketTTS streaming frame by frame,
// and the checks every adapter makes before it hands a request on.
#include <gtest/gtest.h>

#include "kokoro_test_bundles.h"
#include "pocket_pack_fixture.h"
#include "speech/foundation/app_logger.h"
#include "speech/tts/kokoro/kokoro_manager.h"
#include "speech/tts/kokoro/kokoro_model_store.h"
#include "speech/tts/chatterbox/chatterbox_manager.h"
#include "speech/tts/chatterbox/chatterbox_nano_manager.h"
#include "speech/tts/inflect/inflect_manager.h"
#include "speech/tts/luxtts/luxtts_manager.h"
#include "speech/tts/neutts/neutts_manager.h"
#include "speech/tts/pocket/pocket_tts_manager.h"
#include "speech/tts/styletts2/styletts2_manager.h"
#include "speech/tts/supertonic3/supertonic3_manager.h"
#include "speech/tts/supertonic3/supertonic3_types.h"
#include "speech/tts/synthesis/engine_adapters.h"
#include "support/temp_dir.h"

namespace sonvexa::tts {
namespace {

namespace fs = std::filesystem;

// The test's repository folder and a word model written where the download puts it; no
// network, no lexicon.
class Folder final : public KokoroAssetSource {
 public:
  // The folder passed here has to hold the bundles already: this source hands out paths and writes
  // nothing into the repository itself.
  explicit Folder(fs::path repo) : m_repo(std::move(repo)) {}
  Result<void> ensureG2PAssets(const std::optional<fs::path>& directory) override {
    // Without a folder there is nowhere to write the word model, so the call fails rather than
    // falling back to a default place.
    if (!directory) return fail(KokoroErrors::downloadFailed("no folder for the word model"));
    // The vocabulary file stands for the whole word model. Once it exists nothing is written
    // again, so repeated calls leave the first files as they are.
    if (!fs::exists(*directory / "kokoro/g2p_vocab.json")) testing::writeWordModel(*directory / "kokoro");
    return {};
  }
  // Gives the prepared folder whatever variant or directory is asked for, without looking at the
  // disk.
  Result<fs::path> ensureModels(KokoroVariant, const std::optional<fs::path>&) override { return m_repo; }
  // Only joins the voice name and ".bin" to the repository path. A voice that was never written
  // still gets a path here, not an error.
  Result<fs::path> ensureVoicePack(const std::string& voice, const fs::path& repo, KokoroVariant) override {
    return repo / (voice + ".bin");
  }
  // A failure for every file name, which is why KokoroFixture hands its one-word lexicon straight
  // to the manager.
  Result<fs::path> ensureLexiconCache(const std::string& f, const std::optional<fs::path>&) override {
    return fail(KokoroErrors::downloadFailed("no " + f));
  }
  Result<fs::path> ensureMandarinG2P(const fs::path&, bool) override {
    return fail(KokoroErrors::downloadFailed("no"));
  }
  // This return type has no room for an error, so "not available" is nullopt here, while the
  // Result methods around it report a failure.
  std::optional<fs::path> ensureMandarinJiebaHmm(const fs::path&, bool) override { return std::nullopt; }
  Result<fs::path> ensureJapaneseG2P(const fs::path&) override { return fail(KokoroErrors::downloadFailed("no")); }
  std::optional<fs::path> ensureMandarinG2pw(const fs::path&) override { return std::nullopt; }

 private:
  fs::path m_repo;
};

// Turns the console mirror of the log off for its lifetime and puts back the setting it found, so
// one test's silence does not carry over into the next.
class Quiet {
 public:
  // The old setting is read in the initializer, before the body changes it. Read any later it
  // would be false every time, and the destructor could not restore it.
  Quiet() : m_mirror(AppLogger::mirrorsToConsole()) { AppLogger::setMirrorsToConsole(false); }
  ~Quiet() { AppLogger::setMirrorsToConsole(m_mirror); }

 private:
  bool m_mirror;
};

// A Kokoro adapter over a written repository with known sounds. Member order matters: the folder
// must exist before the constructor body writes into it, and because members are destroyed in
// reverse, the synthesizer and the manager are gone before the folder and the console setting are
// given up.
struct KokoroFixture {
  KokoroFixture() {
    // Each symbol is paired with the number of frames it lasts: "a" three, "b" five, the space one
    // and the full stop two. The sample counts and timings expected in the tests below follow from
    // these numbers.
    testing::writeRepository(models / "kokoro-82m-coreml/ANE", {{"a", 3}, {"b", 5}, {" ", 1}, {".", 2}});
    // The store looks under the models folder and its asset source answers with the same
    // repository path, so both have to name the folder written one step earlier.
    auto store = std::make_shared<KokoroModelStore>(models, KokoroComputeUnits::cpuOnly(), KokoroVariant::english,
                                                    std::make_shared<Folder>(models / "kokoro-82m-coreml/ANE"), 1);
    manager = std::make_shared<KokoroManager>(KokoroVariant::english, std::nullopt, models,
                                              KokoroComputeUnits::cpuOnly(), store);
    // The only word known to the lexicon. "hello" becomes the two phonemes "a" and "b", which is 3
    // + 5 = 8 frames of sound.
    manager->setEnglishLexicon({{"hello", {"a", "b"}}}, {});
    // The adapter shares the fixture's manager instead of making one, so a test can ask the
    // manager afterwards what the adapter caused.
    synthesizer = makeKokoroSynthesizer({KokoroVariant::english, models, manager});
  }
  Quiet quiet;
  dorvu::test::TempDir dir;
  fs::path models = dir / "Models";
  std::shared_ptr<KokoroManager> manager;
  std::unique_ptr<SpeechSynthesizer> synthesizer;
};

TEST(SpeechEnginesTest, EveryEngineHasAStoredNameAndADisplayName) {
  ASSERT_EQ(SpeechEngines::allCases().size(), 9u);
  // A set drops repeats, so nine entries at the end mean that no two engines share a stored name.
  std::set<std::string_view> raw;
  for (SpeechEngine e : SpeechEngines::allCases()) {
    raw.insert(SpeechEngines::rawValue(e));
    EXPECT_EQ(SpeechEngines::fromRawValue(SpeechEngines::rawValue(e)), e);
    EXPECT_FALSE(SpeechEngines::displayName(e).empty());
  }
  EXPECT_EQ(raw.size(), 9u);
  // An unknown spelling gives nullopt, not some default engine.
  EXPECT_EQ(SpeechEngines::fromRawValue("Kokoro"), std::nullopt);
}

// Covers seven adapters in one table; Kokoro and PocketTTS stream and have tests of their own
// further down.
TEST(SpeechSynthesizerAdaptersTest, EachNamesItsEngineAndLanguagesAndNothingIsInstalledInAnEmptyFolder) {
  Quiet quiet;
  dorvu::test::TempDir dir;
  // The folder is only named here, never created, so every adapter starts from a place with no
  // models at all.
  const fs::path models = dir / "Models";
  struct Case {
    std::unique_ptr<SpeechSynthesizer> synthesizer;
    SpeechEngine engine;
    std::vector<std::string> speaks, silent;
  };
  // Filled one by one because Case owns a unique_ptr: an initializer list would have to copy its
  // elements, and these can only be moved.
  std::vector<Case> cases;
  cases.push_back({makeChatterboxSynthesizer(std::make_shared<ChatterboxManager>(models), models),
                   SpeechEngine::chatterbox,
                   {"sv", "no", "da", "en"},
                   {"ja"}});
  cases.push_back({makeChatterboxNanoSynthesizer(
                       std::make_shared<ChatterboxNanoManager>(ChatterboxNanoOutputCapacity::standard, models), models),
                   SpeechEngine::chatterboxNano,
                   {"en"},
                   {"sv"}});
  // The reference recording does not exist. Building the adapter and asking it about languages has
  // to work without it.
  cases.push_back({makeStyleTts2Synthesizer(std::make_shared<StyleTTS2Manager>(models), dir / "voice.wav", models),
                   SpeechEngine::styleTts2,
                   {"en"},
                   {"sv"}});
  cases.push_back({makeInflectSynthesizer(std::make_shared<InflectManager>(InflectVariant::nano, models,
                                                                           ComputeUnits::CpuOnly, 0.667f, 1.0f),
                                          true, models),
                   SpeechEngine::inflect,
                   {"en"},
                   {"da"}});
  cases.push_back({makeLuxTtsSynthesizer(std::make_shared<LuxTtsManager>(models, "default"), dir / "prompt.wav",
                                         "what the prompt says", models),
                   SpeechEngine::luxTts,
                   {"en"},
                   {"no"}});
  cases.push_back(
      {makeNeuTtsSynthesizer(std::make_shared<NeuTtsManager>(models), models), SpeechEngine::neuTts, {"en"}, {"sv"}});
  cases.push_back({makeSupertonic3Synthesizer(std::make_shared<Supertonic3Manager>(models),
                                              std::make_shared<Supertonic3VoiceStyle>(), models),
                   SpeechEngine::supertonic3,
                   {"en"},
                   {"xx"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(SpeechEngines::rawValue(c.engine)));
    EXPECT_EQ(c.synthesizer->engine(), c.engine);
    for (const auto& l : c.speaks) EXPECT_TRUE(c.synthesizer->speaks(l)) << l;
    // Each list of languages not spoken needs at least one entry, since its first one is used for
    // the refused request below.
    for (const auto& l : c.silent) EXPECT_FALSE(c.synthesizer->speaks(l)) << l;
    EXPECT_FALSE(c.synthesizer->streams());
    EXPECT_FALSE(c.synthesizer->isInstalled());
    // A language the engine does not speak is refused before anything is loaded or fetched.
    auto refused = c.synthesizer->synthesize({"Some text.", c.silent.front()});
    // An ASSERT, because the next line reads the error, which is only there when the call failed.
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(SpeechSynthesisError::unsupportedLanguage));
  }
}

TEST(KokoroSynthesizerAdapterTest, InstalledOnlyWithTheRepositoryAndItsDefaultVoice) {
  Quiet quiet;
  dorvu::test::TempDir dir;
  // No manager is passed in this request. The adapter can still say what is installed, which
  // languages it speaks and whether it streams.
  auto empty = makeKokoroSynthesizer({KokoroVariant::english, dir / "Models"});
  EXPECT_FALSE(empty->isInstalled());
  // The same adapter object is asked again after each change on disk, so the answer has to come
  // from a fresh look and not from one remembered at construction.
  testing::writeRepository(dir / "Models/kokoro-82m-coreml/ANE", {{"a", 3}}, "af_heart.bin");
  EXPECT_TRUE(empty->isInstalled());
  // Only the voice goes; the model bundles stay. That alone is enough to make the installation
  // incomplete.
  fs::remove(dir / "Models/kokoro-82m-coreml/ANE/af_heart.bin");
  EXPECT_FALSE(empty->isInstalled());
  EXPECT_EQ(empty->languages(), (std::set<std::string>{"en"}));
  EXPECT_TRUE(empty->streams());
  // The languages follow the variant: the French one speaks French only, not English as well.
  EXPECT_EQ(makeKokoroSynthesizer({KokoroVariant::french})->languages(), (std::set<std::string>{"fr"}));
}

TEST(KokoroSynthesizerAdapterTest, SpeaksTheKnownSoundWithPhonemeTimings) {
  KokoroFixture f;
  // The models are loaded here, ahead of the request, so a loading problem shows up as a failed
  // prepare and not as a failed synthesis.
  ASSERT_TRUE(f.synthesizer->prepare());
  auto speech = f.synthesizer->synthesize({"hello", "en"});
  ASSERT_TRUE(speech) << speech.error().message;
  // Start and end tokens last one frame each, "a" three and "b" five: ten frames of 600 samples.
  EXPECT_EQ(speech->sampleRateHz, 24000);
  ASSERT_EQ(speech->samples.size(), 6000u);
  // Sample 3000 lies in the middle of the audio. The voice row is counted from zero, so two
  // phonemes use row 1.
  EXPECT_FLOAT_EQ(speech->samples[3000], testing::expectedSample(1));  // the voice row of two phonemes
  ASSERT_EQ(speech->timings.size(), 2u);
  EXPECT_EQ(speech->timings[0].unit, "a");
  // One frame is 600 / 24000 = 0.025 s. The start token takes the first, so "a" begins at 0.025
  // and, three frames later, ends at 4 x 0.025 = 0.1.
  EXPECT_DOUBLE_EQ(speech->timings[0].startSeconds, 0.025);
  EXPECT_DOUBLE_EQ(speech->timings[0].endSeconds, 0.1);
  EXPECT_EQ(speech->timings[1].unit, "b");
  // "b" ends after 1 + 3 + 5 = 9 frames, 0.225 s. The last 0.025 s of the 0.25 s of audio belongs
  // to the end token, which gets no timing entry.
  EXPECT_DOUBLE_EQ(speech->timings[1].endSeconds, 0.225);

  // A short text streams as one piece, the same speech.
  std::vector<size_t> pieces;
  ASSERT_TRUE(f.synthesizer->synthesizeStreaming({"hello", "en"}, [&](SynthesizedSpeech s) {
    pieces.push_back(s.samples.size());
    return true;
  }));
  // Comparing the whole vector checks both things at once: one piece came, and it has the length
  // of the unstreamed speech.
  EXPECT_EQ(pieces, (std::vector<size_t>{6000}));
}

TEST(KokoroSynthesizerAdapterTest, StreamsALongTextInPiecesWithTheirOwnTimings) {
  KokoroFixture f;
  ASSERT_TRUE(f.synthesizer->prepare());
  // Twenty words of two phonemes: 59 scalars, more than the first piece takes.
  std::string text = "hello";
  // Starts at 1 because the text already holds the first word. The result is 20 x 2 phonemes plus
  // 19 spaces, 59 in all.
  for (int i = 1; i < 20; ++i) text += " hello";
  std::vector<SynthesizedSpeech> pieces;
  ASSERT_TRUE(f.synthesizer->synthesizeStreaming({text, "en"}, [&](SynthesizedSpeech s) {
    pieces.push_back(std::move(s));
    return true;
  }));
  ASSERT_GT(pieces.size(), 1u);
  size_t units = 0;
  for (const auto& p : pieces) {
    EXPECT_EQ(p.sampleRateHz, 24000);
    ASSERT_FALSE(p.timings.empty());
    // Each piece's timings start after its own start token and end inside its own audio.
    EXPECT_DOUBLE_EQ(p.timings.front().startSeconds, 0.025);
    EXPECT_LE(p.timings.back().endSeconds, p.durationSeconds());
    units += p.timings.size();
  }
  // 59 symbols less one space is 58, so the text was cut in a single place and nothing was spoken
  // twice.
  EXPECT_EQ(units, 58u);  // every phoneme and space once, but the space the cut fell on
  size_t taken = 0;
  // The sink answers false on its very first piece, since 1 < 1 does not hold. Stopping this way
  // is the caller's choice, so the call still counts as a success.
  ASSERT_TRUE(f.synthesizer->synthesizeStreaming({text, "en"}, [&](SynthesizedSpeech) { return ++taken < 1; }));
  EXPECT_EQ(taken, 1u);
}

// Each refusal has its own error kind, so that a caller can tell a wrong language from blank text
// or a cancelled request.
TEST(KokoroSynthesizerAdapterTest, RefusesWhatItCannotSpeakBeforeTheEngineRuns) {
  KokoroFixture f;
  struct Case {
    SynthesisRequest request;
    bool stopped;
    SpeechSynthesisError error;
  };
  // The third request is fine in itself and is refused only because its stop was asked for
  // beforehand. Text made of blanks and line breaks counts as empty.
  const Case cases[] = {
      {{"hej", "sv"}, false, SpeechSynthesisError::unsupportedLanguage},
      {{" \n\t", "en"}, false, SpeechSynthesisError::emptyText},
      {{"hello", "en"}, true, SpeechSynthesisError::cancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.text + "/" + c.request.language);
    // A new source for each case: a stop cannot be taken back, so a shared one would cancel the
    // cases after it too.
    std::stop_source stop;
    if (c.stopped) stop.request_stop();
    auto r = f.synthesizer->synthesize(c.request, stop.get_token());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(c.error));
  }
  // Nothing was loaded for a refused request.
  EXPECT_FALSE(f.manager->isAvailable());
}

TEST(PocketSynthesizerAdapterTest, StreamsFrameByFrameAndStopsWhenTheSinkSaysSo) {
  Quiet quiet;
  dorvu::test::TempDir dir;
  pocket_test::writePocketPack(dir.path(), 6);
  std::shared_ptr<PocketTtsManager> manager =
      pocket_test::pocketManager(dir.path(), std::make_shared<pocket_test::StageSetup>());
  // Stops here if the manager could not be built, before the adapter is given a null pointer.
  ASSERT_TRUE(manager);
  auto synthesizer = makePocketSynthesizer(manager, dir.path());
  EXPECT_TRUE(synthesizer->streams());
  EXPECT_TRUE(synthesizer->speaks("en"));
  EXPECT_FALSE(synthesizer->speaks("sv"));
  size_t streamed = 0, pieces = 0;
  ASSERT_TRUE(synthesizer->synthesizeStreaming({"Hello there.", "en"}, [&](SynthesizedSpeech s) {
    EXPECT_EQ(s.sampleRateHz, 24000);
    // Every piece is one full frame, the last one included: 1920 samples at 24000 Hz are 0.08 s.
    EXPECT_EQ(s.samples.size(), 1920u);
    streamed += s.samples.size();
    ++pieces;
    return true;
  }));
  EXPECT_GT(pieces, 1u);
  auto whole = synthesizer->synthesize({"Hello there.", "en"});
  ASSERT_TRUE(whole) << whole.error().message;
  // Streaming and whole synthesis of the same text must give the same number of samples, so no
  // frame is lost or added on either path.
  EXPECT_EQ(whole->samples.size(), streamed);

  size_t taken = 0;
  // The first frame gives 1 < 2 and goes on, the second 2 < 2 and stops. The frame on which the
  // sink says no has already been delivered, hence two.
  ASSERT_TRUE(synthesizer->synthesizeStreaming({"Hello there.", "en"}, [&](SynthesizedSpeech) { return ++taken < 2; }));
  EXPECT_EQ(taken, 2u);
}

}  // namespace
}  // namespace sonvexa::tts
