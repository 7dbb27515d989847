#pragma once

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "speech/foundation/ml/runtime/mil_program.h"
#include "speech/foundation/ml/runtime/outcome.h"

namespace sonvexa::runtime {

struct FeatureInfo {
  std::string name;
  DType dtype = DType::Fp32;
  std::vector<int64_t> shape;  // -1 where the size is flexible
  bool isOptional = false;
  ShapeFlexibility flexibility;
};

struct FunctionInfo {
  std::string name;
  std::vector<FeatureInfo> inputs, outputs, states;
};

// What a bundle says about its inputs, outputs and states.
struct BundleDescription {
  std::vector<FeatureInfo> inputs, outputs, states;
  std::vector<FunctionInfo> functions;
  std::string defaultFunction;
  std::vector<std::string> declaredOps;         // op histogram keys without their opset prefix
  std::map<std::string, std::string> metadata;  // user-defined key-values
  std::string source;                           // "metadata.json", "coremldata.bin" or "model.mil"
  bool pipeline = false;                        // the stages are bundles of their own (model0/, ...)

  // The flexible shapes described for one function's inputs.
  std::map<std::string, ShapeFlexibility> flexibility(const std::string& function) const;
};

// The description from a compiler-written metadata.json text. MalformedDescription on bad JSON
// or unreadable fields.
Outcome<BundleDescription> parseMetadataJson(std::string_view text);
// The description from the binary coremldata.bin (a short header, then a protobuf message).
Outcome<BundleDescription> parseBundleData(std::span<const uint8_t> bytes);
// The description a program implies (its parameters and returned values).
BundleDescription describeProgram(const Program& program, const std::string& function);
// Fails with MalformedDescription when the description and the program disagree on names,
// element types or fixed sizes of the given function.
Status crossCheck(const BundleDescription& description, const Program& program, const std::string& function);

}  // namespace sonvexa::runtime
