#include "speech/foundation/ml/runtime/gemm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime_test_support.h"
#include "speech/foundation/ml/runtime/tensor.h"

namespace sonvexa::runtime {
namespace {

using test::randomTensor;

// Weight forms the blocked product reads as stored; each is built from the same random matrix.
// Fp16Panels and Fp32Panels are how a loaded model keeps a linear layer's weights: in the
// product's panels.
enum class Form { Fp32, Fp32Panels, Fp16, Fp16Panels, Int8, Palette1, Palette2, Palette4, Palette8 };

const char* formName(Form f) {
  switch (f) {
    case Form::Fp32: return "fp32";
    case Form::Fp32Panels: return "fp32 panels";
    case Form::Fp16: return "fp16";
    case Form::Fp16Panels: return "fp16 panels";
    case Form::Int8: return "int8";
    case Form::Palette1: return "1-bit palette";
    case Form::Palette2: return "2-bit palette";
    case Form::Palette4: return "4-bit palette";
    case Form::Palette8: return "8-bit palette";
  }
  return "?";
}

int paletteBits(Form f) {
  switch (f) {
    case Form::Palette1: return 1;
    case Form::Palette2: return 2;
    case Form::Palette4: return 4;
    case Form::Palette8: return 8;
    default: return 0;
  }
}

PackedRows packedWeights(Form form, int64_t n, int64_t k, const float* w, uint32_t seed) {
  if (form == Form::Fp32Panels) return PackedRows::fromFloatRows(w, n, k);
  PackedRows p;
  p.rows = n;
  p.cols = k;
  std::mt19937 rng(seed);
  if (form == Form::Fp16 || form == Form::Fp16Panels) {
    for (int64_t i = 0; i < n * k; ++i) p.half.push_back(floatToHalf(w[i]));
    if (form == Form::Fp16Panels) p.arrangeHalfPanels();
  } else if (form == Form::Int8) {
    // Scales and zero points differ per row, so a row widened with another row's pair shows.
    for (int64_t r = 0; r < n; ++r) {
      p.scale.push_back(0.004f + 0.001f * static_cast<float>(r % 7));
      p.zero.push_back(static_cast<float>(r % 9) - 4.0f);
      for (int64_t j = 0; j < k; ++j) p.q.push_back(static_cast<int8_t>(static_cast<int>(rng() % 255) - 127));
    }
  } else {
    p.bits = paletteBits(form);
    p.entries = int64_t{1} << p.bits;
    // Three rows per palette: panels of 16 rows straddle palettes.
    p.rowsPerPalette = 3;
    const int64_t palettes = (n + 2) / 3;
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int64_t i = 0; i < palettes * p.entries; ++i) p.lut.push_back(dist(rng));
    p.indices.resize(static_cast<size_t>(n * p.rowBytes()));
    for (auto& b : p.indices) b = static_cast<uint8_t>(rng());
  }
  return p;
}

struct Shape3 {
  int64_t m, n, k;
};

// Row counts, widths and depths around the 6x16 (AVX2) and 12x32 (AVX-512) tiles, the 256-deep
// (512 for fp16) and 128-wide blocks and the 144-row x blocks, small ones run on one thread and
// larger ones split into column and row pieces.
const Shape3 kShapes[] = {
    {3, 5, 7},        // smaller than one tile every way
    {6, 16, 8},       // exactly one tile
    {7, 17, 9},       // one past a tile every way
    {5, 130, 1},      // depth 1
    {13, 33, 256},    // exactly one depth block
    {125, 70, 300},   // two depth blocks of unequal depth
    {64, 200, 100},   // two column blocks, the second partial
    {250, 150, 37},   // depth below a vector
    {300, 40, 520},   // three depth blocks, more rows than one x block, few columns
    {150, 161, 300},  // two x blocks by two column blocks by two depth blocks: every weight block ahead of its turn
    {7, 20, 511},     // one fp16 depth block ending off a vector
    {13, 33, 512},    // exactly one fp16 depth block (256-bit)
    {9, 18, 513},     // two fp16 depth blocks (256-bit), the first one past 256
    {7, 20, 1024},    // exactly one fp16 depth block (512-bit)
    {9, 34, 1025},    // two fp16 depth blocks (512-bit), the first one past 512
    {1, 40, 33},      // one row: a pair of panels and a single partial one
    {12, 32, 16},     // exactly one wide tile
    {13, 47, 70},     // one row past a wide tile, a pair then a partial single panel
    {23, 63, 129},    // one row short of two wide tiles, a partial second pair
    {64, 520, 64},    // split among threads: runs of units cross column blocks, the last block one panel
    {100, 1000, 40},  // runs that start and end inside a block's rows; the last block an odd seven panels
    {2, 17, 40},      // two rows: only a last tile, a partial panel
    {188, 70, 530},   // a meeting window's rows: whole tiles and two, two fp16 depth blocks
    {148, 33, 300},   // past one x block by four rows
};

// Each micro-kernel set in turn, forced for the test's length; sets this processor lacks skip.
class GemmKernelsTest : public testing::TestWithParam<GemmKernels> {
 protected:
  void SetUp() override {
    if (!gemmKernelsAvailable(GetParam())) GTEST_SKIP() << "this processor lacks the micro-kernels";
    ASSERT_TRUE(forceGemmKernels(GetParam()));
  }
  void TearDown() override { forceGemmKernels(GemmKernels::Best); }
};

INSTANTIATE_TEST_SUITE_P(Kernels, GemmKernelsTest, testing::Values(GemmKernels::Avx2, GemmKernels::Avx512),
                         [](const testing::TestParamInfo<GemmKernels>& info) {
                           return info.param == GemmKernels::Avx2 ? std::string("Avx2") : std::string("Avx512");
                         });

TEST_P(GemmKernelsTest, AgreesWithTheReferenceForEveryWeightForm) {
  const KernelSet& ref = referenceKernels();
  for (const Shape3& s : kShapes) {
    const Tensor x = randomTensor({s.m * s.k}, 1);
    const Tensor dense = randomTensor({s.n * s.k}, 2);
    const Tensor bias = randomTensor({s.n}, 3);
    for (Form form : {Form::Fp32, Form::Fp32Panels, Form::Fp16, Form::Fp16Panels, Form::Int8, Form::Palette1,
                      Form::Palette2, Form::Palette4, Form::Palette8}) {
      const PackedRows packed = packedWeights(form, s.n, s.k, dense.f32(), 4);
      // Panels are checked against the same values as rows, so a misplaced lane shows.
      const PackedRows expected =
          form == Form::Fp16Panels ? packedWeights(Form::Fp16, s.n, s.k, dense.f32(), 4) : packed;
      const LinearWeights w =
          form == Form::Fp32 ? LinearWeights{dense.f32(), nullptr} : LinearWeights{nullptr, &packed};
      for (bool withBias : {false, true}) {
        for (Activation act : {Activation::None, Activation::Silu}) {
          Tensor want = Tensor::allocate(DType::Fp32, {s.m * s.n});
          const float* b = withBias ? bias.f32() : nullptr;
          if (form == Form::Fp32 || form == Form::Fp32Panels)
            ref.linearAct(s.m, s.n, s.k, x.f32(), dense.f32(), b, act, want.f32(), 1);
          else ref.linearPacked(s.m, s.n, s.k, x.f32(), expected, b, act, want.f32(), 1);
          for (int threads : {1, 3}) {
            SCOPED_TRACE(testing::Message()
                         << s.m << "x" << s.k << "x" << s.n << " " << formName(form) << (withBias ? " bias" : "")
                         << (act == Activation::Silu ? " silu" : "") << ", " << threads << " threads");
            // NaN before the product (every output must be written, not added to) and a guard
            // after it (tails must not write past the last row).
            Tensor got = Tensor::allocate(DType::Fp32, {s.m * s.n + 16});
            std::fill(got.f32(), got.f32() + s.m * s.n, NAN);
            std::fill(got.f32() + s.m * s.n, got.f32() + s.m * s.n + 16, 12345.0f);
            linearGemm(s.m, s.n, s.k, x.f32(), w, b, act, got.f32(), threads);
            double worst = 0;
            for (int64_t i = 0; i < s.m * s.n; ++i) {
              const double a = want.f32()[i], g = got.f32()[i];
              ASSERT_FALSE(std::isnan(g)) << "output " << i << " not written";
              worst = std::max(worst, std::fabs(a - g) / std::max(1.0, std::max(std::fabs(a), std::fabs(g))));
            }
            EXPECT_LT(worst, 2e-5);
            for (int64_t i = s.m * s.n; i < s.m * s.n + 16; ++i)
              ASSERT_EQ(got.f32()[i], 12345.0f) << "written past the end";
            if (form == Form::Fp32Panels) {
              // Panels are the rows' values in the order the product reads them: the same bits.
              Tensor rows = Tensor::allocate(DType::Fp32, {s.m * s.n});
              linearGemm(s.m, s.n, s.k, x.f32(), LinearWeights{dense.f32(), nullptr}, b, act, rows.f32(), threads);
              for (int64_t i = 0; i < s.m * s.n; ++i) ASSERT_EQ(got.f32()[i], rows.f32()[i]) << "output " << i;
            }
          }
        }
      }
    }
  }
}

// The kernel set's linear layers (what the planner calls) on several rows take the blocked
// product and agree, on one thread and split among threads, for every form they are given.
TEST_P(GemmKernelsTest, LinearLayersOfTheKernelSetAgree) {
  const KernelSet& ref = referenceKernels();
  const KernelSet& opt = optimisedKernels();
  const int64_t m = 125, n = 96, k = 520;
  const Tensor x = randomTensor({m * k}, 5), dense = randomTensor({n * k}, 6), bias = randomTensor({n}, 7);
  for (Form form : {Form::Fp32Panels, Form::Fp16, Form::Fp16Panels, Form::Int8, Form::Palette4}) {
    SCOPED_TRACE(formName(form));
    const PackedRows packed = packedWeights(form, n, k, dense.f32(), 8);
    Tensor want = Tensor::allocate(DType::Fp32, {m * n}), got = Tensor::allocate(DType::Fp32, {m * n});
    ref.linearPacked(m, n, k, x.f32(), packed, bias.f32(), Activation::Relu, want.f32(), 1);
    for (int threads : {1, 4}) {
      opt.linearPacked(m, n, k, x.f32(), packed, bias.f32(), Activation::Relu, got.f32(), threads);
      EXPECT_LT(test::maxRelDiff(want, got), 2e-5) << threads << " threads";
    }
  }
  Tensor want = Tensor::allocate(DType::Fp32, {m * n}), got = Tensor::allocate(DType::Fp32, {m * n});
  ref.linearAct(m, n, k, x.f32(), dense.f32(), bias.f32(), Activation::Tanh, want.f32(), 1);
  for (int threads : {1, 4}) {
    opt.linearAct(m, n, k, x.f32(), dense.f32(), bias.f32(), Activation::Tanh, got.f32(), threads);
    EXPECT_LT(test::maxRelDiff(want, got), 2e-5) << "fp32, " << threads << " threads";
  }
}

// Panels hold the same values as rows: unpacking any range of rows (within a panel, across
// panels, the last panel's partial one) gives what the rows give, and the unused lanes are +0.
TEST(GemmTest, HalfPanelsHoldTheRowsValues) {
  const int64_t n = 37, k = 11;
  const Tensor dense = randomTensor({n * k}, 9);
  const PackedRows rows = packedWeights(Form::Fp16, n, k, dense.f32(), 1);
  const PackedRows panels = packedWeights(Form::Fp16Panels, n, k, dense.f32(), 1);
  const PackedRows floats = packedWeights(Form::Fp32Panels, n, k, dense.f32(), 1);
  ASSERT_TRUE(panels.halfPanels);
  ASSERT_EQ(panels.half.size(), static_cast<size_t>(48 * k));
  ASSERT_EQ(floats.floatPanels.size(), static_cast<size_t>(48 * k));
  EXPECT_EQ(floats.bytes(), static_cast<size_t>(48 * k * 4));
  for (auto [r0, r1] : {std::pair<int64_t, int64_t>{0, n}, {3, 9}, {15, 17}, {33, 37}, {16, 32}}) {
    std::vector<float> want(static_cast<size_t>((r1 - r0) * k)), got(want.size(), NAN), gotFloat(want.size(), NAN);
    rows.unpack(r0, r1, want.data());
    panels.unpack(r0, r1, got.data());
    EXPECT_EQ(got, want) << "rows " << r0 << ".." << r1;
    floats.unpack(r0, r1, gotFloat.data());
    EXPECT_EQ(gotFloat, std::vector<float>(dense.f32() + r0 * k, dense.f32() + r1 * k))
        << "fp32, rows " << r0 << ".." << r1;
  }
  for (int64_t j = 0; j < k; ++j)
    for (int64_t lane = n - 32; lane < 16; ++lane) {
      EXPECT_EQ(panels.half[static_cast<size_t>(32 * k + j * 16 + lane)], 0) << j;
      EXPECT_EQ(floats.floatPanels[static_cast<size_t>(32 * k + j * 16 + lane)], 0.0f) << j;
    }
  // Arranging twice changes nothing.
  PackedRows again = panels;
  again.arrangeHalfPanels();
  EXPECT_EQ(again.half, panels.half);
}

// The loader's fp32 panels, packed through registers, are the plain ones: partial panels, depths
// off the eight-value steps, a single value.
TEST(GemmTest, Fp32PanelsPackedAtLoadMatchThePlainOnes) {
  if (!linearGemmAvailable()) GTEST_SKIP() << "this processor lacks the blocked product";
  for (auto [n, k] : {std::pair<int64_t, int64_t>{1, 1}, {16, 8}, {17, 9}, {37, 11}, {48, 101}, {64, 256}}) {
    const Tensor dense = randomTensor({n * k}, 21);
    const PackedRows plain = PackedRows::fromFloatRows(dense.f32(), n, k);
    std::vector<float> got(plain.floatPanels.size(), NAN);
    packFloatPanels(dense.f32(), n, k, got.data());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), plain.floatPanels.begin())) << n << "x" << k;
  }
}

