/*
 * Checks how the model files get into a folder: bundles are asked for one by one through a
 * ModelRepository, while a vocabulary that is still missing afterwards is fetched straight from
 * the hub. Most tests use FakeRepository, which records its calls and hands back the bundles
 * listed in offered, together with the fixture's local hub, temporary folder and captured logs.
 * One test runs the real HubModelRepository against that hub. Further tests cover forced
 * downloads, failures, loading after the download and the validation of the default folder.
 */
#include <gtest/gtest.h>

#include "fake_repository.h"
#include "hub_fixture.h"
#include "speech/asr/asr_models.h"
#include "speech/asr/model_sources.h"
#include "speech/runtime/bundle_writer.h"

namespace sonvexa::asr {
namespace {

namespace fs = std::filesystem;
using models::HubErrorKind;
using models::test::HubTest;
using models::test::ScopedEnv;
using testing::FakeRepository;

// Serves both to lay out folders on disk and to tell FakeRepository what it may hand back.
const std::set<std::string> kV3Bundles{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                                       "JointDecisionv3.mlmodelc"};

// Gathers the paths and the hub setup for the V3 model with the Int8 encoder. Nothing is created
// or served until a test asks for it, so each test decides which pieces are missing.
class ModelDownloadTest : public HubTest {
 protected:
  fs::path v3Folder() { return dir / "parakeet-tdt-0.6b-v3"; }
  std::string vocabularyFile() { return modelFileNames(AsrModelVersion::V3, EncoderPrecision::Int8).vocabulary; }
  // The request path under which the hub sees a vocabulary download; tests count requests to it.
  std::string vocabularyAddress() {
    return "/" + models::remotePath(models::Repo::parakeetV3) + "/resolve/main/" + vocabularyFile();
  }
  void serveVocabulary(std::string bytes) {
    hub.addFile(models::remotePath(models::Repo::parakeetV3), "main", vocabularyFile(), std::move(bytes));
  }
  // Makes empty directories with the right names. That satisfies a check for presence, but such
  // bundles cannot be loaded by the runtime.
  void makeBundles(const fs::path& folder, const std::set<std::string>& names) {
    for (const auto& n : names) fs::create_directories(folder / n);
  }
  // Compares only the start of a message, so a test can leave out a tail that varies.
  bool logged(const std::string& prefix) { return !logs.startingWith(prefix).empty(); }
};

TEST_F(ModelDownloadTest, BundlesThroughTheRepositoryAndTheMissingVocabularyFromTheHub) {
  // With the bundles in place but no vocabulary the folder is incomplete, so the download still
  // goes through the repository for each of the four bundles.
  makeBundles(v3Folder(), kV3Bundles);
  serveVocabulary(std::string(2500, 'v'));
  FakeRepository repo;
  auto r = AsrModels::download(v3Folder(), false, AsrModelVersion::V3, EncoderPrecision::Int8, repo);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, v3Folder());
  ASSERT_EQ(repo.calls.size(), 4u);
  // The order matters, since the calls are compared by index. The preprocessor is the one bundle
  // asked for on the CPU alone.
  const std::vector<std::pair<std::string, ComputeUnits>> want{
      {"Preprocessor.mlmodelc", ComputeUnits::CpuOnly},
      {"Encoder.mlmodelc", ComputeUnits::CpuAndAccelerator},
      {"Decoder.mlmodelc", ComputeUnits::CpuAndAccelerator},
      {"JointDecisionv3.mlmodelc", ComputeUnits::CpuAndAccelerator}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].first);
    EXPECT_EQ(repo.calls[i].names, std::vector<std::string>{want[i].first});
    EXPECT_EQ(repo.calls[i].units, want[i].second);
    // The target path reaches the repository in two parts: its last component as the folder and
    // its parent as the root.
    EXPECT_EQ(repo.calls[i].folder, "parakeet-tdt-0.6b-v3");
    EXPECT_EQ(repo.calls[i].root, dir.path());
    EXPECT_EQ(repo.calls[i].variant, "int8");
  }
  EXPECT_EQ(slurp(v3Folder() / vocabularyFile()), std::string(2500, 'v'));
  EXPECT_EQ(hub.requestsTo(vocabularyAddress()).size(), 1u);
  EXPECT_TRUE(logged("Downloading ASR models to: " + v3Folder().string()));
  EXPECT_TRUE(logged("Vocabulary " + vocabularyFile() + " missing after model download; fetching directly"));
  // The size is logged in whole kilobytes, so 2500 bytes read as 2 KB.
  EXPECT_TRUE(logged("Downloaded vocabulary " + vocabularyFile() + " (2 KB)"));
  EXPECT_TRUE(logged("Successfully downloaded ASR models"));
}

