#include "speech/foundation/ml/runtime/compiled_model.h"

#include <gtest/gtest.h>

#include "bundle_writer.h"
#include "speech/foundation/ml/float16.h"
#include "runtime_test_support.h"
#include "support/temp_dir.h"

namespace sonvexa {
namespace {

using runtime::test::BundleWriter;

// A streaming-style model: adds each input chunk to a running fp16 sum kept in a state, and a
// second function that scales its input by a weight from the shared file.
std::string program(BundleWriter& w) {
  const std::string scale = w.addWeight(runtime::DType::Fp32, {4}, {1.0f, 2.0f, 3.0f, 4.0f});
  return "program(1.3)\n{\n"
         "  func main<ios18>(tensor<fp16, [1, 4]> chunk, state<tensor<fp16, [1, 4]>> total) {\n"
         "    tensor<fp16, [1, 4]> old = read_state(input = total);\n"
         "    tensor<fp16, [1, 4]> sum = add(x = old, y = chunk)[name = string(\"sum\")];\n"
         "    write_state(data = sum, input = total);\n"
         "    tensor<int32, [1]> best = reduce_argmax(x = sum, axis = int32(-1), keep_dims = bool(false));\n"
         "  } -> (sum, best);\n"
         "  func scale<ios18>(tensor<fp32, [2, 4]> x) {\n"
         "    tensor<fp32, [4]> s = const()[val = " + scale + "];\n"
         "    tensor<fp32, [2, 4]> y = mul(x = x, y = s);\n"
         "  } -> (y);\n}\n";
}

MultiArray array(const Shape& shape, DataType type, const std::vector<double>& v) {
  auto a = MultiArray::make(shape, type);
  EXPECT_TRUE(a);
  for (size_t i = 0; i < v.size(); ++i) a->setValue(static_cast<int64_t>(i), v[i]);
  return *a;
}

TEST(CompiledModelTest, PredictsWithNamedInputsOutputsAndState) {
  dorvu::test::TempDir dir;
  BundleWriter w;
  w.write(dir / "s.mlmodelc", program(w));
  auto model = CompiledModel::load(dir / "s.mlmodelc", ModelConfiguration{ComputeUnits::CpuAndNeuralEngine});
  ASSERT_TRUE(model) << model.error().detail;
  const auto* main = (*model)->description().function("main");
  ASSERT_NE(main, nullptr);
  ASSERT_EQ(main->states.size(), 1u);
  EXPECT_EQ(main->inputs.at(0).dataType, DataType::Float16);
  EXPECT_EQ(main->outputs.at(1).dataType, DataType::Int32);

  auto state = (*model)->makeState();
  ASSERT_TRUE(state) << state.error().detail;
  const std::vector<std::vector<double>> chunks = {{1, 0, 0, 0}, {0, 0, 5, 0}, {0, 0.5, 0, 0}};
  const std::vector<std::vector<double>> sums = {{1, 0, 0, 0}, {1, 0, 5, 0}, {1, 0.5, 5, 0}};
  for (size_t k = 0; k < chunks.size(); ++k) {
    SCOPED_TRACE(k);
    DictionaryFeatureProvider in({{"chunk", FeatureValue(array({1, 4}, DataType::Float16, chunks[k]))}});
    auto out = (*model)->predict(in, *state);
    ASSERT_TRUE(out) << out.error().detail;
    const MultiArray* sum = out->multiArray("sum");
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->dataType(), DataType::Float16);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(sum->value(i), sums[k][static_cast<size_t>(i)]);
    EXPECT_EQ(out->multiArray("best")->value(0), k == 0 ? 0 : 2);
    // The caller's state buffer holds the new total.
    EXPECT_FLOAT_EQ(state->buffer("total")->value(2), sums[k][2]);
  }

