// PocketTTS streaming with stages of the real width and random weights: the cost of one 80 ms
// frame and the time to the first frame, at 1 and 8 threads per prediction.
//
// The stages are written as compiled bundles with the real feature names and shapes and run by
// the CPU runtime through the streaming generator, as the engine runs them:
// - conditioning prefill: 6 transformer layers (1,024 wide, 16 heads of 64, feed-forward 4,096)
//   over up to 256 text rows, attending over the 512-position cache of each layer;
// - flow LM step: the same 6 layers on one row, plus the input projection of the latent;
// - fused flow decoder: 8 steps of a 512-wide residual network conditioned on the transformer
//   output;
// - Mimi decoder: 8 layers 512 wide on the latent, then an upsampling network over 240 rows to
//   1,920 samples, with one streaming state tensor.
// Caches pass through every layer (read for attention, written back as outputs) so their
// copying is paid as in the real models; the end-of-speech logit never fires, so every chunk
// runs to its frame limit.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "pocket_fixtures.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/runtime/bundle_writer.h"
#include "speech/tts/pocket/pocket_tts_generator.h"
#include "support/temp_dir.h"

namespace {

using namespace sonvexa;
using namespace sonvexa::tts;
namespace fs = std::filesystem;
using runtime::DType;
using runtime::test::BundleWriter;
using runtime::test::hexFloat;
using Synth = PocketTtsSynthesizer;

constexpr int kLayers = 6;
constexpr int kWidth = 1024;
constexpr int kFeedForward = 4096;

std::string f32(double v) { return "fp32(" + hexFloat(v) + ")"; }
std::string ints(const std::vector<int>& v) {
  std::string s = "tensor<int32, [" + std::to_string(v.size()) + "]>([";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "])";
}
std::string dims(const std::vector<std::string>& d) {
  std::string s = "[";
  for (size_t i = 0; i < d.size(); ++i) s += (i ? ", " : "") + d[i];
  return s + "]";
}
std::string t32(const std::vector<std::string>& d) { return "tensor<fp32, " + dims(d) + ">"; }

class ProgramBuilder {
 public:
  explicit ProgramBuilder(std::mt19937& gen) : m_gen(gen) {}

  // A random fp16 weight [o, i] scaled for unit-variance outputs.
  std::string weight(int o, int i) {
    const std::string name = "w" + std::to_string(m_next++);
    std::normal_distribution<float> d(0.0f, 1.0f / std::sqrt(static_cast<float>(i)));
    std::vector<float> v(static_cast<size_t>(o) * static_cast<size_t>(i));
    for (float& x : v) x = d(m_gen);
    m_body += "    " + t32({std::to_string(o), std::to_string(i)}) + " " + name +
              " = const()[val = " + m_writer.addWeight(DType::Fp16, {o, i}, v) + "];\n";
    return name;
  }
  std::string op(const std::string& type, const std::vector<std::string>& shape, const std::string& args) {
    const std::string name = "v" + std::to_string(m_next++);
    m_body += "    " + t32(shape) + " " + name + " = " + type + "(" + args + ");\n";
    return name;
  }
  std::string linear(const std::string& x, const std::string& rows, int in, int out) {
    const std::string w = weight(out, in);
    return op("linear", {rows, std::to_string(out)}, "x = " + x + ", weight = " + w);
  }
  std::string add(const std::string& x, const std::string& y, const std::vector<std::string>& shape) {
    return op("add", shape, "x = " + x + ", y = " + y);
  }
  std::string norm(const std::string& x, const std::string& rows, int width) {
    return op("layer_norm", {rows, std::to_string(width)},
              "x = " + x + ", axes = " + ints({1}) + ", epsilon = " + f32(1e-5));
  }
  void line(const std::string& text) { m_body += "    " + text + "\n"; }

