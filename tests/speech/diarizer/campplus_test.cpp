/*
 * Builds tiny Core ML style bundles on disk and runs the CAM++ loader and embedder on them, so the
 * expected results follow from known arithmetic instead of trained weights. Each embedder test
 * writes its bundles into its own temporary folder, loads them and then embeds one second of audio
 * (16000 samples). The failure test covers a folder without bundles and a preprocessor with a
 * wrongly named output. The Sortformer test runs no model and checks only preset numbers and
 * buffer shapes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "speech/diarizer/offline/campplus_embedder.h"
#include "speech/diarizer/offline/offline_sortformer.h"
#include "speech/runtime/bundle_writer.h"
#include "support/temp_dir.h"

namespace sonvexa::diarizer {
namespace {

using runtime::DType;
using runtime::test::BundleWriter;

// A preprocessor of mean magnitudes per 10 ms and a network that projects them to 192 values.
void writeCampPlus(const std::filesystem::path& folder, bool withFeatures = true) {
  {
    BundleWriter w;
    // With the flag off, the program stays valid and only its output name changes, so loading
    // still succeeds and the error appears when embed looks for `features`.
    const std::string out = withFeatures ? "features" : "other";
    w.describe({{"waveform", DType::Fp32, {1, 16000}}}, {{out, DType::Fp32, {1, 100}}});
    w.write(
        folder / "CamPlusPreprocessor.mlmodelc",
        "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, 16000]> waveform) {\n"
        "    tensor<fp32, [100, 160]> frames = reshape(x = waveform, shape = tensor<int32, [2]>([100, 160]));\n"
        "    tensor<fp32, [100, 160]> mag = abs(x = frames);\n"
        "    tensor<fp32, [100]> level = reduce_mean(x = mag, axes = tensor<int32, [1]>([-1]), keep_dims = bool(false));\n"
        "    tensor<fp32, [1, 100]> " +
            out +
            " = reshape(x = level, shape = tensor<int32, [2]>([1, 100]));\n"
            "  } -> (" +
            out + ");\n}\n");
  }
  BundleWriter w;
  std::vector<float> weights(192 * 100);
  // The sine gives fixed weights of both signs with differing rows, so each run yields the same
  // embedding and different features give different directions.
  for (std::size_t i = 0; i < weights.size(); ++i)
    weights[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i)));
  const std::string p = w.addWeight(DType::Fp32, {192, 100}, weights);
  w.describe({{"feats", DType::Fp32, {1, 100}}}, {{"embedding", DType::Fp32, {1, 192}}});
  w.write(folder / "CamPlusPlus.mlmodelc",
          "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, 100]> feats) {\n"
          "    tensor<fp32, [192, 100]> p = const()[val = " +
              p +
              "];\n"
              "    tensor<fp32, [1, 192]> embedding = linear(x = feats, weight = p);\n"
              "  } -> (embedding);\n}\n");
}

TEST(CampPlusTest, EmbedsToUnitLength) {
  dorvu::test::TempDir dir;
  writeCampPlus(dir.path());
  EXPECT_TRUE(CampPlusModels::modelsExist(dir.path()));
  auto models = CampPlusModels::load(dir.path());
  ASSERT_TRUE(models) << models.error().message << " " << models.error().detail;
  CampPlusEmbedder embedder(*models);
  std::vector<float> a(16000), b(16000);
  // Both signals share one sine, but a is loud in its first 50 frames and b in its last 50, at a
  // ratio of 5 to 1. A mere change of volume would vanish once embeddings have unit length; this
  // change of shape survives it.
  for (int i = 0; i < 16000; ++i) {
    a[i] = 0.3f * std::sin(0.05f * i) * (i < 8000 ? 1.0f : 0.2f);
    b[i] = 0.3f * std::sin(0.05f * i) * (i < 8000 ? 0.2f : 1.0f);
  }
  auto ea = embedder.embed(a), eb = embedder.embed(b), ea2 = embedder.embed(a);
  ASSERT_TRUE(ea && eb && ea2);
  ASSERT_EQ(ea->size(), 192u);
  EXPECT_NEAR(CampPlusEmbedder::cosine(*ea, *ea), 1, 1e-5);
  EXPECT_NEAR(CampPlusEmbedder::cosine(*ea, *ea2), 1, 1e-5);
  EXPECT_LT(CampPlusEmbedder::cosine(*ea, *eb), 0.999);
  // Vectors of unequal length are accepted, and an empty one scores 0 rather than NaN.
  EXPECT_FLOAT_EQ(CampPlusEmbedder::cosine({1, 0, 0}, {1, 0}), 1);
  EXPECT_EQ(CampPlusEmbedder::cosine({}, {1}), 0);
}

TEST(CampPlusTest, MissingModelsAndOutputs) {
  dorvu::test::TempDir empty;
  auto none = CampPlusModels::load(empty.path());
  ASSERT_FALSE(none);
  // With both bundles absent, the error names the preprocessor.
  EXPECT_EQ(none.error().message, "ASR processing failed: CAM++ model not found: CamPlusPreprocessor");
  EXPECT_FALSE(CampPlusModels::modelsExist(empty.path()));
  dorvu::test::TempDir dir;
  writeCampPlus(dir.path(), false);
  auto models = CampPlusModels::load(dir.path());
  ASSERT_TRUE(models);
  CampPlusEmbedder embedder(*models);
  auto e = embedder.embed(std::vector<float>(16000, 0.1f));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "ASR processing failed: CAM++ preprocessor produced no `features`");
}

}  // namespace
}  // namespace sonvexa::diarizer

namespace sonvexa::diarizer {
namespace {

TEST(OfflineSortformerTest, PresetGeometryAndBuffers) {
  const auto preset = OfflineSortformerConfig::offlineV2_1();
  EXPECT_FLOAT_EQ(preset.frameDurationSeconds(), 0.08f);
  // 3072 mel frames over 384 output frames makes 8 per output, and 384 × 0.08 s makes a window of
  // 30.72 s.
  EXPECT_EQ(preset.windowMelFrames(), 3072);
  EXPECT_EQ(preset.windowOutputFrames(), 384);
  EXPECT_EQ(preset.overlapOutputFrames, 100);
  auto copy = preset;
  copy.overlapOutputFrames = 10;
  EXPECT_EQ(copy.overlapOutputFrames, 10);
  EXPECT_EQ(OfflineSortformerConfig::offlineV2_1().overlapOutputFrames, 100);
  // A null model is enough here: the buffers are sized from the preset alone. 393216 values are
  // 3072 frames of 128 each.
  auto models = OfflineSortformerModels::make(preset, nullptr, 1.5);
  ASSERT_TRUE(models);
  EXPECT_EQ(models->melArray.count(), 393216);
  EXPECT_EQ(models->melArray.dataType(), DataType::Float32);
  EXPECT_EQ(models->melLengthArray.count(), 1);
  EXPECT_EQ(models->melLengthArray.dataType(), DataType::Int32);
  EXPECT_EQ(models->compilationDuration, 1.5);
}

}  // namespace
}  // namespace sonvexa::diarizer
