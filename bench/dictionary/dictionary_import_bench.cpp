// Reading an imported file into entries, as the worker does before they are merged: the kind of
// file found, the text decoded, binary files told from text and the word list's rows read. Files
// of 4 KB, 1 MB, 9 MiB (about the 100,000 entries the stored dictionary holds) and 64 MiB (the
// largest file an import reads). A list of words and replacements; a list of one letter a line,
// the most lines a file of that size can have; a Dragon vocabulary of such lines; a list whose
// first quote is never closed; and a text whose last byte is a control character, which is read
// to its end before it is found binary.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dictionary/dictionary_import.h"

namespace {

using namespace dorvu;

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

std::string repeated(const std::string& head, const std::string& line, size_t bytes) {
  std::string out = head;
  out.reserve(bytes + line.size());
  while (out.size() + line.size() <= bytes) out += line;
  return out;
}

std::string wordList(size_t bytes) {
  std::mt19937 random(3);
  const char* syllables[] = {"ka", "lo", "mi", "ren", "sto", "vik", "ber", "an", "tu", "gel"};
  std::string out = "Said,Written\n";
  out.reserve(bytes + 64);
  while (out.size() < bytes) {
    std::string term;
    for (int s = 0, k = 2 + int(random() % 3); s < k; ++s) term += syllables[random() % 10];
    out += term + "," + char(term[0] - 32) + term.substr(1) + "\n";
  }
  out.resize(bytes);
  return out;
}

void parseOf(benchmark::State& state, const std::vector<uint8_t>& bytes) {
  size_t entries = 0;
  for (auto _ : state) {
    auto parsed = DictionaryImport::parse(bytes, {});
    entries = parsed ? parsed->entries.size() : 0;
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["entries"] = double(entries);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_WordList(benchmark::State& state) { parseOf(state, bytesOf(wordList(size_t(state.range(0))))); }

void BM_OneLetterLines(benchmark::State& state) {
  parseOf(state, bytesOf(repeated("", "a\n", size_t(state.range(0)))));
}

void BM_DragonOneLetterLines(benchmark::State& state) {
  parseOf(state, bytesOf(repeated("@Version=Dragon\n", "a\n", size_t(state.range(0)))));
}

void BM_UnclosedQuote(benchmark::State& state) {
  parseOf(state, bytesOf(repeated("\"", "a\n", size_t(state.range(0)))));
}

void BM_ControlAtEnd(benchmark::State& state) {
  auto text = repeated("", "word\n", size_t(state.range(0)) - 1);
  text += '\x01';
  parseOf(state, bytesOf(text));
}

void sizes(benchmark::internal::Benchmark* b) {
  b->ArgName("bytes")->Arg(4096)->Arg(1 << 20)->Arg(9 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_WordList)->Apply(sizes);
BENCHMARK(BM_OneLetterLines)->Apply(sizes);
BENCHMARK(BM_DragonOneLetterLines)->Apply(sizes);
BENCHMARK(BM_UnclosedQuote)->Apply(sizes);
BENCHMARK(BM_ControlAtEnd)->Apply(sizes);
