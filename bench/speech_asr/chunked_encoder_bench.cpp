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

constexpr int kMelBins = 80;
constexpr int kMelFrames = 1501;  // 240000 samples at a 160-sample hop, centred
constexpr int kEncoderFrames = 188;
constexpr int kWidth = 1024;
constexpr int kTokenScale = 4;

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

FeatureDescription array(std::string name, DataType type, Shape shape) {
  FeatureDescription d;
  d.name = std::move(name);
  d.dataType = type;
  d.shape = std::move(shape);
  return d;
}

ModelDescription describe(std::vector<FeatureDescription> inputs, std::vector<FeatureDescription> outputs) {
  FunctionDescription f;
  f.name = "main";
  f.inputs = std::move(inputs);
  f.outputs = std::move(outputs);
  ModelDescription d;
  d.functions = {f};
  return d;
}

Result<MultiArray> scalar(double v) {
  auto a = MultiArray::make({1}, DataType::Int32);
  if (a) a->setValue(0, v);
  return a;
}

// Log-mel features of the window, one spectrogram instance per decoding thread.
std::shared_ptr<const Model> melPreprocessor() {
  auto m = std::make_shared<InProcessModel>(
      describe({array("audio_signal", DataType::Float32, {1, -1}), array("audio_length", DataType::Int32, {1})},
               {array("mel", DataType::Float32, {1, kMelBins, kMelFrames}),
                array("mel_length", DataType::Int32, {1})}));
  m->define("main", [](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    thread_local AudioMelSpectrogram spectrogram([] {
      AudioMelSpectrogram::Config c;
      c.nMels = kMelBins;
      return c;
    }());
    const MultiArray& audio = *in.featureValue("audio_signal")->multiArray();
    const int length = static_cast<int>(in.featureValue("audio_length")->multiArray()->value(0));
    const auto flat = spectrogram.computeFlat({audio.dataAs<const float>(), static_cast<std::size_t>(audio.count())});
    auto mel = MultiArray::make({1, kMelBins, kMelFrames}, DataType::Float32);
    if (!mel) return fail(mel.error());
    float* out = mel->dataAs<float>();
    const int frames = std::min(flat.numFrames, kMelFrames);
    for (int b = 0; b < kMelBins; ++b) {
      std::copy_n(flat.mel.data() + static_cast<std::ptrdiff_t>(b) * flat.numFrames, frames,
                  out + static_cast<std::ptrdiff_t>(b) * kMelFrames);
    }
    DictionaryFeatureProvider o;
    o.set("mel", *mel);
    auto len = scalar(length / 160 + 1);
    if (!len) return fail(len.error());
    o.set("mel_length", *len);
    return o;
  });
  return m;
}

// The runtime's encoder bundle behind the Parakeet encoder's feature names.
std::shared_ptr<const Model> parakeetEncoder(std::shared_ptr<const Model> compiled) {
  auto m = std::make_shared<InProcessModel>(
      describe({array("mel", DataType::Float32, {1, kMelBins, kMelFrames}), array("mel_length", DataType::Int32, {1})},
               {array("encoder", DataType::Float32, {1, kWidth, kEncoderFrames}),
                array("encoder_length", DataType::Int32, {1})}));
  m->define("main", [compiled](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    DictionaryFeatureProvider input;
    input.set("audio_signal", *in.featureValue("mel")->multiArray());
    auto out = compiled->predict(input);
    if (!out) return fail(out.error());
    // The bundle computes in half precision; the decoder reads single precision.
    const MultiArray* encoded = out->multiArray("encoder");
    if (!encoded) return fail(ModelError::PredictionFailed, "no encoder output");
    auto encoder = MultiArray::make(encoded->shape(), DataType::Float32);
    if (!encoder) return fail(encoder.error());
    for (std::int64_t i = 0; i < encoded->count(); ++i) encoder->dataAs<float>()[i] = static_cast<float>(encoded->value(i));
    // The stand-in joint network reads hidden unit 0 as a token level; random weights leave it
    // negative (all blanks), so it is quantised from its magnitude instead: a new token
    // wherever the encoder's unit 0 moves by 1/64.
    const std::int64_t frames = encoded->shape()[2];
    float* unit0 = encoder->dataAs<float>();
    for (std::int64_t t = 0; t < frames; ++t) {
      unit0[t] = (1.0f + std::floor(std::fabs(unit0[t]) * 64.0f)) / static_cast<float>(kTokenScale);
    }
    DictionaryFeatureProvider result;
    result.set("encoder", *encoder);
    const double melLength = in.featureValue("mel_length")->multiArray()->value(0);
    auto len = scalar(std::min<double>(kEncoderFrames, std::ceil(melLength / 8)));
    if (!len) return fail(len.error());
    result.set("encoder_length", *len);
    return result;
  });
  return m;
}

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
    if (takeFlag(argv[i], "--audio_seconds", g_audioSeconds) || takeFlag(argv[i], "--encoder_layers", g_encoderLayers) ||
        takeFlag(argv[i], "--workers", g_workers)) {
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