// One or two rows against panels (decoder and joint steps) take their own one-row product:
// it agrees with the rows' on a tail panel, an odd depth, and split among threads.
TEST_P(GemmKernelsTest, SingleRowsAgainstPanelsAgree) {
  const KernelSet& ref = referenceKernels();
  const KernelSet& opt = optimisedKernels();
  for (auto [n, k] : {std::pair<int64_t, int64_t>{21, 5}, {130, 1}, {600, 301}, {1024, 640}}) {
    const Tensor x = randomTensor({2 * k}, 10), dense = randomTensor({n * k}, 11), bias = randomTensor({n}, 12);
    // Each form of panels against the rows it was made from.
    for (auto [rowsForm, panelsForm] :
         {std::pair<Form, Form>{Form::Fp16, Form::Fp16Panels}, {Form::Fp32, Form::Fp32Panels}}) {
      SCOPED_TRACE(formName(panelsForm));
      const PackedRows rows = rowsForm == Form::Fp32 ? PackedRows{} : packedWeights(rowsForm, n, k, dense.f32(), 1);
      const PackedRows panels = packedWeights(panelsForm, n, k, dense.f32(), 1);
      for (int64_t m : {1, 2}) {
        Tensor want = Tensor::allocate(DType::Fp32, {m * n}), got = Tensor::allocate(DType::Fp32, {m * n});
        if (rowsForm == Form::Fp32)
          ref.linearAct(m, n, k, x.f32(), dense.f32(), bias.f32(), Activation::Silu, want.f32(), 1);
        else ref.linearPacked(m, n, k, x.f32(), rows, bias.f32(), Activation::Silu, want.f32(), 1);
        for (int threads : {1, 4}) {
          std::fill(got.f32(), got.f32() + m * n, NAN);
          opt.linearPacked(m, n, k, x.f32(), panels, bias.f32(), Activation::Silu, got.f32(), threads);
          for (int64_t i = 0; i < m * n; ++i)
            ASSERT_FALSE(std::isnan(got.f32()[i])) << "output " << i << " not written";
          EXPECT_LT(test::maxRelDiff(want, got), 2e-5) << m << "x" << k << "x" << n << ", " << threads << " threads";
        }
      }
    }
  }
}

