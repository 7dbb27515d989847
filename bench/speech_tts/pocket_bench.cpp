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
#include "speech/foundation/ml/runtime/compiled_bundle.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/foundation/ml/runtime/executor.h"
#include "speech/runtime/bundle_writer.h"
#include "speech/tts/pocket/pocket_tts_generator.h"
#include "speech/tts/pocket/pocket_tts_model_store.h"
#include "speech/tts/pocket/pocket_tts_session.h"
#include "support/temp_dir.h"

namespace {

using namespace sonvexa;
using namespace sonvexa::tts;
namespace fs = std::filesystem;
using runtime::DType;
using runtime::test::BundleWriter;
using runtime::test::hexFloat;
using Synth = PocketTtsSynthesizer;

// kWidth has to stay 16 x 64, because the layer builders spell the head count, the head size and
// the 512 cached positions as literals in their shapes. kLayers also sets how many cache inputs or
// states a signature declares.
constexpr int kLayers = 6;
constexpr int kWidth = 1024;
constexpr int kFeedForward = 4096;

std::string f32(double v) { return "fp32(" + hexFloat(v) + ")"; }
// ints({0, 1}) gives tensor<int32, [2]>([0, 1]): the length is part of the type and is taken from
// the list.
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

// Grows a program text while drawing its weights. Two ways lead out: write() wraps the body as the
// lone function main, while endFunction() sets the body aside under a name and writeFunctions()
// later writes the collected functions as one bundle. Results are referred to by name, so operands
// have to be emitted before the operations that use them.
class ProgramBuilder {
 public:
  explicit ProgramBuilder(std::mt19937& gen) : m_gen(gen) {}

  // A random fp16 weight [o, i] scaled for unit-variance outputs.
  std::string weight(int o, int i) {
    const std::string name = "w" + std::to_string(m_next++);
    std::normal_distribution<float> d(0.0f, 1.0f / std::sqrt(static_cast<float>(i)));
    std::vector<float> v(static_cast<size_t>(o) * static_cast<size_t>(i));
    // The generator is shared with the other builders of a bundle set, so inserting a weight
    // anywhere changes the ones drawn afterwards. For i = 1,024 the standard deviation is 1/32.
    for (float& x : v) x = d(m_gen);
    m_body += "    " + t32({std::to_string(o), std::to_string(i)}) + " " + name +
              " = const()[val = " + m_writer.addWeight(DType::Fp16, {o, i}, v) + "];\n";
    return name;
  }
  // Declares the result as fp32. Operations with another result type, several results or a fixed
  // output name go through line() instead. `shape` has to match what the operation yields; it is
  // not checked here.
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

  // The rows' queries attend over the 512 cached positions (keys and values already heads
  // first), then the feed-forward block: the layer's output from its input x.
  std::string attendAndFeedForward(const std::string& x, const std::string& q, const std::string& k,
                                   const std::string& v, const std::string& rows) {
    // Keys and values come in as [16, 512, 64] while q is still [rows, 1024], so q is brought to
    // the heads-first layout first. Both ways of keeping a cache, as tensors passed through and as
    // model state, end in this method, so a change here affects both benchmarks of the stream.
    const std::string W = std::to_string(kWidth);
    const std::string q3 = op("reshape", {rows, "16", "64"}, "x = " + q + ", shape = " + ints({-1, 16, 64}));
    const std::string qh = op("transpose", {"16", rows, "64"}, "x = " + q3 + ", perm = " + ints({1, 0, 2}));
    // The scores are [16, rows, 512] with no mask, so empty cache positions are attended over too
    // and a prediction does the same work at position 0 as at position 500.
    const std::string scores = op("matmul", {"16", rows, "512"},
                                  "x = " + qh + ", y = " + k + ", transpose_x = bool(false), transpose_y = bool(true)");
    // 0.125 is 1/sqrt(64), the usual scaling for heads of 64 values.
    const std::string scaled = op("mul", {"16", rows, "512"}, "x = " + scores + ", y = " + f32(0.125));
    const std::string weights = op("softmax", {"16", rows, "512"}, "x = " + scaled + ", axis = int32(-1)");
    const std::string att =
        op("matmul", {"16", rows, "64"},
           "x = " + weights + ", y = " + v + ", transpose_x = bool(false), transpose_y = bool(false)");
    const std::string attT = op("transpose", {rows, "16", "64"}, "x = " + att + ", perm = " + ints({1, 0, 2}));
    const std::string attR = op("reshape", {rows, W}, "x = " + attT + ", shape = " + ints({-1, kWidth}));
    const std::string x1 = add(x, linear(attR, rows, kWidth, kWidth), {rows, W});
    const std::string f = linear(norm(x1, rows, kWidth), rows, kWidth, kFeedForward);
    const std::string g = op("gelu", {rows, std::to_string(kFeedForward)}, "x = " + f);
    return add(x1, linear(g, rows, kFeedForward, kWidth), {rows, W});
  }

