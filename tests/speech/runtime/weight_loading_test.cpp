// Stored matrices are packed on the plan's threads at load, straight from the weight file. These
// tests hold that to packing the decoded values one matrix at a time: the same packed bytes and
// the same results on any thread count, and a damaged file refused with the same error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>

#include "bundle_writer.h"
#include "speech/foundation/ml/runtime/gemm.h"
#include "runtime_test_support.h"
#include "support/temp_dir.h"

namespace sonvexa::runtime {
namespace {

using test::BundleWriter;

constexpr int kThreadCounts[] = {1, 2, 3, 8};

// Matrices in each form a loader meets, each read only by a linear layer (one by a pointwise
// convolution): fp32 that fp16 cannot hold (fp32 panels where whole panels fit, else left as
// rows), fp32 holding fp16 values, fp16 as stored, fp16 with a NaN (no fp16 form that round
// trips, so fp32 panels), odd column counts, row counts that do and do not fill whole panels,
// two large enough to be let go of in pieces while they are packed, and one too small to pack.
// Besides them, a weight an add reads too and one that a product of two constants folds away.
struct StoredMatrices {
  enum class Values { Random, HalfValues, WithNaN };
  struct Matrix {
    const char* what;
    DType stored;
    Shape shape;
    Values values;
    bool conv = false;
    std::vector<float> data;
    std::string literal;
    uint64_t offset = 0;
  };
  std::vector<Matrix> matrices = {
      {"fp32, whole panels", DType::Fp32, {48, 129}, Values::Random},
      {"fp32, a partial panel", DType::Fp32, {33, 129}, Values::Random},
      {"fp32 of fp16 values, whole panels", DType::Fp32, {48, 129}, Values::HalfValues},
      {"fp32 of fp16 values, a partial panel", DType::Fp32, {33, 129}, Values::HalfValues},
      {"fp16, whole panels", DType::Fp16, {48, 129}, Values::HalfValues},
      {"fp16, a partial panel, wider", DType::Fp16, {17, 257}, Values::HalfValues},
      {"fp16 with a NaN", DType::Fp16, {48, 129}, Values::WithNaN},
      {"fp32, large", DType::Fp32, {4096, 129}, Values::Random},
      {"fp16, large", DType::Fp16, {8208, 129}, Values::HalfValues},
      {"fp32, too small to pack", DType::Fp32, {16, 129}, Values::Random},
      {"fp16, a pointwise convolution's", DType::Fp16, {48, 129, 1}, Values::HalfValues, true},
  };
  BundleWriter writer;
  std::string text;
  std::vector<std::string> outputs;
  std::vector<float> shared, folded;
  dorvu::test::TempDir dir;

