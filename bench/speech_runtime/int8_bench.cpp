// Speed of the runtime's int8 products on the encoder's shapes (125 frames: 10 s of audio):
//
//   build/bench/speech_runtime/speech_runtime_int8_bench --benchmark_filter=BM_Int8Product
//
// BM_Int8Product times the integer product of a layer whose input the graph quantises (W8A8),
// in each weight layout: 0 pairs (int16), 1 quads (signs moved onto the weights), 2 unsigned
// (x as unsigned bytes against split weights), 3 dot (AVX512-VNNI dot products; skipped where
// the processor has none). Weights are drawn as a converter's int8 export
// makes them (normal values, one scale per row to ±127); `sets` layers' weights are taken in
// turn, so that with 8 each call reads its weights from memory as the encoder does.
// GMAC/s: multiply-adds per second. Arguments: rows, outputs, depth, threads, layout, sets.
// BM_Int8Weights times a layer whose graph dequantises int8 weights itself (x stays fp32).
// SONVEXA_BENCH_INT8_KERNELS=avx2 runs the AVX2 kernels on a processor with AVX-512 (and dot
// products): the planner then lays W8A8 weights out as unsigned (layout 2) instead of dot.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <random>
#include <vector>

#include "speech/foundation/ml/runtime/gemm.h"
#include "speech/foundation/ml/runtime/gemm_int8.h"
#include "speech/foundation/ml/runtime/tensor.h"

