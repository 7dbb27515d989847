#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "bundle_writer.h"
#include "runtime_test_support.h"
#include "speech/foundation/ml/runtime/gemm_int8.h"
#include "speech/foundation/ml/runtime/kernels.h"

namespace sonvexa::runtime {
namespace {

using test::floats;
using test::ints;
using test::literal;
using test::oneFunction;
using test::randomTensor;
using test::runProgram;

std::vector<double> toDoubles(const Tensor& t) { return test::values(t); }

std::vector<double> dvec(const Tensor& t) {
  std::vector<double> v;
  for (int64_t i = 0; i < t.numel(); ++i) v.push_back(t.f32()[i]);
  return v;
}

// Runs a program with the reference and the optimised kernels and expects the same output.
void expectKernelsAgree(const std::string& text, const std::map<std::string, Tensor>& inputs, const std::string& output,
                        double tolerance = 1e-4) {
  auto ref = runProgram(text, inputs, true, 1);
  ASSERT_TRUE(ref) << ref.error().message;
  for (int threads : {1, 4}) {
    auto opt = runProgram(text, inputs, false, threads);
    ASSERT_TRUE(opt) << opt.error().message;
    const Tensor& a = ref->at(output);
    const Tensor& b = opt->at(output);
    ASSERT_EQ(a.shape(), b.shape());
    EXPECT_LT(test::maxRelDiff(a, b), tolerance) << "threads " << threads;
  }
}

TEST(OpKernelsTest, MatrixKernels_AgreeOnRandomShapes) {
  const KernelSet& ref = referenceKernels();
  const KernelSet& opt = optimisedKernels();
  std::mt19937 rng(7);
  for (int trial = 0; trial < 24; ++trial) {
    const int64_t m = 1 + rng() % 37, n = 1 + rng() % 70, k = 1 + rng() % 300;
    const bool ta = trial & 1, tb = trial & 2;
    SCOPED_TRACE(testing::Message() << m << "x" << k << "x" << n << " ta=" << ta << " tb=" << tb);
    Tensor a = randomTensor({m * k}, static_cast<uint32_t>(trial));
    Tensor b = randomTensor({k * n}, static_cast<uint32_t>(trial + 100));
    Tensor bias = randomTensor({n}, static_cast<uint32_t>(trial + 200));
    Tensor c1 = Tensor::allocate(DType::Fp32, {m * n}), c2 = Tensor::allocate(DType::Fp32, {m * n});
    ref.gemm(m, n, k, a.f32(), ta ? m : k, ta, b.f32(), tb ? k : n, tb, c1.f32(), n, false, 1);
    opt.gemm(m, n, k, a.f32(), ta ? m : k, ta, b.f32(), tb ? k : n, tb, c2.f32(), n, false, 3);
    EXPECT_LT(test::maxRelDiff(c1, c2), 1e-4);
    // linear: weight [n, k]; single rows take the matrix-vector path.
    for (int64_t rows : {int64_t{1}, std::min<int64_t>(2, m), m}) {
      ref.linear(rows, n, k, a.f32(), b.f32(), bias.f32(), c1.f32(), 1);
      opt.linear(rows, n, k, a.f32(), b.f32(), bias.f32(), c2.f32(), 4);
      EXPECT_LT(test::maxRelDiff(c1.reshaped({rows * n}), c2.reshaped({rows * n})), 1e-4) << rows << " rows";
    }
  }
}

TEST(OpKernelsTest, LinearSingleRow_WithFp16ExactWeights_MatchesAPlainLoop) {
  const int64_t K = 70, N = 33;
  Tensor w = randomTensor({N, K}, 5);
  for (int64_t i = 0; i < w.numel(); ++i) w.f32()[i] = roundToHalf(w.f32()[i]);
  const Tensor x = randomTensor({1, K}, 6), b = randomTensor({N}, 7);
  const std::string text =
      oneFunction("tensor<fp32, [1, 70]> x",
                  "tensor<fp32, [33, 70]> w = const()[val = " + literal(DType::Fp32, {N, K}, dvec(w)) +
                      "];\n"
                      "tensor<fp32, [33]> b = const()[val = " +
                      literal(DType::Fp32, {N}, dvec(b)) +
                      "];\n"
                      "tensor<fp32, [1, 33]> y = linear(x = x, weight = w, bias = b);",
                  "y");
  for (bool reference : {true, false}) {
    auto out = runProgram(text, {{"x", x}}, reference, 4);
    ASSERT_TRUE(out) << out.error().message;
    for (int64_t n = 0; n < N; ++n) {
      double want = b.f32()[n];
      for (int64_t k = 0; k < K; ++k) want += static_cast<double>(w.f32()[n * K + k]) * x.f32()[k];
      EXPECT_NEAR(out->at("y").f32()[n], want, 1e-4) << n;
    }
  }
}

// The softmax of rows made as (x + add)·scale against plain loops, and bit for bit the optimised
// softmax of the rows made first: no add, an add of x's shape, one read through a start per row
// (shifted scores, overlapping rows), rows shorter than a vector, a tail, an encoder's 125, a
// masked row (every value -inf) and one with a NaN; in place and into another buffer.
TEST(OpKernelsTest, ScaledSoftmax_GivesTheBitsOfTheRowsMadeFirst) {
  const KernelSet& ref = referenceKernels();
  const KernelSet& opt = optimisedKernels();
  enum Add { None, Same, Rows };
  for (auto [rows, n] : std::vector<std::pair<int64_t, int64_t>>{{1, 1}, {3, 7}, {5, 8}, {4, 13}, {125, 125}, {2, 300}})
    for (Add add : {None, Same, Rows})
      for (bool inPlace : {false, true}) {
        SCOPED_TRACE(testing::Message() << rows << "x" << n << ", add " << add << (inPlace ? ", in place" : ""));
        Tensor x = randomTensor({rows * n}, static_cast<uint32_t>(n + add), 6.0f);
        const Tensor y = randomTensor({rows * n + n}, static_cast<uint32_t>(n + 7), 6.0f);
        if (rows >= 3) {
          for (int64_t i = 0; i < n; ++i) x.f32()[n + i] = -INFINITY;
          x.f32()[2 * n + n / 2] = NAN;
        }
        std::vector<int32_t> starts(static_cast<size_t>(rows));
        for (int64_t r = 0; r < rows; ++r)
          starts[static_cast<size_t>(r)] =
              static_cast<int32_t>((rows - 1 - r) * n / std::max<int64_t>(1, rows) + r % 3);
        const float* addv = add == None ? nullptr : y.f32();
        const int32_t* addRows = add == Rows ? starts.data() : nullptr;
        const float scale = 0.125f;
        Tensor made = Tensor::allocate(DType::Fp32, {rows * n});
        for (int64_t r = 0; r < rows; ++r)
          for (int64_t i = 0; i < n; ++i) {
            const float* a = add == None ? nullptr : y.f32() + (add == Rows ? starts[static_cast<size_t>(r)] : r * n);
            const float sum = a ? x.f32()[r * n + i] + a[i] : x.f32()[r * n + i];
            made.f32()[r * n + i] = sum * scale;
          }
        Tensor want = Tensor::allocate(DType::Fp32, {rows * n}), plain = Tensor::allocate(DType::Fp32, {rows * n});
        opt.softmax(made.f32(), want.f32(), rows, n, 1);
        ref.softmax(made.f32(), plain.f32(), rows, n, 1);
        Tensor got = inPlace ? x.clone() : Tensor::allocate(DType::Fp32, {rows * n});
        opt.scaledSoftmax(inPlace ? got.f32() : x.f32(), addv, addRows, scale, got.f32(), rows, n);
        EXPECT_EQ(std::memcmp(got.f32(), want.f32(), static_cast<size_t>(rows * n) * 4), 0);
        Tensor refGot = inPlace ? x.clone() : Tensor::allocate(DType::Fp32, {rows * n});
        ref.scaledSoftmax(inPlace ? refGot.f32() : x.f32(), addv, addRows, scale, refGot.f32(), rows, n);
        EXPECT_EQ(std::memcmp(refGot.f32(), plain.f32(), static_cast<size_t>(rows * n) * 4), 0);
        for (int64_t r = 0; r < rows; ++r) {
          if (rows >= 3 && (r == 1 || r == 2)) continue;  // NaN rows: compared as bits above
          for (int64_t i = 0; i < n; ++i)
            ASSERT_NEAR(got.f32()[r * n + i], refGot.f32()[r * n + i], 1e-5) << r << ", " << i;
        }
      }
}

TEST(OpKernelsTest, RowKernels_AgreeOnRandomShapes) {
  const KernelSet& ref = referenceKernels();
  const KernelSet& opt = optimisedKernels();
  for (auto [rows, n] : std::vector<std::pair<int64_t, int64_t>>{{1, 1}, {3, 7}, {125, 1024}, {64, 8198}}) {
    SCOPED_TRACE(testing::Message() << rows << "x" << n);
    Tensor x = randomTensor({rows * n}, static_cast<uint32_t>(n), 8.0f);
    Tensor g = randomTensor({n}, 3), b = randomTensor({n}, 4);
    Tensor y1 = Tensor::allocate(DType::Fp32, {rows * n}), y2 = Tensor::allocate(DType::Fp32, {rows * n});
    ref.softmax(x.f32(), y1.f32(), rows, n, 1);
    opt.softmax(x.f32(), y2.f32(), rows, n, 4);
    EXPECT_LT(test::maxRelDiff(y1, y2), 1e-5);
    ref.layerNorm(x.f32(), y1.f32(), rows, n, g.f32(), b.f32(), 1e-5f, 1);
    opt.layerNorm(x.f32(), y2.f32(), rows, n, g.f32(), b.f32(), 1e-5f, 4);
    EXPECT_LT(test::maxRelDiff(y1, y2), 1e-4);
    // Without gamma and beta the vector path is left for the plain one.
    ref.layerNorm(x.f32(), y1.f32(), rows, n, nullptr, b.f32(), 1e-5f, 1);
    opt.layerNorm(x.f32(), y2.f32(), rows, n, nullptr, b.f32(), 1e-5f, 4);
    EXPECT_LT(test::maxRelDiff(y1, y2), 1e-4);
    // A residual sum with its branch scaled, with and without the sum written out.
    Tensor r = randomTensor({rows * n}, static_cast<uint32_t>(n + 1), 8.0f);
    Tensor s1 = Tensor::allocate(DType::Fp32, {rows * n}), s2 = Tensor::allocate(DType::Fp32, {rows * n});
    for (float scale : {1.0f, 0.5f, -3.0f}) {
      SCOPED_TRACE(scale);
      ref.addLayerNorm(x.f32(), r.f32(), scale, s1.f32(), y1.f32(), rows, n, g.f32(), b.f32(), 1e-5f, 1);
      opt.addLayerNorm(x.f32(), r.f32(), scale, s2.f32(), y2.f32(), rows, n, g.f32(), b.f32(), 1e-5f, 4);
      EXPECT_EQ(test::maxRelDiff(s1, s2), 0.0);  // the sum rounded as a mul then an add round it
      EXPECT_LT(test::maxRelDiff(y1, y2), 1e-4);
      opt.addLayerNorm(x.f32(), r.f32(), scale, nullptr, y2.f32(), rows, n, g.f32(), b.f32(), 1e-5f, 3);
      EXPECT_LT(test::maxRelDiff(y1, y2), 1e-4);
    }
  }
  // Two matrix-vector products at once (a recurrent step).
  Tensor w1 = randomTensor({2560 * 640}, 1), w2 = randomTensor({2560 * 640}, 2);
  Tensor x1 = randomTensor({640}, 3), x2 = randomTensor({640}, 4), bias = randomTensor({2560}, 5);
  Tensor y1 = Tensor::allocate(DType::Fp32, {2560}), y2 = Tensor::allocate(DType::Fp32, {2560});
  ref.gemv2(2560, w1.f32(), x1.f32(), 640, w2.f32(), x2.f32(), 640, bias.f32(), y1.f32(), 1);
  opt.gemv2(2560, w1.f32(), x1.f32(), 640, w2.f32(), x2.f32(), 640, bias.f32(), y2.f32(), 8);
  EXPECT_LT(test::maxRelDiff(y1, y2), 1e-4);
  // The same with the weights held as fp16 (odd widths exercise the tails).
  for (int64_t k : {int64_t{640}, int64_t{37}}) {
    std::vector<uint16_t> h1(static_cast<size_t>(2560 * k)), h2(static_cast<size_t>(2560 * k));
    Tensor e1 = Tensor::allocate(DType::Fp32, {2560 * k}), e2 = Tensor::allocate(DType::Fp32, {2560 * k});
    for (int64_t i = 0; i < 2560 * k; ++i) {
      h1[static_cast<size_t>(i)] = floatToHalf(w1.f32()[i]);
      h2[static_cast<size_t>(i)] = floatToHalf(w2.f32()[i]);
      e1.f32()[i] = halfToFloat(h1[static_cast<size_t>(i)]);
      e2.f32()[i] = halfToFloat(h2[static_cast<size_t>(i)]);
    }
    ref.gemv2(2560, e1.f32(), x1.f32(), k, e2.f32(), x2.f32(), k, bias.f32(), y1.f32(), 1);
    opt.gemv2h(2560, h1.data(), x1.f32(), k, h2.data(), x2.f32(), k, bias.f32(), y2.f32(), 8);
    EXPECT_LT(test::maxRelDiff(y1, y2), 1e-4) << k;
    ref.gemv2h(2560, h1.data(), x1.f32(), k, nullptr, nullptr, 0, nullptr, y1.f32(), 1);
    opt.gemv2h(2560, h1.data(), x1.f32(), k, nullptr, nullptr, 0, nullptr, y2.f32(), 3);
    EXPECT_LT(test::maxRelDiff(y1, y2), 1e-4) << k;
  }
}

// The row kernels share their rows among threads in pieces; every row is still computed as on
// one thread, so any thread count gives the one-thread bits, and those agree with the reference.
// Shapes: one value, one row (a vocabulary), vector tails, odd row counts around the piece
// sizes, an encoder's layer norm and its attention softmax.
TEST(OpKernelsTest, RowKernels_GiveTheOneThreadBitsOnAnyThreadCount) {
  const KernelSet& ref = referenceKernels();
  const KernelSet& opt = optimisedKernels();
  const auto same = [](const Tensor& a, const Tensor& b) {
    return std::memcmp(a.f32(), b.f32(), static_cast<size_t>(a.numel()) * sizeof(float)) == 0;
  };
  for (auto [rows, n] : std::vector<std::pair<int64_t, int64_t>>{
           {1, 1}, {1, 8198}, {2, 4097}, {7, 13}, {9, 1024}, {33, 257}, {125, 1024}, {1000, 125}, {257, 64}}) {
    SCOPED_TRACE(testing::Message() << rows << "x" << n);
    const int64_t total = rows * n;
    Tensor x = randomTensor({total}, static_cast<uint32_t>(rows + n), 6.0f);
    Tensor r = randomTensor({total}, static_cast<uint32_t>(rows * n + 1), 6.0f);
    Tensor g = randomTensor({n}, 5), b = randomTensor({n}, 6);
    const auto fresh = [&] { return Tensor::allocate(DType::Fp32, {total}); };
    struct Kernel {
      const char* name;
      double tolerance;
      std::function<void(const KernelSet&, Tensor&, int)> run;
    };
    Tensor sum = fresh();
    const std::vector<Kernel> kernels = {
        {"softmax", 1e-5, [&](const KernelSet& k, Tensor& y, int t) { k.softmax(x.f32(), y.f32(), rows, n, t); }},
        {"layer norm", 1e-4,
         [&](const KernelSet& k, Tensor& y, int t) {
           k.layerNorm(x.f32(), y.f32(), rows, n, g.f32(), b.f32(), 1e-5f, t);
         }},
        {"layer norm without gamma", 1e-4,
         [&](const KernelSet& k, Tensor& y, int t) {
           k.layerNorm(x.f32(), y.f32(), rows, n, nullptr, b.f32(), 1e-5f, t);
         }},
        {"residual layer norm", 1e-4,
         [&](const KernelSet& k, Tensor& y, int t) {
           k.addLayerNorm(x.f32(), r.f32(), 0.5f, nullptr, y.f32(), rows, n, g.f32(), b.f32(), 1e-5f, t);
         }},
        {"residual layer norm, sum kept", 0.0,
         [&](const KernelSet& k, Tensor& y, int t) {
           Tensor normed = fresh();
           k.addLayerNorm(x.f32(), r.f32(), -3.0f, y.f32(), normed.f32(), rows, n, g.f32(), b.f32(), 1e-5f, t);
         }},
        // The GLU halves each row of 2·(n/2) values; odd n leaves the last value out.
        {"glu", 1e-5, [&](const KernelSet& k, Tensor& y, int t) { k.glu(x.f32(), y.f32(), rows, n / 2, t); }},
        {"silu", 1e-5,
         [&](const KernelSet& k, Tensor& y, int t) { k.activation(Activation::Silu, x.f32(), y.f32(), total, t); }},
        {"sigmoid", 1e-5,
         [&](const KernelSet& k, Tensor& y, int t) { k.activation(Activation::Sigmoid, x.f32(), y.f32(), total, t); }},
    };
    for (const Kernel& k : kernels) {
      SCOPED_TRACE(k.name);
      Tensor want = fresh(), one = fresh();
      k.run(ref, want, 1);
      k.run(opt, one, 1);
      EXPECT_LE(test::maxRelDiff(want, one), k.tolerance);
      for (int threads : {2, 3, 8}) {
        Tensor got = fresh();
        k.run(opt, got, threads);
        EXPECT_TRUE(same(one, got)) << threads << " threads";
      }
    }
  }
}

// The one-row products of decoder and joint steps on a table of shapes: row counts around the
// kernels' group of four, widths around their vectors of 8 and 16 (and below one vector), and
// matrices large enough to be split among threads, for every weight form they read.
TEST(OpKernelsTest, StepProducts_AgreeWithTheReferenceOnOddShapes) {
  const KernelSet& ref = referenceKernels();
  const KernelSet& opt = optimisedKernels();
  struct Case {
    int64_t n, k;
  };
  const Case cases[] = {{1, 1},  {2, 3},   {3, 7},   {4, 8},    {5, 9},     {6, 15},    {7, 16},
                        {9, 17}, {13, 31}, {64, 33}, {130, 40}, {1027, 37}, {8198, 640}};
  for (const Case& c : cases) {
    for (int threads : {1, 3, 8}) {
      SCOPED_TRACE(testing::Message() << c.n << " rows of " << c.k << ", " << threads << " threads");
      const int64_t n = c.n, k = c.k;
      const Tensor w1 = randomTensor({n * k}, 1, 0.5f), w2 = randomTensor({n * (k + 5)}, 2, 0.5f);
      const Tensor x1 = randomTensor({2 * k}, 3), x2 = randomTensor({k + 5}, 4), bias = randomTensor({n}, 5);
      Tensor want = Tensor::allocate(DType::Fp32, {2 * n}), got = Tensor::allocate(DType::Fp32, {2 * n});
      // fp32 weights, one and two products, with and without a bias.
      ref.gemv2(n, w1.f32(), x1.f32(), k, w2.f32(), x2.f32(), k + 5, bias.f32(), want.f32(), 1);
      opt.gemv2(n, w1.f32(), x1.f32(), k, w2.f32(), x2.f32(), k + 5, bias.f32(), got.f32(), threads);
      EXPECT_LT(test::maxRelDiff(want, got), 1e-5) << "fp32, two products";
      ref.gemv2(n, w1.f32(), x1.f32(), k, nullptr, nullptr, 0, nullptr, want.f32(), 1);
      opt.gemv2(n, w1.f32(), x1.f32(), k, nullptr, nullptr, 0, nullptr, got.f32(), threads);
      EXPECT_LT(test::maxRelDiff(want, got), 1e-5) << "fp32, one product";
      // fp16 weights read as stored.
      std::vector<uint16_t> h1(static_cast<size_t>(n * k)), h2(static_cast<size_t>(n * (k + 5)));
      for (size_t i = 0; i < h1.size(); ++i) h1[i] = floatToHalf(w1.f32()[i]);
      for (size_t i = 0; i < h2.size(); ++i) h2[i] = floatToHalf(w2.f32()[i]);
      ref.gemv2h(n, h1.data(), x1.f32(), k, h2.data(), x2.f32(), k + 5, bias.f32(), want.f32(), 1);
      opt.gemv2h(n, h1.data(), x1.f32(), k, h2.data(), x2.f32(), k + 5, bias.f32(), got.f32(), threads);
      EXPECT_LT(test::maxRelDiff(want, got), 1e-5) << "fp16, two products";
      // Packed fp16 and int8 rows through a linear layer of one and of two input rows, with the
      // activation applied by the product.
      PackedRows half, q8;
      half.rows = q8.rows = n;
      half.cols = q8.cols = k;
      half.half.assign(h1.begin(), h1.end());
      for (int64_t r = 0; r < n; ++r) {
        q8.scale.push_back(0.01f + 0.001f * static_cast<float>(r % 7));
        q8.zero.push_back(static_cast<float>(r % 5) - 2.0f);
        for (int64_t i = 0; i < k; ++i) q8.q.push_back(static_cast<int8_t>((r * 31 + i * 17) % 255 - 127));
      }
      for (const PackedRows* w : {&half, &q8}) {
        for (Activation act : {Activation::None, Activation::Sigmoid}) {
          for (int64_t m : {int64_t{1}, int64_t{2}}) {
            ref.linearPacked(m, n, k, x1.f32(), *w, bias.f32(), act, want.f32(), 1);
            opt.linearPacked(m, n, k, x1.f32(), *w, bias.f32(), act, got.f32(), threads);
            EXPECT_LT(test::maxRelDiff(want, got), 1e-5)
                << (w == &half ? "fp16" : "int8") << " packed, " << m << " rows";
          }
        }
      }
      // Dense fp32 linear layers of single rows take the same product, with the activation.
      ref.linearAct(2, n, k, x1.f32(), w1.f32(), bias.f32(), Activation::Relu, want.f32(), 1);
      opt.linearAct(2, n, k, x1.f32(), w1.f32(), bias.f32(), Activation::Relu, got.f32(), threads);
      EXPECT_LT(test::maxRelDiff(want, got), 1e-5) << "dense linear with relu";
    }
  }
}

// A handful of input rows (a streaming chunk's frames) against int8 rows take their own
// product: every count of rows from one to where the blocked product takes over and one past, odd
// widths and depths around the vector of 8 and the cache line of 64 the product steps by, an odd
// last weight row, zero points and an
// activation, on one thread and split among several.
TEST(OpKernelsTest, FewRowProducts_Int8RowsAgreeWithTheReference) {
  const KernelSet& ref = referenceKernels();
  const KernelSet& opt = optimisedKernels();
  struct Case {
    int64_t n, k;
  };
  for (const Case& c : {Case{1, 1}, Case{3, 7}, Case{5, 9}, Case{13, 31}, Case{130, 40}, Case{1027, 37}, Case{9, 64},
                        Case{11, 71}, Case{6, 136}, Case{2048, 1024}}) {
    const int64_t n = c.n, k = c.k;
    PackedRows q8;
    q8.rows = n;
    q8.cols = k;
    for (int64_t r = 0; r < n; ++r) {
      q8.scale.push_back(0.01f + 0.001f * static_cast<float>(r % 7));
      q8.zero.push_back(static_cast<float>(r % 5) - 2.0f);
      for (int64_t i = 0; i < k; ++i) q8.q.push_back(static_cast<int8_t>((r * 31 + i * 17) % 255 - 127));
    }
    const Tensor x = randomTensor({9 * k}, 21), bias = randomTensor({n}, 22);
    for (int64_t m = 1; m <= 9; ++m) {
      Tensor want = Tensor::allocate(DType::Fp32, {m * n}), got = Tensor::allocate(DType::Fp32, {m * n});
      for (int threads : {1, 3, 8})
        for (Activation act : {Activation::None, Activation::Relu}) {
          SCOPED_TRACE(testing::Message() << m << " rows against " << n << "x" << k << ", " << threads << " threads");
          ref.linearPacked(m, n, k, x.f32(), q8, act == Activation::None ? nullptr : bias.f32(), act, want.f32(), 1);
          opt.linearPacked(m, n, k, x.f32(), q8, act == Activation::None ? nullptr : bias.f32(), act, got.f32(),
                           threads);
          // fp32 sums over 1024 terms less a zero point's share: the blocked product, which these
          // rows took before, lands at 2.1e-5 of the largest output on this fixture.
          EXPECT_LT(test::maxRelDiff(want, got), 3e-5);
        }
    }
  }
}

// More input rows than the few-row product takes, against int8 rows whose x stays fp32: the
// blocked product, on shapes that end inside a tile of rows (6), a panel (16), a block of
// columns (128), of depth (256) and of rows (144), with zero points and without, a bias and an
// activation or neither, on one thread and split among three and eight; through the kernel
// set, and the product called for a single row too (which the kernel set sends elsewhere). With
// the best kernels and with AVX2 only.
TEST(OpKernelsTest, Int8WeightRows_BlockedProductAgreesWithTheReference) {
  if (!int8ProductAvx2Available()) GTEST_SKIP() << "no AVX2";
  const KernelSet& ref = referenceKernels();
  const KernelSet& opt = optimisedKernels();
  struct Case {
    int64_t m, n, k;
  };
  const Case cases[] = {{1, 37, 300},    {9, 1, 1},       {9, 17, 15},   {13, 33, 17}, {50, 129, 257},
                        {125, 520, 100}, {150, 260, 520}, {301, 48, 40}, {12, 16, 16}};
  for (Int8Kernels kernels : {Int8Kernels::Best, Int8Kernels::Avx2}) {
    forceInt8Kernels(kernels);
    for (const Case& c : cases)
      for (bool zeros : {false, true}) {
        const int64_t m = c.m, n = c.n, k = c.k;
        PackedRows q8;
        q8.rows = n;
        q8.cols = k;
        std::mt19937 rng(static_cast<uint32_t>(m * 131 + n * 7 + k));
        for (int64_t r = 0; r < n; ++r) {
          q8.scale.push_back(0.01f + 0.001f * static_cast<float>(r % 7));
          q8.zero.push_back(zeros ? static_cast<float>(r % 5) - 2.0f : 0.0f);
        }
        for (int64_t i = 0; i < n * k; ++i) q8.q.push_back(static_cast<int8_t>(static_cast<int>(rng() % 256) - 128));
        const Tensor x = randomTensor({m * k}, 31), bias = randomTensor({n}, 32);
        // fp32 sums against the reference's double ones: a few roundings of the largest partial
        // sums, so each output is held to its terms' size (a weight of 2 times a value of 1 that
        // went missing would be 2).
        std::vector<float> w(static_cast<size_t>(n * k));
        q8.unpack(0, n, w.data());
        std::vector<double> size(static_cast<size_t>(m * n), 0.0);
        for (int64_t i = 0; i < m; ++i)
          for (int64_t r = 0; r < n; ++r)
            for (int64_t j = 0; j < k; ++j)
              size[static_cast<size_t>(i * n + r)] +=
                  std::fabs(static_cast<double>(x.f32()[i * k + j]) * w[static_cast<size_t>(r * k + j)]);
        const auto worst = [&](const Tensor& want, const Tensor& got) {
          double e = 0;
          for (int64_t i = 0; i < m * n; ++i)
            e = std::max(e, std::fabs(static_cast<double>(want.f32()[i]) - got.f32()[i]) /
                                std::max(1.0, size[static_cast<size_t>(i)]));
          return e;
        };
        for (Activation act : {Activation::None, Activation::Relu}) {
          const float* b = act == Activation::None ? nullptr : bias.f32();
          Tensor want = Tensor::allocate(DType::Fp32, {m * n});
          ref.linearPacked(m, n, k, x.f32(), q8, b, act, want.f32(), 1);
          for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(testing::Message() << m << "x" << k << " by " << n << (zeros ? ", zero points" : "")
                                            << (b ? ", bias and relu" : "") << ", " << threads << " threads"
                                            << (kernels == Int8Kernels::Avx2 ? ", AVX2 only" : ""));
            Tensor got = Tensor::allocate(DType::Fp32, {m * n}), direct = Tensor::allocate(DType::Fp32, {m * n});
            std::fill(direct.f32(), direct.f32() + m * n, -7.0f);  // every output must be written
            opt.linearPacked(m, n, k, x.f32(), q8, b, act, got.f32(), threads);
            int8WeightsProduct(m, n, k, x.f32(), q8.q.data(), q8.scale.data(), q8.zero.data(), b, act, direct.f32(),
                               threads);
            EXPECT_LT(worst(want, got), 1e-6) << "kernel set";
            EXPECT_LT(worst(want, direct), 1e-6) << "product";
          }
        }
      }
  }
  forceInt8Kernels(Int8Kernels::Best);
}

// Sets whether a family of kernels (wideRowProducts, wideElementFunctions) may use 512-bit
// vectors for one scope, and puts the setting back.
template <bool (*kSet)(bool)>
class VectorWidth {
 public:
  explicit VectorWidth(bool wide) : m_before(kSet(wide)) {}
  ~VectorWidth() { kSet(m_before); }
  VectorWidth(const VectorWidth&) = delete;
  VectorWidth& operator=(const VectorWidth&) = delete;

