#include "speech/foundation/ml/runtime/gemm_int8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "speech/foundation/ml/runtime/gemm.h"

namespace sonvexa::runtime {
namespace {

// One integer product's operands: x as floats, the weight as int8 rows with a zero point and a
// scale per row, and the graph's quantisation of x.
struct Operands {
  int64_t m, n, k;
  std::vector<float> x;
  std::vector<int8_t> rows;
  std::vector<int32_t> zero;
  std::vector<float> scale, bias;
  ActivationQuantisation quant;
  std::vector<int8_t> panels;
  std::vector<int32_t> sums, leftOut;

  Int8Product product(std::vector<float>& y, bool withBias, Int8Layout layout) {
    panels.assign(int8PanelBytes(n, k, layout), 1);  // packing must overwrite every byte
    if (layout == Int8Layout::Unsigned) leftOut = packUnsignedInt8Panels(rows.data(), n, k, panels.data());
    else packInt8Panels(rows.data(), n, k, layout, panels.data());
    sums.assign(static_cast<size_t>(n), 0);
    for (int64_t r = 0; r < n; ++r)
      for (int64_t j = 0; j < k; ++j) sums[static_cast<size_t>(r)] += rows[static_cast<size_t>(r * k + j)];
    y.assign(static_cast<size_t>(m * n), -1.0f);
    Int8Product p;
    p.m = m;
    p.n = n;
    p.k = k;
    p.x = x.data();
    p.quant = quant;
    p.panels = panels.data();
    p.layout = layout;
    p.leftOut = layout == Int8Layout::Unsigned ? leftOut.data() : nullptr;
    p.wZero = zero.data();
    p.wSums = sums.data();
    p.outScale = scale.data();
    p.bias = withBias ? bias.data() : nullptr;
    p.y = y.data();
    return p;
  }
};

struct Case {
  int64_t m, n, k;
  bool unsignedX;
  int32_t xZero, readZero;
  bool weightZeros;  // non-zero zero points per row
  bool perRowScale;
  bool minus128;  // weights of -128 (and the widest differences): pairs only
  bool withBias;
};

Operands operands(const Case& c, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  Operands o;
  o.m = c.m;
  o.n = c.n;
  o.k = c.k;
  o.quant.scale = 0.02f;
  o.quant.zero = c.xZero;
  o.quant.lo = c.unsignedX ? 0 : -128;
  o.quant.hi = c.unsignedX ? 255 : 127;
  o.quant.readZero = c.readZero;
  for (int64_t i = 0; i < c.m * c.k; ++i) {
    float v = u(rng) * 3.0f;  // some saturate at either end
    // Exact halves of a step: rounding must go to even, as the quantize op does.
    if (i % 7 == 3) v = (static_cast<float>(static_cast<int>(rng() % 40)) - 20.0f + 0.5f) * o.quant.scale;
    o.x.push_back(v);
  }
  for (int64_t i = 0; i < c.n * c.k; ++i) {
    int v = static_cast<int>(rng() % 255) - 127;
    if (c.minus128 && i % 5 == 0) v = -128;
    o.rows.push_back(static_cast<int8_t>(v));
  }
  for (int64_t r = 0; r < c.n; ++r) {
    o.zero.push_back(c.weightZeros ? (c.minus128 && r % 2 ? 127 : static_cast<int32_t>(r % 9) - 4) : 0);
    o.scale.push_back(c.perRowScale ? 0.001f * static_cast<float>(1 + r % 7) : 0.003f);
    o.bias.push_back(u(rng));
  }
  return o;
}

// The product from the rows as the ops as written define it, in double.
double expected(const Operands& o, int64_t m, int64_t n, bool withBias) {
  double sum = 0;
  for (int64_t k = 0; k < o.k; ++k) {
    double q =
        std::nearbyint(static_cast<double>(o.x[static_cast<size_t>(m * o.k + k)]) / o.quant.scale) + o.quant.zero;
    q = std::isnan(q) ? o.quant.lo : q;  // a NaN quantises to the bottom of the range
    q = std::min<double>(std::max<double>(q, o.quant.lo), o.quant.hi) - o.quant.readZero;
    sum += q * (o.rows[static_cast<size_t>(n * o.k + k)] - o.zero[static_cast<size_t>(n)]);
  }
  return sum * o.scale[static_cast<size_t>(n)] + (withBias ? o.bias[static_cast<size_t>(n)] : 0.0);
}

const Case kCases[] = {
    // m, n, k, uint8 x, x zero, read-back zero, weight zeros, per-row scale, -128, bias
    {1, 1, 1, false, 0, 0, false, true, false, true},
    {1, 17, 3, false, 0, 0, false, false, false, false},
    {5, 16, 2, false, 5, 5, true, true, false, true},
    {6, 32, 64, true, 128, 128, false, true, false, true},
    {7, 33, 31, true, 7, 3, true, true, true, true},
    {13, 5, 257, false, -3, 2, true, false, true, false},
    {12, 48, 513, true, 0, 0, false, true, true, true},   // depth past one block
    {150, 40, 75, false, 1, 1, true, true, false, true},  // rows past one piece
    {61, 130, 600, true, 200, 190, true, true, true, true},
    // Groups of sixteen rows and depths (the left-out values' transposed x) and their tails.
    {16, 16, 16, true, 128, 128, false, true, false, true},
    {17, 70, 33, true, 128, 128, true, true, false, false},
    {145, 200, 47, true, 100, 90, true, true, false, true},  // a second piece of rows, a partial last panel
    // Three groups (two as one wide pair, one on its own) and an encoder's 125 frames (64 + 61).
    {40, 48, 130, true, 128, 128, false, true, false, true},
    {125, 64, 96, true, 120, 118, true, true, false, true},
    // Depths past one block of the panels (1024) and a part of a third: sums carried across blocks.
    {9, 36, 2100, true, 128, 128, false, true, false, true},
    {6, 17, 1029, false, 3, 0, true, false, true, true},
    // Rows quantised (and transposed for the left-out values) in pieces of sixteen on several
    // threads, the last one short.
    {53, 20, 1500, true, 128, 128, false, true, false, false},
};

// The layouts a case may use: quads hold no weight of -128.
// Dot only where the processor has dot products (elsewhere it is the plain loops).
std::vector<Int8Layout> layouts(const Case& c) {
  std::vector<Int8Layout> all{Int8Layout::Pairs, Int8Layout::Unsigned};
  if (!c.minus128) all.push_back(Int8Layout::Quads);
  if (int8DotAvailable()) all.push_back(Int8Layout::Dot);
  return all;
}
const char* layoutName(Int8Layout l) {
  switch (l) {
    case Int8Layout::Quads: return "quads";
    case Int8Layout::Unsigned: return "unsigned";
    case Int8Layout::Dot: return "dot";
    case Int8Layout::Pairs: break;
  }
  return "pairs";
}

TEST(Int8ProductTest, LayoutIsQuadsUnlessAWeightIsMinus128) {
  const int8_t plain[] = {127, -127, 0, 5}, low[] = {3, -128, 7};
  EXPECT_EQ(int8LayoutFor(plain, 4), Int8Layout::Quads);
  EXPECT_EQ(int8LayoutFor(low, 3), Int8Layout::Pairs);
}

TEST(Int8ProductTest, PlainLoopsGiveTheProductOfTheQuantisedValues) {
  for (const Case& c : kCases)
    for (Int8Layout layout : layouts(c)) {
      SCOPED_TRACE(testing::Message() << c.m << "x" << c.k << " by " << c.n << (c.unsignedX ? ", uint8" : ", int8")
                                      << " x, zeros " << c.xZero << "/" << c.readZero << ", " << layoutName(layout));
      Operands o = operands(c, 3);
      std::vector<float> y;
      int8ProductReference(o.product(y, c.withBias, layout));
      for (int64_t m = 0; m < c.m; ++m)
        for (int64_t n = 0; n < c.n; ++n) {
          const double want = expected(o, m, n, c.withBias);
          ASSERT_NEAR(y[static_cast<size_t>(m * c.n + n)], want, 1e-6 * std::max(1.0, std::fabs(want)))
              << m << ", " << n;
        }
    }
}

// The sums are exact, so the vector kernel must give the plain loops' bits, on any threads.
// Each thread count gets operands of its own: scratch the kernel keeps between calls cannot
// then hold what a call that skipped some of its work needed.
TEST(Int8ProductTest, VectorKernelGivesThePlainLoopsBits) {
  if (!int8ProductAvx2Available()) GTEST_SKIP() << "no AVX2";
  for (const Case& c : kCases)
    for (Int8Layout layout : layouts(c))
      for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(testing::Message() << c.m << "x" << c.k << " by " << c.n << (c.unsignedX ? ", uint8" : ", int8")
                                        << " x, " << layoutName(layout) << ", " << threads << " threads");
        Operands o = operands(c, 5 + static_cast<uint32_t>(threads));
        std::vector<float> want, got;
        int8ProductReference(o.product(want, c.withBias, layout));
        int8Product(o.product(got, c.withBias, layout), threads);
        ASSERT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(float)), 0)
            << "first difference at " << (std::mismatch(want.begin(), want.end(), got.begin()).first - want.begin());
      }
}