namespace sonvexa::runtime::bench {
namespace {

const bool kInt8Forced = [] {
  const char* v = std::getenv("SONVEXA_BENCH_INT8_KERNELS");
  const bool avx2 = v && std::string(v) == "avx2";
  if (avx2) forceInt8Kernels(Int8Kernels::Avx2);
  return avx2;
}();

// A converter's int8 rows: normal values scaled per row so that the largest is ±127.
std::vector<int8_t> exportedRows(int64_t n, int64_t k, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal;
  std::vector<float> v(static_cast<size_t>(k));
  std::vector<int8_t> rows(static_cast<size_t>(n * k));
  for (int64_t r = 0; r < n; ++r) {
    float top = 1e-8f;
    for (auto& x : v) top = std::max(top, std::fabs(x = normal(rng)));
    for (int64_t j = 0; j < k; ++j)
      rows[static_cast<size_t>(r * k + j)] =
          static_cast<int8_t>(std::nearbyint(v[static_cast<size_t>(j)] / top * 127.0f));
  }
  return rows;
}

struct Weights {
  std::vector<int8_t> panels;
  std::vector<int32_t> zero, sums, leftOut;
  std::vector<float> scale;
};

void BM_Int8Product(benchmark::State& state) {
  const int64_t m = state.range(0), n = state.range(1), k = state.range(2);
  const int threads = static_cast<int>(state.range(3));
  const auto layout = static_cast<Int8Layout>(state.range(4));
  const int sets = static_cast<int>(state.range(5));
  if (layout == Int8Layout::Dot && !int8DotAvailable()) {
    state.SkipWithError("no 8-bit dot products on this processor");
    return;
  }
  std::vector<Weights> w(static_cast<size_t>(sets));
  for (int s = 0; s < sets; ++s) {
    const std::vector<int8_t> rows = exportedRows(n, k, static_cast<uint32_t>(s + 1));
    Weights& ws = w[static_cast<size_t>(s)];
    ws.panels.resize(int8PanelBytes(n, k, layout));
    if (layout == Int8Layout::Unsigned) ws.leftOut = packUnsignedInt8Panels(rows.data(), n, k, ws.panels.data());
    else packInt8Panels(rows.data(), n, k, layout, ws.panels.data());
    ws.zero.assign(static_cast<size_t>(n), 0);
    ws.scale.assign(static_cast<size_t>(n), 1e-4f);
    ws.sums.assign(static_cast<size_t>(n), 0);
    for (int64_t r = 0; r < n; ++r)
      for (int64_t j = 0; j < k; ++j) ws.sums[static_cast<size_t>(r)] += rows[static_cast<size_t>(r * k + j)];
  }
  // A layer norm's output through a uint8 quantisation with its zero point near the middle.
  std::mt19937 rng(7);
  std::normal_distribution<float> normal;
  std::vector<float> x(static_cast<size_t>(m * k)), bias(static_cast<size_t>(n), 0.01f), y(static_cast<size_t>(m * n));
  for (auto& v : x) v = normal(rng);
  Int8Product p;
  p.m = m;
  p.n = n;
  p.k = k;
  p.x = x.data();
  p.quant = {8.0f / 255.0f, 128, 0, 255, 128};
  p.layout = layout;
  p.bias = bias.data();
  p.y = y.data();
  int s = 0;
  int64_t leftOut = 0;
  for (auto _ : state) {
    const Weights& ws = w[static_cast<size_t>(s)];
    p.panels = ws.panels.data();
    p.leftOut = ws.leftOut.empty() ? nullptr : ws.leftOut.data();
    p.wZero = ws.zero.data();
    p.wSums = ws.sums.data();
    p.outScale = ws.scale.data();
    int8Product(p, threads);
    if (!ws.leftOut.empty())
      leftOut = 4 * int64_t{ws.leftOut[static_cast<size_t>((n + 15) / 16 * 16)]};  // four values a quad
    s = (s + 1) % sets;
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["GMAC/s"] =
      benchmark::Counter(static_cast<double>(m * n * k) / 1e9, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["avx2_only"] = kInt8Forced ? 1 : 0;
  if (layout == Int8Layout::Unsigned)
    state.counters["left_out_%"] = 100.0 * static_cast<double>(leftOut) / static_cast<double>(n * k);
}
BENCHMARK(BM_Int8Product)
    ->ArgNames({"m", "n", "k", "threads", "layout", "sets"})
    ->ArgsProduct({{125}, {4096}, {1024}, {1, 8}, {0, 1, 2, 3}, {8}})
    ->ArgsProduct({{125}, {1024}, {4096, 1024}, {1, 8}, {0, 1, 2, 3}, {8}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// A linear layer with int8 weight rows that the graph dequantises (weight-only int8), fp32 x:
// form 0 the blocked fp32 product widening the rows into fp32 panels on every call, form 1
// int8WeightsProduct (int8 panels widened in the registers), form 2 the same weights as fp32
// panels read as stored (what the fp32 bundle's layer costs), at 1, 2, 4 and 8 threads.
// Arguments: rows, outputs, depth, threads, form, sets.
void BM_Int8Weights(benchmark::State& state) {
  const int64_t m = state.range(0), n = state.range(1), k = state.range(2);
  const int threads = static_cast<int>(state.range(3));
  const int64_t form = state.range(4);
  const int sets = static_cast<int>(state.range(5));
  if (!linearGemmAvailable() || !int8ProductAvx2Available()) {
    state.SkipWithError("needs AVX2, FMA and F16C");
    return;
  }
  std::vector<PackedRows> w(static_cast<size_t>(sets));
  for (int s = 0; s < sets; ++s) {
    PackedRows& p = w[static_cast<size_t>(s)];
    const std::vector<int8_t> rows = exportedRows(n, k, static_cast<uint32_t>(s + 1));
    p.rows = n;
    p.cols = k;
    p.scale.assign(static_cast<size_t>(n), 1e-3f);
    p.zero.assign(static_cast<size_t>(n), 0.0f);
    if (form == 2) {
      std::vector<float> wide(rows.size());
      for (size_t i = 0; i < rows.size(); ++i) wide[i] = 1e-3f * rows[i];
      p = PackedRows::fromFloatRows(wide.data(), n, k);
    } else {
      p.q.assign(rows.begin(), rows.end());
    }
  }
  std::mt19937 rng(7);
  std::normal_distribution<float> normal;
  std::vector<float> x(static_cast<size_t>(m * k)), bias(static_cast<size_t>(n), 0.01f), y(static_cast<size_t>(m * n));
  for (auto& v : x) v = normal(rng);
  int s = 0;
  for (auto _ : state) {
    const PackedRows& p = w[static_cast<size_t>(s)];
    if (form == 1)
      int8WeightsProduct(m, n, k, x.data(), p.q.data(), p.scale.data(), p.zero.data(), bias.data(), Activation::None,
                         y.data(), threads);
    else linearGemm(m, n, k, x.data(), LinearWeights{nullptr, &p}, bias.data(), Activation::None, y.data(), threads);
    s = (s + 1) % sets;
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["GMAC/s"] =
      benchmark::Counter(static_cast<double>(m * n * k) / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Int8Weights)
    ->ArgNames({"m", "n", "k", "threads", "form", "sets"})
    ->ArgsProduct({{125}, {4096, 2048}, {1024}, {1, 2, 4, 8}, {0, 1, 2}, {8}})
    ->ArgsProduct({{125}, {1024}, {4096, 1024}, {1, 2, 4, 8}, {0, 1, 2}, {8}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace sonvexa::runtime::bench
