/*
 * Drives ModelHub::download and ModelHub::downloadFolder against a fake hub, then checks the files
 * on disk, the requests the hub saw, the progress reports and the log lines. Tests publish files
 * on the hub, download them into dir and compare what arrived with what was published. The hub,
 * dir and logs belong to the fixture, so a second download within a test meets the files, requests
 * and log lines of the first. Several tests depend on that to show that finished files are not
 * fetched twice. The folder tests extend the repository fixture and reuse its setup.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hub_fixture.h"

namespace sonvexa::models {
namespace {

namespace fs = std::filesystem;
using test::FakeHub;
using test::HubAction;

// These names must agree with what ModelHub uses for Repo::vad: the tests publish under the
// strings but download by the enum value.
const std::string kVadRepo = "Morvane/silero-vad-coreml";
const std::string kVadModel = "silero-vad-unified-256ms-v6.2.1.mlmodelc";

class RepositoryDownloadTest : public test::HubTest {
 protected:
  // Publishes five files that the download must bring and two that it must leave alone, README.md
  // and a second model folder. The progress and log checks expect exactly five, so adding a wanted
  // file here means changing those numbers too.
  void publishVad() {
    hub.addFile(kVadRepo, "main", kVadModel + "/coremldata.bin", FakeHub::generated(0, 300));
    hub.addFile(kVadRepo, "main", kVadModel + "/model.mil", "program");
    hub.addFile(kVadRepo, "main", kVadModel + "/weights/weight.bin", FakeHub::generated(5, 7000));
    // The empty file still counts as one of the five. It must appear on disk, yet no request may
    // be made for it, because its listed size already tells everything about its content.
    hub.addFile(kVadRepo, "main", kVadModel + "/empty.txt", "");
    hub.addFile(kVadRepo, "main", "config.json", "{}");
    hub.addFile(kVadRepo, "main", "README.md", "not needed");
    hub.addFile(kVadRepo, "main", "other.mlmodelc/coremldata.bin", "not needed");
  }
  // The local folder drops the owner and the "-coreml" ending of the repository name.
  fs::path vadFolder() { return dir / "silero-vad"; }
  // Builds the request target in the form the hub records it, so the result can be passed to
  // requestsTo. For "config.json" in kVadRepo it ends in "/resolve/main/config.json".
  std::string resolve(const std::string& repo, const std::string& path, const std::string& rev = "main") {
    return "/" + repo + "/resolve/" + rev + "/" + path;
  }
  // Counts file fetches only. Listing requests use "/api/models/.../tree/..." and do not contain
  // "/resolve/", so they add 0; a match adds 1 through the bool.
  size_t fileRequests() {
    size_t n = 0;
    for (auto& r : hub.requests()) n += r.target.find("/resolve/") != std::string::npos;
    return n;
  }
};

TEST_F(RepositoryDownloadTest, RequiredFiles_AreFetchedWithOneRisingProgressFigure) {
  publishVad();
  std::vector<DownloadProgress> progress;
  std::mutex m;
  // The lock keeps the vector intact if reports arrive from more than one thread.
  auto r = ModelHub::download(Repo::vad, dir.path(), std::nullopt, {}, {}, [&](const DownloadProgress& p) {
    std::lock_guard lock(m);
    progress.push_back(p);
  });
  // The message is evaluated only when the assertion fails, so error() is not touched on a good
  // result. ASSERT also leaves the test there, which lets the later checks rely on the download.
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(slurp(vadFolder() / kVadModel / "weights" / "weight.bin"), FakeHub::generated(5, 7000));
  EXPECT_EQ(slurp(vadFolder() / kVadModel / "model.mil"), "program");
  EXPECT_TRUE(fs::exists(vadFolder() / kVadModel / "empty.txt"));
  EXPECT_TRUE(fs::exists(vadFolder() / "config.json"));
  EXPECT_FALSE(fs::exists(vadFolder() / "README.md"));
  EXPECT_FALSE(fs::exists(vadFolder() / "other.mlmodelc"));
  EXPECT_TRUE(hub.requestsTo(resolve(kVadRepo, kVadModel + "/empty.txt")).empty());

  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), (DownloadProgress{0, DownloadPhase::listing()}));
  // A repository download ends its scale at 0.5, unlike downloadFolder, whose last report in the
  // tests below is 1.0.
  EXPECT_EQ(progress.back().fractionCompleted, 0.5);
  // Starts at 1 because report 0 is the listing one and has another phase. Each fraction is
  // compared with the one before it; equal neighbours are allowed, a drop is not.
  for (size_t i = 1; i < progress.size(); ++i) {
    EXPECT_GE(progress[i].fractionCompleted, progress[i - 1].fractionCompleted) << i;
    EXPECT_LE(progress[i].fractionCompleted, 0.5);
    EXPECT_EQ(progress[i].phase.kind, DownloadPhase::Kind::downloading);
    EXPECT_EQ(progress[i].phase.totalFiles, 5);
  }
  EXPECT_EQ(logs.startingWith("Downloading silero-vad from HuggingFace...").size(), 1u);
  EXPECT_EQ(logs.startingWith("Found 5 files to download").size(), 1u);
  EXPECT_EQ(logs.startingWith("Downloaded 5/5 files").size(), 1u);
  EXPECT_EQ(logs.startingWith("Downloaded all required models for silero-vad").size(), 1u);
}

TEST_F(RepositoryDownloadTest, EverythingPresent_ListsButFetchesNothing) {
  publishVad();
  ASSERT_TRUE(ModelHub::download(Repo::vad, dir.path(), std::nullopt, {}, {}, {}));
  // Taken after the first download, so the later comparison isolates what the second one requests.
  const size_t before = fileRequests();
  std::vector<DownloadProgress> progress;
  auto r = ModelHub::download(Repo::vad, dir.path(), std::nullopt, {}, {},
                              [&](const DownloadProgress& p) { progress.push_back(p); });
  ASSERT_TRUE(r);
  EXPECT_EQ(fileRequests(), before);
  // With a complete cache the listing report is the only one. A caller therefore cannot count on
  // seeing 0.5 before the call returns.
  EXPECT_EQ(progress, std::vector<DownloadProgress>{(DownloadProgress{0, DownloadPhase::listing()})});
  // The log covers both downloads. The second still lists the repository and counts five files,
  // although it fetches none of them.
  EXPECT_EQ(logs.startingWith("Found 5 files to download").size(), 2u);
}

TEST_F(RepositoryDownloadTest, TruncatedCachedFile_IsFetchedAgain) {
  publishVad();
  ASSERT_TRUE(ModelHub::download(Repo::vad, dir.path(), std::nullopt, {}, {}, {}));
  const fs::path weight = vadFolder() / kVadModel / "weights" / "weight.bin";
  // The file stays present but shrinks from 7000 to 100 bytes. A check for existence alone would
  // accept it; comparing the size exposes it.
  fs::resize_file(weight, 100);
  ASSERT_TRUE(ModelHub::download(Repo::vad, dir.path(), std::nullopt, {}, {}, {}));
  EXPECT_EQ(slurp(weight), FakeHub::generated(5, 7000));
  // One request from the first download and one from the repair.
  EXPECT_EQ(hub.requestsTo(resolve(kVadRepo, kVadModel + "/weights/weight.bin")).size(), 2u);
}

// Files below the sub-folder are stored without its name, so "nemotron_coreml_560ms/metadata.json"
// becomes "nemotron-streaming/560ms/metadata.json". The tokenizer exists only at the repository
// root and must land in the same local folder.
TEST_F(RepositoryDownloadTest, SubFolderRepository_StripsTheFolderAndFindsRootFiles) {
  const std::string repo = "Morvane/nemotron-speech-streaming-en-0.6b-coreml";
  const std::string sub = "nemotron_coreml_560ms/";
  for (const char* model : {"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc",
                            "joint.mlmodelc", "decoder_joint.mlmodelc"}) {
    // Each file contains its own model path, so a file stored under the wrong name would show up
    // in the comparison.
    hub.addFile(repo, "main", sub + model + "/coremldata.bin", std::string(model));
  }
  hub.addFile(repo, "main", sub + "metadata.json", "{\"m\":1}");
  hub.addFile(repo, "main", "tokenizer.json", "{\"t\":1}");
  hub.addFile(repo, "main", "nemotron_coreml_1120ms/metadata.json", "other latency");
  auto r = ModelHub::download(Repo::nemotronStreaming560, dir.path(), std::nullopt, {}, {}, {});
  ASSERT_TRUE(r) << r.error().message;
  const fs::path folder = dir / "nemotron-streaming" / "560ms";
  EXPECT_EQ(slurp(folder / "encoder" / "encoder_int8.mlmodelc" / "coremldata.bin"), "encoder/encoder_int8.mlmodelc");
  EXPECT_EQ(slurp(folder / "metadata.json"), "{\"m\":1}");
  EXPECT_EQ(slurp(folder / "tokenizer.json"), "{\"t\":1}");
  EXPECT_FALSE(fs::exists(folder / "nemotron_coreml_560ms"));
  // The sibling folder must not even be listed; skipping its files after listing them would not be
  // enough.
  EXPECT_TRUE(hub.requestsTo("/api/models/" + repo + "/tree/main/nemotron_coreml_1120ms").empty());
}

TEST_F(RepositoryDownloadTest, RequiredFileMissingOnTheHub_IsReported) {
  hub.addFile(kVadRepo, "main", "config.json", "{}");
  // Neither name is published. The error names a.json although b.bin is written first, so the
  // reported file does not follow the order given here.
  auto r = ModelHub::download(Repo::vad, dir.path(), std::nullopt, {"b.bin", "a.json"}, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(test::hubError(r.error()).kind, HubErrorKind::ModelNotFound);
  EXPECT_EQ(test::hubError(r.error()).path, "a.json");
}

TEST_F(RepositoryDownloadTest, Offline_FailsBeforeListingWithoutALogLine) {
  // The switch is static on ModelHub and so governs both calls below.
  ModelHub::setOfflineMode(true);
  auto r = ModelHub::download(Repo::vad, dir.path(), std::nullopt, {}, {}, {});
  ASSERT_FALSE(r);
  // Offline errors carry the refused operation in the path field instead of a file name. For a
  // folder download the repository and folder are joined by a slash.
  EXPECT_EQ(test::hubError(r.error()).path, "download(silero-vad)");
  auto f = ModelHub::downloadFolder(Repo::kokoro, "voices", dir.path(), {}, {}, {});
  ASSERT_FALSE(f);
  EXPECT_EQ(test::hubError(f.error()).path, "download(kokoro/voices)");
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(logs.lines().empty());
  // The refusal comes before any folder is created, so no empty cache folder is left behind to
  // look like a started download.
  EXPECT_FALSE(fs::exists(vadFolder()));
}

TEST_F(RepositoryDownloadTest, PathsLeavingTheCache_AreRefusedAndNothingIsWrittenOutside) {
  publishVad();
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  // A cached folder that is a link out of the cache must not be written through.
  fs::create_directories(vadFolder());
  // By its text the model path lies inside the cache, and only following the link reveals that it
  // leads out. A check that merely compares path strings would miss this.
  fs::create_directory_symlink(outside, vadFolder() / kVadModel);
  auto r = ModelHub::download(Repo::vad, dir.path(), std::nullopt, {}, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(test::hubError(r.error()).kind, HubErrorKind::UnsafePath);
  EXPECT_TRUE(fs::is_empty(outside));

  // This removes the link itself and not the folder it points to. It has to go, or the next
  // download would fail because of the link and prove nothing about the listed path.
  fs::remove(vadFolder() / kVadModel);
  // The path begins with the wanted model folder, so a filter that looks only at the prefix would
  // let it through. The ".." parts have to be judged separately.
  nlohmann::json evil{{"type", "file"}, {"path", kVadModel + "/../../../outside/evil.bin"}, {"size", 4}};
  hub.addRawListingEntry(kVadRepo, "main", kVadModel, evil.dump());
  auto listed = ModelHub::download(Repo::vad, dir.path(), std::nullopt, {}, {}, {});
  ASSERT_FALSE(listed);
  EXPECT_EQ(test::hubError(listed.error()).kind, HubErrorKind::UnsafePath);
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(RepositoryDownloadTest, PinnedRevision_IsFetchedAndRecorded) {
  const std::string repo = "Morvane/speaker-diarization-coreml";
  // The files are published under this commit only, so a download that asked for "main" would not
  // find them.
  const std::string commit = revision(Repo::diarizer);
  for (const char* m : {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}) {
    hub.addFile(repo, commit, std::string(m) + "/coremldata.bin", "d");
  }
  // The folder holds a file but no revision record. The download must clear such content instead
  // of mixing it with files of the pinned commit.
  write(dir / "speaker-diarization" / "from-main.bin", "x");
  auto r = ModelHub::download(Repo::diarizer, dir.path(), std::nullopt, {}, {}, {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(fs::exists(dir / "speaker-diarization" / "from-main.bin"));
  // The record is the commit followed by a newline; a reader has to allow for that last character.
  EXPECT_EQ(slurp(dir / "speaker-diarization" / ".sonvexa-revision"), commit + "\n");
  EXPECT_EQ(hub.requestsTo(resolve(repo, "wespeaker_v2.mlmodelc/coremldata.bin", commit)).size(), 1u);
}

class FolderDownloadTest : public RepositoryDownloadTest {
 protected:
  const std::string kRepo = "Morvane/kokoro-82m-coreml";
  // Names run from v0 to v(count-1), and the index also goes into generated, so a test can rebuild
  // the expected content from the number in the name.
  void publishVoices(int count, int64_t size = 3000) {
    for (int i = 0; i < count; ++i) {
      hub.addFile(kRepo, "main", "voices/v" + std::to_string(i) + ".bin", FakeHub::generated(i, size));
    }
  }
};

TEST_F(FolderDownloadTest, FetchesEveryFileWithinTheConcurrencyLimit) {
  struct Case {
    int maxConcurrent;
    int limit;
  };
  // Zero and negative settings must behave as one file at a time, and 2 allows two.
  for (const Case& c : {Case{0, 1}, {-1, 1}, {2, 2}}) {
    // Each case gets its own hub, because the peak number of parallel answers would otherwise
    // carry over from the case before. env is declared after own and is therefore destroyed first,
    // while the hub it names still exists.
    test::FakeHub own;
    test::ScopedEnv env("REGISTRY_URL", own.baseURL().c_str());
    for (int i = 0; i < 6; ++i) {
      own.addFile(kRepo, "main", "voices/v" + std::to_string(i) + ".bin", FakeHub::generated(i, 3000));
    }
    own.addFile(kRepo, "main", "voices/skip.txt", "skipped");
    // Files left by the previous case would count as present, and nothing would be downloaded to
    // measure.
    fs::remove_all(dir / "voices");
    DownloadConfig config;
    config.maxConcurrentFiles = c.maxConcurrent;
    std::vector<double> fractions;
    std::mutex m;
    // The last argument is a skip filter: returning true leaves the file out. Its length test runs
    // first because size() - 4 would wrap around for shorter strings and make substr throw.
    auto r = ModelHub::downloadFolder(
        Repo::kokoro, "voices", dir.path(), config,
        [&](const DownloadProgress& p) {
          std::lock_guard lock(m);
          fractions.push_back(p.fractionCompleted);
        },
        [](const std::string& p) { return p.size() > 4 && p.substr(p.size() - 4) == ".txt"; });
    ASSERT_TRUE(r) << r.error().message;
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(slurp(dir / "voices" / ("v" + std::to_string(i) + ".bin")), FakeHub::generated(i, 3000));
    }
    EXPECT_FALSE(fs::exists(dir / "voices" / "skip.txt"));
    // This is an upper bound only; a run that happens to overlap less still passes.
    EXPECT_LE(own.maxConcurrentFileAnswers(), c.limit) << c.maxConcurrent;
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_EQ(fractions.back(), 1.0);
  }
}

TEST_F(FolderDownloadTest, OneFailingFile_StopsTheOthersAndALaterCallResumes) {
  publishVoices(4);
  // The 404 is served once, so the second call below gets the real v2.bin.
  hub.script("/" + kRepo + "/resolve/main/voices/v2.bin", {HubAction::answer(404, "gone")});
  DownloadConfig config;
  // One file at a time makes the outcome predictable: v0 and v1 finish, v2 fails and v3 has not
  // begun. With more in parallel, v3 could already be on its way.
  config.maxConcurrentFiles = 1;
  auto r = ModelHub::downloadFolder(Repo::kokoro, "voices", dir.path(), config, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(test::hubError(r.error()).kind, HubErrorKind::DownloadFailed);
  EXPECT_TRUE(fs::exists(dir / "voices" / "v1.bin"));
  EXPECT_FALSE(fs::exists(dir / "voices" / "v3.bin")) << "files after the failure are not started";
  ASSERT_TRUE(ModelHub::downloadFolder(Repo::kokoro, "voices", dir.path(), config, {}, {}));
  // One request over both calls shows that the second kept the finished v0.bin.
  EXPECT_EQ(hub.requestsTo("/" + kRepo + "/resolve/main/voices/v0.bin").size(), 1u);
  EXPECT_EQ(slurp(dir / "voices" / "v3.bin"), FakeHub::generated(3, 3000));
}

TEST_F(FolderDownloadTest, EmptyFolder_ReportsCompletionAndLogs) {
  std::vector<DownloadProgress> progress;
  ASSERT_TRUE(ModelHub::downloadFolder(Repo::kokoro, "voices", dir.path(), {},
                                       [&](const DownloadProgress& p) { progress.push_back(p); }, {}));
  // With no files there is no share to compute, so completion is reported directly as 1 with 0 of
  // 0 files, right after the listing report.
  EXPECT_EQ(progress,
            (std::vector<DownloadProgress>{{0, DownloadPhase::listing()}, {1, DownloadPhase::downloading(0, 0)}}));
  EXPECT_EQ(logs.startingWith("Found 0 files in voices").size(), 1u);
  EXPECT_EQ(logs.startingWith("Downloaded voices from kokoro").size(), 1u);
}

TEST_F(FolderDownloadTest, RestartedFile_NeverLowersTheFraction) {
  hub.setSendETag(false);  // without a validator the retried file starts again from zero
  publishVoices(1, 200000);
  // The first answer breaks off after 150000 of 200000 bytes, three quarters of the file. The
  // retry counts from zero again, so the reported fraction has to hold its highest value until the
  // new transfer passes it.
  hub.script("/" + kRepo + "/resolve/main/voices/v0.bin", {HubAction::truncateAfter(150000)});
  std::vector<double> fractions;
  ASSERT_TRUE(ModelHub::downloadFolder(Repo::kokoro, "voices", dir.path(), {},
                                       [&](const DownloadProgress& p) { fractions.push_back(p.fractionCompleted); },
                                       {}));
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_EQ(fractions.back(), 1.0);
  EXPECT_EQ(hub.requestsTo("/" + kRepo + "/resolve/main/voices/v0.bin").size(), 2u);
}

}  // namespace
}  // namespace sonvexa::models
