// The seven-stage synthesizer, the model store and the manager over tiny stage bundles whose
// outputs are known: a token's duration is its id (times a scale, divided by the speed), and
// every frame gives 600 samples of half the chosen voice row's timbre mean.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <chrono>
#include <thread>

#include "kokoro_test_bundles.h"
#include "speech/foundation/app_logger.h"
#include "speech/tts/frontend/english_normalizer.h"
#include "speech/tts/frontend/text_normalizer.h"
#include "speech/tts/kokoro/kokoro_manager.h"
#include "speech/tts/kokoro/kokoro_model_store.h"
#include "speech/tts/kokoro/kokoro_synthesizer.h"
#include "speech/tts/kokoro/kokoro_types.h"
#include "speech/tts/kokoro/kokoro_vocab.h"
#include "support/temp_dir.h"

namespace sonvexa::tts {
namespace {

namespace fs = std::filesystem;
using dorvu::test::TempDir;

const std::map<std::string, int> kVocab = {{"a", 3}, {"b", 5}, {"c", 1}, {"d", 0},  {" ", 1},
                                           {".", 2}, {",", 2}, {"ˈ", 4}, {"z", 300}};

// Hands out the test folder without any network and counts what it was asked for.
class FolderAssets final : public KokoroAssetSource {
 public:
  explicit FolderAssets(fs::path repo) : m_repo(std::move(repo)) {}
  Result<fs::path> ensureModels(KokoroVariant, const std::optional<fs::path>&) override {
    ++modelCalls;
    return m_repo;
  }
  Result<fs::path> ensureVoicePack(const std::string& voice, const fs::path& repo, KokoroVariant variant) override {
    ++voiceCalls;
    const auto& known = KokoroVariants::knownVoices(variant);
    if (std::find(known.begin(), known.end(), voice) == known.end())
      return fail(KokoroErrors::voiceNotFound(voice, variant, known));
    const fs::path file = repo / (voice + ".bin");
    if (!fs::exists(file)) testing::writeVoicePack(file, offsetFor(voice));
    return file;
  }
  Result<fs::path> ensureLexiconCache(const std::string& fileName, const std::optional<fs::path>&) override {
    ++lexiconCalls;
    const fs::path file = m_repo / "kokoro" / fileName;
    if (!fs::exists(file)) return fail(KokoroErrors::downloadFailed("no " + fileName));
    return file;
  }
  Result<fs::path> ensureMandarinG2P(const fs::path& repo, bool refetch) override {
    if (refetch) ++refetches;
    if (!fs::exists(repo / "g2p" / "pinyin_single.bin")) return fail(KokoroErrors::downloadFailed("no dictionary"));
    if (refetch && !goodSingles.empty())
      std::ofstream(repo / "g2p" / "pinyin_single.bin", std::ios::binary) << goodSingles;
    return repo / "g2p";
  }
  std::optional<fs::path> ensureMandarinJiebaHmm(const fs::path&, bool) override { return std::nullopt; }
  Result<fs::path> ensureJapaneseG2P(const fs::path&) override {
    return fail(KokoroErrors::downloadFailed("no Japanese assets"));
  }
  std::optional<fs::path> ensureMandarinG2pw(const fs::path&) override { return std::nullopt; }
  std::optional<fs::path> ensureEnglishLexicon(const std::optional<fs::path>& directory) override {
    if (englishLexicon) return englishLexicon;
    return KokoroAssetSource::ensureEnglishLexicon(directory);
  }
  // Offered, the word model's files land in <directory>/kokoro, as the download puts them;
  // claimed, the source says it has them but nothing is there.
  Result<void> ensureG2PAssets(const std::optional<fs::path>& directory) override {
    ++wordModelCalls;
    if (wordModel == WordModel::notOffered || !directory) return KokoroAssetSource::ensureG2PAssets(directory);
    if (wordModel == WordModel::offered && !fs::exists(*directory / "kokoro" / "g2p_vocab.json"))
      testing::writeWordModel(*directory / "kokoro");
    return {};
  }
  Result<void> ensureMultilingualG2PAssets(const std::optional<fs::path>& directory) override {
    ++multilingualCalls;
    if (offersMultilingual) return {};
    return KokoroAssetSource::ensureMultilingualG2PAssets(directory);
  }
  static float offsetFor(const std::string& voice) { return voice == "af_bella" ? 0.125f : 0.0f; }
  int modelCalls = 0;
  int voiceCalls = 0;
  int lexiconCalls = 0;
  int refetches = 0;
  int multilingualCalls = 0;
  int wordModelCalls = 0;
  bool offersMultilingual = false;
  enum class WordModel { notOffered, claimed, offered } wordModel = WordModel::notOffered;
  std::optional<fs::path> englishLexicon;  // the folder handed out for the English lexicon
  std::string goodSingles;                 // what a fetch again puts in place

 private:
  fs::path m_repo;
};

class QuietLogs {
 public:
  QuietLogs() : m_mirror(AppLogger::mirrorsToConsole()) { AppLogger::setMirrorsToConsole(false); }
  ~QuietLogs() { AppLogger::setMirrorsToConsole(m_mirror); }

 private:
  bool m_mirror;
};

struct Fixture {
  explicit Fixture(const testing::StageBundleOptions& options = {}) {
    testing::writeRepository(dir.path() / "repo", kVocab, "af_heart.bin", options);
    assets = std::make_shared<FolderAssets>(dir.path() / "repo");
    store =
        std::make_shared<KokoroModelStore>(models(), KokoroComputeUnits::cpuOnly(), KokoroVariant::english, assets, 1);
  }
  // The store's folder: the word model is read from its "kokoro" folder.
  fs::path models() const { return dir.path() / "Models"; }
  QuietLogs quiet;
  TempDir dir;
  std::shared_ptr<FolderAssets> assets;
  std::shared_ptr<KokoroModelStore> store;
};

// Speaks one token per character of its input: each character is its own phoneme.
class IdentityPhonemizer final : public KokoroPhonemizer {
 public:
  Result<std::string> phonemize(std::string_view text) override {
    ++calls;
    return std::string(text);
  }
  int calls = 0;
};

TEST(KokoroDurations, ClampAndRound) {
  auto d = KokoroSynthesizer::clampedDurations({0.4f, 1.5f, 2.5f, -3.0f, 2500.0f, 1.49f});
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (std::vector<int32_t>{1, 2, 3, 1, 2000, 1}));
  auto bad = KokoroSynthesizer::clampedDurations({1.0f, NAN, 3.0f});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(KokoroError::nonFiniteModelOutput));
  auto inf = KokoroSynthesizer::clampedDurations({INFINITY});
  ASSERT_FALSE(inf);
  auto none = KokoroSynthesizer::clampedDurations({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(KokoroSynthesizer, StagesGiveKnownFramesAndSamples) {
  Fixture f;
  ASSERT_TRUE(f.store->loadIfNeeded());
  const auto styles = KokoroVoicePack::make(testing::voicePackValues())->slice(2);
  struct Case {
    std::vector<int32_t> ids;
    float speed;
    std::vector<int32_t> durations;
  };
  const std::vector<Case> cases = {
      {{0, 3, 5, 0}, 1.0f, {1, 3, 5, 1}},
      {{0, 3, 5, 0}, 2.0f, {1, 2, 3, 1}},  // 1.5 and 2.5 round away from zero
      {{0, 0}, 1.0f, {1, 1}},
  };
  for (const auto& c : cases) {
    auto r = KokoroSynthesizer::synthesize(c.ids, styles.styleS, styles.styleTimbre, c.speed, *f.store);
    ASSERT_TRUE(r) << r.error().message;
    int frames = 0;
    for (int32_t d : c.durations) frames += d;
    EXPECT_EQ(r->predictedDurations, c.durations);
    EXPECT_EQ(r->acousticFrames, frames);
    EXPECT_EQ(r->encoderTokens, static_cast<int>(c.ids.size()));
    EXPECT_EQ(r->inputIds, c.ids);
    ASSERT_EQ(r->samples.size(), static_cast<size_t>(600 * frames));
    EXPECT_NEAR(r->samples.front(), testing::expectedSample(1), 1e-6);
    EXPECT_NEAR(r->samples.back(), testing::expectedSample(1), 1e-6);
    EXPECT_DOUBLE_EQ(r->durationSeconds(), 600.0 * frames / 24000.0);
    EXPECT_FALSE(r->normalizedText);
    EXPECT_TRUE(r->phonemes.empty());
    const auto& t = r->timings;
    EXPECT_DOUBLE_EQ(t.totalMs(), t.albert + t.postAlbert + t.alignment + t.prosody + t.noise + t.vocoder + t.tail);
    EXPECT_GT(t.totalMs(), 0.0);
  }
}

TEST(KokoroSynthesizer, RefusalsBeforeAndBetweenStages) {
  Fixture f;
  ASSERT_TRUE(f.store->loadIfNeeded());
  const std::vector<float> s128(128, 0.0f), s127(127, 0.0f);
  auto shortStyle = KokoroSynthesizer::synthesize({0, 0}, s127, s128, 1.0f, *f.store);
  ASSERT_FALSE(shortStyle);
  EXPECT_EQ(shortStyle.error().message, "Kokoro voice pack is invalid: style_s must be length 128, got 127");
  auto shortTimbre = KokoroSynthesizer::synthesize({0, 0}, s128, s127, 1.0f, *f.store);
  ASSERT_FALSE(shortTimbre);
  EXPECT_EQ(shortTimbre.error().message, "Kokoro voice pack is invalid: style_timbre must be length 128, got 127");

  // Durations 1 + 1000 + 998 + 1 sum to exactly the cap; one more frame passes it.
  std::vector<int32_t> atCap = {0, 1000, 998, 0};
  auto ok = KokoroSynthesizer::synthesize(atCap, s128, s128, 1.0f, *f.store);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->acousticFrames, 2000);
  std::vector<int32_t> overCap = {0, 1000, 999, 0};
  auto over = KokoroSynthesizer::synthesize(overCap, s128, s128, 1.0f, *f.store);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "Kokoro PostAlbert produced T_a=2001 frames > MAX_FRAMES=2000. Chunk the input.");

  // Speed 0 makes every duration infinite or not a number.
  auto nonFinite = KokoroSynthesizer::synthesize({0, 3, 0}, s128, s128, 0.0f, *f.store);
  ASSERT_FALSE(nonFinite);
  EXPECT_TRUE(nonFinite.error().is(KokoroError::nonFiniteModelOutput));

  std::stop_source stop;
  stop.request_stop();
  auto cancelled = KokoroSynthesizer::synthesize({0, 0}, s128, s128, 1.0f, *f.store, stop.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is(KokoroCancellation::Cancelled));
}

TEST(KokoroSynthesizer, MissingOutputNamesTheStage) {
  testing::StageBundleOptions o;
  o.postAlbertWithoutD = true;
  Fixture f(o);
  ASSERT_TRUE(f.store->loadIfNeeded());
  const std::vector<float> s128(128, 0.0f);
  auto r = KokoroSynthesizer::synthesize({0, 3, 0}, s128, s128, 1.0f, *f.store);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(KokoroError::unexpectedOutputShape));
  EXPECT_EQ(r.error().message,
            "Kokoro stage 'postAlbert' returned unexpected shape (expected an array for 'd', got none).");
}

