// Real-time factor of chunked transcription with a Parakeet-shaped encoder: synthetic audio in
// parallel windows through a CPU mel front end, the runtime's synthetic FastConformer encoder
// (random weights, 24 layers of width 1024 unless told otherwise) and a decoder and joint
// network that cost next to nothing. Flags of its own, before Google Benchmark's:
//   --audio_seconds=N    length of the recording (default 300; 3600 for the hour)
//   --encoder_layers=N   conformer layers of the encoder (default 24)
//   --workers=N          windows decoded at once (default 8)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "parakeet_bench_models.h"
#include "parakeet_test_models.h"
#include "speech/asr/asr_manager.h"
#include "speech/asr/chunk_processor.h"
#include "speech/foundation/audio_mel_spectrogram.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech_runtime/synthetic_models.h"

namespace sonvexa::asr {
namespace {

namespace fs = std::filesystem;

int g_audioSeconds = 300;
int g_encoderLayers = 24;
int g_workers = 8;

using bench::kMelBins;
using bench::kMelFrames;
using bench::kTokenScale;
using bench::melPreprocessor;
using bench::parakeetEncoder;

struct Scratch {
  fs::path root;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "sonvexa-asr-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Tones that change pitch every 0.4 s with short pauses between phrases.
class ToneSource : public AudioSampleSource {
 public:
  explicit ToneSource(std::int64_t n) : m_n(n) {}
  std::int64_t sampleCount() const override { return m_n; }
  void copySamples(float* d, std::int64_t offset, std::int64_t count) const override {
    const std::int64_t from = std::max<std::int64_t>(0, offset);
    const std::int64_t n = std::min(count, m_n - from);
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int64_t s = from + i;
      const bool pause = (s / 16000) % 7 == 6;
      const double hz = 200 + 60 * static_cast<double>((s / 6400) % 9);
      d[i] = pause ? 0.0f : static_cast<float>(0.2 * std::sin(2 * M_PI * hz * static_cast<double>(s) / 16000));
    }
  }

 private:
  std::int64_t m_n;
};

void BM_ChunkedSyntheticEncoder(benchmark::State& state) {
  static Scratch scratch;
  static std::shared_ptr<const Model> compiled = [] {
    runtime::bench::EncoderShape shape;
    shape.layers = g_encoderLayers;
    shape.melBins = kMelBins;
    shape.melFrames = kMelFrames;
    const fs::path bundle = scratch.root / "Encoder.mlmodelc";
    runtime::bench::writeSyntheticEncoder(bundle, shape);
    RuntimeOptions options;
    options.threads = 1;  // the windows supply the parallelism
    auto model = CompiledModel::load(bundle, {}, options);
    if (!model) {
      std::fprintf(stderr, "encoder: %s\n", model.error().message.c_str());
      std::abort();
    }
    return std::shared_ptr<const Model>(*model);
  }();

  testing::TestModelSpec spec;
  spec.scale = kTokenScale;
  AsrModels models = testing::makeTestAsrModels(spec);
  models.preprocessor = melPreprocessor();
  models.encoder = parakeetEncoder(compiled);
  AsrConfig config;
  config.parallelChunkConcurrency = g_workers;
  AsrManager manager(config, models);
  ToneSource source(static_cast<std::int64_t>(g_audioSeconds) * 16000);
  double processing = 0;
  std::size_t tokens = 0;
  for (auto _ : state) {
    ChunkProcessor processor(source);
    auto r = processor.process(manager, std::chrono::steady_clock::now(), {});
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    processing = r->processingTime;
    tokens = r->tokenTimings ? r->tokenTimings->size() : 0;
  }
  state.counters["audio_s"] = g_audioSeconds;
  state.counters["workers"] = g_workers;
  state.counters["layers"] = g_encoderLayers;
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["RTF"] = processing / g_audioSeconds;
  state.counters["RTFx"] = g_audioSeconds / processing;
}
BENCHMARK(BM_ChunkedSyntheticEncoder)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

bool takeFlag(const char* arg, const char* name, int& value) {
  const std::size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  value = std::max(1, std::atoi(arg + n + 1));
  return true;
}

}  // namespace
}  // namespace sonvexa::asr

int main(int argc, char** argv) {
  using namespace sonvexa::asr;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (takeFlag(argv[i], "--audio_seconds", g_audioSeconds) ||
        takeFlag(argv[i], "--encoder_layers", g_encoderLayers) || takeFlag(argv[i], "--workers", g_workers)) {
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
