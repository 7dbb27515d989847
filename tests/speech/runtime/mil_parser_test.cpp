/*
 * Feeds small programs, written inline as text, to parseMilProgram and checks the tree it returns
 * (functions, parameters, ops, attributes, literals) or the error it gives instead. Two of the
 * tests pass the text on to test::runProgram, which reports both computed values and errors, so
 * what happens after parsing is covered too. Tests with several inputs loop over a local table,
 * and SCOPED_TRACE names the current row in a failure. Result objects are asserted before they are
 * dereferenced, because a refused program has no value to look into.
 */
#include "speech/foundation/ml/runtime/mil_parser.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime_test_support.h"

namespace sonvexa::runtime {
namespace {

// Scalars here are tensors with an empty dimension list, such as tensor<fp16, []>. One list of
// expectations is applied to this text and to kNewSpelling, so a changed name, shape or value has
// to change in both.
const char* kOldSpelling = R"(program(1.0)
[buildInfo = dict<tensor<string, []>, tensor<string, []>>({{"coremlc-component-MIL", "3402.3.2"}, {"coremltools-version", "8.1"}})]
{
    func main<ios16>(tensor<fp16, [1, 10]> x, tensor<fp16, [1, 10]> y) {
            tensor<fp16, []> k = const()[name = tensor<string, []>("k"), val = tensor<fp16, []>(0x1.5p-17)];
            tensor<fp16, [1, 10]> var_3 = mul(x = x, y = y)[name = tensor<string, []>("op_3_cast_fp16")];
        } -> (var_3);
}
)";

// The same function with scalars as bare types, fp16 and string. The version, build info and ios
// target differ too, but the test does not look at those.
const char* kNewSpelling = R"(program(1.3)
[buildInfo = dict<string, string>({{"coremlc-version", "3402.4.1"}})]
{
    func main<ios17>(tensor<fp16, [1, 10]> x, tensor<fp16, [1, 10]> y) {
            fp16 k = const()[name = string("k"), val = fp16(0x1.5p-17)];
            tensor<fp16, [1, 10]> var_3 = mul(x = x, y = y)[name = string("op_3_cast_fp16")];
        } -> (var_3);
}
)";

TEST(MilParserTest, BothScalarSpellings_GiveTheSameProgram) {
  for (const char* text : {kOldSpelling, kNewSpelling}) {
    SCOPED_TRACE(text);
    auto p = parseMilProgram(text);
    ASSERT_TRUE(p) << p.error().message;
    ASSERT_EQ(p->functions.size(), 1u);
    const Function& f = p->functions[0];
    EXPECT_EQ(f.name, "main");
    ASSERT_EQ(f.params.size(), 2u);
    EXPECT_EQ(f.params[1].name, "y");
    EXPECT_EQ(f.params[1].type.dtype, DType::Fp16);
    EXPECT_EQ(f.params[1].type.dims, (std::vector<int64_t>{1, 10}));
    ASSERT_EQ(f.ops.size(), 2u);
    EXPECT_EQ(f.ops[0].type, "const");
    EXPECT_EQ(f.ops[0].name, "k");
    ASSERT_EQ(f.ops[0].attributes.size(), 1u);
    // Exact comparison works because 0x1.5p-17 is 168 * 2^-24, a whole multiple of the smallest
    // fp16 step, so rounding to fp16 would not change it.
    EXPECT_EQ(f.ops[0].attributes[0].second.literal.numbers.at(0), 0x1.5p-17);
    EXPECT_EQ(f.ops[1].type, "mul");
    EXPECT_EQ(f.ops[1].name, "op_3_cast_fp16");
    ASSERT_EQ(f.ops[1].inputs.size(), 2u);
    EXPECT_EQ(f.ops[1].inputs[0].first, "x");
    EXPECT_EQ(f.ops[1].inputs[0].second.name, "x");
    EXPECT_EQ(f.outputs, std::vector<std::string>{"var_3"});
  }
}