TEST(KokoroModelStore, LoadsAllOrNothing) {
  Fixture f;
  fs::remove_all(f.dir.path() / "repo" / "KokoroTail_v2.mlmodelc");
  auto r = f.store->loadIfNeeded();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Kokoro model 'KokoroTail_v2.mlmodelc' not loaded. Call initialize() first.");
  EXPECT_FALSE(f.store->isLoaded());
  EXPECT_FALSE(f.store->model(KokoroStage::albert));
  auto voice = f.store->voicePack("af_heart");
  ASSERT_FALSE(voice);
  EXPECT_EQ(voice.error().message,
            "Kokoro model 'voice pack (repo not initialized)' not loaded. Call initialize() first.");

  testing::writeStageBundles(f.dir.path() / "repo");
  ASSERT_TRUE(f.store->loadIfNeeded());
  EXPECT_TRUE(f.store->isLoaded());
  EXPECT_EQ(f.assets->modelCalls, 2);
}

TEST(KokoroModelStore, DamagedDefaultVoiceKeepsModels) {
  Fixture f;
  std::ofstream(f.dir.path() / "repo" / "af_heart.bin", std::ios::trunc) << "short";
  auto r = f.store->loadIfNeeded();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(KokoroError::invalidVoicePack));
  EXPECT_TRUE(f.store->isLoaded());
  ASSERT_TRUE(f.store->loadIfNeeded());  // returns at once, touching nothing
  EXPECT_EQ(f.assets->modelCalls, 1);

  ASSERT_TRUE(f.store->voicePack("af_bella"));
  ASSERT_TRUE(f.store->voicePack("af_bella"));
  EXPECT_EQ(f.assets->voiceCalls, 2);  // the damaged default once, af_bella once

  f.store->cleanup();
  EXPECT_FALSE(f.store->isLoaded());
  auto after = f.store->voicePack("af_bella");
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().is(KokoroError::modelNotLoaded));
}

TEST(KokoroManager, PhonemesToWav) {
  Fixture f;
  KokoroManager m(KokoroVariant::english, std::nullopt, std::nullopt, KokoroComputeUnits::cpuOnly(), f.store);
  EXPECT_FALSE(m.isAvailable());
  auto wav = m.synthesizeFromPhonemes("ab");
  ASSERT_TRUE(wav) << wav.error().message;
  EXPECT_TRUE(m.isAvailable());
  // ids 0 3 5 0 → 1 + 3 + 5 + 1 frames → 6000 samples of 16 bits behind a 44-byte header.
  ASSERT_EQ(wav->size(), 44u + 2u * 6000u);
  EXPECT_EQ(std::string(wav->begin(), wav->begin() + 4), "RIFF");
  int16_t first = 0;
  std::memcpy(&first, wav->data() + 44, 2);
  EXPECT_EQ(first, static_cast<int16_t>(testing::expectedSample(1) * 32767.0f));

  auto detailed = m.synthesizeFromPhonemesDetailed("ab", std::string("af_bella"));
  ASSERT_TRUE(detailed);
  EXPECT_EQ(detailed->phonemes, "ab");
  EXPECT_FALSE(detailed->normalizedText);
  EXPECT_NEAR(detailed->samples[0], testing::expectedSample(1, FolderAssets::offsetFor("af_bella")), 1e-6);

  m.setDefaultVoice("nobody");
  auto unknown = m.synthesizeFromPhonemes("ab");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is(KokoroError::voiceNotFound));
  EXPECT_NE(unknown.error().message.find("Available: af_alloy, af_aoede"), std::string::npos);

  m.cleanup();
  EXPECT_FALSE(m.isAvailable());
}