  // One pre-norm transformer layer over `rows` rows of x [rows, 1,024], attending over the
  // layer's stacked cache input; appends the cache and position outputs and returns the new x.
  std::string transformerLayer(const std::string& x, const std::string& rows, int layer, const std::string& advance,
                               std::vector<std::string>& outputs) {
    const std::string n = std::to_string(layer);
    const std::string W = std::to_string(kWidth);
    const std::string h = norm(x, rows, kWidth);
    const std::string qkv = linear(h, rows, kWidth, 3 * kWidth);
    const std::string q = "q" + n, kvNew = "kv" + n;
    line(t32({rows, W}) + " " + q + ", " + t32({rows, std::to_string(2 * kWidth)}) + " " + kvNew +
         " = split(x = " + qkv + ", axis = int32(1), split_sizes = " + ints({kWidth, 2 * kWidth}) + ");");
    // Keys and values are the two halves of the stacked cache (whole blocks, no strided copy).
    line(t32({"1", "1", "512", "16", "64"}) + " keys" + n + ", " + t32({"1", "1", "512", "16", "64"}) + " values" + n +
         " = split(x = cache" + n + ", axis = int32(0), num_splits = int32(2));");
    // Drops the two unit axes and puts the heads first: [1, 1, 512, 16, 64] -> [512, 16, 64] ->
    // [16, 512, 64]. It runs for both halves, so a layer rearranges 2 x 524,288 values in a
    // prediction.
    const auto heads = [&](const std::string& half) {
      const std::string r = op("reshape", {"512", "16", "64"}, "x = " + half + ", shape = " + ints({512, 16, 64}));
      return op("transpose", {"16", "512", "64"}, "x = " + r + ", perm = " + ints({1, 0, 2}));
    };
    const std::string k = heads("keys" + n), v = heads("values" + n);
    const std::string x2 = attendAndFeedForward(x, q, k, v, rows);
    // The cache goes back out depending on this layer's work, so nothing is skipped.
    const std::string m =
        op("reduce_mean", {"1", "1"}, "x = " + x2 + ", axes = " + ints({0, 1}) + ", keep_dims = bool(true)");
    // The product depends on x2 but is 0, so the cache content leaves unchanged. This needs finite
    // activations: a NaN or infinite mean times 0 is NaN, and the add below would spread it over
    // the whole cache.
    const std::string zero = op("mul", {"1", "1"}, "x = " + m + ", y = " + f32(0.0));
    const std::string z5 =
        op("reshape", {"1", "1", "1", "1", "1"}, "x = " + zero + ", shape = " + ints({1, 1, 1, 1, 1}));
    // Layers 0 to 5 give new_cache_1, 3, 5, 7, 9 and 11. Engine runs
    // PocketTtsLayerKeys::discover() on the finished models, so treat these names and the output
    // order as part of the interface.
    const std::string cacheOut = "new_cache_" + std::to_string(2 * layer + 1);
    line(t32({"2", "1", "512", "16", "64"}) + " " + cacheOut + " = add(x = cache" + n + ", y = " + z5 + ");");
    // `advance` is pasted in as text, so it can be an input's name (valid_len in the prefill) or a
    // literal (1.0 in the one-row steps). With 64 valid rows at position 125 the prefill returns
    // 189.
    line(t32({"1"}) + " pos_" + n + " = add(x = position" + n + ", y = " + advance + ");");
    outputs.push_back(cacheOut);
    outputs.push_back("pos_" + n);
    return x2;
  }

  // Closes the current body as function `name`; writeFunctions() writes all of them as one bundle.
  void endFunction(const std::string& name, const std::string& signature, const std::vector<std::string>& outputs) {
    // The body is cleared below so that the next function starts empty, but m_next and the weight
    // writer carry on, which keeps the generated names distinct across the functions of one
    // bundle.
    std::string out;
    for (size_t i = 0; i < outputs.size(); ++i) out += (i ? ", " : "") + outputs[i];
    m_functions += "  func " + name + "<ios18>(" + signature + ") {\n" + m_body + "  } -> (" + out + ");\n";
    m_body.clear();
  }
  void writeFunctions(const fs::path& folder) { m_writer.write(folder, "program(1.3)\n{\n" + m_functions + "}\n"); }

