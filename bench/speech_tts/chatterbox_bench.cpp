// Multilingual Chatterbox: the host side of one synthesis of 10 s of speech (250 speech
// tokens) at the real input and output sizes: the 2 × 256 × 1,024 prefill window, the 30-layer
// key-value cache of 2,097,152 values per layer converted to half floats into the decode state,
// one guided and supervised sampling step over 8,194 logits per token, the flow inputs of the
// 500-token, 1,000-frame buckets and the vocoder's 4.32 million noise values.
//
// The stage models are stand-ins whose outputs have the real shapes but cost next to nothing:
// the engine's description gives the stages' inputs, outputs and cache geometry, not their
// internal layers, so the networks' own compute is not part of these figures. Time to first
// audio is the whole synthesis, since the engine returns an utterance at once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

#include "chatterbox_stage_models.h"
#include "speech/tts/chatterbox/chatterbox_synthesizer.h"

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
  m.tables = std::make_shared<const ChatterboxTables>(ChatterboxTables{
      randomTable(ChatterboxConstants::textVocabSize, 1024, gen), randomTable(ChatterboxConstants::outputVocabSize, 1024, gen),
      randomTable(ChatterboxConstants::prefillLength, 1024, gen), randomTable(ChatterboxConstants::maxContext, 1024, gen)});
  ChatterboxVoice voice;
  voice.condEmb = randomTable(kCondRows, 1024, gen);
  for (int i = 0; i < kPromptTokens; ++i) voice.promptTokens.push_back(i * 7 % ChatterboxConstants::speechVocabSize);
  voice.promptFeat = randomTable(2 * kPromptTokens, 80, gen);
  voice.embedding = randomTable(1, 192, gen).values;
  m.voice = std::make_shared<const ChatterboxVoice>(std::move(voice));
  return m;
}

void BM_ChatterboxTenSeconds(benchmark::State& state) {
  auto log = std::make_shared<LanguageModelLog>();
  const ChatterboxModels models = realSizeModels(log);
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
BENCHMARK(BM_ChatterboxTenSeconds)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
