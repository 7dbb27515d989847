/*
 * Runs the chunked diarizer end to end on small generated models: window settings, loading from a
 * repository folder, the manager's lifecycle, and a synthesised meeting scored against its
 * reference. The fixture writes the models, and the meeting if its tools exist, once for the whole
 * suite; tests load from that shared folder and leave it unchanged. Each test sets up its own
 * manager, which must be initialized before it can diarize. The last test checks audio and
 * embedding validation without any model.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>

#include "diarizer_test_models.h"
#include "speech/models/model_hub.h"
#include "speech/models/repo.h"
#include "meeting_fixture.h"
#include "speech/diarizer/diarizer_manager.h"
#include "speech/diarizer/offline/segmentation.h"
#include "speech/foundation/audio_converter.h"
#include "support/temp_dir.h"

namespace sonvexa::diarizer {
namespace {

// Everything shared is static, since googletest constructs a new fixture object for each test
// while the generated files should be written only once.
class ChunkedDiarizerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new dorvu::test::TempDir();
    testing::writeOfflineTestModels(
        *dir / "models", testing::loadVoiceProfiles(std::string(DIARIZER_FIXTURES) + "/voice_profiles.json"));
    // The && skips the synthesis when the tools are not there; the flag then stays false and only
    // the meeting test is skipped.
    meetingReady = testing::haveMeetingTools() && testing::makeMeeting(*dir / "meeting");
  }
  // The folder is held by raw pointer so that it ends with the suite rather than at static
  // destruction.
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static DiarizerModels models() {
    auto m = DiarizerModels::load(*dir / "models" / "Segmentation.mlmodelc", *dir / "models" / "wespeaker_v2.mlmodelc");
    // EXPECT rather than ASSERT, because a googletest ASSERT cannot be used in a function that
    // returns a value. A failed load is recorded and empty models are returned.
    EXPECT_TRUE(m) << m.error().message << " " << m.error().detail;
    return m ? *m : DiarizerModels{};
  }
  static dorvu::test::TempDir* dir;
  static bool meetingReady;
};
dorvu::test::TempDir* ChunkedDiarizerTest::dir = nullptr;
bool ChunkedDiarizerTest::meetingReady = false;

TEST_F(ChunkedDiarizerTest, RefusesWindowsItCannotReadWhole) {
  struct Case {
    float chunk, overlap;
    bool ok;
  };
  // What counts is the step, chunk minus overlap. An overlap of 10 leaves 0 and 12 leaves −2, so
  // neither could advance; 9.5 leaves a positive 0.5 and is refused too, while 4.6 leaves 5.4 and
  // passes. Chunks of 5 and 20 are refused even with no overlap.
  const Case cases[] = {{10, 0, true}, {10, 10, false},  {10, 12, false},  {20, 0, false},
                        {5, 0, false}, {10, 4.6f, true}, {10, 9.5f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.chunk) + " / " + std::to_string(c.overlap));
    DiarizerConfig config;
    config.chunkDuration = c.chunk;
    config.chunkOverlap = c.overlap;
    DiarizerManager manager(config);
    manager.initialize(models());
    // One second of silence is valid input, so a refusal can only come from the window settings.
    auto r = manager.performCompleteDiarization(std::vector<float>(16000, 0.0f));
    EXPECT_EQ(static_cast<bool>(r), c.ok) << (r ? "" : r.error().message);
  }
}

// The cache forms find the two bundles in the repository folder without any download (the
// hub is offline, so a download would fail at once).
TEST_F(ChunkedDiarizerTest, CacheFormsLoadFromTheRepositoryFolder) {
  dorvu::test::TempDir root;
  const auto repo = root.path() / "speaker-diarization";
  std::filesystem::create_directories(repo);
  // The bundle is copied under another name, the one the cache forms look for in a repository
  // folder.
  std::filesystem::copy(*dir / "models" / "Segmentation.mlmodelc", repo / "pyannote_segmentation.mlmodelc",
                        std::filesystem::copy_options::recursive);
  std::filesystem::copy(*dir / "models" / "wespeaker_v2.mlmodelc", repo / "wespeaker_v2.mlmodelc",
                        std::filesystem::copy_options::recursive);
  // The temporary stream is closed at the end of this statement, so the marker is fully written
  // before a loader reads it.
  std::ofstream(repo / std::string(models::ModelHub::kRevisionMarker))
      << models::revision(models::Repo::diarizer) << "\n";
  // Offline mode is a static setting that would outlast the test. The destructor resets it even
  // when an ASSERT in the loop returns early.
  struct Offline {
    Offline() { models::ModelHub::setOfflineMode(true); }
    ~Offline() { models::ModelHub::setOfflineMode(false); }
  } offline;
  using Loader = Result<DiarizerModels> (*)(const std::optional<std::filesystem::path>&,
                                            const std::optional<ModelConfiguration>&, const models::ProgressHandler&);
  // The casts choose one overload of each name. Default arguments do not apply through a function
  // pointer, so the loop passes all three.
  for (Loader loader :
       {Loader(&DiarizerModels::load), Loader(&DiarizerModels::download), Loader(&DiarizerModels::downloadIfNeeded)}) {
    auto m = loader(repo, std::nullopt, {});
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_TRUE(m->segmentationModel && m->embeddingModel);
    EXPECT_GT(m->compilationDuration, 0);
  }
  // Still offline, so a bundle that is gone cannot be fetched again and the call has to fail.
  std::filesystem::remove_all(repo / "wespeaker_v2.mlmodelc");
  EXPECT_FALSE(DiarizerModels::downloadIfNeeded(repo));
}

// The steps depend on their order: calls before initialize fail, the middle ones share one
// manager, and after cleanup the same calls fail again.
TEST_F(ChunkedDiarizerTest, LifecycleAndProgress) {
  DiarizerManager manager;
  auto before = manager.performCompleteDiarization({});
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().message, "Diarization system not initialized. Call initialize() first.");
  manager.initialize(models());
  EXPECT_TRUE(manager.isAvailable());
  std::vector<double> reports;
  auto empty = manager.performCompleteDiarization({}, 16000, 0, [&](double p) { reports.push_back(p); });
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->segments.empty());
  // Empty audio is a success with no segments and still reports completion, once.
  EXPECT_EQ(reports, (std::vector<double>{1.0}));
  reports.clear();
  auto quiet = manager.performCompleteDiarization(std::vector<float>(25 * 16000, 0.0f), 16000, 0,
                                                  [&](double p) { reports.push_back(p); });
  ASSERT_TRUE(quiet);
  // The 25 s advance in steps of 10 s: 10/25, 20/25, then the end of the audio, followed by a
  // closing 1.0 for the whole run.
  EXPECT_EQ(reports, (std::vector<double>{0.4, 0.8, 1.0, 1.0}));
  // Timings are absent under the default config; the meeting test turns debugMode on and expects
  // them.
  EXPECT_FALSE(quiet->timings);
  // A whole stretch embeds under one mask; short audio is repeated to fill the window.
  std::vector<float> tone(40000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.2f * std::sin(0.07f * static_cast<float>(i));
  auto e = manager.extractSpeakerEmbedding(tone);
  ASSERT_TRUE(e) << e.error().message;
  EXPECT_EQ(e->size(), 256u);
  EXPECT_TRUE(AudioValidation::validateEmbedding(*e));
  EXPECT_NE(manager.segmentationModel(), nullptr);
  // Its checks are those of the pipeline: long enough, not silent; finite and not near zero.
  EXPECT_TRUE(DiarizerManager::validateEmbedding(*e));
  EXPECT_FALSE(DiarizerManager::validateEmbedding(std::vector<float>(256, 0.0f)));
  EXPECT_TRUE(DiarizerManager::validateAudio(tone).isValid);
  // Half a second of the same tone: the level is fine, so length is the only issue.
  EXPECT_EQ(DiarizerManager::validateAudio(std::vector<float>(tone.begin(), tone.begin() + 8000)).issues,
            (std::vector<std::string>{"Audio too short (minimum 1 second)"}));
  SpeakerManager replacement;
  replacement.upsertSpeaker("9", std::string("Nine"), *e, 2.0f);
  manager.setSpeakerManager(replacement);
  EXPECT_EQ(manager.speakerManager().speakerIds(), (std::vector<std::string>{"9"}));
  manager.cleanup();
  EXPECT_FALSE(manager.isAvailable());
  EXPECT_EQ(manager.segmentationModel(), nullptr);
  EXPECT_FALSE(manager.extractSpeakerEmbedding(tone));
  // The same empty call succeeded while the manager was initialized.
  EXPECT_FALSE(manager.performCompleteDiarization({}));
}

TEST_F(ChunkedDiarizerTest, MeetingSpeakersKeepTheirIdsAcrossWindows) {
  if (!meetingReady) GTEST_SKIP() << "espeak-ng, sox or bc missing";
  auto samples = AudioConverter().resampleAudioFile(*dir / "meeting" / "meeting.wav");
  ASSERT_TRUE(samples) << samples.error().message;
  DiarizerConfig config;
  config.clusteringThreshold = 0.3f;
  config.debugMode = true;
  DiarizerManager manager(config);
  manager.initialize(models());
  auto result = manager.performCompleteDiarization(*samples, 16000, 100.0);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(result->speakerDatabase);
  EXPECT_EQ(result->speakerDatabase->size(), 3u);
  std::vector<DERSpeakerSegment> hyp;
  for (const auto& s : result->segments) {
    EXPECT_GE(s.startTimeSeconds, 100.0f);  // the caller's time offset
    // The reference counts from the start of the recording, so the offset is removed before
    // scoring.
    hyp.push_back({s.speakerId, s.startTimeSeconds - 100.0, s.endTimeSeconds - 100.0});
  }
  const auto ref = testing::readReference(*dir / "meeting" / "reference.txt");
  auto der = DiarizationDER::compute(ref, hyp, 0.01, 0.5);
  ASSERT_TRUE(der);
  EXPECT_LT(der->der, 0.25) << "miss " << der->miss << " fa " << der->falseAlarm << " conf " << der->confusion;
  ASSERT_TRUE(result->timings);
  // The samples were passed in from memory, so the manager has no loading time to report.
  EXPECT_EQ(result->timings->audioLoadingSeconds, 0);
}

TEST(AudioValidationTest, ChecksLengthLevelAndEmbeddings) {
  const auto ok = AudioValidation::validateAudio(std::vector<float>(16000, 0.1f));
  EXPECT_TRUE(ok.isValid);
  // Exactly one second is long enough: the minimum is inclusive.
  EXPECT_FLOAT_EQ(ok.durationSeconds, 1.0f);
  const auto empty = AudioValidation::validateAudio({});
  // The checks do not stop at the first failure; the issues are collected, in this order.
  EXPECT_EQ(empty.issues, (std::vector<std::string>{"Audio too short (minimum 1 second)", "No audio data",
                                                    "Audio too quiet or silent"}));
  EXPECT_EQ(AudioValidation::validateAudio(std::vector<float>(16000, 0.001f)).issues,
            (std::vector<std::string>{"Audio too quiet or silent"}));
  // The mean of the squares is (9 + 16) / 2 = 12.5.
  EXPECT_FLOAT_EQ(AudioValidation::rmsEnergy({3, 4}), std::sqrt(12.5f));
  EXPECT_FALSE(AudioValidation::validateEmbedding({}));
  // This vector has length of about 0.071 and is refused; {0.1, 0.1} below has about 0.141 and
  // passes.
  EXPECT_FALSE(AudioValidation::validateEmbedding({0.05f, 0.05f}));
  EXPECT_FALSE(AudioValidation::validateEmbedding({1, std::nanf("")}));
  EXPECT_TRUE(AudioValidation::validateEmbedding({0.1f, 0.1f}));
}

}  // namespace
}  // namespace sonvexa::diarizer
