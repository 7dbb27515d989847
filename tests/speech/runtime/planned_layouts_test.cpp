// Layouts and fusions the planner chooses on its own: convolution blocks run channels-last,
// attention products reading heads in place, gated linear units and folded batch norms, and
// convolution weights kept as stored. Each is checked against values computed here by plain
// loops, with both kernel sets, and by the number of steps the plan keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "bundle_writer.h"
#include "runtime_test_support.h"
#include "speech/foundation/ml/runtime/kernels.h"

namespace sonvexa::runtime {
namespace {

using test::literal;
using test::oneFunction;
using test::randomTensor;

double sig(double v) { return 1.0 / (1.0 + std::exp(-v)); }

std::vector<double> doubles(const Tensor& t) {
  std::vector<double> v;
  for (int64_t i = 0; i < t.numel(); ++i) v.push_back(t.f32()[i]);
  return v;
}

// Values exact in fp16, so that weights of this kind are kept packed.
Tensor halfTensor(const Shape& shape, uint32_t seed, float scale = 0.5f) {
  Tensor t = randomTensor(shape, seed, scale);
  for (int64_t i = 0; i < t.numel(); ++i) t.f32()[i] = roundToHalf(t.f32()[i]);
  return t;
}

std::string constant(const std::string& name, const Tensor& t) {
  return "tensor<fp32, " + shapeText(t.shape()) + "> " + name +
         " = const()[val = " + literal(DType::Fp32, t.shape(), doubles(t)) + "];\n";
}

std::string type(const Shape& s) { return "tensor<fp32, " + shapeText(s) + "> "; }

std::shared_ptr<const ExecutablePlan> plan(const std::string& text, bool reference, int threads) {
  auto p = test::planProgram(text, reference, threads);
  EXPECT_TRUE(p) << (p ? "" : p.error().message);
  return p ? *p : nullptr;
}

void expectNear(const Tensor& got, const std::vector<double>& want, double tolerance, const char* what) {
  ASSERT_EQ(got.numel(), static_cast<int64_t>(want.size())) << what;
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_NEAR(got.f32()[i], want[i], tolerance * std::max(1.0, std::fabs(want[i]))) << what << " at " << i;
}

TEST(PlannedLayoutsTest, DepthwiseRows_AgreeWithTheReference) {
  struct Case {
    int64_t batch, channels, in, k, stride, dil, pad;
    Activation act;
  };
  // Channel counts around the 16-lane strips, taps hanging over both ends, strides and gaps;
  // rows long enough for blocks of four positions with every tap inside, with a stride or a gap
  // between taps, and rows too short for any block.
  const Case cases[] = {
      {1, 1, 5, 3, 1, 1, 1, Activation::None},     {1, 7, 11, 5, 1, 1, 2, Activation::Silu},
      {2, 17, 9, 3, 2, 1, 1, Activation::None},    {1, 33, 20, 9, 1, 1, 4, Activation::Relu},
      {1, 48, 13, 3, 1, 2, 2, Activation::Silu},   {3, 40, 4, 9, 1, 1, 4, Activation::None},
      {1, 1024, 31, 9, 1, 1, 4, Activation::Silu}, {1, 16, 6, 1, 1, 1, 0, Activation::Sigmoid},
      {2, 64, 41, 5, 2, 1, 2, Activation::Silu},   {1, 32, 50, 3, 1, 3, 3, Activation::Tanh},
      {1, 16, 1, 3, 1, 1, 1, Activation::Exp},     {2, 80, 23, 4, 1, 1, 0, Activation::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.batch << "x" << c.in << "x" << c.channels << " k" << c.k << " s" << c.stride
                                    << " d" << c.dil);
    ConvGeometry g;
    g.batch = c.batch, g.cin = g.cout = g.groups = c.channels, g.inW = c.in, g.kW = c.k, g.strideW = c.stride;
    g.dilW = c.dil, g.padLeft = c.pad;
    g.outW = (c.in + 2 * c.pad - (c.k - 1) * c.dil - 1) / c.stride + 1;
    const Tensor x = randomTensor({c.batch, c.in, c.channels}, 1), w = randomTensor({c.channels, 1, c.k}, 2),
                 b = randomTensor({c.channels}, 3);
    for (bool bias : {true, false}) {
      Tensor want = Tensor::allocate(DType::Fp32, {c.batch, g.outW, c.channels}), got = want.clone(),
             narrow = want.clone();
      referenceKernels().depthwiseRows(g, x.f32(), w.f32(), bias ? b.f32() : nullptr, c.act, want.f32(), 1);
      optimisedKernels().depthwiseRows(g, x.f32(), w.f32(), bias ? b.f32() : nullptr, c.act, got.f32(), 4);
      EXPECT_LT(test::maxRelDiff(want, got), 1e-5) << "bias " << bias;
      // 8 lanes where the processor has 16: the same bits, so a model's output does not depend on it.
      const bool wide = wideElementFunctions(false);
      optimisedKernels().depthwiseRows(g, x.f32(), w.f32(), bias ? b.f32() : nullptr, c.act, narrow.f32(), 3);
      wideElementFunctions(wide);
      EXPECT_EQ(std::memcmp(narrow.f32(), got.f32(), static_cast<size_t>(got.numel()) * sizeof(float)), 0)
          << "the vector widths differ, bias " << bias;
    }
  }
}

TEST(PlannedLayoutsTest, Glu_AgreesWithTheReference) {
  // Blocks shorter than a vector, tails, pieces spanning blocks, and large inputs split among threads.
  for (auto [outer, inner] :
       std::vector<std::pair<int64_t, int64_t>>{{1, 1}, {3, 7}, {5, 33}, {1, 1000}, {125, 1024}, {7, 20000}}) {
    SCOPED_TRACE(testing::Message() << outer << "x" << inner);
    const Tensor x = randomTensor({outer * 2 * inner}, 4, 6.0f);
    Tensor want = Tensor::allocate(DType::Fp32, {outer * inner}), got = want.clone();
    referenceKernels().glu(x.f32(), want.f32(), outer, inner, 1);
    optimisedKernels().glu(x.f32(), got.f32(), outer, inner, 4);
    EXPECT_LT(test::maxRelDiff(want, got), 1e-6);
    EXPECT_NEAR(want.f32()[0], x.f32()[0] * sig(x.f32()[inner]), 1e-6);
  }
}

// [N, T, C] → transpose → pointwise conv to 2C → GLU (split, sigmoid, mul) → depthwise conv →
// batch norm → silu → pointwise conv → transpose back: a converted conformer's convolution block.
struct ConvBlock {
  int64_t n, t, c, k;
  Tensor x, w1, b1, wd, bd, mean, var, gamma, beta, w2, b2;
  std::vector<double> g, y;  // expected GLU output [N, C, T] and result [N, T, C]

  ConvBlock(int64_t n_, int64_t t_, int64_t c_, int64_t k_) : n(n_), t(t_), c(c_), k(k_) {
    x = randomTensor({n, t, c}, 10);
    w1 = halfTensor({2 * c, c, 1}, 11, 0.3f);
    b1 = randomTensor({2 * c}, 12);
    wd = randomTensor({c, 1, k}, 13);
    bd = randomTensor({c}, 14);
    mean = randomTensor({c}, 15, 0.2f);
    var = randomTensor({c}, 16, 0.5f);
    for (int64_t i = 0; i < c; ++i) var.f32()[i] += 1.0f;
    gamma = randomTensor({c}, 17);
    beta = randomTensor({c}, 18);
    w2 = halfTensor({c, c, 1}, 19, 0.3f);
    b2 = randomTensor({c}, 20);
    const auto X = [&](int64_t b, int64_t ti, int64_t ci) {
      return static_cast<double>(x.f32()[(b * t + ti) * c + ci]);
    };
    g.assign(static_cast<size_t>(n * c * t), 0.0);
    y.assign(static_cast<size_t>(n * t * c), 0.0);
    std::vector<double> act(static_cast<size_t>(n * c * t));
    for (int64_t b = 0; b < n; ++b) {
      for (int64_t ch = 0; ch < c; ++ch)
        for (int64_t ti = 0; ti < t; ++ti) {
          double a = b1.f32()[ch], gate = b1.f32()[c + ch];
          for (int64_t i = 0; i < c; ++i) {
            a += w1.f32()[ch * c + i] * X(b, ti, i);
            gate += w1.f32()[(c + ch) * c + i] * X(b, ti, i);
          }
          g[static_cast<size_t>((b * c + ch) * t + ti)] = a * sig(gate);
        }
      for (int64_t ch = 0; ch < c; ++ch)
        for (int64_t ti = 0; ti < t; ++ti) {
          double d = bd.f32()[ch];
          for (int64_t j = 0; j < k; ++j) {
            const int64_t at = ti + j - (k - 1) / 2;
            if (at >= 0 && at < t) d += wd.f32()[ch * k + j] * g[static_cast<size_t>((b * c + ch) * t + at)];
          }
          const double bn = (d - mean.f32()[ch]) / std::sqrt(var.f32()[ch] + 0.001) * gamma.f32()[ch] + beta.f32()[ch];
          act[static_cast<size_t>((b * c + ch) * t + ti)] = bn * sig(bn);
        }
      for (int64_t o = 0; o < c; ++o)
        for (int64_t ti = 0; ti < t; ++ti) {
          double s = b2.f32()[o];
          for (int64_t i = 0; i < c; ++i) s += w2.f32()[o * c + i] * act[static_cast<size_t>((b * c + i) * t + ti)];
          y[static_cast<size_t>((b * t + ti) * c + o)] = s;
        }
    }
  }

