/*
 * Writes small model bundles to a temporary folder from program text, then checks what loading and
 * predicting give: values, described types and shapes, states, and the kind of error on failure.
 * The usual path is a BundleWriter that writes a folder, CompiledModel::load that turns it into a
 * model, makeState that hands the caller a set of state buffers, and predict that takes named
 * inputs and updates those buffers. Carrying one state object from call to call is what makes a
 * model accumulate. The warm-up test drives a runtime plan directly, with no bundle. Expected
 * numbers are small enough to work out by hand from the program text beside them.
 */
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
  // The returned text is spliced in below as the value of the constant s, so the program refers to
  // a weight registered with this writer. The same writer must therefore write the bundle. In
  // w.write(path, program(w)) the argument is evaluated before write runs, so the weight is
  // registered in time.
  const std::string scale = w.addWeight(runtime::DType::Fp32, {4}, {1.0f, 2.0f, 3.0f, 4.0f});
  // main declares a state and scale does not, so one bundle covers predictions with and without a
  // state. The outputs are (sum, best) in that order, which the tests rely on when they index the
  // described outputs.
  return "program(1.3)\n{\n"
         "  func main<ios18>(tensor<fp16, [1, 4]> chunk, state<tensor<fp16, [1, 4]>> total) {\n"
         "    tensor<fp16, [1, 4]> old = read_state(input = total);\n"
         "    tensor<fp16, [1, 4]> sum = add(x = old, y = chunk)[name = string(\"sum\")];\n"
         "    write_state(data = sum, input = total);\n"
         "    tensor<int32, [1]> best = reduce_argmax(x = sum, axis = int32(-1), keep_dims = bool(false));\n"
         "  } -> (sum, best);\n"
         "  func scale<ios18>(tensor<fp32, [2, 4]> x) {\n"
         "    tensor<fp32, [4]> s = const()[val = " +
         scale +
         "];\n"
         "    tensor<fp32, [2, 4]> y = mul(x = x, y = s);\n"
         "  } -> (y);\n}\n";
}

// Values are set by flat index and given as doubles whatever the element type, so one helper
// serves half and single floats. v should hold one value per element of shape, because elements
// past its end are not set here.
MultiArray array(const Shape& shape, DataType type, const std::vector<double>& v) {
  auto a = MultiArray::make(shape, type);
  EXPECT_TRUE(a);
  for (size_t i = 0; i < v.size(); ++i) a->setValue(static_cast<int64_t>(i), v[i]);
  return *a;
}