// A one-row product over fp32 weights fetches them ahead of the reads only where each thread's
// share is large (it then comes from memory, not the caches): neither the hints nor the thread
// count may change a result. In every stored form a matrix large enough to be hinted on one
// thread (fp32: and not on two or more), with odd row counts and depths, gives the same bytes on
// 1, 2, 3 and 8 threads and agrees with the reference.
TEST_P(GemmKernelsTest, OneRowProductsGiveTheSameBytesHintedOrNot) {
  const KernelSet& ref = referenceKernels();
  const KernelSet& opt = optimisedKernels();
  struct Case {
    Form form;
    int64_t n, k;
    int64_t elementBytes;
  };
  const Case cases[] = {{Form::Fp32, 1601, 1031, 4},
                        {Form::Fp16, 3203, 1031, 2},
                        {Form::Int8, 6403, 1031, 1},
                        {Form::Fp32Panels, 1601, 1031, 4},
                        {Form::Fp16Panels, 3216, 1031, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(formName(c.form));
    const int64_t bytes = c.n * c.k * c.elementBytes;
    ASSERT_TRUE(fetchAheadForShare(bytes, c.elementBytes)) << "one thread's share should be hinted";
    const Tensor x = randomTensor({c.k}, 20), dense = randomTensor({c.n * c.k}, 21), bias = randomTensor({c.n}, 22);
    const PackedRows packed = c.form == Form::Fp32 ? PackedRows{} : packedWeights(c.form, c.n, c.k, dense.f32(), 23);
    const auto product = [&](const KernelSet& set, int threads, float* y) {
      if (c.form == Form::Fp32) set.linear(1, c.n, c.k, x.f32(), dense.f32(), bias.f32(), y, threads);
      else set.linearPacked(1, c.n, c.k, x.f32(), packed, bias.f32(), Activation::None, y, threads);
    };
    Tensor want = Tensor::allocate(DType::Fp32, {c.n}), one = Tensor::allocate(DType::Fp32, {c.n});
    product(ref, 1, want.f32());
    product(opt, 1, one.f32());
    EXPECT_LT(test::maxRelDiff(want, one), 2e-5);
    for (int threads : {2, 3, 8}) {
      Tensor got = Tensor::allocate(DType::Fp32, {c.n});
      std::fill(got.f32(), got.f32() + c.n, NAN);
      if (c.elementBytes == 4) {
        ASSERT_FALSE(fetchAheadForShare(bytes / threads, 4)) << threads << " threads' shares";
      }
      product(opt, threads, got.f32());
      EXPECT_EQ(std::memcmp(one.f32(), got.f32(), static_cast<size_t>(c.n) * 4), 0) << threads << " threads";
    }
  }
}

// B given already packed as the dense product's panels gives the bits of B given as rows: one
// row, rows past whole tiles, a beat tracker's 20, widths of one value, of one panel, past
// one, across many; one depth block and several; accumulating or not, and nothing written past
// the row.
TEST_P(GemmKernelsTest, DenseProductsOfPackedPanelsGiveTheBitsOfTheRowForm) {
  if (!denseGemmPanelsAvailable()) GTEST_SKIP() << "not with these tiles";
  struct Case {
    int64_t m, n, k;
  };
  for (const Case& c : {Case{1, 1, 1}, Case{1, 37, 16}, Case{20, 16, 100}, Case{20, 17, 100}, Case{20, 144, 100},
                        Case{20, 1000, 243}, Case{7, 125, 300}, Case{13, 33, 600}, Case{2, 1000, 20}}) {
    SCOPED_TRACE(testing::Message() << c.m << " x " << c.n << " x " << c.k);
    const int64_t panels = (c.n + 15) / 16, ldc = c.n + 3;
    const Tensor a = randomTensor({c.m, c.k}, 31), b = randomTensor({c.k, c.n}, 32);
    Tensor packed = Tensor::allocate(DType::Fp32, {panels * c.k * 16});
    for (int64_t q = 0; q < panels; ++q)
      for (int64_t p = 0; p < c.k; ++p)
        for (int64_t lane = 0; lane < 16 && q * 16 + lane < c.n; ++lane)
          packed.f32()[(q * c.k + p) * 16 + lane] = b.f32()[p * c.n + q * 16 + lane];
    for (bool accumulate : {false, true}) {
      SCOPED_TRACE(accumulate ? "accumulating" : "storing");
      Tensor want = randomTensor({c.m, ldc}, 33), got = want.clone();
      denseGemm(c.m, c.n, c.k, a.f32(), c.k, b.f32(), c.n, false, want.f32(), ldc, accumulate);
      denseGemmPanels(c.m, c.n, c.k, a.f32(), c.k, packed.f32(), got.f32(), ldc, accumulate);
      EXPECT_EQ(0, std::memcmp(want.f32(), got.f32(), static_cast<size_t>(c.m * ldc) * 4));
    }
  }
}

// The dense product of attention heads and convolutions against a plain triple loop, with each
// set of tiles: B both ways round, leading dimensions wider than the matrices (heads read in
// place), depths across the 256-deep blocks, widths across the block of packed B (512 KB with
// AVX-512, 256 KB with AVX2), partial tiles and panels, and accumulating onto what c holds.
TEST_P(GemmKernelsTest, DenseProductsAgreeWithAPlainLoop) {
  ASSERT_TRUE(denseGemmAvailable());
  struct Case {
    int64_t m, n, k, pad;
    const char* what;
  };
  for (const Case& c : std::vector<Case>{
           {63, 125, 128, 0, "a head's scores, half the rows"},
           {125, 128, 125, 896, "scores times values, heads interleaved"},
           {13, 20000, 9, 0, "a first convolution: shallow and wide, several blocks of B"},
           {30, 47, 600, 5, "three depth blocks, odd widths"},
           {7, 263, 257, 3, "rows past one six-row tile, columns past one AVX2 block, two depth blocks"},
           {62, 125, 300, 4, "two rows past whole tiles, two depth blocks"},
           {16, 33, 40, 0, "four rows past whole tiles"},
           {1, 1, 1, 0, "one value"},
       }) {
    for (bool transB : {false, true})
      for (bool accumulate : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + (transB ? ", B transposed" : "") + (accumulate ? ", accumulating" : ""));
        const int64_t lda = c.k + c.pad, ldb = (transB ? c.k : c.n) + c.pad, ldc = c.n + c.pad;
        const Tensor a = randomTensor({c.m, lda}, 11), b = randomTensor({transB ? c.n : c.k, ldb}, 12);
        Tensor got = randomTensor({c.m, ldc}, 13);
        const Tensor before = got.clone();
        denseGemm(c.m, c.n, c.k, a.f32(), lda, b.f32(), ldb, transB, got.f32(), ldc, accumulate);
        for (int64_t i = 0; i < c.m; ++i)
          for (int64_t j = 0; j < ldc; ++j) {
            const float was = before.f32()[i * ldc + j];
            if (j >= c.n) {
              ASSERT_EQ(got.f32()[i * ldc + j], was) << "wrote past the row at " << i << ", " << j;
              continue;
            }
            double want = accumulate ? was : 0.0;
            for (int64_t p = 0; p < c.k; ++p)
              want +=
                  static_cast<double>(a.f32()[i * lda + p]) * (transB ? b.f32()[j * ldb + p] : b.f32()[p * ldb + j]);
            ASSERT_NEAR(got.f32()[i * ldc + j], want, 1e-4 * (1.0 + std::fabs(want))) << i << ", " << j;
          }
      }
  }
}

