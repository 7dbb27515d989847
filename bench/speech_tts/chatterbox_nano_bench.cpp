// Chatterbox Nano: one synthesis of 10 s of speech (247 sampled speech tokens plus the three
// silence tokens, 250 tokens of 40 ms) through the synthesizer, with stages of the real language
// model's size and random weights, for both output capacities, at 8 threads per prediction.
//
// The stages are compiled bundles with the real feature names and shapes, run by the CPU
// runtime:
// - language model: 12 pre-norm transformer layers 768 wide (12 heads of 64, feed-forward
//   3,072) and a 6,563-way head, as the real model's cache geometry (12 × 12 × 1,536 × 64) and
//   vocabulary fix it. The prefill runs them over the 512-row window and returns both caches;
//   the decode runs them on one row, attending over the whole 1,536-position cache held in its
//   state. The two functions share one weight file. The decode does not write its new row back
//   into the state, so that its figures compare with earlier runs; the runtime writes such a row
//   in place, moving one row of the cache, not all of it.
//   Its logits are biased so that the stop token comes after exactly 247 speech tokens.
// - flow and vocoder: the Parts fix only their inputs and outputs, so their insides are sized by
//   judgement: the flow embeds the token bucket, upsamples it to the mel frames and runs 6
//   transformer layers 512 wide (8 heads, feed-forward 2,048) over every frame of the bucket;
//   the vocoder upsamples the mel frames ×8, ×5, ×3 through residual layers 256, 128 and 64 wide
//   and projects to 4 samples per step, adding the harmonic noise.
// The time to first audio is the whole synthesis: the engine returns audio only when done.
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
#include "speech/runtime/bundle_writer.h"
#include "speech/tts/chatterbox/chatterbox_nano_synthesizer.h"
#include "support/temp_dir.h"

namespace {

using namespace sonvexa;
using namespace sonvexa::tts;
namespace fs = std::filesystem;
namespace C = ChatterboxNanoConstants;
using runtime::DType;
using runtime::test::BundleWriter;
using runtime::test::hexFloat;

// BM_ChatterboxNanoSynthesis checks every result against this count plus C::silenceTokenCount, and
// Engine derives the stop position from it, so the two stay in step when it changes.
constexpr int kSpeechTokens = 247;  // + 3 silence tokens = 250 tokens = 10 s
// Counts towards the prompt length from which Engine works out the stop position, besides sizing
// condEmb.
constexpr int kCondRows = 34;
constexpr int kPromptTokens = 100;
// Keep to lower-case letters and blanks: the small vocabulary written by tokenizer() holds little
// else.
const std::string kText = "the quick brown fox jumps over the lazy dog while the band plays on";

// Scalar literal for the program text; the value goes through hexFloat rather than a decimal
// rendering.
std::string f32(double v) { return "fp32(" + hexFloat(v) + ")"; }
// One-dimensional integer literal used for shapes, axes, permutations and paddings: ints({1, 0,
// 2}) gives tensor<int32, [3]>([1, 0, 2]).
std::string ints(const std::vector<int>& v) {
  std::string s = "tensor<int32, [" + std::to_string(v.size()) + "]>([";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "])";
}
// Type of an fp32 tensor in program text: t32({2, 3}) gives tensor<fp32, [2, 3]>.
std::string t32(const std::vector<int>& d) {
  std::string s = "tensor<fp32, [";
  for (size_t i = 0; i < d.size(); ++i) s += (i ? ", " : "") + std::to_string(d[i]);
  return s + "]>";
}

// Weights live once in the bundle's weight file; each function declares its own const over the
// same blob, so two functions share them.
class Weights {
 public:
  // A fixed seed makes the weights repeatable, as long as the matrices are first asked for in the
  // same order: they draw from one generator.
  explicit Weights(unsigned seed) : m_gen(seed) {}
  // A random fp16 matrix [o, i] scaled for unit-variance outputs; the same key gives the same blob.
  const std::string& matrix(const std::string& key, int o, int i) {
    // The key alone decides a hit; o and i are not compared. A key reused with another shape would
    // return the first shape's blob, so each matrix of a bundle needs its own key.
    auto it = m_literals.find(key);
    if (it != m_literals.end()) return it->second;
    // A sum of i products of unit-variance inputs with weights of variance 1/i has variance 1
    // again, so activations keep their size through the layers. For i = 1,024 the deviation is
    // 1/32.
    std::normal_distribution<float> d(0.0f, 1.0f / std::sqrt(static_cast<float>(i)));
    std::vector<float> v(static_cast<size_t>(o) * static_cast<size_t>(i));
    for (float& x : v) x = d(m_gen);
    // The returned reference stays valid while further keys are added, because std::map does not
    // move its elements.
    return m_literals[key] = writer.addWeight(DType::Fp16, {o, i}, v);
  }
  // Shares the key map with matrix(), so a vector must not take a matrix's key. Stored as Fp32,
  // unlike the matrices.
  const std::string& vector(const std::string& key, const std::vector<float>& v) {
    auto it = m_literals.find(key);
    if (it != m_literals.end()) return it->second;
    return m_literals[key] = writer.addWeight(DType::Fp32, {static_cast<int64_t>(v.size())}, v);
  }
  // Building the program text is what adds the blobs, so write() must come after the text of every
  // function in the bundle has been built.
  BundleWriter writer;

