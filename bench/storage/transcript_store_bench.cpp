/*
 * Measures loading 500 sealed transcripts from disk, first as a whole through the store and then
 * split into opening the files and decoding them. The benchmarks share one library on disk for
 * each word-times setting, written by whichever asks first and outside its timed loop. The key
 * stays in memory with the library, so the files can be opened only within the same run.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "platform/atomic_file.h"
#include "platform/serial_queue.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "transcript_fixtures.h"

namespace dorvu {
namespace {

namespace fs = std::filesystem;

// The transcripts lie one level below the temporary folder, so the parent is what gets removed.
// Stores made from this hold a key callback that refers back to it, so it must outlive them.
struct Library {
  ~Library() {
    std::error_code ec;
    fs::remove_all(root.parent_path(), ec);
  }
  fs::path root;
  crypto::SymmetricKey key{};
  ManualQueue main;
  DorvuLogger log{{fs::temp_directory_path() / "dorvu-bench-logs", true}};
};

TranscriptStore::Deps deps(Library& lib) {
  return {lib.main, lib.root, [&lib] { return std::optional(lib.key); }, lib.log};
}

// Writes 500 one-hour transcripts once through the store itself.
Library& library(bool withWordTimes) {
  // One slot with word times and one without, each filled on first request and kept until the
  // program exits.
  static std::unique_ptr<Library> libs[2];
  auto& lib = libs[withWordTimes];
  if (lib) return *lib;
  lib = std::make_unique<Library>();
  std::string pattern = (fs::temp_directory_path() / "dorvu-bench-XXXXXX").string();
  lib->root = fs::path(::mkdtemp(pattern.data())) / "transcripts";
  lib->key = *crypto::makeRandomKey();
  TranscriptStore store(deps(*lib), false);
  for (const auto& t : bench::makeMeetings(500, 60, withWordTimes)) store.save(t);
  // The files must be complete before returning, as the callers read them straight from disk.
  store.drained().wait();
  return *lib;
}

void BM_LoadStore(benchmark::State& state) {
  Library& lib = library(state.range(0) != 0);
  uintmax_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(lib.root))
    if (e.is_regular_file()) bytes += e.file_size();
  size_t loaded = 0;
  for (auto _ : state) {
    // The load runs off the main queue, and its result is applied by the drain; the count is right
    // only after both steps.
    auto store = std::make_unique<TranscriptStore>(deps(lib), true);
    store->drained().wait();
    lib.main.drain();
    loaded = store->transcripts().size();
    // Loading ends with the list applied; freeing it is not part of a start.
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.counters["transcripts"] = static_cast<double>(loaded);
  state.counters["MB_on_disk"] = static_cast<double>(bytes) / 1e6;
}

// Where a load spends its time, one thread, every file: reading and opening the sealed boxes,
// then decoding the opened documents (word lists left as bytes, or read in full).
struct Opened {
  // Owns the buffer that the text points into. Opening decrypts in place, so the view is valid
  // only while these bytes live.
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  std::string_view text;
};

std::vector<Opened> openAll(Library& lib) {
  std::vector<Opened> out;
  for (const auto& e : fs::directory_iterator(lib.root)) {
    auto bytes = readWholeFile(e.path() / "transcript.json");
    // A file that can't be read or opened is left out, so the result may hold fewer documents than
    // there are folders.
    if (!bytes) continue;
    auto owner = std::make_shared<std::vector<uint8_t>>(std::move(*bytes));
    auto plain = crypto::openCombinedInPlace(*owner, lib.key);
    if (plain) out.push_back({owner, std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size())});
  }
  return out;
}

void BM_ReadAndOpenFiles(benchmark::State& state) {
  Library& lib = library(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(openAll(lib));
}

void BM_DecodeOpened(benchmark::State& state) {
  Library& lib = library(state.range(0) != 0);
  const bool eager = state.range(1) != 0;
  // Opened once before the loop, so only decoding is timed.
  const auto opened = openAll(lib);
  for (auto _ : state) {
    size_t paragraphs = 0;
    for (const auto& o : opened) {
      // The lazy form is also given the shared buffer, because the word lists it leaves undecoded
      // are still bytes in it.
      auto t = eager ? decodeTranscript(o.text) : decodeTranscriptLeavingWords(o.bytes, o.text);
      if (!t) state.SkipWithError("decode failed");
      paragraphs += t->paragraphs.size();
    }
    benchmark::DoNotOptimize(paragraphs);
  }
}

BENCHMARK(BM_ReadAndOpenFiles)->ArgName("word_times")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeOpened)
    ->ArgNames({"word_times", "eager"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_LoadStore)->ArgName("word_times")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace dorvu
