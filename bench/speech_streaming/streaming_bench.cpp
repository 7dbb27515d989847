// Speed of the streaming recognisers' model work on our CPU runtime.
//
//   build/bench/speech_streaming/speech_streaming_bench --benchmark_filter='/8$'
//
// BM_EncoderChunk/<chunk ms>/<threads>: one encoder prediction of the 0.6B shape (24 layers,
// width 1024, int8 weights, random) over one streaming chunk of new mel frames plus the 9 frames
// carried over from the chunk before; counters give the real-time factor of the chunk and the
// first-token latency (the chunk's own duration, then its processing). The encoder attends over
// the chunk's frames only, not the 70 cached ones. Beside each chunk, in the same loop, a plain
// streaming read of as many bytes as the chunk's products read in weights, on as many threads
// (each reading the same ranges every time, as the products do): bound_ms is that read's median
// time, the most memory allows here and now, and read_GBps its speed; median_ms is the chunk's
// median time and chunk_GBps the weight bytes over it. BM_DecodeStep/<threads>: one greedy decoding
// step as the per-frame loop makes it, a 2-layer LSTM prediction network of 640 units and a
// joint network to 1025 ids, each through the model interface. Writing the encoder needs about
// 3 GB; SONVEXA_BENCH_ENCODER_LAYERS=4 makes a quick run. BM_FusedB3B1Step/<threads>/<int8>: one
// step of the multilingual recogniser's fused step fed with the projected encoder frame (the
// B3+B1 arrangement: embedding, 2-layer LSTM of 640, projection, joint to 13088 ids) and the
// token choice over its logits, as the per-frame loop makes it; int8:0 with the decoder's and
// joint's matrices in fp16 as the hub ships them, int8:1 with them int8 as an int8 export of the
// model stores them (the encoder above is int8), int8:2 with only the projection and the joint
// int8 and the LSTM fp16. SONVEXA_BENCH_PROFILE=1 (or =shape) prints
// where an encoder chunk's or a fused step's time goes.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "speech/foundation/ml/runtime/compiled_bundle.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/foundation/ml/runtime/kernels.h"
#include "speech/foundation/ml/runtime/tensor.h"
#include "speech/foundation/ml/runtime/thread_pool.h"
#include "speech/streaming/nemotron_vocabulary_bias.h"
#include "speech_runtime/synthetic_models.h"

namespace sonvexa::runtime::bench {
namespace {

namespace fs = std::filesystem;

struct Scratch {
  fs::path root;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "sonvexa-streaming-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

// One encoder at a time: each holds about 2.4 GB of weights once loaded.
std::shared_ptr<CompiledBundle> encoderFor(int chunkMs, EncoderShape& shape) {
  static int current = -1;
  static std::shared_ptr<CompiledBundle> bundle;
  static EncoderShape currentShape;
  if (current != chunkMs) {
    bundle.reset();
    // The weights are read from the bundle's file while a plan is made; only the previous
    // chunk size's bundle can go.
    if (current >= 0) fs::remove_all(scratch().root / ("encoder_" + std::to_string(current) + ".mlmodelc"));
    EncoderShape s;
    s.melBins = 128;
    s.melFrames = chunkMs / 10 + 9;
    s.int8Weights = true;
    if (const char* layers = std::getenv("SONVEXA_BENCH_ENCODER_LAYERS")) s.layers = std::atoi(layers);
    const fs::path folder = scratch().root / ("encoder_" + std::to_string(chunkMs) + ".mlmodelc");
    writeSyntheticEncoder(folder, s);
    auto b = CompiledBundle::open(folder);
    if (!b) {
      std::fprintf(stderr, "bundle: %s\n", b.error().message.c_str());
      std::abort();
    }
    bundle = *b;
    current = chunkMs;
    currentShape = s;
  }
  shape = currentShape;
  return bundle;
}

// The int8 weight bytes one chunk's products read: every linear layer once (the positional
// projection depends on weights only and is folded at load).
int64_t weightBytesPerChunk(const EncoderShape& s) {
  const int64_t d = s.width, f = s.feedForward;
  const int64_t m8 = (((s.melBins + 1) / 2 + 1) / 2 + 1) / 2;
  // Two feed-forward modules, q/k/v/out, the convolution module's pointwise in (2d) and out.
  const int64_t perLayer = 2 * (2 * d * f) + 4 * d * d + 2 * d * d + d * d;
  return s.layers * perLayer + s.subsamplingChannels * m8 * d;
}

// A buffer read from end to end by several threads, each the same ranges every time.
class StreamingRead {
 public:
  explicit StreamingRead(size_t bytes) : m_bytes(bytes / kLine * kLine), m_data(allocateStreamed(m_bytes)) {
    if (!m_data) std::abort();
    auto* b = static_cast<uint8_t*>(m_data);
    for (size_t i = 0; i < m_bytes; ++i) b[i] = static_cast<uint8_t>(i * 131);
  }
  ~StreamingRead() { freeStreamed(m_data, m_bytes); }
  StreamingRead(const StreamingRead&) = delete;
  StreamingRead& operator=(const StreamingRead&) = delete;