 private:
  std::mt19937 m_gen;
  std::map<std::string, std::string> m_literals;
};

// Builds the text of one function. Each helper appends its statement to the body and returns the
// name of the value it defines, and that name is the operand of later calls. Nested calls append
// their lines while the outer call's arguments are being built, so a value is always defined above
// its use.
class Function {
 public:
  // Keeps a reference, so the Weights object must outlive this one.
  explicit Function(Weights& w) : m_w(w) {}
  // Declares a new const under a fresh name at every call, while the blob behind it is shared by
  // key: prefill and decode each declare "l0qkv" for themselves over the same stored matrix.
  std::string weight(const std::string& key, int o, int i) {
    const std::string name = "w" + std::to_string(m_next++);
    line(t32({o, i}) + " " + name + " = const()[val = " + m_w.matrix(key, o, i) + "];");
    return name;
  }
  // For operations with a single fp32 output. The shape is written as given, not worked out from
  // the operands, so the caller must pass the one the operation really yields.
  std::string op(const std::string& type, const std::vector<int>& shape, const std::string& args) {
    const std::string name = "v" + std::to_string(m_next++);
    line(t32(shape) + " " + name + " = " + type + "(" + args + ");");
    return name;
  }
  // Maps [rows, in] to [rows, out]. The weight is laid out [out, in], hence the swapped order in
  // the call, and there is no bias.
  std::string linear(const std::string& key, const std::string& x, int rows, int in, int out) {
    return op("linear", {rows, out}, "x = " + x + ", weight = " + weight(key, out, in));
  }
  std::string add(const std::string& x, const std::string& y, const std::vector<int>& shape) {
    return op("add", shape, "x = " + x + ", y = " + y);
  }
  // Normalizes each row over its width, with no learned scale or offset.
  std::string norm(const std::string& x, int rows, int width) {
    return op("layer_norm", {rows, width}, "x = " + x + ", axes = " + ints({1}) + ", epsilon = " + f32(1e-5));
  }
  // Splits [rows, count * 64] into [count, rows, 64], so that the batched matmul in attend()
  // treats each head separately. The width must be exactly count * 64: 12 heads for 768, 8 for
  // 512.
  std::string heads(const std::string& x, int rows, int count) {
    const std::string r = op("reshape", {rows, count, 64}, "x = " + x + ", shape = " + ints({rows, count, 64}));
    return op("transpose", {count, rows, 64}, "x = " + r + ", perm = " + ints({1, 0, 2}));
  }
  // Scaled dot-product attention from [count, rows, 64] queries over [count, keys, 64] keys and
  // values, back to [rows, count * 64]. `rows` and `keys` are separate so that the decode can set
  // one query row against the whole cache. No mask is applied: every row attends to every key
  // position, filled or not, and the cost depends on the shapes alone.
  std::string attend(const std::string& q, const std::string& k, const std::string& v, int rows, int keys, int count) {
    const std::string s = op("matmul", {count, rows, keys},
                             "x = " + q + ", y = " + k + ", transpose_x = bool(false), transpose_y = bool(true)");
    // 0.125 is 1/sqrt(64), the usual scaling for heads of 64. The mul is appended while the
    // softmax's arguments are built, so it stands above the softmax in the text.
    const std::string w =
        op("softmax", {count, rows, keys},
           "x = " + op("mul", {count, rows, keys}, "x = " + s + ", y = " + f32(0.125)) + ", axis = int32(-1)");
    const std::string a = op("matmul", {count, rows, 64},
                             "x = " + w + ", y = " + v + ", transpose_x = bool(false), transpose_y = bool(false)");
    // Undoes heads(): the heads of a row must lie next to each other before the reshape can join
    // them into one row.
    const std::string t = op("transpose", {rows, count, 64}, "x = " + a + ", perm = " + ints({1, 0, 2}));
    return op("reshape", {rows, count * 64}, "x = " + t + ", shape = " + ints({rows, count * 64}));
  }
  // Attention output projection and feed-forward, both residual.
  std::string finish(const std::string& key, const std::string& x, const std::string& att, int rows, int width,
                     int ff) {
    // The caller normalizes the input of the attention; here only the feed-forward's input is
    // normalized. The suffixes "o", "f1" and "f2" keep the layer's three matrices apart under its
    // key.
    const std::string x1 = add(x, linear(key + "o", att, rows, width, width), {rows, width});
    const std::string g = op("gelu", {rows, ff}, "x = " + linear(key + "f1", norm(x1, rows, width), rows, width, ff));
    return add(x1, linear(key + "f2", g, rows, ff, width), {rows, width});
  }
  // Takes a whole statement, for what op() cannot express: fixed names, several outputs, or types
  // other than fp32.
  void line(const std::string& text) { m_body += "    " + text + "\n"; }
  // Wraps the body collected so far, so it belongs after the last statement. The names in
  // `outputs` must be defined in the body.
  std::string text(const std::string& name, const std::string& signature, const std::string& outputs) const {
    return "  func " + name + "<ios18>(" + signature + ") {\n" + m_body + "  } -> (" + outputs + ");\n";
  }

