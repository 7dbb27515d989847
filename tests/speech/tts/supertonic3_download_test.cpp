// Supertonic-3 repository and voice downloads against a fake model hub on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "hub_fixture.h"
#include "hub_registry.h"
#include "speech/models/model_names.h"
#include "speech/tts/supertonic3/supertonic3_constants.h"
#include "speech/tts/supertonic3/supertonic3_resource_downloader.h"
#include "support/temp_dir.h"
#include "supertonic3_test_stages.h"

using namespace sonvexa;
using namespace sonvexa::tts;
namespace fs = std::filesystem;
namespace Downloader = Supertonic3ResourceDownloader;

namespace {

const std::string kRepo = "Morvane/supertonic-3-coreml";

// Each test gets a new fixture object, and so its own hub contents and an empty folder. The
// registry is built from the hub and `folder` from `dir`, so both must stay declared after the
// member they use.
class Supertonic3Downloads : public ::testing::Test {
 protected:
  Supertonic3Downloads() {
    std::vector<std::string> bundles = {"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "Vocoder.mlmodelc",
                                        "VectorEstimator.mlmodelc",
                                        "VectorEstimatorVariants/VectorEstimator_int8.mlmodelc"};
    // The bucketed estimators exist on the hub only as int4, and the single-file one as int8 or
    // without a quantization; a test asking for another key would find nothing to fetch.
    for (int b : {128, 256, 512})
      bundles.push_back("VectorEstimatorVariants/VectorEstimator_L" + std::to_string(b) + "_int4.mlmodelc");
    for (const auto& bundle : bundles) {
      // The bundle path is part of the content, so this file differs between bundles. The weights
      // are the same 4096 bytes everywhere, a size that the cut-short test relies on.
      hub.addFile(kRepo, "main", bundle + "/coremldata.bin", std::string(64, 'm') + bundle, {}, true);
      hub.addFile(kRepo, "main", bundle + "/weights/weight.bin", std::string(4096, 'w'));
    }
    hub.addFile(kRepo, "main", "tts.json", Supertonic3Config::defaults().encode());
    hub.addFile(kRepo, "main", "unicode_indexer.json", "[1, 2, 3]");
    // M1 and F1 are the only voices on the hub; the test for a missing voice depends on M2 staying
    // out.
    hub.addFile(kRepo, "main", "voice_styles/M1.json", supertonic3_test::voiceJson());
    hub.addFile(kRepo, "main", "voice_styles/F1.json", supertonic3_test::voiceJson({1, 50, 256}, {1, 8, 16}, 1.0f));
  }
  models::test::FakeHub hub;
  models::test::FakeHubRegistry registry{hub};
  dorvu::test::TempDir dir;
  fs::path folder = dir.path() / "supertonic-3";
};

}  // namespace

TEST_F(Supertonic3Downloads, FetchesTheVariantsFilesOnceThenUsesTheCache) {
  int progressCalls = 0;
  auto root =
      Downloader::ensureModels(dir.path(), "ane-int4", [&](const models::DownloadProgress&) { ++progressCalls; });
  ASSERT_TRUE(root) << root.error().message;
  EXPECT_EQ(*root, folder);
  for (const auto& name : models::ModelNames::Supertonic3::requiredFiles(std::string("ane-int4")))
    EXPECT_TRUE(fs::exists(folder / name)) << name;
  // The key asked for bucketed files, so the plain estimator must not be fetched along with them,
  // and voices are left for their own calls.
  EXPECT_FALSE(fs::exists(folder / "VectorEstimator.mlmodelc"));
  EXPECT_FALSE(fs::exists(folder / "voice_styles"));
  EXPECT_GT(progressCalls, 0);

  // Everything in place: no network at all, and no progress.
  progressCalls = 0;
  models::ModelHub::setOfflineMode(true);
  // Counted after the first download, so an unchanged number proves that the second call sent
  // nothing. Offline mode alone would not show an attempt.
  const size_t before = hub.requests().size();
  auto again =
      Downloader::ensureModels(dir.path(), "ane-int4", [&](const models::DownloadProgress&) { ++progressCalls; });
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(hub.requests().size(), before);
  EXPECT_EQ(progressCalls, 0);

  // Another key needs its own vector estimator; bucket files do not count for it.
  auto dyn = Downloader::ensureModels(dir.path(), "dyn-int8");
  // Still offline, so this can succeed only if the files already on disk are wrongly taken as
  // enough for the new key.
  ASSERT_FALSE(dyn);
  EXPECT_TRUE(dyn.error().is(Supertonic3Error::DownloadFailed));
  // Searching with rfind from position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(dyn.error().message.rfind("Supertonic3 download failed: ", 0), 0u);
  // The switch is static and outlives this call, so it has to be turned back before the downloads
  // below.
  models::ModelHub::setOfflineMode(false);
  ASSERT_TRUE(Downloader::ensureModels(dir.path(), "dyn-int8"));
  EXPECT_TRUE(fs::exists(folder / "VectorEstimatorVariants/VectorEstimator_int8.mlmodelc/weights/weight.bin"));
  // Without a key the plain estimator is required, the one that was shown to be absent after the
  // first download.
  ASSERT_TRUE(Downloader::ensureModels(dir.path(), std::nullopt));
  EXPECT_TRUE(fs::exists(folder / "VectorEstimator.mlmodelc/coremldata.bin"));
}