TEST(KokoroManager, TextThroughFrontEnd) {
  Fixture f;
  KokoroManager m(KokoroVariant::english, std::nullopt, std::nullopt, KokoroComputeUnits::cpuOnly(), f.store);
  auto noFrontEnd = m.synthesize("ab");
  ASSERT_FALSE(noFrontEnd);
  EXPECT_TRUE(noFrontEnd.error().is(KokoroError::inputProcessingFailed));
  auto phonemizer = std::make_shared<IdentityPhonemizer>();
  m.setPhonemizer(phonemizer);
  m.setNormalizer([](std::string_view t, KokoroVariant) { return std::string(t) + "."; });
  auto empty = m.synthesize("  ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "Kokoro input processing failed: (empty input)");
  auto r = m.synthesizeDetailed("ab");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->normalizedText, std::optional<std::string>("ab."));
  EXPECT_EQ(r->phonemes, "ab.");
  EXPECT_EQ(r->acousticFrames, 1 + 3 + 5 + 2 + 1);
  auto p = m.phonemes("ba");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, "ba.");
}

// English text goes through the English normaliser: the grammar, then our passes when the
// grammar changed nothing.
TEST(KokoroManager, EnglishTextThroughTheEnglishNormalizer) {
  Fixture f;
  KokoroManager m(KokoroVariant::english, std::nullopt, std::nullopt, KokoroComputeUnits::cpuOnly(), f.store);
  m.setPhonemizer(std::make_shared<IdentityPhonemizer>());
  for (const std::string text : {"room 007"}) {
    const std::string english = EnglishTextNormalizer::normalize(text);
    ASSERT_NE(english, NemoTextNormalizer::normalize(text, NemoTextNormalizer::Language::english)) << text;
    auto r = m.normalizeAndPhonemize(text);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->normalizedText, std::optional<std::string>(english)) << text;
  }
}

// Without initialize() the first English request fetches the lexicon itself.
TEST(KokoroManager, FirstEnglishRequestFetchesTheLexicon) {
  Fixture f;
  const fs::path folder = f.dir.path() / "lexicon";
  fs::create_directories(folder);
  f.assets->englishLexicon = folder;
  KokoroManager m(KokoroVariant::english, std::nullopt, std::nullopt, KokoroComputeUnits::cpuOnly(), f.store);
  m.setNormalizer([](std::string_view t, KokoroVariant) { return std::string(t); });
  // No lexicon file yet: the word has no pronunciation, and the next request looks again.
  EXPECT_FALSE(m.phonemes("cab"));
  std::ofstream(folder / "us_lexicon_cache.json") << R"({"lower": {"cab": ["c", "a", "b"]}, "caseSensitive": {}})";
  auto p = m.phonemes("cab");
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(*p, "cab");
}

// An English lexicon that cannot be read is a warning, and the word model alone is used.
TEST(KokoroManager, UnreadableEnglishLexiconIsAWarning) {
  Fixture f;
  const fs::path folder = f.dir.path() / "lexicon";
  fs::create_directories(folder);
  std::ofstream(folder / "us_lexicon_cache.json") << "{ not json";
  f.assets->englishLexicon = folder;
  std::vector<std::string> warnings;
  AppLogger::installSink([&warnings](const AppLogger::Record& r) {
    if (r.level == AppLogger::Level::Warning && r.category == "KokoroModelStore") warnings.emplace_back(r.message);
  });
  const auto sources = f.store->englishSources();
  AppLogger::installSink({});
  EXPECT_TRUE(sources.words.empty());
  const std::string prefix = "English lexicon unavailable (";
  const std::string suffix = "); using BART G2P only";
  const auto line =
      std::find_if(warnings.begin(), warnings.end(), [&](const std::string& w) { return w.rfind(prefix, 0) == 0; });
  ASSERT_NE(line, warnings.end());
  EXPECT_EQ(line->substr(line->size() - suffix.size()), suffix);
}

// The normalizer's first text pays for building its grammars: loading does that, so the first
// sentence spoken after it does not wait for it.
TEST(KokoroManager, LoadingRunsTheNormalizerOnceAhead) {
  Fixture f;
  KokoroManager m(KokoroVariant::english, std::nullopt, std::nullopt, KokoroComputeUnits::cpuOnly(), f.store);
  m.setPhonemizer(std::make_shared<IdentityPhonemizer>());
  std::vector<std::pair<std::string, KokoroVariant>> seen;
  m.setNormalizer([&seen](std::string_view t, KokoroVariant v) {
    seen.emplace_back(std::string(t), v);
    return std::string(t) + ".";
  });
  f.assets->wordModel = FolderAssets::WordModel::offered;
  ASSERT_TRUE(m.initialize());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].second, KokoroVariant::english);
  auto r = m.synthesizeDetailed("ab");
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].first, "ab");
  EXPECT_EQ(r->phonemes, "ab.");
}

