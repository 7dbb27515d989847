// Each recogniser over 30 s of audio through models with the real input and output shapes
// (light compute inside), so the figures show what the recogniser itself costs around its
// models: front ends, bucketing, per-step decoder inputs, the half-float cache round trips.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "recogniser_test_models.h"
#include "speech/asr/canary.h"
#include "speech/asr/cohere.h"
#include "speech/asr/paraformer.h"
#include "speech/asr/sense_voice.h"
#include "support/temp_dir.h"

namespace {

using namespace sonvexa;
using namespace sonvexa::asr;

// Sets both the length of the generated audio and the seconds counted in the real-time factor, so
// the two stay in step.
constexpr double kSeconds = 30.0;

// Bursts of noise (0.5 s) between short silences (0.3 s), like words between pauses.
std::vector<float> thirtySeconds() {
  // The fixed seed gives the same samples on each call, so the four benchmarks time identical
  // input.
  std::mt19937 gen(5);
  std::normal_distribution<float> d(0.0f, 0.1f);
  std::vector<float> v(static_cast<std::size_t>(kSeconds * 16000), 0.0f);
  // One period is 12800 samples, 0.8 s at 16 kHz, and its first 8000 get noise. The 480000 samples
  // hold 37.5 periods, so the audio ends inside a burst of 6400 samples.
  for (std::size_t i = 0; i < v.size(); ++i)
    if (i % 12800 < 8000) v[i] = d(gen);
  return v;
}

// Real-time factor: seconds of work per second of audio.
void report(benchmark::State& state) {
  // The rate is audio seconds over elapsed time, and kInvert flips it: 10 iterations in 3 s give
  // 300 / 3 = 100, shown as 0.01. Call this after the timing loop, when the iteration count is
  // final.
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSeconds,
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SenseVoice30s(benchmark::State& state) {
  // Declared first, so it is destroyed last, after the models loaded from it.
  dorvu::test::TempDir dir;
  testing::writeSenseVoiceModels(dir.path());
  auto models = SenseVoiceModels::load(dir.path(), SenseVoiceEncoderPrecision::fp16);
  if (!models) return state.SkipWithError("models did not load");
  SenseVoiceManager m(*models);
  const auto audio = thirtySeconds();
  // Writing and loading the models and making the audio stay ahead of the loop, outside the
  // measured time.
  for (auto _ : state) benchmark::DoNotOptimize(m.transcribe(audio));
  report(state);
}
// Wall time also drives the rate in the counter, so work on other threads counts by how long the
// caller waits.
BENCHMARK(BM_SenseVoice30s)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Paraformer30s(benchmark::State& state) {
  dorvu::test::TempDir dir;
  testing::writeParaformerModels(dir.path());
  auto models = ParaformerModels::load(dir.path(), ParaformerPrecision::fp16);
  if (!models) return state.SkipWithError("models did not load");
  ParaformerManager m(*models);
  const auto audio = thirtySeconds();
  for (auto _ : state) benchmark::DoNotOptimize(m.transcribeWithTimestamps(audio));
  report(state);
}
BENCHMARK(BM_Paraformer30s)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Canary30s(benchmark::State& state) {
  dorvu::test::TempDir dir;
  testing::writeCanaryModels(dir.path());
  auto models = CanaryModels::load(dir.path(), CanaryPrecision::fp16);
  if (!models) return state.SkipWithError("models did not load");
  const auto& prompt = CanaryConfig::promptEnTranscribePnc;
  CanaryManager m(*models, std::vector<std::int32_t>(prompt.begin(), prompt.end()));
  const auto audio = thirtySeconds();
  for (auto _ : state) benchmark::DoNotOptimize(m.transcribe(audio));
  report(state);
}
BENCHMARK(BM_Canary30s)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Cohere30s(benchmark::State& state) {
  dorvu::test::TempDir dir;
  testing::writeCohereModels(dir.path(), 1.0);
  // One folder holds all the parts written above, hence the same path three times.
  auto models = CoherePipeline::loadModels(dir.path(), dir.path(), dir.path(), CoherePipeline::DecoderVariant::v2,
                                           ComputeUnits::All);
  auto mel = CohereMelSpectrogram::make(CohereMelSpectrogram::cohereDefaults());
  if (!models || !mel) return state.SkipWithError("models did not load");
  // The front end is moved out of its result into shared const ownership, so mel must not be used
  // after this.
  CoherePipeline pipeline{std::shared_ptr<const CohereMelSpectrogram>(std::move(*mel))};
  const auto audio = thirtySeconds();
  std::size_t tokens = 0;
  for (auto _ : state) {
    auto r = pipeline.transcribe(audio, *models, CohereAsrConfig::Language::english, 200, 1.0f, 0);
    // Overwritten on each pass, so the counter shows the last transcription's tokens, or 0 if that
    // one failed.
    tokens = r ? r->tokenIds.size() : 0;
  }
  state.counters["tokens"] = static_cast<double>(tokens);
  report(state);
}
BENCHMARK(BM_Cohere30s)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
