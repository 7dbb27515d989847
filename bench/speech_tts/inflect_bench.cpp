// Inflect synthesis with stages of a plausible real size and random weights: the real-time
// factor for 10 s of speech and the time to the first audio, at 1 and 8 threads per prediction.
//
// The engine's stage interfaces fix only the feature shapes (512 token positions, 192 latent
// channels for micro, 256 samples per frame), so the hidden widths are those of the usual
// compact text-to-speech models of this kind:
// - encoder: 6 pre-norm transformer layers 192 wide (2 heads of 96, feed-forward 768) over all
//   512 token positions, then the prior mean, log-scale and log-duration projections;
// - synthesizer: a HiFi-GAN style decoder from the frame rate to 24 kHz (below), 512 or 128
//   channels wide at its input; which the real variants use is not known here.
// Each token lasts 3 frames, so 156 phoneme characters make one chunk of 939 frames, 10.0 s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <cmath>
#include <random>
#include <string>

#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/runtime/bundle_writer.h"
#include "speech/tts/inflect/inflect_manager.h"
#include "speech/tts/frontend/unicode_text.h"
#include "support/temp_dir.h"

namespace {

using namespace sonvexa;
using namespace sonvexa::tts;
namespace fs = std::filesystem;
using runtime::DType;
using runtime::test::BundleWriter;
using runtime::test::hexFloat;

constexpr int kChannels = 192;
constexpr int kHeads = 2;
constexpr int kHeadWidth = 96;
constexpr int kFeedForward = 768;

std::string f32(double v) { return "fp32(" + hexFloat(v) + ")"; }
std::string ints(const std::vector<long long>& v) {
  std::string s = "tensor<int32, [" + std::to_string(v.size()) + "]>([";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "])";
}
std::string t32(const std::vector<long long>& d) {
  std::string s = "tensor<fp32, [";
  for (size_t i = 0; i < d.size(); ++i) s += (i ? ", " : "") + std::to_string(d[i]);
  return s + "]>";
}

class Builder {
 public:
  explicit Builder(std::mt19937& gen) : m_gen(gen) {}
  // A random fp16 weight scaled for unit-variance outputs; the fan-in is every axis but the first.
  std::string weight(const std::vector<long long>& shape) {
    const std::string name = "w" + std::to_string(m_next++);
    long long fanIn = 1, count = 1;
    for (size_t i = 0; i < shape.size(); ++i) {
      count *= shape[i];
      if (i > 0) fanIn *= shape[i];
    }
    std::normal_distribution<float> d(0.0f, 1.0f / std::sqrt(static_cast<float>(fanIn)));
    std::vector<float> v(static_cast<size_t>(count));
    for (float& x : v) x = d(m_gen);
    line(t32(shape) + " " + name +
         " = const()[val = " + m_writer.addWeight(DType::Fp16, runtime::Shape(shape.begin(), shape.end()), v) + "];");
    return name;
  }
  std::string op(const std::string& type, const std::vector<long long>& shape, const std::string& args) {
    const std::string name = "v" + std::to_string(m_next++);
    line(t32(shape) + " " + name + " = " + type + "(" + args + ");");
    return name;
  }
  std::string linear(const std::string& x, long long rows, int in, int out) {
    const std::string w = weight({out, in});
    return op("linear", {rows, out}, "x = " + x + ", weight = " + w);
  }
  std::string norm(const std::string& x, long long rows, int width) {
    return op("layer_norm", {rows, width}, "x = " + x + ", axes = " + ints({1}) + ", epsilon = " + f32(1e-5));
  }
  std::string feedForward(const std::string& x, long long rows, int width, int hidden) {
    const std::string g = op("gelu", {rows, hidden}, "x = " + linear(norm(x, rows, width), rows, width, hidden));
    return op("add", {rows, width}, "x = " + x + ", y = " + linear(g, rows, hidden, width));
  }
  void line(const std::string& text) { m_body += "    " + text + "\n"; }
  void write(const fs::path& folder, const std::string& signature, const std::string& outputs) {
    m_writer.write(folder, "program(1.3)\n{\n  func main<ios18>(" + signature + ") {\n" + m_body + "  } -> (" +
                               outputs + ");\n}\n");
  }