// The product of a band of columns with a bias on the left rows (relative-position scores)
// against plain loops and against the dense product of the biased rows: the band's values are
// the dense product's bits (the sums do not depend on which tile computes them), any other
// column holds either what was there or its value (those bits too), and nothing past the row
// is written. Bands
// at a slant and scattered, one row, odd sizes, shallow products, two depth blocks, widths past
// one block of packed B, B both ways round, heads read in place.
TEST_P(GemmKernelsTest, BandedProductsGiveTheDenseBitsInTheirBand) {
  struct Case {
    int64_t m, n, k, width, pad;
    bool slant;
    const char* what;
  };
  for (const Case& c : std::vector<Case>{
           {125, 249, 128, 125, 896, true, "an encoder head's positional scores"},
           {125, 125, 128, 125, 0, false, "a whole head's scores"},
           {36, 249, 128, 125, 0, true, "one block of the band"},
           {1, 37, 16, 5, 0, false, "one row"},
           {17, 61, 40, 23, 3, true, "odd sizes, a partial last tile"},
           {29, 90, 40, 1, 0, false, "a band of one column, scattered"},
           {13, 50, 9, 20, 0, true, "too shallow for the tiles"},
           {50, 120, 9, 30, 2, true, "too shallow, rows past one block of the band"},
           {23, 400, 300, 140, 5, false, "two depth blocks, scattered starts"},
           {40, 1400, 128, 1100, 0, true, "wider than one block of packed B"},
       }) {
    for (bool transB : {false, true})
      for (bool banded : {true, false})
        for (bool biased : {true, false}) {
          SCOPED_TRACE(testing::Message() << c.what << (transB ? ", B transposed" : "") << (banded ? "" : ", no band")
                                          << (biased ? ", with a bias" : ""));
          const int64_t lda = c.k + c.pad, ldb = (transB ? c.k : c.n) + c.pad, ldc = c.n + c.pad;
          const Tensor a = randomTensor({c.m, lda}, 61), b = randomTensor({transB ? c.n : c.k, ldb}, 62);
          const Tensor bias = randomTensor({c.k}, 63);
          std::vector<int32_t> band(static_cast<size_t>(c.m));
          for (int64_t i = 0; i < c.m; ++i)
            band[static_cast<size_t>(i)] =
                static_cast<int32_t>(c.slant ? (c.m - 1 - i) * (c.n - c.width) / std::max<int64_t>(1, c.m - 1)
                                             : (i * 37) % (c.n - c.width + 1));
          const int32_t* starts = banded ? band.data() : nullptr;
          const float* aBias = biased ? bias.f32() : nullptr;
          // The rows as the add makes them, for the dense product and the loops.
          Tensor rows = Tensor::allocate(DType::Fp32, {c.m, c.k});
          for (int64_t i = 0; i < c.m; ++i)
            for (int64_t p = 0; p < c.k; ++p)
              rows.f32()[i * c.k + p] = a.f32()[i * lda + p] + (biased ? bias.f32()[p] : 0.0f);
          Tensor dense = Tensor::allocate(DType::Fp32, {c.m, ldc});
          optimisedKernels().gemm(c.m, c.n, c.k, rows.f32(), c.k, false, b.f32(), ldb, transB, dense.f32(), ldc, false,
                                  1);
          const Tensor before = randomTensor({c.m, ldc}, 64);
          Tensor got = before.clone(), ref = before.clone();
          optimisedKernels().gemmBand(c.m, c.n, c.k, a.f32(), lda, aBias, b.f32(), ldb, transB, starts, c.width,
                                      got.f32(), ldc);
          referenceKernels().gemmBand(c.m, c.n, c.k, a.f32(), lda, aBias, b.f32(), ldb, transB, starts, c.width,
                                      ref.f32(), ldc);
          for (int64_t i = 0; i < c.m; ++i)
            for (int64_t j = 0; j < ldc; ++j) {
              const size_t at = static_cast<size_t>(i * ldc + j);
              const float was = before.f32()[at];
              const bool inBand =
                  j < c.n &&
                  (!banded || (j >= band[static_cast<size_t>(i)] && j < band[static_cast<size_t>(i)] + c.width));
              if (!inBand) {
                ASSERT_EQ(ref.f32()[at], was) << "the reference wrote outside the band at " << i << ", " << j;
                if (j >= c.n) {
                  ASSERT_EQ(got.f32()[at], was) << "wrote past the row at " << i << ", " << j;
                  continue;
                }
                if (got.f32()[at] == was) continue;
              }
              double want = 0.0;
              for (int64_t p = 0; p < c.k; ++p)
                want += static_cast<double>(rows.f32()[i * c.k + p]) *
                        (transB ? b.f32()[j * ldb + p] : b.f32()[p * ldb + j]);
              if (inBand) {
                ASSERT_NEAR(ref.f32()[at], want, 1e-4 * (1.0 + std::fabs(want))) << "reference at " << i << ", " << j;
              }
              ASSERT_NEAR(got.f32()[at], want, 1e-4 * (1.0 + std::fabs(want))) << i << ", " << j;
              if (c.k >= 16) {
                ASSERT_EQ(got.f32()[at], dense.f32()[at]) << "not the dense product's bits at " << i << ", " << j;
              }
            }
        }
  }
}

