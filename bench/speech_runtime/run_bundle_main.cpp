// Times one function of a bundle on an input read from a file, for comparisons with other
// runtimes driven from a script: `run <bundle> <input.f32> <output.f32> <threads> <runs>` prints
// one "seconds N" line per run and writes the first output as raw float32. With PROFILE=1 in the
// environment it also prints where the time went, per op type and result shape.
// `run --serve <bundle> <input.f32> <threads>` loads once and then takes commands on its input,
// so that a script can alternate it with another runtime in one pair of processes: "run N"
// answers N "seconds" lines and "done", "write <output.f32>" writes the last output and answers
// "done"; it prints "ready" once loaded. `run --peak <threads>` prints the processor's fused
// multiply-add peak on that many threads ("peak_gflops N"), for the share of it a model reaches.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>
#include <immintrin.h>
#include <map>
#include <string>
#include <vector>

#include "speech/foundation/ml/runtime/compiled_bundle.h"

namespace {

// Twelve independent chains of 8-lane fused multiply-adds (enough to cover the latency on both
// units), on registers only: the most a core's FMA units give.
__attribute__((target("avx2,fma"))) double fmaLoop(long long iterations) {
  __m256 a0 = _mm256_set1_ps(0.1f), a1 = _mm256_set1_ps(0.2f), a2 = _mm256_set1_ps(0.3f), a3 = _mm256_set1_ps(0.4f);
  __m256 a4 = _mm256_set1_ps(0.5f), a5 = _mm256_set1_ps(0.6f), a6 = _mm256_set1_ps(0.7f), a7 = _mm256_set1_ps(0.8f);
  __m256 a8 = _mm256_set1_ps(0.9f), a9 = _mm256_set1_ps(1.0f), a10 = _mm256_set1_ps(1.1f), a11 = _mm256_set1_ps(1.2f);
  const __m256 m = _mm256_set1_ps(0.999999f), c = _mm256_set1_ps(1e-7f);
  for (long long r = 0; r < iterations; ++r) {
    a0 = _mm256_fmadd_ps(a0, m, c), a1 = _mm256_fmadd_ps(a1, m, c), a2 = _mm256_fmadd_ps(a2, m, c),
    a3 = _mm256_fmadd_ps(a3, m, c);
    a4 = _mm256_fmadd_ps(a4, m, c), a5 = _mm256_fmadd_ps(a5, m, c), a6 = _mm256_fmadd_ps(a6, m, c),
    a7 = _mm256_fmadd_ps(a7, m, c);
    a8 = _mm256_fmadd_ps(a8, m, c), a9 = _mm256_fmadd_ps(a9, m, c), a10 = _mm256_fmadd_ps(a10, m, c),
    a11 = _mm256_fmadd_ps(a11, m, c);
  }
  const __m256 s = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)),
                                 _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a4, a5), _mm256_add_ps(a6, a7)),
                                               _mm256_add_ps(_mm256_add_ps(a8, a9), _mm256_add_ps(a10, a11))));
  float out[8];
  _mm256_storeu_ps(out, s);
  return out[0];
}

double peakGflops(int threads) {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return 0;
  constexpr long long kIterations = 50'000'000;  // 9.6 GFLOP a thread
  std::vector<std::thread> pool;
  std::vector<double> sink(static_cast<size_t>(threads));
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < threads; ++t) pool.emplace_back([&, t] { sink[static_cast<size_t>(t)] = fmaLoop(kIterations); });
  for (auto& th : pool) th.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(threads) * kIterations * 12 * 8 * 2 / s / 1e9 + (sink[0] > 1e30 ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sonvexa::runtime;
  if (argc == 3 && std::string(argv[1]) == "--peak") {
    std::printf("peak_gflops %.1f\n", peakGflops(std::max(1, std::atoi(argv[2]))));
    return 0;
  }
  const bool serve = argc > 1 && std::string(argv[1]) == "--serve";
  if (serve) {
    ++argv;
    --argc;
  }
  if (argc < (serve ? 4 : 6)) {
    std::fprintf(
        stderr,
        "usage: %s <bundle> <input.f32> <output.f32> <threads> <runs>\n       %s --serve <bundle> <input.f32> <threads>\n",
        argv[0], argv[0]);
    return 2;
  }
  auto bundle = CompiledBundle::open(argv[1]);
  if (!bundle) {
    std::fprintf(stderr, "%s\n", bundle.error().message.c_str());
    return 1;
  }
  ExecutionOptions options;
  options.threads = std::atoi(argv[serve ? 3 : 4]);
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
  const auto runs = [&](int n) {
    for (int r = 0; r < n; ++r) {
      const auto start = std::chrono::steady_clock::now();
      auto out = (*plan)->run({{in.name, x}}, nullptr);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!out) {
        std::fprintf(stderr, "%s\n", out.error().message.c_str());
        return false;
      }
      y = out->begin()->second;
      std::printf("seconds %.6f\n", s);
      std::fflush(stdout);
    }
    return true;
  };
  const auto write = [&](const char* path) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(y.f32()), y.numel() * 4);
  };
  if (serve) {
    std::printf("ready\n");
    std::fflush(stdout);
    for (std::string command; std::getline(std::cin, command);) {
      if (command.rfind("run ", 0) == 0) {
        if (!runs(std::atoi(command.c_str() + 4))) return 1;
      } else if (command.rfind("write ", 0) == 0 && y.valid()) {
        write(command.c_str() + 6);
      } else {
        std::fprintf(stderr, "unknown command '%s'\n", command.c_str());
        return 2;
      }
      std::printf("done\n");
      std::fflush(stdout);
    }
  } else if (!runs(std::atoi(argv[5]))) {
    return 1;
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
      std::fprintf(stderr, "%8.1f ms %5.1f%%  %s\n", rows[i].first * 1e3, 100 * rows[i].first / total,
                   rows[i].second.c_str());
  }
  {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0 || line.rfind("VmHWM:", 0) == 0) std::fprintf(stderr, "%s\n", line.c_str());
  }
  if (!serve && y.valid()) write(argv[3]);  // no runs, no output
  return 0;
}
