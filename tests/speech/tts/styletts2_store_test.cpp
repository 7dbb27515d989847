// The StyleTTS2 model store over a cached repository folder: per-stage compute units, token
// buckets on first use, partial loads and unloading. The model hub stays offline.
#include <gtest/gtest.h>

#include "speech/models/model_hub.h"
#include "speech/tts/styletts2/styletts2_constants.h"
#include "speech/tts/styletts2/styletts2_model_store.h"
#include "styletts2_fixtures.h"
#include "styletts2_stage_models.h"
#include "support/temp_dir.h"

namespace sonvexa::tts {
namespace {

namespace fs = std::filesystem;
using namespace styletts2_test;
using Stage = StyleTTS2ModelStore::Stage;

// Offline mode is a process-wide switch, so the destructor turns it back off for the tests that
// follow. Each test gets a fresh fixture, hence its own folder and an empty log.
class StyleTTS2Store : public ::testing::Test {
 protected:
  StyleTTS2Store() { models::ModelHub::setOfflineMode(true); }
  ~StyleTTS2Store() override { models::ModelHub::setOfflineMode(false); }

  // Reduces each load to name and compute units so a whole sequence can be compared at once, in
  // load order. It reads the log without the lock, so call it only between loads.
  std::vector<std::pair<std::string, ComputeUnits>> loads() {
    std::vector<std::pair<std::string, ComputeUnits>> out;
    for (const auto& [name, configuration] : calls->loads) out.emplace_back(name, configuration.computeUnits);
    return out;
  }

  dorvu::test::TempDir dir;
  std::shared_ptr<StageCalls> calls = std::make_shared<StageCalls>();
};

// The store is asked for CpuAndGpu, yet only the reference encoder is expected to get that; the
// other stages have units of their own. A request for CpuOnly is different: it applies to every
// stage.
TEST_F(StyleTTS2Store, LoadsTheEightStagesWithTheirComputeUnits) {
  using L = std::vector<std::pair<std::string, ComputeUnits>>;
  const auto folder = writeRepository(dir.path());
  {
    // The log capture has to exist before the load whose messages are counted.
    Logs logs;
    StyleTTS2ModelStore store(dir.path(), ComputeUnits::CpuAndGpu, stageLoader(calls));
    ASSERT_TRUE(store.loadIfNeeded());
    EXPECT_EQ(loads(), (L{{"text_encoder_fp16.mlmodelc", ComputeUnits::CpuOnly},
                          {"bert_fp16.mlmodelc", ComputeUnits::All},
                          {"ref_encoder_fp16.mlmodelc", ComputeUnits::CpuAndGpu},
                          {"fused_diffusion_sampler_fp16.mlmodelc", ComputeUnits::All},
                          {"duration_predictor_fp16.mlmodelc", ComputeUnits::CpuOnly},
                          {"fused_f0n_har_source.mlmodelc", ComputeUnits::CpuOnly},
                          {"decoder_pre_fp16.mlmodelc", ComputeUnits::CpuAndAccelerator},
                          {"decoder_upsample_fp16.mlmodelc", ComputeUnits::CpuOnly}}));
    EXPECT_EQ(store.repoDir().value(), folder);
    EXPECT_EQ(logs.find("StyleTTS2ModelStore", "Loading StyleTTS2 models from " + folder.string()).size(), 1u);
    EXPECT_EQ(logs.find("StyleTTS2ModelStore", "Loaded ").size(), 8u);
    const auto done = logs.find("StyleTTS2ModelStore", "StyleTTS2 default models loaded in ");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].message.ends_with("s"));
    EXPECT_NE(done[0].message.find('.'), std::string::npos);

