// The planner's rewrites of the graph (transposes folded into products, activations fused,
// stacked LSTM layers, fan-out convolutions, in-place state updates, slices as views, ...)
// against the program run op by op as written on the plain reference kernels. Each rewrite is
// swept over generated tables of legal shapes: ranks 2 to 5, broadcasting and transposes on
// either side, batch 1 and more, odd sizes. The planned path must agree within the tolerance
// each table states, and the tables say where a rewrite must have fired.
#include <gtest/gtest.h>

#include "speech/foundation/ml/runtime/gemm_int8.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <utility>

#include "bundle_writer.h"
#include "runtime_test_support.h"

namespace sonvexa::runtime {
namespace {

using test::literal;
using test::oneFunction;
using test::randomTensor;

std::string type(const Shape& s, const char* dtype = "fp32") {
  return std::string("tensor<") + dtype + ", " + shapeText(s) + "> ";
}

std::vector<double> doubles(const Tensor& t) {
  std::vector<double> v;
  for (int64_t i = 0; i < t.numel(); ++i) v.push_back(t.f32()[i]);
  return v;
}

std::string constant(const std::string& name, const Tensor& t) {
  return type(t.shape()) + name + " = const()[val = " + literal(DType::Fp32, t.shape(), doubles(t)) + "];\n";
}

std::string ints(const std::vector<int64_t>& v) {
  std::string s = "tensor<int32, [" + std::to_string(v.size()) + "]>([";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "])";
}

// The forms a constant matrix is stored in, which decide how the planner keeps it: fp32 stays
// dense, fp16-exact values and int8 rows (with per-row scales) are kept packed once large.
enum class Form { Fp32, Fp16, Int8 };
const char* formName(Form f) { return f == Form::Fp32 ? "fp32" : f == Form::Fp16 ? "fp16" : "int8"; }

std::string weight(const std::string& name, const Shape& shape, Form form, uint32_t seed, float scale = 0.5f) {
  if (form != Form::Int8) {
    Tensor t = randomTensor(shape, seed, scale);
    if (form == Form::Fp16)
      for (int64_t i = 0; i < t.numel(); ++i) t.f32()[i] = roundToHalf(t.f32()[i]);
    return constant(name, t);
  }
  std::mt19937 rng(seed);
  std::vector<double> q, scales, zeros;
  const int64_t rows = shape[0], per = shapeNumel(shape) / rows;
  for (int64_t i = 0; i < rows * per; ++i) q.push_back(static_cast<int>(rng() % 255) - 127);
  for (int64_t r = 0; r < rows; ++r) {
    scales.push_back(scale / 127.0 * static_cast<double>(1 + r % 5));
    zeros.push_back(static_cast<int>(r % 3) - 1);
  }
  return type(shape) + name +
         " = constexpr_affine_dequantize()[axis = int32(0), quantized_data = " + literal(DType::Int8, shape, q) +
         ", scale = " + literal(DType::Fp32, {rows}, scales) + ", zero_point = " + literal(DType::Int8, {rows}, zeros) +
         "];\n";
}

Outcome<std::shared_ptr<const ExecutablePlan>> build(const std::string& text, bool reference, bool rewrites,
                                                     int threads) {
  return test::planProgram(text, reference, threads, "main", rewrites);
}

// The shape the ops as written give `output` when every "$T" in `body` is a type of `rank` open
// sizes; tables use it to declare results whose sizes follow from the op's own rules.
Shape writtenShape(const std::string& params, const std::string& body, const std::string& output, size_t rank,
                   const std::map<std::string, Tensor>& inputs) {
  std::string open = "tensor<fp32, [";
  for (size_t i = 0; i < rank; ++i) open += i ? ", ?" : "?";
  open += "]> ";
  std::string text = body;
  for (size_t at; (at = text.find("$T")) != std::string::npos;) text.replace(at, 2, open);
  auto plan = build(oneFunction(params, text, output), true, false, 1);
  if (!plan) {
    ADD_FAILURE() << plan.error().message << "\n" << text;
    return {};
  }
  auto out = (*plan)->run(inputs, nullptr);
  if (!out) {
    ADD_FAILURE() << out.error().message << "\n" << text;
    return {};
  }
  return out->at(output).shape();
}

std::string withType(std::string body, const Shape& shape) {
  for (size_t at; (at = body.find("$T")) != std::string::npos;) body.replace(at, 2, type(shape));
  return body;
}

struct Way {
  const char* name;
  bool reference, rewrites;
  int threads;
};
// The reference: every op as written, on the plain kernels.
constexpr Way kAsWritten{"as written, reference kernels", true, false, 1};
constexpr Way kPlanned[] = {
    {"planned, optimised kernels, 1 thread", false, true, 1},
    {"planned, optimised kernels, 3 threads", false, true, 3},
    {"planned, reference kernels", true, true, 2},
};

struct Agreement {
  size_t writtenSteps = 0, plannedSteps = 0;
  bool ran = false;
};

bool near(const Tensor& got, const Tensor& want, double tolerance, const std::string& what) {
  if (got.shape() != want.shape() || got.dtype() != want.dtype()) {
    ADD_FAILURE() << what << ": " << dtypeName(got.dtype()) << " " << shapeText(got.shape())
                  << ", the ops as written give " << dtypeName(want.dtype()) << " " << shapeText(want.shape());
    return false;
  }
  for (int64_t i = 0; i < want.numel(); ++i) {
    const double a = got.at(i), b = want.at(i);
    if (!(std::fabs(a - b) <= tolerance * std::max(1.0, std::fabs(b)))) {
      ADD_FAILURE() << what << " at " << i << ": " << a << ", the ops as written give " << b;
      return false;
    }
  }
  return true;
}

// Plans `text` every way and runs it `predictions` times (on one state per way when the
// function has states); every output of every planned way must match the reference's within
// `tolerance` (relative to magnitudes above 1).
Agreement expectRewritesAgree(const std::string& text, const std::map<std::string, Tensor>& inputs, double tolerance,
                              int predictions = 1) {
  Agreement result;
  auto reference = build(text, kAsWritten.reference, kAsWritten.rewrites, kAsWritten.threads);
  if (!reference) {
    ADD_FAILURE() << "as written: " << reference.error().message << "\n" << text;
    return result;
  }
  result.writtenSteps = (*reference)->stepCount();
  StateStore refState = (*reference)->makeState();
  std::vector<std::map<std::string, Tensor>> want;
  for (int k = 0; k < predictions; ++k) {
    auto out = (*reference)->run(inputs, &refState);
    if (!out) {
      ADD_FAILURE() << "as written: " << out.error().message << "\n" << text;
      return result;
    }
    want.push_back(std::move(*out));
  }
  bool all = true;
  for (const Way& way : kPlanned) {
    auto planned = build(text, way.reference, way.rewrites, way.threads);
    if (!planned) {
      ADD_FAILURE() << way.name << ": " << planned.error().message << "\n" << text;
      return result;
    }
    result.plannedSteps = (*planned)->stepCount();
    StateStore state = (*planned)->makeState();
    for (int k = 0; k < predictions; ++k) {
      auto out = (*planned)->run(inputs, &state);
      if (!out) {
        ADD_FAILURE() << way.name << ": " << out.error().message << "\n" << text;
        return result;
      }
      for (const auto& [name, value] : want[static_cast<size_t>(k)]) {
        auto it = out->find(name);
        if (it == out->end()) {
          ADD_FAILURE() << way.name << ": no output '" << name << "'";
          return result;
        }
        all = near(it->second, value, tolerance,
                   std::string(way.name) + ", prediction " + std::to_string(k) + ", '" + name + "'") &&
              all;
      }
    }
    // States as the last prediction left them.
    for (size_t i = 0; i < state.size(); ++i) {
      const DType dtype = (*planned)->states()[i].type.dtype;
      all = near(state.value(i, dtype), refState.value(i, dtype), tolerance,
                 std::string(way.name) + ", state '" + state.name(i) + "'") &&
            all;
    }
    if (!all) {
      ADD_FAILURE() << "program:\n" << text;
      return result;
    }
  }
  result.ran = true;
  return result;
}

// The converter's form that broke: the query's head transpose read by a product whose other
// operand, a constant, has rank 3 and broadcasts over the batch ([1,8,125,128] x [8,249,128]ᵀ).
TEST(PlannerRewritesTest, HeadTransposeIntoProductWithRankThreeOperand_RunsAsWritten) {
  const Tensor x = randomTensor({1, 3, 2, 4}, 1), y = randomTensor({2, 5, 4}, 2);
  const std::string body = constant("y", y) + type({1, 2, 3, 4}) +
                           "xt = transpose(x = x, perm = tensor<int32, [4]>([0, 2, 1, 3]));\n" + type({1, 2, 3, 5}) +
                           "z = matmul(x = xt, y = y, transpose_x = bool(false), transpose_y = bool(true));";
  const std::string text = oneFunction(type({1, 3, 2, 4}) + "x", body, "z");
  std::vector<double> want;
  for (int64_t h = 0; h < 2; ++h)
    for (int64_t i = 0; i < 3; ++i)
      for (int64_t j = 0; j < 5; ++j) {
        double s = 0;
        for (int64_t d = 0; d < 4; ++d)
          s += static_cast<double>(x.f32()[(i * 2 + h) * 4 + d]) * y.f32()[(h * 5 + j) * 4 + d];
        want.push_back(s);
      }
  for (const Way& way : kPlanned) {
    SCOPED_TRACE(way.name);
    auto plan = build(text, way.reference, way.rewrites, way.threads);
    ASSERT_TRUE(plan) << plan.error().message;
    // The transpose is read in place.
    EXPECT_EQ((*plan)->stepCount(), 1u);
    auto out = (*plan)->run({{"x", x}}, nullptr);
    ASSERT_TRUE(out) << out.error().message;
    const Tensor& z = out->at("z");
    ASSERT_EQ(z.shape(), (Shape{1, 2, 3, 5}));
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(z.f32()[i], want[i], 1e-5) << i;
  }
}

// A permutation swapping two dims of a rank-r value: for rank 4 the head swap [0, 2, 1, 3]
// attention writes, for the other ranks the nearest like it (the planner must leave those).
std::vector<int64_t> swapPerm(size_t rank) {
  std::vector<int64_t> perm(rank);
  for (size_t i = 0; i < rank; ++i) perm[i] = static_cast<int64_t>(i);
  if (rank == 2) std::swap(perm[0], perm[1]);
  else std::swap(perm[1], perm[2]);
  return perm;
}

Shape permuted(const Shape& s, const std::vector<int64_t>& perm) {
  Shape out;
  for (int64_t p : perm) out.push_back(s[static_cast<size_t>(p)]);
  return out;
}

// Products with a transpose in front of either operand or behind the result, and the product's
// own transpose flags: ranks 2 to 5 on each side, batch dims broadcast either way or both 1.
TEST(PlannerRewritesTest, ProductsWithTransposes_AgreeWithTheOpsAsWrittenForEveryShape) {
  const int64_t M = 3, K = 5, N = 7;
  const Shape base = {4, 3, 2};  // the batch dims, right-aligned
  enum Broadcast { Full, XOnes, YOnes, Mixed, AllOnes };
  int folded = 0, cases = 0;
  for (size_t rx = 2; rx <= 5; ++rx)
    for (size_t ry = 2; ry <= 5; ++ry)
      for (int bc : {Full, XOnes, YOnes, Mixed, AllOnes})
        for (int flags = 0; flags < 4; ++flags)
          for (int moved = 0; moved < 8; ++moved) {
            const bool tx = flags & 1, ty = flags & 2, xT = moved & 1, yT = moved & 2, outT = moved & 4;
            const auto batch = [&](size_t rank, bool isX) {
              Shape b(base.end() - static_cast<std::ptrdiff_t>(rank - 2), base.end());
              for (size_t i = 0; i < b.size(); ++i) {
                const size_t fromRight = b.size() - 1 - i;
                if (bc == AllOnes || (bc == XOnes && isX) || (bc == YOnes && !isX) ||
                    (bc == Mixed && (fromRight % 2 == 0) == isX))
                  b[i] = 1;
              }
              return b;
            };
            Shape xs = batch(rx, true), ys = batch(ry, false);
            for (int64_t d : tx ? std::vector<int64_t>{K, M} : std::vector<int64_t>{M, K}) xs.push_back(d);
            for (int64_t d : ty ? std::vector<int64_t>{N, K} : std::vector<int64_t>{K, N}) ys.push_back(d);
            Shape os;
            {
              const size_t r = std::max(rx, ry);
              for (size_t i = 0; i + 2 < r; ++i) {
                const size_t fx = r - rx, fy = r - ry;  // leading dims each side lacks
                const int64_t a = i >= fx ? xs[i - fx] : 1, b = i >= fy ? ys[i - fy] : 1;
                os.push_back(std::max(a, b));
              }
              os.push_back(M);
              os.push_back(N);
            }
            const std::vector<int64_t> px = swapPerm(rx), py = swapPerm(ry), po = swapPerm(os.size());
            const Shape xin = xT ? permuted(xs, px) : xs, yin = yT ? permuted(ys, py) : ys;
            std::string body;
            if (xT) body += type(xs) + "xo = transpose(x = x, perm = " + ints(px) + ");\n";
            if (yT) body += type(ys) + "yo = transpose(x = y, perm = " + ints(py) + ");\n";
            body += type(os) + (outT ? "p" : "z") + " = matmul(x = " + (xT ? "xo" : "x") +
                    ", y = " + (yT ? "yo" : "y") + ", transpose_x = bool(" + (tx ? "true" : "false") +
                    "), transpose_y = bool(" + (ty ? "true" : "false") + "));\n";
            if (outT) body += type(permuted(os, po)) + "z = transpose(x = p, perm = " + ints(po) + ");\n";
            const std::string text = oneFunction(type(xin) + "x, " + type(yin) + "y", body, "z");
            SCOPED_TRACE(testing::Message()
                         << "x " << shapeText(xin) << (xT ? " transposed" : "") << ", y " << shapeText(yin)
                         << (yT ? " transposed" : "") << (outT ? ", result transposed" : "") << ", flags " << flags);
            const Agreement a =
                expectRewritesAgree(text, {{"x", randomTensor(xin, 7)}, {"y", randomTensor(yin, 8)}}, 1e-5);
            ASSERT_TRUE(a.ran);
            // Head swaps fold into a product of operands of rank 2 to 4 with a rank-4 result.
            const bool fits = rx <= 4 && ry <= 4 && os.size() == 4;
            const int64_t gone = fits ? (xT && rx == 4) + (yT && ry == 4) + (outT ? 1 : 0) : 0;
            EXPECT_EQ(a.plannedSteps, a.writtenSteps - static_cast<size_t>(gone));
            folded += gone > 0;
            ++cases;
          }
  EXPECT_GT(folded, cases / 10);  // the table exercises the fold, not only its refusals
}

// Linear layers and convolutions followed by an activation that alone reads them: ranks 1 to 5,
// every stored weight form, convolutions 1-D and 2-D, grouped, strided and padded; and the
// forms that must not fuse (the product read elsewhere too).
TEST(PlannerRewritesTest, ActivationsAfterProducts_AgreeWithTheOpsAsWrittenForEveryShape) {
  const char* acts[] = {"relu", "sigmoid", "silu", "tanh"};
  int fused = 0, cases = 0;
  for (size_t rank = 1; rank <= 5; ++rank)
    for (auto [K, N] : std::vector<std::pair<int64_t, int64_t>>{{5, 3}, {67, 65}})
      for (Form form : {Form::Fp32, Form::Fp16, Form::Int8})
        for (int variant = 0; variant < 3; ++variant) {  // fused; product also returned; no bias
          const char* act = acts[(rank + static_cast<size_t>(variant)) % 4];
          Shape xs;
          for (size_t d = 0; d + 1 < rank; ++d) xs.push_back(d == 0 ? 2 : 3);
          xs.push_back(K);
          Shape ys = xs;
          ys.back() = N;
          const std::string body = weight("w", {N, K}, form, 11) + constant("b", randomTensor({N}, 12)) + type(ys) +
                                   "p = linear(x = x, weight = w" + (variant == 2 ? "" : ", bias = b") + ");\n" +
                                   type(ys) + "y = " + act + "(x = p);";
          SCOPED_TRACE(testing::Message() << "linear " << shapeText(xs) << " to " << N << ", " << formName(form) << ", "
                                          << act << ", variant " << variant);
          const Agreement a = expectRewritesAgree(oneFunction(type(xs) + "x", body, variant == 1 ? "y, p" : "y"),
                                                  {{"x", randomTensor(xs, 13)}}, 1e-4);
          ASSERT_TRUE(a.ran);
          EXPECT_EQ(a.plannedSteps, variant == 1 ? 2u : 1u);
          fused += a.plannedSteps == 1;
          ++cases;
        }
  struct Conv {
    Shape x, w;
    int64_t groups;
    std::string params;
  };
  const std::string s2 =
      ", strides = tensor<int32, [1]>([2]), pad_type = string(\"custom\"), pad = tensor<int32, [2]>([1, 2])";
  const Conv convs[] = {
      {{1, 3, 11}, {5, 3, 1}, 1, ""},
      {{2, 4, 9}, {6, 2, 3}, 2, s2},
      {{1, 7, 10}, {7, 1, 5}, 7, ", pad_type = string(\"same\"), dilations = tensor<int32, [1]>([2])"},
      {{1, 65, 13}, {67, 65, 1}, 1, ""},  // pointwise, weight large enough to stay packed
      {{2, 3, 7, 6}, {4, 3, 3, 3}, 1, ", pad_type = string(\"same\")"},
      {{1, 1, 9, 8},
       {5, 1, 3, 3},
       1,
       ", strides = tensor<int32, [2]>([2, 2]), pad_type = string(\"custom\"), pad = tensor<int32, [4]>([1, 1, 0, 1])"},
      {{1, 6, 5, 5}, {6, 1, 3, 3}, 6, ", pad_type = string(\"valid\")"},
  };
  for (const Conv& c : convs)
    for (Form form : {Form::Fp32, Form::Fp16})
      for (int variant = 0; variant < 2; ++variant) {
        const char* act = acts[static_cast<size_t>(cases + variant) % 4];
        // The result's shape as the reference plans it.
        const std::string head = weight("w", c.w, form, 14) + constant("b", randomTensor({c.w[0]}, 15));
        const std::string conv =
            "conv(x = x, weight = w, bias = b, groups = int32(" + std::to_string(c.groups) + ")" + c.params + ")";
        auto probe =
            build(oneFunction(type(c.x) + "x",
                              head + "tensor<fp32, [" + std::string(c.x.size() == 3 ? "?, ?, ?" : "?, ?, ?, ?") +
                                  "]> p = " + conv + ";",
                              "p"),
                  true, false, 1);
        ASSERT_TRUE(probe) << probe.error().message;
        auto shaped = (*probe)->run({{"x", randomTensor(c.x, 16)}}, nullptr);
        ASSERT_TRUE(shaped) << shaped.error().message;
        const Shape ys = shaped->at("p").shape();
        const std::string body = head + type(ys) + "p = " + conv + ";\n" + type(ys) + "y = " + act + "(x = p);";
        SCOPED_TRACE(testing::Message() << "conv " << shapeText(c.x) << " by " << shapeText(c.w) << c.params << ", "
                                        << formName(form) << ", " << act);
        const Agreement a = expectRewritesAgree(oneFunction(type(c.x) + "x", body, variant == 1 ? "y, p" : "y"),
                                                {{"x", randomTensor(c.x, 16)}}, 1e-4);
        ASSERT_TRUE(a.ran);
        EXPECT_EQ(a.plannedSteps, variant == 1 ? 2u : 1u);
        fused += a.plannedSteps == 1;
        ++cases;
      }
  EXPECT_GT(fused, cases / 3);
}

// Stacked one-token LSTM layers (a decoder's prediction network) planned as one step: one to
// three layers, odd widths, every weight form and a mix of two, with and without bias, both
// directions and both result forms; and steps of a longer sequence or of two sequences, which
// must stay layer by layer.
TEST(PlannerRewritesTest, StackedLstmLayers_AgreeWithTheOpsAsWrittenForEveryShape) {
  struct Shapes {
    int64_t seq, batch, in, hidden;
  };
  int fusedStacks = 0;
  for (const Shapes sh : {Shapes{1, 1, 5, 3}, Shapes{1, 1, 40, 33}, Shapes{2, 1, 5, 3}, Shapes{1, 2, 40, 33}})
    for (size_t layers = 1; layers <= 3; ++layers)
      for (int forms = 0; forms < 4; ++forms)  // fp32, fp16, int8, fp16 input weights with fp32 recurrent ones
        for (int variant = 0; variant < 2; ++variant) {
          const bool bias = variant == 0, reverse = variant == 1, sequence = variant == 1;
          const int64_t H = sh.hidden, B = sh.batch, S = sh.seq;
          std::string params = type({S, B, sh.in}) + "x", body;
          std::map<std::string, Tensor> inputs = {{"x", randomTensor({S, B, sh.in}, 20)}};
          std::string outputs;
          for (size_t l = 0; l < layers; ++l) {
            const std::string n = std::to_string(l);
            const int64_t in = l == 0 ? sh.in : H;
            const Form fi = forms == 3 ? Form::Fp16 : static_cast<Form>(forms), fh = forms == 3 ? Form::Fp32 : fi;
            params += ", " + type({B, H}) + "h" + n + ", " + type({B, H}) + "c" + n;
            inputs["h" + n] = randomTensor({B, H}, 21 + static_cast<uint32_t>(l));
            inputs["c" + n] = randomTensor({B, H}, 31 + static_cast<uint32_t>(l));
            body +=
                weight("wi" + n, {4 * H, in}, fi, 41 + static_cast<uint32_t>(l), 0.4f) +
                weight("wh" + n, {4 * H, H}, fh, 51 + static_cast<uint32_t>(l), 0.4f) +
                constant("b" + n, randomTensor({4 * H}, 61 + static_cast<uint32_t>(l))) +
                type({sequence ? S : 1, B, H}) + "y" + n + ", " + type({B, H}) + "ho" + n + ", " + type({B, H}) + "co" +
                n + " = lstm(x = " + (l == 0 ? std::string("x") : "y" + std::to_string(l - 1)) + ", initial_h = h" + n +
                ", initial_c = c" + n + ", weight_ih = wi" + n + ", weight_hh = wh" + n +
                (bias ? ", bias = b" + n : "") + ", direction = string(\"" + (reverse ? "reverse" : "forward") +
                "\"), output_sequence = bool(" + (sequence ? "true" : "false") +
                "), recurrent_activation = string(\"sigmoid\"), cell_activation = string(\"tanh\"), activation = string(\"tanh\"));\n";
            outputs += (l ? ", ho" : "ho") + n + ", co" + n;
          }
          outputs += ", y" + std::to_string(layers - 1);
          SCOPED_TRACE(testing::Message() << layers << " layers of " << H << " over " << S << "x" << B << "x" << sh.in
                                          << ", forms " << forms << ", variant " << variant);
          const Agreement a = expectRewritesAgree(oneFunction(params, body, outputs), inputs, 1e-4);
          ASSERT_TRUE(a.ran);
          // Layers reading a single token stack; above a sequence's last step only, the rest do.
          const size_t oneToken = B != 1 ? 0 : S == 1 ? layers : sequence ? 0 : layers - 1;
          const bool stacks = oneToken > 1;
          EXPECT_EQ(a.plannedSteps, stacks ? layers - oneToken + 1 : layers);
          fusedStacks += stacks;
        }
  EXPECT_GT(fusedStacks, 10);
}

// Slices as the optimised kernels make them (a view of the elements where they are one run, a
// copy otherwise) against the reference's copies: ranks 2 to 5, runs and strided boxes, reversed
// and squeezed dims, returned at once, read by an op, or sliced again.
TEST(PlannerRewritesTest, SlicesAsViews_AgreeWithTheOpsAsWrittenForEveryShape) {
  const Shape full = {3, 5, 4, 3, 2};
  struct Slice {
    const char* what;
    std::function<std::string(size_t)> args;  // for a rank
    size_t squeezed;
  };
  const auto list = [](size_t r, const std::function<int64_t(size_t)>& f) {
    std::vector<int64_t> v;
    for (size_t d = 0; d < r; ++d) v.push_back(f(d));
    return ints(v);
  };
  const Slice slices[] = {
      {"leading rows (one run)",
       [&](size_t r) {
         return "begin = " + list(r, [](size_t) { return 0; }) +
                ", end = " + list(r, [&](size_t d) { return d == 0 ? 2 : full[d]; });
       },
       0},
      {"one index of the first dim, squeezed",
       [&](size_t r) {
         return "begin = " + list(r, [](size_t d) { return d == 0 ? 1 : 0; }) +
                ", end = " + list(r, [&](size_t d) { return d == 0 ? 2 : full[d]; }) +
                ", squeeze_mask = tensor<bool, [" + std::to_string(r) + "]>([true" + std::string(r > 1 ? "" : "") +
                [&] {
                  std::string m;
                  for (size_t d = 1; d < r; ++d) m += ", false";
                  return m;
                }() +
                "])";
       },
       1},
      {"inner window (a copy)",
       [&](size_t r) {
         return "begin = " + list(r, [](size_t d) { return d == 0 ? 0 : 1; }) +
                ", end = " + list(r, [&](size_t d) { return d == 0 ? full[0] : full[d] - (d == r - 1 ? 0 : 1); });
       },
       0},
      {"every second, from the end backwards",
       [&](size_t r) {
         return "begin = " + list(r, [](size_t) { return -1; }) + ", end = " + list(r, [](size_t) { return 0; }) +
                ", stride = " + list(r, [](size_t d) { return d % 2 ? -1 : -2; }) + ", end_mask = tensor<bool, [" +
                std::to_string(r) + "]>([true" +
                [&] {
                  std::string m;
                  for (size_t d = 1; d < r; ++d) m += d % 2 ? ", false" : ", true";
                  return m;
                }() +
                "])";
       },
       0},
      {"negative bounds and masks",
       [&](size_t r) {
         return "begin = " + list(r, [](size_t) { return -2; }) + ", end = " + list(r, [](size_t) { return -1; }) +
                ", begin_mask = tensor<bool, [" + std::to_string(r) + "]>([false" +
                [&] {
                  std::string m;
                  for (size_t d = 1; d < r; ++d) m += d + 1 < r ? ", true" : ", false";
                  return m;
                }() +
                "])";
       },
       0},
  };
  int views = 0;
  for (size_t r = 2; r <= 5; ++r) {
    const Shape xs(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(r));
    const std::map<std::string, Tensor> inputs = {{"x", randomTensor(xs, 70)}};
    for (const Slice& sl : slices)
      for (int reader = 0; reader < 3; ++reader) {  // returned; doubled; sliced again by size
        const size_t rank = r - sl.squeezed;
        std::string body = "$Ts = slice_by_index(x = x, " + sl.args(r) + ");\n";
        SCOPED_TRACE(testing::Message() << sl.what << ", rank " << r << ", reader " << reader);
        const Shape ss = writtenShape(type(xs) + "x", body, "s", rank, inputs);
        ASSERT_EQ(ss.size(), rank);
        body = withType(body, ss);
        std::string outputs = "s";
        if (reader == 1) {
          body += type(ss) + "y = mul(x = s, y = fp32(2));";
          outputs = "y";
        } else if (reader == 2) {
          std::vector<int64_t> begin(rank, 0), size;
          for (int64_t d : ss) size.push_back(d > 1 ? d - 1 : d);
          body += type(Shape(size.begin(), size.end())) + "y = slice_by_size(x = s, begin = " + ints(begin) +
                  ", size = " + ints(size) + ");";
          outputs = "y, x2";
          body += "\n" + type(xs) + "x2 = mul(x = x, y = fp32(1));";
        }
        const Agreement a = expectRewritesAgree(oneFunction(type(xs) + "x", body, outputs), inputs, 0.0);
        ASSERT_TRUE(a.ran);
        if (&sl != &slices[0] || reader != 0) continue;
        // One run of x: the optimised kernels hand back its elements in place.
        auto plan = build(oneFunction(type(xs) + "x", body, outputs), false, true, 2);
        ASSERT_TRUE(plan);
        auto out = (*plan)->run(inputs, nullptr);
        ASSERT_TRUE(out);
        const float* x = inputs.at("x").f32();
        EXPECT_TRUE(out->at("s").f32() >= x && out->at("s").f32() < x + inputs.at("x").numel());
        ++views;
      }
  }
  EXPECT_EQ(views, 4);
}

// A convolution fanning one channel out, its activation, and a depthwise convolution reading
// only its result, planned as one step: batch 1 and 2, odd planes, strides, dilations and every
// pad type, both weight forms; and the middle value returned too, which keeps them apart.
TEST(PlannerRewritesTest, FanOutThenDepthwiseConvolutions_AgreeWithTheOpsAsWrittenForEveryShape) {
  struct Geometry {
    int64_t batch, channels, h, w, k1, k2;
    std::string first, second;  // parameters after the weights
  };
  const std::string two = "strides = tensor<int32, [2]>([2, 2])";
  const Geometry cases[] = {
      {1, 3, 9, 8, 3, 3, two + ", pad_type = string(\"custom\"), pad = tensor<int32, [4]>([1, 1, 1, 1])",
       two + ", pad_type = string(\"custom\"), pad = tensor<int32, [4]>([1, 1, 1, 1])"},
      {2, 7, 13, 11, 3, 5, "pad_type = string(\"same\")", "pad_type = string(\"valid\")"},
      {1, 16, 10, 12, 5, 3, two + ", pad_type = string(\"valid\")",
       "pad_type = string(\"same\"), dilations = tensor<int32, [2]>([2, 2])"},
      {1, 5, 7, 15, 1, 3, "pad_type = string(\"valid\")",
       "strides = tensor<int32, [2]>([1, 2]), pad_type = string(\"custom\"), pad = tensor<int32, [4]>([0, 2, 1, 0])"},
      {2, 4, 8, 9, 3, 3, "dilations = tensor<int32, [2]>([2, 1]), pad_type = string(\"same\")",
       two + ", pad_type = string(\"same\")"},
  };
  int fused = 0;
  for (const Geometry& g : cases)
    for (Form form : {Form::Fp32, Form::Fp16})
      for (int variant = 0; variant < 3; ++variant) {  // with relu; without an activation; middle returned
        const Shape xs = {g.batch, 1, g.h, g.w};
        const std::map<std::string, Tensor> inputs = {{"x", randomTensor(xs, 80, 2.0f)}};
        const std::string consts =
            weight("w1", {g.channels, 1, g.k1, g.k1}, form, 81) + constant("b1", randomTensor({g.channels}, 82)) +
            weight("w2", {g.channels, 1, g.k2, g.k2}, form, 83) + constant("b2", randomTensor({g.channels}, 84));
        const std::string first = "$Tc1 = conv(x = x, weight = w1, bias = b1, " + g.first + ");\n";
        SCOPED_TRACE(testing::Message() << "batch " << g.batch << ", " << g.channels << " channels of " << g.h << "x"
                                        << g.w << ", " << g.first << " / " << g.second << ", " << formName(form)
                                        << ", variant " << variant);
        const Shape mid = writtenShape(type(xs) + "x", consts + first, "c1", 4, inputs);
        ASSERT_EQ(mid.size(), 4u);
        std::string body = consts + withType(first, mid) + (variant == 1 ? "" : type(mid) + "r = relu(x = c1);\n");
        const std::string second = "$Ty = conv(x = " + std::string(variant == 1 ? "c1" : "r") +
                                   ", weight = w2, bias = b2, groups = int32(" + std::to_string(g.channels) + "), " +
                                   g.second + ");";
        const Shape out = writtenShape(type(xs) + "x", body + second, "y", 4, inputs);
        ASSERT_EQ(out.size(), 4u);
        body += withType(second, out);
        const Agreement a =
            expectRewritesAgree(oneFunction(type(xs) + "x", body, variant == 2 ? "y, r" : "y"), inputs, 1e-4);
        ASSERT_TRUE(a.ran);
        EXPECT_EQ(a.plannedSteps, variant == 2 ? 2u : 1u);
        fused += a.plannedSteps == 1;
      }
  EXPECT_EQ(fused, 20);
}

// read_state, slice_update and write_state of one state, planned as one step writing the slice
// in place: states of ranks 2 to 5 in both float types, strided and masked boxes, and the
// updated value, an earlier read and a later read returned too; over three predictions. Each
// also widened: the state cast to fp32 before an fp32 update (not rounded to fp16) goes in.
TEST(PlannerRewritesTest, InPlaceStateUpdates_AgreeWithTheOpsAsWrittenForEveryShape) {
  const Shape full = {4, 3, 5, 2, 3};
  int inPlace = 0, inPlaceWidened = 0;
  using Variant = std::pair<const char*, bool>;  // the state's type; widened
  for (size_t r = 2; r <= 5; ++r)
    for (const auto& [dtype, widen] :
         {Variant{"fp16", false}, Variant{"fp32", false}, Variant{"fp16", true}, Variant{"fp32", true}})
      for (int box = 0; box < 3; ++box)
        for (int extra = 0; extra < 4; ++extra) {  // nothing; the update's result; a read before; a read after
          const Shape ss(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(r));
          std::vector<int64_t> begin, end, stride;
          for (size_t d = 0; d < r; ++d) {
            begin.push_back(box == 0 ? (d == 0 ? 1 : 0) : box == 1 ? 1 : -1);
            end.push_back(box == 0 ? (d == 0 ? 2 : ss[d]) : box == 1 ? ss[d] : 0);
            stride.push_back(box == 2 ? -1 : box == 1 && d % 2 ? 2 : 1);
          }
          std::string sliceArgs = "begin = " + ints(begin) + ", end = " + ints(end) + ", stride = " + ints(stride);
          if (box == 2) {
            sliceArgs += ", end_mask = tensor<bool, [" + std::to_string(r) + "]>([";
            for (size_t d = 0; d < r; ++d) sliceArgs += std::string(d ? ", " : "") + (d % 2 ? "false" : "true");
            sliceArgs += "])";
          }
          const Shape us = writtenShape(type(ss) + "z", "$Tu = slice_by_index(x = z, " + sliceArgs + ");", "u", r,
                                        {{"z", Tensor::allocate(DType::Fp32, ss)}});
          ASSERT_EQ(us.size(), r);
          const std::string T = type(ss, dtype);
          // The update's and the updated value's type: the state's own, or fp32 when widened.
          const char* computed = widen ? "fp32" : dtype;
          const std::string W = type(ss, computed);
          std::string body = extra == 2 ? T + "before = read_state(input = s);\n" : "";
          body += T + "old = read_state(input = s);\n";
          if (widen) body += W + "wide = cast(x = old, dtype = string(\"fp32\"));\n";
          body += W + "new = slice_update(x = " + (widen ? "wide" : "old") + ", update = u, " + sliceArgs + ");\n" +
                  "write_state(data = new, input = s);\n";
          std::string outputs = "n";
          body += type(us, computed) + "n = mul(x = u, y = " + std::string(computed) + "(2));";
          if (extra == 1) outputs += ", new";
          if (extra == 2) outputs += ", before";
          if (extra == 3) {
            body += "\n" + T + "after = read_state(input = s);";
            outputs += ", after";
          }
          Tensor u = randomTensor(us, 90 + static_cast<uint32_t>(box));
          // A widened update keeps values fp16 cannot hold: the state rounds them where it stores them.
          if (!widen)
            for (int64_t i = 0; i < u.numel(); ++i) u.f32()[i] = roundToHalf(u.f32()[i]);
          SCOPED_TRACE(testing::Message() << dtype << " state " << shapeText(ss) << (widen ? ", widened" : "") << ", "
                                          << sliceArgs << ", extra " << extra);
          const std::string params = type(us, computed) + "u, state<" + T.substr(0, T.size() - 1) + "> s";
          // Values are only moved (and doubled): exactly, so a widened slice rounded where it should not be shows.
          const Agreement a = expectRewritesAgree(oneFunction(params, body, outputs), {{"u", u}}, 0.0, 3);
          ASSERT_TRUE(a.ran);
          (widen ? inPlaceWidened : inPlace) += a.plannedSteps < a.writtenSteps;
        }
  EXPECT_GT(inPlace, 40);
  EXPECT_EQ(inPlaceWidened, inPlace);  // widening never stops the fold
}

// split in halves, sigmoid of the second and their product, as one gated linear unit: ranks 2 to
// 5, every axis (counted either way), both ways of writing the split, the product's operands
// either way round; and the forms that are another function or whose halves are read elsewhere.
TEST(PlannerRewritesTest, GatedLinearUnits_AgreeWithTheOpsAsWrittenForEveryShape) {
  const Shape full = {3, 4, 6, 2, 5};
  int fused = 0, cases = 0;
  for (size_t r = 2; r <= 5; ++r)
    for (int64_t axis = 0; axis < static_cast<int64_t>(r); ++axis)
      for (int variant = 0; variant < 5;
           ++variant) {  // sizes; swapped product; gate first; half returned; negative axis
        Shape xs(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(r));
        xs[static_cast<size_t>(axis)] *= 2;
        Shape hs = xs;
        hs[static_cast<size_t>(axis)] /= 2;
        const int64_t written = variant == 4 ? axis - static_cast<int64_t>(r) : axis;
        const std::string how =
            variant == 0 ? "split_sizes = " + ints({hs[static_cast<size_t>(axis)], hs[static_cast<size_t>(axis)]})
                         : std::string("num_splits = int32(2)");
        std::string body = type(hs) + "a, " + type(hs) + "b = split(x = x, axis = int32(" + std::to_string(written) +
                           "), " + how + ");\n";
        body += type(hs) + "g = sigmoid(x = " + (variant == 2 ? "a" : "b") + ");\n";
        body += type(hs) + "y = mul(x = " + (variant == 1 ? "g, y = a" : variant == 2 ? "g, y = b" : "a, y = g") + ");";
        SCOPED_TRACE(testing::Message() << shapeText(xs) << ", axis " << written << ", variant " << variant);
        const Agreement a = expectRewritesAgree(oneFunction(type(xs) + "x", body, variant == 3 ? "y, a" : "y"),
                                                {{"x", randomTensor(xs, 100, 4.0f)}}, 1e-5);
        ASSERT_TRUE(a.ran);
        const bool fuses = variant != 2 && variant != 3;
        EXPECT_EQ(a.plannedSteps, fuses ? 1u : 3u);
        fused += fuses;
        ++cases;
      }
  EXPECT_GT(fused, cases / 2);
}

// A batch norm after a convolution with one input channel per output, folded into its weights:
// 1-D and 2-D, depthwise and fan-out, with and without the optional parameters; a convolution
// mixing channels, and one whose result is read elsewhere, keep their norm.
TEST(PlannerRewritesTest, BatchNormsAfterConvolutions_AgreeWithTheOpsAsWrittenForEveryShape) {
  struct Conv {
    Shape x, w;
    int64_t groups;
    std::string params;
    bool folds;
  };
  const Conv convs[] = {
      {{1, 5, 11}, {5, 1, 3}, 5, ", pad_type = string(\"same\")", true},
      {{2, 7, 9}, {7, 1, 5}, 7, ", strides = tensor<int32, [1]>([2]), pad_type = string(\"valid\")", true},
      {{1, 1, 10}, {6, 1, 3}, 1, ", pad_type = string(\"same\")", true},
      {{2, 4, 7, 6}, {4, 1, 3, 3}, 4, ", pad_type = string(\"same\")", true},
      {{1, 1, 9, 8}, {3, 1, 3, 3}, 1, ", strides = tensor<int32, [2]>([2, 2]), pad_type = string(\"valid\")", true},
      {{1, 4, 9}, {6, 4, 3}, 1, ", pad_type = string(\"same\")", false},
      {{1, 512, 13}, {512, 1, 9}, 512, ", pad_type = string(\"same\")", true},  // large enough to stay packed
  };
  for (const Conv& c : convs)
    for (int variant = 0; variant < 5;
         ++variant) {  // everything; no bias, no gamma; no beta, no epsilon; conv returned; int8 weights
      const int64_t C = c.w[0];
      const std::map<std::string, Tensor> inputs = {{"x", randomTensor(c.x, 110)}};
      Tensor var = randomTensor({C}, 111, 0.4f);
      for (int64_t i = 0; i < C; ++i) var.f32()[i] += 1.0f;
      std::string consts = weight("w", c.w, variant == 4 ? Form::Int8 : Form::Fp32, 112) +
                           constant("b", randomTensor({C}, 113)) + constant("mean", randomTensor({C}, 114)) +
                           constant("var", var) + constant("gamma", randomTensor({C}, 115)) +
                           constant("beta", randomTensor({C}, 116));
      const std::string conv = "$Tv = conv(x = x, weight = w" + std::string(variant == 1 ? "" : ", bias = b") +
                               ", groups = int32(" + std::to_string(c.groups) + ")" + c.params + ");\n";
      SCOPED_TRACE(testing::Message() << shapeText(c.x) << " by " << shapeText(c.w) << ", variant " << variant);
      const Shape vs = writtenShape(type(c.x) + "x", consts + conv, "v", c.x.size(), inputs);
      ASSERT_EQ(vs.size(), c.x.size());
      const std::string norm = type(vs) + "y = batch_norm(x = v, mean = mean, variance = var" +
                               (variant == 1 ? "" : ", gamma = gamma") +
                               (variant == 2 ? "" : ", beta = beta, epsilon = fp32(0.001)") + ");";
      const std::string text =
          oneFunction(type(c.x) + "x", consts + withType(conv, vs) + norm, variant == 3 ? "y, v" : "y");
      const Agreement a = expectRewritesAgree(text, inputs, 1e-4);
      ASSERT_TRUE(a.ran);
      EXPECT_EQ(a.plannedSteps, c.folds && variant != 3 ? 1u : 2u);
      if (variant != 4 || shapeNumel(c.w) < 4096) continue;
      // int8 rows take the norm's scale into their own and stay int8.
      auto plan = build(text, false, true, 2);
      ASSERT_TRUE(plan);
      EXPECT_LE((*plan)->constantBytes(), static_cast<size_t>(shapeNumel(c.w) + 24 * C));
    }
}

// Chains of pads, reshapes, slices, transposes and dims added or taken away, folded into one
// gather through a table: ranks 2 to 5, zero and reflected padding, reversed strides; a chain
// with an inner value returned keeps its steps up to that value.
TEST(PlannerRewritesTest, LayoutChains_AgreeWithTheOpsAsWrittenForEveryShape) {
  const Shape full = {3, 4, 5, 2, 3};
  // Each step maps the rank it is given to the text of one op (on `in`, making `out`) and its rank.
  struct Move {
    std::function<std::string(size_t)> op;
    std::function<size_t(size_t)> rank;
  };
  const auto reversed = [](size_t r) {
    std::vector<int64_t> p;
    for (size_t d = r; d-- > 0;) p.push_back(static_cast<int64_t>(d));
    return p;
  };
  const auto zeros = [](size_t n) { return std::vector<int64_t>(n, 0); };
  const Move transpose{[&](size_t r) { return "transpose(x = in, perm = " + ints(reversed(r)) + ")"; },
                       [](size_t r) { return r; }};
  const Move padZero{[&](size_t r) {
                       std::vector<int64_t> p = zeros(2 * r);
                       p[2 * r - 2] = 1;
                       p[2 * r - 1] = 2;
                       return "pad(x = in, pad = " + ints(p) + ", mode = string(\"constant\"), constant_val = fp32(0))";
                     },
                     [](size_t r) { return r; }};
  const Move padReflect{[&](size_t r) {
                          std::vector<int64_t> p = zeros(2 * r);
                          p[2 * r - 2] = p[2 * r - 1] = 1;
                          return "pad(x = in, pad = " + ints(p) + ", mode = string(\"reflect\"))";
                        },
                        [](size_t r) { return r; }};
  const Move everyOther{[&](size_t r) {
                          std::vector<int64_t> e(r, 0), st(r, 1);
                          st[0] = -2;
                          std::string mask = "tensor<bool, [" + std::to_string(r) + "]>([";
                          for (size_t d = 0; d < r; ++d) mask += d ? ", true" : "true";
                          return "slice_by_index(x = in, begin = " + ints(zeros(r)) + ", end = " + ints(e) +
                                 ", stride = " + ints(st) + ", begin_mask = " + mask + "]), end_mask = " + mask + "]))";
                        },
                        [](size_t r) { return r; }};
  const Move flatten{[&](size_t r) {
                       std::vector<int64_t> s(r - 1, 0);
                       s.back() = -1;
                       return "reshape(x = in, shape = " + ints(s) + ")";
                     },
                     [](size_t r) { return r - 1; }};
  const Move addDim{[](size_t) { return std::string("expand_dims(x = in, axes = tensor<int32, [1]>([0]))"); },
                    [](size_t r) { return r + 1; }};
  const Move dropDim{[](size_t) { return std::string("squeeze(x = in, axes = tensor<int32, [1]>([0]))"); },
                     [](size_t r) { return r - 1; }};
  const std::vector<std::vector<const Move*>> chains = {
      {&transpose, &everyOther},
      {&padZero, &flatten, &transpose},
      {&addDim, &padReflect, &dropDim, &transpose},
      {&padReflect, &everyOther, &padZero},
  };
  for (size_t r = 2; r <= 5; ++r)
    for (size_t ci = 0; ci < chains.size(); ++ci)
      for (bool innerReturned : {false, true}) {
        const auto& chain = chains[ci];
        const Shape xs(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(r));
        const std::map<std::string, Tensor> inputs = {{"x", randomTensor(xs, 120)}};
        std::string body;
        size_t rank = r;
        bool ok = true;
        for (size_t k = 0; k < chain.size() && ok; ++k) {
          std::string op = chain[k]->op(rank);
          op.replace(op.find("x = in") + 4, 2, k == 0 ? "x" : "v" + std::to_string(k - 1));
          rank = chain[k]->rank(rank);
          ok = rank >= 1;
          const std::string line = "$Tv" + std::to_string(k) + " = " + op + ";\n";
          const Shape vs = writtenShape(type(xs) + "x", body + line, "v" + std::to_string(k), rank, inputs);
          ASSERT_EQ(vs.size(), rank) << body + line;
          body += withType(line, vs);
        }
        const std::string last = "v" + std::to_string(chain.size() - 1);
        SCOPED_TRACE(testing::Message() << "chain " << ci << " from " << shapeText(xs)
                                        << (innerReturned ? ", v0 returned" : ""));
        const Agreement a =
            expectRewritesAgree(oneFunction(type(xs) + "x", body, innerReturned ? last + ", v0" : last), inputs, 0.0);
        ASSERT_TRUE(a.ran);
        // Views cost nothing alone: a chain folds where it copies at least twice.
        const auto copies = std::count_if(chain.begin() + (innerReturned ? 1 : 0), chain.end(), [&](const Move* m) {
          return m != &flatten && m != &addDim && m != &dropDim;
        });
        EXPECT_EQ(a.plannedSteps, copies < 2 ? a.writtenSteps : innerReturned ? 2u : 1u);
      }
}

// A residual sum normalised over its last axis, as one step: ranks 1 to 5, odd widths, a branch
// scaled by a constant on either side, the sum also read or returned, parameters left out; a
// broadcast operand, a scale of another shape and a norm over other axes stay as written.
TEST(PlannerRewritesTest, ResidualSumsThenLayerNorms_AgreeWithTheOpsAsWrittenForEveryShape) {
  const Shape full = {2, 3, 2, 3, 37};
  struct Variant {
    const char* what;
    std::string body;  // a, b of shape S; t a row of S's last dim; gamma, beta
    std::string outputs;
    bool fuses;
  };
  for (size_t r = 1; r <= 5; ++r) {
    const Shape xs(full.end() - static_cast<std::ptrdiff_t>(r), full.end());
    const int64_t n = xs.back();
    const std::string T = type(xs);
    const std::string norm = "axes = tensor<int32, [1]>([-1]), gamma = gamma, beta = beta, epsilon = fp32(0.001)";
    const std::string lastAxis = "axes = tensor<int32, [1]>([" + std::to_string(r - 1) + "])";
    const Shape ones(r + 1, 1);
    const Variant variants[] = {
        {"sum", T + "s = add(x = a, y = b);\n" + T + "y = layer_norm(x = s, " + norm + ");", "y", true},
        {"sum returned", T + "s = add(x = a, y = b);\n" + T + "y = layer_norm(x = s, " + norm + ");", "y, s", true},
        {"sum read again",
         T + "s = add(x = a, y = b);\n" + T + "y0 = layer_norm(x = s, " + norm + ");\n" + T + "y = mul(x = y0, y = s);",
         "y", true},
        {"scaled branch second",
         T + "h = mul(x = b, y = fp32(0.5));\n" + T + "s = add(x = a, y = h);\n" + T + "y = layer_norm(x = s, " +
             lastAxis + ");",
         "y", true},
        {"scaled branch first",
         T + "h = mul(x = fp32(-1.5), y = b);\n" + T + "s = add(x = h, y = a);\n" + T + "y = layer_norm(x = s, " +
             norm + ");",
         "y", true},
        {"no parameters",
         T + "s = add(x = a, y = b);\n" + T + "y = layer_norm(x = s, axes = tensor<int32, [1]>([-1]));", "y", true},
        {"broadcast row", T + "s = add(x = a, y = t);\n" + T + "y = layer_norm(x = s, " + norm + ");", "y", false},
        {"scale of a higher rank",
         type(Shape(ones.begin(), ones.end())) + "k = const()[val = " + literal(DType::Fp32, ones, {0.5}) + "];\n" +
             type([&] {
               Shape s2 = xs;
               s2.insert(s2.begin(), 1);
               return s2;
             }()) +
             "h = mul(x = b, y = k);\n" + type([&] {
               Shape s2 = xs;
               s2.insert(s2.begin(), 1);
               return s2;
             }()) +
             "s = add(x = a, y = h);\n" + type([&] {
               Shape s2 = xs;
               s2.insert(s2.begin(), 1);
               return s2;
             }()) +
             "y = layer_norm(x = s, " + norm + ");",
         "y", false},
    };
    const std::string consts = constant("gamma", randomTensor({n}, 130)) + constant("beta", randomTensor({n}, 131)) +
                               constant("t", randomTensor({n}, 132));
    const std::map<std::string, Tensor> inputs = {{"a", randomTensor(xs, 133, 2.0f)},
                                                  {"b", randomTensor(xs, 134, 2.0f)}};
    for (const Variant& v : variants) {
      SCOPED_TRACE(testing::Message() << v.what << ", " << shapeText(xs));
      const Agreement a =
          expectRewritesAgree(oneFunction(T + "a, " + T + "b", consts + v.body, v.outputs), inputs, 1e-4);
      ASSERT_TRUE(a.ran);
      if (v.fuses) {
        EXPECT_LT(a.plannedSteps, a.writtenSteps);
      } else {
        EXPECT_EQ(a.plannedSteps, a.writtenSteps);
      }
    }
  }
}

// A constant bias added to a query that products of heads read as their left operand is added by
// the products: per head and channel ([H, D], any leading 1s, either side of the add) on a query
// kept as [1, T, H, D], per channel ([D]) on one already heads-first, read by one product or by
// two. The sum stays a step when it is returned, read as the right operand, read transposed, read
// by another op too, when the bias is a run-time value or broadcasts over frames, and when a
// heads-first query's bias spans its frames ([T, D]: the last two dims, but not heads; of one
// frame it is a bias per channel).
TEST(PlannerRewritesTest, QueryBiasesIntoProductsOfHeads_AgreeWithTheOpsAsWrittenForEveryShape) {
  struct Size {
    int64_t t, h, d;
  };
  for (const Size z : {Size{5, 3, 4}, Size{17, 2, 33}, Size{1, 4, 16}}) {
    const int64_t T = z.t, H = z.h, D = z.d;
    const Shape last = {1, T, H, D}, first = {1, H, T, D}, scores = {1, H, T, T};
    const std::string perm = "perm = tensor<int32, [4]>([0, 2, 1, 3])";
    const auto transposed = [&](const char* out, const char* x) {
      return type(first) + out + " = transpose(x = " + x + ", " + perm + ");\n";
    };
    const auto product = [&](const char* out, const char* x, const char* y) {
      return type(scores) + out + " = matmul(x = " + x + ", y = " + y +
             ", transpose_x = bool(false), transpose_y = bool(true));\n";
    };
    const std::string consts = constant("u", randomTensor({H, D}, 150)) +
                               constant("u4", randomTensor({1, 1, H, D}, 151)) + constant("c", randomTensor({D}, 152)) +
                               constant("f", randomTensor({T, 1, 1}, 153)) + constant("td", randomTensor({T, D}, 154));
    const std::string sumLast = type(last) + "s = add(x = q, y = u);\n" + transposed("st", "s");
    const std::string sumFirst = type(first) + "s = add(x = qh, y = c);\n";
    struct Variant {
      const char* what;
      std::string body, outputs;
      size_t steps;  // in the plan: the head transposes are read in place, the bias when it fits
    };
    const Variant variants[] = {
        {"per head", sumLast + transposed("kt", "k") + product("z", "st", "kt"), "z", 1},
        {"per head, bias first, rank 4",
         type(last) + "s = add(x = u4, y = q);\n" + transposed("st", "s") + transposed("kt", "k") +
             product("z", "st", "kt"),
         "z", 1},
        {"per head, two products",
         type(last) + "s = add(x = q, y = u);\n" + transposed("s0", "s") + transposed("s1", "s") +
             transposed("k0", "k") + transposed("k1", "k") + product("z0", "s0", "k0") + product("z1", "s1", "k1") +
             type(scores) + "z = add(x = z0, y = z1);\n",
         "z", 3},
        {"per channel, heads-first query", sumFirst + transposed("kt", "k") + product("z", "s", "kt"), "z", 1},
        {"per channel, read by two products",
         sumFirst + transposed("k0", "k") + transposed("k1", "k") + product("z0", "s", "k0") +
             product("z1", "s", "k1") + type(scores) + "z = add(x = z0, y = z1);\n",
         "z", 3},
        {"sum returned", sumLast + transposed("kt", "k") + product("z", "st", "kt"), "z, s", 2},
        {"sum read by another op",
         sumFirst + transposed("k0", "k") + transposed("k1", "k") + product("z0", "s", "k0") + type(first) +
             "m = mul(x = s, y = fp32(2));\n" + product("z1", "m", "k1") + type(scores) + "z = add(x = z0, y = z1);\n",
         "z", 5},
        {"sum the right operand", sumLast + transposed("kt", "k") + product("z", "kt", "st"), "z", 2},
        {"sum read transposed",
         sumFirst + transposed("kt", "k") + type({1, H, D, D}) +
             "z = matmul(x = s, y = kt, transpose_x = bool(true), transpose_y = bool(false));\n",
         "z", 2},
        {"bias a run-time value",
         type(last) + "s = add(x = q, y = k);\n" + transposed("st", "s") + transposed("kt", "k") +
             product("z", "st", "kt"),
         "z", 2},
        {"bias over frames",
         type(last) + "s = add(x = q, y = f);\n" + transposed("st", "s") + transposed("kt", "k") +
             product("z", "st", "kt"),
         "z", 2},
        {"heads-first query, bias over frames and channels",
         type(first) + "s = add(x = qh, y = td);\n" + transposed("kt", "k") + product("z", "s", "kt"), "z",
         T == 1 ? 1u : 2u},  // one frame: a bias per channel
    };
    const std::map<std::string, Tensor> inputs = {{"q", randomTensor(last, 155, 2.0f)},
                                                  {"qh", randomTensor(first, 156, 2.0f)},
                                                  {"k", randomTensor(last, 157, 2.0f)}};
    for (const Variant& v : variants) {
      SCOPED_TRACE(testing::Message() << v.what << ", T " << T << ", H " << H << ", D " << D);
      const std::string text =
          oneFunction(type(last) + "q, " + type(first) + "qh, " + type(last) + "k", consts + v.body, v.outputs);
      const Agreement a = expectRewritesAgree(text, inputs, 1e-5);
      ASSERT_TRUE(a.ran);
      EXPECT_EQ(a.plannedSteps, v.steps);
    }
  }
}

// A residual block's sum of a convolution (with or without its activation) and another value of
// its shape runs inside the convolution: either operand order, 1-D over enough frames to be
// split among threads (a beat tracker's block) and 2-D, batches. The sum stays a step of its
// own when the convolution's result is returned or read again, when the other operand
// broadcasts, and when the other operand is made after the convolution.
TEST(PlannerRewritesTest, ResidualConvolutionBlocks_AgreeWithTheOpsAsWrittenForEveryShape) {
  struct Block {
    Shape x, w;
    int64_t dilation;
  };
  const Block blocks[] = {
      {{1, 20, 1000}, {20, 20, 5}, 2},
      {{2, 6, 77}, {6, 6, 3}, 1},
      {{1, 4, 9, 11}, {4, 4, 3, 3}, 1},
  };
  struct Variant {
    const char* what;
    std::string body;  // h the input, r the convolution's result ($T its type), y the output
    std::string outputs;
    int stepsSaved;  // against the ops as written
  };
  for (const Block& blk : blocks) {
    const size_t spatial = blk.x.size() - 2;
    const std::string pads = spatial == 1 ? ints({blk.dilation * (blk.w[2] / 2), blk.dilation * (blk.w[2] / 2)})
                                          : ints({blk.w[2] / 2, blk.w[2] / 2, blk.w[3] / 2, blk.w[3] / 2});
    const std::string dil = spatial == 1 ? ints({blk.dilation}) : ints({1, 1});
    const std::string conv = "conv(x = h, weight = w, bias = b, pad_type = string(\"custom\"), pad = " + pads +
                             ", dilations = " + dil + ", groups = int32(1))";
    const std::string T = type(blk.x);
    Shape row = blk.x;
    for (size_t d = 2; d < row.size(); ++d) row[d] = 1;
    const Variant variants[] = {
        {"relu, input first", T + "c = " + conv + ";\n" + T + "r = relu(x = c);\n" + T + "y = add(x = h, y = r);", "y",
         2},
        {"relu, input second", T + "c = " + conv + ";\n" + T + "r = relu(x = c);\n" + T + "y = add(x = r, y = h);", "y",
         2},
        {"no activation", T + "r = " + conv + ";\n" + T + "y = add(x = h, y = r);", "y", 1},
        {"another value",
         T + "g = mul(x = h, y = fp32(0.5));\n" + T + "r = " + conv + ";\n" + T + "y = add(x = g, y = r);", "y", 1},
        {"result returned", T + "c = " + conv + ";\n" + T + "r = relu(x = c);\n" + T + "y = add(x = h, y = r);", "y, r",
         1},
        {"result read again",
         T + "c = " + conv + ";\n" + T + "r = relu(x = c);\n" + T + "s = add(x = h, y = r);\n" + T +
             "y = mul(x = s, y = r);",
         "y", 1},
        {"broadcast operand", T + "c = " + conv + ";\n" + T + "r = relu(x = c);\n" + T + "y = add(x = t, y = r);", "y",
         1},
        {"operand made after",
         T + "c = " + conv + ";\n" + T + "r = relu(x = c);\n" + T + "g = mul(x = r, y = h);\n" + T +
             "y = add(x = g, y = r);",
         "y", 1},
    };
    const std::string consts = constant("w", randomTensor(blk.w, 140, 0.3f)) +
                               constant("b", randomTensor({blk.w[0]}, 141)) + constant("t", randomTensor(row, 142));
    const std::map<std::string, Tensor> inputs = {{"h", randomTensor(blk.x, 143)}};
    for (const Variant& v : variants) {
      SCOPED_TRACE(testing::Message() << v.what << ", " << shapeText(blk.x));
      const Agreement a = expectRewritesAgree(oneFunction(T + "h", consts + v.body, v.outputs), inputs, 1e-4);
      ASSERT_TRUE(a.ran);
      EXPECT_EQ(a.writtenSteps - a.plannedSteps, static_cast<size_t>(v.stepsSaved));
    }
  }
}

// Consecutive 1-D convolutions with few channels, as one step: a beat tracker's stack (bins in,
// dilated residual blocks, two channels out) over 1000 frames, odd lengths, one frame and
// dilations past the input, with "same" and "valid" padding and no bias; a step between two
// runs of them makes two stacks, a residual made inside the stack but not by the layer before
// (or returned, or wider than the direct kernel) ends one, a lone convolution stays one, and the
// stack of a long input is cut so that its results never take more than a set size.
// Against the ops as written, and the planned results' bits on 2, 3 and 8 threads are those of
// one thread (where the layers run one by one).
TEST(PlannerRewritesTest, ConvolutionStacks_AgreeWithTheOpsAsWrittenForEveryShape) {
  struct Variant {
    const char* what;
    int64_t frames, bins;
    std::string body;  // x the input ([1, bins, frames]), y the output
    std::string outputs;
    size_t plannedSteps;
    std::string consts;  // the body's weights
  };
  int seed = 300;
  std::string consts;
  // "name = conv(x = in, ...)" of `cout` channels from `cin`, its weight and bias made here.
  const auto conv = [&](const std::string& name, const std::string& in, int64_t cin, int64_t cout, int64_t taps,
                        int64_t dil, int64_t frames, const std::string& padding = "custom", bool bias = true) {
    const std::string w = name + "_w", b = name + "_b";
    consts += constant(w, randomTensor({cout, cin, taps}, static_cast<uint32_t>(seed++), 0.4f));
    if (bias) consts += constant(b, randomTensor({cout}, static_cast<uint32_t>(seed++)));
    const int64_t pad = (taps - 1) / 2 * dil;
    return type({1, cout, frames}) + name + " = conv(x = " + in + ", weight = " + w +
           (bias ? ", bias = " + b : std::string()) + ", pad_type = string(\"" + padding + "\")" +
           (padding == "custom" ? ", pad = " + ints({pad, pad}) : std::string()) + ", dilations = " + ints({dil}) +
           ", groups = int32(1));\n";
  };
  const auto block = [&](int b, int64_t dil, int64_t frames, const std::string& padding = "custom") {
    const std::string h = "h" + std::to_string(b), n = "h" + std::to_string(b + 1), T = type({1, 20, frames});
    return conv("d" + std::to_string(b), h, 20, 20, 5, dil, frames, padding) + T + "r" + std::to_string(b) +
           " = relu(x = d" + std::to_string(b) + ");\n" + T + n + " = add(x = " + h + ", y = r" + std::to_string(b) +
           ");\n";
  };
  // Bins to 20 channels, `blocks` residual blocks of dilations 1, 2, 4, ... from `dil`, 20 to 2.
  const auto tracker = [&](int64_t frames, int64_t bins, int blocks, int64_t dil,
                           const std::string& padding = "custom") {
    std::string body = conv("c", "x", bins, 20, 3, 1, frames, padding) + type({1, 20, frames}) + "h0 = relu(x = c);\n";
    for (int b = 0; b < blocks; ++b) body += block(b, dil << b, frames, padding);
    return body + conv("logits", "h" + std::to_string(blocks), 20, 2, 1, 1, frames) + type({1, 2, frames}) +
           "y = sigmoid(x = logits);\n";
  };
  std::vector<Variant> variants;
  const auto add = [&](const char* what, int64_t frames, int64_t bins, const std::string& body, const char* outputs,
                       size_t steps) {
    variants.push_back({what, frames, bins, body, outputs, steps, std::exchange(consts, std::string())});
  };
  add("a beat tracker, 1000 frames", 1000, 81, tracker(1000, 81, 11, 1), "y", 1);
  add("a beat tracker, 333 frames, same padding", 333, 30, tracker(333, 30, 6, 1, "same"), "y", 1);
  add("one frame, dilations past the input", 1, 9, tracker(1, 9, 4, 64), "y", 1);
  add("17 frames, valid padding is not the same length: a lone layer", 17, 9,
      conv("c", "x", 9, 20, 3, 1, 15, "valid") + type({1, 20, 15}) + "y = relu(x = c);\n", "y", 1);
  {
    std::string body = tracker(200, 16, 2, 1);
    body += type({1, 2, 200}) + "m = mul(x = y, y = fp32(0.5));\n" + conv("e", "m", 2, 6, 3, 2, 200, "custom", false) +
            conv("f", "e", 6, 6, 3, 4, 200, "custom", false);
    add("a step between two stacks, no bias", 200, 16, body + type({1, 6, 200}) + "z = relu(x = f);\n", "z", 3);
  }
  {
    // h2 = h1 + relu(d1(h1)), then g = conv(h2) + h1: h1 is made inside the stack, not by the layer before.
    const std::string body = conv("c", "x", 16, 20, 3, 1, 120) + type({1, 20, 120}) + "h0 = relu(x = c);\n" +
                             block(0, 1, 120) + block(1, 2, 120) + conv("g", "h2", 20, 20, 3, 1, 120) +
                             type({1, 20, 120}) + "y = add(x = g, y = h1);\n";
    add("a residual from inside the stack", 120, 16, body, "y", 2);
  }
  add("a middle result returned", 150, 16, tracker(150, 16, 3, 1), "y, h2", 1);
  {
    const std::string body = conv("c", "x", 16, 30, 3, 1, 90) + type({1, 30, 90}) + "h = relu(x = c);\n" +
                             conv("d", "h", 30, 20, 3, 2, 90) + conv("e", "d", 20, 20, 3, 4, 90);
    add("a layer too wide for the direct kernel", 90, 16, body, "e", 2);
  }
  // Ten minutes of frames: the results of the whole stack would take 19.7 MB, so it is cut in two
  // (planned only; the reference would take seconds).
  {
    const std::string body = tracker(60000, 4, 3, 1);
    auto plan =
        build(oneFunction(type({1, 4, 60000}) + "x", std::exchange(consts, std::string()) + body, "y"), false, true, 4);
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ((*plan)->stepCount(), 2u) << "ten minutes of frames";
  }
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    const std::string text = oneFunction(type({1, v.bins, v.frames}) + "x", v.consts + v.body, v.outputs);
    const std::map<std::string, Tensor> inputs = {{"x", randomTensor({1, v.bins, v.frames}, 299)}};
    const Agreement a = expectRewritesAgree(text, inputs, 1e-4);
    ASSERT_TRUE(a.ran);
    EXPECT_EQ(a.plannedSteps, v.plannedSteps);
    std::map<std::string, Tensor> one;
    for (int threads : {1, 2, 3, 4, 8}) {
      auto plan = build(text, false, true, threads);
      ASSERT_TRUE(plan) << plan.error().message;
      auto out = (*plan)->run(inputs, nullptr);
      ASSERT_TRUE(out) << out.error().message;
      if (threads == 1) {
        one = *out;
        continue;
      }
      for (const auto& [name, value] : one)
        EXPECT_EQ(0, std::memcmp(out->at(name).f32(), value.f32(), static_cast<size_t>(value.numel()) * 4))
            << name << ", " << threads << " threads";
    }
  }
}

// Scores scaled, summed and put through a softmax over the last axis, as one step: ranks 1 to
// 5, the constant either side, with and without the sum; a scale of a higher rank (which makes
// the result's rank higher), a softmax over another axis and a sum read elsewhere stay apart.
TEST(PlannerRewritesTest, ScaledSoftmaxes_AgreeWithTheOpsAsWrittenForEveryShape) {
  const Shape full = {2, 3, 2, 3, 13};
  for (size_t r = 1; r <= 5; ++r) {
    const Shape xs(full.end() - static_cast<std::ptrdiff_t>(r), full.end());
    Shape up = xs;
    up.insert(up.begin(), 1);
    const Shape ones(r + 1, 1);
    const std::string T = type(xs);
    struct Variant {
      const char* what;
      std::string body, outputs;
      bool fuses;
    };
    const Variant variants[] = {
        {"sum, scale, softmax",
         T + "s = add(x = a, y = b);\n" + T + "m = mul(x = s, y = fp32(0.25));\n" + T +
             "y = softmax(x = m, axis = int32(-1));",
         "y", true},
        {"scale first",
         T + "m = mul(x = fp32(3), y = a);\n" + T + "y = softmax(x = m, axis = int32(" + std::to_string(r - 1) + "));",
         "y", true},
        {"sum only", T + "s = add(x = a, y = b);\n" + T + "y = softmax(x = s);", "y", true},
        {"sum returned",
         T + "s = add(x = a, y = b);\n" + T + "m = mul(x = s, y = fp32(0.25));\n" + T +
             "y = softmax(x = m, axis = int32(-1));",
         "y, s", true},
        {"scale of a higher rank",
         type(ones) + "k = const()[val = " + literal(DType::Fp32, ones, {0.5}) + "];\n" + type(up) +
             "m = mul(x = a, y = k);\n" + type(up) + "y = softmax(x = m, axis = int32(-1));",
         "y", false},
        {"another axis", T + "m = mul(x = a, y = fp32(0.5));\n" + T + "y = softmax(x = m, axis = int32(0));", "y",
         r == 1},
    };
    const std::map<std::string, Tensor> inputs = {{"a", randomTensor(xs, 140, 3.0f)},
                                                  {"b", randomTensor(xs, 141, 3.0f)}};
    for (const Variant& v : variants) {
      SCOPED_TRACE(testing::Message() << v.what << ", " << shapeText(xs));
      const Agreement a = expectRewritesAgree(oneFunction(T + "a, " + T + "b", v.body, v.outputs), inputs, 1e-5);
      ASSERT_TRUE(a.ran);
      if (v.fuses) {
        EXPECT_LT(a.plannedSteps, a.writtenSteps);
      } else {
        EXPECT_EQ(a.plannedSteps, a.writtenSteps);
      }
    }
  }
}

// Blocks between a [N, T, C] → [N, C, T] transpose and its way back, run on the untransposed
// rows: pointwise and depthwise convolutions (strided, dilated, padded), gated units, element-wise
// ops with each other and with constants; batch 1 and 2, odd lengths and widths, both weight
// forms. A value of the block returned, or read by an op that needs the layout, keeps it as written.
TEST(PlannerRewritesTest, ChannelsLastBlocks_AgreeWithTheOpsAsWrittenForEveryShape) {
  struct Block {
    const char* what;
    // The block's ops from `xt` ([N, C, T]) to `yt`; "$C", "$C2" and "$K" name the widths and
    // the depthwise taps, "$T..." types come from the ops as written.
    std::string ops;
    bool folds;
    std::string extraOutputs;
  };
  const Block blocks[] = {
      {"pointwise, gate, depthwise, silu, pointwise",
       "$Tp = conv(x = xt, weight = w2c, bias = b2c, pad_type = string(\"valid\"));\n"
       "$Ta, $Tb = split(x = p, axis = int32(1), num_splits = int32(2));\n$Tg = sigmoid(x = b);\n$Tu = mul(x = a, y = g);\n"
       "$Td = conv(x = u, weight = wd, bias = bd, groups = int32($C), pad_type = string(\"same\"));\n$Ts = silu(x = d);\n"
       "$Tyt = conv(x = s, weight = wc, pad_type = string(\"valid\"));\n",
       true, ""},
      {"strided dilated depthwise, residual sum",
       "$Td = conv(x = xt, weight = wd, bias = bd, groups = int32($C), strides = tensor<int32, [1]>([2]), dilations = tensor<int32, [1]>([2]), "
       "pad_type = string(\"custom\"), pad = tensor<int32, [2]>([2, 3]));\n$Th = mul(x = d, y = fp32(0.5));\n$Tyt = add(x = h, y = d);\n",
       true, ""},
      {"element-wise with the block's input",
       "$Ta = abs(x = xt);\n$Tq = sqrt(x = a);\n$Tc = clip(x = q, alpha = fp32(0.1), beta = fp32(0.9));\n$Tyt = sub(x = c, y = xt);\n",
       true, ""},
      {"uneven split",
       "$Ta, $Tb = split(x = xt, axis = int32(-2), split_sizes = tensor<int32, [2]>([1, $C1]));\n$Tt = tanh(x = b);\n$Tyt = maximum(x = t, y = fp32(0));\n",
       true, ""},
      {"inner value returned",
       "$Tp = conv(x = xt, weight = wc, bias = bc, pad_type = string(\"valid\"));\n$Tyt = relu(x = p);\n", false,
       ", p"},
      {"read by a reduction",
       "$Tp = conv(x = xt, weight = wc, bias = bc, pad_type = string(\"valid\"));\n$Tm = reduce_mean(x = p, axes = tensor<int32, [1]>([2]), keep_dims = bool(true));\n"
       "$Tyt = sub(x = p, y = m);\n",
       false, ""},
  };
  struct Size {
    int64_t n, t, c, k;
  };
  for (const Size z : {Size{1, 7, 6, 3}, Size{2, 12, 5, 5}, Size{1, 9, 48, 3}})
    for (Form form : {Form::Fp32, Form::Fp16})
      for (const Block& b : blocks) {
        const Shape xs = {z.n, z.t, z.c};
        const std::map<std::string, Tensor> inputs = {{"x", randomTensor(xs, 150)}};
        const std::string consts =
            weight("w2c", {2 * z.c, z.c, 1}, form, 151) + constant("b2c", randomTensor({2 * z.c}, 152)) +
            weight("wc", {z.c, z.c, 1}, form, 153) + constant("bc", randomTensor({z.c}, 154)) +
            constant("wd", randomTensor({z.c, 1, z.k}, 155)) + constant("bd", randomTensor({z.c}, 156));
        std::string ops = b.ops;
        for (const auto& [key, value] :
             {std::pair<std::string, std::string>{"$C1", std::to_string(z.c - 1)}, {"$C", std::to_string(z.c)}})
          for (size_t at; (at = ops.find(key)) != std::string::npos;) ops.replace(at, key.size(), value);
        // Declare each op's results with the sizes the ops as written give them.
        std::string body =
            consts + type({z.n, z.c, z.t}) + "xt = transpose(x = x, perm = tensor<int32, [3]>([0, 2, 1]));\n";
        std::istringstream lines(ops);
        for (std::string line; std::getline(lines, line);) {
          std::vector<std::string> names;
          for (size_t at = 0; (at = line.find("$T", at)) != std::string::npos; at += 2) {
            const size_t end = line.find_first_of(" ,=", at + 2);
            names.push_back(line.substr(at + 2, end - at - 2));
          }
          std::string typed = line;
          for (const std::string& name : names) {
            const Shape s = writtenShape(type(xs) + "x", body + line, name, 3, inputs);
            ASSERT_EQ(s.size(), 3u) << line;
            typed.replace(typed.find("$T"), 2, type(s));
          }
          body += typed + "\n";
        }
        const Shape yt = writtenShape(type(xs) + "x", body, "yt", 3, inputs);
        ASSERT_EQ(yt.size(), 3u);
        body += type({yt[0], yt[2], yt[1]}) + "y = transpose(x = yt, perm = tensor<int32, [3]>([0, 2, 1]));";
        SCOPED_TRACE(testing::Message() << b.what << ", " << shapeText(xs) << " k" << z.k << ", " << formName(form));
        const Agreement a = expectRewritesAgree(oneFunction(type(xs) + "x", body, "y" + b.extraOutputs), inputs, 1e-4);
        ASSERT_TRUE(a.ran);
        // Both transposes go when the block runs channels-last.
        if (b.folds) {
          EXPECT_LE(a.plannedSteps + 2, a.writtenSteps);
        }
      }
}

// Products whose input the graph quantises (quantize, dequantize) by int8 weight rows run as
// integer products: ranks 1 to 4, odd sizes, weights small enough to keep floats and large
// enough to be kept packed only, int8 and uint8 activations with zero points, a weight of -128,
// linear with and without bias, matmul by a transposed constant, an activation after it, the
// quantised value shared or returned; and the forms that must stay as written.
// Run with the best kernels and again with AVX2 only, where the planner lays the weights out for
// the AVX2 kernels (on a processor with dot products the best are those).
void quantisedProductSweep();
TEST(PlannerRewritesTest, QuantisedProducts_AgreeWithTheOpsAsWrittenForEveryShape) {
  quantisedProductSweep();
  forceInt8Kernels(Int8Kernels::Avx2);
  quantisedProductSweep();
  forceInt8Kernels(Int8Kernels::Best);
}

void quantisedProductSweep() {
  // int8 rows with a zero point and a scale per row (or one for all), optionally with -128s.
  // Spread over the whole range, or as an export leaves them (most values small, a few pairs of
  // large ones of one sign, which the unsigned products take apart).
  const auto int8Values = [](const Shape& shape, uint32_t seed, bool minus128, bool exported) {
    std::mt19937 rng(seed);
    std::vector<int8_t> q;
    for (int64_t i = 0; i < shapeNumel(shape); ++i) {
      const int64_t r = i / shape[1], j = i % shape[1];
      int v = static_cast<int>(rng() % 255) - 127;
      if (exported) {
        const bool large = (r + j / 2) % 29 == 3 && j + 1 - j % 2 < shape[1];
        const int sign = (r + j / 2) % 2 ? -1 : 1;
        v = large ? (minus128 && sign < 0 ? -128 : sign * (j % 2 ? 97 : 127)) : v / 4;
      } else if (minus128 && i % 11 == 0) {
        v = -128;
      }
      q.push_back(static_cast<int8_t>(v));
    }
    return q;
  };
  const auto int8Weight = [&](const std::string& name, const Shape& shape, uint32_t seed, bool minus128, bool perRow,
                              bool exported = false) {
    const std::vector<int8_t> values = int8Values(shape, seed, minus128, exported);
    const std::vector<double> q(values.begin(), values.end());
    std::vector<double> scales, zeros;
    for (int64_t r = 0; r < shape[0]; ++r) {
      scales.push_back(perRow ? 0.004 * static_cast<double>(1 + r % 5) : 0.006);
      zeros.push_back(perRow ? static_cast<int>(r % 5) - 2 : 0);
    }
    return type(shape) + name +
           " = constexpr_affine_dequantize()[axis = int32(0), quantized_data = " + literal(DType::Int8, shape, q) +
           ", scale = " + literal(DType::Fp32, {shape[0]}, scales) +
           ", zero_point = " + literal(DType::Int8, {shape[0]}, zeros) + "];\n";
  };
  struct Quant {
    const char* dtype;
    const char* qScale;
    int qZero;
    const char* dScale;
    int dZero;
  };
  const Quant quants[] = {
      {"int8", "0.01", 0, "0.01", 0},
      {"int8", "0.004", 3, "0.004", 3},  // saturates at both ends
      {"uint8", "0.009", 128, "0.009", 128},
      {"uint8", "0.006", 7, "0.0065", 9},  // read back with its own scale and zero point
  };
  enum Product { LinearBias, LinearPlain, MatmulTransposed, LinearRelu, Shared, Returned };
  int folded = 0, cases = 0;
  for (size_t rank = 1; rank <= 4; ++rank)
    for (auto [K, N] : std::vector<std::pair<int64_t, int64_t>>{{5, 3}, {67, 65}})
      for (const Quant& qt : quants)
        for (int product = LinearBias; product <= Returned; ++product)
          for (bool minus128 : {false, true})
            for (bool exported : {false, true}) {
              const bool perRow = (rank + static_cast<size_t>(product)) % 2 == 0;
              Shape xs;
              for (size_t d = 0; d + 1 < rank; ++d) xs.push_back(d == 0 ? 2 : 3);
              xs.push_back(K);
              Shape ys = xs;
              ys.back() = N;
              const std::string q = std::string(qt.dtype) + "(";
              std::string body = int8Weight("w", {N, K}, 21, minus128, perRow, exported) +
                                 constant("b", randomTensor({N}, 22)) + type(xs, qt.dtype) +
                                 "q = quantize(input = x, scale = fp32(" + qt.qScale + "), zero_point = " + q +
                                 std::to_string(qt.qZero) + "), output_dtype = string(\"" + qt.dtype + "\"));\n" +
                                 type(xs) + "d = dequantize(input = q, scale = fp32(" + qt.dScale +
                                 "), zero_point = " + q + std::to_string(qt.dZero) + "));\n";
              std::string outputs = "y";
              switch (product) {
                case LinearBias: body += type(ys) + "y = linear(x = d, weight = w, bias = b);"; break;
                case LinearPlain: body += type(ys) + "y = linear(x = d, weight = w);"; break;
                case MatmulTransposed:
                  body += type(ys) + "y = matmul(x = d, y = w, transpose_x = bool(false), transpose_y = bool(true));";
                  break;
                case LinearRelu:
                  body += type(ys) + "p = linear(x = d, weight = w, bias = b);\n" + type(ys) + "y = relu(x = p);";
                  break;
                case Shared:
                  body += type(ys) + "y = linear(x = d, weight = w, bias = b);\n" + type(ys) +
                          "z = linear(x = d, weight = w);";
                  outputs = "y, z";
                  break;
                case Returned:
                  body += type(ys) + "y = linear(x = d, weight = w, bias = b);";
                  outputs = "y, d";
                  break;
              }
              SCOPED_TRACE(testing::Message()
                           << "x " << shapeText(xs) << " by " << N << ", " << qt.dtype << " " << qt.qZero << "/"
                           << qt.dZero << ", product " << product << (minus128 ? ", with -128" : "")
                           << (perRow ? ", per row" : "") << (exported ? ", as exported" : ""));
              Tensor x = randomTensor(xs, 23);
              const Agreement a = expectRewritesAgree(oneFunction(type(xs) + "x", body, outputs), {{"x", x}}, 1e-4);
              ASSERT_TRUE(a.ran);
              // The pair goes unless its value is returned; the activation joins the product. Two
              // products laid out in quads quantise x once, in a step of its own.
              const std::vector<int8_t> values = int8Values({N, K}, 21, minus128, exported);
              const bool once = int8LayoutForProduct(values.data(), N, K) != Int8Layout::Pairs;
              const size_t want = product == Shared ? (once ? 3u : 2u) : product == Returned ? 3u : 1u;
              EXPECT_EQ(a.plannedSteps, want);
              folded += a.plannedSteps < a.writtenSteps;
              ++cases;
            }
  EXPECT_GT(folded, cases / 2);

  // Forms the integer product cannot take keep their ops.
  const Tensor x = randomTensor({2, 67}, 24);
  const std::string pair = type({2, 67}, "int8") +
                           "q = quantize(input = x, scale = fp32(0.01), output_dtype = string(\"int8\"));\n" +
                           type({2, 67}) + "d = dequantize(input = q, scale = fp32(0.01));\n";
  struct Kept {
    const char* what;
    std::string body;
  };
  const Kept kept[] = {
      {"float weights",
       constant("w", randomTensor({65, 67}, 25)) + pair + type({2, 65}) + "y = linear(x = d, weight = w);"},
      {"a weight quantised per input channel",
       [&] {
         std::vector<double> q(65 * 67, 3.0), scales(67, 0.01), zeros(67, 0.0);
         return type({65, 67}) + "w = constexpr_affine_dequantize()[axis = int32(1), quantized_data = " +
                literal(DType::Int8, {65, 67}, q) + ", scale = " + literal(DType::Fp32, {67}, scales) +
                ", zero_point = " + literal(DType::Int8, {67}, zeros) + "];\n" + pair + type({2, 65}) +
                "y = linear(x = d, weight = w);";
       }()},
      {"a scale per channel of x",
       int8Weight("w", {65, 67}, 26, false, true) + type({2, 67}, "int8") +
           "q = quantize(input = x, scale = " + literal(DType::Fp32, {67}, std::vector<double>(67, 0.01)) +
           ", axis = int32(1), output_dtype = string(\"int8\"));\n" + type({2, 67}) +
           "d = dequantize(input = q, scale = " + literal(DType::Fp32, {67}, std::vector<double>(67, 0.01)) +
           ", axis = int32(1));\n" + type({2, 65}) + "y = linear(x = d, weight = w);"},
      {"matmul by an untransposed weight",
       int8Weight("w", {67, 65}, 27, false, true) + pair + type({2, 65}) +
           "y = matmul(x = d, y = w, transpose_x = bool(false), transpose_y = bool(false));"},
  };
  for (const Kept& k : kept) {
    SCOPED_TRACE(k.what);
    const Agreement a = expectRewritesAgree(oneFunction(type({2, 67}) + "x", k.body, "y"), {{"x", x}}, 1e-4);
    ASSERT_TRUE(a.ran);
    EXPECT_EQ(a.plannedSteps, a.writtenSteps);
  }
}

// Products that quantise one x alike (attention's queries, keys and values) quantise it once
// (a quantize_rows step before them): each gives the bits it gives as the only product of x, on
// 1, 2, 3 and 8 threads, and agrees with the ops as written. One row, odd depths, rows past a
// piece. In the same graph, products reading x through a pair with another scale or zero point,
// or laid out as int16 pairs, keep their own quantisation; a float reader of x keeps its floats.
void sharedQuantisationSweep();
TEST(PlannerRewritesTest, ProductsQuantisingOneInputAlike_QuantiseItOnce) {
  sharedQuantisationSweep();
  forceInt8Kernels(Int8Kernels::Avx2);
  sharedQuantisationSweep();
  forceInt8Kernels(Int8Kernels::Best);
}

void sharedQuantisationSweep() {
  // As an export leaves weights (few pairs of large values of one sign): a quad layout. With
  // -128s spread over the whole range: int16 pairs.
  const auto int8Weight = [](const std::string& name, const Shape& shape, uint32_t seed, bool pairs) {
    std::mt19937 rng(seed);
    std::vector<double> q, scales, zeros;
    for (int64_t i = 0; i < shapeNumel(shape); ++i) {
      const int64_t r = i / shape[1], j = i % shape[1];
      const int v = static_cast<int>(rng() % 255) - 127;
      const bool large = (r + j / 2) % 29 == 3 && j + 1 - j % 2 < shape[1];
      q.push_back(pairs ? (i % 11 == 0 ? -128 : v) : large ? ((r + j / 2) % 2 ? -1 : 1) * (j % 2 ? 97 : 127) : v / 4);
    }
    for (int64_t r = 0; r < shape[0]; ++r) {
      scales.push_back(0.004 * static_cast<double>(1 + r % 5));
      zeros.push_back(static_cast<int>(r % 5) - 2);
    }
    return type(shape) + name +
           " = constexpr_affine_dequantize()[axis = int32(0), quantized_data = " + literal(DType::Int8, shape, q) +
           ", scale = " + literal(DType::Fp32, {shape[0]}, scales) +
           ", zero_point = " + literal(DType::Int8, {shape[0]}, zeros) + "];\n";
  };
  const auto pair = [](const Shape& xs, const std::string& q, const char* scale, int zero) {
    return type(xs, "uint8") + q + " = quantize(input = x, scale = fp32(" + scale + "), zero_point = uint8(" +
           std::to_string(zero) + "), output_dtype = string(\"uint8\"));\n" + type(xs) + "d" + q +
           " = dequantize(input = " + q + ", scale = fp32(" + scale + "), zero_point = uint8(" + std::to_string(zero) +
           "));\n";
  };
  const auto runPlanned = [](const std::string& text, const Tensor& x, int threads) {
    std::map<std::string, Tensor> out;
    auto plan = build(text, false, true, threads);
    if (!plan) {
      ADD_FAILURE() << plan.error().message << "\n" << text;
      return out;
    }
    auto r = (*plan)->run({{"x", x}}, nullptr);
    if (!r) ADD_FAILURE() << r.error().message;
    else out = std::move(*r);
    return out;
  };
  const auto sameBits = [](const Tensor& a, const Tensor& b) {
    return a.shape() == b.shape() && std::memcmp(a.f32(), b.f32(), static_cast<size_t>(a.numel()) * sizeof(float)) == 0;
  };
  for (const Shape& lead : std::vector<Shape>{{1}, {2, 3}, {1, 37}, {150}})
    for (int64_t K : {5, 67, 260}) {
      Shape xs = lead;
      xs.push_back(K);
      const auto out = [&](int64_t n) {
        Shape s = xs;
        s.back() = n;
        return type(s);
      };
      SCOPED_TRACE(testing::Message() << "x " << shapeText(xs));
      const std::string weights = int8Weight("wq", {65, K}, 41, false) + int8Weight("wk", {33, K}, 42, false) +
                                  int8Weight("wv", {70, K}, 43, false) + int8Weight("wp", {17, K}, 44, true) +
                                  constant("b", randomTensor({65}, 45));
      const std::string body =
          weights + pair(xs, "q", "0.009", 128) + pair(xs, "s", "0.011", 128) + pair(xs, "z", "0.009", 120) + out(65) +
          "yq = linear(x = dq, weight = wq, bias = b);\n" + out(33) + "yk = linear(x = dq, weight = wk);\n" + out(70) +
          "yv = matmul(x = dq, y = wv, transpose_x = bool(false), transpose_y = bool(true));\n" + out(17) +
          "yp = linear(x = dq, weight = wp);\n" + out(33) + "ys = linear(x = ds, weight = wk);\n" + out(33) +
          "yz = linear(x = dz, weight = wk);\n" + type(xs) + "f = relu(x = x);";
      const std::string outputs = "yq, yk, yv, yp, ys, yz, f";
      Tensor x = randomTensor(xs, 46, 3.0f);
      const Agreement a = expectRewritesAgree(oneFunction(type(xs) + "x", body, outputs), {{"x", x}}, 1e-4);
      ASSERT_TRUE(a.ran);
      // Six products, the relu, and one quantisation for yq, yk and yv.
      EXPECT_EQ(a.plannedSteps, 8u);
      // Each alone: the same bits.
      struct Alone {
        const char* name;
        std::string body;
      };
      const Alone alone[] = {
          {"yq", weights + pair(xs, "q", "0.009", 128) + out(65) + "yq = linear(x = dq, weight = wq, bias = b);"},
          {"yk", weights + pair(xs, "q", "0.009", 128) + out(33) + "yk = linear(x = dq, weight = wk);"},
          {"yv", weights + pair(xs, "q", "0.009", 128) + out(70) +
                     "yv = matmul(x = dq, y = wv, transpose_x = bool(false), transpose_y = bool(true));"},
      };
      for (int threads : {1, 2, 3, 8}) {
        const auto all = runPlanned(oneFunction(type(xs) + "x", body, outputs), x, threads);
        ASSERT_EQ(all.size(), 7u);
        for (const Alone& one : alone) {
          SCOPED_TRACE(testing::Message() << one.name << ", " << threads << " threads");
          auto single = build(oneFunction(type(xs) + "x", one.body, one.name), false, true, threads);
          ASSERT_TRUE(single);
          EXPECT_EQ((*single)->stepCount(), 1u);
          const auto got = runPlanned(oneFunction(type(xs) + "x", one.body, one.name), x, threads);
          ASSERT_EQ(got.count(one.name), 1u);
          EXPECT_TRUE(sameBits(all.at(one.name), got.at(one.name)));
        }
      }
    }

  // Two pairs of x: one quantisation when they quantise alike, none when the scale or a zero
  // point differs (the products then read different bytes).
  struct Twin {
    const char* scale;
    int zero;
    bool once;
  };
  const Shape xs{3, 67};
  const Tensor x = randomTensor(xs, 47, 3.0f);
  for (const Twin t : {Twin{"0.009", 128, true}, Twin{"0.0091", 128, false}, Twin{"0.009", 127, false}}) {
    SCOPED_TRACE(testing::Message() << t.scale << ", zero " << t.zero);
    const std::string body = int8Weight("wa", {65, 67}, 48, false) + int8Weight("wb", {40, 67}, 49, false) +
                             pair(xs, "q", "0.009", 128) + pair(xs, "r", t.scale, t.zero) + type({3, 65}) +
                             "ya = linear(x = dq, weight = wa);\n" + type({3, 40}) +
                             "yb = linear(x = dr, weight = wb);";
    const Agreement a = expectRewritesAgree(oneFunction(type(xs) + "x", body, "ya, yb"), {{"x", x}}, 1e-4);
    ASSERT_TRUE(a.ran);
    EXPECT_EQ(a.plannedSteps, t.once ? 3u : 2u);
  }

  // x of more dims than the shared value records: each product quantises it, and the graph
  // still plans and runs.
  const Shape deep{1, 1, 1, 1, 1, 1, 1, 2, 67};
  const auto deepOut = [&](int64_t n) {
    Shape s = deep;
    s.back() = n;
    return type(s);
  };
  const std::string body = int8Weight("wa", {65, 67}, 50, false) + int8Weight("wb", {40, 67}, 51, false) +
                           pair(deep, "q", "0.009", 128) + deepOut(65) + "ya = linear(x = dq, weight = wa);\n" +
                           deepOut(40) + "yb = linear(x = dq, weight = wb);";
  const Agreement a =
      expectRewritesAgree(oneFunction(type(deep) + "x", body, "ya, yb"), {{"x", randomTensor(deep, 52, 3.0f)}}, 1e-4);
  ASSERT_TRUE(a.ran);
  EXPECT_EQ(a.plannedSteps, 2u);
}

// In a graph that quantises its products' inputs, a channels-last block's pointwise convolution
// by int8 weight rows runs as an integer product too, each time step's channels quantised on
// their own range: the result is that product of the planned run's own input to it, close to
// the float convolution, the same on any thread count and kernel set. Without a quantised
// product in the graph the convolution keeps its float inputs. One row, odd sizes, partial
// panels, rows past a piece; bias or none.
void pointwiseSweep();
TEST(PlannerRewritesTest, PointwiseConvolutionsOfAQuantisedGraph_RunAsRowwiseIntegerProducts) {
  pointwiseSweep();
  forceInt8Kernels(Int8Kernels::Avx2);
  pointwiseSweep();
  forceInt8Kernels(Int8Kernels::Best);
}

void pointwiseSweep() {
  struct Size {
    int64_t n, t, c, cout;
    bool bias;
  };
  for (const Size z :
       {Size{1, 1, 5, 3, true}, Size{2, 7, 67, 65, false}, Size{1, 150, 48, 130, true}, Size{1, 9, 33, 17, true}}) {
    SCOPED_TRACE(testing::Message() << "[" << z.n << ", " << z.t << ", " << z.c << "] by " << z.cout
                                    << (z.bias ? ", bias" : ""));
    std::mt19937 rng(31);
    std::vector<double> q, scales, zeros;
    for (int64_t i = 0; i < z.cout * z.c; ++i) q.push_back(static_cast<int>(rng() % 255) - 127);
    for (int64_t r = 0; r < z.cout; ++r) {
      scales.push_back(0.004 * static_cast<double>(1 + r % 5));
      zeros.push_back(static_cast<int>(r % 3) - 1);
    }
    const Tensor bias = randomTensor({z.cout}, 32);
    const Shape xs = {z.n, z.t, z.c}, ys = {z.n, z.t, z.cout};
    const std::string consts =
        weight("wl", {z.c, z.c}, Form::Int8, 33) + constant("bl", randomTensor({z.c}, 34)) + constant("bc", bias) +
        type({z.cout, z.c, 1}) + "wc = constexpr_affine_dequantize()[axis = int32(0), quantized_data = " +
        literal(DType::Int8, {z.cout, z.c, 1}, q) + ", scale = " + literal(DType::Fp32, {z.cout}, scales) +
        ", zero_point = " + literal(DType::Int8, {z.cout}, zeros) + "];\n";
    const std::string pair =
        type(xs, "uint8") +
        "q = quantize(input = x, scale = fp32(0.01), zero_point = uint8(128), output_dtype = string(\"uint8\"));\n" +
        type(xs) + "d = dequantize(input = q, scale = fp32(0.01), zero_point = uint8(128));\n";
    const std::string block = type({z.n, z.c, z.t}) + "ht = transpose(x = h, perm = tensor<int32, [3]>([0, 2, 1]));\n" +
                              type({z.n, z.cout, z.t}) + "pt = conv(x = ht, weight = wc" +
                              (z.bias ? ", bias = bc" : "") + ", pad_type = string(\"valid\"));\n" + type(ys) +
                              "y = transpose(x = pt, perm = tensor<int32, [3]>([0, 2, 1]));";
    const std::map<std::string, Tensor> inputs = {{"x", randomTensor(xs, 35)}};
    const std::string quantised = oneFunction(
        type(xs) + "x", consts + pair + type(xs) + "h = linear(x = d, weight = wl, bias = bl);\n" + block, "y, h");
    auto written = build(quantised, true, false, 1);
    ASSERT_TRUE(written) << written.error().message;
    auto floats = (*written)->run(inputs, nullptr);
    ASSERT_TRUE(floats) << floats.error().message;
    std::vector<float> first;
    for (const Way& way : kPlanned) {
      SCOPED_TRACE(way.name);
      auto plan = build(quantised, way.reference, way.rewrites, way.threads);
      ASSERT_TRUE(plan) << plan.error().message;
      EXPECT_EQ((*plan)->stepCount(), 2u) << "the pair and both transposes go";
      auto out = (*plan)->run(inputs, nullptr);
      ASSERT_TRUE(out) << out.error().message;
      const Tensor& h = out->at("h");
      const Tensor& y = out->at("y");
      ASSERT_EQ(y.shape(), ys);
      for (int64_t m = 0; m < z.n * z.t; ++m) {
        const ActivationQuantisation rq = rowQuantisation(h.f32() + m * z.c, z.c);
        for (int64_t o = 0; o < z.cout; ++o) {
          double sum = 0, size = 0;
          for (int64_t k = 0; k < z.c; ++k) {
            const double v = h.f32()[m * z.c + k];
            const double qv = std::clamp(std::nearbyint(v / rq.scale) + rq.zero, 0.0, 255.0) - rq.zero;
            const double w = q[static_cast<size_t>(o * z.c + k)] - zeros[static_cast<size_t>(o)];
            sum += qv * w;
            size += std::fabs(w);
          }
          const double b = z.bias ? bias.f32()[o] : 0.0, ws = static_cast<float>(scales[static_cast<size_t>(o)]);
          const double want = sum * rq.scale * ws + b;
          const double got = y.f32()[m * z.cout + o];
          ASSERT_NEAR(got, want, 1e-5 * std::max(1.0, std::fabs(want))) << m << ", " << o;
          // Within half a step of each input of the float convolution.
          const double asWritten = floats->at("y").f32()[m * z.cout + o];
          ASSERT_NEAR(got, asWritten, 0.5 * rq.scale * ws * size + 1e-4 * std::max(1.0, std::fabs(asWritten)))
              << m << ", " << o;
        }
      }
      // The same bits on any thread count with the optimised kernels.
      if (!way.reference) {
        if (first.empty()) first.assign(y.f32(), y.f32() + y.numel());
        else
          EXPECT_EQ(std::memcmp(first.data(), y.f32(), first.size() * sizeof(float)), 0) << "threads change the result";
      }
    }
    // No quantised product in the graph: the convolution's input stays in floats.
    const std::string floatGraph =
        oneFunction(type(xs) + "x", consts + type(xs) + "h = linear(x = x, weight = wl, bias = bl);\n" + block, "y, h");
    const Agreement a = expectRewritesAgree(floatGraph, inputs, 1e-4);
    ASSERT_TRUE(a.ran);
  }
}

// A weight-only int8 product (int8 weight rows, float x, nothing in the graph quantising x) runs
// as an integer product with each row of x quantised on its own range: linear with and without
// bias, matmul by a transposed constant, a pointwise convolution between transposes. The result
// is that integer product of x to fp32 rounding, within half a step of each input of the float
// product as written, and the same bits on any thread count. Odd depths, widths off the 16-wide
// panels, one row or more than a streaming chunk's (which stays in floats), rows of very different
// ranges, a row of zeros, negative values only.
void weightOnlySweep();
TEST(PlannerRewritesTest, WeightOnlyInt8Products_RunAsRowwiseIntegerProducts) {
  weightOnlySweep();
  forceInt8Kernels(Int8Kernels::Avx2);
  weightOnlySweep();
  forceInt8Kernels(Int8Kernels::Best);
}

enum class Product { LinearBias, Linear, MatmulTransposed, Pointwise };
enum class XValues { Spread, RowRanges, ZeroRow, Negative };

struct Int8Rows {
  std::vector<double> q, scales, zeros;
};

Int8Rows int8Rows(int64_t n, int64_t k, uint32_t seed) {
  std::mt19937 rng(seed);
  Int8Rows w;
  for (int64_t i = 0; i < n * k; ++i) w.q.push_back(static_cast<int>(rng() % 256) - 128);
  for (int64_t r = 0; r < n; ++r) {
    w.scales.push_back(0.004 * static_cast<double>(1 + r % 5));
    w.zeros.push_back(static_cast<int>(r % 3) - 1);
  }
  return w;
}

std::string int8Constant(const std::string& name, const Shape& shape, const Int8Rows& w,
                         const char* zeroType = "int8") {
  const int64_t n = shape[0];
  const std::string zero =
      std::string(zeroType) == "fp32" ? literal(DType::Fp32, {n}, w.zeros) : literal(DType::Int8, {n}, w.zeros);
  return type(shape) + name +
         " = constexpr_affine_dequantize()[axis = int32(0), quantized_data = " + literal(DType::Int8, shape, w.q) +
         ", scale = " + literal(DType::Fp32, {n}, w.scales) + ", zero_point = " + zero + "];\n";
}

// The graph of one product of x [..., K] by int8 rows [N, K], result y [..., N].
std::string weightOnlyGraph(Product product, const Shape& xs, int64_t n, const Int8Rows& w, const Tensor& bias,
                            const char* zeroType = "int8") {
  const int64_t k = xs.back();
  Shape ys = xs;
  ys.back() = n;
  std::string body = constant("b", bias);
  switch (product) {
    case Product::LinearBias:
      body += int8Constant("w", {n, k}, w, zeroType) + type(ys) + "y = linear(x = x, weight = w, bias = b);";
      break;
    case Product::Linear:
      body += int8Constant("w", {n, k}, w, zeroType) + type(ys) + "y = linear(x = x, weight = w);";
      break;
    case Product::MatmulTransposed:
      body += int8Constant("w", {n, k}, w, zeroType) + type(ys) +
              "y = matmul(x = x, y = w, transpose_x = bool(false), transpose_y = bool(true));";
      break;
    case Product::Pointwise:
      body += int8Constant("w", {n, k, 1}, w, zeroType) + type({xs[0], k, xs[1]}) +
              "xt = transpose(x = x, perm = tensor<int32, [3]>([0, 2, 1]));\n" + type({xs[0], n, xs[1]}) +
              "yt = conv(x = xt, weight = w, bias = b, pad_type = string(\"valid\"));\n" + type(ys) +
              "y = transpose(x = yt, perm = tensor<int32, [3]>([0, 2, 1]));";
      break;
  }
  return oneFunction(type(xs) + "x", body, "y");
}

Tensor weightOnlyInput(const Shape& xs, XValues values, uint32_t seed) {
  Tensor x = randomTensor(xs, seed);
  const int64_t k = xs.back(), rows = x.numel() / k;
  static const float kRanges[] = {1e-3f, 1.0f, 30.0f, 0.05f};
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t j = 0; j < k; ++j) {
      float& v = x.f32()[r * k + j];
      if (values == XValues::RowRanges) v *= kRanges[r % 4];
      if (values == XValues::ZeroRow && r == std::min<int64_t>(1, rows - 1)) v = 0.0f;
      if (values == XValues::Negative) v = -std::fabs(v) - 0.01f;
    }
  return x;
}

