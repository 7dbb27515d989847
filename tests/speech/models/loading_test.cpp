/*
 * Runs ModelHub's download-and-load path against a fake hub and a temporary cache folder. Missing
 * files are fetched and the loader is called; if it fails for a reason that may lie in the files,
 * the cache is deleted, fetched again and the loader called once more, and a second failure is
 * diagnosed by comparing file sizes and then returned. Tests follow this through the number of
 * loader calls, the requests for the weight file and the captured log. Several fill the cache with
 * a successful load first, so that the failure they study starts from complete files.
 */
#include <gtest/gtest.h>

#include "hub_fixture.h"

namespace sonvexa::models {
namespace {

namespace fs = std::filesystem;
using test::FakeHub;
using test::HubAction;

const std::string kRepo = "Morvane/silero-vad-coreml";
const std::string kModel = "silero-vad-unified-256ms-v6.2.1.mlmodelc";

class LoadingTest : public test::HubTest {
 protected:
  // Puts two models on the hub. kModel, with its two files, is the only one the vad repository
  // requires; Extra.mlmodelc is there for the tests that ask loadModels for a further model by
  // name.
  LoadingTest() {
    hub.addFile(kRepo, "main", kModel + "/coremldata.bin", "description");
    hub.addFile(kRepo, "main", kModel + "/weights/weight.bin", FakeHub::generated(0, 7000));
    hub.addFile(kRepo, "main", "Extra.mlmodelc/coremldata.bin", "extra");
  }
  // The cache folder is named after the model family, not after the owner and name of the
  // repository on the hub.
  fs::path folder() { return dir / "silero-vad"; }
  fs::path weight() { return folder() / kModel / "weights" / "weight.bin"; }
  // Counts how often the weight file was fetched, which shows how often the cache was filled: 1
  // after the first download, 2 after a rebuild.
  size_t weightRequests() {
    return hub.requestsTo("/" + kRepo + "/resolve/main/" + kModel + "/weights/weight.bin").size();
  }