// Attention's heads call the dense product from every thread at once: each thread packs into
// its own scratch, so the results are those of the same products made one at a time.
TEST_P(GemmKernelsTest, DenseProductsFromManyThreadsAtOnceMatchOneAtATime) {
  constexpr size_t kThreads = 6;
  const int64_t m = 125, k = 128;
  std::vector<Tensor> a, b, alone, together;
  std::vector<int64_t> n;
  for (size_t t = 0; t < kThreads; ++t) {
    // A different width per thread, so that a scratch shared by mistake would be overwritten.
    n.push_back(125 + 16 * static_cast<int64_t>(t));
    a.push_back(randomTensor({m, k}, static_cast<uint32_t>(40 + t)));
    b.push_back(randomTensor({n[t], k}, static_cast<uint32_t>(50 + t)));
    alone.push_back(Tensor::allocate(DType::Fp32, {m, n[t]}));
    together.push_back(Tensor::allocate(DType::Fp32, {m, n[t]}));
    denseGemm(m, n[t], k, a[t].f32(), k, b[t].f32(), k, true, alone[t].f32(), n[t], false);
  }
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < 20; ++r)
        denseGemm(m, n[t], k, a[t].f32(), k, b[t].f32(), k, true, together[t].f32(), n[t], false);
    });
  for (auto& th : threads) th.join();
  for (size_t t = 0; t < kThreads; ++t)
    EXPECT_EQ(std::memcmp(alone[t].f32(), together[t].f32(), static_cast<size_t>(alone[t].numel()) * 4), 0)
        << "thread " << t;
}