  std::string program(const std::string& outputs) const {
    const Shape cf = {n, c, t}, cl = {n, t, c};
    const std::string perm = "perm = tensor<int32, [3]>([0, 2, 1])";
    const std::string body =
        constant("w1", w1) + constant("b1", b1) + constant("wd", wd) + constant("bd", bd) + constant("mean", mean) +
        constant("var", var) + constant("gamma", gamma) + constant("beta", beta) + constant("w2", w2) +
        constant("b2", b2) + type(cf) + "xt = transpose(x = x, " + perm + ");\n" + type({n, 2 * c, t}) +
        "pw = conv(x = xt, weight = w1, bias = b1, pad_type = string(\"valid\"));\n" + type(cf) + "a, " + type(cf) +
        "b = split(x = pw, axis = int32(1), num_splits = int32(2));\n" + type(cf) + "sb = sigmoid(x = b);\n" +
        type(cf) + "g = mul(x = a, y = sb);\n" + type(cf) + "dw = conv(x = g, weight = wd, bias = bd, groups = int32(" +
        std::to_string(c) + "), pad_type = string(\"same\"));\n" + type(cf) +
        "bn = batch_norm(x = dw, mean = mean, variance = var, gamma = gamma, beta = beta, epsilon = fp32(0.001));\n" +
        type(cf) + "act = silu(x = bn);\n" + type(cf) +
        "pw2 = conv(x = act, weight = w2, bias = b2, pad_type = string(\"valid\"));\n" + type(cl) +
        "y = transpose(x = pw2, " + perm + ");";
    return oneFunction(type(cl) + "x", body, outputs);
  }
};

TEST(PlannedLayoutsTest, ConvolutionBlock_RunsChannelsLastWithTheProgramsValues) {
  struct Case {
    const char* what;
    int64_t n, t, c, k;
    std::string outputs;
    size_t steps;
  };
  const Case cases[] = {
      // linear, GLU, depthwise conv with the norm folded and silu fused, linear
      {"whole block", 1, 11, 7, 5, "y", 4},
      {"batch of two, weights large enough to stay fp16", 2, 9, 48, 3, "y", 4},
      {"one tap", 1, 6, 5, 1, "y", 4},
      // The GLU result is returned: the block keeps the program's layout and its transposes,
      // but still fuses the GLU, the norm and the activation.
      {"an inner value returned", 1, 11, 7, 5, "y, g", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ConvBlock block(c.n, c.t, c.c, c.k);
    const std::string text = block.program(c.outputs);
    for (bool reference : {false, true})
      for (int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << (reference ? "reference" : "optimised") << ", threads " << threads);
        auto p = plan(text, reference, threads);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->stepCount(), c.steps);
        auto out = p->run({{"x", block.x}}, nullptr);
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(out->at("y").shape(), (Shape{c.n, c.t, c.c}));
        expectNear(out->at("y"), block.y, 2e-4, "y");
        if (out->count("g")) {
          EXPECT_EQ(out->at("g").shape(), (Shape{c.n, c.c, c.t}));
          expectNear(out->at("g"), block.g, 2e-4, "g");
        }
      }
  }
}

TEST(PlannedLayoutsTest, GluOnAnyAxis_FusesOnlyTheExactPattern) {
  const Tensor x = randomTensor({2, 6, 5}, 30, 3.0f);
  const auto expected = [&](bool gateFirst) {
    std::vector<double> v;
    for (int64_t o = 0; o < 2; ++o)
      for (int64_t i = 0; i < 3; ++i)
        for (int64_t j = 0; j < 5; ++j) {
          const double a = x.f32()[(o * 6 + i) * 5 + j], b = x.f32()[(o * 6 + 3 + i) * 5 + j];
          v.push_back(gateFirst ? sig(a) * b : a * sig(b));
        }
    return v;
  };
  const std::string T = type({2, 3, 5});
  const std::string split = T + "a, " + T + "b = split(x = x, axis = int32(-2), num_splits = int32(2));\n";
  struct Case {
    const char* what;
    std::string body;
    size_t steps;
    bool gateFirst;
  };
  const Case cases[] = {
      {"gate second", split + T + "s = sigmoid(x = b);\n" + T + "y = mul(x = s, y = a);", 1, false},
      // Gating the second half by the first is another function: left as written.
      {"gate first", split + T + "s = sigmoid(x = a);\n" + T + "y = mul(x = s, y = b);", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = plan(oneFunction(type({2, 6, 5}) + "x", c.body, "y"), false, 2);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->stepCount(), c.steps);
    auto out = p->run({{"x", x}}, nullptr);
    ASSERT_TRUE(out) << out.error().message;
    expectNear(out->at("y"), expected(c.gateFirst), 1e-5, "y");
  }
}

TEST(PlannedLayoutsTest, AttentionProducts_ReadAndWriteHeadsInPlace) {
  struct Case {
    const char* what;
    int64_t t, h, d;
    std::string extraOutputs;
    size_t steps;
  };
  const Case cases[] = {
      {"odd sizes", 7, 3, 5, "", 2},
      {"long enough to split heads into row blocks", 130, 2, 16, "", 2},
      // A transposed key also returned keeps its transpose; the product still reads q and v in place.
      {"transposed key returned", 9, 4, 3, ", kt", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t T = c.t, H = c.h, D = c.d;
    const Tensor q = randomTensor({1, T, H, D}, 40), k = randomTensor({1, T, H, D}, 41),
                 v = randomTensor({1, T, H, D}, 42);
    const auto at = [&](const Tensor& m, int64_t ti, int64_t hi, int64_t di) {
      return static_cast<double>(m.f32()[(ti * H + hi) * D + di]);
    };
    std::vector<double> want(static_cast<size_t>(T * H * D), 0.0), wantX(static_cast<size_t>(H * D * D), 0.0);
    for (int64_t hi = 0; hi < H; ++hi) {
      for (int64_t i = 0; i < T; ++i)
        for (int64_t j = 0; j < T; ++j) {
          double s = 0;
          for (int64_t di = 0; di < D; ++di) s += at(q, i, hi, di) * at(k, j, hi, di);
          for (int64_t di = 0; di < D; ++di) want[static_cast<size_t>((i * H + hi) * D + di)] += s * at(v, j, hi, di);
        }
      for (int64_t a = 0; a < D; ++a)
        for (int64_t b = 0; b < D; ++b)
          for (int64_t ti = 0; ti < T; ++ti)
            wantX[static_cast<size_t>((hi * D + a) * D + b)] += at(q, ti, hi, a) * at(k, ti, hi, b);
    }
    const std::string perm = "perm = tensor<int32, [4]>([0, 2, 1, 3])";
    const Shape heads = {1, H, T, D};
    const std::string body =
        type(heads) + "qt = transpose(x = q, " + perm + ");\n" + type(heads) + "kt = transpose(x = k, " + perm +
        ");\n" + type(heads) + "vt = transpose(x = v, " + perm + ");\n" + type({1, H, T, T}) +
        "s = matmul(x = qt, y = kt, transpose_x = bool(false), transpose_y = bool(true));\n" + type(heads) +
        "ctx = matmul(x = s, y = vt);\n" + type({1, T, H, D}) + "y = transpose(x = ctx, " + perm + ");\n" +
        // The left operand transposed: [D, D] per head from the rows of q and k.
        type(heads) + "xq = transpose(x = q, " + perm + ");\n" + type(heads) + "kt2 = transpose(x = k, " + perm +
        ");\n" + type({1, H, D, D}) + "z = matmul(x = xq, y = kt2, transpose_x = bool(true));";
    const std::string text =
        oneFunction(type({1, T, H, D}) + "q, " + type({1, T, H, D}) + "k, " + type({1, T, H, D}) + "v", body,
                    "y, z" + c.extraOutputs);
    for (bool reference : {false, true})
      for (int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << (reference ? "reference" : "optimised") << ", threads " << threads);
        auto p = plan(text, reference, threads);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->stepCount(), c.steps + 1);  // and the transposed-left product
        auto out = p->run({{"q", q}, {"k", k}, {"v", v}}, nullptr);
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(out->at("y").shape(), (Shape{1, T, H, D}));
        expectNear(out->at("y"), want, 1e-4, "y");
        expectNear(out->at("z"), wantX, 1e-4, "z");
        if (out->count("kt")) {
          ASSERT_EQ(out->at("kt").shape(), heads);
          EXPECT_EQ(out->at("kt").f32()[(1 * T + 2) * D + 1], at(k, 2, 1, 1));
        }
      }
  }
}