// Loading English ahead of time fetches and loads the word model: when its files cannot be had,
// or what came is no model, initialize fails with that error, and succeeds once they are there.
TEST(KokoroManager, EnglishLoadingPassesOnTheWordModelsFailure) {
  using WordModel = FolderAssets::WordModel;
  struct Case {
    WordModel wordModel;
    std::function<std::string(const Fixture&)> message;
  };
  const Case cases[] = {
      {WordModel::notOffered,
       [](const Fixture&) {
         return "Kokoro download failed: The English word model's files are not offered by this asset source";
       }},
      {WordModel::claimed,
       [](const Fixture& f) {
         return "Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " +
                (f.models() / "kokoro" / "g2p_vocab.json").string();
       }},
  };
  for (const Case& c : cases) {
    Fixture f;
    KokoroManager m(KokoroVariant::english, std::nullopt, std::nullopt, KokoroComputeUnits::cpuOnly(), f.store);
    m.setNormalizer([](std::string_view t, KokoroVariant) { return std::string(t); });
    f.assets->wordModel = c.wordModel;
    auto refused = m.initialize();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, c.message(f));
    EXPECT_EQ(f.assets->wordModelCalls, 1);

    f.assets->wordModel = WordModel::offered;
    auto loaded = m.initialize();
    ASSERT_TRUE(loaded) << loaded.error().message;
    // The model loaded here is the one the front end asks for a word outside any lexicon.
    auto p = m.phonemes("bad");
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(*p, "bad");
  }
}

TEST(KokoroManager, SplitsPhonemesAtSentencesThenClauses) {
  struct Case {
    std::string input;
    size_t max;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"ab. ab, ab", 10, {"ab. ab, ab"}},
      {"ab, ab. abab", 9, {"ab, ab.", "abab"}},       // the sentence end wins over the clause
      {"ab, ab ab. ab", 6, {"ab,", "ab ab.", "ab"}},  // a clause end when no sentence end fits
      {"abab abab", 6, {"abab", "abab"}},             // then a space
      {"abcdabcd", 3, {"abc", "dab", "cd"}},          // then the limit itself
      {"ˈaˈb. c", 5, {"ˈaˈb.", "c"}},                 // counted in scalars
  };
  for (const auto& c : cases) EXPECT_EQ(KokoroManager::splitPhonemes(c.input, c.max), c.pieces) << c.input;
}

TEST(KokoroManager, StreamingPiecesStartShortAndGrow) {
  struct Case {
    std::string input;
    size_t first, growth;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"ab. ab", 10, 4, {"ab. ab"}},                                 // short enough: spoken whole
      {"ab, ab ab. ab ab ab", 6, 2, {"ab,", "ab ab.", "ab ab ab"}},  // a clause first, then a sentence
      {"  abab abab abab", 5, 2, {"abab", "abab abab"}},             // blanks around pieces are dropped
      {"abcdefgh", 3, 1, {"abc", "def", "gh"}},                      // no boundary: cut at each limit
      {"", 8, 4, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(KokoroManager::streamingPieces(c.input, c.first, c.growth), c.pieces) << c.input;

  // A long text: each piece within its growing limit, never more than one pass, nothing lost.
  std::string text;
  for (int i = 0; i < 150; ++i) text += i ? " cccc cccc." : "cccc cccc.";
  const auto pieces = KokoroManager::streamingPieces(text);
  ASSERT_GE(pieces.size(), 4u);
  size_t limit = KokoroManager::kFirstPieceScalars;
  std::string joined;
  for (const auto& p : pieces) {
    EXPECT_LE(static_cast<size_t>(KokoroVocab::phonemeLength(p)), limit) << p;
    EXPECT_EQ(p.back(), '.');  // whole sentences wherever one fits
    joined += (joined.empty() ? "" : " ") + p;
    limit = std::min<size_t>(limit * 4, KokoroConstants::maxPhonemeLength);
  }
  EXPECT_EQ(joined, text);
}

TEST(KokoroManager, StreamingHandsOnEachPieceAsSpokenAlone) {
  Fixture f;
  KokoroManager m(KokoroVariant::english, std::nullopt, std::nullopt, KokoroComputeUnits::cpuOnly(), f.store);
  // 59 scalars: a first piece of 32 at most, cut at a space, then the rest in one.
  std::string text;
  for (int i = 0; i < 20; ++i) text += i ? " ab" : "ab";
  std::vector<KokoroSynthesisResult> pieces;
  ASSERT_TRUE(m.synthesizeFromPhonemesStreaming(text, [&](KokoroSynthesisResult r) {
    pieces.push_back(std::move(r));
    return true;
  }));
  const auto expected = KokoroManager::streamingPieces(text);
  ASSERT_EQ(expected.size(), 2u);
  ASSERT_EQ(pieces.size(), expected.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(pieces[i].phonemes, expected[i]);
    // The same sound as the piece spoken on its own, voice row included.
    auto alone = m.synthesizeFromPhonemesDetailed(expected[i]);
    ASSERT_TRUE(alone) << alone.error().message;
    EXPECT_EQ(pieces[i].samples, alone->samples) << "piece " << i;
    EXPECT_EQ(pieces[i].predictedDurations, alone->predictedDurations) << "piece " << i;
  }

  // A sink that wants no more ends the stream after the piece it refused, without an error.
  int taken = 0;
  EXPECT_TRUE(m.synthesizeFromPhonemesStreaming(text, [&](KokoroSynthesisResult) { return ++taken < 1; }));
  EXPECT_EQ(taken, 1);

  // A stop request and an unknown voice fail as the whole synthesis does.
  std::stop_source stop;
  stop.request_stop();
  auto stopped = m.synthesizeFromPhonemesStreaming(
      text, [](KokoroSynthesisResult) { return true; }, std::nullopt, KokoroConstants::defaultSpeed, stop.get_token());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(
      stopped.error().message,
      m.synthesizeFromPhonemes(text, std::nullopt, KokoroConstants::defaultSpeed, stop.get_token()).error().message);
  auto unknown = m.synthesizeFromPhonemesStreaming(
      text, [](KokoroSynthesisResult) { return true; }, std::string("nobody"));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is(KokoroError::voiceNotFound));
}

