// Multilingual Chatterbox: the host side of one synthesis of 10 s of speech (250 speech
// tokens) at the real input and output sizes: the 2 × 256 × 1,024 prefill window, the 30-layer
// key-value cache of 2,097,152 values per layer converted to half floats into the decode state,
// one guided and supervised sampling step over 8,194 logits per token, the flow inputs of the
// 500-token, 1,000-frame buckets and the vocoder's 4.32 million noise values.
//
// BM_ChatterboxTenSeconds: the stage models are stand-ins whose outputs have the real shapes
// but cost next to nothing, so the figures are the host side alone.
//
// BM_ChatterboxTenSecondsWithLanguageModel: the prefill and decode stand-ins also run, through
// the CPU runtime, a language model core of the size the cache geometry implies: 30 layers
// 1,024 wide with query, key and value projections, an output projection and a gated
// feed-forward of 4,096 (about 0.5 billion fp16 weights), over the 512 prefill rows (two guidance
// rows of 256 positions) and over the two rows of every decode step. Attention itself is left
// out (an element-wise stand-in), as are the flow model's and vocoder's networks: the engine's
// description gives their inputs and outputs, not their layers.
//
// Time to first audio is the whole synthesis, since the engine returns an utterance at once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "chatterbox_stage_models.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/runtime/bundle_writer.h"
#include "speech/tts/chatterbox/chatterbox_synthesizer.h"
#include "support/temp_dir.h"