  // One pre-norm transformer layer over `rows` rows of x [rows, 1,024], attending over the
  // layer's stacked cache input; appends the cache and position outputs and returns the new x.
  std::string transformerLayer(const std::string& x, const std::string& rows, int layer, const std::string& advance,
                               std::vector<std::string>& outputs) {
    const std::string n = std::to_string(layer);
    const std::string W = std::to_string(kWidth);
    const std::string h = norm(x, rows, kWidth);
    const std::string qkv = linear(h, rows, kWidth, 3 * kWidth);
    const std::string q = "q" + n, kvNew = "kv" + n;
    line(t32({rows, W}) + " " + q + ", " + t32({rows, std::to_string(2 * kWidth)}) + " " + kvNew + " = split(x = " + qkv +
         ", axis = int32(1), split_sizes = " + ints({kWidth, 2 * kWidth}) + ");");
    const std::string q3 = op("reshape", {rows, "16", "64"}, "x = " + q + ", shape = " + ints({-1, 16, 64}));
    const std::string qh = op("transpose", {"16", rows, "64"}, "x = " + q3 + ", perm = " + ints({1, 0, 2}));
    // Keys and values are the two halves of the stacked cache (whole blocks, no strided copy).
    line(t32({"1", "1", "512", "16", "64"}) + " keys" + n + ", " + t32({"1", "1", "512", "16", "64"}) + " values" + n +
         " = split(x = cache" + n + ", axis = int32(0), num_splits = int32(2));");
    const auto heads = [&](const std::string& half) {
      const std::string r = op("reshape", {"512", "16", "64"}, "x = " + half + ", shape = " + ints({512, 16, 64}));
      return op("transpose", {"16", "512", "64"}, "x = " + r + ", perm = " + ints({1, 0, 2}));
    };
    const std::string k = heads("keys" + n), v = heads("values" + n);
    const std::string scores = op("matmul", {"16", rows, "512"},
                                  "x = " + qh + ", y = " + k + ", transpose_x = bool(false), transpose_y = bool(true)");
    const std::string scaled = op("mul", {"16", rows, "512"}, "x = " + scores + ", y = " + f32(0.125));
    const std::string weights = op("softmax", {"16", rows, "512"}, "x = " + scaled + ", axis = int32(-1)");
    const std::string att = op("matmul", {"16", rows, "64"},
                               "x = " + weights + ", y = " + v + ", transpose_x = bool(false), transpose_y = bool(false)");
    const std::string attT = op("transpose", {rows, "16", "64"}, "x = " + att + ", perm = " + ints({1, 0, 2}));
    const std::string attR = op("reshape", {rows, W}, "x = " + attT + ", shape = " + ints({-1, kWidth}));
    const std::string x1 = add(x, linear(attR, rows, kWidth, kWidth), {rows, W});
    const std::string f = linear(norm(x1, rows, kWidth), rows, kWidth, kFeedForward);
    const std::string g = op("gelu", {rows, std::to_string(kFeedForward)}, "x = " + f);
    const std::string x2 = add(x1, linear(g, rows, kFeedForward, kWidth), {rows, W});
    // The cache goes back out depending on this layer's work, so nothing is skipped.
    const std::string m = op("reduce_mean", {"1", "1"}, "x = " + x2 + ", axes = " + ints({0, 1}) + ", keep_dims = bool(true)");
    const std::string zero = op("mul", {"1", "1"}, "x = " + m + ", y = " + f32(0.0));
    const std::string z5 = op("reshape", {"1", "1", "1", "1", "1"}, "x = " + zero + ", shape = " + ints({1, 1, 1, 1, 1}));
    const std::string cacheOut = "new_cache_" + std::to_string(2 * layer + 1);
    line(t32({"2", "1", "512", "16", "64"}) + " " + cacheOut + " = add(x = cache" + n + ", y = " + z5 + ");");
    line(t32({"1"}) + " pos_" + n + " = add(x = position" + n + ", y = " + advance + ");");
    outputs.push_back(cacheOut);
    outputs.push_back("pos_" + n);
    return x2;
  }

  void write(const fs::path& folder, const std::string& signature, const std::vector<std::string>& outputs) {
    std::string out;
    for (size_t i = 0; i < outputs.size(); ++i) out += (i ? ", " : "") + outputs[i];
    m_writer.write(folder, "program(1.3)\n{\n  func main<ios18>(" + signature + ") {\n" + m_body + "  } -> (" + out +
                               ");\n}\n");
  }