void weightOnlySweep() {
  struct Case {
    Product product;
    Shape xs;
    int64_t n;
    XValues values;
  };
  const Case cases[] = {
      {Product::LinearBias, {1, 67}, 65, XValues::Spread},         // one row
      {Product::LinearBias, {37, 5}, 3, XValues::Negative},        // smaller than a panel
      {Product::LinearBias, {2, 19, 67}, 17, XValues::RowRanges},  // rank 3
      {Product::Linear, {45, 130}, 65, XValues::ZeroRow},
      {Product::Linear, {40, 33}, 130, XValues::RowRanges},
      {Product::Linear, {1, 5}, 1, XValues::Negative},
      {Product::MatmulTransposed, {33, 67}, 65, XValues::Spread},
      {Product::MatmulTransposed, {35, 33}, 17, XValues::ZeroRow},
      {Product::MatmulTransposed, {2, 17, 67}, 31, XValues::Negative},
      {Product::Pointwise, {1, 150, 48}, 130, XValues::RowRanges},
      {Product::Pointwise, {2, 21, 67}, 65, XValues::ZeroRow},
      {Product::Pointwise, {1, 1, 5}, 3, XValues::Negative},
  };
  for (const Case& c : cases) {
    const int64_t k = c.xs.back(), n = c.n;
    SCOPED_TRACE(testing::Message() << "product " << static_cast<int>(c.product) << ", x " << shapeText(c.xs) << " by "
                                    << n << ", values " << static_cast<int>(c.values));
    const Int8Rows w = int8Rows(n, k, 41 + static_cast<uint32_t>(k + n));
    const Tensor bias = randomTensor({n}, 42);
    const bool withBias = c.product == Product::LinearBias || c.product == Product::Pointwise;
    const std::string text = weightOnlyGraph(c.product, c.xs, n, w, bias);
    const Tensor x = weightOnlyInput(c.xs, c.values, 43);
    const std::map<std::string, Tensor> inputs = {{"x", x}};
    auto written = build(text, true, false, 1);
    ASSERT_TRUE(written) << written.error().message;
    auto floats = (*written)->run(inputs, nullptr);
    ASSERT_TRUE(floats) << floats.error().message;
    const Tensor& asWritten = floats->at("y");
    const int64_t rows = x.numel() / k;
    struct Run {
      bool reference;
      int threads;
    };
    std::vector<float> first;
    for (const Run run : {Run{false, 1}, Run{false, 3}, Run{false, 8}, Run{true, 2}}) {
      SCOPED_TRACE(testing::Message() << (run.reference ? "reference kernels, " : "optimised kernels, ") << run.threads
                                      << " threads");
      auto plan = test::planProgram(text, run.reference, run.threads, "main", true, true);
      ASSERT_TRUE(plan) << plan.error().message;
      EXPECT_EQ((*plan)->stepCount(), 1u);
      auto out = (*plan)->run(inputs, nullptr);
      ASSERT_TRUE(out) << out.error().message;
      const Tensor& y = out->at("y");
      ASSERT_EQ(y.shape(), asWritten.shape());
      int quantised = 0;  // results the quantisation of x moved off the float product
      for (int64_t m = 0; m < rows; ++m) {
        const ActivationQuantisation rq = rowQuantisation(x.f32() + m * k, k);
        for (int64_t o = 0; o < n; ++o) {
          double sum = 0, size = 0;
          for (int64_t j = 0; j < k; ++j) {
            const double v = x.f32()[m * k + j];
            const double qv = std::clamp(std::nearbyint(v / rq.scale) + rq.zero, 0.0, 255.0) - rq.zero;
            const double wv = w.q[static_cast<size_t>(o * k + j)] - w.zeros[static_cast<size_t>(o)];
            sum += qv * wv;
            size += std::fabs(wv);
          }
          const double ws = static_cast<float>(w.scales[static_cast<size_t>(o)]);
          const double want = sum * rq.scale * ws + (withBias ? bias.f32()[o] : 0.0);
          const double got = y.f32()[m * n + o], flt = asWritten.f32()[m * n + o];
          ASSERT_NEAR(got, want, 1e-5 * std::max(1.0, std::fabs(want))) << m << ", " << o;
          ASSERT_NEAR(got, flt, 0.5 * rq.scale * ws * size + 1e-4 * std::max(1.0, std::fabs(flt))) << m << ", " << o;
          quantised += std::fabs(got - flt) > 1e-6 * std::max(1.0, std::fabs(flt));
        }
      }
      // Not the float product: some result shows x's rounding (x of 5 negative values rounds
      // them all, one row of 5 of them might not).
      if (rows * n > 4) {
        EXPECT_GT(quantised, 0) << "the product stayed in floats";
      }
      if (!run.reference) {
        if (first.empty()) first.assign(y.f32(), y.f32() + y.numel());
        else
          EXPECT_EQ(std::memcmp(first.data(), y.f32(), first.size() * sizeof(float)), 0) << "threads change the result";
      }
      // Turned off, the product is the float one: the op as written on these kernels, bit for
      // bit (a convolution as written is another kernel's sum, so to float rounding there).
      auto off = test::planProgram(text, run.reference, run.threads, "main", true, false);
      auto opAsWritten = test::planProgram(text, run.reference, run.threads, "main", false, false);
      ASSERT_TRUE(off && opAsWritten);
      auto yOff = (*off)->run(inputs, nullptr);
      auto yOp = (*opAsWritten)->run(inputs, nullptr);
      ASSERT_TRUE(yOff && yOp);
      const Tensor& a = yOff->at("y");
      const Tensor& b = yOp->at("y");
      ASSERT_EQ(a.shape(), b.shape());
      if (c.product == Product::Pointwise) {
        EXPECT_TRUE(near(a, asWritten, 1e-4, "y turned off"));
      } else
        EXPECT_EQ(std::memcmp(a.f32(), b.f32(), static_cast<size_t>(a.numel()) * sizeof(float)), 0)
            << "turned off, not the float product";
    }
  }
}

