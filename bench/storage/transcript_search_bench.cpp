#include <benchmark/benchmark.h>

#include "storage/transcript_search.h"
#include "transcript_fixtures.h"

namespace dorvu {
namespace {

const std::vector<Transcript>& library() {
  static const std::vector<Transcript> all = bench::makeMeetings(500, 60, false);
  return all;
}

// 500 one-hour meetings; the query decides how many qualify and how much is scanned.
void BM_Search(benchmark::State& state, const char* query) {
  const auto& all = library();
  size_t results = 0;
  for (auto _ : state) {
    auto r = TranscriptSearch::search(all, query);
    results = r.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["results"] = static_cast<double>(results);
}

BENCHMARK_CAPTURE(BM_Search, common_two_terms, "budget forecast")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, diacritic_term, "kalomä")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, absent_term_full_scan, "zzyzx")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dorvu
