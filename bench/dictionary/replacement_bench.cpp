// The dictionary applied to one typical dictation with a dictionary of 5,000 entries, after
// the first call has compiled the phrases it needs.
#include <benchmark/benchmark.h>

#include <random>

#include "dictionary/replacement_engine.h"

namespace {

using namespace dorvu;

std::vector<DictionaryEntry> dictionary(size_t n) {
  std::mt19937 rng(11);
  const char* syllables[] = {"ka", "lo", "mi", "ren", "sto", "vik", "ber", "an", "tu", "gel"};
  std::vector<DictionaryEntry> out;
  for (size_t i = 0; i < n; ++i) {
    DictionaryEntry e;
    e.id = Uuid::random();
    for (int s = 0, k = 2 + static_cast<int>(rng() % 3); s < k; ++s) e.term += syllables[rng() % 10];
    if (i % 3 == 0) e.term += " " + std::string(syllables[rng() % 10]) + "s";
    e.replacement = e.term;
    (*e.replacement)[0] = static_cast<char>(std::toupper((*e.replacement)[0]));
    if (i % 4 == 0) e.aliases.push_back(e.term + "e");
    out.push_back(std::move(e));
  }
  // A few that the text really holds.
  for (const char* t : {"kubernetes", "dorvu", "anna"}) {
    DictionaryEntry e;
    e.id = Uuid::random();
    e.term = t;
    e.replacement = std::string(t) + "!";
    out.push_back(std::move(e));
  }
  return out;
}

void BM_ReplacementsTypicalDictation(benchmark::State& state) {
  const auto entries = dictionary(static_cast<size_t>(state.range(0)));
  const std::string text =
      "so I talked to anna about moving the kubernetes cluster to the new region, and she thinks "
      "we should do it next week after the dorvu release, if the tests pass and nobody objects";
  benchmark::DoNotOptimize(ReplacementEngine::apply(text, "sv", entries, {}));  // warm the cache
  for (auto _ : state) benchmark::DoNotOptimize(ReplacementEngine::apply(text, "sv", entries, {}));
}
BENCHMARK(BM_ReplacementsTypicalDictation)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