 private:
  bool m_before;
};
using ElementFunctionWidth = VectorWidth<wideElementFunctions>;
using RowProductWidth = VectorWidth<wideRowProducts>;

// Against the reference at both vector widths, and the two widths bit for bit alike (a model
// gives the same output on processors with and without AVX-512).
TEST(OpKernelsTest, Activations_AgreeIncludingTheEnds) {
  const KernelSet& ref = referenceKernels();
  const KernelSet& opt = optimisedKernels();
  // Random values over the useful range, then the ends: over- and underflow of exp, tiny values
  // (tanh's cancellation), signed zeros, infinities and NaN. 21 values leave a vector tail.
  Tensor x = randomTensor({4099}, 11, 30.0f);
  const float special[] = {0.0f,   -0.0f,   1e-8f,   -1e-8f, 3e-3f,  -0.06f,   0.07f,     87.0f, -87.0f, 88.5f, -88.5f,
                           100.0f, -100.0f, -103.0f, 1e30f,  -1e30f, INFINITY, -INFINITY, NAN,   0.5f,   -2.0f};
  for (size_t i = 0; i < std::size(special); ++i) x.f32()[4099 - 21 + static_cast<int64_t>(i)] = special[i];
  struct Case {
    Activation act;
    const char* name;
  };
  for (const Case& c : {Case{Activation::Relu, "relu"}, Case{Activation::Sigmoid, "sigmoid"},
                        Case{Activation::Silu, "silu"}, Case{Activation::Tanh, "tanh"}, Case{Activation::Exp, "exp"}}) {
    SCOPED_TRACE(c.name);
    Tensor a = Tensor::allocate(DType::Fp32, {4099}), b = Tensor::allocate(DType::Fp32, {4099}),
           narrow = Tensor::allocate(DType::Fp32, {4099});
    ref.activation(c.act, x.f32(), a.f32(), 4099, 1);
    {
      ElementFunctionWidth width(false);
      opt.activation(c.act, x.f32(), narrow.f32(), 4099, 3);
    }
    opt.activation(c.act, x.f32(), b.f32(), 4099, 3);
    EXPECT_EQ(std::memcmp(narrow.f32(), b.f32(), 4099 * sizeof(float)), 0) << "the vector widths differ";
    for (int64_t i = 0; i < 4099; ++i) {
      const float want = a.f32()[i], got = b.f32()[i];
      if (std::isnan(want) || std::isinf(want)) {
        EXPECT_TRUE(std::isnan(want) ? std::isnan(got) : got == want) << "x = " << x.f32()[i] << " gave " << got;
        continue;
      }
      EXPECT_LE(std::fabs(got - want), 4e-7 * std::max(1.0f, std::fabs(want))) << "x = " << x.f32()[i];
      if (want == 0.0f) {
        EXPECT_EQ(got, 0.0f) << "x = " << x.f32()[i];
      }
    }
  }
}

// Each value's result does not depend on where it falls in a call (the loop's steps of two
// vectors, a single vector, the tail) or on how the call is split among threads: every length
// and offset of a sweep, at 1, 2, 3 and 8 threads, in both vector widths, against each value
// activated alone.
TEST(OpKernelsTest, Activations_SameBitsWhereverAValueFalls) {
  const KernelSet& opt = optimisedKernels();
  Tensor x = randomTensor({40100}, 12, 30.0f);
  const float special[] = {0.0f, -0.0f, 88.5f, -88.5f, -103.0f, 1e30f, -INFINITY, NAN, 1e-8f};
  for (size_t i = 0; i < std::size(special); ++i) x.f32()[5 + 11 * static_cast<int64_t>(i)] = special[i];
  for (bool wide : {false, true}) {
    ElementFunctionWidth width(wide);
    for (Activation act :
         {Activation::Relu, Activation::Sigmoid, Activation::Silu, Activation::Tanh, Activation::Exp}) {
      SCOPED_TRACE(testing::Message() << "activation " << static_cast<int>(act) << (wide ? " wide" : " narrow"));
      std::vector<float> alone(40100);
      for (int64_t i = 0; i < 40100; ++i) opt.activation(act, x.f32() + i, alone.data() + i, 1, 1);
      for (int64_t n : {1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 47, 100, 16389, 40000})
        for (int64_t offset : {0, 3}) {
          if (offset + n > 40100) continue;
          for (int threads : {1, 2, 3, 8}) {
            std::vector<float> y(static_cast<size_t>(n));
            opt.activation(act, x.f32() + offset, y.data(), n, threads);
            EXPECT_EQ(std::memcmp(y.data(), alone.data() + offset, static_cast<size_t>(n) * sizeof(float)), 0)
                << n << " values from " << offset << " on " << threads << " threads";
            // In place, as the products apply it to their outputs.
            std::memcpy(y.data(), x.f32() + offset, static_cast<size_t>(n) * sizeof(float));
            opt.activation(act, y.data(), y.data(), n, threads);
            EXPECT_EQ(std::memcmp(y.data(), alone.data() + offset, static_cast<size_t>(n) * sizeof(float)), 0)
                << "in place: " << n << " values from " << offset << " on " << threads << " threads";
          }
        }
    }
  }
}

// exp takes a shorter path for vectors whose every lane is small enough that the range's ends
// need no care; a value must come out the same whichever path its vector takes. Values up to and
// past that bound (80), where exp's results are largest and smallest, and a random sweep, each
// in a vector of such values and in one that a value of 100 (or a NaN) sends the long way, or
// beside such a vector (vectors are taken two at a time).
TEST(OpKernelsTest, Activations_SameBitsOnEitherPathOfExp) {
  const KernelSet& opt = optimisedKernels();
  std::vector<float> values = {79.0f,   -79.0f, 79.99f, -79.99f, 80.0f, -80.0f, 80.01f,
                               -80.01f, 87.9f,  -87.9f, 0.0f,    -0.0f, 1e-7f};
  Tensor random = randomTensor({300}, 21, 80.0f);
  values.insert(values.end(), random.f32(), random.f32() + 300);
  for (Activation act : {Activation::Exp, Activation::Sigmoid, Activation::Silu, Activation::Tanh})
    for (float wide : {100.0f, NAN}) {
      SCOPED_TRACE(testing::Message() << "activation " << static_cast<int>(act) << " beside " << wide);
      for (float v : values) {
        // One vector, and two (taken a pair at a time) with the large value in the second.
        for (int n : {8, 16}) {
          float plain[16], mixed[16], a[16], b[16];
          std::fill(std::begin(plain), std::end(plain), v);
          std::fill(std::begin(mixed), std::end(mixed), v);
          plain[n - 3] = 0.5f;  // small either way
          mixed[n - 3] = wide;
          opt.activation(act, plain, a, n, 1);
          opt.activation(act, mixed, b, n, 1);
          EXPECT_EQ(std::memcmp(a, b, 5 * sizeof(float)), 0)
              << "x = " << v << ", " << n << " values: " << a[0] << " and " << b[0];
        }
      }
    }
}

TEST(OpKernelsTest, LinearWithActivation_MatchesLinearThenActivation) {
  const KernelSet& ref = referenceKernels();
  const KernelSet& opt = optimisedKernels();
  // Shapes below and above the size where the product is split among threads.
  for (auto [m, n, k] : std::vector<std::array<int64_t, 3>>{{1, 9, 5}, {7, 33, 19}, {125, 600, 64}, {40, 3000, 20}}) {
    SCOPED_TRACE(testing::Message() << m << "x" << k << "x" << n);
    const Tensor x = randomTensor({m * k}, 1), w = randomTensor({n * k}, 2), bias = randomTensor({n}, 3);
    Tensor a = Tensor::allocate(DType::Fp32, {m * n}), b = Tensor::allocate(DType::Fp32, {m * n});
    for (Activation act : {Activation::None, Activation::Silu, Activation::Relu}) {
      ref.linearAct(m, n, k, x.f32(), w.f32(), bias.f32(), act, a.f32(), 1);
      opt.linearAct(m, n, k, x.f32(), w.f32(), bias.f32(), act, b.f32(), 4);
      EXPECT_LT(test::maxRelDiff(a, b), 1e-4) << static_cast<int>(act);
    }
  }
}

// A linear layer followed by an activation runs as one step when nothing else reads the
// product; a product read elsewhere or returned keeps its own step. Values as computed by hand.
TEST(OpKernelsTest, LinearThenActivation_FusesOnlyWhenAlone) {
  const int64_t R = 130, K = 24, N = 700;  // large enough for the split product
  const Tensor x = randomTensor({R, K}, 41), w = randomTensor({N, K}, 42, 0.3f), b = randomTensor({N}, 43);
  const std::string W = "tensor<fp32, [700, 24]> w = const()[val = " + literal(DType::Fp32, {N, K}, dvec(w)) + "];\n" +
                        "tensor<fp32, [700]> b = const()[val = " + literal(DType::Fp32, {N}, dvec(b)) + "];\n";
  const std::string T = "tensor<fp32, [130, 700]> ";
  auto sig = [](double p) { return 1.0 / (1.0 + std::exp(-p)); };
  struct Case {
    const char* what;
    std::string body, outputs;
    size_t steps;
    std::function<double(double)> expected;  // of the first output, from the linear result
  };
  const std::vector<Case> cases = {
      {"alone", T + "p = linear(x = x, weight = w, bias = b);\n" + T + "y = silu(x = p);", "y", 1,
       [&](double p) { return p * sig(p); }},
      {"read twice",
       T + "p = linear(x = x, weight = w, bias = b);\n" + T + "y = silu(x = p);\n" + T + "z = add(x = p, y = y);", "z",
       3, [&](double p) { return p + p * sig(p); }},
      {"returned", T + "p = linear(x = x, weight = w, bias = b);\n" + T + "y = sigmoid(x = p);", "y, p", 2, sig},
  };
  std::vector<double> lin(static_cast<size_t>(R * N));
  for (int64_t r = 0; r < R; ++r)
    for (int64_t n = 0; n < N; ++n) {
      double s = b.f32()[n];
      for (int64_t k = 0; k < K; ++k) s += static_cast<double>(x.f32()[r * K + k]) * w.f32()[n * K + k];
      lin[static_cast<size_t>(r * N + n)] = s;
    }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto program = parseMilProgram(oneFunction("tensor<fp32, [130, 24]> x", W + c.body, c.outputs));
    ASSERT_TRUE(program) << program.error().message;
    for (bool reference : {true, false}) {
      WeightStore weights([](const std::string& p) -> Outcome<std::filesystem::path> {
        return runtimeError(RuntimeErrorCode::MalformedWeights, p);
      });
      ExecutionOptions options;
      options.threads = 4;
      options.referenceKernels = reference;
      auto plan = ExecutablePlan::build(*program, "main", weights, options);
      ASSERT_TRUE(plan) << plan.error().message;
      EXPECT_EQ((*plan)->stepCount(), c.steps);
      auto out = (*plan)->run({{"x", x}}, nullptr);
      ASSERT_TRUE(out) << out.error().message;
      const Tensor& first = out->at(c.outputs.substr(0, c.outputs.find(',')));
      for (int64_t i = 0; i < R * N; i += 97) {
        const double p = lin[static_cast<size_t>(i)];
        EXPECT_NEAR(first.f32()[i], c.expected(p), 1e-4) << i;
        if (out->count("p")) {
          EXPECT_NEAR(out->at("p").f32()[i], p, 1e-4) << i;
        }
      }
    }
  }
}

// One-row products against the reference for fp32, fp16 and int8 rows, at 512 bits where the
// processor has them and at 256: depths around both vector widths leave every length of tail,
// row counts leave partial groups of four, and a second product may follow the first.
TEST(OpKernelsTest, RowProducts_AgreeWithTheReferenceAtBothVectorWidths) {
  const KernelSet& ref = referenceKernels();
  const KernelSet& opt = optimisedKernels();
  for (bool wide : {true, false}) {
    RowProductWidth width(wide);
    for (int64_t k : {int64_t{1}, int64_t{7}, int64_t{15}, int64_t{16}, int64_t{17}, int64_t{31}, int64_t{33},
                      int64_t{47}, int64_t{64}, int64_t{650}}) {
      for (int64_t n : {int64_t{5}, int64_t{64}}) {
        SCOPED_TRACE(testing::Message() << (wide ? "wide" : "256-bit") << ", k " << k << ", n " << n);
        const int64_t k2 = k + 3;
        Tensor w1 = randomTensor({n * k}, 1), w2 = randomTensor({n * k2}, 2);
        for (Tensor* w : {&w1, &w2})
          for (int64_t i = 0; i < w->numel(); ++i) w->f32()[i] = roundToHalf(w->f32()[i]);
        std::vector<uint16_t> h1, h2;
        for (int64_t i = 0; i < w1.numel(); ++i) h1.push_back(floatToHalf(w1.f32()[i]));
        for (int64_t i = 0; i < w2.numel(); ++i) h2.push_back(floatToHalf(w2.f32()[i]));
        const Tensor x1 = randomTensor({k}, 3), x2 = randomTensor({k2}, 4), bias = randomTensor({n}, 5);
        Tensor want = Tensor::allocate(DType::Fp32, {n}), got = Tensor::allocate(DType::Fp32, {n});
        ref.gemv2(n, w1.f32(), x1.f32(), k, w2.f32(), x2.f32(), k2, bias.f32(), want.f32(), 1);
        opt.gemv2(n, w1.f32(), x1.f32(), k, w2.f32(), x2.f32(), k2, bias.f32(), got.f32(), 3);
        EXPECT_LT(test::maxRelDiff(want, got), 1e-5) << "fp32";
        opt.gemv2h(n, h1.data(), x1.f32(), k, h2.data(), x2.f32(), k2, bias.f32(), got.f32(), 3);
        EXPECT_LT(test::maxRelDiff(want, got), 1e-5) << "fp16";
        // int8 rows with a scale and zero point per row.
        PackedRows q;
        q.rows = n;
        q.cols = k;
        std::mt19937 rng(static_cast<uint32_t>(k * 100 + n));
        for (int64_t r = 0; r < n; ++r) {
          q.scale.push_back(0.01f * static_cast<float>(1 + r % 3));
          q.zero.push_back(static_cast<float>(r % 5) - 2);
        }
        for (int64_t i = 0; i < n * k; ++i) q.q.push_back(static_cast<int8_t>(static_cast<int>(rng() % 255) - 127));
        std::vector<float> dense(static_cast<size_t>(n * k));
        q.unpack(0, n, dense.data());
        ref.linear(1, n, k, x1.f32(), dense.data(), bias.f32(), want.f32(), 1);
        opt.linearPacked(1, n, k, x1.f32(), q, bias.f32(), Activation::None, got.f32(), 3);
        EXPECT_LT(test::maxRelDiff(want, got), 1e-5) << "int8";
      }
    }
  }
}

// int8 rows [rows, cols] of an LSTM step with a scale and a zero point of their own per row, as
// LstmStepArgs takes them.
struct Int8Gates {
  std::vector<int8_t> q;
  std::vector<float> scale, zero;
  Int8Gates(int64_t rows, int64_t cols, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int64_t i = 0; i < rows * cols; ++i) q.push_back(static_cast<int8_t>(static_cast<int>(rng() % 255) - 127));
    for (int64_t r = 0; r < rows; ++r) {
      scale.push_back(0.0004f * static_cast<float>(1 + r % 5));
      zero.push_back(static_cast<float>(r % 7) - 3.0f);
    }
  }
};

TEST(OpKernelsTest, LstmStep_MatchesTheReferenceStep) {
  const KernelSet& ref = referenceKernels();
  const KernelSet& opt = optimisedKernels();
  enum class Rows { Fp32, Fp16, Int8 };
  // 640 is the decoder's size; the others leave partial blocks, parts and vector tails.
  for (int64_t H : {int64_t{640}, int64_t{37}, int64_t{1}, int64_t{8}, int64_t{9}, int64_t{33}, int64_t{200}}) {
    for (Rows form : {Rows::Fp32, Rows::Fp16, Rows::Int8}) {
      const bool half = form == Rows::Fp16, int8 = form == Rows::Int8;
      for (bool twoProducts : {true, false}) {
        for (int threads : {1, 3, 8}) {
          SCOPED_TRACE(testing::Message() << "H " << H
                                          << (half   ? ", fp16"
                                              : int8 ? ", int8"
                                                     : ", fp32")
                                          << (twoProducts ? ", x and h" : ", h only") << ", " << threads << " threads");
          const int64_t I = H + 3;
          Tensor w1 = randomTensor({4 * H * I}, 1, 0.2f), w2 = randomTensor({4 * H * H}, 2, 0.2f);
          std::vector<uint16_t> h1(static_cast<size_t>(w1.numel())), h2(static_cast<size_t>(w2.numel()));
          for (int64_t i = 0; i < w1.numel(); ++i) h1[static_cast<size_t>(i)] = floatToHalf(w1.f32()[i]);
          for (int64_t i = 0; i < w2.numel(); ++i) h2[static_cast<size_t>(i)] = floatToHalf(w2.f32()[i]);
          const Int8Gates q1(4 * H, I, 7), q2(4 * H, H, 8);
          const Tensor bias = randomTensor({4 * H}, 5, 2.0f);
          // Each kernel carries its own state from step to step, as a decoder does.
          Tensor cRef = randomTensor({H}, 6, 3.0f), hRef = randomTensor({H}, 4);
          Tensor cOpt = cRef.clone(), hOpt = hRef.clone();
          Tensor next = Tensor::allocate(DType::Fp32, {H});
          auto step = [&](const KernelSet& k, int t, const Tensor& x, Tensor& c, Tensor& h) {
            LstmStepArgs a;
            a.hidden = H;
            a.k1 = twoProducts ? I : H;
            a.w1 = twoProducts ? w1.f32() : w2.f32();
            a.w1h = half ? (twoProducts ? h1.data() : h2.data()) : nullptr;
            if (int8) {
              const Int8Gates& g1 = twoProducts ? q1 : q2;
              a.w1q = g1.q.data();
              a.scale1 = g1.scale.data();
              a.zero1 = g1.zero.data();
            }
            a.x1 = twoProducts ? x.f32() : h.f32();
            if (twoProducts) {
              a.k2 = H;
              a.w2 = w2.f32();
              a.w2h = half ? h2.data() : nullptr;
              if (int8) {
                a.w2q = q2.q.data();
                a.scale2 = q2.scale.data();
                a.zero2 = q2.zero.data();
              }
              a.x2 = h.f32();
            }
            a.bias = bias.f32();
            a.c = c.f32();
            a.h = next.f32();
            k.lstmStep(a, t);
            std::memcpy(h.f32(), next.f32(), static_cast<size_t>(H) * 4);
          };
          for (uint32_t s = 0; s < 3; ++s) {
            SCOPED_TRACE(testing::Message() << "step " << s);
            const Tensor x = randomTensor({I}, 10 + s);
            step(ref, 1, x, cRef, hRef);
            step(opt, threads, x, cOpt, hOpt);
            ASSERT_LT(test::maxRelDiff(cRef, cOpt), 1e-5);
            ASSERT_LT(test::maxRelDiff(hRef, hOpt), 1e-5);
          }
        }
      }
    }
  }
}

// A step whose gates the caller has summed into the bias (no product, as the sequences of a
// batch take it): the reference's values, and the same bits as a step through a product of
// zeros, which is what the step kernel computed for it before it skipped the empty products.
TEST(OpKernelsTest, LstmStep_GatesSummedAhead_MatchTheReferenceAndTheProductOfZeros) {
  const KernelSet& ref = referenceKernels();
  const KernelSet& opt = optimisedKernels();
  for (int64_t H :
       {int64_t{1}, int64_t{8}, int64_t{9}, int64_t{31}, int64_t{32}, int64_t{33}, int64_t{128}, int64_t{200}}) {
    for (int threads : {1, 3, 8}) {
      SCOPED_TRACE(testing::Message() << "H " << H << ", " << threads << " threads");
      const std::vector<float> zeros(static_cast<size_t>(4 * H), 0.0f);
      Tensor cRef = randomTensor({H}, 6, 3.0f);
      Tensor cOpt = cRef.clone(), cZero = cRef.clone();
      Tensor hRef = Tensor::allocate(DType::Fp32, {H}), hOpt = hRef.clone(), hZero = hRef.clone();
      for (uint32_t s = 0; s < 3; ++s) {
        SCOPED_TRACE(testing::Message() << "step " << s);
        // Gates of every size, negative zeros among them.
        Tensor gates = randomTensor({4 * H}, 40 + s, 6.0f);
        for (int64_t i = 0; i < 4 * H; i += 5) gates.f32()[i] = -0.0f;
        auto step = [&](const KernelSet& k, int t, Tensor& c, Tensor& h, bool zeroProduct) {
          LstmStepArgs a;
          a.hidden = H;
          if (zeroProduct) {
            a.k1 = 1;
            a.w1 = zeros.data();
            a.x1 = zeros.data();
          }
          a.bias = gates.f32();
          a.c = c.f32();
          a.h = h.f32();
          k.lstmStep(a, t);
        };
        step(ref, 1, cRef, hRef, false);
        step(opt, threads, cOpt, hOpt, false);
        step(opt, threads, cZero, hZero, true);
        ASSERT_LT(test::maxRelDiff(cRef, cOpt), 1e-5);
        ASSERT_LT(test::maxRelDiff(hRef, hOpt), 1e-5);
        ASSERT_EQ(std::memcmp(cOpt.f32(), cZero.f32(), static_cast<size_t>(H) * 4), 0);
        ASSERT_EQ(std::memcmp(hOpt.f32(), hZero.f32(), static_cast<size_t>(H) * 4), 0);
      }
    }
  }
}

// Stacked layers of one step against the reference layer by layer, the state carried over three
// steps: layers of different widths (a layer's input is as wide as the layer below), fp16, int8
// and fp32 matrices mixed, no bias, parts that do not divide the layers evenly, and one layer;
// with rows read at both vector widths.
TEST(OpKernelsTest, LstmSteps_MatchTheReferenceLayerByLayer) {
  const KernelSet& ref = referenceKernels();
  const KernelSet& opt = optimisedKernels();
  enum Rows { F32, F16, I8 };
  struct Case {
    const char* what;
    std::vector<int64_t> hidden;
    std::vector<Rows> form;
    bool bias;
  };
  const Case cases[] = {
      {"decoder: two fp16 layers of 640", {640, 640}, {F16, F16}, true},
      {"decoder: two int8 layers of 640", {640, 640}, {I8, I8}, true},
      {"two fp32 layers of 320", {320, 320}, {F32, F32}, true},
      {"three layers of other widths, fp16 and fp32 mixed", {37, 200, 9}, {F32, F16, F32}, true},
      {"int8 between fp32 and fp16, other widths", {45, 131, 9}, {F32, I8, F16}, true},
      {"uneven parts, no bias", {333, 65}, {F16, F16}, false},
      {"uneven int8 parts, no bias", {333, 65}, {I8, I8}, false},
      {"one layer", {200}, {F32}, true},
  };
  const int64_t I = 29;
  for (const Case& c : cases) {
    const size_t L = c.hidden.size();
    struct Layer {
      Tensor w1, w2, bias;
      std::vector<uint16_t> h1, h2;
      std::optional<Int8Gates> q1, q2;
    };
    std::vector<Layer> layers(L);
    for (size_t l = 0; l < L; ++l) {
      const int64_t H = c.hidden[l], in = l == 0 ? I : c.hidden[l - 1];
      Layer& y = layers[l];
      y.w1 = randomTensor({4 * H * in}, static_cast<uint32_t>(10 * l + 1), 0.2f);
      y.w2 = randomTensor({4 * H * H}, static_cast<uint32_t>(10 * l + 2), 0.2f);
      y.bias = randomTensor({4 * H}, static_cast<uint32_t>(10 * l + 3), 2.0f);
      for (int64_t i = 0; i < y.w1.numel(); ++i) y.h1.push_back(floatToHalf(y.w1.f32()[i]));
      for (int64_t i = 0; i < y.w2.numel(); ++i) y.h2.push_back(floatToHalf(y.w2.f32()[i]));
      y.q1.emplace(4 * H, in, static_cast<uint32_t>(10 * l + 4));
      y.q2.emplace(4 * H, H, static_cast<uint32_t>(10 * l + 5));
    }
    constexpr int kThreads[] = {1, 2, 3, 8};
    for (int run = 0; run < 8; ++run) {
      const int threads = kThreads[run % 4];
      const RowProductWidth width(run < 4);  // 512-bit rows where there are, then 256-bit ones
      SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads" << (run < 4 ? "" : ", 256-bit rows"));
      // Each kernel set carries its own state: h and c of every layer, and the new h.
      struct State {
        std::vector<Tensor> h, c, next;
      };
      State st[2];
      for (State& s : st)
        for (size_t l = 0; l < L; ++l) {
          s.h.push_back(randomTensor({c.hidden[l]}, static_cast<uint32_t>(40 + l)));
          s.c.push_back(randomTensor({c.hidden[l]}, static_cast<uint32_t>(50 + l), 3.0f));
          s.next.push_back(Tensor::allocate(DType::Fp32, {c.hidden[l]}));
        }
      for (uint32_t step = 0; step < 3; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        const Tensor x = randomTensor({I}, 60 + step);
        for (int k = 0; k < 2; ++k) {
          State& s = st[k];
          std::vector<LstmStepArgs> args(L);
          for (size_t l = 0; l < L; ++l) {
            LstmStepArgs& a = args[l];
            const Layer& y = layers[l];
            a.hidden = c.hidden[l];
            a.k1 = l == 0 ? I : c.hidden[l - 1];
            a.k2 = c.hidden[l];
            a.w1 = y.w1.f32();
            a.w2 = y.w2.f32();
            if (c.form[l] == F16) {
              a.w1h = y.h1.data();
              a.w2h = y.h2.data();
            } else if (c.form[l] == I8) {
              a.w1q = y.q1->q.data();
              a.scale1 = y.q1->scale.data();
              a.zero1 = y.q1->zero.data();
              a.w2q = y.q2->q.data();
              a.scale2 = y.q2->scale.data();
              a.zero2 = y.q2->zero.data();
            }
            a.x1 = l == 0 ? x.f32() : s.next[l - 1].f32();
            a.x2 = s.h[l].f32();
            a.bias = c.bias ? y.bias.f32() : nullptr;
            a.c = s.c[l].f32();
            a.h = s.next[l].f32();
          }
          (k == 0 ? ref : opt).lstmSteps(args.data(), static_cast<int>(L), k == 0 ? 1 : threads);
          for (size_t l = 0; l < L; ++l)
            std::memcpy(s.h[l].f32(), s.next[l].f32(), static_cast<size_t>(c.hidden[l]) * 4);
        }
        for (size_t l = 0; l < L; ++l) {
          ASSERT_LT(test::maxRelDiff(st[0].c[l], st[1].c[l]), 1e-5) << "c of layer " << l;
          ASSERT_LT(test::maxRelDiff(st[0].h[l], st[1].h[l]), 1e-5) << "h of layer " << l;
        }
      }
    }
  }
}