// Attention as the encoder plans it: products of heads read in place, relative-position scores
// (a band of a second product, shifted) read in place by a scaled softmax, and the weights made
// by the product with the values, all cut into blocks of heads, rows and columns that depend on
// the thread count. Every count gives the one-thread bits, and all agree with plain loops.
// Shapes: the encoder's 125 frames of 8 heads, odd sizes whose columns end in a partial tile,
// one head (cut in rows and columns), one frame; with and without the positional term. The
// query may carry a constant bias before each product, per head and channel as the encoder's
// does ([H, D] or [1, 1, H, D]) or per channel ([D]); the products then add it themselves.
TEST(PlannedLayoutsTest, AttentionOnAnyThreadCount_GivesTheOneThreadBits) {
  enum Bias { None, PerHead, PerHeadRank4, PerChannel };
  struct Case {
    const char* what;
    int64_t t, h, d;
    bool shifted;
    Bias bias;
  };
  const Case cases[] = {
      {"encoder-sized", 125, 8, 128, true, None},
      {"encoder-sized, query biases per head", 125, 8, 128, true, PerHead},
      {"encoder-sized, no positions", 125, 8, 128, false, None},
      {"encoder-sized, no positions, query bias of rank 4", 125, 8, 128, false, PerHeadRank4},
      {"odd sizes, partial column tiles", 131, 3, 40, true, None},
      {"odd sizes, query biases per channel", 131, 3, 40, true, PerChannel},
      {"one head", 150, 1, 72, false, None},
      {"one head, query bias per head", 150, 1, 72, false, PerHead},
      {"one frame", 1, 4, 16, true, None},
      {"one frame, query biases per head", 1, 4, 16, true, PerHeadRank4},
      // Heads at least 16 deep: shallower products go to the BLAS library, whose sums depend on
      // how the rows are cut.
      {"long enough to make the weights in several steps", 600, 1, 16, true, None},
      {"long, query biases per channel", 600, 1, 16, true, PerChannel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t T = c.t, H = c.h, D = c.d, P = 2 * T - 1;
    const double scale = 0.125;
    const Tensor q = randomTensor({1, T, H, D}, 50), k = randomTensor({1, T, H, D}, 51),
                 v = randomTensor({1, T, H, D}, 52);
    const Tensor pos = randomTensor({1, H, P, D}, 53);
    // The biases' values, one per head and channel whatever their stored shape.
    const Shape biasShape = c.bias == PerChannel ? Shape{D} : c.bias == PerHeadRank4 ? Shape{1, 1, H, D} : Shape{H, D};
    const Tensor u = randomTensor(biasShape, 54), w = randomTensor(biasShape, 55);
    const auto biasAt = [&](const Tensor& b, int64_t hi, int64_t di) {
      if (c.bias == None) return 0.0;
      return static_cast<double>(b.f32()[c.bias == PerChannel ? di : hi * D + di]);
    };
    // The query as each product reads it: rounded to float after the bias, as the add rounds it.
    const auto biased = [&](const Tensor& b, int64_t ti, int64_t hi, int64_t di) {
      return static_cast<double>(
          static_cast<float>(q.f32()[(ti * H + hi) * D + di] + static_cast<float>(biasAt(b, hi, di))));
    };
    const auto at = [&](const Tensor& m, int64_t ti, int64_t hi, int64_t di) {
      return static_cast<double>(m.f32()[(ti * H + hi) * D + di]);
    };
    std::vector<double> want(static_cast<size_t>(T * H * D), 0.0);
    for (int64_t hi = 0; hi < H; ++hi)
      for (int64_t i = 0; i < T; ++i) {
        std::vector<double> p(static_cast<size_t>(T));
        double mx = -INFINITY, total = 0;
        for (int64_t j = 0; j < T; ++j) {
          double s = 0;
          for (int64_t di = 0; di < D; ++di) s += biased(u, i, hi, di) * at(k, j, hi, di);
          if (c.shifted) {
            // The shift by its definition (pad, fold, drop a row, unfold, keep T columns).
            const int64_t flat = T + i * P + j, r = flat / (P + 1), col = flat % (P + 1);
            if (col > 0)
              for (int64_t di = 0; di < D; ++di) s += biased(w, r, hi, di) * pos.f32()[(hi * P + col - 1) * D + di];
          }
          p[static_cast<size_t>(j)] = s * scale;
          mx = std::max(mx, s * scale);
        }
        for (double& e : p) total += (e = std::exp(e - mx));
        for (int64_t j = 0; j < T; ++j)
          for (int64_t di = 0; di < D; ++di)
            want[static_cast<size_t>((i * H + hi) * D + di)] += p[static_cast<size_t>(j)] / total * at(v, j, hi, di);
      }
    const std::string perm = "perm = tensor<int32, [4]>([0, 2, 1, 3])";
    const std::string n = std::to_string(H), t = std::to_string(T), pp = std::to_string(P), p1 = std::to_string(P + 1);
    const Shape heads = {1, H, T, D}, scores = {1, H, T, T};
    const bool biases = c.bias != None;
    std::string body = biases ? constant("u", u) + constant("w", w) + type({1, T, H, D}) + "qu = add(x = q, y = u);\n" +
                                    type({1, T, H, D}) + "qw = add(x = w, y = q);\n"
                              : std::string();
    body += type(heads) + "qt = transpose(x = " + (biases ? "qu" : "q") + ", " + perm + ");\n" + type(heads) +
            "kt = transpose(x = k, " + perm + ");\n" + type(heads) + "vt = transpose(x = v, " + perm + ");\n" +
            type(scores) + (c.shifted ? "ac" : "s") +
            " = matmul(x = qt, y = kt, transpose_x = bool(false), transpose_y = bool(true));\n";
    if (c.shifted) {
      // Its own view of the query, as the encoder's query plus its other bias is.
      body +=
          type(heads) + "qp = transpose(x = " + (biases ? "qw" : "q") + ", " + perm + ");\n" + type({1, H, T, P}) +
          "bd = matmul(x = qp, y = pos, transpose_x = bool(false), transpose_y = bool(true));\n" +
          type({1, H, T, P + 1}) +
          "bp = pad(x = bd, pad = tensor<int32, [8]>([0, 0, 0, 0, 0, 0, 1, 0]), mode = string(\"constant\"), constant_val = fp32(0));\n" +
          type({1, H, P + 1, T}) + "bf = reshape(x = bp, shape = tensor<int32, [4]>([1, " + n + ", " + p1 + ", " + t +
          "]));\n" + type({1, H, P, T}) +
          "bs = slice_by_index(x = bf, begin = tensor<int32, [4]>([0, 0, 1, 0]), end = tensor<int32, [4]>([1, " + n +
          ", " + p1 + ", " + t + "]));\n" + type({1, H, T, P}) +
          "bu = reshape(x = bs, shape = tensor<int32, [4]>([1, " + n + ", " + t + ", " + pp + "]));\n" + type(scores) +
          "sh = slice_by_index(x = bu, begin = tensor<int32, [4]>([0, 0, 0, 0]), end = tensor<int32, [4]>([1, " + n +
          ", " + t + ", " + t + "]));\n" + type(scores) + "s = add(x = ac, y = sh);\n";
    }
    body += type(scores) + "m = mul(x = s, y = fp32(0.125));\n" + type(scores) +
            "a = softmax(x = m, axis = int32(-1));\n" + type(heads) + "ctx = matmul(x = a, y = vt);\n" +
            type({1, T, H, D}) + "y = transpose(x = ctx, " + perm + ");";
    const std::string inputs = type({1, T, H, D}) + "q, " + type({1, T, H, D}) + "k, " + type({1, T, H, D}) + "v, " +
                               type({1, H, P, D}) + "pos";
    const std::string text = oneFunction(inputs, body, "y");
    Tensor one;
    for (int threads : {1, 2, 3, 5, 8}) {
      SCOPED_TRACE(testing::Message() << "threads " << threads);
      auto p = plan(text, false, threads);
      ASSERT_TRUE(p);
      // The products (the positional one a band), the weights made by the last, the biases
      // added by the products.
      EXPECT_EQ(p->stepCount(), c.shifted ? 3u : 2u);
      auto out = p->run({{"q", q}, {"k", k}, {"v", v}, {"pos", pos}}, nullptr);
      ASSERT_TRUE(out) << out.error().message;
      const Tensor& y = out->at("y");
      ASSERT_EQ(y.shape(), (Shape{1, T, H, D}));
      expectNear(y, want, 1e-4, "y");
      if (threads == 1) {
        one = y.clone();
        continue;
      }
      EXPECT_EQ(std::memcmp(y.f32(), one.f32(), static_cast<size_t>(y.numel()) * 4), 0);
    }
    // The reference kernels through the same plan.
    auto ref = plan(text, true, 4);
    ASSERT_TRUE(ref);
    auto out = ref->run({{"q", q}, {"k", k}, {"v", v}, {"pos", pos}}, nullptr);
    ASSERT_TRUE(out) << out.error().message;
    expectNear(out->at("y"), want, 1e-4, "reference y");
  }
}

// Attention's weights are made inside the product that reads them only when nothing else needs
// them as a whole: returned, read by another op, read transposed, read as the right operand or
// not in heads, they stay a softmax of their own, and every form gives what the ops as written do.
TEST(PlannedLayoutsTest, AttentionWeightsNeededElsewhere_StayASoftmaxOfTheirOwn) {
  const int64_t T = 37, H = 3, D = 32;
  const Shape heads = {1, H, T, D}, scores = {1, H, T, T};
  const std::string perm = "perm = tensor<int32, [4]>([0, 2, 1, 3])";
  const std::string common =
      type(heads) + "qt = transpose(x = q, " + perm + ");\n" + type(heads) + "kt = transpose(x = k, " + perm + ");\n" +
      type(heads) + "vt = transpose(x = v, " + perm + ");\n" + type(scores) +
      "s = matmul(x = qt, y = kt, transpose_x = bool(false), transpose_y = bool(true));\n" + type(scores) +
      "m = mul(x = s, y = fp32(0.125));\n" + type(scores) + "a = softmax(x = m, axis = int32(-1));\n";
  const std::string inHeads = type({1, T, H, D}) + "q, " + type({1, T, H, D}) + "k, " + type({1, T, H, D}) + "v";
  struct Case {
    const char* what;
    std::string inputs, body, outputs;
    bool fused;
  };
  const Case cases[] = {
      {"read once as the left operand", inHeads, common + type(heads) + "y = matmul(x = a, y = vt);", "y", true},
      {"also returned", inHeads, common + type(heads) + "y = matmul(x = a, y = vt);", "y, a", false},
      {"also read by another op", inHeads,
       common + type(scores) + "a2 = mul(x = a, y = fp32(2));\n" + type(heads) + "y = matmul(x = a, y = vt);", "y, a2",
       false},
      {"read transposed", inHeads,
       common + type(heads) + "y = matmul(x = a, y = vt, transpose_x = bool(true), transpose_y = bool(false));", "y",
       false},
      {"read as the right operand", inHeads,
       common + type({1, H, D, T}) + "vd = transpose(x = v, perm = tensor<int32, [4]>([0, 2, 3, 1]));\n" +
           type({1, H, D, T}) + "y = matmul(x = vd, y = a);",
       "y", false},
      {"weights of rank 3", type({H, T, D}) + "q, " + type({H, T, D}) + "k, " + type({H, T, D}) + "v",
       type({H, T, T}) + "s = matmul(x = q, y = k, transpose_x = bool(false), transpose_y = bool(true));\n" +
           type({H, T, T}) + "m = mul(x = s, y = fp32(0.125));\n" + type({H, T, T}) +
           "a = softmax(x = m, axis = int32(-1));\n" + type({H, T, D}) + "y = matmul(x = a, y = v);",
       "y", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool rank3 = c.inputs.rfind(type({H, T, D}), 0) == 0;
    const Shape in = rank3 ? Shape{H, T, D} : Shape{1, T, H, D};
    const std::map<std::string, Tensor> inputs = {
        {"q", randomTensor(in, 60)}, {"k", randomTensor(in, 61)}, {"v", randomTensor(in, 62)}};
    const std::string text = oneFunction(c.inputs, c.body, c.outputs);
    auto asWritten = test::planProgram(text, false, 1, "main", false);
    ASSERT_TRUE(asWritten) << asWritten.error().message;
    auto want = (*asWritten)->run(inputs, nullptr);
    ASSERT_TRUE(want) << want.error().message;
    for (int threads : {1, 3, 8}) {
      SCOPED_TRACE(testing::Message() << "threads " << threads);
      auto program = parseMilProgram(text);
      ASSERT_TRUE(program);
      WeightStore weights([](const std::string& p) -> Outcome<std::filesystem::path> {
        return runtimeError(RuntimeErrorCode::MalformedWeights, "no weight file here: " + p);
      });
      ExecutionOptions options;
      options.threads = threads;
      options.profile = std::make_shared<OpProfile>();
      auto p = ExecutablePlan::build(*program, "main", weights, options);
      ASSERT_TRUE(p) << p.error().message;
      auto got = (*p)->run(inputs, nullptr);
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(options.profile->secondsAndCalls.count("softmax") == 0, c.fused);
      ASSERT_EQ(got->size(), want->size());
      for (const auto& [name, value] : *want) {
        SCOPED_TRACE(name);
        ASSERT_EQ(got->at(name).shape(), value.shape());
        EXPECT_LT(test::maxRelDiff(got->at(name), value), 1e-5);
      }
    }
  }
}

// Chains of pads, reshapes, slices and transposes run as one gather; the same chain with every
// value returned runs op by op. Both move elements only, so they must agree exactly.
TEST(PlannedLayoutsTest, LayoutChains_GatherExactlyWhatTheOpsWouldMove) {
  const int64_t H = 3, T = 5, P = 2 * T - 1;
  struct Case {
    const char* what;
    Shape x;
    std::string body;   // defines `first` (the chain's first value) and `y`
    size_t steps;       // when folded
    std::string inner;  // the other values, returned to keep the ops apart
  };
  const Case cases[] = {
      {"relative-position shift",
       {1, H, T, P},
       type({1, H, T, P + 1}) +
           "first = pad(x = x, pad = tensor<int32, [8]>([0, 0, 0, 0, 0, 0, 1, 0]), mode = string(\"constant\"), constant_val = fp32(0));\n" +
           type({1, H, P + 1, T}) + "f = reshape(x = first, shape = tensor<int32, [4]>([1, 3, 10, 5]));\n" +
           type({1, H, P, T}) +
           "d = slice_by_index(x = f, begin = tensor<int32, [4]>([0, 0, 1, 0]), end = tensor<int32, [4]>([1, 3, 10, 5]));\n" +
           type({1, H, T, P}) + "u = reshape(x = d, shape = tensor<int32, [4]>([1, 3, 5, 9]));\n" + type({1, H, T, T}) +
           "y = slice_by_index(x = u, begin = tensor<int32, [4]>([0, 0, 0, 0]), end = tensor<int32, [4]>([1, 3, 5, 5]));",
       1,
       ", f, d, u"},
      {"reflect pad, transpose, strided slice",
       {2, 3, 4},
       type({2, 3, 8}) + "first = pad(x = x, pad = tensor<int32, [2]>([2, 2]), mode = string(\"reflect\"));\n" +
           type({2, 8, 3}) + "t = transpose(x = first, perm = tensor<int32, [3]>([0, 2, 1]));\n" + type({2, 4, 3}) +
           "y = slice_by_index(x = t, begin = tensor<int32, [3]>([0, 1, 0]), end = tensor<int32, [3]>([2, 8, 3]), stride = tensor<int32, [3]>([1, 2, 1]));",
       1,
       ", t"},
      // Padding with another constant is not a move: the pad stays, the moves after it fold.
      {"pad with a value",
       {2, 3, 4},
       type({2, 3, 6}) +
           "first = pad(x = x, pad = tensor<int32, [2]>([1, 1]), mode = string(\"constant\"), constant_val = fp32(2.5));\n" +
           type({2, 6, 3}) + "t = transpose(x = first, perm = tensor<int32, [3]>([0, 2, 1]));\n" + type({2, 5, 3}) +
           "y = slice_by_index(x = t, begin = tensor<int32, [3]>([0, 1, 0]), end = tensor<int32, [3]>([2, 6, 3]));",
       2,
       ", t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Tensor x = randomTensor(c.x, 50);
    auto folded = plan(oneFunction(type(c.x) + "x", c.body, "y"), false, 4);
    auto stepwise = plan(oneFunction(type(c.x) + "x", c.body, "y, first" + c.inner), false, 4);
    ASSERT_TRUE(folded && stepwise);
    EXPECT_EQ(folded->stepCount(), c.steps);
    // Every op its own step: first, the inner values and y.
    EXPECT_EQ(stepwise->stepCount(), 2 + static_cast<size_t>(std::count(c.inner.begin(), c.inner.end(), ',')));
    auto a = folded->run({{"x", x}}, nullptr);
    auto b = stepwise->run({{"x", x}}, nullptr);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->at("y").shape(), b->at("y").shape());
    EXPECT_EQ(doubles(a->at("y")), doubles(b->at("y")));
    if (c.x.size() != 4) continue;
    // The shift by its definition: row i of the result starts T − 1 − i columns into row i of
    // x's positions, with the pad's zero where it reaches before them.
    for (int64_t h = 0; h < H; ++h)
      for (int64_t i = 0; i < T; ++i)
        for (int64_t j = 0; j < T; ++j) {
          const int64_t flat = T + i * P + j, row = flat / (P + 1), col = flat % (P + 1);
          const double want = col == 0 ? 0.0 : x.f32()[(h * T + row) * P + col - 1];
          ASSERT_EQ(a->at("y").f32()[(h * T + i) * T + j], want) << h << ", " << i << ", " << j;
        }
  }
}

// Every attention layer shifts the same shape: the plan keeps one table for all of them.
TEST(PlannedLayoutsTest, LayoutChains_OfLayersWithOneShapeShareTheirTable) {
  const int64_t H = 4, T = 40, P = 2 * T - 1;
  const auto shift = [&](const std::string& in, const std::string& out) {
    const std::string n = std::to_string(H), t = std::to_string(T), p = std::to_string(P);
    return type({1, H, T, P + 1}) + out + "_p = pad(x = " + in +
           ", pad = tensor<int32, [8]>([0, 0, 0, 0, 0, 0, 1, 0]), mode = string(\"constant\"), constant_val = fp32(0));\n" +
           type({1, H, P + 1, T}) + out + "_f = reshape(x = " + out + "_p, shape = tensor<int32, [4]>([1, " + n + ", " +
           std::to_string(P + 1) + ", " + t + "]));\n" + type({1, H, P, T}) + out + "_d = slice_by_index(x = " + out +
           "_f, begin = tensor<int32, [4]>([0, 0, 1, 0]), end = tensor<int32, [4]>([1, " + n + ", " +
           std::to_string(P + 1) + ", " + t + "]));\n" + type({1, H, T, P}) + out + "_u = reshape(x = " + out +
           "_d, shape = tensor<int32, [4]>([1, " + n + ", " + t + ", " + p + "]));\n" + type({1, H, T, T}) + out +
           " = slice_by_index(x = " + out +
           "_u, begin = tensor<int32, [4]>([0, 0, 0, 0]), end = tensor<int32, [4]>([1, " + n + ", " + t + ", " + t +
           "]));\n";
  };
  const std::string body = shift("x", "a") + type({1, H, T, P}) + "x2 = mul(x = x, y = fp32(2));\n" + shift("x2", "b") +
                           type({1, H, T, T}) + "y = add(x = a, y = b);";
  auto planned = plan(oneFunction(type({1, H, T, P}) + "x", body, "y"), false, 4);
  ASSERT_TRUE(planned);
  const size_t table = static_cast<size_t>(H * T * T) * 4;
  EXPECT_GE(planned->constantBytes(), table);
  EXPECT_LT(planned->constantBytes(), table + table / 2);
  // Both layers still shift by their own input.
  const Tensor x = randomTensor({1, H, T, P}, 51);
  auto out = planned->run({{"x", x}}, nullptr);
  ASSERT_TRUE(out);
  for (int64_t h = 0; h < H; ++h)
    for (int64_t i = 0; i < T; ++i)
      for (int64_t j = 0; j < T; ++j) {
        const int64_t flat = T + i * P + j, row = flat / (P + 1), col = flat % (P + 1);
        const double want = col == 0 ? 0.0 : 3.0 * x.f32()[(h * T + row) * P + col - 1];
        ASSERT_NEAR(out->at("y").f32()[(h * T + i) * T + j], want, 1e-5) << h << ", " << i << ", " << j;
      }
}

TEST(PlannedLayoutsTest, ResidualAddThenLayerNorm_RunsAsOneStep) {
  const int64_t R = 7, N = 37;  // rows and a width with a tail past the vector lanes
  const Tensor a = randomTensor({R, N}, 60, 2.0f), b = randomTensor({R, N}, 61, 2.0f);
  const Tensor gamma = randomTensor({N}, 62), beta = randomTensor({N}, 63), row = randomTensor({N}, 64);
  const std::string consts = constant("gamma", gamma) + constant("beta", beta) + constant("row", row);
  const std::string norm = "axes = tensor<int32, [1]>([-1]), gamma = gamma, beta = beta, epsilon = fp32(0.0001)";
  const std::string T = type({R, N});
  struct Case {
    const char* what;
    std::string body, outputs;
    size_t steps;
    bool broadcast;      // y is `row`, added to every row
    double scale = 1.0;  // b is scaled by this before the sum
  };
  const std::string half = T + "h = mul(x = b, y = fp32(0.5));\n";
  const Case cases[] = {
      {"sum read only by the norm", T + "s = add(x = a, y = b);\n" + T + "n = layer_norm(x = s, " + norm + ");", "n", 1,
       false},
      {"sum also read later",
       T + "s = add(x = a, y = b);\n" + T + "n = layer_norm(x = s, " + norm + ");\n" + T + "m = mul(x = s, y = n);",
       "m, n", 2, false},
      {"sum returned", T + "s = add(x = a, y = b);\n" + T + "n = layer_norm(x = s, " + norm + ");", "n, s", 1, false},
      // A broadcast operand is not a residual sum: left as written.
      {"broadcast add", T + "s = add(x = a, y = row);\n" + T + "n = layer_norm(x = s, " + norm + ");", "n, s", 2, true},
      // A branch scaled by a constant joins the step, on either side of the sum.
      {"scaled branch", half + T + "s = add(x = a, y = h);\n" + T + "n = layer_norm(x = s, " + norm + ");", "n, s", 1,
       false, 0.5},
      {"scaled branch first", half + T + "s = add(x = h, y = a);\n" + T + "n = layer_norm(x = s, " + norm + ");", "n",
       1, false, 0.5},
      {"scale second in the mul",
       T + "h = mul(x = fp32(-1.75), y = b);\n" + T + "s = add(x = a, y = h);\n" + T + "n = layer_norm(x = s, " + norm +
           ");",
       "n", 1, false, -1.75},
      // The scaled branch is read elsewhere too (returned): its mul stays.
      {"scaled branch returned", half + T + "s = add(x = a, y = h);\n" + T + "n = layer_norm(x = s, " + norm + ");",
       "n, h", 2, false, 0.5},
      // A scale by a run-time value is not a constant: the mul stays.
      {"scaled by a tensor",
       T + "h = mul(x = b, y = a);\n" + T + "s = add(x = a, y = h);\n" + T + "n = layer_norm(x = s, " + norm + ");",
       "n", 2, false, -1.0},
  };
  std::vector<double> sum(static_cast<size_t>(R * N)), normed(static_cast<size_t>(R * N));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int64_t r = 0; r < R; ++r) {
      double mean = 0, var = 0;
      for (int64_t i = 0; i < N; ++i) {
        // scale −1 stands for b·a, the branch scaled by a run-time value.
        const double bv = c.broadcast       ? row.f32()[i]
                          : c.scale == -1.0 ? static_cast<double>(b.f32()[r * N + i]) * a.f32()[r * N + i]
                                            : c.scale * b.f32()[r * N + i];
        sum[static_cast<size_t>(r * N + i)] = static_cast<double>(a.f32()[r * N + i]) + bv;
        mean += sum[static_cast<size_t>(r * N + i)] / N;
      }
      for (int64_t i = 0; i < N; ++i) var += std::pow(sum[static_cast<size_t>(r * N + i)] - mean, 2) / N;
      for (int64_t i = 0; i < N; ++i)
        normed[static_cast<size_t>(r * N + i)] =
            (sum[static_cast<size_t>(r * N + i)] - mean) / std::sqrt(var + 0.0001) * gamma.f32()[i] + beta.f32()[i];
    }
    const std::string text = oneFunction(T + "a, " + T + "b", consts + c.body, c.outputs);
    for (bool reference : {false, true}) {
      SCOPED_TRACE(reference ? "reference" : "optimised");
      auto p = plan(text, reference, 4);
      ASSERT_TRUE(p);
      EXPECT_EQ(p->stepCount(), c.steps);
      auto out = p->run({{"a", a}, {"b", b}}, nullptr);
      ASSERT_TRUE(out) << out.error().message;
      expectNear(out->at("n"), normed, 1e-4, "n");
      if (out->count("s")) expectNear(out->at("s"), sum, 1e-6, "s");
      if (out->count("h")) {
        std::vector<double> h(sum.size());
        for (size_t i = 0; i < h.size(); ++i) h[i] = c.scale * b.f32()[i];
        expectNear(out->at("h"), h, 1e-6, "h");
      }
      if (out->count("m")) {
        std::vector<double> m(sum.size());
        for (size_t i = 0; i < m.size(); ++i) m[i] = sum[i] * normed[i];
        expectNear(out->at("m"), m, 1e-4, "m");
      }
    }
  }
}

