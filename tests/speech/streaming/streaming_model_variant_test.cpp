/*
 * Pins the table of streaming variants and follows a variant through the steps a caller takes with
 * it: finding it by its text id, creating its recogniser, downloading its files and loading them.
 * The first test compares the lookup functions with a hand-written table; the second checks which
 * concrete class stands behind the interface that createManager returns. The download tests share
 * a fixture whose publish method fills the test hub, so it has to run before anything is fetched.
 * Downloads land in a temporary folder that later checks read directly.
 */
#include "speech/streaming/streaming_model_variant.h"

#include <gtest/gtest.h>

#include "eou_test_models.h"
#include "hub_fixture.h"
#include "speech/models/model_hub.h"
#include "speech/streaming/streaming_eou_asr_manager.h"
#include "speech/streaming/streaming_nemotron_asr_manager.h"
#include "speech/streaming/streaming_unified_asr_manager.h"
#include "speech/streaming/unified_asr_manager.h"

namespace sonvexa::streaming {
namespace {

namespace fs = std::filesystem;
using V = StreamingModelVariant;

// The order of the rows matters as well as their content: row i is compared with entry i of
// allStreamingModelVariants, so a new variant needs its row at the same position.
TEST(StreamingModelVariantTest, CatalogueTable) {
  struct Case {
    V variant;
    std::string raw, name, family, folder;
    // At most one of these three optionals is set in a row, in line with the engine family. The
    // offline variant leaves all three empty and so checks that the three lookups answer with
    // nothing for it.
    std::optional<asr::StreamingChunkSize> eou;
    std::optional<NemotronChunkSize> nemotron;
    // Chunk frames, then look-ahead frames. In the rows below their sum times 80 ms is the latency
    // in the name: 7 + 1 gives 640 ms, 13 + 13 gives 2080 ms.
    std::optional<std::pair<int, int>> unified;
  };
  using C = asr::StreamingChunkSize;
  using N = NemotronChunkSize;
  const std::vector<Case> cases{
      {V::parakeetEou160ms,
       "parakeet-eou-160ms",
       "Parakeet EOU 120M (160ms)",
       "parakeet-eou",
       "parakeet-eou-streaming/160ms",
       C::Ms160,
       {},
       {}},
      {V::parakeetEou320ms,
       "parakeet-eou-320ms",
       "Parakeet EOU 120M (320ms)",
       "parakeet-eou",
       "parakeet-eou-streaming/320ms",
       C::Ms320,
       {},
       {}},
      {V::parakeetEou1280ms,
       "parakeet-eou-1280ms",
       "Parakeet EOU 120M (1280ms)",
       "parakeet-eou",
       "parakeet-eou-streaming/1280ms",
       C::Ms1280,
       {},
       {}},
      {V::nemotron2240ms,
       "nemotron-2240ms",
       "Nemotron 0.6B (2240ms)",
       "nemotron",
       "nemotron-streaming/2240ms",
       {},
       N::Ms2240,
       {}},
      {V::nemotron1120ms,
       "nemotron-1120ms",
       "Nemotron 0.6B (1120ms)",
       "nemotron",
       "nemotron-streaming/1120ms",
       {},
       N::Ms1120,
       {}},
      {V::nemotron560ms,
       "nemotron-560ms",
       "Nemotron 0.6B (560ms)",
       "nemotron",
       "nemotron-streaming/560ms",
       {},
       N::Ms560,
       {}},
      {V::parakeetUnified2080ms,
       "parakeet-unified-2080ms",
       "Parakeet Unified 0.6B (2080ms)",
       "parakeet-unified",
       "parakeet-unified-en-0.6b",
       {},
       {},
       std::pair{13, 13}},
      {V::parakeetUnified1120ms,
       "parakeet-unified-1120ms",
       "Parakeet Unified 0.6B (1120ms)",
       "parakeet-unified",
       "parakeet-unified-en-0.6b",
       {},
       {},
       std::pair{7, 7}},
      {V::parakeetUnified320ms,
       "parakeet-unified-320ms",
       "Parakeet Unified 0.6B (320ms)",
       "parakeet-unified",
       "parakeet-unified-en-0.6b",
       {},
       {},
       std::pair{2, 2}},
      {V::parakeetUnified640ms,
       "parakeet-unified-640ms",
       "Parakeet Unified 0.6B (640ms)",
       "parakeet-unified",
       "parakeet-unified-en-0.6b",
       {},
       {},
       std::pair{7, 1}},
      {V::parakeetUnifiedOffline15s,
       "parakeet-unified-offline-15s",
       "Parakeet Unified 0.6B (offline 15s batch)",
       "parakeet-unified",
       "parakeet-unified-en-0.6b",
       {},
       {},
       {}},
  };
  // A fatal check, because the loop indexes the list with the row numbers of the table.
  ASSERT_EQ(allStreamingModelVariants().size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(allStreamingModelVariants()[i], c.variant);
    EXPECT_EQ(rawValue(c.variant), c.raw);
    // Reading the id back has to give the same variant, so two variants with one id would fail
    // here.
    EXPECT_EQ(streamingModelVariantFromRawValue(c.raw), c.variant);
    EXPECT_EQ(displayName(c.variant), c.name);
    EXPECT_EQ(rawValue(engineFamily(c.variant)), c.family);
    // Several variants share a family id, so the way back leads to the family and not to a single
    // variant.
    EXPECT_EQ(engineFamilyFromRawValue(c.family), engineFamily(c.variant));
    EXPECT_EQ(models::folderName(repo(c.variant)), c.folder);
    EXPECT_EQ(eouChunkSize(c.variant), c.eou);
    EXPECT_EQ(nemotronChunkSize(c.variant), c.nemotron);
    const auto u = unifiedConfig(c.variant);
    // Fatal on a mismatch, since the block below dereferences c.unified whenever u holds a value.
    ASSERT_EQ(u.has_value(), c.unified.has_value());
    if (u) {
      EXPECT_EQ(u->chunkFrames, c.unified->first);
      EXPECT_EQ(u->rightFrames, c.unified->second);
      // The left context and the blank index are equal for the four streaming Unified variants, so
      // they have no column in the table.
      EXPECT_EQ(u->leftFrames, 70);
      EXPECT_EQ(u->blankIdx, 1024);
      // The display name tells the latency.
      EXPECT_NE(c.name.find("(" + std::to_string(u->latencyMs()) + "ms)"), std::string::npos);
    }
  }
  // The lookup takes the exact id only: other capitals, a missing unit and an empty text find
  // nothing.
  for (const char* raw : {"Parakeet-EOU-320ms", "parakeet-eou-320", ""})
    EXPECT_FALSE(streamingModelVariantFromRawValue(raw));
  EXPECT_FALSE(engineFamilyFromRawValue("Nemotron"));
  // The suffix joins left, chunk and look-ahead frames. The download test meets the same 70_7_1 in
  // the name of an encoder.
  EXPECT_EQ(unifiedConfig(V::parakeetUnified640ms)->contextSuffix(), "70_7_1");
}

// createManager hands back a common interface, so the concrete class shows only through
// dynamic_cast. The raw pointers from the casts do not own anything; the returned results have to
// outlive them.
TEST(StreamingModelVariantTest, CreatesTheRecogniserOfItsFamily) {
  auto eou = createManager(V::parakeetEou320ms);
  ASSERT_TRUE(eou) << eou.error().message;
  // The recogniser names its 630 ms window, unlike the catalogue.
  EXPECT_EQ((*eou)->displayName(), "Parakeet EOU 120M (630ms)");
  auto* concrete = dynamic_cast<StreamingEouAsrManager*>(eou->get());
  ASSERT_NE(concrete, nullptr);
  EXPECT_EQ(concrete->eouDebounceMs(), 1280);
  EXPECT_FALSE(concrete->debugFeatures());
  EXPECT_EQ(concrete->chunkSize(), asr::StreamingChunkSize::Ms320);
  // A configuration passed as second argument has to reach the recogniser unchanged.
  ModelConfiguration cpu;
  cpu.computeUnits = ComputeUnits::CpuOnly;
  auto withConfig = createManager(V::parakeetEou160ms, cpu);
  EXPECT_EQ(dynamic_cast<StreamingEouAsrManager*>(withConfig->get())->configuration(), cpu);
  auto nemotron = createManager(V::nemotron1120ms);
  ASSERT_TRUE(nemotron);
  // Before loading it names the built-in geometry; the folder's metadata decides later.
  EXPECT_EQ((*nemotron)->displayName(), "Nemotron 0.6B (2240ms)");
  ASSERT_NE(dynamic_cast<StreamingNemotronAsrManager*>(nemotron->get()), nullptr);
  auto unified = createManager(V::parakeetUnified640ms);
  ASSERT_TRUE(unified);
  EXPECT_EQ((*unified)->displayName(), "Parakeet Unified 0.6B (640ms)");
  auto* concreteUnified = dynamic_cast<StreamingUnifiedAsrManager*>(unified->get());
  ASSERT_NE(concreteUnified, nullptr);
  // Without an explicit choice the encoder is the int8 one, which agrees with the _int8 ending of
  // the encoder names in the download test.
  EXPECT_EQ(concreteUnified->encoderPrecision(), models::UnifiedEncoderPrecision::int8);
  EXPECT_EQ(concreteUnified->config().contextSuffix(), "70_7_1");
  // The offline variant has no configuration of its own, yet runs with chunk and look-ahead 13.
  auto offline = createManager(V::parakeetUnifiedOffline15s);
  ASSERT_TRUE(offline);
  auto* concreteOffline = dynamic_cast<UnifiedAsrManager*>(offline->get());
  ASSERT_NE(concreteOffline, nullptr);
  EXPECT_EQ(concreteOffline->config().chunkFrames, 13);
  EXPECT_EQ(concreteOffline->config().rightFrames, 13);
  EXPECT_EQ((*offline)->displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
}

// Fixture for tests that fetch from the test hub into the temporary folder. It takes the file list
// from requiredFiles, so publishing follows the catalogue when a variant gains a file.
class StreamingDownloadTest : public models::test::HubTest {
 protected:
  // Publishes every required file of the variant: bundles as a description file, others as text.
  void publish(V variant, const std::string& vocabulary = "{}") {
    const auto r = repo(variant);
    const std::string remote = models::remotePath(r);
    // Some repositories keep a variant in a subfolder. The slash is added only for those, so the
    // file names below can be appended in both cases.
    const std::string sub = models::subPath(r) ? *models::subPath(r) + "/" : "";
    for (const auto& name : requiredFiles(variant)) {
      if (name.ends_with(".mlmodelc")) {
        // A bundle is a folder, so it needs at least one file inside to exist on the hub.
        hub.addFile(remote, models::revision(r), sub + name + "/coremldata.bin", "bundle " + name);
      } else {
        // The vocabulary alone can be replaced: the test that loads a recogniser needs token texts
        // in it, while "{}" does for the rest.
        hub.addFile(remote, models::revision(r), sub + name, name == "vocab.json" ? vocabulary : "{}");
      }
    }
  }
};

TEST_F(StreamingDownloadTest, EveryVariantDownloadsIntoItsFolder) {
  for (V v : allStreamingModelVariants()) publish(v);
  // All variants go into one root, so those that share a folder have to cope with the files
  // already there.
  for (V v : allStreamingModelVariants()) {
    SCOPED_TRACE(std::string(rawValue(v)));
    auto folder = downloadModels(v, dir.path());
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(*folder, dir / models::folderName(repo(v)));
    // Checked right after each download, so a file that only a later variant brings cannot cover a
    // gap.
    EXPECT_TRUE(models::ModelHub::missingModelFiles(requiredFiles(v), *folder).empty());
  }
  // Each Unified latency brings its own encoder into the shared folder.
  const fs::path unified = dir / "parakeet-unified-en-0.6b";
  for (const char* encoder :
       {"parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc",
        "parakeet_unified_encoder_streaming_70_7_1_int8.mlmodelc", "parakeet_unified_encoder_int8.mlmodelc"})
    EXPECT_TRUE(fs::exists(unified / encoder / "coremldata.bin")) << encoder;
  EXPECT_TRUE(fs::exists(dir / "nemotron-streaming" / "560ms" / "metadata.json"));
}

TEST_F(StreamingDownloadTest, EndOfUtteranceRecogniserDownloadsThenLoads) {
  // The default "{}" holds no token texts, and the transcript below needs one for id 5.
  publish(V::parakeetEou160ms, testing::eouVocabularyJson());
  auto models = testing::makeEouModels({[](int, double) { return std::vector<int>{5, RnntDecoder::kBlankId}; }});
  StreamingEouAsrManager r({}, asr::StreamingChunkSize::Ms160, 1280, false, testing::eouLoader(models));
  EXPECT_EQ(r.modelFolder(dir.path()), dir / "parakeet-eou-streaming" / "160ms");
  ASSERT_TRUE(r.loadModels(dir.path(), std::nullopt));
  // 0.16 s of silence is one full 160 ms chunk, enough for the scripted models to emit token 5
  // once.
  r.injectSilence(0.16);
  ASSERT_TRUE(r.processBufferedAudio());
  EXPECT_EQ(r.getPartialTranscript(), "t5");
  // Loaded again: everything is cached, nothing is fetched.
  const std::size_t requests = hub.requests().size();
  ASSERT_TRUE(r.loadModels(dir.path(), std::nullopt));
  EXPECT_EQ(hub.requests().size(), requests);
}

TEST_F(StreamingDownloadTest, DefaultFolderDoesNotRepeatTheFamilyFolder) {
  // Moves the default data folder into the temporary one for the length of the test, so the result
  // does not depend on models the user has installed.
  models::test::ScopedEnv data("XDG_DATA_HOME", (dir / "data").c_str());
  const fs::path root = dir / "data" / "Sonvexa" / "Models";
  StreamingEouAsrManager r({}, asr::StreamingChunkSize::Ms320);
  // No folder has been given and nothing exists on disk yet, so the plain path with a single
  // family folder is the answer.
  EXPECT_EQ(r.modelFolder(std::nullopt), root / "parakeet-eou-streaming" / "320ms");
  // A complete folder where the family's name stands twice is still found.
  const fs::path doubled = root / "parakeet-eou-streaming" / "parakeet-eou-streaming" / "320ms";
  testing::writeEouFolder(doubled);
  EXPECT_EQ(r.modelFolder(std::nullopt), doubled);
  // One missing file makes the doubled folder incomplete, and the answer falls back to the plain
  // path although the folder still exists.
  fs::remove(doubled / "vocab.json");
  EXPECT_EQ(r.modelFolder(std::nullopt), root / "parakeet-eou-streaming" / "320ms");
}

}  // namespace
}  // namespace sonvexa::streaming