// An LSTM gate matrix [4H, cols] named `name` in one stored form: the statement defining it and
// its values, rows in the op's gate order. fp32 values get a low bit no fp16 value has, and int8
// rows a scale and zero point of their own.
enum class GateForm { Fp32, Half, Int8 };
struct GateMatrix {
  std::string text;
  std::vector<double> values;
};
GateMatrix gateMatrix(GateForm form, const std::string& name, int64_t H, int64_t cols, std::mt19937& rng) {
  GateMatrix m;
  const std::string type = "tensor<fp32, [" + std::to_string(4 * H) + ", " + std::to_string(cols) + "]> " + name;
  if (form == GateForm::Int8) {
    std::vector<double> q, scale, zero;
    for (int64_t r = 0; r < 4 * H; ++r) {
      scale.push_back(0.002 * static_cast<double>(1 + r % 5));
      zero.push_back(static_cast<double>(r % 7) - 3);
    }
    for (int64_t i = 0; i < 4 * H * cols; ++i) {
      q.push_back(static_cast<double>(static_cast<int>(rng() % 255) - 127));
      const size_t r = static_cast<size_t>(i / cols);
      m.values.push_back(static_cast<double>(static_cast<float>(scale[r]) * static_cast<float>(q.back() - zero[r])));
    }
    m.text = type + " = constexpr_affine_dequantize()[axis = int32(0), quantized_data = " +
             literal(DType::Int8, {4 * H, cols}, q) + ", scale = " + literal(DType::Fp32, {4 * H}, scale) +
             ", zero_point = " + literal(DType::Int8, {4 * H}, zero) + "];\n";
    return m;
  }
  for (int64_t i = 0; i < 4 * H * cols; ++i) {
    const double v = 0.3 * (static_cast<double>(rng() % 2001) - 1000.0) / 1000.0;
    m.values.push_back(form == GateForm::Half ? roundToHalf(static_cast<float>(v)) : static_cast<float>(v + 1e-6));
  }
  m.text = type + " = const()[val = " + literal(DType::Fp32, {4 * H, cols}, m.values) + "];\n";
  return m;
}

// A decoder's prediction network with its h and c kept as model states: the state is read,
// sliced into layers, the stacked layers run, and their new h and c are stacked and written
// back. Over several predictions the output and both states follow the plain recurrence in
// double precision, for each form of stored weights (int8 rows make the stacked step run the
// layers one by one), and the layers are one step unless something between them reads a lower
// layer's result.
TEST(OpKernelsTest, StackedLstmLayers_KeptAsStates_MatchThePlainRecurrence) {
  const int64_t I = 29, H = 40;  // 4H·I and 4H·H are large enough to be kept packed
  using Form = GateForm;
  struct Case {
    const char* what;
    std::vector<Form> forms;  // per layer
    bool readBetween;         // relu(c of layer 0) placed between the layers instead of after them
  };
  const Case cases[] = {
      {"two fp32 layers", {Form::Fp32, Form::Fp32}, false},
      {"two fp16 layers", {Form::Half, Form::Half}, false},
      {"three layers, fp16 then fp32 then fp16", {Form::Half, Form::Fp32, Form::Half}, false},
      {"int8 rows", {Form::Int8, Form::Half}, false},
      {"two int8 layers", {Form::Int8, Form::Int8}, false},
      {"a lower layer's result read between the layers", {Form::Fp32, Form::Fp32}, true},
  };
  std::mt19937 rng(23);
  auto uniform = [&](double scale) { return scale * (static_cast<double>(rng() % 2001) - 1000.0) / 1000.0; };
  auto matrix = [&](GateForm form, const std::string& name, int64_t cols, std::vector<double>& values) {
    GateMatrix m = gateMatrix(form, name, H, cols, rng);
    values = std::move(m.values);
    return "    " + m.text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t L = static_cast<int64_t>(c.forms.size());
    const std::string hl = std::to_string(H), ll = std::to_string(L);
    const std::string stateType = "tensor<fp32, [" + ll + ", 1, " + hl + "]>", row = "tensor<fp32, [1, " + hl + "]>";
    std::vector<std::vector<double>> wih(static_cast<size_t>(L)), whh(static_cast<size_t>(L)),
        bias(static_cast<size_t>(L));
    std::string body =
        "    " + stateType + " hs = read_state(input = h);\n    " + stateType + " cs = read_state(input = c);\n";
    std::string x = "x", hList, cList;
    const std::string side = "    " + row + " side = relu(x = cn0);\n";
    for (int64_t l = 0; l < L; ++l) {
      const std::string n = std::to_string(l);
      const size_t u = static_cast<size_t>(l);
      body += matrix(c.forms[u], "wih" + n, l == 0 ? I : H, wih[u]) + matrix(c.forms[u], "whh" + n, H, whh[u]);
      for (int64_t r = 0; r < 4 * H; ++r) bias[u].push_back(static_cast<float>(uniform(0.5)));
      for (const char* s : {"h", "c"})
        body += "    " + row + " " + s + "0_" + n + " = slice_by_index(x = " + s +
                "s, begin = " + literal(DType::Int32, {3}, {double(l), 0, 0}) +
                ", end = " + literal(DType::Int32, {3}, {double(l + 1), 1, double(H)}) +
                ", squeeze_mask = tensor<bool, [3]>([true, false, false]));\n";
      if (l == 1 && c.readBetween) body += side;
      body +=
          "    tensor<fp32, [1, 1, " + hl + "]> y" + n + ", " + row + " hn" + n + ", " + row + " cn" + n +
          " = lstm(x = " + x + ", initial_h = h0_" + n + ", initial_c = c0_" + n + ", weight_ih = wih" + n +
          ", weight_hh = whh" + n + ", bias = " + literal(DType::Fp32, {4 * H}, bias[u]) +
          ", direction = string(\"forward\"), output_sequence = bool(true), recurrent_activation = string(\"sigmoid\"), "
          "cell_activation = string(\"tanh\"), activation = string(\"tanh\"));\n";
      x = "y" + n;
      hList += (l ? ", hn" : "hn") + n;
      cList += (l ? ", cn" : "cn") + n;
    }
    if (!c.readBetween) body += side;
    body += "    " + stateType + " hn = stack(values = (" + hList + "), axis = int32(0));\n    " + stateType +
            " cn = stack(values = (" + cList +
            "), axis = int32(0));\n"
            "    write_state(data = hn, input = h);\n    write_state(data = cn, input = c);\n";
    const std::string text = "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, 1, " + std::to_string(I) +
                             "]> x, state<" + stateType + "> h, state<" + stateType + "> c) {\n" + body + "  } -> (" +
                             x + ", side);\n}\n";
    auto program = parseMilProgram(text);
    ASSERT_TRUE(program) << program.error().message;
    for (int threads : {1, 3}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      WeightStore weights([](const std::string&) -> Outcome<std::filesystem::path> {
        return runtimeError(RuntimeErrorCode::MalformedWeights, "none");
      });
      ExecutionOptions options;
      options.threads = threads;
      options.profile = std::make_shared<OpProfile>();
      auto plan = ExecutablePlan::build(*program, "main", weights, options);
      ASSERT_TRUE(plan) << plan.error().message;
      StateStore state = (*plan)->makeState();
      ASSERT_EQ(state.size(), 2u);
      // The recurrence's h and c per layer, from the zero state a new model state holds.
      std::vector<std::vector<double>> hv(static_cast<size_t>(L), std::vector<double>(static_cast<size_t>(H))), cv = hv;
      const int steps = 4;
      for (int step = 0; step < steps; ++step) {
        SCOPED_TRACE(testing::Message() << "prediction " << step);
        const Tensor xin = randomTensor({1, 1, I}, static_cast<uint32_t>(70 + step), 2.0f);
        std::vector<double> in(xin.f32(), xin.f32() + I);
        for (size_t l = 0; l < static_cast<size_t>(L); ++l) {
          const int64_t cols = static_cast<int64_t>(in.size());
          std::vector<double> g(static_cast<size_t>(4 * H));
          for (int64_t r = 0; r < 4 * H; ++r) {
            double sum = bias[l][static_cast<size_t>(r)];
            for (int64_t k = 0; k < cols; ++k)
              sum += wih[l][static_cast<size_t>(r * cols + k)] * in[static_cast<size_t>(k)];
            for (int64_t k = 0; k < H; ++k)
              sum += whh[l][static_cast<size_t>(r * H + k)] * hv[l][static_cast<size_t>(k)];
            g[static_cast<size_t>(r)] = sum;
          }
          auto sig = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
          for (int64_t j = 0; j < H; ++j) {
            const size_t k = static_cast<size_t>(j), h4 = static_cast<size_t>(H);
            cv[l][k] = sig(g[h4 + k]) * cv[l][k] + sig(g[k]) * std::tanh(g[3 * h4 + k]);
            hv[l][k] = sig(g[2 * h4 + k]) * std::tanh(cv[l][k]);
          }
          in = hv[l];
        }
        auto out = (*plan)->run({{"x", xin}}, &state);
        ASSERT_TRUE(out) << out.error().message;
        const Tensor& y = out->at(x);
        const Tensor& sideOut = out->at("side");
        const Tensor hs = state.value(0, DType::Fp32), cs = state.value(1, DType::Fp32);
        for (int64_t j = 0; j < H; ++j) {
          ASSERT_NEAR(y.f32()[j], hv[static_cast<size_t>(L - 1)][static_cast<size_t>(j)], 5e-5) << "y " << j;
          ASSERT_NEAR(sideOut.f32()[j], std::max(0.0, cv[0][static_cast<size_t>(j)]), 5e-5) << "side " << j;
          for (int64_t l = 0; l < L; ++l) {
            ASSERT_NEAR(hs.f32()[l * H + j], hv[static_cast<size_t>(l)][static_cast<size_t>(j)], 5e-5)
                << "h of layer " << l << ", " << j;
            ASSERT_NEAR(cs.f32()[l * H + j], cv[static_cast<size_t>(l)][static_cast<size_t>(j)], 5e-5)
                << "c of layer " << l << ", " << j;
          }
        }
      }
      // Stacked layers are one step; a read between them keeps each layer a step of its own.
      EXPECT_EQ(options.profile->secondsAndCalls["lstm"].second, c.readBetween ? L * steps : steps);
    }
  }
}

// Values are recycled between predictions (small ones by each thread, large ones in a shared
// pool) and many results are written into them without clearing first. Consecutive
// predictions of one plan with different inputs must each give exactly what a plan that never
// ran before gives on a thread that never ran one.
TEST(OpKernelsTest, ReusedBuffers_GiveTheResultsOfAFreshPlan) {
  const int64_t H = 8, V = 2048;  // the tiled scores (64 KB and more) come from the shared pool
  const std::string h = std::to_string(H), v = std::to_string(V), wide = std::to_string(8 * V);
  const std::string text = oneFunction(
      "tensor<fp32, [1, 1, " + h + "]> x, tensor<fp32, [1, " + h + "]> h0, tensor<fp32, [1, " + h + "]> c0",
      "    tensor<fp32, [1, 1, " + h + "]> y, tensor<fp32, [1, " + h + "]> hn, tensor<fp32, [1, " + h +
          "]> cn = lstm(x = x, "
          "initial_h = h0, initial_c = c0, weight_ih = " +
          literal(DType::Fp32, {4 * H, H}, dvec(randomTensor({4 * H * H}, 1, 0.5f))) +
          ", weight_hh = " + literal(DType::Fp32, {4 * H, H}, dvec(randomTensor({4 * H * H}, 2, 0.5f))) +
          ", bias = " + literal(DType::Fp32, {4 * H}, dvec(randomTensor({4 * H}, 3))) +
          ", direction = string(\"forward\"), output_sequence = bool(true), recurrent_activation = string(\"sigmoid\"), "
          "cell_activation = string(\"tanh\"), activation = string(\"tanh\"));\n"
          "    tensor<fp32, [1, 1, " +
          v +
          "]> logits = linear(x = y, weight = " + literal(DType::Fp16, {V, H}, dvec(randomTensor({V * H}, 4, 0.5f))) +
          ");\n"
          "    tensor<fp32, [1, 1, " +
          wide + "]> tiled = tile(x = logits, reps = " + literal(DType::Int32, {3}, {1, 1, 8}) +
          ");\n"
          "    tensor<fp32, [1, 1, " +
          wide +
          "]> gates = sigmoid(x = tiled);\n"
          "    tensor<int32, [1, 1]> best = reduce_argmax(x = logits, axis = int32(-1), keep_dims = bool(false));",
      "hn, cn, gates, best");
  auto program = parseMilProgram(text);
  ASSERT_TRUE(program) << program.error().message;
  auto plan = [&] {
    WeightStore weights([](const std::string& p) -> Outcome<std::filesystem::path> {
      return runtimeError(RuntimeErrorCode::MalformedWeights, "no weight file here: " + p);
    });
    ExecutionOptions options;
    options.threads = 4;
    auto built = ExecutablePlan::build(*program, "main", weights, options);
    EXPECT_TRUE(built) << built.error().message;
    return built ? *built : nullptr;
  };
  auto inputs = [&](uint32_t seed) {
    return std::map<std::string, Tensor>{{"x", randomTensor({1, 1, H}, seed, 2.0f)},
                                         {"h0", randomTensor({1, H}, seed + 1)},
                                         {"c0", randomTensor({1, H}, seed + 2, 3.0f)}};
  };
  const std::map<std::string, Tensor> a = inputs(10), b = inputs(20);
  auto fresh = [&](const std::map<std::string, Tensor>& in) {
    std::map<std::string, Tensor> out;
    std::thread([&] {
      auto p = plan();
      auto r = p ? p->run(in, nullptr)
                 : Outcome<std::map<std::string, Tensor>>(runtimeError(RuntimeErrorCode::InvalidProgram, "no plan"));
      ASSERT_TRUE(r) << r.error().message;
      out = *r;
    }).join();
    return out;
  };
  const auto wantA = fresh(a), wantB = fresh(b);
  ASSERT_FALSE(wantA.empty());
  ASSERT_FALSE(wantB.empty());
  ASSERT_NE(toDoubles(wantA.at("hn")), toDoubles(wantB.at("hn")));
  auto reused = plan();
  ASSERT_TRUE(reused);
  for (int round = 0; round < 3; ++round) {
    for (const auto* in : {&a, &b}) {
      auto got = reused->run(*in, nullptr);
      ASSERT_TRUE(got) << got.error().message;
      const auto& want = in == &a ? wantA : wantB;
      for (const char* name : {"hn", "cn", "gates", "best"}) {
        EXPECT_EQ(toDoubles(got->at(name)), toDoubles(want.at(name)))
            << name << ", round " << round << (in == &a ? ", a" : ", b");
      }
    }
  }
}

// Convolutions big enough to be split among threads, with a bias: an ordinary one, depthwise
// ones, and one input channel fanned out to many (the first layer of a subsampler).
TEST(OpKernelsTest, LargeConvolutions_AgreeWithTheReference) {
  struct Case {
    const char* what;
    ConvGeometry g;
  };
  auto geometry = [](int64_t cin, int64_t cout, int64_t groups, int64_t in, int64_t stride) {
    ConvGeometry g;
    g.cin = cin, g.cout = cout, g.groups = groups, g.inH = in, g.inW = in + 3;
    g.kH = g.kW = 3, g.strideH = g.strideW = stride, g.padTop = g.padLeft = 1;
    g.outH = (in + 2 - 3) / stride + 1, g.outW = (in + 3 + 2 - 3) / stride + 1;
    return g;
  };
  const KernelSet& ref = referenceKernels();
  const KernelSet& opt = optimisedKernels();
  // Depthwise 2-D ones through stride phases: other strides per axis, dilation, wide kernels,
  // several outputs per input channel and batches.
  auto depthwise = [](int64_t batch, int64_t cin, int64_t mult, int64_t inH, int64_t inW, int64_t kH, int64_t kW,
                      int64_t sH, int64_t sW, int64_t dil, int64_t padTop, int64_t padLeft) {
    ConvGeometry g;
    g.batch = batch, g.cin = g.groups = cin, g.cout = cin * mult, g.inH = inH, g.inW = inW, g.kH = kH, g.kW = kW;
    g.strideH = sH, g.strideW = sW, g.dilH = g.dilW = dil, g.padTop = padTop, g.padLeft = padLeft;
    g.outH = (inH + 2 * padTop - (kH - 1) * dil - 1) / sH + 1,
    g.outW = (inW + 2 * padLeft - (kW - 1) * dil - 1) / sW + 1;
    return g;
  };
  for (const Case& c :
       {Case{"dense", geometry(8, 64, 1, 40, 1)}, Case{"depthwise, stride 2", geometry(32, 32, 32, 41, 2)},
        Case{"one channel fanned out", geometry(1, 64, 1, 60, 2)},
        Case{"depthwise, strides 2 and 1", depthwise(1, 5, 1, 17, 9, 3, 3, 2, 1, 1, 1, 1)},
        Case{"depthwise, stride 3, dilation 2", depthwise(2, 3, 1, 23, 19, 3, 3, 3, 3, 2, 2, 2)},
        Case{"depthwise, multiplier 2, 5 x 3, no padding", depthwise(1, 4, 2, 12, 30, 5, 3, 1, 2, 1, 0, 0)},
        Case{"depthwise, padding past the taps", depthwise(1, 6, 1, 7, 8, 3, 3, 2, 2, 1, 4, 3)},
        Case{"depthwise, subsampler rows", depthwise(1, 64, 1, 100, 40, 3, 3, 2, 2, 1, 1, 1)},
        Case{"depthwise, stride 2, odd rows past a vector", depthwise(1, 3, 1, 9, 37, 3, 3, 2, 2, 1, 1, 1)},
        Case{"depthwise, stride 2, no padding, 4 wide", depthwise(2, 2, 1, 10, 53, 2, 4, 2, 2, 1, 0, 0)},
        Case{"one channel fanned out, batches, stride 1", depthwise(2, 1, 8, 11, 13, 3, 3, 1, 1, 1, 1, 1)}}) {
    SCOPED_TRACE(c.what);
    const ConvGeometry& g = c.g;
    const Tensor x = randomTensor({g.batch * g.cin * g.inH * g.inW}, 1);
    const Tensor w = randomTensor({g.cout * (g.cin / g.groups) * g.kH * g.kW}, 2), b = randomTensor({g.cout}, 3);
    const int64_t outs = g.batch * g.cout * g.outH * g.outW;
    Tensor y1 = Tensor::allocate(DType::Fp32, {outs}), y2 = Tensor::allocate(DType::Fp32, {outs});
    // The activation is applied inside the convolution, block by block (ReLU and SiLU, which
    // the subsampler and the conformer's convolutions carry).
    for (Activation act : {Activation::None, Activation::Relu, Activation::Silu}) {
      ref.conv(g, x.f32(), w.f32(), b.f32(), act, y1.f32(), 1);
      opt.conv(g, x.f32(), w.f32(), b.f32(), act, y2.f32(), 4);
      EXPECT_LT(test::maxRelDiff(y1, y2), 1e-4) << "activation " << static_cast<int>(act);
    }
  }
}

// Convolutions without a bias split among threads read their input packed as the product's
// panels; their sums must be those of the unfolded path (one thread, or a zero bias, which
// starts each sum from zero), bit for bit, and near the reference. Shapes whose 16-position
// panels cross output rows, strides, dilation, padding wider than the taps, groups, batches,
// and channel counts that are not multiples of 8.
TEST(OpKernelsTest, UnbiasedConvolutions_MatchTheUnfoldedPathBitForBit) {
  auto conv = [](int64_t batch, int64_t cin, int64_t cout, int64_t groups, int64_t inH, int64_t inW, int64_t kH,
                 int64_t kW, int64_t sH, int64_t sW, int64_t dil, int64_t padTop, int64_t padLeft) {
    ConvGeometry g;
    g.batch = batch, g.cin = cin, g.cout = cout, g.groups = groups, g.inH = inH, g.inW = inW, g.kH = kH, g.kW = kW;
    g.strideH = sH, g.strideW = sW, g.dilH = kH > 1 ? dil : 1, g.dilW = dil, g.padTop = padTop, g.padLeft = padLeft;
    g.outH = (inH + 2 * padTop - (kH - 1) * g.dilH - 1) / sH + 1,
    g.outW = (inW + 2 * padLeft - (kW - 1) * dil - 1) / sW + 1;
    return g;
  };
  struct Case {
    const char* what;
    ConvGeometry g;
  };
  const Case cases[] = {
      {"1-D, 3 taps, 301 frames", conv(1, 83, 61, 1, 1, 301, 1, 3, 1, 1, 1, 0, 1)},
      {"1-D, 5 taps, stride 2", conv(1, 40, 52, 1, 1, 331, 1, 5, 1, 2, 1, 0, 2)},
      {"1-D, dilation 3, no padding", conv(1, 29, 70, 1, 1, 257, 1, 3, 1, 1, 3, 0, 0)},
      {"1-D, padding past the taps", conv(1, 33, 60, 1, 1, 203, 1, 3, 1, 1, 1, 0, 4)},
      {"2-D 3 x 3, rows of 23", conv(1, 13, 38, 1, 19, 23, 3, 3, 1, 1, 1, 1, 1)},
      {"2-D 3 x 3, stride 2, rows of 5", conv(1, 27, 48, 1, 41, 9, 3, 3, 2, 2, 1, 1, 1)},
      {"2-D 5 x 3, strides 1 and 2, dilation 2", conv(1, 11, 33, 1, 25, 41, 5, 3, 1, 2, 2, 2, 1)},
      {"2-D, two groups, batches", conv(2, 18, 44, 2, 15, 45, 3, 3, 1, 1, 1, 1, 1)},
  };
  const KernelSet& ref = referenceKernels();
  const KernelSet& opt = optimisedKernels();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ConvGeometry& g = c.g;
    const Tensor x = randomTensor({g.batch * g.cin * g.inH * g.inW}, 4);
    const Tensor w = randomTensor({g.cout * (g.cin / g.groups) * g.kH * g.kW}, 5, 0.2f);
    const Tensor zero = Tensor::allocate(DType::Fp32, {g.cout});
    const int64_t outs = g.batch * g.cout * g.outH * g.outW;
    // Big enough to be split among threads (the panels serve split products only).
    ASSERT_GE(g.cout / g.groups * g.outH * g.outW * (g.cin / g.groups) * g.kH * g.kW, int64_t{1} << 20);
    for (Activation act : {Activation::None, Activation::Relu, Activation::Silu}) {
      SCOPED_TRACE(testing::Message() << "activation " << static_cast<int>(act));
      Tensor want = Tensor::allocate(DType::Fp32, {outs}), one = Tensor::allocate(DType::Fp32, {outs});
      Tensor zeroBias = Tensor::allocate(DType::Fp32, {outs});
      ref.conv(g, x.f32(), w.f32(), nullptr, act, want.f32(), 1);
      opt.conv(g, x.f32(), w.f32(), nullptr, act, one.f32(), 1);
      opt.conv(g, x.f32(), w.f32(), zero.f32(), act, zeroBias.f32(), 4);
      EXPECT_LT(test::maxRelDiff(want, one), 1e-4);
      for (int threads : {2, 5, 8}) {
        Tensor got = Tensor::allocate(DType::Fp32, {outs});
        std::fill(got.f32(), got.f32() + outs, NAN);
        opt.conv(g, x.f32(), w.f32(), nullptr, act, got.f32(), threads);
        EXPECT_EQ(0, std::memcmp(got.f32(), one.f32(), static_cast<size_t>(outs) * 4)) << threads << " threads";
        EXPECT_EQ(0, std::memcmp(got.f32(), zeroBias.f32(), static_cast<size_t>(outs) * 4)) << threads << " threads";
      }
    }
  }
}

