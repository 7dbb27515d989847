/*
 * Runs ModelDownloader against real HTTP servers on the loopback address, with the models folder
 * in a temporary directory. A test puts files in the served folder, starts a download by model id,
 * and checks the returned result, the callbacks, the shared progress and what is left on disk.
 * Free space and the load test are replaced through the options, so small made-up files can pass
 * for models. The last tests call the rules for space, transfers, texts and addresses directly,
 * without a server.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <tuple>
#include <thread>

#include "engines/model_download_address.h"
#include "engines/model_downloader.h"
#include "support/swedish_interface.h"
#include "model_archive_fixture.h"
#include "platform/user_defaults.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace dorvu::engines {
namespace {

namespace fs = std::filesystem;

// A local file server for the model folder: GET and HEAD of the files in a folder.
class FileServer {
 public:
  explicit FileServer(const fs::path& root) {
    // The folder must exist first, because httplib refuses to mount a directory that is not there.
    fs::create_directories(root);
    m_server.set_mount_point("/models", root.string());
    // Bound before the thread starts, so the port is known as soon as the constructor returns.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // A stop that comes before the accept loop runs would be lost, and the join would hang.
    while (!m_server.is_running()) std::this_thread::yield();
  }
  ~FileServer() {
    // The stop ends listen_after_bind(), without which the join would wait forever.
    m_server.stop();
    m_thread.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/models/"; }

 private:
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
};

class ModelDownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir / "served"); }
  // Defaults to 1 TiB free, so space matters only to the tests that pass a smaller number. Each
  // call gives new options, but they all point at the fixture's one progress object.
  ModelDownloader::Options options(std::optional<std::int64_t> freeBytes = 1LL << 40) {
    ModelDownloader::Options o;
    o.locations = ModelLocations{dir / "models", {}};
    o.baseURL = server.base();
    o.progress = &progress;
    o.freeBytes = [freeBytes](const fs::path&) { return freeBytes; };
    // Accepts whatever was installed, since the test files are not loadable models.
    o.loadTest = [](const fs::path&) -> Result<void> { return {}; };
    o.onFailure = [this](const std::string& id, const std::string& reason) { failures.push_back(id + ": " + reason); };
    o.log = [this](LogLevel, const std::string& l) { lines.push_back(l); };
    return o;
  }
  // The temporary stream closes at the end of the statement, so the content is on disk before a
  // download asks for it. An existing file is overwritten.
  void serve(const std::string& name, const std::string& content) { std::ofstream(dir / "served" / name) << content; }
  // A file that is missing reads as an empty string.
  std::string installed(const std::string& name) {
    std::ifstream in(dir / "models" / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Declared before the server, which serves a folder inside it and must stop before that folder
  // is removed.
  test::TempDir dir;
  FileServer server{dir / "served"};
  ModelDownloadProgress progress;
  std::vector<std::string> failures, lines;
};

// Above the 1,000,000 bytes that a transfer needs to be accepted, whatever length the server
// promised.
const std::string kWhisperFile = std::string(1'200'000, 'w');

TEST_F(ModelDownloaderTest, WhisperModel_IsFetchedCheckedAndMovedOverTheOldOne) {
  serve("kb-whisper-medium.bin", kWhisperFile);
  fs::create_directories(dir / "models");
  ModelDownloader downloader(options());
  auto r = downloader.download("kb-medium");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(installed("kb-whisper-medium.bin"), kWhisperFile);
  // The user's data folder is private, downloaded models included.
  EXPECT_EQ(fs::status(dir / "models" / "kb-whisper-medium.bin").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(progress.phase(), ModelDownloadProgress::Phase(ModelDownloadProgress::Simple::Done));
  EXPECT_EQ(progress.modelName(), "KB medium: more accurate on dialects");
  EXPECT_EQ(lines.back(), "ModelDownloader: accepted kb-medium — 1200000 bytes, server promised 1200000");
  // One entry in the folder means that no partial file was left beside the model.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "models"), fs::directory_iterator()), 1);
  // Already there: nothing is fetched.
  fs::remove(dir / "served" / "kb-whisper-medium.bin");
  // With the served file gone a new fetch would fail with 404, so success shows that the installed
  // copy was enough.
  EXPECT_TRUE(ModelDownloader(options()).download("kb-medium"));
}

TEST_F(ModelDownloaderTest, RejectedDownloads_LeaveTheOldModelAlone) {
  // An old, installed copy of another model stands in for "what the user had": replacing
  // nb-small must never remove it before the new file is in place.
  fs::create_directories(dir / "models");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string reason;
  };
  // The cases fail at different stages: no file at all, then a file under the minimum size, then a
  // complete file whose digest is wrong. "tiny" is 4 bytes, which prints as 0 MB against the
  // minimum of 1 MB.
  const std::vector<Case> cases{
      {"missing on the server", [] {}, "The model is not where Dorvu expected it (404)."},
      {"too short", [this] { serve("nb-whisper-small.bin", "tiny"); }, "The download stopped early: 0 MB of 1 MB."},
      {"listed digest differs",
       [this] {
         serve("nb-whisper-small.bin", kWhisperFile);
         // A well-formed digest, but of other bytes, followed by two spaces and the file name as
         // sha256sum writes it.
         serve("nb-whisper-small.bin.sha256", testing::sha256Hex("other") + "  nb-whisper-small.bin\n");
       },
       "The downloaded model did not match its checksum. The download is corrupt."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the server, so a case cannot pass or fail on files from the one before.
    for (const auto& e : fs::directory_iterator(dir / "served")) fs::remove(e.path());
    failures.clear();
    c.arrange();
    auto r = ModelDownloader(options()).download("nb-small");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.reason);
    EXPECT_EQ(failures, std::vector<std::string>{"nb-small: " + c.reason});
    EXPECT_EQ(progress.rowStatus(), c.reason);
    EXPECT_TRUE(fs::is_empty(dir / "models"));  // the partial file is gone too
  }
  // A matching listed digest is accepted.
  serve("nb-whisper-small.bin.sha256", testing::sha256Hex(kWhisperFile) + "\n");
  // The model file from the last case is still served and only its digest was replaced, this time
  // without a file name after it.
  EXPECT_TRUE(ModelDownloader(options()).download("nb-small"));
}

TEST_F(ModelDownloaderTest, Update_ReplacesTheInstalledFileOnlyWithOneThatPassed) {
  fs::create_directories(dir / "models");
  std::ofstream(dir / "models" / "kb-whisper-medium.bin") << "old model";
  auto replacing = [this] {
    auto o = options();
    o.replaceInstalled = true;
    return o;
  };
  // A transfer that fails its checks keeps the old file, and nothing is left beside it.
  serve("kb-whisper-medium.bin", "tiny");
  // Four bytes fail the size check before the installed file is touched.
  ASSERT_FALSE(ModelDownloader(replacing()).download("kb-medium"));
  EXPECT_EQ(installed("kb-whisper-medium.bin"), "old model");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "models"), fs::directory_iterator()), 1);

  serve("kb-whisper-medium.bin", kWhisperFile);
  ASSERT_TRUE(ModelDownloader(options()).download("kb-medium"));
  EXPECT_EQ(installed("kb-whisper-medium.bin"), "old model") << "without the update flag, installed is done";
  auto r = ModelDownloader(replacing()).download("kb-medium");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(installed("kb-whisper-medium.bin"), kWhisperFile);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "models"), fs::directory_iterator()), 1);
}

TEST_F(ModelDownloaderTest, RefusalsBeforeAnyTransfer) {
  auto noAddress = ModelDownloader(options()).download("ggml-large");
  ASSERT_FALSE(noAddress);
  EXPECT_EQ(noAddress.error().message, "No download URL");

  // 100 MB of whisper model need 300 MB free; a Parakeet archive 2.2 times its size plus margin.
  auto space = ModelDownloader(options(1'000'000'000)).download("revovuvavo");
  ASSERT_FALSE(space);
  // 1.6 GB is the archive and its unpacked files together with the margin, not the size of the
  // download alone.
  EXPECT_EQ(space.error().message, "Not enough free space: the model needs 1.6 GB, 1.0 GB free.");
  EXPECT_EQ(lines.back(), "ModelDownloader: refusing revovuvavo — " + space.error().message);
  // Both refusals are reported as failures: the missing address and the lack of space.
  EXPECT_EQ(failures.size(), 2u);

  // A panel of its own hears of the refusal (to say so in an alert); no transfer started.
  std::vector<std::string> refused;
  int progressCalls = 0;
  auto o = options(1'000'000'000);
  o.onRefused = [&](const std::string& reason) { refused.push_back(reason); };
  o.onProgress = [&](std::int64_t, std::int64_t) { ++progressCalls; };
  EXPECT_FALSE(ModelDownloader(o).download("revovuvavo"));
  EXPECT_EQ(refused, std::vector<std::string>{"Not enough free space: the model needs 1.6 GB, 1.0 GB free."});
  EXPECT_EQ(progressCalls, 0);
}

// The disk fills during the transfer (the check before it found room): the failure says why, is
// logged, is told in the dialog that stays rather than in the panel that goes, and leaves no
// part of the file behind.
TEST_F(ModelDownloaderTest, ADiskThatFillsDuringTheTransferIsToldWithItsCause) {
  test::SmallDisk disk;
  DORVU_NEEDS_SMALL_DISK(disk);
  serve("kb-whisper-medium.bin", kWhisperFile);
  // These options still claim 1 TiB free, so the check beforehand passes and the write itself is
  // what fails.
  auto o = options();
  o.locations = ModelLocations{disk / "models", {}};
  fs::create_directories(disk / "models");
  std::vector<std::string> refused;
  o.onRefused = [&](const std::string& reason) { refused.push_back(reason); };
  const auto r = ModelDownloader(o).download("kb-medium");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "The download could not be written to disk: the disk is full.");
  EXPECT_EQ(refused, std::vector<std::string>{r.error().message});
  ASSERT_FALSE(lines.empty());
  // rfind with position 0 tests for a prefix. The rest of the line carries the system's own error
  // text, which the message to the user leaves out.
  EXPECT_EQ(lines.back().rfind("ModelDownloader: kb-medium could not be written — ", 0), 0u) << lines.back();
  EXPECT_NE(lines.back().find("No space left on device"), std::string::npos) << lines.back();
  EXPECT_EQ(failures, std::vector<std::string>{"kb-medium: " + r.error().message});
  EXPECT_TRUE(fs::is_empty(disk / "models")) << "no part of the file is left";
}

TEST_F(ModelDownloaderTest, ParakeetArchive_IsInstalledAsAFolder) {
  // No model archive is under 1 MB: pad it with noise that gzip cannot shrink (not carried over).
  auto entries = testing::parakeetArchive("v1");
  std::string noise(1'100'000, '\0');
  std::uint32_t x = 12345;
  // Takes the top byte of a linear congruential generator, whose low bits repeat too soon to
  // resist gzip. The seed is fixed and unsigned arithmetic wraps, so each run gets the same noise.
  for (auto& c : noise) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  entries.push_back({"padding.bin", noise});
  testing::writeTarGz(dir / "served" / "revovuvavo-da.tar.gz", entries);
  auto o = options();
  std::int64_t lastWritten = 0, lastExpected = 0;
  bool preparedAfterTransfer = false;
  o.onProgress = [&](std::int64_t written, std::int64_t expected) {
    EXPECT_GE(written, lastWritten);  // progress only grows
    lastWritten = written;
    lastExpected = expected;
  };
  int accepted = 0;
  o.onAccepted = [&] { ++accepted; };
  // True only if the transfer was accepted exactly once before this call and the last progress
  // report had reached the full length.
  o.onPreparing = [&] { preparedAfterTransfer = accepted == 1 && lastWritten > 0 && lastWritten == lastExpected; };
  auto r = ModelDownloader(o).download("revovuvavo-da");
  ASSERT_TRUE(r) << r.error().message;
  // Progress counts the compressed archive as served, not the unpacked files.
  EXPECT_EQ(lastExpected, static_cast<std::int64_t>(fs::file_size(dir / "served" / "revovuvavo-da.tar.gz")));
  EXPECT_TRUE(preparedAfterTransfer);
  EXPECT_TRUE(hasParakeetModelFiles(dir / "models" / "revovuvavo-da"));
  EXPECT_EQ(fs::status(dir / "models" / "revovuvavo-da").permissions() & fs::perms::all, fs::perms::owner_all);
  // The archive stores 0644 and 0755, so the installer has to narrow the permissions of each file
  // and folder itself.
  for (const auto& e : fs::recursive_directory_iterator(dir / "models" / "revovuvavo-da"))
    EXPECT_EQ(e.status().permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << e.path();
  EXPECT_TRUE(ModelLocations({dir / "models", {}}).isInstalled("revovuvavo-da"));
  // Neither the archive nor a half-unpacked folder remains beside the model.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "models"), fs::directory_iterator()), 1);
}

// The result has three values: true for an update, false for none found, and nullopt when there is
// nothing to compare. The lengths must differ by more than 1 MB: 3,000,000 against 2,000,000 is
// still no update, and one byte more is.
TEST_F(ModelDownloaderTest, UpdateCheck_ComparesTheServerLengthWithTheLocalFile) {
  const ModelLocations locations{dir / "models", {}};
  fs::create_directories(dir / "models");
  std::ofstream(dir / "models" / "kb-whisper-medium.bin") << std::string(2'000'000, 'x');
  EXPECT_EQ(checkForUpdate("kb-medium", locations, server.base()), false);  // nothing served: no length
  serve("kb-whisper-medium.bin", std::string(3'000'000, 'x'));
  EXPECT_EQ(checkForUpdate("kb-medium", locations, server.base()), false);  // exactly 1 MB apart
  serve("kb-whisper-medium.bin", std::string(3'000'001, 'x'));
  EXPECT_EQ(checkForUpdate("kb-medium", locations, server.base()), true);
  EXPECT_EQ(checkForUpdate("revovuvavo", locations, server.base()), std::nullopt);
  EXPECT_EQ(checkForUpdate("nb-small", locations, server.base()), std::nullopt);  // not installed
}

// The user chooses another model while the first one downloads: the first download is given up
// and the second begins before the first has noticed. What the first says after that (its
// cancellation) must not clear the shared progress, which now shows the second model.
TEST_F(ModelDownloaderTest, AGivenUpDownloadLeavesTheSharedProgressToTheOneAfterIt) {
  // The sizes differ from each other and both exceed the minimum, so either download could be
  // accepted if it ran to its end.
  const std::string first(2'000'000, 'a'), second(1'200'000, 'b');
  std::atomic<bool> releaseFirst{false}, releaseSecond{false};
  // Polls for at most 10 s and then reports the condition as it stands, so a step that never comes
  // fails the test instead of hanging it.
  auto waitFor = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
  };
  httplib::Server slow;
  // Makes a handler that sends a quarter of the content and holds the rest until `release` is set.
  // It keeps references to its arguments, so they must live until the server has stopped.
  auto holdAfterAQuarter = [&](const std::string& content, std::atomic<bool>& release) {
    return [&content, &release, &waitFor](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(
          content.size(), "application/octet-stream",
          [&content, &release, &waitFor](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset > 0) waitFor([&] { return release.load(); });
            // httplib calls the provider again until the whole length is sent. For the first model
            // that is 500,000 bytes at offset 0, then the remaining 1,500,000 in one piece.
            const std::size_t n = offset == 0 ? content.size() / 4 : content.size() - offset;
            return sink.write(content.data() + offset, n);
          });
    };
  };
  slow.Get("/models/kb-whisper-medium.bin", holdAfterAQuarter(first, releaseFirst));
  slow.Get("/models/nb-whisper-small.bin", holdAfterAQuarter(second, releaseSecond));
  const int port = slow.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { slow.listen_after_bind(); });
  while (!slow.is_running()) std::this_thread::yield();

  auto o = options();
  o.baseURL = "http://127.0.0.1:" + std::to_string(port) + "/models/";
  // Both copies of the options point at the same progress object, which is what the test is about.
  ModelDownloader given(o), chosen(o);
  Result<void> givenResult, chosenResult;
  std::thread a([&] { givenResult = given.download("kb-medium"); });
  ASSERT_TRUE(waitFor([&] {
    // Copied to a local, because get_if returns a pointer into the variant it is given.
    const auto phase = progress.phase();
    const auto* d = std::get_if<ModelDownloadProgress::Downloading>(&phase);
    return d && d->receivedBytes > 0;
  }));
  std::thread b([&] { chosenResult = chosen.download("nb-small"); });
  const std::string chosenName = WhisperModel::find("nb-small")->label;
  // The second download must own the progress before the first is cancelled, or the order under
  // test would not occur.
  ASSERT_TRUE(waitFor([&] { return progress.modelName() == chosenName; }));
  // Cancelled while its data is still held back; released first, it could finish before the
  // cancel.
  given.cancel();
  releaseFirst = true;
  // After the join the first download has said all it will, and its result can be read without a
  // race.
  a.join();
  EXPECT_TRUE(givenResult.error().is(DownloadError::Cancelled));
  EXPECT_EQ(progress.modelName(), chosenName);
  // The second download is still held at its first quarter, so the progress has to show a transfer
  // under way.
  EXPECT_TRUE(std::holds_alternative<ModelDownloadProgress::Downloading>(progress.phase()));

  releaseSecond = true;
  b.join();
  ASSERT_TRUE(chosenResult) << chosenResult.error().message;
  EXPECT_EQ(progress.phase(), ModelDownloadProgress::Phase(ModelDownloadProgress::Simple::Done));
  EXPECT_EQ(progress.modelName(), chosenName);
  // Stopped only when both downloads have ended, as the handlers use locals of this test.
  slow.stop();
  serving.join();
}

TEST(DownloadRulesTest, SpaceRule) {
  using K = DownloadProblem::Kind;
  // A margin is added to the size: 200 MB here, so 100 MB needs 300 MB, and exactly that much is
  // enough.
  EXPECT_EQ(spaceProblem(100'000'000, 299'999'999, 1.0),
            (DownloadProblem{K::NotEnoughSpace, 300'000'000, 299'999'999}));
  EXPECT_EQ(spaceProblem(100'000'000, 300'000'000, 1.0), std::nullopt);
  // 619,280,995 times 2.2 is 1,362,418,189, and the 200 MB margin brings it to 1,562,418,189.
  EXPECT_EQ(spaceProblem(619'280'995, 0, 2.2)->first, 1'562'418'189);
  // For a large model the margin is a tenth of the size: 300 MB on 3 GB.
  EXPECT_EQ(spaceProblem(3'000'000'000, 0, 1.0)->first, 3'300'000'000);
  EXPECT_EQ(spaceProblem(0, 0, 1.0), std::nullopt);
  // Unknown free space does not stop a download.
  EXPECT_EQ(spaceProblem(5, std::nullopt, 1.0), std::nullopt);
  // Sizes in MB are cut, not rounded, so a byte short of 300 MB shows as 299 and the message does
  // not contradict itself.
  EXPECT_EQ(spaceProblem(100'000'000, 299'999'999, 1.0)->message(),
            "Not enough free space: the model needs 300 MB, 299 MB free.");
}

TEST(DownloadRulesTest, TransferAcceptance) {
  using K = DownloadProblem::Kind;
  struct Case {
    std::optional<long> status;
    std::optional<std::int64_t> size;
    std::int64_t promised;
    std::optional<DownloadProblem> problem;
  };
  // A promised length of -1 means the server gave none, and then only the minimum of 1,000,000
  // bytes counts. That minimum also applies to a kept promise: 4 bytes of 4 are still too few. A
  // bad status is reported ahead of the missing file, while 206 passes as a status and fails for
  // want of a file.
  for (const Case& c :
       {Case{200, 1'000'000'000, 1'000'000'000, std::nullopt},
        Case{200, 999'999'999, 1'000'000'000, std::nullopt},  // up to a hundredth short passes
        Case{200, 990'000'000, 1'000'000'000, std::nullopt},
        Case{200, 989'999'999, 1'000'000'000, DownloadProblem{K::StoppedEarly, 989'999'999, 1'000'000'000}},
        Case{200, 1'000'000'001, 1'000'000'000, std::nullopt},  // more than promised is no early stop
        Case{200, 999'999, -1, DownloadProblem{K::StoppedEarly, 999'999, 1'000'000}},
        Case{200, 1'000'000, -1, std::nullopt}, Case{200, 4, 4, DownloadProblem{K::StoppedEarly, 4, 1'000'000}},
        Case{404, std::nullopt, 5, DownloadProblem{K::BadStatus, 404, 0}},
        Case{206, std::nullopt, 5, DownloadProblem{K::NoFile, 0, 0}}}) {
    EXPECT_EQ(checkTransfer(c.status, c.size, c.promised), c.problem);
  }
  EXPECT_EQ((DownloadProblem{K::StoppedEarly, 989'999'999, 1'000'000'000}).message(),
            "The download stopped early: 989 MB of 1.0 GB.");
  EXPECT_EQ((DownloadProblem{K::BadStatus, 500, 0}).message(), "The download server answered 500.");
}

TEST(DownloadRulesTest, ProgressTextsInBothLanguagesKeepTheirNumbersInOrder) {
  test::inBothLanguages([](bool swedish) {
    SCOPED_TRACE(swedish ? "sv" : "en");
    EXPECT_EQ(durationText(42.4), swedish ? "42 s" : "42s");
    // 90 s is a minute and a half, which rounds up to 2.
    EXPECT_EQ(durationText(90), swedish ? "2 min" : "2m");
    // 150 MB in 10 s is 15 MB/s. The 6,043 MB that remain take about 403 s, or 6.7 minutes, shown
    // as 7. The total is rounded here, from 6192.8 to 6193.
    EXPECT_EQ(downloadStatusLine(150'000'000, 6'192'809'950, 10),
              swedish ? "Laddar ned modell… 150 / 6193 MB  ·  15.0 MB/s  ·  ~7 min kvar"
                      : "Downloading model… 150 / 6193 MB  ·  15.0 MB/s  ·  ~7m left");
    ModelDownloadProgress p;
    EXPECT_EQ(p.rowStatus(), swedish ? "Väntar på att starta" : "Waiting to start");
    p.begin("ggml-x");
    p.downloading(120'000'000, 1'500'000'000);
    EXPECT_EQ(p.rowStatus(), swedish ? "8 % · 120 MB av 1.5 GB" : "8 % · 120 MB of 1.5 GB");
    p.set(ModelDownloadProgress::Simple::Preparing);
    EXPECT_EQ(p.rowStatus(), swedish ? "Förbereder den för den här datorn…" : "Preparing it for this computer…");
  });
}

TEST(DownloadRulesTest, TextsOfSizesDurationsAndProgress) {
  EXPECT_EQ(byteSizeText(999'999'999), "999 MB");
  EXPECT_EQ(byteSizeText(1'000'000'000), "1.0 GB");
  // Less than a megabyte shows as 0 MB, not in a smaller unit.
  EXPECT_EQ(byteSizeText(5'000), "0 MB");
  EXPECT_EQ(durationText(42.4), "42s");
  EXPECT_EQ(durationText(90), "2m");
  // A negative or infinite time has no sensible text and becomes a dash.
  EXPECT_EQ(durationText(-1), "-");
  EXPECT_EQ(durationText(INFINITY), "-");
  // Rate and time left need more than a second of transfer, some bytes received and a known total.
  // In the third line, 469 MB remain at 15 MB/s, which gives 31 s.
  const std::tuple<std::int64_t, std::int64_t, double, const char*> lines[] = {
      {150'000'000, 619'280'995, -1, "Downloading model… 150 / 619 MB"},
      {150'000'000, 619'280'995, 1.0, "Downloading model… 150 / 619 MB"},  // only after more than a second
      {150'000'000, 619'280'995, 10, "Downloading model… 150 / 619 MB  ·  15.0 MB/s  ·  ~31s left"},
      {150'000'000, 6'192'809'950, 10, "Downloading model… 150 / 6193 MB  ·  15.0 MB/s  ·  ~7m left"},
      {0, 619'280'995, 10, "Downloading model… 0 / 619 MB"},
      {5'000'000, -1, 10, "Downloading model… 5 MB"},  // no length from the server
  };
  for (const auto& [written, expected, elapsed, text] : lines)
    EXPECT_EQ(downloadStatusLine(written, expected, elapsed), text) << text;

  ModelDownloadProgress p;
  EXPECT_EQ(p.rowStatus(), "Waiting to start");
  p.begin("ggml-x");
  EXPECT_EQ(p.modelName(), "ggml-x");
  EXPECT_EQ(p.rowStatus(), "Starting…");
  p.downloading(120'000'000, 1'500'000'000);
  EXPECT_EQ(p.rowStatus(), "8 % · 120 MB of 1.5 GB");
  // 130 of 1500 MB is 0.0867, only 0.0067 above the 0.08 last published, so the text keeps the old
  // byte count as well.
  p.downloading(130'000'000, 1'500'000'000);  // under 0.01 more: not published
  EXPECT_EQ(p.rowStatus(), "8 % · 120 MB of 1.5 GB");
  p.downloading(1'500'000'000, 1'500'000'000);  // the end always is
  EXPECT_EQ(p.rowStatus(), "100 % · 1.5 GB of 1.5 GB");
  p.set(ModelDownloadProgress::Simple::Preparing);
  EXPECT_EQ(p.rowStatus(), "Preparing it for this computer…");
  // Clears the name too, so a progress that is not in use names no model.
  p.reset();
  EXPECT_EQ(p.modelName(), "");
}

TEST(DownloadAddressTest, DeveloperFolderCountsOnlyWithHooks) {
  test::TempDir dir;
  UserDefaults defaults(dir / "settings.json", dir / "managed.json");
  defaults.set(kDebugModelBaseURLKey, "http://dev.example/m");
  EXPECT_EQ(modelBaseURL(defaults, false), kModelDownloadFolder);
  // A missing final slash is added, because the file name is appended directly to the folder.
  EXPECT_EQ(modelBaseURL(defaults, true), "http://dev.example/m/");
  defaults.set(kDebugModelBaseURLKey, "");
  EXPECT_EQ(modelBaseURL(defaults, true), kModelDownloadFolder);
  EXPECT_EQ(std::string(kModelDownloadFolder).size(), 54u);
  // A Whisper id maps to a differently named .bin file, while a Parakeet id is itself the name of
  // its archive. An id of neither kind has no address.
  EXPECT_EQ(modelDownloadURL("nb-small", "B/"), "B/nb-whisper-small.bin");
  EXPECT_EQ(modelDownloadURL("parakeet-ultra", "B/"), "B/parakeet-ultra.tar.gz");
  EXPECT_EQ(modelDownloadURL("other", "B/"), std::nullopt);
}

}  // namespace
}  // namespace dorvu::engines