// A subsampler's first layers: one channel fanned out (with its ReLU), then a depthwise
// convolution reading nothing else, as one step; the weights fp16-exact, so that the first is
// kept packed. Variants that must stay apart: the middle value returned too, and a second
// convolution that is not depthwise.
TEST(PlannedLayoutsTest, FanOutConvolutionThenDepthwise_RunsAsOneStep) {
  const int64_t C = 6, H = 13, W = 10;
  const Tensor x = randomTensor({1, 1, H, W}, 70, 2.0f);
  const Tensor w1 = halfTensor({C, 1, 3, 3}, 71), b1 = randomTensor({C}, 72), w2 = halfTensor({C, 1, 3, 3}, 73),
               b2 = randomTensor({C}, 74), wp = halfTensor({C, C, 1, 1}, 75);
  const int64_t H1 = (H + 2 - 3) / 2 + 1, W1 = (W + 2 - 3) / 2 + 1, H2 = (H1 + 2 - 3) / 2 + 1,
                W2 = (W1 + 2 - 3) / 2 + 1;
  // Plain loops: the first convolution and its ReLU, then either second one. Channel c of a
  // 3 × 3, stride 2, pad 1 convolution reading one plane of `in` (h × w) per output channel.
  const auto conv3x3 = [C](const std::function<double(int64_t, int64_t, int64_t)>& in, int64_t h, int64_t w,
                           const Tensor& wt, const Tensor& b, int64_t oh, int64_t ow, bool relu) {
    std::vector<double> out(static_cast<size_t>(C * oh * ow));
    for (int64_t c = 0; c < C; ++c)
      for (int64_t i = 0; i < oh; ++i)
        for (int64_t j = 0; j < ow; ++j) {
          double v = b.f32()[c];
          for (int64_t kh = 0; kh < 3; ++kh)
            for (int64_t kw = 0; kw < 3; ++kw) {
              const int64_t ih = 2 * i + kh - 1, iw = 2 * j + kw - 1;
              if (ih >= 0 && ih < h && iw >= 0 && iw < w)
                v += static_cast<double>(wt.f32()[(c * 3 + kh) * 3 + kw]) * in(c, ih, iw);
            }
          out[static_cast<size_t>((c * oh + i) * ow + j)] = relu ? std::max(0.0, v) : v;
        }
    return out;
  };
  const std::vector<double> mid =
      conv3x3([&](int64_t, int64_t i, int64_t j) { return static_cast<double>(x.f32()[i * W + j]); }, H, W, w1, b1, H1,
              W1, true);
  const std::vector<double> dw =
      conv3x3([&](int64_t c, int64_t i, int64_t j) { return mid[static_cast<size_t>((c * H1 + i) * W1 + j)]; }, H1, W1,
              w2, b2, H2, W2, false);
  std::vector<double> pw(static_cast<size_t>(C * H1 * W1));
  for (int64_t c = 0; c < C; ++c)
    for (int64_t p = 0; p < H1 * W1; ++p) {
      double v = b2.f32()[c];
      for (int64_t ci = 0; ci < C; ++ci)
        v += static_cast<double>(wp.f32()[c * C + ci]) * mid[static_cast<size_t>(ci * H1 * W1 + p)];
      pw[static_cast<size_t>(c * H1 * W1 + p)] = v;
    }
  const std::string s2 =
      "strides = tensor<int32, [2]>([2, 2]), pad_type = string(\"custom\"), pad = tensor<int32, [4]>([1, 1, 1, 1])";
  const std::string first = type({1, C, H1, W1}) + "c1 = conv(x = x, weight = w1, bias = b1, " + s2 + ");\n" +
                            type({1, C, H1, W1}) + "r = relu(x = c1);\n";
  const std::string consts =
      constant("w1", w1) + constant("b1", b1) + constant("w2", w2) + constant("b2", b2) + constant("wp", wp);
  struct Case {
    const char* what;
    std::string second, outputs;
    size_t steps;
    const std::vector<double>* want;
  };
  const Case cases[] = {
      {"depthwise after the fan-out",
       type({1, C, H2, W2}) + "y = conv(x = r, weight = w2, bias = b2, groups = int32(" + std::to_string(C) + "), " +
           s2 + ");",
       "y", 1, &dw},
      {"middle returned too",
       type({1, C, H2, W2}) + "y = conv(x = r, weight = w2, bias = b2, groups = int32(" + std::to_string(C) + "), " +
           s2 + ");",
       "y, r", 2, &dw},
      {"pointwise after the fan-out",
       type({1, C, H1, W1}) + "y = conv(x = r, weight = wp, bias = b2, pad_type = string(\"valid\"));", "y", 2, &pw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = oneFunction(type({1, 1, H, W}) + "x", consts + first + c.second, c.outputs);
    for (bool reference : {false, true}) {
      SCOPED_TRACE(reference ? "reference" : "optimised");
      auto p = plan(text, reference, 3);
      ASSERT_TRUE(p);
      EXPECT_EQ(p->stepCount(), c.steps);
      auto out = p->run({{"x", x}}, nullptr);
      ASSERT_TRUE(out) << out.error().message;
      expectNear(out->at("y"), *c.want, 1e-5, "y");
      if (out->count("r")) expectNear(out->at("r"), mid, 1e-5, "r");
    }
  }
}

TEST(PlannedLayoutsTest, ScoresSumScaleAndSoftmax_RunAsOneStep) {
  const int64_t R = 6, N = 13;
  const Tensor a = randomTensor({2, 3, N}, 70, 3.0f), b = randomTensor({2, 3, N}, 71, 3.0f);
  const std::string T = type({2, 3, N});
  const std::string k = "tensor<fp32, []> k = const()[val = tensor<fp32, []>(0.375)];\n";
  struct Case {
    const char* what;
    std::string body, outputs;
    size_t steps;
    bool sum;  // b is added
    double scale;
    bool lastAxis;
  };
  const Case cases[] = {
      {"sum, scale, softmax",
       T + "s = add(x = a, y = b);\n" + T + "m = mul(x = s, y = k);\n" + T + "y = softmax(x = m, axis = int32(-1));",
       "y", 1, true, 0.375, true},
      {"constant first", T + "m = mul(x = k, y = a);\n" + T + "y = softmax(x = m, axis = int32(2));", "y", 1, false,
       0.375, true},
      {"sum only", T + "s = add(x = a, y = b);\n" + T + "y = softmax(x = s, axis = int32(-1));", "y", 1, true, 1.0,
       true},
      // The sum is returned: it keeps its step; the scale still joins the softmax.
      {"sum returned",
       T + "s = add(x = a, y = b);\n" + T + "m = mul(x = s, y = k);\n" + T + "y = softmax(x = m, axis = int32(-1));",
       "y, s", 2, true, 0.375, true},
      {"another axis",
       T + "s = add(x = a, y = b);\n" + T + "m = mul(x = s, y = k);\n" + T + "y = softmax(x = m, axis = int32(1));",
       "y", 3, true, 0.375, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> v(static_cast<size_t>(R * N)), want(v.size());
    for (size_t i = 0; i < v.size(); ++i) v[i] = (a.f32()[i] + (c.sum ? b.f32()[i] : 0.0)) * c.scale;
    // Softmax along the last axis (stride 1, length N) or the middle one (stride N, length 3).
    const int64_t len = c.lastAxis ? N : 3, stride = c.lastAxis ? 1 : N;
    for (int64_t i = 0; i < R * N; ++i) {
      const int64_t start = c.lastAxis ? i - i % N : (i / (3 * N)) * 3 * N + i % N;
      double mx = -INFINITY, total = 0;
      for (int64_t j = 0; j < len; ++j) mx = std::max(mx, v[static_cast<size_t>(start + j * stride)]);
      for (int64_t j = 0; j < len; ++j) total += std::exp(v[static_cast<size_t>(start + j * stride)] - mx);
      want[static_cast<size_t>(i)] = std::exp(v[static_cast<size_t>(i)] - mx) / total;
    }
    for (bool reference : {false, true}) {
      SCOPED_TRACE(reference ? "reference" : "optimised");
      auto p = plan(oneFunction(T + "a, " + T + "b", k + c.body, c.outputs), reference, 4);
      ASSERT_TRUE(p);
      EXPECT_EQ(p->stepCount(), c.steps);
      auto out = p->run({{"a", a}, {"b", b}}, nullptr);
      ASSERT_TRUE(out) << out.error().message;
      expectNear(out->at("y"), want, 1e-5, "y");
    }
  }
}

// Relative-position attention: the shifted positional scores are read by the softmax through
// each row's start in the product, with no gather step; where the product feeds nothing else
// and reads heads in place, it computes only the band the shift reads.
TEST(PlannedLayoutsTest, ShiftedScores_SoftmaxReadsTheShiftInPlace) {
  const int64_t H = 3, T = 37, P = 2 * T - 1, D = 8;  // T past a block of 36 rows
  const Tensor q = randomTensor({1, T, H, D}, 80), pos = randomTensor({1, H, P, D}, 81),
               ac = randomTensor({1, H, T, T}, 82, 2.0f);
  const std::string n = std::to_string(H), t = std::to_string(T), p = std::to_string(P);
  const std::string shift =
      type({1, H, T, P + 1}) +
      "bp = pad(x = bd, pad = tensor<int32, [8]>([0, 0, 0, 0, 0, 0, 1, 0]), mode = string(\"constant\"), constant_val = fp32(0));\n" +
      type({1, H, P + 1, T}) + "bf = reshape(x = bp, shape = tensor<int32, [4]>([1, " + n + ", " +
      std::to_string(P + 1) + ", " + t + "]));\n" + type({1, H, P, T}) +
      "bs = slice_by_index(x = bf, begin = tensor<int32, [4]>([0, 0, 1, 0]), end = tensor<int32, [4]>([1, " + n + ", " +
      std::to_string(P + 1) + ", " + t + "]));\n" + type({1, H, T, P}) +
      "bu = reshape(x = bs, shape = tensor<int32, [4]>([1, " + n + ", " + t + ", " + p + "]));\n" + type({1, H, T, T}) +
      "sh = slice_by_index(x = bu, begin = tensor<int32, [4]>([0, 0, 0, 0]), end = tensor<int32, [4]>([1, " + n + ", " +
      t + ", " + t + "]));\n";
  const std::string heads = type({1, H, T, D}) + "qt = transpose(x = q, perm = tensor<int32, [4]>([0, 2, 1, 3]));\n";
  const std::string product =
      type({1, H, T, P}) + "bd = matmul(x = qt, y = pos, transpose_x = bool(false), transpose_y = bool(true));\n";
  const std::string scores = type({1, H, T, T}) + "m = mul(x = s, y = fp32(0.25));\n" + type({1, H, T, T}) +
                             "y = softmax(x = m, axis = int32(-1));";
  struct Case {
    const char* what;
    std::string body, outputs;
    size_t steps;
  };
  const Case cases[] = {
      {"band of a heads product", heads + product + shift + type({1, H, T, T}) + "s = add(x = ac, y = sh);\n" + scores,
       "y", 2},
      {"shifted term first", heads + product + shift + type({1, H, T, T}) + "s = add(x = sh, y = ac);\n" + scores, "y",
       2},
      // The product is returned as well: it is computed whole, the shift still read in place.
      {"product returned", heads + product + shift + type({1, H, T, T}) + "s = add(x = ac, y = sh);\n" + scores,
       "y, bd", 2},
      // A product of a heads-first query: no band, the shift still read in place.
      {"plain product",
       type({1, H, T, D}) + "qt = mul(x = qh, y = fp32(1));\n" + product + shift + type({1, H, T, T}) +
           "s = add(x = ac, y = sh);\n" + scores,
       "y", 3},
      // The shifted scores are read elsewhere too: the gather stays.
      {"shift returned", heads + product + shift + type({1, H, T, T}) + "s = add(x = ac, y = sh);\n" + scores, "y, sh",
       3},
  };
  // q heads-first for the plain product.
  Tensor qh = Tensor::allocate(DType::Fp32, {1, H, T, D});
  for (int64_t h = 0; h < H; ++h)
    for (int64_t i = 0; i < T; ++i)
      for (int64_t d = 0; d < D; ++d) qh.f32()[(h * T + i) * D + d] = q.f32()[(i * H + h) * D + d];
  std::vector<double> bd(static_cast<size_t>(H * T * P)), sh(static_cast<size_t>(H * T * T)), want(sh.size());
  for (int64_t h = 0; h < H; ++h)
    for (int64_t i = 0; i < T; ++i)
      for (int64_t c = 0; c < P; ++c) {
        double v = 0;
        for (int64_t d = 0; d < D; ++d)
          v += static_cast<double>(qh.f32()[(h * T + i) * D + d]) * pos.f32()[(h * P + c) * D + d];
        bd[static_cast<size_t>((h * T + i) * P + c)] = v;
      }
  for (int64_t h = 0; h < H; ++h)
    for (int64_t i = 0; i < T; ++i) {
      double mx = -INFINITY, total = 0;
      std::vector<double> row(static_cast<size_t>(T));
      for (int64_t j = 0; j < T; ++j) {
        // The shift by its definition (pad, fold, drop a row, unfold, keep T columns).
        const int64_t flat = T + i * P + j, r = flat / (P + 1), col = flat % (P + 1);
        sh[static_cast<size_t>((h * T + i) * T + j)] =
            col == 0 ? 0.0 : bd[static_cast<size_t>((h * T + r) * P + col - 1)];
        row[static_cast<size_t>(j)] =
            (ac.f32()[(h * T + i) * T + j] + sh[static_cast<size_t>((h * T + i) * T + j)]) * 0.25;
        mx = std::max(mx, row[static_cast<size_t>(j)]);
      }
      for (double v : row) total += std::exp(v - mx);
      for (int64_t j = 0; j < T; ++j)
        want[static_cast<size_t>((h * T + i) * T + j)] = std::exp(row[static_cast<size_t>(j)] - mx) / total;
    }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string inputs = type({1, T, H, D}) + "q, " + type({1, H, T, D}) + "qh, " + type({1, H, P, D}) + "pos, " +
                               type({1, H, T, T}) + "ac";
    for (bool reference : {false, true}) {
      SCOPED_TRACE(reference ? "reference" : "optimised");
      auto planned = plan(oneFunction(inputs, c.body, c.outputs), reference, 4);
      ASSERT_TRUE(planned);
      EXPECT_EQ(planned->stepCount(), c.steps);
      auto out = planned->run({{"q", q}, {"qh", qh}, {"pos", pos}, {"ac", ac}}, nullptr);
      ASSERT_TRUE(out) << out.error().message;
      expectNear(out->at("y"), want, 1e-5, "y");
      if (out->count("bd")) expectNear(out->at("bd"), bd, 1e-5, "bd");
      if (out->count("sh")) expectNear(out->at("sh"), sh, 1e-5, "sh");
    }
  }
}

TEST(PlannedLayoutsTest, PointwiseConvolutionWeights_StayInStoredForm) {
  const int64_t N = 260, K = 300;  // K not a multiple of the vector width
  std::mt19937 rng(7);
  std::vector<double> q8, scales, zeros, halves;
  for (int64_t i = 0; i < N * K; ++i) {
    q8.push_back(static_cast<int>(rng() % 256) - 128);
    halves.push_back(roundToHalf(static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 997.0f));
  }
  for (int64_t r = 0; r < N; ++r) {
    scales.push_back(0.001 * static_cast<double>(1 + r % 7));
    zeros.push_back(static_cast<int>(r % 5) - 2);
  }
  std::vector<double> dequantised;
  for (int64_t i = 0; i < N * K; ++i)
    dequantised.push_back(scales[static_cast<size_t>(i / K)] *
                          (q8[static_cast<size_t>(i)] - zeros[static_cast<size_t>(i / K)]));
  const std::string bias = literal(DType::Fp32, {N}, std::vector<double>(static_cast<size_t>(N), 0.25));
  const size_t n = static_cast<size_t>(N * K), perRow = static_cast<size_t>(N) * 12;
  const std::string fp16 =
      "tensor<fp32, [260, 300, 1]> w = const()[val = " + literal(DType::Fp32, {N, K, 1}, halves) + "];\n";
  const std::string int8 =
      "tensor<fp32, [260, 300, 1]> w = constexpr_affine_dequantize()[axis = int32(0), quantized_data = " +
      literal(DType::Int8, {N, K, 1}, q8) + ", scale = " + literal(DType::Fp32, {N}, scales) +
      ", zero_point = " + literal(DType::Int8, {N}, zeros) + "];\n";
  const std::string fp16x2 =
      "tensor<fp32, [260, 300, 1, 1]> w = const()[val = " + literal(DType::Fp32, {N, K, 1, 1}, halves) + "];\n";
  // 4-bit indices into a palette per 65 output channels.
  std::vector<double> idx4, lut, palettised;
  for (int64_t i = 0; i < 4 * 16; ++i)
    lut.push_back(roundToHalf(static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 991.0f));
  for (int64_t i = 0; i < N * K; ++i) {
    idx4.push_back(static_cast<double>(rng() % 16));
    palettised.push_back(lut[static_cast<size_t>(i / K / 65 * 16 + static_cast<int64_t>(idx4.back()))]);
  }
  const std::string lut4 =
      "tensor<fp32, [260, 300, 1]> w = constexpr_lut_to_dense(indices = " + literal(DType::UInt4, {N, K, 1}, idx4) +
      ", lut = " + literal(DType::Fp32, {4, 1, 1, 16, 1}, lut) + ");\n";
  struct Case {
    const char* what;
    std::string weight;
    Shape x, y;
    std::string params;
    size_t maxBytes;
    const std::vector<double>* dense;
    int64_t stride;
  };
  const Case cases[] = {
      {"fp16, 1-D", fp16, {1, K, 7}, {1, N, 7}, "pad_type = string(\"valid\")", 2 * n + perRow, &halves, 1},
      {"int8 per channel, 1-D, two items",
       int8,
       {2, K, 5},
       {2, N, 5},
       "pad_type = string(\"valid\")",
       n + perRow,
       &dequantised,
       1},
      {"fp16, 2-D", fp16x2, {1, K, 2, 3}, {1, N, 2, 3}, "pad_type = string(\"valid\")", 2 * n + perRow, &halves, 1},
      {"4-bit palettes, 1-D",
       lut4,
       {1, K, 7},
       {1, N, 7},
       "pad_type = string(\"valid\")",
       n / 2 + 64 * 4 + perRow,
       &palettised,
       1},
      // Over many positions, or not a plain product over them: the weight is widened for the call.
      {"int8 per channel, many positions",
       int8,
       {1, K, 150},
       {1, N, 150},
       "pad_type = string(\"valid\")",
       n + perRow,
       &dequantised,
       1},
      {"fp16, stride 2",
       fp16,
       {1, K, 7},
       {1, N, 4},
       "pad_type = string(\"valid\"), strides = tensor<int32, [1]>([2])",
       2 * n + perRow,
       &halves,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = oneFunction(type(c.x) + "x",
                                         c.weight + type(c.y) + "p = conv(x = x, weight = w, bias = " + bias + ", " +
                                             c.params + ");\n" + type(c.y) + "y = relu(x = p);",
                                         "y");
    const Tensor x = randomTensor(c.x, 8);
    const int64_t positions = x.numel() / (c.x[0] * K), outPositions = shapeNumel(c.y) / (c.y[0] * N);
    for (bool reference : {false, true}) {
      SCOPED_TRACE(reference ? "reference" : "optimised");
      auto p = plan(text, reference, 4);
      ASSERT_TRUE(p);
      EXPECT_LE(p->constantBytes(), c.maxBytes);
      EXPECT_GT(p->constantBytes(), c.maxBytes / 2);
      EXPECT_EQ(p->stepCount(), 1u);  // the relu runs inside the convolution
      auto out = p->run({{"x", x}}, nullptr);
      ASSERT_TRUE(out) << out.error().message;
      const Tensor& y = out->at("y");
      ASSERT_EQ(y.shape(), c.y);
      for (int64_t b = 0; b < c.x[0]; ++b)
        for (int64_t o = 0; o < N; ++o)
          for (int64_t j = 0; j < outPositions; ++j) {
            double s = 0.25;
            for (int64_t i = 0; i < K; ++i)
              s += (*c.dense)[static_cast<size_t>(o * K + i)] * x.f32()[(b * K + i) * positions + j * c.stride];
            ASSERT_NEAR(y.f32()[(b * N + o) * outPositions + j], std::max(0.0, s), 1e-4 * std::max(1.0, std::fabs(s)))
                << b << ", " << o << ", " << j;
          }
    }
  }
}

// Kernels wider than one tap keep their stored form too (fp16, or int8 rows with a scale per
// output channel), widened for each call: a 3 x 3 convolution, a depthwise one over channels-last
// rows, and strided and wide 1-D ones, each against a plain loop over the stored values.
TEST(PlannedLayoutsTest, WideKernelConvolutionWeights_StayInStoredForm) {
  struct Case {
    const char* what;
    Shape x, w;
    int64_t groups, stride, pad;
    bool int8, channelsLast;
  };
  const Case cases[] = {
      {"3 x 3, fp16", {2, 16, 7, 6}, {32, 16, 3, 3}, 1, 1, 1, false, false},
      {"3 x 3, int8, stride 2", {1, 16, 9, 8}, {32, 16, 3, 3}, 1, 2, 1, true, false},
      {"1-D k 9, fp16, stride 2", {1, 64, 21}, {64, 8, 9}, 8, 2, 4, false, false},
      // Enough rows that they are widened in several pieces on the call's threads.
      {"1-D k 9, fp16, 256 output channels", {1, 64, 15}, {256, 64, 9}, 1, 1, 4, false, false},
      {"1-D k 9, int8, 256 output channels", {1, 64, 15}, {256, 64, 9}, 1, 1, 4, true, false},
      {"depthwise over channels-last rows, fp16", {1, 13, 512}, {512, 1, 9}, 512, 1, 4, false, true},
      {"depthwise over channels-last rows, int8", {2, 11, 512}, {512, 1, 9}, 512, 1, 4, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t cout = c.w[0], per = shapeNumel(c.w) / cout;
    std::mt19937 rng(5);
    std::vector<double> stored, q, scales;
    for (int64_t o = 0; o < cout; ++o) scales.push_back(0.002 * static_cast<double>(1 + o % 7));
    for (int64_t i = 0; i < cout * per; ++i) {
      q.push_back(static_cast<int>(rng() % 255) - 127);
      stored.push_back(c.int8 ? scales[static_cast<size_t>(i / per)] * q.back()
                              : roundToHalf(static_cast<float>(q.back()) / 300.0f));
    }
    const std::string wt = "tensor<fp32, " + shapeText(c.w) + "> w = ";
    const std::string weight =
        c.int8
            ? wt + "constexpr_affine_dequantize()[axis = int32(0), quantized_data = " + literal(DType::Int8, c.w, q) +
                  ", scale = " + literal(DType::Fp32, {cout}, scales) +
                  ", zero_point = " + literal(DType::Int8, {cout}, std::vector<double>(static_cast<size_t>(cout), 0)) +
                  "];\n"
            : wt + "const()[val = " + literal(DType::Fp32, c.w, stored) + "];\n";
    const bool twoD = c.x.size() == 4;
    // The program's layout: channels-last blocks are transposed in and out as converters write them.
    const Shape xc = c.channelsLast ? Shape{c.x[0], c.x[2], c.x[1]} : c.x;
    const int64_t k = c.w.back(), cin = xc[1];
    const int64_t outW = (xc.back() + 2 * c.pad - k) / c.stride + 1,
                  outH = twoD ? (xc[2] + 2 * c.pad - k) / c.stride + 1 : 1;
    const Shape yc = twoD ? Shape{c.x[0], cout, outH, outW} : Shape{c.x[0], cout, outW};
    const std::string params = ", groups = int32(" + std::to_string(c.groups) + "), strides = tensor<int32, [" +
                               (twoD ? "2]>([" : "1]>([") + std::to_string(c.stride) +
                               (twoD ? ", " + std::to_string(c.stride) : "") +
                               "]), pad_type = string(\"custom\"), pad = tensor<int32, [" + (twoD ? "4]>([" : "2]>([") +
                               std::to_string(c.pad) + ", " + std::to_string(c.pad) +
                               (twoD ? ", " + std::to_string(c.pad) + ", " + std::to_string(c.pad) : "") + "])";
    std::string body = weight;
    std::string in = "x";
    if (c.channelsLast) {
      body += type(xc) + "xt = transpose(x = x, perm = tensor<int32, [3]>([0, 2, 1]));\n";
      in = "xt";
    }
    body += type(yc) + (c.channelsLast ? "yc" : "y") + " = conv(x = " + in + ", weight = w" + params + ");";
    const Shape ys = c.channelsLast ? Shape{yc[0], yc[2], yc[1]} : yc;
    if (c.channelsLast) body += "\n" + type(ys) + "y = transpose(x = yc, perm = tensor<int32, [3]>([0, 2, 1]));";
    const Tensor x = randomTensor(c.x, 9);
    const auto X = [&](int64_t b, int64_t ch, int64_t h, int64_t w) -> double {
      if (c.channelsLast) return x.f32()[(b * c.x[1] + w) * c.x[2] + ch];
      return x.f32()[((b * cin + ch) * (twoD ? xc[2] : 1) + h) * xc.back() + w];
    };
    for (bool reference : {false, true}) {
      SCOPED_TRACE(reference ? "reference" : "optimised");
      auto p = plan(oneFunction(type(c.x) + "x", body, "y"), reference, 3);
      ASSERT_TRUE(p);
      const size_t storedBytes = static_cast<size_t>(cout * per) * (c.int8 ? 1 : 2);
      EXPECT_LE(p->constantBytes(), storedBytes + static_cast<size_t>(cout) * 12);
      auto out = p->run({{"x", x}}, nullptr);
      ASSERT_TRUE(out) << out.error().message;
      const Tensor& y = out->at("y");
      ASSERT_EQ(y.shape(), ys);
      const int64_t cinPer = cin / c.groups, coutPer = cout / c.groups;
      for (int64_t b = 0; b < c.x[0]; ++b)
        for (int64_t o = 0; o < cout; ++o)
          for (int64_t oh = 0; oh < outH; ++oh)
            for (int64_t ow = 0; ow < outW; ++ow) {
              double v = 0;
              for (int64_t i = 0; i < cinPer; ++i)
                for (int64_t kh = 0; kh < (twoD ? k : 1); ++kh)
                  for (int64_t kw = 0; kw < k; ++kw) {
                    const int64_t ih = twoD ? oh * c.stride + kh - c.pad : 0, iw = ow * c.stride + kw - c.pad;
                    if (ih < 0 || (twoD && ih >= xc[2]) || iw < 0 || iw >= xc.back()) continue;
                    v += stored[static_cast<size_t>(((o * cinPer + i) * (twoD ? k : 1) + kh) * k + kw)] *
                         X(b, o / coutPer * cinPer + i, ih, iw);
                  }
              const int64_t at = c.channelsLast ? (b * outW + ow) * cout + o : ((b * cout + o) * outH + oh) * outW + ow;
              ASSERT_NEAR(y.f32()[at], v, 1e-4 * std::max(1.0, std::fabs(v)))
                  << b << ", " << o << ", " << oh << ", " << ow;
            }
    }
  }
}

}  // namespace
}  // namespace sonvexa::runtime