// One pass at most: a longer phoneme string or one over the frame cap is refused whole, while a
// stream cuts the same input into pieces it can speak.
TEST(KokoroManager, LongInputIsRefusedWholeAndStreamedInPieces) {
  Fixture f;
  KokoroManager m(KokoroVariant::english, std::nullopt, std::nullopt, KokoroComputeUnits::cpuOnly(), f.store);
  // 60 sentences of 10 scalars with a space between: 659 scalars, more than one pass takes.
  std::string text;
  for (int i = 0; i < 60; ++i) text += i ? " cccc cccc." : "cccc cccc.";
  auto whole = m.synthesizeFromPhonemesDetailed(text);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().message, "Kokoro phoneme sequence has 659 characters (max 510).");
  EXPECT_TRUE(whole.error().is(KokoroError::phonemeSequenceTooLong));
  std::string exactly;
  for (int i = 0; i < 51; ++i) exactly += "cccc cccc.";
  ASSERT_EQ(KokoroVocab::phonemeLength(exactly), 510);
  EXPECT_TRUE(m.synthesizeFromPhonemesDetailed(exactly));

  std::string streamed;
  int frames = 0;
  ASSERT_TRUE(m.synthesizeFromPhonemesStreaming(text, [&](KokoroSynthesisResult r) {
    streamed += (streamed.empty() ? "" : " ") + r.phonemes;
    frames += r.acousticFrames;
    return true;
  }));
  EXPECT_EQ(streamed, text);
  EXPECT_GT(frames, 0);

  // 3600 frames in one pass: over the cap, refused; a stream halves the piece and speaks it as
  // "zzzz," "zzzz," "zzzz", each below the cap.
  auto heavy = m.synthesizeFromPhonemesDetailed("zzzz, zzzz, zzzz");
  ASSERT_FALSE(heavy);
  EXPECT_TRUE(heavy.error().is(KokoroError::acousticFramesExceedCap)) << heavy.error().message;
  int heavyFrames = 0;
  ASSERT_TRUE(m.synthesizeFromPhonemesStreaming("zzzz, zzzz, zzzz", [&](KokoroSynthesisResult r) {
    heavyFrames += r.acousticFrames;
    return true;
  }));
  EXPECT_EQ(heavyFrames, (1 + 1200 + 2 + 1) * 2 + (1 + 1200 + 1));
}

