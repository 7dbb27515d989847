// The runtime's thread pool alone: how fast it hands out back-to-back small jobs, and what its
// helpers cost in processor time while they wait between jobs.
//
//   build/bench/speech_runtime/speech_runtime_pool_bench
//
// BM_HandOut/threads:T/gap_us:G/section:S runs jobs of 4 pieces a thread (each piece about a
// microsecond of arithmetic) on T threads, with G microseconds of work on the calling thread
// alone between two jobs, inside one prediction-like section when S is 1. Its time is one job
// and its gap; `helper_cpu_us` is the processor time all the other threads took per job (their
// pieces and their waiting), so with G > 0 it shows how much the helpers spin through gaps.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "speech/foundation/ml/runtime/thread_pool.h"

namespace sonvexa::runtime::bench {
namespace {

double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// About a microsecond of dependent arithmetic the compiler cannot fold.
float pieceWork(float seed) {
  float x = seed;
  for (int i = 0; i < 400; ++i) x = x * 0.999f + 0.001f;
  return x;
}

void spinFor(std::chrono::microseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) {
  }
}

void BM_HandOut(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const auto gap = std::chrono::microseconds(state.range(1));
  const bool section = state.range(2) != 0;
  const int64_t pieces = int64_t{4} * threads;
  std::vector<float> out(static_cast<size_t>(pieces));
  const auto job = [&](int64_t b, int64_t e) {
    for (int64_t p = b; p < e; ++p) out[static_cast<size_t>(p)] = pieceWork(static_cast<float>(p));
  };
  // Warm: the pool's helpers started and awake.
  for (int i = 0; i < 100; ++i) parallelFor(pieces, 1, threads, job);
  const ParallelSection open(section ? threads : 1);
  const double process0 = processCpuSeconds(), caller0 = threadCpuSeconds();
  for (auto _ : state) {
    parallelFor(pieces, 1, threads, job);
    if (gap.count() > 0) spinFor(gap);
    benchmark::DoNotOptimize(out.data());
  }
  const double helpers = (processCpuSeconds() - process0) - (threadCpuSeconds() - caller0);
  state.counters["helper_cpu_us"] = benchmark::Counter(helpers * 1e6 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_HandOut)
    ->ArgNames({"threads", "gap_us", "section"})
    ->ArgsProduct({{2, 8}, {0, 50, 200, 2000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace sonvexa::runtime::bench
