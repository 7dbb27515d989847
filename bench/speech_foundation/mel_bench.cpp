#include <benchmark/benchmark.h>

#include <cmath>
#include <span>
#include <vector>

#include "speech/foundation/audio_mel_spectrogram.h"

namespace {

constexpr int kRate = 16000;
constexpr int kSeconds = 3600;

const std::vector<float>& hourOfAudio() {
  static const std::vector<float> audio = [] {
    std::vector<float> a(static_cast<std::size_t>(kRate) * kSeconds);
    for (std::size_t i = 0; i < a.size(); ++i) {
      a[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / kRate) +
                                0.1 * std::sin(2 * M_PI * 3100.0 * static_cast<double>(i) / kRate));
    }
    return a;
  }();
  return audio;
}

// One hour of 16 kHz audio to 128-band log-mel features on one thread; the "rtfx" counter is
// seconds of audio per second of work (aim: 1000 or more).
void BM_MelFlatOneHour(benchmark::State& state) {
  const auto& audio = hourOfAudio();
  sonvexa::AudioMelSpectrogram mel;
  for (auto _ : state) {
    auto r = mel.computeFlat(audio);
    benchmark::DoNotOptimize(r.mel.data());
  }
  state.counters["rtfx"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MelFlatOneHour)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_MelTransposedOneHour(benchmark::State& state) {
  const auto& audio = hourOfAudio();
  sonvexa::AudioMelSpectrogram mel;
  for (auto _ : state) {
    auto r = mel.computeFlatTransposed(audio);
    benchmark::DoNotOptimize(r.mel.data());
  }
  state.counters["rtfx"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MelTransposedOneHour)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The nested layout (no padding, no pre-emphasis, a transform per call) on ten minutes, and on
// inputs shorter than one window, which are each one frame.
void BM_MelNestedTenMinutes(benchmark::State& state) {
  const auto& audio = hourOfAudio();
  const std::span<const float> tenMinutes(audio.data(), static_cast<std::size_t>(kRate) * 600);
  sonvexa::AudioMelSpectrogram mel;
  for (auto _ : state) {
    auto r = mel.compute(tenMinutes);
    benchmark::DoNotOptimize(r.mel.data());
  }
  state.counters["rtfx"] = benchmark::Counter(600, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MelNestedTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_MelNestedShortInput(benchmark::State& state) {
  const auto& audio = hourOfAudio();
  const std::span<const float> part(audio.data(), static_cast<std::size_t>(state.range(0)));
  sonvexa::AudioMelSpectrogram mel;
  for (auto _ : state) {
    auto r = mel.compute(part);
    benchmark::DoNotOptimize(r.mel.data());
  }
}
BENCHMARK(BM_MelNestedShortInput)->Arg(300)->Arg(400)->Unit(benchmark::kMicrosecond);

}  // namespace
