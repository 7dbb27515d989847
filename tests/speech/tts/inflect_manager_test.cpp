// The Inflect manager: its symbol table, chunking with pauses and seeds, the text and phoneme
// paths through tiny bundles, and its lifecycle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "inflect_test_bundles.h"
#include "speech/models/model_hub.h"
#include "speech/tts/frontend/unicode_text.h"
#include "speech/tts/inflect/inflect_manager.h"
#include "support/temp_dir.h"

using namespace sonvexa;
using namespace sonvexa::tts;
namespace fs = std::filesystem;
namespace bundles = sonvexa::tts::testing;

namespace {

// Looks at the first scalar only, so "ab" gives the id of a. Both at() calls throw, on an empty
// string and on a scalar outside the table, which ends the test instead of yielding a made-up id.
int32_t idOf(const char* utf8) {
  const auto scalars = text::scalars(utf8);
  return inflectSymbolIndex().at(scalars.at(0));
}

// A manager over test bundles (every token 2 frames) with a lexicon of our own and a word model
// that knows nothing.
struct ManagerFixture {
  // The callbacks below capture this, so a fixture must stay at the address where it was built.
  // With the default noise scale 0 the latent equals the prior mean and the seed does not reach
  // the audio; a test about seeds passes a scale such as 0.667.
  explicit ManagerFixture(float noiseScale = 0.0f, float speed = 1.0f, bool frontEndWorks = true) {
    bundles::writeInflectRepository(dir.path());
    InflectManager::Parts parts;
    parts.modelSource = [this](InflectVariant, const std::optional<fs::path>& d) -> Result<fs::path> {
      ++sourced;
      askedDirectory = d;
      // The flag is read when the source is called, so a test can set it after construction as
      // long as it does so before initialize().
      if (storeFails) return fail(InflectErrors::downloadFailed("hub unreachable"));
      return dir.path();
    };
    parts.frontEnd = [this, frontEndWorks](
                         const std::optional<fs::path>&,
                         const std::set<std::string>& allowed) -> Result<LexiconAssetCache::Lexicons> {
      allowedSeen = allowed.size();
      if (!frontEndWorks) return fail(InflectError::downloadFailed, "lexicon unreachable");
      LexiconAssetCache::Lexicons l;
      // The single O is expanded on the way to the synthesizer: the text test expects this word as
      // həlˈoʊ, with two scalars in its place.
      l.word["hello"] = {"həlˈO"};
      l.word["world"] = {"wˈɜːld"};
      return l;
    };
    // An empty list without an error counts as not knowing the word, and synthesize() turns it
    // into phonemizationFailed. The recorded words show which ones missed the lexicon.
    parts.wordG2P = [this](const std::string& word) -> Result<PhonemeList> {
      g2pWords.push_back(word);
      return PhonemeList{};
    };
    manager = std::make_unique<InflectManager>(InflectVariant::micro, dir.path(), ComputeUnits::CpuOnly, noiseScale,
                                               speed, parts);
    // A second store over the same folder gives the expected audio without going through the
    // manager's chunking, pauses or seeding. The empty ModelLoader makes the store use its own
    // loader.
    reference = std::make_shared<InflectModelStore>(
        InflectVariant::micro, std::nullopt, ComputeUnits::CpuOnly, InflectModelStore::ModelLoader{},
        [this](InflectVariant, const std::optional<fs::path>&) -> Result<fs::path> { return dir.path(); });
    EXPECT_TRUE(reference->loadIfNeeded());
  }
  // What the synthesizer alone gives for one chunk.
  std::vector<float> chunk(std::string_view phonemes, uint64_t seed, float noiseScale = 0.0f) {
    // Takes the same steps the manager must take for a chunk: scalars to ids, blanks around them,
    // then synthesis at speed 1. A failure is recorded with EXPECT because ASSERT cannot be used
    // in a function that returns a value; the empty vector then fails the caller's comparison too.
    auto r = InflectSynthesizer(reference, InflectVariant::micro)
                 .synthesize(intersperseBlank(inflectTokenIds(phonemes)), noiseScale, 1.0f, seed);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::vector<float>{};
  }

