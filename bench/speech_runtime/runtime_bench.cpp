// Speed of our CPU runtime for compiled model bundles.
//
// One command per thread count (the argument after the slash is the thread count):
//
//   build/bench/speech_runtime/speech_runtime_bench --benchmark_filter='/8/'
//
// runs, at 8 threads: the 24-layer synthetic encoder on 10 s of audio (BM_Encoder10s, with its
// GFLOP/s), OpenBLAS's own threaded sgemm on the encoder's feed-forward shape (BM_SgemmOpenBlas)
// and the runtime's split product on the same shape (BM_SgemmRuntime), the LSTM decoder step,
// the joint step, the joint step with pauses (BM_SparseJointStep, at 1 and 8 threads) and a
// vocoder's transposed-convolution upsampling (BM_VocoderUpsample). The encoder's linear layers
// with fp16 weights have their own cases at 1 and 8 threads (--benchmark_filter=BM_Linear:
// through the kernel set, our blocked product alone, and OpenBLAS on pre-widened weights), and
// with fp32 weights held as panels read from memory as in the encoder (BM_LinearFloatPanels). Use
// '/1/', '/2/', '/4/' for the other counts, and
// --benchmark_filter=BM_EncoderRows for the encoder's row kernels (layer norms, GLU, depthwise
// rows, softmax), BM_SubsamplerConvs for its subsampler's convolutions, BM_BeatTracker for a
// beat-tracker-sized model on 1 to 7 threads and its first prediction after a load
// (rows_compare.sh times both for two builds in alternating rounds; SONVEXA_BENCH_PROFILE prints
// its time per op too, BM_BeatTrackerLayer times one of its layers),
// BM_EncoderLoad for the encoder's load (SONVEXA_BENCH_LOAD_BUNDLE=<bundle> loads another),
// --benchmark_filter='Tiny' for the per-prediction overhead (and 'StepOverhead' for the executor's
// own cost per decoder and joint step). The full encoder needs about 4 GB
// while its bundle is written and loaded; SONVEXA_BENCH_ENCODER_LAYERS=4 makes a quick run, and
// SONVEXA_BENCH_PROFILE=1 prints the time per op type after the encoder runs
// (SONVEXA_BENCH_PROFILE=shape splits it by output shape). SONVEXA_BENCH_GEMM_KERNELS=avx2 runs
// the blocked product's AVX2 micro-kernels where it would take AVX-512 ones.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "speech/foundation/ml/runtime/compiled_bundle.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/foundation/ml/runtime/gemm.h"
#include "speech/foundation/ml/runtime/kernels.h"
#include "speech/foundation/ml/runtime/tensor.h"
#include "speech/foundation/ml/runtime/thread_pool.h"
#include "speech/runtime/runtime_test_support.h"
#include "synthetic_models.h"

