/*
 * Writes small model bundles into temporary folders, opens them through CompiledBundle, builds a
 * plan for a function and compares what the plan computes with values worked out in the test. A
 * bundle comes from BundleWriter, which stores weights and returns the text that refers to them;
 * that text is pasted into a program before write puts everything on disk, so weights must be
 * added before the program is composed. Refusals are checked at the stage that should detect them:
 * opening, planning or running. Later tests cover state kept between runs, several threads using
 * one plan, and how many bytes a plan holds for its weights. Numerical results are checked against
 * plain loops over the stored weights or against a plan built with the reference kernels.
 */
#include "speech/foundation/ml/runtime/compiled_bundle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bundle_writer.h"
#include "runtime_test_support.h"
#include "support/temp_dir.h"

namespace sonvexa::runtime {
namespace {

using test::BundleWriter;
using test::floats;

// y = relu(x · Wᵀ + b) with W [3, 4] in the weight file as fp16 and b inline.
struct LinearBundle {
  // Each value is exact in fp16, so the weight file loses nothing and expected() can use these
  // fp32 numbers directly.
  std::vector<float> w = {0.5f, -1.0f, 0.25f, 2.0f, 1.0f, 1.0f, 1.0f, 1.0f, -0.5f, 0.0f, 0.75f, -2.0f};
  // The program text spells the same three numbers out as a literal, so a change here must be
  // repeated there or expected() no longer matches the model.
  std::vector<float> b = {0.1f, -0.2f, 0.3f};
  BundleWriter writer;
  std::string text;

  // The path changes only the reference inside the program. The writer still stores the data under
  // its usual name, so another path gives a program whose reference does not match the file on
  // disk.
  explicit LinearBundle(const std::string& weightPath = "@model_path/weights/weight.bin") {
    std::string blob = writer.addWeight(DType::Fp16, {3, 4}, w);
    const std::string stdPath = "@model_path/weights/weight.bin";
    // The returned text must contain the standard path: if find returned npos, replace would throw
    // std::out_of_range.
    blob.replace(blob.find(stdPath), stdPath.size(), weightPath);
    // The weight is declared fp16 and cast to fp32 before the linear, so loading it also exercises
    // the cast of a constant.
    text =
        "program(1.0)\n{\n  func main<ios16>(tensor<fp32, [2, 4]> x) {\n"
        "    tensor<fp16, [3, 4]> w16 = const()[name = tensor<string, []>(\"w\"), val = " +
        blob +
        "];\n"
        "    tensor<fp32, [3, 4]> w = cast(x = w16, dtype = tensor<string, []>(\"fp32\"));\n"
        "    tensor<fp32, [3]> b = const()[val = " +
        test::literal(DType::Fp32, {3}, {0.1f, -0.2f, 0.3f}) +
        "];\n"
        "    tensor<fp32, [2, 3]> l = linear(x = x, weight = w, bias = b)[name = tensor<string, []>(\"lin\")];\n"
        "    tensor<fp32, [2, 3]> y = relu(x = l);\n"
        "  } -> (y);\n}\n";
    // This description has to agree with the types in the program text, because opening compares
    // the two; a test below changes it to provoke that error.
    writer.describe({{"x", DType::Fp32, {2, 4}}}, {{"y", DType::Fp32, {2, 3}}});
  }

  // Computes the model by hand for exactly two rows of four values. With x row {1, 2, 3, 4} and
  // the first weight row, 0.5 - 2 + 0.75 + 8 + 0.1 = 7.35; the third row gives -5.95, which relu
  // turns into 0.
  std::vector<float> expected(const std::vector<float>& x) const {
    std::vector<float> y;
    for (int r = 0; r < 2; ++r)
      for (int o = 0; o < 3; ++o) {
        double s = b[static_cast<size_t>(o)];
        // Weights are stored row by row per output, so output o reads w[o * 4] to w[o * 4 + 3].
        for (int i = 0; i < 4; ++i) s += x[static_cast<size_t>(r * 4 + i)] * w[static_cast<size_t>(o * 4 + i)];
        y.push_back(static_cast<float>(std::max(0.0, s)));
      }
    return y;
  }
};

// The basic path from open through plan to run. The two input rows give about {7.35, 9.8, 0} and
// {0, 0, 8.3}, so both the linear part and the clamping by relu show in the result.
TEST(CompiledBundleTest, LoadsAndPredicts_FromProgramAndWeightFile) {
  dorvu::test::TempDir dir;
  LinearBundle lb;
  lb.writer.write(dir / "m.mlmodelc", lb.text);
  auto bundle = CompiledBundle::open(dir / "m.mlmodelc");
  ASSERT_TRUE(bundle) << bundle.error().message;
  // No metadata was passed to write, so the description is read from this file; when metadata is
  // passed, the source is metadata.json.
  EXPECT_EQ((*bundle)->description().source, "coremldata.bin");
  ASSERT_EQ((*bundle)->description().inputs.size(), 1u);
  EXPECT_EQ((*bundle)->description().inputs[0].shape, (std::vector<int64_t>{2, 4}));
  // An empty name asks for the default function, which is main here.
  auto plan = (*bundle)->plan("", {});
  ASSERT_TRUE(plan) << plan.error().message;
  const std::vector<float> x = {1, 2, 3, 4, -1, 0.5f, 2, -3};
  auto out = (*plan)->run({{"x", floats({2, 4}, x)}}, nullptr);
  ASSERT_TRUE(out) << out.error().message;
  const Tensor& y = out->at("y");
  ASSERT_EQ(y.shape(), (Shape{2, 3}));
  const auto want = lb.expected(x);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(y.f32()[i], want[i], 1e-5) << i;
  // The same function asked again is the same plan.
  auto again = (*bundle)->plan("main", {});
  // The pointers are compared, not the contents: the bundle must resolve the empty name to main
  // and hand back the plan it already built.
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), plan->get());
}