// Split among threads, x is read where it lies instead of packed, and the pieces are claimed in
// whatever order the threads come: each output is still the same multiply-adds in the same
// order, so the one-thread sums bit for bit. Shapes with a partial last tile, several depth and
// column blocks, widths a multiple of 4 KB, one row, a tile of one row and a panel of one column
// at an odd depth; repeated so that threads claim pieces differently.
TEST_P(GemmKernelsTest, ThreadsGiveTheOneThreadBits) {
  for (const Shape3& s : {Shape3{125, 512, 1024}, Shape3{61, 300, 519}, Shape3{200, 96, 64}, Shape3{7, 2048, 80},
                          Shape3{1, 4099, 300}, Shape3{13, 257, 401}}) {
    const Tensor x = randomTensor({s.m * s.k}, 31), dense = randomTensor({s.n * s.k}, 32),
                 bias = randomTensor({s.n}, 33);
    for (Form form : {Form::Fp32, Form::Fp32Panels, Form::Fp16Panels}) {
      const PackedRows packed = form == Form::Fp32 ? PackedRows{} : packedWeights(form, s.n, s.k, dense.f32(), 9);
      const LinearWeights w =
          form == Form::Fp32 ? LinearWeights{dense.f32(), nullptr} : LinearWeights{nullptr, &packed};
      Tensor one = Tensor::allocate(DType::Fp32, {s.m * s.n}), many = Tensor::allocate(DType::Fp32, {s.m * s.n});
      linearGemm(s.m, s.n, s.k, x.f32(), w, bias.f32(), Activation::Silu, one.f32(), 1);
      for (int threads : {2, 3, 8})
        for (int run = 0; run < 3; ++run) {
          std::fill(many.f32(), many.f32() + s.m * s.n, NAN);
          linearGemm(s.m, s.n, s.k, x.f32(), w, bias.f32(), Activation::Silu, many.f32(), threads);
          ASSERT_EQ(std::memcmp(one.f32(), many.f32(), static_cast<size_t>(s.m * s.n) * 4), 0)
              << s.m << "x" << s.k << "x" << s.n << " " << formName(form) << ", " << threads << " threads, run " << run;
        }
    }
  }
}