  // One layer of the stateful model over `rows` rows: this step's keys and values are written
  // into the layer's fp16 state caches at [begin, end), then the rows attend over the cache.
  std::string stateLayer(const std::string& x, const std::string& rows, int layer, const std::string& begin,
                         const std::string& end) {
    const std::string n = std::to_string(layer);
    const std::string W = std::to_string(kWidth);
    const std::string h = norm(x, rows, kWidth);
    const std::string qkv = linear(h, rows, kWidth, 3 * kWidth);
    // The counter keeps the split's names apart when a second function builds the same layer:
    // layer 0 with m_next at 12 gives sq0_12, sksq0_12 and svsq0_12.
    const std::string q = "sq" + n + "_" + std::to_string(m_next++), kr = "sk" + q, vr = "sv" + q;
    line(t32({rows, W}) + " " + q + ", " + t32({rows, W}) + " " + kr + ", " + t32({rows, W}) + " " + vr +
         " = split(x = " + qkv + ", axis = int32(1), num_splits = int32(3));");
    // Treats keys and values alike: read the layer's fp16 state, widen it to fp32, replace the
    // slice [begin, end) with this step's rows, write the result back and return it heads first.
    // What is returned is the updated tensor, so the rows attend over themselves as well as over
    // earlier positions.
    const auto cached = [&](const std::string& rowsIn, const std::string& state) {
      const std::string r4 =
          op("reshape", {"1", rows, "16", "64"}, "x = " + rowsIn + ", shape = " + ints({1, -1, 16, 64}));
      const std::string old = "old" + std::to_string(m_next++);
      line("tensor<fp16, [1, 512, 16, 64]> " + old + " = read_state(input = " + state + ");");
      const std::string wide = op("cast", {"1", "512", "16", "64"}, "x = " + old + ", dtype = string(\"fp32\")");
      const std::string next = op("slice_update", {"1", "512", "16", "64"},
                                  "x = " + wide + ", update = " + r4 + ", begin = " + begin + ", end = " + end);
      line("write_state(data = " + next + ", input = " + state + ");");
      const std::string r = op("reshape", {"512", "16", "64"}, "x = " + next + ", shape = " + ints({512, 16, 64}));
      return op("transpose", {"16", "512", "64"}, "x = " + r + ", perm = " + ints({1, 0, 2}));
    };
    const std::string k = cached(kr, "k_cache" + n), v = cached(vr, "v_cache" + n);
    return attendAndFeedForward(x, q, k, v, rows);
  }

  // [0, position, 0, 0] and [1, position + rows, 16, 64] as int32 slice bounds.
  std::pair<std::string, std::string> cacheBounds(int rows) {
    // `position` is an fp32 input while slice bounds are int32, hence the cast. For position 100
    // and one row the bounds are [0, 100, 0, 0] and [1, 101, 16, 64]. position + rows must not
    // pass 512, the length of the state. One pair of bounds serves the keys and values of the six
    // layers.
    const std::string p = "pi" + std::to_string(m_next++);
    line("tensor<int32, [1]> " + p + " = cast(x = position, dtype = string(\"int32\"));");
    const std::string pe = "pe" + std::to_string(m_next++);
    line("tensor<int32, [1]> " + pe + " = add(x = " + p + ", y = " + ints({rows}) + ");");
    const std::string b = "b" + std::to_string(m_next++), e = "e" + std::to_string(m_next++);
    line("tensor<int32, [1]> " + b + "z = const()[val = " + ints({0}) + "];");
    line("tensor<int32, [2]> " + b + "zz = const()[val = " + ints({0, 0}) + "];");
    line("tensor<int32, [1]> " + e + "o = const()[val = " + ints({1}) + "];");
    line("tensor<int32, [2]> " + e + "hw = const()[val = " + ints({16, 64}) + "];");
    line("tensor<int32, [4]> " + b + " = concat(values = (" + b + "z, " + p + ", " + b +
         "zz), axis = int32(0), interleave = bool(false));");
    line("tensor<int32, [4]> " + e + " = concat(values = (" + e + "o, " + pe + ", " + e +
         "hw), axis = int32(0), interleave = bool(false));");
    return {b, e};
  }

  // The fused flow decoder's eight steps on `out` [1, 1,024] from latent_init; returns the latent.
  std::string flowSteps(const std::string& out) {
    // The condition is projected once and the weights are drawn before the loop, so the eight
    // steps reuse the same matrices: the program stores one network and runs its arithmetic eight
    // times.
    const std::string cond = linear(out, "1", kWidth, 512);
    std::string latent = "latent_init";
    const std::string into = weight(512, 32);
    const std::string back = weight(32, 512);
    std::vector<std::string> blocks;
    for (int k = 0; k < 6; ++k) blocks.push_back(weight(512, 512));
    for (int step = 0; step < 8; ++step) {
      std::string h = add(op("linear", {"1", "512"}, "x = " + latent + ", weight = " + into), cond, {"1", "512"});
      // Takes the six matrices in pairs, (0, 1), (2, 3) and (4, 5): norm, first matrix, gelu,
      // second matrix, then a residual add onto h.
      for (int k = 0; k < 6; k += 2) {
        const std::string a =
            op("gelu", {"1", "512"},
               "x = " + op("linear", {"1", "512"},
                           "x = " + norm(h, "1", 512) + ", weight = " + blocks[static_cast<size_t>(k)]));
        h = add(h, op("linear", {"1", "512"}, "x = " + a + ", weight = " + blocks[static_cast<size_t>(k + 1)]),
                {"1", "512"});
      }
      const std::string v = op("linear", {"1", "32"}, "x = " + h + ", weight = " + back);
      // Steps of 1/8, so the eight together cover a unit interval and the result is latent_init
      // plus the mean of the eight predicted directions.
      latent = add(latent, op("mul", {"1", "32"}, "x = " + v + ", y = " + f32(0.125)), {"1", "32"});
    }
    return latent;
  }

  void write(const fs::path& folder, const std::string& signature, const std::vector<std::string>& outputs) {
    std::string out;
    for (size_t i = 0; i < outputs.size(); ++i) out += (i ? ", " : "") + outputs[i];
    m_writer.write(
        folder, "program(1.3)\n{\n  func main<ios18>(" + signature + ") {\n" + m_body + "  } -> (" + out + ");\n}\n");
  }