// Values exactly half a step between two levels, for scales whose reciprocal is not exact:
// they round to even as the quantize op's division does, on every layout and thread count.
TEST(Int8ProductTest, ExactHalfStepsRoundToEvenOnEveryKernel) {
  if (!int8ProductAvx2Available()) GTEST_SKIP() << "no AVX2";
  const Case c{9, 20, 250, true, 128, 128, true, true, false, true};
  for (float scale : {0x7bp-9f, 0x7bp-12f, 0x3p-8f})
    for (Int8Layout layout : layouts(c)) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << ", " << layoutName(layout));
      Operands o = operands(c, 13);
      o.quant.scale = scale;
      for (size_t i = 0; i < o.x.size(); ++i)
        o.x[i] = (static_cast<float>(static_cast<int>(i % 251)) - 125.0f + 0.5f) * scale;
      std::vector<float> want, got;
      int8ProductReference(o.product(want, true, layout));
      for (int64_t m = 0; m < c.m; ++m)
        for (int64_t n = 0; n < c.n; ++n) {
          const double e = expected(o, m, n, true);
          ASSERT_NEAR(want[static_cast<size_t>(m * c.n + n)], e, 1e-5 * std::max(1.0, std::fabs(e)));
        }
      for (int threads : {1, 3}) {
        int8Product(o.product(got, true, layout), threads);
        ASSERT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(float)), 0)
            << threads << " threads, first difference at "
            << (std::mismatch(want.begin(), want.end(), got.begin()).first - want.begin());
      }
    }
}

