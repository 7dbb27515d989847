#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bundle_writer.h"
#include "runtime_test_support.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "support/temp_dir.h"

namespace sonvexa {
namespace {

using runtime::test::BundleWriter;

// A step model as the streaming decoders use it: a caller-held state goes in and comes out
// (h_out = h_in + x), and a model-held fp16 state accumulates x across calls.
std::string stepProgram() {
  return "program(1.3)\n{\n"
         "  func main<ios18>(tensor<fp32, [1, 4]> x, tensor<fp32, [1, 4]> h_in, state<tensor<fp16, [1, 4]>> acc) {\n"
         "    tensor<fp16, [1, 4]> old = read_state(input = acc);\n"
         "    tensor<fp16, [1, 4]> x16 = cast(x = x, dtype = string(\"fp16\"));\n"
         "    tensor<fp16, [1, 4]> sum = add(x = old, y = x16);\n"
         "    write_state(data = sum, input = acc);\n"
         "    tensor<fp32, [1, 4]> h_out = add(x = h_in, y = x);\n"
         "  } -> (h_out, sum);\n}\n";
}

MultiArray row(DataType type, const std::vector<double>& v) {
  auto a = MultiArray::make({1, 4}, type);
  for (std::size_t i = 0; i < v.size(); ++i) a->setValue(static_cast<std::int64_t>(i), v[i]);
  return *a;
}

// Predictions from several threads on one loaded model, each thread with its own caller-held
// and model-held state: no thread sees another's values.
TEST(ConcurrentPredictionTest, ThreadsShareOneModelWithTheirOwnStates) {
  dorvu::test::TempDir dir;
  BundleWriter w;
  w.write(dir / "step.mlmodelc", stepProgram());
  auto model = CompiledModel::load(dir / "step.mlmodelc");
  ASSERT_TRUE(model) << model.error().detail;
  const auto* main = (*model)->description().function("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->outputs.at(1).dataType, DataType::Float16);

  constexpr int kThreads = 8, kSteps = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto state = (*model)->makeState();
      if (!state) {
        ++failures;
        return;
      }
      MultiArray h = row(DataType::Float32, {0, 0, 0, 0});
      for (int step = 1; step <= kSteps; ++step) {
        const double x = t + 1;
        DictionaryFeatureProvider in(
            {{"x", FeatureValue(row(DataType::Float32, {x, x, x, x}))}, {"h_in", FeatureValue(h)}});
        auto out = (*model)->predict(in, *state);
        if (!out) {
          ++failures;
          return;
        }
        h = *out->multiArray("h_out");
        // Small integers stay exact in fp16 up to 2048.
        if (h.value(3) != x * step || out->multiArray("sum")->value(0) != x * step) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace sonvexa