 private:
  std::mt19937& m_gen;
  BundleWriter m_writer;
  std::string m_body;
  // Filled by endFunction() and read by writeFunctions(). write() does not look at it, so the two
  // ways of writing are not to be mixed in one builder.
  std::string m_functions;
  int m_next = 0;
};

// The text starts with a comma, so it has to follow at least one other input in a signature.
// cache0, position0 and so on are the names that transformerLayer() refers to.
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
    // A builder per scope gives a stage its own body, names and weights, while `gen` runs on
    // through the five stages and ties their values to this order. Here 256 rows are computed
    // whatever valid_len says; it just sets how far the positions advance.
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
    // A NaN differs from itself, so `start` is true exactly where the input is NaN, and bos_emb is
    // taken there. The replacement has to come before the projection: a NaN let through would
    // spread through the layers and, by way of the zero term, into the caches.
    b.line(t32({"1", "1", "32"}) + " seq = select(cond = start, a = bos_emb, b = sequence);");
    b.line(t32({"1", "32"}) + " latent = reshape(x = seq, shape = " + ints({1, 32}) + ");");
    std::string x = b.linear("latent", "1", 32, kWidth);
    for (int i = 0; i < kLayers; ++i) x = b.transformerLayer(x, "1", i, f32(1.0), outputs);
    const std::string out = b.norm(x, "1", kWidth);
    b.line(t32({"1", "1", "1024"}) + " hidden = reshape(x = " + out + ", shape = " + ints({1, 1, kWidth}) + ");");
    const std::string logit = b.linear(out, "1", kWidth, 1);
    // Scaling by 0 and adding -10 gives -10 for any finite logit, so the projection is still
    // computed while the score stays constant.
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
    // The same arithmetic as flowSteps(), written out for a bundle of its own. A change to the
    // network has to be made in both places for the two streaming benchmarks to stay comparable.
    for (int step = 0; step < 8; ++step) {
      std::string h = b.add(b.op("linear", {"1", "512"}, "x = " + latent + ", weight = " + into), cond, {"1", "512"});
      for (int k = 0; k < 6; k += 2) {
        const std::string a =
            b.op("gelu", {"1", "512"},
                 "x = " + b.op("linear", {"1", "512"},
                               "x = " + b.norm(h, "1", 512) + ", weight = " + blocks[static_cast<size_t>(k)]));
        h = b.add(h, b.op("linear", {"1", "512"}, "x = " + a + ", weight = " + blocks[static_cast<size_t>(k + 1)]),
                  {"1", "512"});
      }
      const std::string v = b.op("linear", {"1", "32"}, "x = " + h + ", weight = " + back);
      const std::string dv = b.op("mul", {"1", "32"}, "x = " + v + ", y = " + f32(0.125));
      latent = b.add(latent, dv, {"1", "32"});
    }
    // Multiplying by 1 changes nothing; it gives the last generated value the fixed output name
    // latent_final.
    b.line(t32({"1", "32"}) + " latent_final = mul(x = " + latent + ", y = " + f32(1.0) + ");");
    b.write(folder / "flow_decoder_fused.mlmodelc",
            t32({"1", "1024"}) + " transformer_out, " + t32({"1", "32"}) + " latent_init", {"latent_final"});
  }
  {
    ProgramBuilder b(gen);
    std::string h = b.linear("latent", "1", 32, 512);
    // Two 512 x 512 projections on the single row take the place of attention here, with no cache
    // to read; the feed-forward block of 2,048 follows, and both parts are residual.
    for (int k = 0; k < 8; ++k) {
      const std::string a = b.linear(b.norm(h, "1", 512), "1", 512, 512);
      h = b.add(h, b.linear(a, "1", 512, 512), {"1", "512"});
      const std::string f = b.op("gelu", {"1", "2048"}, "x = " + b.linear(b.norm(h, "1", 512), "1", 512, 2048));
      h = b.add(h, b.linear(f, "1", 2048, 512), {"1", "512"});
    }
    // One row is expanded to 15,360 values and viewed as 240 rows of 64, on which the next four
    // blocks work. Eight values per row then give 240 x 8 = 1,920 samples, which is 80 ms at
    // 24,000 samples per second.
    const std::string up = b.linear(h, "1", 512, 240 * 64);
    std::string r = b.op("reshape", {"240", "64"}, "x = " + up + ", shape = " + ints({240, 64}));
    for (int k = 0; k < 4; ++k) {
      const std::string f = b.op("gelu", {"240", "256"}, "x = " + b.linear(r, "240", 64, 256));
      r = b.add(r, b.linear(f, "240", 256, 64), {"240", "64"});
    }
    const std::string s = b.linear(r, "240", 64, 8);
    b.line(t32({"1", "1", "1920"}) + " audio = reshape(x = " + s + ", shape = " + ints({1, 1, 1920}) + ");");
    const std::string m =
        b.op("reduce_mean", {"1", "1"}, "x = " + r + ", axes = " + ints({0, 1}) + ", keep_dims = bool(true)");
    // The streaming state leaves equal to its input and is tied to the upsampling work by a zero
    // term, as the layer caches are. The reshape to three axes lets that term broadcast over [1,
    // 512, 6].
    const std::string z = b.op("mul", {"1", "1"}, "x = " + m + ", y = " + f32(0.0));
    const std::string z3 = b.op("reshape", {"1", "1", "1"}, "x = " + z + ", shape = " + ints({1, 1, 1}));
    b.line(t32({"1", "512", "6"}) + " var_2 = add(x = conv0_prev, y = " + z3 + ");");
    b.write(folder / "mimi_decoder.mlmodelc", t32({"1", "32"}) + " latent, " + t32({"1", "512", "6"}) + " conv0_prev",
            {"audio", "var_2"});
  }
}