  // A loader that fails with the queued errors, then reads the weight file.
  Result<std::string> load(std::vector<HubError>& failures) {
    // Counted before the queued failure is looked at, so failed attempts are included.
    ++loads;
    if (!failures.empty()) {
      HubError e = failures.front();
      failures.erase(failures.begin());
      return fail(e);
    }
    return slurp(weight());
  }
  // The queue is taken by value and the loader works on that copy, so each call starts with
  // exactly the errors it was given. An empty queue means that the first load succeeds.
  Result<std::string> recover(std::vector<HubError> failures, ProgressHandler progress = {}) {
    return ModelHub::loadWithRecovery<std::string>(Repo::vad, dir.path(), ModelNames::requiredModels(Repo::vad),
                                                   std::nullopt, {}, progress, [&]() { return load(failures); });
  }
  // Adds up over all calls of recover within one test; a test that checks single calls has to set
  // it back to 0.
  int loads = 0;
};

TEST_F(LoadingTest, MissingFiles_AreDownloadedThenLoaded) {
  std::vector<DownloadProgress> progress;
  auto r = recover({}, [&](const DownloadProgress& p) { progress.push_back(p); });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, FakeHub::generated(0, 7000));
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(progress.front().phase, DownloadPhase::listing());
  // Downloading fills only the first half of the progress. The second half is left to compilation,
  // which loadWithRecovery itself does not report.
  EXPECT_EQ(progress.back().fractionCompleted, 0.5);
  EXPECT_EQ(
      logs.startingWith("Models missing or incomplete in cache at " + folder().string() + ": [\"" + kModel + "\"]")
          .size(),
      1u);
  // The count is taken before the second call, so the comparison proves that a complete cache is
  // used without even a listing request.
  const size_t requests = hub.requests().size();
  ASSERT_TRUE(recover({}));
  EXPECT_EQ(hub.requests().size(), requests) << "a complete cache needs no network";
  EXPECT_EQ(logs.startingWith("Found silero-vad locally, no download needed").size(), 1u);
}

TEST_F(LoadingTest, FailureAboutTheFiles_RebuildsTheCacheOnce) {
  auto r = recover({HubError::modelLoadFailed("corrupt weights")});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(loads, 2);
  // The cache starts out empty, so one request belongs to the first download and the second to the
  // fetch after the deletion.
  EXPECT_EQ(weightRequests(), 2u);
  EXPECT_EQ(logs.startingWith("First load failed: corrupt weights").size(), 1u);
  EXPECT_EQ(logs.startingWith("Deleting cache and re-downloading…").size(), 1u);
  EXPECT_EQ(logs.startingWith("Successfully deleted corrupted cache at").size(), 1u);
}

// An error from an enum the hub code knows nothing about might still be caused by damaged files,
// so it triggers the rebuild too. If the retry fails as well, the caller gets that error with its
// own type and detail, not one wrapped in a HubError.
TEST_F(LoadingTest, AnotherComponentsError_RebuildsTheCacheAndComesBackUnchanged) {
  enum class BundleError { Damaged };
  int calls = 0;
  auto r = ModelHub::loadWithRecovery<int>(Repo::vad, dir.path(), ModelNames::requiredModels(Repo::vad), std::nullopt,
                                           {}, {}, [&]() -> Result<int> {
                                             ++calls;
                                             return fail(BundleError::Damaged, "damaged bundle", "weights");
                                           });
  ASSERT_FALSE(r);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(r.error().is(BundleError::Damaged));
  EXPECT_EQ(r.error().detail, "weights");
  EXPECT_EQ(weightRequests(), 2u);
}

// Deleting the cache would not help in these cases and would cost a full download, so the loader
// is called once, the files stay and the error is returned. The log line differs by reason, which
// is what each case checks.
TEST_F(LoadingTest, FailuresNotAboutTheFiles_KeepTheCache) {
  struct Case {
    const char* name;
    HubError error;
    const char* logPrefix;
  };
  const Case cases[] = {
      {"out of memory", HubError::resourceExhausted("out of memory"),
       "Load failed for a reason unrelated to the model files; preserving model cache."},
      {"cancelled", HubError::cancelled(), "Load cancelled; preserving model cache."},
      {"connection lost", HubError::transportFailure(TransportFailure::NetworkConnectionLost, "lost"),
       "Load failed with transient network error; preserving model cache for resume."},
  };
  // Fills the cache. This is the single weight request that the check after the loop allows for
  // all three cases together.
  ASSERT_TRUE(recover({}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case, so that the count of 1 below refers to this case's line
    // alone.
    test::LogCapture captured;
    loads = 0;
    auto r = recover({c.error});
    ASSERT_FALSE(r);
    EXPECT_EQ(test::hubError(r.error()).kind, c.error.kind);
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(fs::exists(weight()));
    EXPECT_EQ(captured.startingWith(c.logPrefix).size(), 1u);
  }
  EXPECT_EQ(weightRequests(), 1u);
}

// An allocation failure may leave the loader as an exception instead of a Result. It has to be
// caught and turned into ResourceExhausted, or it would escape to the caller; the cache is then
// kept as for any other lack of resources.
TEST_F(LoadingTest, ThrownOutOfMemory_IsAFailureNotAboutTheFiles) {
  ASSERT_TRUE(recover({}));
  auto r = ModelHub::loadWithRecovery<int>(Repo::vad, dir.path(), ModelNames::requiredModels(Repo::vad), std::nullopt,
                                           {}, {}, []() -> Result<int> { throw std::bad_alloc(); });
  ASSERT_FALSE(r);
  EXPECT_EQ(test::hubError(r.error()).kind, HubErrorKind::ResourceExhausted);
  EXPECT_TRUE(fs::exists(weight()));
}

// The check for missing files comes before the loader, so offline the call ends with the names of
// the missing models and the loader never sees a half-filled folder.
TEST_F(LoadingTest, OfflineWithMissingFiles_FailsWithoutNetworkOrLoad) {
  ModelHub::setOfflineMode(true);
  auto r = recover({});
  ASSERT_FALSE(r);
  EXPECT_EQ(test::hubError(r.error()).kind, HubErrorKind::ModelMissing);
  EXPECT_EQ(test::hubError(r.error()).path, "silero-vad");
  EXPECT_EQ(test::hubError(r.error()).missing, std::vector<std::string>{kModel});
  EXPECT_EQ(loads, 0);
  EXPECT_TRUE(hub.requests().empty());
}

// The same error that causes a rebuild online must not delete anything offline, since the files
// could not be fetched again.
TEST_F(LoadingTest, OfflineLoadFailure_KeepsTheCache) {
  ASSERT_TRUE(recover({}));
  ModelHub::setOfflineMode(true);
  auto r = recover({HubError::modelLoadFailed("bad")});
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::exists(weight()));
  EXPECT_EQ(logs.startingWith("Offline mode: load failed and re-download blocked. bad").size(), 1u);
}

TEST_F(LoadingTest, SecondFailure_IsDiagnosedAndPassedOn) {
  struct Case {
    const char* name;
    bool truncate;
    std::string verdict;
  };
  // The first case checks both files of the required model, coremldata.bin and weight.bin, and
  // finds nothing short. The second names the file with its size on disk and its published size.
  const Case cases[] = {
      {"intact", false,
       "Load still failing but all 2 required silero-vad files match their published HuggingFace sizes"},
      {"truncated", true,
       "Load still failing and 1 silero-vad file(s) are smaller than their published HuggingFace size — the cache "
       "is truncated; clear it (ModelHub.clearCache) and re-download: " +
           kModel + "/weights/weight.bin (10/7000 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture captured;
    int calls = 0;
    auto r = ModelHub::loadWithRecovery<int>(Repo::vad, dir.path(), ModelNames::requiredModels(Repo::vad), std::nullopt,
                                             {}, {}, [&]() -> Result<int> {
                                               // The file is cut during the second load. Cutting it
                                               // earlier would have no effect, because the rebuild
                                               // after the first failure replaces it with a
                                               // complete copy.
                                               if (++calls == 2 && c.truncate) fs::resize_file(weight(), 10);
                                               return fail(HubError::modelLoadFailed("load " + std::to_string(calls)));
                                             });
    ASSERT_FALSE(r);
    // The error of the second attempt is returned; the first one appears only in the log.
    EXPECT_EQ(test::hubError(r.error()).message, "load 2");
    EXPECT_EQ(calls, 2);
    auto verdicts = captured.startingWith("Load still failing");
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0].message.substr(0, c.verdict.size()), c.verdict);
    EXPECT_EQ(verdicts[0].level, AppLogger::Level::Error);
  }
}

