// The long-number check of a dictation against a rewrite, over user-perceived characters, from
// 4 KB to 8 MB (the most a cloud answer may hold). Shapes: prose with numbers, one endless run of
// digits, a digit with an endless tail of combining marks, digits each with a mark (no digit at
// all), and digits between spaces (every step a separator).
#include <benchmark/benchmark.h>

#include <string>

#include "heap_peak.h"
#include "text/digit_runs.h"
#include "text/internal/unicode.h"

namespace {

using namespace dorvu::text;

enum Shape { Prose, AllDigits, OneMarkedDigit, MarkedDigits, SpacedDigits };

std::string text(Shape shape, size_t bytes) {
  std::string out(shape == OneMarkedDigit ? 1 : 0, '7');
  out.reserve(bytes + 128);
  const char* unit = "";
  switch (shape) {
    case Prose: unit = "Call 070-123 45 67 about order 44271, invoice 2024.118 on page 12. "; break;
    case AllDigits: unit = "1234567890"; break;
    case OneMarkedDigit: unit = "\u0301"; break;
    case MarkedDigits: unit = "1\u0301"; break;
    case SpacedDigits: unit = "1 "; break;
  }
  while (out.size() < bytes) out += unit;
  return out;
}

void BM_DigitRuns(benchmark::State& state) {
  const std::u32string input =
      unicode::fromUtf8(text(static_cast<Shape>(state.range(1)), static_cast<size_t>(state.range(0))));
  {
    const dorvu::bench::HeapPeak peak;
    benchmark::DoNotOptimize(DigitRuns::runs(input));
    state.counters["heap_MB"] = double(peak.bytes()) / 1e6;
  }
  for (auto _ : state) benchmark::DoNotOptimize(DigitRuns::runs(input));
}

// The caller's whole check: both texts decoded, walked and compared.
void BM_SameNumbers(benchmark::State& state) {
  const std::string input = text(static_cast<Shape>(state.range(1)), static_cast<size_t>(state.range(0)));
  {
    const dorvu::bench::HeapPeak peak;
    benchmark::DoNotOptimize(DigitRuns::sameNumbers(input, input, "en", false));
    state.counters["heap_MB"] = double(peak.bytes()) / 1e6;
  }
  for (auto _ : state) benchmark::DoNotOptimize(DigitRuns::sameNumbers(input, input, "en", false));
}

BENCHMARK(BM_DigitRuns)
    ->ArgsProduct({{4 << 10, 1 << 20, 8 << 20}, {Prose, AllDigits, OneMarkedDigit, MarkedDigits, SpacedDigits}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SameNumbers)
    ->ArgsProduct({{4 << 10, 1 << 20, 8 << 20}, {Prose, AllDigits, OneMarkedDigit, MarkedDigits, SpacedDigits}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
