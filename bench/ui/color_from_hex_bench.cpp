// A hex colour read from text of 4 KB and 1 MB. The program only hands it its own tokens and
// palette (nine bytes at most), so the sizes show what a longer value would cost. Shapes: a long
// run of hex digits, all punctuation (both trims walk it), and a letter with an endless tail of
// combining marks (one character to the count).
#include <benchmark/benchmark.h>

#include <string>

#include "heap_peak.h"
#include "ui/kit/tokens.h"

namespace {

enum Shape { Nine, HexDigits, Punctuation, Marks };

std::string text(Shape shape, size_t bytes) {
  if (shape == Nine) return "#1E1E1CFF";
  std::string out = shape == Marks ? "a" : "";
  const char* unit = shape == HexDigits ? "0123456789abcdef" : shape == Punctuation ? "#.\u3000\u00A0" : "\u0301";
  while (out.size() < bytes) out += unit;
  return out;
}

void BM_ColorFromHex(benchmark::State& state) {
  const std::string input = text(static_cast<Shape>(state.range(1)), static_cast<size_t>(state.range(0)));
  {
    const dorvu::bench::HeapPeak peak;
    benchmark::DoNotOptimize(dorvu::ui::colorFromHex(input));
    state.counters["heap_MB"] = double(peak.bytes()) / 1e6;
  }
  for (auto _ : state) benchmark::DoNotOptimize(dorvu::ui::colorFromHex(input));
}

BENCHMARK(BM_ColorFromHex)->Args({9, Nine});
BENCHMARK(BM_ColorFromHex)
    ->ArgsProduct({{4 << 10, 1 << 20}, {HexDigits, Punctuation, Marks}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