// The same with a bias: a split product in blocks of rows and columns gives the sums of one
// thread's, bit for bit. Products with few output channels run in column blocks only and unfold
// each block's columns inside its piece: blocks that start inside an output row or cross
// several, strides, dilations reaching past the input, padding past the taps, groups and
// batches; the first case has enough channels for row blocks too.
TEST(OpKernelsTest, BiasedConvolutions_GiveTheSameBitsOnAnyThreadCount) {
  const auto conv = [](int64_t batch, int64_t cin, int64_t cout, int64_t groups, int64_t inH, int64_t inW, int64_t kH,
                       int64_t kW, int64_t stride, int64_t dil, int64_t padTop, int64_t padLeft) {
    ConvGeometry g;
    g.batch = batch, g.cin = cin, g.cout = cout, g.groups = groups, g.inH = inH, g.inW = inW, g.kH = kH, g.kW = kW;
    g.strideH = kH > 1 ? stride : 1, g.strideW = stride, g.dilH = kH > 1 ? dil : 1, g.dilW = dil;
    g.padTop = padTop, g.padLeft = padLeft;
    g.outH = (inH + 2 * padTop - (kH - 1) * g.dilH - 1) / g.strideH + 1;
    g.outW = (inW + 2 * padLeft - (kW - 1) * dil - 1) / stride + 1;
    return g;
  };
  struct Case {
    const char* what;
    ConvGeometry g;
  };
  const Case cases[] = {
      {"1-D, 130 channels, row and column blocks", conv(1, 75, 130, 1, 1, 589, 1, 3, 1, 1, 0, 1)},
      {"1-D, a beat tracker's 20 channels, dilation 16", conv(1, 20, 20, 1, 1, 1000, 1, 5, 1, 16, 0, 32)},
      {"1-D, from 81 bins, 3 taps", conv(1, 81, 20, 1, 1, 1000, 1, 3, 1, 1, 0, 1)},
      {"1-D, dilation past the input", conv(1, 20, 20, 1, 1, 1000, 1, 5, 1, 512, 0, 1024)},
      {"1-D, one output channel, stride 2", conv(1, 128, 1, 1, 1, 4099, 1, 7, 2, 1, 0, 3)},
      {"1-D, padding past the taps, batches", conv(2, 37, 9, 1, 1, 1203, 1, 3, 1, 1, 0, 5)},
      {"2-D 3 x 3, rows of 37", conv(1, 16, 24, 1, 29, 37, 3, 3, 1, 1, 1, 1)},
      {"2-D 3 x 3, stride 2, two groups", conv(1, 32, 16, 2, 101, 41, 3, 3, 2, 1, 1, 1)},
      {"1-D, fewer 16-frame panels than some thread counts", conv(1, 200, 20, 1, 1, 100, 1, 5, 1, 1, 0, 2)},
      {"1-D, 48 channels, column blocks claimed in turn", conv(1, 40, 48, 1, 1, 1500, 1, 3, 1, 1, 0, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ConvGeometry& g = c.g;
    const int64_t cinG = g.cin / g.groups, coutG = g.cout / g.groups;
    ASSERT_GE(coutG * g.outH * g.outW * cinG * g.kH * g.kW, int64_t{1} << 20) << "too small to be split";
    const Tensor x = randomTensor({g.batch * g.cin * g.inH * g.inW}, 6),
                 w = randomTensor({g.cout * cinG * g.kH * g.kW}, 7, 0.2f);
    const Tensor b = randomTensor({g.cout}, 8);
    const int64_t outs = g.batch * g.cout * g.outH * g.outW;
    Tensor one = Tensor::allocate(DType::Fp32, {outs}), want = Tensor::allocate(DType::Fp32, {outs});
    referenceKernels().conv(g, x.f32(), w.f32(), b.f32(), Activation::Relu, want.f32(), 1);
    optimisedKernels().conv(g, x.f32(), w.f32(), b.f32(), Activation::Relu, one.f32(), 1);
    EXPECT_LT(test::maxRelDiff(want, one), 1e-4);
    for (int threads : {2, 3, 4, 7, 8, 13}) {
      Tensor got = Tensor::allocate(DType::Fp32, {outs});
      std::fill(got.f32(), got.f32() + outs, NAN);
      optimisedKernels().conv(g, x.f32(), w.f32(), b.f32(), Activation::Relu, got.f32(), threads);
      EXPECT_EQ(0, std::memcmp(got.f32(), one.f32(), static_cast<size_t>(outs) * 4)) << threads << " threads";
    }
  }
}

// A convolution with a residual added after its activation gives, on any thread count, the bits
// of the convolution on one thread followed by the sum, and is near the reference: each of the
// convolution's forms (column blocks with the sum made per block, row and column blocks, the
// unbiased panels, depthwise and pointwise ones, one too small to split), and a residual that
// is the convolution's own input, as a residual block's is.
TEST(OpKernelsTest, ConvolutionsWithAResidual_AddItAfterTheActivation) {
  const auto conv = [](int64_t cin, int64_t cout, int64_t groups, int64_t inH, int64_t inW, int64_t kH, int64_t kW,
                       int64_t dil, bool bias) {
    ConvGeometry g;
    g.cin = cin, g.cout = cout, g.groups = groups, g.inH = inH, g.inW = inW, g.kH = kH, g.kW = kW;
    g.dilH = kH > 1 ? dil : 1, g.dilW = dil, g.padTop = (kH - 1) / 2 * g.dilH, g.padLeft = (kW - 1) / 2 * dil;
    g.outH = inH, g.outW = inW;
    return std::make_pair(g, bias);
  };
  struct Case {
    const char* what;
    std::pair<ConvGeometry, bool> gb;
  };
  const Case cases[] = {
      {"a beat tracker's block, dilation 1", conv(20, 20, 1, 1, 1000, 1, 5, 1, true)},
      {"a beat tracker's block, dilation 256", conv(20, 20, 1, 1, 1000, 1, 5, 256, true)},
      {"130 channels, row and column blocks", conv(75, 130, 1, 1, 589, 1, 3, 1, true)},
      {"unbiased 2-D, panels", conv(13, 38, 1, 19, 23, 3, 3, 1, false)},
      {"depthwise", conv(32, 32, 32, 1, 301, 1, 9, 1, true)},
      {"pointwise", conv(64, 96, 1, 1, 333, 1, 1, 1, true)},
      {"too small to split", conv(3, 5, 1, 1, 37, 1, 3, 2, true)},
  };
  const KernelSet& ref = referenceKernels();
  const KernelSet& opt = optimisedKernels();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ConvGeometry& g = c.gb.first;
    const Tensor x = randomTensor({g.cin * g.inH * g.inW}, 21),
                 w = randomTensor({g.cout * (g.cin / g.groups) * g.kH * g.kW}, 22, 0.2f);
    const Tensor b = randomTensor({g.cout}, 23);
    const float* bias = c.gb.second ? b.f32() : nullptr;
    const int64_t outs = g.cout * g.outH * g.outW;
    const Tensor other = randomTensor({outs}, 24);
    // The residual block's own input where it has the result's shape.
    for (const float* residual : {other.f32(), g.cin == g.cout ? x.f32() : nullptr}) {
      if (!residual) continue;
      SCOPED_TRACE(residual == x.f32() ? "residual is x" : "another residual");
      Tensor want = Tensor::allocate(DType::Fp32, {outs}), summed = Tensor::allocate(DType::Fp32, {outs});
      ref.convAdd(g, x.f32(), w.f32(), bias, Activation::Relu, residual, want.f32(), 1);
      opt.conv(g, x.f32(), w.f32(), bias, Activation::Relu, summed.f32(), 1);
      for (int64_t i = 0; i < outs; ++i) summed.f32()[i] += residual[i];
      EXPECT_LT(test::maxRelDiff(want, summed), 1e-4);
      for (int threads : {1, 2, 3, 4, 7, 8}) {
        Tensor got = Tensor::allocate(DType::Fp32, {outs});
        std::fill(got.f32(), got.f32() + outs, NAN);
        opt.convAdd(g, x.f32(), w.f32(), bias, Activation::Relu, residual, got.f32(), threads);
        EXPECT_EQ(0, std::memcmp(got.f32(), summed.f32(), static_cast<size_t>(outs) * 4)) << threads << " threads";
      }
    }
  }
}

// 1-D convolutions with few output channels read each tap's row of the input in place, in tiles
// of up to six channels by 16 positions. Against the reference on a sweep: channel counts that
// cut into tiles of every height (1 to 6, and 13 as 5 + 4 + 4), widths shorter than a tile, one
// past a tile and with a tail, taps and dilations that read past either end of the input (all of
// it at 512), padding past the taps, no padding, groups and batches, with and without a bias and
// a residual. The input is exactly as long as it is, so the sanitizer build sees any read past
// it. On 2, 3, 8 and 13 threads the bits are those of one thread's, a zero bias gives the
// bits of none, and the residual is added after the activation as a separate sum would be.
TEST(OpKernelsTest, FewChannelConvolutions_AgreeWithTheReferenceOnAnyThreadCount) {
  const auto conv = [](int64_t batch, int64_t cin, int64_t cout, int64_t groups, int64_t inW, int64_t kW, int64_t dil,
                       int64_t padLeft, int64_t padRight) {
    ConvGeometry g;
    g.batch = batch, g.cin = cin, g.cout = cout, g.groups = groups, g.inW = inW, g.kW = kW, g.dilW = dil;
    g.padLeft = padLeft;
    g.outW = inW + padLeft + padRight - (kW - 1) * dil;
    return g;
  };
  struct Case {
    const char* what;
    ConvGeometry g;
  };
  const Case cases[] = {
      {"a beat tracker's block, 20 channels in tiles of 5", conv(1, 20, 20, 1, 1000, 5, 1, 2, 2)},
      {"a beat tracker's block, dilation 64", conv(1, 20, 20, 1, 1000, 5, 64, 128, 128)},
      {"dilation past the input, no tap reads a whole tile", conv(1, 20, 20, 1, 1000, 5, 512, 1024, 1024)},
      {"from 81 bins, 3 taps", conv(1, 81, 20, 1, 1000, 3, 1, 1, 1)},
      {"24 channels in tiles of 6, a tail of 3", conv(1, 17, 24, 1, 1203, 7, 3, 9, 9)},
      {"13 channels, tiles of 5, 4 and 4", conv(1, 31, 13, 1, 777, 3, 2, 2, 2)},
      {"one channel out, padding past the taps", conv(1, 64, 1, 1, 4099, 3, 1, 5, 4)},
      {"two channels, pointwise", conv(1, 20, 2, 1, 1000, 1, 1, 0, 0)},
      {"three channels, no padding", conv(1, 40, 3, 1, 2050, 5, 2, 0, 0)},
      {"one channel in", conv(1, 1, 6, 1, 301, 9, 1, 4, 4)},
      {"shorter than a tile", conv(1, 9, 4, 1, 11, 3, 1, 1, 1)},
      {"one position", conv(1, 7, 5, 1, 1, 3, 1, 1, 1)},
      {"17 positions, wider taps than the input", conv(1, 5, 7, 1, 17, 5, 8, 16, 16)},
      {"two groups, batches", conv(2, 24, 16, 2, 513, 5, 4, 8, 8)},
      {"fewer panels than threads", conv(1, 200, 20, 1, 100, 5, 1, 2, 2)},
  };
  const KernelSet& ref = referenceKernels();
  const KernelSet& opt = optimisedKernels();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ConvGeometry& g = c.g;
    ASSERT_GE(g.outW, 1);
    const int64_t cinG = g.cin / g.groups, outs = g.batch * g.cout * g.outW;
    const Tensor xt = randomTensor({g.batch * g.cin * g.inW}, 31);
    const std::vector<float> x(xt.f32(), xt.f32() + xt.numel());
    const Tensor w = randomTensor({g.cout * cinG * g.kW}, 32, 0.2f), b = randomTensor({g.cout}, 33);
    const Tensor zero = Tensor::allocate(DType::Fp32, {g.cout}), other = randomTensor({outs}, 34);
    const auto nans = [&](const Tensor& t) {
      return std::count_if(t.f32(), t.f32() + outs, [](float v) { return std::isnan(v); });
    };
    for (Activation act : {Activation::None, Activation::Relu, Activation::Silu})
      for (const float* bias : {b.f32(), static_cast<const float*>(nullptr)})
        for (const float* residual : {static_cast<const float*>(nullptr), other.f32()}) {
          SCOPED_TRACE(testing::Message() << "activation " << static_cast<int>(act) << (bias ? ", bias" : ", no bias")
                                          << (residual ? ", residual" : ""));
          Tensor want = Tensor::allocate(DType::Fp32, {outs}), one = Tensor::allocate(DType::Fp32, {outs});
          std::fill(one.f32(), one.f32() + outs, NAN);
          if (residual) {
            ref.convAdd(g, x.data(), w.f32(), bias, act, residual, want.f32(), 1);
            opt.convAdd(g, x.data(), w.f32(), bias, act, residual, one.f32(), 1);
            // The residual after the activation, as a sum of its own.
            Tensor summed = Tensor::allocate(DType::Fp32, {outs});
            opt.conv(g, x.data(), w.f32(), bias, act, summed.f32(), 1);
            for (int64_t i = 0; i < outs; ++i) summed.f32()[i] += residual[i];
            EXPECT_EQ(0, std::memcmp(summed.f32(), one.f32(), static_cast<size_t>(outs) * 4));
          } else {
            ref.conv(g, x.data(), w.f32(), bias, act, want.f32(), 1);
            opt.conv(g, x.data(), w.f32(), bias, act, one.f32(), 1);
          }
          EXPECT_EQ(0, nans(one)) << "outputs not written";
          EXPECT_LT(test::maxRelDiff(want, one), 1e-4);
          if (!bias && !residual) {
            Tensor zeroBias = Tensor::allocate(DType::Fp32, {outs});
            opt.conv(g, x.data(), w.f32(), zero.f32(), act, zeroBias.f32(), 3);
            EXPECT_EQ(0, std::memcmp(zeroBias.f32(), one.f32(), static_cast<size_t>(outs) * 4)) << "zero bias";
          }
          for (int threads : {2, 3, 8, 13}) {
            Tensor got = Tensor::allocate(DType::Fp32, {outs});
            std::fill(got.f32(), got.f32() + outs, NAN);
            if (residual) opt.convAdd(g, x.data(), w.f32(), bias, act, residual, got.f32(), threads);
            else opt.conv(g, x.data(), w.f32(), bias, act, got.f32(), threads);
            EXPECT_EQ(0, std::memcmp(got.f32(), one.f32(), static_cast<size_t>(outs) * 4)) << threads << " threads";
          }
        }
  }
}

// Taps that read no frame of the input for any position (outer taps at dilations past the input)
// are left out: the bits are those of the same convolution without them, its padding shortened
// to match, on one thread and on seven, alone and as a layer of a stack (which keeps what it made
// of its layers between calls). Only the middle tap left, three of five, the first of seven
// dropped and the last two, groups and batches; with a bias and a residual.
TEST(OpKernelsTest, FewChannelConvolutions_TapsThatReadNothingChangeNoBit) {
  struct Case {
    const char* what;
    int64_t batch, cin, cout, groups, inW, kW, dil, padLeft, padRight, k0, k1;  // taps [k0, k1) read something
  };
  const Case cases[] = {
      {"a beat tracker's block, dilation 1024: the middle tap", 1, 20, 20, 1, 1000, 5, 1024, 2048, 2048, 2, 3},
      {"dilation 512: three taps of five", 1, 20, 20, 1, 1000, 5, 512, 1024, 1024, 1, 4},
      {"uneven padding: taps 1 to 4 of seven", 1, 9, 7, 1, 100, 7, 40, 100, 140, 1, 5},
      {"groups and batches", 2, 8, 6, 2, 37, 5, 20, 40, 40, 1, 4},
  };
  const KernelSet& opt = optimisedKernels();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConvGeometry full;
    full.batch = c.batch, full.cin = c.cin, full.cout = c.cout, full.groups = c.groups, full.inW = c.inW,
    full.kW = c.kW;
    full.dilW = c.dil, full.padLeft = c.padLeft;
    full.outW = c.inW + c.padLeft + c.padRight - (c.kW - 1) * c.dil;
    ConvGeometry kept = full;
    kept.kW = c.k1 - c.k0, kept.padLeft = c.padLeft - c.k0 * c.dil;
    ASSERT_GE(full.outW, 1);
    const int64_t cinG = c.cin / c.groups, outs = c.batch * c.cout * full.outW;
    const Tensor x = randomTensor({c.batch * c.cin * c.inW}, 71), w = randomTensor({c.cout * cinG * c.kW}, 72, 0.2f);
    const Tensor b = randomTensor({c.cout}, 73), residual = randomTensor({outs}, 74);
    std::vector<float> fewer;
    for (int64_t row = 0; row < c.cout * cinG; ++row)
      for (int64_t kw = c.k0; kw < c.k1; ++kw) fewer.push_back(w.f32()[row * c.kW + kw]);
    std::vector<float> want(static_cast<size_t>(outs), NAN);
    opt.convAdd(kept, x.f32(), fewer.data(), b.f32(), Activation::Relu, residual.f32(), want.data(), 1);
    ASSERT_EQ(0, std::count_if(want.begin(), want.end(), [](float v) { return std::isnan(v); }));
    for (int threads : {1, 7}) {
      std::vector<float> got(static_cast<size_t>(outs), NAN);
      opt.convAdd(full, x.f32(), w.f32(), b.f32(), Activation::Relu, residual.f32(), got.data(), threads);
      EXPECT_EQ(0, std::memcmp(got.data(), want.data(), want.size() * 4)) << threads << " threads";
    }
    // Second of two layers of a stack (a pointwise one first, into x's shape), twice.
    ConvGeometry first = full;
    first.cout = c.cin, first.groups = 1, first.kW = 1, first.dilW = 1, first.padLeft = 0, first.outW = c.inW;
    const Tensor w0 = randomTensor({c.cin * c.cin}, 75, 0.2f);
    std::vector<float> h(static_cast<size_t>(c.batch * c.cin * c.inW), NAN), stacked(static_cast<size_t>(outs), NAN);
    opt.conv(first, x.f32(), w0.f32(), nullptr, Activation::None, h.data(), 1);
    std::vector<float> fromH(static_cast<size_t>(outs), NAN);
    opt.convAdd(kept, h.data(), fewer.data(), b.f32(), Activation::Relu, residual.f32(), fromH.data(), 1);
    std::vector<float> hs(h.size(), NAN);
    for (int call = 0; call < 2; ++call) {
      std::fill(hs.begin(), hs.end(), NAN);
      std::fill(stacked.begin(), stacked.end(), NAN);
      const ConvLayer layers[] = {
          {first, x.f32(), w0.f32(), nullptr, Activation::None, nullptr, hs.data()},
          {full, hs.data(), w.f32(), b.f32(), Activation::Relu, residual.f32(), stacked.data()}};
      opt.convStack(layers, 2, 7);
      EXPECT_EQ(0, std::memcmp(stacked.data(), fromH.data(), fromH.size() * 4)) << "stack, call " << call;
    }
  }
}

// Stacks of convolutions as one call: a beat tracker's (81 bins in, dilations 1 to 1024 with the
// input as residual, two channels out) over 1000 frames, odd lengths, one frame and 17 frames
// where most dilations reach past the input; groups and batches, a residual from outside the
// stack, no bias, and a layer too wide for the direct kernel or a depthwise one (the stack then
// runs layer by layer). Against the reference, and on 1, 2, 3 and 8 threads the bits of the
// layers called one by one on one thread; every output of every layer is written.
TEST(OpKernelsTest, ConvolutionStacks_AgreeWithTheLayersOneByOneOnAnyThreadCount) {
  struct Layer {
    int64_t cout, kW, dil, groups;
    int residual;  // 0 none, 1 the layer's input, 2 a value from outside the stack
    Activation act;
  };
  struct Case {
    const char* what;
    int64_t batch, cin, frames;
    std::vector<Layer> layers;
    bool bias;
  };
  std::vector<Layer> beat = {{20, 3, 1, 1, 0, Activation::Relu}};
  for (int64_t d = 1; d <= 1024; d *= 2) beat.push_back({20, 5, d, 1, 1, Activation::Relu});
  beat.push_back({2, 1, 1, 1, 0, Activation::Sigmoid});
  const std::vector<Layer> mixed = {{12, 3, 2, 1, 0, Activation::Silu},
                                    {12, 5, 7, 2, 1, Activation::None},
                                    {12, 1, 1, 1, 2, Activation::Relu},
                                    {6, 7, 64, 3, 0, Activation::Tanh}};
  const Case cases[] = {
      {"a beat tracker, 1000 frames", 1, 81, 1000, beat, true},
      {"a beat tracker, 777 frames", 1, 81, 777, beat, true},
      {"a beat tracker, 17 frames", 1, 81, 17, beat, true},
      {"a beat tracker, one frame", 1, 81, 1, beat, true},
      {"groups, batches, an outside residual", 2, 12, 301, mixed, true},
      {"no bias", 1, 12, 129, mixed, false},
      {"a layer too wide for the direct kernel",
       1,
       8,
       200,
       {{30, 3, 1, 1, 0, Activation::Relu}, {20, 5, 4, 1, 0, Activation::Relu}},
       true},
      {"a depthwise layer (its own kernel)",
       1,
       12,
       150,
       {{12, 3, 1, 12, 0, Activation::Relu}, {12, 5, 2, 1, 1, Activation::None}},
       true},
  };
  const KernelSet& ref = referenceKernels();
  const KernelSet& opt = optimisedKernels();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t L = c.layers.size();
    std::vector<ConvLayer> layers(L);
    std::vector<Tensor> weights, biases, outside;
    std::vector<int64_t> sizes;
    const Tensor x = randomTensor({c.batch * c.cin * c.frames}, 51);
    int64_t cin = c.cin;
    for (size_t l = 0; l < L; ++l) {
      const Layer& spec = c.layers[l];
      ConvGeometry& g = layers[l].g;
      g.batch = c.batch, g.cin = cin, g.cout = spec.cout, g.groups = spec.groups, g.inW = g.outW = c.frames;
      g.kW = spec.kW, g.dilW = spec.dil, g.padLeft = (spec.kW - 1) / 2 * spec.dil;
      weights.push_back(randomTensor({spec.cout * cin / spec.groups * spec.kW}, 52 + static_cast<uint32_t>(l), 0.3f));
      biases.push_back(randomTensor({spec.cout}, 80 + static_cast<uint32_t>(l)));
      outside.push_back(randomTensor({c.batch * spec.cout * c.frames}, 110 + static_cast<uint32_t>(l)));
      layers[l].w = weights.back().f32();
      layers[l].bias = c.bias ? biases.back().f32() : nullptr;
      layers[l].act = spec.act;
      sizes.push_back(c.batch * spec.cout * c.frames);
      cin = spec.cout;
    }
    // Every layer's result in one buffer per run; each layer reads the one before's.
    int64_t total = 0;
    for (int64_t n : sizes) total += n;
    const auto runInto = [&](const KernelSet& k, bool oneByOne, int threads, const float* input,
                             std::vector<float>& out) {
      std::vector<ConvLayer> at = layers;
      float* y = out.data();
      for (size_t l = 0; l < L; ++l) {
        at[l].x = l == 0 ? input : at[l - 1].y;
        at[l].y = y;
        const int r = c.layers[l].residual;
        at[l].residual = r == 1 ? at[l].x : r == 2 ? outside[l].f32() : nullptr;
        y += sizes[l];
      }
      if (!oneByOne) {
        k.convStack(at.data(), static_cast<int>(L), threads);
        return;
      }
      for (const ConvLayer& a : at) {
        if (a.residual) k.convAdd(a.g, a.x, a.w, a.bias, a.act, a.residual, a.y, threads);
        else k.conv(a.g, a.x, a.w, a.bias, a.act, a.y, threads);
      }
    };
    const auto run = [&](const KernelSet& k, bool oneByOne, int threads) {
      std::vector<float> out(static_cast<size_t>(total), NAN);
      runInto(k, oneByOne, threads, x.f32(), out);
      return out;
    };
    const std::vector<float> want = run(ref, false, 1), one = run(opt, true, 1);
    ASSERT_EQ(0, std::count_if(one.begin(), one.end(), [](float v) { return std::isnan(v); })) << "outputs not written";
    double worst = 0;
    for (size_t i = 0; i < want.size(); ++i)
      worst = std::max(worst, std::fabs(static_cast<double>(one[i]) - want[i]) /
                                  std::max(1.0, std::fabs(static_cast<double>(want[i]))));
    EXPECT_LT(worst, 1e-4);
    EXPECT_EQ(want, run(ref, true, 1)) << "the reference stack differs from its layers";
    for (int threads : {1, 2, 3, 4, 5, 8}) {
      const std::vector<float> got = run(opt, false, threads);
      EXPECT_EQ(0, std::memcmp(got.data(), one.data(), one.size() * 4)) << threads << " threads";
    }
    // Called again and again with the same layers, as a prediction calls it (what the stack
    // keeps between calls is then reused): a new input in the same buffer, the same layers into
    // other buffers, and the first buffers again after a call on another thread count must each
    // give their own bits.
    Tensor other = randomTensor({c.batch * c.cin * c.frames}, 61);
    std::vector<float> oneOther(static_cast<size_t>(total), NAN), input(x.f32(), x.f32() + x.numel());
    runInto(opt, true, 1, other.f32(), oneOther);
    for (int threads : {4, 7, 8}) {
      std::vector<float> got(static_cast<size_t>(total), NAN), moved(static_cast<size_t>(total), NAN);
      for (int call = 0; call < 4; ++call) {
        std::copy_n(call % 2 == 0 ? x.f32() : other.f32(), x.numel(), input.data());
        runInto(opt, false, threads, input.data(), got);
        EXPECT_EQ(0, std::memcmp(got.data(), (call % 2 == 0 ? one : oneOther).data(), one.size() * 4))
            << threads << " threads, call " << call;
      }
      runInto(opt, false, threads, x.f32(), moved);
      EXPECT_EQ(0, std::memcmp(moved.data(), one.data(), one.size() * 4)) << threads << " threads, other buffers";
      std::vector<float> between(static_cast<size_t>(total), NAN);
      runInto(opt, false, threads == 4 ? 8 : 4, other.f32(), between);
      std::fill(got.begin(), got.end(), NAN);
      runInto(opt, false, threads, x.f32(), got);
      EXPECT_EQ(0, std::memcmp(got.data(), one.data(), one.size() * 4)) << threads << " threads, after another count";
    }
  }
}

// Stride-2 rows are split into their even lanes by vectors of sixteen inputs; on rows whose last
// used input is the last element of the whole input, a vector must not reach one past it (the
// sanitizer build sees such a read). Widths around multiples of the vector, one channel.
TEST(OpKernelsTest, StrideTwoDepthwise_ReadsNothingPastTheInput) {
  const KernelSet& ref = referenceKernels();
  const KernelSet& opt = optimisedKernels();
  for (int64_t inW = 14; inW <= 50; ++inW)
    for (int64_t pad : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "width " << inW << ", padding " << pad);
      ConvGeometry g;
      g.cin = g.groups = g.cout = 1, g.inH = 5, g.inW = inW, g.kH = g.kW = 3, g.strideH = g.strideW = 2;
      g.padTop = g.padLeft = pad;
      g.outH = (g.inH + 2 * pad - 3) / 2 + 1, g.outW = (inW + 2 * pad - 3) / 2 + 1;
      // Exactly as long as the input, so nothing lies after its last element.
      std::vector<float> x(static_cast<size_t>(g.inH * inW));
      for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>((i * 37) % 11) - 5.0f;
      const std::vector<float> w = {0.5f, -1.0f, 0.25f, 2.0f, 1.0f, -0.5f, 0.125f, 0.75f, -2.0f};
      std::vector<float> y1(static_cast<size_t>(g.outH * g.outW)), y2(y1.size());
      ref.conv(g, x.data(), w.data(), nullptr, Activation::None, y1.data(), 1);
      opt.conv(g, x.data(), w.data(), nullptr, Activation::None, y2.data(), 1);
      for (size_t i = 0; i < y1.size(); ++i) EXPECT_NEAR(y1[i], y2[i], 1e-4f) << "output " << i;
    }
}

