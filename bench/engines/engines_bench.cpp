// The engines on Parakeet-shaped models around the runtime's synthetic 0.6B-sized encoder (24
// conformer layers of width 1024, random weights) written to disk as a bundle and loaded by the
// CPU runtime; the decoder and joint network are the small test stand-ins.
//   BM_ParakeetEngineFiveSeconds  samples to text through the engine, 8 runtime threads, with the
//                                 bare recogniser on the same models as its comparison
//   BM_LiveTranscriberCpuShare    a dictation fed in real time (30 s by default) with live passes
//                                 every half second; the process's CPU time over the wall time
// Flags of its own, before Google Benchmark's: --dictation_seconds=N --threads=N
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "engines/live_transcriber.h"
#include "engines/model_locations.h"
#include "engines/parakeet_engine.h"
#include "parakeet_bench_models.h"
#include "parakeet_test_models.h"
#include "platform/serial_queue.h"
#include "speech/asr/asr_manager.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech_runtime/synthetic_models.h"

namespace dorvu::engines {
namespace {

namespace fs = std::filesystem;
namespace asr = sonvexa::asr;

int g_dictationSeconds = 30;
int g_threads = 8;

struct Scratch {
  fs::path root;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "dorvu-engines-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Tones that change pitch every 0.4 s, with a pause every seventh second.
std::vector<float> speechLike(double seconds, std::int64_t from = 0) {
  std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::int64_t s = from + static_cast<std::int64_t>(i);
    const bool pause = (s / 16000) % 7 == 6;
    const double hz = 200 + 60 * static_cast<double>((s / 6400) % 9);
    out[i] = pause ? 0.0f : static_cast<float>(0.2 * std::sin(2 * M_PI * hz * static_cast<double>(s) / 16000));
  }
  return out;
}

const WhisperModel kModel = *WhisperModel::find("revovuvavo");

// The model folder on disk: the encoder bundle written once, the other entries as the folder test
// expects them; the engine loads the bundle through the runtime.
struct Bundles {
  Scratch scratch;
  fs::path folder = scratch.root / "revovuvavo";
  Bundles() {
    sonvexa::runtime::bench::EncoderShape shape;
    shape.melBins = asr::bench::kMelBins;
    shape.melFrames = asr::bench::kMelFrames;
    sonvexa::runtime::bench::writeSyntheticEncoder(folder / "Encoder.mlmodelc", shape);
    for (const char* b : {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"})
      fs::create_directories(folder / b);
    std::ofstream(folder / "parakeet_vocab.json") << "{}";
  }
  static Bundles& shared() {
    static Bundles b;
    return b;
  }
  ParakeetEngine::LoadModels loader() const {
    return [](const fs::path& f, const WhisperModel&) -> sonvexa::Result<asr::AsrModels> {
      sonvexa::RuntimeOptions options;
      options.threads = g_threads;
      auto encoder = sonvexa::CompiledModel::load(f / "Encoder.mlmodelc", {}, options);
      if (!encoder) return sonvexa::fail(encoder.error());
      asr::testing::TestModelSpec spec;
      spec.scale = asr::bench::kTokenScale;
      auto models = asr::testing::makeTestAsrModels(spec);
      models.preprocessor = asr::bench::melPreprocessor();
      models.encoder = asr::bench::parakeetEncoder(std::shared_ptr<const sonvexa::Model>(*encoder));
      return models;
    };
  }
  std::shared_ptr<ParakeetEngine> engine() const {
    ParakeetEngine::Options o;
    o.directoryForModel = [this](const WhisperModel&) { return folder; };
    o.loadModels = loader();
    o.tokenizerFile = scratch.root / "none.json";
    o.log = [](LogLevel, const std::string&) {};
    return ParakeetEngine::create(o);
  }
};

void BM_ParakeetEngineFiveSeconds(benchmark::State& state) {
  auto engine = Bundles::shared().engine();
  const auto samples = speechLike(5.0);
  if (!engine->load(kModel, false)) {  // kept: the timed path then finds it loaded
    state.SkipWithError("model load failed");
    return;
  }
  std::size_t words = 0;
  for (auto _ : state) {
    auto r = engine->transcribeTimed(samples, kModel, "sv", {});
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    words = r->size();
  }
  state.counters["threads"] = g_threads;
  state.counters["words"] = static_cast<double>(words);
}
BENCHMARK(BM_ParakeetEngineFiveSeconds)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The comparison: the same 5 s decoded by the recogniser alone on the same loaded models.
void BM_BareRecogniserFiveSeconds(benchmark::State& state) {
  auto models = Bundles::shared().loader()(Bundles::shared().folder, kModel);
  if (!models) {
    state.SkipWithError("model load failed");
    return;
  }
  asr::AsrManager manager(asr::AsrConfig{}, *models);
  const auto samples = speechLike(5.0);
  for (auto _ : state) {
    auto decoderState = asr::TdtDecoderState::make(2);
    auto r = manager.transcribe(samples, *decoderState);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(r->text);
  }
  state.counters["threads"] = g_threads;
}
BENCHMARK(BM_BareRecogniserFiveSeconds)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_LiveTranscriberCpuShare(benchmark::State& state) {
  auto engine = Bundles::shared().engine();
  if (!engine->load(kModel, false)) {
    state.SkipWithError("model load failed");
    return;
  }
  const bool live = state.range(0) == 1;
  double share = 0;
  int passes = 0;
  for (auto _ : state) {
    SerialQueue main("bench.main");
    std::vector<std::thread> decodes;  // joined before the models and the process go away
    std::mutex decodesMutex;
    std::shared_ptr<LiveTranscriber> transcriber;
    if (live) {
      LiveScheduling s;
      s.main = &main;
      s.runDecode = [&](std::function<void()> job) {
        std::lock_guard lock(decodesMutex);
        decodes.emplace_back(std::move(job));
      };
      s.log = [](LogLevel, const std::string&) {};
      transcriber = LiveTranscriber::create(
          *engine->liveDecoder(kModel, "sv", {}), 0.3f, [](const LiveText&) {}, s);
      transcriber->start();
    }
    const double cpu0 = cpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    // The recorder's pace: 100 ms blocks in real time.
    for (int block = 0; block < g_dictationSeconds * 10; ++block) {
      auto samples = speechLike(0.1, static_cast<std::int64_t>(block) * 1600);
      if (transcriber) transcriber->append(samples);
      std::this_thread::sleep_until(wall0 + std::chrono::milliseconds(100 * (block + 1)));
    }
    if (transcriber) transcriber->cancel();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    share = (cpuSeconds() - cpu0) / wall;
    {
      std::lock_guard lock(decodesMutex);
      for (auto& t : decodes) t.join();
    }
    main.waitIdle();
    if (transcriber) passes = transcriber->passes();
  }
  state.counters["cpu_share_of_one_core"] = share;
  state.counters["dictation_s"] = g_dictationSeconds;
  state.counters["live"] = live ? 1 : 0;
  state.counters["passes"] = passes;
}
// 0: the same dictation without live words, the comparison.
BENCHMARK(BM_LiveTranscriberCpuShare)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

bool takeFlag(const char* arg, const char* name, int& value) {
  const std::size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  value = std::max(1, std::atoi(arg + n + 1));
  return true;
}

}  // namespace
}  // namespace dorvu::engines

int main(int argc, char** argv) {
  using namespace dorvu::engines;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (takeFlag(argv[i], "--dictation_seconds", g_dictationSeconds) || takeFlag(argv[i], "--threads", g_threads))
      continue;
    argv[kept++] = argv[i];
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
