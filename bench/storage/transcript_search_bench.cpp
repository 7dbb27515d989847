#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "platform/serial_queue.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_search.h"
#include "storage/transcript_store.h"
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

// The store's own search, as a search page calls it: the first call makes the index (not timed
// here), later calls bring it up to date for what changed.
struct StoreLibrary {
  std::filesystem::path dir;
  ManualQueue main;
  DorvuLogger log{{std::filesystem::temp_directory_path() / "dorvu-bench-logs", true}};
  crypto::SymmetricKey key = *crypto::makeRandomKey();
  std::unique_ptr<TranscriptStore> store;

  StoreLibrary() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dorvu-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    store = std::make_unique<TranscriptStore>(
        TranscriptStore::Deps{main, dir / "transcripts", [this] { return std::optional(key); }, log}, false);
    for (const auto& t : library()) store->save(t);
    store->drained().wait();
    main.drain();
    benchmark::DoNotOptimize(store->search("warm"));
  }
  ~StoreLibrary() {
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_StoreSearch(benchmark::State& state, const char* query) {
  static StoreLibrary lib;
  size_t results = 0;
  for (auto _ : state) {
    auto r = lib.store->search(query);
    results = r.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["results"] = static_cast<double>(results);
}

// One transcript saved between searches: the next search prepares that one again.
void BM_StoreSearchAfterEdit(benchmark::State& state) {
  static StoreLibrary lib;
  Transcript edited = lib.store->transcripts().front();
  int n = 0;
  for (auto _ : state) {
    edited.title = "Budget meeting " + std::to_string(++n);
    lib.store->save(edited);
    benchmark::DoNotOptimize(lib.store->search("budget forecast"));
  }
  lib.store->drained().wait();
}

BENCHMARK_CAPTURE(BM_StoreSearch, common_two_terms, "budget forecast")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StoreSearch, diacritic_term, "kalomä")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StoreSearch, absent_term_full_scan, "zzyzx")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreSearchAfterEdit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, common_two_terms, "budget forecast")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, diacritic_term, "kalomä")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, absent_term_full_scan, "zzyzx")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchIndexed, common_two_terms, "budget forecast")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchIndexed, diacritic_term, "kalomä")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchIndexed, absent_term_full_scan, "zzyzx")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dorvu