TEST(MilParserTest, FloatLiterals_RoundTripExactly) {
  struct Case {
    const char* text;
    double value;
  };
  // The first element spells out Case so that the list's element type can be deduced; the bare
  // braces after it are then converted to Case.
  for (const Case& c : {Case{"0x1.197998p-40", 0x1.197998p-40},
                        {"0x1.52cp+2", 0x1.52cp+2},
                        {"-0x1p-149", -0x1p-149},
                        {"1.5e-3", 1.5e-3},
                        {"-2.25", -2.25},
                        {"3", 3.0},
                        {"1e+30", 1e30}}) {
    SCOPED_TRACE(c.text);
    // The literal is spliced into an fp32 constant, so each row goes through the full program
    // grammar and not through a number parser alone.
    const std::string text =
        std::string("program(1.3) { func main<ios18>() { fp32 a = const()[val = fp32(") + c.text + ")]; } -> (a); }";
    auto p = parseMilProgram(text);
    ASSERT_TRUE(p) << p.error().message;
    const double got = p->functions[0].ops[0].attributes[0].second.literal.numbers.at(0);
    // Both sides are narrowed to float, the declared type. 1.5e-3 has no exact binary form, so
    // this compares the nearest fp32 values, while -0x1p-149, the smallest fp32 subnormal, would
    // fail here if it were flushed to zero.
    EXPECT_EQ(static_cast<float>(got), static_cast<float>(c.value));
  }
}

TEST(MilParserTest, ProgramForms_SeenInCompiledFiles) {
  const char* text = R"(program(1.3)
{
  func main<ios18>(tensor<fp32, [1, ?, 4]> x, state<tensor<fp16, [2, 4]>> cache) [FlexibleShapeInformation = tuple<tensor<string, []>, dict<tensor<string, []>, tensor<int32, [?]>>>((("DefaultShapes", {{"x", [1, 3, 4]}})))] {
    tensor<fp16, [2, 4]> old = read_state(input = cache);
    tensor<fp32, [1, ?, 2]> a, tensor<fp32, [1, ?, 2]> b = split(x = x, axis = int32(-1), num_splits = int32(2));
    (tensor<fp32, [1, ?, 2]> c, tensor<fp32, [1, ?, 2]> d) = split(x = x, axis = int32(-1), num_splits = int32(2));
    tensor<fp32, [1, ?, 4]> e = concat(values = (a, d), axis = int32(-1), interleave = bool(false));
    write_state(data = old, input = cache)[name = string("w")];
  } -> (e, b);
  func second<ios18>(tensor<fp32, [2]> z) {
    tensor<fp32, [2]> z2 = identity(x = z);
  } -> (z2);
}
)";
  auto p = parseMilProgram(text);
  ASSERT_TRUE(p) << p.error().message;
  ASSERT_EQ(p->functions.size(), 2u);
  const Function& f = p->functions[0];
  // A dimension written as ? is stored as -1, so code that multiplies dims must handle it first.
  EXPECT_EQ(f.params[0].type.dims, (std::vector<int64_t>{1, -1, 4}));
  EXPECT_EQ(f.params[1].type.kind, ValueType::Kind::State);
  EXPECT_EQ(f.params[1].type.dtype, DType::Fp16);
  ASSERT_EQ(f.ops.size(), 5u);
  // An op without an attribute list gets an empty name, not one made up from its output.
  EXPECT_EQ(f.ops[0].name, "");
  EXPECT_EQ(f.ops[1].outputs.size(), 2u);
  // The two split ops differ only in spelling: outputs as a plain comma list, and the same inside
  // parentheses. Both must give two outputs in written order.
  EXPECT_EQ(f.ops[2].outputs.size(), 2u);
  EXPECT_EQ(f.ops[2].outputs[1].name, "d");
  // A parenthesised argument such as (a, d) stays one input holding two elements; it is not
  // flattened into two inputs.
  EXPECT_EQ(f.ops[3].inputs[0].second.kind, Argument::Kind::Tuple);
  EXPECT_EQ(f.ops[3].inputs[0].second.elements.size(), 2u);
  EXPECT_TRUE(f.ops[4].outputs.empty());
  EXPECT_EQ(f.outputs, (std::vector<std::string>{"e", "b"}));
  EXPECT_NE(p->function("second"), nullptr);
}

