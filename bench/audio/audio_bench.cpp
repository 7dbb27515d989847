#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "audio/echo_check.h"
#include "audio/mono_resampler.h"
#include "audio/speech_windows.h"

namespace {

std::vector<float> noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0, 0.3f);
  std::vector<float> out(n);
  for (auto& v : out) v = d(rng);
  return out;
}

// One second of 48 kHz capture brought to 16 kHz in 10 ms blocks; must stay far below real time.
void BM_Resample48kOneSecond(benchmark::State& state) {
  auto input = noise(48000, 1);
  for (auto _ : state) {
    dorvu::audio::MonoResampler r;
    size_t produced = 0;
    for (size_t i = 0; i < input.size(); i += 480)
      produced += r.process(std::vector<float>(input.begin() + long(i), input.begin() + long(i + 480)), 48000).size();
    benchmark::DoNotOptimize(produced);
  }
}
BENCHMARK(BM_Resample48kOneSecond)->Unit(benchmark::kMillisecond);

// The echo score of one half-second block over all 2561 lags.
void BM_EchoBlockScore(benchmark::State& state) {
  auto others = noise(8000 + 2560, 2);
  auto you = noise(8000, 3);
  for (auto _ : state) benchmark::DoNotOptimize(dorvu::audio::echo::blockScores(you, others));
}
BENCHMARK(BM_EchoBlockScore)->Unit(benchmark::kMillisecond);

// One second of a track through the speech-window cutter in 0.1 s chunks.
void BM_SpeechWindowsOneSecond(benchmark::State& state) {
  auto input = noise(16000, 4);
  for (auto _ : state) {
    dorvu::audio::SpeechWindows w;
    for (size_t i = 0; i < input.size(); i += 1600)
      benchmark::DoNotOptimize(
          w.feed(std::vector<float>(input.begin() + long(i), input.begin() + long(i + 1600)), double(i) / 16000));
  }
}
BENCHMARK(BM_SpeechWindowsOneSecond)->Unit(benchmark::kMillisecond);

}  // namespace