  // The other function, chosen per prediction.
  DictionaryFeatureProvider in({{"x", FeatureValue(array({2, 4}, DataType::Float32, {1, 1, 1, 1, 2, 2, 2, 2}))}});
  PredictionOptions opts;
  opts.functionName = "scale";
  auto scaled = (*model)->predict(in, opts);
  ASSERT_TRUE(scaled) << scaled.error().detail;
  EXPECT_FLOAT_EQ(scaled->multiArray("y")->value(7), 8.0);
}

TEST(CompiledModelTest, Failures_MapToModelErrors) {
  dorvu::test::TempDir dir;
  BundleWriter w;
  w.write(dir / "s.mlmodelc", program(w));
  auto model = CompiledModel::load(dir / "s.mlmodelc");
  ASSERT_TRUE(model);
  // A stateful function without a state.
  DictionaryFeatureProvider in({{"chunk", FeatureValue(array({1, 4}, DataType::Float16, {1, 2, 3, 4}))}});
  auto noState = (*model)->predict(in);
  ASSERT_FALSE(noState);
  EXPECT_TRUE(noState.error().is(ModelError::InvalidState));
  // Wrong element type.
  auto state = (*model)->makeState();
  ASSERT_TRUE(state);
  DictionaryFeatureProvider wrong({{"chunk", FeatureValue(array({1, 4}, DataType::Float32, {1, 2, 3, 4}))}});
  auto bad = (*model)->predict(wrong, *state);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ModelError::InvalidInput));

  BundleWriter u;
  u.write(dir / "u.mlmodelc", runtime::test::oneFunction("tensor<fp32, [2]> x", "tensor<fp32, [2]> y = list_length(ls = x);", "y"));
  auto unsupported = CompiledModel::load(dir / "u.mlmodelc");
  ASSERT_FALSE(unsupported);
  EXPECT_TRUE(unsupported.error().is(ModelError::Unsupported));
  EXPECT_NE(unsupported.error().detail.find("list_length"), std::string::npos);

  auto missing = CompiledModel::load(dir / "nothing.mlmodelc");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ModelError::LoadFailed));

  BundleWriter b;
  b.write(dir / "b.mlmodelc", runtime::test::oneFunction("tensor<bool, [2]> x", "tensor<bool, [2]> y = logical_not(x = x);", "y"));
  auto boolInput = CompiledModel::load(dir / "b.mlmodelc");
  ASSERT_FALSE(boolInput);
  EXPECT_TRUE(boolInput.error().is(ModelError::Unsupported));

  // A bundle missing a file it needs did not load; it is not a kind of model we cannot run.
  for (const char* file : {"coremldata.bin", "model.mil"}) {
    SCOPED_TRACE(file);
    BundleWriter m;
    const auto folder = dir / (std::string("missing-") + file);
    m.write(folder, program(m));
    std::filesystem::remove(folder / file);
    auto incomplete = CompiledModel::load(folder);
    ASSERT_FALSE(incomplete);
    EXPECT_TRUE(incomplete.error().is(ModelError::LoadFailed)) << incomplete.error().detail;
  }

  // A function name the bundle lacks, per prediction.
  PredictionOptions unknown;
  unknown.functionName = "decode";
  auto noSuchFunction = (*model)->predict(DictionaryFeatureProvider{}, unknown);
  ASSERT_FALSE(noSuchFunction);
  EXPECT_TRUE(noSuchFunction.error().is(ModelError::UnknownFunction));

  ModelConfiguration other;
  other.functionName = "decode";
  auto unknownFn = CompiledModel::load(dir / "s.mlmodelc", other);
  ASSERT_FALSE(unknownFn);
  EXPECT_TRUE(unknownFn.error().is(ModelError::UnknownFunction));
}

// States of each element type are written back into the caller's own arrays, and a state the
// function only reads comes back unchanged.
TEST(CompiledModelTest, StatesOfEachTypeAreWrittenBackInPlace) {
  dorvu::test::TempDir dir;
  BundleWriter w;
  w.write(dir / "acc.mlmodelc",
          "program(1.3)\n{\n"
          "  func main<ios18>(tensor<fp32, [2, 3]> x, state<tensor<fp32, [2, 3]>> single, "
          "state<tensor<fp16, [2, 3]>> half, state<tensor<fp32, [2]>> kept) {\n"
          "    tensor<fp32, [2, 3]> a = read_state(input = single);\n"
          "    tensor<fp32, [2, 3]> a2 = add(x = a, y = x);\n"
          "    write_state(data = a2, input = single);\n"
          "    tensor<fp16, [2, 3]> h = read_state(input = half);\n"
          "    tensor<fp16, [2, 3]> x16 = cast(x = x, dtype = string(\"fp16\"));\n"
          "    tensor<fp16, [2, 3]> h2 = sub(x = h, y = x16);\n"
          "    write_state(data = h2, input = half);\n"
          "    tensor<fp32, [2]> k = read_state(input = kept);\n"
          "    tensor<fp32, [2]> y = add(x = k, y = fp32(0x1p+0));\n"
          "  } -> (y);\n}\n");
  auto model = CompiledModel::load(dir / "acc.mlmodelc");
  ASSERT_TRUE(model) << model.error().detail;
  auto state = (*model)->makeState();
  ASSERT_TRUE(state) << state.error().detail;
  state->buffer("kept")->setValue(1, 7.0);
  const void* singleData = state->buffer("single")->data();
  const void* halfData = state->buffer("half")->data();
  const std::vector<double> x = {1, 2, 3, 0.5, -4, 1000.25};
  for (int step = 1; step <= 2; ++step) {
    DictionaryFeatureProvider in({{"x", FeatureValue(array({2, 3}, DataType::Float32, x))}});
    auto out = (*model)->predict(in, *state);
    ASSERT_TRUE(out) << out.error().detail;
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(state->buffer("single")->value(i), step * x[static_cast<size_t>(i)]);
      // 1000.25 is not a half: the state holds the rounded value, as the model computed it.
      const double rounded = halfToFloat(floatToHalf(static_cast<float>(x[static_cast<size_t>(i)])));
      EXPECT_EQ(state->buffer("half")->value(i), -step * rounded);
    }
    EXPECT_EQ(state->buffer("kept")->value(1), 7.0);
    EXPECT_EQ(out->multiArray("y")->value(1), 8.0);
  }
  EXPECT_EQ(state->buffer("single")->data(), singleData);
  EXPECT_EQ(state->buffer("half")->data(), halfData);
}

