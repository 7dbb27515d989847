// The Kokoro downloads against a fake model hub on 127.0.0.1: repository folders, voice packs
// and the presence rule (a file counts only when it matches the hub's listing).
#include <gtest/gtest.h>

#include <fstream>

#include "hub_fixture.h"
#include "kokoro_test_bundles.h"
#include "mecab_fixture.h"
#include "speech/tts/kokoro/kokoro_manager.h"
#include "speech/tts/kokoro/kokoro_resource_downloader.h"
#include "speech/tts/kokoro/kokoro_voice_pack.h"
#include "speech/tts/kokoro/frontends/mandarin/mandarin_dictionary.h"

namespace sonvexa::tts {
namespace {

namespace fs = std::filesystem;
namespace D = KokoroResourceDownloader;
using models::test::HubAction;

const std::string kRepo = "Morvane/kokoro-82m-coreml";

class KokoroDownload : public models::test::HubTest {
 protected:
  // Publishes a repository folder written locally under the hub folder `sub`.
  void publish(const std::string& sub, const std::string& voiceFile,
               const std::map<std::string, int>& vocab = {{"a", 3}, {"b", 5}}) {
    const fs::path local = dir / ("published-" + sub);
    testing::writeRepository(local, vocab, voiceFile);
    for (const auto& e : fs::recursive_directory_iterator(local)) {
      if (!e.is_regular_file()) continue;
      const std::string rel = fs::relative(e.path(), local).generic_string();
      hub.addFile(kRepo, "main", sub + "/" + rel, slurp(e.path()));
    }
  }
  // Publishes the English word model at the top of the repository, as the hub has it.
  void publishWordModel() {
    const fs::path local = dir / "published-word-model";
    testing::writeWordModel(local);
    for (const auto& e : fs::recursive_directory_iterator(local))
      if (e.is_regular_file())
        hub.addFile(kRepo, "main", fs::relative(e.path(), local).generic_string(), slurp(e.path()));
  }
  fs::path base() { return dir / "Models"; }
};

TEST_F(KokoroDownload, RepositoryFolderPerVariant) {
  for (auto v : {KokoroVariant::english, KokoroVariant::spanish, KokoroVariant::french}) {
    auto p = D::repoDirectory(v, base());
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, base() / "kokoro-82m-coreml/ANE");
  }
  EXPECT_EQ(*D::repoDirectory(KokoroVariant::mandarin, base()), base() / "kokoro-82m-coreml/ANE-zh");
  models::test::ScopedEnv home("HOME", dir.path().c_str());
  EXPECT_EQ(*D::repoDirectory(KokoroVariant::japanese, std::nullopt),
            dir / ".cache/sonvexa/Models/kokoro-82m-coreml/ANE-ja");
}

TEST_F(KokoroDownload, ModelsAreFetchedAndSpeak) {
  publish("ANE", "af_heart.bin");
  auto folder = D::ensureModels(KokoroVariant::english, base());
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_TRUE(fs::exists(*folder / "KokoroVocoder.mlmodelc/model.mil"));
  EXPECT_EQ(fs::file_size(*folder / "af_heart.bin"), 522240u);

  // Loading English ahead of time fetches the word model too.
  publishWordModel();
  KokoroManager m(KokoroVariant::english, std::nullopt, base(), KokoroComputeUnits::cpuOnly());
  auto loaded = m.initialize();
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_TRUE(fs::exists(base() / "kokoro/G2PDecoder.mlmodelc/model.mil"));
  auto wav = m.synthesizeFromPhonemes("ab");
  ASSERT_TRUE(wav) << wav.error().message;
  EXPECT_EQ(wav->size(), 44u + 2u * 600u * 10u);
}

TEST_F(KokoroDownload, TruncatedFileIsFetchedAgainNotLoaded) {
  publish("ANE", "af_heart.bin");
  ASSERT_TRUE(D::ensureModels(KokoroVariant::english, base()));
  const fs::path repo = base() / "kokoro-82m-coreml/ANE";
  const std::string vocab = slurp(repo / "vocab.json");
  const std::string program = slurp(repo / "KokoroAlbert.mlmodelc/model.mil");
  write(repo / "vocab.json", vocab.substr(0, vocab.size() / 2));
  write(repo / "KokoroAlbert.mlmodelc/model.mil", program.substr(0, 10));
  const auto before = hub.requestsTo("/" + kRepo + "/resolve/main/ANE/vocab.json").size();

  ASSERT_TRUE(D::ensureModels(KokoroVariant::english, base()));
  EXPECT_EQ(slurp(repo / "vocab.json"), vocab);
  EXPECT_EQ(slurp(repo / "KokoroAlbert.mlmodelc/model.mil"), program);
  EXPECT_EQ(hub.requestsTo("/" + kRepo + "/resolve/main/ANE/vocab.json").size(), before + 1);
  // Whole files are not fetched again.
  EXPECT_EQ(hub.requestsTo("/" + kRepo + "/resolve/main/ANE/af_heart.bin").size(), 1u);
}

TEST_F(KokoroDownload, OfflineUsesCompleteCacheOnly) {
  publish("ANE", "af_heart.bin");
  ASSERT_TRUE(D::ensureModels(KokoroVariant::english, base()));
  models::ModelHub::setOfflineMode(true);
  auto cached = D::ensureModels(KokoroVariant::english, base());
  ASSERT_TRUE(cached) << cached.error().message;
  fs::remove(base() / "kokoro-82m-coreml/ANE/vocab.json");
  EXPECT_FALSE(D::ensureModels(KokoroVariant::english, base()));
}

TEST_F(KokoroDownload, VoicePacks) {
  const fs::path zh = base() / "kokoro-82m-coreml/ANE-zh";
  const fs::path en = base() / "kokoro-82m-coreml/ANE";
  hub.addFile(kRepo, "main", "ANE-zh/voices/zf_002.bin", testing::voicePackBytes(0.5f));
  hub.addFile(kRepo, "main", "ANE/af_bella.bin", testing::voicePackBytes(0.25f));
  // A .bin of the wrong length falls back to the JSON form at the top of the repository.
  hub.addFile(kRepo, "main", "ANE/af_sky.bin", std::string(522239, '\0'));
  std::string json = "{";
  for (int k = 1; k <= 510; ++k) {
    json += (k > 1 ? ", \"" : "\"") + std::to_string(k) + "\": [";
    for (int c = 0; c < 256; ++c) json += (c ? ",0." : "0.") + std::to_string(k % 10);
    json += "]";
  }
  hub.addFile(kRepo, "main", "voices/af_sky.json", json + "}");

  auto zf = D::ensureVoicePack("zf_002", zh, KokoroVariant::mandarin);
  ASSERT_TRUE(zf) << zf.error().message;
  EXPECT_EQ(*zf, zh / "voices/zf_002.bin");
  EXPECT_EQ(slurp(*zf), testing::voicePackBytes(0.5f));

  auto sky = D::ensureVoicePack("af_sky", en, KokoroVariant::english);
  ASSERT_TRUE(sky) << sky.error().message;
  EXPECT_EQ(*sky, en / "af_sky.bin");
  auto pack = KokoroVoicePack::load(*sky);
  ASSERT_TRUE(pack);
  EXPECT_FLOAT_EQ(pack->storage()[256 * 2], 0.3f);

  // The hyphen is dropped, not refused.
  auto bella = D::ensureVoicePack("af-bel;la", en, KokoroVariant::english);
  ASSERT_FALSE(bella);  // "afbella" is not on the hub
  EXPECT_TRUE(bella.error().is(KokoroError::voiceNotFound));
  EXPECT_EQ(hub.requestsTo("/" + kRepo + "/resolve/main/ANE/afbella.bin").size(), 1u);

  auto bad = D::ensureVoicePack("../", en, KokoroVariant::english);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Kokoro download failed: Invalid voice name: ../");

  auto missing = D::ensureVoicePack("zf_404", zh, KokoroVariant::mandarin);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(KokoroError::voiceNotFound));
  EXPECT_NE(missing.error().message.find("for the mandarin variant. Available: af_maple, af_sol, bf_vale, zf_001"),
            std::string::npos);
}