// Weight-only int8 products an integer product cannot take stay in floats and agree with the
// ops as written to float rounding: a depth whose integer sums could overflow, zero points that
// are not integers in int8's range, a matmul by an untransposed weight; and a streaming chunk's
// few rows, which the int8-weight kernels multiply faster. With
// integerWeightProducts off, every one of them stays in floats: the same bits as the float
// product the planner gives rows that do not fit.
TEST(PlannerRewritesTest, WeightOnlyInt8Products_ThatDoNotFitOrAreTurnedOff_KeepTheFloatProduct) {
  struct Kept {
    const char* what;
    std::string text;
    Shape xs;
  };
  const int64_t deep = kInt8ProductMaxDepth + 1;
  Int8Rows halfZeros = int8Rows(17, 67, 51);
  for (size_t r = 0; r < halfZeros.zeros.size(); ++r) halfZeros.zeros[r] = r % 2 ? 0.5 : -1.0;
  Int8Rows wideZeros = int8Rows(17, 67, 52);
  wideZeros.zeros[3] = 200.0;
  const Int8Rows untransposed = int8Rows(67, 17, 53);
  const Kept kept[] = {
      {"too deep",
       weightOnlyGraph(Product::Linear, {3, deep}, 2, int8Rows(2, deep, 54), randomTensor({2}, 55)),
       {3, deep}},
      {"zero points between integers",
       weightOnlyGraph(Product::LinearBias, {9, 67}, 17, halfZeros, randomTensor({17}, 56), "fp32"),
       {9, 67}},
      {"a zero point out of int8's range",
       weightOnlyGraph(Product::Linear, {9, 67}, 17, wideZeros, randomTensor({17}, 57), "fp32"),
       {9, 67}},
      {"a chunk of 16 rows",
       weightOnlyGraph(Product::LinearBias, {1, 16, 67}, 17, int8Rows(17, 67, 59), randomTensor({17}, 60)),
       {1, 16, 67}},
      {"a chunk of 32 rows by a pointwise convolution",
       weightOnlyGraph(Product::Pointwise, {1, 32, 67}, 17, int8Rows(17, 67, 61), randomTensor({17}, 62)),
       {1, 32, 67}},
      {"matmul by an untransposed weight",
       oneFunction(type({9, 67}) + "x",
                   int8Constant("w", {67, 17}, untransposed) + type({9, 17}) +
                       "y = matmul(x = x, y = w, transpose_x = bool(false), transpose_y = bool(false));",
                   "y"),
       {9, 67}},
  };
  for (const Kept& k : kept) {
    SCOPED_TRACE(k.what);
    const std::map<std::string, Tensor> inputs = {{"x", weightOnlyInput(k.xs, XValues::RowRanges, 58)}};
    auto written = build(k.text, true, false, 1);
    ASSERT_TRUE(written) << written.error().message;
    auto want = (*written)->run(inputs, nullptr);
    ASSERT_TRUE(want) << want.error().message;
    for (int threads : {1, 3, 8}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      auto on = test::planProgram(k.text, false, threads, "main", true, true);
      auto off = test::planProgram(k.text, false, threads, "main", true, false);
      ASSERT_TRUE(on && off);
      auto a = (*on)->run(inputs, nullptr);
      auto b = (*off)->run(inputs, nullptr);
      ASSERT_TRUE(a && b);
      const Tensor& y = a->at("y");
      EXPECT_TRUE(near(y, want->at("y"), 1e-4, "y"));
      ASSERT_EQ(y.numel(), b->at("y").numel());
      EXPECT_EQ(std::memcmp(y.f32(), b->at("y").f32(), static_cast<size_t>(y.numel()) * sizeof(float)), 0)
          << "not the float product";
    }
  }
}