// Opening and planning succeed here; it is run that checks names, shapes and types against the
// function's inputs and reports InvalidInput for each mismatch.
TEST(CompiledBundleTest, WrongInputs_AreRefused) {
  dorvu::test::TempDir dir;
  LinearBundle lb;
  lb.writer.write(dir / "m.mlmodelc", lb.text);
  auto bundle = CompiledBundle::open(dir / "m.mlmodelc");
  ASSERT_TRUE(bundle);
  auto plan = (*bundle)->plan("", {});
  ASSERT_TRUE(plan);
  struct Case {
    const char* what;
    std::map<std::string, Tensor> inputs;
    // A fragment that must occur in the error text, so the rest of the wording can change without
    // breaking the test.
    const char* message;
  };
  // Each case has one thing wrong. The last one passes a valid x beside z, so the refusal can only
  // come from the extra name.
  const Case cases[] = {
      {"missing", {}, "missing"},
      {"wrong shape", {{"x", floats({2, 5}, std::vector<float>(10))}}, "expected"},
      {"wrong type", {{"x", test::ints({2, 4}, std::vector<int32_t>(8))}}, "expected"},
      {"unknown name", {{"x", floats({2, 4}, std::vector<float>(8))}, {"z", floats({1}, {1})}}, "unknown input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = (*plan)->run(c.inputs, nullptr);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code, RuntimeErrorCode::InvalidInput);
    EXPECT_NE(out.error().message.find(c.message), std::string::npos) << out.error().message;
  }
}

// Each case builds one broken bundle and states the error code, a fragment of the message and the
// stage at which it appears. Structure, description and syntax are checked by open; ops, value
// references and weight data are checked when a plan is built.
TEST(CompiledBundleTest, BadBundles_AreRefusedWithAClearError) {
  struct Case {
    const char* what;
    // Receives a path that does not exist yet and creates the bundle there, or leaves it absent
    // for the first case.
    std::function<void(const std::filesystem::path&)> make;
    RuntimeErrorCode code;
    const char* message;
    // True when open must still succeed and only plan refuses the bundle. The flag pins the stage,
    // so moving a check from one to the other means changing the case.
    bool failsAtPlan;
  };
  // The cases capture this helper by reference, so it has to be declared before them and stay
  // alive until the loop has run them.
  const auto writeLinear = [](const std::filesystem::path& p, const std::string& weightPath) {
    LinearBundle lb(weightPath);
    lb.writer.write(p, lb.text);
  };
  const Case cases[] = {
      {"no folder", [](const auto&) {}, RuntimeErrorCode::BundleNotFound, "no model bundle", false},
      {"neural network bundle",
       [](const auto& p) {
         // The description file is written as well, so the bundle is refused for its kind and not
         // for being incomplete.
         std::filesystem::create_directories(p);
         std::ofstream(p / "model.espresso.net") << "{}";
         std::ofstream(p / "coremldata.bin") << "x";
       },
       RuntimeErrorCode::UnsupportedBundle, "neural-network", false},
      {"no description file",
       [&](const auto& p) {
         writeLinear(p, "@model_path/weights/weight.bin");
         // Starts from a complete bundle and takes one file away, which leaves the missing
         // description as the only reason to refuse it.
         std::filesystem::remove(p / "coremldata.bin");
       },
       RuntimeErrorCode::IncompleteBundle, "incomplete", false},
      {"unfinished download",
       [&](const auto& p) {
         writeLinear(p, "@model_path/weights/weight.bin");
         // The real weight file is present and whole; the leftover partial file beside it is
         // enough to have the bundle treated as incomplete.
         std::ofstream(p / "weights" / "weight.bin.partial") << "x";
       },
       RuntimeErrorCode::IncompleteBundle, "incomplete", false},
      {"pipeline opened as one program",
       [](const auto& p) {
         // One writer fills both subfolders. Each is a valid model by itself, and the message must
         // give their number, 2.
         BundleWriter w;
         w.write(p / "model0", test::oneFunction("tensor<fp32, [2]> x", "tensor<fp32, [2]> y = relu(x = x);", "y"));
         w.write(p / "model1", test::oneFunction("tensor<fp32, [2]> y", "tensor<fp32, [2]> z = relu(x = y);", "z"));
         std::ofstream(p / "coremldata.bin") << "x";
       },
       RuntimeErrorCode::UnsupportedBundle, "pipeline of 2 models", false},
      {"default function the program lacks",
       [&](const auto& p) {
         LinearBundle lb;
         // The program defines only main, so the default named by the metadata cannot be resolved,
         // and open reports it without waiting for a plan.
         lb.writer.write(p, lb.text, R"([{"defaultFunctionName": "decode"}])");
       },
       RuntimeErrorCode::MalformedDescription, "default function 'decode'", false},
      {"unknown op",
       [](const auto& p) {
         BundleWriter w;
         // The syntax is valid, so the program parses and open succeeds; the op name is looked up
         // when the function is planned.
         w.write(p, test::oneFunction("tensor<fp32, [2]> x",
                                      "tensor<fp32, [2]> y = frobnicate(x = x)[name = string(\"f1\")];", "y"));
       },
       RuntimeErrorCode::UnsupportedOp, "unknown op 'frobnicate'", true},
      {"refused op",
       [](const auto& p) {
         BundleWriter w;
         // Unlike the previous case this op is recognised and refused on purpose, which is why the
         // message gives a reason instead of calling it unknown.
         w.write(p, test::oneFunction("tensor<fp32, [2]> x", "tensor<fp32, [2]> y = random_uniform(shape = x);", "y"));
       },
       RuntimeErrorCode::UnsupportedOp, "random ops are not supported", true},
      {"weight path leaves the bundle", [&](const auto& p) { writeLinear(p, "@model_path/../outside.bin"); },
       RuntimeErrorCode::MalformedWeights, "leaves the bundle", true},
      {"absolute weight path", [&](const auto& p) { writeLinear(p, "/etc/passwd"); },
       RuntimeErrorCode::MalformedWeights, "@model_path", true},
      {"weight file missing", [&](const auto& p) { writeLinear(p, "@model_path/weights/other.bin"); },
       RuntimeErrorCode::MalformedWeights, "names no file", true},
      {"weight file link outside",
       [&](const auto& p) {
         // The path looks harmless as text, since it stays under weights. Only following the link
         // shows that the data lies in the parent folder, so the check has to work on the resolved
         // path.
         writeLinear(p, "@model_path/weights/link.bin");
         // The target is a real copy of the weights, so neither a missing file nor bad contents
         // can be the cause of the refusal.
         std::filesystem::copy_file(p / "weights" / "weight.bin", p.parent_path() / "outside.bin");
         std::filesystem::create_symlink(p.parent_path() / "outside.bin", p / "weights" / "link.bin");
       },
       RuntimeErrorCode::MalformedWeights, "leaves the bundle", true},
      {"damaged weight file",
       [&](const auto& p) {
         writeLinear(p, "@model_path/weights/weight.bin");
         // Opening for both reading and writing keeps the existing contents; an output-only stream
         // would truncate the file and test something else.
         std::fstream f(p / "weights" / "weight.bin", std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(64);
         // The length is passed explicitly because the data begins with a null byte, which would
         // end an ordinary C string at length 0.
         f.write("\0\0\0\0", 4);
       },
       RuntimeErrorCode::MalformedWeights, "sentinel", true},
      {"malformed program",
       [](const auto& p) {
         BundleWriter w;
         // The text stops inside the parameter list. Since open already parses the program, the
         // error comes from there and names the program file.
         w.write(p, "program(1.3) { func main<ios18>(");
       },
       RuntimeErrorCode::MalformedProgram, "model.mil", false},
      {"description disagrees",
       [&](const auto& p) {
         LinearBundle lb;
         // The constructor described x as fp32, in line with the program. Describing it as fp16
         // makes description and program disagree, and the message quotes the described type.
         lb.writer.describe({{"x", DType::Fp16, {2, 4}}}, {{"y", DType::Fp32, {2, 3}}});
         lb.writer.write(p, lb.text);
       },
       RuntimeErrorCode::MalformedDescription, "input 'x' is fp16", false},
      {"metadata names another input",
       [&](const auto& p) {
         LinearBundle lb;
         // Types and shape agree with the program; only the name differs, so the error must quote
         // the name that the program does not have.
         lb.writer.write(
             p, lb.text,
             R"([{"inputSchema": [{"name": "audio", "type": "MultiArray", "dataType": "Float32", "shape": "[2, 4]"}]}])");
       },
       RuntimeErrorCode::MalformedDescription, "'audio'", false},
      {"metadata not JSON",
       [&](const auto& p) {
         LinearBundle lb;
         lb.writer.write(p, lb.text, "[{\"inputSchema\": ");
       },
       RuntimeErrorCode::MalformedDescription, "JSON", false},
      {"value used before it is made",
       [](const auto& p) {
         BundleWriter w;
         // No statement or parameter defines z. The parser accepts the reference, and building the
         // plan fails to resolve it.
         w.write(p, test::oneFunction("tensor<fp32, [2]> x", "tensor<fp32, [2]> y = relu(x = z);", "y"));
       },
       RuntimeErrorCode::InvalidProgram, "unknown value 'z'", true},
      {"declared type does not fit",
       [](const auto& p) {
         BundleWriter w;
         // The declared type has three elements and the literal has two. The function takes no
         // inputs, so nothing else can fail.
         w.write(p, test::oneFunction("", "tensor<int32, [3]> y = const()[val = tensor<int32, [2]>([1, 2])];", "y"));
       },
       RuntimeErrorCode::InvalidProgram, "does not fit", true},
      {"axis given at run time",
       [](const auto& p) {
         BundleWriter w;
         // The axis is a function input, so its value is unknown while the plan is built, and
         // softmax needs it at that point.
         w.write(p, test::oneFunction("tensor<fp32, [2, 2]> x, int32 a",
                                      "tensor<fp32, [2, 2]> y = softmax(x = x, axis = a);", "y"));
       },
       RuntimeErrorCode::InvalidProgram, "must be a constant", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dorvu::test::TempDir dir;
    const auto path = dir / "m.mlmodelc";
    c.make(path);
    // Drops programs parsed for earlier cases, so that each open has to read the files its own
    // case has just written.
    clearParsedProgramCache();
    auto bundle = CompiledBundle::open(path);
    // A case expected to fail in open ends here; going on would dereference a bundle that does not
    // exist.
    if (!c.failsAtPlan) {
      ASSERT_FALSE(bundle);
      EXPECT_EQ(bundle.error().code, c.code);
      EXPECT_NE(bundle.error().message.find(c.message), std::string::npos) << bundle.error().message;
      continue;
    }
    ASSERT_TRUE(bundle) << bundle.error().message;
    auto plan = (*bundle)->plan("", {});
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().code, c.code);
    EXPECT_NE(plan.error().message.find(c.message), std::string::npos) << plan.error().message;
  }
}

// The metadata gives shapes as strings such as "[2, 4]" and the description must offer them as
// integers.
TEST(CompiledBundleTest, MetadataJson_DescribesTheModel) {
  dorvu::test::TempDir dir;
  LinearBundle lb;
  lb.writer.write(dir / "m.mlmodelc", lb.text, R"([{
    "inputSchema": [{"name": "x", "type": "MultiArray", "dataType": "Float32", "shape": "[2, 4]", "hasShapeFlexibility": "0", "isOptional": "0"}],
    "outputSchema": [{"name": "y", "type": "MultiArray", "dataType": "Float32", "shape": "[2, 3]"}],
    "mlProgramOperationTypeHistogram": {"Ios16.linear": 1, "relu": 1}
  }])");
  auto bundle = CompiledBundle::open(dir / "m.mlmodelc");
  ASSERT_TRUE(bundle) << bundle.error().message;
  const auto& d = (*bundle)->description();
  EXPECT_EQ(d.source, "metadata.json");
  ASSERT_EQ(d.outputs.size(), 1u);
  EXPECT_EQ(d.outputs[0].shape, (std::vector<int64_t>{2, 3}));
  // The histogram's key "Ios16.linear" is reported without its opset prefix, while "relu" has none
  // and stays as it is. The counts are not part of the list.
  EXPECT_EQ(d.declaredOps, (std::vector<std::string>{"linear", "relu"}));
}