// A last tile of fewer rows than a whole one repeats its last row (or, on AVX-512, runs on the
// kernel of the next even height): each of its outputs must still be the same multiply-adds in
// the same order, so a row's bits do not depend on how many rows share the product. Every height
// of a last tile against whole tiles, on one thread and (the 24 rows) split, each weight form.
TEST_P(GemmKernelsTest, ARowGivesTheSameBitsWhateverTileItFallsIn) {
  constexpr int64_t kAll = 24, n = 40, k = 1100;
  const Tensor x = randomTensor({kAll * k}, 71), dense = randomTensor({n * k}, 72), bias = randomTensor({n}, 73);
  for (Form form : {Form::Fp32, Form::Fp32Panels, Form::Fp16Panels}) {
    const PackedRows packed = form == Form::Fp32 ? PackedRows{} : packedWeights(form, n, k, dense.f32(), 9);
    const LinearWeights w = form == Form::Fp32 ? LinearWeights{dense.f32(), nullptr} : LinearWeights{nullptr, &packed};
    for (int threads : {1, 3}) {
      Tensor all = Tensor::allocate(DType::Fp32, {kAll * n});
      linearGemm(kAll, n, k, x.f32(), w, bias.f32(), Activation::Silu, all.f32(), threads);
      for (int64_t m = 1; m < kAll; ++m) {
        Tensor some = Tensor::allocate(DType::Fp32, {m * n});
        linearGemm(m, n, k, x.f32(), w, bias.f32(), Activation::Silu, some.f32(), threads);
        ASSERT_EQ(std::memcmp(all.f32(), some.f32(), static_cast<size_t>(m * n) * 4), 0)
            << formName(form) << ", the first " << m << " of " << kAll << " rows, " << threads << " threads";
      }
    }
  }
}