// Programs whose declared shapes or constant arguments no prediction could satisfy are refused
// when they are planned, naming the op and why; sizes the program leaves open are left to the run.
TEST(PlanCheckTest, UnrunnableOps_AreRefusedAtLoadWithTheOpAndTheReason) {
  const std::string w45 = constant("w", randomTensor({4, 5}, 3));
  struct Case {
    const char* what;
    std::string params, body;
    RuntimeErrorCode code;  // Ok{} stands for "plans"
    std::string reason;     // part of the message
    bool plans = false;
  };
  const Case cases[] = {
      {"product of unequal inner sizes", type({2, 3}) + "x, " + type({4, 5}) + "y",
       type({2, 5}) + "z = matmul(x = x, y = y)[name = string(\"scores\")];", RuntimeErrorCode::InvalidProgram,
       "inner sizes differ"},
      {"product whose batch dims do not broadcast", type({2, 3, 4}) + "x, " + type({3, 4, 5}) + "y",
       type({2, 3, 5}) + "z = matmul(x = x, y = y)[name = string(\"scores\")];", RuntimeErrorCode::InvalidProgram,
       "do not broadcast"},
      {"product declared with the wrong result", type({2, 3}) + "x, " + type({3, 5}) + "y",
       type({2, 6}) + "z = matmul(x = x, y = y)[name = string(\"scores\")];", RuntimeErrorCode::InvalidProgram,
       "declared result"},
      {"open sizes are left to the run", "tensor<fp32, [2, ?]> x, " + type({4, 5}) + "y",
       type({2, 5}) + "z = matmul(x = x, y = y)[name = string(\"scores\")];", RuntimeErrorCode::InvalidProgram, "",
       true},
      {"linear weight of another width", type({2, 3}) + "x",
       w45 + type({2, 4}) + "z = linear(x = x, weight = w)[name = string(\"scores\")];",
       RuntimeErrorCode::InvalidProgram, "weight [4, 5] for inputs [2, 3]"},
      {"sum of shapes that do not broadcast", type({2, 3}) + "x, " + type({4, 3}) + "y",
       type({4, 3}) + "z = add(x = x, y = y)[name = string(\"scores\")];", RuntimeErrorCode::InvalidProgram,
       "do not broadcast"},
      {"three-dimensional convolution", type({1, 2, 3, 3, 3}) + "x",
       constant("w", randomTensor({2, 2, 1, 1, 1}, 4)) + type({1, 2, 3, 3, 3}) +
           "z = conv(x = x, weight = w)[name = string(\"scores\")];",
       RuntimeErrorCode::UnsupportedOp, "only 1-D and 2-D"},
      {"convolution channels that do not fit the groups", type({1, 4, 9}) + "x",
       constant("w", randomTensor({6, 3, 1}, 5)) + type({1, 6, 9}) +
           "z = conv(x = x, weight = w, groups = int32(2))[name = string(\"scores\")];",
       RuntimeErrorCode::InvalidProgram, "do not fit the groups"},
      {"unknown pad type", type({1, 2, 9}) + "x",
       constant("w", randomTensor({2, 2, 3}, 6)) + type({1, 2, 9}) +
           "z = conv(x = x, weight = w, pad_type = string(\"mirror\"))[name = string(\"scores\")];",
       RuntimeErrorCode::InvalidProgram, "unknown pad_type 'mirror'"},
      {"transpose of the wrong length", type({2, 3}) + "x",
       type({3, 2}) + "z = transpose(x = x, perm = tensor<int32, [3]>([1, 0, 2]))[name = string(\"scores\")];",
       RuntimeErrorCode::InvalidProgram, "perm length"},
      {"softmax over an axis it does not have", type({2, 3}) + "x",
       type({2, 3}) + "z = softmax(x = x, axis = int32(2))[name = string(\"scores\")];",
       RuntimeErrorCode::InvalidProgram, "axis 2 is outside rank 2"},
      {"concat of values that differ outside the axis", type({2, 3}) + "x, " + type({2, 4}) + "y",
       type({4, 3}) + "z = concat(values = (x, y), axis = int32(0))[name = string(\"scores\")];",
       RuntimeErrorCode::InvalidProgram, "differ outside the axis"},
      {"layer norm with parameters of another size", type({2, 3}) + "x",
       constant("g", randomTensor({4}, 7)) + type({2, 3}) +
           "z = layer_norm(x = x, axes = tensor<int32, [1]>([-1]), gamma = g)[name = string(\"scores\")];",
       RuntimeErrorCode::InvalidProgram, "gamma size"},
      {"LSTM with an unknown activation", type({1, 1, 3}) + "x, " + type({1, 2}) + "h, " + type({1, 2}) + "c",
       constant("wi", randomTensor({8, 3}, 8)) + constant("wh", randomTensor({8, 2}, 9)) + type({1, 1, 2}) + "y, " +
           type({1, 2}) + "hn, " + type({1, 2}) +
           "z = lstm(x = x, initial_h = h, initial_c = c, weight_ih = wi, weight_hh = wh, activation = string(\"swish\"))[name = string(\"scores\")];",
       RuntimeErrorCode::InvalidProgram, "unknown activation 'swish'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool rewrites : {true, false}) {
      auto plan = build(oneFunction(c.params, c.body, "z"), false, rewrites, 2);
      if (c.plans) {
        EXPECT_TRUE(plan) << plan.error().message;
        continue;
      }
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error().code, c.code);
      EXPECT_NE(plan.error().message.find("'scores'"), std::string::npos) << plan.error().message;
      EXPECT_NE(plan.error().message.find("line "), std::string::npos) << plan.error().message;
      EXPECT_NE(plan.error().message.find(c.reason), std::string::npos) << plan.error().message;
    }
  }
}

}  // namespace
}  // namespace sonvexa::runtime