// Two functions where the description, not the order in the program, names the default.
TEST(CompiledBundleTest, DescribedDefaultFunction_RunsWhenNoneIsNamed) {
  dorvu::test::TempDir dir;
  BundleWriter w;
  // main comes first in the text, so a bundle that simply picked the first function would run relu
  // instead of the negation.
  const std::string text =
      "program(1.3)\n{\n"
      "  func main<ios18>(tensor<fp32, [2]> x) {\n"
      "    tensor<fp32, [2]> y = relu(x = x);\n  } -> (y);\n"
      "  func negate<ios18>(tensor<fp32, [2]> x) {\n"
      "    tensor<fp32, [2]> y = mul(x = x, y = fp32(-1));\n  } -> (y);\n}\n";
  w.write(dir / "f.mlmodelc", text, R"([{
    "defaultFunctionName": "negate",
    "functions": [
      {"name": "main", "inputSchema": [{"name": "x", "type": "MultiArray", "dataType": "Float32", "shape": "[2]"}]},
      {"name": "negate", "inputSchema": [{"name": "x", "type": "MultiArray", "dataType": "Float32", "shape": "[2]"}],
       "outputSchema": [{"name": "y", "type": "MultiArray", "dataType": "Float32", "shape": "[2]"}]}],
    "inputSchema": [{"name": "x", "type": "MultiArray", "dataType": "Float32", "shape": "[2]"}]
  }])");
  auto bundle = CompiledBundle::open(dir / "f.mlmodelc");
  ASSERT_TRUE(bundle) << bundle.error().message;
  EXPECT_EQ((*bundle)->defaultFunction(), "negate");
  ASSERT_EQ((*bundle)->description().functions.size(), 2u);
  auto plan = (*bundle)->plan("", {});
  ASSERT_TRUE(plan) << plan.error().message;
  auto out = (*plan)->run({{"x", floats({2}, {3, -4})}}, nullptr);
  ASSERT_TRUE(out) << out.error().message;
  // The input {3, -4} tells the functions apart: negate gives {-3, 4}, whereas relu would give {3,
  // 0}.
  EXPECT_EQ(test::values(out->at("y")), (std::vector<double>{-3, 4}));

  // A function the description types differently from the program is refused when planned.
  BundleWriter w2;
  // The top-level schema matches the default function, so open succeeds. Only the entry for main
  // says Float16 where the program has fp32, and that is compared when main is planned.
  w2.write(dir / "g.mlmodelc", text, R"([{"defaultFunctionName": "negate", "functions": [
      {"name": "main", "inputSchema": [{"name": "x", "type": "MultiArray", "dataType": "Float16", "shape": "[2]"}]}],
      "inputSchema": [{"name": "x", "type": "MultiArray", "dataType": "Float32", "shape": "[2]"}]}])");
  auto other = CompiledBundle::open(dir / "g.mlmodelc");
  ASSERT_TRUE(other) << other.error().message;
  auto mainPlan = (*other)->plan("main", {});
  ASSERT_FALSE(mainPlan);
  EXPECT_EQ(mainPlan.error().code, RuntimeErrorCode::MalformedDescription);
}

