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

// The same with the folded text prepared once, as a search page does per store revision.
void BM_SearchIndexed(benchmark::State& state, const char* query) {
  const auto& all = library();
  static const TranscriptSearchIndex index(all);
  size_t results = 0;
  for (auto _ : state) {
    auto r = TranscriptSearch::search(all, query, index);
    results = r.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["results"] = static_cast<double>(results);
}

void BM_BuildIndex(benchmark::State& state) {
  const auto& all = library();
  for (auto _ : state) {
    TranscriptSearchIndex index(all);
    benchmark::DoNotOptimize(index);
  }
}

BENCHMARK_CAPTURE(BM_Search, common_two_terms, "budget forecast")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, diacritic_term, "kalomä")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, absent_term_full_scan, "zzyzx")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchIndexed, common_two_terms, "budget forecast")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchIndexed, diacritic_term, "kalomä")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchIndexed, absent_term_full_scan, "zzyzx")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dorvu