// Covers the whole route through a loaded model: the description, three stateful steps of main,
// then a stateless call of a second function on the same model.
TEST(CompiledModelTest, PredictsWithNamedInputsOutputsAndState) {
  dorvu::test::TempDir dir;
  BundleWriter w;
  w.write(dir / "s.mlmodelc", program(w));
  auto model = CompiledModel::load(dir / "s.mlmodelc", ModelConfiguration{ComputeUnits::CpuAndAccelerator});
  ASSERT_TRUE(model) << model.error().detail;
  const auto* main = (*model)->description().function("main");
  ASSERT_NE(main, nullptr);
  // A fatal check, as are the null checks around it: the lines after it index into or dereference
  // what it has just established.
  ASSERT_EQ(main->states.size(), 1u);
  // The description reports the element types the program declares: chunk is fp16, and best, the
  // second output, is int32.
  EXPECT_EQ(main->inputs.at(0).dataType, DataType::Float16);
  EXPECT_EQ(main->outputs.at(1).dataType, DataType::Int32);

  auto state = (*model)->makeState();
  ASSERT_TRUE(state) << state.error().detail;
  // Each row of sums is the row before it plus the matching chunk, starting from zero. In the
  // second step {1, 0, 0, 0} + {0, 0, 5, 0} gives {1, 0, 5, 0}. The zeros in a chunk matter: an
  // element that keeps its earlier value can only have got it from the state.
  const std::vector<std::vector<double>> chunks = {{1, 0, 0, 0}, {0, 0, 5, 0}, {0, 0.5, 0, 0}};
  const std::vector<std::vector<double>> sums = {{1, 0, 0, 0}, {1, 0, 5, 0}, {1, 0.5, 5, 0}};
  for (size_t k = 0; k < chunks.size(); ++k) {
    SCOPED_TRACE(k);
    DictionaryFeatureProvider in({{"chunk", FeatureValue(array({1, 4}, DataType::Float16, chunks[k]))}});
    // The same state goes into every pass. With a new one per pass, the second sum would be {0, 0,
    // 5, 0} and not {1, 0, 5, 0}.
    auto out = (*model)->predict(in, *state);
    ASSERT_TRUE(out) << out.error().detail;
    const MultiArray* sum = out->multiArray("sum");
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->dataType(), DataType::Float16);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(sum->value(i), sums[k][static_cast<size_t>(i)]);
    // The largest element is the 1 at index 0 after the first chunk, and the 5 at index 2 from the
    // second chunk on.
    EXPECT_EQ(out->multiArray("best")->value(0), k == 0 ? 0 : 2);
    // The caller's state buffer holds the new total.
    EXPECT_FLOAT_EQ(state->buffer("total")->value(2), sums[k][2]);
  }

  // The other function, chosen per prediction.
  DictionaryFeatureProvider in({{"x", FeatureValue(array({2, 4}, DataType::Float32, {1, 1, 1, 1, 2, 2, 2, 2}))}});
  // The model was loaded without naming a function and has been running main. The option applies
  // to this call, and no state is passed because scale declares none.
  PredictionOptions opts;
  opts.functionName = "scale";
  auto scaled = (*model)->predict(in, opts);
  ASSERT_TRUE(scaled) << scaled.error().detail;
  // Element 7 is row 1, column 3. The four weights apply to both rows, so it is 2 * 4 = 8.
  EXPECT_FLOAT_EQ(scaled->multiArray("y")->value(7), 8.0);
}

// Warming a plan runs it on zeros with a state of its own, only when every input's size is known
// and within the limit; the caller's states and results are untouched by it.
TEST(CompiledModelTest, WarmUp_RunsOnZerosOfKnownSizesWithItsOwnState) {
  // Each run adds x + 1 to the state, so even a run on zeros changes it. That makes a leak from
  // the warm-up visible, which a plain sum of x would hide.
  const std::string counting =
      "program(1.3)\n{\n"
      "  func main<ios18>(tensor<fp32, [1, 4]> x, state<tensor<fp16, [1, 4]>> seen) {\n"
      "    tensor<fp16, [1, 4]> old = read_state(input = seen);\n"
      "    tensor<fp16, [1, 4]> xh = cast(x = x, dtype = string(\"fp16\"));\n"
      "    tensor<fp16, [1, 4]> more = add(x = xh, y = fp16(1.0));\n"
      "    tensor<fp16, [1, 4]> now = add(x = old, y = more);\n"
      "    write_state(data = now, input = seen);\n"
      "  } -> (now);\n}\n";
  auto plan = runtime::test::planProgram(counting);
  ASSERT_TRUE(plan) << plan.error().message;
  // The input has exactly 4 elements, so this call and the next pin both sides of the limit: a
  // size equal to it is accepted and one above it is refused.
  EXPECT_TRUE((*plan)->warmUp(4));
  EXPECT_FALSE((*plan)->warmUp(3)) << "4 elements are over a limit of 3";
  runtime::StateStore state = (*plan)->makeState();
  runtime::Tensor x = runtime::Tensor::allocate(runtime::DType::Fp32, {1, 4});
  // Only element 2 is set; the expected result counts on the other three being zero. From a fresh
  // state the run gives 0 + (5 + 1) = 6 there and 1 elsewhere. Had the warm-up touched this state,
  // the values would be 7 and 2.
  x.f32()[2] = 5.0f;
  auto out = (*plan)->run({{"x", x}}, &state);
  ASSERT_TRUE(out) << out.error().message;
  // One step on a fresh state: the warm-up's counting went to its own.
  EXPECT_EQ(runtime::test::values(out->at("now")), (std::vector<double>{1, 1, 6, 1}));

  // The limit passed below is over a million elements, so the refusal comes from the unknown
  // dimension and not from the size check.
  auto open = runtime::test::planProgram(
      runtime::test::oneFunction("tensor<fp32, [1, ?]> x", "tensor<fp32, [1, ?]> y = relu(x = x);", "y"));
  ASSERT_TRUE(open) << open.error().message;
  EXPECT_FALSE((*open)->warmUp(1 << 20)) << "an input of unknown size is not guessed";
}

