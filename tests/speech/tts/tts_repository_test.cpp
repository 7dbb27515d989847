// The synthesis engines' shared repository check against a fake model hub on 127.0.0.1.
#include <gtest/gtest.h>

#include <fstream>

#include "hub_registry.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_names.h"
#include "speech/tts/common/tts_repository.h"
#include "support/temp_dir.h"

using namespace sonvexa;
using namespace sonvexa::tts;
namespace fs = std::filesystem;

namespace {

// Reads bytes unchanged. A file that can't be opened gives an empty string, so comparing it with
// expected content fails.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test a fresh hub, folder and set of required names. The constructor fills the hub,
// and a test then calls `ensure()` as often as it needs, changing the folder or `required` in
// between.
class TtsRepositoryTest : public ::testing::Test {
 protected:
  TtsRepositoryTest() {
    for (const auto& bundle : models::ModelNames::NeuTts::requiredModels()) {
      hub.addFile(remote, "main", bundle + "/coremldata.bin", std::string(64, 'm') + bundle);
      // The 4096 bytes are the size that the truncation test expects to get back.
      hub.addFile(remote, "main", bundle + "/weights/weight.bin", std::string(4096, 'w'));
    }
    hub.addFile(remote, "main", "tokenizer.json", R"({"model":{}})");
    // Not among the required names; only the single-file test fetches it.
    hub.addFile(remote, "main", "samples/jo.txt", "hello");
  }
  // Reads `required` at each call, so names a test inserts later take effect.
  Result<fs::path> ensure() { return TtsRepository::ensure(models::Repo::neuTts, dir.path(), required); }
  const std::string remote = models::remotePath(models::Repo::neuTts);
  std::set<std::string> required = [] {
    auto names = models::ModelNames::NeuTts::requiredModels();
    names.insert("tokenizer.json");
    return names;
  }();
  models::test::FakeHub hub;
  // Must stay declared after `hub`, which it is built from; members are destroyed in reverse
  // order, so it also goes first.
  models::test::FakeHubRegistry registry{hub};
  dorvu::test::TempDir dir;

 private:
};

}  // namespace

TEST_F(TtsRepositoryTest, AWholeFolderIsUsedWithoutTheNetwork) {
  auto folder = ensure();
  ASSERT_TRUE(folder) << folder.error().message << " " << folder.error().detail;
  EXPECT_EQ(*folder, dir.path() / models::folderName(models::Repo::neuTts));
  EXPECT_EQ(slurp(*folder / "tokenizer.json"), R"({"model":{}})");
  EXPECT_TRUE(TtsRepository::isComplete(*folder, required));

  // Counted after the first download, so any request made by the second call would change the
  // total.
  const size_t before = hub.requests().size();
  models::ModelHub::setOfflineMode(true);
  auto again = ensure();
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(hub.requests().size(), before);
}

TEST_F(TtsRepositoryTest, PresenceMeansTheRecordedSize) {
  auto folder = ensure();
  ASSERT_TRUE(folder);
  const fs::path weight = *folder / models::ModelNames::NeuTts::codecFile / "weights" / "weight.bin";
  // Cuts the file from 4096 to 100 bytes. It still exists under its name, so a check for existence
  // alone would pass.
  fs::resize_file(weight, 100);
  EXPECT_FALSE(TtsRepository::isComplete(*folder, required));

  const size_t before = hub.fileRequests();
  auto again = ensure();
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(fs::file_size(weight), 4096u);
  // A higher count of file requests shows that the restored size came from a new download.
  EXPECT_GT(hub.fileRequests(), before);

  // Offline, a damaged folder is refused instead of handed to the loader.
  fs::resize_file(weight, 10);
  models::ModelHub::setOfflineMode(true);
  EXPECT_FALSE(ensure());
}

TEST_F(TtsRepositoryTest, NamesWithoutAManifestAreNotTrusted) {
  const fs::path folder = dir.path() / models::folderName(models::Repo::neuTts);
  // Every required name exists, even `tokenizer.json`, but as an empty directory and with no
  // manifest to record sizes.
  for (const auto& name : required) fs::create_directories(folder / name);
  EXPECT_FALSE(TtsRepository::isComplete(folder, required));
  auto fetched = ensure();
  ASSERT_TRUE(fetched) << fetched.error().message;
  EXPECT_TRUE(fs::exists(folder / models::ModelNames::NeuTts::prefillFile / "coremldata.bin"));

  // A required name the hub does not have fails the check after the download.
  required.insert("missing.bin");
  // Without its manifest the folder counts as incomplete again, as in the first half of this test.
  fs::remove(folder / std::string(TtsRepository::kManifestName));
  EXPECT_FALSE(ensure());
}

TEST_F(TtsRepositoryTest, SingleFilesArriveWholeOrNotAtAll) {
  // The parent folder `x` doesn't exist yet, so the fetch has to create it.
  const fs::path target = dir.path() / "x" / "jo.txt";
  ASSERT_TRUE(TtsRepository::fetchFile(models::Repo::neuTts, "samples/jo.txt", target, "sample"));
  EXPECT_EQ(slurp(target), "hello");
  const fs::path absent = dir.path() / "x" / "nobody.txt";
  EXPECT_FALSE(TtsRepository::fetchFile(models::Repo::neuTts, "samples/nobody.txt", absent, "sample"));
  EXPECT_FALSE(fs::exists(absent));
  // A failed fetch must not leave its partial file behind either.
  EXPECT_FALSE(fs::exists(absent.string() + ".download"));
}