// x quantised eight values at a time in float must round as the quantize op's division does:
// values a hair either side of a half step (closer than float's product can tell, and just far
// enough for it), near 2^10 steps where the float path's argument changes, far past the range,
// infinities, NaNs, zeros and denormals; and quantisations where the float path is off (a
// denormal scale whose reciprocal overflows float, a zero point past 512). Every weight is
// nonzero, so one value quantised a step off changes its row's outputs.
TEST(Int8ProductTest, ValuesNearHalfStepsQuantiseAsTheDivisionDoesOnEveryKernel) {
  if (!int8ProductAvx2Available()) GTEST_SKIP() << "no AVX2";
  struct Quant {
    const char* what;
    ActivationQuantisation q;
  };
  const Quant quants[] = {
      {"uint8, inexact reciprocal", {0x7bp-9f, 128, 0, 255, 128}}, {"uint8, scale 0.1", {0.1f, 3, 0, 255, 3}},
      {"int8, small scale", {3.3e-3f, -5, -128, 127, -5}},         {"int8, scale 7", {7.0f, 0, -128, 127, 0}},
      {"uint8, denormal scale", {1e-40f, 100, 0, 255, 100}},       {"uint8, zero point 600", {0.02f, 600, 0, 255, 255}},
  };
  std::vector<float> steps;  // in units of the scale
  for (int j = -140; j <= 140; j += 3)
    for (double d : {0.0, 0x1p-24, -0x1p-24, 0x1p-13, -0x1p-13, 0x1p-11, -0x1p-11, 0x1p-9, -0x1p-9, 1e-3})
      steps.push_back(static_cast<float>(j + 0.5 + d));
  // Up to and past where a float lane's integer leaves int32 (2^31).
  for (double big : {1023.5, 1024.5, 1023.5 - 0x1p-12, 4095.5, 1048576.5, 0x1p30, 0x1p31 - 128, 0x1p31, 0x1p32})
    for (double sign : {1.0, -1.0}) steps.push_back(static_cast<float>(sign * big));
  const float special[] = {INFINITY,    -INFINITY,    std::nanf(""), 0.0f,    -0.0f,
                           FLT_MIN / 4, -FLT_MIN / 4, FLT_MAX,       -FLT_MAX};
  const Case c{7, 19, 0, true, 0, 0, true, true, false, true};
  for (const Quant& qt : quants) {
    std::vector<float> x;
    for (float s : steps) x.push_back(s * qt.q.scale);
    x.insert(x.end(), std::begin(special), std::end(special));
    while (x.size() % 7 != 3) x.push_back(0.5f * qt.q.scale);  // a tail past whole vectors in each row
    Case sized = c;
    sized.k = static_cast<int64_t>(x.size()) / c.m + 1;
    Operands o = operands(sized, 17);
    o.quant = qt.q;
    for (size_t i = 0; i < o.x.size(); ++i) o.x[i] = x[(i * 37) % x.size()];
    for (auto& w : o.rows)
      if (w == 0 || w == -128) w = 1;
    for (Int8Layout layout : layouts(sized)) {
      SCOPED_TRACE(testing::Message() << qt.what << ", " << layoutName(layout));
      std::vector<float> want, got;
      int8ProductReference(o.product(want, true, layout));
      for (int64_t m = 0; m < sized.m; ++m)
        for (int64_t n = 0; n < sized.n; ++n) {
          const double e = expected(o, m, n, true);
          ASSERT_NEAR(want[static_cast<size_t>(m * sized.n + n)], e, 1e-5 * std::max(1.0, std::fabs(e)))
              << m << ", " << n;
        }
      for (int threads : {1, 2, 3, 8}) {
        int8Product(o.product(got, true, layout), threads);
        ASSERT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(float)), 0)
            << threads << " threads, first difference at "
            << (std::mismatch(want.begin(), want.end(), got.begin()).first - want.begin());
      }
    }
  }
}