// Forms of older and newer compilers, each planned and run so the value that reaches the
// kernels is checked, not just the parse.
TEST(MilParserTest, OlderAndTerseForms_LoadAndRun) {
  // The loop reads output y at index 0 and expects one element, so a new row must return a
  // one-element tensor of that name. The values are exact in their types, for example 0x1.8p+1 =
  // 1.5 * 2 = 3, which is why no tolerance is needed.
  struct Case {
    const char* what;
    std::string text;
    double expected;
  };
  const Case cases[] = {
      {"old scalar spelling everywhere",
       "program(1.0) { func main<ios15>() { tensor<fp32, []> a = const()[name = tensor<string, []>(\"a\"), "
       "val = tensor<fp32, []>(0x1.8p+1)]; tensor<int32, []> ax = const()[val = tensor<int32, []>(0)]; "
       "tensor<fp32, [1]> y = expand_dims(x = a, axes = tensor<int32, [1]>([0]))[name = tensor<string, []>(\"y\")]; } -> (y); }",
       3.0},
      {"op without an attribute list",
       "program(1.3) { func main<ios18>() { fp32 a = const()[val = fp32(-2)]; tensor<fp32, [1]> y = expand_dims(x = a, axes = "
       "tensor<int32, [1]>([0])); } -> (y); }",
       -2.0},
      {"const with a value but no name",
       "program(1.3) { func main<ios17>() { tensor<fp32, [1]> y = const()[val = tensor<fp32, [1]>([0x1.2p-3])]; } -> (y); }",
       0x1.2p-3},
      {"fp16 subnormal hex float",
       "program(1.3) { func main<ios18>() { tensor<fp16, [1]> h = const()[val = tensor<fp16, [1]>([0x1.5p-17])]; "
       "tensor<fp32, [1]> y = cast(x = h, dtype = string(\"fp32\")); } -> (y); }",
       0x1.5p-17},
      {"smallest fp16 subnormal, old spelling",
       "program(1.0) { func main<ios16>() { tensor<fp16, [1]> h = const()[name = tensor<string, []>(\"h\"), val = "
       "tensor<fp16, [1]>([-0x1p-24])]; tensor<fp32, [1]> y = cast(x = h, dtype = tensor<string, []>(\"fp32\")); } -> (y); }",
       -0x1p-24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = test::runProgram(c.text, {});
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_EQ(out->at("y").numel(), 1);
    EXPECT_EQ(out->at("y").at(0), c.expected);
  }
}

TEST(MilParserTest, FlexibleShapeAttribute_IsKeptPerInput) {
  const char* text = R"(program(1.0)
{
  func main<ios17>(tensor<fp32, [1, 80, ?]> mel, tensor<int32, [1]> len, tensor<fp32, [?, 4]> q) [FlexibleShapeInformation = tuple<tuple<tensor<string, []>, dict<tensor<string, []>, tensor<int32, [?]>>>, tuple<tensor<string, []>, dict<tensor<string, []>, list<tensor<int32, [2]>, ?>>>>((("DefaultShapes", {{"mel", [1, 80, 100]}, {"q", [2, 4]}}), ("RangeDims", {{"mel", [[1, 1], [80, 80], [1, 3000]]}}), ("EnumeratedShapes", {{"cfg_a", {{"q", [2, 4]}}}, {"cfg_b", {{"q", [8, 4]}}}})))] {
    tensor<fp32, [1, 80, ?]> y = relu(x = mel);
  } -> (y);
}
)";
  auto p = parseMilProgram(text);
  ASSERT_TRUE(p) << p.error().message;
  const auto& flex = p->functions[0].flexibleShapes;
  ASSERT_EQ(flex.count("mel"), 1u);
  EXPECT_EQ(flex.at("mel").defaultShape, (std::vector<int64_t>{1, 80, 100}));
  // There is one inclusive (lower, upper) pair per dimension, and a fixed dimension repeats its
  // size: 80 becomes (80, 80).
  EXPECT_EQ(flex.at("mel").ranges, (std::vector<std::pair<int64_t, int64_t>>{{1, 1}, {80, 80}, {1, 3000}}));
  // The shapes from cfg_a and cfg_b are gathered under the input they belong to, in written order.
  EXPECT_EQ(flex.at("q").enumerated, (std::vector<std::vector<int64_t>>{{2, 4}, {8, 4}}));
  // An input that the attribute does not mention has no entry at all, so callers must look it up
  // before using it.
  EXPECT_EQ(flex.count("len"), 0u);
  // An empty string means the shape is accepted. The upper bound is included: 3000 passes and 3001
  // is refused. Dimensions in the message count from zero, so dimension 2 is the third.
  EXPECT_EQ(flex.at("mel").refusal({1, 80, 3000}), "");
  EXPECT_NE(flex.at("mel").refusal({1, 80, 3001}).find("1...3000 in dimension 2"), std::string::npos);
  // {4, 4} fits the declared type [?, 4] but is not one of the enumerated shapes, and the message
  // lists those that are.
  EXPECT_NE(flex.at("q").refusal({4, 4}).find("[2, 4], [8, 4]"), std::string::npos);

  // A range whose lower bound exceeds its upper one, here 5 and 2, is refused while parsing,
  // before any shape is checked against it.
  auto bad = parseMilProgram(
      R"(program(1.3) { func main<ios18>(tensor<fp32, [?]> x) [FlexibleShapeInformation = tuple<string, dict<string, list<tensor<int32, [2]>, ?>>>((("RangeDims", {{"x", [[5, 2]]}})))] { } -> (x); })");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("not (lower, upper)"), std::string::npos) << bad.error().message;
}