TEST_F(KokoroDownload, CachedVoicePackOfWrongSizeIsFetchedAgain) {
  const fs::path en = base() / "kokoro-82m-coreml/ANE";
  hub.addFile(kRepo, "main", "ANE/af_bella.bin", testing::voicePackBytes(0.25f));
  write(en / "af_bella.bin", testing::voicePackBytes(0.25f).substr(0, 4096));
  auto p = D::ensureVoicePack("af_bella", en, KokoroVariant::english);
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(fs::file_size(*p), 522240u);
  // A whole cached pack is used without a request.
  ASSERT_TRUE(D::ensureVoicePack("af_bella", en, KokoroVariant::english));
  EXPECT_EQ(hub.requestsTo("/" + kRepo + "/resolve/main/ANE/af_bella.bin").size(), 1u);
}

// The Japanese assets: a cached file that fails the dictionary checks is fetched again; then
// Japanese text goes through MeCab and the kana rules into the test stages.
TEST_F(KokoroDownload, JapaneseAssetsAndSpeech) {
  // Every symbol the phonemes use lasts one frame.
  std::map<std::string, int> vocab;
  for (const std::string sym : {"t", "o", "ː", "k", "ʲ", "ɲ", "i", "ɯ", " ", "."}) vocab[sym] = 1;
  publish("ANE-ja", "voices/jf_alpha.bin", vocab);
  const fs::path published = dir / "mecab";
  testing::mecab::writeFrontEndDictionary(published, "東京に\n");
  for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"})
    hub.addFile(kRepo, "main", std::string("ANE-ja/assets/") + name, slurp(published / name));
  const fs::path g2p = base() / "kokoro-82m-coreml/ANE-ja/g2p";
  write(g2p / "matrix.bin", slurp(published / "matrix.bin").substr(0, 10));  // cut off
  write(g2p / "sys.dic", slurp(published / "sys.dic"));                      // whole

  auto folder = D::ensureJapaneseG2P(base() / "kokoro-82m-coreml/ANE-ja");
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(slurp(g2p / "matrix.bin"), slurp(published / "matrix.bin"));
  EXPECT_EQ(hub.requestsTo("/" + kRepo + "/resolve/main/ANE-ja/assets/matrix.bin").size(), 1u);
  EXPECT_TRUE(hub.requestsTo("/" + kRepo + "/resolve/main/ANE-ja/assets/sys.dic").empty());

  KokoroManager m(KokoroVariant::japanese, std::nullopt, base(), KokoroComputeUnits::cpuOnly());
  m.setNormalizer([](std::string_view t, KokoroVariant) { return std::string(t); });
  auto phonemes = m.phonemes("東京に行く。");
  ASSERT_TRUE(phonemes) << phonemes.error().message;
  EXPECT_EQ(*phonemes, "toːkʲoːɲi ikɯ.");
  auto r = m.synthesizeDetailed("東京に行く。");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->normalizedText, std::optional<std::string>("東京に行く。"));
  EXPECT_EQ(r->samples.size(), 600u * (14u + 2u));  // 14 phoneme scalars and the pads
}

