// The Inflect model store (buckets, loading once, unload) and the variant downloads against a
// fake model hub on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "hub_registry.h"
#include "inflect_test_bundles.h"
#include "speech/models/internal/registry_state.h"
#include "speech/models/model_hub.h"
#include "speech/tts/inflect/inflect_model_store.h"
#include "speech/tts/inflect/inflect_resource_downloader.h"
#include "support/temp_dir.h"

using namespace sonvexa;
using namespace sonvexa::tts;
namespace fs = std::filesystem;

namespace {

// A store over a folder of placeholder bundles whose loader records what it opens.
struct CountingStore {
  // The bundles are empty folders: the store looks for a bundle's folder before loading it, and
  // the loader below does not read what is inside.
  CountingStore() {
    for (const auto& name : models::ModelNames::Inflect::requiredModels()) fs::create_directories(dir.path() / name);
    store = std::make_unique<InflectModelStore>(
        InflectVariant::micro, std::nullopt, ComputeUnits::CpuAndGpu,
        [this](const fs::path& bundle,
               const ModelConfiguration& configuration) -> Result<std::shared_ptr<const Model>> {
          // Recorded before the failure check, so an attempt that fails is listed as well.
          opened.push_back(bundle.filename().string());
          units = configuration.computeUnits;
          if (bundle.filename() == broken) return fail(InflectError::predictionFailed, "bad weights");
          // An empty description will do, since these tests compare and hold models but do not run
          // them.
          ModelDescription d;
          return std::shared_ptr<const Model>(std::make_shared<InProcessModel>(d));
        },
        [this](InflectVariant, const std::optional<fs::path>&) -> Result<fs::path> {
          // Counts how often the store asks for its folder, which is separate from how often it
          // opens a bundle.
          ++ensured;
          return dir.path();
        });
  }
  dorvu::test::TempDir dir;
  std::unique_ptr<InflectModelStore> store;
  std::vector<std::string> opened;
  std::string broken;
  ComputeUnits units = ComputeUnits::All;
  int ensured = 0;
};

}  // namespace

TEST(InflectTypes, VariantsConstantsAndErrorTexts) {
  EXPECT_EQ(InflectVariants::fromRawValue("micro"), InflectVariant::micro);
  EXPECT_EQ(InflectVariants::fromRawValue("nano"), InflectVariant::nano);
  // The raw value is matched with its case, and an unknown one gives nullopt instead of a default
  // variant.
  EXPECT_EQ(InflectVariants::fromRawValue("Micro"), std::nullopt);
  EXPECT_EQ(InflectVariants::allCases[0], InflectVariant::micro);
  EXPECT_EQ(models::folderName(InflectVariants::repo(InflectVariant::nano)), "inflect-v2-coreml/nano");
  EXPECT_EQ(InflectConstants::interChannels(InflectVariant::micro), 192);
  EXPECT_EQ(InflectConstants::interChannels(InflectVariant::nano), 128);
  // 120 samples are 5 ms at 24 kHz.
  EXPECT_EQ(InflectConstants::edgeFadeSamples(), 120);
  EXPECT_EQ(InflectErrors::corruptedModel("encoder.mlmodelc", "x").message,
            "Inflect model encoder.mlmodelc failed to load: x");
  EXPECT_EQ(InflectErrors::notInitialized().message, "Inflect backend is not initialized; call initialize() first.");
  EXPECT_TRUE(InflectErrors::durationOverflow(1, 2).is(InflectError::durationOverflow));
}