// Sizes left open as ? in a type can be limited by the metadata or by an attribute in the program.
// Both must end up in the plan and be enforced by run, with a message that tells the caller what
// is accepted.
TEST(CompiledBundleTest, FlexibleShapes_AreDescribedAndEnforced) {
  // This type leaves the second dimension open and carries no limits of its own, so in the cases
  // using it the limits can only come from the metadata.
  const std::string ranged =
      test::oneFunction("tensor<fp32, [1, ?]> x", "tensor<fp32, [1, ?]> y = relu(x = x);", "y", "ios17");
  // Here the program itself carries the limits: RangeDims gives 1 to 1 for the first dimension and
  // 2 to -1 for the second, where -1 means no upper limit, as the case accepting 5000 shows.
  const std::string attributed =
      "program(1.3) { func main<ios17>(tensor<fp32, [1, ?]> x) [FlexibleShapeInformation = tuple<string, dict<string, "
      "list<tensor<int32, [2]>, ?>>>(((\"DefaultShapes\", {{\"x\", [1, 4]}}), (\"RangeDims\", {{\"x\", [[1, 1], [2, -1]]}})))] "
      "{ tensor<fp32, [1, ?]> y = relu(x = x); } -> (y); }";
  struct Case {
    const char* what;
    std::string program, metadata;
    // The shapes sit on the edges of the limits: for a range of 2 to 6, sizes 2 and 6 must run
    // while 1 and 7 must be refused.
    std::vector<std::vector<int64_t>> accepted, refused;
    const char* message;
  };
  const Case cases[] = {
      {"range in the metadata",
       ranged,
       R"([{"inputSchema": [{"name": "x", "type": "MultiArray", "dataType": "Float32", "shape": "[1, 3]", "hasShapeFlexibility": "1", "shapeRange": "[[1, 1], [2, 6]]"}]}])",
       {{1, 2}, {1, 6}},
       {{1, 1}, {1, 7}},
       "accepts sizes 2...6 in dimension 1"},
      {"enumerated in the metadata",
       ranged,
       R"([{"inputSchema": [{"name": "x", "type": "MultiArray", "dataType": "Float32", "shape": "[1, 2]", "hasShapeFlexibility": "1", "enumeratedShapes": [[1, 2], [1, 4]]}]}])",
       {{1, 2}, {1, 4}},
       {{1, 3}, {1, 8}},
       "accepts only the shapes [1, 2], [1, 4]"},
      {"unbounded range in the program",
       attributed,
       "",
       {{1, 2}, {1, 5000}},
       {{1, 1}},
       "accepts sizes 2...any in dimension 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dorvu::test::TempDir dir;
    BundleWriter w;
    w.write(dir / "m.mlmodelc", c.program, c.metadata);
    auto bundle = CompiledBundle::open(dir / "m.mlmodelc");
    ASSERT_TRUE(bundle) << bundle.error().message;
    auto plan = (*bundle)->plan("", {});
    ASSERT_TRUE(plan) << plan.error().message;
    // Checks that the limits reached the plan's first input before trying shapes; if they were
    // lost, the accepted shapes alone would still pass.
    ASSERT_TRUE((*plan)->inputFlexibility().at(0).constrains());
    for (const auto& shape : c.accepted) {
      // Only the shape matters for this check, so the values of the tensor are left as allocated
      // and the output is not compared.
      auto out = (*plan)->run({{"x", Tensor::allocate(DType::Fp32, shape)}}, nullptr);
      EXPECT_TRUE(out) << out.error().message;
    }
    for (const auto& shape : c.refused) {
      auto out = (*plan)->run({{"x", Tensor::allocate(DType::Fp32, shape)}}, nullptr);
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().code, RuntimeErrorCode::InvalidInput);
      EXPECT_NE(out.error().message.find(c.message), std::string::npos) << out.error().message;
    }
  }
  // Declared sizes that contradict the input's own type are a damaged program.
  dorvu::test::TempDir dir;
  BundleWriter w;
  // The first range asks for size 2 in a dimension that the type fixes at 1, so no shape could
  // meet both. Open accepts the bundle, and building the plan finds the conflict.
  w.write(
      dir / "bad.mlmodelc", ranged,
      R"([{"inputSchema": [{"name": "x", "type": "MultiArray", "dataType": "Float32", "shape": "[1, 3]", "shapeRange": "[[2, 2], [1, 5]]"}]}])");
  auto bundle = CompiledBundle::open(dir / "bad.mlmodelc");
  ASSERT_TRUE(bundle) << bundle.error().message;
  auto plan = (*bundle)->plan("", {});
  ASSERT_FALSE(plan);
  EXPECT_NE(plan.error().message.find("does not fit its type"), std::string::npos) << plan.error().message;
}

// main reads acc, adds x to it, writes the sum and reads again, so its outputs depend on these
// statements taking effect in the order written. peek only reads acc; it declares x but does not
// use it, which lets the test pass the same inputs to both.
const char* kStatefulProgram = R"(program(1.3)
{
  func main<ios18>(tensor<fp16, [1, 2]> x, state<tensor<fp16, [1, 2]>> acc) {
    tensor<fp16, [1, 2]> before = read_state(input = acc);
    tensor<fp16, [1, 2]> sum = add(x = before, y = x);
    write_state(data = sum, input = acc);
    tensor<fp16, [1, 2]> after = read_state(input = acc);
    tensor<fp16, [1, 2]> doubled = add(x = after, y = after);
  } -> (before, doubled);
  func peek<ios18>(tensor<fp16, [1, 2]> x, state<tensor<fp16, [1, 2]>> acc) {
    tensor<fp16, [1, 2]> now = read_state(input = acc);
  } -> (now);
}
)";

TEST(CompiledBundleTest, State_StartsAtZeroAndPersistsAcrossPredictions) {
  dorvu::test::TempDir dir;
  BundleWriter w;
  w.write(dir / "s.mlmodelc", kStatefulProgram);
  auto bundle = CompiledBundle::open(dir / "s.mlmodelc");
  ASSERT_TRUE(bundle) << bundle.error().message;
  // The function is named explicitly because the program has two and both are used here.
  auto plan = (*bundle)->plan("main", {});
  ASSERT_TRUE(plan) << plan.error().message;
  ASSERT_EQ((*plan)->states().size(), 1u);
  // Two stores from one plan: the state belongs to the store that the caller passes to run, not to
  // the plan.
  StateStore state = (*plan)->makeState();
  StateStore other = (*plan)->makeState();
  // These values and their small multiples are exact in fp16, so the accumulated sums carry no
  // rounding error.
  const Tensor x = floats({1, 2}, {1.5f, -2.0f}, DType::Fp16);
  // For the first element, before goes 0, 1.5, 3 and doubled goes 3, 6, 9, leaving 4.5 in the
  // store after the third call.
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    auto out = (*plan)->run({{"x", x}}, &state);
    ASSERT_TRUE(out) << out.error().message;
    // The read before the write sees the old value, the read after it the new one.
    EXPECT_FLOAT_EQ(out->at("before").f32()[0], 1.5f * call);
    EXPECT_FLOAT_EQ(out->at("before").f32()[1], -2.0f * call);
    EXPECT_FLOAT_EQ(out->at("doubled").f32()[0], 2 * 1.5f * (call + 1));
  }
  // Another state object is untouched.
  auto fresh = (*plan)->run({{"x", x}}, &other);
  ASSERT_TRUE(fresh);
  EXPECT_FLOAT_EQ(fresh->at("before").f32()[0], 0.0f);
  // A second function of the bundle sees the same state object's contents.
  auto peek = (*bundle)->plan("peek", {});
  ASSERT_TRUE(peek) << peek.error().message;
  auto seen = (*peek)->run({{"x", x}}, &state);
  ASSERT_TRUE(seen);
  // Three runs of main added 1.5 each. The store was made by the plan of main, yet it works with
  // the plan of peek, which declares the same state.
  EXPECT_FLOAT_EQ(seen->at("now").f32()[0], 4.5f);
  // Without a state the function refuses to run.
  auto none = (*plan)->run({{"x", x}}, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, RuntimeErrorCode::InvalidInput);
}

