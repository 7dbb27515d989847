// Times one function of a bundle on an input read from a file, for comparisons with other
// runtimes driven from a script: `run <bundle> <input.f32> <output.f32> <threads> <runs>` prints
// one "seconds N" line per run and writes the first output as raw float32. With PROFILE=1 in the
// environment it also prints where the time went, per op type and result shape.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "speech/foundation/ml/runtime/compiled_bundle.h"

int main(int argc, char** argv) {
  using namespace sonvexa::runtime;
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s <bundle> <input.f32> <output.f32> <threads> <runs>\n", argv[0]);
    return 2;
  }
  auto bundle = CompiledBundle::open(argv[1]);
  if (!bundle) {
    std::fprintf(stderr, "%s\n", bundle.error().message.c_str());
    return 1;
  }
  ExecutionOptions options;
  options.threads = std::atoi(argv[4]);
  if (std::getenv("PROFILE")) {
    options.profile = std::make_shared<OpProfile>();
    options.profile->byShape = true;
  }
  auto plan = (*bundle)->plan("", options);
  if (!plan) {
    std::fprintf(stderr, "%s\n", plan.error().message.c_str());
    return 1;
  }
  (*bundle)->releaseLoadCaches();
  const NamedValue& in = (*plan)->inputs().at(0);
  Tensor x = Tensor::allocate(DType::Fp32, Shape(in.type.dims.begin(), in.type.dims.end()));
  std::ifstream input(argv[2], std::ios::binary);
  input.read(reinterpret_cast<char*>(x.f32()), x.numel() * 4);
  if (!input) {
    std::fprintf(stderr, "the input file does not hold %s floats\n", shapeText(x.shape()).c_str());
    return 1;
  }
  Tensor y;
  for (int r = 0; r < std::atoi(argv[5]); ++r) {
    const auto start = std::chrono::steady_clock::now();
    auto out = (*plan)->run({{in.name, x}}, nullptr);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!out) {
      std::fprintf(stderr, "%s\n", out.error().message.c_str());
      return 1;
    }
    y = out->begin()->second;
    std::printf("seconds %.6f\n", s);
    std::fflush(stdout);
  }
  if (options.profile) {
    std::vector<std::pair<double, std::string>> rows;
    double total = 0;
    for (const auto& [key, v] : options.profile->secondsAndCalls) {
      rows.emplace_back(v.first, key + " x" + std::to_string(v.second));
      total += v.first;
    }
    std::sort(rows.rbegin(), rows.rend());
    for (size_t i = 0; i < rows.size() && i < 40; ++i)
      std::fprintf(stderr, "%8.1f ms %5.1f%%  %s\n", rows[i].first * 1e3, 100 * rows[i].first / total, rows[i].second.c_str());
  }
  {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0 || line.rfind("VmHWM:", 0) == 0) std::fprintf(stderr, "%s\n", line.c_str());
  }
  std::ofstream(argv[3], std::ios::binary).write(reinterpret_cast<const char*>(y.f32()), y.numel() * 4);
  return 0;
}
