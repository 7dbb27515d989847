// The Markdown export's escaping of a summary line, from 4 KB to the largest we run (256 MB; a
// transcript file may hold up to 4 GiB, so a headline may be nearly that long). Shapes: prose,
// one endless run of ASCII digits or of Arabic-Indic digits (the list pattern's worst case: it
// takes every digit and then finds no "."), and all marks that are escaped.
#include <benchmark/benchmark.h>

#include <string>

#include "heap_peak.h"
#include "storage/transcript_exporter.h"

namespace {

using dorvu::TranscriptExporter;

enum Shape { Prose, AsciiDigits, ArabicDigits, AllEscaped };

std::string text(Shape shape, size_t bytes) {
  std::string unit;
  switch (shape) {
    case Prose: unit = "12. We agreed to move the release to Friday, after testing [the *new* build]. "; break;
    case AsciiDigits: unit = "1234567890"; break;
    case ArabicDigits: unit = "\u0661\u0662\u0663\u0664\u0665"; break;
    case AllEscaped: unit = "*_`<[]|\\"; break;
  }
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

void BM_MarkdownEscaped(benchmark::State& state) {
  const std::string input = text(static_cast<Shape>(state.range(1)), static_cast<size_t>(state.range(0)));
  {
    const dorvu::bench::HeapPeak peak;
    benchmark::DoNotOptimize(TranscriptExporter::markdownEscaped(input));
    state.counters["heap_MB"] = double(peak.bytes()) / 1e6;
  }
  for (auto _ : state) benchmark::DoNotOptimize(TranscriptExporter::markdownEscaped(input));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
}

BENCHMARK(BM_MarkdownEscaped)
    ->ArgsProduct({{4 << 10, 1 << 20, 256 << 20}, {Prose, AsciiDigits, ArabicDigits, AllEscaped}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
