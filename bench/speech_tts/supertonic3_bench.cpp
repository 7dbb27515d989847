// Supertonic-3 synthesis with stages of the real input and output shapes and random weights:
// the real-time factor for about 10 s of speech and the time to the first chunk's audio, at
// 1 and 8 threads per prediction, for the bucketed and the dynamic vector estimator.
//
// The shapes the engine fixes are exact: 128 text ids, the [1, 50, 256] and [1, 8, 16] styles,
// a [1, 256, 128] text embedding, a latent of 144 channels (padded to the 128-frame bucket for
// the bucketed variant) and 3,072 samples per latent frame. The inner widths are our own
// estimate, since only the interfaces are known (about 16 M weights in all): the text encoder
// runs 4 layers of 256/1024 over the 128 tokens, the vector estimator 7 layers 1024 wide per
// latent frame at each of the 8 steps, the vocoder 6 layers 1024 wide per frame and a
// 1024 → 3,072 output layer. The duration predictor gives 1/15 s per token, so the two chunks
// below speak for about 10 s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/models/model_names.h"
#include "speech/runtime/bundle_writer.h"
#include "speech/tts/common/tts_repository.h"
#include "speech/tts/supertonic3/supertonic3_manager.h"
#include "support/temp_dir.h"

namespace {

using namespace sonvexa;
using namespace sonvexa::tts;
namespace fs = std::filesystem;
namespace names = models::ModelNames::Supertonic3;
using runtime::DType;
using runtime::test::BundleWriter;
using runtime::test::hexFloat;

std::string f32(double v) { return "fp32(" + hexFloat(v) + ")"; }
// The tensor's shape comes from the element count, so {1, -1} becomes tensor<int32, [2]>([1, -1]).
std::string ints(const std::vector<int>& v) {
  std::string s = "tensor<int32, [" + std::to_string(v.size()) + "]>([";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "])";
}

// Linear layers with GELU between over `x` ([rows, dims[0]]), ending in `<p>_out` of
// [rows, dims.back()].
std::string chain(BundleWriter& w, const std::string& p, const std::string& x, const std::vector<int>& dims,
                  std::mt19937& gen) {
  // h is the name of the tensor the next layer reads. It starts as the caller's input and moves on
  // to each layer's result, while out collects the program text.
  std::string out, h = x;
  // A list of n widths gives n - 1 layers: {144, 1024, 144} would make two, 144 to 1024 and 1024
  // to 144.
  for (size_t i = 0; i + 1 < dims.size(); ++i) {
    const int in = dims[i], o = dims[i + 1];
    // A deviation of 1/sqrt(in) keeps a sum over in random products at about the scale of its
    // inputs, so values neither explode nor vanish as the chain gets deeper.
    std::normal_distribution<float> d(0.0f, 1.0f / std::sqrt(static_cast<float>(in)));
    std::vector<float> v(static_cast<size_t>(o) * static_cast<size_t>(in));
    // The loop variable hides the parameter x here, which h has already copied.
    for (float& x : v) x = d(gen);
    // The prefix p keeps names unique within one program, so two chains in the same body need
    // different prefixes.
    const std::string wn = p + "_w" + std::to_string(i), l = p + "_l" + std::to_string(i);
    out += "    tensor<fp32, [" + std::to_string(o) + ", " + std::to_string(in) + "]> " + wn +
           " = const()[val = " + w.addWeight(DType::Fp16, {o, in}, v) + "];\n";
    // The row count is left open because the chain serves both the fixed 128 tokens and any number
    // of latent frames.
    out += "    tensor<fp32, [?, " + std::to_string(o) + "]> " + l + " = linear(x = " + h + ", weight = " + wn + ");\n";
    // The last layer gets no GELU, so the output stays linear and can take either sign.
    if (i + 2 < dims.size()) {
      out += "    tensor<fp32, [?, " + std::to_string(o) + "]> " + l + "g = gelu(x = " + l + ");\n";
      h = l + "g";
    } else {
      h = l;
    }
  }
  // The small factor keeps the random output a slight change where a stage adds it to its own
  // input, so repeated estimator steps don't drive the latent away.
  return out + "    tensor<fp32, [?, " + std::to_string(dims.back()) + "]> " + p + "_out = mul(x = " + h +
         ", y = " + f32(1e-3) + ");\n";
}

// The body must already hold the whole function with its result list. Weights enter w while the
// body is built, so chain has to run before this call.
void write(const fs::path& bundle, const BundleWriter& w, const std::string& body) {
  w.write(bundle, "program(1.3)\n{\n" + body + "}\n");
}

// All stages draw from the one generator in a fixed order, so a given seed repeats the same
// weights; adding or moving a stage changes the weights of those after it. The folder must exist
// already.
void writeStages(const fs::path& folder, std::mt19937& gen) {
  {
    // The duration is the number of ones in the mask times 1/15 s: 75 unmasked tokens give 5 s.
    // The ids and the style are declared for the interface and don't affect the result.
    BundleWriter w;
    write(folder / names::durationPredictorFile, w,
          "  func main<ios18>(tensor<int32, [1, 128]> text_ids, tensor<fp32, [1, 1, 128]> text_mask, "
          "tensor<fp32, [1, 8, 16]> style_dp) {\n"
          "    tensor<fp32, [1]> ones = reduce_sum(x = text_mask, axes = " +
              ints({1, 2}) +
              ", keep_dims = bool(false));\n"
              "    tensor<fp32, [1]> duration = mul(x = ones, y = " +
              f32(1.0 / 15.0) +
              ");\n"
              "  } -> (duration);\n");
  }
  {
    BundleWriter w;
    // The style's mean over its 50 rows is multiplied by the mask, broadcasting [1, 256, 1] with
    // [1, 1, 128] to [1, 256, 128]. Masked tokens thus become zero columns. The transpose then
    // makes each token a row, as chain expects.
    std::string body =
        "  func main<ios18>(tensor<int32, [1, 128]> text_ids, tensor<fp32, [1, 1, 128]> text_mask, "
        "tensor<fp32, [1, 50, 256]> style_ttl) {\n"
        "    tensor<fp32, [1, 1, 256]> m = reduce_mean(x = style_ttl, axes = " +
        ints({1}) +
        ", keep_dims = bool(true));\n"
        "    tensor<fp32, [1, 256, 1]> mt = transpose(x = m, perm = " +
        ints({0, 2, 1}) +
        ");\n"
        "    tensor<fp32, [1, 256, 128]> e0 = mul(x = mt, y = text_mask);\n"
        "    tensor<fp32, [256, 128]> e1 = reshape(x = e0, shape = " +
        ints({256, 128}) +
        ");\n"
        "    tensor<fp32, [128, 256]> rows = transpose(x = e1, perm = " +
        ints({1, 0}) + ");\n";
    body += chain(w, "te", "rows", {256, 1024, 256, 1024, 256, 1024, 256, 1024, 256}, gen);
    // The chain's result is added to e0. Its layers have no bias and GELU of zero is zero, so
    // masked tokens stay zero in the embedding.
    body += "    tensor<fp32, [256, 128]> back = transpose(x = te_out, perm = " + ints({1, 0}) +
            ");\n"
            "    tensor<fp32, [1, 256, 128]> b3 = reshape(x = back, shape = " +
            ints({1, 256, 128}) +
            ");\n"
            "    tensor<fp32, [1, 256, 128]> text_emb = add(x = e0, y = b3);\n"
            "  } -> (text_emb);\n";
    write(folder / names::textEncoderFile, w, body);
  }
  // A length of 0 writes the dynamic variant with "?" as its frame count; any positive length is
  // fixed into the types. The reshapes use -1 for that axis, so both variants share one body.
  auto vectorEstimator = [&](const fs::path& bundle, int length) {
    BundleWriter w;
    const std::string p = length > 0 ? std::to_string(length) : "?";
    std::string body =
        "  func main<ios18>(tensor<fp32, [1, 144, " + p +
        "]> noisy_latent, tensor<fp32, [1, 256, 128]> text_emb, "
        "tensor<fp32, [1, 50, 256]> style_ttl, tensor<fp32, [1, 1, " +
        p +
        "]> latent_mask, "
        "tensor<fp32, [1, 1, 128]> text_mask, tensor<fp32, [1]> current_step, tensor<fp32, [1]> total_step) {\n"
        "    tensor<fp32, [144, " +
        p + "]> x2 = reshape(x = noisy_latent, shape = " + ints({144, -1}) +
        ");\n"
        "    tensor<fp32, [" +
        p + ", 144]> rows = transpose(x = x2, perm = " + ints({1, 0}) + ");\n";
    body += chain(w, "ve", "rows", {144, 1024, 1024, 1024, 1024, 1024, 1024, 144}, gen);
    // The mask is applied before the addition, so padded frames pass through with their input
    // unchanged. The step, text and style inputs aren't read, so every step costs the same
    // arithmetic.
    body += "    tensor<fp32, [144, " + p + "]> back = transpose(x = ve_out, perm = " + ints({1, 0}) +
            ");\n"
            "    tensor<fp32, [1, 144, " +
            p + "]> b3 = reshape(x = back, shape = " + ints({1, 144, -1}) +
            ");\n"
            "    tensor<fp32, [1, 144, " +
            p +
            "]> masked = mul(x = b3, y = latent_mask);\n"
            "    tensor<fp32, [1, 144, " +
            p +
            "]> denoised_latent = add(x = noisy_latent, y = masked);\n"
            "  } -> (denoised_latent);\n";
    write(bundle, w, body);
  };
  // The int8 and int4 in the names only select the files and must match the quantizations that
  // engine() requests; the weights are written the same way for both.
  vectorEstimator(folder / names::vectorEstimatorFile(std::string("int8"), std::nullopt), 0);
  for (int b : names::vectorEstimatorBuckets())
    vectorEstimator(folder / names::vectorEstimatorFile(std::string("int4"), b), b);
  {
    BundleWriter w;
    std::string body =
        "  func main<ios18>(tensor<fp32, [1, 144, ?]> latent) {\n"
        "    tensor<fp32, [144, ?]> x2 = reshape(x = latent, shape = " +
        ints({144, -1}) +
        ");\n"
        "    tensor<fp32, [?, 144]> rows = transpose(x = x2, perm = " +
        ints({1, 0}) + ");\n";
    body += chain(w, "voc", "rows", {144, 1024, 1024, 1024, 1024, 1024, 1024, 3072}, gen);
    // Each row holds one frame's 3,072 samples, so flattening row by row already puts them in time
    // order and no transpose back is needed: 10 frames give 30,720 samples.
    body += "    tensor<fp32, [1, ?]> wav = reshape(x = voc_out, shape = " + ints({1, -1}) +
            ");\n"
            "  } -> (wav);\n";
    write(folder / names::vocoderFile, w, body);
  }
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // manifest is recorded.
  std::ofstream(folder / names::configFile) << Supertonic3Config::defaults().encode();
  std::string indexer = "[";
  // Entry v holds v % 200, which keeps ids within 0 to 199: entry 8217 holds 17.
  for (int v = 0; v < 0x3100; ++v) {
    if (v) indexer += ',';
    indexer += std::to_string(v % 200);
  }
  std::ofstream(folder / names::unicodeIndexerFile) << indexer + "]";
}

struct Engine {
  Engine(int threads, const Supertonic3VectorEstimator& ve) {
    std::mt19937 gen(28);
    const fs::path folder = dir.path() / "supertonic-3";
    fs::create_directories(folder);
    writeStages(folder, gen);
    if (!TtsRepository::recordManifest(folder)) std::abort();
    Supertonic3Manager::Options options;
    options.seed = 1;
    // The custom loader is what applies the thread count. It captures threads by value, so it
    // doesn't depend on the constructor's parameter staying alive.
    options.loader = [threads](const fs::path& bundle,
                               const ModelConfiguration& c) -> Result<std::shared_ptr<const Model>> {
      auto m = CompiledModel::load(bundle, c, RuntimeOptions{threads, false});
      if (!m) return fail(m.error());
      return std::shared_ptr<const Model>(*m);
    };
    // The manager gets the parent directory, not the stage folder itself, so the subfolder's name
    // above matters.
    manager = std::make_unique<Supertonic3Manager>(dir.path(), ComputeUnits::CpuOnly, ve, options);
    if (auto r = manager->initialize(); !r) {
      std::fprintf(stderr, "%s\n", r.error().message.c_str());
      std::abort();
    }
  }
  // Declared before the manager, so the directory exists when the constructor body runs and is
  // destroyed only after the manager is gone.
  dorvu::test::TempDir dir;
  std::unique_ptr<Supertonic3Manager> manager;
};

// Engines are built on first use and kept for the whole process, so repeated calls of a benchmark
// function don't write and load the stages again. The returned reference stays valid as the map
// grows.
Engine& engine(int threads, bool bucketed) {
  static std::map<std::pair<int, bool>, std::unique_ptr<Engine>> engines;
  auto& e = engines[{threads, bucketed}];
  if (!e)
    e = std::make_unique<Engine>(threads, bucketed
                                              ? Supertonic3VectorEstimator::bucketed(Supertonic3Quantization::int4)
                                              : Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8));
  return *e;
}

