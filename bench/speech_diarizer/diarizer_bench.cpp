// Offline diarisation speed with models of the real sizes, and clustering of 5,000 embeddings.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sized_models.h"
#include "speech/diarizer/offline/clustering.h"
#include "speech/diarizer/offline/offline_diarizer_manager.h"
#include "speech/diarizer/offline/vbx.h"
#include "speech/foundation/app_logger.h"
#include "speech/foundation/ml/runtime/kernels.h"

namespace {

using namespace sonvexa;
using namespace sonvexa::diarizer;

const std::filesystem::path& modelFolder() {
  static const std::filesystem::path folder = [] {
    auto p = std::filesystem::temp_directory_path() / "sonvexa-diarizer-bench-models";
    bench::writeSizedModels(p);
    return p;
  }();
  return folder;
}

// Noise bursts with pauses: what the audio holds does not matter for speed.
std::vector<float> audio(double seconds) {
  std::mt19937 gen(3);
  std::normal_distribution<float> n(0, 0.05f);
  std::vector<float> x(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = ((i / 48000) % 4 == 3) ? 0.0f : n(gen);
  return x;
}

// Arguments: seconds of audio, threads per prediction (0: all).
// The segments' speakers and times (to the millisecond), folded into 32 bits (FNV-1a), so that
// runs of two builds show whether they found the same segments.
uint32_t hashOf(const std::vector<TimedSpeakerSegment>& segments) {
  uint32_t h = 2166136261u;
  for (const auto& s : segments) {
    const std::string line = s.speakerId + " " + std::to_string(std::lround(s.startTimeSeconds * 1000)) + "-" +
                             std::to_string(std::lround(s.endTimeSeconds * 1000));
    for (unsigned char c : line) h = (h ^ c) * 16777619u;
  }
  return h;
}

void BM_OfflineDiarisation(benchmark::State& state) {
  AppLogger::setMirrorsToConsole(false);
  const double seconds = static_cast<double>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  auto models = OfflineDiarizerModels::loadFromFolder(modelFolder(), std::nullopt, threads);
  if (!models) {
    state.SkipWithError(models.error().message.c_str());
    return;
  }
  const std::vector<float> samples = audio(seconds);
  std::size_t segments = 0;
  uint32_t segmentsHash = 0;
  PipelineTimings timings;
  for (auto _ : state) {
    OfflineDiarizerManager manager;
    manager.initialize(*models);
    auto result = manager.process(samples);
    if (!result) {
      state.SkipWithError(result.error().message.c_str());
      return;
    }
    segments = result->segments.size();
    segmentsHash = hashOf(result->segments);
    if (result->timings) timings = *result->timings;
  }
  state.counters["audio_s"] = seconds;
  // The stages' own wall times: segmentation runs beside the embeddings, so they overlap.
  state.counters["segmentation_s"] = timings.segmentationSeconds;
  state.counters["embedding_s"] = timings.embeddingExtractionSeconds;
  state.counters["clustering_s"] = timings.speakerClusteringSeconds;
  state.counters["post_s"] = timings.postProcessingSeconds;
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["segments_hash"] = static_cast<double>(segmentsHash);
}
BENCHMARK(BM_OfflineDiarisation)
    ->Args({3600, 8})
    ->Args({300, 8})
    ->Args({300, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// One convolution of the embedding model's trunk (512 channels in and out, 3 taps, 589
// frames; argument 1: its first layer, 80 channels in and 5 taps) with its ReLU, at the given
// threads, through the runtime's optimised kernels, with its rate in GFLOP/s.
void BM_TrunkConvolution(benchmark::State& state) {
  const bool first = state.range(0) == 1;
  const int threads = static_cast<int>(state.range(1));
  runtime::ConvGeometry g;
  g.cin = first ? 80 : 512;
  g.cout = 512;
  g.inW = g.outW = 589;
  g.kW = first ? 5 : 3;
  g.padLeft = g.kW / 2;
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> x(static_cast<std::size_t>(g.cin * g.inW)), w(static_cast<std::size_t>(g.cout * g.cin * g.kW));
  std::vector<float> y(static_cast<std::size_t>(g.cout * g.outW));
  for (float& v : x) v = u(gen);
  for (float& v : w) v = 0.05f * u(gen);
  const runtime::KernelSet& k = runtime::optimisedKernels();
  for (auto _ : state) {
    k.conv(g, x.data(), w.data(), nullptr, runtime::Activation::Relu, y.data(), threads);
    benchmark::DoNotOptimize(y.data());
  }
  const double flop = 2.0 * static_cast<double>(g.cout * g.cin * g.kW * g.outW);
  state.counters["GFLOP/s"] =
      benchmark::Counter(flop * static_cast<double>(state.iterations()) * 1e-9, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TrunkConvolution)
    ->ArgNames({"first", "threads"})
    ->ArgsProduct({{0, 1}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// AHC on 256-value embeddings, VBx on 128-value features, 5,000 of each from 12 voices.
void BM_Clustering5000(benchmark::State& state) {
  AppLogger::setMirrorsToConsole(false);
  std::mt19937 gen(5);
  std::normal_distribution<double> n(0, 1);
  const int count = 5000, voices = 12;
  Vectors centres(voices, std::vector<double>(256));
  for (auto& c : centres)
    for (double& v : c) v = n(gen);
  Vectors emb(count), rho(count);
  for (int i = 0; i < count; ++i) {
    emb[i] = centres[i % voices];
    for (double& v : emb[i]) v += 0.3 * n(gen);
    rho[i].assign(emb[i].begin(), emb[i].begin() + 128);
  }
  OfflineDiarizerConfig config;
  std::size_t clusters = 0, warmStart = 0;
  const bool vbxOnly = state.range(0) == 1;
  const std::vector<int> fixedLabels = AHCClustering().cluster(emb, config.clustering.threshold);
  for (auto _ : state) {
    const std::vector<int> labels = vbxOnly ? fixedLabels : AHCClustering().cluster(emb, config.clustering.threshold);
    if (state.range(0) == 2) {
      warmStart = static_cast<std::size_t>(*std::max_element(labels.begin(), labels.end()) + 1);
      continue;
    }
    const VBxOutput out = VBxClustering(config, std::vector<double>(128, 2.0)).refine(rho, labels);
    clusters = static_cast<std::size_t>(out.activeClusterCount());
    warmStart = static_cast<std::size_t>(out.numClusters);
  }
  state.counters["clusters"] = static_cast<double>(clusters);
  state.counters["ahc_clusters"] = static_cast<double>(warmStart);
}
// 0: AHC then VBx, 1: VBx alone, 2: AHC alone.
BENCHMARK(BM_Clustering5000)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