// Bytes of a damaged file never reach a message raw: they are written as \xNN, so every
// message is valid UTF-8, while intact non-ASCII names stay readable.
TEST(MilParserTest, DamagedBytes_AreEscapedInMessages) {
  struct Case {
    const char* what;
    std::string text;
    const char* shown;
  };
  // In the cut-off case 0xC3 announces a two-byte sequence, but the "(" after it is no
  // continuation byte. Only 0xC3 is escaped, and the "(" stays as it is.
  const Case cases[] = {
      {"stray byte in the text", "program(1.3) { func main<ios18>(tensor<fp32, [1]> x) { \xFF } -> (x); }", "\\xFF"},
      {"cut-off sequence in a name",
       "program(1.3) { func main<ios18>(tensor<fp32, [1]> x) { tensor<fp32, [1]> y = frob(x = x)[name = string(\"op\xC3(\")]; } -> (y); }",
       "op\\xC3("},
      {"control character in a name",
       "program(1.3) { func main<ios18>(tensor<fp32, [1]> x) { tensor<fp32, [1]> y = frob(x = x)[name = string(\"a\x1b[2Jb\")]; } -> (y); }",
       "a\\x1B[2Jb"},
      {"intact UTF-8 name",
       "program(1.3) { func main<ios18>(tensor<fp32, [1]> x) { tensor<fp32, [1]> y = frob(x = x)[name = string(\"t\xC3\xA4ger\")]; } -> (y); }",
       "t\xC3\xA4ger"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The frob programs must fail with a message that quotes the op's name. That includes the one
    // with an intact name, which shows that valid UTF-8 is not escaped.
    auto out = test::runProgram(c.text, {});
    ASSERT_FALSE(out);
    const std::string& m = out.error().message;
    EXPECT_NE(m.find(c.shown), std::string::npos) << m;
    for (unsigned char ch : m) EXPECT_TRUE(ch >= 0x20 && ch != 0x7F) << m;
    // No byte of the message starts a sequence that does not finish.
    for (size_t i = 0; i < m.size(); ++i) {
      const auto b = static_cast<unsigned char>(m[i]);
      // The lead byte gives the sequence length: 0xC3 & 0xE0 is 0xC0, so 2. A continuation byte in
      // lead position, such as 0xA4, matches no pattern and gives 0, which fails below.
      const size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
      ASSERT_NE(n, 0u) << "byte " << i << " of " << m;
      // at() throws past the end, so a sequence cut off by the end of the message fails the test
      // instead of reading beyond it.
      for (size_t k = 1; k < n; ++k) ASSERT_EQ(static_cast<unsigned char>(m.at(i + k)) & 0xC0, 0x80) << m;
      i += n - 1;
    }
  }
}

TEST(MilParserTest, SixtyOutputs_AndBlobReferences) {
  std::string outs;
  for (int i = 0; i < 60; ++i) outs += std::string(i ? ", " : "") + "tensor<fp32, [1]> s" + std::to_string(i);
  const std::string text = "program(1.0) { func main<ios16>(tensor<fp32, [60]> x) { " + outs +
                           " = split(x = x, axis = tensor<int32, []>(0), num_splits = tensor<int32, []>(60));"
                           " tensor<fp16, [64, 3]> w = const()[val = tensor<fp16, [64, 3]>(BLOBFILE(path = "
                           "tensor<string, []>(\"@model_path/weights/weight.bin\"), offset = tensor<uint64, []>(64)))];"
                           " } -> (s59, w); }";
  auto p = parseMilProgram(text);
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->functions[0].ops[0].outputs.size(), 60u);
  const Literal& w = p->functions[0].ops[1].attributes[0].second.literal;
  ASSERT_TRUE(w.blob.has_value());
  // The path keeps its @model_path prefix, and parsing needs no such file to exist; the literal
  // only records where the data lies.
  EXPECT_EQ(w.blob->path, "@model_path/weights/weight.bin");
  EXPECT_EQ(w.blob->offset, 64u);
}

