#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>

#include "speech/foundation/ml/runtime/executor.h"
#include "speech/foundation/ml/runtime/mil_parser.h"

namespace sonvexa::runtime::test {

inline Tensor floats(const Shape& shape, const std::vector<float>& values, DType dtype = DType::Fp32) {
  Tensor t = Tensor::allocate(dtype, shape);
  for (size_t i = 0; i < values.size(); ++i) t.f32()[i] = values[i];
  return t;
}

inline Tensor ints(const Shape& shape, const std::vector<int32_t>& values) {
  Tensor t = Tensor::allocate(DType::Int32, shape);
  for (size_t i = 0; i < values.size(); ++i) t.i32()[i] = values[i];
  return t;
}

inline Tensor randomTensor(const Shape& shape, uint32_t seed, float scale = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-scale, scale);
  Tensor t = Tensor::allocate(DType::Fp32, shape);
  for (int64_t i = 0; i < t.numel(); ++i) t.f32()[i] = dist(rng);
  return t;
}

inline std::vector<double> values(const Tensor& t) {
  std::vector<double> out;
  for (int64_t i = 0; i < t.numel(); ++i) out.push_back(t.at(i));
  return out;
}

// Largest difference relative to the larger magnitude (absolute below 1).
inline double maxRelDiff(const Tensor& a, const Tensor& b) {
  double worst = 0;
  for (int64_t i = 0; i < a.numel(); ++i) {
    const double x = a.at(i), y = b.at(i);
    worst = std::max(worst, std::fabs(x - y) / std::max(1.0, std::max(std::fabs(x), std::fabs(y))));
  }
  return worst;
}

// Plans one function of an in-memory program (no weight file). Weight-only int8 products stay in
// floats unless asked (integerWeightProducts), so that kernels and rewrites are held to the float
// result; the integer products have tests of their own.
inline Outcome<std::shared_ptr<const ExecutablePlan>> planProgram(const std::string& text, bool reference = false,
                                                                  int threads = 2, const std::string& function = "main",
                                                                  bool rewrites = true,
                                                                  bool integerWeightProducts = false) {
  auto program = parseMilProgram(text);
  if (!program) return program.error();
  WeightStore weights([](const std::string& p) -> Outcome<std::filesystem::path> {
    return runtimeError(RuntimeErrorCode::MalformedWeights, "no weight file here: " + p);
  });
  ExecutionOptions options;
  options.threads = threads;
  options.referenceKernels = reference;
  options.rewrites = rewrites;
  options.integerWeightProducts = integerWeightProducts;
  return ExecutablePlan::build(*program, function, weights, options);
}

// Plans one function of an in-memory program and runs it.
inline Outcome<std::map<std::string, Tensor>> runProgram(const std::string& text,
                                                         const std::map<std::string, Tensor>& inputs,
                                                         bool reference = false, int threads = 2,
                                                         const std::string& function = "main") {
  auto plan = planProgram(text, reference, threads, function);
  if (!plan) return plan.error();
  return (*plan)->run(inputs, nullptr);
}

// A program of one function around the given statements.
inline std::string oneFunction(const std::string& params, const std::string& body, const std::string& outputs,
                               const std::string& opset = "ios18") {
  return "program(1.3)\n{\n  func main<" + opset + ">(" + params + ") {\n" + body + "\n  } -> (" + outputs + ");\n}\n";
}

}  // namespace sonvexa::runtime::test