 private:
  std::mt19937& m_gen;
  BundleWriter m_writer;
  std::string m_body;
  int m_next = 0;
};

std::string cacheInputs() {
  std::string s;
  for (int i = 0; i < kLayers; ++i) {
    s += ", " + t32({"2", "1", "512", "16", "64"}) + " cache" + std::to_string(i) + ", " + t32({"1"}) + " position" +
         std::to_string(i);
  }
  return s;
}

void writeStages(const fs::path& folder, std::mt19937& gen) {
  {
    ProgramBuilder b(gen);
    std::vector<std::string> outputs;
    b.line(t32({"256", "1024"}) + " rows = reshape(x = conditioning, shape = " + ints({256, kWidth}) + ");");
    std::string x = "rows";
    for (int i = 0; i < kLayers; ++i) x = b.transformerLayer(x, "256", i, "valid_len", outputs);
    b.write(folder / "cond_prefill.mlmodelc",
            t32({"1", "256", "1024"}) + " conditioning, " + t32({"1"}) + " valid_len" + cacheInputs(), outputs);
  }
  {
    ProgramBuilder b(gen);
    std::vector<std::string> outputs;
    b.line(t32({"1", "1024"}) + " row = reshape(x = conditioning, shape = " + ints({1, kWidth}) + ");");
    std::string x = "row";
    for (int i = 0; i < kLayers; ++i) x = b.transformerLayer(x, "1", i, f32(1.0), outputs);
    b.write(folder / "cond_step.mlmodelc", t32({"1", "1", "1024"}) + " conditioning" + cacheInputs(), outputs);
  }
  {
    ProgramBuilder b(gen);
    std::vector<std::string> outputs;
    // The first step's sequence is NaN: it stands for the start embedding.
    b.line("tensor<bool, [1, 1, 32]> start = not_equal(x = sequence, y = sequence);");
    b.line(t32({"1", "1", "32"}) + " seq = select(cond = start, a = bos_emb, b = sequence);");
    b.line(t32({"1", "32"}) + " latent = reshape(x = seq, shape = " + ints({1, 32}) + ");");
    std::string x = b.linear("latent", "1", 32, kWidth);
    for (int i = 0; i < kLayers; ++i) x = b.transformerLayer(x, "1", i, f32(1.0), outputs);
    const std::string out = b.norm(x, "1", kWidth);
    b.line(t32({"1", "1", "1024"}) + " hidden = reshape(x = " + out + ", shape = " + ints({1, 1, kWidth}) + ");");
    const std::string logit = b.linear(out, "1", kWidth, 1);
    const std::string z = b.op("mul", {"1", "1"}, "x = " + logit + ", y = " + f32(0.0));
    const std::string never = b.op("add", {"1", "1"}, "x = " + z + ", y = " + f32(-10.0));
    b.line(t32({"1", "1", "1"}) + " eos = reshape(x = " + never + ", shape = " + ints({1, 1, 1}) + ");");
    outputs.push_back("hidden");
    outputs.push_back("eos");
    b.write(folder / "flowlm_step.mlmodelc",
            t32({"1", "1", "32"}) + " sequence, " + t32({"32"}) + " bos_emb" + cacheInputs(), outputs);
  }
  {
    ProgramBuilder b(gen);
    const std::string cond = b.linear("transformer_out", "1", kWidth, 512);
    std::string latent = "latent_init";
    const std::string into = b.weight(512, 32);
    const std::string back = b.weight(32, 512);
    std::vector<std::string> blocks;
    for (int k = 0; k < 6; ++k) blocks.push_back(b.weight(512, 512));
    for (int step = 0; step < 8; ++step) {
      std::string h = b.add(b.op("linear", {"1", "512"}, "x = " + latent + ", weight = " + into), cond, {"1", "512"});
      for (int k = 0; k < 6; k += 2) {
        const std::string a = b.op("gelu", {"1", "512"},
                                   "x = " + b.op("linear", {"1", "512"}, "x = " + b.norm(h, "1", 512) + ", weight = " + blocks[static_cast<size_t>(k)]));
        h = b.add(h, b.op("linear", {"1", "512"}, "x = " + a + ", weight = " + blocks[static_cast<size_t>(k + 1)]), {"1", "512"});
      }
      const std::string v = b.op("linear", {"1", "32"}, "x = " + h + ", weight = " + back);
      const std::string dv = b.op("mul", {"1", "32"}, "x = " + v + ", y = " + f32(0.125));
      latent = b.add(latent, dv, {"1", "32"});
    }
    b.line(t32({"1", "32"}) + " latent_final = mul(x = " + latent + ", y = " + f32(1.0) + ");");
    b.write(folder / "flow_decoder_fused.mlmodelc", t32({"1", "1024"}) + " transformer_out, " + t32({"1", "32"}) + " latent_init",
            {"latent_final"});
  }
  {
    ProgramBuilder b(gen);
    std::string h = b.linear("latent", "1", 32, 512);
    for (int k = 0; k < 8; ++k) {
      const std::string a = b.linear(b.norm(h, "1", 512), "1", 512, 512);
      h = b.add(h, b.linear(a, "1", 512, 512), {"1", "512"});
      const std::string f = b.op("gelu", {"1", "2048"}, "x = " + b.linear(b.norm(h, "1", 512), "1", 512, 2048));
      h = b.add(h, b.linear(f, "1", 2048, 512), {"1", "512"});
    }
    const std::string up = b.linear(h, "1", 512, 240 * 64);
    std::string r = b.op("reshape", {"240", "64"}, "x = " + up + ", shape = " + ints({240, 64}));
    for (int k = 0; k < 4; ++k) {
      const std::string f = b.op("gelu", {"240", "256"}, "x = " + b.linear(r, "240", 64, 256));
      r = b.add(r, b.linear(f, "240", 256, 64), {"240", "64"});
    }
    const std::string s = b.linear(r, "240", 64, 8);
    b.line(t32({"1", "1", "1920"}) + " audio = reshape(x = " + s + ", shape = " + ints({1, 1, 1920}) + ");");
    const std::string m = b.op("reduce_mean", {"1", "1"}, "x = " + r + ", axes = " + ints({0, 1}) + ", keep_dims = bool(true)");
    const std::string z = b.op("mul", {"1", "1"}, "x = " + m + ", y = " + f32(0.0));
    const std::string z3 = b.op("reshape", {"1", "1", "1"}, "x = " + z + ", shape = " + ints({1, 1, 1}));
    b.line(t32({"1", "512", "6"}) + " var_2 = add(x = conv0_prev, y = " + z3 + ");");
    b.write(folder / "mimi_decoder.mlmodelc", t32({"1", "32"}) + " latent, " + t32({"1", "512", "6"}) + " conv0_prev",
            {"audio", "var_2"});
  }
}

PocketTtsConstantsBundle constants() {
  PocketTtsConstantsBundle c;
  c.bosEmbedding.assign(32, 0.25f);
  std::mt19937 gen(5);
  std::normal_distribution<float> d(0.0f, 1.0f);
  c.textEmbedTable.resize(128 * 1024);
  for (float& v : c.textEmbedTable) v = d(gen);
  std::vector<std::string> pieces{"<unk>", "\u2581"};
  for (char ch = 32; ch < 127; ++ch) pieces.push_back(std::string(1, ch));
  c.tokenizer = std::make_shared<const SentencePieceTokenizer>(pocket_test::tokenizerModel(pieces));
  return c;
}

std::shared_ptr<const Model> loaded(const fs::path& bundle, int threads) {
  auto m = CompiledModel::load(bundle, {}, RuntimeOptions{threads, false});
  if (!m) {
    std::fprintf(stderr, "%s: %s %s\n", bundle.c_str(), m.error().message.c_str(), m.error().detail.c_str());
    std::abort();
  }
  return *m;
}

struct Engine {
  explicit Engine(int threads) {
    std::mt19937 gen(27);
    writeStages(dir.path(), gen);
    models.cond = loaded(dir.path() / "cond_step.mlmodelc", threads);
    models.condPrefill = loaded(dir.path() / "cond_prefill.mlmodelc", threads);
    models.step = loaded(dir.path() / "flowlm_step.mlmodelc", threads);
    models.flow = loaded(dir.path() / "flow_decoder_fused.mlmodelc", threads);
    models.mimi = loaded(dir.path() / "mimi_decoder.mlmodelc", threads);
    models.condKeys = PocketTtsLayerKeys::discover(*models.condPrefill, "cond_prefill", kLayers, false).value();
    models.condPrefillKeys = models.condKeys;
    models.flowlmKeys = PocketTtsLayerKeys::discover(*models.step, "flowlm_step", kLayers, true).value();
    models.mimiKeys = PocketTtsMimiKeys::discover(*models.mimi).value();
  }
  dorvu::test::TempDir dir;
  PocketTtsStreamingGenerator::Models models;
};

Engine& engine(int threads) {
  static std::map<int, std::unique_ptr<Engine>> engines;
  auto& e = engines[threads];
  if (!e) e = std::make_unique<Engine>(threads);
  return *e;
}

// One sentence of 12 words: (12 + 2) × 12.5 = 175 frames (14 s of audio) after conditioning on
// its tokens.
void BM_PocketTtsStreaming(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  auto& e = engine(threads);
  const std::string sentence = "The quick brown fox jumps over the lazy dog near the river bank.";
  double firstMs = 0, frameMs = 0;
  int frames = 0;
  for (auto _ : state) {
    auto models = e.models;
    Synth::MimiState mimi{Synth::makeInitialMimiState("/nonexistent", models.mimiKeys.stateShapes).value()};
    auto g = std::make_shared<PocketTtsStreamingGenerator>(constants(), PocketTtsVoiceData{},
                                                           std::vector<Synth::TextChunk>{{sentence, false}},
                                                           std::move(models), mimi, 7);
    const auto start = std::chrono::steady_clock::now();
    PocketTtsFrameStream stream([g](PocketTtsFrameChannel& c) { g->run(c); });
    std::chrono::steady_clock::time_point first, last;
    int n = 0;
    for (;;) {
      auto next = stream.next();
      if (!next) {
        state.SkipWithError(next.error().message.c_str());
        return;
      }
      if (!*next) break;
      last = std::chrono::steady_clock::now();
      if (n++ == 0) first = last;
      benchmark::DoNotOptimize((*next)->samples.data());
    }
    if (n < 2) {
      state.SkipWithError("fewer than two frames");
      return;
    }
    firstMs += std::chrono::duration<double, std::milli>(first - start).count();
    frameMs += std::chrono::duration<double, std::milli>(last - first).count() / (n - 1);
    frames = n;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["frames"] = frames;
  state.counters["first_audio_ms"] = firstMs / iterations;
  // Steady-state cost of one 80 ms frame (flow step, flow decoder, Mimi decoder).
  state.counters["frame_ms"] = frameMs / iterations;
  state.counters["rtf_x"] = 80.0 / (frameMs / iterations);
}
BENCHMARK(BM_PocketTtsStreaming)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

// One prediction of each per-frame stage alone, to show where a frame's time goes:
// 0 flow LM step (6 layers over the 512-position caches), 1 fused flow decoder, 2 Mimi decoder.
void BM_PocketTtsStage(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int stage = static_cast<int>(state.range(1));
  auto& e = engine(threads);
  const auto zeros = [](const Shape& shape) { return MultiArray::make(shape, DataType::Float32).value(); };
  DictionaryFeatureProvider in;
  const Model* model = nullptr;
  if (stage == 0) {
    model = e.models.step.get();
    in.set("sequence", zeros({1, 1, 32}));
    in.set("bos_emb", zeros({32}));
    for (int i = 0; i < kLayers; ++i) {
      in.set("cache" + std::to_string(i), zeros({2, 1, 512, 16, 64}));
      in.set("position" + std::to_string(i), zeros({1}));
    }
  } else if (stage == 1) {
    model = e.models.flow.get();
    in.set("transformer_out", zeros({1, 1024}));
    in.set("latent_init", zeros({1, 32}));
  } else {
    model = e.models.mimi.get();
    in.set("latent", zeros({1, 32}));
    in.set("conv0_prev", zeros({1, 512, 6}));
  }
  for (auto _ : state) {
    auto out = model->predict(in);
    if (!out) {
      state.SkipWithError(out.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PocketTtsStage)
    ->ArgNames({"threads", "stage"})
    ->ArgsProduct({{1, 8}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace
