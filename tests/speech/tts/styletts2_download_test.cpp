// StyleTTS2 model, bucket, word-model and lexicon downloads against a fake model hub on
// 127.0.0.1, with the home folder moved into a temporary folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>

#include "hub_fixture.h"
#include "hub_registry.h"
#include "speech/models/model_names.h"
#include "speech/models/repo.h"
#include "speech/tts/styletts2/styletts2_constants.h"
#include "speech/tts/styletts2/styletts2_model_store.h"
#include "speech/tts/styletts2/styletts2_resource_downloader.h"
#include "styletts2_fixtures.h"
#include "styletts2_stage_models.h"
#include "support/temp_dir.h"

namespace sonvexa::tts {
namespace {

namespace fs = std::filesystem;
namespace Downloader = StyleTTS2ResourceDownloader;
namespace Names = models::ModelNames;
using styletts2_test::Logs;

class StyleTTS2Downloads : public ::testing::Test {
 protected:
  // The body uses the repository names and the lexicon text, which is possible because every
  // member, also those with initializers further down, is set before it runs.
  StyleTTS2Downloads() : registry(hub), homeVar("HOME", home.path().c_str()) {
    const std::string sub = *models::subPath(models::Repo::styletts2) + "/";
    // Style bundles lie in a subfolder of their repository and include the buckets; the word
    // model's two bundles, added next, lie at the top of the other one.
    for (const auto& bundle : Names::StyleTTS2::allModels()) addBundle(styleRepo, sub + bundle);
    for (const auto& bundle : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"}) addBundle(kokoroRepo, bundle);
    hub.addFile(kokoroRepo, "main", "g2p_vocab.json", R"({"a":4})");
    hub.addFile(kokoroRepo, "main", "us_lexicon_cache.json", lexicon);
  }
  // Each bundle is two files. The small one carries its own path, so no two bundles have the same
  // content there, and the weight file is 2048 bytes, the size that the damage test compares with.
  void addBundle(const std::string& repo, const std::string& path) {
    hub.addFile(repo, "main", path + "/coremldata.bin", std::string(64, 'm') + path);
    hub.addFile(repo, "main", path + "/weights/weight.bin", std::string(2048, 'w'));
  }
  // Order matters: the hub and the home folder come before the registry and the environment
  // variable made from them, and are destroyed after them.
  models::test::FakeHub hub;
  dorvu::test::TempDir dir, home;
  models::test::FakeHubRegistry registry;
  models::test::ScopedEnv homeVar;
  const std::string styleRepo = models::remotePath(models::Repo::styletts2);
  const std::string kokoroRepo = models::remotePath(models::Repo::kokoro);
  const std::string lexicon = R"({"lower":{"hello":["h","ə"]},"caseSensitive":{"A":["ˈA"]}})";
};

TEST_F(StyleTTS2Downloads, DefaultModelsAreFetchedOnceAndFoundAfterwards) {
  Logs logs;
  // Atomic, so that the count holds even if progress is reported from another thread.
  std::atomic<int> reports{0};
  auto folder = Downloader::ensureDefaultModels(dir.path(), [&](const models::DownloadProgress&) { ++reports; });
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(*folder, dir.path() / "styletts2");
  // The weight file is the deeper of a bundle's two files, so finding it shows that nested folders
  // were fetched as well.
  for (const auto& bundle : Names::StyleTTS2::requiredModels())
    EXPECT_TRUE(fs::exists(*folder / bundle / "weights" / "weight.bin")) << bundle;
  EXPECT_FALSE(fs::exists(*folder / "bert_fp16_t64.mlmodelc"));  // buckets come on first use
  EXPECT_GT(reports.load(), 0);
  EXPECT_EQ(logs.find("StyleTTS2ResourceDownloader",
                      "Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026")
                .size(),
            1u);

  // Offline, a second download could not succeed, and the request count shows that none was tried:
  // the models come from the folder alone.
  models::ModelHub::setOfflineMode(true);
  const size_t before = hub.requests().size();
  auto again = Downloader::ensureDefaultModels(dir.path());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(hub.requests().size(), before);
  EXPECT_EQ(
      logs.find("StyleTTS2ResourceDownloader", "StyleTTS2 default models found in cache at " + folder->string()).size(),
      1u);
}

TEST_F(StyleTTS2Downloads, ADamagedOrMissingBundleIsFetchedAgain) {
  auto folder = Downloader::ensureDefaultModels(dir.path());
  ASSERT_TRUE(folder);
  // A truncated weight file is not "present", though its name exists.
  const fs::path weight = *folder / "decoder_pre_fp16.mlmodelc" / "weights" / "weight.bin";
  // From 2048 bytes down to 100. The file name alone would still pass, so the check has to look at
  // more than whether the file exists.
  fs::resize_file(weight, 100);
  size_t before = hub.fileRequests();
  ASSERT_TRUE(Downloader::ensureDefaultModels(dir.path()));
  EXPECT_EQ(fs::file_size(weight), 2048u);
  // The count is taken before the call, so a rise shows that the repair came from the hub.
  EXPECT_GT(hub.fileRequests(), before);

  // This time a whole bundle is gone while the others are intact.
  fs::remove_all(*folder / "bert_fp16.mlmodelc");
  before = hub.fileRequests();
  ASSERT_TRUE(Downloader::ensureDefaultModels(dir.path()));
  EXPECT_TRUE(fs::exists(*folder / "bert_fp16.mlmodelc" / "coremldata.bin"));
  EXPECT_GT(hub.fileRequests(), before);

  // Offline, a damaged folder is a download failure, not a folder handed to the loader.
  fs::resize_file(weight, 10);
  models::ModelHub::setOfflineMode(true);
  auto offline = Downloader::ensureDefaultModels(dir.path());
  ASSERT_FALSE(offline);
  // The failure has this module's own error kind, and its message starts with the module's prefix,
  // whatever the hub layer reported.
  EXPECT_TRUE(offline.error().is(StyleTTS2Error::downloadFailed));
  EXPECT_EQ(offline.error().message.rfind("StyleTTS2 download failed: ", 0), 0u);
}

TEST_F(StyleTTS2Downloads, Buckets) {
  auto folder = Downloader::ensureDefaultModels(dir.path());
  ASSERT_TRUE(folder);
  Logs logs;

  // The argument has to be a bucket size itself. 100 tokens would fit into 128, but this call does
  // not round up.
  auto odd = Downloader::ensureBucket(100, *folder);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message, "No StyleTTS2 token-axis bucket fits 100 tokens (max bucket = 256).");

