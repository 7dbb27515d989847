// A PocketTTS stage as a compiled bundle run by the CPU runtime: the fused flow decoder with
// its exact feature names, through the model store's default loader.
#include <gtest/gtest.h>

#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/tts/pocket/pocket_tts_synthesizer.h"
#include "support/temp_dir.h"
#include "speech/runtime/bundle_writer.h"

using namespace sonvexa;
using namespace sonvexa::tts;

TEST(PocketTtsBundles, FusedFlowDecoderRunsThroughTheRuntime) {
  dorvu::test::TempDir dir;
  runtime::test::BundleWriter writer;
  // latent_final = latent_init + latent_init + transformer_out[:, :32]
  const std::string program =
      "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, 1024]> transformer_out, tensor<fp32, [1, 32]> "
      "latent_init) {\n"
      "    tensor<fp32, [1, 32]> head = slice_by_size(x = transformer_out, begin = tensor<int32, [2]>([0, 0]), size = tensor<int32, [2]>([1, 32]));\n"
      "    tensor<fp32, [1, 32]> twice = add(x = latent_init, y = latent_init);\n"
      "    tensor<fp32, [1, 32]> latent_final = add(x = twice, y = head);\n"
      "  } -> (latent_final);\n}\n";
  writer.write(dir.path() / "flow_decoder_fused.mlmodelc", program);
  auto model = CompiledModel::load(dir.path() / "flow_decoder_fused.mlmodelc");
  ASSERT_TRUE(model) << model.error().message << " " << model.error().detail;

  auto transformer = MultiArray::make({1, 1, 1024}, DataType::Float32).value();
  for (int i = 0; i < 1024; ++i) transformer.setValue(i, i);
  SeededRNG rng(5), replay(5);
  auto latent = PocketTtsSynthesizer::runFlowDecoder(transformer, **model, rng, 0.7f);
  ASSERT_TRUE(latent) << latent.error().message << " " << latent.error().detail;
  const auto noise = PocketTtsSynthesizer::flowNoise(replay, 0.7f);
  ASSERT_EQ(latent->size(), 32u);
  for (size_t i = 0; i < 32; ++i) EXPECT_FLOAT_EQ((*latent)[i], 2 * noise[i] + static_cast<float>(i)) << i;
}