// Every variant speaks one sentence end to end through its own front end and the test stages
// (Mandarin and Japanese text without Han or kana goes through as phonemes). Each symbol of the
// vocabulary below lasts one frame, so the WAV holds 600 samples per phoneme the vocabulary
// knows, plus the two pads.
TEST(KokoroVariantsEndToEnd, EachVariantSpeaksASentence) {
  struct Case {
    KokoroVariant variant;
    std::string text;
    std::string phonemes;
    bool normalized;
  };
  const std::vector<Case> cases = {
      {KokoroVariant::english, "hello there", "hello there", true},
      {KokoroVariant::mandarin, "hello", "hello", false},
      {KokoroVariant::japanese, "konnichiwa", "konnichiwa", false},
      {KokoroVariant::spanish, "Un gato grande.", "ˈuŋ ɡˈato ɣɾˈande.", true},
      {KokoroVariant::french, "bonjour", "bɔ̃ʒˈuʁ", true},
  };
  std::map<std::string, int> vocab;
  for (const std::string sym : {"a", "b", "c", "d", "e", "h", "i", "j", "k", "l", "n",      "o", "r", "t",
                                "u", "w", "ˈ", "ŋ", "ɡ", "ɣ", "ɾ", " ", ".", "ɔ", "\u0303", "ʒ", "ʁ"})
    vocab[sym] = 1;
  for (const auto& c : cases) {
    QuietLogs quiet;
    TempDir dir;
    testing::writeRepository(dir.path() / "repo", vocab, "unused.bin");
    auto assets = std::make_shared<FolderAssets>(dir.path() / "repo");
    const std::string voice(KokoroVariants::defaultVoice(c.variant));
    testing::writeVoicePack(dir.path() / "repo" / (voice + ".bin"));
    std::filesystem::create_directories(dir.path() / "repo" / "kokoro");
    std::ofstream(dir.path() / "repo" / "kokoro" / "fr_lexicon_cache.json") << R"({"lower": {"bonjour": ["bɔ̃ʒuʁ"]}})";
    auto store = std::make_shared<KokoroModelStore>(dir.path(), KokoroComputeUnits::cpuOnly(), c.variant, assets, 1);
    KokoroManager m(c.variant, std::nullopt, std::nullopt, KokoroComputeUnits::cpuOnly(), store);
    // The English lexicon comes from the synthesis text front end; here a two-word one.
    m.setEnglishLexicon({{"hello", {"h", "e", "l", "l", "o"}}, {"there", {"t", "h", "e", "r", "e"}}}, {});
    m.setNormalizer([](std::string_view t, KokoroVariant) { return std::string(t); });
    auto r = m.synthesizeDetailed(c.text);
    ASSERT_TRUE(r) << KokoroVariants::rawValue(c.variant) << ": " << r.error().message;
    EXPECT_EQ(r->phonemes, c.phonemes);
    EXPECT_EQ(r->normalizedText.has_value(), c.normalized);
    const size_t n = utf8Scalars(c.phonemes).size();
    EXPECT_EQ(r->samples.size(), 600 * (n + 2)) << KokoroVariants::rawValue(c.variant);
    auto wav = m.synthesize(c.text);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->size(), 44 + 2 * 600 * (n + 2));
  }
}

TEST(KokoroLanguageDispatch, ChecksAroundTheFrontEnds) {
  EXPECT_FALSE(KokoroManager::containsNonPhonemeScalars("konnichiwa"));
  EXPECT_FALSE(KokoroManager::containsNonPhonemeScalars("həˈloʊ, «wɜːld»!"));
  EXPECT_TRUE(KokoroManager::containsNonPhonemeScalars("ohayo 2"));
  EXPECT_TRUE(KokoroManager::containsNonPhonemeScalars("こんにちは"));
  EXPECT_TRUE(KokoroManager::containsNonPhonemeScalars("a\nb"));
  EXPECT_FALSE(KokoroManager::containsNonPhonemeScalars(""));
  EXPECT_TRUE(KokoroManager::containsHan("hello 你好"));
  EXPECT_TRUE(KokoroManager::containsHan("\u3007"));
  EXPECT_FALSE(KokoroManager::containsHan("hello"));

  Fixture f;
  KokoroManager es(KokoroVariant::spanish, std::nullopt, std::nullopt, KokoroComputeUnits::cpuOnly(), f.store);
  auto punct = es.phonemes("¿?");
  ASSERT_FALSE(punct);
  EXPECT_EQ(punct.error().message, "Kokoro input processing failed: G2P produced no phonemes for '¿?'.");
  KokoroManager ja(KokoroVariant::japanese, std::nullopt, std::nullopt, KokoroComputeUnits::cpuOnly(), f.store);
  auto latin = ja.synthesizeDetailed("konnichiwa");
  ASSERT_TRUE(latin) << latin.error().message;
  EXPECT_FALSE(latin->normalizedText);
}

TEST(KokoroModelStore, SpanishLexiconRetriesAfterAPause) {
  Fixture f;
  auto now = std::chrono::steady_clock::now();
  f.store->setClock([&] { return now; });
  EXPECT_TRUE(f.store->spanishLexicon().lower.empty());
  EXPECT_EQ(f.assets->lexiconCalls, 1);
  now += std::chrono::seconds(299);
  EXPECT_TRUE(f.store->spanishLexicon().lower.empty());
  EXPECT_EQ(f.assets->lexiconCalls, 1);  // still pausing: no attempt
  std::filesystem::create_directories(f.dir.path() / "repo" / "kokoro");
  std::ofstream(f.dir.path() / "repo" / "kokoro" / "es_lexicon_cache.json") << R"({"lower": {"hola": ["ˈola"]}})";
  now += std::chrono::seconds(1);
  EXPECT_EQ(f.store->spanishLexicon().lookup("hola"), std::optional<std::string>("ˈola"));
  EXPECT_EQ(f.assets->lexiconCalls, 2);
  EXPECT_EQ(f.store->spanishLexicon().lower.size(), 1u);
  EXPECT_EQ(f.assets->lexiconCalls, 2);  // cached
}

