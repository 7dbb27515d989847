// The NeuTTS-2E model set against a fake model hub on 127.0.0.1: what is fetched, what counts
// as present, and how a missing speaker sample fails.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <fstream>

#include "fake_hub.h"
#include "neutts_stages.h"
#include "speech/models/internal/registry_state.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_names.h"
#include "speech/tts/common/tts_repository.h"
#include "speech/tts/neutts/neutts_constants.h"
#include "speech/tts/neutts/neutts_models.h"
#include "support/temp_dir.h"

using namespace sonvexa;
using namespace sonvexa::tts;
using namespace neutts_test;

namespace {

// Reads in binary so that comparisons are byte for byte; a file that can't be opened gives an
// empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Serves a generated engine folder from a local hub and loads it into an empty cache folder. The
// environment and the hub's offline switch outlive a test, so the constructor sets them and the
// destructor puts them back.
class NeuTtsDownloadTest : public ::testing::Test {
 protected:
  NeuTtsDownloadTest() {
    // A variable that was not set gets no entry, which tells the destructor to unset it rather
    // than set it to an empty value.
    for (const char* name : {"REGISTRY_URL", "HOME"})
      if (const char* old = std::getenv(name)) m_old[name] = old;
    ::setenv("REGISTRY_URL", hub.baseURL().c_str(), 1);
    // The reset follows the change of REGISTRY_URL, here and in the destructor, so that registry
    // state from the previous address is not carried over.
    models::internal::resetRegistryForTesting();
    models::ModelHub::setOfflineMode(false);
    StageOptions o;
    o.preferEnd = true;
    writeEngineFolder(source.path(), o);
    for (const auto& entry : fs::recursive_directory_iterator(source.path())) {
      if (!entry.is_regular_file()) continue;
      // The hub is given paths relative to the source folder with forward slashes, as they appear
      // in request targets.
      hub.addFile(remote, "main", fs::relative(entry.path(), source.path()).generic_string(), slurp(entry.path()));
    }
  }
  ~NeuTtsDownloadTest() override {
    for (const char* name : {"REGISTRY_URL", "HOME"}) {
      if (m_old.count(name)) ::setenv(name, m_old[name].c_str(), 1);
      else ::unsetenv(name);
    }
    models::internal::resetRegistryForTesting();
    models::ModelHub::setOfflineMode(false);
  }

  // Lists the repository paths of file downloads in request order. Listing requests lack
  // "/resolve/main/" (14 characters) and drop out.
  std::vector<std::string> fileRequests() const {
    std::vector<std::string> files;
    for (const auto& r : hub.requests()) {
      const auto at = r.target.find("/resolve/main/");
      if (at != std::string::npos) files.push_back(r.target.substr(at + 14));
    }
    return files;
  }
  fs::path folder() const { return dir.path() / "neutts-2e"; }

  const std::string remote = models::remotePath(models::Repo::neuTts);
  models::test::FakeHub hub;
  // What the hub serves lies in source; dir is the cache the loader fills. Damaging files in dir
  // therefore leaves the originals intact for comparison.
  dorvu::test::TempDir source;
  dorvu::test::TempDir dir;

 private:
  std::map<std::string, std::string> m_old;
};

TEST_F(NeuTtsDownloadTest, AnEmptyCacheIsFilledAndThenUsedWithoutTheNetwork) {
  auto set = NeuTtsModels::load(dir.path());
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ(set->repoDir, folder());
  for (const char* speaker : {"emily", "paul", "sophie", "steven"})
    EXPECT_EQ(slurp(folder() / "samples" / (std::string(speaker) + ".json")),
              slurp(source.path() / "samples" / (std::string(speaker) + ".json")));
  EXPECT_EQ(set->tokenizer->lookup("<|speech_0|>"), kSpeech0);

  // Two things show that the second load is local: it succeeds with the hub switched offline, and
  // the request count does not move.
  const size_t before = hub.requests().size();
  models::ModelHub::setOfflineMode(true);
  auto again = NeuTtsModels::load(dir.path());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(hub.requests().size(), before);
}

TEST_F(NeuTtsDownloadTest, OneMissingSampleIsFetchedAlone) {
  ASSERT_TRUE(NeuTtsModels::load(dir.path()));
  fs::remove(folder() / "samples" / "sophie.json");
  // The hub's record keeps growing across loads, so both counts are taken after the first load to
  // single out what the second one asks for.
  const size_t before = fileRequests().size();
  const size_t requestsBefore = hub.requests().size();
  auto set = NeuTtsModels::load(dir.path());
  ASSERT_TRUE(set) << set.error().message;
  const auto files = fileRequests();
  ASSERT_EQ(files.size(), before + 1);
  EXPECT_EQ(files.back(), "samples/sophie.json");
  // The repository download still ran (its listing), though it had nothing to fetch.
  const auto all = hub.requests();
  // The search starts behind the first load's requests, whose own listing would otherwise satisfy
  // it.
  EXPECT_TRUE(std::any_of(all.begin() + static_cast<std::ptrdiff_t>(requestsBefore), all.end(),
                          [](const auto& r) { return r.target.find("/api/models/") != std::string::npos; }));
  EXPECT_TRUE(fs::exists(folder() / "samples" / "sophie.json"));
}

TEST_F(NeuTtsDownloadTest, OfflineAMissingSampleFailsWithoutARequest) {
  ASSERT_TRUE(NeuTtsModels::load(dir.path()));
  fs::remove(folder() / "samples" / "steven.json");
  // Counted after the filling load, so equality at the end means that the refusal came before
  // anything was sent.
  const size_t before = hub.requests().size();
  models::ModelHub::setOfflineMode(true);
  auto set = NeuTtsModels::load(dir.path());
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().is(models::HubErrorKind::NetworkDisabled));  // the hub's own error, unwrapped
  EXPECT_EQ(hub.requests().size(), before);
}

