/*
 * Runs small in-process models whose bodies are lambdas and checks what the model does around
 * those bodies. A prediction picks a function, checks the inputs and any state against its
 * description, runs the body and then checks the outputs. makeScaler supplies the model used in
 * several tests, with a stateless default function "main" and a function "step" that adds into a
 * state. The state is made by the model but held by the caller, which passes it to each
 * prediction.
 */
#include "speech/foundation/ml/model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace sonvexa {
namespace {

// An extent of -1 in a shape accepts any length in that dimension, while other extents must match:
// {1, -1} takes {1, 5} but neither {2, 5} nor {5}.
FeatureDescription array(std::string name, DataType type, Shape shape, bool optional = false) {
  FeatureDescription d;
  d.name = std::move(name);
  d.dataType = type;
  d.shape = std::move(shape);
  d.isOptional = optional;
  return d;
}

// The non-fatal check is needed because a function that returns a value cannot use a fatal gtest
// assertion.
MultiArray filled(Shape shape, DataType type, double v) {
  auto a = MultiArray::make(shape, type);
  EXPECT_TRUE(a);
  a->fill(v);
  return *a;
}

// y = x * scale, plus a stateful "step" that accumulates x into its state and returns the sum.
std::unique_ptr<InProcessModel> makeScaler() {
  FunctionDescription main;
  main.name = "main";
  main.inputs = {array("x", DataType::Float32, {1, -1}), array("bias", DataType::Float32, {1}, true)};
  main.outputs = {array("y", DataType::Float32, {1, -1})};
  FeatureDescription scale{"scale", FeatureType::Double};
  main.inputs.push_back(scale);

  FunctionDescription step;
  step.name = "step";
  step.inputs = {array("x", DataType::Float32, {1, 4})};
  step.outputs = {array("sum", DataType::Float32, {1, 4})};
  FeatureDescription acc = array("acc", DataType::Float32, {1, 4});
  // Marking the feature as a state gives the function a buffer that keeps its contents from one
  // prediction to the next.
  acc.type = FeatureType::State;
  step.states = {acc};

  ModelDescription description;
  description.functions = {main, step};
  auto model = std::make_unique<InProcessModel>(description);
  model->define("main", [](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    // The body reads its required inputs without testing for null or for the kind of value. It may
    // do so because predict refuses missing or mismatched inputs before the body runs.
    const MultiArray& x = *in.featureValue("x")->multiArray();
    const double s = *in.featureValue("scale")->real();
    // An optional input that was not set comes back as null, and the bias then counts as 0.
    const FeatureValue* bias = in.featureValue("bias");
    const double b = bias ? bias->multiArray()->value(0) : 0.0;
    auto y = MultiArray::make(x.shape(), DataType::Float32);
    if (!y) return fail(y.error());
    for (std::int64_t i = 0; i < x.count(); ++i) y->setValue(i, x.value(i) * s + b);
    DictionaryFeatureProvider out;
    out.set("y", *y);
    return out;
  });
  model->define("step", [](const FeatureProvider& in, ModelState* state) -> Result<DictionaryFeatureProvider> {
    // The state pointer is used unchecked, which relies on predict refusing this function when no
    // matching state is passed.
    MultiArray* acc = state->buffer("acc");
    const MultiArray& x = *in.featureValue("x")->multiArray();
    for (std::int64_t i = 0; i < 4; ++i) acc->setValue(i, acc->value(i) + x.value(i));
    // The output gets a copy of its own, so later runs that keep adding into "acc" do not change a
    // sum already returned.
    auto sum = acc->clone();
    if (!sum) return fail(sum.error());
    DictionaryFeatureProvider out;
    out.set("sum", *sum);
    return out;
  });
  return model;
}

TEST(ModelTest, Predict_RunsDefaultFunctionWithNamedInputs) {
  auto scaler = makeScaler();
  // Predicting works through a const reference, whereas bodies are added on the non-const model
  // beforehand.
  const InProcessModel& model = *scaler;
  DictionaryFeatureProvider in;
  in.set("x", filled({1, 5}, DataType::Float32, 2));
  in.set("scale", 1.5);
  auto out = model.predict(in);
  ASSERT_TRUE(out) << out.error().detail;
  const MultiArray* y = out->multiArray("y");
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(y->shape(), (Shape{1, 5}));
  // 2 * 1.5 + 0 = 3.0. With the bias of 1 set further down, the same inputs give 4.0.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(y->value(i), 3.0);

  in.set("bias", filled({1}, DataType::Float32, 1));
  auto withBias = model.predict(in);
  ASSERT_TRUE(withBias);
  EXPECT_EQ(withBias->multiArray("y")->value(0), 4.0);
}

// Each row spoils one input and keeps the others valid, so the error can only come from the named
// cause. An absent input and a wrong one have different codes.
TEST(ModelTest, Predict_RefusesBadInputsBeforeRunning) {
  auto scaler = makeScaler();
  const InProcessModel& model = *scaler;
  struct Case {
    const char* what;
    DictionaryFeatureProvider in;
    ModelError error;
  };
  std::vector<Case> cases;
  {
    DictionaryFeatureProvider in;
    in.set("scale", 1.0);
    cases.push_back({"missing x", in, ModelError::MissingInput});
  }
  {
    DictionaryFeatureProvider in;
    in.set("x", filled({1, 5}, DataType::Float16, 1));
    in.set("scale", 1.0);
    cases.push_back({"wrong element type", in, ModelError::InvalidInput});
  }
  {
    DictionaryFeatureProvider in;
    in.set("x", filled({2, 5}, DataType::Float32, 1));
    in.set("scale", 1.0);
    cases.push_back({"fixed extent differs", in, ModelError::InvalidInput});
  }
  {
    DictionaryFeatureProvider in;
    in.set("x", filled({5}, DataType::Float32, 1));
    in.set("scale", 1.0);
    cases.push_back({"rank differs", in, ModelError::InvalidInput});
  }
  {
    DictionaryFeatureProvider in;
    in.set("x", filled({1, 5}, DataType::Float32, 1));
    // An integer is not converted for an input described as a double, even though 1 could be
    // represented exactly.
    in.set("scale", std::int64_t{1});
    cases.push_back({"number kind differs", in, ModelError::InvalidInput});
  }
  {
    DictionaryFeatureProvider in;
    in.set("x", std::string("text"));
    in.set("scale", 1.0);
    cases.push_back({"text for an array", in, ModelError::InvalidInput});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = model.predict(c.in);
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().is(c.error)) << out.error().detail;
  }
}

// A model that keeps nothing between predictions predicts as usual when handed a reuse (its
// inputs still checked), and a function with states still needs its state.
TEST(ModelTest, PredictWithReuse_IsAPlainPredictionForModelsThatKeepNothing) {
  auto scaler = makeScaler();
  const InProcessModel& model = *scaler;
  PredictionReuse reuse;
  DictionaryFeatureProvider in;
  in.set("x", filled({1, 3}, DataType::Float32, 2));
  in.set("scale", 2.0);
  // The same reuse object goes into both calls while only the scale changes. The results must
  // follow it, 2 * 2 = 4 and then 2 * 3 = 6, so an answer carried over from the first call would
  // show.
  for (double scale : {2.0, 3.0}) {
    in.set("scale", scale);
    auto out = model.predict(in, reuse);
    ASSERT_TRUE(out) << out.error().detail;
    EXPECT_EQ(out->multiArray("y")->value(2), 2 * scale);
  }
  DictionaryFeatureProvider missing;
  missing.set("scale", 1.0);
  auto refused = model.predict(missing, reuse);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ModelError::MissingInput));
  DictionaryFeatureProvider step;
  step.set("x", filled({1, 4}, DataType::Float32, 1));
  // A reuse object does not stand in for a state: the input is valid here, and the call is refused
  // only because "step" has a state and none was passed.
  auto stateful = model.predict(step, reuse, PredictionOptions{"step"});
  ASSERT_FALSE(stateful);
  EXPECT_TRUE(stateful.error().is(ModelError::InvalidState));
}

TEST(ModelTest, Functions_PickedByConfigurationOrOptions) {
  auto scaler = makeScaler();
  const InProcessModel& model = *scaler;
  DictionaryFeatureProvider in;
  in.set("x", filled({1, 4}, DataType::Float32, 1));
  // The function name is looked up when predicting, so an unknown one is an ordinary error result.
  auto unknown = model.predict(in, PredictionOptions{"nope"});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is(ModelError::UnknownFunction));

  auto noState = model.predict(in, PredictionOptions{"step"});
  ASSERT_FALSE(noState);
  EXPECT_TRUE(noState.error().is(ModelError::InvalidState));

  auto state = model.makeState(PredictionOptions{"step"});
  ASSERT_TRUE(state);
  EXPECT_EQ(state->names(), (std::vector<std::string>{"acc"}));
  // The input of ones is added to the same state each round, so the sums are 1, 2 and 3. A state
  // that was reset between calls would give 1 each time.
  for (int round = 1; round <= 3; ++round) {
    auto out = model.predict(in, *state, PredictionOptions{"step"});
    ASSERT_TRUE(out) << out.error().detail;
    EXPECT_EQ(out->multiArray("sum")->value(3), round);
  }
  EXPECT_EQ(state->buffer("acc")->value(0), 3.0);

  // A state made for another function is refused.
  auto mainState = model.makeState();
  ASSERT_TRUE(mainState);
  auto foreign = model.predict(in, *mainState, PredictionOptions{"step"});
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(foreign.error().is(ModelError::InvalidState));
}

TEST(ModelTest, Outputs_AreCheckedAgainstTheDescription) {
  ModelDescription description;
  FunctionDescription f;
  f.name = "main";
  f.outputs = {array("y", DataType::Int32, {2})};
  description.functions = {f};
  struct Case {
    const char* what;
    std::optional<FeatureValue> value;
  };
  const Case cases[] = {{"no output", std::nullopt},
                        {"wrong type", FeatureValue(filled({2}, DataType::Float32, 0))},
                        {"wrong shape", FeatureValue(filled({3}, DataType::Int32, 0))}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new model for each row keeps the bodies apart. The lambda refers to the row by reference,
    // which works because the model does not outlive the loop pass.
    InProcessModel model(description);
    model.define("main", [&](const FeatureProvider&, ModelState*) -> Result<DictionaryFeatureProvider> {
      DictionaryFeatureProvider out;
      if (c.value) out.set("y", *c.value);
      return out;
    });
    auto out = model.predict(DictionaryFeatureProvider{});
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().is(ModelError::InvalidOutput));
  }
}

TEST(ModelTest, BodyFailure_PassesThroughUnchangedAndMissingBodyIsUnsupported) {
  ModelDescription description;
  description.functions = {FunctionDescription{"main", {}, {}, {}}};
  InProcessModel model(description);
  // The function is described but has no body yet, which is reported differently from a function
  // name that is not described at all.
  auto none = model.predict(DictionaryFeatureProvider{});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(ModelError::Unsupported));
  model.define("main", [](const FeatureProvider&, ModelState*) -> Result<DictionaryFeatureProvider> {
    return fail(ModelError::PredictionFailed, "boom", "detail 7");
  });
  auto failed = model.predict(DictionaryFeatureProvider{});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(ModelError::PredictionFailed));
  // Both the code and the detail text set in the body must reach the caller, not a general failure
  // put in their place.
  EXPECT_EQ(failed.error().detail, "detail 7");
}

TEST(ModelTest, ConcurrentPredictions_EachWithOwnState) {
  auto scaler = makeScaler();
  const InProcessModel& model = *scaler;
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it. The rest is
    // captured by reference, which holds since the threads are joined before those variables go
    // away.
    threads.emplace_back([&, t] {
      auto state = model.makeState(PredictionOptions{"step"});
      DictionaryFeatureProvider in;
      in.set("x", filled({1, 4}, DataType::Float32, t + 1));
      // If no state could be made, the loop condition stops at once and the state is never
      // dereferenced.
      bool ok = static_cast<bool>(state);
      for (int i = 0; ok && i < 100; ++i) ok = static_cast<bool>(model.predict(in, *state, {"step"}));
      // Each thread adds t + 1 a hundred times, so thread 3 must end at exactly 400. Any mixing of
      // states between threads would give another sum. These whole numbers are exact in Float32.
      if (ok && state->buffer("acc")->value(2) == 100.0 * (t + 1)) ++good;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), kThreads);
}

TEST(ModelDescriptionTest, DefaultFunction_GivesInputsOutputsStates) {
  auto scaler = makeScaler();
  const InProcessModel& model = *scaler;
  const ModelDescription& d = model.description();
  // The description's own accessors answer for the default function: x, bias and scale make three
  // inputs, and the optional one counts too.
  EXPECT_EQ(d.inputs().size(), 3u);
  EXPECT_EQ(d.outputs().size(), 1u);
  EXPECT_TRUE(d.states().empty());
  ASSERT_NE(d.function("step"), nullptr);
  EXPECT_EQ(d.function("step")->states.size(), 1u);
  EXPECT_EQ(d.function("missing"), nullptr);
  ModelDescription empty;
  // A description without functions gives an empty list, so callers need not test for a default
  // function first.
  EXPECT_TRUE(empty.inputs().empty());
}

}  // namespace
}  // namespace sonvexa
