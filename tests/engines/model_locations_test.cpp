/*
 * Checks where model files are looked for, when a model counts as installed, what may be removed,
 * and which model and language follow from a choice. The location tests build a models folder and
 * two system folders in a temporary directory and create bare files or folders in them, since only
 * their presence matters. The choice tests need no files, apart from the last, which goes through
 * user defaults.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "engines/model_locations.h"
#include "platform/user_defaults.h"
#include "support/temp_dir.h"

namespace dorvu::engines {
namespace {

namespace fs = std::filesystem;

class ModelLocationsTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Needs dir to be declared first. The folders are only named here, not created; filePath makes
  // the models folder.
  ModelLocations locations{dir / "models", {dir / "system-a", dir / "system-b"}};
  void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
};

TEST_F(ModelLocationsTest, CataloguePaths_AreInTheModelsFolder) {
  // A system copy under the same id does not divert a catalogue model: kb-large still resolves to
  // its own file name in the models folder.
  touch(dir / "system-a" / "ggml-kb-large.bin");
  EXPECT_EQ(locations.filePath("kb-large"), dir / "models" / "kb-whisper-large.bin");
  EXPECT_EQ(locations.filePath("nb-small"), dir / "models" / "nb-whisper-small.bin");
  EXPECT_EQ(locations.filePath("revovuvavo-da"), dir / "models" / "revovuvavo-da");
  EXPECT_TRUE(fs::is_directory(dir / "models"));  // made on first use
}

// The order is system-a, system-b, then the models folder. The files are created from the back of
// the list forward, apart from system-b, so the path moves only when a folder earlier in the order
// gains the file or the current holder is the first one found.
TEST_F(ModelLocationsTest, UnknownIds_SearchTheWhisperFoldersInOrder) {
  EXPECT_EQ(locations.filePath("large-v3"), dir / "system-a" / "ggml-large-v3.bin");  // none exists
  touch(dir / "system-b" / "ggml-large-v3.bin");
  EXPECT_EQ(locations.filePath("large-v3"), dir / "system-b" / "ggml-large-v3.bin");
  touch(dir / "models" / "ggml-large-v3.bin");
  EXPECT_EQ(locations.filePath("large-v3"), dir / "models" / "ggml-large-v3.bin");
  touch(dir / "system-a" / "ggml-large-v3.bin");
  EXPECT_EQ(locations.filePath("large-v3"), dir / "system-a" / "ggml-large-v3.bin");
}

TEST_F(ModelLocationsTest, Installed_NeedsTheWholeParakeetFolder) {
  fs::create_directories(dir / "models" / "revovuvavo");
  EXPECT_FALSE(locations.isInstalled("revovuvavo"));
  for (const char* n : {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"})
    fs::create_directories(dir / "models" / "revovuvavo" / n);
  // All four bundles are there, though empty, but the vocabulary file is still missing.
  EXPECT_FALSE(locations.isInstalled("revovuvavo"));
  touch(dir / "models" / "revovuvavo" / "parakeet_vocab.json");
  EXPECT_TRUE(locations.isInstalled("revovuvavo"));

  EXPECT_FALSE(locations.isInstalled("kb-medium"));
  fs::create_directories(dir / "models" / "kb-whisper-medium.bin");  // anything at the path counts
  EXPECT_TRUE(locations.isInstalled("kb-medium"));
}

TEST_F(ModelLocationsTest, Remove_DeletesOursAndRefusesSystemModels) {
  // The folder holds a single bundle, so it would not count as installed; removal works on it all
  // the same.
  fs::create_directories(dir / "models" / "revovuvavo" / "Encoder.mlmodelc");
  ASSERT_TRUE(locations.remove("revovuvavo"));
  EXPECT_FALSE(fs::exists(dir / "models" / "revovuvavo"));
  EXPECT_TRUE(locations.remove("revovuvavo"));  // already gone: no error

  // The id base is found only in system-b, so the path resolves outside the models folder. Removal
  // then fails and the file stays.
  touch(dir / "system-b" / "ggml-base.bin");
  auto refused = locations.remove("base");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ModelStoreError::SystemModel));
  EXPECT_TRUE(fs::exists(dir / "system-b" / "ggml-base.bin"));
}

TEST(ModelChoiceTest, DefaultModelForLanguage) {
  struct Case {
    const char* language;
    const char* model;
  };
  // Upper case is accepted for SV and EN. A language without a model of its own in the table, such
  // as ja, ends at revovuvavo.
  for (const Case& c : {Case{"sv", "revovuvavo"}, Case{"SV", "revovuvavo"}, Case{"no", "nb-small"},
                        Case{"nn", "nb-small"}, Case{"NB", "revovuvavo"}, Case{"da", "revovuvavo-da"},
                        Case{"EN", "parakeet-ultra"}, Case{"de", "parakeet-ultra"}, Case{"ja", "revovuvavo"}}) {
    SCOPED_TRACE(c.language);
    EXPECT_EQ(defaultModelID(c.language), c.model);
  }
}

TEST(ModelChoiceTest, ModelAfterALanguageChange) {
  struct Case {
    const char* language;
    const char* current;
    const char* next;
  };
  // The current model stays if it serves the new language, even when it is not the default: nn
  // keeps nb-large although its default is nb-small. Otherwise the default takes over, so da with
  // kb-medium becomes revovuvavo-da.
  for (const Case& c : {Case{"da", "kb-medium", "revovuvavo-da"}, Case{"sv", "kb-large", "kb-large"},
                        Case{"en", "parakeet-ultra", "parakeet-ultra"}, Case{"de", "revovuvavo", "parakeet-ultra"},
                        Case{"sv", "ggml-base", "revovuvavo"}, Case{"nn", "nb-large", "nb-large"},
                        // A model put in place by hand: English-only ones serve English alone.
                        Case{"en", "base.en", "base.en"}, Case{"de", "base.en", "parakeet-ultra"},
                        Case{"en", "base", "parakeet-ultra"}, Case{"sv", "small.en", "revovuvavo"}}) {
    SCOPED_TRACE(std::string(c.language) + "/" + c.current);
    EXPECT_EQ(modelIDForLanguage(c.language, c.current), c.next);
  }
}

TEST(ModelChoiceTest, DictationLanguage_ForcedLanguageWins) {
  test::TempDir dir;
  // Neither file has been written, so the first answer comes from the built-in defaults.
  UserDefaults defaults(dir / "settings.json", dir / "managed.json");
  EXPECT_EQ(dictationLanguage(defaults), "sv");  // revovuvavo by default
  defaults.set("whisperModel", "kb-medium");
  defaults.set("whisperLanguage", "da");
  // The stored "da" is overruled while kb-medium is chosen, but it is kept: switching to
  // parakeet-ultra below brings it into effect without setting it again.
  EXPECT_EQ(dictationLanguage(defaults), "sv");
  defaults.set("whisperModel", "parakeet-ultra");
  EXPECT_EQ(dictationLanguage(defaults), "da");
}

}  // namespace
}  // namespace dorvu::engines