TEST_F(ModelDownloadTest, CompleteFolderNeedsNothing) {
  makeBundles(v3Folder(), kV3Bundles);
  // A vocabulary without entries is enough here, as the folder is accepted without anything being
  // loaded.
  write(v3Folder() / vocabularyFile(), "[]");
  FakeRepository repo;
  auto r = AsrModels::download(v3Folder(), false, AsrModelVersion::V3, EncoderPrecision::Int8, repo);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(repo.calls.empty());
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(logged("ASR models already present at: " + v3Folder().string()));
}

TEST_F(ModelDownloadTest, VocabularyThatArrivedWithTheBundlesIsNotFetched) {
  // Written before the call, this stands in for a vocabulary that the repository brought along.
  // The bundles are absent, so the early return for a complete folder is not taken.
  write(v3Folder() / vocabularyFile(), "[]");
  FakeRepository repo;
  repo.offered = kV3Bundles;
  auto r = AsrModels::download(v3Folder(), false, AsrModelVersion::V3, EncoderPrecision::Int8, repo);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(repo.calls.size(), 4u);
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_FALSE(logged("Vocabulary "));
  // The test itself made no bundles, so this also shows that the fake repository left the offered
  // ones in the folder.
  EXPECT_TRUE(modelsExist(v3Folder(), AsrModelVersion::V3, EncoderPrecision::Int8));
}

TEST_F(ModelDownloadTest, ForceStartsFromAnEmptyFolder) {
  makeBundles(v3Folder(), kV3Bundles);
  write(v3Folder() / vocabularyFile(), "old");
  // Not a model file, so its disappearance shows that the folder is emptied as a whole and not
  // just rid of known names.
  write(v3Folder() / "stale.bin", "x");
  serveVocabulary("new");
  FakeRepository repo;
  repo.offered = kV3Bundles;
  auto r = AsrModels::download(v3Folder(), true, AsrModelVersion::V3, EncoderPrecision::Int8, repo);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(fs::exists(v3Folder() / "stale.bin"));
  EXPECT_EQ(repo.calls.size(), 4u);
  // The old vocabulary was removed with the folder, which is why it counts as missing and is
  // fetched again.
  EXPECT_EQ(slurp(v3Folder() / vocabularyFile()), "new");
}

TEST_F(ModelDownloadTest, ForceHandsBackTheRemovalFailureItself) {
  // Nothing, root included, may unlink the entries of the process file system.
  const fs::path undeletable = "/proc/self/fdinfo";
  FakeRepository repo;
  repo.offered = kV3Bundles;
  auto r = AsrModels::download(undeletable, true, AsrModelVersion::V3, EncoderPrecision::Int8, repo);
  ASSERT_FALSE(r);
  // The domain is that of std::errc, so the file system error arrives as it was and not wrapped in
  // a model or hub error.
  EXPECT_EQ(r.error().domain, typeid(std::errc).name()) << r.error().message;
  // Either code may come back, depending on how the kernel refuses the removal.
  EXPECT_TRUE(r.error().is(std::errc::operation_not_permitted) || r.error().is(std::errc::permission_denied))
      << r.error().message;
  // Rebuilding the text from the code shows that nothing was added to the system's own message.
  EXPECT_EQ(r.error().message, std::make_error_code(static_cast<std::errc>(r.error().code)).message());
  // A folder that could not be cleared ends the call before any bundle is requested.
  EXPECT_TRUE(repo.calls.empty());
}