// A fan-out convolution and the depthwise one after it, channel by channel, against the two run
// one after the other by the reference: strides and pads of either, batches, the first
// one's activation, no biases, and shapes the channel-by-channel path does not take (two input
// channels, 1-D rows), which run the two convolutions whole.
TEST(OpKernelsTest, ConvThenDepthwise_AgreesWithTheTwoConvolutions) {
  struct Case {
    const char* what;
    int64_t batch, cin, channels, inH, inW, k1, s1, pad1, k2, s2, pad2;
    bool biases;
    int64_t dil2 = 1;
  };
  const Case cases[] = {
      {"subsampler-like", 1, 1, 16, 40, 24, 3, 2, 1, 3, 2, 1, true},
      {"batches, odd sizes", 2, 1, 5, 23, 19, 3, 2, 1, 3, 2, 1, true},
      {"stride 1 then 2, wider kernels, no biases", 1, 1, 6, 17, 30, 5, 1, 2, 3, 2, 0, false},
      {"two input channels", 1, 2, 4, 12, 14, 3, 2, 1, 3, 1, 1, true},
      {"1-D rows", 1, 1, 8, 1, 50, 1, 1, 0, 1, 1, 0, true},
      // Input planes large enough to be split by several threads, in pieces that cross batches.
      {"large input, two batches", 2, 1, 11, 401, 203, 3, 2, 1, 3, 2, 1, true},
      {"long rows, stride 1 then 2, wider kernels", 1, 1, 3, 300, 150, 5, 1, 2, 3, 2, 0, false},
      {"long columns, stride 2 then 1", 1, 1, 4, 600, 64, 3, 2, 1, 3, 1, 1, true},
      // Channels taken several at a time with some left over, rows of the first result
      // narrower than a vector or with a partial one, the second stride across 1, 2 and 3,
      // taller and dilated second kernels, and result rows done in batches as their inputs come in.
      {"seven channels, stride 3 across", 1, 1, 7, 37, 29, 3, 1, 1, 3, 3, 1, true},
      {"thirteen channels, rows under a vector", 2, 1, 13, 50, 9, 3, 2, 1, 3, 2, 1, true},
      {"rows of 23 then 12, no padding", 1, 1, 11, 61, 47, 3, 2, 0, 3, 2, 0, false},
      {"second kernel five tall", 1, 1, 9, 90, 40, 3, 2, 0, 5, 2, 2, true},
      {"second kernel dilated", 1, 1, 5, 70, 33, 3, 1, 1, 3, 2, 2, true, 2},
      {"two result rows", 1, 1, 6, 7, 20, 3, 2, 1, 3, 2, 1, true},
      {"second kernel one tap", 1, 1, 8, 40, 30, 3, 2, 1, 1, 2, 0, true},
      {"subsampler's shape, fewer channels", 1, 1, 14, 1000, 128, 3, 2, 1, 3, 2, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConvGeometry g1;
    g1.batch = c.batch, g1.cin = c.cin, g1.cout = c.channels, g1.inH = c.inH, g1.inW = c.inW;
    g1.kH = c.inH == 1 ? 1 : c.k1, g1.kW = c.k1, g1.strideH = c.inH == 1 ? 1 : c.s1, g1.strideW = c.s1;
    g1.padTop = c.inH == 1 ? 0 : c.pad1, g1.padLeft = c.pad1;
    g1.outH = (g1.inH + 2 * g1.padTop - g1.kH) / g1.strideH + 1,
    g1.outW = (g1.inW + 2 * g1.padLeft - g1.kW) / g1.strideW + 1;
    ConvGeometry g2;
    g2.batch = c.batch, g2.cin = g2.cout = g2.groups = c.channels, g2.inH = g1.outH, g2.inW = g1.outW;
    g2.kH = c.inH == 1 ? 1 : c.k2, g2.kW = c.k2, g2.strideH = c.inH == 1 ? 1 : c.s2, g2.strideW = c.s2;
    g2.padTop = c.inH == 1 ? 0 : c.pad2, g2.padLeft = c.pad2;
    g2.dilH = c.inH == 1 ? 1 : c.dil2, g2.dilW = c.dil2;
    g2.outH = (g2.inH + 2 * g2.padTop - (g2.kH - 1) * g2.dilH - 1) / g2.strideH + 1;
    g2.outW = (g2.inW + 2 * g2.padLeft - (g2.kW - 1) * g2.dilW - 1) / g2.strideW + 1;
    const Tensor x = randomTensor({g1.batch * g1.cin * g1.inH * g1.inW}, 21);
    const Tensor w1 = randomTensor({g1.cout * g1.cin * g1.kH * g1.kW}, 22), b1 = randomTensor({g1.cout}, 23);
    const Tensor w2 = randomTensor({g2.cout * g2.kH * g2.kW}, 24), b2 = randomTensor({g2.cout}, 25);
    const int64_t outs = c.batch * c.channels * g2.outH * g2.outW;
    for (Activation act : {Activation::None, Activation::Relu, Activation::Silu}) {
      Tensor mid = Tensor::allocate(DType::Fp32, {c.batch * c.channels * g1.outH * g1.outW});
      Tensor want = Tensor::allocate(DType::Fp32, {outs}), got = want.clone(), gotRef = want.clone();
      const float* bias1 = c.biases ? b1.f32() : nullptr;
      const float* bias2 = c.biases ? b2.f32() : nullptr;
      referenceKernels().conv(g1, x.f32(), w1.f32(), bias1, act, mid.f32(), 1);
      referenceKernels().conv(g2, mid.f32(), w2.f32(), bias2, Activation::None, want.f32(), 1);
      referenceKernels().convThenDepthwise(g1, x.f32(), w1.f32(), bias1, act, g2, w2.f32(), bias2, gotRef.f32(), 1);
      EXPECT_EQ(test::maxRelDiff(want, gotRef), 0.0) << "activation " << static_cast<int>(act);
      // The optimised step gives the one-thread bits on any thread count.
      optimisedKernels().convThenDepthwise(g1, x.f32(), w1.f32(), bias1, act, g2, w2.f32(), bias2, got.f32(), 1);
      EXPECT_LT(test::maxRelDiff(want, got), 1e-5) << "activation " << static_cast<int>(act);
      for (int threads : {2, 3, 8}) {
        Tensor again = want.clone();
        optimisedKernels().convThenDepthwise(g1, x.f32(), w1.f32(), bias1, act, g2, w2.f32(), bias2, again.f32(),
                                             threads);
        EXPECT_EQ(std::memcmp(again.f32(), got.f32(), static_cast<size_t>(outs) * 4), 0)
            << "activation " << static_cast<int>(act) << ", threads " << threads;
      }
    }
  }
}

struct ConvCase {
  const char* what;
  Shape x, w;
  std::string params;
  Shape out;
};

TEST(OpKernelsTest, Conv_PaddingModesAndGroups) {
  const ConvCase cases[] = {
      {"2-D stride 2, custom pads",
       {1, 3, 9, 8},
       {4, 3, 3, 3},
       "strides = tensor<int32, [2]>([2, 2]), pad_type = string(\"custom\"), pad = tensor<int32, [4]>([1, 0, 2, 1])",
       {1, 4, 4, 5}},
      {"depthwise 1-D k=9", {2, 6, 20}, {6, 1, 9}, "groups = int32(6), pad_type = string(\"same\")", {2, 6, 20}},
      {"same, even kernel", {1, 2, 7, 6}, {3, 2, 2, 4}, "pad_type = string(\"same\")", {1, 3, 7, 6}},
      {"same_lower, stride 2",
       {1, 2, 7, 6},
       {3, 2, 2, 4},
       "pad_type = string(\"same_lower\"), strides = tensor<int32, [2]>([2, 2])",
       {1, 3, 4, 3}},
      {"dilation 2",
       {1, 2, 11},
       {4, 2, 3},
       "dilations = tensor<int32, [1]>([2]), pad_type = string(\"valid\")",
       {1, 4, 7}},
      {"two groups", {1, 4, 6, 6}, {6, 2, 3, 3}, "groups = int32(2), pad_type = string(\"valid\")", {1, 6, 4, 4}},
      {"pointwise", {1, 16, 5, 5}, {8, 16, 1, 1}, "pad_type = string(\"valid\")", {1, 8, 5, 5}},
      {"depthwise multiplier 2, stride 2",
       {1, 3, 10},
       {6, 1, 3},
       "groups = int32(3), strides = tensor<int32, [1]>([2]), pad_type = string(\"same\")",
       {1, 6, 5}},
  };
  for (const ConvCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = oneFunction(
        "tensor<fp32, " + shapeText(c.x) + "> x, tensor<fp32, " + shapeText(c.w) + "> w, tensor<fp32, [" +
            std::to_string(c.w[0]) + "]> b",
        "tensor<fp32, " + shapeText(c.out) + "> y = conv(x = x, weight = w, bias = b, " + c.params + ");", "y");
    expectKernelsAgree(
        text, {{"x", randomTensor(c.x, 1)}, {"w", randomTensor(c.w, 2)}, {"b", randomTensor({c.w[0]}, 3)}}, "y");
  }
}

TEST(OpKernelsTest, Conv_SamePaddingPutsTheExtraAtTheEnd) {
  // Kernel [1, 1] over [1, 2, 3]: "same" pads one zero after, "same_lower" one before.
  for (auto [type, expected] :
       std::vector<std::pair<std::string, std::vector<double>>>{{"same", {3, 5, 3}}, {"same_lower", {1, 3, 5}}}) {
    SCOPED_TRACE(type);
    const std::string text = oneFunction("tensor<fp32, [1, 1, 3]> x",
                                         "tensor<fp32, [1, 1, 2]> w = const()[val = tensor<fp32, [1, 1, 2]>([1, 1])];\n"
                                         "tensor<fp32, [1, 1, 3]> y = conv(x = x, weight = w, pad_type = string(\"" +
                                             type + "\"));",
                                         "y");
    auto out = runProgram(text, {{"x", floats({1, 1, 3}, {1, 2, 3})}});
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(dvec(out->at("y")), expected);
  }
}

// PyTorch's LSTM (gates i, f, g, o; two biases) as a plain loop, the reference for the MIL op.
struct TorchLstm {
  int64_t I, H;
  std::vector<float> wih, whh, bih, bhh;  // [4H, I], [4H, H], gate blocks i, f, g, o

  void step(const float* x, std::vector<float>& h, std::vector<float>& c) const {
    std::vector<float> g(static_cast<size_t>(4 * H));
    for (int64_t r = 0; r < 4 * H; ++r) {
      double s = bih[static_cast<size_t>(r)] + bhh[static_cast<size_t>(r)];
      for (int64_t k = 0; k < I; ++k) s += wih[static_cast<size_t>(r * I + k)] * x[k];
      for (int64_t k = 0; k < H; ++k) s += whh[static_cast<size_t>(r * H + k)] * h[static_cast<size_t>(k)];
      g[static_cast<size_t>(r)] = static_cast<float>(s);
    }
    auto sig = [](float v) { return 1.0f / (1.0f + std::exp(-v)); };
    for (int64_t j = 0; j < H; ++j) {
      const size_t u = static_cast<size_t>(j);
      const float i = sig(g[u]), f = sig(g[static_cast<size_t>(H) + u]),
                  gg = std::tanh(g[static_cast<size_t>(2 * H) + u]), o = sig(g[static_cast<size_t>(3 * H) + u]);
      c[u] = f * c[u] + i * gg;
      h[u] = o * std::tanh(c[u]);
    }
  }
  // MIL order i, f, o, z: the g block moves to the end; biases are summed.
  std::vector<double> milRows(const std::vector<float>& w, int64_t cols) const {
    std::vector<double> out;
    for (int blk : {0, 1, 3, 2})
      for (int64_t r = 0; r < H; ++r)
        for (int64_t k = 0; k < cols; ++k) out.push_back(w[static_cast<size_t>((blk * H + r) * cols + k)]);
    return out;
  }
  std::vector<double> milBias() const {
    std::vector<float> s(bih.size());
    for (size_t i = 0; i < s.size(); ++i) s[i] = bih[i] + bhh[i];
    return milRows(s, 1);
  }
};

// With `halfExact` every weight is an fp16 value, which sends the products through the fp16
// weight copies.
TorchLstm randomLstm(int64_t I, int64_t H, uint32_t seed, bool halfExact) {
  TorchLstm l{I, H, {}, {}, {}, {}};
  auto fill = [&](std::vector<float>& v, size_t n, uint32_t s) {
    Tensor t = randomTensor({static_cast<int64_t>(n)}, s, 0.5f);
    v.assign(t.f32(), t.f32() + n);
    if (halfExact)
      for (auto& x : v) x = roundToHalf(x);
  };
  fill(l.wih, static_cast<size_t>(4 * H * I), seed);
  fill(l.whh, static_cast<size_t>(4 * H * H), seed + 1);
  fill(l.bih, static_cast<size_t>(4 * H), seed + 2);
  fill(l.bhh, static_cast<size_t>(4 * H), seed + 3);
  return l;
}

std::string lstmWeights(const TorchLstm& l, const std::string& suffix) {
  return "weight_ih" + suffix + " = " + literal(DType::Fp32, {4 * l.H, l.I}, l.milRows(l.wih, l.I)) + ", weight_hh" +
         suffix + " = " + literal(DType::Fp32, {4 * l.H, l.H}, l.milRows(l.whh, l.H)) + ", bias" + suffix + " = " +
         literal(DType::Fp32, {4 * l.H}, l.milBias());
}

void checkLstm(int64_t S, int64_t B, bool halfExact, int threads = 2, int64_t H = 4) {
  SCOPED_TRACE(testing::Message() << "steps " << S << ", batch " << B << (halfExact ? ", fp16 weights" : "")
                                  << ", threads " << threads << ", hidden " << H);
  const int64_t I = 3;
  const TorchLstm fwd = randomLstm(I, H, 10, halfExact), bwd = randomLstm(I, H, 20, halfExact);
  const Tensor x = randomTensor({S, B, I}, 30);
  const Tensor h0 = randomTensor({B, 2 * H}, 31, 0.3f), c0 = randomTensor({B, 2 * H}, 32, 0.3f);
  struct Case {
    std::string direction;
    int64_t dirs;
  };
  for (const Case& c : {Case{"forward", 1}, Case{"reverse", 1}, Case{"bidirectional", 2}}) {
    SCOPED_TRACE(c.direction);
    const int64_t D = c.dirs;
    std::string args = lstmWeights(fwd, "");
    if (D == 2) args += ", " + lstmWeights(bwd, "_back");
    const std::string text = oneFunction(
        "tensor<fp32, " + shapeText({S, B, I}) + "> x, tensor<fp32, " + shapeText({B, D * H}) + "> h0, tensor<fp32, " +
            shapeText({B, D * H}) + "> c0",
        "tensor<fp32, " + shapeText({S, B, D * H}) + "> y, tensor<fp32, " + shapeText({B, D * H}) +
            "> hn, tensor<fp32, " + shapeText({B, D * H}) + "> cn = lstm(x = x, initial_h = h0, initial_c = c0, " +
            args + ", direction = string(\"" + c.direction +
            "\"), output_sequence = bool(true), recurrent_activation = string(\"sigmoid\"), "
            "cell_activation = string(\"tanh\"), activation = string(\"tanh\"));",
        "y, hn, cn");
    Tensor h0d = Tensor::allocate(DType::Fp32, {B, D * H}), c0d = Tensor::allocate(DType::Fp32, {B, D * H});
    for (int64_t i = 0; i < B * D * H; ++i) {
      h0d.f32()[i] = h0.f32()[(i / (D * H)) * 2 * H + i % (D * H)];
      c0d.f32()[i] = c0.f32()[(i / (D * H)) * 2 * H + i % (D * H)];
    }
    for (bool reference : {true, false}) {
      SCOPED_TRACE(reference ? "reference" : "optimised");
      auto out = runProgram(text, {{"x", x}, {"h0", h0d}, {"c0", c0d}}, reference, threads);
      ASSERT_TRUE(out) << out.error().message;
      for (int64_t d = 0; d < D; ++d) {
        const TorchLstm& l = d == 0 ? fwd : bwd;
        const bool backward = d == 1 || c.direction == "reverse";
        for (int64_t b = 0; b < B; ++b) {
          std::vector<float> h(h0d.f32() + b * D * H + d * H, h0d.f32() + b * D * H + d * H + H);
          std::vector<float> cs(c0d.f32() + b * D * H + d * H, c0d.f32() + b * D * H + d * H + H);
          for (int64_t step = 0; step < S; ++step) {
            const int64_t t = backward ? S - 1 - step : step;
            l.step(x.f32() + (t * B + b) * I, h, cs);
            // Bidirectional rows are time-aligned; a lone reverse pass keeps processing order.
            const int64_t row = D == 2 ? t : step;
            for (int64_t j = 0; j < H; ++j)
              EXPECT_NEAR(out->at("y").f32()[(row * B + b) * D * H + d * H + j], h[static_cast<size_t>(j)], 1e-5);
          }
          for (int64_t j = 0; j < H; ++j) {
            EXPECT_NEAR(out->at("hn").f32()[b * D * H + d * H + j], h[static_cast<size_t>(j)], 1e-5);
            EXPECT_NEAR(out->at("cn").f32()[b * D * H + d * H + j], cs[static_cast<size_t>(j)], 1e-5);
          }
        }
      }
    }
  }
}

TEST(OpKernelsTest, Lstm_GateOrderAndDirections_MatchPyTorch) {
  for (bool halfExact : {false, true}) {
    checkLstm(5, 2, halfExact);
    checkLstm(1, 1, halfExact);  // a decoder step takes its own path
  }
}

// Sequences of a batch step together, both directions in one job whose threads each take a run
// of (direction, sequence) rows: more threads than runs, batches that do not divide evenly, and
// W_hh large enough to be put in panels for the sequence (hidden 32 and 33).
TEST(OpKernelsTest, Lstm_BatchedSequencesOnSeveralThreads_MatchPyTorch) {
  struct Case {
    int64_t steps, batch;
    int threads;
    int64_t hidden;
  };
  for (const Case c : {Case{7, 3, 1, 4}, Case{7, 3, 4, 4}, Case{4, 5, 8, 4}, Case{3, 33, 3, 4}, Case{2, 9, 16, 4},
                       Case{5, 7, 3, 32}, Case{3, 4, 8, 33}, Case{2, 2, 4, 32}})
    for (bool halfExact : {false, true}) checkLstm(c.steps, c.batch, halfExact, c.threads, c.hidden);
}

// Each run of a batch's rows goes through the whole sequence on the thread that took it: every
// thread count, with runs of three rows up to the whole batch, gives the one-thread bits, in
// both directions together and alone, with W_hh in panels (hidden 33) and as plain rows.
TEST(OpKernelsTest, Lstm_BatchedSequences_GiveTheOneThreadBitsOnEveryThreadCount) {
  const int64_t S = 9, I = 5;
  for (int64_t H : {int64_t{4}, int64_t{33}}) {
    for (int64_t B : {int64_t{3}, int64_t{7}, int64_t{32}}) {
      const TorchLstm fwd = randomLstm(I, H, 50, false), bwd = randomLstm(I, H, 60, false);
      const Tensor x = randomTensor({S, B, I}, 70);
      for (const std::string direction : {"bidirectional", "reverse"}) {
        SCOPED_TRACE(testing::Message() << "hidden " << H << ", batch " << B << ", " << direction);
        const int64_t D = direction == "bidirectional" ? 2 : 1;
        std::string args = lstmWeights(fwd, "");
        if (D == 2) args += ", " + lstmWeights(bwd, "_back");
        const Tensor h0 = randomTensor({B, D * H}, 71, 0.3f), c0 = randomTensor({B, D * H}, 72, 0.3f);
        const std::string text = oneFunction(
            "tensor<fp32, " + shapeText({S, B, I}) + "> x, tensor<fp32, " + shapeText({B, D * H}) +
                "> h0, tensor<fp32, " + shapeText({B, D * H}) + "> c0",
            "tensor<fp32, " + shapeText({S, B, D * H}) + "> y, tensor<fp32, " + shapeText({B, D * H}) +
                "> hn, tensor<fp32, " + shapeText({B, D * H}) + "> cn = lstm(x = x, initial_h = h0, initial_c = c0, " +
                args + ", direction = string(\"" + direction + "\"), output_sequence = bool(true));",
            "y, hn, cn");
        auto one = runProgram(text, {{"x", x}, {"h0", h0}, {"c0", c0}}, false, 1);
        ASSERT_TRUE(one) << one.error().message;
        for (int threads : {2, 3, 5, 8, 16}) {
          SCOPED_TRACE(testing::Message() << threads << " threads");
          auto got = runProgram(text, {{"x", x}, {"h0", h0}, {"c0", c0}}, false, threads);
          ASSERT_TRUE(got) << got.error().message;
          for (const char* name : {"y", "hn", "cn"}) {
            const Tensor& a = one->at(name);
            const Tensor& b = got->at(name);
            ASSERT_EQ(a.numel(), b.numel());
            EXPECT_EQ(std::memcmp(a.f32(), b.f32(), static_cast<size_t>(a.numel()) * 4), 0) << name;
          }
        }
      }
    }
  }
}

// The lstm op's weight matrices stay in the form they were stored in (fp16, int8 with a scale
// and zero point per row; fp32 when not exact in fp16) and the op gives what the plain
// recurrence on their values gives: a decoder step, a sequence of a batch, both directions,
// on one thread and on several.
TEST(OpKernelsTest, LstmWeights_StayPackedAndMatchThePlainRecurrence) {
  const int64_t I = 29, H = 37;  // 4H·I and 4H·H are large enough to be packed
  const int64_t nIh = 4 * H * I, nHh = 4 * H * H;
  std::mt19937 rng(17);
  auto uniform = [&](double scale) { return scale * (static_cast<double>(rng() % 2001) - 1000.0) / 1000.0; };
  using Matrix = GateMatrix;
  using Form = GateForm;
  auto matrix = [&](Form form, const std::string& name, int64_t cols) { return gateMatrix(form, name, H, cols, rng); };
  struct Case {
    const char* what;
    Form form;
    double bytesPerWeight;  // what the plan may hold per weight
  };
  const Case cases[] = {
      {"fp16 values", Form::Half, 2}, {"int8 per row", Form::Int8, 1}, {"fp32 values", Form::Fp32, 4}};
  for (const Case& form : cases) {
    SCOPED_TRACE(form.what);
    constexpr int dirs = 2;  // both directions defined; a forward pass reads the first
    Matrix ih[2], hh[2];
    std::vector<double> bias[2];
    std::string defs;
    for (int d = 0; d < dirs; ++d) {
      ih[d] = matrix(form.form, "wih" + std::to_string(d), I);
      hh[d] = matrix(form.form, "whh" + std::to_string(d), H);
      for (int64_t r = 0; r < 4 * H; ++r) bias[d].push_back(static_cast<float>(uniform(0.5)));
      defs += ih[d].text + hh[d].text;
    }
    struct Shape3 {
      int64_t S, B;
      const char* direction;
    };
    for (const Shape3& sh : {Shape3{1, 1, "forward"}, Shape3{4, 2, "forward"}, Shape3{1, 1, "bidirectional"},
                             Shape3{3, 2, "bidirectional"}}) {
      const int64_t S = sh.S, B = sh.B, D = std::string(sh.direction) == "bidirectional" ? 2 : 1;
      SCOPED_TRACE(testing::Message() << S << " steps, batch " << B << ", " << sh.direction);
      std::string args = "weight_ih = wih0, weight_hh = whh0, bias = " + literal(DType::Fp32, {4 * H}, bias[0]);
      if (D == 2)
        args += ", weight_ih_back = wih1, weight_hh_back = whh1, bias_back = " + literal(DType::Fp32, {4 * H}, bias[1]);
      const std::string text = oneFunction(
          "tensor<fp32, " + shapeText({S, B, I}) + "> x, tensor<fp32, " + shapeText({B, D * H}) +
              "> h0, tensor<fp32, " + shapeText({B, D * H}) + "> c0",
          defs + "tensor<fp32, " + shapeText({S, B, D * H}) + "> y, tensor<fp32, " + shapeText({B, D * H}) +
              "> hn, tensor<fp32, " + shapeText({B, D * H}) + "> cn = lstm(x = x, initial_h = h0, initial_c = c0, " +
              args + ", direction = string(\"" + sh.direction +
              "\"), output_sequence = bool(true), recurrent_activation = string(\"sigmoid\"), "
              "cell_activation = string(\"tanh\"), activation = string(\"tanh\"));",
          "y, hn, cn");
      const Tensor x = randomTensor({S, B, I}, 40), h0 = randomTensor({B, D * H}, 41, 0.5f),
                   c0 = randomTensor({B, D * H}, 42, 2.0f);
      // The plain recurrence in double precision, gates in the op's order (input, forget, output, cell).
      std::vector<double> want(static_cast<size_t>(S * B * D * H)), wantH(static_cast<size_t>(B * D * H)),
          wantC(wantH.size());
      for (int64_t d = 0; d < D; ++d)
        for (int64_t b = 0; b < B; ++b) {
          std::vector<double> h(h0.f32() + b * D * H + d * H, h0.f32() + b * D * H + d * H + H);
          std::vector<double> c(c0.f32() + b * D * H + d * H, c0.f32() + b * D * H + d * H + H);
          for (int64_t step = 0; step < S; ++step) {
            const int64_t t = d == 1 ? S - 1 - step : step;
            std::vector<double> g(static_cast<size_t>(4 * H));
            for (int64_t r = 0; r < 4 * H; ++r) {
              double sum = bias[d][static_cast<size_t>(r)];
              for (int64_t k = 0; k < I; ++k)
                sum += ih[d].values[static_cast<size_t>(r * I + k)] * x.f32()[(t * B + b) * I + k];
              for (int64_t k = 0; k < H; ++k)
                sum += hh[d].values[static_cast<size_t>(r * H + k)] * h[static_cast<size_t>(k)];
              g[static_cast<size_t>(r)] = sum;
            }
            auto sig = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
            for (int64_t j = 0; j < H; ++j) {
              const size_t u = static_cast<size_t>(j), h4 = static_cast<size_t>(H);
              c[u] = sig(g[h4 + u]) * c[u] + sig(g[u]) * std::tanh(g[3 * h4 + u]);
              h[u] = sig(g[2 * h4 + u]) * std::tanh(c[u]);
              want[static_cast<size_t>((t * B + b) * D * H + d * H + j)] = h[u];
            }
          }
          for (int64_t j = 0; j < H; ++j) {
            wantH[static_cast<size_t>(b * D * H + d * H + j)] = h[static_cast<size_t>(j)];
            wantC[static_cast<size_t>(b * D * H + d * H + j)] = c[static_cast<size_t>(j)];
          }
        }
      auto program = parseMilProgram(text);
      ASSERT_TRUE(program) << program.error().message;
      for (bool reference : {true, false})
        for (int threads : {1, 3}) {
          SCOPED_TRACE(testing::Message() << (reference ? "reference" : "optimised") << ", " << threads << " threads");
          WeightStore weights([](const std::string&) -> Outcome<std::filesystem::path> {
            return runtimeError(RuntimeErrorCode::MalformedWeights, "none");
          });
          ExecutionOptions options;
          options.threads = threads;
          options.referenceKernels = reference;
          auto plan = ExecutablePlan::build(*program, "main", weights, options);
          ASSERT_TRUE(plan) << plan.error().message;
          // Biases, scales and zero points add a few values per row.
          const double stored =
              form.bytesPerWeight * static_cast<double>(D * (nIh + nHh)) + static_cast<double>(D * 4 * H * 24);
          EXPECT_LE(static_cast<double>((*plan)->constantBytes()), stored);
          EXPECT_GT(static_cast<double>((*plan)->constantBytes()), stored / 2);
          auto out = (*plan)->run({{"x", x}, {"h0", h0}, {"c0", c0}}, nullptr);
          ASSERT_TRUE(out) << out.error().message;
          for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(out->at("y").f32()[i], want[i], 2e-5) << "y " << i;
          for (size_t i = 0; i < wantH.size(); ++i) {
            ASSERT_NEAR(out->at("hn").f32()[i], wantH[i], 2e-5) << "hn " << i;
            ASSERT_NEAR(out->at("cn").f32()[i], wantC[i], 2e-5) << "cn " << i;
          }
        }
    }
  }
}

struct ValueCase {
  const char* what;
  std::string params;
  std::string body;
  std::map<std::string, Tensor> inputs;
  std::vector<double> expected;
  Shape shape;
  std::string opset = "ios18";
};

void runValueCases(const std::vector<ValueCase>& cases) {
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = runProgram(oneFunction(c.params, c.body, "y", c.opset), c.inputs);
    ASSERT_TRUE(out) << out.error().message;
    const Tensor& y = out->at("y");
    EXPECT_EQ(y.shape(), c.shape);
    const auto got = toDoubles(y);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-4) << "element " << i;
  }
}

// Splits and transposes that the optimised kernels answer with views of their input (pieces
// along an axis with only units before it) or with whole-run copies (transposes that keep the
// last axis): each piece and each result equals the reference kernels' copy and the elements
// worked out here, and outlives the input it was cut from.
TEST(OpKernelsTest, SplitViewsAndRunTransposes_MatchTheReferenceCopies) {
  const auto i32 = [](const std::vector<int64_t>& v) {
    std::string s = "tensor<int32, [" + std::to_string(v.size()) + "]>([";
    for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
    return s + "])";
  };
  struct SplitCase {
    Shape x;
    int axis;
    std::vector<int> sizes;
  };
  const std::vector<SplitCase> splits = {
      {{2, 1, 5, 3, 4}, 0, {1, 1}},  // stacked keys and values: views
      {{1, 7, 3}, 1, {2, 5}},        // a unit before the axis: views
      {{1, 1, 9}, -1, {4, 0, 5}},    // an empty piece among views
      {{3, 6, 5}, 1, {1, 5}},        // rows before the axis: copies
      {{5, 3}, 0, {3, 2}},
  };
  for (const SplitCase& c : splits) {
    std::string outs, names;
    for (size_t k = 0; k < c.sizes.size(); ++k) {
      Shape piece = c.x;
      const size_t a = static_cast<size_t>(c.axis < 0 ? c.axis + static_cast<int>(c.x.size()) : c.axis);
      piece[a] = c.sizes[k];
      outs += std::string(k ? ", " : "") + "tensor<fp32, " + shapeText(piece) + "> p" + std::to_string(k);
      names += std::string(k ? ", " : "") + "p" + std::to_string(k);
    }
    const std::string text =
        oneFunction("tensor<fp32, " + shapeText(c.x) + "> x",
                    outs + " = split(x = x, axis = int32(" + std::to_string(c.axis) +
                        "), split_sizes = " + i32(std::vector<int64_t>(c.sizes.begin(), c.sizes.end())) + ");",
                    names);
    SCOPED_TRACE(text);
    const size_t a = static_cast<size_t>(c.axis < 0 ? c.axis + static_cast<int>(c.x.size()) : c.axis);
    int64_t outer = 1, inner = 1;
    for (size_t d = 0; d < a; ++d) outer *= c.x[d];
    for (size_t d = a + 1; d < c.x.size(); ++d) inner *= c.x[d];
    auto ref = runProgram(text, {{"x", randomTensor(c.x, 3)}}, true, 1);
    ASSERT_TRUE(ref) << ref.error().message;
    for (int threads : {1, 4}) {
      std::optional<Outcome<std::map<std::string, Tensor>>> opt;
      {
        const Tensor x = randomTensor(c.x, 3);
        opt = runProgram(text, {{"x", x}}, false, threads);
      }  // the input is gone: a view must keep its elements alive
      ASSERT_TRUE(*opt) << (*opt).error().message;
      const Tensor x = randomTensor(c.x, 3);
      int64_t start = 0;
      for (size_t k = 0; k < c.sizes.size(); ++k) {
        const Tensor& got = (**opt).at("p" + std::to_string(k));
        const Tensor& want = ref->at("p" + std::to_string(k));
        ASSERT_EQ(got.shape(), want.shape());
        const int64_t len = c.sizes[k];
        for (int64_t i = 0; i < got.numel(); ++i) {
          const int64_t o = i / (len * inner), r = i % (len * inner);
          const float expected = x.f32()[(o * c.x[a] + start) * inner + r];
          ASSERT_EQ(got.f32()[i], expected) << "piece " << k << " element " << i;
          ASSERT_EQ(want.f32()[i], expected) << "reference piece " << k << " element " << i;
        }
        start += len;
      }
    }
  }
  struct TransposeCase {
    Shape x;
    std::vector<int64_t> perm;
  };
  const std::vector<TransposeCase> transposes = {
      {{37, 5, 9}, {1, 0, 2}},                                              // heads in front of their rows (whole runs)
      {{1, 33, 3, 7}, {0, 2, 1, 3}}, {{2, 3, 5, 11, 13}, {3, 1, 4, 0, 2}},  // the last axis moves: element by element
      {{4, 1, 3, 17}, {2, 0, 1, 3}}, {{300, 4, 64}, {1, 0, 2}},             // large enough to be shared among threads
  };
  for (const TransposeCase& c : transposes) {
    Shape os;
    for (int64_t p : c.perm) os.push_back(c.x[static_cast<size_t>(p)]);
    const std::string text =
        oneFunction("tensor<fp32, " + shapeText(c.x) + "> x",
                    "tensor<fp32, " + shapeText(os) + "> y = transpose(x = x, perm = " + i32(c.perm) + ");", "y");
    SCOPED_TRACE(text);
    const Tensor x = randomTensor(c.x, 5);
    auto ref = runProgram(text, {{"x", x}}, true, 1);
    ASSERT_TRUE(ref) << ref.error().message;
    std::vector<int64_t> xs(c.x.size(), 1);
    for (size_t d = c.x.size() - 1; d > 0; --d) xs[d - 1] = xs[d] * c.x[d];
    for (int threads : {1, 4}) {
      auto opt = runProgram(text, {{"x", x}}, false, threads);
      ASSERT_TRUE(opt) << opt.error().message;
      const Tensor& got = opt->at("y");
      ASSERT_EQ(got.shape(), os);
      for (int64_t i = 0; i < got.numel(); ++i) {
        int64_t rem = i, src = 0;
        for (int d = static_cast<int>(os.size()) - 1; d >= 0; --d) {
          src += (rem % os[static_cast<size_t>(d)]) * xs[static_cast<size_t>(c.perm[static_cast<size_t>(d)])];
          rem /= os[static_cast<size_t>(d)];
        }
        ASSERT_EQ(got.f32()[i], x.f32()[src]) << "element " << i;
        ASSERT_EQ(ref->at("y").f32()[i], x.f32()[src]) << "reference element " << i;
      }
    }
  }
}