  StoredMatrices() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    const auto fill = [&](Matrix& m) {
      m.data.resize(static_cast<size_t>(shapeNumel(m.shape)));
      for (float& v : m.data) v = m.values == Values::Random ? dist(rng) : roundToHalf(dist(rng));
      if (m.values == Values::WithNaN) m.data[m.data.size() / 3] = std::numeric_limits<float>::quiet_NaN();
    };
    std::string body;
    for (size_t i = 0; i < matrices.size(); ++i) {
      Matrix& m = matrices[i];
      fill(m);
      m.literal = writer.addWeight(m.stored, m.shape, m.data);
      m.offset = std::stoull(m.literal.substr(m.literal.find("uint64(") + 7));
      const std::string w = "w" + std::to_string(i), y = "y" + std::to_string(i);
      const int64_t rows = m.shape[0], cols = m.shape[1];
      body += "    " + typeText(m.shape) + " " + w + " = const()[val = " + m.literal + "];\n";
      if (m.conv) {
        body += "    tensor<fp32, [1, " + std::to_string(rows) + ", 5]> " + y + " = conv(x = xc, weight = " + w +
                ", pad_type = string(\"valid\"), strides = tensor<int32, [1]>([1]), dilations = "
                "tensor<int32, [1]>([1]), groups = int32(1));\n";
      } else {
        body += "    tensor<fp32, [2, " + std::to_string(rows) + "]> " + y + " = linear(x = x" + std::to_string(cols) +
                ", weight = " + w + ");\n";
      }
      outputs.push_back(y);
    }
    Matrix s{"", DType::Fp16, {48, 129}, Values::HalfValues};
    fill(s);
    shared = s.data;
    body += "    tensor<fp32, [48, 129]> ws = const()[val = " + writer.addWeight(DType::Fp16, s.shape, shared) +
            "];\n"
            "    tensor<fp32, [2, 48]> ys = linear(x = x129, weight = ws);\n"
            "    tensor<fp32, [48, 129]> twice = add(x = ws, y = ws);\n";
    Matrix f{"", DType::Fp32, {48, 129}, Values::Random};
    fill(f);
    folded = f.data;
    std::vector<double> constantX(2 * 129);
    for (size_t i = 0; i < constantX.size(); ++i) constantX[i] = static_cast<double>(static_cast<int>(i % 7) - 3) * 0.5;
    body += "    tensor<fp32, [48, 129]> wf = const()[val = " + writer.addWeight(DType::Fp32, f.shape, folded) +
            "];\n"
            "    tensor<fp32, [2, 129]> cx = const()[val = " +
            test::literal(DType::Fp32, {2, 129}, constantX) +
            "];\n"
            "    tensor<fp32, [2, 48]> yf = linear(x = cx, weight = wf);\n";
    outputs.insert(outputs.end(), {"ys", "twice", "yf"});
    std::string list;
    for (const auto& o : outputs) list += (list.empty() ? "" : ", ") + o;
    text =
        "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [2, 129]> x129, tensor<fp32, [2, 257]> x257, "
        "tensor<fp32, [1, 129, 5]> xc) {\n" +
        body + "  } -> (" + list + ");\n}\n";
    writer.write(dir / "m.mlmodelc", text);
  }

  static std::string typeText(const Shape& shape) {
    std::string dims;
    for (size_t i = 0; i < shape.size(); ++i) dims += (i ? ", " : "") + std::to_string(shape[i]);
    return "tensor<fp32, [" + dims + "]>";
  }
  std::filesystem::path file() const { return dir / "m.mlmodelc" / "weights" / "weight.bin"; }
  WeightStore store() const {
    return WeightStore([f = file()](const std::string&) -> Outcome<std::filesystem::path> { return f; });
  }
  std::string key(const Matrix& m) const {
    return "blob:@model_path/weights/weight.bin@" + std::to_string(m.offset) + ":" + std::string(dtypeName(m.stored)) +
           shapeText(m.shape);
  }
  Outcome<std::shared_ptr<const ExecutablePlan>> plan(WeightStore& weights, int threads) const {
    auto program = parseMilProgram(text);
    if (!program) return program.error();
    ExecutionOptions options;
    options.threads = threads;
    return ExecutablePlan::build(*program, "main", weights, options);
  }
  std::map<std::string, Tensor> inputs() const {
    return {{"x129", test::randomTensor({2, 129}, 11)},
            {"x257", test::randomTensor({2, 257}, 12)},
            {"xc", test::randomTensor({1, 129, 5}, 13)}};
  }
};

// What packing the decoded values gives: the matrix as one linear layer's weight, decoded to fp32
// and packed on its own.
Tensor packedOnItsOwn(const StoredMatrices& s, const StoredMatrices::Matrix& m) {
  auto file = WeightBlob::open(s.file());
  EXPECT_TRUE(file) << file.error().message;
  if (!file) return {};
  auto t = (*file)->tensor(m.offset, m.stored, m.shape);
  EXPECT_TRUE(t) << t.error().message;
  if (!t) return {};
  packLinearWeight(*t, true);
  return *t;
}

template <class V>
bool sameBytes(const V& a, const V& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

::testing::AssertionResult samePacked(const Tensor& want, const Tensor& got) {
  if (want.shape() != got.shape()) return ::testing::AssertionFailure() << "shape " << shapeText(got.shape());
  if (want.dense() != got.dense()) return ::testing::AssertionFailure() << (got.dense() ? "dense" : "packed");
  if (want.dense()) {
    if (std::memcmp(want.f32(), got.f32(), static_cast<size_t>(want.numel()) * 4) != 0)
      return ::testing::AssertionFailure() << "other values";
    return ::testing::AssertionSuccess();
  }
  const PackedRows &a = *want.packed(), &b = *got.packed();
  if (a.rows != b.rows || a.cols != b.cols || a.halfPanels != b.halfPanels)
    return ::testing::AssertionFailure() << "layout " << b.rows << "x" << b.cols
                                         << (b.halfPanels ? " panels" : " rows");
  if (!sameBytes(a.half, b.half)) return ::testing::AssertionFailure() << "other fp16 values";
  if (!sameBytes(a.floatPanels, b.floatPanels)) return ::testing::AssertionFailure() << "other fp32 panels";
  if (!b.q.empty() || !b.indices.empty()) return ::testing::AssertionFailure() << "an integer form";
  return ::testing::AssertionSuccess();
}

// fp16 rows arranged as panels through registers, against the plain loop: column counts below,
// at and past one register of eight, and rows of one to three panels.
TEST(WeightLoadingTest, PackHalfPanels_ArrangesAsThePlainLoop) {
  if (!linearGemmAvailable()) GTEST_SKIP() << "no panels on this processor";
  std::mt19937 rng(5);
  for (int64_t rows : {16, 32, 48})
    for (int64_t cols : {1, 7, 8, 9, 16, 129, 1025}) {
      SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols));
      PackedRows plain;
      plain.rows = rows;
      plain.cols = cols;
      plain.half.resize(static_cast<size_t>(rows * cols));
      for (auto& h : plain.half) h = static_cast<uint16_t>(rng());
      const StreamedVector<uint16_t> source = plain.half;
      plain.arrangeHalfPanels();
      StreamedVector<uint16_t> got(source.size(), uint16_t{0x5555});
      packHalfPanels(source.data(), rows, cols, got.data());
      EXPECT_TRUE(sameBytes(got, plain.half));
    }
}