// An activation given to the product is applied to each row's outputs as they are finished:
// the same bits as the product followed by the optimised set's activation over its output, for
// every layout, rows quantised by the graph or row by row, on any threads.
TEST(Int8ProductTest, FusedActivationGivesTheProductThenTheActivationsBits) {
  if (!int8ProductAvx2Available()) GTEST_SKIP() << "no AVX2";
  int index = 0;
  for (const Case& c : kCases)
    for (Int8Layout layout : layouts(c)) {
      const bool rowwise = ++index % 2 == 0;
      for (Activation act : {Activation::Silu, Activation::Relu, Activation::Sigmoid, Activation::Tanh}) {
        SCOPED_TRACE(testing::Message() << c.m << "x" << c.k << " by " << c.n << ", " << layoutName(layout)
                                        << (rowwise ? ", row by row" : "") << ", activation " << static_cast<int>(act));
        Operands o = operands(c, 21);
        std::vector<float> want, got;
        Int8Product plain = o.product(want, c.withBias, layout);
        plain.rowwise = rowwise;
        int8ProductReference(plain);
        activateInPlace(act, want.data(), static_cast<int64_t>(want.size()));
        for (int threads : {1, 2, 3, 8}) {
          Int8Product p = o.product(got, c.withBias, layout);
          p.rowwise = rowwise;
          p.act = act;
          int8Product(p, threads);
          ASSERT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(float)), 0)
              << threads << " threads, first difference at "
              << (std::mismatch(want.begin(), want.end(), got.begin()).first - want.begin());
          if (threads == 1) {
            Int8Product ref = o.product(got, c.withBias, layout);
            ref.rowwise = rowwise;
            ref.act = act;
            int8ProductReference(ref);
            ASSERT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(float)), 0) << "the plain loops";
          }
        }
      }
    }
}

// The deepest product the bound allows, every value at its extreme: the sum stays exact.
TEST(Int8ProductTest, ExtremeValuesAtTheDeepestProductDoNotOverflow) {
  if (!int8ProductAvx2Available()) GTEST_SKIP() << "no AVX2";
  Operands o;
  o.m = 2;
  o.n = 3;
  o.k = kInt8ProductMaxDepth;
  o.quant = {1.0f, 0, 0, 255, 0};
  o.x.assign(static_cast<size_t>(o.m * o.k), 1000.0f);  // saturates at 255
  o.rows.assign(static_cast<size_t>(o.n * o.k), static_cast<int8_t>(-128));
  o.zero = {127, 0, -128};
  o.scale = {1.0f, 1.0f, 1.0f};
  std::vector<float> want, got;
  int8ProductReference(o.product(want, false, Int8Layout::Pairs));
  int8Product(o.product(got, false, Int8Layout::Pairs), 2);
  const double depth = static_cast<double>(o.k);
  const double sums[] = {255.0 * -255.0 * depth, 255.0 * -128.0 * depth, 0.0};
  for (int64_t m = 0; m < o.m; ++m)
    for (int64_t n = 0; n < o.n; ++n) {
      EXPECT_EQ(want[static_cast<size_t>(m * o.n + n)], static_cast<float>(sums[n])) << m << ", " << n;
      EXPECT_EQ(got[static_cast<size_t>(m * o.n + n)], static_cast<float>(sums[n])) << m << ", " << n;
    }
  // The widest the quads allow: x at 255 (-128 after the shift to int8 plus a correction of
  // 128 more) against weights of -127 with zero points at either end.
  o.rows.assign(static_cast<size_t>(o.n * o.k), static_cast<int8_t>(-127));
  o.zero = {127, 0, -128};
  o.quant = {1.0f, 0, 0, 255, 0};
  int8ProductReference(o.product(want, false, Int8Layout::Quads));
  int8Product(o.product(got, false, Int8Layout::Quads), 2);
  const double quadSums[] = {255.0 * -254.0 * depth, 255.0 * -127.0 * depth, 255.0 * 1.0 * depth};
  for (int64_t m = 0; m < o.m; ++m)
    for (int64_t n = 0; n < o.n; ++n) {
      EXPECT_EQ(want[static_cast<size_t>(m * o.n + n)], static_cast<float>(quadSums[n])) << m << ", " << n;
      EXPECT_EQ(got[static_cast<size_t>(m * o.n + n)], static_cast<float>(quadSums[n])) << m << ", " << n;
    }
  // Unsigned panels at either end of the weights' range: every pair goes (partly, or wholly for
  // -128) onto the list, and x at 255 meets each; dot products take the same bytes as they are.
  for (Int8Layout layout : {Int8Layout::Unsigned, Int8Layout::Dot})
    for (int8_t value : {int8_t{-128}, int8_t{127}}) {
      if (layout == Int8Layout::Dot && !int8DotAvailable()) continue;
      o.rows.assign(static_cast<size_t>(o.n * o.k), value);
      int8ProductReference(o.product(want, false, layout));
      int8Product(o.product(got, false, layout), 2);
      for (int64_t m = 0; m < o.m; ++m)
        for (int64_t n = 0; n < o.n; ++n) {
          const float sum = static_cast<float>(255.0 * (value - o.zero[static_cast<size_t>(n)]) * depth);
          EXPECT_EQ(want[static_cast<size_t>(m * o.n + n)], sum) << int{value} << ": " << m << ", " << n;
          EXPECT_EQ(got[static_cast<size_t>(m * o.n + n)], sum) << int{value} << ": " << m << ", " << n;
        }
    }
}