// Both functions refer to the same blob, and each also returns the table e, so the test can look
// at the address of the data each plan uses.
TEST(CompiledBundleTest, Functions_ShareTheBundlesWeights) {
  dorvu::test::TempDir dir;
  BundleWriter w;
  std::vector<float> table(16 * 4);
  // Row r of the table starts at element 4 * r with the value 2 * r, so a looked-up row can be
  // recognised by its first number.
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<float>(i) * 0.5f;
  const std::string blob = w.addWeight(DType::Fp32, {16, 4}, table);
  const std::string text =
      "program(1.3)\n{\n"
      "  func prefill<ios18>(tensor<int32, [2]> ids) {\n"
      "    tensor<fp32, [16, 4]> e = const()[val = " +
      blob +
      "];\n"
      "    tensor<fp32, [2, 4]> y = gather(x = e, indices = ids, axis = int32(0));\n"
      "  } -> (y, e);\n"
      "  func generate<ios18>(tensor<int32, [1]> ids) {\n"
      "    tensor<fp32, [16, 4]> e = const()[val = " +
      blob +
      "];\n"
      "    tensor<fp32, [1, 4]> y = gather(x = e, indices = ids, axis = int32(0));\n"
      "  } -> (y, e);\n}\n";
  w.write(dir / "mf.mlmodelc", text);
  auto bundle = CompiledBundle::open(dir / "mf.mlmodelc");
  ASSERT_TRUE(bundle) << bundle.error().message;
  // Nothing in this bundle names a default function, so the first one in the program is used.
  EXPECT_EQ((*bundle)->defaultFunction(), "prefill");
  auto a = (*bundle)->plan("prefill", {});
  auto b = (*bundle)->plan("generate", {});
  ASSERT_TRUE(a && b);
  auto ya = (*a)->run({{"ids", test::ints({2}, {3, 15})}}, nullptr);
  auto yb = (*b)->run({{"ids", test::ints({1}, {3})}}, nullptr);
  ASSERT_TRUE(ya && yb);
  // Compares addresses, not values. Equal pointers also mean that returning a constant as an
  // output does not copy it.
  EXPECT_EQ(ya->at("e").f32(), yb->at("e").f32());  // one copy of the table
  // Element 4 is the start of the second output row, which is table row 15: index 60 times 0.5
  // gives 30. Row 3 starts at index 12, which gives 6.
  EXPECT_FLOAT_EQ(ya->at("y").f32()[4], 30.0f);
  EXPECT_FLOAT_EQ(yb->at("y").f32()[0], 6.0f);
  auto missing = (*bundle)->plan("decode", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("'decode'"), std::string::npos);
}

// Six threads call run on one plan with no lock around it, and each run may itself use two
// threads, so any working memory shared between runs would show up as wrong results.
TEST(CompiledBundleTest, ConcurrentPredictions_GiveTheSameResults) {
  dorvu::test::TempDir dir;
  LinearBundle lb;
  lb.writer.write(dir / "m.mlmodelc", lb.text);
  auto bundle = CompiledBundle::open(dir / "m.mlmodelc");
  ASSERT_TRUE(bundle);
  ExecutionOptions options;
  options.threads = 2;
  auto plan = (*bundle)->plan("", options);
  ASSERT_TRUE(plan);
  constexpr int kThreads = 6, kRuns = 50;
  // One counter per thread, so the threads write to different elements and need no atomics; they
  // are read only after the joins.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRuns; ++r) {
        std::vector<float> x(8);
        // The values run from -5 to 5 and depend on thread and run, for example t = 1, r = 2, i =
        // 0 gives 45 % 11 - 5 = -4. Data mixed up between threads would therefore change the
        // results.
        for (int i = 0; i < 8; ++i) x[static_cast<size_t>(i)] = static_cast<float>((t * 31 + r * 7 + i) % 11) - 5.0f;
        auto out = (*plan)->run({{"x", floats({2, 4}, x)}}, nullptr);
        const auto want = lb.expected(x);
        // A failed run is counted as a mismatch and reported after the join; a fatal assertion in
        // here would only return from the lambda, not from the test.
        if (!out) {
          ++mismatches[static_cast<size_t>(t)];
          continue;
        }
        for (size_t i = 0; i < want.size(); ++i)
          if (std::fabs(out->at("y").f32()[i] - want[i]) > 1e-4f) ++mismatches[static_cast<size_t>(t)];
      }
    });
  // Joining comes first because the threads hold references to the plan, the bundle data and the
  // counters, all local to this test.
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0) << "thread " << t;
}

TEST(CompiledBundleTest, ConcurrentLargeProducts_GiveTheSameResults) {
  // Big enough for the BLAS path and the threaded kernels, from several threads at once.
  dorvu::test::TempDir dir;
  BundleWriter w;
  // The third argument of addWeight is a vector, so the tensor's data is copied out by a pointer
  // range of 96 * 64 = 6144 floats.
  const Tensor weights = test::randomTensor({96, 64}, 3);
  const std::string blob =
      w.addWeight(DType::Fp32, {96, 64}, std::vector<float>(weights.f32(), weights.f32() + weights.numel()));
  w.write(dir / "big.mlmodelc", test::oneFunction("tensor<fp32, [32, 64]> x",
                                                  "tensor<fp32, [96, 64]> w = const()[val = " + blob +
                                                      "];\n"
                                                      "tensor<fp32, [32, 96]> l = linear(x = x, weight = w);\n"
                                                      "tensor<fp32, [32, 96]> y = softmax(x = l, axis = int32(-1));",
                                                  "y"));
  auto bundle = CompiledBundle::open(dir / "big.mlmodelc");
  ASSERT_TRUE(bundle) << bundle.error().message;
  ExecutionOptions options;
  options.threads = 3;
  auto plan = (*bundle)->plan("", options);
  // A second plan of the same function runs the reference kernels on one thread and supplies the
  // expected outputs.
  ExecutionOptions refOptions;
  refOptions.referenceKernels = true;
  refOptions.threads = 1;
  auto ref = (*bundle)->plan("", refOptions);
  ASSERT_TRUE(plan && ref);
  constexpr int kThreads = 4, kRuns = 20;
  std::vector<Tensor> inputs;
  std::vector<Tensor> expected;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread gets its own seed, 100 to 103, so a result delivered to the wrong thread would
    // not match. The expected outputs are computed here, before any thread starts.
    inputs.push_back(test::randomTensor({32, 64}, 100 + static_cast<uint32_t>(t)));
    auto e = (*ref)->run({{"x", inputs.back()}}, nullptr);
    ASSERT_TRUE(e);
    expected.push_back(e->at("y"));
  }
  std::vector<double> worst(kThreads, 0.0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRuns; ++r) {
        auto out = (*plan)->run({{"x", inputs[static_cast<size_t>(t)]}}, nullptr);
        // Keeps the largest difference over all runs. A failed run counts as 1.0, far above the
        // limit of 1e-5, so it cannot pass unnoticed.
        worst[static_cast<size_t>(t)] =
            std::max(worst[static_cast<size_t>(t)],
                     out ? test::maxRelDiff(out->at("y"), expected[static_cast<size_t>(t)]) : 1.0);
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_LT(worst[static_cast<size_t>(t)], 1e-5) << "thread " << t;
}

// The dequantising op has only constant operands, so it is worked out while the plan is built and
// leaves a plain weight for the linear.
TEST(CompiledBundleTest, CompressedWeights_AreExpandedOnceAtLoad) {
  dorvu::test::TempDir dir;
  BundleWriter w;
  // int8 weights with a per-row scale and zero point, opset-16 spelling (operands as attributes).
  const std::string q =
      w.addIntegers(DType::Int8, {2, 8}, {-4, -3, -2, -1, 0, 1, 2, 3, 10, 20, 30, 40, 50, 60, 70, 80});
  const std::string text =
      "program(1.0)\n{\n  func main<ios16>(tensor<fp32, [1, 8]> x) {\n"
      "    tensor<fp32, [2, 8]> w = constexpr_affine_dequantize()[axis = tensor<int32, []>(0), name = tensor<string, []>(\"wq\"), "
      "quantized_data = " +
      q +
      ", scale = tensor<fp32, [2]>([0.5, 0.25]), zero_point = tensor<int8, [2]>([0, 10])];\n"
      "    tensor<fp32, [1, 2]> y = linear(x = x, weight = w);\n"
      "  } -> (y);\n}\n";
  w.write(dir / "q.mlmodelc", text);
  auto bundle = CompiledBundle::open(dir / "q.mlmodelc");
  ASSERT_TRUE(bundle) << bundle.error().message;
  auto plan = (*bundle)->plan("", {});
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ((*plan)->stepCount(), 1u);  // only the linear runs per prediction
  // With an input of ones each output is the sum of one weight row.
  auto out = (*plan)->run({{"x", floats({1, 8}, {1, 1, 1, 1, 1, 1, 1, 1})}}, nullptr);
  ASSERT_TRUE(out);
  // The first row uses scale 0.5 and zero point 0: the stored integers add up to -4, so the result
  // is -2.
  EXPECT_FLOAT_EQ(out->at("y").f32()[0], 0.5f * (-4 - 3 - 2 - 1 + 0 + 1 + 2 + 3));
  // The second row subtracts its zero point 10 before scaling by 0.25: 0 to 70 add up to 280,
  // which gives 70. Using the first row's scale or zero point here would give another number.
  EXPECT_FLOAT_EQ(out->at("y").f32()[1], 0.25f * (0 + 10 + 20 + 30 + 40 + 50 + 60 + 70));
}