// One record of the single-character pinyin dictionary: the code point, one reading.
std::string pinyinRecord(char32_t cp, const std::string& reading) {
  const auto code = static_cast<uint32_t>(cp);
  std::string out(reinterpret_cast<const char*>(&code), 4);
  out += '\x01';
  out += static_cast<char>(reading.size()) + reading;
  return out;
}

// A table or word list the hub does not have ends the Mandarin extras at once, each with its line.
TEST_F(KokoroDownload, MissingMandarinExtrasAreLoggedAndSkipped) {
  models::test::LogCapture logs;
  const fs::path repo = base() / "kokoro-82m-coreml/ANE-zh";
  EXPECT_FALSE(D::ensureMandarinJiebaHmm(repo, false));
  const auto jieba = logs.startingWith("Jieba HMM asset 'jieba_hmm_start.bin' unavailable (");
  ASSERT_EQ(jieba.size(), 1u);
  EXPECT_EQ(jieba[0].level, AppLogger::Level::Warning);
  const std::string tail = "); HMM segmentation disabled.";
  EXPECT_EQ(jieba[0].message.substr(jieba[0].message.size() - tail.size()), tail);
  EXPECT_TRUE(hub.requestsTo("/" + kRepo + "/resolve/main/ANE-zh/assets/jieba_hmm_trans.bin").empty());

  EXPECT_FALSE(D::ensureMandarinG2pw(repo));
  const auto g2pw = logs.startingWith("g2pW asset 'vocab.txt' unavailable (");
  ASSERT_EQ(g2pw.size(), 1u);
  EXPECT_EQ(g2pw[0].level, AppLogger::Level::Info);
  const std::string dictOnly = ") \u2014 Mandarin G2P will run dict-only";
  EXPECT_EQ(g2pw[0].message.substr(g2pw[0].message.size() - dictOnly.size()), dictOnly);
  EXPECT_TRUE(hub.requestsTo("/" + kRepo + "/resolve/main/ANE-zh/g2pw/POLYPHONIC_CHARS.txt").empty());
}