    // Loaded once: a second call loads nothing.
    ASSERT_TRUE(store.loadIfNeeded());
    EXPECT_EQ(calls->loads.size(), 8u);
    for (auto get : {&StyleTTS2ModelStore::textEncoder, &StyleTTS2ModelStore::bert, &StyleTTS2ModelStore::refEncoder,
                     &StyleTTS2ModelStore::fusedDiffusionSampler, &StyleTTS2ModelStore::durationPredictor,
                     &StyleTTS2ModelStore::fusedF0nHarSource, &StyleTTS2ModelStore::decoderPre,
                     &StyleTTS2ModelStore::decoderUpsample})
      EXPECT_TRUE((store.*get)());
  }
  // Both stores write to the same log, so it is cleared first; the mixed units of the first store
  // would otherwise fail the loop below.
  calls->loads.clear();
  StyleTTS2ModelStore cpu(dir.path(), ComputeUnits::CpuOnly, stageLoader(calls));
  ASSERT_TRUE(cpu.loadIfNeeded());
  // A bucket is fetched as well, so the CpuOnly rule is also checked for a model loaded on demand.
  ASSERT_TRUE(cpu.bertModel(100));
  for (const auto& [name, units] : loads()) EXPECT_EQ(units, ComputeUnits::CpuOnly) << name;
}

TEST_F(StyleTTS2Store, TokenBuckets) {
  writeRepository(dir.path());
  StyleTTS2ModelStore store(dir.path(), ComputeUnits::All, stageLoader(calls));
  // Before loading, a bucket cannot be fetched: the folder is not known yet.
  auto early = store.bertModel(100);
  ASSERT_FALSE(early);
  EXPECT_TRUE(early.error().is(StyleTTS2Error::notInitialized));
  EXPECT_TRUE(calls->loads.empty());

  ASSERT_TRUE(store.loadIfNeeded());
  // Models are compared by pointer, so equality means the very same loaded instance and not just
  // the same bundle.
  const auto defaultBert = store.bert().value();
  // 57 is the longest input the default model serves; 58 is the first count that needs a bucket.
  // Zero also maps to the default.
  EXPECT_EQ(store.bertModel(57).value(), defaultBert);
  EXPECT_EQ(store.bertModel(0).value(), defaultBert);
  EXPECT_EQ(store.samplerModel(57).value(), store.fusedDiffusionSampler().value());

  struct Case {
    int tokens;
    std::string bundle;
  };
  // The counts sit on the bucket edges: 58 is just past the default, 65 just past 64, and 256
  // still fits the largest. Each case expects exactly one new load, so no two may share a bucket.
  for (const auto& c : std::vector<Case>{
           {58, "bert_fp16_t64.mlmodelc"}, {65, "bert_fp16_t128.mlmodelc"}, {256, "bert_fp16_t256.mlmodelc"}}) {
    const size_t before = calls->loads.size();
    auto model = store.bertModel(c.tokens);
    ASSERT_TRUE(model) << c.tokens;
    // This is fatal because the next two lines look at the last entry, which is the new one only
    // if a load took place.
    ASSERT_EQ(calls->loads.size(), before + 1) << c.tokens;
    EXPECT_EQ(calls->loads.back().first, c.bundle);
    EXPECT_EQ(calls->loads.back().second.computeUnits, ComputeUnits::All);
  }
  // A loaded bucket is reused; the sampler of a bucket loads its own bundle.
  const size_t before = calls->loads.size();
  // 60 and 64 both resolve to the 64 bucket that the 58-token case already loaded, so the load
  // count must not move.
  EXPECT_EQ(store.bertModel(64).value(), store.bertModel(60).value());
  EXPECT_EQ(calls->loads.size(), before);
  ASSERT_TRUE(store.samplerModel(100));
  EXPECT_EQ(calls->loads.back().first, "fused_diffusion_sampler_fp16_t128.mlmodelc");

  auto tooMany = store.bertModel(257);
  ASSERT_FALSE(tooMany);
  EXPECT_EQ(tooMany.error().message, "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
  // resolveBucket knows only the bucket sizes: one token gives 64 here, while bertModel picks the
  // default model for short inputs before buckets matter.
  EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(1).value(), 64);
  EXPECT_FALSE(StyleTTS2ModelStore::resolveBucket(300));
}