std::string singleRecord(uint32_t cp, const std::string& reading) {
  std::string out(reinterpret_cast<const char*>(&cp), 4);
  out += '\x01';
  out += static_cast<char>(reading.size()) + reading;
  return out;
}

// Loading French fetches the multilingual word model's files too, and a failure there fails it.
TEST(KokoroVariantsEndToEnd, FrenchLoadingPassesOnTheWordModelsFailure) {
  QuietLogs quiet;
  TempDir dir;
  testing::writeRepository(dir.path() / "repo", kVocab, "ff_siwis.bin");
  std::filesystem::create_directories(dir.path() / "repo" / "kokoro");
  std::ofstream(dir.path() / "repo" / "kokoro" / "fr_lexicon_cache.json") << R"({"lower": {"bonjour": ["bɔ̃ʒuʁ"]}})";
  auto assets = std::make_shared<FolderAssets>(dir.path() / "repo");
  auto store =
      std::make_shared<KokoroModelStore>(dir.path(), KokoroComputeUnits::cpuOnly(), KokoroVariant::french, assets, 1);
  KokoroManager m(KokoroVariant::french, std::nullopt, std::nullopt, KokoroComputeUnits::cpuOnly(), store);
  auto refused = m.initialize();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(KokoroError::downloadFailed)) << refused.error().message;
  EXPECT_NE(refused.error().message.find("multilingual word model"), std::string::npos) << refused.error().message;
  EXPECT_EQ(assets->multilingualCalls, 1);
  assets->offersMultilingual = true;
  auto loaded = m.initialize();
  EXPECT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(assets->multilingualCalls, 2);
}

// Mandarin through its own front end: the pinyin dictionaries come from the repository's
// "g2p" folder; a dictionary the asset source hands over cut off is an error, not fetched again
// by the store (the downloader checks what it caches).
TEST(KokoroVariantsEndToEnd, MandarinThroughItsDictionary) {
  QuietLogs quiet;
  TempDir dir;
  std::map<std::string, int> vocab;
  for (const std::string sym : {"ㄋ", "ㄧ", "ㄏ", "ㄠ", "2", "3"}) vocab[sym] = 1;
  testing::writeRepository(dir.path() / "repo", vocab, "zf_001.bin");
  const std::string singles = singleRecord(U'你', "nǐ") + singleRecord(U'好', "hǎo");
  std::filesystem::create_directories(dir.path() / "repo" / "g2p");
  std::ofstream(dir.path() / "repo" / "g2p" / "pinyin_single.bin", std::ios::binary)
      << singles.substr(0, singles.size() - 2);
  std::ofstream(dir.path() / "repo" / "g2p" / "pinyin_phrases.bin", std::ios::binary) << "";
  auto assets = std::make_shared<FolderAssets>(dir.path() / "repo");
  assets->goodSingles = singles;
  auto store =
      std::make_shared<KokoroModelStore>(dir.path(), KokoroComputeUnits::cpuOnly(), KokoroVariant::mandarin, assets, 1);
  KokoroManager m(KokoroVariant::mandarin, std::nullopt, std::nullopt, KokoroComputeUnits::cpuOnly(), store);
  m.setNormalizer([](std::string_view t, KokoroVariant) { return std::string(t); });
  auto cut = m.synthesizeDetailed("你好");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().is(MandarinAssetError::Truncated)) << cut.error().message;
  EXPECT_EQ(assets->refetches, 0);
  std::ofstream(dir.path() / "repo" / "g2p" / "pinyin_single.bin", std::ios::binary) << singles;
  auto r = m.synthesizeDetailed("你好");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->phonemes, "ㄋㄧ2ㄏㄠ3");  // third-tone sandhi on 你
  EXPECT_EQ(r->samples.size(), 600u * (6 + 2));
  EXPECT_EQ(assets->refetches, 0);

  // A new custom lexicon changes the next reading without a rebuild.
  m.setMandarinCustomLexicon(*MandarinCustomLexicon::parse("你 ni4\n"));
  auto p = m.phonemes("你");
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(*p, "ㄋㄧ4");
  auto english = KokoroModelStore(dir.path(), KokoroComputeUnits::cpuOnly(), KokoroVariant::english, assets, 1)
                     .mandarinG2PPipeline();
  ASSERT_FALSE(english);
  EXPECT_EQ(english.error().message, "Kokoro input processing failed: Mandarin G2P requested on a non-mandarin store");
}

}  // namespace
}  // namespace sonvexa::tts