TEST(InflectModelStore, RequestsGoToTheSmallestBucketThatHoldsThem) {
  // A count equal to a bucket's size stays in that bucket, and one frame more moves to the next:
  // 256 stays, 257 goes to 384. Negative and zero counts take the smallest bucket. Above 1024 the
  // next size is 2048, so 1025 frames already need it, and past 2048 there is no bucket.
  const std::pair<int64_t, std::optional<int>> cases[] = {
      {-5, 256},  {0, 256},     {256, 256},   {257, 384},   {640, 640},
      {641, 768}, {1024, 1024}, {1025, 2048}, {2048, 2048}, {2049, std::nullopt},
  };
  for (const auto& [frames, bucket] : cases) EXPECT_EQ(InflectModelStore::bucketFor(frames), bucket) << frames;

  CountingStore s;
  ASSERT_TRUE(s.store->loadIfNeeded());
  // The store turns the missing bucket into an error that names both the requested frames and the
  // limit.
  auto over = s.store->synthesizer(2049);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message,
            "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk.");
  auto b = s.store->synthesizer(1025);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->frames, 2048);
  EXPECT_EQ(s.opened.back(), "synthesizer_f2048.mlmodelc");
}

TEST(InflectModelStore, ModelsLoadOnceAndUnloadKeepsTheFolder) {
  CountingStore s;
  EXPECT_TRUE(s.store->encoder().error().is(InflectError::notInitialized));
  EXPECT_TRUE(s.store->synthesizer(10).error().is(InflectError::notInitialized));  // no folder yet

  ASSERT_TRUE(s.store->loadIfNeeded());
  ASSERT_TRUE(s.store->loadIfNeeded());
  EXPECT_EQ(s.ensured, 1);
  // Loading opens the encoder alone. A synthesizer bucket is opened on its first request, so a
  // session pays for just the sizes it uses.
  EXPECT_EQ(s.opened, std::vector<std::string>{"encoder.mlmodelc"});
  EXPECT_EQ(s.units, ComputeUnits::CpuAndGpu);
  ASSERT_TRUE(s.store->encoder());

  // 300 and 380 frames both fall in the 384 bucket. The second request gets the cached model,
  // which leaves two bundles opened in total: the encoder and this bucket.
  auto first = s.store->synthesizer(300);
  auto second = s.store->synthesizer(380);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->model, second->model);
  EXPECT_EQ(s.opened.size(), 2u);

  // Unloading drops the store's own references to the encoder and the buckets. The folder path is
  // kept, and that is what lets a bucket load afterwards without another loadIfNeeded().
  s.store->unload();
  EXPECT_TRUE(s.store->encoder().error().is(InflectError::notInitialized));
  EXPECT_EQ(s.store->repoDirectory(), s.dir.path());
  // A model handed out before stays usable, and buckets still load from the known folder.
  EXPECT_NE(first->model, nullptr);
  ASSERT_TRUE(s.store->synthesizer(300));
  // The bucket cache was emptied too, so the same 384 bundle is opened a second time.
  EXPECT_EQ(s.opened.back(), "synthesizer_f384.mlmodelc");
  ASSERT_TRUE(s.store->loadIfNeeded());
  // What counts as loaded is the encoder, not the folder: with the encoder gone, loadIfNeeded()
  // asks for the folder again even though its path is known.
  EXPECT_EQ(s.ensured, 2);
  EXPECT_EQ(s.opened.back(), "encoder.mlmodelc");
}

