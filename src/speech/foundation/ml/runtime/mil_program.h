#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "speech/foundation/ml/runtime/tensor.h"

namespace sonvexa::runtime {

// A value type as written in the program text.
struct ValueType {
  enum class Kind { Tensor, State, Other } kind = Kind::Tensor;
  DType dtype = DType::Fp32;
  bool scalar = false;        // bare `fp16` rather than `tensor<fp16, []>`
  std::vector<int64_t> dims;  // -1 for `?`
  bool unknownRank = false;   // rank itself not given
  std::string text;           // original spelling, for messages
};

struct BlobRef {
  std::string path;
  uint64_t offset = 0;
};

struct Literal {
  ValueType type;
  std::vector<double> numbers;       // numeric and bool elements, row-major
  std::vector<std::string> strings;  // string elements
  std::optional<BlobRef> blob;
};

struct Argument {
  enum class Kind { Name, Literal, Tuple } kind = Kind::Name;
  std::string name;
  Literal literal;
  std::vector<Argument> elements;  // for tuples
};

struct NamedValue {
  std::string name;
  ValueType type;
};

struct Operation {
  std::string type;
  std::string name;  // the `name` attribute, may be empty
  std::vector<std::pair<std::string, Argument>> inputs;
  std::vector<std::pair<std::string, Argument>> attributes;  // without `name`
  std::vector<NamedValue> outputs;
  int line = 0;
};

// The sizes a flexible input accepts, as a function or a description declares them.
struct ShapeFlexibility {
  std::vector<int64_t> defaultShape;                // empty when not declared
  std::vector<std::pair<int64_t, int64_t>> ranges;  // per dimension; upper bound -1: unbounded
  std::vector<std::vector<int64_t>> enumerated;     // the only shapes accepted, when any

  bool constrains() const { return !ranges.empty() || !enumerated.empty(); }
  // Empty when the shape is accepted, otherwise what the input accepts instead.
  std::string refusal(const std::vector<int64_t>& shape) const;
  // Adds what another source declares (the program and the description may both say it).
  void merge(const ShapeFlexibility& other);
};

struct Function {
  std::string name;
  std::string opset;  // "ios16", ...
  std::vector<NamedValue> params;
  std::map<std::string, ShapeFlexibility> flexibleShapes;  // by input name
  std::vector<Operation> ops;
  std::vector<std::string> outputs;
};

struct Program {
  std::string version;  // "1.0", "1.3"
  std::vector<Function> functions;
  const Function* function(const std::string& name) const {
    for (const auto& f : functions)
      if (f.name == name) return &f;
    return nullptr;
  }
};

}  // namespace sonvexa::runtime
