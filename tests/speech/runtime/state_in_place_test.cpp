// States are used where their owner keeps them: a decoder step that writes one row of a cache
// moves one row, and the result is the same as replacing the whole state.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "bundle_writer.h"
#include "runtime_test_support.h"
#include "speech/foundation/ml/float16.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "support/temp_dir.h"

namespace sonvexa {
namespace {

using runtime::test::BundleWriter;

constexpr int kRows = 6, kWidth = 4;

enum class Form {
  InPlace,       // read → slice_update → write, the update's result read again
  InPlaceOnly,   // the same with nothing else reading the update's result
  Whole,         // the read goes through identity first, so the whole state is replaced
  Widened,       // read → cast to fp32 → slice_update of an fp32 row → write, the result read again
  WidenedWhole,  // the same with identity after the cast: the whole state is replaced
};

bool widened(Form form) { return form == Form::Widened || form == Form::WidenedWhole; }

// A cache of kRows rows: each step writes `row` (`rows` rows) at `pos`. `seen` is the cache after
// the write (for InPlaceOnly: read back by a later read_state), `before` the cache as the step
// found it.
std::string cacheProgram(const std::string& dtype, Form form, bool withWhole = false, int rows = 1) {
  const std::string T = "tensor<" + dtype + ", [" + std::to_string(kRows) + ", " + std::to_string(kWidth) + "]>";
  const std::string R = "[" + std::to_string(rows) + ", 4]";
  std::string body =
      "    tensor<" + dtype + ", " + R + "> r = cast(x = row, dtype = string(\"" + dtype +
      "\"));\n"
      "    tensor<int32, [1]> next = add(x = pos, y = int32(" +
      std::to_string(rows) +
      "));\n"
      "    tensor<int32, [2]> begin = concat(values = (pos, tensor<int32, [1]>([0])), axis = int32(0), interleave = bool(false));\n"
      "    tensor<int32, [2]> end = concat(values = (next, tensor<int32, [1]>([4])), axis = int32(0), interleave = bool(false));\n"
      "    " +
      T +
      " first = read_state(input = cache);\n"
      "    tensor<fp32, [6, 4]> before = cast(x = first, dtype = string(\"fp32\"));\n"
      "    " +
      T + " old = read_state(input = cache);\n";
  std::string x = "old", U = T, update = "r";
  if (widened(form)) {
    // Computed in fp32 on a widened copy of the cache: the row is rounded only where it is stored.
    U = "tensor<fp32, [" + std::to_string(kRows) + ", " + std::to_string(kWidth) + "]>";
    body += "    " + U + " wide = cast(x = old, dtype = string(\"fp32\"));\n";
    x = "wide";
    update = "row";
  }
  if (form == Form::Whole || form == Form::WidenedWhole) {
    body += "    " + U + " copied = identity(x = " + x + ");\n";
    x = "copied";
  }
  body += "    " + U + " upd = slice_update(x = " + x + ", update = " + update +
          ", begin = begin, end = end);\n"
          "    write_state(data = upd, input = cache);\n";
  if (form == Form::InPlaceOnly) {
    body += "    " + T +
            " now = read_state(input = cache);\n"
            "    tensor<fp32, [6, 4]> seen = cast(x = now, dtype = string(\"fp32\"));\n";
  } else {
    body += "    tensor<fp32, [6, 4]> seen = cast(x = upd, dtype = string(\"fp32\"));\n";
  }
  std::string params = "tensor<fp32, " + R + "> row, tensor<int32, [1]> pos, state<" + T + "> cache";
  std::string outputs = "before, seen";
  if (withWhole) {
    // A second state replaced as a whole, and a reshape to a run-time shape that can fail after
    // both writes.
    params += ", state<tensor<fp32, [2]>> count, tensor<int32, [2]> shape";
    body +=
        "    tensor<fp32, [2]> c0 = read_state(input = count);\n"
        "    tensor<fp32, [2]> c1 = add(x = c0, y = fp32(1.0));\n"
        "    write_state(data = c1, input = count);\n"
        "    tensor<fp32, [6, 4]> shaped = reshape(x = seen, shape = shape);\n";
    outputs += ", shaped";
  }
  return "program(1.3)\n{\n  func main<ios18>(" + params + ") {\n" + body + "  } -> (" + outputs + ");\n}\n";
}

MultiArray rowArray(std::mt19937& rng, int rows = 1) {
  std::uniform_real_distribution<float> d(-3.0f, 3.0f);
  auto a = MultiArray::make({rows, kWidth}, DataType::Float32);
  EXPECT_TRUE(a);
  for (int i = 0; i < rows * kWidth; ++i) a->setValue(i, d(rng));  // mostly not exact in fp16
  return *a;
}

MultiArray scalarInt(int v) {
  auto a = MultiArray::make({1}, DataType::Int32);
  EXPECT_TRUE(a);
  a->setValue(0, v);
  return *a;
}

std::vector<uint8_t> bytesOf(const MultiArray& a) {
  const size_t n = static_cast<size_t>(a.count()) * (a.dataType() == DataType::Float16 ? 2 : 4);
  const auto* p = static_cast<const uint8_t*>(a.data());
  return std::vector<uint8_t>(p, p + n);
}

std::shared_ptr<CompiledModel> loadProgram(const std::filesystem::path& folder, const std::string& text) {
  BundleWriter w;
  w.write(folder, text);
  auto model = CompiledModel::load(folder);
  EXPECT_TRUE(model) << (model ? "" : model.error().detail);
  return model ? *model : nullptr;
}

struct Case {
  const char* dtype;
  DataType stored;
  size_t elemBytes;
};
const Case kCases[] = {{"fp16", DataType::Float16, 2}, {"fp32", DataType::Float32, 4}};

// Over several steps, with rows that fp16 must round, the in-place forms give the same outputs
// and the same state bytes as replacing the whole state; the buffer stays where it was and a
// step stores one row into it. A cache widened to fp32 before the row goes in is one of them:
// the state keeps the row rounded, and the widened copy is the one conversion of the cache a
// step makes besides the read before it. An update of more than a quarter of the state (a
// prompt written at once) is stored as a whole value instead, with the same results.
TEST(StateInPlaceTest, SliceWritesMatchWholeReplacementAndMoveOneRow) {
  struct Pairing {
    Form whole;
    std::vector<Form> inPlace;
    int rows = 1;
  };
  const Pairing pairings[] = {{Form::Whole, {Form::InPlace, Form::InPlaceOnly}},
                              {Form::WidenedWhole, {Form::Widened}},
                              {Form::WidenedWhole, {Form::Widened}, 3}};
  for (const Case& c : kCases)
    for (const Pairing& pairing : pairings) {
      SCOPED_TRACE(std::string(c.dtype) + (widened(pairing.whole) ? " widened, rows " : ", rows ") +
                   std::to_string(pairing.rows));
      dorvu::test::TempDir dir;
      auto whole = loadProgram(dir / "whole.mlmodelc", cacheProgram(c.dtype, pairing.whole, false, pairing.rows));
      ASSERT_TRUE(whole);
      auto sWhole = whole->makeState();
      ASSERT_TRUE(sWhole);
      std::vector<std::shared_ptr<CompiledModel>> models;
      std::vector<decltype(whole->makeState())> states;
      std::vector<const void*> addresses;
      for (Form form : pairing.inPlace) {
        models.push_back(loadProgram(dir / ("m" + std::to_string(models.size()) + ".mlmodelc"),
                                     cacheProgram(c.dtype, form, false, pairing.rows)));
        ASSERT_TRUE(models.back());
        states.push_back(models.back()->makeState());
        ASSERT_TRUE(states.back());
        ASSERT_EQ(states.back()->buffer("cache")->dataType(), c.stored);
        addresses.push_back(states.back()->buffer("cache")->data());
      }
      std::mt19937 rng(7);
      const int positions[] = {0, 1, 2, 1, 5, 3, 0};
      for (size_t step = 0; step < std::size(positions); ++step) {
        SCOPED_TRACE(step);
        const int pos = std::min(positions[step], kRows - pairing.rows);
        DictionaryFeatureProvider in(
            {{"row", FeatureValue(rowArray(rng, pairing.rows))}, {"pos", FeatureValue(scalarInt(pos))}});
        auto ref = whole->predict(in, *sWhole);
        ASSERT_TRUE(ref) << ref.error().detail;
        for (size_t i = 0; i < models.size(); ++i) {
          runtime::stateTraffic() = {};
          auto got = models[i]->predict(in, *states[i]);
          ASSERT_TRUE(got) << got.error().detail;
          for (const char* name : {"before", "seen"})
            EXPECT_EQ(bytesOf(*got->multiArray(name)), bytesOf(*ref->multiArray(name))) << name;
          EXPECT_EQ(bytesOf(*states[i]->buffer("cache")), bytesOf(*sWhole->buffer("cache")));
          EXPECT_EQ(states[i]->buffer("cache")->data(), addresses[i]);
          if (widened(pairing.inPlace[i])) {
            const int stored = pairing.rows * 4 > kRows ? kRows : pairing.rows;  // in place, or the whole value
            EXPECT_EQ(runtime::stateTraffic().written, stored * kWidth * c.elemBytes);
            EXPECT_EQ(runtime::stateTraffic().read, 2u * kRows * kWidth * c.elemBytes);
          }
        }
      }
    }
}

// The widened copy holds the row as computed, not its rounded form: a row fp16 cannot hold shows
// the difference from what the state keeps.
TEST(StateInPlaceTest, WidenedCopyHoldsTheRowAsComputed) {
  dorvu::test::TempDir dir;
  auto model = loadProgram(dir / "m.mlmodelc", cacheProgram("fp16", Form::Widened));
  ASSERT_TRUE(model);
  auto state = model->makeState();
  ASSERT_TRUE(state);
  auto row = MultiArray::make({1, kWidth}, DataType::Float32);
  ASSERT_TRUE(row);
  for (int i = 0; i < kWidth; ++i) row->setValue(i, 0.1 + i);
  DictionaryFeatureProvider in({{"row", FeatureValue(*row)}, {"pos", FeatureValue(scalarInt(4))}});
  auto got = model->predict(in, *state);
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_EQ(static_cast<float>(got->multiArray("seen")->value(4 * kWidth)), 0.1f);
  EXPECT_NE(static_cast<float>(state->buffer("cache")->value(4 * kWidth)), 0.1f);
  EXPECT_EQ(static_cast<float>(state->buffer("cache")->value(4 * kWidth)), halfToFloat(floatToHalf(0.1f)));
}

// The probe: a step that only writes its row stores exactly that row into the state and reads
// nothing out of it, whatever the cache's size (a read whose value nobody uses costs nothing).
TEST(StateInPlaceTest, RowWriteCopiesOnlyTheRow) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.dtype);
    const std::string T = std::string("tensor<") + c.dtype + ", [512, 64]>";
    const std::string text =
        "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, 64]> row, tensor<int32, [1]> pos, state<" + T +
        "> cache) {\n"
        "    tensor<" +
        std::string(c.dtype) + ", [1, 64]> r = cast(x = row, dtype = string(\"" + c.dtype +
        "\"));\n"
        "    tensor<int32, [1]> next = add(x = pos, y = int32(1));\n"
        "    tensor<int32, [2]> begin = concat(values = (pos, tensor<int32, [1]>([0])), axis = int32(0), interleave = bool(false));\n"
        "    tensor<int32, [2]> end = concat(values = (next, tensor<int32, [1]>([64])), axis = int32(0), interleave = bool(false));\n"
        "    " +
        T +
        " unused = read_state(input = cache);\n"
        "    " +
        T +
        " old = read_state(input = cache);\n"
        "    " +
        T +
        " upd = slice_update(x = old, update = r, begin = begin, end = end);\n"
        "    write_state(data = upd, input = cache);\n"
        "    tensor<fp32, [1, 64]> y = mul(x = row, y = fp32(2.0));\n"
        "  } -> (y);\n}\n";
    dorvu::test::TempDir dir;
    auto model = loadProgram(dir / "m.mlmodelc", text);
    ASSERT_TRUE(model);
    auto state = model->makeState();
    ASSERT_TRUE(state);
    const void* address = state->buffer("cache")->data();
    for (int step = 0; step < 4; ++step) {
      SCOPED_TRACE(step);
      auto row = MultiArray::make({1, 64}, DataType::Float32);
      ASSERT_TRUE(row);
      for (int i = 0; i < 64; ++i) row->setValue(i, step + i * 0.25);
      DictionaryFeatureProvider in({{"row", FeatureValue(*row)}, {"pos", FeatureValue(scalarInt(step * 100))}});
      runtime::stateTraffic() = {};
      auto out = model->predict(in, *state);
      ASSERT_TRUE(out) << out.error().detail;
      EXPECT_EQ(runtime::stateTraffic().written, 64 * c.elemBytes);
      EXPECT_EQ(runtime::stateTraffic().read, 0u);
      EXPECT_EQ(state->buffer("cache")->data(), address);
      for (int s = 0; s <= step; ++s) EXPECT_FLOAT_EQ(state->buffer("cache")->value(s * 100 * 64 + 8), s + 2.0);
      EXPECT_FLOAT_EQ(state->buffer("cache")->value(step * 100 * 64 + 64), 0.0);  // the next row is untouched
    }
  }
}

// A read before an in-place write keeps the contents it saw; a result that is the state's own
// buffer keeps its values after later predictions.
TEST(StateInPlaceTest, ReadsAreSnapshots) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.dtype);
    dorvu::test::TempDir dir;
    auto model = loadProgram(dir / "m.mlmodelc", cacheProgram(c.dtype, Form::InPlaceOnly));
    ASSERT_TRUE(model);
    auto state = model->makeState();
    ASSERT_TRUE(state);
    auto row = MultiArray::make({1, kWidth}, DataType::Float32);
    ASSERT_TRUE(row);
    std::vector<DictionaryFeatureProvider> outs;
    for (int step = 0; step < 3; ++step) {
      for (int i = 0; i < kWidth; ++i) row->setValue(i, step + 1.0);
      DictionaryFeatureProvider in({{"row", FeatureValue(*row->clone())}, {"pos", FeatureValue(scalarInt(0))}});
      auto out = model->predict(in, *state);
      ASSERT_TRUE(out) << out.error().detail;
      outs.push_back(*out);
    }
    for (int step = 0; step < 3; ++step) {
      SCOPED_TRACE(step);
      EXPECT_FLOAT_EQ(outs[static_cast<size_t>(step)].multiArray("before")->value(1), step);
      EXPECT_FLOAT_EQ(outs[static_cast<size_t>(step)].multiArray("seen")->value(1), step + 1.0);
    }
  }
}

// A prediction that fails after writing leaves every state as it was, the row written in place
// and the whole value alike; the next prediction goes on from there.
TEST(StateInPlaceTest, FailedPredictionLeavesStatesUnchanged) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.dtype);
    dorvu::test::TempDir dir;
    auto model = loadProgram(dir / "m.mlmodelc", cacheProgram(c.dtype, Form::InPlace, true));
    ASSERT_TRUE(model);
    auto state = model->makeState();
    ASSERT_TRUE(state);
    auto shape = [](int a, int b) {
      auto s = MultiArray::make({2}, DataType::Int32);
      s->setValue(0, a);
      s->setValue(1, b);
      return *s;
    };
    std::mt19937 rng(3);
    auto step = [&](int pos, MultiArray shp) {
      DictionaryFeatureProvider in({{"row", FeatureValue(rowArray(rng))},
                                    {"pos", FeatureValue(scalarInt(pos))},
                                    {"shape", FeatureValue(std::move(shp))}});
      return model->predict(in, *state);
    };
    ASSERT_TRUE(step(2, shape(6, 4)));
    const auto cache = bytesOf(*state->buffer("cache"));
    const auto count = bytesOf(*state->buffer("count"));
    auto failed = step(3, shape(5, 5));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is(ModelError::PredictionFailed)) << failed.error().detail;
    EXPECT_EQ(bytesOf(*state->buffer("cache")), cache);
    EXPECT_EQ(bytesOf(*state->buffer("count")), count);
    auto next = step(3, shape(6, 4));
    ASSERT_TRUE(next) << next.error().detail;
    EXPECT_FLOAT_EQ(state->buffer("count")->value(0), 2.0);
    EXPECT_NE(state->buffer("cache")->value(3 * kWidth), 0.0);
  }
}

// On the plan itself, with a state held as halves in a buffer of our own: the update lands in
// that buffer, and a failing step puts the old row back.
TEST(StateInPlaceTest, PlanWritesIntoAHalfBuffer) {
  auto program = runtime::parseMilProgram(cacheProgram("fp16", Form::InPlace, true));
  ASSERT_TRUE(program) << program.error().message;
  runtime::WeightStore weights([](const std::string& p) -> runtime::Outcome<std::filesystem::path> {
    return runtime::runtimeError(runtime::RuntimeErrorCode::MalformedWeights, p);
  });
  auto plan = runtime::ExecutablePlan::build(*program, "main", weights, {});
  ASSERT_TRUE(plan) << plan.error().message;
  auto halves = std::make_shared<std::vector<uint16_t>>(kRows * kWidth, 0);
  runtime::StateStore store;
  store.addHalf("cache", {kRows, kWidth}, halves->data(), halves);
  store.add("count", runtime::Tensor::allocate(runtime::DType::Fp32, {2}));
  using runtime::test::floats;
  using runtime::test::ints;
  std::map<std::string, runtime::Tensor> in{
      {"row", floats({1, 4}, {0.1f, 1.0f, -2.5f, 7.0f})}, {"pos", ints({1}, {4})}, {"shape", ints({2}, {6, 4})}};
  runtime::stateTraffic() = {};
  auto out = (*plan)->run(in, &store);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ((*halves)[4 * kWidth + 2], floatToHalf(-2.5f));
  EXPECT_EQ((*halves)[4 * kWidth + 0], floatToHalf(0.1f));
  // One row in place, the whole 2-value counter at the end; the update's other reader converts
  // the cache once, the read before it once.
  EXPECT_EQ(runtime::stateTraffic().written, kWidth * 2u + 2 * 4u);
  EXPECT_EQ(runtime::stateTraffic().read, 2u * kRows * kWidth * 2);
  const std::vector<uint16_t> kept = *halves;
  in["row"] = floats({1, 4}, {9, 9, 9, 9});
  in["shape"] = ints({2}, {4, 6 + 1});
  ASSERT_FALSE((*plan)->run(in, &store));
  EXPECT_EQ(*halves, kept);
  EXPECT_FLOAT_EQ(store.value(1, runtime::DType::Fp32).f32()[0], 1.0f);
  // A state of another shape does not belong to the function.
  runtime::StateStore foreign;
  foreign.addHalf("cache", {kRows + 1, kWidth}, halves->data(), halves);
  foreign.add("count", runtime::Tensor::allocate(runtime::DType::Fp32, {2}));
  auto refused = (*plan)->run(in, &foreign);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, runtime::RuntimeErrorCode::InvalidInput);
}

}  // namespace
}  // namespace sonvexa
