/*
 * Runs predictions through one path: the three public predict overloads differ only in the state
 * or reuse they hand to run, which resolves the function, checks the inputs, checks the state,
 * evaluates, then checks the outputs. evaluate and evaluateReusing are the points a subclass fills
 * in, and InProcessModel does so by looking up a callable by function name. A ModelState from
 * makeState carries the name of the function it was made for, and run compares that name before
 * the buffers are used. Each step returns at its first failure, so a model body runs only on
 * checked arguments.
 */
#include "speech/foundation/ml/model.h"

namespace sonvexa {

std::string_view computeUnitsName(ComputeUnits units) {
  switch (units) {
    case ComputeUnits::CpuOnly: return "cpuOnly";
    case ComputeUnits::CpuAndGpu: return "cpuAndGPU";
    case ComputeUnits::All: return "all";
    case ComputeUnits::CpuAndAccelerator: return "cpuAndNeuralEngine";
  }
  return "unknown";
}

const MultiArray* ModelState::buffer(std::string_view name) const {
  auto it = m_buffers.find(name);
  return it == m_buffers.end() ? nullptr : &it->second;
}

MultiArray* ModelState::buffer(std::string_view name) {
  auto it = m_buffers.find(name);
  return it == m_buffers.end() ? nullptr : &it->second;
}

// Names come out in the map's sorted order, not in the order the description declares the states.
std::vector<std::string> ModelState::names() const {
  std::vector<std::string> out;
  for (const auto& [name, array] : m_buffers) out.push_back(name);
  return out;
}

Model::Model(ModelDescription description, ModelConfiguration configuration)
    : m_description(std::move(description)), m_configuration(std::move(configuration)) {}

// The options' name wins over the configured one, and if both are empty the description falls back
// to its default function. With options "" and configuration "generate", the lookup is for
// "generate". The returned pointer points into m_description, so it lives as long as the model.
Result<const FunctionDescription*> Model::resolve(const PredictionOptions& options) const {
  const std::string& name = options.functionName.empty() ? m_configuration.functionName : options.functionName;
  const FunctionDescription* f = m_description.function(name);
  if (!f) {
    return fail(ModelError::UnknownFunction, std::string(describe(ModelError::UnknownFunction)),
                "function \"" + (name.empty() ? m_description.defaultFunctionName : name) + "\"");
  }
  return f;
}

// Buffers are built from the resolved function's own descriptions, so a new state passes the shape
// and type checks in run for that function.
Result<ModelState> Model::makeState(const PredictionOptions& options) const {
  auto f = resolve(options);
  if (!f) return fail(f.error());
  std::map<std::string, MultiArray, std::less<>> buffers;
  for (const auto& d : (*f)->states) {
    Shape shape = d.shape;
    for (auto& extent : shape) {
      // An extent of -1 accepts any size in a check but gives no size to allocate, so a state
      // described as [1, -1, 64] is refused here.
      if (extent < 0) {
        return fail(ModelError::InvalidState, std::string(describe(ModelError::InvalidState)),
                    "state \"" + d.name + "\" has no fixed shape");
      }
    }
    auto array = MultiArray::make(shape, d.dataType);
    if (!array) return fail(array.error());
    buffers.emplace(d.name, std::move(*array));
  }
  return ModelState((*f)->name, std::move(buffers));
}

Result<DictionaryFeatureProvider> Model::predict(const FeatureProvider& inputs,
                                                 const PredictionOptions& options) const {
  return run(inputs, nullptr, options);
}

Result<DictionaryFeatureProvider> Model::predict(const FeatureProvider& inputs, ModelState& state,
                                                 const PredictionOptions& options) const {
  return run(inputs, &state, options);
}

Result<DictionaryFeatureProvider> Model::predict(const FeatureProvider& inputs, PredictionReuse& reuse,
                                                 const PredictionOptions& options) const {
  return run(inputs, nullptr, options, &reuse);
}

Result<DictionaryFeatureProvider> Model::evaluateReusing(const FunctionDescription& function,
                                                         const FeatureProvider& inputs, PredictionReuse&) const {
  return evaluate(function, inputs, nullptr);
}

// Equal counts are compared first because the loop looks only at this function's states and would
// not notice extra ones in the other. Shapes must be equal as declared: -1 matches only -1 here,
// unlike in checkFeature.
bool Model::sharesStates(const std::string& otherFunction, const FunctionDescription& f) const {
  // Functions of one multifunction model that declare the same states (names, shapes, element
  // types) read and write one state, as a prefill function and a generate function share a cache.
  const FunctionDescription* other = m_description.function(otherFunction);
  if (!other || other->states.size() != f.states.size()) return false;
  for (const auto& d : f.states) {
    const FeatureDescription* o = other->state(d.name);
    if (!o || o->shape != d.shape || o->dataType != d.dataType) return false;
  }
  return true;
}

Result<DictionaryFeatureProvider> Model::run(const FeatureProvider& inputs, ModelState* state,
                                             const PredictionOptions& options, PredictionReuse* reuse) const {
  auto resolved = resolve(options);
  if (!resolved) return fail(resolved.error());
  const FunctionDescription& f = **resolved;
  if (auto r = checkInputs(f, inputs); !r) return fail(r.error());

  auto badState = [&](const std::string& why) {
    return fail(ModelError::InvalidState, std::string(describe(ModelError::InvalidState)),
                "function \"" + f.name + "\": " + why);
  };
  // From here on, state is null exactly when the function has no states, which is what evaluate is
  // promised.
  if (f.states.empty()) {
    state = nullptr;  // a state handed to a stateless function is simply not used
  } else {
    if (!state) return badState("needs a state");
    if (state->functionName() != f.name && !sharesStates(state->functionName(), f)) {
      return badState("state was made for \"" + state->functionName() + "\"");
    }
    // The name test above says nothing about the buffers themselves, which a caller can supply
    // through ModelState's constructor, so each one is checked before every prediction.
    for (const auto& d : f.states) {
      const MultiArray* b = state->buffer(d.name);
      if (!b) return badState("state has no buffer \"" + d.name + "\"");
      // checkFeature reports InvalidInput, so only its detail is kept and the failure is reported
      // as InvalidState.
      if (auto r = checkFeature(d, FeatureValue(*b)); !r) return badState(r.error().detail);
    }
  }

  auto out =
      reuse && state == nullptr && f.states.empty() ? evaluateReusing(f, inputs, *reuse) : evaluate(f, inputs, state);
  if (!out) return out;
  for (const auto& d : f.outputs) {
    const FeatureValue* v = out->featureValue(d.name);
    if (!v) {
      if (d.isOptional) continue;
      return fail(ModelError::InvalidOutput, std::string(describe(ModelError::InvalidOutput)),
                  "function \"" + f.name + "\" gave no output \"" + d.name + "\"");
    }
    // Rewrapped for the same reason as with states: a bad output must not look like a bad input to
    // the caller.
    if (auto r = checkFeature(d, *v); !r) {
      return fail(ModelError::InvalidOutput, std::string(describe(ModelError::InvalidOutput)), r.error().detail);
    }
  }
  return out;
}

InProcessModel::InProcessModel(ModelDescription description, ModelConfiguration configuration)
    : Model(std::move(description), std::move(configuration)) {}

InProcessModel& InProcessModel::define(const std::string& functionName, Function body) {
  // Defining a name again replaces its earlier body. The map has no lock, so define the bodies
  // before other threads start predicting.
  m_bodies.insert_or_assign(functionName, std::move(body));
  return *this;
}

Result<DictionaryFeatureProvider> InProcessModel::evaluate(const FunctionDescription& function,
                                                           const FeatureProvider& inputs, ModelState* state) const {
  auto it = m_bodies.find(function.name);
  // The second test catches an empty std::function, which would throw std::bad_function_call when
  // called.
  if (it == m_bodies.end() || !it->second) {
    return fail(ModelError::Unsupported, std::string(describe(ModelError::Unsupported)),
                "function \"" + function.name + "\" has no body");
  }
  return it->second(inputs, state);
}

}  // namespace sonvexa