  ASSERT_TRUE(Downloader::ensureBucket(128, *folder));
  EXPECT_TRUE(fs::exists(*folder / "bert_fp16_t128.mlmodelc" / "coremldata.bin"));
  EXPECT_TRUE(fs::exists(*folder / "fused_diffusion_sampler_fp16_t128.mlmodelc" / "coremldata.bin"));
  // Only the asked bucket arrives. Its two bundles come together, since the text model and the
  // sampler must match in length.
  EXPECT_FALSE(fs::exists(*folder / "bert_fp16_t64.mlmodelc"));
  EXPECT_EQ(logs.find("StyleTTS2ResourceDownloader", "Fetching StyleTTS2 bucket T=128 (2 bundles)").size(), 1u);

  // With one of the two bundles gone only it is counted, and the variant is fetched again.
  fs::remove_all(*folder / "fused_diffusion_sampler_fp16_t128.mlmodelc");
  ASSERT_TRUE(Downloader::ensureBucket(128, *folder));
  EXPECT_EQ(logs.find("StyleTTS2ResourceDownloader", "Fetching StyleTTS2 bucket T=128 (1 bundles)").size(), 1u);
  EXPECT_TRUE(fs::exists(*folder / "fused_diffusion_sampler_fp16_t128.mlmodelc" / "coremldata.bin"));

  // A whole bucket needs nothing; the defaults are still whole after the bucket arrived.
  models::ModelHub::setOfflineMode(true);
  EXPECT_TRUE(Downloader::ensureBucket(128, *folder));
  EXPECT_TRUE(Downloader::ensureDefaultModels(dir.path()));
  // Back online, or the next failure would come from offline mode and not from the scripted
  // answer.
  models::ModelHub::setOfflineMode(false);

