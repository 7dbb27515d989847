// Silero-shaped voice activity: one hour of audio on one thread, and the streaming event path
// per 256 ms chunk.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/runtime/bundle_writer.h"
#include "speech/vad/vad_manager.h"
#include "support/temp_dir.h"

namespace {

using namespace sonvexa;
using runtime::DType;
using runtime::test::BundleWriter;

// Writes a synthetic voice-activity model with random weights to a temporary folder, loads it
// through the runtime and times two uses of it. writeSizedSilero produces the program text and its
// weight data, sizedManager turns that bundle into a VadManager, and both benchmarks begin there
// and skip themselves if loading fails. One benchmark segments an hour of noise in a single call;
// the other feeds 4096-sample chunks and carries the returned state into the next call. Generators
// have fixed seeds, and because the weights are random the results measure cost, not detection
// quality.
std::string ints(const std::vector<int>& v) {
  std::string s = "tensor<int32, [" + std::to_string(v.size()) + "]>([";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "])";
}

// A standard deviation of 1/sqrt(fanIn) keeps a sum of fanIn products near the scale of its
// inputs; a fan-in of 256 gives 0.0625. The generator is taken by reference, so each call
// continues the sequence instead of repeating the same values.
std::vector<float> randomWeights(std::size_t n, int fanIn, std::mt19937& gen) {
  std::normal_distribution<float> d(0.0f, 1.0f / std::sqrt(static_cast<float>(fanIn)));
  std::vector<float> w(n);
  for (float& x : w) x = d(gen);
  return w;
}

// The real detector's size (≈ 309 k parameters, ≈ 5 M multiply-adds a chunk): a 258-filter
// STFT convolution (kernel 256, hop 128) over the 4160 samples, magnitudes, four convolutions
// (129→128, 128→64 /2, 64→64 /2, 64→128), an LSTM of 128 over the eight 32 ms steps carrying
// the caller's state, and a linear read-out whose largest sigmoid is the chunk's probability.
void writeSizedSilero(const std::filesystem::path& bundle) {
  std::mt19937 gen(11);
  BundleWriter w;
  // Stores the tensor's data in the bundle writer and returns the program line that declares it,
  // with addWeight's result spliced in as the value. The number of values is the product of the
  // shape: {128, 129, 3} gives 49,536.
  auto weight = [&](const std::string& name, const Shape& shape, int fanIn) {
    std::size_t n = 1;
    for (auto d : shape) n *= static_cast<std::size_t>(d);
    std::string dims;
    for (std::size_t i = 0; i < shape.size(); ++i) dims += (i ? ", " : "") + std::to_string(shape[i]);
    return "    tensor<fp32, [" + dims + "]> " + name +
           " = const()[val = " + w.addWeight(DType::Fp32, shape, randomWeights(n, fanIn, gen)) + "];\n";
  };
  std::string p =
      "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, 4160]> audio_input, tensor<fp32, [1, 128]> hidden_state, "
      "tensor<fp32, [1, 128]> cell_state) {\n";
  // For the convolutions the fan-in is input channels times kernel width, so w1 has 129 × 3 = 387.
  // The LSTM matrices have 512 = 4 × 128 rows, one block of 128 for each of the three gates and
  // the cell input.
  p += weight("stft", {258, 1, 256}, 256) + weight("w1", {128, 129, 3}, 387) + weight("w2", {64, 128, 3}, 384) +
       weight("w3", {64, 64, 3}, 192) + weight("w4", {128, 64, 3}, 192) + weight("wih", {512, 128}, 128) +
       weight("whh", {512, 128}, 128) + weight("out", {128, 1}, 128);
  // The declared output shape has to agree with the stride and padding: steps = floor((in + 2·pad
  // − kernel) / stride) + 1. For c2 that is floor((31 + 2 − 3) / 2) + 1 = 16, and for c3 floor((16
  // + 2 − 3) / 2) + 1 = 8.
  auto cv = [&](const std::string& y, const std::string& shape, const std::string& x, const std::string& wt, int stride,
                int pad) {
    return "    tensor<fp32, " + shape + "> " + y + " = conv(x = " + x + ", weight = " + wt +
           ", strides = " + ints({stride}) + ", pad_type = string(\"custom\"), pad = " + ints({pad, pad}) +
           ", dilations = " + ints({1}) + ", groups = int32(1));\n";
  };
  p += "    tensor<fp32, [1, 1, 4160]> x = reshape(x = audio_input, shape = " + ints({1, 1, 4160}) + ");\n";
  // No padding here: floor((4160 − 256) / 128) + 1 = 31 frames.
  p += cv("spec", "[1, 258, 31]", "x", "stft", 128, 0);
  // The first 129 channels serve as real parts and the other 129 as imaginary parts, one pair for
  // each of the 256 / 2 + 1 frequency bins. Their begin offsets, 0 and 129, must follow any change
  // to the filter count.
  p += "    tensor<fp32, [1, 129, 31]> re = slice_by_size(x = spec, begin = " + ints({0, 0, 0}) +
       ", size = " + ints({1, 129, 31}) +
       ");\n"
       "    tensor<fp32, [1, 129, 31]> im = slice_by_size(x = spec, begin = " +
       ints({0, 129, 0}) + ", size = " + ints({1, 129, 31}) +
       ");\n"
       "    tensor<fp32, [1, 129, 31]> re2 = mul(x = re, y = re);\n"
       "    tensor<fp32, [1, 129, 31]> im2 = mul(x = im, y = im);\n"
       "    tensor<fp32, [1, 129, 31]> pw = add(x = re2, y = im2);\n"
       "    tensor<fp32, [1, 129, 31]> mag = sqrt(x = pw);\n";
  p += cv("c1", "[1, 128, 31]", "mag", "w1", 1, 1) + "    tensor<fp32, [1, 128, 31]> r1 = relu(x = c1);\n";
  p += cv("c2", "[1, 64, 16]", "r1", "w2", 2, 1) + "    tensor<fp32, [1, 64, 16]> r2 = relu(x = c2);\n";
  p += cv("c3", "[1, 64, 8]", "r2", "w3", 2, 1) + "    tensor<fp32, [1, 64, 8]> r3 = relu(x = c3);\n";
  p += cv("c4", "[1, 128, 8]", "r3", "w4", 1, 1) + "    tensor<fp32, [1, 128, 8]> r4 = relu(x = c4);\n";
  // The permutation moves time to the front, [1, 128, 8] to [8, 1, 128], because the LSTM steps
  // along the first axis. The later reduce_max over axis 0 therefore picks among the eight steps.
  p +=
      "    tensor<fp32, [8, 1, 128]> seq = transpose(x = r4, perm = " + ints({2, 0, 1}) +
      ");\n"
      "    tensor<fp32, [8, 1, 128]> y, tensor<fp32, [1, 128]> new_hidden_state, tensor<fp32, [1, 128]> new_cell_state = "
      "lstm(x = seq, initial_h = hidden_state, initial_c = cell_state, weight_ih = wih, weight_hh = whh, output_sequence = bool(true));\n"
      "    tensor<fp32, [8, 1, 128]> ry = relu(x = y);\n"
      "    tensor<fp32, [8, 128]> flat = reshape(x = ry, shape = " +
      ints({8, 128}) +
      ");\n"
      "    tensor<fp32, [8, 1]> logit = matmul(x = flat, y = out, transpose_x = bool(false), transpose_y = bool(false));\n"
      "    tensor<fp32, [8, 1]> prob = sigmoid(x = logit);\n"
      "    tensor<fp32, [1, 1]> vad_output = reduce_max(x = prob, axes = " +
      ints({0}) +
      ", keep_dims = bool(true));\n"
      "  } -> (vad_output, new_hidden_state, new_cell_state);\n}\n";
  // These names, types and shapes repeat the function's parameters and return values in the text
  // above, so a change to one needs the same change in the other.
  w.describe({{"audio_input", DType::Fp32, {1, 4160}},
              {"hidden_state", DType::Fp32, {1, 128}},
              {"cell_state", DType::Fp32, {1, 128}}},
             {{"vad_output", DType::Fp32, {1, 1}},
              {"new_hidden_state", DType::Fp32, {1, 128}},
              {"new_cell_state", DType::Fp32, {1, 128}}});
  w.write(bundle, p);
}

// Returns null when the bundle does not load, which both callers check. The caller owns the folder
// and declares it before the manager, so the manager is destroyed first.
std::unique_ptr<vad::VadManager> sizedManager(const dorvu::test::TempDir& dir) {
  const auto bundle = dir / "silero.mlmodelc";
  writeSizedSilero(bundle);
  RuntimeOptions one;
  one.threads = 1;
  auto model = CompiledModel::load(bundle, {}, one);
  if (!model) return nullptr;
  return std::make_unique<vad::VadManager>(vad::VadConfig{}, *model);
}

std::vector<float> noise(std::size_t n) {
  std::mt19937 gen(3);
  std::normal_distribution<float> d(0.0f, 0.05f);
  std::vector<float> v(n);
  for (float& x : v) x = d(gen);
  return v;
}

void BM_SileroSegmentOneHour(benchmark::State& state) {
  dorvu::test::TempDir dir;
  auto vad = sizedManager(dir);
  if (!vad) {
    state.SkipWithError("model did not load");
    return;
  }
  // 57,600,000 samples, about 230 MB of floats, made before the loop so that generating them is
  // not timed.
  const std::vector<float> audio = noise(static_cast<std::size_t>(3600) * 16000);
  for (auto _ : state) {
    auto segments = vad->segmentSpeech(audio, {});
    if (!segments) {
      state.SkipWithError("segmentation failed");
      return;
    }
    benchmark::DoNotOptimize(segments->size());
  }
  // As a rate, the counter divides the seconds of audio by the elapsed wall time: an hour
  // segmented in 10 s reads 360.
  state.counters["x_realtime"] =
      benchmark::Counter(3600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SileroSegmentOneHour)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_SileroStreamingChunk(benchmark::State& state) {
  dorvu::test::TempDir dir;
  auto vad = sizedManager(dir);
  if (!vad) {
    state.SkipWithError("model did not load");
    return;
  }
  const std::vector<float> audio = noise(4096 * 64);
  vad::VadStreamState s = vad->makeStreamState();
  std::size_t at = 0;
  for (auto _ : state) {
    auto r = vad->processStreamingChunk(std::span<const float>(audio).subspan(at, 4096), s, {}, true, 2);
    if (!r) {
      state.SkipWithError("chunk failed");
      return;
    }
    // The next chunk must start from the state this one returned; otherwise each iteration would
    // measure the first chunk of a stream.
    s = r->state;
    // The buffer is exactly 64 chunks long, so the offset goes 0, 4096, … 258,048 and back to 0,
    // and the subspan stays inside it.
    at = (at + 4096) % audio.size();
  }
}
BENCHMARK(BM_SileroStreamingChunk)->Unit(benchmark::kMicrosecond);

}  // namespace