namespace {

using namespace sonvexa;
using namespace sonvexa::tts;
using namespace chatterbox_test;

constexpr int kSpeechTokens = 250;  // 10 s at 25 tokens a second
constexpr int kPromptTokens = 150;
constexpr int kCondRows = ChatterboxConstants::condLength;

ChatterboxTable randomTable(int64_t rows, int64_t cols, std::mt19937& gen) {
  std::normal_distribution<float> d(0.0f, 0.02f);
  ChatterboxTable t{rows, cols, std::vector<float>(static_cast<size_t>(rows * cols))};
  for (float& v : t.values) v = d(gen);
  return t;
}

constexpr int kWidth = 1024;
constexpr int kFeedForward = 4096;
constexpr int kCoreLayers = ChatterboxConstants::layerCount;

std::string dims(int rows, int cols) {
  return "tensor<fp32, [" + std::to_string(rows) + ", " + std::to_string(cols) + "]>";
}

// The language model core over `rows` rows of width 1,024, as one compiled bundle.
void writeCore(const std::filesystem::path& folder, int rows, std::mt19937& gen) {
  using runtime::test::BundleWriter;
  BundleWriter writer;
  std::string body;
  int next = 0;
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  auto weight = [&](int out, int in) {
    const float scale = std::sqrt(3.0f / static_cast<float>(in));
    std::vector<float> v(static_cast<size_t>(out) * static_cast<size_t>(in));
    for (float& x : v) x = u(gen) * scale;
    const std::string name = "w" + std::to_string(next++);
    body += "    " + dims(out, in) + " " + name +
            " = const()[val = " + writer.addWeight(runtime::DType::Fp16, {out, in}, v) + "];\n";
    return name;
  };
  auto op = [&](int cols, const std::string& call) {
    const std::string name = "v" + std::to_string(next++);
    body += "    " + dims(rows, cols) + " " + name + " = " + call + ";\n";
    return name;
  };
  auto linear = [&](const std::string& x, int in, int out) {
    const std::string w = weight(out, in);
    return op(out, "linear(x = " + x + ", weight = " + w + ")");
  };
  auto norm = [&](const std::string& x) {
    return op(kWidth, "layer_norm(x = " + x + ", axes = tensor<int32, [1]>([1]), epsilon = fp32(0x1p-17))");
  };
  std::string x = "x";
  for (int layer = 0; layer < kCoreLayers; ++layer) {
    const std::string h = norm(x);
    const std::string qkv = linear(h, kWidth, 3 * kWidth);
    const std::string q = "q" + std::to_string(layer), k = "k" + std::to_string(layer),
                      v = "vv" + std::to_string(layer);
    body += "    " + dims(rows, kWidth) + " " + q + ", " + dims(rows, kWidth) + " " + k + ", " + dims(rows, kWidth) +
            " " + v + " = split(x = " + qkv + ", axis = int32(1), num_splits = int32(3));\n";
    const std::string mixed =
        op(kWidth, "add(x = " + op(kWidth, "mul(x = " + q + ", y = " + k + ")") + ", y = " + v + ")");
    const std::string x1 = op(kWidth, "add(x = " + x + ", y = " + linear(mixed, kWidth, kWidth) + ")");
    const std::string h2 = norm(x1);
    const std::string gate = op(kFeedForward, "silu(x = " + linear(h2, kWidth, kFeedForward) + ")");
    const std::string up = linear(h2, kWidth, kFeedForward);
    const std::string f = op(kFeedForward, "mul(x = " + gate + ", y = " + up + ")");
    x = op(kWidth, "add(x = " + x1 + ", y = " + linear(f, kFeedForward, kWidth) + ")");
  }
  body += "    " + dims(rows, kWidth) + " y = mul(x = " + x + ", y = fp32(0x1p+0));\n";
  writer.write(folder,
               "program(1.3)\n{\n  func main<ios18>(" + dims(rows, kWidth) + " x) {\n" + body + "  } -> (y);\n}\n");
}

std::shared_ptr<const Model> loadCore(const std::filesystem::path& bundle) {
  auto m = CompiledModel::load(bundle, {}, RuntimeOptions{8, false});
  if (!m) {
    std::fprintf(stderr, "%s: %s %s\n", bundle.c_str(), m.error().message.c_str(), m.error().detail.c_str());
    std::abort();
  }
  return *m;
}

// A stand-in stage that first runs `core` on its "inputs_embeds" seen as rows of 1,024.
std::shared_ptr<const Model> withCore(std::shared_ptr<const Model> standIn, std::shared_ptr<const Model> core,
                                      int rows) {
  auto model = std::make_shared<InProcessModel>(standIn->description());
  model->define("main", [=](const FeatureProvider& in, ModelState* state) -> Result<DictionaryFeatureProvider> {
    const MultiArray& embeds = *in.featureValue("inputs_embeds")->multiArray();
    auto x = MultiArray::over(embeds.storage(), embeds.byteOffset(), {rows, kWidth},
                              MultiArray::contiguousStrides({rows, kWidth}), DataType::Float32);
    if (!x) return fail(x.error());
    DictionaryFeatureProvider coreInputs;
    coreInputs.set("x", *x);
    auto y = core->predict(coreInputs);
    if (!y) return fail(y.error());
    benchmark::DoNotOptimize(y->multiArray("y")->data());
    return state ? standIn->predict(in, *state) : standIn->predict(in);
  });
  return model;
}

ChatterboxModels realSizeModels(std::shared_ptr<LanguageModelLog> log) {
  std::mt19937 gen(7);
  std::vector<int> script;
  for (int i = 0; i < kSpeechTokens; ++i) script.push_back(100 + i);  // no token repeats back to back
  script.push_back(ChatterboxConstants::stopSpeechToken);
  const LanguageModelOptions o{.layers = ChatterboxConstants::layerCount,
                               .blockSize = ChatterboxCacheGeometry{}.blockSize,
                               .recordState = false};
  ChatterboxModels m;
  m.prefill = prefillModel(script, o, log);
  m.decode = decodeModel(script, o, log);
  m.flow = flowModel({}, nullptr);
  m.vocoder = vocoderModel({.length = 2 * kSpeechTokens * ChatterboxConstants::samplesPerMelFrame}, nullptr);
  m.tokenizer = *ChatterboxTokenizer::parse(
      R"({"added_tokens": [{"content": "[en]", "id": 20}, {"content": "[SPACE]", "id": 21}],
          "model": {"vocab": {"[UNK]": 1, "t": 30, "h": 31, "e": 32, "q": 33, "u": 34, "i": 35, "c": 36, "k": 37},
                    "merges": ["t h", "th e", "q u", "i c", "ic k"]}})");
  m.tables = std::make_shared<const ChatterboxTables>(
      ChatterboxTables{randomTable(ChatterboxConstants::textVocabSize, 1024, gen),
                       randomTable(ChatterboxConstants::outputVocabSize, 1024, gen),
                       randomTable(ChatterboxConstants::prefillLength, 1024, gen),
                       randomTable(ChatterboxConstants::maxContext, 1024, gen)});
  ChatterboxVoice voice;
  voice.condEmb = randomTable(kCondRows, 1024, gen);
  for (int i = 0; i < kPromptTokens; ++i) voice.promptTokens.push_back(i * 7 % ChatterboxConstants::speechVocabSize);
  voice.promptFeat = randomTable(2 * kPromptTokens, 80, gen);
  voice.embedding = randomTable(1, 192, gen).values;
  m.voice = std::make_shared<const ChatterboxVoice>(std::move(voice));
  return m;
}