// Unsigned panels: no pair of what they hold can leave an int16 against bytes up to 255, and
// with the values on their list they are the rows again. Weights drawn at the ends of the range
// (most pairs large), from the middle, and at random, on odd sizes and partial panels.
TEST(Int8ProductTest, UnsignedPanelsHoldPairsThatCannotSaturateAndListTheRest) {
  std::mt19937 rng(11);
  struct Shape {
    int64_t n, k;
  };
  // Pairs at the border of saturating, in both orders and at every place of a 32-byte block.
  const int edges[][2] = {{-128, -128}, {-128, -1}, {-1, -128}, {-128, 0},  {0, -128},  {127, 2},
                          {127, 1},     {64, 65},   {64, 64},   {-64, -65}, {-64, -64}, {127, -128},
                          {-128, 127},  {0, 0},     {100, 29},  {-100, -29}};
  for (const Shape sh :
       {Shape{1, 1}, Shape{3, 2}, Shape{17, 9}, Shape{16, 64}, Shape{5, 95}, Shape{40, 257}, Shape{131, 70}})
    for (int spread : {0, 1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << sh.n << " x " << sh.k << ", spread " << spread);
      std::vector<int8_t> rows(static_cast<size_t>(sh.n * sh.k));
      for (size_t i = 0; i < rows.size(); ++i) {
        const int r = static_cast<int>(rng() % 256) - 128;
        const int* edge = edges[rng() % std::size(edges)];
        rows[i] = static_cast<int8_t>(
            spread == 0   ? (r < 0 ? -128 + static_cast<int>(rng() % 8) : 127 - static_cast<int>(rng() % 8))
            : spread == 1 ? r / 4
            : spread == 2 ? r
                          : edge[i % 2]);
      }
      std::vector<int8_t> panels(int8PanelBytes(sh.n, sh.k, Int8Layout::Unsigned));
      const std::vector<int32_t> list = packUnsignedInt8Panels(rows.data(), sh.n, sh.k, panels.data());
      const int64_t lanes = (sh.n + 15) / 16 * 16, steps = (sh.k + 3) / 4;
      const int32_t quads = list[static_cast<size_t>(lanes)];
      ASSERT_EQ(static_cast<int64_t>(list.size()), lanes + 1 + 3 * int64_t{quads});
      const int64_t leftOut = unsignedInt8LeftOut(rows.data(), sh.n, sh.k);
      int64_t saturating = 0;  // pairs whose products against bytes of 255 leave an int16
      for (int64_t n = 0; n < sh.n; ++n)
        for (int64_t k = 0; k + 1 < sh.k; k += 2) {
          const int a = rows[static_cast<size_t>(n * sh.k + k)], b = rows[static_cast<size_t>(n * sh.k + k + 1)];
          saturating += std::abs(255 * a + 255 * b) > 32767;
        }
      EXPECT_EQ(leftOut, saturating);
      // Shared among threads, panels and list come out the same.
      for (int threads : {3, 8}) {
        std::vector<int8_t> shared(panels.size(), 1);
        EXPECT_EQ(packUnsignedInt8Panels(rows.data(), sh.n, sh.k, shared.data(), threads), list)
            << threads << " threads";
        EXPECT_EQ(shared, panels) << threads << " threads";
        EXPECT_EQ(unsignedInt8LeftOut(rows.data(), sh.n, sh.k, threads), leftOut) << threads << " threads";
      }
      EXPECT_GE(4 * int64_t{quads}, leftOut);
      if (spread == 1) {
        EXPECT_EQ(quads, 0) << "weights within ±32 need no list";
      }
      std::vector<int> kept(rows.size(), 0);
      for (int64_t n = 0; n < sh.n; ++n)
        for (int64_t k = 0; k < sh.k; ++k)
          kept[static_cast<size_t>(n * sh.k + k)] =
              panels[static_cast<size_t>(((n / 16) * steps + k / 4) * 64 + (n % 16) * 4 + k % 4)];
      for (int64_t n = 0; n < sh.n; ++n)
        for (int64_t k = 0; k + 1 < sh.k; k += 2) {
          const int a = kept[static_cast<size_t>(n * sh.k + k)], b = kept[static_cast<size_t>(n * sh.k + k + 1)];
          ASSERT_LE(std::abs(255 * a + 255 * b), 32767) << n << ", " << k;
        }
      int64_t nonZero = 0;
      for (int64_t n = 0; n < lanes; ++n) {
        ASSERT_LE(list[static_cast<size_t>(n)], list[static_cast<size_t>(n + 1)]);
        if (n >= sh.n) {
          ASSERT_EQ(list[static_cast<size_t>(n)], list[static_cast<size_t>(n + 1)])
              << "a lane past the last column has none";
          continue;
        }
        // Values of 0 fill in only at a column's end (at most three) and where two values, one of
        // them over 64 in size, would not fit one pair (at most two such fills for each).
        int64_t zeros = 0, large = 0;
        for (int32_t e = list[static_cast<size_t>(n)]; e < list[static_cast<size_t>(n + 1)]; ++e) {
          const auto vs = static_cast<uint32_t>(list[static_cast<size_t>(lanes + 3 + 3 * e)]);
          int v[4];
          for (int i = 0; i < 4; ++i) {
            const auto ks =
                static_cast<uint32_t>(list[static_cast<size_t>(lanes + 1 + 3 * e + i / 2)]) >> (16 * (i % 2)) & 0xFFFF;
            ASSERT_LT(ks, static_cast<uint32_t>(sh.k));
            v[i] = static_cast<int8_t>(vs >> (8 * i) & 0xFF);
            kept[static_cast<size_t>(n * sh.k + ks)] += v[i];
            nonZero += v[i] != 0;
            zeros += v[i] == 0;
            large += std::abs(v[i]) > 64;
          }
          ASSERT_LE(std::abs(v[0]) + std::abs(v[1]), 128) << "a pair's products against bytes of 255 fit an int16";
          ASSERT_LE(std::abs(v[2]) + std::abs(v[3]), 128) << "a pair's products against bytes of 255 fit an int16";
        }
        EXPECT_LE(zeros, 3 + 2 * large) << n;
      }
      EXPECT_EQ(nonZero, leftOut) << "every value left out is listed once";
      for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(kept[i], rows[i]) << i;
    }
}