// Declares 12 states of 524,288 fp16 values, 1 MiB apiece. Both functions of the model use this
// list, so they agree on the layout and one state object can be passed from prefill to generate.
std::string stateParams() {
  std::string s;
  for (int i = 0; i < kLayers; ++i) {
    s += ", state<tensor<fp16, [1, 512, 16, 64]>> k_cache" + std::to_string(i) +
         ", state<tensor<fp16, [1, 512, 16, 64]>> v_cache" + std::to_string(i);
  }
  return s;
}

// The stateful two-function model: "prefill" writes up to 256 rows into every layer's state
// caches, "generate" runs the flow LM step and the eight flow steps in one prediction.
void writeStateModel(const fs::path& folder, std::mt19937& gen) {
  // One builder serves both functions, so their weights land in one bundle, but the functions draw
  // their own: prefill and generate do not share matrices.
  ProgramBuilder b(gen);
  {
    b.line(t32({"256", "1024"}) + " rows = reshape(x = conditioning, shape = " + ints({256, kWidth}) + ");");
    // The slice covers 256 rows even when fewer are valid, so position must be at most 256. With
    // 64 valid rows at position 0, slots 0 to 255 are written and new_position is 64; steps that
    // go on from there overwrite the filler slots one by one.
    const auto [begin, end] = b.cacheBounds(256);
    std::string x = "rows";
    for (int i = 0; i < kLayers; ++i) x = b.stateLayer(x, "256", i, begin, end);
    // new_position is this function's only output and would otherwise depend on nothing but
    // position and valid_len. The zero term ties it to the result of the last layer.
    const std::string m =
        b.op("reduce_mean", {"1", "1"}, "x = " + x + ", axes = " + ints({0, 1}) + ", keep_dims = bool(true)");
    const std::string z = b.op("mul", {"1", "1"}, "x = " + m + ", y = " + f32(0.0));
    const std::string advanced = b.add("position", "valid_len", {"1"});
    b.line(t32({"1"}) + " new_position = add(x = " + advanced +
           ", y = " + b.op("reshape", {"1"}, "x = " + z + ", shape = " + ints({1})) + ");");
    b.endFunction("prefill",
                  t32({"1", "256", "1024"}) + " conditioning, " + t32({"1"}) + " valid_len, " + t32({"1"}) +
                      " position" + stateParams(),
                  {"new_position"});
  }
  {
    // `sequence` is used as it is, without the NaN test and the bos_emb input of flowlm_step, so
    // the caller has to pass the start embedding itself for the first frame.
    b.line(t32({"1", "32"}) + " latent = reshape(x = sequence, shape = " + ints({1, 32}) + ");");
    std::string x = b.linear("latent", "1", 32, kWidth);
    const auto [begin, end] = b.cacheBounds(1);
    for (int i = 0; i < kLayers; ++i) x = b.stateLayer(x, "1", i, begin, end);
    const std::string out = b.norm(x, "1", kWidth);
    const std::string latent = b.flowSteps(out);
    b.line(t32({"1", "32"}) + " latent_final = mul(x = " + latent + ", y = " + f32(1.0) + ");");
    const std::string logit = b.linear(out, "1", kWidth, 1);
    // As in flowlm_step, the result is -10 for any finite logit; only the output's name and shape
    // differ.
    const std::string never =
        b.op("add", {"1", "1"},
             "x = " + b.op("mul", {"1", "1"}, "x = " + logit + ", y = " + f32(0.0)) + ", y = " + f32(-10.0));
    b.line(t32({"1"}) + " is_eos = reshape(x = " + never + ", shape = " + ints({1}) + ");");
    b.endFunction("generate",
                  t32({"1", "1", "32"}) + " sequence, " + t32({"1", "32"}) + " latent_init, " + t32({"1"}) +
                      " position" + stateParams(),
                  {"latent_final", "is_eos"});
  }
  b.writeFunctions(folder);
}