TEST(InflectModelStore, MissingAndUnloadableBundlesAreNamed) {
  CountingStore s;
  ASSERT_TRUE(s.store->loadIfNeeded());
  // Removed after the encoder has loaded, so the absence comes to light when 500 frames ask for
  // the 512 bucket, not during loadIfNeeded().
  fs::remove_all(s.dir.path() / "synthesizer_f512.mlmodelc");
  auto missing = s.store->synthesizer(500);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Inflect model file not found: synthesizer_f512.mlmodelc");

  // 600 frames select the 640 bucket. Whatever kind of error the loader gives, the store reports
  // the bundle by name and appends the loader's message.
  s.broken = "synthesizer_f640.mlmodelc";
  auto broken = s.store->synthesizer(600);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "Inflect model synthesizer_f640.mlmodelc failed to load: bad weights");
  // The failure leaves the loaded models as they were.
  EXPECT_TRUE(s.store->encoder());

  // A damaged encoder bundle on the real loader: refused as corrupted, the store stays empty.
  dorvu::test::TempDir dir;
  // The bundle folder has to exist for the load to get as far as parsing. Without it the error
  // would be about a missing file, not a corrupted model.
  fs::create_directories(dir.path() / "encoder.mlmodelc");
  std::ofstream(dir.path() / "encoder.mlmodelc" / "model.mil") << "not a program";
  InflectModelStore real(
      InflectVariant::nano, std::nullopt, ComputeUnits::CpuOnly, {},
      [&](InflectVariant, const std::optional<fs::path>&) -> Result<fs::path> { return dir.path(); });
  auto r = real.loadIfNeeded();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(InflectError::corruptedModel)) << r.error().message;
  EXPECT_EQ(r.error().message.rfind("Inflect model encoder.mlmodelc failed to load: ", 0), 0u) << r.error().message;
  // The loader's detail (file, function, line) is kept for the log.
  EXPECT_NE(r.error().detail.find("encoder.mlmodelc"), std::string::npos) << r.error().detail;
  EXPECT_TRUE(real.encoder().error().is(InflectError::notInitialized));
}

namespace {

class InflectDownloads : public ::testing::Test {
 protected:
  // Writes a variant's bundles to a temporary folder and copies every file into the fake hub under
  // a path that starts with the variant's name, such as nano/encoder.mlmodelc/model.mil. The body
  // runs after the members below are built, so the hub and the remote name are ready for use.
  InflectDownloads() {
    // Real test bundles under each variant's folder of the one hub repository.
    for (InflectVariant variant : InflectVariants::allCases) {
      dorvu::test::TempDir source;
      sonvexa::tts::testing::InflectBundleOptions options;
      // The two variants differ in channel count, 192 for micro and 128 for nano, and the bundles
      // must match or the store would load models of the wrong shape.
      options.channels = InflectConstants::interChannels(variant);
      sonvexa::tts::testing::writeInflectRepository(source.path(), options);
      for (const auto& entry : fs::recursive_directory_iterator(source.path())) {
        // The hub stores files; folders exist there just as parts of a path.
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        hub.addFile(remote, "main",
                    std::string(InflectVariants::rawValue(variant)) + "/" +
                        fs::relative(entry.path(), source.path()).generic_string(),
                    std::string(std::istreambuf_iterator<char>(in), {}));
      }
    }
  }
  // Both variants live in one remote repository, so the name taken from micro serves nano as well.
  const std::string remote = models::remotePath(models::Repo::inflectMicro);
  models::test::FakeHub hub;
  // Declared after the hub it refers to, so it is built later and destroyed earlier.
  models::test::FakeHubRegistry registry{hub};
  dorvu::test::TempDir dir;

 private:
};

}  // namespace

TEST_F(InflectDownloads, AVariantArrivesInItsFolderAndIsThenFoundWithoutTheNetwork) {
  auto folder = InflectResourceDownloader::ensureModels(InflectVariant::nano, dir.path());
  ASSERT_TRUE(folder) << folder.error().message << " " << folder.error().detail;
  EXPECT_EQ(*folder, dir.path() / "inflect-v2-coreml" / "nano");
  for (const auto& name : models::ModelNames::Inflect::requiredModels())
    EXPECT_TRUE(fs::exists(*folder / name)) << name;
  // Asking for nano must not bring in micro, although the same repository holds both.
  EXPECT_FALSE(fs::exists(dir.path() / "inflect-v2-coreml" / "micro"));

  // The request count is taken before the second call and must be unchanged after it, while
  // offline mode makes an attempted download fail outright. Offline mode is switched off before
  // the ASSERT so that an early exit does not leave it on.
  const size_t before = hub.requests().size();
  models::ModelHub::setOfflineMode(true);
  auto again = InflectResourceDownloader::ensureModels(InflectVariant::nano, dir.path());
  models::ModelHub::setOfflineMode(false);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(hub.requests().size(), before);

  // The downloaded bundles load and decode.
  InflectModelStore store(InflectVariant::nano, dir.path(), ComputeUnits::CpuOnly);
  ASSERT_TRUE(store.loadIfNeeded());
  auto bucket = store.synthesizer(700);
  ASSERT_TRUE(bucket) << bucket.error().message;
  EXPECT_EQ(bucket->frames, 768);
}

