// The phrase boost's tokenizer rebuilt from a model's own vocabulary file, the first time a
// dictionary phrase is boosted, by the size of that file:
//   BM_FirstBoostFromVocabulary/<bytes>  a fresh engine reads parakeet_vocab.json, rebuilds the
//                                        tokenizer and spells one phrase
// Sizes (the argument; the file comes out a little larger): 4 KB, a real model's 1024 pieces
// (about 15 KB), 1 MB, and about 15.7 MB, near the 16 MiB the engine reads at most, in 262,144
// pieces, the most it takes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "engines/parakeet_engine.h"

namespace dorvu::engines {
namespace {

namespace fs = std::filesystem;

const WhisperModel kModel = *WhisperModel::find("revovuvavo");

// A vocabulary of distinct pieces of about `bytes` in all: "<unk>", the letters, then letters
// with a counter written in letters, each padded with a word's letters to the size that gives.
void writeVocabulary(const fs::path& file, std::size_t bytes) {
  constexpr std::size_t kMaxPieces = 1u << 18;
  nlohmann::json v = nlohmann::json::object();
  v["0"] = "<unk>";
  std::size_t id = 1;
  for (char c = 'a'; c <= 'z'; ++c) v[std::to_string(id++)] = std::string(1, c);
  const std::size_t pieces = std::min(kMaxPieces, std::max<std::size_t>(id + 1, bytes / 16));
  const std::size_t perPiece = std::max<std::size_t>(4, bytes / pieces);
  for (std::size_t n = 0; id < pieces; ++n) {
    std::string piece = " ";
    for (std::size_t k = n + 1; k > 0; k /= 26) piece.push_back(char('a' + k % 26));
    while (piece.size() + 12 < perPiece) piece += "lorem";
    v[std::to_string(id++)] = piece;
  }
  std::ofstream(file) << v.dump();
}

void BM_FirstBoostFromVocabulary(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "dorvu-vocabulary-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  writeVocabulary(root / "parakeet_vocab.json", static_cast<std::size_t>(state.range(0)));
  const auto bytes = fs::file_size(root / "parakeet_vocab.json");
  for (auto _ : state) {
    ParakeetEngine::Options o;
    o.directoryForModel = [&](const WhisperModel&) { return root; };
    o.tokenizerFile = root / "none.json";
    o.log = [](LogLevel, const std::string&) {};
    auto engine = ParakeetEngine::create(o);
    benchmark::DoNotOptimize(engine->phraseBoost(kModel, {"Stina Lindqvist"}));
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  fs::remove_all(root);
}
BENCHMARK(BM_FirstBoostFromVocabulary)
    ->Arg(4 << 10)
    ->Arg(15 << 10)
    ->Arg(1 << 20)
    ->Arg((16 << 20) / 10 * 9)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dorvu::engines