TEST_F(Supertonic3Downloads, AFileCutShortIsFetchedAgain) {
  ASSERT_TRUE(Downloader::ensureModels(dir.path(), "ane-int4"));
  const fs::path weights = folder / "Vocoder.mlmodelc/weights/weight.bin";
  // The file is still there with 100 of its 4096 bytes, so a check for existence alone would
  // accept it.
  fs::resize_file(weights, 100);
  const size_t before = hub.fileRequests();
  auto again = Downloader::ensureModels(dir.path(), "ane-int4");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(fs::file_size(weights), 4096u);
  EXPECT_GT(hub.fileRequests(), before);

  // An empty bundle folder made by someone else is not a downloaded model either.
  dorvu::test::TempDir other;
  // Every required name now exists as an empty directory, which would also satisfy a check by name
  // only.
  for (const auto& name : models::ModelNames::Supertonic3::requiredFiles(std::string("ane-int4")))
    fs::create_directories(other.path() / "supertonic-3" / name);
  ASSERT_TRUE(Downloader::ensureModels(other.path(), "ane-int4"));
  EXPECT_TRUE(fs::exists(other.path() / "supertonic-3/Vocoder.mlmodelc/coremldata.bin"));
}

TEST_F(Supertonic3Downloads, WithoutAFolderTheDefaultCacheIsUsedAndMade) {
  // HOME points at a directory that has not been created, so the call must make the whole path
  // down to the model folder. It also keeps the test out of the user's real cache.
  models::test::ScopedEnv home("HOME", (dir.path() / "home").c_str());
  auto root = Downloader::ensureModels(std::nullopt, "dyn-int8");
  ASSERT_TRUE(root) << root.error().message;
  EXPECT_EQ(*root, dir.path() / "home/.cache/sonvexa/Models/supertonic-3");
  EXPECT_TRUE(fs::exists(*root / "tts.json"));
}

TEST_F(Supertonic3Downloads, VoicesComeOneAtATime) {
  // Loading a voice fetches it first. F1 is on the hub too, so its absence below shows that the
  // other voices were not taken along.
  auto style = Downloader::loadVoiceStyle(Supertonic3Voice::m1, dir.path());
  ASSERT_TRUE(style) << style.error().message;
  EXPECT_EQ(style->name, "M1");
  EXPECT_TRUE(fs::exists(folder / "voice_styles/M1.json"));
  EXPECT_FALSE(fs::exists(folder / "voice_styles/F1.json"));

  // Present and readable: no network.
  models::ModelHub::setOfflineMode(true);
  auto cached = Downloader::downloadVoiceStyle(Supertonic3Voice::m1, dir.path());
  ASSERT_TRUE(cached) << cached.error().message;
  EXPECT_EQ(*cached, folder / "voice_styles/M1.json");

  // Cut short, it no longer counts as present.
  fs::resize_file(folder / "voice_styles/M1.json", 50);
  // With the network off the damaged file cannot be replaced, so the call has to fail rather than
  // return the path of a file that exists but cannot be read.
  auto offline = Downloader::downloadVoiceStyle(Supertonic3Voice::m1, dir.path());
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().message.rfind("Supertonic3 download failed: voice M1: ", 0), 0u) << offline.error().message;
  models::ModelHub::setOfflineMode(false);
  // Once online again the same call replaces the damaged file, with no need to delete it first.
  ASSERT_TRUE(Downloader::loadVoiceStyle(Supertonic3Voice::m1, dir.path()));
}

TEST_F(Supertonic3Downloads, AVoiceTheHubLacksIsReported) {
  auto r = Downloader::downloadVoiceStyle(Supertonic3Voice::m2, dir.path());
  ASSERT_FALSE(r);
  // The whole message is compared, so the voice is named and the cause is told apart from a failed
  // transfer.
  EXPECT_EQ(r.error().message, "Supertonic3 download failed: voice M2 missing after download");
  EXPECT_FALSE(fs::exists(folder / "voice_styles/M1.json"));
}