// A row's own quantisation: 0 lands on a whole step (the zero point), every value of the range
// reads back within half a step, the ends at 0 and 255 (or a step inside); a row of one sign has its zero point at
// that end; NaNs take no part in the range; an empty range quantises at scale 1.
TEST(Int8ProductTest, RowQuantisationCoversTheRowsRangeWithZeroOnAStep) {
  const float nan = std::nanf("");
  struct Row {
    const char* what;
    std::vector<float> x;
    int32_t zero;  // -1: any
  };
  const Row rows[] = {
      {"both signs", {-1.5f, 0.25f, 3.0f, -0.75f, 2.0f, 0.0f, 1.0f, -1.0f, 0.5f}, -1},
      {"positive", {0.5f, 2.0f, 1.25f, 3.75f}, 0},
      {"negative", {-0.5f, -2.0f, -3.75f}, 255},
      {"a NaN among them", {-1.0f, nan, 1.0f, 0.5f, -0.25f, 0.75f, 0.125f, -0.5f, 0.25f, 0.0f}, -1},
      {"tiny", {1e-30f, -2e-30f, 3e-31f}, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const ActivationQuantisation q = rowQuantisation(r.x.data(), static_cast<int64_t>(r.x.size()));
    EXPECT_EQ(q.lo, 0);
    EXPECT_EQ(q.hi, 255);
    EXPECT_EQ(q.readZero, q.zero);
    if (r.zero >= 0) {
      EXPECT_EQ(q.zero, r.zero);
    }
    ASSERT_GT(q.scale, 0.0f);
    float lo = 0, hi = 0;
    for (float v : r.x)
      if (!std::isnan(v)) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    EXPECT_NEAR(q.scale, (hi - lo) / 255.0, 1e-6 * (hi - lo));
    int32_t qmin = 255, qmax = 0;
    for (float v : r.x) {
      if (std::isnan(v)) continue;
      const double qv = std::clamp(std::nearbyint(static_cast<double>(v) / q.scale) + q.zero, 0.0, 255.0);
      qmin = std::min(qmin, static_cast<int32_t>(qv));
      qmax = std::max(qmax, static_cast<int32_t>(qv));
      EXPECT_LE(std::fabs((qv - q.zero) * q.scale - v), 0.5001 * q.scale) << v;
    }
    // The zero point's rounding may leave one end a step inside.
    if (lo < 0) {
      EXPECT_LE(qmin, 1);
    }
    if (hi > 0) {
      EXPECT_GE(qmax, 254);
    }
  }
  const float zeros[] = {0.0f, 0.0f, 0.0f};
  const float infinite[] = {-INFINITY, 1.0f};
  for (const float* x : {zeros, infinite}) {
    const ActivationQuantisation q = rowQuantisation(x, 2);
    EXPECT_EQ(q.scale, 1.0f);
    EXPECT_EQ(q.zero, 0);
  }
}

// Rows quantised on their own ranges: the plain loops give the product of each row's quantised
// values times its scale and the weight row's, and every vector kernel gives their bits on one
// and three threads. Rows of one sign, rows of zeros and a NaN among the values are mixed in.
TEST(Int8ProductTest, RowwiseQuantisationGivesEachRowsProductOnEveryLayout) {
  for (const Case& c : kCases)
    for (Int8Layout layout : layouts(c)) {
      SCOPED_TRACE(testing::Message() << c.m << "x" << c.k << " by " << c.n << ", " << layoutName(layout));
      Operands o = operands(c, 9);
      for (int64_t m = 0; m < c.m; ++m)
        for (int64_t k = 0; k < c.k; ++k) {
          float& v = o.x[static_cast<size_t>(m * c.k + k)];
          if (m % 4 == 1) v = std::fabs(v) * static_cast<float>(1 + m);
          if (m % 4 == 2) v = m % 8 == 2 ? 0.0f : -std::fabs(v) * 0.01f;
          if (m % 4 == 3 && k == c.k / 2) v = std::nanf("");
        }
      std::vector<float> want;
      Int8Product ref = o.product(want, c.withBias, layout);
      ref.rowwise = true;
      int8ProductReference(ref);
      for (int64_t m = 0; m < c.m; ++m) {
        const ActivationQuantisation q = rowQuantisation(o.x.data() + m * c.k, c.k);
        for (int64_t n = 0; n < c.n; ++n) {
          double sum = 0;
          for (int64_t k = 0; k < c.k; ++k) {
            const double v = o.x[static_cast<size_t>(m * c.k + k)];
            const double qv = std::isnan(v) ? 0.0 : std::clamp(std::nearbyint(v / q.scale) + q.zero, 0.0, 255.0);
            sum += (qv - q.zero) * (o.rows[static_cast<size_t>(n * c.k + k)] - o.zero[static_cast<size_t>(n)]);
          }
          const double wantValue =
              sum * q.scale * o.scale[static_cast<size_t>(n)] + (c.withBias ? o.bias[static_cast<size_t>(n)] : 0.0);
          ASSERT_NEAR(want[static_cast<size_t>(m * c.n + n)], wantValue, 1e-5 * std::max(1.0, std::fabs(wantValue)))
              << m << ", " << n;
        }
      }
      if (!int8ProductAvx2Available()) continue;
      for (int threads : {1, 3}) {
        std::vector<float> got;
        Int8Product p = o.product(got, c.withBias, layout);
        p.rowwise = true;
        p.quant = {7.0f, 3, -128, 127, 5};  // not read
        int8Product(p, threads);
        ASSERT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(float)), 0)
            << threads << " threads, first difference at "
            << (std::mismatch(want.begin(), want.end(), got.begin()).first - want.begin());
      }
    }
}