// A weight that only feeds linear layers is packed as soon as it exists; neither the store nor
// the plan keeps its fp32 form, and whatever a fold consumed goes with it.
TEST(CompiledBundleTest, LoadedWeights_AreHeldInOneFormOnly) {
  // The weight has 64 * 128 = 8192 elements: 16384 bytes as fp16 and 32768 as fp32. A limit of two
  // bytes per element therefore fails as soon as an fp32 form is kept.
  constexpr int64_t N = 64, K = 128;
  std::vector<float> w(static_cast<size_t>(N * K)), wt(w.size());
  std::vector<int32_t> q(w.size());
  for (int64_t i = 0; i < N * K; ++i) {
    // Spreads the integers over -127 to 127; i = 7 gives 259 % 255 - 127 = -123.
    q[static_cast<size_t>(i)] = static_cast<int32_t>((i * 37) % 255) - 127;
    // An integer of at most 127 divided by 64 is exact in fp16, so the fp16 blobs and the int8
    // blob with scale 2^-6 describe the same matrix and one expected product serves all cases.
    w[static_cast<size_t>(i)] = roundToHalf(static_cast<float>(q[static_cast<size_t>(i)]) / 64.0f);
  }
  // Builds the [K, N] transpose, which the third case turns back with a transpose op while
  // loading.
  for (int64_t n = 0; n < N; ++n)
    for (int64_t k = 0; k < K; ++k) wt[static_cast<size_t>(k * N + n)] = w[static_cast<size_t>(n * K + k)];
  // One writer holds all three blobs, so the weight file also contains data that a given case does
  // not refer to; the byte counts below concern what was loaded, not the size of the file.
  BundleWriter writer;
  const std::string half = writer.addWeight(DType::Fp16, {N, K}, w);
  const std::string halfTransposed = writer.addWeight(DType::Fp16, {K, N}, wt);
  const std::string quantised = writer.addIntegers(DType::Int8, {N, K}, q);
  // For the int8 case this allows 64 * 8 = 512 bytes beyond the 8192 of the integers.
  const size_t n = static_cast<size_t>(N * K), perRow = static_cast<size_t>(N) * 8;  // scales, zero points
  struct Case {
    const char* what;
    std::string statements;  // defining w [64, 128]
    size_t weightBytes;      // what the packed weight may take
  };
  const Case cases[] = {
      {"fp16 in the file", "    tensor<fp16, [64, 128]> w = const()[val = " + half + "];\n", 2 * n},
      {"fp16 cast to fp32, as converters write it",
       "    tensor<fp16, [64, 128]> w16 = const()[val = " + half +
           "];\n"
           "    tensor<fp32, [64, 128]> w = cast(x = w16, dtype = string(\"fp32\"));\n",
       2 * n},
      {"stored transposed",
       "    tensor<fp16, [128, 64]> t = const()[val = " + halfTransposed +
           "];\n"
           "    tensor<fp16, [64, 128]> w = transpose(x = t, perm = tensor<int32, [2]>([1, 0]));\n",
       2 * n},
      {"int8 with a scale per row",
       "    tensor<fp32, [64, 128]> w = constexpr_affine_dequantize(quantized_data = " + quantised +
           ", scale = fp32(0x1p-6), zero_point = int8(0), axis = int32(0));\n",
       n + perRow},
  };
  std::vector<float> x(2 * K);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(static_cast<int>(i % 11) - 5) * 0.125f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dorvu::test::TempDir dir;
    // The input type must follow the type of w. The cast case stays fp32 because its fp16 constant
    // is called w16, so the searched text with "w =" does not occur in it.
    const std::string type = c.statements.find("fp16, [64, 128]> w =") != std::string::npos ? "fp16" : "fp32";
    const std::string text = "program(1.3)\n{\n  func main<ios18>(tensor<" + type + ", [2, 128]> x) {\n" +
                             c.statements + "    tensor<" + type +
                             ", [2, 64]> y = linear(x = x, weight = w);\n  } -> (y);\n}\n";
    writer.write(dir / "w.mlmodelc", text);
    // Goes below CompiledBundle and calls the parser and the plan builder directly, because the
    // test needs the WeightStore itself to ask how many bytes it retains.
    auto program = parseMilProgram(text);
    ASSERT_TRUE(program) << program.error().message;
    // The resolver ignores the path it is given, since there is a single weight file. It captures
    // dir by reference, so dir has to outlive the store.
    WeightStore weights([&](const std::string&) -> Outcome<std::filesystem::path> {
      return dir / "w.mlmodelc" / "weights" / "weight.bin";
    });
    ExecutionOptions options;
    options.integerWeightProducts = false;  // int8 rows kept as they are, not as integer panels
    auto plan = ExecutablePlan::build(*program, "main", weights, options);
    ASSERT_TRUE(plan) << plan.error().message;
    // The first limit covers the plan, the second the store. Both are needed: a dense copy left in
    // either one would go unseen if only the other were measured.
    EXPECT_LE((*plan)->constantBytes(), c.weightBytes);
    EXPECT_LE(weights.retainedBytes(), c.weightBytes);  // at most the plan's own packed copy
    auto out = (*plan)->run({{"x", floats({2, K}, x, type == "fp16" ? DType::Fp16 : DType::Fp32)}}, nullptr);
    ASSERT_TRUE(out) << out.error().message;
    for (int64_t r = 0; r < 2; ++r)
      for (int64_t o = 0; o < N; ++o) {
        // The expected value is summed in double from the stored weights, so the check does not
        // depend on which packed form the plan chose.
        double s = 0;
        for (int64_t k = 0; k < K; ++k)
          s += static_cast<double>(x[static_cast<size_t>(r * K + k)]) * w[static_cast<size_t>(o * K + k)];
        // An fp16 result is rounded to fp16.
        ASSERT_NEAR(out->at("y").f32()[r * N + o], s, (type == "fp16" ? 1e-3 : 1e-5) * (1 + std::fabs(s)))
            << r << "," << o;
      }
  }
}