// A 32-bit float state goes back into the caller's buffer as well, and a state the function only
// reads keeps its contents; half-float totals are rounded to half precision on the way back.
TEST(CompiledModelTest, StatesOfBothFloatTypesComeBack) {
  dorvu::test::TempDir dir;
  BundleWriter w;
  w.write(dir / "f.mlmodelc",
          "program(1.3)\n{\n"
          "  func main<ios18>(tensor<fp32, [1, 3]> x, state<tensor<fp32, [1, 3]>> wide, "
          "state<tensor<fp16, [1, 3]>> half, state<tensor<fp16, [1, 3]>> fixed) {\n"
          "    tensor<fp32, [1, 3]> w0 = read_state(input = wide);\n"
          "    tensor<fp32, [1, 3]> w1 = add(x = w0, y = x);\n"
          "    write_state(data = w1, input = wide);\n"
          "    tensor<fp16, [1, 3]> h0 = read_state(input = half);\n"
          "    tensor<fp32, [1, 3]> h32 = cast(x = h0, dtype = string(\"fp32\"));\n"
          "    tensor<fp32, [1, 3]> h1 = add(x = h32, y = x);\n"
          "    tensor<fp16, [1, 3]> h16 = cast(x = h1, dtype = string(\"fp16\"));\n"
          "    write_state(data = h16, input = half);\n"
          "    tensor<fp16, [1, 3]> f0 = read_state(input = fixed);\n"
          "    tensor<fp32, [1, 3]> f32 = cast(x = f0, dtype = string(\"fp32\"));\n"
          "    tensor<fp32, [1, 3]> y = add(x = w1, y = f32);\n"
          "  } -> (y);\n}\n");
  auto model = CompiledModel::load(dir / "f.mlmodelc");
  ASSERT_TRUE(model) << model.error().detail;
  auto state = (*model)->makeState();
  ASSERT_TRUE(state) << state.error().detail;
  // The caller may fill a state buffer before the first prediction, and the model reads what was
  // put there. This 7 later shows up in output y.
  state->buffer("fixed")->setValue(1, 7.0);
  const MultiArray* wide = state->buffer("wide");
  // Kept so that each step can check that the state was updated in the same memory. A buffer
  // swapped for a new one could hold the right values and still leave a caller's pointer stale.
  const void* wideData = wide->data();
  // Two steps are needed: the first shows that totals are written out, the second that they are
  // read back in as the starting point.
  for (int k = 1; k <= 2; ++k) {
    SCOPED_TRACE(k);
    DictionaryFeatureProvider in({{"x", FeatureValue(array({1, 3}, DataType::Float32, {0.1, 1.0, -2.0}))}});
    auto out = (*model)->predict(in, *state);
    ASSERT_TRUE(out) << out.error().detail;
    EXPECT_EQ(state->buffer("wide")->data(), wideData);
    // The totals are -2 and then -4 for element 2, and about 0.1 and then 0.2 for element 0, where
    // the comparison allows for float rounding.
    EXPECT_FLOAT_EQ(state->buffer("wide")->value(0), static_cast<float>(0.1f * k));
    EXPECT_FLOAT_EQ(state->buffer("wide")->value(2), -2.0f * k);
    // 0.1 is not a half value: each total is rounded to the nearest half.
    const float once = sonvexa::halfToFloat(sonvexa::floatToHalf(0.1f));
    // The comparison is exact, so the expected value repeats the program's order of work: widen
    // the stored half, add 0.1f in single precision, then round. The first step stores
    // 0.0999755859375; the second adds 0.1f to that and stores 0.199951171875.
    EXPECT_EQ(state->buffer("half")->value(0), k == 1 ? once : sonvexa::halfToFloat(sonvexa::floatToHalf(once + 0.1f)));
    EXPECT_FLOAT_EQ(state->buffer("half")->value(1), 1.0f * k);
    EXPECT_FLOAT_EQ(state->buffer("fixed")->value(1), 7.0f);
    // y adds the new wide total to the state that is only read: 1 + 7 = 8 after the first step and
    // 2 + 7 = 9 after the second.
    EXPECT_FLOAT_EQ(out->multiArray("y")->value(1), 1.0f * k + 7.0f);
  }
}

