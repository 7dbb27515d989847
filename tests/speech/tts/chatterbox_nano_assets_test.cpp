// Loading the Chatterbox Nano repository: cache check, hub download per capacity, the Nano
// table and voice checks, and the one re-fetch of unreadable auxiliary files, against a fake
// hub on 127.0.0.1.
#include <gtest/gtest.h>

#include <fstream>

#include "chatterbox_fixtures.h"
#include "chatterbox_nano_fixtures.h"
#include "hub_registry.h"
#include "speech/foundation/app_logger.h"
#include "speech/models/model_hub.h"
#include "speech/tts/chatterbox/chatterbox_constants.h"
#include "speech/tts/common/tts_repository.h"
#include "support/temp_dir.h"

using namespace nano_test;
namespace ct = chatterbox_test;

namespace {

// Checks how the loader chooses between files it has, files it must fetch and files it must
// replace. The fixture tests place a cached repository in a temporary folder and, where a fetch is
// expected, publish files on the hub; both happen before load, which acts on what it finds. The
// results are read from the returned models and from three traces: the hub's request list, the
// bundles opened in order, and the captured log lines. The last test uses no files and passes
// hand-built tables and voices straight to the dimension check.
const std::string kRepo = "Morvane/chatterbox-nano-coreml";
// Tests pick bundles by index: 0 and 1 serve both capacities, 2 and 3 are the standard flow and
// vocoder, 4 and 5 the extended pair. Keep the order, since lists built from it are compared with
// the order in which the loader opens bundles.
const char* kBundles[] = {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc",
                          "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
                          "FlowMean-N500-fp16.mlmodelc",
                          "HiFT-T1000-fp16.mlmodelc",
                          "FlowMean-N1000-fp16.mlmodelc",
                          "HiFT-T2000-fp16.mlmodelc"};

// Three prompt tokens are also the mark by which later checks recognise this voice after a load.
std::string goodVoice() { return ct::voiceFile({.condRows = 4, .condCols = C::hiddenSize, .promptTokens = 3}); }
// Prompt features of 1,000 rows but 400 prompt tokens.
std::string badVoice() {
  // The dimension check wants two feature rows per prompt token, so 400 tokens need 800 rows. With
  // 1,000 the file still parses and the load fails later, at the comparison of dimensions.
  return ct::voiceFile({.condRows = 4, .condCols = C::hiddenSize, .promptTokens = 400, .featRows = 1000});
}

// GoogleTest builds a new object for each test, so the traces start empty. The log sink and the
// offline flag live outside the object and have to be put back by the destructor.
class ChatterboxNanoAssetsTest : public ::testing::Test {
 protected:
  ChatterboxNanoAssetsTest() {
    // The sink captures this, and the message is copied into a string because the record may not
    // outlive the call.
    AppLogger::installSink([this](const AppLogger::Record& r) {
      if (r.category == "ChatterboxNanoModels") lines.emplace_back(r.level, std::string(r.message));
    });
  }
  ~ChatterboxNanoAssetsTest() override {
    // Takes the sink away while the members still exist; a log line arriving later would otherwise
    // write to a destroyed fixture.
    AppLogger::installSink({});
    // Reset here and not in the tests that set it, because a failed ASSERT leaves a test early and
    // the flag would carry over to the next one.
    models::ModelHub::setOfflineMode(false);
  }

  fs::path repoDir() const { return dir.path() / "chatterbox-nano"; }

  // Publishes both capacities' bundles, so a fetch of the wrong pair would succeed and show in the
  // request list. Without withTables just the tables file is left out, which makes a re-fetch fail
  // at that file.
  void serve(const std::string& voice, bool withTables = true) {
    // These bytes equal the ones placeRepository writes, so a cached bundle does not differ from
    // the served one.
    for (const char* b : kBundles)
      hub.addFile(kRepo, "main", std::string(b) + "/coremldata.bin", std::string(64, 'm') + b);
    for (auto& [name, bytes] : auxFileBytes(dir.path() / "tokenizer-source", voice)) {
      if (withTables || name != "tables/tables.safetensors") hub.addFile(kRepo, "main", name, bytes);
    }
  }
  void place(const std::vector<std::string>& bundles, const std::string& voice) {
    placeRepository(repoDir(), bundles, voice);
  }
  std::vector<std::string> standardBundles() const { return {kBundles[0], kBundles[1], kBundles[2], kBundles[3]}; }

