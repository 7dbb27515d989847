/*
 * Checks the two sources that models come from: the loader for compiled bundles on disk and the
 * repository backed by the hub. The loader test writes a small bundle, runs one prediction with it
 * and feeds the result back into a TdtDecoderState. The repository tests cover an unknown folder
 * name and the sorting of errors into kinds of failure.
 */
#include "speech/asr/model_sources.h"
#include "speech/asr/asr_types.h"
#include "speech/asr/tdt_state.h"

#include <gtest/gtest.h>

#include <random>

#include "speech/models/model_hub.h"
#include "speech/runtime/bundle_writer.h"

namespace sonvexa::asr {
namespace {

namespace fs = std::filesystem;

// A compiled bundle with the decoder's state interface: h_out = h_in + 1, c_out = c_in.
void writeStateBundle(const fs::path& bundle) {
  runtime::test::BundleWriter w;
  // The names and shapes have to match what the test feeds in and what TdtDecoderState::update
  // reads back; each state holds 2 x 1 x 640 = 1280 values.
  w.describe({{"h_in", runtime::DType::Fp32, {2, 1, 640}}, {"c_in", runtime::DType::Fp32, {2, 1, 640}}},
             {{"h_out", runtime::DType::Fp32, {2, 1, 640}}, {"c_out", runtime::DType::Fp32, {2, 1, 640}}});
  w.write(bundle,
          "program(1.3)\n{\n"
          "  func main<ios18>(tensor<fp32, [2, 1, 640]> h_in, tensor<fp32, [2, 1, 640]> c_in) {\n"
          "    tensor<fp32, [2, 1, 640]> h_out = add(x = h_in, y = fp32(1.0));\n"
          "    tensor<fp32, [2, 1, 640]> c_out = add(x = c_in, y = fp32(0.0));\n"
          "  } -> (h_out, c_out);\n}\n");
}

TEST(CompiledBundleLoaderTest, LoadsBundlesAndRefusesMissingOnes) {
  std::random_device rd;
  // The random suffix keeps test runs that share the temporary directory apart.
  const fs::path dir = fs::temp_directory_path() / ("asr-bundles-" + std::to_string(rd()));
  writeStateBundle(dir / "Decoder.mlmodelc");
  const BundleLoader load = compiledBundleLoader();
  auto model = load(dir / "Decoder.mlmodelc", AsrModels::defaultConfiguration());
  ASSERT_TRUE(model) << model.error().message << " " << model.error().detail;
  auto state = TdtDecoderState::make(2);
  ASSERT_TRUE(state);
  // Only the hidden state is filled, so the two outputs differ: 2 + 1 = 3 for the hidden state and
  // 0 + 0 = 0 for the cell state. Mixing them up would show.
  state->hiddenState.fill(2);
  DictionaryFeatureProvider in;
  in.set("h_in", state->hiddenState);
  in.set("c_in", state->cellState);
  auto out = (*model)->predict(in);
  ASSERT_TRUE(out) << out.error().message << " " << out.error().detail;
  state->update(*out);
  // Index 1279 is the last value, so the result has to reach the end of the tensor.
  EXPECT_EQ(state->hiddenState.value(1279), 3.0);
  EXPECT_EQ(state->cellState.value(0), 0.0);

  auto missing = load(dir / "Joint.mlmodelc", {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ModelError::LoadFailed));
  std::error_code ec;
  // The overload with an error code does not throw, so a failed cleanup does not fail the test.
  fs::remove_all(dir, ec);
}

TEST(HubModelRepositoryTest, UnknownRepositoryFolderIsRefused) {
  HubModelRepository repo;
  auto r = repo.loadModels("not-a-parakeet-folder", {"Decoder.mlmodelc"}, fs::temp_directory_path(),
                           ComputeUnits::CpuOnly, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(AsrModelsError::LoadingFailed));
  EXPECT_EQ(r.error().message, "Failed to load ASR models: unknown model repository not-a-parakeet-folder");
}

// Errors that did not come from the hub are told apart only by cancellation; offline mode
// blocks whatever the error.
TEST(HubModelRepositoryTest, ClassifiesFailuresForCallersThatRetry) {
  using Kind = ModelRepository::FailureKind;
  HubModelRepository repo;
  const Error ordinary = asrModelsError(AsrModelsError::LoadingFailed, "broken");
  const Error cancelled = asrError(AsrError::Cancelled, "stop");
  EXPECT_EQ(repo.classifyFailure(ordinary), Kind::Ordinary);
  EXPECT_EQ(repo.classifyFailure(cancelled), Kind::Cancellation);
  // The switch belongs to ModelHub and not to this repository object, so it has to be turned off
  // again below or later tests in the same process would run offline.
  models::ModelHub::setOfflineMode(true);
  EXPECT_EQ(repo.classifyFailure(ordinary), Kind::OfflineBlocked);
  // Offline mode is weighed before the error itself, so even a cancellation is reported as
  // blocked.
  EXPECT_EQ(repo.classifyFailure(cancelled), Kind::OfflineBlocked);
  models::ModelHub::setOfflineMode(false);
}

}  // namespace
}  // namespace sonvexa::asr