// The generator is local with a fixed seed, so repeated calls give equal constants. The pieces are
// the unknown mark, the word mark and 95 printable ASCII characters, 97 in all, which stays below
// the 128 rows of 1,024 values in the embedding table.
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
  // This runs while an Engine is being built, where there is no benchmark state to mark as
  // skipped, so a failure prints its message and ends the process.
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
    // As the engine's store loads it: the flow decoder on one thread.
    const fs::path flow = dir.path() / "flow_decoder_fused.mlmodelc";
    models.flow = loaded(flow, PocketTtsModelStore::threadsFor(flow, threads));
    models.mimi = loaded(dir.path() / "mimi_decoder.mlmodelc", threads);
    models.condKeys = PocketTtsLayerKeys::discover(*models.condPrefill, "cond_prefill", kLayers, false).value();
    // cond_step comes from the same layer code as cond_prefill, so its cache and position outputs
    // carry the same names and one set of keys fits both. If the two stages ever differ in their
    // outputs, they need separate discovery.
    models.condPrefillKeys = models.condKeys;
    models.flowlmKeys = PocketTtsLayerKeys::discover(*models.step, "flowlm_step", kLayers, true).value();
    models.mimiKeys = PocketTtsMimiKeys::discover(*models.mimi).value();
  }
  // Declared before `models`, so it is destroyed after them and the folder object outlives the
  // models loaded from it.
  dorvu::test::TempDir dir;
  PocketTtsStreamingGenerator::Models models;
};

// One engine per thread count, built on first request and kept until exit. The benchmarks call it
// before their loop, so writing and loading the bundles is not timed. A returned reference stays
// valid when engines for other thread counts are added.
Engine& engine(int threads) {
  static std::map<int, std::unique_ptr<Engine>> engines;
  auto& e = engines[threads];
  if (!e) e = std::make_unique<Engine>(threads);
  return *e;
}

// Times a stream of 80 ms frames: the wait for the first, then the steady cost of the others.
struct FrameTiming {
  // Both times are sums over the benchmark's iterations and are divided in report(); `frames` is
  // the count of the latest run, not a sum.
  double firstMs = 0, frameMs = 0;
  int frames = 0;

  // Reads `next` (giving an error, an empty optional at the end, or a frame) to its end; false
  // when the run was skipped.
  template <typename Next>
  bool read(benchmark::State& state, std::chrono::steady_clock::time_point start, Next&& next) {
    std::chrono::steady_clock::time_point first, last;
    int n = 0;
    for (;;) {
      auto frame = next();
      if (!frame) {
        state.SkipWithError((frame.error().message + " " + frame.error().detail).c_str());
        return false;
      }
      if (!*frame) break;
      // The clock is read when a frame has arrived, so the call that reports the end of the stream
      // adds nothing to the frame times.
      last = std::chrono::steady_clock::now();
      if (n++ == 0) first = last;
      benchmark::DoNotOptimize((*frame)->samples.data());
    }
    // The steady cost needs a gap between two arrivals; with a single frame the division by n - 1
    // below would be a division by zero.
    if (n < 2) {
      state.SkipWithError("fewer than two frames");
      return false;
    }
    firstMs += std::chrono::duration<double, std::milli>(first - start).count();
    // Average gap between arrivals: a first frame at 120 ms and a fifth at 320 ms give 200 / 4 =
    // 50 ms. Conditioning therefore counts toward firstMs alone.
    frameMs += std::chrono::duration<double, std::milli>(last - first).count() / (n - 1);
    frames = n;
    return true;
  }

  void report(benchmark::State& state) const {
    const double iterations = static_cast<double>(state.iterations());
    state.counters["frames"] = frames;
    state.counters["first_audio_ms"] = firstMs / iterations;
    state.counters["frame_ms"] = frameMs / iterations;
    // A frame holds 80 ms of audio, so a cost of 20 ms per frame is reported as 4 times real time.
    state.counters["rtf_x"] = 80.0 / (frameMs / iterations);
  }
};

// One sentence of 12 words: (12 + 2) × 12.5 = 175 frames (14 s of audio) after conditioning on
// its tokens.
void BM_PocketTtsStreaming(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  auto& e = engine(threads);
  const std::string sentence = "The quick brown fox jumps over the lazy dog near the river bank.";
  FrameTiming timing;
  for (auto _ : state) {
    // The generator takes the models by move, so an iteration works on a copy and the cached
    // engine keeps its own.
    auto models = e.models;
    Synth::MimiState mimi{Synth::makeInitialMimiState("/nonexistent", models.mimiKeys.stateShapes).value()};
    auto g = std::make_shared<PocketTtsStreamingGenerator>(
        constants(), PocketTtsVoiceData{}, std::vector<Synth::TextChunk>{{sentence, false}}, std::move(models), mimi,
        PocketTtsStreamingGenerator::bosEmbeddingArray(constants().bosEmbedding).value(), 7);
    // Started once the generator and its constants exist, so the first-frame time covers
    // conditioning and the first frame but not the building of the tokenizer or the embedding
    // table.
    const auto start = std::chrono::steady_clock::now();
    // The callback holds its own shared_ptr, so the generator lives at least as long as the
    // callable that runs it.
    PocketTtsFrameStream stream([g](PocketTtsFrameChannel& c) { g->run(c); });
    if (!timing.read(state, start, [&] { return stream.next(); })) return;
  }
  // Steady-state cost of one 80 ms frame (flow step, flow decoder, Mimi decoder).
  timing.report(state);
}
BENCHMARK(BM_PocketTtsStreaming)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