// The first failure causes the rebuild, then the user cancels the retry. That says nothing about
// the files, so no size check is logged and the cancellation is passed on.
TEST_F(LoadingTest, SecondFailureByCancellation_IsNotDiagnosed) {
  auto r = recover({HubError::modelLoadFailed("first"), HubError::cancelled()});
  ASSERT_FALSE(r);
  EXPECT_TRUE(RetryPolicy::isCancellation(r.error()));
  EXPECT_TRUE(logs.startingWith("Load still failing").empty());
}

TEST_F(LoadingTest, EmptyRequiredSet_LoadsWithoutDownloadEvenWhenStale) {
  // A marker with another commit would normally make the cache look outdated. With nothing
  // required there is nothing to refresh, so the loader runs at once and the hub is never asked.
  write(folder() / ".sonvexa-revision", "some-old-commit");
  int calls = 0;
  auto r = ModelHub::loadWithRecovery<int>(Repo::vad, dir.path(), {}, std::nullopt, {}, {},
                                           [&]() -> Result<int> { return ++calls; });
  ASSERT_TRUE(r);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(LoadingTest, LoadModels_ReportsCompilationAsTheSecondHalf) {
  ModelConfiguration seen;
  auto loader = [&](const fs::path& folder, const ModelConfiguration& o) -> Result<std::string> {
    seen = o;
    return slurp(folder / "coremldata.bin");
  };
  const std::vector<std::string> names{kModel, "Extra.mlmodelc"};
  const ComputeUnits options = ComputeUnits::CpuOnly;
  // This first call only fills the cache, which makes the progress of the second one predictable:
  // nothing is left to download.
  ASSERT_TRUE(ModelHub::loadModels<std::string>(Repo::vad, names, dir.path(), options, loader));
  std::vector<DownloadProgress> progress;
  auto r = ModelHub::loadModels<std::string>(Repo::vad, names, dir.path(), options, loader, std::nullopt, {},
                                             [&](const DownloadProgress& p) { progress.push_back(p); });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->at(kModel), "description");
  EXPECT_EQ(r->at("Extra.mlmodelc"), "extra");
  EXPECT_EQ(seen.computeUnits, ComputeUnits::CpuOnly);
  EXPECT_TRUE(seen.allowLowPrecisionAccumulationOnGpu);
  // With two models each compilation is worth half of the second half: 0.5 + 0.5 * 0/2 = 0.5
  // before the first, 0.5 + 0.5 * 1/2 = 0.75 before the second, and 1.0 with an empty name when
  // all are done.
  EXPECT_EQ(progress, (std::vector<DownloadProgress>{{0.5, DownloadPhase::downloading(0, 0)},
                                                     {0.5, DownloadPhase::compiling(kModel)},
                                                     {0.75, DownloadPhase::compiling("Extra.mlmodelc")},
                                                     {1.0, DownloadPhase::compiling("")}}));
  // Two lines because both calls compile the model; the first one ran without a progress handler.
  EXPECT_EQ(logs.startingWith("Compiled model Extra.mlmodelc in ").size(), 2u);
}

