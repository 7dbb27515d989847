// NeuTTS-2E with stages of the real cache geometry and random weights: real-time factor for
// 10 s of speech on 8 threads, and resident memory over 100 syntheses.
//
// What the engine fixes is real: a 768-position prefill window, 28 layers whose key and value
// caches hold 4 heads x 2,048 positions x 128 (handed over as 56 float16 state buffers of
// 1,048,576 values), scores over the 65,536 speech tokens (plus the stand-in tokenizer's 500
// other ids), 480 samples per code. What it does not fix is taken at the smallest width that
// fits the caches: a 512-wide hidden state (4 heads x 128), a 2,048-wide feed-forward, and a codec
// of two layers (256 -> 1,024 -> 480) per code. The prefill runs all 28 layers over the window
// with attention; each decode step runs them for one token, attending over the whole cache and
// writing the new token's keys and values into it. Scores favour speech tokens and, from
// position 800 on, the end token, so a 301-token prompt speaks 500 codes (10 s) and a 751-token
// prompt the minimum of 50.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

#include "neutts_stages.h"
#include "speech/tts/common/tts_repository.h"
#include "speech/tts/neutts/neutts_manager.h"
#include "speech/tts/neutts/neutts_synthesizer.h"
#include "support/temp_dir.h"

namespace {

using namespace sonvexa;
using namespace sonvexa::tts;
using namespace neutts_test;

// kWidth must equal kHeads x kHeadDim (4 x 128 = 512), since heads() and attention() reshape
// between the two forms. The signatures below also spell 768, 2048 and 28 as literals, so a change
// here has to be carried into them.
constexpr int kWidth = 512, kHeads = 4, kHeadDim = 128, kFeedForward = 2048, kWindow = 768, kContext = 2048;
constexpr int kVocab = kSpeech0 + 65536;
constexpr int kEndFrom = 800;

// Builds one program as text: an operation is appended to m_body and its generated name is
// returned for use as an operand later. Text must therefore be emitted in dependency order, and a
// Program serves a single bundle because nothing clears the body.
class Program {
 public:
  explicit Program(std::mt19937& gen) : m_gen(gen) {}
  // Draws normal values with standard deviation `scale` from the shared generator, so adding,
  // removing or reordering weights changes the values drawn after them. The data is handed over as
  // Fp16 while the program declares the constant fp32.
  std::string weight(std::vector<int> shape, float scale) {
    size_t n = 1;
    for (int d : shape) n *= static_cast<size_t>(d);
    std::normal_distribution<float> dist(0.0f, scale);
    std::vector<float> v(n);
    for (float& x : v) x = dist(m_gen);
    const std::string name = "w" + std::to_string(m_next++);
    m_body += "    " + type("fp32", shape) + " " + name +
              " = const()[val = " + m_writer.addWeight(DType::Fp16, {shape.begin(), shape.end()}, v) + "];\n";
    return name;
  }
  std::string constant(std::vector<int> shape, const std::vector<float>& v) {
    const std::string name = "c" + std::to_string(m_next++);
    m_body += "    " + type("fp32", shape) + " " + name +
              " = const()[val = " + m_writer.addWeight(DType::Fp32, {shape.begin(), shape.end()}, v) + "];\n";
    return name;
  }
  // `shape` has to match what `call` yields; it is not checked here. Nested builder calls work
  // because arguments are evaluated before the function body runs: in feedForward() the text of
  // linear() is appended before that of the add that uses it.
  std::string op(const std::string& dtype, std::vector<int> shape, const std::string& call) {
    const std::string name = "v" + std::to_string(m_next++);
    m_body += "    " + type(dtype, shape) + " " + name + " = " + call + ";\n";
    return name;
  }
  std::string f(std::vector<int> shape, const std::string& call) { return op("fp32", std::move(shape), call); }
  void line(const std::string& s) { m_body += "    " + s + "\n"; }
  std::string linear(const std::string& x, int rows, int in, int out) {
    // With in = 512 a weight has variance 1/512, so a sum over 512 inputs of unit variance again
    // has a variance of about 1.
    const std::string w = weight({out, in}, 1.0f / std::sqrt(static_cast<float>(in)));
    return f({rows, out}, "linear(x = " + x + ", weight = " + w + ")");
  }
  std::string norm(const std::string& x, int rows) {
    return f({rows, kWidth}, "layer_norm(x = " + x + ", axes = " + ints({1}) + ", epsilon = " + f32(1e-5) + ")");
  }
  std::string feedForward(const std::string& x, int rows) {
    const std::string up = linear(norm(x, rows), rows, kWidth, kFeedForward);
    const std::string g = f({rows, kFeedForward}, "gelu(x = " + up + ")");
    return f({rows, kWidth}, "add(x = " + x + ", y = " + linear(g, rows, kFeedForward, kWidth) + ")");
  }
  // [rows, 512] -> [4, rows, 128]
  std::string heads(const std::string& x, int rows) {
    // Splitting the width before moving the heads to the front matters: a direct reshape to [4,
    // rows, 128] would mix positions into heads.
    const std::string r =
        f({rows, kHeads, kHeadDim}, "reshape(x = " + x + ", shape = " + ints({rows, kHeads, kHeadDim}) + ")");
    return f({kHeads, rows, kHeadDim}, "transpose(x = " + r + ", perm = " + ints({1, 0, 2}) + ")");
  }
  // No mask is applied: a row attends over all `keys` positions, filled or not, so the cost does
  // not depend on the prompt length. The score shapes run [4, rows, 128] x [4, 128, keys] -> [4,
  // rows, keys], and the closing transpose and reshape undo heads().
  std::string attention(const std::string& q, const std::string& k, const std::string& v, int rows, int keys) {
    const std::string s = f({kHeads, rows, keys}, "matmul(x = " + q + ", y = " + k +
                                                      ", transpose_x = bool(false), transpose_y = bool(true))");
    const std::string scaled =
        f({kHeads, rows, keys}, "mul(x = " + s + ", y = " + f32(1.0 / std::sqrt(kHeadDim)) + ")");
    const std::string p = f({kHeads, rows, keys}, "softmax(x = " + scaled + ", axis = int32(-1))");
    const std::string o = f({kHeads, rows, kHeadDim}, "matmul(x = " + p + ", y = " + v +
                                                          ", transpose_x = bool(false), transpose_y = bool(false))");
    const std::string t = f({rows, kHeads, kHeadDim}, "transpose(x = " + o + ", perm = " + ints({1, 0, 2}) + ")");
    return f({rows, kWidth}, "reshape(x = " + t + ", shape = " + ints({rows, kWidth}) + ")");
  }
  void write(const fs::path& bundle, const std::string& signature, const std::string& outputs) {
    m_writer.write(bundle, "program(1.3)\n{\n  func main<ios18>(" + signature + ") {\n" + m_body + "  } -> (" +
                               outputs + ");\n}\n");
  }