// The value counts must match the shapes: 50 * 256 and 8 * 16 = 128. With every value 0.1, the
// text encoder's style mean is 0.1 as well.
Supertonic3VoiceStyle voice() {
  return {"bench", std::vector<float>(50 * 256, 0.1f), {1, 50, 256}, std::vector<float>(128, 0.1f), {1, 8, 16}};
}

// Two chunks of about 66 characters: 75 tokens each with the tags, 5 s each.
const std::string kFirst = "The quick brown fox jumps over the lazy dog near the quiet river.";
// Built from kFirst, which must stay defined above it because the two are initialised in order.
const std::string kText = kFirst + "\n\nA second sentence follows it, and then the speaker pauses.";

// Each iteration synthesizes twice: the first chunk alone for the time to first audio, then the
// whole text for the real-time factor.
void BM_Supertonic3Synthesis(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  auto& e = engine(threads, state.range(1) != 0);
  double audio = 0, firstMs = 0, totalMs = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto first = e.manager->synthesize(kFirst, "en", voice(), 8, 1.0f, 0.05f);
    const auto t1 = std::chrono::steady_clock::now();
    auto all = e.manager->synthesize(kText, "en", voice(), 8, 1.0f, 0.05f);
    const auto t2 = std::chrono::steady_clock::now();
    // Checked after the last clock reading, so the test isn't timed, and before the results are
    // dereferenced. Returning here leaves the counters unset.
    if (!first || !all) {
      state.SkipWithError("synthesis failed");
      return;
    }
    audio = static_cast<double>(all->samples.size()) / 44100.0;
    firstMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    totalMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
    // Only the full synthesis counts as the iteration's time, in seconds; this relies on
    // UseManualTime in the registration.
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["audio_s"] = audio;
  state.counters["first_audio_ms"] = firstMs / n;
  // Audio seconds per second of computing, so higher is faster: 10 s of audio at a mean of 2,000
  // ms gives 5.
  state.counters["rtf_x"] = audio / (totalMs / n / 1000.0);
}
// The minimum time is measured on the manual time, so a run really lasts longer by the first-chunk
// syntheses. The dynamic estimator runs at 8 threads only.
BENCHMARK(BM_Supertonic3Synthesis)
    ->ArgNames({"threads", "bucketed"})
    ->Args({1, 1})
    ->Args({8, 1})
    ->Args({8, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(3.0);

}  // namespace