 private:
  std::mt19937& m_gen;
  BundleWriter m_writer;
  std::string m_body;
  int m_next = 0;
};

void writeEncoder(const fs::path& bundle, std::mt19937& gen) {
  Builder b(gen);
  const long long T = 512, C = kChannels;
  b.line("tensor<fp32, [1, 512]> ids = cast(x = tokens, dtype = string(\"fp32\"));");
  b.line(t32({T, 1}) + " column = reshape(x = ids, shape = " + ints({T, 1}) + ");");
  std::string x = b.linear("column", T, 1, kChannels);
  for (int layer = 0; layer < 6; ++layer) {
    const std::string qkv = b.linear(b.norm(x, T, kChannels), T, kChannels, 3 * kChannels);
    const std::string q = "query" + std::to_string(layer), k = "key" + std::to_string(layer),
                      v = "value" + std::to_string(layer);
    b.line(t32({T, C}) + " " + q + ", " + t32({T, C}) + " " + k + ", " + t32({T, C}) + " " + v + " = split(x = " + qkv +
           ", axis = int32(1), num_splits = int32(3));");
    const auto heads = [&](const std::string& m) {
      const std::string r =
          b.op("reshape", {T, kHeads, kHeadWidth}, "x = " + m + ", shape = " + ints({T, kHeads, kHeadWidth}));
      return b.op("transpose", {kHeads, T, kHeadWidth}, "x = " + r + ", perm = " + ints({1, 0, 2}));
    };
    const std::string qh = heads(q), kh = heads(k), vh = heads(v);
    const std::string scores =
        b.op("matmul", {kHeads, T, T},
             "x = " + qh + ", y = " + kh + ", transpose_x = bool(false), transpose_y = bool(true)");
    const std::string scaled =
        b.op("mul", {kHeads, T, T}, "x = " + scores + ", y = " + f32(1.0 / std::sqrt(kHeadWidth)));
    const std::string weights = b.op("softmax", {kHeads, T, T}, "x = " + scaled + ", axis = int32(-1)");
    const std::string att =
        b.op("matmul", {kHeads, T, kHeadWidth},
             "x = " + weights + ", y = " + vh + ", transpose_x = bool(false), transpose_y = bool(false)");
    const std::string back = b.op("transpose", {T, kHeads, kHeadWidth}, "x = " + att + ", perm = " + ints({1, 0, 2}));
    const std::string flat = b.op("reshape", {T, C}, "x = " + back + ", shape = " + ints({T, C}));
    x = b.op("add", {T, C}, "x = " + x + ", y = " + b.linear(flat, T, kChannels, kChannels));
    x = b.feedForward(x, T, kChannels, kFeedForward);
  }
  const std::string stats = b.linear(x, T, kChannels, 2 * kChannels);
  const std::string statsT = b.op("transpose", {2 * C, T}, "x = " + stats + ", perm = " + ints({1, 0}));
  const std::string zero = b.op("mul", {2 * C, T}, "x = " + statsT + ", y = " + f32(0.0));
  b.line(t32({C, T}) + " mean, " + t32({C, T}) + " scale = split(x = " + zero +
         ", axis = int32(0), num_splits = int32(2));");
  b.line(t32({1, C, T}) + " m_p = reshape(x = mean, shape = " + ints({1, C, T}) + ");");
  b.line(t32({1, C, T}) + " logs_p = reshape(x = scale, shape = " + ints({1, C, T}) + ");");
  const std::string dur = b.linear(x, T, kChannels, 1);
  const std::string durZero = b.op("mul", {T, 1}, "x = " + dur + ", y = " + f32(0.0));
  // Every token lasts 3 frames whatever the weights say.
  const std::string durConst = b.op("add", {T, 1}, "x = " + durZero + ", y = " + f32(std::log(2.5)));
  b.line(t32({1, 1, T}) + " logw = reshape(x = " + durConst + ", shape = " + ints({1, 1, T}) + ");");
  b.write(bundle, "tensor<int32, [1, 512]> tokens, tensor<fp32, [1, 1, 512]> x_mask", "m_p, logs_p, logw");
}

// A HiFi-GAN style decoder: a 7-tap input convolution to `width` channels (512 as in the large
// published configuration, 128 as in the small one), four transposed
// convolutions (strides 8, 8, 2, 2: 256 samples per frame; kernels as long as the stride) halving
// the channels, each followed
// by a residual block of two 3-tap convolutions, and a 7-tap output convolution to one channel.
void writeSynthesizer(const fs::path& bundle, int frames, long long width, std::mt19937& gen) {
  Builder b(gen);
  const long long B = frames, C = kChannels;
  const auto conv = [&](const std::string& x, long long in, long long out, long long taps, long long length) {
    const std::string w = b.weight({out, in, taps});
    return b.op("conv", {1, out, length}, "x = " + x + ", weight = " + w + ", pad_type = string(\"same\")");
  };
  // A transposed convolution whose kernel equals its stride, as a converter writes it.
  const auto upsample = [&](const std::string& x, long long in, long long out, long long stride, long long length) {
    const std::string w = b.weight({in, out, stride});
    return b.op("conv_transpose", {1, out, length * stride},
                "x = " + x + ", weight = " + w + ", strides = " + ints({stride}));
  };
  const auto leaky = [&](const std::string& x, long long channels, long long length) {
    return b.op("leaky_relu", {1, channels, length}, "x = " + x + ", alpha = " + f32(0.1));
  };
  const std::string masked = b.op("mul", {1, C, B}, "x = z_p, y = y_mask");
  std::string x = conv(masked, C, width, 7, B);
  long long channels = width, length = B;
  for (long long stride : {8, 8, 2, 2}) {
    x = upsample(leaky(x, channels, length), channels, channels / 2, stride, length);
    channels /= 2;
    length *= stride;
    std::string r = conv(leaky(x, channels, length), channels, channels, 3, length);
    r = conv(leaky(r, channels, length), channels, channels, 3, length);
    x = b.op("add", {1, channels, length}, "x = " + x + ", y = " + r);
  }
  const std::string out = conv(leaky(x, channels, length), channels, 1, 7, length);
  const std::string wave = b.op("tanh", {1, 1, length}, "x = " + out);
  b.line(t32({1, length}) + " audio = reshape(x = " + wave + ", shape = " + ints({1, length}) + ");");
  b.write(bundle, t32({1, C, B}) + " z_p, " + t32({1, 1, B}) + " y_mask", "audio");
}

struct Engine {
  Engine(int threads, long long width) {
    std::mt19937 gen(28);
    writeEncoder(dir.path() / "encoder.mlmodelc", gen);
    writeSynthesizer(dir.path() / "synthesizer_f1024.mlmodelc", 1024, width, gen);
    InflectManager::Parts parts;
    parts.modelLoader = [threads](const fs::path& bundle,
                                  const ModelConfiguration& c) -> Result<std::shared_ptr<const Model>> {
      auto m = CompiledModel::load(bundle, c, RuntimeOptions{threads, false});
      if (!m) return fail(m.error());
      return std::shared_ptr<const Model>(std::move(*m));
    };
    parts.modelSource = [this](InflectVariant, const std::optional<fs::path>&) -> Result<fs::path> {
      return dir.path();
    };
    parts.frontEnd = [](const std::optional<fs::path>&,
                        const std::set<std::string>&) -> Result<LexiconAssetCache::Lexicons> {
      return LexiconAssetCache::Lexicons{};
    };
    manager =
        std::make_unique<InflectManager>(InflectVariant::micro, dir.path(), ComputeUnits::CpuOnly,
                                         InflectConstants::defaultNoiseScale, InflectConstants::defaultSpeed, parts);
    if (auto r = manager->initialize(); !r) {
      std::fprintf(stderr, "%s %s\n", r.error().message.c_str(), r.error().detail.c_str());
      std::abort();
    }
  }
  dorvu::test::TempDir dir;
  std::unique_ptr<InflectManager> manager;
};

// 156 phoneme characters: 313 tokens of 3 frames, 939 frames in the 1,024 bucket.
std::string tenSecondsOfPhonemes() {
  const std::string word = "həlˈoʊ wˈɜːld ";  // 14 scalars
  std::string out;
  while (text::scalars(out).size() + 14 <= 156) out += word;
  while (text::scalars(out).size() < 156) out += "a";
  return out;
}

void BM_InflectTenSeconds(benchmark::State& state) {
  static std::map<std::pair<int, long long>, std::unique_ptr<Engine>> engines;
  const int threads = static_cast<int>(state.range(0));
  const long long width = state.range(1);
  auto& engine = engines[{threads, width}];
  if (!engine) engine = std::make_unique<Engine>(threads, width);
  const std::string phonemes = tenSecondsOfPhonemes();
  // The first call loads the bucket; it is not part of a warm synthesis.
  if (!engine->manager->synthesizeIpa(phonemes, 1)) {
    state.SkipWithError("warm-up failed");
    return;
  }
  double seconds = 0, audio = 0;
  uint64_t seed = 1;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto samples = engine->manager->synthesizeIpa(phonemes, ++seed);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!samples) {
      state.SkipWithError(samples.error().message.c_str());
      return;
    }
    audio = static_cast<double>(samples->size()) / InflectManager::sampleRate;
  }
  const double perCall = seconds / static_cast<double>(state.iterations());
  state.counters["audio_s"] = audio;
  // One chunk is returned whole, so the first audio arrives when the call returns.
  state.counters["first_audio_ms"] = perCall * 1000.0;
  state.counters["rtf_x"] = audio / perCall;
}
BENCHMARK(BM_InflectTenSeconds)
    ->ArgNames({"threads", "decoder_width"})
    ->Args({1, 512})
    ->Args({8, 512})
    ->Args({1, 128})
    ->Args({8, 128})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

}  // namespace