// decoder_pre is seventh in load order, so its failure shows both sides: the six earlier stages
// stay usable, and the upsampler after it is not loaded.
TEST_F(StyleTTS2Store, APartialLoadKeepsWhatLoaded) {
  writeRepository(dir.path());
  // Declared before the store because the lambda below refers to it; it therefore outlives the
  // store.
  auto loader = stageLoader(calls);
  StyleTTS2ModelStore store(
      dir.path(), ComputeUnits::All,
      [&](const fs::path& bundle, const ModelConfiguration& c) -> Result<StyleTTS2ModelStore::ModelPtr> {
        if (bundle.filename() == "decoder_pre_fp16.mlmodelc")
          return fail(ModelError::LoadFailed, "bad weights", "weight.bin");
        return loader(bundle, c);
      });
  auto r = store.loadIfNeeded();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(StyleTTS2Error::corruptedModel));
  // Only the start of the message is compared, since the rest carries details of the underlying
  // error.
  EXPECT_EQ(r.error().message.rfind("StyleTTS2 model appears corrupted: decoder_pre_fp16.mlmodelc (bad weights", 0), 0u)
      << r.error().message;
  EXPECT_TRUE(store.durationPredictor());
  EXPECT_TRUE(store.fusedF0nHarSource());
  EXPECT_TRUE(store.decoderPre().error().is(StyleTTS2Error::notInitialized));
  EXPECT_TRUE(store.decoderUpsample().error().is(StyleTTS2Error::notInitialized));
  // The text encoder counts as "loaded", so a second call does not retry the rest.
  EXPECT_TRUE(store.loadIfNeeded());
  EXPECT_TRUE(store.decoderPre().error().is(StyleTTS2Error::notInitialized));
}

// No loader is injected here, so the real one meets the one-line text files. They match the size
// manifest, which lets them get past the download step and fail at the first stage, the text
// encoder.
TEST_F(StyleTTS2Store, RealLoaderRefusesADamagedBundle) {
  writeRepository(dir.path());
  StyleTTS2ModelStore store(dir.path(), ComputeUnits::All);
  auto r = store.loadIfNeeded();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(StyleTTS2Error::corruptedModel));
  EXPECT_EQ(r.error().message.rfind("StyleTTS2 model appears corrupted: text_encoder_fp16.mlmodelc (", 0), 0u)
      << r.error().message;
}

TEST_F(StyleTTS2Store, UnloadAndMissingBuckets) {
  writeRepository(dir.path(), /*withBuckets=*/false);
  StyleTTS2ModelStore store(dir.path(), ComputeUnits::All, stageLoader(calls));
  ASSERT_TRUE(store.loadIfNeeded());
  // Offline, a bucket that is not cached cannot be had.
  auto missing = store.bertModel(60);
  // 60 tokens resolve to the 64 bucket, whose folder was not written; with the hub offline the
  // error is about the download, not about a damaged model.
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(StyleTTS2Error::downloadFailed));
  EXPECT_EQ(missing.error().message.rfind("StyleTTS2 download failed: bucket T=64 \u2014 ", 0), 0u)
      << missing.error().message;

  store.unload();
  EXPECT_TRUE(store.textEncoder().error().is(StyleTTS2Error::notInitialized));
  // Ten tokens use the default model, which unload dropped, so this fails even though the folder
  // is still known; a bucket can be loaded from disk instead.
  EXPECT_TRUE(store.bertModel(10).error().is(StyleTTS2Error::notInitialized));
  EXPECT_EQ(store.repoDir().value(), dir.path() / "styletts2");
  // Buckets still come after an unload, since the folder is known.
  writeRepository(dir.path(), /*withBuckets=*/true);
  EXPECT_TRUE(store.bertModel(60));
  // Loading again brings the defaults back.
  ASSERT_TRUE(store.loadIfNeeded());
  // The upsampler is last in load order, so having it back shows that the reload ran to the end.
  EXPECT_TRUE(store.decoderUpsample());
}

}  // namespace
}  // namespace sonvexa::tts