// Callers branch on the kind of error, so each case pins the kind, and where the cause must be
// identifiable also a part of the detail text. The model loaded first is used again further down
// for the unknown function name.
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
  // Same name, shape and values as the accepted chunk, but in single precision. An input of
  // another float type is refused, not converted.
  DictionaryFeatureProvider wrong({{"chunk", FeatureValue(array({1, 4}, DataType::Float32, {1, 2, 3, 4}))}});
  auto bad = (*model)->predict(wrong, *state);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ModelError::InvalidInput));

  BundleWriter u;
  u.write(dir / "u.mlmodelc",
          runtime::test::oneFunction("tensor<fp32, [2]> x", "tensor<fp32, [2]> y = list_length(ls = x);", "y"));
  auto unsupported = CompiledModel::load(dir / "u.mlmodelc");
  ASSERT_FALSE(unsupported);
  EXPECT_TRUE(unsupported.error().is(ModelError::Unsupported));
  // The detail has to name the operation, since the error kind alone does not tell which part of
  // the program stopped the load.
  EXPECT_NE(unsupported.error().detail.find("list_length"), std::string::npos);

  // A graph the planner cannot run is refused at load, not at its first prediction: the
  // converter's rank-3 operand in a product of heads plans; a 3-D convolution does not.
  BundleWriter h;
  // The transpose turns [1, 3, 2, 4] into [1, 2, 3, 4]. With transpose_y, k acts as [2, 4, 5], and
  // its leading 2 lines up with the second dimension of q, giving [1, 2, 3, 5]. The plan must
  // align operands of rank 4 and rank 3 from the right.
  h.write(dir / "h.mlmodelc",
          runtime::test::oneFunction(
              "tensor<fp32, [1, 3, 2, 4]> x, tensor<fp32, [2, 5, 4]> k",
              "tensor<fp32, [1, 2, 3, 4]> q = transpose(x = x, perm = tensor<int32, [4]>([0, 2, 1, 3]));\n"
              "tensor<fp32, [1, 2, 3, 5]> y = matmul(x = q, y = k, transpose_y = bool(true));",
              "y"));
  EXPECT_TRUE(CompiledModel::load(dir / "h.mlmodelc"));
  BundleWriter v;
  // A rank-5 input has three spatial dimensions after batch and channels. The operation carries a
  // name so that the checks below can see it quoted in the detail, which lets a reader find the
  // one convolution at fault in a large graph.
  v.write(dir / "v.mlmodelc",
          runtime::test::oneFunction(
              "tensor<fp32, [1, 2, 3, 3, 3]> x, tensor<fp32, [2, 2, 1, 1, 1]> w",
              "tensor<fp32, [1, 2, 3, 3, 3]> y = conv(x = x, weight = w)[name = string(\"volume\")];", "y"));
  auto volume = CompiledModel::load(dir / "v.mlmodelc");
  ASSERT_FALSE(volume);
  EXPECT_TRUE(volume.error().is(ModelError::Unsupported));
  EXPECT_NE(volume.error().detail.find("conv 'volume'"), std::string::npos) << volume.error().detail;
  EXPECT_NE(volume.error().detail.find("only 1-D and 2-D"), std::string::npos) << volume.error().detail;

  // A path that does not exist is a failed load, kept apart from Unsupported, which is for bundles
  // that can be read but not run.
  auto missing = CompiledModel::load(dir / "nothing.mlmodelc");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ModelError::LoadFailed));

  BundleWriter b;
  // The refusal comes at load, before any bool array could be passed in.
  b.write(dir / "b.mlmodelc",
          runtime::test::oneFunction("tensor<bool, [2]> x", "tensor<bool, [2]> y = logical_not(x = x);", "y"));
  auto boolInput = CompiledModel::load(dir / "b.mlmodelc");
  ASSERT_FALSE(boolInput);
  EXPECT_TRUE(boolInput.error().is(ModelError::Unsupported));

  // A bundle missing a file it needs did not load; it is not a kind of model we cannot run.
  for (const char* file : {"coremldata.bin", "model.mil"}) {
    SCOPED_TRACE(file);
    // A new writer and a folder named after the file keep the two passes apart: program(m)
    // registers a weight with its writer, and a shared folder would still hold files from the pass
    // before.
    BundleWriter m;
    const auto folder = dir / (std::string("missing-") + file);
    m.write(folder, program(m));
    // The bundle is written whole first and then loses one file, so that file's absence is the
    // only difference from the bundle that loads at the top of this test.
    std::filesystem::remove(folder / file);
    auto incomplete = CompiledModel::load(folder);
    ASSERT_FALSE(incomplete);
    EXPECT_TRUE(incomplete.error().is(ModelError::LoadFailed)) << incomplete.error().detail;
  }

  // A function name the bundle lacks, per prediction.
  PredictionOptions unknown;
  unknown.functionName = "decode";
  // No inputs and no state are given either, yet the error must be UnknownFunction: the name has
  // to be resolved before inputs or states are looked at.
  auto noSuchFunction = (*model)->predict(DictionaryFeatureProvider{}, unknown);
  ASSERT_FALSE(noSuchFunction);
  EXPECT_TRUE(noSuchFunction.error().is(ModelError::UnknownFunction));

  // The same wrong name given in the configuration is caught earlier, when the model is loaded.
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
  // Both addresses are taken before the first prediction and compared after the last, so a buffer
  // replaced at either step would be noticed.
  const void* singleData = state->buffer("single")->data();
  const void* halfData = state->buffer("half")->data();
  // All six values, and twice each of them, are exact in single precision, which allows the exact
  // comparison for the single state. Half floats near 1000 are 0.5 apart, so 1000.25 cannot be
  // held in the other one.
  const std::vector<double> x = {1, 2, 3, 0.5, -4, 1000.25};
  for (int step = 1; step <= 2; ++step) {
    DictionaryFeatureProvider in({{"x", FeatureValue(array({2, 3}, DataType::Float32, x))}});
    auto out = (*model)->predict(in, *state);
    ASSERT_TRUE(out) << out.error().detail;
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(state->buffer("single")->value(i), step * x[static_cast<size_t>(i)]);
      // 1000.25 is not a half: the state holds the rounded value, as the model computed it.
      const double rounded = halfToFloat(floatToHalf(static_cast<float>(x[static_cast<size_t>(i)])));
      // The program casts x to half before subtracting, so rounding happens to x and not to the
      // total. Doubling a half value in this range is exact, so the second step is exactly -2 *
      // rounded. The minus sign also tells this state apart from the one that adds.
      EXPECT_EQ(state->buffer("half")->value(i), -step * rounded);
    }
    // The function computes kept + 1 as its output, 7 + 1 = 8, without writing it. The state must
    // stay at 7 in both steps; a result stored by mistake would make the second output 9.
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
  // One writer per folder: two stages and the root that describes the pipeline.
  BundleWriter s0, s1, top;
  s0.write(root / "model0", runtime::test::oneFunction("tensor<fp32, [3]> audio",
                                                       "tensor<fp32, [3]> feats = relu(x = audio);", "feats"));
  // The input feats has the same name as the first stage's output, and that match is what connects
  // the stages. gain matches no earlier output, so the caller has to supply it.
  s1.write(root / "model1", runtime::test::oneFunction("tensor<fp32, [3]> feats, tensor<fp32, [3]> gain",
                                                       "tensor<fp32, [3]> scores = mul(x = feats, y = gain);\n"
                                                       "tensor<fp32, [3]> unused = add(x = feats, y = gain);",
                                                       "scores, unused"));
  top.write(root, "", R"([{"modelType": {"name": "MLModelType_pipeline"},
    "outputSchema": [{"name": "scores", "type": "MultiArray", "dataType": "Float32", "shape": "[3]"}]}])");
  // A pipeline root has no program of its own, so it must load without model.mil. A plain model
  // folder lacking that file fails to load, as the failures test checks.
  std::filesystem::remove(root / "model.mil");
  auto model = CompiledModel::load(root);
  ASSERT_TRUE(model) << model.error().detail;
  const auto* main = (*model)->description().function();
  ASSERT_NE(main, nullptr);
  // The pipeline's inputs are those that no earlier stage produces, in stage order. feats is
  // passed along inside and must not be asked of the caller.
  ASSERT_EQ(main->inputs.size(), 2u);
  EXPECT_EQ(main->inputs[0].name, "audio");
  EXPECT_EQ(main->inputs[1].name, "gain");
  // The second stage also returns unused, but the root's output schema lists only scores.
  ASSERT_EQ(main->outputs.size(), 1u);
  EXPECT_EQ(main->outputs[0].name, "scores");
  // The relu gives {0, 2, 3}, and the gain then gives {0, 20, -3}. The negative gain proves the
  // order: a relu applied after the product would turn -3 into 0.
  DictionaryFeatureProvider in({{"audio", FeatureValue(array({3}, DataType::Float32, {-1, 2, 3}))},
                                {"gain", FeatureValue(array({3}, DataType::Float32, {10, 10, -1}))}});
  auto out = (*model)->predict(in);
  ASSERT_TRUE(out) << out.error().detail;
  const MultiArray* scores = out->multiArray("scores");
  ASSERT_NE(scores, nullptr);
  EXPECT_EQ(scores->value(0), 0);
  EXPECT_EQ(scores->value(1), 20);
  EXPECT_EQ(scores->value(2), -3);
  // An output the pipeline does not expose reads as null, not as an array.
  EXPECT_EQ(out->multiArray("unused"), nullptr);
}

