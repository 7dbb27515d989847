// A PocketTTS stage as a compiled bundle run by the CPU runtime: the fused flow decoder with
// its exact feature names, through the model store's default loader.
#include <gtest/gtest.h>

#include <fstream>

#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/tts/pocket/pocket_tts_synthesizer.h"
#include "support/temp_dir.h"
#include "speech/runtime/bundle_writer.h"

using namespace sonvexa;
using namespace sonvexa::tts;

// The bundle's output is plain arithmetic on its two inputs, so the values show which feature each
// input reached: swapped or misnamed inputs could not give 2 * noise[i] + i.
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

  // Rank three here, while the program declares transformer_out as [1, 1024]; the call has to
  // succeed with the extra leading dimension.
  auto transformer = MultiArray::make({1, 1, 1024}, DataType::Float32).value();
  // Each element holds its own index, so the slice of the first 32 adds exactly i to output i.
  for (int i = 0; i < 1024; ++i) transformer.setValue(i, i);
  // Two generators with one seed: runFlowDecoder uses up rng, and replay then yields the same
  // noise for the expected values.
  SeededRNG rng(5), replay(5);
  auto latent = PocketTtsSynthesizer::runFlowDecoder(transformer, **model, rng, 0.7f);
  ASSERT_TRUE(latent) << latent.error().message << " " << latent.error().detail;
  const auto noise = PocketTtsSynthesizer::flowNoise(replay, 0.7f);
  ASSERT_EQ(latent->size(), 32u);
  for (size_t i = 0; i < 32; ++i) EXPECT_FLOAT_EQ((*latent)[i], 2 * noise[i] + static_cast<float>(i)) << i;
}

TEST(PocketTtsBundles, MimiDecoderKeysAndStateThroughTheRuntime) {
  dorvu::test::TempDir dir;
  runtime::test::BundleWriter writer;
  // Every sample repeats the latent (tiled 60 times); the state doubles per frame and its next
  // value comes out under a name that matches no input, so discovery pairs it by shape.
  const std::string program =
      "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, 32]> latent, tensor<fp32, [1, 4]> conv0_prev) {\n"
      "    tensor<fp32, [1, 1, 32]> row = reshape(x = latent, shape = tensor<int32, [3]>([1, 1, 32]));\n"
      "    tensor<fp32, [1, 1, 1920]> audio = tile(x = row, reps = tensor<int32, [3]>([1, 1, 60]));\n"
      "    tensor<fp32, [1, 4]> var_9 = add(x = conv0_prev, y = conv0_prev);\n"
      "  } -> (audio, var_9);\n}\n";
  writer.write(dir.path() / "mimi_decoder.mlmodelc", program);
  auto model = CompiledModel::load(dir.path() / "mimi_decoder.mlmodelc");
  ASSERT_TRUE(model) << model.error().message << " " << model.error().detail;
  // Discovery comes first because both the initial state (its shapes) and the decoder call (its
  // feature names) are built from these keys.
  auto keys = PocketTtsMimiKeys::discover(**model);
  ASSERT_TRUE(keys) << keys.error().message;
  EXPECT_EQ(keys->audioOutput, "audio");
  ASSERT_EQ(keys->stateMapping.size(), 1u);
  EXPECT_EQ(keys->stateMapping[0].output, "var_9");

  // The pack's initial state file seeds the first frame's state.
  const auto initDir = dir.path() / "constants_bin" / "mimi_init_state";
  // An ofstream does not create parent directories, so they must exist before the write.
  std::filesystem::create_directories(initDir);
  const float init[4] = {1, 2, 3, 4};
  // The file holds the four raw floats, 16 bytes without a header, to fill the [1, 4] state. The
  // temporary stream closes at the end of this statement, so the data is on disk before
  // makeInitialMimiState reads it.
  std::ofstream(initDir / "conv0_prev.bin", std::ios::binary).write(reinterpret_cast<const char*>(init), sizeof init);
  PocketTtsSynthesizer::MimiState state{
      PocketTtsSynthesizer::makeInitialMimiState(dir.path(), keys->stateShapes).value()};
  std::vector<float> latent(32);
  for (int i = 0; i < 32; ++i) latent[static_cast<size_t>(i)] = static_cast<float>(i);
  auto samples = PocketTtsSynthesizer::runMimiDecoder(latent, state, **model, *keys);
  ASSERT_TRUE(samples) << samples.error().message << " " << samples.error().detail;
  ASSERT_EQ(samples->size(), 1920u);
  // The tiling makes sample n equal latent[n % 32]: 33 % 32 is 1, and 1919 % 32 is 31.
  EXPECT_EQ((*samples)[33], 1.0f);
  EXPECT_EQ((*samples)[1919], 31.0f);
  // Passing the same state object again shows that each call writes the new state back; a state
  // left at its initial value would still hold 4 at index 3.
  ASSERT_TRUE(PocketTtsSynthesizer::runMimiDecoder(latent, state, **model, *keys));
  EXPECT_EQ(state.tensors.at("conv0_prev").value(3), 16.0);  // 4, doubled twice
}