TEST(OpKernelsTest, LayoutOps_FollowTheirContracts) {
  const Tensor x23 = floats({2, 3}, {1, 2, 3, 4, 5, 6});
  const Tensor x132 = floats({1, 3, 2}, {1, 2, 3, 4, 5, 6});
  runValueCases({
      {"slice with negative stride and masks",
       "tensor<fp32, [1, 3, 2]> x",
       "tensor<fp32, [1, 3, 2]> y = slice_by_index(x = x, begin = tensor<int32, [3]>([-1, 0, 0]), end = tensor<int32, [3]>([-2, 0, 0]), "
       "stride = tensor<int32, [3]>([-1, 1, 1]), begin_mask = tensor<bool, [3]>([false, true, true]), end_mask = tensor<bool, [3]>([false, true, true]));",
       {{"x", x132}},
       {1, 2, 3, 4, 5, 6},
       {1, 3, 2}},
      {"slice reversed rows",
       "tensor<fp32, [2, 3]> x",
       "tensor<fp32, [2, 2]> y = slice_by_index(x = x, begin = tensor<int32, [2]>([0, 0]), end = tensor<int32, [2]>([0, 0]), "
       "stride = tensor<int32, [2]>([1, -2]), begin_mask = tensor<bool, [2]>([true, true]), end_mask = tensor<bool, [2]>([true, true]));",
       {{"x", x23}},
       {3, 1, 6, 4},
       {2, 2}},
      {"slice squeezed to rank 0",
       "tensor<fp32, [2, 3]> x",
       "fp32 y = slice_by_index(x = x, begin = tensor<int32, [2]>([1, -1]), end = tensor<int32, [2]>([2, 3]), "
       "squeeze_mask = tensor<bool, [2]>([true, true]));",
       {{"x", x23}},
       {6},
       {}},
      {"pad reflect",
       "tensor<fp32, [2, 3]> x",
       "tensor<fp32, [4, 7]> y = pad(x = x, pad = tensor<int32, [4]>([1, 1, 2, 2]), mode = string(\"reflect\"));",
       {{"x", x23}},
       {6, 5, 4, 5, 6, 5, 4, 3, 2, 1, 2, 3, 2, 1, 6, 5, 4, 5, 6, 5, 4, 3, 2, 1, 2, 3, 2, 1},
       {4, 7}},
      {"pad replicate",
       "tensor<fp32, [2, 3]> x",
       "tensor<fp32, [4, 7]> y = pad(x = x, pad = tensor<int32, [4]>([1, 1, 2, 2]), mode = string(\"replicate\"));",
       {{"x", x23}},
       {1, 1, 1, 2, 3, 3, 3, 1, 1, 1, 2, 3, 3, 3, 4, 4, 4, 5, 6, 6, 6, 4, 4, 4, 5, 6, 6, 6},
       {4, 7}},
      {"pad last dim only, constant",
       "tensor<fp32, [2, 3]> x",
       "tensor<fp32, [2, 4]> y = pad(x = x, pad = tensor<int32, [2]>([0, 1]), constant_val = fp32(-1));",
       {{"x", x23}},
       {1, 2, 3, -1, 4, 5, 6, -1},
       {2, 4}},
      {"concat interleave",
       "tensor<fp32, [2, 3]> x",
       "tensor<fp32, [4, 3]> y = concat(values = (x, x), axis = int32(0), interleave = bool(true));",
       {{"x", x23}},
       {1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6},
       {4, 3}},
      {"split sizes",
       "tensor<fp32, [2, 3]> x",
       "tensor<fp32, [2, 1]> a, tensor<fp32, [2, 2]> y = split(x = x, axis = int32(-1), split_sizes = tensor<int32, [2]>([1, 2]));",
       {{"x", x23}},
       {2, 3, 5, 6},
       {2, 2}},
      {"reshape 0 copies a dim (opset 16)",
       "tensor<fp32, [1, 3, 2]> x",
       "tensor<fp32, [1, 6, 1]> y = reshape(x = x, shape = tensor<int32, [3]>([0, -1, 1]));",
       {{"x", x132}},
       {1, 2, 3, 4, 5, 6},
       {1, 6, 1},
       "ios16"},
      {"reshape 0 is right-aligned (opset 17)",
       "tensor<fp32, [2, 3]> x",
       "tensor<fp32, [1, 1, 2, 3]> y = reshape(x = x, shape = tensor<int32, [4]>([1, 0, -1, 0]));",
       {{"x", x23}},
       {1, 2, 3, 4, 5, 6},
       {1, 1, 2, 3},
       "ios17"},
      {"transpose",
       "tensor<fp32, [2, 3]> x",
       "tensor<fp32, [3, 2]> y = transpose(x = x, perm = tensor<int32, [2]>([-1, 0]));",
       {{"x", x23}},
       {1, 4, 2, 5, 3, 6},
       {3, 2}},
      {"gather wraps negative indices",
       "tensor<fp32, [2, 3]> x",
       "tensor<fp32, [2, 2]> y = gather(x = x, indices = tensor<int32, [2]>([-1, 0]), axis = int32(1));",
       {{"x", x23}},
       {3, 1, 6, 4},
       {2, 2}},
      {"squeeze keeps dims that are not 1",
       "tensor<fp32, [1, 3, 2]> x",
       "tensor<fp32, [3, 2]> y = squeeze(x = x, axes = tensor<int32, [2]>([0, 1]));",
       {{"x", x132}},
       {1, 2, 3, 4, 5, 6},
       {3, 2}},
  });
}

TEST(OpKernelsTest, ElementwiseOps_EdgeConventions) {
  runValueCases({
      {"broadcast [2,1,3] x [4,1]",
       "tensor<fp32, [2, 1, 3]> a, tensor<fp32, [4, 1]> b",
       "tensor<fp32, [2, 4, 3]> y = add(x = a, y = b);",
       {{"a", floats({2, 1, 3}, {0, 1, 2, 10, 11, 12})}, {"b", floats({4, 1}, {100, 200, 300, 400})}},
       {100, 101, 102, 200, 201, 202, 300, 301, 302, 400, 401, 402,
        110, 111, 112, 210, 211, 212, 310, 311, 312, 410, 411, 412},
       {2, 4, 3}},
      {"cast truncates toward zero",
       "tensor<fp32, [4]> x",
       "tensor<int32, [4]> y = cast(x = x, dtype = string(\"int32\"));",
       {{"x", floats({4}, {-1.2f, -3.6f, 4.5f, 6.7f})}},
       {-1, -3, 4, 6},
       {4}},
      // Eight values and a tail: halfway values go to the even neighbour, as the scalar rounding does.
      {"cast to fp16 rounds to nearest, ties to even",
       "tensor<fp32, [11]> x",
       "tensor<fp16, [11]> y = cast(x = x, dtype = string(\"fp16\"));",
       {{"x", floats({11}, {1.0f, 1.0f + 0x1p-11f, 1.0f + 0x3p-11f, 2049.0f, 2051.0f, 65519.0f, -2.5f, -0.0f, 1e-8f,
                            3.0f, 0.25f})}},
       {1.0, 1.0, 1.001953125, 2048.0, 2052.0, 65504.0, -2.5, 0.0, 0.0, 3.0, 0.25},
       {11}},
      {"log(0) stays finite",
       "tensor<fp32, [1]> x",
       "tensor<fp32, [1]> y = log(x = x);",
       {{"x", floats({1}, {0})}},
       {-103.2789},
       {1}},
      {"round halves to even",
       "tensor<fp32, [4]> x",
       "tensor<fp32, [4]> y = round(x = x);",
       {{"x", floats({4}, {0.5f, 1.5f, 2.5f, -0.5f})}},
       {0, 2, 2, 0},
       {4}},
      {"int real_div truncates",
       "tensor<int32, [4]> a, tensor<int32, [4]> b",
       "tensor<int32, [4]> y = real_div(x = a, y = b);",
       {{"a", ints({4}, {7, -7, 7, -7})}, {"b", ints({4}, {2, 2, -2, -2})}},
       {3, -3, -3, 3},
       {4}},
      {"int floor_div floors",
       "tensor<int32, [4]> a, tensor<int32, [4]> b",
       "tensor<int32, [4]> y = floor_div(x = a, y = b);",
       {{"a", ints({4}, {7, -7, 7, -7})}, {"b", ints({4}, {2, 2, -2, -2})}},
       {3, -4, -4, 3},
       {4}},
      {"int mod takes the sign of y",
       "tensor<int32, [4]> a, tensor<int32, [4]> b",
       "tensor<int32, [4]> y = mod(x = a, y = b);",
       {{"a", ints({4}, {7, -7, 7, -7})}, {"b", ints({4}, {3, 3, -3, -3})}},
       {1, 2, -2, -1},
       {4}},
      {"select broadcasts",
       "tensor<bool, [2, 1]> c, tensor<fp32, [3]> a",
       "tensor<fp32, [2, 3]> y = select(cond = c, a = a, b = fp32(-1));",
       {{"c",
         [] {
           Tensor t = Tensor::allocate(DType::Bool, {2, 1});
           t.b8()[0] = 1;
           return t;
         }()},
        {"a", floats({3}, {1, 2, 3})}},
       {1, 2, 3, -1, -1, -1},
       {2, 3}},
      {"argmax takes the first of ties",
       "tensor<fp32, [2, 4]> x",
       "tensor<int32, [2]> y = reduce_argmax(x = x, axis = int32(-1), keep_dims = bool(false));",
       {{"x", floats({2, 4}, {1, 5, 5, 0, 2, 2, 2, 2})}},
       {1, 0},
       {2}},
      {"argmax counts NaN as the largest, first one wins",
       "tensor<fp32, [2, 4]> x",
       "tensor<int32, [2]> y = reduce_argmax(x = x, axis = int32(-1), keep_dims = bool(false));",
       {{"x", floats({2, 4}, {3, NAN, 9, NAN, -1, -3, -2, NAN})}},
       {1, 3},
       {2}},
      {"argmax over integers across the first axis",
       "tensor<int32, [3, 2]> x",
       "tensor<int32, [2]> y = reduce_argmax(x = x, axis = int32(0), keep_dims = bool(false));",
       {{"x", ints({3, 2}, {3, 7, 9, 7, 9, 8})}},
       {1, 2},
       {2}},
      {"argmax with uint16 indices (opset 17)",
       "tensor<fp32, [2, 4]> x",
       "tensor<uint16, [2]> y = reduce_argmax(x = x, axis = int32(-1), keep_dims = bool(false), output_dtype = string(\"uint16\"));",
       {{"x", floats({2, 4}, {1, 5, 7, 0, 9, 2, 2, 2})}},
       {2, 0},
       {2},
       "ios17"},
      {"argmin with int32 indices named",
       "tensor<fp32, [2, 3]> x",
       "tensor<int32, [2, 1]> y = reduce_argmin(x = x, axis = int32(1), keep_dims = bool(true), output_dtype = string(\"int32\"));",
       {{"x", floats({2, 3}, {4, -1, 3, 0, 2, 0})}},
       {1, 0},
       {2, 1}},
      {"reduce with no axes gives rank 0",
       "tensor<fp32, [2, 3]> x",
       "fp32 y = reduce_sum(x = x);",
       {{"x", floats({2, 3}, {1, 2, 3, 4, 5, 6})}},
       {21},
       {}},
      {"reduce keep_dims, negative axis",
       "tensor<fp32, [2, 3]> x",
       "tensor<fp32, [2, 1]> y = reduce_mean(x = x, axes = tensor<int32, [1]>([-1]), keep_dims = bool(true));",
       {{"x", floats({2, 3}, {1, 2, 3, 4, 5, 6})}},
       {2, 5},
       {2, 1}},
      {"layer norm over two axes",
       "tensor<fp32, [1, 2, 2]> x",
       "tensor<fp32, [1, 2, 2]> y = layer_norm(x = x, axes = tensor<int32, [2]>([1, 2]), epsilon = fp32(0));",
       {{"x", floats({1, 2, 2}, {1, 2, 3, 4})}},
       {-1.3416408, -0.4472136, 0.4472136, 1.3416408},
       {1, 2, 2}},
      {"max pool, ceil mode drops a window starting in the padding",
       "tensor<fp32, [1, 1, 5]> x",
       "tensor<fp32, [1, 1, 3]> y = max_pool(x = x, kernel_sizes = tensor<int32, [1]>([2]), strides = tensor<int32, [1]>([2]), "
       "pad_type = string(\"custom\"), pad = tensor<int32, [2]>([1, 1]), ceil_mode = bool(true));",
       {{"x", floats({1, 1, 5}, {1, 2, 3, 4, 5})}},
       {1, 3, 5},
       {1, 1, 3}},
      {"avg pool counts padding unless excluded",
       "tensor<fp32, [1, 1, 3]> x",
       "tensor<fp32, [1, 1, 2]> a = avg_pool(x = x, kernel_sizes = tensor<int32, [1]>([2]), strides = tensor<int32, [1]>([2]), "
       "pad_type = string(\"custom\"), pad = tensor<int32, [2]>([1, 0]), exclude_padding_from_average = bool(false));\n"
       "tensor<fp32, [1, 1, 2]> b = avg_pool(x = x, kernel_sizes = tensor<int32, [1]>([2]), strides = tensor<int32, [1]>([2]), "
       "pad_type = string(\"custom\"), pad = tensor<int32, [2]>([1, 0]), exclude_padding_from_average = bool(true));\n"
       "tensor<fp32, [1, 1, 4]> y = concat(values = (a, b), axis = int32(-1));",
       {{"x", floats({1, 1, 3}, {2, 4, 6})}},
       {1, 5, 2, 5},
       {1, 1, 4}},
  });
}

// An operand that is the other's last dims repeated takes a path of its own. Checked against
// values worked out here by broadcasting index by index, both ways round (sub is not
// symmetric), with and without leading 1s, on one thread and on four; a middle dim broadcast
// (the general path) is the control.
TEST(OpKernelsTest, Broadcasts_RepeatedTrailingBlocks) {
  struct Case {
    Shape a, b, y;
  };
  const auto dims = [](const Shape& s) {
    std::string t = "[";
    for (size_t i = 0; i < s.size(); ++i) t += (i ? ", " : "") + std::to_string(s[i]);
    return t + "]";
  };
  // The flat index into s of output element i, s right-aligned against y and its 1s repeated.
  const auto source = [](const Shape& s, const Shape& y, int64_t i) {
    int64_t at = 0, stride = 1;
    for (size_t d = 0; d < y.size(); ++d) {
      const size_t fromEnd = d + 1;
      const int64_t coord = i % y[y.size() - fromEnd];
      i /= y[y.size() - fromEnd];
      if (fromEnd > s.size()) continue;
      const int64_t extent = s[s.size() - fromEnd];
      at += (extent == 1 ? 0 : coord) * stride;
      stride *= extent;
    }
    return at;
  };
  for (const Case& c : std::vector<Case>{
           {{3, 2, 4}, {2, 4}, {3, 2, 4}},
           {{2, 4}, {3, 2, 4}, {3, 2, 4}},
           {{3, 2, 4}, {1, 1, 4}, {3, 2, 4}},
           {{1, 150, 8, 128}, {8, 128}, {1, 150, 8, 128}},  // large enough to be shared among threads
           {{1, 8, 128}, {150, 8, 128}, {150, 8, 128}},
           {{1, 131, 8, 127}, {8, 127}, {1, 131, 8, 127}},  // shared, with a short last piece
           {{131, 8, 127}, {131, 8, 127}, {131, 8, 127}},
           {{3, 2, 4}, {3, 1, 4}, {3, 2, 4}},
       }) {
    SCOPED_TRACE(dims(c.a) + " - " + dims(c.b));
    const Tensor a = randomTensor(c.a, 3), b = randomTensor(c.b, 4);
    const std::string text = oneFunction("tensor<fp32, " + dims(c.a) + "> a, tensor<fp32, " + dims(c.b) + "> b",
                                         "tensor<fp32, " + dims(c.y) + "> y = sub(x = a, y = b);", "y");
    for (int threads : {1, 3, 4, 8}) {
      auto out = runProgram(text, {{"a", a}, {"b", b}}, false, threads);
      ASSERT_TRUE(out) << out.error().message;
      const Tensor& y = out->at("y");
      ASSERT_EQ(y.shape(), c.y);
      for (int64_t i = 0; i < y.numel(); ++i)
        ASSERT_EQ(y.f32()[i], a.f32()[source(c.a, c.y, i)] - b.f32()[source(c.b, c.y, i)])
            << "element " << i << ", threads " << threads;
    }
  }
}

TEST(OpKernelsTest, ChannelActivationsAndLocalResponseNorm) {
  // x is [1, 2, 2]: channel 0 holds {-2, 3}, channel 1 holds {-4, 0.5}.
  const Tensor x = floats({1, 2, 2}, {-2, 3, -4, 0.5f});
  const auto softplus = [](double a, double b, double v) { return a * std::log1p(std::exp(b * v)); };
  // Three channels, size 2: each channel sums itself and the channel after it.
  const Tensor c3 = floats({1, 3, 1}, {1, 2, 3});
  const auto lrn = [](double v, double sumSquares) { return v / std::pow(1.0 + 0.5 / 2 * sumSquares, 0.75); };
  runValueCases({
      {"prelu takes each channel's slope",
       "tensor<fp32, [1, 2, 2]> x",
       "tensor<fp32, [1, 2, 2]> y = prelu(x = x, alpha = tensor<fp32, [2]>([0.5, 0.25]));",
       {{"x", x}},
       {-1, 3, -1, 0.5},
       {1, 2, 2}},
      {"softplus_parametric per channel",
       "tensor<fp32, [1, 2, 2]> x",
       "tensor<fp32, [1, 2, 2]> y = softplus_parametric(x = x, alpha = tensor<fp32, [2]>([2, 1]), beta = tensor<fp32, [2]>([1, -3]));",
       {{"x", x}},
       {softplus(2, 1, -2), softplus(2, 1, 3), softplus(1, -3, -4), softplus(1, -3, 0.5)},
       {1, 2, 2}},
      {"local_response_norm, an even window reaches one channel ahead",
       "tensor<fp32, [1, 3, 1]> x",
       "tensor<fp32, [1, 3, 1]> y = local_response_norm(x = x, size = int32(2), alpha = fp32(0.5));",
       {{"x", c3}},
       {lrn(1, 1 + 4), lrn(2, 4 + 9), lrn(3, 9)},
       {1, 3, 1}},
  });
  // A large input does not overflow softplus_parametric.
  auto big =
      runProgram(oneFunction("tensor<fp32, [1, 1, 1]> x",
                             "tensor<fp32, [1, 1, 1]> y = softplus_parametric(x = x, alpha = tensor<fp32, [1]>([1]), "
                             "beta = tensor<fp32, [1]>([100]));",
                             "y"),
                 {{"x", floats({1, 1, 1}, {10})}});
  ASSERT_TRUE(big) << big.error().message;
  EXPECT_FLOAT_EQ(test::values(big->at("y"))[0], 1000.0f);

  struct Bad {
    const char* what;
    std::string params, body, opset, message;
    Tensor input;
  };
  const Tensor x22 = floats({2, 2}, {1, 2, 3, 4});
  for (const Bad& b : std::vector<Bad>{
           {"a slope per channel", "tensor<fp32, [1, 2, 2]> x",
            "tensor<fp32, [1, 2, 2]> y = prelu(x = x, alpha = tensor<fp32, [3]>([1, 2, 3]));", "ios18",
            "one float per channel (2)", x},
           {"prelu of rank 2", "tensor<fp32, [2, 2]> x",
            "tensor<fp32, [2, 2]> y = prelu(x = x, alpha = tensor<fp32, [2]>([1, 2]));", "ios18", "rank 3 to 5", x22},
           {"rank 3 with different slopes in the oldest opset", "tensor<fp32, [1, 2, 2]> x",
            "tensor<fp32, [1, 2, 2]> y = prelu(x = x, alpha = tensor<fp32, [2]>([1, 2]));", "ios15", "same alpha", x},
           {"window of zero channels", "tensor<fp32, [1, 2, 2]> x",
            "tensor<fp32, [1, 2, 2]> y = local_response_norm(x = x, size = int32(0));", "ios18",
            "size must be 1 or more", x},
       }) {
    SCOPED_TRACE(b.what);
    auto out = runProgram(oneFunction(b.params, b.body, "y", b.opset), {{"x", b.input}});
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().message.find(b.message), std::string::npos) << out.error().message;
  }
}

TEST(OpKernelsTest, IndexingOps_FollowTheirContracts) {
  const Tensor x23 = floats({2, 3}, {1, 2, 3, 4, 5, 6});
  const Tensor z23 = floats({2, 3}, std::vector<float>(6));
  runValueCases({
      {"scatter adds by default",
       "tensor<fp32, [3]> d",
       "tensor<fp32, [3]> y = scatter(data = d, indices = tensor<int32, [2]>([0, 2]), updates = tensor<fp32, [2]>([10, 20]));",
       {{"d", floats({3}, {1, 2, 3})}},
       {11, 2, 23},
       {3}},
      {"scatter update on axis 1, negative index wraps, last duplicate wins",
       "tensor<fp32, [2, 3]> d",
       "tensor<fp32, [2, 3]> y = scatter(data = d, indices = tensor<int32, [2]>([2, -1]), updates = tensor<fp32, [2, 2]>([1, 2, 3, 4]), "
       "axis = int32(1), mode = string(\"update\"));",
       {{"d", z23}},
       {0, 0, 2, 0, 0, 4},
       {2, 3}},
      {"scatter_along_axis max",
       "tensor<fp32, [2, 2]> d",
       "tensor<fp32, [2, 2]> y = scatter_along_axis(data = d, indices = tensor<int32, [2, 1]>([1, 0]), updates = tensor<fp32, [2, 1]>([4, 7]), "
       "axis = int32(1), mode = string(\"max\"));",
       {{"d", floats({2, 2}, {1, 5, 3, 3})}},
       {1, 5, 7, 3},
       {2, 2}},
      {"scatter_nd replaces rows",
       "tensor<fp32, [2, 3]> d",
       "tensor<fp32, [2, 3]> y = scatter_nd(data = d, indices = tensor<int32, [2, 1]>([1, 0]), updates = tensor<fp32, [2, 3]>([1, 2, 3, 4, 5, 6]), "
       "mode = string(\"update\"));",
       {{"d", z23}},
       {4, 5, 6, 1, 2, 3},
       {2, 3}},
      {"scatter_nd adds repeated elements",
       "tensor<fp32, [2, 3]> d",
       "tensor<fp32, [2, 3]> y = scatter_nd(data = d, indices = tensor<int32, [2, 2]>([0, 1, 0, 1]), updates = tensor<fp32, [2]>([5, 6]));",
       {{"d", x23}},
       {1, 13, 3, 4, 5, 6},
       {2, 3}},
      {"gather_nd picks elements",
       "tensor<fp32, [2, 3]> x",
       "tensor<fp32, [2]> y = gather_nd(x = x, indices = tensor<int32, [2, 2]>([1, 2, 0, 0]));",
       {{"x", x23}},
       {6, 1},
       {2}},
      {"gather_nd picks rows",
       "tensor<fp32, [2, 3]> x",
       "tensor<fp32, [1, 3]> y = gather_nd(x = x, indices = tensor<int32, [1, 1]>([1]));",
       {{"x", x23}},
       {4, 5, 6},
       {1, 3}},
      {"gather_nd with a batch dim",
       "tensor<fp32, [2, 3]> x",
       "tensor<fp32, [2]> y = gather_nd(x = x, indices = tensor<int32, [2, 1]>([2, 0]), batch_dims = int32(1));",
       {{"x", x23}},
       {3, 4},
       {2}},
      {"one_hot, index past the depth gives a row of off values",
       "tensor<int32, [3]> i",
       "tensor<fp32, [3, 3]> y = one_hot(indices = i, one_hot_vector_size = int32(3), on_value = fp32(5), off_value = fp32(-1));",
       {{"i", ints({3}, {0, 2, 5})}},
       {5, -1, -1, -1, -1, 5, -1, -1, -1},
       {3, 3}},
      {"one_hot on axis 0",
       "tensor<int32, [3]> i",
       "tensor<fp32, [3, 3]> y = one_hot(indices = i, one_hot_vector_size = int32(3), axis = int32(0));",
       {{"i", ints({3}, {0, 2, 5})}},
       {1, 0, 0, 0, 0, 0, 0, 1, 0},
       {3, 3}},
      {"topk values, largest first",
       "tensor<fp32, [2, 4]> x",
       "tensor<fp32, [2, 2]> y, tensor<int32, [2, 2]> i = topk(x = x, k = int32(2));",
       {{"x", floats({2, 4}, {1, 9, 3, 9, 4, 2, 8, 6})}},
       {9, 9, 8, 6},
       {2, 2}},
      {"topk indices, ties keep the lower index first",
       "tensor<fp32, [2, 4]> x",
       "tensor<fp32, [2, 2]> v, tensor<int32, [2, 2]> y = topk(x = x, k = int32(2));",
       {{"x", floats({2, 4}, {1, 9, 3, 9, 4, 2, 8, 6})}},
       {1, 3, 2, 3},
       {2, 2}},
      {"topk all, ascending, on axis 0, uint16 indices",
       "tensor<fp32, [3, 1]> x",
       "tensor<fp32, [3, 1]> v, tensor<uint16, [3, 1]> y = topk(x = x, k = int32(-1), axis = int32(0), ascending = bool(true), "
       "output_indices_dtype = string(\"uint16\"));",
       {{"x", floats({3, 1}, {2, -1, 0})}},
       {1, 2, 0},
       {3, 1}},
      {"argsort descends by default, stably",
       "tensor<fp32, [5]> x",
       "tensor<int32, [5]> y = argsort(x = x);",
       {{"x", floats({5}, {3, 1, 3, 0, 2})}},
       {0, 2, 4, 1, 3},
       {5}},
      {"argsort ascending",
       "tensor<fp32, [5]> x",
       "tensor<int32, [5]> y = argsort(x = x, ascending = bool(true));",
       {{"x", floats({5}, {3, 1, 3, 0, 2})}},
       {3, 1, 4, 0, 2},
       {5}},
      {"non_zero lists coordinates in row-major order",
       "tensor<fp32, [2, 2]> x",
       "tensor<int32, [?, 2]> y = non_zero(x = x);",
       {{"x", floats({2, 2}, {0, 1, 2, 0})}},
       {0, 1, 1, 0},
       {2, 2}},
  });
}