// The Mandarin assets, as the Japanese ones: a cached pinyin dictionary or jieba table that no
// longer reads whole is fetched again, one that reads whole is not; then Mandarin text goes
// through the dictionary into the test stages.
TEST_F(KokoroDownload, MandarinAssetsAndSpeech) {
  std::map<std::string, int> vocab;
  for (const std::string sym : {"ㄋ", "ㄧ", "ㄏ", "ㄠ", "2", "3"}) vocab[sym] = 1;
  publish("ANE-zh", "voices/zf_001.bin", vocab);
  // The polyphone model's bundle belongs to the repository; without its word lists on the hub the
  // front end reads by the dictionary alone.
  for (const char* part :
       {"coremldata.bin", "model.mil", "metadata.json", "weights/weight.bin", "analytics/coremldata.bin"})
    hub.addFile(kRepo, "main", std::string("ANE-zh/g2pw/g2pw.mlmodelc/") + part, part);
  const std::string singles = pinyinRecord(U'你', "nǐ") + pinyinRecord(U'好', "hǎo");
  MandarinJiebaHmmTables tables;
  tables.start = {-0.26, -3.14e38, -3.14e38, -1.46};
  for (auto& row : tables.trans) row = {-0.51, -0.92, -1.2, -1.6};
  tables.emit[U'你'] = {-8.0, -9.0, -9.5, -7.5};
  tables.emit[U'好'] = {-7.0, -8.5, -8.0, -7.0};
  const auto jieba = tables.encoded();
  const std::map<std::string, std::string> published{{"pinyin_single.bin", singles},
                                                     {"pinyin_phrases.bin", ""},
                                                     {"jieba_hmm_start.bin", jieba[0]},
                                                     {"jieba_hmm_trans.bin", jieba[1]},
                                                     {"jieba_hmm_emit.bin", jieba[2]}};
  for (const auto& [name, bytes] : published) hub.addFile(kRepo, "main", "ANE-zh/assets/" + name, bytes);
  const fs::path g2p = base() / "kokoro-82m-coreml/ANE-zh/g2p";
  write(g2p / "pinyin_single.bin", singles.substr(0, singles.size() - 2));  // cut off
  write(g2p / "pinyin_phrases.bin", "");                                    // whole: no phrases
  write(g2p / "jieba_hmm_emit.bin", jieba[2].substr(0, 30));                // cut off
  write(g2p / "jieba_hmm_start.bin", jieba[0]);                             // whole
  write(g2p / "jieba_hmm_trans.bin", jieba[1]);                             // whole
  auto fetches = [&](const std::string& name) {
    return hub.requestsTo("/" + kRepo + "/resolve/main/ANE-zh/assets/" + name).size();
  };

  KokoroManager m(KokoroVariant::mandarin, std::nullopt, base(), KokoroComputeUnits::cpuOnly());
  m.setNormalizer([](std::string_view t, KokoroVariant) { return std::string(t); });
  // The repository's download lists its folder whole; what the front end fetches comes after.
  ASSERT_TRUE(m.initialize());
  std::map<std::string, size_t> before;
  for (const auto& [name, bytes] : published) before[name] = fetches(name);
  auto r = m.synthesizeDetailed("你好");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->phonemes, "ㄋㄧ2ㄏㄠ3");  // third-tone sandhi on 你
  EXPECT_EQ(r->samples.size(), 600u * (6 + 2));
  for (const auto& [name, bytes] : published) {
    SCOPED_TRACE(name);
    EXPECT_EQ(slurp(g2p / name), bytes);
    const bool damaged = name == "pinyin_single.bin" || name == "jieba_hmm_emit.bin";
    EXPECT_EQ(fetches(name) - before[name], damaged ? 1u : 0u);
  }
}