// Split among threads, each thread runs an equal run of strips of weight panels by tiles of
// rows, and threads that finish first take over the back half of what another has left: runs
// that start and end inside a strip's rows, a partial last strip and tile, one row, fewer rows
// than a tile, fewer strips than threads, the encoder's width (an even share per thread), a
// depth that makes every piece a single strip, strips cut into unequal parts of their rows
// (50 tiles), and fewer strips than threads with a thread's share of them cut in parts of rows.
// Every thread count agrees with the reference and gives the one-thread bits.
TEST_P(GemmKernelsTest, SplitsAmongThreadsAgreeWithTheReference) {
  const KernelSet& ref = referenceKernels();
  for (const Shape3& s :
       {Shape3{1, 2048, 520}, Shape3{5, 333, 1001}, Shape3{125, 200, 77}, Shape3{61, 1000, 70}, Shape3{13, 40, 3000},
        Shape3{125, 1024, 257}, Shape3{188, 520, 130}, Shape3{300, 320, 900}, Shape3{125, 96, 300}}) {
    const Tensor x = randomTensor({s.m * s.k}, 61), dense = randomTensor({s.n * s.k}, 62),
                 bias = randomTensor({s.n}, 63);
    Tensor want = Tensor::allocate(DType::Fp32, {s.m * s.n});
    ref.linearAct(s.m, s.n, s.k, x.f32(), dense.f32(), bias.f32(), Activation::Silu, want.f32(), 1);
    for (Form form : {Form::Fp32, Form::Fp32Panels, Form::Fp16Panels}) {
      const PackedRows packed = form == Form::Fp32 ? PackedRows{} : packedWeights(form, s.n, s.k, dense.f32(), 9);
      const LinearWeights w =
          form == Form::Fp32 ? LinearWeights{dense.f32(), nullptr} : LinearWeights{nullptr, &packed};
      // fp16 weights are the rows rounded: their reference is the rounded rows'.
      Tensor wantHere = want;
      if (form == Form::Fp16Panels) {
        wantHere = Tensor::allocate(DType::Fp32, {s.m * s.n});
        ref.linearPacked(s.m, s.n, s.k, x.f32(), packedWeights(Form::Fp16, s.n, s.k, dense.f32(), 9), bias.f32(),
                         Activation::Silu, wantHere.f32(), 1);
      }
      Tensor one = Tensor::allocate(DType::Fp32, {s.m * s.n}), many = Tensor::allocate(DType::Fp32, {s.m * s.n});
      linearGemm(s.m, s.n, s.k, x.f32(), w, bias.f32(), Activation::Silu, one.f32(), 1);
      EXPECT_LT(test::maxRelDiff(wantHere, one), 2e-5) << s.m << "x" << s.k << "x" << s.n << " " << formName(form);
      for (int threads : {2, 3, 5, 8, 13}) {
        SCOPED_TRACE(testing::Message() << s.m << "x" << s.k << "x" << s.n << " " << formName(form) << ", " << threads
                                        << " threads");
        std::fill(many.f32(), many.f32() + s.m * s.n, NAN);
        linearGemm(s.m, s.n, s.k, x.f32(), w, bias.f32(), Activation::Silu, many.f32(), threads);
        EXPECT_LT(test::maxRelDiff(wantHere, many), 2e-5);
        ASSERT_EQ(std::memcmp(one.f32(), many.f32(), static_cast<size_t>(s.m * s.n) * 4), 0);
      }
    }
  }
}

// A set of micro-kernels can be forced only where the processor runs it, and Best always.
TEST(GemmTest, ForcingKernelsFollowsTheProcessor) {
  for (GemmKernels k : {GemmKernels::Avx2, GemmKernels::Avx512})
    EXPECT_EQ(forceGemmKernels(k), gemmKernelsAvailable(k)) << static_cast<int>(k);
  EXPECT_TRUE(forceGemmKernels(GemmKernels::Best));
  EXPECT_EQ(gemmKernelsAvailable(GemmKernels::Best), linearGemmAvailable());
}

// With no depth the product is the bias (or zero), activated.
TEST(GemmTest, ZeroDepthGivesTheActivatedBias) {
  const float bias[3] = {-1.0f, 0.0f, 2.0f};
  float y[6] = {7, 7, 7, 7, 7, 7};
  const float* none = nullptr;
  linearGemm(2, 3, 0, none, LinearWeights{none, nullptr}, bias, Activation::Relu, y, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(y[i * 3 + 0], 0.0f);
    EXPECT_EQ(y[i * 3 + 1], 0.0f);
    EXPECT_EQ(y[i * 3 + 2], 2.0f);
  }
  linearGemm(2, 3, 0, none, LinearWeights{none, nullptr}, nullptr, Activation::None, y, 1);
  for (float v : y) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace sonvexa::runtime