TEST(OpKernelsTest, LayoutOps_BandsWindowsAndReversal) {
  const Tensor x33 = floats({3, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  runValueCases({
      {"band_part upper triangle",
       "tensor<fp32, [3, 3]> x",
       "tensor<fp32, [3, 3]> y = band_part(x = x, lower = int32(0));",
       {{"x", x33}},
       {1, 2, 3, 0, 5, 6, 0, 0, 9},
       {3, 3}},
      {"band_part one below the diagonal",
       "tensor<fp32, [3, 3]> x",
       "tensor<fp32, [3, 3]> y = band_part(x = x, lower = int32(1), upper = int32(0));",
       {{"x", x33}},
       {1, 0, 0, 4, 5, 0, 0, 8, 9},
       {3, 3}},
      {"sliding_windows with a stride",
       "tensor<fp32, [1, 5]> x",
       "tensor<fp32, [1, 2, 3]> y = sliding_windows(x = x, axis = int32(1), size = int32(3), stride = int32(2));",
       {{"x", floats({1, 5}, {1, 2, 3, 4, 5})}},
       {1, 2, 3, 3, 4, 5},
       {1, 2, 3}},
      {"sliding_windows on a leading axis",
       "tensor<fp32, [3, 2]> x",
       "tensor<fp32, [2, 2, 2]> y = sliding_windows(x = x, axis = int32(0), size = int32(2));",
       {{"x", floats({3, 2}, {1, 2, 3, 4, 5, 6})}},
       {1, 2, 3, 4, 3, 4, 5, 6},
       {2, 2, 2}},
      {"reverse one axis",
       "tensor<fp32, [3, 3]> x",
       "tensor<fp32, [3, 3]> y = reverse(x = x, axes = tensor<int32, [1]>([-1]));",
       {{"x", x33}},
       {3, 2, 1, 6, 5, 4, 9, 8, 7},
       {3, 3}},
      {"reverse every axis",
       "tensor<fp32, [3, 3]> x",
       "tensor<fp32, [3, 3]> y = reverse(x = x);",
       {{"x", x33}},
       {9, 8, 7, 6, 5, 4, 3, 2, 1},
       {3, 3}},
  });
}

TEST(OpKernelsTest, ResizeOps_FollowTheirGrids) {
  const Tensor pair = floats({1, 1, 1, 2}, {1, 2});
  const std::string up =
      "tensor<fp32, [1, 1, 2, 6]> y = upsample_bilinear(x = x, scale_factor_height = int32(2), scale_factor_width = int32(3)";
  const double third = 1.0 / 3;
  runValueCases({
      {"bilinear, corners aligned (the default)",
       "tensor<fp32, [1, 1, 1, 2]> x",
       up + ");",
       {{"x", pair}},
       {1, 1.2, 1.4, 1.6, 1.8, 2, 1, 1.2, 1.4, 1.6, 1.8, 2},
       {1, 1, 2, 6}},
      {"bilinear, half-pixel centres",
       "tensor<fp32, [1, 1, 1, 2]> x",
       up + ", align_corners = bool(false));",
       {{"x", pair}},
       {1, 1, 1 + third, 2 - third, 2, 2, 1, 1, 1 + third, 2 - third, 2, 2},
       {1, 1, 2, 6}},
      {"bilinear, neither",
       "tensor<fp32, [1, 1, 1, 2]> x",
       up + ", align_corners = bool(false), half_pixel_centers = bool(false));",
       {{"x", pair}},
       {1, 1 + third, 2 - third, 2, 2, 2, 1, 1 + third, 2 - third, 2, 2, 2},
       {1, 1, 2, 6}},
      {"nearest repeats pixels",
       "tensor<fp32, [1, 1, 1, 2]> x",
       "tensor<fp32, [1, 1, 2, 4]> y = upsample_nearest_neighbor(x = x, scale_factor_height = int32(2), scale_factor_width = int32(2));",
       {{"x", pair}},
       {1, 1, 2, 2, 1, 1, 2, 2},
       {1, 1, 2, 4}},
      {"resize_bilinear, strict corners",
       "tensor<fp32, [1, 1, 1, 2]> x",
       "tensor<fp32, [1, 1, 1, 3]> y = resize_bilinear(x = x, target_size_height = int32(1), target_size_width = int32(3), "
       "sampling_mode = string(\"STRICT_ALIGN_CORNERS\"));",
       {{"x", pair}},
       {1, 1.5, 2},
       {1, 1, 1, 3}},
      {"resize_bilinear, default grid",
       "tensor<fp32, [1, 1, 1, 2]> x",
       "tensor<fp32, [1, 1, 1, 3]> y = resize_bilinear(x = x, target_size_height = int32(1), target_size_width = int32(3));",
       {{"x", pair}},
       {1, 1 + 2 * third, 2},
       {1, 1, 1, 3}},
      {"resize_nearest_neighbor",
       "tensor<fp32, [1, 1, 1, 2]> x",
       "tensor<fp32, [1, 1, 1, 4]> y = resize_nearest_neighbor(x = x, target_size_height = int32(1), target_size_width = int32(4));",
       {{"x", pair}},
       {1, 1, 2, 2},
       {1, 1, 1, 4}},
      {"resize, nearest on the last dim",
       "tensor<fp32, [1, 4]> x",
       "tensor<fp32, [1, 2]> y = resize(x = x, shape = tensor<int32, [1]>([2]), resized_dims = uint32(1), interpolation_mode = string(\"NEAREST_NEIGHBOR\"));",
       {{"x", floats({1, 4}, {0, 1, 2, 3})}},
       {0, 2},
       {1, 2},
       "ios17"},
      {"resize, linear with unaligned corners; 0 keeps a size",
       "tensor<fp32, [1, 4]> x",
       "tensor<fp32, [1, 2]> y = resize(x = x, shape = tensor<int32, [2]>([0, 2]), resized_dims = uint32(2), sampling_mode = string(\"UNALIGN_CORNERS\"));",
       {{"x", floats({1, 4}, {0, 1, 2, 3})}},
       {0.5, 2.5},
       {1, 2},
       "ios17"},
  });
}

TEST(OpKernelsTest, ConvTranspose_ScattersTaps) {
  runValueCases({
      {"stride 2, valid",
       "tensor<fp32, [1, 1, 3]> x",
       "tensor<fp32, [1, 1, 6]> y = conv_transpose(x = x, weight = tensor<fp32, [1, 1, 2]>([1, 10]), strides = tensor<int32, [1]>([2]));",
       {{"x", floats({1, 1, 3}, {1, 2, 3})}},
       {1, 10, 2, 20, 3, 30},
       {1, 1, 6}},
      {"custom padding crops, bias adds",
       "tensor<fp32, [1, 1, 3]> x",
       "tensor<fp32, [1, 1, 4]> y = conv_transpose(x = x, weight = tensor<fp32, [1, 1, 2]>([1, 10]), bias = tensor<fp32, [1]>([0.5]), "
       "strides = tensor<int32, [1]>([2]), pad_type = string(\"custom\"), pad = tensor<int32, [2]>([1, 1]));",
       {{"x", floats({1, 1, 3}, {1, 2, 3})}},
       {10.5, 2.5, 20.5, 3.5},
       {1, 1, 4}},
      {"groups keep channels apart",
       "tensor<fp32, [1, 2, 2]> x",
       "tensor<fp32, [1, 2, 2]> y = conv_transpose(x = x, weight = tensor<fp32, [2, 1, 1]>([2, 3]), groups = int32(2));",
       {{"x", floats({1, 2, 2}, {1, 2, 3, 4})}},
       {2, 4, 9, 12},
       {1, 2, 2}},
      {"2-D: one pixel paints the kernel",
       "tensor<fp32, [1, 1, 1, 1]> x",
       "tensor<fp32, [1, 1, 2, 2]> y = conv_transpose(x = x, weight = tensor<fp32, [1, 1, 2, 2]>([1, 2, 3, 4]));",
       {{"x", floats({1, 1, 1, 1}, {2})}},
       {2, 4, 6, 8},
       {1, 1, 2, 2}},
      {"same: output is input times stride",
       "tensor<fp32, [1, 1, 2]> x",
       "tensor<fp32, [1, 1, 4]> y = conv_transpose(x = x, weight = tensor<fp32, [1, 1, 3]>([1, 2, 3]), strides = tensor<int32, [1]>([2]), "
       "pad_type = string(\"same\"));",
       {{"x", floats({1, 1, 2}, {1, 10})}},
       {1, 2, 13, 20},
       {1, 1, 4}},  // full result 1 2 13 20 30, the odd extra cut at the end
  });
  // Transposed convolution is the adjoint of convolution with the same weight tensor:
  // <conv(u), v> = <u, conv_transpose(v)>, for strides, dilations, padding and groups at once.
  const int64_t N = 2, Cin = 4, Cout = 6, L = 9, K = 3, G = 2;
  const Tensor u = randomTensor({N, Cin, L}, 11), w = randomTensor({Cout, Cin / G, K}, 12);
  const std::string args =
      "strides = tensor<int32, [1]>([2]), dilations = tensor<int32, [1]>([2]), pad_type = string(\"custom\"), "
      "pad = tensor<int32, [2]>([2, 2]), groups = int32(2)";
  const std::string weight = literal(DType::Fp32, {Cout, Cin / G, K}, toDoubles(w));
  auto forward =
      runProgram(oneFunction("tensor<fp32, [2, 4, 9]> u",
                             "tensor<fp32, [2, 6, 5]> y = conv(x = u, weight = " + weight + ", " + args + ");", "y"),
                 {{"u", u}});
  ASSERT_TRUE(forward) << forward.error().message;
  const Tensor v = randomTensor({N, Cout, 5}, 13);
  auto back = runProgram(
      oneFunction("tensor<fp32, [2, 6, 5]> v",
                  "tensor<fp32, [2, 4, 9]> y = conv_transpose(x = v, weight = " + weight + ", " + args + ");", "y"),
      {{"v", v}});
  ASSERT_TRUE(back) << back.error().message;
  double lhs = 0, rhs = 0;
  for (int64_t i = 0; i < v.numel(); ++i) lhs += forward->at("y").f32()[i] * v.f32()[i];
  for (int64_t i = 0; i < u.numel(); ++i) rhs += u.f32()[i] * back->at("y").f32()[i];
  EXPECT_NEAR(lhs, rhs, 1e-4 * std::max(1.0, std::fabs(lhs)));
}

// The optimised transposed convolution (a product, then a scatter of its columns) against the
// reference gather, on shapes that exercise every edge of the scatter: strides above and below
// the kernel, dilation, crops at both ends, output padding, groups, depthwise, 2-D, batches,
// inputs longer than one column block, and enough channels to be shared among threads.
TEST(OpKernelsTest, ConvTranspose_FastPathMatchesTheReference) {
  struct Case {
    const char* what;
    int64_t batch, cin, cout, groups, inH, inW, kH, kW, strideH, strideW, dilH, dilW, padTop, padLeft, outH, outW;
  };
  auto full = [](int64_t in, int64_t k, int64_t stride, int64_t dil) { return (in - 1) * stride + (k - 1) * dil + 1; };
  const Case cases[] = {
      {"vocoder upsampling, k 16 stride 8", 1, 64, 48, 1, 1, 120, 1, 16, 1, 8, 1, 1, 0, 4, 1, full(120, 16, 8, 1) - 8},
      {"stride above the kernel leaves gaps", 1, 5, 7, 1, 1, 9, 1, 3, 1, 5, 1, 1, 0, 0, 1, full(9, 3, 5, 1)},
      {"dilation 2, stride 3, batch 2", 2, 6, 4, 1, 1, 11, 1, 3, 1, 3, 1, 2, 0, 1, 1, full(11, 3, 3, 2) - 3},
      {"output padding: extra end positions", 1, 4, 3, 1, 1, 10, 1, 4, 1, 2, 1, 1, 0, 1, 1, full(10, 4, 2, 1) - 2 + 1},
      {"crop larger than the stride", 1, 3, 2, 1, 1, 8, 1, 7, 1, 2, 1, 1, 0, 5, 1, full(8, 7, 2, 1) - 10},
      {"three groups", 1, 6, 9, 3, 1, 13, 1, 5, 1, 2, 1, 1, 0, 2, 1, full(13, 5, 2, 1) - 3},
      {"depthwise", 1, 8, 8, 8, 1, 30, 1, 4, 1, 2, 1, 1, 0, 1, 1, full(30, 4, 2, 1) - 2},
      {"2-D, strides 2x1, dilation 1x2, crops", 1, 3, 5, 1, 7, 6, 3, 2, 2, 1, 1, 2, 1, 1, full(7, 3, 2, 1) - 2,
       full(6, 2, 1, 2) - 1},
      {"2-D depthwise stride 2", 2, 4, 4, 4, 5, 6, 3, 3, 2, 2, 1, 1, 1, 0, full(5, 3, 2, 1) - 1, full(6, 3, 2, 1) - 1},
      {"2-D over several column blocks", 1, 4, 32, 2, 50, 50, 3, 3, 1, 1, 1, 1, 1, 1, 50, 50},
      {"one output channel, long input", 1, 16, 1, 1, 1, 3000, 1, 4, 1, 2, 1, 1, 0, 1, 1, full(3000, 4, 2, 1) - 2},
  };
  const KernelSet& ref = referenceKernels();
  const KernelSet& opt = optimisedKernels();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConvGeometry g;
    g.batch = c.batch, g.cin = c.cin, g.cout = c.cout, g.groups = c.groups;
    g.inH = c.inH, g.inW = c.inW, g.outH = c.outH, g.outW = c.outW, g.kH = c.kH, g.kW = c.kW;
    g.strideH = c.strideH, g.strideW = c.strideW, g.dilH = c.dilH, g.dilW = c.dilW, g.padTop = c.padTop,
    g.padLeft = c.padLeft;
    const int64_t outN = c.batch * c.cout * c.outH * c.outW;
    const Tensor x = randomTensor({c.batch * c.cin * c.inH * c.inW}, 1);
    const Tensor w = randomTensor({c.cin * (c.cout / c.groups) * c.kH * c.kW}, 2), b = randomTensor({c.cout}, 3);
    for (bool withBias : {true, false}) {
      Tensor y1 = Tensor::allocate(DType::Fp32, {outN});
      ref.convTranspose(g, x.f32(), w.f32(), withBias ? b.f32() : nullptr, y1.f32(), 1);
      for (int threads : {1, 4}) {
        // Garbage first: the kernel must write every output, bias-only positions included.
        Tensor y2 = Tensor::allocate(DType::Fp32, {outN});
        std::fill(y2.f32(), y2.f32() + outN, 1e6f);
        opt.convTranspose(g, x.f32(), w.f32(), withBias ? b.f32() : nullptr, y2.f32(), threads);
        EXPECT_LT(test::maxRelDiff(y1, y2), 1e-5) << "threads " << threads << (withBias ? ", bias" : "");
      }
    }
  }
}

// The op end to end, fp16 and fp32 weights as a converter writes them (constants), with every
// pad type and output_shape, through both kernel sets.
TEST(OpKernelsTest, ConvTranspose_OpAgreesWithTheReference) {
  struct Case {
    const char* what;
    Shape x, w;
    std::string params;
    Shape out;
  };
  const Case cases[] = {
      {"1-D k 16 stride 8, custom pad",
       {1, 16, 40},
       {16, 8, 16},
       "strides = tensor<int32, [1]>([8]), pad_type = string(\"custom\"), pad = tensor<int32, [2]>([4, 4])",
       {1, 8, 320}},
      {"output padding through output_shape",
       {1, 4, 10},
       {4, 3, 4},
       "strides = tensor<int32, [1]>([2]), pad_type = string(\"custom\"), pad = tensor<int32, [2]>([1, 1]), "
       "output_shape = tensor<int32, [3]>([1, 3, 21])",
       {1, 3, 21}},
      {"dilation, batch, valid",
       {2, 6, 7},
       {6, 5, 3},
       "strides = tensor<int32, [1]>([3]), dilations = tensor<int32, [1]>([2]), pad_type = string(\"valid\")",
       {2, 5, 23}},
      {"groups, same",
       {1, 6, 9},
       {6, 2, 5},
       "groups = int32(3), strides = tensor<int32, [1]>([2]), pad_type = string(\"same\")",
       {1, 6, 18}},
      {"2-D depthwise, custom pad",
       {1, 4, 5, 6},
       {4, 1, 3, 3},
       "groups = int32(4), strides = tensor<int32, [2]>([2, 2]), pad_type = string(\"custom\"), pad = tensor<int32, [4]>([1, 0, 0, 1])",
       {1, 4, 10, 12}},
      {"2-D dense, dilation on one axis",
       {1, 3, 6, 5},
       {3, 4, 2, 3},
       "strides = tensor<int32, [2]>([2, 1]), dilations = tensor<int32, [2]>([1, 2]), pad_type = string(\"valid\")",
       {1, 4, 12, 9}},
  };
  for (const Case& c : cases) {
    for (DType wt : {DType::Fp32, DType::Fp16}) {
      SCOPED_TRACE(testing::Message() << c.what << (wt == DType::Fp16 ? ", fp16 weights" : ", fp32 weights"));
      const int64_t cout = c.out[1];
      Tensor w = randomTensor(c.w, 2, 0.5f), b = randomTensor({cout}, 3);
      if (wt == DType::Fp16) {
        roundToHalf(w.f32(), static_cast<size_t>(w.numel()));
        roundToHalf(b.f32(), static_cast<size_t>(b.numel()));
      }
      const std::string T = "tensor<" + std::string(dtypeName(wt)) + ", ";
      const std::string text = oneFunction(
          "tensor<fp32, " + shapeText(c.x) + "> x",
          T + shapeText(c.w) + "> w = const()[val = " + literal(wt, c.w, dvec(w)) + "];\n" + T + "[" +
              std::to_string(cout) + "]> b = const()[val = " + literal(wt, {cout}, dvec(b)) + "];\n" + "tensor<fp32, " +
              shapeText(c.out) + "> y = conv_transpose(x = x, weight = w, bias = b, " + c.params + ");",
          "y");
      expectKernelsAgree(text, {{"x", randomTensor(c.x, 1)}}, "y", 1e-5);
    }
  }
  // A stride beyond any result size is refused even when output_shape crops the result to a
  // few positions, so the position arithmetic stays far from overflowing.
  auto bad = runProgram(
      oneFunction("tensor<fp32, [1, 1, 3]> x",
                  "tensor<fp32, [1, 1, 4]> y = conv_transpose(x = x, weight = tensor<fp32, [1, 1, 2]>([1, 1]), "
                  "strides = tensor<int32, [1]>([1073741824]), output_shape = tensor<int32, [3]>([1, 1, 4]));",
                  "y"),
      {{"x", randomTensor({1, 1, 3}, 1)}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("stride or dilation out of range"), std::string::npos) << bad.error().message;
}

// Slices through the optimised copy (runs merged across dims, memcpy or strided gathers, shared
// among threads when large) and as views, against the reference's element-by-element copy. A
// view shares the input's elements; anything else is a copy of its own.
TEST(OpKernelsTest, Slices_FastPathsMatchTheReference) {
  struct Case {
    const char* what;
    Shape x;
    std::string op;
    Shape out;
    bool view;
  };
  auto i32 = [](std::vector<int> v) {
    std::string s = "tensor<int32, [" + std::to_string(v.size()) + "]>([";
    for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
    return s + "])";
  };
  auto bools = [](std::vector<int> v) {
    std::string s = "tensor<bool, [" + std::to_string(v.size()) + "]>([";
    for (size_t i = 0; i < v.size(); ++i) s += std::string(i ? ", " : "") + (v[i] ? "true" : "false");
    return s + "])";
  };
  auto bySize = [&](std::vector<int> b, std::vector<int> n) {
    return "slice_by_size(x = x, begin = " + i32(b) + ", size = " + i32(n) + ")";
  };
  auto byIndex = [&](std::vector<int> b, std::vector<int> e, std::vector<int> st, std::string extra = "") {
    return "slice_by_index(x = x, begin = " + i32(b) + ", end = " + i32(e) + ", stride = " + i32(st) + extra + ")";
  };
  const Case cases[] = {
      {"whole rows", {6, 5}, bySize({2, 0}, {3, -1}), {3, 5}, true},
      {"one index of the outer dim", {3, 4, 5}, bySize({1, 0, 0}, {1, -1, -1}), {1, 4, 5}, true},
      {"inner block: runs of 4", {4, 6, 7}, bySize({1, 2, 3}, {2, 3, 4}), {2, 3, 4}, false},
      {"one column: a strided gather", {5, 6}, bySize({0, 2}, {5, 1}), {5, 1}, false},
      {"negative begin", {4, 6}, bySize({-2, 1}, {2, 4}), {2, 4}, false},
      {"nothing selected", {4, 6}, bySize({1, 0}, {0, -1}), {0, 6}, false},
      {"every other column", {3, 10}, byIndex({0, 1}, {3, 9}, {1, 2}), {3, 4}, false},
      {"rows reversed",
       {2, 5, 4},
       byIndex({0, 0, 0}, {0, 0, 0}, {1, -1, 1},
               ", begin_mask = " + bools({1, 1, 1}) + ", end_mask = " + bools({1, 1, 1})),
       {2, 5, 4},
       false},
      {"squeezed leading index",
       {4, 3, 2},
       byIndex({2, 0, 0}, {3, 3, 2}, {1, 1, 1}, ", squeeze_mask = " + bools({1, 0, 0})),
       {3, 2},
       true},
      {"relative-position shift, large enough to share",
       {1, 8, 256, 511},
       byIndex({0, 0, 0, 255}, {1, 8, 256, 511}, {1, 1, 1, 1}),
       {1, 8, 256, 256},
       false},
      {"middle dims merge into one run",
       {2, 3, 4, 5},
       byIndex({0, 1, 0, 0}, {2, 3, 4, 5}, {1, 1, 1, 1}),
       {2, 2, 4, 5},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = oneFunction("tensor<fp32, " + shapeText(c.x) + "> x",
                                         "tensor<fp32, " + shapeText(c.out) + "> y = " + c.op + ";", "y");
    const Tensor x = randomTensor(c.x, 5);
    auto ref = runProgram(text, {{"x", x}}, true, 1);
    ASSERT_TRUE(ref) << ref.error().message;
    for (int threads : {1, 4}) {
      auto opt = runProgram(text, {{"x", x}}, false, threads);
      ASSERT_TRUE(opt) << opt.error().message;
      const Tensor& a = ref->at("y");
      const Tensor& b = opt->at("y");
      ASSERT_EQ(a.shape(), c.out);
      ASSERT_EQ(b.shape(), c.out);
      EXPECT_EQ(dvec(a), dvec(b)) << "threads " << threads;
      EXPECT_EQ(b.owner() == x.owner(), c.view) << "threads " << threads;
      EXPECT_NE(a.owner(), x.owner()) << "the reference copies";
    }
  }
}

// Integer and bool elements (4 and 1 bytes) take the same paths.
TEST(OpKernelsTest, Slices_OfIntegersAndBools) {
  std::vector<int32_t> v(60);
  for (int i = 0; i < 60; ++i) v[static_cast<size_t>(i)] = i * 3 - 50;
  const std::string text = oneFunction(
      "tensor<int32, [5, 12]> x",
      "tensor<int32, [5, 4]> a = slice_by_index(x = x, begin = tensor<int32, [2]>([0, 1]), end = tensor<int32, [2]>([5, 12]), "
      "stride = tensor<int32, [2]>([1, 3]));\n"
      "tensor<bool, [5, 12]> p = greater(x = x, y = int32(0));\n"
      "tensor<bool, [2, 5]> q = slice_by_size(x = p, begin = tensor<int32, [2]>([3, 6]), size = tensor<int32, [2]>([2, 5]));\n"
      "tensor<bool, [3, 4]> r = slice_by_index(x = p, begin = tensor<int32, [2]>([4, 11]), end = tensor<int32, [2]>([0, 0]), "
      "stride = tensor<int32, [2]>([-2, -3]), end_mask = tensor<bool, [2]>([true, true]));",
      "a, q, r");
  for (bool reference : {true, false}) {
    SCOPED_TRACE(reference ? "reference" : "optimised");
    auto out = runProgram(text, {{"x", ints({5, 12}, v)}}, reference, 4);
    ASSERT_TRUE(out) << out.error().message;
    std::vector<double> a, q, r;
    for (int i = 0; i < 5; ++i)
      for (int j = 1; j < 12; j += 3) a.push_back(v[static_cast<size_t>(i * 12 + j)]);
    for (int i = 3; i < 5; ++i)
      for (int j = 6; j < 11; ++j) q.push_back(v[static_cast<size_t>(i * 12 + j)] > 0);
    for (int i = 4; i >= 0; i -= 2)
      for (int j = 11; j >= 0; j -= 3) r.push_back(v[static_cast<size_t>(i * 12 + j)] > 0);
    EXPECT_EQ(toDoubles(out->at("a")), a);
    EXPECT_EQ(toDoubles(out->at("q")), q);
    EXPECT_EQ(toDoubles(out->at("r")), r);
  }
}

// A view handed back as an output declared fp16 is rounded in a copy: the caller's input, whose
// elements the view shares, keeps its values.
TEST(OpKernelsTest, SliceView_RoundingAnOutputLeavesTheInputAlone) {
  const std::string text =
      oneFunction("tensor<fp16, [4, 3]> x",
                  "tensor<fp16, [2, 3]> y = slice_by_size(x = x, begin = tensor<int32, [2]>([1, 0]), "
                  "size = tensor<int32, [2]>([2, 3]));",
                  "y");
  const Tensor x = randomTensor({4, 3}, 9);
  const std::vector<double> before = dvec(x);
  auto out = runProgram(text, {{"x", x}});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(dvec(x), before);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out->at("y").f32()[i], roundToHalf(x.f32()[3 + i])) << i;
}

TEST(OpKernelsTest, Einsum_TheTwoConverterForms) {
  runValueCases({
      {"nchw,nwhu->nchu",
       "tensor<fp32, [1, 1, 1, 2]> a, tensor<fp32, [1, 2, 1, 2]> b",
       "tensor<fp32, [1, 1, 1, 2]> y = einsum(values = (a, b), equation = string(\"nchw,nwhu->nchu\"));",
       {{"a", floats({1, 1, 1, 2}, {1, 2})}, {"b", floats({1, 2, 1, 2}, {1, 2, 3, 4})}},
       {7, 10},
       {1, 1, 1, 2}},
      {"renamed letters, n broadcasts",
       "tensor<fp32, [2, 1, 1, 2]> a, tensor<fp32, [1, 2, 1, 2]> b",
       "tensor<fp32, [2, 1, 1, 2]> y = einsum(values = (a, b), equation = string(\"bqkd,bdke->bqke\"));",
       {{"a", floats({2, 1, 1, 2}, {1, 2, 3, 4})}, {"b", floats({1, 2, 1, 2}, {1, 2, 3, 4})}},
       {7, 10, 15, 22},
       {2, 1, 1, 2}},
      {"chw,whr->chr with h",
       "tensor<fp32, [1, 2, 2]> a, tensor<fp32, [2, 2, 1]> b",
       "tensor<fp32, [1, 2, 1]> y = einsum(values = (a, b), equation = string(\"chw,whr->chr\"));",
       {{"a", floats({1, 2, 2}, {1, 2, 3, 4})}, {"b", floats({2, 2, 1}, {1, 10, 100, 1000})}},
       {201, 4030},
       {1, 2, 1}},
  });
  auto other = runProgram(
      oneFunction("tensor<fp32, [2, 2]> a",
                  "tensor<fp32, [2, 2]> y = einsum(values = (a, a), equation = string(\"ij,jk->ik\"));", "y"),
      {{"a", floats({2, 2}, {1, 2, 3, 4})}});
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().message.find("not one of the forms"), std::string::npos) << other.error().message;
}

// PyTorch's GRU (blocks r, z, n; both biases) against ours (blocks r, o, z): catches a wrong
// block order or reset placement.
TEST(OpKernelsTest, GruAndRnn_MatchTheirEquations) {
  const int64_t S = 3, I = 3, H = 2;
  const Tensor x = randomTensor({S, 1, I}, 21), h0 = randomTensor({1, H}, 22, 0.5f);
  const Tensor wih = randomTensor({3 * H, I}, 23, 0.7f), whh = randomTensor({3 * H, H}, 24, 0.7f);
  const Tensor bih = randomTensor({3 * H}, 25, 0.3f), bhh = randomTensor({3 * H}, 26, 0.3f);
  const auto sig = [](double v) { return 1 / (1 + std::exp(-v)); };
  const auto row = [](const Tensor& w, int64_t r, const std::vector<double>& v) {
    double s = 0;
    for (size_t k = 0; k < v.size(); ++k)
      s += w.f32()[r * static_cast<int64_t>(v.size()) + static_cast<int64_t>(k)] * v[k];
    return s;
  };
  for (bool resetAfter : {false, true}) {
    SCOPED_TRACE(resetAfter ? "reset after the product" : "reset before the product");
    std::vector<double> h(h0.f32(), h0.f32() + H), expected;
    for (int64_t t = 0; t < S; ++t) {
      const std::vector<double> xt(x.f32() + t * I, x.f32() + (t + 1) * I);
      std::vector<double> next(static_cast<size_t>(H));
      for (int64_t j = 0; j < H; ++j) {
        const double r = sig(row(wih, j, xt) + bih.f32()[j] + row(whh, j, h) + bhh.f32()[j]);
        const double z = sig(row(wih, H + j, xt) + bih.f32()[H + j] + row(whh, H + j, h) + bhh.f32()[H + j]);
        double n;
        if (resetAfter) {
          n = std::tanh(row(wih, 2 * H + j, xt) + bih.f32()[2 * H + j] +
                        r * (row(whh, 2 * H + j, h) + bhh.f32()[2 * H + j]));
        } else {
          std::vector<double> rh(static_cast<size_t>(H));
          for (int64_t k = 0; k < H; ++k) {
            const double rk = sig(row(wih, k, xt) + bih.f32()[k] + row(whh, k, h) + bhh.f32()[k]);
            rh[static_cast<size_t>(k)] = rk * h[static_cast<size_t>(k)];
          }
          n = std::tanh(row(wih, 2 * H + j, xt) + bih.f32()[2 * H + j] + row(whh, 2 * H + j, rh) +
                        bhh.f32()[2 * H + j]);
        }
        next[static_cast<size_t>(j)] = (1 - z) * n + z * h[static_cast<size_t>(j)];
      }
      h = next;
      expected.insert(expected.end(), h.begin(), h.end());
    }
    // Our layout: rows r, o (candidate), z.
    const auto mil = [&](const Tensor& w, int64_t cols) {
      std::vector<double> out;
      for (int blk : {0, 2, 1})
        for (int64_t i = 0; i < H * cols; ++i) out.push_back(w.f32()[blk * H * cols + i]);
      return out;
    };
    std::vector<double> hiddenBias = mil(bhh, 1), inputBias = mil(bih, 1), summed(hiddenBias.size());
    for (size_t i = 0; i < summed.size(); ++i) summed[i] = hiddenBias[i] + inputBias[i];
    // Reset-before takes one summed bias only when the hidden candidate bias is zero.
    if (!resetAfter) {
      for (int64_t j = 0; j < H; ++j) summed[static_cast<size_t>(H + j)] = inputBias[static_cast<size_t>(H + j)];
      for (int64_t j = 0; j < H; ++j) ASSERT_NE(bhh.f32()[2 * H + j], 0.0f);
    }
    std::string biases = resetAfter ? "bias = " + literal(DType::Fp32, {3 * H}, hiddenBias) +
                                          ", input_bias = " + literal(DType::Fp32, {3 * H}, inputBias) +
                                          ", reset_after = bool(true)"
                                    : "bias = " + literal(DType::Fp32, {3 * H}, summed);
    const std::string body =
        "tensor<fp32, [3, 1, 2]> y, tensor<fp32, [1, 2]> last = gru(x = x, initial_h = h0, weight_ih = " +
        literal(DType::Fp32, {3 * H, I}, mil(wih, I)) +
        ", weight_hh = " + literal(DType::Fp32, {3 * H, H}, mil(whh, H)) + ", " + biases +
        ", output_sequence = bool(true));";
    auto out = runProgram(oneFunction("tensor<fp32, [3, 1, 3]> x, tensor<fp32, [1, 2]> h0", body, "y"),
                          {{"x", x}, {"h0", h0}});
    ASSERT_TRUE(out) << out.error().message;
    const auto got = toDoubles(out->at("y"));
    if (resetAfter) {
      ASSERT_EQ(got.size(), expected.size());
      for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-5) << i;
    } else {
      // PyTorch keeps the hidden candidate bias inside the reset product; the reset-before form
      // has no place for it, so the two differ exactly by that bias.
      double diff = 0;
      for (size_t i = 0; i < got.size(); ++i) diff = std::max(diff, std::fabs(got[i] - expected[i]));
      EXPECT_GT(diff, 1e-4);
    }
  }
  // rnn: h' = tanh(W x + R h + b), reversed.
  std::vector<double> h(h0.f32(), h0.f32() + H), w1(wih.f32(), wih.f32() + H * I), w2(whh.f32(), whh.f32() + H * H);
  const Tensor W1 = floats({H, I}, std::vector<float>(w1.begin(), w1.end())),
               W2 = floats({H, H}, std::vector<float>(w2.begin(), w2.end()));
  for (int64_t t = S - 1; t >= 0; --t) {
    const std::vector<double> xt(x.f32() + t * I, x.f32() + (t + 1) * I);
    std::vector<double> next(static_cast<size_t>(H));
    for (int64_t j = 0; j < H; ++j)
      next[static_cast<size_t>(j)] = std::tanh(row(W1, j, xt) + row(W2, j, h) + bih.f32()[j]);
    h = next;
  }
  const std::string body =
      "tensor<fp32, [1, 1, 2]> s, tensor<fp32, [1, 2]> y = rnn(x = x, initial_h = h0, weight_ih = " +
      literal(DType::Fp32, {H, I}, w1) + ", weight_hh = " + literal(DType::Fp32, {H, H}, w2) +
      ", bias = " + literal(DType::Fp32, {H}, std::vector<double>(bih.f32(), bih.f32() + H)) +
      ", direction = string(\"reverse\"));";
  auto out =
      runProgram(oneFunction("tensor<fp32, [3, 1, 3]> x, tensor<fp32, [1, 2]> h0", body, "y"), {{"x", x}, {"h0", h0}});
  ASSERT_TRUE(out) << out.error().message;
  for (int64_t j = 0; j < H; ++j) EXPECT_NEAR(out->at("y").f32()[j], h[static_cast<size_t>(j)], 1e-5);
}