TEST_F(InflectDownloads, ABundleCutShortIsFetchedAgainNotTrusted) {
  auto folder = InflectResourceDownloader::ensureModels(InflectVariant::micro, dir.path());
  ASSERT_TRUE(folder) << folder.error().message;
  const fs::path program = *folder / "synthesizer_f896.mlmodelc" / "model.mil";
  const auto size = fs::file_size(program);
  // The file is still there after being halved, so a check for existence alone would accept it.
  // The cache check has to notice the contents, and the test expects the original size to be
  // restored.
  fs::resize_file(program, size / 2);

  const size_t before = hub.fileRequests();
  auto again = InflectResourceDownloader::ensureModels(InflectVariant::micro, dir.path());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(fs::file_size(program), size);
  // File requests are compared, not the size alone, to show that the repair went through the hub.
  EXPECT_GT(hub.fileRequests(), before);

  // A bundle removed from the cache is fetched again too.
  fs::remove_all(*folder / "encoder.mlmodelc");
  auto restored = InflectResourceDownloader::ensureModels(InflectVariant::micro, dir.path());
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_TRUE(fs::exists(*folder / "encoder.mlmodelc" / "model.mil"));

  // Offline, a damaged cache is refused rather than handed to the loader.
  fs::resize_file(program, 3);
  models::ModelHub::setOfflineMode(true);
  auto offline = InflectResourceDownloader::ensureModels(InflectVariant::micro, dir.path());
  models::ModelHub::setOfflineMode(false);
  ASSERT_FALSE(offline);
  EXPECT_TRUE(offline.error().is(InflectError::downloadFailed));
  EXPECT_EQ(offline.error().message.rfind("Inflect model download failed: ", 0), 0u) << offline.error().message;
}

TEST_F(InflectDownloads, WithoutAFolderTheVariantLivesInTheCachesModels) {
  const char* old = std::getenv("HOME");
  const std::string oldHome = old ? old : "";
  ::setenv("HOME", dir.path().c_str(), 1);
  // HOME is read at the time of the call, so both folders are asked for while it points to the
  // temporary directory, and it is restored before the first ASSERT.
  auto micro = InflectResourceDownloader::modelFolder(InflectVariant::micro, std::nullopt);
  auto nano = InflectResourceDownloader::modelFolder(InflectVariant::nano, std::nullopt);
  ::setenv("HOME", oldHome.c_str(), 1);
  ASSERT_TRUE(micro && nano);
  EXPECT_EQ(*micro, dir.path() / ".cache" / "sonvexa" / "Models" / "inflect-v2-coreml" / "micro");
  EXPECT_EQ(*nano, dir.path() / ".cache" / "sonvexa" / "Models" / "inflect-v2-coreml" / "nano");
}

TEST_F(InflectDownloads, AHubWithoutTheBundlesFailsAsADownloadFailure) {
  models::test::FakeHub empty;
  // This registry takes over from the fixture's, so lookups reach the empty hub. The fixture is
  // built anew for each test, so dir holds no bundles from an earlier download either.
  models::test::FakeHubRegistry emptyRegistry{empty};
  auto folder = InflectResourceDownloader::ensureModels(InflectVariant::micro, dir.path());
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().is(InflectError::downloadFailed)) << folder.error().message;

  InflectModelStore store(InflectVariant::micro, dir.path(), ComputeUnits::CpuOnly);
  auto r = store.loadIfNeeded();
  ASSERT_FALSE(r);
  // The store passes the downloader's kind of error on and does not recast it as a missing or
  // corrupted model.
  EXPECT_TRUE(r.error().is(InflectError::downloadFailed));
  EXPECT_EQ(store.repoDirectory(), std::nullopt);  // nothing is recorded after a failed download
}
