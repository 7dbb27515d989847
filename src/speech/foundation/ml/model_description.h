#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/ml/feature_provider.h"
#include "speech/foundation/ml/multi_array.h"
#include "speech/foundation/result.h"

namespace sonvexa {

enum class FeatureType { MultiArray, Int64, Double, String, State };

// One input, output or state of a model function. For arrays and states, `shape` lists the
// extents; an extent of -1 takes any size.
struct FeatureDescription {
  std::string name;
  FeatureType type = FeatureType::MultiArray;
  DataType dataType = DataType::Float32;
  Shape shape;
  bool isOptional = false;
  std::string shortDescription;
  // Flexible inputs: the sizes the model suggests, and the sizes it accepts (any of
  // `enumeratedShapes`, or per dimension an inclusive range whose upper bound -1 means
  // unbounded). Empty when the model declares none.
  Shape defaultShape;
  std::vector<std::pair<int64_t, int64_t>> shapeRanges;
  std::vector<Shape> enumeratedShapes;
};

struct FunctionDescription {
  std::string name;
  std::vector<FeatureDescription> inputs;
  std::vector<FeatureDescription> outputs;
  std::vector<FeatureDescription> states;

  const FeatureDescription* input(std::string_view n) const;
  const FeatureDescription* output(std::string_view n) const;
  const FeatureDescription* state(std::string_view n) const;
};

// What a model takes and gives. A model has one or more functions (a single-function model has
// one, normally "main"); the configuration or the prediction options pick one by name, and an
// empty name picks `defaultFunctionName`.
struct ModelDescription {
  std::vector<FunctionDescription> functions;
  std::string defaultFunctionName = "main";
  std::map<std::string, std::string> metadata;

  // Null when no function carries the name.
  const FunctionDescription* function(std::string_view name = {}) const;
  // The default function's features (empty when the model has no default function).
  const std::vector<FeatureDescription>& inputs() const;
  const std::vector<FeatureDescription>& outputs() const;
  const std::vector<FeatureDescription>& states() const;
};

enum class ModelError {
  MissingInput,
  InvalidInput,
  UnknownFunction,
  InvalidState,
  InvalidOutput,
  PredictionFailed,
  LoadFailed,
  Unsupported,
};
std::string_view describe(ModelError e);

// Checks one value against its description: kind, element type, rank and every fixed extent.
Result<void> checkFeature(const FeatureDescription& description, const FeatureValue& value);
// Checks that every required input is present and every present described input matches.
Result<void> checkInputs(const FunctionDescription& function, const FeatureProvider& inputs);

}  // namespace sonvexa
