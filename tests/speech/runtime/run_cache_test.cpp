// A run cache lets a prediction whose inputs are partly the last one's take the values computed
// from the unchanged inputs: an embedding model's trunk runs once per window of features and
// only the masked pooling once per speaker. The results must be the plain run's, bit for bit,
// whichever inputs change, however the caller changes them, and after a failed run.
#include <gtest/gtest.h>

#include <cstring>

#include "bundle_writer.h"
#include "runtime_test_support.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "support/temp_dir.h"

namespace sonvexa::runtime {
namespace {

using test::literal;
using test::oneFunction;
using test::randomTensor;

constexpr int64_t kFrames = 13, kBands = 5, kChannels = 8, kOut = 4;

std::string type(const Shape& s) { return "tensor<fp32, " + shapeText(s) + "> "; }

std::string constant(const std::string& name, const Shape& shape, uint32_t seed) {
  const Tensor t = randomTensor(shape, seed, 0.5f);
  std::vector<double> v(t.f32(), t.f32() + t.numel());
  return "    " + type(shape) + name + " = const()[val = " + literal(DType::Fp32, shape, v) + "];\n";
}

// A small speaker-embedding model: a convolution trunk over the features, then statistics
// pooled under the mask and a projection. Besides the embedding it returns a value of the trunk
// alone and one of the mask alone, so that every kind of step feeds an output.
std::string embeddingProgram() {
  const std::string F = std::to_string(kFrames), C = std::to_string(kChannels);
  std::string body =
      "    " + type({1, kBands, kFrames}) + "x0 = transpose(x = features, perm = tensor<int32, [3]>([0, 2, 1]));\n";
  body += constant("c0", {kChannels, kBands, 3}, 1) + constant("c1", {kChannels, kChannels, 3}, 2) +
          constant("e", {kOut, kChannels}, 3);
  body += "    " + type({1, kChannels, kFrames}) + "y0 = conv(x = x0, weight = c0, pad_type = string(\"same\"));\n";
  body += "    " + type({1, kChannels, kFrames}) + "r0 = relu(x = y0);\n";
  body += "    " + type({1, kChannels, kFrames}) + "y1 = conv(x = r0, weight = c1, pad_type = string(\"same\"));\n";
  body += "    " + type({1, kChannels, kFrames}) + "r1 = relu(x = y1);\n";
  body += "    " + type({kChannels, kFrames}) + "trunk = reshape(x = r1, shape = tensor<int32, [2]>([" + C + ", " + F +
          "]));\n";
  body += "    " + type({1, 1}) +
          "count = reduce_sum(x = weights, axes = tensor<int32, [1]>([-1]), keep_dims = bool(true));\n";
  body += "    " + type({1, 1}) + "safe = add(x = count, y = fp32(0x1p-20));\n";
  body += "    " + type({kChannels, 1}) +
          "total = matmul(x = trunk, y = weights, transpose_x = bool(false), transpose_y = bool(true));\n";
  body += "    " + type({kChannels, 1}) + "mean = real_div(x = total, y = safe);\n";
  body += "    " + type({1, kChannels}) + "row = reshape(x = mean, shape = tensor<int32, [2]>([1, " + C + "]));\n";
  body += "    " + type({1, kOut}) + "embedding = linear(x = row, weight = e);";
  return oneFunction(type({1, kFrames, kBands}) + "features, " + type({1, kFrames}) + "weights", body,
                     "embedding, trunk, safe");
}

std::shared_ptr<const ExecutablePlan> plan(const std::string& text, bool reference, int threads) {
  auto p = test::planProgram(text, reference, threads);
  EXPECT_TRUE(p) << (p ? "" : p.error().message);
  return p ? *p : nullptr;
}

// Same names, sizes and bits.
void expectIdentical(const std::map<std::string, Tensor>& got, const std::map<std::string, Tensor>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [name, w] : want) {
    SCOPED_TRACE(name);
    auto it = got.find(name);
    ASSERT_NE(it, got.end());
    ASSERT_EQ(it->second.shape(), w.shape());
    EXPECT_EQ(std::memcmp(it->second.f32(), w.f32(), static_cast<size_t>(w.numel()) * 4), 0);
  }
}

enum class Reused { None, Some, All };

// Over a sequence of calls in which the features, the mask, both or neither change, the cached
// run gives the plain run's outputs, and skips exactly the steps whose inputs stayed the same.
TEST(RunCacheTest, ReusesOnlyWhatUnchangedInputsDetermine) {
  struct Call {
    uint32_t features, weights;
    Reused reused;
  };
  const Call calls[] = {
      {1, 10, Reused::None},  // a new cache
      {1, 11, Reused::Some},  // another speaker's mask on the same features
      {1, 11, Reused::All},   // nothing changed
      {2, 11, Reused::Some},  // the next window with the same mask
      {3, 12, Reused::None},  // both change
      {3, 10, Reused::Some},  // an older mask again: only the last run is remembered
  };
  struct Options {
    bool reference;
    int threads;
  };
  for (const Options o : {Options{false, 1}, Options{false, 3}, Options{true, 1}}) {
    SCOPED_TRACE(std::string(o.reference ? "reference" : "optimised") + ", threads " + std::to_string(o.threads));
    auto p = plan(embeddingProgram(), o.reference, o.threads);
    ASSERT_TRUE(p);
    RunCache cache;
    for (const Call& c : calls) {
      SCOPED_TRACE("features " + std::to_string(c.features) + ", weights " + std::to_string(c.weights));
      Tensor weights = randomTensor({1, kFrames}, c.weights);
      for (int64_t i = 0; i < weights.numel(); ++i) weights.f32()[i] = weights.f32()[i] > 0 ? 1.0f : 0.0f;
      const std::map<std::string, Tensor> in{{"features", randomTensor({1, kFrames, kBands}, c.features)},
                                             {"weights", weights}};
      auto plain = p->run(in, nullptr);
      auto cached = p->run(in, nullptr, &cache);
      ASSERT_TRUE(plain) << plain.error().message;
      ASSERT_TRUE(cached) << cached.error().message;
      expectIdentical(*cached, *plain);
      switch (c.reused) {
        case Reused::None: EXPECT_EQ(cache.reusedSteps(), 0u); break;
        case Reused::Some:
          EXPECT_GT(cache.reusedSteps(), 0u);
          EXPECT_LT(cache.reusedSteps(), p->stepCount());
          break;
        case Reused::All: EXPECT_EQ(cache.reusedSteps(), p->stepCount()); break;
      }
    }
  }
}

// The cache compares the inputs' contents, not their buffers: features changed in place in the
// caller's array are seen, and a caller writing into a result does not reach the cached values.
TEST(RunCacheTest, FeaturesChangedInPlaceAndWrittenResultsAreSeen) {
  dorvu::test::TempDir dir;
  test::BundleWriter w;
  w.describe({{"features", DType::Fp32, {1, kFrames, kBands}}, {"weights", DType::Fp32, {1, kFrames}}},
             {{"embedding", DType::Fp32, {1, kOut}},
              {"trunk", DType::Fp32, {kChannels, kFrames}},
              {"safe", DType::Fp32, {1, 1}}});
  w.write(dir.path() / "Embedding.mlmodelc", embeddingProgram());
  auto model = CompiledModel::load(dir.path() / "Embedding.mlmodelc");
  ASSERT_TRUE(model) << model.error().detail;
  auto features = MultiArray::make({1, kFrames, kBands}, DataType::Float32);
  auto weights = MultiArray::make({1, kFrames}, DataType::Float32);
  ASSERT_TRUE(features && weights);
  const Tensor first = randomTensor({1, kFrames, kBands}, 5);
  std::memcpy(features->data(), first.f32(), static_cast<size_t>(first.numel()) * 4);
  for (int64_t i = 0; i < kFrames; ++i) weights->setValue(i, i % 3 == 0 ? 0.0 : 1.0);
  const DictionaryFeatureProvider in({{"features", FeatureValue(*features)}, {"weights", FeatureValue(*weights)}});
  auto values = [](const DictionaryFeatureProvider& out, const char* name) {
    const MultiArray* a = out.multiArray(name);
    std::vector<float> v;
    for (int64_t i = 0; a != nullptr && i < a->count(); ++i) v.push_back(static_cast<float>(a->value(i)));
    return v;
  };
  PredictionReuse reuse;
  auto before = (*model)->predict(in, reuse);
  ASSERT_TRUE(before) << before.error().detail;
  // Bits the embedding depends on change where the caller keeps them.
  for (int64_t i = 0; i < features->count(); ++i) features->setValue(i, features->value(i) * 0.5 + 0.25);
  auto after = (*model)->predict(in, reuse);
  auto plain = (*model)->predict(in);
  ASSERT_TRUE(after && plain);
  EXPECT_NE(values(*after, "embedding"), values(*before, "embedding"));
  EXPECT_EQ(values(*after, "embedding"), values(*plain, "embedding"));
  EXPECT_EQ(values(*after, "trunk"), values(*plain, "trunk"));
  // The caller overwrites the results it was given; the next prediction is still the plain one.
  for (const char* name : {"embedding", "trunk", "safe"}) {
    ASSERT_NE(after->multiArray(name), nullptr);
    MultiArray given = *after->multiArray(name);  // shares the elements the caller was given
    for (int64_t i = 0; i < given.count(); ++i) given.setValue(i, -7.0);
  }
  auto again = (*model)->predict(in, reuse);
  ASSERT_TRUE(again);
  for (const char* name : {"embedding", "trunk", "safe"}) EXPECT_EQ(values(*again, name), values(*plain, name)) << name;
}

// A run that fails after some steps have refreshed the cache leaves nothing behind that a later
// run could take for its inputs; a cache filled by another plan starts afresh.
TEST(RunCacheTest, FailedRunsAndOtherPlansLeaveNothingToReuse) {
  const std::string text = oneFunction("tensor<fp32, [2, 3]> x, tensor<int32, [2]> shape",
                                       "    tensor<fp32, [2, 3]> a = mul(x = x, y = x);\n"
                                       "    tensor<fp32, [2, 3]> b = add(x = a, y = fp32(1));\n"
                                       "    tensor<fp32, [3, 2]> y = reshape(x = b, shape = shape);",
                                       "y");
  auto p = plan(text, false, 1);
  ASSERT_TRUE(p);
  const Tensor x1 = randomTensor({2, 3}, 7), x2 = randomTensor({2, 3}, 8);
  const Tensor good = test::ints({2}, {3, 2}), bad = test::ints({2}, {4, 4});
  RunCache cache;
  ASSERT_TRUE(p->run({{"x", x1}, {"shape", good}}, nullptr, &cache));
  // x changes (so its products are computed afresh) and the reshape then fails.
  EXPECT_FALSE(p->run({{"x", x2}, {"shape", bad}}, nullptr, &cache));
  auto again = p->run({{"x", x1}, {"shape", good}}, nullptr, &cache);
  auto plain = p->run({{"x", x1}, {"shape", good}}, nullptr);
  ASSERT_TRUE(again && plain);
  expectIdentical(*again, *plain);
  EXPECT_EQ(cache.reusedSteps(), 0u);

  // Another plan of the same inputs and outputs, computing something else.
  const std::string other = oneFunction("tensor<fp32, [2, 3]> x, tensor<int32, [2]> shape",
                                        "    tensor<fp32, [2, 3]> a = mul(x = x, y = fp32(3));\n"
                                        "    tensor<fp32, [3, 2]> y = reshape(x = a, shape = shape);",
                                        "y");
  auto q = plan(other, false, 1);
  ASSERT_TRUE(q);
  auto fromOther = q->run({{"x", x1}, {"shape", good}}, nullptr, &cache);
  auto otherPlain = q->run({{"x", x1}, {"shape", good}}, nullptr);
  ASSERT_TRUE(fromOther && otherPlain);
  expectIdentical(*fromOther, *otherPlain);
  EXPECT_EQ(cache.reusedSteps(), 0u);
}

}  // namespace
}  // namespace sonvexa::runtime