// What a function declares about flexible sizes reaches the model's description, and a
// prediction outside them is an invalid input.
TEST(CompiledModelTest, FlexibleShapes_AreIntrospectableAndChecked) {
  dorvu::test::TempDir dir;
  BundleWriter w;
  w.write(
      dir / "f.mlmodelc",
      "program(1.3) { func main<ios17>(tensor<fp32, [1, ?]> x) [FlexibleShapeInformation = tuple<string, dict<string, "
      "list<tensor<int32, [2]>, ?>>>(((\"DefaultShapes\", {{\"x\", [1, 4]}}), (\"EnumeratedShapes\", {{\"a\", {{\"x\", [1, 4]}}}, "
      "{\"b\", {{\"x\", [1, 8]}}}})))] { tensor<fp32, [1, ?]> y = relu(x = x); } -> (y); }");
  auto model = CompiledModel::load(dir / "f.mlmodelc");
  ASSERT_TRUE(model) << model.error().detail;
  const FeatureDescription& x = (*model)->description().inputs().at(0);
  // A dimension written as ? in the program is described as -1. The default and the listed shapes
  // come from the function's attribute, not from the tensor type.
  EXPECT_EQ(x.shape, (Shape{1, -1}));
  EXPECT_EQ(x.defaultShape, (Shape{1, 4}));
  EXPECT_EQ(x.enumeratedShapes, (std::vector<Shape>{{1, 4}, {1, 8}}));
  auto ok = (*model)->predict(
      DictionaryFeatureProvider({{"x", FeatureValue(array({1, 8}, DataType::Float32, std::vector<double>(8, 1)))}}));
  EXPECT_TRUE(ok) << ok.error().detail;
  // 5 lies between the listed 4 and 8 and would fit the ? in the type, so this shows that the
  // listed shapes are separate choices and not the ends of a range.
  auto bad = (*model)->predict(
      DictionaryFeatureProvider({{"x", FeatureValue(array({1, 5}, DataType::Float32, std::vector<double>(5, 1)))}}));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ModelError::InvalidInput));
  // The detail lists the accepted shapes, so a caller can tell from the error what to pass
  // instead.
  EXPECT_NE(bad.error().detail.find("[1, 4], [1, 8]"), std::string::npos) << bad.error().detail;
}

