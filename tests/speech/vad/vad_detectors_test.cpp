/*
 * Checks two speech detectors, VadManager and FsmnVadManager, against small models that the test
 * helpers write to disk or that run in process. The bundle tests share a fixture that switches
 * downloads off and moves the data folder, so a model is found only if the test has put it there.
 * Score tables drive fsmnSegments() on its own, while the window test follows audio through
 * preprocessor and scorer to see that each frame keeps its place. The tests with synthesised
 * speech compare the segments found with the known stretches, and are skipped where the speech
 * tools are not installed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <vector>

#include "speech/asr/asr_types.h"
#include "speech/asr/log_capture.h"
#include "speech/foundation/audio_converter.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_names.h"
#include "speech/vad/fsmn_vad.h"
#include "speech/vad/vad_manager.h"
#include "support/temp_dir.h"
#include "vad_test_models.h"

namespace sonvexa::vad {
namespace {

namespace fs = std::filesystem;

// Offline, so nothing here can reach the network; the models root is a temporary folder.
class OfflineModels : public ::testing::Test {
 protected:
  // Offline mode and the environment belong to the whole process, so whatever is changed here has
  // to be undone in TearDown() or it would leak into later tests.
  void SetUp() override {
    models::ModelHub::setOfflineMode(true);
    const char* old = std::getenv("XDG_DATA_HOME");
    // The optional keeps an unset variable apart from one set to an empty string, so that
    // TearDown() can unset it again.
    m_old = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_DATA_HOME", m_dir.path().c_str(), 1);
  }
  void TearDown() override {
    models::ModelHub::setOfflineMode(false);
    if (m_old) ::setenv("XDG_DATA_HOME", m_old->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
  }
  // The place where the FSMN loader looks when it is given no folder, below the XDG_DATA_HOME set
  // in SetUp().
  fs::path modelsRoot() const { return m_dir.path() / "Sonvexa" / "Models"; }
  dorvu::test::TempDir m_dir;
  std::optional<std::string> m_old;
};

// ---- Silero-shaped bundle ----

using SileroBundleTest = OfflineModels;

TEST_F(SileroBundleTest, LoadsFromTheRepositoryFolderAndCountsChunks) {
  // create() is given only the base; it looks for "Models" and the repository's folder below that,
  // so the bundle has to be written at exactly this depth.
  const fs::path folder = m_dir.path() / "base" / "Models" / models::folderName(models::Repo::vad);
  testing::writeSileroBundle(folder / std::string(models::ModelNames::VAD::sileroVadFile));
  // Capturing starts before create() so that the loading lines are caught.
  asr::testing::LogCapture log;
  auto vad = VadManager::create({}, m_dir.path() / "base");
  ASSERT_TRUE(vad) << vad.error().message << " " << vad.error().detail;
  EXPECT_TRUE((*vad)->isAvailable());
  // Loaded, not given: the loading lines only.
  EXPECT_TRUE(log.contains("VadManager: VAD model loaded successfully"));
  EXPECT_TRUE(log.contains("VadManager: VAD system initialized in "));
  // Has to come before the next manager is built, since that one writes this very line into the
  // same capture.
  EXPECT_FALSE(log.contains("VAD initialized with provided model"));
  VadManager given({}, testing::probabilityEchoModel());
  EXPECT_TRUE(log.contains("VadManager: VAD initialized with provided model"));
  // Three chunks of 4096 samples: silence, a sine tone of amplitude 0.2, silence. The
  // probabilities below should be low, high, low.
  std::vector<float> audio(3 * 4096, 0.0f);
  for (int i = 4096; i < 8192; ++i) audio[static_cast<std::size_t>(i)] = 0.2f * std::sin(0.05f * static_cast<float>(i));
  auto results = (*vad)->process(audio);
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), 3u);
  EXPECT_LT((*results)[0].probability, 0.01f);
  EXPECT_GT((*results)[1].probability, 0.99f);
  EXPECT_LT((*results)[2].probability, 0.01f);
  // The model's cell state counts chunks, so 3 shows that the state went through all of them;
  // starting afresh for each chunk would give 1.
  EXPECT_FLOAT_EQ((*results)[2].outputState.cellState[127], 3.0f);
  // hidden = h/2 + p/2 after each chunk
  EXPECT_NEAR((*results)[1].outputState.hiddenState[0], 0.5f * (*results)[1].probability, 1e-3);
}

TEST_F(SileroBundleTest, MissingBundleOfflineIsRefusedWithoutDownload) {
  auto vad = VadManager::create({}, m_dir.path() / "empty");
  ASSERT_FALSE(vad);
  EXPECT_NE(vad.error().message.find("silero-vad"), std::string::npos) << vad.error().message;
}

TEST_F(SileroBundleTest, SegmentsEspeakSpeechAtItsSilences) {
  if (!testing::haveSpeechTools()) GTEST_SKIP() << "espeak-ng, sox or bc missing";
  std::vector<testing::SpeechStretch> stretches;
  ASSERT_TRUE(testing::makeSpeech(m_dir.path() / "audio", stretches));
  const fs::path folder = m_dir.path() / "base" / "Models" / models::folderName(models::Repo::vad);
  testing::writeSileroBundle(folder / std::string(models::ModelNames::VAD::sileroVadFile));
  auto vad = VadManager::create({}, m_dir.path() / "base");
  ASSERT_TRUE(vad);
  auto samples = AudioConverter().resampleAudioFile(m_dir.path() / "audio" / "speech.wav");
  ASSERT_TRUE(samples);
  auto segments = (*vad)->segmentSpeech(*samples, {});
  ASSERT_TRUE(segments);
  ASSERT_EQ(segments->size(), stretches.size());
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    SCOPED_TRACE(i);
    // One chunk of grid plus the padding either way.
    EXPECT_NEAR((*segments)[i].startTime, stretches[i].start, 0.36);
    // A chunk lasts 4096 / 16000 = 0.256 s and the padding 1600 / 16000 = 0.1 s. Together that is
    // 0.356 s, just inside the limit.
    EXPECT_NEAR((*segments)[i].endTime, stretches[i].end, 0.36);
  }

  // The streaming path gives one start and one end per stretch, near the same places.
  VadStreamState state = (*vad)->makeStreamState();
  std::vector<VadStreamEvent> events;
  for (std::size_t at = 0; at < samples->size(); at += 4096) {
    // The last piece may be shorter than a chunk, and subspan() must not reach past the end of the
    // samples.
    const std::size_t n = std::min<std::size_t>(4096, samples->size() - at);
    auto r = (*vad)->processStreamingChunk(std::span<const float>(*samples).subspan(at, n), state, {}, true, 3);
    ASSERT_TRUE(r);
    // The call returns the new state instead of changing the one passed in, so it has to be handed
    // to the next call, or each chunk would start a new stream.
    state = r->state;
    if (r->event) events.push_back(*r->event);
  }
  // A start and an end for each of two stretches. Nothing flushes the stream, so the last end has
  // to come from silence inside the recording.
  ASSERT_EQ(events.size(), 4u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(events[2 * i].isStart());
    EXPECT_TRUE(events[2 * i + 1].isEnd());
    EXPECT_NEAR(*events[2 * i].time, stretches[i].start, 0.36);
    EXPECT_NEAR(*events[2 * i + 1].time, stretches[i].end, 0.36);
  }
}

// ---- FSMN ----

struct FsmnCase {
  // Also becomes the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::vector<std::pair<float, int>> runs;  // score, frames
  // In milliseconds, at 10 per frame: an end at frame 213 is written 2130.
  std::vector<FsmnVadSegment> expected;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const FsmnCase& c, std::ostream* os) { *os << c.name; }

// Spells runs out frame by frame: {{0.9, 2}, {0.1, 1}} becomes 0.9, 0.9, 0.1.
std::vector<float> frames(const std::vector<std::pair<float, int>>& runs) {
  std::vector<float> v;
  for (auto [s, n] : runs) v.insert(v.end(), static_cast<std::size_t>(n), s);
  return v;
}

class FsmnSegmentsTable : public ::testing::TestWithParam<FsmnCase> {};

TEST_P(FsmnSegmentsTable, SmoothsScoresIntoSegments) {
  EXPECT_EQ(fsmnSegments(frames(GetParam().runs)), GetParam().expected);
}

// Low scores mean speech: 0.2 still counts as speech and 0.21 does not. In the cut case, the
// second segment is found at frame 6001 and reaches back to 5966, hence 59660; it ends 13 frames
// after the silence begins at 6100, hence 61130, just as 200 leads to 213 in the first speech
// case.
INSTANTIATE_TEST_SUITE_P(
    Vad, FsmnSegmentsTable,
    ::testing::Values(
        FsmnCase{"Empty", {}, {}}, FsmnCase{"NoSpeech", {{0.21f, 500}}, {}},
        // 15 speech frames of 20 start it at frame 14, reaching back to 0; the silence run that
        // begins at frame 204 (16 of 20 no longer met) closes it 80 frames later, at 213.
        FsmnCase{"SpeechFromTheStart", {{0.2f, 200}, {0.9f, 200}}, {{0, 2130}}},
        // Frame 49 completes 15 of 20: the segment starts 35 frames earlier. Speech to the end.
        FsmnCase{"SpeechToTheEnd", {{0.9f, 35}, {0.1f, 100}}, {{140, 1350}}},
        // Only 14 of 20 never starts anything.
        FsmnCase{"FourteenOfTwentyIsNotEnough", {{0.9f, 6}, {0.1f, 14}, {0.9f, 6}, {0.1f, 14}, {0.9f, 100}}, {}},
        // A minute of speech is cut at 6000 frames; the next segment reaches 35 frames back.
        FsmnCase{"LongSpeechIsCut", {{0.0f, 6100}, {1.0f, 200}}, {{0, 60000}, {59660, 61130}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FsmnSegmentsTest, FifteenOfTwentyWhileSpeakingStartsCountingSilence) {
  // 100 speech frames, then a repeating pattern with exactly 15 speech frames in every 20.
  std::vector<float> s(100, 0.0f);
  // Each fourth frame is silent, so any 20 neighbouring frames of the pattern hold 5 silent and 15
  // speech frames.
  for (int i = 0; i < 400; ++i) s.push_back(i % 4 == 0 ? 1.0f : 0.0f);
  // While speaking 15 < 16, so silence counts; the next frame (not speaking) 15 ≥ 15 resets it.
  const auto segments = fsmnSegments(s);
  ASSERT_EQ(segments.size(), 1u);
  // The silence count never grows long enough to close the segment, so it runs to the end: 100 +
  // 400 frames of 10 ms.
  EXPECT_EQ(segments[0], (FsmnVadSegment{0, 5000}));
}

// An in-process pair whose frames carry their own index, to check the window grid.
FsmnVadModels indexModels(std::vector<std::int64_t>& windowSizes) {
  FunctionDescription pre;
  pre.name = "main";
  // The tensor names tie the two models to the manager: it feeds "waveform", passes "features" on
  // as "feats" and reads "scores". A dimension of -1 may have any length.
  pre.inputs = {{"waveform", FeatureType::MultiArray, DataType::Float32, {1, -1}}};
  pre.outputs = {{"features", FeatureType::MultiArray, DataType::Float32, {1, -1, 400}}};
  FunctionDescription sc;
  sc.name = "main";
  sc.inputs = {{"feats", FeatureType::MultiArray, DataType::Float32, {1, -1, 400}}};
  sc.outputs = {{"scores", FeatureType::MultiArray, DataType::Float32, {1, -1, 2}}};
  auto p = std::make_shared<InProcessModel>(ModelDescription{{pre}});
  // The caller's vector is captured by reference and has to outlive the models. Each run adds the
  // length of its window, which lets the test see how the audio was cut.
  p->define("main", [&windowSizes](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    const MultiArray& w = *in.featureValue("waveform")->multiArray();
    windowSizes.push_back(w.shape()[1]);
    const std::int64_t h = w.shape()[1] / 160;
    auto f = MultiArray::make({1, h, 400}, DataType::Float32);
    if (!f) return fail(f.error());
    // The frame's absolute index: samples carry it (scaled by 32768 on the way in).
    for (std::int64_t i = 0; i < h; ++i) f->setValue(i * 400, w.value(i * 160) / 32768.0);
    DictionaryFeatureProvider out;
    out.set("features", *f);
    return out;
  });
  auto s = std::make_shared<InProcessModel>(ModelDescription{{sc}});
  s->define("main", [](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    const MultiArray& f = *in.featureValue("feats")->multiArray();
    const std::int64_t b = f.shape()[1];
    // The scorer takes four lengths only, so a window of 3052 frames has to arrive filled up to
    // 3072, and the surplus scores must not reach the result. EXPECT is used because ASSERT cannot
    // return from a lambda with a result.
    EXPECT_TRUE(b == 512 || b == 1024 || b == 2048 || b == 3072) << b;
    auto r = MultiArray::make({1, b, 2}, DataType::Float32);
    if (!r) return fail(r.error());
    // The first of a frame's two scores carries the index; it is the one the manager reads.
    for (std::int64_t i = 0; i < b; ++i) r->setValue(i * 2, f.value(i * 400));
    DictionaryFeatureProvider out;
    out.set("scores", *r);
    return out;
  });
  return FsmnVadModels{p, s};
}

TEST(FsmnVadManagerTest, LongAudioKeepsOneFrameGridAcrossWindows) {
  std::vector<std::int64_t> windows;
  FsmnVadManager fsmn(indexModels(windows));
  // One full window of 3052 frames (488320 samples) and 300000 samples more, which forces a second
  // window.
  const std::int64_t n = 488320 + 300000;
  std::vector<float> audio(static_cast<std::size_t>(n));
  // Each sample holds the number of its frame. The highest is 4926, which a float holds exactly,
  // also after scaling by 32768.
  for (std::int64_t i = 0; i < n; ++i) audio[static_cast<std::size_t>(i)] = static_cast<float>(i / 160);
  auto scores = fsmn.scores(audio);
  ASSERT_TRUE(scores);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0], 488320);
  // Windows overlap by two frames: the second begins at frame 3050 and so has 788320 - 488000 =
  // 300320 samples.
  EXPECT_EQ(windows[1], n - (3052 - 2) * 160);
  // The windows have 3052 and 1877 frames; with the two shared ones counted once, that leaves 4927
  // scores.
  ASSERT_EQ(scores->size(), static_cast<std::size_t>(n / 160));
  for (std::size_t j = 0; j < scores->size(); ++j) ASSERT_FLOAT_EQ((*scores)[j], static_cast<float>(j)) << j;
}

TEST(FsmnVadManagerTest, MissingOutputsAndMissingBundlesAreProcessingFailures) {
  FunctionDescription pre;
  pre.name = "main";
  pre.inputs = {{"waveform", FeatureType::MultiArray, DataType::Float32, {1, -1}}};
  auto p = std::make_shared<InProcessModel>(ModelDescription{{pre}});
  p->define("main", [](const FeatureProvider&, ModelState*) -> Result<DictionaryFeatureProvider> {
    return DictionaryFeatureProvider{};
  });
  // One model can fill both places because the run fails on the preprocessor's result, before any
  // score is needed.
  FsmnVadManager fsmn(FsmnVadModels{p, p});
  auto r = fsmn.detect(std::vector<float>(1600, 0.1f));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(asr::AsrError::ProcessingFailed));
  EXPECT_EQ(r.error().message, "ASR processing failed: FSMN-VAD preprocessor produced no `features`");
  // The same useless model gives no error here: empty audio is answered with an empty list before
  // any output is looked for.
  auto empty = fsmn.detect(std::vector<float>{});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  dorvu::test::TempDir dir;
  auto loaded = FsmnVadModels::load(dir.path());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "ASR processing failed: FSMN-VAD model not found: FsmnVadPreprocessor");
}

using FsmnBundleTest = OfflineModels;

TEST_F(FsmnBundleTest, DownloadFindsPresentModelsAndDetectsEspeakSpeech) {
  const fs::path folder = modelsRoot() / "fsmn-vad";
  // Offline with nothing cached: the download is refused, not attempted.
  auto refused = FsmnVadModels::download();
  ASSERT_FALSE(refused);
  // Written only after the refused download, which needs the folder to be empty.
  testing::writeFsmnBundles(folder);
  EXPECT_TRUE(FsmnVadModels::modelsExist(folder));
  auto fsmn = FsmnVadManager::load();
  ASSERT_TRUE(fsmn) << fsmn.error().message << " " << fsmn.error().detail;

  // The skip stands here and not at the top, so that the download and loading checks above also
  // run without the speech tools.
  if (!testing::haveSpeechTools()) GTEST_SKIP() << "espeak-ng, sox or bc missing";
  std::vector<testing::SpeechStretch> stretches;
  ASSERT_TRUE(testing::makeSpeech(m_dir.path() / "audio", stretches));
  auto samples = AudioConverter().resampleAudioFile(m_dir.path() / "audio" / "speech.wav");
  ASSERT_TRUE(samples);
  samples->resize(samples->size() / 160 * 160);  // the test preprocessor takes whole frames
  auto segments = (*fsmn)->detect(*samples);
  ASSERT_TRUE(segments) << segments.error().message << " " << segments.error().detail;
  ASSERT_EQ(segments->size(), stretches.size());
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    SCOPED_TRACE(i);
    // Starts reach 350 ms back from the frame where 15 of 20 frames speak, which soft onsets
    // delay by up to a few frames; ends land 90 ms after the silence began.
    EXPECT_NEAR((*segments)[i].startMs / 1000.0, stretches[i].start - 0.35, 0.25);
    EXPECT_NEAR((*segments)[i].endMs / 1000.0, stretches[i].end + 0.09, 0.15);
  }
}

}  // namespace
}  // namespace sonvexa::vad