// A matrix packed on several threads, in pieces of whole panels, against the plain forms: fp32
// panels as PackedRows::fromFloatRows lays them out, fp16 rows from floatToHalf (arranged as
// panels where whole panels fit). Sizes give one piece, several, and a short last one (rows of
// 1025 values make pieces of 512 rows); a value fp16 cannot hold in the first, middle or last
// piece makes the whole matrix fp32 panels (or leaves it unpacked).
TEST(WeightLoadingTest, PackLinearWeight_GivesThePlainFormOnEveryThreadCount) {
  if (!linearGemmAvailable()) GTEST_SKIP() << "no panels on this processor";
  struct Case {
    const char* what;
    Shape shape;
    bool halfValues;
    int64_t inexactAt;  // element fp16 cannot hold, or -1
  };
  const Case cases[] = {
      {"fp32, one piece", {48, 129}, false, -1},
      {"fp32, three pieces", {1040, 1025}, false, -1},
      {"fp32, partial panel", {1041, 1025}, false, -1},
      {"fp16 values, three pieces", {1040, 1025}, true, -1},
      {"fp16 values, partial panel", {1041, 1025}, true, -1},
      {"fp16 values, one row too few for a panel", {15, 1025}, true, -1},
      {"a value off fp16 in the first piece", {1040, 1025}, true, 5},
      {"a value off fp16 in the middle piece", {1040, 1025}, true, 700 * 1025 + 3},
      {"a value off fp16 in the last row", {1040, 1025}, true, 1040 * 1025 - 1},
      {"a value off fp16, partial panel", {1041, 1025}, true, 1040 * 1025},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t rows = c.shape[0], cols = c.shape[1];
    Tensor dense = test::randomTensor(c.shape, 21);
    if (c.halfValues) roundToHalf(dense.f32(), static_cast<size_t>(dense.numel()));
    if (c.inexactAt >= 0) dense.f32()[c.inexactAt] = 1.0f + 0x1p-20f;
    const bool fitsPanels = PackedRows::halfPanelsFit(rows);
    const bool exact = c.halfValues && c.inexactAt < 0;
    PackedRows plain;
    if (exact) {
      plain.rows = rows;
      plain.cols = cols;
      plain.half.resize(static_cast<size_t>(dense.numel()));
      for (int64_t i = 0; i < dense.numel(); ++i) plain.half[static_cast<size_t>(i)] = floatToHalf(dense.f32()[i]);
      if (fitsPanels) plain.arrangeHalfPanels();
    } else if (fitsPanels) {
      plain = PackedRows::fromFloatRows(dense.f32(), rows, cols);
    }
    const bool packs = exact || fitsPanels;
    for (int threads : kThreadCounts) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      Tensor t = dense;
      ASSERT_EQ(packLinearWeight(t, true, false, threads), packs);
      if (!packs) {
        EXPECT_EQ(t.f32(), dense.f32());  // left as it was
        continue;
      }
      ASSERT_NE(t.packed(), nullptr);
      const PackedRows& got = *t.packed();
      EXPECT_EQ(got.halfPanels, exact && fitsPanels);
      EXPECT_TRUE(sameBytes(got.half, plain.half));
      EXPECT_TRUE(sameBytes(got.floatPanels, plain.floatPanels));
      EXPECT_EQ(t.shape(), c.shape);
    }
  }
}