namespace sonvexa::runtime::bench {
namespace {

namespace fs = std::filesystem;

// Bundles are written once per run into a scratch folder that goes away at exit.
struct Scratch {
  fs::path root;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "sonvexa-bench-XXXXXX").string();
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

// SONVEXA_BENCH_GEMM_KERNELS=avx2 (or avx512) times the blocked product's other micro-kernels on
// a processor that has both; by default it runs the widest there is.
const bool kKernelsForced = [] {
  const char* v = std::getenv("SONVEXA_BENCH_GEMM_KERNELS");
  if (!v) return false;
  const std::string s(v);
  const GemmKernels want = s == "avx2" ? GemmKernels::Avx2 : s == "avx512" ? GemmKernels::Avx512 : GemmKernels::Best;
  if (!forceGemmKernels(want)) {
    std::fprintf(stderr, "SONVEXA_BENCH_GEMM_KERNELS=%s: not on this processor\n", v);
    std::abort();
  }
  return want != GemmKernels::Best;
}();

EncoderShape encoderShape() {
  EncoderShape s;
  // The full shape needs about 4 GB while loading; a smaller layer count keeps quick runs quick.
  if (const char* layers = std::getenv("SONVEXA_BENCH_ENCODER_LAYERS")) s.layers = std::atoi(layers);
  return s;
}

double encoderFlops(const EncoderShape& s) {
  const double t = (((s.melFrames + 1) / 2 + 1) / 2 + 1) / 2, d = s.width, f = s.feedForward, h = s.heads, dk = d / h;
  const double ff = 2 * (2 * t * d * f * 2);
  const double attn = 4 * (2 * t * d * d) + h * (2 * t * t * dk + 2 * t * (2 * t - 1) * dk + 2 * t * t * dk);
  const double conv = 2 * t * d * 2 * d + 2 * t * d * d + 2 * t * d * s.depthwiseKernel;
  const double c = s.subsamplingChannels, f2 = (s.melFrames + 1) / 2, m2 = (s.melBins + 1) / 2;
  const double sub = 2 * f2 * m2 * c * 9 + (2 * f2 / 2 * m2 / 2 * c * 9 + 2 * f2 / 2 * m2 / 2 * c * c) +
                     (2 * t * m2 / 4 * c * 9 + 2 * t * m2 / 4 * c * c) + 2 * t * c * (m2 / 4) * d;
  return s.layers * (ff + attn + conv) + sub;
}

double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::shared_ptr<CompiledBundle> openBundle(const fs::path& p) {
  auto b = CompiledBundle::open(p);
  if (!b) {
    std::fprintf(stderr, "bundle: %s\n", b.error().message.c_str());
    std::abort();
  }
  return *b;
}

std::shared_ptr<const ExecutablePlan> planFor(CompiledBundle& b, int threads) {
  ExecutionOptions o;
  o.threads = threads;
  auto p = b.plan("", o);
  if (!p) {
    std::fprintf(stderr, "plan: %s\n", p.error().message.c_str());
    std::abort();
  }
  return *p;
}

void BM_Encoder10s(benchmark::State& state) {
  static const EncoderShape shape = encoderShape();
  static long long params = 0;
  static std::shared_ptr<CompiledBundle> bundle = [] {
    params = writeSyntheticEncoder(scratch().root / "encoder.mlmodelc", shape);
    return openBundle(scratch().root / "encoder.mlmodelc");
  }();
  auto plan = planFor(*bundle, static_cast<int>(state.range(0)));
  Tensor mel = Tensor::allocate(DType::Fp32, {1, shape.melBins, shape.melFrames});
  for (int64_t i = 0; i < mel.numel(); ++i) mel.f32()[i] = static_cast<float>((i * 7919) % 1000) / 500.0f - 1.0f;
  // One untimed run first: a dictation app runs its encoder over and over, so the figure is the
  // steady state (pool threads started, working buffers already mapped).
  if (auto warm = plan->run({{"audio_signal", mel}}, nullptr); !warm) state.SkipWithError(warm.error().message.c_str());
  const double cpuBefore = processCpuSeconds();
  for (auto _ : state) {
    auto out = plan->run({{"audio_signal", mel}}, nullptr);
    if (!out) state.SkipWithError(out.error().message.c_str());
    benchmark::DoNotOptimize(out);
  }
  // CPU time of all threads per run: on a busy machine the wall time says little, but this
  // staying near the one-thread figure shows the threads add no work of their own.
  state.counters["cpu_s"] = (processCpuSeconds() - cpuBefore) / static_cast<double>(state.iterations());
  if (const char* mode = std::getenv("SONVEXA_BENCH_PROFILE")) {
    ExecutionOptions o;
    o.threads = static_cast<int>(state.range(0));
    o.profile = std::make_shared<OpProfile>();
    o.profile->byShape = std::string(mode) == "shape";
    auto profiled = bundle->plan("", o);
    // The second run shows the steady state (buffers recycled, pages present).
    if (profiled && (*profiled)->run({{"audio_signal", mel}}, nullptr) &&
        (o.profile->secondsAndCalls.clear(), (*profiled)->run({{"audio_signal", mel}}, nullptr))) {
      for (const auto& [type, sc] : o.profile->secondsAndCalls)
        std::fprintf(stderr, "  %-44s %8.2f ms %6lld calls\n", type.c_str(), sc.first * 1e3, sc.second);
    }
  }
  const double flops = encoderFlops(shape);
  state.counters["layers"] = shape.layers;
  state.counters["Mparams"] = static_cast<double>(params) / 1e6;
  state.counters["GFLOP"] = flops / 1e9;
  state.counters["GFLOP/s"] = benchmark::Counter(flops / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Encoder10s)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Loading the synthetic encoder (its weights stored as fp16, as the writer stores them) through
// the model interface on 1 or 8 threads, as an app's first dictation waits for it; or another
// bundle named by SONVEXA_BENCH_LOAD_BUNDLE (the fp32 twin, say). `peak_MB` is the process's peak
// resident size during one load (the peak is reset before it), `resident_MB` what the loaded
// model holds; unloading is not timed.
void BM_EncoderLoad(benchmark::State& state) {
  static const fs::path path = [] {
    if (const char* other = std::getenv("SONVEXA_BENCH_LOAD_BUNDLE")) return fs::path(other);
    const fs::path p = scratch().root / "encoder-load.mlmodelc";
    writeSyntheticEncoder(p, encoderShape());
    return p;
  }();
  RuntimeOptions options;
  options.threads = static_cast<int>(state.range(0));
  double peak = 0, held = 0;
  for (auto _ : state) {
    // Writing 5 there resets the peak resident size to the present one.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long long before = residentBytes();
    const auto start = std::chrono::steady_clock::now();
    auto model = CompiledModel::load(path, {}, options);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!model) {
      state.SkipWithError(model.error().detail.c_str());
      break;
    }
    peak = std::max(peak, static_cast<double>(peakResidentBytes() - before) / 1e6);
    held = static_cast<double>(residentBytes() - before) / 1e6;
  }
  state.counters["peak_MB"] = peak;
  state.counters["resident_MB"] = held;
}
BENCHMARK(BM_EncoderLoad)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The encoder's feed-forward product: OpenBLAS's own threading, for comparison with ours.
void BM_SgemmOpenBlas(benchmark::State& state) {
  const int64_t m = 125, k = 1024, n = 4096;
  std::vector<float> a(static_cast<size_t>(m * k), 0.5f), b(static_cast<size_t>(k * n), 0.25f),
      c(static_cast<size_t>(m * n));
  openblas_set_num_threads(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, a.data(), k, b.data(), k, 0.0f, c.data(), n);
    benchmark::DoNotOptimize(c.data());
  }
  openblas_set_num_threads(1);  // the runtime expects a single-threaded library
  state.counters["GFLOP/s"] = benchmark::Counter(2.0 * m * n * k / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SgemmOpenBlas)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SgemmRuntime(benchmark::State& state) {
  const int64_t m = 125, k = 1024, n = 4096;
  std::vector<float> a(static_cast<size_t>(m * k), 0.5f), b(static_cast<size_t>(k * n), 0.25f),
      c(static_cast<size_t>(m * n));
  for (auto _ : state) {
    optimisedKernels().gemm(m, n, k, a.data(), k, false, b.data(), k, true, c.data(), n, false,
                            static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(c.data());
  }
  state.counters["GFLOP/s"] = benchmark::Counter(2.0 * m * n * k / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SgemmRuntime)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Linear layers of the encoder on 10 s (125 frames) and 20 s of audio, and on one row, with fp16 weights kept as
// stored: the runtime's linearPacked (BM_LinearHalf), our blocked product called directly
// (BM_LinearHalfGemm) and OpenBLAS on the same weights widened to fp32 beforehand
// (BM_LinearOpenBlasFp32, its own threading). Arguments: rows, outputs, depth, threads.
struct LinearCase {
  int64_t m, n, k;
  int threads;
  std::vector<float> x, bias, y, wide;
  PackedRows w;
  explicit LinearCase(const benchmark::State& state)
      : m(state.range(0)), n(state.range(1)), k(state.range(2)), threads(static_cast<int>(state.range(3))) {
    x.resize(static_cast<size_t>(m * k));
    bias.resize(static_cast<size_t>(n));
    y.resize(static_cast<size_t>(m * n));
    wide.resize(static_cast<size_t>(n * k));
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(static_cast<int>(i * 7 % 23) - 11) / 16.0f;
    for (size_t i = 0; i < bias.size(); ++i) bias[i] = static_cast<float>(i % 5) / 8.0f;
    w.rows = n;
    w.cols = k;
    w.half.resize(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
      w.half[i] = floatToHalf(static_cast<float>(static_cast<int>(i * 13 % 31) - 15) / 64.0f);
      wide[i] = halfToFloat(w.half[i]);
    }
    // As a loaded model keeps the weights of its linear layers.
    if (linearGemmAvailable() && PackedRows::halfPanelsFit(n)) w.arrangeHalfPanels();
  }
  void count(benchmark::State& state) const {
    state.counters["GFLOP/s"] =
        benchmark::Counter(2.0 * static_cast<double>(m * n * k) / 1e9, benchmark::Counter::kIsIterationInvariantRate);
  }
};

void linearShapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"m", "n", "k", "threads"});
  // One row: BM_LinearHalf takes the one-row product over the same panels (the class of a
  // decoder or joint step's shapes), BM_LinearHalfGemm the blocked product on a single row.
  for (int64_t m : {1, 125, 188, 250})
    for (auto [n, k] : {std::pair<int64_t, int64_t>{4096, 1024}, {1024, 4096}, {1024, 1024}})
      for (int64_t t : {1, 8}) b->Args({m, n, k, t});
  b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

void BM_LinearHalf(benchmark::State& state) {
  LinearCase c(state);
  for (auto _ : state) {
    optimisedKernels().linearPacked(c.m, c.n, c.k, c.x.data(), c.w, c.bias.data(), Activation::None, c.y.data(),
                                    c.threads);
    benchmark::DoNotOptimize(c.y.data());
  }
  c.count(state);
}
BENCHMARK(BM_LinearHalf)->Apply(linearShapes);

void BM_LinearHalfGemm(benchmark::State& state) {
  LinearCase c(state);
  if (!linearGemmAvailable()) {
    state.SkipWithError("needs AVX2, FMA and F16C");
    return;
  }
  for (auto _ : state) {
    linearGemm(c.m, c.n, c.k, c.x.data(), LinearWeights{nullptr, &c.w}, c.bias.data(), Activation::None, c.y.data(),
               c.threads);
    benchmark::DoNotOptimize(c.y.data());
  }
  c.count(state);
}
BENCHMARK(BM_LinearHalfGemm)->Apply(linearShapes);

void BM_LinearOpenBlasFp32(benchmark::State& state) {
  LinearCase c(state);
  openblas_set_num_threads(c.threads);
  for (auto _ : state) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<blasint>(c.m), static_cast<blasint>(c.n),
                static_cast<blasint>(c.k), 1.0f, c.x.data(), static_cast<blasint>(c.k), c.wide.data(),
                static_cast<blasint>(c.k), 0.0f, c.y.data(), static_cast<blasint>(c.n));
    benchmark::DoNotOptimize(c.y.data());
  }
  openblas_set_num_threads(1);
  c.count(state);
}
BENCHMARK(BM_LinearOpenBlasFp32)->Apply(linearShapes);