TEST_F(ModelDownloadTest, FusedVersionFetchesThreeBundles) {
  const fs::path folder = dir / "parakeet-tdt-ctc-110m";
  write(folder / modelFileNames(AsrModelVersion::TdtCtc110m, EncoderPrecision::Int8).vocabulary, "[]");
  FakeRepository repo;
  // This version has no separate encoder bundle. Unlike V3, it asks for its preprocessor with the
  // accelerator as well and passes no encoder variant.
  repo.offered = {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"};
  auto r = AsrModels::download(folder, false, AsrModelVersion::TdtCtc110m, EncoderPrecision::Int8, repo);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(repo.calls.size(), 3u);
  for (const auto& call : repo.calls) {
    EXPECT_EQ(call.units, ComputeUnits::CpuAndAccelerator);
    EXPECT_EQ(call.variant, std::nullopt);
  }
  EXPECT_EQ(repo.calls[0].names, std::vector<std::string>{"Preprocessor.mlmodelc"});
}

// The real path: bundles written by the runtime's test writer, served by the hub on 127.0.0.1,
// fetched and test-loaded by the package's repository with its CPU runtime.
TEST_F(ModelDownloadTest, ThroughTheHubWithTheRuntime) {
  const fs::path written = dir / "written" / "Bundle.mlmodelc";
  runtime::test::BundleWriter w;
  // The bundle adds 1 to four floats. It is not a speech model; it only has to be one that the
  // runtime can load.
  w.describe({{"x", runtime::DType::Fp32, {1, 4}}}, {{"y", runtime::DType::Fp32, {1, 4}}});
  w.write(written,
          "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, 4]> x) {\n"
          "    tensor<fp32, [1, 4]> y = add(x = x, y = fp32(1.0));\n  } -> (y);\n}\n");
  const std::string remote = models::remotePath(models::Repo::parakeetV2);
  // The files of the one written bundle are served under four bundle names. Directories are
  // skipped because the hub is given files, and generic_string keeps forward slashes in the remote
  // path.
  for (const auto& entry : fs::recursive_directory_iterator(written)) {
    if (!entry.is_regular_file()) continue;
    const std::string inside = fs::relative(entry.path(), written).generic_string();
    for (const char* bundle :
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}) {
      hub.addFile(remote, "main", std::string(bundle) + "/" + inside, slurp(entry.path()));
    }
  }
  const std::string vocabulary = modelFileNames(AsrModelVersion::V2, EncoderPrecision::Int8).vocabulary;
  hub.addFile(remote, "main", vocabulary, "[\"a\"]");

  std::vector<double> progress;
  // Collects the reported fractions in order, so that the first and the last can be checked below.
  HubModelRepository repo([&](double f) { progress.push_back(f); });
  const fs::path folder = dir / "models" / "parakeet-tdt-0.6b-v2";
  auto r = AsrModels::download(folder, false, AsrModelVersion::V2, EncoderPrecision::Int8, repo);
  ASSERT_TRUE(r) << r.error().message << " " << r.error().detail;
  EXPECT_TRUE(modelsExist(folder, AsrModelVersion::V2, EncoderPrecision::Int8));
  EXPECT_EQ(slurp(folder / vocabulary), "[\"a\"]");
  // Downloading reports up to 0.5, loading up to 1.
  ASSERT_FALSE(progress.empty());
  EXPECT_LE(progress.front(), 0.5);
  EXPECT_EQ(progress.back(), 1.0);

  // A second call finds everything in place and asks the hub for nothing.
  const std::size_t requests = hub.requests().size();
  ASSERT_TRUE(AsrModels::download(folder, false, AsrModelVersion::V2, EncoderPrecision::Int8, repo));
  EXPECT_EQ(hub.requests().size(), requests);
}