// Functions share a packed weight; one that reads the same weight otherwise gets it dense.
TEST(CompiledBundleTest, PackedWeights_AreSharedAndNeverHandedToOtherOps) {
  constexpr int64_t N = 64, K = 128;
  std::vector<float> w(static_cast<size_t>(N * K));
  // Multiples of 0.25 from -1.5 to 1.5 are exact in fp16, and so are their sums in fp32, which
  // allows the strict comparisons at the end.
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(static_cast<int>(i % 13) - 6) * 0.25f;
  dorvu::test::TempDir dir;
  BundleWriter writer;
  const std::string blob = writer.addWeight(DType::Fp16, {N, K}, w);
  const std::string text =
      "program(1.3)\n{\n"
      "  func first<ios18>(tensor<fp32, [1, 128]> x) {\n"
      "    tensor<fp32, [64, 128]> w = const()[val = " +
      blob +
      "];\n"
      "    tensor<fp32, [1, 64]> y = linear(x = x, weight = w);\n"
      "  } -> (y);\n"
      "  func second<ios18>(tensor<fp32, [1, 128]> x) {\n"
      "    tensor<fp32, [64, 128]> w = const()[val = " +
      blob +
      "];\n"
      "    tensor<fp32, [1, 64]> y = linear(x = x, weight = w);\n"
      "  } -> (y);\n"
      "  func other<ios18>(tensor<fp32, [64, 128]> x) {\n"
      "    tensor<fp32, [64, 128]> w = const()[val = " +
      blob +
      "];\n"
      "    tensor<fp32, [64, 128]> y = add(x = x, y = w);\n"
      "  } -> (y);\n}\n";
  writer.write(dir / "mf.mlmodelc", text);
  auto bundle = CompiledBundle::open(dir / "mf.mlmodelc");
  ASSERT_TRUE(bundle) << bundle.error().message;
  // The order matters: the two linear functions are planned first, so a packed form of the weight
  // may already exist when the third function asks for the same blob and needs it dense.
  auto a = (*bundle)->plan("first", {});
  auto b = (*bundle)->plan("second", {});
  auto c = (*bundle)->plan("other", {});
  ASSERT_TRUE(a && b && c);
  EXPECT_LE((*a)->constantBytes(), w.size() * 2);
  EXPECT_LE((*b)->constantBytes(), w.size() * 2);
  // With 8192 elements the dense fp32 form takes exactly 32768 bytes, while the linear functions
  // may hold at most 16384.
  EXPECT_EQ((*c)->constantBytes(), w.size() * 4);
  std::vector<float> ones(static_cast<size_t>(K), 1.0f);
  auto ya = (*a)->run({{"x", floats({1, K}, ones)}}, nullptr);
  auto yb = (*b)->run({{"x", floats({1, K}, ones)}}, nullptr);
  // The add returns the weight itself only if x is all zeros, so this relies on allocate filling
  // the tensor with zeros.
  auto yc = (*c)->run({{"x", Tensor::allocate(DType::Fp32, {N, K})}}, nullptr);
  ASSERT_TRUE(ya && yb && yc) << (yc ? "" : yc.error().message);
  for (int64_t o = 0; o < N; ++o) {
    double s = 0;
    for (int64_t k = 0; k < K; ++k) s += w[static_cast<size_t>(o * K + k)];
    EXPECT_FLOAT_EQ(ya->at("y").f32()[o], static_cast<float>(s));
    EXPECT_FLOAT_EQ(yb->at("y").f32()[o], static_cast<float>(s));
  }
  // An exact comparison: a packed weight passed to the add by mistake would show up as elements in
  // another order.
  EXPECT_EQ(test::values(yc->at("y")), std::vector<double>(w.begin(), w.end()));
}

// An fp16 weight that only linear products read is kept in the product's own order; one that
// another op also reads (an add, an LSTM, a pointwise convolution) is kept as that op needs it.
// Either way the loaded model gives the product of the stored weights, on many rows and on one,
// on one thread and split among threads, and the other op sees the weight as stored.
TEST(CompiledBundleTest, Fp16LinearWeights_GiveTheStoredProductWhateverElseReadsThem) {
  // An LSTM's [4H, H] weight with H = 52: thirteen whole panels of 16 rows, and a depth that
  // is no multiple of 8.
  constexpr int64_t N = 208, K = 52, M = 125;
  std::vector<float> w(static_cast<size_t>(N * K)), b(static_cast<size_t>(N));
  // Gives values from -14/32 to 14/32, exact in fp16. The term i / 52 is the row number, which
  // shifts the pattern from row to row so that swapped rows do not go unnoticed.
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(static_cast<int>((i * 7 + i / 52) % 29) - 14) / 32.0f;
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<float>(static_cast<int>(i % 9) - 4) / 8.0f;
  BundleWriter writer;
  const std::string blob = writer.addWeight(DType::Fp16, {N, K}, w);
  const std::string bias = writer.addWeight(DType::Fp32, {N}, b);
  // Every case starts with these two products of the same weight, one with 125 input rows and one
  // with a single row, because the two may take different routes through the kernels.
  const std::string head = "    tensor<fp32, [208, 52]> w = const()[val = " + blob +
                           "];\n"
                           "    tensor<fp32, [125, 208]> y = linear(x = x, weight = w, bias = " +
                           bias +
                           ");\n"
                           "    tensor<fp32, [1, 208]> y1 = linear(x = x1, weight = w, bias = " +
                           bias + ");\n";
  // The same w serves as both input and recurrent weight. That works because the LSTM's input size
  // equals its hidden size, 52, so both must be [208, 52].
  const std::string lstmArgs =
      "initial_h = h0, initial_c = c0, weight_ih = w, weight_hh = w, direction = string(\"forward\"), "
      "output_sequence = bool(false), recurrent_activation = string(\"sigmoid\"), "
      "cell_activation = string(\"tanh\"), activation = string(\"tanh\")";
  struct Case {
    const char* what;
    std::string statements;  // after the two products
    std::string outputs;
  };
  // The first case leaves the linear products as the only readers of w; each of the others adds
  // one more reader that needs the weight in its own layout.
  const Case cases[] = {
      {"linear products only", "", "y, y1"},
      {"also added to itself", "    tensor<fp32, [208, 52]> twice = add(x = w, y = w);\n", "y, y1, twice"},
      {"also an LSTM's weights",
       "    tensor<fp32, [1, 1, 52]> hs, tensor<fp32, [1, 52]> hn, tensor<fp32, [1, 52]> cn = lstm(x = s, " + lstmArgs +
           ");\n",
       "y, y1, hn, cn"},
      {"also a pointwise convolution's",
       "    tensor<fp32, [208, 52, 1]> wc = reshape(x = w, shape = tensor<int32, [3]>([208, 52, 1]));\n"
       "    tensor<fp32, [1, 208, 3]> conv3 = conv(x = c, weight = wc, pad_type = string(\"valid\"), strides = "
       "tensor<int32, [1]>([1]), dilations = tensor<int32, [1]>([1]), groups = int32(1));\n",
       "y, y1, conv3"},
  };
  const Tensor x = test::randomTensor({M, K}, 1), x1 = test::randomTensor({1, K}, 2),
               s = test::randomTensor({1, 1, K}, 3);
  const Tensor h0 = test::randomTensor({1, K}, 4), c0 = test::randomTensor({1, K}, 5),
               c = test::randomTensor({1, K, 3}, 6);
  // y[r][o] of rows x[r] against the stored weights.
  const auto product = [&](const float* rows, int64_t r, int64_t o) {
    // The bias goes in first and the sum is kept in double, so the reference value has far less
    // rounding than the 1e-4 allowed.
    double sum = b[static_cast<size_t>(o)];
    for (int64_t k = 0; k < K; ++k) sum += static_cast<double>(rows[r * K + k]) * w[static_cast<size_t>(o * K + k)];
    return sum;
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    const std::string text =
        "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [125, 52]> x, tensor<fp32, [1, 52]> x1, "
        "tensor<fp32, [1, 1, 52]> s, tensor<fp32, [1, 52]> h0, tensor<fp32, [1, 52]> c0, "
        "tensor<fp32, [1, 52, 3]> c) {\n" +
        head + cs.statements + "  } -> (" + cs.outputs + ");\n}\n";
    dorvu::test::TempDir dir;
    writer.write(dir / "shared.mlmodelc", text);
    // Each program declares all six inputs, even those its case leaves unused, because run refuses
    // names it does not know and this one map is passed in every case.
    const std::map<std::string, Tensor> in = {{"x", x}, {"x1", x1}, {"s", s}, {"h0", h0}, {"c0", c0}, {"c", c}};
    std::map<std::string, Tensor> reference;
    // 0 has to come first: that pass fills reference, which the later passes read when they
    // compare the LSTM outputs.
    for (int threads : {0, 1, 3}) {  // 0: the reference kernels
      SCOPED_TRACE(threads);
      // Opened again for every setting, so that each plan starts from a new bundle object and not
      // from one that has already served a plan with other options.
      auto bundle = CompiledBundle::open(dir / "shared.mlmodelc");
      ASSERT_TRUE(bundle) << bundle.error().message;
      ExecutionOptions options;
      // The 0 that selects the reference kernels is not a thread count, so it becomes 1 here.
      options.threads = std::max(threads, 1);
      options.referenceKernels = threads == 0;
      auto plan = (*bundle)->plan("main", options);
      ASSERT_TRUE(plan) << plan.error().message;
      auto out = (*plan)->run(in, nullptr);
      ASSERT_TRUE(out) << out.error().message;
      for (int64_t o = 0; o < N; ++o) {
        ASSERT_NEAR(out->at("y1").f32()[o], product(x1.f32(), 0, o), 1e-4) << o;
        for (int64_t r = 0; r < M; ++r)
          ASSERT_NEAR(out->at("y").f32()[r * N + o], product(x.f32(), r, o), 1e-4) << r << "," << o;
      }
      // The add must see the weight exactly as stored; doubling is exact in floating point, so
      // equality is required.
      if (out->count("twice")) {
        for (int64_t i = 0; i < N * K; ++i) ASSERT_EQ(out->at("twice").f32()[i], 2 * w[static_cast<size_t>(i)]) << i;
      }
      if (out->count("conv3")) {
        // A pointwise convolution is the same product over the positions of c.
        for (int64_t o = 0; o < N; ++o)
          for (int64_t t = 0; t < 3; ++t) {
            // c is laid out as [1, 52, 3], so channel k at position t is element k * 3 + t. The
            // convolution has no bias, so none is added here.
            double sum = 0;
            for (int64_t k = 0; k < K; ++k)
              sum += static_cast<double>(c.f32()[k * 3 + t]) * w[static_cast<size_t>(o * K + k)];
            ASSERT_NEAR(out->at("conv3").f32()[o * 3 + t], sum, 1e-4) << o << "," << t;
          }
      }
      // The LSTM's step against the reference kernels' (both read the same stored weights).
      if (threads == 0) reference = *out;
      for (const char* name : {"hn", "cn"}) {
        if (out->count(name)) {
          EXPECT_LT(test::maxRelDiff(out->at(name), reference.at(name)), 1e-5) << name;
        }
      }
    }
  }
}