TEST_F(LoadingTest, LoadModels_BrokenCompiledFolderIsRebuiltAtLoadTime) {
  auto loader = [&](const fs::path& folder, const ModelConfiguration&) -> Result<std::string> {
    return slurp(folder / "coremldata.bin");
  };
  ASSERT_TRUE(ModelHub::loadModels<std::string>(Repo::vad, {kModel}, dir.path(), ComputeUnits::All, loader));
  // The model folder and its weights stay, so the cache still passes the check before loading.
  // Only the look into the folder at load time finds the gap, which is why the log speaks of a
  // failed load and the weights are fetched a second time.
  fs::remove(folder() / kModel / "coremldata.bin");
  auto r = ModelHub::loadModels<std::string>(Repo::vad, {kModel}, dir.path(), ComputeUnits::All, loader);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->at(kModel), "description");
  EXPECT_EQ(logs.startingWith("First load failed: Missing coremldata.bin in model: " + kModel).size(), 1u);
  EXPECT_EQ(weightRequests(), 2u);
}

// The list of names decides what is loaded, not whether the repository's required files are
// present. The result is an empty map, yet the weight file is on disk.
TEST_F(LoadingTest, LoadModels_EmptyListStillFetchesTheRequiredFiles) {
  auto r = ModelHub::loadModels<int>(Repo::vad, {}, dir.path(), ComputeUnits::All,
                                     [](const fs::path&, const ModelConfiguration&) -> Result<int> { return 1; });
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(fs::exists(weight()));
}

// The diagnosis returns nothing and must never add a failure of its own. Offline it stays silent
// and sends no request; if the hub refuses the listing, it leaves one line that gives the reason.
TEST_F(LoadingTest, Diagnosis_IsQuietOfflineAndWarnsWhenTheHubIsAway) {
  ModelHub::setOfflineMode(true);
  ModelHub::diagnoseLoadFailure(Repo::vad, dir.path(), ModelNames::requiredModels(Repo::vad));
  EXPECT_TRUE(logs.lines().empty());
  ModelHub::setOfflineMode(false);
  hub.script("/api/models/" + kRepo + "/tree/main", {HubAction::answer(503, "")});
  ModelHub::diagnoseLoadFailure(Repo::vad, dir.path(), ModelNames::requiredModels(Repo::vad));
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 can only match at the start, so this tests for a prefix.
  EXPECT_EQ(lines[0].message.rfind("Load-failure size diagnosis unavailable: Hugging Face rate limit", 0), 0u);
}

TEST(DiagnosisTest, UndersizedFilesAndRequiredPaths) {
  dorvu::test::TempDir dir;
  std::filesystem::create_directories(dir / "A.mlmodelc");
  std::ofstream(dir / "A.mlmodelc" / "w.bin") << std::string(5, 'x');
  std::ofstream(dir / "big.bin") << std::string(50, 'x');
  // Sizes are what the hub published, and the prefix S is removed before looking on disk. w.bin
  // has 5 of 10 bytes and the missing file counts as 0 of 3, so both are reported. big.bin is
  // larger than published, unknown.bin has no size to compare, and zero.bin lacks no bytes
  // although it does not exist.
  const std::vector<RemoteFile> files{
      {"S/A.mlmodelc/w.bin", 10}, {"S/missing.json", 3}, {"S/big.bin", 20}, {"S/unknown.bin", -1}, {"S/zero.bin", 0}};
  EXPECT_EQ(ModelHub::undersizedFiles(files, dir.path(), "S"),
            (std::vector<std::string>{"A.mlmodelc/w.bin (5/10 bytes)", "missing.json (0/3 bytes)"}));
  const std::vector<std::string> entries{"S/A.mlmodelc", "S/vocab.json"};
  struct Case {
    const char* path;
    bool dir;
    bool expected;
  };
  // A path matches if it is an entry, lies below one, or is a folder on the way to one, like S,
  // without which the walk could not descend. Whole segments are compared, so A.mlmodelcX does not
  // match.
  for (const Case& c : {Case{"S/A.mlmodelc/w.bin", false, true},
                        {"S/A.mlmodelc", true, true},
                        {"S", true, true},
                        {"S/vocab.json", false, true},
                        {"S/config.json", false, false},
                        {"S/A.mlmodelcX", false, false},
                        {"T", true, false}}) {
    EXPECT_EQ(ModelHub::matchesRequiredPath(c.path, c.dir, entries), c.expected) << c.path;
  }
  // An empty list matches nothing, the opposite of shouldListEntry, where an empty list lets
  // everything through.
  EXPECT_FALSE(ModelHub::matchesRequiredPath("anything", true, {}));
}

}  // namespace
}  // namespace sonvexa::models
