// StyleTTS2 synthesis through compiled stand-in stages on the CPU runtime: the real-time factor
// for 10 s of speech and the time to the first audio of a text spoken in pieces, at 1 and 8
// threads per prediction.
//
// The engine's contracts fix the stages' inputs and outputs (80 mel bands, 256-value styles,
// 512 × 2F decoder features, 300 samples a frame, token axes of 57 to 256) but not their
// insides, so the layer widths here are our own estimate of a model of this kind (layers within a
// stage share their weights, so the bundles stay small while the arithmetic is paid in full,
// about 135 GFLOP for 10 s of speech): a 3-layer 512/2048 text encoder per token; a shared 768/3072 encoder layer
// applied 12 times per token position (BERT); a 512-wide stack per reference frame; 15 layers of
// 512/2048 per position for the five diffusion steps; 512/2048 duration and F0 stacks per token
// and per frame; a 1024/4096 stack per frame before the decoder and four 1024/4096 layers per
// decoder column (twice the frame rate) for the upsampling decoder, the largest part as in a
// HiFi-GAN-style vocoder. Each stage also carries the host work of the real pipeline: noise,
// style mixing, duration rounding, alignment products and the reference mel spectrogram.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <stdexcept>
#include <memory>
#include <numbers>

#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/models/model_hub.h"
#include "speech/tts/common/tts_repository.h"
#include "speech/tts/styletts2/styletts2_constants.h"
#include "speech/tts/styletts2/styletts2_mel_extractor.h"
#include "speech/tts/styletts2/styletts2_synthesizer.h"
#include "styletts2_test_bundles.h"
#include "support/temp_dir.h"

namespace {

using namespace sonvexa;
using namespace sonvexa::tts;
namespace K = StyleTTS2Constants;

constexpr int kFramesPerToken = 8;  // 100 ms a token: 100 tokens make 10 s

// One folder of bundles for every engine.
const std::filesystem::path& bundles() {
  static dorvu::test::TempDir dir;
  static const bool written = [] {
    styletts2_test::BundleWidths w;
    w.textChannels = 512;
    w.bertHidden = 768;
    w.dEnChannels = 512;
    w.prosodyChannels = 640;
    w.framesPerToken = kFramesPerToken;
    w.textLayers = {512, 2048, 512};
    w.textRepeats = 3;
    w.bertLayers = {768, 3072, 768};
    w.bertRepeats = 12;
    w.refLayers = {512, 512, 512};
    w.samplerLayers = {512, 2048, 512};
    w.samplerRepeats = 15;
    w.durationLayers = {512, 2048, 512};
    w.f0Layers = {512, 2048, 512};
    w.decoderPreLayers = {1024, 4096, 1024};
    w.decoderLayers = {1024, 4096, 1024};
    w.decoderRepeats = 4;
    const auto folder = dir.path() / "styletts2";
    styletts2_test::writeCompiledStages(folder, w);
    return static_cast<bool>(TtsRepository::recordManifest(folder));
  }();
  if (!written) throw std::runtime_error("could not write the stage bundles");
  return dir.path();
}

struct Engine {
  std::shared_ptr<StyleTTS2ModelStore> store;
  std::unique_ptr<StyleTTS2Synthesizer> synthesizer;
  StyleTTS2MelExtractor mel{K::melNFFT,    K::melWinLength, K::melHopLength, K::melNMels, K::melFilterSampleRate,
                            K::melLogMean, K::melLogStd,    K::melLogEpsilon};
  std::vector<float> reference;  // 3 s of a voiced-like signal at 24 kHz

  explicit Engine(int threads) {
    models::ModelHub::setOfflineMode(true);
    store = std::make_shared<StyleTTS2ModelStore>(
        bundles(), ComputeUnits::CpuOnly,
        [threads](const std::filesystem::path& bundle,
                  const ModelConfiguration& c) -> Result<StyleTTS2ModelStore::ModelPtr> {
          RuntimeOptions options;
          options.threads = threads;
          auto m = CompiledModel::load(bundle, c, options);
          if (!m) return fail(m.error());
          return StyleTTS2ModelStore::ModelPtr(std::move(*m));
        });
    if (auto r = store->loadIfNeeded(); !r) throw std::runtime_error(r.error().message);
    // Load the buckets before timing: their first use is a one-off.
    for (int n : {64, 128, 256}) {
      if (!store->bertModel(n) || !store->samplerModel(n)) throw std::runtime_error("bucket load failed");
    }
    synthesizer = std::make_unique<StyleTTS2Synthesizer>(store);
    reference.resize(3 * K::sampleRate);
    for (size_t i = 0; i < reference.size(); ++i)
      reference[i] = 0.3f * std::sin(2 * std::numbers::pi_v<float> * 140.0f * i / K::sampleRate) +
                     0.1f * std::sin(2 * std::numbers::pi_v<float> * 1400.0f * i / K::sampleRate);
  }

  // One piece: the reference's mel and the pipeline, as the engine runs them for each call.
  std::vector<float> speak(int tokens) const {
    const auto m = mel.compute(reference);
    std::vector<int32_t> ids(static_cast<size_t>(tokens));
    for (int i = 0; i < tokens; ++i) ids[i] = 17 + i % 150;
    auto wave = synthesizer->synthesize(ids, m.mel, m.frames, K::defaultAlpha, K::defaultBeta, 42);
    if (!wave) throw std::runtime_error(wave.error().message);
    return std::move(*wave);
  }
};

Engine& engine(int threads) {
  static std::map<int, std::unique_ptr<Engine>> engines;
  auto& e = engines[threads];
  if (!e) e = std::make_unique<Engine>(threads);
  return *e;
}

// 100 tokens of 8 frames: 800 frames, 10 s of speech at 24 kHz, through the 128-token bucket.
void BM_StyleTTS2TenSeconds(benchmark::State& state) {
  auto& e = engine(static_cast<int>(state.range(0)));
  double seconds = 0;
  size_t samples = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto wave = e.speak(100);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    samples = wave.size();
    benchmark::DoNotOptimize(wave.data());
  }
  const double audio = static_cast<double>(samples) / K::sampleRate;
  state.counters["audio_s"] = audio;
  state.counters["rtf_x"] = audio / (seconds / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_StyleTTS2TenSeconds)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// A long text is spoken piece by piece; the first audio is there when the first piece (a
// sentence of 40 tokens, 4 s, on the 57-token models) is done.
void BM_StyleTTS2FirstAudio(benchmark::State& state) {
  auto& e = engine(static_cast<int>(state.range(0)));
  double ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto wave = e.speak(40);
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(wave.data());
  }
  state.counters["first_audio_ms"] = ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StyleTTS2FirstAudio)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