// Stages in model0/ and model1/: the second takes the first's output by name and one input of
// the caller's own, and the pipeline gives what its description names.
TEST(CompiledModelTest, Pipeline_RunsItsStagesInOrder) {
  dorvu::test::TempDir dir;
  const auto root = dir / "p.mlmodelc";
  BundleWriter s0, s1, top;
  s0.write(root / "model0", runtime::test::oneFunction("tensor<fp32, [3]> audio",
                                                       "tensor<fp32, [3]> feats = relu(x = audio);", "feats"));
  s1.write(root / "model1", runtime::test::oneFunction("tensor<fp32, [3]> feats, tensor<fp32, [3]> gain",
                                                       "tensor<fp32, [3]> scores = mul(x = feats, y = gain);\n"
                                                       "tensor<fp32, [3]> unused = add(x = feats, y = gain);",
                                                       "scores, unused"));
  top.write(root, "", R"([{"modelType": {"name": "MLModelType_pipeline"},
    "outputSchema": [{"name": "scores", "type": "MultiArray", "dataType": "Float32", "shape": "[3]"}]}])");
  std::filesystem::remove(root / "model.mil");
  auto model = CompiledModel::load(root);
  ASSERT_TRUE(model) << model.error().detail;
  const auto* main = (*model)->description().function();
  ASSERT_NE(main, nullptr);
  ASSERT_EQ(main->inputs.size(), 2u);
  EXPECT_EQ(main->inputs[0].name, "audio");
  EXPECT_EQ(main->inputs[1].name, "gain");
  ASSERT_EQ(main->outputs.size(), 1u);
  EXPECT_EQ(main->outputs[0].name, "scores");
  DictionaryFeatureProvider in({{"audio", FeatureValue(array({3}, DataType::Float32, {-1, 2, 3}))},
                                {"gain", FeatureValue(array({3}, DataType::Float32, {10, 10, -1}))}});
  auto out = (*model)->predict(in);
  ASSERT_TRUE(out) << out.error().detail;
  const MultiArray* scores = out->multiArray("scores");
  ASSERT_NE(scores, nullptr);
  EXPECT_EQ(scores->value(0), 0);
  EXPECT_EQ(scores->value(1), 20);
  EXPECT_EQ(scores->value(2), -3);
  EXPECT_EQ(out->multiArray("unused"), nullptr);
}

// What a function declares about flexible sizes reaches the model's description, and a
// prediction outside them is an invalid input.
TEST(CompiledModelTest, FlexibleShapes_AreIntrospectableAndChecked) {
  dorvu::test::TempDir dir;
  BundleWriter w;
  w.write(dir / "f.mlmodelc",
          "program(1.3) { func main<ios17>(tensor<fp32, [1, ?]> x) [FlexibleShapeInformation = tuple<string, dict<string, "
          "list<tensor<int32, [2]>, ?>>>(((\"DefaultShapes\", {{\"x\", [1, 4]}}), (\"EnumeratedShapes\", {{\"a\", {{\"x\", [1, 4]}}}, "
          "{\"b\", {{\"x\", [1, 8]}}}})))] { tensor<fp32, [1, ?]> y = relu(x = x); } -> (y); }");
  auto model = CompiledModel::load(dir / "f.mlmodelc");
  ASSERT_TRUE(model) << model.error().detail;
  const FeatureDescription& x = (*model)->description().inputs().at(0);
  EXPECT_EQ(x.shape, (Shape{1, -1}));
  EXPECT_EQ(x.defaultShape, (Shape{1, 4}));
  EXPECT_EQ(x.enumeratedShapes, (std::vector<Shape>{{1, 4}, {1, 8}}));
  auto ok = (*model)->predict(DictionaryFeatureProvider({{"x", FeatureValue(array({1, 8}, DataType::Float32, std::vector<double>(8, 1)))}}));
  EXPECT_TRUE(ok) << ok.error().detail;
  auto bad = (*model)->predict(DictionaryFeatureProvider({{"x", FeatureValue(array({1, 5}, DataType::Float32, std::vector<double>(5, 1)))}}));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ModelError::InvalidInput));
  EXPECT_NE(bad.error().detail.find("[1, 4], [1, 8]"), std::string::npos) << bad.error().detail;
}

}  // namespace
}  // namespace sonvexa