// Palette indices are packed several to a byte at load: rows whose length does not fill their
// last byte (1, 2 and 4 bits) keep every index, and an index past its palette refuses the model.
TEST(OpKernelsTest, PalettisedWeights_OddRowLengthsKeepEveryIndex) {
  const int64_t N = 130, K = 37, G = 10;  // a palette per 13 rows; 37 fills no byte exactly
  struct Case {
    DType type;
    int64_t entries;
  };
  std::mt19937 rng(11);
  for (const Case& c :
       {Case{DType::UInt1, 2}, Case{DType::UInt2, 4}, Case{DType::UInt4, 16}, Case{DType::UInt8, 100}}) {
    SCOPED_TRACE(testing::Message() << c.entries << " entries");
    std::vector<double> idx, lut, dense;
    for (int64_t e = 0; e < G * c.entries; ++e)
      lut.push_back(static_cast<double>(static_cast<int>(rng() % 2001) - 1000) / 1009.0);
    for (int64_t i = 0; i < N * K; ++i) {
      idx.push_back(static_cast<double>(rng() % static_cast<uint32_t>(c.entries)));
      dense.push_back(lut[static_cast<size_t>(i / K / 13 * c.entries + static_cast<int64_t>(idx.back()))]);
    }
    const auto program = [&](const std::vector<double>& indices) {
      return oneFunction(
          "tensor<fp32, [3, 37]> x",
          "tensor<fp32, [130, 37]> w = constexpr_lut_to_dense(indices = " + literal(c.type, {N, K}, indices) +
              ", lut = " + literal(DType::Fp32, {G, 1, c.entries, 1}, lut) +
              ");\n"
              "tensor<fp32, [3, 130]> y = linear(x = x, weight = w);",
          "y");
    };
    const Tensor x = randomTensor({3, K}, 12);
    for (int threads : {1, 4}) {
      auto out = runProgram(program(idx), {{"x", x}}, false, threads);
      ASSERT_TRUE(out) << out.error().message;
      for (int64_t i = 0; i < 3; ++i)
        for (int64_t j = 0; j < N; ++j) {
          double e = 0;
          for (int64_t k = 0; k < K; ++k)
            e += static_cast<double>(x.f32()[i * K + k]) * dense[static_cast<size_t>(j * K + k)];
          ASSERT_NEAR(out->at("y").f32()[i * N + j], e, 1e-4 * std::max(1.0, std::fabs(e))) << i << ", " << j;
        }
    }
    if (c.entries == 100) {
      // The last index of all one past its palette's end.
      std::vector<double> bad = idx;
      bad.back() = 100;
      auto out = runProgram(program(bad), {{"x", x}});
      ASSERT_FALSE(out);
      EXPECT_NE(out.error().message.find("palette index out of range"), std::string::npos) << out.error().message;
    }
  }
}

// Linear weights stay in the form they were stored in (int8 with per-row scales, fp16) and the
// products widen them block by block; the results match the reference on the fp32 weights.
TEST(OpKernelsTest, LinearWeights_StayPackedAndGiveTheSameProducts) {
  const int64_t N = 260, K = 300;  // K not a multiple of the vector width, N spans several blocks
  std::mt19937 rng(5);
  std::vector<double> q8, qu8, scales, zeros, zerosU, halves, wide;
  for (int64_t i = 0; i < N * K; ++i) {
    q8.push_back(static_cast<int>(rng() % 256) - 128);
    qu8.push_back(static_cast<int>(rng() % 256));
    halves.push_back(roundToHalf(static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 997.0f));
    wide.push_back(static_cast<double>(static_cast<int>(rng() % 2001) - 1000) / 997.0 + 1e-7);
  }
  for (int64_t r = 0; r < N; ++r) {
    scales.push_back(0.001 * static_cast<double>(1 + r % 7));
    zeros.push_back(static_cast<int>(r % 5) - 2);
    zerosU.push_back(120 + static_cast<int>(r % 9));
  }
  const std::string bias = literal(DType::Fp32, {N}, std::vector<double>(static_cast<size_t>(N), 0.25));
  // Palettes: 16 entries with 4-bit indices packed two to a byte; 4 palettes of 4 entries for 65
  // rows each with 2-bit indices; 130 palettes of 100 entries (8-bit indices) for 2 rows each.
  std::vector<double> lut16, lut4x4, lut130x100, idx16, bytes16, idx4, idx100, dense16, dense4, dense100;
  for (int e = 0; e < 16; ++e) lut16.push_back(roundToHalf(static_cast<float>(e - 8) / 7.0f));
  for (int e = 0; e < 16; ++e) lut4x4.push_back(static_cast<double>(e % 4 - 2) * 0.3 + e / 4 * 0.01);
  for (int e = 0; e < 13000; ++e)
    lut130x100.push_back(static_cast<double>(static_cast<int>(rng() % 2001) - 1000) / 1013.0);
  for (int64_t i = 0; i < N * K; ++i) {
    const int64_t r = i / K;
    idx16.push_back(rng() % 16);
    idx4.push_back(rng() % 4);
    idx100.push_back(rng() % 100);
    dense16.push_back(lut16[static_cast<size_t>(idx16.back())]);
    dense4.push_back(lut4x4[static_cast<size_t>(r / 65 * 4 + static_cast<int64_t>(idx4.back()))]);
    dense100.push_back(lut130x100[static_cast<size_t>(r / 2 * 100 + static_cast<int64_t>(idx100.back()))]);
    if (i % 2) bytes16.push_back(idx16[static_cast<size_t>(i - 1)] + 16 * idx16.back());
  }
  struct Case {
    const char* what;
    std::string weight;  // statements defining w
    size_t maxWeightBytes;
    std::vector<double> dense = {};  // the weight's values, for palettes
  };
  const size_t n = static_cast<size_t>(N * K), perRow = static_cast<size_t>(N) * 12;  // scales, zero points, bias
  const Case cases[] = {
      {"int8 per row",
       "tensor<fp32, [260, 300]> w = constexpr_affine_dequantize()[axis = int32(0), quantized_data = " +
           literal(DType::Int8, {N, K}, q8) + ", scale = " + literal(DType::Fp32, {N}, scales) +
           ", zero_point = " + literal(DType::Int8, {N}, zeros) + "];",
       n + perRow},
      {"uint8 per row",
       "tensor<fp32, [260, 300]> w = constexpr_affine_dequantize()[axis = int32(0), quantized_data = " +
           literal(DType::UInt8, {N, K}, qu8) + ", scale = " + literal(DType::Fp32, {N}, scales) +
           ", zero_point = " + literal(DType::UInt8, {N}, zerosU) + "];",
       n + perRow},
      {"fp16 values", "tensor<fp32, [260, 300]> w = const()[val = " + literal(DType::Fp32, {N, K}, halves) + "];",
       2 * n + perRow},
      {"fp32 values stay fp32",
       "tensor<fp32, [260, 300]> w = const()[val = " + literal(DType::Fp32, {N, K}, wide) + "];", 4 * n + perRow},
      {"4-bit palette, packed indices",
       "tensor<fp32, [260, 300]> w = constexpr_lut_to_dense()[indices = " +
           literal(DType::UInt8, {N * K / 2}, bytes16) + ", lut = " + literal(DType::Fp32, {16}, lut16) +
           ", shape = tensor<uint32, [2]>([260, 300])];",
       n / 2 + 64 + perRow, dense16},
      {"2-bit palettes per 65 rows",
       "tensor<fp32, [260, 300]> w = constexpr_lut_to_dense(indices = " + literal(DType::UInt2, {N, K}, idx4) +
           ", lut = " + literal(DType::Fp32, {4, 1, 4, 1}, lut4x4) + ");",
       n / 4 + 64 + perRow, dense4},
      {"8-bit palettes of 100 entries per 2 rows",
       "tensor<fp32, [260, 300]> w = constexpr_lut_to_dense(indices = " + literal(DType::UInt8, {N, K}, idx100) +
           ", lut = " + literal(DType::Fp32, {130, 1, 100, 1}, lut130x100) + ");",
       n + 13000 * 4 + perRow, dense100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int64_t rows : {1, 17}) {  // a single row, and a product large enough to be split
      SCOPED_TRACE(testing::Message() << rows << " rows");
      const std::string text = oneFunction("tensor<fp32, [" + std::to_string(rows) + ", 300]> x",
                                           c.weight + "\ntensor<fp32, [" + std::to_string(rows) +
                                               ", 260]> y = linear(x = x, weight = w, bias = " + bias + ");",
                                           "y");
      const std::map<std::string, Tensor> in = {{"x", randomTensor({rows, K}, static_cast<uint32_t>(rows))}};
      expectKernelsAgree(text, in, "y", 2e-5);
      auto program = parseMilProgram(text);
      ASSERT_TRUE(program) << program.error().message;
      WeightStore weights([](const std::string&) -> Outcome<std::filesystem::path> {
        return runtimeError(RuntimeErrorCode::MalformedWeights, "none");
      });
      ExecutionOptions options;
      options.threads = 4;
      options.integerWeightProducts = false;  // int8 rows kept as they are, not as integer panels
      auto plan = ExecutablePlan::build(*program, "main", weights, options);
      ASSERT_TRUE(plan) << plan.error().message;
      EXPECT_LE((*plan)->constantBytes(), c.maxWeightBytes);
      EXPECT_GT((*plan)->constantBytes(), c.maxWeightBytes / 2);
      if (c.dense.empty()) continue;
      // An activation the planner folds into the product is applied on the widened rows too.
      const std::string activated =
          oneFunction("tensor<fp32, [" + std::to_string(rows) + ", 300]> x",
                      c.weight + "\ntensor<fp32, [" + std::to_string(rows) +
                          ", 260]> p = linear(x = x, weight = w, bias = " + bias + ");\ntensor<fp32, [" +
                          std::to_string(rows) + ", 260]> y = relu(x = p);",
                      "y");
      expectKernelsAgree(activated, in, "y", 2e-5);
      // Palettes against their expanded values, multiplied by a plain loop.
      auto out = (*plan)->run(in, nullptr);
      ASSERT_TRUE(out) << out.error().message;
      const Tensor& x = in.at("x");
      for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < N; ++j) {
          double e = 0.25;
          for (int64_t k = 0; k < K; ++k)
            e += static_cast<double>(x.f32()[i * K + k]) * c.dense[static_cast<size_t>(j * K + k)];
          ASSERT_NEAR(out->at("y").f32()[i * N + j], e, 1e-4 * std::max(1.0, std::fabs(e))) << i << ", " << j;
        }
    }
  }
  // A weight something else also reads stays dense for it.
  const std::string shared =
      oneFunction("tensor<fp32, [2, 300]> x, tensor<fp32, [260, 300]> z",
                  "tensor<fp32, [260, 300]> w = const()[val = " + literal(DType::Fp32, {N, K}, halves) +
                      "];\n"
                      "tensor<fp32, [2, 260]> y = linear(x = x, weight = w);\n"
                      "tensor<fp32, [260, 300]> t = add(x = w, y = z);",
                  "y, t");
  auto out = runProgram(shared, {{"x", randomTensor({2, K}, 9)}, {"z", Tensor::allocate(DType::Fp32, {N, K})}});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(test::values(out->at("t")), halves);
}

// fp32 weights that fp16 cannot hold, in whole panels of rows, are kept in the product's panel
// order: the plan holds four bytes a value and no second copy, and one row, several rows split
// among threads and a folded activation all give the plain loop's results.
TEST(OpKernelsTest, Fp32LinearWeights_InPanelsGiveTheSameProducts) {
  const int64_t N = 48, K = 101;  // three panels; a depth off the vector width
  std::mt19937 rng(11);
  std::vector<double> wide, bias;
  for (int64_t i = 0; i < N * K; ++i)
    wide.push_back(static_cast<double>(static_cast<int>(rng() % 2001) - 1000) / 997.0 + 1e-7);
  for (int64_t j = 0; j < N; ++j) bias.push_back(0.01 * static_cast<double>(j) - 0.2);
  const std::string weight = "tensor<fp32, [48, 101]> w = const()[val = " + literal(DType::Fp32, {N, K}, wide) +
                             "];\n" + "tensor<fp32, [48]> b = const()[val = " + literal(DType::Fp32, {N}, bias) +
                             "];\n";
  for (int64_t rows : {1, 2, 125}) {
    SCOPED_TRACE(testing::Message() << rows << " rows");
    const std::string shape = "[" + std::to_string(rows);
    for (const std::string& act : {std::string(), std::string("relu")}) {
      const std::string body = weight + "tensor<fp32, " + shape + ", 48]> p = linear(x = x, weight = w, bias = b);\n" +
                               (act.empty() ? "tensor<fp32, " + shape + ", 48]> y = identity(x = p);"
                                            : "tensor<fp32, " + shape + ", 48]> y = " + act + "(x = p);");
      const std::string text = oneFunction("tensor<fp32, " + shape + ", 101]> x", body, "y");
      const std::map<std::string, Tensor> in = {{"x", randomTensor({rows, K}, static_cast<uint32_t>(rows + 3))}};
      expectKernelsAgree(text, in, "y", 2e-5);
      for (int threads : {1, 4}) {
        auto out = runProgram(text, in, false, threads);
        ASSERT_TRUE(out) << out.error().message;
        const Tensor& x = in.at("x");
        for (int64_t i = 0; i < rows; ++i)
          for (int64_t j = 0; j < N; ++j) {
            double e = bias[static_cast<size_t>(j)];
            for (int64_t k = 0; k < K; ++k)
              e += static_cast<double>(x.f32()[i * K + k]) * wide[static_cast<size_t>(j * K + k)];
            if (!act.empty()) e = std::max(e, 0.0);
            ASSERT_NEAR(out->at("y").f32()[i * N + j], e, 1e-4 * std::max(1.0, std::fabs(e)))
                << i << ", " << j << ", " << threads;
          }
      }
    }
    auto program = parseMilProgram(
        oneFunction("tensor<fp32, " + shape + ", 101]> x",
                    weight + "tensor<fp32, " + shape + ", 48]> y = linear(x = x, weight = w, bias = b);", "y"));
    ASSERT_TRUE(program) << program.error().message;
    WeightStore weights([](const std::string&) -> Outcome<std::filesystem::path> {
      return runtimeError(RuntimeErrorCode::MalformedWeights, "none");
    });
    auto plan = ExecutablePlan::build(*program, "main", weights, ExecutionOptions{});
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ((*plan)->constantBytes(), static_cast<size_t>(N * K + N) * 4);
  }
}

TEST(OpKernelsTest, CompressedWeights_Expand) {
  runValueCases({
      {"palette with packed 2-bit indices (opset 16)",
       "",
       "tensor<fp32, [5]> y = constexpr_lut_to_dense()[indices = tensor<uint8, [2]>([228, 1]), lut = tensor<fp32, [4]>([0.5, 1.5, 2.5, 3.5]), "
       "shape = tensor<uint32, [1]>([5])];",
       {},
       {0.5, 1.5, 2.5, 3.5, 1.5},
       {5},
       "ios16"},
      {"grouped palettes with 3-bit indices",
       "",
       "tensor<fp32, [4, 2]> y = constexpr_lut_to_dense(indices = tensor<uint3, [4, 2]>([0, 7, 1, 2, 0, 7, 3, 4]), "
       "lut = tensor<fp32, [2, 1, 8, 1]>([0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15, 16, 17]));",
       {},
       {0, 7, 1, 2, 10, 17, 13, 14},
       {4, 2}},
      {"vector palette along the last axis",
       "",
       "tensor<fp32, [2, 4]> y = constexpr_lut_to_dense(indices = tensor<uint1, [2, 2]>([0, 1, 1, 0]), "
       "lut = tensor<fp32, [1, 1, 2, 2]>([1, 2, 3, 4]), vector_axis = int32(-1));",
       {},
       {1, 2, 3, 4, 3, 4, 1, 2},
       {2, 4}},
      {"vector palette along the first axis",
       "",
       "tensor<fp32, [4, 2]> y = constexpr_lut_to_dense(indices = tensor<uint1, [2, 2]>([0, 1, 1, 0]), "
       "lut = tensor<fp32, [1, 1, 2, 2]>([1, 2, 3, 4]), vector_axis = int32(0));",
       {},
       {1, 3, 2, 4, 3, 1, 4, 2},
       {4, 2}},
      {"sparse bits with zero padding (opset 16)",
       "",
       "tensor<fp32, [2, 3]> y = constexpr_sparse_to_dense()[nonzero_data = tensor<fp32, [3]>([7, 8, 9]), mask = tensor<uint8, [1]>([37]), "
       "shape = tensor<uint32, [2]>([2, 3])];",
       {},
       {7, 0, 8, 0, 0, 9},
       {2, 3},
       "ios16"},
      {"blockwise scale with offset",
       "",
       "tensor<fp32, [2, 4]> y = constexpr_blockwise_shift_scale(data = tensor<int4, [2, 4]>([-8, -1, 0, 7, 1, 2, 3, 4]), "
       "scale = tensor<fp32, [2, 2]>([1, 2, 0.5, 0.25]), offset = tensor<int4, [2, 2]>([0, 1, -1, 2]));",
       {},
       {-8, -1, -2, 12, 1, 1.5, 0.25, 0.5},
       {2, 4}},
      {"quantize rounds halves to even and clamps",
       "tensor<fp32, [5]> x",
       "tensor<int8, [5]> y = quantize(input = x, scale = fp32(0.5), output_dtype = string(\"int8\"));",
       {{"x", floats({5}, {0.25f, 0.75f, -0.25f, 100.0f, -100.0f})}},
       {0, 2, 0, 127, -128},
       {5}},
      {"quantize sends NaN to the low end and infinities to the ends",
       "tensor<fp32, [4]> x",
       "tensor<uint8, [4]> y = quantize(input = x, scale = fp32(0.5), zero_point = uint8(3), output_dtype = string(\"uint8\"));",
       {{"x", floats({4}, {std::nanf(""), INFINITY, -INFINITY, 1.0f})}},
       {0, 255, 0, 5},
       {4}},
  });
  // Padding bits of a sparse mask that are set mark a damaged weight.
  auto bad = runProgram(
      oneFunction(
          "",
          "tensor<fp32, [2, 3]> y = constexpr_sparse_to_dense()[nonzero_data = tensor<fp32, [4]>([7, 8, 9, 1]), "
          "mask = tensor<uint8, [1]>([101]), shape = tensor<uint32, [2]>([2, 3])];",
          "y", "ios16"),
      {});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("padding bits"), std::string::npos);
}

TEST(OpKernelsTest, Attention_BoolAndAdditiveMasksAgree) {
  const Tensor q = randomTensor({1, 2, 3, 4}, 1), k = randomTensor({1, 2, 5, 4}, 2), v = randomTensor({1, 2, 5, 6}, 3);
  Tensor boolMask = Tensor::allocate(DType::Bool, {3, 5});
  Tensor addMask = Tensor::allocate(DType::Fp32, {3, 5});
  for (int64_t i = 0; i < 15; ++i) {
    const bool keep = (i % 5) <= (i / 5) + 1;
    boolMask.b8()[i] = keep;
    addMask.f32()[i] = keep ? 0.0f : -INFINITY;
  }
  const std::string params =
      "tensor<fp32, [1, 2, 3, 4]> q, tensor<fp32, [1, 2, 5, 4]> k, tensor<fp32, [1, 2, 5, 6]> v, ";
  auto a = runProgram(
      oneFunction(
          params + "tensor<bool, [3, 5]> m",
          "tensor<fp32, [1, 2, 3, 6]> y = scaled_dot_product_attention(query = q, key = k, value = v, attn_mask = m);",
          "y"),
      {{"q", q}, {"k", k}, {"v", v}, {"m", boolMask}});
  auto b = runProgram(
      oneFunction(
          params + "tensor<fp32, [3, 5]> m",
          "tensor<fp32, [1, 2, 3, 6]> y = scaled_dot_product_attention(query = q, key = k, value = v, attn_mask = m);",
          "y"),
      {{"q", q}, {"k", k}, {"v", v}, {"m", addMask}});
  ASSERT_TRUE(a && b);
  EXPECT_LT(test::maxRelDiff(a->at("y"), b->at("y")), 1e-6);
  // A fully masked row gives zeros, not NaN.
  Tensor none = Tensor::allocate(DType::Bool, {3, 5});
  auto z = runProgram(
      oneFunction(
          params + "tensor<bool, [3, 5]> m",
          "tensor<fp32, [1, 2, 3, 6]> y = scaled_dot_product_attention(query = q, key = k, value = v, attn_mask = m);",
          "y"),
      {{"q", q}, {"k", k}, {"v", v}, {"m", none}});
  ASSERT_TRUE(z);
  for (int64_t i = 0; i < z->at("y").numel(); ++i) EXPECT_EQ(z->at("y").f32()[i], 0.0f);
}

TEST(OpKernelsTest, RunTimeFailures_NameTheOp) {
  struct Case {
    const char* what;
    std::string params, body;
    std::map<std::string, Tensor> inputs;
    const char* message;
    std::string opset = "ios18";
  };
  const Case cases[] = {
      {"shapes do not broadcast",
       "tensor<fp32, [2, 3]> a, tensor<fp32, [4]> b",
       "tensor<fp32, [2, 3]> y = add(x = a, y = b)[name = string(\"plus\")];",
       {{"a", floats({2, 3}, std::vector<float>(6))}, {"b", floats({4}, std::vector<float>(4))}},
       "add 'plus'"},
      {"declared shape differs from the result",
       "tensor<fp32, [2, 3]> a",
       "tensor<fp32, [3, 3]> y = relu(x = a);",
       {{"a", floats({2, 3}, std::vector<float>(6))}},
       "declared"},
      {"integer division by zero",
       "tensor<int32, [2]> a",
       "tensor<int32, [2]> y = real_div(x = a, y = int32(0));",
       {{"a", ints({2}, {1, 2})}},
       "division by zero"},
      {"gather index checked on request",
       "tensor<fp32, [2, 3]> a",
       "tensor<fp32, [1, 3]> y = gather(x = a, indices = tensor<int32, [1]>([5]), axis = int32(0), validate_indices = bool(true));",
       {{"a", floats({2, 3}, std::vector<float>(6))}},
       "out of range"},
      {"right-aligned zeros before opset 17",
       "tensor<fp32, [2, 3]> a",
       "tensor<fp32, [1, 1, 2, 3]> y = reshape(x = a, shape = tensor<int32, [4]>([1, 0, -1, 0]));",
       {{"a", floats({2, 3}, std::vector<float>(6))}},
       "needs as many entries",
       "ios16"},
      {"index type before opset 17",
       "tensor<fp32, [2, 3]> a",
       "tensor<int32, [2]> y = reduce_argmax(x = a, axis = int32(-1), output_dtype = string(\"int32\"));",
       {{"a", floats({2, 3}, std::vector<float>(6))}},
       "needs opset ios17",
       "ios16"},
      {"unknown index type",
       "tensor<fp32, [2, 3]> a",
       "tensor<int32, [2]> y = reduce_argmax(x = a, axis = int32(-1), output_dtype = string(\"fp32\"));",
       {{"a", floats({2, 3}, std::vector<float>(6))}},
       "output_dtype must be"},
      {"reshape to another count",
       "tensor<fp32, [2, 3]> a",
       "tensor<fp32, [4]> y = reshape(x = a, shape = tensor<int32, [1]>([4]));",
       {{"a", floats({2, 3}, std::vector<float>(6))}},
       "cannot reshape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = runProgram(oneFunction(c.params, c.body, "y", c.opset), c.inputs);
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().message.find(c.message), std::string::npos) << out.error().message;
  }
}

}  // namespace
}  // namespace sonvexa::runtime