// The encoder's fp32 products as it runs them: weights held as the product's panels, and `sets`
// layers' worth of them taken in turn; eight (128 MB for 4096 x 1024, four times the L3) make
// each call read its weights from memory as the encoder does, one keeps them in the L3, which
// shows what reading them from memory costs. Arguments: rows, outputs, depth, threads, sets.
void BM_LinearFloatPanels(benchmark::State& state) {
  const int64_t m = state.range(0), n = state.range(1), k = state.range(2);
  const int threads = static_cast<int>(state.range(3));
  const int kSets = static_cast<int>(state.range(4));
  std::vector<float> x(static_cast<size_t>(m * k)), bias(static_cast<size_t>(n)), y(static_cast<size_t>(m * n)),
      rows(static_cast<size_t>(n * k));
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(static_cast<int>(i * 7 % 23) - 11) / 16.0f;
  std::vector<PackedRows> sets;
  for (int s = 0; s < kSets; ++s) {
    for (size_t i = 0; i < rows.size(); ++i)
      rows[i] = static_cast<float>(static_cast<int>((i + static_cast<size_t>(s)) * 13 % 31) - 15) / 64.0f;
    sets.push_back(PackedRows::fromFloatRows(rows.data(), n, k));
  }
  int s = 0;
  for (auto _ : state) {
    linearGemm(m, n, k, x.data(), LinearWeights{nullptr, &sets[static_cast<size_t>(s)]}, bias.data(), Activation::None,
               y.data(), threads);
    s = (s + 1) % kSets;
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(2.0 * static_cast<double>(m * n * k) / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LinearFloatPanels)
    ->ArgNames({"m", "n", "k", "threads", "sets"})
    ->ArgsProduct({{125}, {4096}, {1024}, {1, 2, 4, 8}, {8}})
    ->ArgsProduct({{125}, {1024}, {4096, 1024}, {1, 8}, {8}})
    ->ArgsProduct({{125}, {4096}, {1024}, {1, 8}, {1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The encoder's row and element-wise kernels on its shapes (125 frames of 1024 channels):
// 0 the residual add with its branch scaled and the layer norm of the sum, 1 a layer norm,
// 2 the convolution block's GLU (2048 → 1024 channels), 3 its depthwise convolution on
// channels-last rows (9 taps) with SiLU, 4 the attention softmax (8 heads of 125 × 125 rows),
// 5 SiLU over the feed-forward's 125 × 4096 hidden values (as its product applies it).
// Arguments: kernel, threads.
void BM_EncoderRows(benchmark::State& state) {
  const int64_t T = 125, C = 1024;
  const int kind = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
  std::vector<float> a(static_cast<size_t>(T * 4 * C)), b(a.size()), s(a.size()), y(a.size()),
      w(static_cast<size_t>(C * 9)), g(C, 1.1f), beta(C, 0.1f);
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<float>(static_cast<int>(i * 7 % 23) - 11) / 8.0f;
    b[i] = static_cast<float>(static_cast<int>(i * 13 % 29) - 14) / 8.0f;
  }
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(static_cast<int>(i % 9) - 4) / 16.0f;
  ConvGeometry geo;
  geo.cin = geo.cout = geo.groups = C;
  geo.inW = geo.outW = T;
  geo.kW = 9;
  geo.padLeft = 4;
  const KernelSet& k = optimisedKernels();
  int64_t bytes = 0;
  for (auto _ : state) {
    switch (kind) {
      case 0:
        k.addLayerNorm(a.data(), b.data(), 0.5f, s.data(), y.data(), T, C, g.data(), beta.data(), 1e-5f, threads);
        bytes = 4 * T * C * 4;
        break;
      case 1:
        k.layerNorm(a.data(), y.data(), T, C, g.data(), beta.data(), 1e-5f, threads);
        bytes = 2 * T * C * 4;
        break;
      case 2:
        k.glu(a.data(), y.data(), T, C, threads);
        bytes = 3 * T * C * 4;
        break;
      case 3:
        k.depthwiseRows(geo, a.data(), w.data(), nullptr, Activation::Silu, y.data(), threads);
        bytes = 2 * T * C * 4;
        break;
      case 4:
        k.softmax(a.data(), y.data(), 8 * T, T, threads);
        bytes = 2 * 8 * T * T * 4;
        break;
      default:
        k.activation(Activation::Silu, a.data(), y.data(), 4 * T * C, threads);
        bytes = 2 * 4 * T * C * 4;
        break;
    }
    benchmark::DoNotOptimize(y.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_EncoderRows)
    ->ArgNames({"kernel", "threads"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1, 4, 8}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The encoder's subsampler on 10 s of 128 mel features, its convolutions one at a time as the
// plan runs them: 0 the fan-out 3x3 stride-2 convolution (1 -> 256 channels) with its ReLU and
// the depthwise 3x3 stride-2 one after it, as one step; 1 the pointwise 256 x 256 on 250 x 32
// positions with its ReLU; 2 the second depthwise 3x3 stride 2; 3 the pointwise on 125 x 16.
// Arguments: kernel, threads.
void BM_SubsamplerConvs(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
  const int64_t C = 256;
  const auto strided = [](int64_t cin, int64_t cout, int64_t groups, int64_t h, int64_t w) {
    ConvGeometry g;
    g.cin = cin, g.cout = cout, g.groups = groups, g.inH = h, g.inW = w;
    g.kH = g.kW = 3, g.strideH = g.strideW = 2, g.padTop = g.padLeft = 1;
    g.outH = (h + 2 - 3) / 2 + 1, g.outW = (w + 2 - 3) / 2 + 1;
    return g;
  };
  const auto pointwise = [](int64_t c, int64_t h, int64_t w) {
    ConvGeometry g;
    g.cin = g.cout = c, g.inH = g.outH = h, g.inW = g.outW = w;
    return g;
  };
  const ConvGeometry fan = strided(1, C, 1, 1000, 128), dw1 = strided(C, C, C, 500, 64), pw1 = pointwise(C, 250, 32),
                     dw2 = strided(C, C, C, 250, 32), pw2 = pointwise(C, 125, 16);
  const ConvGeometry& g = kind == 0 ? fan : kind == 1 ? pw1 : kind == 2 ? dw2 : pw2;
  const ConvGeometry& last = kind == 0 ? dw1 : g;
  std::vector<float> x(static_cast<size_t>(g.cin * g.inH * g.inW)),
      y(static_cast<size_t>(last.cout * last.outH * last.outW));
  std::vector<float> w(static_cast<size_t>(g.cout * (g.cin / g.groups) * g.kH * g.kW)), w2(static_cast<size_t>(C * 9)),
      b(C, 0.01f);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(static_cast<int>(i * 7 % 23) - 11) / 8.0f;
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(static_cast<int>(i * 5 % 17) - 8) / 64.0f;
  for (size_t i = 0; i < w2.size(); ++i) w2[i] = static_cast<float>(static_cast<int>(i % 9) - 4) / 16.0f;
  const KernelSet& k = optimisedKernels();
  for (auto _ : state) {
    if (kind == 0)
      k.convThenDepthwise(fan, x.data(), w.data(), b.data(), Activation::Relu, dw1, w2.data(), b.data(), y.data(),
                          threads);
    else k.conv(g, x.data(), w.data(), b.data(), kind == 2 ? Activation::None : Activation::Relu, y.data(), threads);
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(BM_SubsamplerConvs)
    ->ArgNames({"kernel", "threads"})
    ->ArgsProduct({{0, 1, 2, 3}, {1, 4, 8}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// One row against a joint's weights in the forms a loaded model keeps them: fp32 rows (form 0),
// fp32 as the blocked product's 16-row panels (1, how fp32 weights that only feed linear layers
// are kept), fp16 panels (2) and int8 rows (3). Shapes: the fp32 joint step's 8198 x 640 and the
// streaming recogniser's 13088 x 640. GB/s: weight bytes read per second; run alone, a matrix
// that stays in the caches between calls shows it as a rate well above the memory's.
void BM_OneRow(benchmark::State& state) {
  const int64_t n = state.range(0), k = state.range(1);
  const int threads = static_cast<int>(state.range(2));
  const int64_t form = state.range(3);
  std::vector<float> w(static_cast<size_t>(n * k)), x(static_cast<size_t>(k)), bias(static_cast<size_t>(n)),
      y(static_cast<size_t>(n));
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(static_cast<int>(i * 13 % 31) - 15) / 64.0f;
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(static_cast<int>(i * 7 % 23) - 11) / 16.0f;
  if (form != 0 && !linearGemmAvailable()) {
    state.SkipWithError("needs AVX2, FMA and F16C");
    return;
  }
  PackedRows packed;
  packed.rows = n;
  packed.cols = k;
  if (form == 1) {
    packed = PackedRows::fromFloatRows(w.data(), n, k);
  } else if (form == 2) {
    packed.half.resize(w.size());
    for (size_t i = 0; i < w.size(); ++i) packed.half[i] = floatToHalf(w[i]);
    if (PackedRows::halfPanelsFit(n)) packed.arrangeHalfPanels();
  } else if (form == 3) {
    packed.q.resize(w.size());
    for (size_t i = 0; i < w.size(); ++i) packed.q[i] = static_cast<int8_t>(static_cast<int>(i * 13 % 31) - 15);
    packed.scale.assign(static_cast<size_t>(n), 1.0f / 64.0f);
    packed.zero.assign(static_cast<size_t>(n), 0.0f);
  }
  if (form != 0) w = {};
  for (auto _ : state) {
    if (form == 0) optimisedKernels().linear(1, n, k, x.data(), w.data(), bias.data(), y.data(), threads);
    else optimisedKernels().linearPacked(1, n, k, x.data(), packed, bias.data(), Activation::None, y.data(), threads);
    benchmark::DoNotOptimize(y.data());
  }
  const double bytes = static_cast<double>(n * k) * (form <= 1 ? 4 : form == 2 ? 2 : 1);
  state.counters["GB/s"] = benchmark::Counter(bytes / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OneRow)
    ->ArgNames({"n", "k", "threads", "form"})
    ->ArgsProduct({{8198}, {640}, {1, 8}, {0, 1}})
    ->ArgsProduct({{13088}, {640}, {1, 8}, {1, 2, 3}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_LstmDecoderStep(benchmark::State& state) {
  static std::shared_ptr<CompiledBundle> bundle = [] {
    writeLstmDecoder(scratch().root / "decoder.mlmodelc", 640);
    return openBundle(scratch().root / "decoder.mlmodelc");
  }();
  auto plan = planFor(*bundle, static_cast<int>(state.range(0)));
  Tensor x = Tensor::allocate(DType::Fp32, {1, 1, 640});
  Tensor h = Tensor::allocate(DType::Fp32, {2, 1, 640}), c = Tensor::allocate(DType::Fp32, {2, 1, 640});
  for (int i = 0; i < 640; ++i) x.f32()[i] = 0.01f * static_cast<float>(i % 37);
  for (auto _ : state) {
    auto out = plan->run({{"x", x}, {"h0", h}, {"c0", c}}, nullptr);
    if (!out) state.SkipWithError(out.error().message.c_str());
    h = out->at("h");
    c = out->at("c");
  }
}
BENCHMARK(BM_LstmDecoderStep)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_JointStep(benchmark::State& state) {
  static std::shared_ptr<CompiledBundle> bundle = [] {
    writeJoint(scratch().root / "joint.mlmodelc", 640, 8198);
    return openBundle(scratch().root / "joint.mlmodelc");
  }();
  auto plan = planFor(*bundle, static_cast<int>(state.range(0)));
  Tensor enc = Tensor::allocate(DType::Fp32, {1, 640}), dec = Tensor::allocate(DType::Fp32, {1, 640});
  for (int i = 0; i < 640; ++i) enc.f32()[i] = dec.f32()[i] = 0.01f * static_cast<float>(i % 13);
  for (auto _ : state) {
    auto out = plan->run({{"enc", enc}, {"dec", dec}}, nullptr);
    if (!out) state.SkipWithError(out.error().message.c_str());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_JointStep)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The prediction and joint steps of a converter's fp32 export at their real size (47 + 25 MB of
// weights, more than the L3 holds; writeConverterPrediction/Joint), one pair per iteration as a
// greedy decoder runs them: the joint's best token is the next prediction's input. `pair_us` is
// the median pair; `worst_over_best` the slowest of 10 blocks of 20 pairs over the fastest (a
// stall shows there); `max_rel_diff` the first pair's logits against the reference kernels.
struct ConverterSteps {
  std::shared_ptr<CompiledBundle> prediction, joint;
};
const ConverterSteps& converterSteps() {
  static const ConverterSteps steps = [] {
    writeConverterPrediction(scratch().root / "converter_prediction.mlmodelc", 640, 8198);
    writeConverterJoint(scratch().root / "converter_joint.mlmodelc", 1024, 640, 8198);
    return ConverterSteps{openBundle(scratch().root / "converter_prediction.mlmodelc"),
                          openBundle(scratch().root / "converter_joint.mlmodelc")};
  }();
  return steps;
}

std::shared_ptr<const ExecutablePlan> referencePlanFor(CompiledBundle& b) {
  ExecutionOptions o;
  o.threads = 1;
  o.referenceKernels = true;
  auto p = b.plan("", o);
  if (!p) {
    std::fprintf(stderr, "plan: %s\n", p.error().message.c_str());
    std::abort();
  }
  return *p;
}

// One greedy pair from `token` and the state; the joint's outputs.
struct Pair {
  Tensor h, c;
  std::map<std::string, Tensor> joint;
};
Outcome<Pair> runPair(const ExecutablePlan& prediction, const ExecutablePlan& joint, int32_t token, const Tensor& enc,
                      const Tensor& h, const Tensor& c) {
  Tensor targets = Tensor::allocate(DType::Int32, {1, 1});
  targets.i32()[0] = token;
  auto p = prediction.run({{"targets", targets}, {"h_in", h}, {"c_in", c}}, nullptr);
  if (!p) return p.error();
  const Tensor dec = p->at("y1").reshaped({1, 640});
  auto j = joint.run({{"enc", enc}, {"dec", dec}}, nullptr);
  if (!j) return j.error();
  return Pair{p->at("h_out"), p->at("c_out"), std::move(*j)};
}

void BM_ConverterStepPair(benchmark::State& state) {
  const ConverterSteps& steps = converterSteps();
  const int threads = static_cast<int>(state.range(0));
  auto prediction = planFor(*steps.prediction, threads), joint = planFor(*steps.joint, threads);
  Tensor enc = Tensor::allocate(DType::Fp32, {1, 1024});
  for (int i = 0; i < 1024; ++i) enc.f32()[i] = 0.02f * static_cast<float>(i % 29) - 0.3f;
  Tensor h = Tensor::allocate(DType::Fp32, {2, 1, 640}), c = Tensor::allocate(DType::Fp32, {2, 1, 640});
  std::fill_n(h.f32(), 1280, 0.0f);
  std::fill_n(c.f32(), 1280, 0.0f);
  // The first pair against the reference kernels, from the same state.
  double worstDiff = 0;
  {
    auto mine = runPair(*prediction, *joint, 0, enc, h, c);
    auto reference = runPair(*referencePlanFor(*steps.prediction), *referencePlanFor(*steps.joint), 0, enc, h, c);
    if (!mine || !reference) {
      state.SkipWithError("the converter-shaped steps did not run");
      return;
    }
    worstDiff = test::maxRelDiff(mine->joint.at("logits"), reference->joint.at("logits"));
    if (worstDiff > 1e-3 || mine->joint.at("best").i32()[0] != reference->joint.at("best").i32()[0]) {
      state.SkipWithError("the steps' logits differ from the reference kernels'");
      return;
    }
  }
  int32_t token = 0;
  std::vector<double> pairs;
  auto onePair = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    auto out = runPair(*prediction, *joint, token, enc, h, c);
    if (!out) return false;
    h = out->h;
    c = out->c;
    token = out->joint.at("best").i32()[0];
    pairs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    return true;
  };
  for (int i = 0; i < 20; ++i) onePair();  // warm: pool threads, buffers, caches
  pairs.clear();
  for (auto _ : state)
    if (!onePair()) {
      state.SkipWithError("a step failed");
      return;
    }
  // A block of 200 pairs after the timed ones, cut into 10 of 20.
  std::vector<double> timed = pairs;
  pairs.clear();
  for (int i = 0; i < 200; ++i) onePair();
  double best = 1e30, worst = 0;
  for (int b = 0; b < 10; ++b) {
    double sum = 0;
    for (int i = 0; i < 20; ++i) sum += pairs[static_cast<size_t>(b * 20 + i)];
    best = std::min(best, sum);
    worst = std::max(worst, sum);
  }
  std::sort(timed.begin(), timed.end());
  state.counters["pair_us"] = timed.empty() ? 0 : timed[timed.size() / 2];
  state.counters["worst_over_best"] = best > 0 ? worst / best : 0;
  state.counters["max_rel_diff"] = worstDiff;
}
BENCHMARK(BM_ConverterStepPair)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(1.0);

// The joint step with a pause after each, as steps come when a recogniser or diariser waits for
// audio: cpu_ms is the CPU time of all threads per step, so helpers that stay awake spinning
// between sparse steps show up there and not in the wall time.
void BM_SparseJointStep(benchmark::State& state) {
  static std::shared_ptr<CompiledBundle> bundle = [] {
    writeJoint(scratch().root / "sparse_joint.mlmodelc", 640, 8198);
    return openBundle(scratch().root / "sparse_joint.mlmodelc");
  }();
  auto plan = planFor(*bundle, static_cast<int>(state.range(0)));
  Tensor enc = Tensor::allocate(DType::Fp32, {1, 640}), dec = Tensor::allocate(DType::Fp32, {1, 640});
  for (int i = 0; i < 640; ++i) enc.f32()[i] = dec.f32()[i] = 0.01f * static_cast<float>(i % 13);
  const double cpuBefore = processCpuSeconds();
  for (auto _ : state) {
    auto out = plan->run({{"enc", enc}, {"dec", dec}}, nullptr);
    if (!out) state.SkipWithError(out.error().message.c_str());
    benchmark::DoNotOptimize(out);
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    state.ResumeTiming();
  }
  state.counters["cpu_ms"] = (processCpuSeconds() - cpuBefore) * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SparseJointStep)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);

// A vocoder's first upsampling layer (512 to 256 channels, kernel 16, stride 8) over 200 frames.
void BM_VocoderUpsample(benchmark::State& state) {
  static std::shared_ptr<CompiledBundle> bundle = [] {
    writeUpsampler(scratch().root / "upsampler.mlmodelc", 512, 256, 16, 8, 200);
    return openBundle(scratch().root / "upsampler.mlmodelc");
  }();
  auto plan = planFor(*bundle, static_cast<int>(state.range(0)));
  Tensor x = Tensor::allocate(DType::Fp32, {1, 512, 200});
  for (int64_t i = 0; i < x.numel(); ++i) x.f32()[i] = static_cast<float>((i * 7919) % 1000) / 500.0f - 1.0f;
  for (auto _ : state) {
    auto out = plan->run({{"x", x}}, nullptr);
    if (!out) state.SkipWithError(out.error().message.c_str());
    benchmark::DoNotOptimize(out);
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(2.0 * 512 * 256 * 16 * 200 / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_VocoderUpsample)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The decoder and joint steps at a width where the products cost almost nothing: what is left
// is the executor's own cost per step (argument lookup, results, intermediate values).
void BM_StepOverhead(benchmark::State& state) {
  static std::shared_ptr<CompiledBundle> lstm = [] {
    writeLstmDecoder(scratch().root / "small_decoder.mlmodelc", 16);
    return openBundle(scratch().root / "small_decoder.mlmodelc");
  }();
  static std::shared_ptr<CompiledBundle> joint = [] {
    writeJoint(scratch().root / "small_joint.mlmodelc", 16, 32);
    return openBundle(scratch().root / "small_joint.mlmodelc");
  }();
  const bool isJoint = state.range(0) == 1;
  auto plan = planFor(isJoint ? *joint : *lstm, 1);
  Tensor x = Tensor::allocate(DType::Fp32, {1, 1, 16}), h = Tensor::allocate(DType::Fp32, {2, 1, 16}),
         c = Tensor::allocate(DType::Fp32, {2, 1, 16});
  Tensor enc = Tensor::allocate(DType::Fp32, {1, 16}), dec = Tensor::allocate(DType::Fp32, {1, 16});
  for (auto _ : state) {
    auto out = isJoint ? plan->run({{"enc", enc}, {"dec", dec}}, nullptr)
                       : plan->run({{"x", x}, {"h0", h}, {"c0", c}}, nullptr);
    if (!out) state.SkipWithError(out.error().message.c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(isJoint ? "joint" : "lstm");
}
BENCHMARK(BM_StepOverhead)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A beat-tracker-sized model (110 KB of weights, 10 s of 100 frames a second) on 1 to 7 threads:
// small products whose hand-out costs count.
constexpr int kBeatFrames = 1000;

fs::path beatTrackerBundle() {
  static const fs::path path = [] {
    const fs::path p = scratch().root / "beat.mlmodelc";
    writeBeatTracker(p, kBeatFrames);
    return p;
  }();
  return path;
}

MultiArray beatInput() {
  auto x = MultiArray::make({1, 81, kBeatFrames}, DataType::Float32);
  if (!x) std::abort();
  float* v = x->dataAs<float>();
  for (int64_t i = 0; i < 81 * kBeatFrames; ++i) v[i] = static_cast<float>((i * 37) % 101) / 101.0f;
  return *x;
}

void BM_BeatTracker(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  auto model = CompiledModel::load(beatTrackerBundle(), {}, RuntimeOptions{threads, false});
  if (!model) std::abort();
  DictionaryFeatureProvider in({{"spec", FeatureValue(beatInput())}});
  const double cpuBefore = processCpuSeconds();
  for (auto _ : state) {
    auto out = (*model)->predict(in);
    if (!out) std::abort();
    benchmark::DoNotOptimize(out);
  }
  // All threads' processor time per prediction: threads that do not help show up here.
  state.counters["cpu_ms"] = (processCpuSeconds() - cpuBefore) * 1e3 / static_cast<double>(state.iterations());
  static bool profiled[64] = {};
  if (const char* mode = std::getenv("SONVEXA_BENCH_PROFILE");
      mode && threads < 64 && !std::exchange(profiled[threads], true)) {
    // Once per count, per op on exactly `threads` threads (the model's own choice of count left out), averaged
    // over many predictions: each is a millisecond.
    ExecutionOptions o;
    o.threads = threads;
    o.profile = std::make_shared<OpProfile>();
    o.profile->byShape = std::string(mode) == "shape";
    auto bundle = openBundle(beatTrackerBundle());
    auto profiled = bundle->plan("", o);
    Tensor spec = Tensor::allocate(DType::Fp32, {1, 81, kBeatFrames});
    std::copy_n(beatInput().dataAs<float>(), 81 * kBeatFrames, spec.f32());
    constexpr int kRuns = 200;
    if (profiled && (*profiled)->run({{"spec", spec}}, nullptr)) {
      o.profile->secondsAndCalls.clear();
      bool ok = true;
      for (int r = 0; r < kRuns && ok; ++r) ok = static_cast<bool>((*profiled)->run({{"spec", spec}}, nullptr));
      for (const auto& [type, sc] : o.profile->secondsAndCalls)
        std::fprintf(stderr, "  %d threads %-40s %8.1f us %4lld calls\n", threads, type.c_str(), sc.first * 1e6 / kRuns,
                     sc.second / kRuns);
    }
  }
}
BENCHMARK(BM_BeatTracker)->DenseRange(1, 7)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One of the beat tracker's layers alone through the kernel set: a 5-tap convolution over 20
// channels and 1000 frames with its relu, at dilation 1 or 64 (the later layers' halos reach
// far into the neighbours' frames).
void BM_BeatTrackerLayer(benchmark::State& state) {
  const int64_t dilation = state.range(0);
  const int threads = static_cast<int>(state.range(1));
  ConvGeometry g;
  g.cin = g.cout = 20;
  g.inW = g.outW = kBeatFrames;
  g.kW = 5;
  g.dilW = dilation;
  g.padLeft = 2 * dilation;
  std::vector<float> x(static_cast<size_t>(20 * kBeatFrames)), w(20 * 20 * 5), b(20), y(x.size());
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>((i * 37) % 101) / 101.0f - 0.5f;
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>((i * 17) % 23) / 23.0f - 0.5f;
  const double cpuBefore = processCpuSeconds();
  // The result feeds the next call, as layer after layer does, with the helpers kept awake
  // between calls as a prediction keeps them.
  const ParallelSection section(threads);
  for (auto _ : state) {
    optimisedKernels().conv(g, x.data(), w.data(), b.data(), Activation::Relu, y.data(), threads);
    std::swap(x, y);
    benchmark::ClobberMemory();
  }
  state.counters["cpu_ms"] = (processCpuSeconds() - cpuBefore) * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BeatTrackerLayer)
    ->ArgNames({"dilation", "threads"})
    ->ArgsProduct({{1, 64}, {1, 2, 4, 7}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The pool's own cost for a layer's hand-out: 63 ranges of busy work dealt by thread number
// as a convolution's frames are, `work` ns of spinning each, with the helpers kept awake as a
// prediction keeps them. Against 63·work / threads, what is left is the hand-out and the wait.
void BM_ThreadRangesHandOut(benchmark::State& state) {
  const int64_t work = state.range(0);
  const int threads = static_cast<int>(state.range(1));
  const ParallelSection section(threads);
  constexpr int64_t kPanels = 63;
  const int64_t chunk = std::max<int64_t>(1, kPanels / (3 * threads));
  const double cpuBefore = processCpuSeconds();
  for (auto _ : state) {
    parallelThreadRanges(
        kPanels, threads, [&](int64_t p0, int64_t p1) { return std::min(p1, p0 + chunk); },
        [&](int64_t p0, int64_t p1) {
          const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(work * (p1 - p0));
          while (std::chrono::steady_clock::now() < until) {
          }
        });
  }
  state.counters["ideal_us"] = static_cast<double>(kPanels * work) / threads / 1e3;
  state.counters["cpu_ms"] = (processCpuSeconds() - cpuBefore) * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ThreadRangesHandOut)
    ->ArgNames({"work_ns", "threads"})
    ->ArgsProduct({{0, 760, 1200}, {1, 7}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The first prediction after a load against the second, each iteration a fresh load; the time
// is the first's, "first_over_second" their ratio. On a busy machine the wall times swing with
// the scheduler, so the calling thread's processor time and the page faults of each are given
// too (per prediction).
double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long minorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

void BM_BeatTrackerFirstPrediction(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  DictionaryFeatureProvider in({{"spec", FeatureValue(beatInput())}});
  double first = 0, second = 0, firstCpu = 0, secondCpu = 0;
  long firstFaults = 0, secondFaults = 0;
  for (auto _ : state) {
    auto model = CompiledModel::load(beatTrackerBundle(), {}, RuntimeOptions{threads, false});
    if (!model) std::abort();
    const long f0 = minorFaults();
    const double c0 = threadCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    auto a = (*model)->predict(in);
    const auto t1 = std::chrono::steady_clock::now();
    const double c1 = threadCpuSeconds();
    const long f1 = minorFaults();
    auto b = (*model)->predict(in);
    const auto t2 = std::chrono::steady_clock::now();
    const double c2 = threadCpuSeconds();
    const long f2 = minorFaults();
    if (!a || !b) std::abort();
    const double f = std::chrono::duration<double>(t1 - t0).count(), s = std::chrono::duration<double>(t2 - t1).count();
    first += f;
    second += s;
    firstCpu += c1 - c0;
    secondCpu += c2 - c1;
    firstFaults += f1 - f0;
    secondFaults += f2 - f1;
    state.SetIterationTime(f);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["first_over_second"] = first / second;
  state.counters["cpu_first_over_second"] = firstCpu / secondCpu;
  state.counters["faults_first"] = static_cast<double>(firstFaults) / n;
  state.counters["faults_second"] = static_cast<double>(secondFaults) / n;
}
BENCHMARK(BM_BeatTrackerFirstPrediction)
    ->Arg(1)
    ->Arg(7)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(30);

// Everything a caller pays for a prediction of a trivial model through the model interface.
void BM_TinyModelPrediction(benchmark::State& state) {
  static std::shared_ptr<CompiledModel> model = [] {
    writeTinyModel(scratch().root / "tiny.mlmodelc");
    auto m = CompiledModel::load(scratch().root / "tiny.mlmodelc", {}, RuntimeOptions{1, false});
    if (!m) std::abort();
    return *m;
  }();
  auto a = MultiArray::make({1, 4}, DataType::Float32);
  auto b = MultiArray::make({1, 4}, DataType::Float32);
  DictionaryFeatureProvider in({{"a", FeatureValue(*a)}, {"b", FeatureValue(*b)}});
  for (auto _ : state) {
    auto out = model->predict(in);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_TinyModelPrediction)->Unit(benchmark::kMicrosecond);

void BM_TinyPlanRun(benchmark::State& state) {
  static std::shared_ptr<CompiledBundle> bundle = [] {
    writeTinyModel(scratch().root / "tiny2.mlmodelc");
    return openBundle(scratch().root / "tiny2.mlmodelc");
  }();
  auto plan = planFor(*bundle, 1);
  Tensor a = Tensor::allocate(DType::Fp32, {1, 4}), b = Tensor::allocate(DType::Fp32, {1, 4});
  for (auto _ : state) {
    auto out = plan->run({{"a", a}, {"b", b}}, nullptr);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_TinyPlanRun)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace sonvexa::runtime::bench
