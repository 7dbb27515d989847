/*
 * Drives downloadFile and its single-try part, downloadAttempt, against a fake hub. Bytes collect
 * in a ".partial" file beside the destination, the server's validator is kept in ".partial.etag",
 * and the file moves into place only once it has passed its checks. `fetch` runs the whole path
 * with retries, while `attempt` runs one try and leaves the partial file to be examined. Tests
 * seed those files or script a broken answer, then read the Range headers to see whether a
 * transfer was resumed. The last test does this across two processes.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hub_fixture.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child
// inherits REGISTRY_URL, which the fixture points at the fake hub.
extern char** environ;

namespace sonvexa::models {
namespace {

using test::FakeHub;
using test::HubAction;
namespace fs = std::filesystem;

class FileDownloadTest : public test::HubTest {
 protected:
  const std::string kAddress = "/o/n/resolve/main/dir/f.bin";
  // The three paths must match the names downloadFile derives from its destination. Tests plant a
  // partial file and validator here and expect downloadFile to pick them up.
  fs::path dest() { return dir / "repo" / "dir" / "f.bin"; }
  fs::path partial() { return dest().string() + ".partial"; }
  fs::path validator() { return partial().string() + ".etag"; }

  Result<FileDownloadOutcome> fetch(const RemoteFile& file, DownloadConfig config = {}) {
    return ModelHub::downloadFile(file, "o/n", dest(), "main", false, config, nullptr, {});
  }
  // Makes one try and stops with the bytes in partial(); nothing is moved to dest(). An expected
  // size of -1 stands for unknown. Callers create the folder first, through write or
  // create_directories.
  Result<fs::path> attempt(int64_t expected, DownloadConfig config = {}) {
    auto request = ModelHub::hubRequest(hub.baseURL() + kAddress, 30);
    return ModelHub::downloadAttempt(1, "dir/f.bin", request, partial(), validator(), RemoteFile{"dir/f.bin", expected},
                                     config, nullptr, {});
  }
};

TEST_F(FileDownloadTest, FreshDownload_MovesTheCheckedFileIntoPlace) {
  const std::string content = FakeHub::generated(0, 5000);
  hub.addFile("o/n", "main", "dir/f.bin", content);
  std::vector<int64_t> bytes;
  auto r = ModelHub::downloadFile(RemoteFile{"dir/f.bin", 5000}, "o/n", dest(), "main", false, {}, nullptr,
                                  [&](int64_t b, int64_t) { bytes.push_back(b); });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, FileDownloadOutcome::downloaded);
  EXPECT_EQ(slurp(dest()), content);
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_FALSE(fs::exists(validator()));
  // The last progress report must carry the full size; how many reports come before it is left
  // open.
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), 5000);
}

TEST_F(FileDownloadTest, PresentFile_CountsOnlyWhenItMatchesTheListing) {
  struct Case {
    const char* name;
    std::string onDisk;
    RemoteFile listed;
    FileDownloadOutcome outcome;
  };
  const std::string content = "abcdefgh";
  // A wrong size is enough to fetch again: 4 bytes against 8 listed. With equal sizes a listed
  // hash decides, so "zzzzzzzz" is replaced. A file that is accepted costs no request.
  const Case cases[] = {
      {"same size", content, {"dir/f.bin", 8}, FileDownloadOutcome::alreadyPresent},
      {"truncated", "abcd", {"dir/f.bin", 8}, FileDownloadOutcome::downloaded},
      {"same size, other bytes, hash listed",
       "zzzzzzzz",
       {"dir/f.bin", 8, FakeHub::sha256Hex(content)},
       FileDownloadOutcome::downloaded},
      {"same size and hash",
       content,
       {"dir/f.bin", 8, FakeHub::sha256Hex(content)},
       FileDownloadOutcome::alreadyPresent},
  };
  hub.addFile("o/n", "main", "dir/f.bin", content);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(dest(), c.onDisk);
    // The hub's record grows over all rows, so each row counts only what was added after this
    // point.
    const size_t before = hub.requests().size();
    auto r = fetch(c.listed);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, c.outcome);
    EXPECT_EQ(slurp(dest()), c.outcome == FileDownloadOutcome::downloaded ? content : c.onDisk);
    EXPECT_EQ(hub.requests().size() - before, c.outcome == FileDownloadOutcome::downloaded ? 1u : 0u);
  }
}

// A listed size of 0 leaves nothing to transfer, so the file is made locally and offline mode does
// not matter. The 5-byte file does need the hub and is blocked.
TEST_F(FileDownloadTest, EmptyListedFile_IsCreatedWithoutARequestEvenOffline) {
  ModelHub::setOfflineMode(true);
  auto r = fetch(RemoteFile{"dir/f.bin", 0});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, FileDownloadOutcome::createdEmpty);
  EXPECT_TRUE(fs::exists(dest()));
  EXPECT_EQ(fs::file_size(dest()), 0u);
  auto blocked = ModelHub::downloadFile(RemoteFile{"dir/g.bin", 5}, "o/n", dir / "repo" / "dir" / "g.bin", "main",
                                        false, {}, nullptr, {});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "Sonvexa offline mode: download(dir/g.bin) blocked");
  EXPECT_TRUE(sleeps.waits().empty()) << "offline is not retried";
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(FileDownloadTest, Resume_SendsRangeAndValidatorAndAppends) {
  const std::string content = FakeHub::generated(0, 1000);
  hub.addFile("o/n", "main", "dir/f.bin", content, "\"v1\"");
  write(partial(), content.substr(0, 500));
  // The trailing newline must be trimmed before the text goes into If-Range, as the header check
  // below shows.
  write(validator(), "\"v1\"\n");
  auto r = attempt(1000);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(slurp(partial()), content);
  // The validator is needed only while bytes are missing, so it goes once the partial file is
  // complete.
  EXPECT_FALSE(fs::exists(validator()));
  auto req = hub.requestsTo(kAddress).at(0);
  EXPECT_EQ(req.header("range"), "bytes=500-");
  EXPECT_EQ(req.header("if-range"), "\"v1\"");
  auto lines = logs.startingWith("Resuming dir/f.bin from byte 500 (attempt 1)");
  EXPECT_EQ(lines.size(), 1u);
}

// The stored "v1" no longer matches, so the hub sends the whole file. The old bytes must then be
// overwritten: appending would join two versions. The second try resumes at byte 100 with the new
// tag.
TEST_F(FileDownloadTest, ChangedFileOnTheHub_IsFetchedWholeWithItsNewValidator) {
  const std::string fresh = FakeHub::generated(7, 1200);
  hub.addFile("o/n", "main", "dir/f.bin", fresh, "\"v2\"");
  write(partial(), "old bytes of version one");
  write(validator(), "\"v1\"");
  // The transfer is cut after 100 bytes, so the new validator stays on disk for the next try.
  hub.script(kAddress, {HubAction::truncateAfter(100)});
  auto cut = attempt(1200);
  ASSERT_FALSE(cut);
  EXPECT_EQ(slurp(partial()), fresh.substr(0, 100));
  EXPECT_EQ(slurp(validator()), "\"v2\"");
  auto r = attempt(1200);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(slurp(partial()), fresh);
  EXPECT_EQ(hub.requestsTo(kAddress).back().header("range"), "bytes=100-");
}

TEST_F(FileDownloadTest, PartialFileStates_DecideWhetherARequestIsSent) {
  struct Case {
    const char* name;
    std::string partialBytes;
    std::optional<std::string> validatorText;
    int64_t expected;
    bool requestSent;
    std::optional<std::string> range;
  };
  const std::string content = FakeHub::generated(0, 1000);
  // A partial file with all 1000 bytes needs no request. One with 1001 cannot be a prefix of the
  // file, so it is fetched anew without a Range. A missing or blank validator also forces a fresh
  // start, since nothing proves that the 10 bytes belong to the same version. An unknown size does
  // not prevent a resume.
  const Case cases[] = {
      {"complete partial, validator", content, "\"v1\"", 1000, false, std::nullopt},
      {"one byte too long", content + "x", "\"v1\"", 1000, true, std::nullopt},
      {"no validator", content.substr(0, 10), std::nullopt, 1000, true, std::nullopt},
      {"blank validator", content.substr(0, 10), "  \n", 1000, true, std::nullopt},
      {"unknown size resumes", content.substr(0, 10), "\"v1\"", -1, true, "bytes=10-"},
  };
  hub.addFile("o/n", "main", "dir/f.bin", content, "\"v1\"");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the folder keeps a validator of an earlier row from turning the "no validator" row
    // into a resume.
    fs::remove_all(dir / "repo");
    write(partial(), c.partialBytes);
    if (c.validatorText) write(validator(), *c.validatorText);
    const size_t before = hub.requestsTo(kAddress).size();
    auto r = attempt(c.expected);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(slurp(partial()), content);
    auto reqs = hub.requestsTo(kAddress);
    ASSERT_EQ(reqs.size() - before, c.requestSent ? 1u : 0u);
    if (c.requestSent) {
      EXPECT_EQ(reqs.back().header("range"), c.range);
    }
  }
}

TEST_F(FileDownloadTest, RejectedRange_DiscardsThePartialFileAndStartsOver) {
  const std::string content = FakeHub::generated(0, 800);
  hub.addFile("o/n", "main", "dir/f.bin", content, "\"v1\"");
  write(partial(), content.substr(0, 300));
  write(validator(), "\"v1\"");
  // 416 refuses the range itself, so repeating the request with the same partial file would fail
  // again. The file is dropped, and after one wait of 1.0 the second request goes out without a
  // Range.
  hub.script(kAddress, {HubAction::answer(416, "")});
  auto r = fetch(RemoteFile{"dir/f.bin", 800});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(slurp(dest()), content);
  auto reqs = hub.requestsTo(kAddress);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("range"), "bytes=300-");
  EXPECT_EQ(reqs[1].header("range"), std::nullopt);
  EXPECT_EQ(sleeps.waits(), std::vector<double>{1.0});
}

// If-Range demands a strong validator, as a weak tag does not promise identical bytes. The
// Last-Modified date is stored in its place. Cutting the body at 200 of 500 bytes keeps the
// validator file on disk to be read.
TEST_F(FileDownloadTest, WeakTag_IsNeverUsedAsValidator) {
  hub.setSendETag(false);
  hub.setFileHeaders({{"ETag", "W/\"weak\""}, {"Last-Modified", "Wed, 21 Oct 2026 07:28:00 GMT"}});
  hub.addFile("o/n", "main", "dir/f.bin", FakeHub::generated(0, 500));
  hub.script(kAddress, {HubAction::truncateAfter(200)});
  fs::create_directories(partial().parent_path());
  ASSERT_FALSE(attempt(500));
  EXPECT_EQ(slurp(validator()), "Wed, 21 Oct 2026 07:28:00 GMT");
}

TEST_F(FileDownloadTest, AnswerWithoutValidator_CannotBeResumed) {
  hub.setSendETag(false);
  const std::string content = FakeHub::generated(0, 500);
  hub.addFile("o/n", "main", "dir/f.bin", content);
  // This tag belongs to no bytes on disk. The answer names no validator, so the old one must go;
  // otherwise the 200 bytes of the cut transfer would be resumed under a foreign tag.
  write(validator(), "\"left over\"");
  hub.script(kAddress, {HubAction::truncateAfter(200)});
  auto r = fetch(RemoteFile{"dir/f.bin", 500});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(slurp(dest()), content);
  auto reqs = hub.requestsTo(kAddress);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].header("range"), std::nullopt) << "no validator was kept, so no resume";
}

TEST_F(FileDownloadTest, TransientFailures_AreRetriedAndResumed) {
  struct Case {
    const char* name;
    std::vector<HubAction> actions;
    std::vector<double> waits;
    std::vector<std::optional<std::string>> ranges;
    DownloadConfig config;
  };
  DownloadConfig quickWatchdog;
  // The stalled row delivers 2000 bytes, far below 1048576, so the watchdog ends the try. The
  // short window keeps the row quick, and the other rows use the default settings.
  quickWatchdog.minStallBytes = 1 << 20;
  quickWatchdog.stallWindow = 1.5;
  // Each row lists one Range more than it has waits, as the first request precedes any wait. Only
  // tries that left file bytes behind are resumed: 3000 kept bytes give "bytes=3000-", while an
  // error answer or HTML page adds nothing to the partial file. The hint of 9 beats the second
  // backoff of 2.
  const Case cases[] = {
      {"truncated body", {HubAction::truncateAfter(3000)}, {1.0}, {std::nullopt, "bytes=3000-"}, {}},
      {"dropped connection", {HubAction::drop()}, {1.0}, {std::nullopt, std::nullopt}, {}},
      {"server error then rate limit",
       {HubAction::answer(502, "bad gateway"), HubAction::answer(429, "", {{"Retry-After", "9"}})},
       {1.0, 9.0},
       {std::nullopt, std::nullopt, std::nullopt},
       {}},
      {"html page",
       {HubAction::answer(200, "<html>oops</html>", {{"Content-Type", "text/html"}})},
       {1.0},
       {std::nullopt, std::nullopt},
       {}},
      {"stall", {HubAction::stallAfter(2000)}, {1.0}, {std::nullopt, "bytes=2000-"}, quickWatchdog},
  };
  const std::string content = FakeHub::generated(0, 10000);
  hub.addFile("o/n", "main", "dir/f.bin", content, "\"v1\"");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "repo");
    // This takes the sleeper over from the fixture, so waits must be read from here and not from
    // `sleeps`.
    test::SleepRecorder recorder;
    const size_t before = hub.requestsTo(kAddress).size();
    hub.script(kAddress, c.actions);
    auto r = fetch(RemoteFile{"dir/f.bin", 10000}, c.config);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(slurp(dest()), content);
    EXPECT_EQ(recorder.waits(), c.waits);
    auto reqs = hub.requestsTo(kAddress);
    ASSERT_EQ(reqs.size() - before, c.ranges.size());
    for (size_t i = 0; i < c.ranges.size(); ++i) EXPECT_EQ(reqs[before + i].header("range"), c.ranges[i]);
  }
  hub.releaseStalls();
}

// A body longer than the listing, announced or not, is cut off at the listed size, and the
// same lie is not asked for again.
TEST_F(FileDownloadTest, BodyPastTheListedSize_IsRefusedAtOnceWithoutRetry) {
  struct Case {
    const char* name;
    std::optional<HubAction> action;  // none: the hub's own answer, with its Content-Length
  };
  const std::string big = FakeHub::generated(0, 256 << 10);
  // The first row can be refused from the announced 262144 bytes against 1000 listed. The second
  // announces no length, so only counting the bytes as they arrive reveals it.
  const Case cases[] = {
      {"Content-Length larger than the listing", std::nullopt},
      {"unannounced body running past the listing", HubAction::unsized(200, big)},
  };
  hub.addFile("o/n", "main", "dir/f.bin", big, "\"v1\"");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "repo");
    test::SleepRecorder recorder;
    const size_t before = hub.requestsTo(kAddress).size();
    if (c.action) hub.script(kAddress, {*c.action});
    auto r = fetch(RemoteFile{"dir/f.bin", 1000});
    ASSERT_FALSE(r);
    EXPECT_EQ(test::hubError(r.error()).kind, HubErrorKind::InvalidResponse) << r.error().message;
    EXPECT_EQ(hub.requestsTo(kAddress).size() - before, 1u);
    EXPECT_TRUE(recorder.waits().empty());
    EXPECT_FALSE(fs::exists(dest()));
    // Unlike a cut transfer, this one leaves no partial file, so a later run does not resume from
    // it.
    EXPECT_FALSE(fs::exists(partial()));
  }
}

TEST_F(FileDownloadTest, PersistentFailure_KeepsThePartialFileForLater) {
  const std::string content = FakeHub::generated(0, 4000);
  hub.addFile("o/n", "main", "dir/f.bin", content, "\"v1\"");
  // The four actions match the four attempts, so the first call never reaches the real file and
  // the later one does.
  hub.script(kAddress, {HubAction::truncateAfter(1000), HubAction::answer(500, ""), HubAction::answer(500, ""),
                        HubAction::answer(500, "")});
  auto r = fetch(RemoteFile{"dir/f.bin", 4000});
  ASSERT_FALSE(r);
  EXPECT_EQ(test::hubError(r.error()).kind, HubErrorKind::DownloadFailed);
  EXPECT_EQ(test::hubError(r.error()).statusCode, 500);
  EXPECT_EQ(sleeps.waits(), (std::vector<double>{1.0, 2.0, 4.0}));
  // The three 500 answers neither add to the 1000 bytes nor discard them, which lets the later
  // call resume at byte 1000.
  EXPECT_EQ(slurp(partial()), content.substr(0, 1000));
  EXPECT_FALSE(fs::exists(dest()));
  auto again = fetch(RemoteFile{"dir/f.bin", 4000});
  ASSERT_TRUE(again);
  EXPECT_EQ(slurp(dest()), content);
  EXPECT_EQ(hub.requestsTo(kAddress).back().header("range"), "bytes=1000-");
}

// Both texts are 14 bytes long, so the size check passes and only the hash reveals the difference.
// Neither the destination nor the partial file may keep the wrong bytes, or a later run could
// build on them.
TEST_F(FileDownloadTest, WrongContent_IsNotCached) {
  const std::string content = "the real bytes";
  hub.addFile("o/n", "main", "dir/f.bin", "the evil bytes");
  auto r = fetch(RemoteFile{"dir/f.bin", 14, FakeHub::sha256Hex(content)});
  ASSERT_FALSE(r);
  EXPECT_EQ(test::hubError(r.error()).kind, HubErrorKind::InvalidArtifact);
  EXPECT_NE(test::hubError(r.error()).message.find("checksum mismatch"), std::string::npos);
  EXPECT_FALSE(fs::exists(dest()));
  EXPECT_FALSE(fs::exists(partial()));
  // Without a hash the size alone is checked, and the message gives both numbers.
  auto sized = ModelHub::downloadFile(RemoteFile{"dir/f.bin", 99}, "o/n", dest(), "main", false, {}, nullptr, {});
  ASSERT_FALSE(sized);
  EXPECT_EQ(test::hubError(sized.error()).message, "size mismatch (expected 99 bytes, got 14)");
}

// A download killed without warning is finished by the next run from its partial file.
TEST_F(FileDownloadTest, KilledDownload_IsFinishedByTheNextRun) {
  const int64_t size = 3 << 20;
  hub.addGeneratedFile("o/n", "main", "dir/f.bin", size);
  // The hub stops after 1 MiB of 3, so the child is sure to be in the middle of its transfer when
  // it is killed.
  hub.script(kAddress, {HubAction::stallAfter(1 << 20)});
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // The child inherits the pipe under the same descriptor number, so the number can be passed as
  // text.
  const std::string sizeText = std::to_string(size), fdText = std::to_string(pipeFds[1]);
  const std::string notifyAfter = std::to_string(1 << 20), destText = dest().string();
  fs::create_directories(dest().parent_path());
  // The list holds bare pointers into the strings above, which must outlive the spawn, and it has
  // to end with a null pointer.
  std::vector<const char*> args{MODELS_FETCH_HELPER, "o/n",          "dir/f.bin",         sizeText.c_str(),
                                destText.c_str(),    fdText.c_str(), notifyAfter.c_str(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(
      ::posix_spawn(&child, MODELS_FETCH_HELPER, nullptr, nullptr, const_cast<char* const*>(args.data()), environ), 0);
  ::close(pipeFds[1]);
  // The parent's write end is closed by now. If the child dies early, the read returns 0 and the
  // test fails instead of waiting forever.
  char c = 0;
  ASSERT_EQ(::read(pipeFds[0], &c, 1), 1) << "the helper reports once 1 MiB is on disk";
  ::close(pipeFds[0]);
  // SIGKILL cannot be caught, so the child gets no chance to tidy up. Waiting for it ensures that
  // it has stopped writing before the files are examined.
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(fs::exists(dest()));
  // The hub held back everything after the first MiB, so the size is exact even though the helper
  // reports at "at least" that many bytes.
  EXPECT_EQ(fs::file_size(partial()), static_cast<uintmax_t>(1 << 20));

  auto r = fetch(RemoteFile{"dir/f.bin", size});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(slurp(dest()), FakeHub::generated(0, size));
  EXPECT_EQ(hub.requestsTo(kAddress).back().header("range"), "bytes=1048576-");
  hub.releaseStalls();
}

}  // namespace
}  // namespace sonvexa::models
