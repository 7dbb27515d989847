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

// The same over the folded texts prepared once, as a search page reads them off the interface
// thread, with the snippets then cut from the list.
const TranscriptSearchLibrary& prepared() {
  static const TranscriptSearchLibrary texts = [] {
    TranscriptSearchLibrary out;
    for (const auto& t : library()) out.push_back(std::make_shared<const TranscriptSearchText>(t));
    return out;
  }();
  return texts;
}

void BM_SearchPrepared(benchmark::State& state, const char* query) {
  const auto& texts = prepared();
  size_t results = 0;
  for (auto _ : state) {
    auto r = TranscriptSearch::results(TranscriptSearch::locate(texts, query), query, library());
    results = r.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["results"] = static_cast<double>(results);
}

// Folding the searched text of every transcript, as the store does when it loads them.
void BM_PrepareTexts(benchmark::State& state) {
  const auto& all = library();
  for (auto _ : state) {
    TranscriptSearchLibrary texts;
    for (const auto& t : all) texts.push_back(std::make_shared<const TranscriptSearchText>(t));
    benchmark::DoNotOptimize(texts);
  }
}

std::vector<TranscriptSearch::Result> searchStore(TranscriptStore& store, const char* query) {
  return TranscriptSearch::results(TranscriptSearch::locate(store.searchLibrary(), query), query, store.transcripts());
}

// The store's prepared texts, as a search page takes them: made when the transcripts were saved
// (not timed here), later calls fold again only what changed.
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
    benchmark::DoNotOptimize(searchStore(*store, "warm"));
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
    auto r = searchStore(*lib.store, query);
    results = r.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["results"] = static_cast<double>(results);
}

// One transcript saved between searches: the next search folds that one again.
void BM_StoreSearchAfterEdit(benchmark::State& state) {
  static StoreLibrary lib;
  Transcript edited = lib.store->transcripts().front();
  int n = 0;
  for (auto _ : state) {
    edited.title = "Budget meeting " + std::to_string(++n);
    lib.store->save(edited);
    benchmark::DoNotOptimize(searchStore(*lib.store, "budget forecast"));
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
BENCHMARK_CAPTURE(BM_SearchPrepared, common_two_terms, "budget forecast")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchPrepared, diacritic_term, "kalomä")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchPrepared, absent_term_full_scan, "zzyzx")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareTexts)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dorvu