// x quantised once (quantiseInt8Rows) for several products: the vector code and the plain loops
// fill the same bytes, row sums and transposed rows on any threads, and each quad layout's
// product of them gives the bits of the product that quantises x itself, on the vector kernel
// and on the plain loops. The shared bytes carry a uint8 x's shift for quads too (128, into
// int8's range), and an int8 x's for the unsigned layouts (its lo).
TEST(Int8ProductTest, RowsQuantisedOnceGiveEachProductsBits) {
  for (const Case& c : kCases)
    for (Int8Layout layout : layouts(c)) {
      if (layout == Int8Layout::Pairs) continue;
      const bool unsignedX = int8RowsUnsigned(layout), transposed = layout == Int8Layout::Unsigned;
      for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(testing::Message() << c.m << "x" << c.k << " by " << c.n << (c.unsignedX ? ", uint8" : ", int8")
                                        << " x, " << layoutName(layout) << ", " << threads << " threads");
        Operands o = operands(c, 11 + static_cast<uint32_t>(threads));
        const size_t bytes = int8RowsBytes(c.m, c.k, transposed);
        std::vector<uint64_t> plainBuffer((bytes + 7) / 8, 0x5555555555555555u),
            vectorBuffer((bytes + 7) / 8, 0xaaaaaaaaaaaaaaaau);
        const Int8Rows plain =
            quantiseInt8RowsReference(o.x.data(), c.m, c.k, o.quant, unsignedX, transposed, plainBuffer.data());
        const Int8Rows rows =
            quantiseInt8Rows(o.x.data(), c.m, c.k, o.quant, unsignedX, transposed, vectorBuffer.data(), threads);
        ASSERT_EQ(rows.stride, int8RowsStride(c.k));
        ASSERT_EQ(rows.shift, int8RowsShift(o.quant, unsignedX));
        ASSERT_EQ(rows.shift, unsignedX ? o.quant.lo : c.unsignedX ? 128 : 0);
        ASSERT_EQ(std::memcmp(plain.sums, rows.sums, static_cast<size_t>(c.m) * 4), 0);
        ASSERT_EQ(std::memcmp(plain.x, rows.x, static_cast<size_t>(c.m * rows.stride)), 0);
        ASSERT_EQ(rows.transposed != nullptr, transposed);
        if (transposed) {
          ASSERT_EQ(std::memcmp(plain.transposed, rows.transposed, static_cast<size_t>(c.k * rows.ldt)), 0);
        }
        // The bytes are q − shift of the quantize op's q, the sums theirs.
        for (int64_t m = 0; m < c.m; ++m) {
          int32_t sum = 0;
          for (int64_t k = 0; k < c.k; ++k) {
            double q = std::nearbyint(static_cast<double>(o.x[static_cast<size_t>(m * c.k + k)]) / o.quant.scale) +
                       o.quant.zero;
            q = std::min<double>(std::max<double>(q, o.quant.lo), o.quant.hi) - rows.shift;
            const int8_t b = rows.x[m * rows.stride + k];
            ASSERT_EQ(unsignedX ? int32_t{static_cast<uint8_t>(b)} : int32_t{b}, static_cast<int32_t>(q))
                << m << ", " << k;
            sum += static_cast<int32_t>(q);
          }
          ASSERT_EQ(rows.sums[m], sum) << m;
        }
        std::vector<float> want, got, plainGot;
        int8ProductReference(o.product(want, c.withBias, layout));
        Int8Product p = o.product(got, c.withBias, layout);
        p.rows = &rows;
        p.x = nullptr;  // not read
        int8Product(p, threads);
        ASSERT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(float)), 0)
            << "first difference at " << (std::mismatch(want.begin(), want.end(), got.begin()).first - want.begin());
        Int8Product q = o.product(plainGot, c.withBias, layout);
        q.rows = &plain;
        q.x = nullptr;
        int8ProductReference(q);
        ASSERT_EQ(std::memcmp(want.data(), plainGot.data(), want.size() * sizeof(float)), 0);
      }
    }
}

}  // namespace
}  // namespace sonvexa::runtime

