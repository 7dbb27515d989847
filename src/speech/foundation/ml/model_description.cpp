/*
 * Looks up functions and features by name and checks values against their descriptions. The checks
 * return the first mismatch as a ModelError with fixed message text from describe and a detail
 * naming the feature or function. checkInputs walks the described inputs and passes each present
 * one to checkFeature, which can also be used for outputs and states.
 */
#include "speech/foundation/ml/model_description.h"

namespace sonvexa {
namespace {

// A linear search that returns the first match, so a later duplicate name is never found. The
// pointer goes into the list and is invalid once the vector is changed or destroyed.
const FeatureDescription* find(const std::vector<FeatureDescription>& list, std::string_view n) {
  for (const auto& d : list) {
    if (d.name == n) return &d;
  }
  return nullptr;
}

// The accessors below return references, so they need an empty list that outlives the call when
// there is no default function.
const std::vector<FeatureDescription> kNone;

}  // namespace

const FeatureDescription* FunctionDescription::input(std::string_view n) const { return find(inputs, n); }
const FeatureDescription* FunctionDescription::output(std::string_view n) const { return find(outputs, n); }
const FeatureDescription* FunctionDescription::state(std::string_view n) const { return find(states, n); }

const FunctionDescription* ModelDescription::function(std::string_view name) const {
  if (name.empty()) name = defaultFunctionName;
  for (const auto& f : functions) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

const std::vector<FeatureDescription>& ModelDescription::inputs() const {
  const auto* f = function();
  return f ? f->inputs : kNone;
}
const std::vector<FeatureDescription>& ModelDescription::outputs() const {
  const auto* f = function();
  return f ? f->outputs : kNone;
}
const std::vector<FeatureDescription>& ModelDescription::states() const {
  const auto* f = function();
  return f ? f->states : kNone;
}

std::string_view describe(ModelError e) {
  switch (e) {
    case ModelError::MissingInput: return "A required model input is missing.";
    case ModelError::InvalidInput: return "A model input has the wrong type or shape.";
    case ModelError::UnknownFunction: return "The model has no function of that name.";
    case ModelError::InvalidState: return "The model state does not fit the model.";
    case ModelError::InvalidOutput: return "The model gave an output that does not fit its description.";
    case ModelError::PredictionFailed: return "The model prediction failed.";
    case ModelError::LoadFailed: return "The model could not be loaded.";
    case ModelError::Unsupported: return "The model uses something this runtime does not support.";
  }
  return "Model error.";
}

// Scalars are settled inside the switch; arrays and states leave it and share the array checks
// below. Failures are always InvalidInput, so callers checking something else must replace the
// error.
Result<void> checkFeature(const FeatureDescription& d, const FeatureValue& value) {
  auto wrong = [&](const std::string& why) {
    return fail(ModelError::InvalidInput, std::string(describe(ModelError::InvalidInput)),
                "feature \"" + d.name + "\": " + why);
  };
  switch (d.type) {
    case FeatureType::Int64: return value.int64() ? Result<void>{} : wrong("expected a whole number");
    case FeatureType::Double: return value.real() ? Result<void>{} : wrong("expected a real number");
    case FeatureType::String: return value.text() ? Result<void>{} : wrong("expected a text");
    case FeatureType::MultiArray:
    case FeatureType::State: break;
  }
  const MultiArray* a = value.multiArray();
  if (!a || a->isNull()) return wrong("expected an array");
  if (a->dataType() != d.dataType) {
    return wrong(std::string("expected ") + std::string(dataTypeName(d.dataType)) + ", got " +
                 std::string(dataTypeName(a->dataType())));
  }
  // Rank is compared first, and the loop stops once fits is false, so a->shape()[i] is never read
  // past its end. Description [1, -1, 80] accepts [1, 300, 80], but refuses [1, 300, 64] at the
  // last extent and [300, 80] by rank.
  bool fits = a->shape().size() == d.shape.size();
  for (std::size_t i = 0; fits && i < d.shape.size(); ++i) {
    fits = d.shape[i] < 0 || d.shape[i] == a->shape()[i];
  }
  if (!fits) {
    return wrong("expected shape " + describeShape(d.shape) + ", got " + describeShape(a->shape()));
  }
  return {};
}

// Only described inputs are looked up, so extra features from the provider go unreported. An
// optional input may be absent, but if it is present it must match like any other.
Result<void> checkInputs(const FunctionDescription& function, const FeatureProvider& inputs) {
  for (const auto& d : function.inputs) {
    const FeatureValue* v = inputs.featureValue(d.name);
    if (!v) {
      if (d.isOptional) continue;
      return fail(ModelError::MissingInput, std::string(describe(ModelError::MissingInput)),
                  "function \"" + function.name + "\" needs input \"" + d.name + "\"");
    }
    if (auto r = checkFeature(d, *v); !r) return r;
  }
  return {};
}

}  // namespace sonvexa