  // A failed bucket download names the bucket.
  hub.script("/" + styleRepo + "/resolve/main/" + *models::subPath(models::Repo::styletts2) +
                 "/bert_fp16_t64.mlmodelc/coremldata.bin",
             std::vector<models::test::HubAction>(8, models::test::HubAction::answer(404, "gone")));
  auto broken = Downloader::ensureBucket(64, *folder);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().is(StyleTTS2Error::downloadFailed));
  // Searching from position 0 and expecting 0 is a "starts with" test. The text after the prefix
  // comes from the hub layer and is left open.
  EXPECT_EQ(broken.error().message.rfind("StyleTTS2 download failed: bucket T=64 \u2014 ", 0), 0u)
      << broken.error().message;
}

TEST_F(StyleTTS2Downloads, WordModelAssets) {
  ASSERT_TRUE(Downloader::ensureG2PAssets(dir.path()));
  // The word model goes into a kokoro folder below the one given, not directly into it.
  for (const auto& name : Names::G2P::requiredModels()) EXPECT_TRUE(fs::exists(dir.path() / "kokoro" / name)) << name;

  models::ModelHub::setOfflineMode(true);
  EXPECT_TRUE(Downloader::ensureG2PAssets(dir.path()));
  // Another folder has nothing yet, and offline nothing can be had.
  dorvu::test::TempDir other;
  auto failed = Downloader::ensureG2PAssets(other.path());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message.rfind("StyleTTS2 download failed: kokoro G2P assets: ", 0), 0u)
      << failed.error().message;
}

TEST_F(StyleTTS2Downloads, LexiconLivesInTheDefaultFolder) {
  // The call takes no folder, so the place follows from HOME, which the fixture points at a
  // temporary folder. Without that the test would write into the user's real cache.
  const fs::path expected = home.path() / ".cache" / "sonvexa" / "Models" / "kokoro";
  auto folder = Downloader::ensureLexiconCache();
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(*folder, expected);
  std::ifstream in(expected / "us_lexicon_cache.json");
  // The bytes must arrive unchanged, the non-ASCII phonemes included.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), lexicon);

  // Present: no request, same folder.
  const size_t before = hub.requests().size();
  auto again = Downloader::ensureLexiconCache();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, expected);
  EXPECT_EQ(hub.requests().size(), before);

  // A failed fetch leaves no file behind, and the folder was still made.
  fs::remove_all(home.path() / ".cache");
  hub.script("/" + kokoroRepo + "/resolve/main/us_lexicon_cache.json",
             std::vector<models::test::HubAction>(8, models::test::HubAction::answer(404, "gone")));
  auto failed = Downloader::ensureLexiconCache();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(StyleTTS2Error::downloadFailed));
  EXPECT_EQ(failed.error().message.rfind("StyleTTS2 download failed: us_lexicon_cache.json: ", 0), 0u)
      << failed.error().message;
  EXPECT_TRUE(fs::is_directory(expected));
  // No file may remain, because a partial one would pass for a present lexicon on the next call.
  EXPECT_FALSE(fs::exists(expected / "us_lexicon_cache.json"));
}

// One thread waits in a bucket download that hangs, while a second asks the same store for things
// already loaded. If the store kept its lock during the download, the second would have to wait
// too.
TEST_F(StyleTTS2Downloads, ABucketDownloadHoldsNoOtherCallOfTheStoreUp) {
  auto calls = std::make_shared<styletts2_test::StageCalls>();
  StyleTTS2ModelStore store(dir.path(), ComputeUnits::CpuAndGpu, styletts2_test::stageLoader(calls));
  // The default models are fetched first, so the bucket is the only thing left to download when
  // the stall is set up.
  ASSERT_TRUE(store.loadIfNeeded());
  const std::string sub = *models::subPath(models::Repo::styletts2) + "/";
  hub.script("/" + styleRepo + "/resolve/main/" + sub + "bert_fp16_t64.mlmodelc/coremldata.bin",
             {models::test::HubAction::stallAfter(0)});
  // 60 tokens need the 64 bucket, the one whose file was made to hang. The async policy gives the
  // call its own thread; a deferred one would not start before get().
  auto fetching = std::async(std::launch::async, [&] { return store.bertModel(60); });
  if (!hub.waitForStall(std::chrono::seconds(20))) {
    // The stall has to be released before leaving: the future's destructor waits for its thread,
    // and a transfer still hanging would block the test there.
    hub.releaseStalls();
    FAIL() << "the bucket download never reached the hub";
  }
  // While the bucket's file hangs, the store still answers.
  auto asking = std::async(std::launch::async, [&] { return store.repoDir() && store.textEncoder(); });
  // A bounded wait turns a blocked store into a failed check rather than a test that never ends.
  const auto answered = asking.wait_for(std::chrono::seconds(10));
  // Released before the checks, so that get() below returns even if the second call was held up.
  hub.releaseStalls();
  EXPECT_EQ(answered, std::future_status::ready);
  EXPECT_TRUE(asking.get());
  (void)fetching.get();  // the released transfer may succeed or fail; only the wait matters here
}

}  // namespace
}  // namespace sonvexa::tts