// Time per op type (or type and shape) of one stage's steady-state prediction, to stderr.
void profileStage(const Engine& e, int stage, int threads, const DictionaryFeatureProvider& in, bool byShape) {
  // Indexed by the stage number of BM_PocketTtsStage, so the order has to match the branches
  // there.
  const char* names[] = {"flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc"};
  auto bundle = runtime::CompiledBundle::open(e.dir.path() / names[stage]);
  if (!bundle) return;
  runtime::ExecutionOptions o;
  o.threads = PocketTtsModelStore::threadsFor(names[stage], threads);
  o.profile = std::make_shared<runtime::OpProfile>();
  o.profile->byShape = byShape;
  // The plan is made from a freshly opened bundle with profiling switched on, apart from the model
  // that the benchmark times, so the loop's figures carry no profiling cost.
  auto plan = (*bundle)->plan("", o);
  if (!plan) return;
  std::map<std::string, runtime::Tensor> tensors;
  for (const auto& name : in.featureNames()) {
    const MultiArray* a = in.multiArray(name);
    runtime::Tensor t =
        runtime::Tensor::allocate(runtime::DType::Fp32, runtime::Shape(a->shape().begin(), a->shape().end()));
    tensors[name] = t;
  }
  // The second run shows the steady state (buffers recycled, pages present).
  if (!(*plan)->run(tensors, nullptr)) return;
  // Drops what the warm-up run recorded, so that the sums printed below belong to the run that
  // `total` measures.
  o.profile->secondsAndCalls.clear();
  const auto start = std::chrono::steady_clock::now();
  if (!(*plan)->run(tensors, nullptr)) return;
  const double total = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  double ops = 0;
  for (const auto& [type, sc] : o.profile->secondsAndCalls) {
    std::fprintf(stderr, "  %-56s %8.3f ms %6lld calls\n", type.c_str(), sc.first * 1e3, sc.second);
    ops += sc.first * 1e3;
  }
  // Comparing the two figures shows how much of the run lies outside the operations' own timers.
  std::fprintf(stderr, "  stage %d on %d threads: %.3f ms in ops of %.3f ms\n", stage, threads, ops, total);
}