  size_t bytes() const { return m_bytes; }
  double seconds(int threads) {
    const int64_t lines = static_cast<int64_t>(m_bytes / kLine);
    const auto start = std::chrono::steady_clock::now();
    std::atomic<uint64_t> sink{0};
    parallelOwnedRanges(lines, 64, threads, 4, [&](int64_t b, int64_t e) {
      sink.fetch_add(sumLines(static_cast<const uint8_t*>(m_data) + b * kLine, e - b), std::memory_order_relaxed);
    });
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sink.load());
    return s;
  }

 private:
  static constexpr size_t kLine = 64;
  __attribute__((target("avx2"))) static uint64_t sumLines(const uint8_t* p, int64_t lines) {
    __m256i a = _mm256_setzero_si256(), b = a;
    for (int64_t i = 0; i < lines; ++i) {
      a = _mm256_add_epi8(a, _mm256_load_si256(reinterpret_cast<const __m256i*>(p + i * kLine)));
      b = _mm256_add_epi8(b, _mm256_load_si256(reinterpret_cast<const __m256i*>(p + i * kLine + 32)));
    }
    alignas(32) uint64_t out[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(out), _mm256_xor_si256(a, b));
    return out[0] ^ out[1] ^ out[2] ^ out[3];
  }
  size_t m_bytes;
  void* m_data;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

void BM_EncoderChunk(benchmark::State& state) {
  const int chunkMs = static_cast<int>(state.range(0));
  EncoderShape shape;
  auto bundle = encoderFor(chunkMs, shape);
  ExecutionOptions o;
  o.threads = static_cast<int>(state.range(1));
  auto plan = bundle->plan("", o);
  if (!plan) {
    state.SkipWithError(plan.error().message.c_str());
    return;
  }
  Tensor mel = Tensor::allocate(DType::Fp32, {1, shape.melBins, shape.melFrames});
  for (int64_t i = 0; i < mel.numel(); ++i) mel.f32()[i] = static_cast<float>((i * 7919) % 1000) / 500.0f - 1.0f;
  if (auto warm = (*plan)->run({{"audio_signal", mel}}, nullptr); !warm) {
    state.SkipWithError(warm.error().message.c_str());
    return;
  }
  const int64_t weightBytes = weightBytesPerChunk(shape);
  StreamingRead read(static_cast<size_t>(weightBytes));
  std::vector<double> chunks, reads;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto out = (*plan)->run({{"audio_signal", mel}}, nullptr);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!out) state.SkipWithError(out.error().message.c_str());
    benchmark::DoNotOptimize(out);
    state.SetIterationTime(s);
    chunks.push_back(s);
    reads.push_back(read.seconds(o.threads));
  }
  if (const char* mode = std::getenv("SONVEXA_BENCH_PROFILE")) {
    // Where a chunk's time goes, per op type (=shape: and result shape), from a second run.
    ExecutionOptions p = o;
    p.profile = std::make_shared<OpProfile>();
    p.profile->byShape = std::string(mode) == "shape";
    auto profiled = bundle->plan("", p);
    if (profiled && (*profiled)->run({{"audio_signal", mel}}, nullptr) &&
        (p.profile->secondsAndCalls.clear(), (*profiled)->run({{"audio_signal", mel}}, nullptr)))
      for (const auto& [type, sc] : p.profile->secondsAndCalls)
        std::fprintf(stderr, "  %-44s %8.2f ms %6lld calls\n", type.c_str(), sc.first * 1e3, sc.second);
  }
  const double perChunk = median(chunks), bound = median(reads);
  state.counters["chunk_ms"] = chunkMs;
  state.counters["median_ms"] = perChunk * 1e3;
  state.counters["x_realtime"] = chunkMs / 1000.0 / perChunk;
  state.counters["first_token_ms"] = chunkMs + perChunk * 1000.0;
  state.counters["bound_ms"] = bound * 1e3;
  state.counters["read_GBps"] = static_cast<double>(read.bytes()) / bound * 1e-9;
  state.counters["chunk_GBps"] = static_cast<double>(weightBytes) / perChunk * 1e-9;
}
BENCHMARK(BM_EncoderChunk)
    ->ArgsProduct({{160, 560, 1120}, {8}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);

// The products of a chunk alone, without the model around them: the 0.6B encoder's 24 layers of
// int8 linear layers (two feed-forward modules, q/k/v/out, the convolution module's pointwise
// in and out), each its own matrix so that they are read from memory as a chunk reads them, on
// <rows> input rows; the streaming read of as many bytes beside them, alternately.
void BM_ChunkProducts(benchmark::State& state) {
  const int64_t m = state.range(0);
  const int threads = static_cast<int>(state.range(1));
  const int64_t d = 1024, f = 4096;
  struct Layer {
    int64_t n, k;
  };
  const Layer layer[] = {{f, d}, {d, f}, {d, d}, {d, d}, {d, d}, {d, d}, {2 * d, d}, {d, d}, {f, d}, {d, f}};
  std::vector<PackedRows> weights;
  int64_t bytes = 0;
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (int l = 0; l < 24; ++l)
    for (const Layer& s : layer) {
      PackedRows w;
      w.rows = s.n;
      w.cols = s.k;
      w.q.resize(static_cast<size_t>(s.n * s.k));
      for (auto& v : w.q) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        v = static_cast<int8_t>(seed >> 56);
      }
      w.scale.assign(static_cast<size_t>(s.n), 1.0f / 4096);
      w.zero.assign(static_cast<size_t>(s.n), 0.0f);
      bytes += s.n * s.k;
      weights.push_back(std::move(w));
    }
  std::vector<float> x(static_cast<size_t>(m * f)), y(static_cast<size_t>(m * f)), bias(static_cast<size_t>(f), 0.01f);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(static_cast<int>(i * 7 % 23) - 11) / 16.0f;
  StreamingRead read(static_cast<size_t>(bytes));
  const KernelSet& kernels = optimisedKernels();
  std::vector<double> products, reads;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    {
      ParallelSection section(threads);
      for (const PackedRows& w : weights)
        kernels.linearPacked(m, w.rows, w.cols, x.data(), w, bias.data(), Activation::None, y.data(), threads);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(y.data());
    state.SetIterationTime(s);
    products.push_back(s);
    reads.push_back(read.seconds(threads));
  }
  const double p = median(products), bound = median(reads);
  state.counters["median_ms"] = p * 1e3;
  state.counters["bound_ms"] = bound * 1e3;
  state.counters["read_GBps"] = static_cast<double>(read.bytes()) / bound * 1e-9;
  state.counters["products_GBps"] = static_cast<double>(bytes) / p * 1e-9;
}
BENCHMARK(BM_ChunkProducts)
    ->ArgNames({"rows", "threads"})
    ->ArgsProduct({{4, 8}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(1.0);

void BM_DecodeStep(benchmark::State& state) {
  static std::shared_ptr<CompiledModel> decoder, joint;
  const int threads = static_cast<int>(state.range(0));
  static int loadedFor = -1;
  if (loadedFor != threads) {
    writeLstmDecoder(scratch().root / "decoder.mlmodelc", 640);
    writeJoint(scratch().root / "joint.mlmodelc", 640, 1025);
    auto d = CompiledModel::load(scratch().root / "decoder.mlmodelc", {}, RuntimeOptions{threads, false});
    auto j = CompiledModel::load(scratch().root / "joint.mlmodelc", {}, RuntimeOptions{threads, false});
    if (!d || !j) {
      state.SkipWithError("the step models did not load");
      return;
    }
    decoder = *d;
    joint = *j;
    loadedFor = threads;
  }
  auto x = MultiArray::make({1, 1, 640}, DataType::Float32);
  auto h = MultiArray::make({2, 1, 640}, DataType::Float32);
  auto c = MultiArray::make({2, 1, 640}, DataType::Float32);
  auto enc = MultiArray::make({1, 640}, DataType::Float32);
  x->fill(0.1);
  h->fill(0);
  c->fill(0);
  enc->fill(0.05);
  for (auto _ : state) {
    DictionaryFeatureProvider in({{"x", FeatureValue(*x)}, {"h0", FeatureValue(*h)}, {"c0", FeatureValue(*c)}});
    auto step = decoder->predict(in);
    if (!step) {
      state.SkipWithError(step.error().message.c_str());
      break;
    }
    const MultiArray* y = step->multiArray("y1");
    if (!y) {
      state.SkipWithError("the prediction network gave no output y1");
      break;
    }
    auto flat = MultiArray::make({1, 640}, DataType::Float32);
    for (int i = 0; i < 640; ++i) flat->setValue(i, y->value(i));
    DictionaryFeatureProvider jin({{"enc", FeatureValue(*enc)}, {"dec", FeatureValue(*flat)}});
    auto out = joint->predict(jin);
    if (!out) {
      state.SkipWithError(out.error().message.c_str());
      break;
    }
    h = *step->multiArray("h");
    c = *step->multiArray("c");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_DecodeStep)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FusedB3B1Step(benchmark::State& state) {
  static std::shared_ptr<CompiledModel> fused;
  static int64_t loadedFor = -1;
  const int threads = static_cast<int>(state.range(0));
  const int64_t form = state.range(1);
  const StepWeights weights = form == 0 ? StepWeights::Fp16 : form == 1 ? StepWeights::Int8 : StepWeights::Int8Joint;
  const char* name = form == 0   ? "decoder_joint_noencproj.mlmodelc"
                     : form == 1 ? "decoder_joint_noencproj_int8.mlmodelc"
                                 : "decoder_joint_noencproj_int8_joint.mlmodelc";
  const fs::path folder = scratch().root / name;
  if (loadedFor != state.range(0) * 4 + form) {
    fused.reset();
    if (!fs::exists(folder)) writeFusedNoEncProjStep(folder, 640, 13088, weights);
    auto m = CompiledModel::load(folder, {}, RuntimeOptions{threads, false});
    if (!m) {
      state.SkipWithError(m.error().message.c_str());
      return;
    }
    fused = *m;
    loadedFor = state.range(0) * 4 + form;
  }
  auto token = MultiArray::make({1, 1}, DataType::Int32);
  auto length = MultiArray::make({1}, DataType::Int32);
  auto h = MultiArray::make({2, 1, 640}, DataType::Float32);
  auto c = MultiArray::make({2, 1, 640}, DataType::Float32);
  auto proj = MultiArray::make({1, 1, 640}, DataType::Float32);
  token->setValue(0, 13087);
  length->setValue(0, 1);
  h->fill(0);
  c->fill(0);
  for (int i = 0; i < 640; ++i) proj->setValue(i, ((i * 37) % 101) / 101.0 - 0.5);
  MultiArray hs = *h, cs = *c;
  for (auto _ : state) {
    DictionaryFeatureProvider in({{"token", FeatureValue(*token)},
                                  {"token_length", FeatureValue(*length)},
                                  {"h_in", FeatureValue(hs)},
                                  {"c_in", FeatureValue(cs)},
                                  {"encoder_proj", FeatureValue(*proj)}});
    auto out = fused->predict(in);
    if (!out) {
      state.SkipWithError(out.error().message.c_str());
      break;
    }
    const MultiArray* logits = out->multiArray("logits");
    const std::int64_t k = streaming::biasedArgmax(logits->dataAs<float>(), logits->count(), nullptr);
    token->setValue(0, static_cast<double>(k % 13087));
    hs = *out->multiArray("h_out");
    cs = *out->multiArray("c_out");
    benchmark::DoNotOptimize(k);
  }
  if (const char* mode = std::getenv("SONVEXA_BENCH_PROFILE")) {
    // Where a step's time goes, per op type (=shape: and result shape), over 200 further steps.
    auto bundle = CompiledBundle::open(folder);
    ExecutionOptions p;
    p.threads = threads;
    p.profile = std::make_shared<OpProfile>();
    p.profile->byShape = std::string(mode) == "shape";
    if (!bundle) return;
    auto plan = (*bundle)->plan("", p);
    Tensor tok = Tensor::allocate(DType::Int32, {1, 1}), len = Tensor::allocate(DType::Int32, {1});
    Tensor ht = Tensor::allocate(DType::Fp32, {2, 1, 640}), ct = Tensor::allocate(DType::Fp32, {2, 1, 640});
    Tensor pt = Tensor::allocate(DType::Fp32, {1, 1, 640});
    tok.i32()[0] = 5;
    len.i32()[0] = 1;
    for (int i = 0; i < 640; ++i) pt.f32()[i] = static_cast<float>(((i * 37) % 101) / 101.0 - 0.5);
    const std::map<std::string, Tensor> in{
        {"token", tok}, {"token_length", len}, {"h_in", ht}, {"c_in", ct}, {"encoder_proj", pt}};
    if (plan && (*plan)->run(in, nullptr)) {
      p.profile->secondsAndCalls.clear();
      for (int i = 0; i < 200; ++i) (void)(*plan)->run(in, nullptr);
      for (const auto& [type, sc] : p.profile->secondsAndCalls)
        std::fprintf(stderr, "  %-44s %8.1f us/step\n", type.c_str(), sc.first * 1e6 / 200);
    }
  }
}
BENCHMARK(BM_FusedB3B1Step)
    ->ArgNames({"threads", "int8"})
    ->ArgsProduct({{1, 8}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace sonvexa::runtime::bench