TEST(WeightLoadingTest, StoredMatrices_PackAsTheirDecodedValuesOnEveryThreadCount) {
  StoredMatrices s;
  std::vector<Tensor> want;
  for (const auto& m : s.matrices) want.push_back(packedOnItsOwn(s, m));
  // The forms the cases are meant to reach.
  ASSERT_FALSE(want[0].dense());
  EXPECT_FALSE(want[0].packed()->floatPanels.empty());
  EXPECT_TRUE(want[1].dense());
  EXPECT_TRUE(want[2].packed()->halfPanels);
  EXPECT_FALSE(want[3].packed()->halfPanels);
  EXPECT_FALSE(want[6].packed()->floatPanels.empty());
  EXPECT_TRUE(want[9].dense());
  const auto x = s.inputs();
  std::map<std::string, Tensor> first;
  for (int threads : kThreadCounts) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    WeightStore weights = s.store();
    auto plan = s.plan(weights, threads);
    ASSERT_TRUE(plan) << plan.error().message;
    for (size_t i = 0; i < s.matrices.size(); ++i) {
      SCOPED_TRACE(s.matrices[i].what);
      Tensor got;
      // A dense one the plan may since have packed for its own readers, and the store let go.
      if (!weights.lookup(s.key(s.matrices[i]), got, true)) {
        EXPECT_TRUE(want[i].dense());
        continue;
      }
      EXPECT_TRUE(samePacked(want[i], got));
    }
    auto out = (*plan)->run(x, nullptr);
    ASSERT_TRUE(out) << out.error().message;
    if (first.empty()) {
      first = *out;
      continue;
    }
    for (const auto& name : s.outputs) {
      const Tensor &a = first.at(name), &b = out->at(name);
      ASSERT_EQ(a.numel(), b.numel()) << name;
      EXPECT_EQ(std::memcmp(a.f32(), b.f32(), static_cast<size_t>(a.numel()) * 4), 0) << name;
    }
  }
  // And the products are those of the stored values (the NaN's row aside).
  const auto product = [](const Tensor& in, int64_t r, const std::vector<float>& w, int64_t o, int64_t k) {
    double sum = 0;
    for (int64_t j = 0; j < k; ++j) sum += static_cast<double>(in.f32()[r * k + j]) * w[static_cast<size_t>(o * k + j)];
    return sum;
  };
  for (size_t i = 0; i < s.matrices.size(); ++i) {
    const auto& m = s.matrices[i];
    if (m.conv) continue;
    SCOPED_TRACE(m.what);
    const int64_t rows = m.shape[0], cols = m.shape[1];
    const Tensor& in = x.at("x" + std::to_string(cols));
    const Tensor& y = first.at(s.outputs[i]);
    for (int64_t r = 0; r < 2; ++r)
      for (int64_t o = 0; o < rows; ++o) {
        const double want = product(in, r, m.data, o, cols);
        if (std::isnan(want)) continue;
        ASSERT_NEAR(y.f32()[r * rows + o], want, 1e-4 * (1 + std::fabs(want))) << r << "," << o;
      }
  }
  const Tensor& twice = first.at("twice");
  for (size_t i = 0; i < s.shared.size(); ++i) ASSERT_EQ(twice.f32()[i], 2 * s.shared[i]) << i;
  const Tensor& yf = first.at("yf");
  for (int64_t r = 0; r < 2; ++r)
    for (int64_t o = 0; o < 48; ++o) {
      double want = 0;
      for (int64_t j = 0; j < 129; ++j)
        want += (static_cast<double>(static_cast<int>((r * 129 + j) % 7) - 3) * 0.5) *
                s.folded[static_cast<size_t>(o * 129 + j)];
      ASSERT_NEAR(yf.f32()[r * 48 + o], want, 1e-4 * (1 + std::fabs(want))) << r << "," << o;
    }
}