 private:
  // A negative dimension prints as `?`, the flexible size: {-1, 256} with fp32 gives tensor<fp32,
  // [?, 256]>.
  static std::string type(const std::string& dtype, const std::vector<int>& shape) {
    std::string s = "tensor<" + dtype + ", [";
    for (size_t i = 0; i < shape.size(); ++i)
      s += (i ? ", " : "") + (shape[i] < 0 ? std::string("?") : std::to_string(shape[i]));
    return s + "]>";
  }
  std::mt19937& m_gen;
  BundleWriter m_writer;
  std::string m_body;
  int m_next = 0;
};

// Scores over the vocabulary from the last hidden row: speech tokens lifted above the rest, and
// the end token far above all once `endFactor` ([1], 0 or 1) is on.
std::string scores(Program& p, const std::string& hidden, const std::string& endFactor, const std::string& name) {
  // Raw scores have a spread of about 1, since the hidden row is normalised and the weights are
  // scaled by 1/sqrt(512). An offset of 20 thus keeps speech tokens clear of the other ids while
  // the random part still decides between them, and 10,000 outranks both.
  std::vector<float> speech(kVocab, 0.0f), end(kVocab, 0.0f);
  for (int i = kSpeech0; i < kVocab; ++i) speech[static_cast<size_t>(i)] = 20.0f;
  end[kEnd] = 10000.0f;
  const std::string raw = p.linear(p.norm(hidden, 1), 1, kWidth, kVocab);
  const std::string lifted = p.f({1, kVocab}, "add(x = " + raw + ", y = " + p.constant({kVocab}, speech) + ")");
  const std::string endRow = p.f({kVocab}, "mul(x = " + p.constant({kVocab}, end) + ", y = " + endFactor + ")");
  p.line("tensor<fp32, [1, " + std::to_string(kVocab) + "]> " + name + " = add(x = " + lifted + ", y = " + endRow +
         ");");
  return name;
}

// Runs the full window of 768 rows whatever the prompt length, collects the layers' keys and
// values as comma-separated lists of names, and joins them after the loop into the two cache
// outputs. input_len only picks the row that is scored: 301 tokens are scored from row 300.
void writePrefill(const fs::path& bundle, std::mt19937& gen) {
  Program p(gen);
  const std::string table = p.weight({kVocab, kWidth}, 1.0f);
  const std::string ids = p.op("int32", {kWindow}, "reshape(x = input_ids, shape = " + ints({kWindow}) + ")");
  std::string x = p.f({kWindow, kWidth}, "gather(x = " + table + ", indices = " + ids + ", axis = int32(0))");
  std::string keys, values;
  for (int l = 0; l < kLayers; ++l) {
    const std::string h = p.norm(x, kWindow);
    const std::string q = p.heads(p.linear(h, kWindow, kWidth, kWidth), kWindow);
    const std::string k = p.heads(p.linear(h, kWindow, kWidth, kWidth), kWindow);
    const std::string v = p.heads(p.linear(h, kWindow, kWidth, kWidth), kWindow);
    const std::string a = p.attention(q, k, v, kWindow, kWindow);
    x = p.f({kWindow, kWidth}, "add(x = " + x + ", y = " + p.linear(a, kWindow, kWidth, kWidth) + ")");
    x = p.feedForward(x, kWindow);
    // Before and after amounts per axis: nothing on heads, 0 and 1,280 on positions, nothing on
    // head width. The window's keys stay at cache positions 0 to 767 and the length becomes 2,048,
    // the one the decode states use.
    const std::string pads = ints({0, 0, 0, kContext - kWindow, 0, 0});
    keys += (l ? ", " : "") + p.f({kHeads, kContext, kHeadDim}, "pad(x = " + k + ", pad = " + pads + ")");
    values += (l ? ", " : "") + p.f({kHeads, kContext, kHeadDim}, "pad(x = " + v + ", pad = " + pads + ")");
  }
  for (const auto& [name, list] : {std::pair{"kv_k", keys}, std::pair{"kv_v", values}}) {
    // Joining 28 tensors of [4, 2048, 128] on axis 0 gives [112, 2048, 128] with the layers one
    // after another, so the reshape below separates them without reordering values.
    const std::string all = p.f({kLayers * kHeads, kContext, kHeadDim},
                                "concat(values = (" + list + "), axis = int32(0), interleave = bool(false))");
    p.line("tensor<fp32, [28, 4, 2048, 128]> " + std::string(name) + " = reshape(x = " + all +
           ", shape = " + ints({kLayers, kHeads, kContext, kHeadDim}) + ");");
  }
  const std::string last = p.op("int32", {1}, "sub(x = input_len, y = int32(1))");
  const std::string row = p.f({1, kWidth}, "gather(x = " + x + ", indices = " + last + ", axis = int32(0))");
  // The constant 0 factor means that the prefill's scores never lift the end token.
  scores(p, row, f32(0.0), "logits_last");
  p.write(bundle, "tensor<int32, [1, 768]> input_ids, tensor<int32, [1]> input_len", "logits_last, kv_k, kv_v");
}

void writeDecode(const fs::path& bundle, std::mt19937& gen) {
  Program p(gen);
  std::string signature = "tensor<int32, [1, 1]> input_ids, tensor<int32, [1]> cur_len";
  for (const char* kind : {"kv_k_", "kv_v_"})
    for (int l = 0; l < kLayers; ++l)
      signature += ", state<tensor<fp16, [4, 2048, 128]>> " + std::string(kind) + std::to_string(l);
  const std::string table = p.weight({kVocab, kWidth}, 1.0f);
  const std::string id = p.op("int32", {1}, "reshape(x = input_ids, shape = " + ints({1}) + ")");
  std::string x = p.f({1, kWidth}, "gather(x = " + table + ", indices = " + id + ", axis = int32(0))");
  const std::string next = p.op("int32", {1}, "add(x = cur_len, y = int32(1))");
  // Slice bounds for a single position across the heads: with cur_len 301, begin is [0, 301, 0]
  // and end is [4, 302, 128]. They are built once and shared by the updates of the 56 states.
  // cur_len must stay below 2,048 for the slice to fit.
  const std::string begin = p.op(
      "int32", {3},
      "concat(values = (" + ints({0}) + ", cur_len, " + ints({0}) + "), axis = int32(0), interleave = bool(false))");
  const std::string end = p.op("int32", {3},
                               "concat(values = (" + ints({kHeads}) + ", " + next + ", " + ints({kHeadDim}) +
                                   "), axis = int32(0), interleave = bool(false))");
  for (int l = 0; l < kLayers; ++l) {
    const std::string h = p.norm(x, 1);
    const std::string q = p.heads(p.linear(h, 1, kWidth, kWidth), 1);
    std::string cache[2];
    for (int kv = 0; kv < 2; ++kv) {
      const std::string state = std::string(kv ? "kv_v_" : "kv_k_") + std::to_string(l);
      const std::string fresh = p.heads(p.linear(h, 1, kWidth, kWidth), 1);
      // The states hold fp16, so the new row is narrowed before the update. Attention then works
      // on an fp32 copy of the entire cache, which is part of the cost of a token.
      const std::string fresh16 =
          p.op("fp16", {kHeads, 1, kHeadDim}, "cast(x = " + fresh + ", dtype = string(\"fp16\"))");
      const std::string old = p.op("fp16", {kHeads, kContext, kHeadDim}, "read_state(input = " + state + ")");
      const std::string updated =
          p.op("fp16", {kHeads, kContext, kHeadDim},
               "slice_update(x = " + old + ", update = " + fresh16 + ", begin = " + begin + ", end = " + end + ")");
      // Attention below uses `updated` and not a second read, so the new token is among the
      // positions it attends over.
      p.line("write_state(data = " + updated + ", input = " + state + ");");
      cache[kv] = p.f({kHeads, kContext, kHeadDim}, "cast(x = " + updated + ", dtype = string(\"fp32\"))");
    }
    const std::string a = p.attention(q, cache[0], cache[1], 1, kContext);
    x = p.f({1, kWidth}, "add(x = " + x + ", y = " + p.linear(a, 1, kWidth, kWidth) + ")");
    x = p.feedForward(x, 1);
  }
  // Turns the position into a 0 or 1 factor: cur_len 799 gives 0 and 800 gives 1.
  const std::string at = p.f({1}, "cast(x = cur_len, dtype = string(\"fp32\"))");
  const std::string on = p.op("bool", {1}, "greater_equal(x = " + at + ", y = " + f32(kEndFrom) + ")");
  const std::string factor = p.f({1}, "cast(x = " + on + ", dtype = string(\"fp32\"))");
  scores(p, x, factor, "logits");
  p.write(bundle, signature, "logits");
}

// The code count is left open: n codes become [n, 256], [n, 1024] and [n, 480], and the last
// reshape strings the rows together. 500 codes give 240,000 samples. The scales 1/16 and 1/32 are
// 1/sqrt(256) and 1/sqrt(1024), as in linear().
void writeCodec(const fs::path& bundle, std::mt19937& gen) {
  Program p(gen);
  const std::string table = p.weight({65536, 256}, 1.0f);
  const std::string codes = p.op("int32", {-1}, "reshape(x = codes, shape = " + ints({-1}) + ")");
  const std::string e = p.f({-1, 256}, "gather(x = " + table + ", indices = " + codes + ", axis = int32(0))");
  const std::string w1 = p.weight({1024, 256}, 1.0f / 16.0f);
  const std::string h = p.f({-1, 1024}, "linear(x = " + e + ", weight = " + w1 + ")");
  const std::string g = p.f({-1, 1024}, "gelu(x = " + h + ")");
  const std::string w2 = p.weight({480, 1024}, 1.0f / 32.0f);
  const std::string frames = p.f({-1, 480}, "linear(x = " + g + ", weight = " + w2 + ")");
  p.line("tensor<fp32, [1, ?]> audio = reshape(x = " + frames + ", shape = " + ints({1, -1}) + ");");
  p.write(bundle, "tensor<int32, [1, ?]> codes", "audio");
}

// Speaker samples whose prompts for "hello world" are 301 (emily) and 751 (paul) tokens long.
struct Engine {
  dorvu::test::TempDir dir;
  fs::path folder;
  // The seed is fixed and one generator passes through the three writers in turn, so the weights
  // depend on this order. The manifest is recorded last, when the files are in place.
  Engine() {
    folder = dir.path() / "neutts-2e";
    std::mt19937 gen(7);
    writePrefill(folder / "LM-Prefill-T768-M2048-fp16.mlmodelc", gen);
    writeDecode(folder / "LM-Decode-M2048-fp16-stateful.mlmodelc", gen);
    writeCodec(folder / "NeuCodec-Decoder-fp16.mlmodelc", gen);
    writeFile(folder / "tokenizer.json", tokenizerJson().dump());
    writeSamples(folder);
    // 291 reference codes and 10 other tokens make the 301 here; 741 and 10 make 751 for the
    // second speaker.
    writeFile(folder / "samples" / "emily.json",
              NeuTtsPrompt::encodeSpeakerReference({std::vector<int>(291, 5), "hello"}));
    writeFile(folder / "samples" / "paul.json",
              NeuTtsPrompt::encodeSpeakerReference({std::vector<int>(741, 5), "hello"}));
    (void)TtsRepository::recordManifest(folder);
  }
};

// Built on first use and kept until exit, so both benchmarks share one set of bundles. Both call
// it ahead of their loop, which keeps the writing of weights out of the timings.
Engine& engine() {
  static Engine e;
  return e;
}

// The first two numbers of statm are total and resident size in pages: 25,600 resident pages of
// 4,096 bytes come out as 100. If the file cannot be read the result is 0, not an error.
double residentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_NeuTtsTenSeconds(benchmark::State& state) {
  auto models = NeuTtsModels::loadFolder(engine().folder);
  if (!models) {
    state.SkipWithError(models.error().message.c_str());
    return;
  }
  const NeuTtsSynthesizer synth(*models);
  double audioSeconds = 0, prefill = 0, decode = 0, codec = 0, total = 0;
  int tokens = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto out = synth.synthesize("hello world", "emily", "neutral", 1.0f, 50, 11);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!out) {
      state.SkipWithError(out.error().message.c_str());
      return;
    }
    audioSeconds += static_cast<double>(out->samples.size()) / 24000.0;
    prefill += out->prefillSeconds;
    decode += out->decodeSeconds;
    codec += out->codecSeconds;
    tokens += out->generatedTokens;
    total += seconds;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["audio_s"] = audioSeconds / n;
  // With 10 s of audio made in 2 s, x_real_time is 5 and rtf is 0.2. Both use the sums, so they
  // need no division by the iteration count.
  state.counters["x_real_time"] = audioSeconds / total;
  state.counters["rtf"] = total / audioSeconds;
  // Audio comes out whole at the end of a call, so the first audio arrives after all of it.
  state.counters["first_audio_s"] = total / n;
  state.counters["prefill_s"] = prefill / n;
  state.counters["decode_ms_per_token"] = decode * 1000.0 / tokens;
  state.counters["codec_s"] = codec / n;
}
BENCHMARK(BM_NeuTtsTenSeconds)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_NeuTtsResidentMemoryOver100Calls(benchmark::State& state) {
  // One manager serves the 100 calls, so whatever it keeps between calls shows up in the readings.
  // It gets the parent folder, in which Engine placed neutts-2e.
  NeuTtsManager manager(engine().dir.path());
  for (auto _ : state) {
    double after1 = 0, after10 = 0, after100 = 0;
    for (int call = 1; call <= 100; ++call) {
      auto out = manager.synthesize("hello world", "paul", "neutral", 1.0f, 50, static_cast<std::uint64_t>(call));
      if (!out) {
        state.SkipWithError(out.error().message.c_str());
        return;
      }
      // Early calls may still be setting up buffers, so growth is taken from call 10 on: 45 MB
      // more at call 100 would be 0.5 MB for each of those 90 calls.
      if (call == 1) after1 = residentMegabytes();
      if (call == 10) after10 = residentMegabytes();
      if (call == 100) after100 = residentMegabytes();
    }
    state.counters["rss_after_1_MB"] = after1;
    state.counters["rss_after_10_MB"] = after10;
    state.counters["rss_after_100_MB"] = after100;
    state.counters["growth_10_to_100_MB"] = after100 - after10;
  }
}
BENCHMARK(BM_NeuTtsResidentMemoryOver100Calls)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
