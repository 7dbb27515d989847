// Hesitation sounds taken out of a transcript's text before translation, on texts of growing
// size, with the growth of the time per doubling of the text after the runs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "growth_reporter.h"
#include "transcripts/translation_text.h"

namespace dorvu {
namespace {

// Everyday English with a hesitation sound, and its comma or full stop, every fifteen words.
std::string textWithSounds(size_t bytes) {
  static const std::vector<std::string> pool = {"the",  "meeting", "we",    "should", "look",
                                                "at",   "budget",  "next",  "week",   "and",
                                                "then", "decide",  "about", "hiring", "people"};
  std::mt19937 rng(23);
  std::string text;
  while (text.size() < bytes) {
    if (rng() % 15 == 0) text += rng() % 2 == 0 ? "uh, " : "umm. ";
    text += pool[rng() % pool.size()] + " ";
  }
  return text;
}

void BM_TranslationText(benchmark::State& state) {
  const std::string text = textWithSounds(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(transcripts::TranslationText::withoutFillers(text, "en"));
}

}  // namespace
}  // namespace dorvu

int main(int argc, char** argv) {
  const char* limit = std::getenv("DORVU_TEXT_SCALE_MAX_BYTES");
  const double maxBytes = limit ? std::strtod(limit, nullptr) : 1e12;
  for (int64_t bytes : {int64_t{4} << 10, int64_t{64} << 10, int64_t{256} << 10, int64_t{1} << 20})
    if (static_cast<double>(bytes) <= maxBytes)
      benchmark::RegisterBenchmark("BM_TranslationText", dorvu::BM_TranslationText)
          ->Arg(bytes)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.2);
  benchmark::Initialize(&argc, argv);
  dorvu::bench::GrowthReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printGrowth();
  benchmark::Shutdown();
  return 0;
}
