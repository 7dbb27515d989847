// LuxTTS synthesis of 10 s of speech (two 5 s utterances, each filling most of the 555-frame
// vocoder) and the time to the first audio, with the runtime on 8 threads per prediction.
//
// The stages are compiled bundles with the real feature names, shapes and types (256 token
// positions, 1,024 decoder frames of 100 bins, the 555-frame vocoder giving 512 samples a
// frame), run by the CPU runtime exactly as the engine runs them: one text-encoder pass, four
// decoder passes and one vocoder pass per utterance. The model interiors are not known here,
// so the stage bodies are the small arithmetic of the test stages: the figures measure the
// engine's own work (prompt mel analysis, seeded noise, packing 1,024 × 100 inputs per step,
// the solver update, the vocoder input and the output clean-up) plus the runtime's handling of
// full-size inputs, not the cost of the trained networks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>

#include "luxtts_stage_bundles.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/tts/luxtts/luxtts_model_store.h"
#include "speech/tts/luxtts/luxtts_synthesizer.h"
#include "support/temp_dir.h"

namespace {

using namespace sonvexa;
using namespace sonvexa::tts;
namespace fs = std::filesystem;

struct Engine {
  dorvu::test::TempDir dir;
  std::shared_ptr<LuxTtsModelStore> store;
  std::vector<float> prompt;

  explicit Engine(int threads) {
    const fs::path repo = dir / "luxtts";
    testing::writeLuxRepository(repo, "gpu", {{"a", 1}, {"b", 2}});
    auto loader = [threads](const fs::path& p, const ModelConfiguration& c) -> Result<std::shared_ptr<const Model>> {
      RuntimeOptions options;
      options.threads = threads;
      auto m = CompiledModel::load(p, c, options);
      if (!m) return fail(m.error());
      return std::shared_ptr<const Model>(*m);
    };
    auto fetcher = [repo](const auto&, const std::string&, const models::ProgressHandler&) -> Result<fs::path> {
      return repo;
    };
    store = std::make_shared<LuxTtsModelStore>(dir.path(), "gpu", std::nullopt, loader, fetcher);
    if (!store->loadIfNeeded() || !store->vocoder(555)) std::abort();
    // A 5 s voiced prompt at 24 kHz.
    prompt.resize(120000);
    for (size_t i = 0; i < prompt.size(); ++i) {
      prompt[i] = 0.2f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 180.0 * i / 24000.0));
    }
  }

  // 40 prompt tokens over 469 prompt frames and 40 text tokens: 469 generated frames, 4.99 s.
  LuxTtsSynthesisResult utterance(uint64_t seed) const {
    auto r = LuxTtsSynthesizer(store).synthesize(std::vector<int>(40, 1), std::vector<int>(40, 2), prompt, seed, 1.0f);
    if (!r) std::abort();
    return std::move(*r);
  }
};

void BM_LuxTts_TenSecondsOfSpeech(benchmark::State& state) {
  Engine engine(static_cast<int>(state.range(0)));
  double audioSeconds = 0, wallSeconds = 0, firstAudio = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto first = engine.utterance(1);
    firstAudio += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto second = engine.utterance(2);
    wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    audioSeconds += static_cast<double>(first.samples.size() + second.samples.size()) / 48000.0;
    benchmark::DoNotOptimize(second.samples.data());
  }
  state.counters["audio_s"] = audioSeconds / static_cast<double>(state.iterations());
  state.counters["real_time_factor"] = audioSeconds / wallSeconds;  // seconds of speech per second
  state.counters["first_audio_ms"] = 1000.0 * firstAudio / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LuxTts_TenSecondsOfSpeech)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