// One prediction of each per-frame stage alone, to show where a frame's time goes:
// 0 flow LM step (6 layers over the 512-position caches), 1 fused flow decoder (on the one
// thread the engine gives it, whatever the argument), 2 Mimi decoder.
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
  // Outputs are not fed back, so the predictions repeat the same work on the same inputs, with
  // positions and caches at zero for the flow LM step.
  for (auto _ : state) {
    auto out = model->predict(in);
    if (!out) {
      state.SkipWithError(out.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  // Comes after the timed loop, so it does not touch the result. The value "shape" splits the
  // times by type and shape; any other value, even an empty one, groups them by type.
  if (const char* mode = std::getenv("SONVEXA_BENCH_PROFILE"))
    profileStage(e, stage, threads, in, std::string(mode) == "shape");
}
BENCHMARK(BM_PocketTtsStage)
    ->ArgNames({"threads", "stage"})
    ->ArgsProduct({{1, 8}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

// Adds the two-function model to an Engine with the same thread count. `io` is bound first, which
// builds that Engine if needed; the Mimi model and its keys are borrowed from it and not written a
// second time.
struct StateEngine {
  explicit StateEngine(int threads) : io(engine(threads)) {
    std::mt19937 gen(43);
    writeStateModel(dir.path() / "pocket_state.mlmodelc", gen);
    // Both functions live in one bundle and are loaded as two models, told apart by functionName
    // alone.
    for (const char* function : {"prefill", "generate"}) {
      ModelConfiguration c;
      c.functionName = function;
      auto m = CompiledModel::load(dir.path() / "pocket_state.mlmodelc", c, RuntimeOptions{threads, false});
      if (!m) {
        std::fprintf(stderr, "pocket_state: %s %s\n", m.error().message.c_str(), m.error().detail.c_str());
        std::abort();
      }
      (std::string(function) == "prefill" ? models.prefill : models.generate) = *m;
    }
  }
  Engine& io;
  dorvu::test::TempDir dir;
  PocketTtsStateModels models;
};

// Declared ahead because stateEngineFolder() calls it above its definition.
StateEngine& stateEngine(int threads);

// Where one prediction of the stateful model's function goes by op, as profileStage does for the
// per-frame stages; the state starts empty.
void profileStateStage(const fs::path& folder, const std::string& function, int threads,
                       const DictionaryFeatureProvider& in, bool byShape) {
  auto bundle = runtime::CompiledBundle::open(folder / "pocket_state.mlmodelc");
  if (!bundle) return;
  runtime::ExecutionOptions o;
  o.threads = threads;
  o.profile = std::make_shared<runtime::OpProfile>();
  o.profile->byShape = byShape;
  auto plan = (*bundle)->plan(function, o);
  if (!plan) return;
  // The warm-up and the measured run share this state and the same tensors, so the second run
  // overwrites the slots that the first one filled.
  auto modelState = (*plan)->makeState();
  std::map<std::string, runtime::Tensor> tensors;
  for (const auto& name : in.featureNames()) {
    const MultiArray* a = in.multiArray(name);
    tensors[name] =
        runtime::Tensor::allocate(runtime::DType::Fp32, runtime::Shape(a->shape().begin(), a->shape().end()));
  }
  if (!(*plan)->run(tensors, &modelState)) return;
  o.profile->secondsAndCalls.clear();
  const auto start = std::chrono::steady_clock::now();
  if (!(*plan)->run(tensors, &modelState)) return;
  const double total = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  double ops = 0;
  for (const auto& [type, sc] : o.profile->secondsAndCalls) {
    std::fprintf(stderr, "  %-56s %8.3f ms %6lld calls\n", type.c_str(), sc.first * 1e3, sc.second);
    ops += sc.first * 1e3;
  }
  std::fprintf(stderr, "  %s on %d threads: %.3f ms in ops of %.3f ms\n", function.c_str(), threads, ops, total);
}

// Points into the cached engine, so it stays valid until exit. A thread count not seen before
// builds that engine first.
const fs::path* stateEngineFolder(int threads) { return &stateEngine(threads).dir.path(); }

StateEngine& stateEngine(int threads) {
  static std::map<int, std::unique_ptr<StateEngine>> engines;
  auto& e = engines[threads];
  if (!e) e = std::make_unique<StateEngine>(threads);
  return *e;
}

// The same sentence through a state-configuration session: the voice snapshot is restored, the
// text prefilled into the model state, then one generate prediction (flow step and flow decoder
// together) and one Mimi prediction per frame.
void BM_PocketTtsStateStreaming(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  auto& e = stateEngine(threads);
  const std::string sentence = "The quick brown fox jumps over the lazy dog near the river bank.";
  FrameTiming timing;
  for (auto _ : state) {
    // Rebuilt in each iteration because start() takes it by move. The sentence has 64 characters
    // and the tokenizer's pieces are single characters, so the limit of 200 tokens below leaves it
    // in one chunk.
    PocketTtsSession::Configuration c;
    c.state = PocketTtsSession::StateConfiguration{e.models, PocketTtsVoiceData{}};
    c.mimiModel = e.io.models.mimi;
    c.mimiKeys = e.io.models.mimiKeys;
    c.mimiState = Synth::MimiState{Synth::makeInitialMimiState("/nonexistent", c.mimiKeys.stateShapes).value()};
    c.constants = constants();
    c.bosEmb = PocketTtsStreamingGenerator::bosEmbeddingArray(c.constants.bosEmbedding).value();
    c.maxTokensPerChunk = 200;
    c.seed = 7;
    // Set after the configuration is built but before start(), so restoring the voice and
    // prefilling the text count toward the first frame.
    const auto start = std::chrono::steady_clock::now();
    auto session = PocketTtsSession::start(std::move(c));
    session->enqueue(sentence);
    // The text is closed before reading, because read() goes on until next() reports the end of
    // the stream.
    session->finish();
    if (!timing.read(state, start, [&] { return session->next(); })) return;
  }
  // Steady-state cost of one 80 ms frame (generate and Mimi decoder).
  timing.report(state);
}
BENCHMARK(BM_PocketTtsStateStreaming)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

// One prediction of the stateful model alone: 0 generate (flow step and flow decoder, caches in
// the model state), 1 prefill of 256 rows.
void BM_PocketTtsStateStage(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int stage = static_cast<int>(state.range(1));
  auto& e = stateEngine(threads);
  const auto zeros = [](const Shape& shape) { return MultiArray::make(shape, DataType::Float32).value(); };
  // Made from the generate model but also passed to prefill when stage is 1. That works because
  // both functions declare the same states through stateParams().
  auto modelState = e.models.generate->makeState().value();
  DictionaryFeatureProvider in;
  const Model* model = stage == 0 ? e.models.generate.get() : e.models.prefill.get();
  auto position = zeros({1});
  // Generate writes slot 100, as in mid-stream, and prefill writes slots 0 to 255. The position is
  // not advanced between predictions, so the same slots are rewritten and a long run cannot pass
  // the 512 positions.
  position.setValue(0, stage == 0 ? 100 : 0);
  in.set("position", position);
  if (stage == 0) {
    in.set("sequence", zeros({1, 1, 32}));
    in.set("latent_init", zeros({1, 32}));
  } else {
    in.set("conditioning", zeros({1, 256, 1024}));
    // With valid_len 0 the returned position does not move, yet the 256 rows are still computed,
    // so the time is that of a full prefill.
    in.set("valid_len", zeros({1}));
  }
  // Runs ahead of the timed loop with a plan and a state of its own, so modelState is left as it
  // was made.
  if (const char* mode = std::getenv("SONVEXA_BENCH_PROFILE")) {
    profileStateStage(*stateEngineFolder(threads), stage == 0 ? "generate" : "prefill", threads, in,
                      std::string(mode) == "shape");
  }
  for (auto _ : state) {
    auto out = model->predict(in, modelState);
    if (!out) {
      state.SkipWithError((out.error().message + " " + out.error().detail).c_str());
      return;
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PocketTtsStateStage)
    ->ArgNames({"threads", "stage"})
    ->ArgsProduct({{1, 8}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace
