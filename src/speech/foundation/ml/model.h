#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "speech/foundation/ml/feature_provider.h"
#include "speech/foundation/ml/model_description.h"
#include "speech/foundation/result.h"

namespace sonvexa {

// Where a model may run: the CPU alone, or beside a GPU or a dedicated ML accelerator. This
// runtime has neither, so every choice runs on the CPU; the choice is kept so that callers and
// stored settings read the same as elsewhere, and keeps its stored name (computeUnitsName).
enum class ComputeUnits { CpuOnly = 0, CpuAndGpu = 1, All = 2, CpuAndAccelerator = 3 };
// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine": the names logs and settings use.
std::string_view computeUnitsName(ComputeUnits units);

struct ModelConfiguration {
  ComputeUnits computeUnits = ComputeUnits::All;
  bool allowLowPrecisionAccumulationOnGpu = false;
  // The function a prediction runs unless its options name another; empty: the default.
  std::string functionName;
  bool operator==(const ModelConfiguration&) const = default;
};

struct PredictionOptions {
  // Overrides the configured function for this prediction; empty keeps it.
  std::string functionName;
};

// The state buffers of a stateful model function (for example a streaming encoder's cache),
// one zero-filled array per described state. The caller keeps it between predictions; the
// model reads and writes it in place. Copies share the buffers, like the arrays they hold.
class ModelState {
 public:
  ModelState() = default;
  ModelState(std::string functionName, std::map<std::string, MultiArray, std::less<>> buffers)
      : m_function(std::move(functionName)), m_buffers(std::move(buffers)) {}

  const std::string& functionName() const { return m_function; }
  // Null when the state has no buffer of that name.
  const MultiArray* buffer(std::string_view name) const;
  MultiArray* buffer(std::string_view name);
  std::vector<std::string> names() const;

 private:
  std::string m_function;
  std::map<std::string, MultiArray, std::less<>> m_buffers;
};

// What one caller's predictions of a model may share. The model keeps here what the last
// prediction made with it computed, and a later one whose inputs are partly the same takes the
// values that depend only on those instead of computing them again: the results are the same
// bit for bit. Models that keep nothing simply predict. Use from one thread at a time.
class PredictionReuse {
 public:
  void clear() { m_held.reset(); }

  // What `owner` keeps here as a T, made afresh when another owner or type kept something.
  template <class T>
  T& held(const void* owner) {
    if (!m_held || m_owner != owner || m_type != &typeid(T)) {
      m_held = std::make_shared<T>();
      m_owner = owner;
      m_type = &typeid(T);
    }
    return *static_cast<T*>(m_held.get());
  }

 private:
  std::shared_ptr<void> m_held;
  const void* m_owner = nullptr;
  const std::type_info* m_type = nullptr;
};

// A loaded model. `predict` checks the inputs (and state) against the chosen function's
// description before the model runs, and its outputs after: missing or mismatched inputs fail
// with ModelError::MissingInput or InvalidInput, an unknown function with UnknownFunction, a
// missing or foreign state with InvalidState, an output that does not fit with InvalidOutput.
// Failures of the model itself come back unchanged. Predictions may be made from several
// threads at once, each with its own state.
class Model {
 public:
  Model(ModelDescription description, ModelConfiguration configuration);
  virtual ~Model() = default;
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  const ModelDescription& description() const { return m_description; }
  const ModelConfiguration& configuration() const { return m_configuration; }

  Result<DictionaryFeatureProvider> predict(const FeatureProvider& inputs, const PredictionOptions& options = {}) const;
  Result<DictionaryFeatureProvider> predict(const FeatureProvider& inputs, ModelState& state,
                                            const PredictionOptions& options = {}) const;
  // As predict, sharing work with the caller's earlier predictions made with `reuse` (see
  // PredictionReuse); for stateless functions (one with states fails with InvalidState).
  Result<DictionaryFeatureProvider> predict(const FeatureProvider& inputs, PredictionReuse& reuse,
                                            const PredictionOptions& options = {}) const;

  // New zero-filled state for the chosen function; UnknownFunction when there is none of that
  // name (a function without states gives an empty state). A state also serves every other function
  // of the model that declares exactly the same states.
  Result<ModelState> makeState(const PredictionOptions& options = {}) const;

 protected:
  // Runs one checked prediction. `state` is null exactly when the function declares no states.
  virtual Result<DictionaryFeatureProvider> evaluate(const FunctionDescription& function, const FeatureProvider& inputs,
                                                     ModelState* state) const = 0;
  // A checked prediction of a stateless function that may use and refresh what `reuse` holds;
  // the default keeps nothing.
  virtual Result<DictionaryFeatureProvider> evaluateReusing(const FunctionDescription& function,
                                                            const FeatureProvider& inputs,
                                                            PredictionReuse& reuse) const;

 private:
  Result<const FunctionDescription*> resolve(const PredictionOptions& options) const;
  bool sharesStates(const std::string& otherFunction, const FunctionDescription& f) const;
  Result<DictionaryFeatureProvider> run(const FeatureProvider& inputs, ModelState* state,
                                        const PredictionOptions& options, PredictionReuse* reuse = nullptr) const;

  ModelDescription m_description;
  ModelConfiguration m_configuration;
};

// A model whose functions are C++ callables: for tests and for small pieces of computation that
// sit between file-backed models.
class InProcessModel final : public Model {
 public:
  using Function = std::function<Result<DictionaryFeatureProvider>(const FeatureProvider& inputs, ModelState* state)>;

  InProcessModel(ModelDescription description, ModelConfiguration configuration = {});
  // Gives the body of a described function; a described function without a body fails its
  // predictions with ModelError::Unsupported.
  InProcessModel& define(const std::string& functionName, Function body);

 protected:
  Result<DictionaryFeatureProvider> evaluate(const FunctionDescription& function, const FeatureProvider& inputs,
                                             ModelState* state) const override;

 private:
  std::map<std::string, Function, std::less<>> m_bodies;
};

}  // namespace sonvexa
