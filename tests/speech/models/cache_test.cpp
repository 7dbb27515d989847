/*
 * Checks the rules for cached model folders: when a model counts as present, which revision a
 * folder belongs to, and how folders are prepared, repaired and deleted. The tests build small
 * trees in the fixture's temporary folder and call static ModelHub functions on them, then inspect
 * the disk and the captured log. A marker file ties a folder to a pinned revision, and a folder
 * without one belongs to main.
 */
#include <gtest/gtest.h>

#include "hub_fixture.h"

namespace sonvexa::models {
namespace {

namespace fs = std::filesystem;
using test::HubTest;

class CacheTest : public HubTest {
 protected:
  fs::path repoFolder() { return dir / "repo"; }
  // The least content that passes validation: a folder with coremldata.bin in it.
  void model(const std::string& name) { write(repoFolder() / name / "coremldata.bin", "d"); }
};

// missingModelFiles looks inside .mlmodelc entries, while missingFiles asks only whether the path
// exists. So a plain file, a folder without coremldata.bin, and one with a .partial file at any
// depth are missing for the first but present for the second. Other names need only exist, even as
// an empty file or a folder.
TEST_F(CacheTest, PresenceChecks_ValidateCompiledModels) {
  model("Good.mlmodelc");
  model("Partial.mlmodelc");
  write(repoFolder() / "Partial.mlmodelc" / "weights" / "deep" / "weight.bin.partial", "x");
  write(repoFolder() / "NoData.mlmodelc" / "model.mil", "x");
  write(repoFolder() / "File.mlmodelc", "not a folder");
  write(repoFolder() / "vocab.json", "");
  fs::create_directories(repoFolder() / "folder.json");
  const ModelNames::NameSet names{"Good.mlmodelc",   "Partial.mlmodelc", "NoData.mlmodelc", "File.mlmodelc",
                                  "Absent.mlmodelc", "vocab.json",       "folder.json",     "absent.txt"};
  // The order is by byte value, so capitals come before "absent.txt".
  EXPECT_EQ(ModelHub::missingModelFiles(names, repoFolder()),
            (std::vector<std::string>{"Absent.mlmodelc", "File.mlmodelc", "NoData.mlmodelc", "Partial.mlmodelc",
                                      "absent.txt"}));
  EXPECT_EQ(ModelHub::missingFiles(names, repoFolder()), (std::vector<std::string>{"Absent.mlmodelc", "absent.txt"}));
  EXPECT_TRUE(ModelHub::missingModelFiles({}, repoFolder()).empty());
  EXPECT_TRUE(ModelHub::missingFiles({}, repoFolder()).empty());
  // Exactly one line, although both functions saw this name: only the validating one reports it.
  EXPECT_EQ(logs.startingWith("Missing coremldata.bin in NoData.mlmodelc").size(), 1u);
}

// An absent model is NoSuchFile, while something present but unusable is CorruptFile, so a caller
// can tell a first download from a damaged cache.
TEST_F(CacheTest, ValidateModelFolder_NamesTheFault) {
  write(repoFolder() / "File.mlmodelc", "x");
  fs::create_directories(repoFolder() / "Empty.mlmodelc");
  struct Case {
    const char* name;
    FileFailure failure;
    const char* text;
  };
  for (const Case& c :
       {Case{"Absent.mlmodelc", FileFailure::NoSuchFile, "Model file not found: Absent.mlmodelc"},
        {"File.mlmodelc", FileFailure::CorruptFile, "Model path is not a directory: File.mlmodelc"},
        {"Empty.mlmodelc", FileFailure::CorruptFile, "Missing coremldata.bin in model: Empty.mlmodelc"}}) {
    auto r = ModelHub::validateModelFolder(repoFolder() / c.name, c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(test::hubError(r.error()).file, c.failure);
    EXPECT_EQ(r.error().message, c.text);
  }
  model("Good.mlmodelc");
  EXPECT_TRUE(ModelHub::validateModelFolder(repoFolder() / "Good.mlmodelc", "Good.mlmodelc"));
}

// Trailing blanks and line breaks in the marker are ignored. A folder with a marker is not current
// for main, whatever the marker says in these cases, and bytes that are not UTF-8 match no
// revision.
TEST_F(CacheTest, RevisionMarker_TiesAFolderToItsRevision) {
  struct Case {
    const char* name;
    std::optional<std::string> marker;
    const char* revision;
    bool current;
  };
  // The cases keep pointers into this string, so it must outlive them.
  const std::string commit = "df2625ac79a7ac6b65ad868fee6d80f320da4232";
  const Case cases[] = {
      {"no marker, main", std::nullopt, "main", true},
      {"no marker, pinned", std::nullopt, commit.c_str(), false},
      {"marker with blanks", commit + "  \n\n", commit.c_str(), true},
      {"marker of a commit, main", commit, "main", false},
      {"other commit", "abc", commit.c_str(), false},
      {"not UTF-8", std::string("\xff\xfe", 2), commit.c_str(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder, or the marker of the previous one would remain.
    fs::remove_all(repoFolder());
    fs::create_directories(repoFolder());
    if (c.marker) write(repoFolder() / ".sonvexa-revision", *c.marker);
    EXPECT_EQ(ModelHub::isRevisionCurrent(repoFolder(), c.revision), c.current);
  }
}

TEST_F(CacheTest, Prepare_WipesAFolderOfAnotherRevision) {
  const std::string commit = "df2625ac79a7ac6b65ad868fee6d80f320da4232";
  write(repoFolder() / "stray.bin", "old");
  // Without a marker the folder counts as main, so asking for a commit empties it and writes the
  // new marker.
  ASSERT_TRUE(ModelHub::prepareCacheDirectory(repoFolder(), commit));
  EXPECT_FALSE(fs::exists(repoFolder() / "stray.bin"));
  EXPECT_EQ(slurp(repoFolder() / ".sonvexa-revision"), commit + "\n");
  write(repoFolder() / "kept.bin", "x");
  // The same commit again finds its marker and keeps the contents.
  ASSERT_TRUE(ModelHub::prepareCacheDirectory(repoFolder(), commit));
  EXPECT_TRUE(fs::exists(repoFolder() / "kept.bin"));
  // Going back to main wipes the folder once more and leaves no marker, since its absence is what
  // stands for main.
  ASSERT_TRUE(ModelHub::prepareCacheDirectory(repoFolder(), "main"));
  EXPECT_FALSE(fs::exists(repoFolder() / "kept.bin"));
  EXPECT_FALSE(fs::exists(repoFolder() / ".sonvexa-revision"));
  EXPECT_TRUE(ModelHub::isRevisionCurrent(repoFolder(), "main"));
  ASSERT_TRUE(ModelHub::prepareCacheDirectory(dir / "a" / "b" / "new", "main"));
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "new"));
}

TEST_F(CacheTest, EnsureDirectory_ReplacesBlockingFiles) {
  write(dir / "x" / "y", "a file where a folder must be");
  // The blocking file is a parent of the wanted folder, not the folder itself, so the whole path
  // has to be examined.
  ASSERT_TRUE(ModelHub::ensureDirectory(dir / "x" / "y" / "z"));
  EXPECT_TRUE(fs::is_directory(dir / "x" / "y" / "z"));
  auto warnings = logs.startingWith("Removing file blocking directory creation: ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "Removing file blocking directory creation: " + (dir / "x" / "y").string());
  ASSERT_TRUE(ModelHub::ensureDirectory(dir / "p" / "q"));
  EXPECT_TRUE(fs::is_directory(dir / "p" / "q"));
  // Still one warning in total: a path with nothing in the way is created silently.
  EXPECT_EQ(logs.startingWith("Removing file").size(), 1u);
}

TEST_F(CacheTest, DeleteCorruptedCache_LogsOnlyWhatItDid) {
  // The folder does not exist yet, so there is nothing to delete and nothing to report.
  ModelHub::deleteCorruptedCache(repoFolder());
  EXPECT_TRUE(logs.lines().empty());
  model("M.mlmodelc");
  ModelHub::deleteCorruptedCache(repoFolder());
  EXPECT_FALSE(fs::exists(repoFolder()));
  EXPECT_EQ(logs.startingWith("Successfully deleted corrupted cache at " + repoFolder().string()).size(), 1u);
}

TEST_F(CacheTest, ClearCaches_RemoveTheirFolders) {
  write(dir / folderName(Repo::vad) / "a.bin", "x");
  write(dir / folderName(Repo::kokoro) / "b.bin", "x");
  // Only the named model's folder goes; the other one under the same root must stay.
  ModelHub::clearCache(Repo::vad, dir.path());
  EXPECT_FALSE(fs::exists(dir / folderName(Repo::vad)));
  EXPECT_TRUE(fs::exists(dir / folderName(Repo::kokoro)));
  ModelHub::clearCache(Repo::vad, dir.path());  // absent: ignored

  // Both variables point into the temporary folder before clearAllCaches runs. Without them it
  // would delete the real caches of whoever runs the test.
  test::ScopedEnv home("HOME", (dir / "home").c_str());
  test::ScopedEnv data("XDG_DATA_HOME", (dir / "data").c_str());
  write(dir / "data" / "Sonvexa" / "Models" / "m.bin", "x");
  write(dir / "data" / "Sonvexa" / "other.txt", "x");
  write(dir / "home" / ".cache" / "sonvexa" / "t.bin", "x");
  ModelHub::clearAllCaches();
  EXPECT_FALSE(fs::exists(dir / "data" / "Sonvexa" / "Models"));
  // Only the Models folder is removed, so other application data beside it survives.
  EXPECT_TRUE(fs::exists(dir / "data" / "Sonvexa" / "other.txt"));
  EXPECT_FALSE(fs::exists(dir / "home" / ".cache" / "sonvexa"));
  // A second run finds no folders and still succeeds, which makes two log lines in all.
  ModelHub::clearAllCaches();
  EXPECT_EQ(logs.startingWith("All model caches cleared").size(), 2u);
}

}  // namespace
}  // namespace sonvexa::models
