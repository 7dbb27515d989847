/*
 * Tests the Canary recogniser from its configuration up to whole transcriptions. Small model
 * folders written by writeCanaryModels stand behind the loading, presence and transcription tests,
 * while the token tests call the merge and text functions directly. The last test adds a fake hub
 * and a cache folder, and follows a damaged bundle through detection, download and reload. Each
 * test that touches files works in its own temporary folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fake_hub.h"
#include "recogniser_test_models.h"
#include "speech/asr/asr_types.h"
#include "speech/asr/canary.h"
#include "speech/foundation/audio_converter.h"
#include "speech/models/model_hub.h"
#include "speech/models/repo.h"
#include "support/temp_dir.h"

namespace sonvexa::asr {
namespace {

namespace fs = std::filesystem;

// Raw values are matched by exact case, so "INT4" names no precision.
TEST(CanaryConfigTest, PrecisionsNameTheirBundles) {
  struct Case {
    const char* raw;
    std::optional<CanaryPrecision> p;
    const char* encoder;
    const char* decoder;
    ComputeUnits units;
  };
  const Case table[] = {
      {"int4", CanaryPrecision::int4, "EncoderInt4", "DecoderInt4", ComputeUnits::CpuAndAccelerator},
      {"fp16", CanaryPrecision::fp16, "Encoder", "Decoder", ComputeUnits::CpuAndAccelerator},
      {"int8", CanaryPrecision::int8, "EncoderInt8", "DecoderInt8", ComputeUnits::CpuOnly},
      {"INT4", std::nullopt, "", "", ComputeUnits::All},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(models::canaryPrecisionFromRawValue(c.raw), c.p);
    // Without a precision there is nothing to look up, so the remaining columns of that row are
    // placeholders.
    if (!c.p) continue;
    EXPECT_EQ(CanaryModels::encoderName(*c.p), c.encoder);
    EXPECT_EQ(CanaryModels::decoderName(*c.p), c.decoder);
    EXPECT_EQ(CanaryModels::computeUnits(*c.p), c.units);
    // The preprocessor, projection and vocabulary are the same for every precision; only the
    // encoder and decoder bundles change.
    EXPECT_EQ(
        CanaryModels::requiredModels(*c.p),
        (std::set<std::string>{"Preprocessor.mlmodelc", "Projection.mlmodelc", std::string(c.encoder) + ".mlmodelc",
                               std::string(c.decoder) + ".mlmodelc", "vocab.json"}));
  }
  // The step between windows: 192000 samples are 12 s at 16 kHz.
  EXPECT_EQ(CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples, 192000);
  EXPECT_EQ(CanaryConfig::promptEnTranscribePnc[2], CanaryConfig::bosId);
}

// Each case damages a complete fp16 folder in one way. An emptied file counts as missing, and a
// leftover .partial file makes its bundle incomplete even though the other files are there. The
// int8 case does no damage: it asks for bundles the folder does not hold.
TEST(CanaryModelsTest, PresenceIsCheckedBySizeNotExistence) {
  struct Case {
    const char* name;
    void (*damage)(const fs::path&);
    CanaryPrecision asked;
    bool present;
  };
  const Case table[] = {
      {"Complete", [](const fs::path&) {}, CanaryPrecision::fp16, true},
      {"OtherPrecision", [](const fs::path&) {}, CanaryPrecision::int8, false},
      {"NoVocabulary", [](const fs::path& d) { fs::remove(d / "vocab.json"); }, CanaryPrecision::fp16, false},
      {"EmptyVocabulary", [](const fs::path& d) { std::ofstream(d / "vocab.json", std::ios::trunc); },
       CanaryPrecision::fp16, false},
      {"TruncatedWeights",
       [](const fs::path& d) { fs::resize_file(d / "Decoder.mlmodelc" / "weights" / "weight.bin", 0); },
       CanaryPrecision::fp16, false},
      {"PartialDownload",
       [](const fs::path& d) { testing::writeText(d / "Projection.mlmodelc" / "weights" / "weight.bin.partial", "x"); },
       CanaryPrecision::fp16, false},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so the damage of one does not reach the next.
    dorvu::test::TempDir dir;
    testing::writeCanaryModels(dir.path());
    c.damage(dir.path());
    EXPECT_EQ(CanaryModels::modelsExist(dir.path(), c.asked), c.present);
  }
}

TEST(CanaryModelsTest, MissingBundleAndVocabularyForm) {
  dorvu::test::TempDir dir;
  testing::writeCanaryModels(dir.path());
  auto int8 = CanaryModels::load(dir.path(), CanaryPrecision::int8);
  ASSERT_FALSE(int8);
  // The message names the bundle without its .mlmodelc ending.
  EXPECT_EQ(int8.error().message, "ASR processing failed: Canary model not found: EncoderInt8");
  auto fp16 = CanaryModels::load(dir.path(), CanaryPrecision::fp16);
  ASSERT_TRUE(fp16) << fp16.error().message << " " << fp16.error().detail;
  EXPECT_EQ(fp16->tokenizer.idToToken.size(), 4u);  // the key "x" is skipped
}

TEST(CanaryTokensTest, MergeOnCommonRuns) {
  struct Case {
    std::vector<std::int64_t> a, b, merged;
  };
  // The first list is kept whole and the second continues after the common run. In the first row 3
  // 4 5 6 is shared, so only 7 8 is added; in the third row the 9 ahead of the run is dropped.
  // Without a long enough run the lists are simply joined.
  const Case table[] = {
      {{1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {{1, 2, 3, 4, 5, 6}, {4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 4, 5, 6, 7}},  // a run of three joins whole
      {{1, 2, 3, 4, 5}, {9, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
      {{}, {4, 5}, {4, 5}},
      {{4, 5}, {}, {4, 5}},
      // Equal runs: the first found (earliest in the tail of the first list) wins.
      {{1, 2, 3, 4, 9, 5, 6, 7, 8}, {5, 6, 7, 8, 0, 1, 2, 3, 4, 11}, {1, 2, 3, 4, 9, 5, 6, 7, 8, 11}},
  };
  // 32 is how many tokens are compared on each side, and 4 is the shortest run that counts.
  for (const auto& c : table) EXPECT_EQ(mergeTokenRuns(c.a, c.b, 32, 4), c.merged);
  // Only the last 32 of the first list and the first 32 of the second are compared.
  std::vector<std::int64_t> longA(40);
  for (int i = 0; i < 40; ++i) longA[static_cast<std::size_t>(i)] = i;
  // The last 32 of the first list are 8 to 39, so the shared 0 to 4 goes unseen and nothing is
  // dropped: 40 + 5 = 45.
  EXPECT_EQ(mergeTokenRuns(longA, {0, 1, 2, 3, 4}, 32, 4).size(), 45u);
}

TEST(CanaryTokensTest, TextDropsMarkersAndWordMarks) {
  // Turning ids into text needs only the tokenizer, so the models stay empty.
  CanaryModels models;
  models.tokenizer.idToToken = {{1, "\xe2\x96\x81Hello"}, {2, "\xe2\x96\x81world"}, {3, "<|en|>"}, {4, "<|a|b|>"}};
  CanaryManager m(models, {});
  EXPECT_EQ(m.decodeText({1, 2, 3}), "Hello world");
  // Id 99 is not in the vocabulary and is skipped. The space that the first word mark would give
  // is trimmed.
  EXPECT_EQ(m.decodeText({3, 1, 99}), "Hello");
  EXPECT_EQ(m.decodeText({3}), "");
  // A marker may hold no bar between its own bars, so "<|y|b|>" stays as text.
  EXPECT_EQ(removeModelMarkers("a<|x|>b <|y|b|>"), "ab <|y|b|>");
}

TEST(CanaryManagerTest, DecoderLengthComesFromTheModel) {
  dorvu::test::TempDir dir;
  testing::writeCanaryModels(dir.path());
  auto models = CanaryModels::load(dir.path(), CanaryPrecision::fp16);
  ASSERT_TRUE(models);
  // The prompt constant is a fixed-size array and the manager takes a vector, hence the copy.
  CanaryManager m(*models, std::vector<std::int32_t>(CanaryConfig::promptEnTranscribePnc.begin(),
                                                     CanaryConfig::promptEnTranscribePnc.end()));
  EXPECT_EQ(m.decoderLength(), 128);
  // A prompt that fills the buffer leaves no room: no tokens, no text.
  CanaryManager full(*models, std::vector<std::int32_t>(128, 7));
  // Running out of room is not an error: the call succeeds with empty text.
  auto text = full.transcribe(std::vector<float>(16000, 0.1f));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");
  // Silence: the first token is the end token.
  auto silent = m.transcribe(std::vector<float>(16000, 0.0f));
  ASSERT_TRUE(silent);
  EXPECT_EQ(*silent, "");
}

// Returns an empty vector if the speech cannot be made or read, so callers have to check for that
// before using it.
std::vector<float> espeakSamples(const fs::path& folder) {
  if (!testing::makeSpeech(folder)) return {};
  auto s = AudioConverter().resampleAudioFile(folder / "speech.wav");
  return s ? *s : std::vector<float>{};
}

TEST(CanaryEndToEndTest, EspeakSpeechInOneAndInTwoWindows) {
  if (!testing::haveSpeechTools()) GTEST_SKIP() << "espeak-ng, sox or bc missing";
  dorvu::test::TempDir dir;
  const std::vector<float> speech = espeakSamples(dir / "audio");
  ASSERT_FALSE(speech.empty());
  testing::writeCanaryModels(dir / "models");
  auto models = CanaryModels::load(dir / "models", CanaryPrecision::fp16);
  ASSERT_TRUE(models);
  CanaryManager m(*models, std::vector<std::int32_t>(CanaryConfig::promptEnTranscribePnc.begin(),
                                                     CanaryConfig::promptEnTranscribePnc.end()));
  // This call takes a file path; the longer recording below goes through the call that takes
  // samples.
  auto text = m.transcribe(dir / "audio" / "speech.wav");
  ASSERT_TRUE(text) << text.error().message << " " << text.error().detail;
  EXPECT_EQ(*text, "Hello world.");
  // 27 s: windows [0, 15 s) and [12 s, 27 s); both hear speech, and two tokens are too few to
  // join on, so the second window's text follows the first.
  std::vector<float> longer(432000, 0.0f);
  // At most 160000 samples are copied, so this speech ends before the second window starts at
  // 192000.
  std::copy(speech.begin(), speech.begin() + std::min<std::ptrdiff_t>(speech.size(), 160000), longer.begin());
  // Starts past the end of the first window at 240000 and ends by 410000, inside the 432000
  // samples. Each window thus hears exactly one of the two copies.
  std::copy(speech.begin(), speech.begin() + std::min<std::ptrdiff_t>(speech.size(), 160000), longer.begin() + 250000);
  auto two = m.transcribe(longer);
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, "Hello world. Hello world.");
}

// Cached bundles cut short are found and fetched again through the repository's recovery.
TEST(CanaryModelsTest, DamagedCacheIsRepairedFromTheHub) {
  struct Case {
    const char* name;
    void (*damage)(const fs::path&);
  };
  const Case table[] = {
      {"EmptyWeights",
       [](const fs::path& d) { fs::resize_file(d / "Decoder.mlmodelc" / "weights" / "weight.bin", 0); }},
      // Still the right names and non-empty, so only the failed load shows the damage.
      {"HalfWeights",
       [](const fs::path& d) {
         const fs::path w = d / "Decoder.mlmodelc" / "weights" / "weight.bin";
         fs::resize_file(w, fs::file_size(w) / 2);
       }},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    dorvu::test::TempDir dir;
    const fs::path source = dir / "source";
    testing::writeCanaryModels(source);
    models::test::FakeHub hub;
    const std::string repo = models::remotePath(models::Repo::canary1bV2);
    // Serves every file of the intact folder from the hub under its relative path, with forward
    // slashes as in the request paths.
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      hub.addFile(repo, "main", fs::relative(entry.path(), source).generic_string(),
                  std::string(std::istreambuf_iterator<char>(in), {}));
    }
    // Has to be the folder that load looks in once XDG_DATA_HOME points at dir / "data"; otherwise
    // the damage would go unnoticed.
    const fs::path cache = dir / "data" / "Sonvexa" / "Models" / models::folderName(models::Repo::canary1bV2);
    fs::create_directories(cache.parent_path());
    fs::copy(source, cache, fs::copy_options::recursive);
    // Only the cached copy is damaged; the source stays whole and serves for comparison below.
    c.damage(cache);
    const char* oldData = std::getenv("XDG_DATA_HOME");
    const char* oldRegistry = std::getenv("REGISTRY_URL");
    // Copied into strings at once, because setenv may invalidate the pointers that getenv
    // returned.
    const std::optional<std::string> savedData = oldData ? std::optional<std::string>(oldData) : std::nullopt;
    const std::optional<std::string> savedRegistry =
        oldRegistry ? std::optional<std::string>(oldRegistry) : std::nullopt;
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("REGISTRY_URL", hub.baseURL().c_str(), 1);
    auto manager = CanaryManager::load(CanaryPrecision::fp16);
    // The environment is restored before the assertions, since a failed ASSERT leaves the function
    // and would pass the changed variables on to later tests.
    if (savedData) ::setenv("XDG_DATA_HOME", savedData->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    if (savedRegistry) ::setenv("REGISTRY_URL", savedRegistry->c_str(), 1);
    else ::unsetenv("REGISTRY_URL");
    ASSERT_TRUE(manager) << manager.error().message << " " << manager.error().detail;
    EXPECT_TRUE(CanaryModels::modelsExist(cache, CanaryPrecision::fp16));
    // Equal size with the source shows that the full file is back, for the emptied and the halved
    // weights alike.
    EXPECT_EQ(fs::file_size(cache / "Decoder.mlmodelc" / "weights" / "weight.bin"),
              fs::file_size(source / "Decoder.mlmodelc" / "weights" / "weight.bin"));
    // Proves that the weights were requested from the hub and not merely accepted as they were.
    EXPECT_FALSE(hub.requestsTo("/" + repo + "/resolve/main/Decoder.mlmodelc/weights/weight.bin").empty());
  }
}

}  // namespace
}  // namespace sonvexa::asr
