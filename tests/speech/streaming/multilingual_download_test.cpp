// Multilingual variants from the fake hub: the folder layout, the cached check, the tokenizer
// repair, and a recogniser readied from what was fetched.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hub_fixture.h"
#include "multilingual_test_models.h"
#include "speech/models/model_hub.h"
#include "speech/models/repo.h"

namespace sonvexa::streaming {
namespace {

namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;

TEST(MultilingualVariantTest, LanguageGroups) {
  for (const char* code : {"en", "EN-us", "de-CH", "pt-BR", "english"})
    EXPECT_EQ(Manager::languageDirectory(code), "latin") << code;
  for (const char* code : {"ja", "zh", "por", ""}) EXPECT_EQ(Manager::languageDirectory(code), "multilingual") << code;
}

class MultilingualDownloadTest : public models::test::HubTest {
 protected:
  // Publishes a tiny B1 variant under latin/160ms, with a package the download must leave out.
  void publish(const std::string& tokenizer = testing::kTinyMultilingualVocabulary) {
    const fs::path local = dir / "published";
    testing::writeTinyVariant(local, testing::TinyArrangement::B1);
    write(local / "tokenizer.json", tokenizer);
    write(local / "encoder.mlpackage" / "Manifest.json", "{}");
    const auto r = models::Repo::nemotronMultilingual;
    for (const auto& e : fs::recursive_directory_iterator(local))
      if (e.is_regular_file())
        hub.addFile(models::remotePath(r), models::revision(r),
                    "latin/160ms/" + fs::relative(e.path(), local).generic_string(), slurp(e.path()));
  }
  fs::path variant() const { return dir / "nemotron-multilingual" / "latin" / "160ms"; }
};

TEST_F(MultilingualDownloadTest, FetchesOnceThenDecodesFromTheSharedModels) {
  publish();
  auto shared = Manager::downloadAndPreloadShared("fr", 160, dir.path());
  ASSERT_TRUE(shared) << shared.error().message;
  EXPECT_TRUE(fs::exists(variant() / "decoder_joint.mlmodelc"));
  EXPECT_FALSE(fs::exists(variant() / "encoder.mlpackage"));
  Manager m;
  ASSERT_TRUE(m.loadFromShared(*shared));
  ASSERT_TRUE(m.process(testing::burst(2560, 2560)));
  EXPECT_EQ(*m.finish(), "hi.");

  const std::size_t requests = hub.requests().size();
  auto again = Manager::downloadVariant("it", 160, dir.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, variant());
  EXPECT_EQ(hub.requests().size(), requests);
}

// metadata.json alone does not make a cached variant: a folder missing a model, or holding a
// file of the wrong size, is fetched again.
TEST_F(MultilingualDownloadTest, AnIncompleteFolderIsFetchedAgain) {
  publish();
  ASSERT_TRUE(Manager::downloadVariant("en", 160, dir.path()));
  fs::remove_all(variant() / "decoder_joint.mlmodelc");
  const std::size_t before = hub.requests().size();
  ASSERT_TRUE(Manager::downloadVariant("en", 160, dir.path()));
  EXPECT_GT(hub.requests().size(), before);
  EXPECT_TRUE(fs::exists(variant() / "decoder_joint.mlmodelc" / "coremldata.bin"));
  write(variant() / "tokenizer.json", "{}");
  const std::size_t later = hub.requests().size();
  ASSERT_TRUE(Manager::downloadVariant("en", 160, dir.path()));
  EXPECT_GT(hub.requests().size(), later);
  EXPECT_EQ(slurp(variant() / "tokenizer.json"), testing::kTinyMultilingualVocabulary);
}

TEST_F(MultilingualDownloadTest, DuplicateBlankIsRepairedOrTheCachedCopyKept) {
  publish();
  ASSERT_TRUE(Manager::downloadVariant("en", 160, dir.path()));
  const fs::path tokenizer = variant() / "tokenizer.json";
  const fs::path metadata = variant() / "metadata.json";
  EXPECT_FALSE(Manager::hasCorruptBlankDuplicate(tokenizer, metadata));
  struct Case {
    const char* json;
    bool corrupt;
  } cases[] = {
      {R"({"7": "<blank>", "8": "<blank>"})", true},
      {R"({"7": "<blank>", "+8": "<blank>"})", true},
      {R"({"7": "<blank>", "-3": "<blank>"})", true},
      {R"({"7": "<blank>", "abc": "<blank>"})", false},
      {R"({"7": "<blank>", "8 ": "<blank>"})", false},
      {R"({"7": "<blank>", "": "<blank>"})", false},
      {R"(["<blank>", "<blank>"])", false},
      {R"({"8": "<blank>", "9": 3})", false},
  };
  for (const auto& c : cases) {
    write(dir / "t.json", c.json);
    EXPECT_EQ(Manager::hasCorruptBlankDuplicate(dir / "t.json", metadata), c.corrupt) << c.json;
  }

  // Offline, the repair cannot fetch: the defective file stays byte for byte, a warning says so
  // and the cached folder is used. (The file is swapped in as a download would have left it,
  // sizes and all.)
  const std::string defective = R"({"0": "<unk>", "5": "▁hi", "7": "<blank>", "8": "<blank>"})";
  auto swapIn = [&] {
    write(tokenizer, defective);
    std::ifstream in(variant() / ".sonvexa-variant-files.json");
    auto json = nlohmann::json::parse(in);
    json["tokenizer.json"] = defective.size();
    std::ofstream(variant() / ".sonvexa-variant-files.json") << json.dump();
  };
  swapIn();
  models::ModelHub::setOfflineMode(true);
  auto offline = Manager::downloadVariant("en", 160, dir.path());
  ASSERT_TRUE(offline) << offline.error().message;
  EXPECT_EQ(*offline, variant());
  EXPECT_EQ(logs.startingWith("Could not re-download tokenizer.json (").size(), 1u);
  EXPECT_EQ(slurp(tokenizer), defective);
  EXPECT_FALSE(fs::exists(variant() / "tokenizer.json.corrupt"));
  models::ModelHub::setOfflineMode(false);

  auto repaired = Manager::downloadVariant("en", 160, dir.path());
  ASSERT_TRUE(repaired) << repaired.error().message;
  EXPECT_EQ(slurp(tokenizer), testing::kTinyMultilingualVocabulary);
  EXPECT_FALSE(fs::exists(variant() / "tokenizer.json.corrupt"));

  // A defective file that cannot be moved aside (a folder is in the way) ends the call with the
  // move's own failure, and nothing is fetched.
  swapIn();
  fs::create_directories(variant() / "tokenizer.json.corrupt" / "in-the-way");
  const std::size_t before = hub.requests().size();
  auto stuck = Manager::downloadVariant("en", 160, dir.path());
  ASSERT_FALSE(stuck);
  EXPECT_TRUE(stuck.error().is(std::errc::is_a_directory)) << stuck.error().message;
  EXPECT_EQ(stuck.error().message, std::make_error_code(std::errc::is_a_directory).message());
  EXPECT_EQ(hub.requests().size(), before);
  EXPECT_EQ(slurp(tokenizer), defective);
}

TEST_F(MultilingualDownloadTest, OfflineFirstFetchFails) {
  publish();
  models::ModelHub::setOfflineMode(true);
  EXPECT_FALSE(Manager::downloadVariant("ja", 560, dir.path()));
  EXPECT_FALSE(fs::exists(dir / "nemotron-multilingual" / "multilingual" / "560ms" / "metadata.json"));
}

}  // namespace
}  // namespace sonvexa::streaming