// A recurrent decoder's fp16 weights are held as the file stores them: the plan of a loaded
// two-layer LSTM holds about the weight file's size (no fp32 form of the matrices, which would
// be twice it) and its step gives the same state as the reference kernels.
TEST(CompiledBundleTest, LstmWeights_AreHeldAtTheirStoredSize) {
  // Each matrix has 192 * 48 = 9216 elements, 18432 bytes as fp16. Four matrices and two fp32
  // biases of 768 bytes make 75264 bytes, while fp32 matrices would bring that to 148992.
  constexpr int64_t H = 48;
  BundleWriter writer;
  std::vector<float> w(static_cast<size_t>(4 * H * H)), b(static_cast<size_t>(4 * H));
  std::string body;
  for (int layer = 0; layer < 2; ++layer) {
    // The second layer reads the output sequence y0 of the first, so an error in the first layer
    // also reaches the final state. Both layers start from the same h0 and c0.
    const std::string l = std::to_string(layer), in = layer == 0 ? "x" : "y0";
    for (size_t i = 0; i < w.size(); ++i)
      w[i] = static_cast<float>(static_cast<int>((i * 29 + 7 * static_cast<size_t>(layer)) % 41) - 20) / 64.0f;
    const std::string wih = writer.addWeight(DType::Fp16, {4 * H, H}, w);
    // Reversing the values gives the recurrent matrix other contents than the input matrix, so
    // exchanging the two would change the result. The next layer fills w afresh.
    std::reverse(w.begin(), w.end());
    const std::string whh = writer.addWeight(DType::Fp16, {4 * H, H}, w);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<float>(static_cast<int>(i % 9) - 4) / 8.0f;
    body +=
        "    tensor<fp32, [1, 1, 48]> y" + l + ", tensor<fp32, [1, 48]> hn" + l + ", tensor<fp32, [1, 48]> cn" + l +
        " = lstm(x = " + in + ", initial_h = h0, initial_c = c0, weight_ih = " + wih + ", weight_hh = " + whh +
        ", bias = " + writer.addWeight(DType::Fp32, {4 * H}, b) +
        ", direction = string(\"forward\"), output_sequence = bool(true), " +
        "recurrent_activation = string(\"sigmoid\"), cell_activation = string(\"tanh\"), activation = string(\"tanh\"));\n";
  }
  const std::string text =
      "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, 1, 48]> x, tensor<fp32, [1, 48]> h0, "
      "tensor<fp32, [1, 48]> c0) {\n" +
      body + "  } -> (hn1, cn1);\n}\n";
  dorvu::test::TempDir dir;
  writer.write(dir / "lstm.mlmodelc", text);
  // Taken from the file on disk, so the limit follows the weights actually written, including
  // whatever the format adds around them.
  const double file = static_cast<double>(std::filesystem::file_size(dir / "lstm.mlmodelc" / "weights" / "weight.bin"));
  const std::map<std::string, Tensor> in = {{"x", test::randomTensor({1, 1, H}, 1)},
                                            {"h0", test::randomTensor({1, H}, 2)},
                                            {"c0", test::randomTensor({1, H}, 3)}};
  std::vector<std::map<std::string, Tensor>> outs;
  // The order fixes the positions in outs: index 0 holds the normal kernels' result and index 1
  // the reference result.
  for (bool reference : {false, true}) {
    auto bundle = CompiledBundle::open(dir / "lstm.mlmodelc");
    ASSERT_TRUE(bundle) << bundle.error().message;
    ExecutionOptions options;
    options.threads = 3;
    options.referenceKernels = reference;
    auto plan = (*bundle)->plan("main", options);
    ASSERT_TRUE(plan) << plan.error().message;
    // The margin of a quarter leaves room for padding and small extras but not for fp32 matrices,
    // which would need nearly twice the file size. It applies to the reference plan as well.
    EXPECT_LE(static_cast<double>((*plan)->constantBytes()), 1.25 * file);
    auto out = (*plan)->run(in, nullptr);
    ASSERT_TRUE(out) << out.error().message;
    outs.push_back(*out);
  }
  // Only the second layer's final states are outputs, and they depend on all four matrices and
  // both biases.
  for (const char* name : {"hn1", "cn1"}) EXPECT_LT(test::maxRelDiff(outs[0].at(name), outs[1].at(name)), 1e-5) << name;
}

}  // namespace
}  // namespace sonvexa::runtime
