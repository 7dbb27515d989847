// Golden tensors from Debian's libonnx-testdata for the ops whose semantics match ours, with
// the ONNX attributes mapped onto the op inputs. Cases used: test_lstm_defaults,
// test_lstm_with_initial_bias, test_lstm_with_peepholes (their weights are uniform, so they check
// the cell arithmetic, initial states and peepholes; the gate order is checked against a
// PyTorch-order loop in the op tests; test_lstm_batchwise is not used: batch-major layout),
// test_conv_with_strides_padding, test_conv_with_strides_no_padding, test_conv_with_strides_and_asymmetric_padding,
// test_conv_with_autopad_same, test_layer_normalization_* (not the _expanded graphs), test_softmax_* and
// test_logsoftmax_* except the *_large_number ones (softmax followed by log underflows there, as it would in a
// converted model), test_instancenorm_example/epsilon, test_batchnorm_example/epsilon,
// test_gather_0/1/2d_indices/negative_indices. STFT and the mel matrix are not ops of ours
// (models carry them as convolutions and constants).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "bundle_writer.h"
#include "runtime_test_support.h"
#include "speech/foundation/ml/runtime/internal/protobuf_reader.h"

namespace sonvexa::runtime {
namespace {

namespace fs = std::filesystem;
using internal::ProtoReader;

// The test checks for this directory before reading any case and skips when it is absent, so the
// helpers below can assume it exists.
const fs::path kRoot = "/usr/share/libonnx-testdata/data/node";

// A file that cannot be opened gives an empty vector rather than an error, so a wrong path shows
// up later as a case without fields or values.
std::vector<uint8_t> readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// One tensor file in flat, row-major form. Values are widened to double so that float, int32 and
// int64 data share one container; int64 stays exact up to 2^53.
struct OnnxTensor {
  std::string name;
  Shape dims;
  std::vector<double> values;
};

// Decodes a serialized ONNX TensorProto. Fields are collected first and the payload is interpreted
// after the loop. Types other than float (1) and int64 (7) are read from raw bytes as int32, so a
// new case must hold one of these three.
OnnxTensor readTensor(const fs::path& p) {
  const auto bytes = readBytes(p);
  OnnxTensor t;
  int type = 0;
  // A span owns nothing: it is read after the loop, so the file's bytes have to stay in scope
  // until the function returns.
  std::span<const uint8_t> raw;
  std::vector<double> listed;
  ProtoReader r(bytes);
  ProtoReader::Field f;
  while (r.next(f)) {
    if (f.number == 1) ProtoReader::packedVarints(f, [&](uint64_t v) { t.dims.push_back(static_cast<int64_t>(v)); });
    if (f.number == 2) type = static_cast<int>(f.varint);
    if (f.number == 8) t.name = std::string(ProtoReader::text(f));
    if (f.number == 9) raw = f.bytes;
    // Wire type 2 is the length-delimited form, here packed floats of four bytes each: a field of
    // 12 bytes gives three values.
    if (f.number == 4 && f.wireType == 2)
      for (size_t i = 0; i + 4 <= f.bytes.size(); i += 4) {
        float v;
        std::memcpy(&v, f.bytes.data() + i, 4);
        listed.push_back(v);
      }
    // Protobuf writes a negative int32 or int64 as a 64-bit two's complement varint, so the cast
    // to int64_t restores the sign before widening to double.
    if ((f.number == 5 || f.number == 7) && f.wireType == 2)
      ProtoReader::packedVarints(f,
                                 [&](uint64_t v) { listed.push_back(static_cast<double>(static_cast<int64_t>(v))); });
  }
  EXPECT_FALSE(r.failed()) << p;
  // This waits until every field has been seen because the element width depends on the data type,
  // and protobuf does not promise field order. Raw bytes win over listed values when both are
  // present.
  if (!raw.empty()) {
    const size_t size = type == 7 ? 8 : 4;  // int64 or float/int32
    for (size_t i = 0; i + size <= raw.size(); i += size) {
      if (type == 1) {
        float v;
        std::memcpy(&v, raw.data() + i, 4);
        t.values.push_back(v);
      } else if (type == 7) {
        int64_t v;
        std::memcpy(&v, raw.data() + i, 8);
        t.values.push_back(static_cast<double>(v));
      } else {
        int32_t v;
        std::memcpy(&v, raw.data() + i, 4);
        t.values.push_back(v);
      }
    }
  } else {
    t.values = listed;
  }
  return t;
}

// The attribute's kind is not kept. Only the members whose fields were present are filled, so each
// builder must read the member that matches the ONNX definition, such as i for axis and ints for
// strides.
struct Attribute {
  double f = 0;
  int64_t i = 0;
  std::string s;
  std::vector<int64_t> ints;
};

// inputs has one entry per slot up to the last one named, with an empty name for an omitted
// optional input, whereas inputValues has one entry per file. The two can therefore differ in
// length, and inputNamed pairs them.
struct OnnxNode {
  std::string opType;
  std::vector<std::string> inputs, outputs;
  std::map<std::string, Attribute> attributes;
  std::vector<OnnxTensor> inputValues, outputValues;  // from test_data_set_0, in graph order
};

// Walks the nested messages model, graph (field 7), node (field 1) and attribute (field 5), then
// loads the tensors. It expects a graph of one node: with more, the input and output names would
// run together and the last opType would win.
OnnxNode readCase(const std::string& name) {
  OnnxNode node;
  const auto model = readBytes(kRoot / name / "model.onnx");
  ProtoReader m(model);
  ProtoReader::Field f;
  while (m.next(f)) {
    if (f.number != 7) continue;
    ProtoReader g(f.bytes);
    ProtoReader::Field gf;
    while (g.next(gf)) {
      if (gf.number != 1) continue;
      ProtoReader n(gf.bytes);
      ProtoReader::Field nf;
      while (n.next(nf)) {
        // Empty names are kept too, since the position in this list is the ONNX input slot that
        // the builders ask for.
        if (nf.number == 1) node.inputs.emplace_back(ProtoReader::text(nf));
        if (nf.number == 2) node.outputs.emplace_back(ProtoReader::text(nf));
        if (nf.number == 4) node.opType = std::string(ProtoReader::text(nf));
        if (nf.number == 5) {
          ProtoReader a(nf.bytes);
          ProtoReader::Field af;
          std::string an;
          Attribute at;
          while (a.next(af)) {
            if (af.number == 1) an = std::string(ProtoReader::text(af));
            if (af.number == 2) {
              // A float attribute is a fixed 32-bit field, so its four bytes are copied as they
              // are instead of being converted from an integer.
              float v;
              std::memcpy(&v, af.bytes.data(), 4);
              at.f = v;
            }
            if (af.number == 3) at.i = static_cast<int64_t>(af.varint);
            if (af.number == 4) at.s = std::string(ProtoReader::text(af));
            if (af.number == 8)
              ProtoReader::packedVarints(af, [&](uint64_t v) { at.ints.push_back(static_cast<int64_t>(v)); });
          }
          // Stored after the inner loop because the name and the value are separate fields of the
          // attribute and either may come first.
          node.attributes[an] = at;
        }
      }
    }
  }
  // Files are numbered from 0 without gaps, so the first missing number ends the list.
  for (int k = 0; fs::exists(kRoot / name / "test_data_set_0" / ("input_" + std::to_string(k) + ".pb")); ++k)
    node.inputValues.push_back(readTensor(kRoot / name / "test_data_set_0" / ("input_" + std::to_string(k) + ".pb")));
  for (int k = 0; fs::exists(kRoot / name / "test_data_set_0" / ("output_" + std::to_string(k) + ".pb")); ++k)
    node.outputValues.push_back(readTensor(kRoot / name / "test_data_set_0" / ("output_" + std::to_string(k) + ".pb")));
  return node;
}

// Finds the tensor for an ONNX input slot, or nullptr when the slot is omitted. The name is tried
// first because positions shift after an omitted slot: with inputs X, W, "", H the value of slot 3
// is the third file. The position serves only when no name matches. The pointer refers into n,
// which must outlive it.
const OnnxTensor* inputNamed(const OnnxNode& n, size_t slot) {
  if (slot >= n.inputs.size() || n.inputs[slot].empty()) return nullptr;
  for (const auto& t : n.inputValues)
    if (t.name == n.inputs[slot]) return &t;
  return slot < n.inputValues.size() ? &n.inputValues[slot] : nullptr;
}

std::string typeOf(const Shape& s, const char* dt = "fp32") {
  return std::string("tensor<") + dt + ", " + shapeText(s) + ">";
}

// Copies by flat index, so t.values may not hold more elements than t.dims describes. The target
// type may differ from the file's, as for gather's indices.
Tensor toTensor(const OnnxTensor& t, DType dtype = DType::Fp32) {
  Tensor out = Tensor::allocate(dtype, t.dims);
  for (size_t i = 0; i < t.values.size(); ++i) out.set(static_cast<int64_t>(i), t.values[i]);
  return out;
}

std::string constant(const OnnxTensor& t) { return test::literal(DType::Fp32, t.dims, t.values); }

// Reorders ONNX row blocks into ours.
std::vector<double> blocks(const std::vector<double>& v, int64_t block, std::initializer_list<int> order) {
  // block counts values, not rows, so a caller passes H times the columns. With block 2 and order
  // {0, 2, 1, 3}, the values 0 to 7 come out as 0 1 4 5 2 3 6 7.
  std::vector<double> out;
  for (int b : order) out.insert(out.end(), v.begin() + b * block, v.begin() + (b + 1) * block);
  return out;
}

// What a builder hands to the test: the parameter list and statements of one function, the tensors
// to feed it, and which golden output each named result is compared with.
struct Program {
  std::string params, body;
  std::map<std::string, Tensor> inputs;
  std::vector<std::pair<std::string, size_t>> outputs;  // our name, ONNX output index
};

// Handles one forward direction. ONNX weights carry a leading direction axis of 1, which drops out
// because the values are copied flat into [4H, columns] literals.
Program lstm(const OnnxNode& n) {
  const OnnxTensor& x = *inputNamed(n, 0);
  const OnnxTensor& w = *inputNamed(n, 1);
  const OnnxTensor& r = *inputNamed(n, 2);
  const int64_t H = n.attributes.at("hidden_size").i, I = x.dims[2], S = x.dims[0], B = x.dims[1];
  // ONNX gate blocks are (i, o, f, c); ours (i, f, o, c). Peepholes (i, o, f) become (i, f, o).
  std::string args = "weight_ih = " + test::literal(DType::Fp32, {4 * H, I}, blocks(w.values, H * I, {0, 2, 1, 3})) +
                     ", weight_hh = " + test::literal(DType::Fp32, {4 * H, H}, blocks(r.values, H * H, {0, 2, 1, 3}));
  // ONNX stores the input bias and then the recurrent bias, 4H values each, while our op takes
  // their sum. For H = 3, sum[0] is b[0] + b[12]. Both halves share one gate order, so adding
  // first and reordering once is enough.
  if (const OnnxTensor* b = inputNamed(n, 3)) {
    std::vector<double> sum(static_cast<size_t>(4 * H));
    for (int64_t i = 0; i < 4 * H; ++i)
      sum[static_cast<size_t>(i)] = b->values[static_cast<size_t>(i)] + b->values[static_cast<size_t>(4 * H + i)];
    args += ", bias = " + test::literal(DType::Fp32, {4 * H}, blocks(sum, H, {0, 2, 1, 3}));
  }
  if (const OnnxTensor* p = inputNamed(n, 7))
    args += ", peephole = " + test::literal(DType::Fp32, {3 * H}, blocks(p->values, H, {0, 2, 1}));
  Program p;
  p.params = typeOf({S, B, I}) + " x";
  p.inputs["x"] = toTensor(x);
  // Slots 5 and 6 are the initial hidden and cell states. An omitted one becomes zeros, the ONNX
  // default. These statements must precede the lstm statement, which refers to h0 and c0.
  for (auto [slot, name] : {std::pair<size_t, const char*>{5, "h0"}, {6, "c0"}}) {
    const OnnxTensor* init = inputNamed(n, slot);
    p.body +=
        typeOf({B, H}) + " " + name + " = const()[val = " +
        test::literal(DType::Fp32, {B, H}, init ? init->values : std::vector<double>(static_cast<size_t>(B * H), 0.0)) +
        "];\n";
  }
  p.body += typeOf({S, B, H}) + " y, " + typeOf({B, H}) + " hn, " + typeOf({B, H}) +
            " cn = lstm(x = x, initial_h = h0, initial_c = c0, " + args + ", output_sequence = bool(true));";
  const char* names[] = {"y", "hn", "cn"};
  size_t k = 0;
  // An omitted ONNX output has an empty name and no output file, so k advances for named outputs
  // only. With outputs "" and Y_h, hn is paired with golden output 0.
  for (size_t i = 0; i < n.outputs.size(); ++i)
    if (!n.outputs[i].empty()) p.outputs.push_back({names[i], k++});
  return p;
}

// Maps strides, auto_pad and pads; a case that relies on a bias, groups or dilations would need
// them added here. The weight is fed as a run-time input, and the declared result shape comes from
// the golden output.
Program conv(const OnnxNode& n) {
  const OnnxTensor& x = *inputNamed(n, 0);
  const OnnxTensor& w = *inputNamed(n, 1);
  const auto& o = n.outputValues[0];
  Program p;
  p.params = typeOf(x.dims) + " x, " + typeOf(w.dims) + " w";
  p.inputs = {{"x", toTensor(x)}, {"w", toTensor(w)}};
  std::string args = "x = x, weight = w";
  auto ints = [](const std::vector<int64_t>& v) {
    std::vector<double> d(v.begin(), v.end());
    return test::literal(DType::Int32, {static_cast<int64_t>(v.size())}, d);
  };
  if (n.attributes.count("strides")) args += ", strides = " + ints(n.attributes.at("strides").ints);
  const std::string autoPad = n.attributes.count("auto_pad") ? n.attributes.at("auto_pad").s : "NOTSET";
  // The two modes differ in where an odd extra element of padding goes: same_lower puts it before
  // the data, same puts it after.
  if (autoPad == "SAME_LOWER") args += ", pad_type = string(\"same_lower\")";
  else if (autoPad == "SAME_UPPER") args += ", pad_type = string(\"same\")";
  else if (n.attributes.count("pads")) {
    // ONNX lists all begins, then all ends; ours pairs them per dim.
    const auto& pads = n.attributes.at("pads").ints;
    const size_t s = pads.size() / 2;
    std::vector<int64_t> ours;
    // For two spatial dims, ONNX pads {1, 0, 2, 1} mean top 1, left 0, bottom 2, right 1, and
    // become {1, 2, 0, 1}.
    for (size_t d = 0; d < s; ++d) {
      ours.push_back(pads[d]);
      ours.push_back(pads[s + d]);
    }
    args += ", pad_type = string(\"custom\"), pad = " + ints(ours);
  }
  p.body = typeOf(o.dims) + " y = conv(" + args + ");";
  p.outputs = {{"y", 0}};
  return p;
}

Program layerNorm(const OnnxNode& n) {
  const OnnxTensor& x = *inputNamed(n, 0);
  const int64_t r = static_cast<int64_t>(x.dims.size());
  // ONNX names the first normalised axis and includes every later one, whereas our op wants the
  // full list: rank 4 with axis -2 becomes 2, then axes {2, 3}.
  int64_t axis = n.attributes.count("axis") ? n.attributes.at("axis").i : -1;
  if (axis < 0) axis += r;
  std::vector<double> axes;
  for (int64_t a = axis; a < r; ++a) axes.push_back(static_cast<double>(a));
  const double eps = n.attributes.count("epsilon") ? n.attributes.at("epsilon").f : 1e-5;
  Program p;
  p.params = typeOf(x.dims) + " x";
  p.inputs["x"] = toTensor(x);
  std::string args = "x = x, axes = " + test::literal(DType::Int32, {static_cast<int64_t>(axes.size())}, axes) +
                     ", epsilon = fp32(" + test::hexFloat(static_cast<float>(eps)) + ")";
  if (const OnnxTensor* g = inputNamed(n, 1)) args += ", gamma = " + constant(*g);
  if (const OnnxTensor* b = inputNamed(n, 2)) args += ", beta = " + constant(*b);
  p.body = typeOf(x.dims) + " y = layer_norm(" + args + ");";
  // Any further ONNX outputs, such as the mean, are left uncompared because only golden output 0
  // is listed.
  p.outputs = {{"y", 0}};
  return p;
}

// Both forms end in a value called y, so the plain softmax passes through identity where the other
// takes the log.
Program softmax(const OnnxNode& n, bool log) {
  const OnnxTensor& x = *inputNamed(n, 0);
  const int64_t axis = n.attributes.count("axis") ? n.attributes.at("axis").i : -1;
  Program p;
  p.params = typeOf(x.dims) + " x";
  p.inputs["x"] = toTensor(x);
  p.body = typeOf(x.dims) + " s = softmax(x = x, axis = int32(" + std::to_string(axis) + "));\n" +
           (log ? typeOf(x.dims) + " y = log(x = s);" : typeOf(x.dims) + " y = identity(x = s);");
  p.outputs = {{"y", 0}};
  return p;
}

// Instance and batch normalisation share scale and bias in slots 1 and 2. Batch normalisation also
// takes the stored mean and variance from slots 3 and 4. These inputs are dereferenced unchecked,
// so a case must supply them.
Program channelNorm(const OnnxNode& n, bool instance) {
  const OnnxTensor& x = *inputNamed(n, 0);
  const double eps = n.attributes.count("epsilon") ? n.attributes.at("epsilon").f : 1e-5;
  Program p;
  p.params = typeOf(x.dims) + " x";
  p.inputs["x"] = toTensor(x);
  std::string args = "x = x, gamma = " + constant(*inputNamed(n, 1)) + ", beta = " + constant(*inputNamed(n, 2)) +
                     ", epsilon = fp32(" + test::hexFloat(static_cast<float>(eps)) + ")";
  if (!instance) args += ", mean = " + constant(*inputNamed(n, 3)) + ", variance = " + constant(*inputNamed(n, 4));
  p.body = typeOf(x.dims) + " y = " + (instance ? "instance_norm(" : "batch_norm(") + args + ");";
  p.outputs = {{"y", 0}};
  return p;
}

Program gather(const OnnxNode& n) {
  const OnnxTensor& x = *inputNamed(n, 0);
  const OnnxTensor& ind = *inputNamed(n, 1);
  const int64_t axis = n.attributes.count("axis") ? n.attributes.at("axis").i : 0;
  Program p;
  p.params = typeOf(x.dims) + " x, " + typeOf(ind.dims, "int32") + " i";
  // The indices are converted to int32 to match the declared parameter type. Negative ones are
  // passed on unchanged, leaving the wrapping to the op under test.
  p.inputs = {{"x", toTensor(x)}, {"i", toTensor(ind, DType::Int32)}};
  p.body =
      typeOf(n.outputValues[0].dims) + " y = gather(x = x, indices = i, axis = int32(" + std::to_string(axis) + "));";
  p.outputs = {{"y", 0}};
  return p;
}

// Gather is the fallback for any unlisted opType, so a new kind of case needs its own branch
// before the last line.
Program build(const OnnxNode& n) {
  if (n.opType == "LSTM") return lstm(n);
  if (n.opType == "Conv") return conv(n);
  if (n.opType == "LayerNormalization") return layerNorm(n);
  if (n.opType == "Softmax") return softmax(n, false);
  if (n.opType == "LogSoftmax") return softmax(n, true);
  if (n.opType == "InstanceNormalization") return channelNorm(n, true);
  if (n.opType == "BatchNormalization") return channelNorm(n, false);
  return gather(n);
}

std::vector<std::string> goldenCases() {
  std::vector<std::string> names = {"test_lstm_defaults",
                                    "test_lstm_with_initial_bias",
                                    "test_lstm_with_peepholes",
                                    "test_conv_with_strides_padding",
                                    "test_conv_with_strides_no_padding",
                                    "test_conv_with_strides_and_asymmetric_padding",
                                    "test_conv_with_autopad_same",
                                    "test_instancenorm_example",
                                    "test_instancenorm_epsilon",
                                    "test_batchnorm_example",
                                    "test_batchnorm_epsilon",
                                    "test_gather_0",
                                    "test_gather_1",
                                    "test_gather_2d_indices",
                                    "test_gather_negative_indices"};
  // With an error code, a directory that cannot be opened yields an empty range instead of
  // throwing.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(kRoot, ec)) {
    const std::string n = e.path().filename().string();
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    const bool family = n.rfind("test_layer_normalization_", 0) == 0 || n.rfind("test_softmax_", 0) == 0 ||
                        n.rfind("test_logsoftmax_", 0) == 0;
    if (family && n.find("_expanded") == std::string::npos && n.find("large_number") == std::string::npos)
      names.push_back(n);
  }
  // Directory order is unspecified; sorting keeps the order of runs and failures the same
  // everywhere.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(OnnxGoldenTest, OurOpsReproduceTheGoldenOutputs) {
  if (!fs::exists(kRoot)) GTEST_SKIP() << "libonnx-testdata is not installed";
  const auto names = goldenCases();
  // Fifteen names are fixed, so at least 25 must come from the directory scan. This catches an
  // incomplete data set that would otherwise quietly test less.
  EXPECT_GE(names.size(), 40u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const OnnxNode node = readCase(name);
    // This has to come before build, because the conv and gather builders read the first golden
    // output for their result shape.
    ASSERT_FALSE(node.outputValues.empty());
    const Program p = build(node);
    const std::string outs = [&] {
      std::string s;
      for (const auto& o : p.outputs) s += (s.empty() ? "" : ", ") + o.first;
      return s;
    }();
    // Each case runs on the reference kernels and then on the optimised ones, both held to the
    // same golden values.
    for (bool reference : {true, false}) {
      auto out = test::runProgram(test::oneFunction(p.params, p.body, outs), p.inputs, reference);
      ASSERT_TRUE(out) << out.error().message;
      for (const auto& [ours, index] : p.outputs) {
        const OnnxTensor& want = node.outputValues[index];
        const Tensor& got = out->at(ours);
        // Element counts are compared rather than shapes, since ONNX LSTM results carry a
        // direction axis that ours lack. With one direction the flat order is the same.
        ASSERT_EQ(static_cast<size_t>(got.numel()), want.values.size()) << ours;
        // The tolerance mixes an absolute and a relative part: 1e-4 around zero, and 0.0051 for an
        // expected value of 50.
        for (size_t i = 0; i < want.values.size(); ++i)
          ASSERT_NEAR(got.at(static_cast<int64_t>(i)), want.values[i], 1e-4 + 1e-4 * std::fabs(want.values[i]))
              << ours << " element " << i << (reference ? " (reference)" : " (optimised)");
      }
    }
  }
}

}  // namespace
}  // namespace sonvexa::runtime