  // Declared first and so destroyed last: the folder outlives the manager and the reference store
  // that load bundles from it.
  dorvu::test::TempDir dir;
  std::unique_ptr<InflectManager> manager;
  std::shared_ptr<InflectModelStore> reference;
  int sourced = 0;
  bool storeFails = false;
  std::optional<fs::path> askedDirectory;
  size_t allowedSeen = 0;
  std::vector<std::string> g2pWords;
};

std::vector<float> join(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(InflectSymbols, TheTableIsSplitIntoScalarsAndStartsWithTheUnderscore) {
  EXPECT_EQ(inflectSymbols().size(), 178u);
  // One key fewer than there are table entries, because the apostrophe stands at both 174 and 176
  // and a map holds it once. Filling the index in table order with overwriting gives 176.
  EXPECT_EQ(inflectSymbolIndex().size(), 177u);
  EXPECT_EQ(InflectManager::allowedTokens().size(), 177u);
  EXPECT_EQ(idOf("_"), 0);
  EXPECT_EQ(idOf(" "), 16);
  EXPECT_EQ(idOf("a"), 43);
  EXPECT_EQ(idOf("ɑ"), 69);
  EXPECT_EQ(idOf("ə"), 83);
  EXPECT_EQ(idOf("ˈ"), 156);
  EXPECT_EQ(idOf("'"), 176);  // the later of its two places
  EXPECT_EQ(inflectSymbolIndex().at(U'\u0329'), 175);
  EXPECT_EQ(inflectSymbols()[174], U'\'');

  // Unknown scalars (digits) are dropped; the blank id 0 goes around every id.
  EXPECT_EQ(inflectTokenIds("a1b"), (std::vector<int32_t>{43, 44}));
  // n ids become 2n + 1 tokens, so even an empty list yields one blank.
  EXPECT_EQ(intersperseBlank({43, 44}), (std::vector<int32_t>{0, 43, 0, 44, 0}));
  EXPECT_EQ(intersperseBlank({}), (std::vector<int32_t>{0}));
}

TEST(InflectSymbols, PausesFollowTheLastCharacterOfTheChunkBefore) {
  // Counts are samples at 24 kHz: 6720 is 280 ms after a question mark, 1920 is the 80 ms default.
  // Trailing spaces are skipped before the last character is judged, while an ellipsis, a dash and
  // an empty chunk fall to the default.
  const std::pair<const char*, int> cases[] = {
      {"ab?", 6720}, {"ab!", 5760}, {"ab.", 5280},   {"ab;", 3840},      {"ab:", 3120},      {"ab,", 2160},
      {"ab", 1920},  {"", 1920},    {"ab,  ", 2160}, {"ab\u2026", 1920}, {"ab\u2014", 1920},
  };
  for (const auto& [chunk, samples] : cases) EXPECT_EQ(pauseSamples(chunk), samples) << chunk;
}

TEST(InflectManager, PhonemesAreChunkedPausedAndSeededPerChunk) {
  ManagerFixture f;
  ASSERT_TRUE(f.manager->initialize());
  EXPECT_EQ(InflectManager::sampleRate, 24000);

  // One chunk of at most 240 characters: its full stops give no pause.
  const std::string shortText = "ab. ba. ab";
  auto one = f.manager->synthesizeIpa(shortText, 3);
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_EQ(*one, f.chunk(shortText, 3));
  // Ten known characters make 21 tokens, 42 frames and 10752 samples. A pause inserted at either
  // full stop would make the audio longer than this.
  EXPECT_EQ(one->size(), (2 * inflectTokenIds(shortText).size() + 1) * 2 * 256);

  // Two chunks, the first ending with a comma: its samples, 2160 zeros, the second's samples.
  const std::string first = std::string(200, 'a') + ",";
  const std::string second(100, 'b');
  auto two = f.manager->synthesizeIpa(first + " " + second, 3);
  ASSERT_TRUE(two) << two.error().message;
  EXPECT_EQ(*two, join({f.chunk(first, 3), std::vector<float>(2160, 0.0f), f.chunk(second, 4)}));

  // A first chunk without a known symbol is skipped but still chooses the pause.
  auto skipped = f.manager->synthesizeIpa(std::string(200, '1') + " " + second, 3);
  ASSERT_TRUE(skipped);
  // The skipped chunk ends in a digit, which has no pause of its own, hence 1920 zeros. Its place
  // in the count still holds, so the chunk after it is number 1 and takes seed 3 + 1.
  EXPECT_EQ(*skipped, join({std::vector<float>(1920, 0.0f), f.chunk(second, 4)}));
}

TEST(InflectManager, ChunkSeedsWrapAround) {
  // The noise scale has to be above 0 here, or both chunks would sound the same under any seed.
  ManagerFixture f(0.667f);
  ASSERT_TRUE(f.manager->initialize());
  const std::string first = std::string(200, 'a') + "?";
  // 201 + 1 + 50 is 252 characters, just enough to force a second chunk.
  const std::string second(50, 'b');
  auto audio = f.manager->synthesizeIpa(first + " " + second, std::numeric_limits<uint64_t>::max());
  ASSERT_TRUE(audio) << audio.error().message;
  // Chunk 1 is seeded with 0, which draws like the golden-ratio seed.
  EXPECT_EQ(*audio, join({f.chunk(first, std::numeric_limits<uint64_t>::max(), 0.667f), std::vector<float>(6720, 0.0f),
                          f.chunk(second, kInflectZeroSeed, 0.667f)}));
}

TEST(InflectManager, TextGoesThroughTheLexiconToASentenceOfAudio) {
  ManagerFixture f;
  ASSERT_TRUE(f.manager->initialize());
  EXPECT_EQ(f.allowedSeen, 177u);
  // The capital H still finds the lexicon's lower-case entry.
  auto audio = f.manager->synthesize("Hello, world.", 9);
  ASSERT_TRUE(audio) << audio.error().message;
  // Words and punctuation marks are joined by single spaces, so a space also stands before the
  // comma and the full stop. Those spaces are known symbols and take up tokens.
  const std::string phonemes = "həlˈoʊ , wˈɜːld .";
  EXPECT_EQ(*audio, f.chunk(phonemes, 9));
  // 17 known scalars, 35 tokens of 2 frames at 256 samples: 0.75 s at 24 kHz.
  EXPECT_EQ(audio->size(), 35u * 2 * 256);
  EXPECT_TRUE(f.g2pWords.empty());
  // Written as two comparisons that must hold, so a NaN fails as well.
  for (float s : *audio) ASSERT_TRUE(s >= -1.0f && s <= 1.0f);
}

TEST(InflectManager, EmptyAndUnspeakableInputIsRefused) {
  ManagerFixture f;
  ASSERT_TRUE(f.manager->initialize());
  for (const char* blank : {"", "   \n "}) {
    auto r = f.manager->synthesizeIpa(blank, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Inflect input processing failed: no speakable phonemes in input");
  }
  // Unlike blank text, digits do form a chunk, but none of them has an id. The chunk is skipped,
  // and with no second chunk there is no pause either, so the result would be empty and is refused
  // with a different message.
  auto digits = f.manager->synthesizeIpa("12345", 1);
  ASSERT_FALSE(digits);
  EXPECT_EQ(digits.error().message, "Inflect input processing failed: synthesis produced no audio");

  // A word neither the lexicon nor the word model knows.
  auto unknown = f.manager->synthesize("xyzzy", 1);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is(InflectError::phonemizationFailed));
  EXPECT_EQ(unknown.error().message.rfind("Inflect phonemization failed: ", 0), 0u);
  // The word model is asked once, after the lexicon lookup has missed.
  EXPECT_EQ(f.g2pWords, std::vector<std::string>{"xyzzy"});
}

TEST(InflectManager, ASpeedWithoutFiniteDurationsIsRefusedClearly) {
  for (float speed : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    ManagerFixture f(0.0f, speed);
    // A bad speed does not stop initialization; it is reported by the synthesis call.
    ASSERT_TRUE(f.manager->initialize());
    // "12345" has no known symbol and would otherwise end in "synthesis produced no audio", so
    // this input shows that the speed is checked before the chunks are processed.
    for (const char* input : {"ab", "12345"}) {
      auto r = f.manager->synthesizeIpa(input, 1);
      ASSERT_FALSE(r) << speed;
      EXPECT_TRUE(r.error().is(InflectError::inputProcessingFailed));
      EXPECT_NE(r.error().message.find("speed must be a finite number above 0"), std::string::npos)
          << r.error().message;
    }
  }
}

TEST(InflectManager, LifecycleFromCreatedToReadyAndBack) {
  ManagerFixture f;
  EXPECT_FALSE(f.manager->isAvailable());
  EXPECT_TRUE(f.manager->synthesizeIpa("ab", 1).error().is(InflectError::notInitialized));
  EXPECT_EQ(f.manager->synthesize("hello", 1).error().message,
            "Inflect backend is not initialized; call initialize() first.");

  ASSERT_TRUE(f.manager->initialize());
  // The second call finds the manager ready and does not ask the model source again, which the
  // count of 1 confirms.
  ASSERT_TRUE(f.manager->initialize());
  EXPECT_EQ(f.sourced, 1);
  EXPECT_EQ(f.askedDirectory, f.dir.path());
  EXPECT_TRUE(f.manager->isAvailable());

  f.manager->cleanup();
  EXPECT_FALSE(f.manager->isAvailable());
  EXPECT_TRUE(f.manager->synthesizeIpa("ab", 1).error().is(InflectError::notInitialized));
  EXPECT_TRUE(f.manager->synthesize("hello", 1).error().is(InflectError::notInitialized));
  // After cleanup() the manager can be initialized again, and it goes back to the model source for
  // the folder, so the count rises to 2.
  ASSERT_TRUE(f.manager->initialize());
  EXPECT_EQ(f.sourced, 2);
  EXPECT_TRUE(f.manager->synthesizeIpa("ab", 1));

  // A store that cannot be had leaves the manager created.
  ManagerFixture broken;
  broken.storeFails = true;
  auto r = broken.manager->initialize();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Inflect model download failed: hub unreachable");
  EXPECT_FALSE(broken.manager->isAvailable());
}

TEST(InflectManager, AFailedFrontEndLeavesPhonemeInputWorking) {
  ManagerFixture f(0.0f, 1.0f, false);
  // A lexicon that cannot be had is not an initialization error, since phoneme input needs none;
  // contrast the failing model source in the lifecycle test.
  ASSERT_TRUE(f.manager->initialize());
  EXPECT_TRUE(f.manager->isAvailable());
  auto ipa = f.manager->synthesizeIpa("həlˈoʊ", 2);
  ASSERT_TRUE(ipa) << ipa.error().message;
  EXPECT_EQ(*ipa, f.chunk("həlˈoʊ", 2));
  // Text still runs, every word going to the word model; here it knows none.
  auto text = f.manager->synthesize("hello", 2);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().is(InflectError::phonemizationFailed));
  EXPECT_EQ(f.g2pWords, std::vector<std::string>{"hello"});
}

TEST(InflectManager, DownloadAndCreateGivesAReadyManagerOrTheError) {
  dorvu::test::TempDir dir;
  bundles::writeInflectRepository(dir.path());
  InflectManager::Parts parts;
  parts.modelSource = [&](InflectVariant, const std::optional<fs::path>&) -> Result<fs::path> { return dir.path(); };
  // Empty lexicons are enough, and no word model is given, because this test feeds phonemes
  // directly.
  parts.frontEnd = [](const std::optional<fs::path>&,
                      const std::set<std::string>&) -> Result<LexiconAssetCache::Lexicons> {
    return LexiconAssetCache::Lexicons{};
  };
  auto made = InflectManager::downloadAndCreate(InflectVariant::micro, dir.path(), ComputeUnits::All, parts);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_TRUE((*made)->isAvailable());
  auto audio = (*made)->synthesizeIpa("ab", 5);
  ASSERT_TRUE(audio);
  // Two ids give five tokens. Length depends on the durations and not on the noise, so it can be
  // checked without knowing the noise scale in use.
  EXPECT_EQ(audio->size(), 5u * 2 * 256);

  parts.modelSource = [](InflectVariant, const std::optional<fs::path>&) -> Result<fs::path> {
    return fail(InflectErrors::downloadFailed("offline"));
  };
  auto failed = InflectManager::downloadAndCreate(InflectVariant::micro, dir.path(), ComputeUnits::All, parts);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(InflectError::downloadFailed));
}