TEST_F(NeuTtsDownloadTest, ADamagedFileIsFetchedAgainInsteadOfTrusted) {
  ASSERT_TRUE(NeuTtsModels::load(dir.path()));
  // Same names, wrong sizes: a cut tokenizer and a cut speaker sample.
  fs::resize_file(folder() / "tokenizer.json", 10);
  fs::resize_file(folder() / "samples" / "paul.json", 3);
  // The hub is still online for this load, so files with the wrong size can be replaced and must
  // match the source again.
  auto set = NeuTtsModels::load(dir.path());
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ(slurp(folder() / "tokenizer.json"), slurp(source.path() / "tokenizer.json"));
  EXPECT_EQ(slurp(folder() / "samples" / "paul.json"), slurp(source.path() / "samples" / "paul.json"));
}

TEST_F(NeuTtsDownloadTest, ASampleAnswered404FailsAndKeepsTheOnesBeforeIt) {
  // The scripted 404 is used up by one request, which is why the retry at the end succeeds without
  // clearing it.
  hub.script("/" + remote + "/resolve/main/samples/paul.json", {models::test::HubAction::answer(404, "gone")});
  auto set = NeuTtsModels::load(dir.path());
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().is(models::HubErrorKind::AssetResponse));
  EXPECT_EQ(set.error().message, "Unexpected response (status 404) while downloading neutts samples/paul.json");
  // Samples are fetched one after the other and the first failure stops the rest: emily is kept,
  // paul leaves no file behind and sophie was not reached.
  EXPECT_TRUE(fs::exists(folder() / "samples" / "emily.json"));
  EXPECT_FALSE(fs::exists(folder() / "samples" / "paul.json"));
  EXPECT_FALSE(fs::exists(folder() / "samples" / "sophie.json"));
  // The next attempt picks up where this one stopped.
  auto retry = NeuTtsModels::load(dir.path());
  ASSERT_TRUE(retry) << retry.error().message;
}

TEST_F(NeuTtsDownloadTest, ADamagedBundleInAWholeLookingFolderSurfacesAsALoadingError) {
  ASSERT_TRUE(NeuTtsModels::load(dir.path()));
  // Same size, wrong content: presence holds, loading fails and names the model.
  const fs::path program = folder() / std::string(models::ModelNames::NeuTts::codecFile) / "model.mil";
  // The size has to be read before the stream below opens, because opening truncates the file to
  // zero.
  const auto size = fs::file_size(program);
  std::ofstream(program, std::ios::binary) << std::string(size, '#');
  // Offline, the loader can't replace the file, so the error must come from loading what is on
  // disk.
  models::ModelHub::setOfflineMode(true);
  auto set = NeuTtsModels::load(dir.path());
  ASSERT_FALSE(set);
  // The error is the engine's own kind, not a hub error, since the folder passed as present.
  EXPECT_TRUE(set.error().is(NeuTtsError::ModelLoadFailed));
  EXPECT_NE(set.error().message.find("NeuCodec-Decoder-fp16.mlmodelc"), std::string::npos) << set.error().message;
}

TEST_F(NeuTtsDownloadTest, TheDefaultBaseFolderIsCreatedBelowHome) {
  ::setenv("HOME", dir.path().c_str(), 1);
  // HOME now points into the temporary folder, so the real home is left alone; the fixture
  // restores the variable.
  auto base = NeuTtsModels::defaultBaseDirectory();
  ASSERT_TRUE(base) << base.error().message;
  EXPECT_EQ(*base, dir.path() / ".cache" / "sonvexa" / "Models");
  EXPECT_TRUE(fs::is_directory(*base));
  // Without an argument, load uses this same default folder and fills it from the hub.
  auto set = NeuTtsModels::load();
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ(set->repoDir, *base / "neutts-2e");
}

}  // namespace