namespace sonvexa::runtime {
namespace {

// Products by int8 weight rows with fp32 x: against the dequantised weights multiplied in
// double, on odd sizes, partial panels and tiles, depths past one block, one row, zero points
// or none, bias or none, an activation, on one and three threads; with the best kernels and
// with AVX2 only.
void weightsProductSweep();
TEST(Int8WeightsProductTest, MatchesTheDequantisedProduct) {
  if (!int8ProductAvx2Available()) GTEST_SKIP() << "no AVX2";
  weightsProductSweep();
  forceInt8Kernels(Int8Kernels::Avx2);
  weightsProductSweep();
  forceInt8Kernels(Int8Kernels::Best);
}

void weightsProductSweep() {
  struct Shape {
    int64_t m, n, k;
  };
  const Shape shapes[] = {{1, 1, 1},     {1, 17, 3},    {5, 16, 16},   {6, 32, 31},  {7, 33, 513},
                          {13, 5, 1025}, {150, 40, 75}, {9, 130, 600}, {20, 24, 64}, {25, 48, 24}};
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (const Shape& s : shapes)
    for (bool zeros : {false, true})
      for (bool withBias : {false, true})
        for (Activation act : {Activation::None, Activation::Relu})
          for (int threads : {1, 3}) {
            SCOPED_TRACE(testing::Message() << s.m << "x" << s.k << " by " << s.n << (zeros ? ", zero points" : "")
                                            << (withBias ? ", bias" : "") << (act == Activation::Relu ? ", relu" : "")
                                            << ", " << threads << " threads");
            std::vector<float> x(static_cast<size_t>(s.m * s.k)), scale(static_cast<size_t>(s.n)),
                zero(static_cast<size_t>(s.n)), bias(static_cast<size_t>(s.n)),
                y(static_cast<size_t>(s.m * s.n), -7.0f);
            std::vector<int8_t> q(static_cast<size_t>(s.n * s.k));
            for (auto& v : x) v = u(rng);
            for (auto& v : q) v = static_cast<int8_t>(static_cast<int>(rng() % 256) - 128);
            for (int64_t c = 0; c < s.n; ++c) {
              scale[static_cast<size_t>(c)] = 0.001f * static_cast<float>(1 + c % 7);
              zero[static_cast<size_t>(c)] = zeros ? static_cast<float>(c % 9) - 4.0f : 0.0f;
              bias[static_cast<size_t>(c)] = u(rng);
            }
            int8WeightsProduct(s.m, s.n, s.k, x.data(), q.data(), scale.data(), zeros ? zero.data() : nullptr,
                               withBias ? bias.data() : nullptr, act, y.data(), threads);
            for (int64_t i = 0; i < s.m; ++i)
              for (int64_t c = 0; c < s.n; ++c) {
                double want = withBias ? bias[static_cast<size_t>(c)] : 0.0, size = 0;
                for (int64_t j = 0; j < s.k; ++j) {
                  const double w =
                      static_cast<double>(scale[static_cast<size_t>(c)]) *
                      (q[static_cast<size_t>(c * s.k + j)] - static_cast<double>(zero[static_cast<size_t>(c)]));
                  want += x[static_cast<size_t>(i * s.k + j)] * w;
                  size += std::fabs(x[static_cast<size_t>(i * s.k + j)] * w);
                }
                if (act == Activation::Relu) want = std::max(want, 0.0);
                // fp32 sums of k terms: a few roundings of the largest partial sums.
                ASSERT_NEAR(y[static_cast<size_t>(i * s.n + c)], want, 1e-6 * std::max(1.0, size)) << i << ", " << c;
              }
          }
}

}  // namespace
}  // namespace sonvexa::runtime