// The English front end's lexicon: the folder that holds it comes back, fetched once from the
// top of the repository; without it English runs on the word model alone (nothing returned).
TEST_F(KokoroDownload, EnglishLexiconFolder) {
  const std::string lexicon = R"({"lower":{"hello":["a","b"]},"caseSensitive":{"A":["a"]}})";
  EXPECT_EQ(D::ensureEnglishLexicon(base()), std::nullopt);  // not on the hub
  hub.addFile(kRepo, "main", "us_lexicon_cache.json", lexicon);
  auto folder = D::ensureEnglishLexicon(base());
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, base() / "kokoro");
  EXPECT_EQ(slurp(*folder / "us_lexicon_cache.json"), lexicon);
  const auto fetched = hub.requestsTo("/" + kRepo + "/resolve/main/us_lexicon_cache.json").size();
  EXPECT_EQ(D::ensureEnglishLexicon(base()), base() / "kokoro");
  EXPECT_EQ(hub.requestsTo("/" + kRepo + "/resolve/main/us_lexicon_cache.json").size(), fetched);
}

TEST_F(KokoroDownload, WordModelsOnlyWhatIsMissing) {
  auto bundle = [&](const std::string& name) {
    for (const char* part :
         {"coremldata.bin", "model.mil", "metadata.json", "weights/weight.bin", "analytics/coremldata.bin"})
      hub.addFile(kRepo, "main", name + "/" + part, name + part);
  };
  bundle("G2PEncoder.mlmodelc");
  bundle("G2PDecoder.mlmodelc");
  hub.addFile(kRepo, "main", "g2p_vocab.json", R"({"a":4})");
  bundle("MultilingualG2PEncoder.mlmodelc");
  bundle("MultilingualG2PDecoder.mlmodelc");

  ASSERT_TRUE(D::ensureG2PAssets(base()));
  for (const char* name :
       {"G2PEncoder.mlmodelc/coremldata.bin", "G2PDecoder.mlmodelc/coremldata.bin", "g2p_vocab.json"})
    EXPECT_TRUE(fs::exists(base() / "kokoro" / name)) << name;

  ASSERT_TRUE(D::ensureMultilingualG2PAssets(base()));
  const fs::path decoder = base() / "kokoro/MultilingualG2PDecoder.mlmodelc";
  EXPECT_EQ(slurp(decoder / "weights/weight.bin"), "MultilingualG2PDecoder.mlmodelcweights/weight.bin");
  auto fetches = [&](const std::string& bundleName) {
    return hub.requestsTo("/" + kRepo + "/resolve/main/" + bundleName + "/model.mil").size();
  };
  const auto encoderBefore = fetches("MultilingualG2PEncoder.mlmodelc");
  // A bundle that lost one of its five files is fetched again; the whole one is not.
  fs::remove(decoder / "weights/weight.bin");
  ASSERT_TRUE(D::ensureMultilingualG2PAssets(base()));
  EXPECT_TRUE(fs::exists(decoder / "weights/weight.bin"));
  EXPECT_EQ(fetches("MultilingualG2PEncoder.mlmodelc"), encoderBefore);
  EXPECT_EQ(hub.requestsTo("/" + kRepo + "/resolve/main/MultilingualG2PDecoder.mlmodelc/weights/weight.bin").size(),
            2u);

  // Offline, a missing word model is an error the caller hears of.
  models::ModelHub::setOfflineMode(true);
  dorvu::test::TempDir other;
  EXPECT_FALSE(D::ensureG2PAssets(other.path()));
  EXPECT_FALSE(D::ensureMultilingualG2PAssets(other.path()));
}

}  // namespace
}  // namespace sonvexa::tts
