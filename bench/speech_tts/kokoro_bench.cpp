// Kokoro synthesis with stages of the real model's size (82 M parameters): the real-time factor
// for 10 s of speech and the time to the first audio of a short sentence, on 8 threads.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "kokoro_test_bundles.h"
#include "speech/tts/kokoro/kokoro_manager.h"
#include "speech/tts/kokoro/kokoro_model_store.h"
#include "support/temp_dir.h"

namespace {

using namespace sonvexa;
using namespace sonvexa::tts;
namespace fs = std::filesystem;

class FolderAssets final : public KokoroAssetSource {
 public:
  explicit FolderAssets(fs::path repo) : m_repo(std::move(repo)) {}
  Result<fs::path> ensureModels(KokoroVariant, const std::optional<fs::path>&) override { return m_repo; }
  Result<fs::path> ensureVoicePack(const std::string& voice, const fs::path& repo, KokoroVariant) override {
    return repo / (voice + ".bin");
  }
  Result<fs::path> ensureLexiconCache(const std::string& name, const std::optional<fs::path>&) override {
    return fail(KokoroErrors::downloadFailed(name));
  }
  Result<fs::path> ensureMandarinG2P(const fs::path&, bool) override {
    return fail(KokoroErrors::downloadFailed("g2p"));
  }
  std::optional<fs::path> ensureMandarinJiebaHmm(const fs::path&, bool) override { return std::nullopt; }
  Result<fs::path> ensureJapaneseG2P(const fs::path&) override {
    return fail(KokoroErrors::downloadFailed("no Japanese assets"));
  }
  std::optional<fs::path> ensureMandarinG2pw(const fs::path&) override { return std::nullopt; }

 private:
  fs::path m_repo;
};

struct Engine {
  // Each phoneme lasts `durationScale` frames of 25 ms.
  explicit Engine(double durationScale = 10.0) {
    tts::testing::StageBundleOptions o;
    o.realSize = true;
    o.durationScale = durationScale;
    tts::testing::writeRepository(dir.path() / "repo", {{"a", 1}, {" ", 1}, {".", 1}}, "af_heart.bin", o);
    store = std::make_shared<KokoroModelStore>(dir.path(), KokoroComputeUnits::cpuOnly(), KokoroVariant::english,
                                               std::make_shared<FolderAssets>(dir.path() / "repo"), 8);
    manager = std::make_unique<KokoroManager>(KokoroVariant::english, std::nullopt, std::nullopt,
                                              KokoroComputeUnits::cpuOnly(), store);
    if (!manager->initialize()) std::abort();
  }
  dorvu::test::TempDir dir;
  std::shared_ptr<KokoroModelStore> store;
  std::unique_ptr<KokoroManager> manager;
};

// 39 phonemes (plus the pads) give 9.8 s.
Engine& engine() {
  static Engine e;
  return e;
}

// Three frames a phoneme, about the pace of real speech (13 phonemes a second).
Engine& realPaceEngine() {
  static Engine e(3.0);
  return e;
}

// Milliseconds per stage, summed over the iterations, as counters of the run's average.
struct StageTimes {
  KokoroStageTimings sum;
  void add(KokoroStageTimings t) {
    for (KokoroStage s : KokoroStages::allCases()) sum.of(s) += t.of(s);
  }
  void report(benchmark::State& state) {
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    for (KokoroStage s : KokoroStages::allCases())
      state.counters[std::string(KokoroStages::rawValue(s)) + "_ms"] = sum.of(s) / n;
  }
};

void BM_KokoroTenSecondsRealSize(benchmark::State& state) {
  auto& e = engine();
  const std::string phonemes = "aaaaaaa aaaaaaa aaaaaaa aaaaaaa aaaaaaa";  // 39 scalars: 392 frames, 9.8 s
  double audioSeconds = 0;
  StageTimes stages;
  for (auto _ : state) {
    auto r = e.manager->synthesizeFromPhonemesDetailed(phonemes);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    audioSeconds = r->durationSeconds();
    stages.add(r->timings);
    benchmark::DoNotOptimize(r->samples.data());
  }
  stages.report(state);
  state.counters["audio_s"] = audioSeconds;
  // Seconds of audio per second of compute: the real-time factor.
  state.counters["rtf_x"] =
      benchmark::Counter(audioSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KokoroTenSecondsRealSize)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

void BM_KokoroTimeToFirstAudio(benchmark::State& state) {
  auto& e = engine();
  // A first sentence of about two seconds: the engine returns its audio when the pass ends.
  const std::string phonemes = "aaaa aa.";
  StageTimes stages;
  for (auto _ : state) {
    auto r = e.manager->synthesizeFromPhonemesDetailed(phonemes);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    stages.add(r->timings);
    benchmark::DoNotOptimize(r->samples.data());
  }
  stages.report(state);
}
BENCHMARK(BM_KokoroTimeToFirstAudio)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// A sentence of about ten seconds at the pace of real speech (131 phonemes), spoken whole and
// streamed, alternately in each iteration: the first audio of each, and the streamed total.
void BM_KokoroStreamingFirstAudio(benchmark::State& state) {
  auto& e = realPaceEngine();
  std::string phonemes;
  for (int w = 0; w < 16; ++w) phonemes += w ? " aaaaaaa" : "aaaaaaa";
  phonemes += " aa.";
  double wholeMs = 0, firstMs = 0, streamedMs = 0, audioSeconds = 0;
  int pieces = 0;
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  for (auto _ : state) {
    auto start = Clock::now();
    auto whole = e.manager->synthesizeFromPhonemesDetailed(phonemes);
    if (!whole) {
      state.SkipWithError(whole.error().message.c_str());
      return;
    }
    wholeMs += ms(Clock::now() - start);
    audioSeconds = whole->durationSeconds();
    pieces = 0;
    start = Clock::now();
    auto done = e.manager->synthesizeFromPhonemesStreaming(phonemes, [&](KokoroSynthesisResult r) {
      if (pieces++ == 0) firstMs += ms(Clock::now() - start);
      benchmark::DoNotOptimize(r.samples.data());
      return true;
    });
    if (!done) {
      state.SkipWithError(done.error().message.c_str());
      return;
    }
    streamedMs += ms(Clock::now() - start);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["audio_s"] = audioSeconds;
  state.counters["pieces"] = pieces;
  state.counters["whole_first_audio_ms"] = wholeMs / n;
  state.counters["streamed_first_audio_ms"] = firstMs / n;
  state.counters["streamed_total_ms"] = streamedMs / n;
  state.counters["first_audio_ratio"] = firstMs / wholeMs;
}
BENCHMARK(BM_KokoroStreamingFirstAudio)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

}  // namespace
