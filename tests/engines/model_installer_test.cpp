/*
 * Installs small made-up model archives in a temporary folder and checks what is on disk
 * afterwards. A test writes an archive to the .part path and runs the installer with a load test;
 * a good archive replaces the model at the destination, while a refused one leaves the earlier
 * model as it was. In both cases the archive itself is gone afterwards, so it has to be written
 * anew before each install. The last test feeds manifests straight to the reader, without an
 * archive.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "engines/model_installer.h"
#include "engines/model_locations.h"
#include "model_archive_fixture.h"
#include "support/temp_dir.h"

namespace dorvu::engines {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;

// A file that is missing gives an empty string, so a comparison with expected content fails
// instead of throwing.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ModelInstallerTest : public ::testing::Test {
 protected:
  // Without a load test of its own, a case gets one that accepts everything. The made-up bundles
  // would not pass the runtime's real one.
  Result<void> install(const std::vector<ArchiveEntry>& entries, ModelInstaller::LoadTest loadTest = {}) {
    testing::writeTarGz(archive, entries);
    if (!loadTest) loadTest = [](const fs::path&) -> Result<void> { return {}; };
    return ModelInstaller::install(archive, destination, loadTest,
                                   [this](LogLevel, const std::string& l) { lines.push_back(l); });
  }
  // Only the destination may be left in the models folder.
  std::vector<std::string> leftovers() {
    // The archive lies in the same folder as the destination, so a .part file that was not cleaned
    // up is reported here too.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "models"))
      if (e.path() != destination) names.push_back(e.path().filename().string());
    return names;
  }

  // Must stay ahead of the two paths, whose initialisers use it: members are initialised in the
  // order of their declaration.
  test::TempDir dir;
  fs::path archive = dir / "models" / ".revovuvavo.part";
  fs::path destination = dir / "models" / "revovuvavo";
  std::vector<std::string> lines;
  // The models folder has to exist before the archive is written into it and before leftovers()
  // lists it, since listing a missing folder throws.
  void SetUp() override { fs::create_directories(dir / "models"); }
};

TEST_F(ModelInstallerTest, GoodArchive_ReplacesTheModelAndCleansUp) {
  auto first = install(testing::parakeetArchive("v1"));
  ASSERT_TRUE(first) << first.error().message;
  // The second install meets the v1 model at the destination, so reading v2 afterwards proves a
  // replacement and not just a first install.
  ASSERT_TRUE(install(testing::parakeetArchive("v2")));
  EXPECT_TRUE(hasParakeetModelFiles(destination));
  EXPECT_EQ(read(destination / "Encoder.mlmodelc" / "model.mil"), "Encoder weights v2");
  EXPECT_TRUE(fs::exists(destination / "README.md"));
  EXPECT_TRUE(fs::exists(destination / "manifest.json"));
  EXPECT_FALSE(fs::exists(destination / "stray.bin"));
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(lines.back(), "Installed model 'test-model' — Test Lab, licence unstated");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ModelInstaller: verified 5 files against the manifest"),
            lines.end());
}

TEST_F(ModelInstallerTest, BadArchives_FailAndKeepTheInstalledModel) {
  // Gives every case below a model to lose: finding the v1 weights after a failure shows that the
  // destination was not touched.
  ASSERT_TRUE(install(testing::parakeetArchive("v1")));
  // The extra entry goes last, after a complete set of valid ones, so the archive is fine up to
  // that point and must still be refused as a whole.
  auto withExtra = [](ArchiveEntry extra) {
    auto entries = testing::parakeetArchive("v2");
    entries.push_back(std::move(extra));
    return entries;
  };
  auto withoutManifest = testing::parakeetArchive("v2");
  // Relies on the fixture putting the manifest first in the archive.
  withoutManifest.erase(withoutManifest.begin());
  // Only the file is taken out. The manifest still lists it, which is what leads to FileMissing.
  auto missingFile = testing::parakeetArchive("v2");
  std::erase_if(missingFile, [](const ArchiveEntry& e) { return e.path == "Decoder.mlmodelc/model.mil"; });
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    InstallError error;
    ModelInstaller::LoadTest loadTest;
  };
  const std::vector<Case> cases{
      {"corrupt file", testing::parakeetArchive("v2", true), InstallError::ChecksumMismatch, {}},
      {"climbs out", withExtra({"../escaped.txt", "x"}), InstallError::UnpackFailed, {}},
      {"absolute path", withExtra({(dir / "absolute.txt").string(), "x"}), InstallError::UnpackFailed, {}},
      {"link out", withExtra({"link", "", ArchiveEntry::Type::Link, "/etc"}), InstallError::UnpackFailed, {}},
      {"no manifest", withoutManifest, InstallError::ManifestMissing, {}},
      {"listed file missing", missingFile, InstallError::FileMissing, {}},
      {"bundle does not load", testing::parakeetArchive("v2"), InstallError::CompileFailed,
       [](const fs::path&) -> Result<void> { return fail(InstallError::CompileFailed, "Encoder: unknown op"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = install(c.entries, c.loadTest);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(c.error)) << r.error().message;
    EXPECT_EQ(read(destination / "Encoder.mlmodelc" / "model.mil"), "Encoder weights v1");
    EXPECT_TRUE(leftovers().empty());
    // Where "../escaped.txt" would land depends on the unpacking folder: next to models when
    // unpacking in models itself, inside models when unpacking one level deeper. Both places are
    // checked.
    EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
    EXPECT_FALSE(fs::exists(dir / "models" / "escaped.txt"));
    EXPECT_FALSE(fs::exists(dir / "absolute.txt"));
  }
  auto r = install(testing::parakeetArchive("v2", true));
  EXPECT_EQ(r.error().message, "parakeet_vocab.json did not match its checksum. The download is corrupt.");
}

// A download is a gzip-compressed tar: anything else (a plain tar, a page of zeros left by a
// broken transfer) is refused as not unpackable rather than searched for a manifest.
TEST_F(ModelInstallerTest, ArchiveThatIsNotGzip_IsNotUnpacked) {
  ASSERT_TRUE(install(testing::parakeetArchive("v1")));
  struct Case {
    const char* name;
    std::function<void()> write;
  };
  // Passing false as the last argument leaves out the gzip compression. The other case writes
  // 65536 zero bytes.
  const std::vector<Case> cases{
      {"plain tar", [this] { testing::writeTarGz(archive, testing::parakeetArchive("v2"), false); }},
      {"zeros", [this] { std::ofstream(archive, std::ios::binary) << std::string(1 << 16, '\0'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.write();
    // Calls the installer directly, because the install() helper would first overwrite the file
    // with a proper gzip archive.
    auto r = ModelInstaller::install(
        archive, destination, [](const fs::path&) -> Result<void> { return {}; },
        [this](LogLevel, const std::string& l) { lines.push_back(l); });
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(InstallError::UnpackFailed)) << r.error().message;
    EXPECT_EQ(r.error().message, "The model archive could not be unpacked: it is not in gzip format");
    EXPECT_EQ(read(destination / "Encoder.mlmodelc" / "model.mil"), "Encoder weights v1");
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(ModelInstallerTest, RuntimeLoadTest_RefusesBundlesTheRuntimeCannotLoad) {
  // The same archive installs with the accepting load test, so the refusal comes from the
  // runtime's test alone. No model was there before, and none may be left.
  auto r = install(testing::parakeetArchive("v1"), runtimeLoadTest());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(InstallError::CompileFailed));
  EXPECT_FALSE(fs::exists(destination));
}

TEST_F(ModelInstallerTest, ManifestErrors) {
  // A null message means that only the kind of error is checked, not its wording.
  struct Case {
    const char* manifest;
    const char* message;
  };
  for (const Case& c : {Case{R"({"models":[]})", "The model manifest could not be read: it lists no models"},
                        Case{R"({"models":[{"id":"x"}]})", nullptr}, Case{"not json", nullptr},
                        Case{R"({"models":[{"id":"x","files":[{"path":"a","size":"1","sha256":"0"}]}]})", nullptr}}) {
    SCOPED_TRACE(c.manifest);
    fs::create_directories(dir / "root");
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before it is read. Opening it again for the next case empties the file first.
    std::ofstream(dir / "root" / "manifest.json") << c.manifest;
    auto m = ModelInstaller::readManifest(dir / "root");
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().is(InstallError::ManifestUnreadable));
    if (c.message) {
      EXPECT_EQ(m.error().message, c.message);
    }
  }
}

}  // namespace
}  // namespace dorvu::engines