TEST(MilParserTest, MalformedText_IsRefusedWithTheLine) {
  struct Case {
    const char* what;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"missing semicolon",
       "program(1.3) {\n func main<ios18>(tensor<fp32, [1]> x) {\n tensor<fp32, [1]> y = relu(x = x)\n } -> (y); }",
       "line 4"},
      {"unterminated string",
       "program(1.3) { func main<ios18>() { string s = const()[val = string(\"abc)]; } -> (s); }", "unterminated"},
      {"bad dimension", "program(1.3) { func main<ios18>(tensor<fp32, [1, -3]> x) { } -> (x); }", "dimension"},
      {"unknown element type", "program(1.3) { func main<ios18>(tensor<fp99, [1]> x) { } -> (x); }", "fp99"},
      {"literal count",
       "program(1.3) { func main<ios18>() { tensor<int32, [3]> a = const()[val = tensor<int32, [3]>([1, 2])]; } -> (a); }",
       "2 values"},
      {"nested block",
       "program(1.3) { func main<ios18>(bool p) { tensor<fp32, [1]> y = cond(pred = p) { } ; } -> (y); }",
       "nested blocks"},
      {"text after the end", "program(1.3) { func main<ios18>(tensor<fp32, [1]> x) { } -> (x); } extra",
       "after the end"},
      {"no function", "program(1.3) { }", "no function"},
      {"blob without offset",
       "program(1.3) { func main<ios18>() { tensor<fp32, [16]> w = const()[val = tensor<fp32, [16]>(BLOBFILE(path = string(\"@model_path/w.bin\")))]; } -> (w); }",
       "offset"},
      {"negative blob offset",
       "program(1.3) { func main<ios18>() { tensor<fp32, [16]> w = const()[val = tensor<fp32, [16]>(BLOBFILE(path = string(\"x\"), offset = int64(-64)))]; } -> (w); }",
       "offset"},
      {"duplicate input",
       "program(1.3) { func main<ios18>(tensor<fp32, [1]> x) { tensor<fp32, [1]> y = add(x = x, x = x); } -> (y); }",
       "twice"},
      {"empty text", "", "program"},
      {"stray byte", "program(1.3) { func main<ios18>(tensor<fp32, [1]> x) { $ } -> (x); }", "unexpected character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = parseMilProgram(c.text);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().code, RuntimeErrorCode::MalformedProgram);
    EXPECT_NE(p.error().message.find(c.message), std::string::npos) << p.error().message;
  }
}

TEST(MilParserTest, DeepNesting_IsRefusedNotOverflowingTheStack) {
  // The parentheses are never closed, so the text is also incomplete. Checking for "too deep"
  // proves that the depth limit stopped the parser, not the end of the text.
  std::string deep = "program(1.3) { func main<ios18>() { tensor<fp32, [1]> y = f(v = ";
  for (int i = 0; i < 100000; ++i) deep += "(";
  auto p = parseMilProgram(deep);
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().message.find("too deep"), std::string::npos);
}

}  // namespace
}  // namespace sonvexa::runtime