// A state fits a function when the states it declares agree, whichever function made it. Here it
// even crosses two separate loads of the same bundle, each with its own default function.
TEST(CompiledModelTest, FunctionsDeclaringTheSameStates_ShareOneState) {
  // A two-function cached model: "fill" writes into the cache, "peek" reads it back; a third
  // function keeps a cache of another shape and must not accept theirs.
  const std::string text =
      "program(1.3)\n{\n"
      "  func fill<ios18>(tensor<fp16, [1, 4]> x, state<tensor<fp16, [1, 4]>> cache) {\n"
      "    tensor<fp16, [1, 4]> old = read_state(input = cache);\n"
      "    tensor<fp16, [1, 4]> sum = add(x = old, y = x);\n"
      "    write_state(data = sum, input = cache);\n"
      "  } -> (sum);\n"
      "  func peek<ios18>(tensor<fp16, [1, 4]> y, state<tensor<fp16, [1, 4]>> cache) {\n"
      "    tensor<fp16, [1, 4]> held = read_state(input = cache);\n"
      "    tensor<fp16, [1, 4]> seen = mul(x = held, y = y);\n"
      "  } -> (seen);\n"
      "  func other<ios18>(tensor<fp16, [1, 2]> y, state<tensor<fp16, [1, 2]>> cache) {\n"
      "    tensor<fp16, [1, 2]> held = read_state(input = cache);\n"
      "  } -> (held);\n}\n";
  dorvu::test::TempDir dir;
  BundleWriter w;
  w.write(dir / "m.mlmodelc", text);
  ModelConfiguration peekConfig;
  peekConfig.functionName = "peek";
  auto peek = CompiledModel::load(dir / "m.mlmodelc", peekConfig);
  ASSERT_TRUE(peek) << peek.error().detail;
  ModelConfiguration fillConfig;
  fillConfig.functionName = "fill";
  auto fill = CompiledModel::load(dir / "m.mlmodelc", fillConfig);
  ASSERT_TRUE(fill) << fill.error().detail;

  auto state = (*peek)->makeState();  // made by one function, used by both
  ASSERT_TRUE(state) << state.error().detail;
  DictionaryFeatureProvider x({{"x", FeatureValue(array({1, 4}, DataType::Float16, {1, 2, 3, 4}))}});
  ASSERT_TRUE((*fill)->predict(x, *state));
  ASSERT_TRUE((*fill)->predict(x, *state));
  // Two fills leave {2, 4, 6, 8} in the cache. peek multiplies by y, so element 0 is 2 * 1 = 2 and
  // element 3 is 8 * 0.5 = 4. Had peek seen a cache of its own, both would be 0.
  DictionaryFeatureProvider y({{"y", FeatureValue(array({1, 4}, DataType::Float16, {1, 1, 1, 0.5}))}});
  auto seen = (*peek)->predict(y, *state);
  ASSERT_TRUE(seen) << seen.error().detail;
  EXPECT_FLOAT_EQ(seen->multiArray("seen")->value(0), 2.0);
  EXPECT_FLOAT_EQ(seen->multiArray("seen")->value(3), 4.0);

  PredictionOptions otherFunction;
  otherFunction.functionName = "other";
  // This input has the shape that the function other declares, so the refusal can only be about
  // the state: its cache has the same name but is [1, 2] where the one passed is [1, 4]. A
  // matching name alone is not enough.
  DictionaryFeatureProvider z({{"y", FeatureValue(array({1, 2}, DataType::Float16, {1, 1}))}});
  auto foreign = (*peek)->predict(z, *state, otherFunction);
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(foreign.error().is(ModelError::InvalidState));
}

}  // namespace
}  // namespace sonvexa