// One stored matrix asked of the store on its own, packed in pieces on each thread count.
TEST(WeightLoadingTest, StoredMatrix_PacksAsItsDecodedValuesInPiecesOnEveryThreadCount) {
  StoredMatrices s;
  for (const auto& m : s.matrices) {
    SCOPED_TRACE(m.what);
    const Tensor want = packedOnItsOwn(s, m);
    for (int threads : kThreadCounts) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      WeightStore weights = s.store();
      auto got = weights.blobTensor(BlobRef{"@model_path/weights/weight.bin", m.offset}, m.stored, m.shape, true, true,
                                    threads);
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_TRUE(samePacked(want, *got));
    }
  }
}

// A weight file damaged in a matrix that is packed ahead: every thread count refuses the bundle
// with the error one thread gives, naming the op that reads the blob.
TEST(WeightLoadingTest, DamagedWeightFiles_AreRefusedAlikeOnEveryThreadCount) {
  StoredMatrices s;
  const auto& large = s.matrices[7];   // fp32 [4096, 129]
  const auto& middle = s.matrices[4];  // fp16 [48, 129]
  const uint64_t largeData = large.offset + 64;
  const auto put = [](std::vector<char>& b, uint64_t at, uint64_t v, int bytes) {
    std::memcpy(b.data() + at, &v, static_cast<size_t>(bytes));
  };
  struct Case {
    const char* what;
    std::function<void(std::vector<char>&)> damage;
    const char* message;
  };
  const Case cases[] = {
      {"cut inside a large matrix", [&](auto& b) { b.resize(largeData + 4096 * 64); }, "past the end"},
      {"cut inside its record", [&](auto& b) { b.resize(large.offset + 20); }, "past the end"},
      {"bad sentinel", [&](auto& b) { put(b, middle.offset, 0xDEADBEEE, 4); }, "sentinel"},
      {"stored as fp32, declared fp16", [&](auto& b) { put(b, middle.offset + 4, 2, 4); }, "differs from the declared"},
      {"size one element short", [&](auto& b) { put(b, large.offset + 8, 4096 * 129 * 4 - 4, 8); }, "does not hold"},
      {"data offset past the end", [&](auto& b) { put(b, large.offset + 16, uint64_t{1} << 40, 8); }, "past the end"},
      {"data offset off its alignment", [&](auto& b) { put(b, middle.offset + 16, middle.offset + 96, 8); },
       "misplaced data"},
  };
  std::vector<char> good;
  {
    std::ifstream in(s.file(), std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(good.size(), largeData + 4096 * 129 * 4 - 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = good;
    c.damage(bytes);
    std::ofstream(s.file(), std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::string oneThread;
    for (int threads : kThreadCounts) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      WeightStore weights = s.store();
      auto plan = s.plan(weights, threads);
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error().code, RuntimeErrorCode::MalformedWeights);
      EXPECT_NE(plan.error().message.find(c.message), std::string::npos) << plan.error().message;
      EXPECT_NE(plan.error().message.find("op const"), std::string::npos) << plan.error().message;
      if (threads == 1) oneThread = plan.error().message;
      EXPECT_EQ(plan.error().message, oneThread);
    }
  }
}

}  // namespace
}  // namespace sonvexa::runtime
