/*
 * Checks the download of single files into a local destination, against the scripted test hub. A
 * descriptor names the source URL, the destination, whether an existing file is kept, and a
 * transfer mode that hands over either the received data or a downloaded file. The tests run both
 * modes where the outcome must be the same, and look at the returned result, the files on disk and
 * the log lines.
 */
#include <gtest/gtest.h>

#include "hub_fixture.h"
#include "speech/models/asset_downloader.h"

namespace sonvexa::models {
namespace {

namespace fs = std::filesystem;
using test::HubAction;

class AssetDownloaderTest : public test::HubTest {
 protected:
  AppLogger logger{"TestAssets"};
  // The destination lies two folders deep, and neither exists at first, so a download has to
  // create them. The default writer or mover is used, depending on the mode.
  AssetDownloader::Descriptor descriptor(bool skip, bool fileMode) {
    AssetDownloader::TransferMode mode = AssetDownloader::DataMode{AssetDownloader::defaultDataWriter};
    if (fileMode) mode = AssetDownloader::FileMode{AssetDownloader::defaultFileMover};
    return {"lexicon", hub.baseURL() + "/assets/lexicon.json", dir / "deep" / "folder" / "lexicon.json", skip, mode};
  }
};

TEST_F(AssetDownloaderTest, FetchesIntoNewFoldersInBothModes) {
  hub.addFile("assets", "x", "unused", "");
  for (bool fileMode : {false, true}) {
    SCOPED_TRACE(fileMode ? "file" : "data");
    // Removing the folders makes the second mode start from nothing too; otherwise the skip flag
    // would find the first mode's file and fetch nothing.
    fs::remove_all(dir / "deep");
    hub.script("/assets/lexicon.json", {HubAction::answer(200, "{\"word\":\"w\"}")});
    auto r = AssetDownloader::ensure(descriptor(true, fileMode), ModelHub::session(), logger);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, dir / "deep" / "folder" / "lexicon.json");
    EXPECT_EQ(slurp(*r), "{\"word\":\"w\"}");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "deep" / "folder"), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
  }
  // Two lines of each kind, one for each mode.
  EXPECT_EQ(logs.startingWith("Downloading lexicon…").size(), 2u);
  EXPECT_EQ(logs.startingWith("Cached lexicon at ").size(), 2u);
}

TEST_F(AssetDownloaderTest, PresentFile_IsSkippedOrReplacedAsAsked) {
  write(dir / "deep" / "folder" / "lexicon.json", "old");
  ASSERT_TRUE(AssetDownloader::ensure(descriptor(true, true), ModelHub::session(), logger));
  // Skipping must happen before any request is sent or any line logged.
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(logs.lines().empty());
  hub.script("/assets/lexicon.json", {HubAction::answer(200, "new")});
  ASSERT_TRUE(AssetDownloader::ensure(descriptor(false, true), ModelHub::session(), logger));
  EXPECT_EQ(slurp(dir / "deep" / "folder" / "lexicon.json"), "new");
}

TEST_F(AssetDownloaderTest, BadStatus_LeavesTheDestinationUntouched) {
  // 304 is an error here as well, although an old file is present: only the body of a successful
  // answer may replace it. The status travels in the error so that callers can tell the cases
  // apart.
  for (int status : {304, 404, 500}) {
    for (bool fileMode : {false, true}) {
      write(dir / "deep" / "folder" / "lexicon.json", "old");
      hub.script("/assets/lexicon.json", {HubAction::answer(status, "error page")});
      auto r = AssetDownloader::ensure(descriptor(false, fileMode), ModelHub::session(), logger);
      ASSERT_FALSE(r);
      EXPECT_EQ(test::hubError(r.error()).kind, HubErrorKind::AssetResponse);
      EXPECT_EQ(test::hubError(r.error()).statusCode, status);
      EXPECT_EQ(slurp(dir / "deep" / "folder" / "lexicon.json"), "old");
      // A single entry means that no partial download stays beside the old file.
      EXPECT_EQ(std::distance(fs::directory_iterator(dir / "deep" / "folder"), fs::directory_iterator()), 1);
    }
  }
}

TEST_F(AssetDownloaderTest, FetchData_ChecksTheStatusAndWritesNothing) {
  // The two answers are served in order to two requests for the same URL.
  hub.script("/assets/a.txt", {HubAction::answer(200, "body"), HubAction::answer(404, "")});
  auto ok = AssetDownloader::fetchData(hub.baseURL() + "/assets/a.txt", "a", ModelHub::session(), logger);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "body");
  auto missing = AssetDownloader::fetchData(hub.baseURL() + "/assets/a.txt", "a", ModelHub::session(), logger);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Unexpected response (status 404) while downloading a");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(AssetDownloaderTest, FailingWriter_IsPassedOn) {
  hub.script("/assets/lexicon.json", {HubAction::answer(200, "x")});
  auto d = descriptor(false, false);
  // The writer is replaced by one that fails after the body has arrived. Its error must reach the
  // caller as it is, and no success line may be logged.
  d.transferMode = AssetDownloader::DataMode{[](const std::string&, const fs::path& p) -> Result<void> {
    return fail(HubError::fileSystem(FileFailure::Other, p.string(), "disk full"));
  }};
  auto r = AssetDownloader::ensure(d, ModelHub::session(), logger);
  ASSERT_FALSE(r);
  EXPECT_EQ(test::hubError(r.error()).message, "disk full");
  EXPECT_TRUE(logs.startingWith("Cached").empty());
}

}  // namespace
}  // namespace sonvexa::models