void run(benchmark::State& state, const ChatterboxModels& models, const std::shared_ptr<LanguageModelLog>& log) {
  const ChatterboxSynthesizer synthesizer(models);
  // A short text: the stand-ins' attention does not follow the text, so a longer one would have
  // the stop token held back by the alignment supervision. The window's cost does not depend on
  // it, since the prefill input always has 256 positions.
  const std::string text = "q";
  double wall = 0, audio = 0, prefill = 0, decode = 0, flow = 0, vocoder = 0;
  for (auto _ : state) {
    log->decodeInputs.clear();
    log->prefillInputs.clear();
    const auto start = std::chrono::steady_clock::now();
    auto r = synthesizer.synthesize(text, "en", {.seed = 1});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    wall += seconds;
    audio += static_cast<double>(r->samples.size()) / ChatterboxConstants::sampleRate;
    prefill += r->prefillSeconds;
    decode += r->decodeSeconds;
    flow += r->flowSeconds;
    vocoder += r->vocoderSeconds;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["audio_s"] = audio / n;
  state.counters["real_time_factor_x"] = audio / wall;
  state.counters["first_audio_ms"] = wall / n * 1000.0;
  state.counters["prefill_ms"] = prefill / n * 1000.0;
  state.counters["decode_ms"] = decode / n * 1000.0;
  state.counters["flow_ms"] = flow / n * 1000.0;
  state.counters["vocoder_ms"] = vocoder / n * 1000.0;
}
void BM_ChatterboxTenSeconds(benchmark::State& state) {
  auto log = std::make_shared<LanguageModelLog>();
  run(state, realSizeModels(log), log);
}
BENCHMARK(BM_ChatterboxTenSeconds)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ChatterboxTenSecondsWithLanguageModel(benchmark::State& state) {
  auto log = std::make_shared<LanguageModelLog>();
  ChatterboxModels models = realSizeModels(log);
  dorvu::test::TempDir dir;
  std::mt19937 gen(11);
  writeCore(dir.path() / "prefill_core.mlmodelc", 2 * ChatterboxConstants::prefillLength, gen);
  writeCore(dir.path() / "decode_core.mlmodelc", 2, gen);
  models.prefill =
      withCore(models.prefill, loadCore(dir.path() / "prefill_core.mlmodelc"), 2 * ChatterboxConstants::prefillLength);
  models.decode = withCore(models.decode, loadCore(dir.path() / "decode_core.mlmodelc"), 2);
  run(state, models, log);
}
BENCHMARK(BM_ChatterboxTenSecondsWithLanguageModel)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
