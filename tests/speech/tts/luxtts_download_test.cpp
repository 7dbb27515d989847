// The LuxTTS repository downloads against a fake model hub on 127.0.0.1.
#include <gtest/gtest.h>

#include <fstream>

#include "hub_fixture.h"
#include "luxtts_stage_bundles.h"
#include "speech/tts/luxtts/luxtts_manager.h"

namespace sonvexa::tts {
namespace {

namespace fs = std::filesystem;
using D = LuxTtsResourceDownloader;

// publish() files the repository under this name, and the downloader has to ask the hub for the
// same one, or its lookups fail as they do with nothing published.
const std::string kRepo = "Morvane/luxtts-coreml";

class LuxTtsDownload : public models::test::HubTest {
 protected:
  // Publishes both variants of a repository written locally.
  void publish() {
    // The published copy sits beside the Models folder, so the cache starts empty.
    // writeLuxRepository is given one variant, so the two ane stages are added by hand.
    const fs::path local = dir / "published";
    testing::writeLuxRepository(local, "gpu", {{"a", 1}, {"b", 2}});
    testing::writeLuxTextEncoder(local / "ane" / "TextEncoder.mlmodelc");
    testing::writeLuxDecoder(local / "ane" / "FmDecoder.mlmodelc");
    for (const auto& e : fs::recursive_directory_iterator(local)) {
      if (!e.is_regular_file()) continue;
      // The hub knows a file by its path relative to the repository root, with forward slashes,
      // which keeps the files of a bundle under their folder.
      hub.addFile(kRepo, "main", fs::relative(e.path(), local).generic_string(), slurp(e.path()));
    }
  }
  fs::path base() { return dir / "Models"; }
};

TEST_F(LuxTtsDownload, RepositoryFolderDefaultsToTheSynthesisCache) {
  EXPECT_EQ(*D::repositoryFolder(base()), base() / "luxtts");
  // With no base folder the path is built from HOME, so HOME points into the test's own folder and
  // the user's cache stays out of it.
  models::test::ScopedEnv home("HOME", dir.path().c_str());
  EXPECT_EQ(*D::repositoryFolder(std::nullopt), dir / ".cache/sonvexa/Models/luxtts");
}

TEST_F(LuxTtsDownload, VariantIsFetchedOnceAndSpeaks) {
  publish();
  auto folder = D::ensureModels(base(), "ane");
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(*folder, base() / "luxtts");
  EXPECT_TRUE(fs::exists(*folder / "ane/FmDecoder.mlmodelc/model.mil"));
  EXPECT_TRUE(fs::exists(*folder / "vocoder/Vocoder555.mlmodelc/model.mil"));
  EXPECT_FALSE(fs::exists(*folder / "gpu"));  // only the chosen variant
  // Request counts tell a download from a cache hit: the second ensureModels must leave this
  // number unchanged.
  const size_t fetched = hub.fileRequests();
  EXPECT_GT(fetched, 0u);

  ASSERT_TRUE(D::ensureModels(base(), "ane"));
  EXPECT_EQ(hub.fileRequests(), fetched);  // a complete cache costs no download

  auto m = LuxTtsManager::downloadAndCreate(base(), "ane");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_TRUE((*m)->isAvailable());
  EXPECT_EQ((*m)->variant(), "ane");
}

TEST_F(LuxTtsDownload, MissingConfigurationTriggersADownload) {
  publish();
  ASSERT_TRUE(D::ensureModels(base(), "gpu"));
  const size_t fetched = hub.fileRequests();
  // One absent file makes the cache incomplete even though the model bundles are still there.
  fs::remove(base() / "luxtts/config.json");
  ASSERT_TRUE(D::ensureModels(base(), "gpu"));
  EXPECT_GT(hub.fileRequests(), fetched);
  EXPECT_TRUE(fs::exists(base() / "luxtts/config.json"));
}

TEST_F(LuxTtsDownload, DamagedOrUnrecordedFilesAreFetchedAgain) {
  publish();
  ASSERT_TRUE(D::ensureModels(base(), "gpu"));
  const fs::path program = base() / "luxtts/vocoder/Vocoder282.mlmodelc/model.mil";
  const std::string whole = slurp(program);
  // A truncated bundle file is present by name but not at its size: it is fetched again.
  std::filesystem::resize_file(program, whole.size() / 2);
  // The count shows that the hub was asked again; the comparison of contents below shows that the
  // half file was really replaced.
  const size_t before = hub.fileRequests();
  ASSERT_TRUE(D::ensureModels(base(), "gpu"));
  EXPECT_GT(hub.fileRequests(), before);
  EXPECT_EQ(slurp(program), whole);
  LuxTtsManager m(base(), "gpu");
  ASSERT_TRUE(m.initialize());

  // Files that merely exist, without the record of a complete download, are checked against
  // the hub's listing rather than trusted.
  dorvu::test::TempDir other;
  // This folder is written directly, so no download has left its record there.
  testing::writeLuxRepository(other / "luxtts", "gpu", {{"a", 1}, {"b", 2}});
  // The table keeps its name but loses the symbols a and b, so it differs from the published one
  // and must be replaced.
  std::ofstream(other / "luxtts/tokens.txt", std::ios::trunc) << "_\t0\n";
  const size_t listed = hub.requests().size();
  ASSERT_TRUE(D::ensureModels(other.path(), "gpu"));
  EXPECT_GT(hub.requests().size(), listed);
  EXPECT_EQ(slurp(other / "luxtts/tokens.txt"), slurp(dir / "published/tokens.txt"));
}

TEST_F(LuxTtsDownload, HubFailureIsADownloadError) {
  // The manager's downloadAndCreate below must pass on the same error kind instead of wrapping it
  // in another.
  auto folder = D::ensureModels(base(), "gpu");  // nothing published
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().is(LuxTtsError::downloadFailed));
  EXPECT_TRUE(folder.error().message.starts_with("LuxTTS model download failed: ")) << folder.error().message;
  auto m = LuxTtsManager::downloadAndCreate(base(), "gpu");
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().is(LuxTtsError::downloadFailed));
}

}  // namespace
}  // namespace sonvexa::tts