 private:
  Weights& m_w;
  std::string m_body;
  // One counter serves both the "w" and the "v" names. The hand-written names in the program
  // functions must avoid those letters followed by a plain number.
  int m_next = 0;
};

// heads() and attend() have 64 values per head built in, so kWidth must equal kHeads * 64.
constexpr int kWidth = C::hiddenSize, kHeads = C::kvHeads, kFeedForward = 3072;

// Text of the function that runs the full window and returns the logits with both caches. Its
// matrix keys are the ones decodeFunction uses, which is what makes the two share weights.
std::string prefillFunction(Weights& w) {
  Function f(w);
  const int rows = C::prefillLength;
  f.line(t32({rows, kWidth}) + " x0 = reshape(x = inputs_embeds, shape = " + ints({rows, kWidth}) + ");");
  std::string x = "x0", keys, values;
  for (int l = 0; l < C::layerCount; ++l) {
    const std::string n = std::to_string(l), key = "l" + n;
    // One matrix of 2,304 × 768 yields query, key and value side by side, and the split below cuts
    // them apart along the width.
    const std::string qkv = f.linear(key + "qkv", f.norm(x, rows, kWidth), rows, kWidth, 3 * kWidth);
    // Written with line() because split has three outputs and op() declares one. The layer number
    // in the names keeps the layers apart.
    f.line(t32({rows, kWidth}) + " sq" + n + ", " + t32({rows, kWidth}) + " sk" + n + ", " + t32({rows, kWidth}) +
           " sv" + n + " = split(x = " + qkv + ", axis = int32(1), num_splits = int32(3));");
    const std::string q = f.heads("sq" + n, rows, kHeads), k = f.heads("sk" + n, rows, kHeads),
                      v = f.heads("sv" + n, rows, kHeads);
    x = f.finish(key, x, f.attend(q, k, v, rows, rows, kHeads), rows, kWidth, kFeedForward);
    // The pairs pad the last two axes: nothing before and 1,536 - 512 = 1,024 positions after the
    // window, and nothing around the 64 values. That brings [12, 512, 64] to the cache's [12,
    // 1536, 64].
    const std::string pad =
        ", pad = " + ints({0, C::maxContext - rows, 0, 0}) + ", mode = string(\"constant\"), constant_val = " + f32(0);
    if (l) {
      keys += ", ";
      values += ", ";
    }
    // Attention above used the unpadded keys and values, so the window is not attended over the
    // zero positions; the padding is for the returned cache alone.
    keys += f.op("pad", {kHeads, C::maxContext, 64}, "x = " + k + pad);
    values += f.op("pad", {kHeads, C::maxContext, 64}, "x = " + v + pad);
  }
  const std::vector<int> kv{C::layerCount, kHeads, C::maxContext, 64};
  // Stacking along a new first axis gives layer × head × position × 64, with the layers in the
  // order of the loop.
  f.line(t32(kv) + " kv_k = stack(values = (" + keys + "), axis = int32(0));");
  f.line(t32(kv) + " kv_v = stack(values = (" + values + "), axis = int32(0));");
  // Takes row 0 whatever input_len holds. The head then runs on a single row, and the work is the
  // same for whichever row is picked.
  const std::string last =
      f.op("slice_by_index", {1, kWidth}, "x = " + x + ", begin = " + ints({0, 0}) + ", end = " + ints({1, kWidth}));
  const std::string head = f.linear("head", f.norm(last, 1, kWidth), 1, kWidth, C::outputVocabSize);
  const std::string len = f.op("cast", {1}, "x = input_len, dtype = string(\"fp32\")");
  // Multiplying by zero lets input_len take part in the graph without changing the logits: a
  // length of 300 adds 0.
  const std::string zero = f.op("mul", {1}, "x = " + len + ", y = " + f32(0.0));
  const std::string sum = f.add(head, zero, {1, C::outputVocabSize});
  f.line(t32({1, 1, C::outputVocabSize}) + " logits = reshape(x = " + sum +
         ", shape = " + ints({1, 1, C::outputVocabSize}) + ");");
  return f.text("prefill", t32({1, rows, kWidth}) + " inputs_embeds, tensor<int32, [1]> input_len",
                "logits, kv_k, kv_v");
}

// `stopAt`: the first cache position whose output is the stop token.
std::string decodeFunction(Weights& w, int stopAt) {
  // A new Function starts its names from zero again, which is fine because names are local to a
  // function; the blobs are shared through `w`.
  Function f(w);
  const std::vector<int> state{1, kHeads, C::maxContext, 64};
  // Grows by two state parameters per layer in the loop below, so it can only be used once the
  // loop has ended.
  std::string signature = t32({1, 1, kWidth}) + " inputs_embeds, tensor<int32, [1]> cur_len";
  f.line(t32({1, kWidth}) + " x0 = reshape(x = inputs_embeds, shape = " + ints({1, kWidth}) + ");");
  std::string x = "x0";
  for (int l = 0; l < C::layerCount; ++l) {
    const std::string n = std::to_string(l), key = "l" + n;
    // Adds kv_k_0, kv_v_0, kv_k_1 and so on. The type is spelled out in numbers and has to agree
    // with `state` above, which is built from the constants.
    for (const char* kind : {"kv_k_", "kv_v_"})
      signature += ", state<tensor<fp16, [1, 12, 1536, 64]>> " + std::string(kind) + n;
    const std::string qkv = f.linear(key + "qkv", f.norm(x, 1, kWidth), 1, kWidth, 3 * kWidth);
    f.line(t32({1, kWidth}) + " sq" + n + ", " + t32({1, kWidth}) + " sk" + n + ", " + t32({1, kWidth}) + " sv" + n +
           " = split(x = " + qkv + ", axis = int32(1), num_splits = int32(3));");
    // Only the query of the new row enters the attention; keys and values are read from the cache.
    const std::string q = f.heads("sq" + n, 1, kHeads);
    // Reads one half-float cache from the state, widens it to fp32 for the matmul and drops the
    // leading 1. Each holds 12 × 1,536 × 64 = 1,179,648 values. For layer 3 and kind "k" it reads
    // kv_k_3 into cache_k3.
    auto cached = [&](const std::string& kind) {
      f.line("tensor<fp16, [1, 12, 1536, 64]> cache_" + kind + n + " = read_state(input = kv_" + kind + "_" + n + ");");
      const std::string c = f.op("cast", state, "x = cache_" + kind + n + ", dtype = string(\"fp32\")");
      return f.op("reshape", {kHeads, C::maxContext, 64},
                  "x = " + c + ", shape = " + ints({kHeads, C::maxContext, 64}));
    };
    const std::string k = cached("k"), v = cached("v");
    // One query row over all 1,536 positions, so a step costs the same early and late in the
    // utterance.
    x = f.finish(key, x, f.attend(q, k, v, 1, C::maxContext, kHeads), 1, kWidth, kFeedForward);
  }
  const std::string head = f.linear("head", f.norm(x, 1, kWidth), 1, kWidth, C::outputVocabSize);
  // Stop: -1e4 before `stopAt`, +1e4 from it; the start token never.
  std::vector<float> stopMask(C::outputVocabSize, 0.0f), never(C::outputVocabSize, 0.0f);
  // A one at the stop token and zeros elsewhere, so the position-dependent bias below touches that
  // logit alone.
  stopMask[C::stopSpeechToken] = 1.0f;
  // The head's logits are of the order of one, so 1e4 outweighs them by far in either direction.
  never[C::startSpeechToken] = -1.0e4f;
  f.line(t32({C::outputVocabSize}) + " stopMask = const()[val = " + w.vector("stopMask", stopMask) + "];");
  f.line(t32({C::outputVocabSize}) + " never = const()[val = " + w.vector("never", never) + "];");
  // The comparison is inclusive: the call whose cur_len equals stopAt is the first to yield the
  // stop token.
  f.line("tensor<bool, [1]> due = greater_equal(x = cur_len, y = int32(" + std::to_string(stopAt) + "));");
  const std::string dueF = f.op("cast", {1}, "x = due, dtype = string(\"fp32\")");
  // Turns the 0 or 1 of `due` into a signed bias: 0 × 20,000 - 10,000 = -10,000 before stopAt, and
  // 1 × 20,000 - 10,000 = +10,000 from it on.
  const std::string sign =
      f.op("sub", {1}, "x = " + f.op("mul", {1}, "x = " + dueF + ", y = " + f32(2.0e4)) + ", y = " + f32(1.0e4));
  // Broadcasts the single bias over the mask and adds the fixed one. Before stopAt the stop and
  // start tokens both get -10,000 and the rest 0; afterwards the stop token gets +10,000.
  const std::string bias =
      f.add(f.op("mul", {C::outputVocabSize}, "x = stopMask, y = " + sign), "never", {C::outputVocabSize});
  const std::string sum = f.add(head, bias, {1, C::outputVocabSize});
  f.line(t32({1, 1, C::outputVocabSize}) + " logits = reshape(x = " + sum +
         ", shape = " + ints({1, 1, C::outputVocabSize}) + ");");
  return f.text("decode", signature, "logits");
}

// Text of the flow stage for one token bucket. Token embedding, prompt features, noise and speaker
// embedding are each brought to rows of 512 and summed, then run through the transformer layers
// and projected to 80 values per frame.
std::string flowProgram(Weights& w, int bucket) {
  Function f(w);
  const int frames = 2 * bucket, width = 512, heads = 8;
  f.line(t32({C::speechVocabSize, width}) + " table = const()[val = " + w.matrix("table", C::speechVocabSize, width) +
         "];");
  const std::string e = f.op("gather", {1, bucket, width}, "x = table, indices = tokens, axis = int32(0)");
  // The extra axis lets the tile repeat each token in place: tokens a, b become frames a, a, b, b.
  // Tiling the rows directly would give a, b, a, b.
  const std::string e3 = f.op("reshape", {bucket, 1, width}, "x = " + e + ", shape = " + ints({bucket, 1, width}));
  const std::string e2 = f.op("tile", {bucket, 2, width}, "x = " + e3 + ", reps = " + ints({1, 2, 1}));
  std::string x = f.op("reshape", {frames, width}, "x = " + e2 + ", shape = " + ints({frames, width}));
  const std::string pf = f.op("reshape", {frames, 80}, "x = prompt_feat, shape = " + ints({frames, 80}));
  x = f.add(x, f.linear("feat", pf, frames, 80, width), {frames, width});
  // The noise arrives channel first, so after dropping the batch axis it needs a transpose; a
  // reshape alone to [frames, 80] would mix values of different frames.
  const std::string z2 = f.op("reshape", {80, frames}, "x = z, shape = " + ints({80, frames}));
  const std::string zt = f.op("transpose", {frames, 80}, "x = " + z2 + ", perm = " + ints({1, 0}));
  x = f.add(x, f.linear("noise", zt, frames, 80, width), {frames, width});
  // The speaker projection is a single row and broadcasts over the frames in the add.
  x = f.add(x, f.linear("speaker", "embedding", 1, 192, width), {frames, width});
  for (int l = 0; l < 6; ++l) {
    const std::string key = "f" + std::to_string(l), n = std::to_string(l);
    const std::string qkv = f.linear(key + "qkv", f.norm(x, frames, width), frames, width, 3 * width);
    f.line(t32({frames, width}) + " sq" + n + ", " + t32({frames, width}) + " sk" + n + ", " + t32({frames, width}) +
           " sv" + n + " = split(x = " + qkv + ", axis = int32(1), num_splits = int32(3));");
    // The order in which C++ evaluates these three heads() calls is unspecified, so the value
    // numbers may differ between compilers. The text stays valid, since each call returns the name
    // it defined and none of them adds weights.
    x = f.finish(key, x,
                 f.attend(f.heads("sq" + n, frames, heads), f.heads("sk" + n, frames, heads),
                          f.heads("sv" + n, frames, heads), frames, frames, heads),
                 frames, width, 2048);
  }
  const std::string out = f.linear("mel", f.norm(x, frames, width), frames, width, 80);
  // Both lengths are joined and multiplied by zero below, so they are consumed as inputs while the
  // work always covers the whole bucket.
  const std::string lens = f.add(f.op("cast", {1}, "x = token_len, dtype = string(\"fp32\")"),
                                 f.op("cast", {1}, "x = prompt_len, dtype = string(\"fp32\")"), {1});
  const std::string zero = f.op("mul", {1}, "x = " + lens + ", y = " + f32(0.0));
  // Back to channel first, the layout of the vocoder's mel input.
  const std::string t =
      f.op("transpose", {80, frames}, "x = " + f.add(out, zero, {frames, 80}) + ", perm = " + ints({1, 0}));
  f.line(t32({1, 80, frames}) + " mel = reshape(x = " + t + ", shape = " + ints({1, 80, frames}) + ");");
  return "program(1.3)\n{\n" +
         f.text("main",
                "tensor<int32, [1, " + std::to_string(bucket) +
                    "]> tokens, tensor<int32, [1]> token_len, tensor<int32, [1]> prompt_len, " + t32({1, frames, 80}) +
                    " prompt_feat, " + t32({1, 192}) + " embedding, " + t32({1, 80, frames}) + " z",
                "mel") +
         "}\n";
}

// Text of the vocoder stage for the same bucket. It widens time step by step while narrowing the
// rows, and ends with one value per sample.
std::string vocoderProgram(Weights& w, int bucket) {
  Function f(w);
  // 480 samples per frame is the product of the steps below: 8 × 5 × 3 rows per frame, times 4
  // samples per row. Changing `ups` or the final 4 means changing this too, or the last reshape no
  // longer fits.
  const int frames = 2 * bucket, samples = frames * 480;
  const std::string m2 = f.op("reshape", {80, frames}, "x = mel, shape = " + ints({80, frames}));
  std::string x =
      f.linear("pre", f.op("transpose", {frames, 80}, "x = " + m2 + ", perm = " + ints({1, 0})), frames, 80, 512);
  // The running shape of x, updated after each upsampling projection; that projection must still
  // see the old values.
  int rows = frames, width = 512;
  const int ups[] = {8, 5, 3}, widths[] = {256, 128, 64};
  for (int s = 0; s < 3; ++s) {
    const std::string key = "u" + std::to_string(s);
    // Upsampling by projection and reshape: in the first stage [frames, 512] becomes [frames, 8 ×
    // 256] and is then read as [8 × frames, 256].
    const std::string up = f.linear(key, x, rows, width, ups[s] * widths[s]);
    rows *= ups[s];
    width = widths[s];
    x = f.op("reshape", {rows, width}, "x = " + up + ", shape = " + ints({rows, width}));
    for (int r = 0; r < 2; ++r) {
      const std::string rk = key + "r" + std::to_string(r);
      const std::string g = f.op("gelu", {rows, width}, "x = " + f.linear(rk + "a", x, rows, width, width));
      x = f.add(x, f.linear(rk + "b", g, rows, width, width), {rows, width});
    }
  }
  const std::string spec = f.op("gelu", {rows, 18}, "x = " + f.linear("spec", x, rows, width, 18));
  // By now there are 120 × frames rows, and 4 values from each make the 480 × frames samples, in
  // time order.
  const std::string hop =
      f.op("reshape", {samples, 1}, "x = " + f.linear("istft", spec, rows, 18, 4) + ", shape = " + ints({samples, 1}));
  const std::string n2 = f.op("reshape", {9, samples}, "x = noise, shape = " + ints({9, samples}));
  // Transposed so that each sample's nine noise values form a row, which one 9-to-1 projection
  // mixes into a single value.
  const std::string nl =
      f.linear("harm", f.op("transpose", {samples, 9}, "x = " + n2 + ", perm = " + ints({1, 0})), samples, 9, 1);
  // Reduces phase_vec to one number that is then multiplied by zero: the input is consumed but
  // leaves the audio unchanged.
  const std::string phase =
      f.op("reduce_sum", {1}, "x = phase_vec, axes = " + ints({1, 2}) + ", keep_dims = bool(false)");
  // The noise is scaled by 0.01 to stay a small addition to the signal, while its projection is
  // still computed in full.
  const std::string sum = f.add(f.add(hop, f.op("mul", {samples, 1}, "x = " + nl + ", y = " + f32(0.01)), {samples, 1}),
                                f.op("mul", {1}, "x = " + phase + ", y = " + f32(0.0)), {samples, 1});
  f.line(t32({1, samples}) + " audio = reshape(x = " + sum + ", shape = " + ints({1, samples}) + ");");
  return "program(1.3)\n{\n" +
         f.text("main",
                t32({1, 80, frames}) + " mel, " + t32({1, 9, 1}) + " phase_vec, " + t32({1, 9, samples}) + " noise",
                "audio") +
         "}\n";
}

// Returns only with a loaded model: on failure it prints the path and error and ends the process,
// so Engine needs no error path. `function` picks one function of a bundle that has several; flow
// and vocoder leave it empty.
std::shared_ptr<const Model> loaded(const fs::path& bundle, int threads, const std::string& function = {}) {
  ModelConfiguration configuration;
  configuration.functionName = function;
  auto m = CompiledModel::load(bundle, configuration, RuntimeOptions{threads, false});
  if (!m) {
    std::fprintf(stderr, "%s: %s %s\n", bundle.c_str(), m.error().message.c_str(), m.error().detail.c_str());
    std::abort();
  }
  return *m;
}

ChatterboxTable randomTable(int64_t rows, int64_t cols, std::mt19937& gen, float scale) {
  std::normal_distribution<float> d(0.0f, scale);
  ChatterboxTable t{rows, cols, std::vector<float>(static_cast<size_t>(rows * cols))};
  for (float& v : t.values) v = d(gen);
  return t;
}

// A byte-level tokenizer over the lower-case letters and the blank.
std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer(const fs::path& folder) {
  std::string vocab = "{\"\\u0120\":27,\".\":28";
  // Ids run from 1 for 'a' to 26 for 'z', leaving 27 and 28 to the two entries above.
  for (char c = 'a'; c <= 'z'; ++c) vocab += ",\"" + std::string(1, c) + "\":" + std::to_string(c - 'a' + 1);
  // The temporary streams are closed at the end of each statement, so the files are complete
  // before load() reads them.
  std::ofstream(folder / "vocab.json") << vocab << "}";
  // A header with no merge rules, so letters are never joined into longer tokens.
  std::ofstream(folder / "merges.txt") << "#version: 0.2\n";
  std::ofstream(folder / "added_tokens.json") << "{}";
  auto t = ChatterboxNanoTokenizer::load(folder / "vocab.json", folder / "merges.txt", folder / "added_tokens.json");
  if (!t) std::abort();
  return *t;
}

// Everything one benchmark setting needs: random tables and voice, the three bundles written to a
// temporary folder, and the models loaded from them. The constructor does all of it, so a finished
// Engine can be used for prediction at once.
struct Engine {
  Engine(ChatterboxNanoOutputCapacity capacity, int threads) {
    std::mt19937 gen(11);
    models.capacity = capacity;
    models.tokenizer = tokenizer(dir.path());
    auto tables = std::make_shared<ChatterboxNanoTables>();
    // 64 rows are enough because the vocabulary's highest id is 28.
    tables->textEmb = randomTable(64, kWidth, gen, 1.0f);
    tables->speechEmb = randomTable(C::outputVocabSize, kWidth, gen, 1.0f);
    models.tables = tables;
    auto voice = std::make_shared<ChatterboxVoice>();
    voice->condEmb = randomTable(kCondRows, kWidth, gen, 1.0f);
    for (int i = 0; i < kPromptTokens; ++i) voice->promptTokens.push_back(i * 37 % C::speechVocabSize);
    // Two feature frames per prompt token, the same ratio as between frames and tokens in the
    // flow.
    voice->promptFeat = randomTable(2 * kPromptTokens, 80, gen, 1.0f);
    voice->embedding = randomTable(1, 192, gen, 1.0f).values;
    models.voice = voice;

    // The stop position depends on the token count, so the text has to be tokenized before the
    // language model bundle is written.
    const int n = static_cast<int>(models.tokenizer->encode(ChatterboxNanoTokenizer::normalize(kText)).size());
    // With n = 68, for example, the length is 34 + 68 + 1 = 103, and the stop bias sets in at
    // position 103 + 247 - 1 = 349.
    const int promptLength = kCondRows + n + 1;
    // The k-th decode call sees position L + k and yields token k + 2, so the stop comes from
    // call kSpeechTokens - 1 (after kSpeechTokens speech tokens).
    {
      // One Weights for both functions, so they end up over one weight file. Whichever text is
      // built first adds the shared matrices and the other finds them by key. The block releases
      // the object before the next bundle is built.
      Weights w(5);
      const std::string program =
          "program(1.3)\n{\n" + prefillFunction(w) + decodeFunction(w, promptLength + kSpeechTokens - 1) + "}\n";
      w.writer.write(dir.path() / "lm.mlmodelc", program);
    }
    // The capacity changes only the flow and vocoder shapes; the language model is the same for
    // both.
    const int bucket = flowTokenBucket(capacity);
    {
      Weights w(6);
      const std::string program = flowProgram(w, bucket);
      w.writer.write(dir.path() / "flow.mlmodelc", program);
    }
    {
      Weights w(7);
      const std::string program = vocoderProgram(w, bucket);
      w.writer.write(dir.path() / "vocoder.mlmodelc", program);
    }
    // The same bundle is loaded twice, once for each of its functions.
    models.prefill = loaded(dir.path() / "lm.mlmodelc", threads, "prefill");
    models.decode = loaded(dir.path() / "lm.mlmodelc", threads, "decode");
    models.flow = loaded(dir.path() / "flow.mlmodelc", threads);
    models.vocoder = loaded(dir.path() / "vocoder.mlmodelc", threads);
  }
  // Declared before `models` so that it is destroyed after them: the folder outlives the models
  // loaded from it.
  dorvu::test::TempDir dir;
  ChatterboxNanoModels models;
};

// Builds an Engine on first use and keeps it until the process ends, since writing and loading the
// bundles is costly. Both benchmarks share it: BM_ChatterboxNanoStage asks for 8 threads, the
// value the synthesis benchmark is registered with.
Engine& engine(ChatterboxNanoOutputCapacity capacity, int threads) {
  static std::map<std::pair<int, int>, std::unique_ptr<Engine>> engines;
  auto& e = engines[{static_cast<int>(capacity), threads}];
  if (!e) e = std::make_unique<Engine>(capacity, threads);
  return *e;
}

// Args: capacity (0 standard, 1 extended), threads per prediction.
void BM_ChatterboxNanoSynthesis(benchmark::State& state) {
  const auto capacity =
      state.range(0) ? ChatterboxNanoOutputCapacity::extended : ChatterboxNanoOutputCapacity::standard;
  const int threads = static_cast<int>(state.range(1));
  // Fetched ahead of the timing loop, so building the bundles does not count towards the figures.
  auto& e = engine(capacity, threads);
  const ChatterboxNanoSynthesizer synthesizer(e.models);
  double wall = 0, prefill = 0, decodePerToken = 0, flow = 0, vocoder = 0, audio = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The seed is the same in every iteration, so repeated runs sample from the same random
    // sequence.
    auto r = synthesizer.synthesize(kText, C::temperature, C::topK, C::topP, C::repetitionPenalty, 17);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r) {
      state.SkipWithError((r.error().message + " " + r.error().detail).c_str());
      return;
    }
    // Guards the comparison: if the stop bias missed its position, the decode and audio figures
    // would belong to an utterance of another length.
    if (r->speechTokenCount != kSpeechTokens + C::silenceTokenCount) {
      state.SkipWithError(("unexpected token count " + std::to_string(r->speechTokenCount)).c_str());
      return;
    }
    wall += seconds;
    prefill += r->prefillSeconds;
    // Averaged within each synthesis first, then over the iterations below.
    decodePerToken += r->decodeSeconds / r->decodeSteps;
    flow += r->flowSeconds;
    vocoder += r->vocoderSeconds;
    // Overwritten, not summed: the check above holds the token count fixed, so one iteration's
    // length stands for them all.
    audio = static_cast<double>(r->samples.size()) / C::sampleRate;
    benchmark::DoNotOptimize(r->samples.data());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["audio_s"] = audio;
  // Seconds of audio per second of computing: 10 s made in 2 s gives 5, and higher is faster.
  state.counters["rtf_x"] = audio / (wall / n);
  state.counters["first_audio_ms"] = 1000.0 * wall / n;
  state.counters["prefill_ms"] = 1000.0 * prefill / n;
  state.counters["decode_ms_per_token"] = 1000.0 * decodePerToken / n;
  state.counters["flow_ms"] = 1000.0 * flow / n;
  state.counters["vocoder_ms"] = 1000.0 * vocoder / n;
}
BENCHMARK(BM_ChatterboxNanoSynthesis)
    ->ArgNames({"extended", "threads"})
    ->ArgsProduct({{0, 1}, {8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

namespace {

// One prediction of a stage alone, to show where a synthesis's time goes: 0 prefill, 1 one
// decode step, 2 flow, 3 vocoder.
void BM_ChatterboxNanoStage(benchmark::State& state) {
  const auto capacity =
      state.range(0) ? ChatterboxNanoOutputCapacity::extended : ChatterboxNanoOutputCapacity::standard;
  // 0, 1 and 2 are tested for below; any other value selects the vocoder.
  const int stage = static_cast<int>(state.range(1));
  auto& e = engine(capacity, 8);
  // Zero inputs are enough for timing, because the programs have no branches that depend on the
  // data and their cost follows from the shapes.
  const auto zeros = [](const Shape& shape, DataType type = DataType::Float32) {
    return MultiArray::make(shape, type).value();
  };
  const int64_t bucket = flowTokenBucket(capacity), frames = 2 * bucket;
  DictionaryFeatureProvider in;
  const Model* model = nullptr;
  // Filled for the decode stage alone; whether it holds a value later chooses between the two
  // forms of predict().
  std::optional<ModelState> decodeState;
  if (stage == 0) {
    model = e.models.prefill.get();
    in.set("inputs_embeds", zeros({1, C::prefillLength, C::hiddenSize}));
    in.set("input_len", zeros({1}, DataType::Int32));
  } else if (stage == 1) {
    model = e.models.decode.get();
    // Made once for all iterations. That is sound because the decode program only reads its
    // caches, so each step meets the same state.
    decodeState = model->makeState().value();
    in.set("inputs_embeds", zeros({1, 1, C::hiddenSize}));
    // Position 0 merely keeps the stop bias negative; the step attends over the full cache
    // whatever the position.
    in.set("cur_len", zeros({1}, DataType::Int32));
  } else if (stage == 2) {
    model = e.models.flow.get();
    in.set("tokens", zeros({1, bucket}, DataType::Int32));
    in.set("token_len", zeros({1}, DataType::Int32));
    in.set("prompt_len", zeros({1}, DataType::Int32));
    in.set("prompt_feat", zeros({1, frames, 80}));
    in.set("embedding", zeros({1, 192}));
    in.set("z", zeros({1, 80, frames}));
  } else {
    model = e.models.vocoder.get();
    in.set("mel", zeros({1, 80, frames}));
    in.set("phase_vec", zeros({1, 9, 1}));
    // Must match the sample count that vocoderProgram derives from the bucket, 480 per frame.
    in.set("noise", zeros({1, 9, frames * 480}));
  }
  for (auto _ : state) {
    auto out = decodeState ? model->predict(in, *decodeState) : model->predict(in);
    if (!out) {
      state.SkipWithError((out.error().message + " " + out.error().detail).c_str());
      return;
    }
    benchmark::DoNotOptimize(out);
  }
}
// Two capacities times four stages make eight runs. Wall time is reported because the predictions
// are given several threads, which the calling thread's CPU time would not cover.
BENCHMARK(BM_ChatterboxNanoStage)
    ->ArgNames({"extended", "stage"})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