// The cases share one temporary folder, so their order counts: the first leaves the V3 bundles
// behind without a vocabulary, and the second starts from that. The last two use the V2 folder,
// which the earlier ones do not touch.
TEST_F(ModelDownloadTest, Failures) {
  {
    SCOPED_TRACE("vocabulary not on the hub");
    makeBundles(v3Folder(), kV3Bundles);
    FakeRepository repo;
    auto r = AsrModels::download(v3Folder(), false, AsrModelVersion::V3, EncoderPrecision::Int8, repo);
    ASSERT_FALSE(r);
    EXPECT_EQ(models::HubError::from(r.error()).kind, HubErrorKind::DownloadFailed);
    EXPECT_EQ(models::HubError::from(r.error()).statusCode, 404);
    // A failed fetch must not leave a file under the vocabulary's name, or the next call would
    // take the folder as complete.
    EXPECT_FALSE(fs::exists(v3Folder() / vocabularyFile()));
    EXPECT_TRUE(fs::exists(v3Folder() / "Encoder.mlmodelc")) << "what was fetched stays";
  }
  {
    SCOPED_TRACE("hub address not valid");
    // The space in the host name makes the address invalid, so the error is InvalidURL and not a
    // failed download.
    ScopedEnv bad("REGISTRY_URL", "http://bad host");
    FakeRepository repo;
    repo.offered = kV3Bundles;
    auto r = AsrModels::download(v3Folder(), false, AsrModelVersion::V3, EncoderPrecision::Int8, repo);
    ASSERT_FALSE(r);
    EXPECT_EQ(models::HubError::from(r.error()).kind, HubErrorKind::InvalidURL);
  }
  {
    SCOPED_TRACE("repository fails");
    FakeRepository repo;
    repo.failure = asrModelsError(AsrModelsError::DownloadFailed, "offline");
    auto r =
        AsrModels::download(dir / "parakeet-tdt-0.6b-v2", false, AsrModelVersion::V2, EncoderPrecision::Int8, repo);
    ASSERT_FALSE(r);
    // The repository's error comes through with its prefix once, not wrapped a second time.
    EXPECT_EQ(r.error().message, "Failed to download ASR models: offline");
    EXPECT_EQ(repo.calls.size(), 1u);
  }
  {
    SCOPED_TRACE("bundle not handed back");
    FakeRepository repo;
    // The preprocessor is handed back and the encoder is not, so the call stops at the second
    // bundle and does not ask for the decoder or the joint.
    repo.offered = {"Preprocessor.mlmodelc"};
    auto r =
        AsrModels::download(dir / "parakeet-tdt-0.6b-v2", false, AsrModelVersion::V2, EncoderPrecision::Int8, repo);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Failed to load ASR models: Failed to load Encoder.mlmodelc");
    EXPECT_EQ(repo.calls.size(), 2u);
  }
}

TEST_F(ModelDownloadTest, DownloadAndLoad) {
  std::string vocabulary = "[";
  // Builds a JSON array "p0" to "p8191", with a comma before each entry but the first.
  for (int i = 0; i < 8192; ++i) vocabulary += (i ? ",\"p" : "\"p") + std::to_string(i) + "\"";
  serveVocabulary(vocabulary + "]");
  FakeRepository repo;
  repo.offered = kV3Bundles;
  auto set = AsrModels::downloadAndLoad(v3Folder(), std::nullopt, AsrModelVersion::V3, EncoderPrecision::Int8,
                                        std::nullopt, repo);
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ(set->vocabulary.size(), 8192u);
  EXPECT_TRUE(set->encoder && set->preprocessor && set->decoder && set->joint);
  EXPECT_EQ(repo.calls.size(), 8u);  // four to download, four to load
}

TEST_F(ModelDownloadTest, DefaultFolderAndItsValidation) {
  // Moves the default folder into the temporary directory, so the test does not depend on models
  // the user may have installed.
  ScopedEnv data("XDG_DATA_HOME", dir.path().c_str());
  EXPECT_EQ(AsrModels::defaultCacheDirectory(AsrModelVersion::TdtJa), dir / "Sonvexa" / "Models" / "parakeet-ja");
  EXPECT_FALSE(isModelValid(AsrModelVersion::V3, EncoderPrecision::Int8));
  EXPECT_TRUE(logged("Model validation failed: model files not found"));
  // Folders that only look like bundles do not load with the runtime.
  const fs::path folder = AsrModels::defaultCacheDirectory(AsrModelVersion::V3);
  // With the names in place the presence check passes, and the failure now comes from loading,
  // where the preprocessor is the first to be reported.
  makeBundles(folder, kV3Bundles);
  write(folder / vocabularyFile(), "[]");
  EXPECT_FALSE(isModelValid(AsrModelVersion::V3, EncoderPrecision::Int8));
  EXPECT_TRUE(logged("Model validation failed: Preprocessor - "));
}

}  // namespace
}  // namespace sonvexa::asr
