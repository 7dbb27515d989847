// The release notes read from a changelog of 4 KB, 1 MB and 4 MB, the largest that is read (the
// shipped file is a few hundred bytes, but the resources folder may be set elsewhere). Shapes:
// ordinary releases, dates in Devanagari digits, one endless release heading, one endless
// section heading, and one endless bullet.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "app/changelog.h"
#include "heap_peak.h"

namespace {

enum Shape { Releases, DevanagariDates, LongHeading, LongSection, LongBullet };

std::string text(Shape shape, size_t bytes) {
  std::string out;
  out.reserve(bytes + 256);
  switch (shape) {
    case Releases:
    case DevanagariDates: {
      const std::string date = shape == Releases ? "2025-11-02" : "\u0968\u0966\u0968\u096B-\u0967\u0967-\u0966\u0968";
      for (int n = 0; out.size() < bytes; ++n) {
        out += "## [2." + std::to_string(n) + ".0] \u2014 " + date + "\n### Fixed\n- Pasting into terminals\n";
        out += "  no longer drops the first letter\n### New\n- Quick notes\n\n";
      }
      return out;
    }
    case LongHeading: out = "## [1.0] \u2014 2025-11-02 "; break;
    case LongSection: out = "## [1.0] \u2014 2025-11-02\n### "; break;
    case LongBullet: out = "## [1.0] \u2014 2025-11-02\n### Fixed\n- "; break;
  }
  while (out.size() < bytes) out += "words of a line ";
  return out + "\n";
}

void BM_Changelog(benchmark::State& state) {
  const std::string input = text(static_cast<Shape>(state.range(1)), static_cast<size_t>(state.range(0)));
  {
    const dorvu::bench::HeapPeak peak;
    benchmark::DoNotOptimize(dorvu::app::WhatsNewParser::parse(input));
    state.counters["heap_MB"] = double(peak.bytes()) / 1e6;
  }
  for (auto _ : state) benchmark::DoNotOptimize(dorvu::app::WhatsNewParser::parse(input));
}

BENCHMARK(BM_Changelog)
    ->ArgsProduct({{4 << 10, 1 << 20, int64_t(dorvu::app::WhatsNewParser::kMaxFileBytes)},
                   {Releases, DevanagariDates, LongHeading, LongSection, LongBullet}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