TEST(InflectManager, OfflineTheRealFrontEndFailsAndPhonemesStillWork) {
  dorvu::test::TempDir home;
  const char* old = std::getenv("HOME");
  // Copied at once, because the setenv call below may invalidate the pointer that getenv returned.
  const std::string oldHome = old ? old : "";
  ::setenv("HOME", home.path().c_str(), 1);
  models::ModelHub::setOfflineMode(true);

  ManagerFixture f;
  InflectManager::Parts parts;
  // No frontEnd is set, so the manager falls back to its own, which has to fail offline with an
  // empty home. The bundles come from the fixture's folder.
  parts.modelSource = [&](InflectVariant, const std::optional<fs::path>&) -> Result<fs::path> { return f.dir.path(); };
  InflectManager manager(InflectVariant::micro, home.path(), ComputeUnits::CpuOnly, 0.0f, 1.0f, parts);
  auto r = manager.initialize();

  // Offline mode and HOME are shared by the whole process. They are put back before the first
  // ASSERT, which would leave the test early and carry them into later tests.
  models::ModelHub::setOfflineMode(false);
  ::setenv("HOME", oldHome.c_str(), 1);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(manager.isAvailable());
  auto audio = manager.synthesizeIpa("həlˈoʊ", 4);
  ASSERT_TRUE(audio) << audio.error().message;
  EXPECT_EQ(*audio, f.chunk("həlˈoʊ", 4));
  // Nothing was fetched into the caller's folder or the home cache's lexicon.
  EXPECT_FALSE(fs::exists(home.path() / ".cache" / "sonvexa" / "Models" / "kokoro" / "us_lexicon_cache.json"));
}