  Result<ChatterboxNanoModels> load(ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard,
                                    const models::ProgressHandler& progress = {}) {
    // Cleared so that opened describes the latest load; lines and the hub's requests keep growing
    // over several loads.
    opened.clear();
    // The last argument replaces the opening of compiled models, so a placed bundle needs no more
    // than its coremldata.bin.
    return ChatterboxNanoModels::load(
        dir.path(), capacity, progress,
        [this](const fs::path& bundle, const ModelConfiguration& c) -> Result<std::shared_ptr<const Model>> {
          EXPECT_EQ(c.computeUnits, ComputeUnits::CpuAndGpu);
          // An absent bundle is refused before it is recorded, so opened lists just bundles that
          // were on disk.
          if (!fs::exists(bundle / "coremldata.bin"))
            return fail(ModelError::LoadFailed, "no bundle " + bundle.string());
          opened.push_back(bundle.filename().string());
          return std::shared_ptr<const Model>(modelOf({}));
        });
  }
  // Counting "/resolve/" targets keeps file downloads apart from the hub's other requests.
  // Repeated targets stay in the list, which lets a test tell one fetch from two.
  std::vector<std::string> fetched(const std::string& fragment) const {
    std::vector<std::string> out;
    for (const auto& r : hub.requests()) {
      if (r.target.find("/resolve/") != std::string::npos && r.target.find(fragment) != std::string::npos)
        out.push_back(r.target);
    }
    return out;
  }
  bool logged(AppLogger::Level level, const std::string& prefix) const {
    for (const auto& [l, m] : lines) {
      // rfind from position 0 can match at the start alone, so this is a prefix test and the end
      // of a message may vary.
      if (l == level && m.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  // The registry is built from the hub, so the hub must be declared first; members are destroyed
  // in reverse order.
  models::test::FakeHub hub;
  models::test::FakeHubRegistry registry{hub};
  dorvu::test::TempDir dir;
  std::vector<std::string> opened;
  std::vector<std::pair<AppLogger::Level, std::string>> lines;

 private:
};

}  // namespace

TEST_F(ChatterboxNanoAssetsTest, ACompleteCacheLoadsWithoutTheNetwork) {
  place(standardBundles(), goodVoice());
  auto m = load();
  ASSERT_TRUE(m) << m.error().message;
  // Looks at the whole request list and not at fetched(), so even a request that downloads no file
  // would fail the test.
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_EQ(opened, standardBundles());
  EXPECT_TRUE(logged(AppLogger::Level::Info, "Chatterbox Nano assets found in cache at " + repoDir().string()));
  EXPECT_EQ(m->capacity, ChatterboxNanoOutputCapacity::standard);
  EXPECT_EQ(m->repoDir, repoDir());
  EXPECT_EQ(m->tables->textEmb.rows, C::textVocabSize);
  EXPECT_EQ(m->voice->promptTokens.size(), 3u);
  // Getting one id needs both vocabulary and merges from the cache: H e l l o joins step by step
  // to "Hello", id 30.
  EXPECT_EQ(m->tokenizer->encode("Hello"), (std::vector<int64_t>{30}));
}

TEST_F(ChatterboxNanoAssetsTest, ExtendedCapacityFetchesOnlyItsOwnPair) {
  serve(goodVoice());
  place(standardBundles(), goodVoice());
  int reports = 0;
  auto m = load(ChatterboxNanoOutputCapacity::extended, [&](const models::DownloadProgress&) { ++reports; });
  ASSERT_TRUE(m) << m.error().message << " " << m.error().detail;
  EXPECT_GT(reports, 0);
  EXPECT_EQ(opened, (std::vector<std::string>{kBundles[0], kBundles[1], kBundles[4], kBundles[5]}));
  // A served bundle consists of one file, so one request means one complete download.
  EXPECT_EQ(fetched("FlowMean-N1000").size(), 1u);
  EXPECT_EQ(fetched("HiFT-T2000").size(), 1u);
  EXPECT_TRUE(fetched("tables/").empty());
  EXPECT_TRUE(fetched("tokenizer/").empty());
  EXPECT_TRUE(logged(AppLogger::Level::Info, "Downloading Chatterbox Nano model files from HuggingFace"));
}

TEST_F(ChatterboxNanoAssetsTest, AFileThatChangedSizeIsFetchedAgain) {
  serve(goodVoice());
  place(standardBundles(), goodVoice());
  const std::string vocab = slurp(repoDir() / "tokenizer/vocab.json");
  // Done after place() recorded the manifest, so the file on disk is half the size it had then.
  ct::writeBytes(repoDir() / "tokenizer/vocab.json", vocab.substr(0, vocab.size() / 2));
  auto m = load();
  ASSERT_TRUE(m) << m.error().message << " " << m.error().detail;
  EXPECT_EQ(fetched("tokenizer/vocab.json").size(), 1u);
  EXPECT_TRUE(fetched("tables/").empty());
  EXPECT_EQ(slurp(repoDir() / "tokenizer/vocab.json"), vocab);
}

TEST_F(ChatterboxNanoAssetsTest, UnreadableAuxFilesAreFetchedOnceMore) {
  // The cache holds a voice that does not fit its tables; the hub has a good one.
  serve(goodVoice());
  // The bad voice is already there when the manifest is recorded, so the files pass the cache
  // check and the mismatch appears when they are read.
  place(standardBundles(), badVoice());
  auto m = load();
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_TRUE(logged(AppLogger::Level::Error,
                     "Aux assets failed to load (Chatterbox asset is malformed: voice "
                     "dimensions mismatch); re-fetching"));
  // The whole auxiliary set is replaced although the voice alone was bad, and a count of one shows
  // there was no second retry.
  for (const char* name : {"tables/tables.safetensors", "tables/voice-default.safetensors", "tokenizer/vocab.json",
                           "tokenizer/merges.txt", "tokenizer/added_tokens.json"})
    EXPECT_EQ(fetched(name).size(), 1u) << name;
  EXPECT_EQ(m->voice->promptTokens.size(), 3u);
  // The repaired folder is whole again for the next start.
  const size_t before = hub.requests().size();
  ASSERT_TRUE(load());
  EXPECT_EQ(hub.requests().size(), before);
}

TEST_F(ChatterboxNanoAssetsTest, AFailedRefetchEndsTheLoad) {
  serve(badVoice(), /*withTables=*/false);
  place(standardBundles(), badVoice());
  auto m = load();
  ASSERT_FALSE(m);
  // The tables are fetched first, and the hub has none.
  EXPECT_FALSE(m.error().is(ChatterboxError::MalformedAsset));
  // Message and detail are joined because the test does not fix which of them names the file.
  EXPECT_NE((m.error().message + m.error().detail).find("chatterbox-nano tables/tables.safetensors"), std::string::npos)
      << m.error().message << " / " << m.error().detail;
  EXPECT_EQ(fetched("tables/tables.safetensors").size(), 1u);
  EXPECT_TRUE(fetched("tokenizer/").empty());
  // The cached auxiliary files are removed before the re-fetch, so a failure at the first one
  // leaves the tokenizer files missing too.
  EXPECT_FALSE(fs::exists(repoDir() / "tokenizer/vocab.json"));
}

TEST_F(ChatterboxNanoAssetsTest, OfflineModeReportsWithoutFetching) {
  place(standardBundles(), badVoice());
  models::ModelHub::setOfflineMode(true);
  auto m = load();
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().is(ChatterboxError::MalformedAsset));
  EXPECT_EQ(m.error().detail, "voice dimensions mismatch");
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(logged(AppLogger::Level::Error, "Offline mode: aux assets failed to load and re-fetch blocked. "));
  // Offline nothing could replace the file, so it has to stay, unlike in the online re-fetch.
  EXPECT_TRUE(fs::exists(repoDir() / "tables/voice-default.safetensors"));
}

TEST_F(ChatterboxNanoAssetsTest, AMissingBundleOfflineFailsBeforeAnyModelOpens) {
  place(standardBundles(), goodVoice());
  // The decode bundle comes second in opening order. A loader that checked bundles while opening
  // them would already have opened the prefill, so an empty list proves the check comes first.
  fs::remove_all(repoDir() / kBundles[1]);
  models::ModelHub::setOfflineMode(true);
  auto m = load();
  ASSERT_FALSE(m);
  EXPECT_TRUE(opened.empty());
}

TEST(ChatterboxNanoAssetChecks, TablesAndVoiceDimensions) {
  // The values stay empty because the check compares rows and columns; no array of 50276 x 768 is
  // needed.
  auto tables = [](int64_t textRows, int64_t speechRows, int64_t textCols = 768, int64_t speechCols = 768) {
    ChatterboxNanoTables t;
    t.textEmb = {textRows, textCols, {}};
    t.speechEmb = {speechRows, speechCols, {}};
    return t;
  };
  auto voiceOf = [](int64_t condCols, int64_t featRows, size_t tokens, size_t embedding = 192, int64_t featCols = 80) {
    ChatterboxVoice v;
    v.condEmb = {4, condCols, {}};
    v.promptFeat = {featRows, featCols, {}};
    v.promptTokens.assign(tokens, 1);
    v.embedding.assign(embedding, 0.0f);
    return v;
  };
  // Each failing case breaks one rule. 501 tokens with 1002 rows keep the ratio of two and fail on
  // length alone, as 500 is the longest prompt; 76 tokens would need 152 rows, not 150.
  struct Case {
    const char* name;
    ChatterboxNanoTables t;
    ChatterboxVoice v;
    const char* failure;  // null: passes
  } cases[] = {
      {"smallest tables", tables(50276, 6563), voiceOf(768, 6, 3), nullptr},
      {"text one row short", tables(50275, 6563), voiceOf(768, 6, 3), "tables dimensions mismatch"},
      {"speech one row short", tables(50276, 6562), voiceOf(768, 6, 3), "tables dimensions mismatch"},
      {"text width", tables(50276, 6563, 1024), voiceOf(768, 6, 3), "tables dimensions mismatch"},
      {"speech width", tables(50276, 6563, 768, 767), voiceOf(768, 6, 3), "tables dimensions mismatch"},
      {"longest prompt", tables(50276, 6563), voiceOf(768, 1000, 500), nullptr},
      {"prompt too long", tables(50276, 6563), voiceOf(768, 1002, 501), "voice dimensions mismatch"},
      {"rows not twice the tokens", tables(50276, 6563), voiceOf(768, 150, 76), "voice dimensions mismatch"},
      {"conditioning width", tables(50276, 6563), voiceOf(1024, 6, 3), "voice dimensions mismatch"},
      {"feature width", tables(50276, 6563), voiceOf(768, 6, 3, 192, 81), "voice dimensions mismatch"},
      {"embedding 191", tables(50276, 6563), voiceOf(768, 6, 3, 191), "voice dimensions mismatch"},
  };
  for (const auto& c : cases) {
    auto r = ChatterboxNanoModels::checkDimensions(c.t, c.v);
    if (!c.failure) {
      EXPECT_TRUE(r) << c.name;
      continue;
    }
    // ASSERT, because the lines below read the error, which exists only in a failed result.
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().is(ChatterboxError::MalformedAsset)) << c.name;
    EXPECT_EQ(r.error().detail, c.failure) << c.name;
  }
}
