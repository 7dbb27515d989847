/*
 * Writes the model folders, vocabularies and voice packs that Kokoro speech tests load, with each
 * model given as MIL program text plus optional weight data. The seven stage programs do
 * arithmetic that can be worked out by hand: token ids and speed set the durations, summed
 * durations set the frame count, and the sample value comes from the voice style alone. The
 * real-size set keeps the same kind of arithmetic but adds large layers whose result is multiplied
 * by zero, so cost grows while values stay predictable. Voice pack values, the vocoder and tail
 * programs and expectedSample form one contract and must change together. A separate encoder and
 * decoder pair echoes letter ids back as phoneme ids.
 */
#include "kokoro_test_bundles.h"

#include <cmath>
#include <cstring>
#include <random>
#include <fstream>

#include "speech/runtime/bundle_writer.h"

namespace sonvexa::tts::testing {

namespace {

using runtime::DType;
using runtime::test::BundleWriter;
using runtime::test::hexFloat;
using runtime::test::literal;

std::string f32(double v) { return "fp32(" + hexFloat(v) + ")"; }
// Spells a one-dimensional int32 constant for use inside an operation: ints({1, 300}) gives
// "tensor<int32, [2]>([1, 300])". The element count is part of the type, so it is taken from the
// vector and not written by hand.
std::string ints(const std::vector<int>& v) {
  std::string s = "tensor<int32, [" + std::to_string(v.size()) + "]>([";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "])";
}
// Shared tail of the cast calls. The stages take fp16 or int32 inputs, and casting first lets the
// later operations run on matching fp32 operands.
const std::string kCastF32 = "dtype = string(\"fp32\")";

// Wraps a complete function in the program header and hands it to the writer. A body that uses
// weights must come with the very writer whose addWeight produced its references; weightless
// stages rely on the empty default.
void write(const std::filesystem::path& folder, const std::string& name, const std::string& body, BundleWriter w = {}) {
  w.write(folder / name, "program(1.3)\n{\n" + body + "}\n");
}

// Layers of the given widths over `rowsBy1` ([rows, 1] fp32): one linear from 1 to dims[0],
// then pairs dims[i] → dims[i+1] with GELU between. Ends with `<p>_zero`, a [1, 1] zero that
// depends on every layer, to add to an output.
std::string heavyChain(BundleWriter& w, const std::string& p, const std::string& rowsBy1, const std::vector<int>& dims,
                       int repeats, std::mt19937& gen) {
  std::string out;
  // Draws an [o, i] matrix, registers it with the writer and appends its declaration to the text,
  // so the reference in the program and the stored data come from one call.
  const auto weight = [&](const std::string& name, int o, int i) {
    // Spread 1/sqrt(i) offsets the summing of i inputs, so activations neither grow nor shrink
    // much through a long chain. For 1024 inputs the deviation is 1/32. This matters because an
    // infinite or NaN mean would no longer give zero when multiplied by zero.
    std::normal_distribution<float> d(0.0f, 1.0f / std::sqrt(static_cast<float>(i)));
    std::vector<float> v(static_cast<size_t>(o) * static_cast<size_t>(i));
    for (float& x : v) x = d(gen);
    out += "    tensor<fp32, [" + std::to_string(o) + ", " + std::to_string(i) + "]> " + name +
           " = const()[val = " + w.addWeight(DType::Fp16, {o, i}, v) + "];\n";
  };
  // Widens the single input column to dims[0], so each token or frame becomes one row and the work
  // grows with the sequence length.
  weight(p + "_w0", dims[0], 1);
  out += "    tensor<fp32, [?, " + std::to_string(dims[0]) + "]> " + p + "_h0 = linear(x = " + rowsBy1 +
         ", weight = " + p + "_w0);\n";
  std::string h = p + "_h0";
  // Weights are declared once, outside the repeat loop, so repeats reuse them: widths 768, 3072,
  // 768 with 12 repeats give two matrices but 24 linear layers. Matrix i + 1 maps dims[i] to
  // dims[i + 1], as index 0 is taken by the widening layer.
  for (size_t i = 0; i + 1 < dims.size(); ++i) weight(p + "_w" + std::to_string(i + 1), dims[i + 1], dims[i]);
  // Each round feeds on the last output of the round before, so with more than one repeat the
  // first and last widths must be equal. Value names carry both round and layer, as in a_l3_1,
  // because a name may be defined only once in a program.
  for (int r = 0; r < repeats; ++r)
    for (size_t i = 0; i + 1 < dims.size(); ++i) {
      const std::string lin = p + "_l" + std::to_string(r) + "_" + std::to_string(i);
      out += "    tensor<fp32, [?, " + std::to_string(dims[i + 1]) + "]> " + lin + " = linear(x = " + h +
             ", weight = " + p + "_w" + std::to_string(i + 1) + ");\n";
      out += "    tensor<fp32, [?, " + std::to_string(dims[i + 1]) + "]> " + lin + "g = gelu(x = " + lin + ");\n";
      h = lin + "g";
    }
  // Averaging over both axes gives a [1, 1] value whatever the row count or last width, so it
  // broadcasts against any [1, ?] output.
  out += "    tensor<fp32, [1, 1]> " + p + "_m = reduce_mean(x = " + h + ", axes = " + ints({0, 1}) +
         ", keep_dims = bool(true));\n";
  // The product is zero for any finite mean, yet it still names the chain's result as an operand,
  // which ties the layers to the output it is added to.
  out += "    tensor<fp32, [1, 1]> " + p + "_zero = mul(x = " + p + "_m, y = " + f32(0.0) + ");\n";
  return out;
}

std::string axes(std::vector<double> v) { return literal(DType::Int32, {static_cast<int64_t>(v.size())}, v); }

}  // namespace

// Builds the attribute that lets input sizes vary. The first dimension is fixed at 1 and the
// remaining ones run from 1 with no upper bound: a rank 3 input yields [[1, 1], [1, -1], [1, -1]].
// Names must match the parameters of the program it is attached to. The text starts with a space
// because program() puts it straight after the closing parenthesis.
std::string flexible(const std::vector<std::pair<std::string, int>>& inputs) {
  std::string ranges;
  for (const auto& [name, rank] : inputs) {
    if (!ranges.empty()) ranges += ", ";
    ranges += "{\"" + name + "\", [[1, 1]";
    for (int d = 1; d < rank; ++d) ranges += ", [1, -1]";
    ranges += "]}";
  }
  return " [FlexibleShapeInformation = tuple<string, dict<string, list<tensor<int32, [2]>, ?>>>(((\"RangeDims\", {" +
         ranges + "})))]";
}

// Assembles a whole program from its parts. The body must define every name listed in outputs, and
// its lines must bring their own line ends, since nothing is inserted between body and closing
// brace.
std::string program(const std::string& params, const std::string& attributes, const std::string& body,
                    const std::string& outputs) {
  return "program(1.3)\n{\n  func main<ios18>(" + params + ")" + attributes + " {\n" + body + "  } -> (" + outputs +
         ");\n}\n";
}

// The small bundles hold no weights. Their options set the duration scale, the channel width of
// the alignment outputs and whether the second stage returns d.
void writeStageBundles(const std::filesystem::path& folder, const StageBundleOptions& o) {
  if (o.realSize) {
    // The real-size set uses the same folder names, so the early return keeps the small programs
    // from being written over it. Of the options, that set reads only durationScale.
    writeRealSizeStageBundles(folder, o);
    return;
  }
  // The output is the id itself where the mask is 1 and zero where it is 0: ids 5, 6 with mask 1,
  // 0 give 5, 0.
  write(folder, "KokoroAlbert.mlmodelc",
        "  func main<ios18>(tensor<int32, [1, ?]> input_ids, tensor<int32, [1, ?]> attention_mask) {\n"
        "    tensor<fp32, [1, ?]> ids = cast(x = input_ids, " +
            kCastF32 +
            ");\n"
            "    tensor<fp32, [1, ?]> mask = cast(x = attention_mask, " +
            kCastF32 +
            ");\n"
            "    tensor<fp32, [1, ?]> bert_dur = mul(x = ids, y = mask);\n"
            "  } -> (bert_dur);\n");
  // Duration is id / speed * durationScale, so id 6 at speed 2 with scale 0.5 gives 1.5.
  // Multiplying by 1 and adding 0 pass bert_dur through under the names d and t_en. With
  // postAlbertWithoutD the body still computes d but the output list leaves it out, which changes
  // the stage's interface and nothing else.
  write(folder, "KokoroPostAlbert.mlmodelc",
        "  func main<ios18>(tensor<fp16, [1, ?]> bert_dur, tensor<int32, [1, ?]> input_ids, "
        "tensor<fp16, [1, 128]> style_s, tensor<fp16, [1]> speed, tensor<int32, [1, ?]> attention_mask) {\n"
        "    tensor<fp32, [1, ?]> b = cast(x = bert_dur, " +
            kCastF32 +
            ");\n"
            "    tensor<fp32, [1]> sp = cast(x = speed, " +
            kCastF32 +
            ");\n"
            "    tensor<fp32, [1, ?]> scaled = real_div(x = b, y = sp);\n"
            "    tensor<fp32, [1, ?]> duration = mul(x = scaled, y = " +
            f32(o.durationScale) +
            ");\n"
            "    tensor<fp32, [1, ?]> d = mul(x = b, y = " +
            f32(1.0) +
            ");\n"
            "    tensor<fp32, [1, ?]> t_en = add(x = b, y = " +
            f32(0.0) + ");\n" +
            (o.postAlbertWithoutD ? "  } -> (duration, t_en);\n" : "  } -> (duration, d, t_en);\n"));
  // Only the sum of pred_dur matters here: durations 2, 3, 1 with width 4 give two [4, 6] tensors,
  // en filled with 1 and asr with 2. The differing fill values let a mix-up of the two outputs
  // show: en swapped for asr would double the F0 that the next stage returns.
  write(folder, "KokoroAlignment.mlmodelc",
        "  func main<ios18>(tensor<int32, [1, ?]> pred_dur, tensor<fp16, [1, ?]> d, tensor<fp16, [1, ?]> t_en) {\n"
        "    tensor<int32, [1]> total = reduce_sum(x = pred_dur, axes = " +
            ints({1}) +
            ", keep_dims = bool(false));\n"
            "    tensor<int32, [2]> shp = concat(values = (" +
            ints({o.width}) +
            ", total), axis = int32(0));\n"
            "    tensor<fp32, [?, ?]> en = fill(shape = shp, value = " +
            f32(1.0) +
            ");\n"
            "    tensor<fp32, [?, ?]> asr = fill(shape = shp, value = " +
            f32(2.0) +
            ");\n"
            "  } -> (en, asr);\n");
  // Averaging over axis 0 removes the channel width, and tiling by 2 gives two F0 values per
  // acoustic frame. With en all ones, 6 frames become 12 values of F0 = 100 and N = 0.5.
  write(folder, "KokoroProsody.mlmodelc",
        "  func main<ios18>(tensor<fp16, [?, ?]> en, tensor<fp16, [1, 128]> style_s) {\n"
        "    tensor<fp32, [?, ?]> e = cast(x = en, " +
            kCastF32 +
            ");\n"
            "    tensor<fp32, [1, ?]> e1 = reduce_mean(x = e, axes = " +
            ints({0}) +
            ", keep_dims = bool(true));\n"
            "    tensor<fp32, [1, ?]> e2 = tile(x = e1, reps = " +
            ints({1, 2}) +
            ");\n"
            "    tensor<fp32, [1, ?]> F0 = mul(x = e2, y = " +
            f32(100.0) +
            ");\n"
            "    tensor<fp32, [1, ?]> N = mul(x = e2, y = " +
            f32(0.5) +
            ");\n"
            "  } -> (F0, N);\n");
  // Both outputs keep the length of F0_curve but differ by a factor of two, so an F0 of 100 gives
  // about 1 and 2 and the sources can be told apart.
  write(folder, "KokoroNoise_v2.mlmodelc",
        "  func main<ios18>(tensor<fp32, [1, ?]> F0_curve, tensor<fp32, [1, 128]> style_timbre) {\n"
        "    tensor<fp32, [1, ?]> x_source_0 = mul(x = F0_curve, y = " +
            f32(0.01) +
            ");\n"
            "    tensor<fp32, [1, ?]> x_source_1 = mul(x = F0_curve, y = " +
            f32(0.02) +
            ");\n"
            "  } -> (x_source_0, x_source_1);\n");
  // F0_curve supplies only the length, 300 samples per value or 600 per acoustic frame, because
  // its values are multiplied by zero. The mean of style_timbre is then added to every sample, so
  // x_pre is constant. The remaining inputs are declared but do not influence the result.
  write(folder, "KokoroVocoder.mlmodelc",
        "  func main<ios18>(tensor<fp16, [?, ?]> asr, tensor<fp16, [1, ?]> F0_curve, tensor<fp16, [1, ?]> N_pred, "
        "tensor<fp16, [1, ?]> x_source_0, tensor<fp16, [1, ?]> x_source_1, tensor<fp16, [1, 128]> style_timbre) {\n"
        "    tensor<fp32, [1, ?]> f = cast(x = F0_curve, " +
            kCastF32 +
            ");\n"
            "    tensor<fp32, [1, ?]> t = tile(x = f, reps = " +
            ints({1, 300}) +
            ");\n"
            "    tensor<fp32, [1, ?]> z = mul(x = t, y = " +
            f32(0.0) +
            ");\n"
            "    tensor<fp32, [1, 128]> tm = cast(x = style_timbre, " +
            kCastF32 +
            ");\n"
            "    tensor<fp32, [1, 1]> m = reduce_mean(x = tm, axes = " +
            ints({1}) +
            ", keep_dims = bool(true));\n"
            "    tensor<fp32, [1, ?]> x_pre = add(x = z, y = m);\n"
            "  } -> (x_pre);\n");
  // Halves the signal; this is the 0.5 in expectedSample.
  write(folder, "KokoroTail_v2.mlmodelc",
        "  func main<ios18>(tensor<fp32, [1, ?]> x_pre) {\n"
        "    tensor<fp32, [1, ?]> audio = mul(x = x_pre, y = " +
            f32(0.5) +
            ");\n"
            "  } -> (audio);\n");
}

// Parameters: albert 4.7 M (one 768/3072 layer applied 12 times, as the shared-layer encoder
// does), postAlbert 11.5 M (text encoder and duration predictor, per token), prosody 3.1 M (per
// frame), vocoder 62.9 M (per F0-rate frame, twice the acoustic frames): 82.2 M in all.
void writeRealSizeStageBundles(const std::filesystem::path& folder, const StageBundleOptions& o) {
  // One generator with a fixed seed runs through all the stages, so adding or resizing a chain
  // changes the random weights drawn after it. The outputs do not depend on those weights.
  std::mt19937 gen(27);
  {
    // Each weighted stage has its own writer, so its bundle receives only its own weights; the
    // writer is moved along with the text that refers to it.
    BundleWriter w;
    // The chain reads idsT, so its text has to be spliced in after the transpose that defines that
    // name. The same holds for bT, eT and fT in the later stages.
    const std::string heavy = heavyChain(w, "a", "idsT", {768, 3072, 768}, 12, gen);
    write(folder, "KokoroAlbert.mlmodelc",
          "  func main<ios18>(tensor<int32, [1, ?]> input_ids, tensor<int32, [1, ?]> attention_mask) {\n"
          "    tensor<fp32, [1, ?]> ids = cast(x = input_ids, " +
              kCastF32 +
              ");\n"
              "    tensor<fp32, [1, ?]> mask = cast(x = attention_mask, " +
              kCastF32 +
              ");\n"
              "    tensor<fp32, [?, 1]> idsT = transpose(x = ids, perm = " +
              ints({1, 0}) + ");\n" + heavy +
              "    tensor<fp32, [1, ?]> plain = mul(x = ids, y = mask);\n"
              "    tensor<fp32, [1, ?]> bert_dur = add(x = plain, y = a_zero);\n"
              "  } -> (bert_dur);\n",
          std::move(w));
  }
  {
    BundleWriter w;
    // Two chains share one program, so their prefixes must differ to keep the value names unique.
    // Their sizes are 2 x 512 x 2048, about 2.1 M, and 6 x 768 x 2048, about 9.4 M.
    const std::string heavy = heavyChain(w, "p", "bT", {512, 2048, 512}, 1, gen) +
                              heavyChain(w, "q", "bT", {768, 2048, 768, 2048, 768, 2048, 768}, 1, gen);
    // Both zeros are summed and added to duration alone; d and t_en remain plain copies of
    // bert_dur and do not depend on the layers.
    write(folder, "KokoroPostAlbert.mlmodelc",
          "  func main<ios18>(tensor<fp16, [1, ?]> bert_dur, tensor<int32, [1, ?]> input_ids, "
          "tensor<fp16, [1, 128]> style_s, tensor<fp16, [1]> speed, tensor<int32, [1, ?]> attention_mask) {\n"
          "    tensor<fp32, [1, ?]> b = cast(x = bert_dur, " +
              kCastF32 +
              ");\n"
              "    tensor<fp32, [?, 1]> bT = transpose(x = b, perm = " +
              ints({1, 0}) + ");\n" + heavy +
              "    tensor<fp32, [1, 1]> z = add(x = p_zero, y = q_zero);\n"
              "    tensor<fp32, [1]> sp = cast(x = speed, " +
              kCastF32 +
              ");\n"
              "    tensor<fp32, [1, ?]> scaled = real_div(x = b, y = sp);\n"
              "    tensor<fp32, [1, ?]> d0 = mul(x = scaled, y = " +
              f32(o.durationScale) +
              ");\n"
              "    tensor<fp32, [1, ?]> duration = add(x = d0, y = z);\n"
              "    tensor<fp32, [1, ?]> d = mul(x = b, y = " +
              f32(1.0) +
              ");\n"
              "    tensor<fp32, [1, ?]> t_en = add(x = b, y = " +
              f32(0.0) +
              ");\n"
              "  } -> (duration, d, t_en);\n",
          std::move(w));
  }
  // Same arithmetic as the small version, with the channel width fixed at 1. The prosody stage
  // averages that axis away, so its results do not change with the width.
  write(folder, "KokoroAlignment.mlmodelc",
        "  func main<ios18>(tensor<int32, [1, ?]> pred_dur, tensor<fp16, [1, ?]> d, tensor<fp16, [1, ?]> t_en) {\n"
        "    tensor<int32, [1]> total = reduce_sum(x = pred_dur, axes = " +
            ints({1}) +
            ", keep_dims = bool(false));\n"
            "    tensor<int32, [2]> shp = concat(values = (" +
            ints({1}) +
            ", total), axis = int32(0));\n"
            "    tensor<fp32, [?, ?]> en = fill(shape = shp, value = " +
            f32(1.0) +
            ");\n"
            "    tensor<fp32, [?, ?]> asr = fill(shape = shp, value = " +
            f32(2.0) +
            ");\n"
            "  } -> (en, asr);\n");
  {
    BundleWriter w;
    const std::string heavy = heavyChain(w, "r", "eT", {512, 1024, 512, 1024, 512, 1024, 512}, 1, gen);
    // The chain runs on e1, before the tiling, so it has one row per acoustic frame. Its zero goes
    // into F0 and not into N.
    write(folder, "KokoroProsody.mlmodelc",
          "  func main<ios18>(tensor<fp16, [?, ?]> en, tensor<fp16, [1, 128]> style_s) {\n"
          "    tensor<fp32, [?, ?]> e = cast(x = en, " +
              kCastF32 +
              ");\n"
              "    tensor<fp32, [1, ?]> e1 = reduce_mean(x = e, axes = " +
              ints({0}) +
              ", keep_dims = bool(true));\n"
              "    tensor<fp32, [?, 1]> eT = transpose(x = e1, perm = " +
              ints({1, 0}) + ");\n" + heavy + "    tensor<fp32, [1, ?]> e2 = tile(x = e1, reps = " + ints({1, 2}) +
              ");\n"
              "    tensor<fp32, [1, ?]> f = mul(x = e2, y = " +
              f32(100.0) +
              ");\n"
              "    tensor<fp32, [1, ?]> F0 = add(x = f, y = r_zero);\n"
              "    tensor<fp32, [1, ?]> N = mul(x = e2, y = " +
              f32(0.5) +
              ");\n"
              "  } -> (F0, N);\n",
          std::move(w));
  }
  write(folder, "KokoroNoise_v2.mlmodelc",
        "  func main<ios18>(tensor<fp32, [1, ?]> F0_curve, tensor<fp32, [1, 128]> style_timbre) {\n"
        "    tensor<fp32, [1, ?]> x_source_0 = mul(x = F0_curve, y = " +
            f32(0.01) +
            ");\n"
            "    tensor<fp32, [1, ?]> x_source_1 = mul(x = F0_curve, y = " +
            f32(0.02) +
            ");\n"
            "  } -> (x_source_0, x_source_1);\n");
  {
    BundleWriter w;
    // Sixteen widths make fifteen layers of 1024 x 4096, about 62.9 M weights. The chain ends at
    // 4096, which is fine because it runs once and the closing mean accepts any width.
    const std::string heavy = heavyChain(
        w, "v", "fT", {1024, 4096, 1024, 4096, 1024, 4096, 1024, 4096, 1024, 4096, 1024, 4096, 1024, 4096, 1024, 4096},
        1, gen);
    // The zero is added to the [1, 1] style mean before that is spread over the samples, so every
    // sample depends on the chain while keeping the value of the small version.
    write(folder, "KokoroVocoder.mlmodelc",
          "  func main<ios18>(tensor<fp16, [?, ?]> asr, tensor<fp16, [1, ?]> F0_curve, tensor<fp16, [1, ?]> N_pred, "
          "tensor<fp16, [1, ?]> x_source_0, tensor<fp16, [1, ?]> x_source_1, tensor<fp16, [1, 128]> style_timbre) {\n"
          "    tensor<fp32, [1, ?]> f = cast(x = F0_curve, " +
              kCastF32 +
              ");\n"
              "    tensor<fp32, [?, 1]> fT = transpose(x = f, perm = " +
              ints({1, 0}) + ");\n" + heavy + "    tensor<fp32, [1, ?]> t = tile(x = f, reps = " + ints({1, 300}) +
              ");\n"
              "    tensor<fp32, [1, ?]> z = mul(x = t, y = " +
              f32(0.0) +
              ");\n"
              "    tensor<fp32, [1, 128]> tm = cast(x = style_timbre, " +
              kCastF32 +
              ");\n"
              "    tensor<fp32, [1, 1]> m = reduce_mean(x = tm, axes = " +
              ints({1}) +
              ", keep_dims = bool(true));\n"
              "    tensor<fp32, [1, 1]> mz = add(x = m, y = v_zero);\n"
              "    tensor<fp32, [1, ?]> x_pre = add(x = z, y = mz);\n"
              "  } -> (x_pre);\n",
          std::move(w));
  }
  write(folder, "KokoroTail_v2.mlmodelc",
        "  func main<ios18>(tensor<fp32, [1, ?]> x_pre) {\n"
        "    tensor<fp32, [1, ?]> audio = mul(x = x_pre, y = " +
            f32(0.5) +
            ");\n"
            "  } -> (audio);\n");
}

// Writes a flat JSON object from token text to id. The map's ordering makes the output identical
// for equal input, and an empty map gives {}.
void writeVocab(const std::filesystem::path& file, const std::map<std::string, int>& ids) {
  std::filesystem::create_directories(file.parent_path());
  std::string json = "{";
  bool first = true;
  for (const auto& [k, v] : ids) {
    std::string key;
    for (char c : k) {
      // Only quotes and backslashes are escaped; other bytes, such as multi-byte UTF-8 phonemes,
      // are copied unchanged.
      if (c == '"' || c == '\\') key += '\\';
      key += c;
    }
    json += (first ? "" : ", ") + std::string("\"") + key + "\": " + std::to_string(v);
    first = false;
  }
  // The stream is a temporary that closes at the end of this statement, so the data is flushed
  // before the caller goes on to read the file.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << json << "}";
}

// Fills 510 rows of 256 values, where the row number sets the size and the column half sets the
// sign. With offset 0, row 255 holds 0.25 in columns 0 to 127 and -0.25 in the rest, so picking a
// wrong row or the wrong half of a style changes the audio. These steps of 1/1024 are exact in
// fp16 too when the offset is 0.
std::vector<float> voicePackValues(float offset) {
  std::vector<float> v(510 * 256);
  for (int r = 0; r < 510; ++r)
    for (int c = 0; c < 256; ++c)
      v[static_cast<size_t>(r * 256 + c)] = (c < 128 ? 1.0f : -1.0f) * static_cast<float>(r + 1) / 1024.0f + offset;
  return v;
}

// Returns the raw fp32 values in the host's byte order with no header: 510 x 256 x 4 = 522240
// bytes.
std::string voicePackBytes(float offset) {
  const auto v = voicePackValues(offset);
  std::string bytes(v.size() * 4, '\0');
  std::memcpy(bytes.data(), v.data(), bytes.size());
  return bytes;
}

void writeVoicePack(const std::filesystem::path& file, float offset) {
  std::filesystem::create_directories(file.parent_path());
  // Binary mode matters, as text mode on some platforms would expand bytes that happen to equal a
  // newline and shift every value after them.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << voicePackBytes(offset);
}

// Puts stages, vocabulary and one voice into a single folder. voiceFile is relative to that folder
// and may include subfolders, which are created.
void writeRepository(const std::filesystem::path& folder, const std::map<std::string, int>& vocab,
                     const std::string& voiceFile, const StageBundleOptions& options) {
  writeStageBundles(folder, options);
  writeVocab(folder / "vocab.json", vocab);
  // No offset is passed, so the declared default applies, and expectedSample has to be given that
  // same offset for its result to match.
  writeVoicePack(folder / voiceFile);
}

// Constant sample value for a zero-based voice row: the mean of columns 0 to 127, halved by the
// tail stage. Row 255 with offset 0 gives 0.5 * 0.25 = 0.125.
float expectedSample(int row, float offset) { return 0.5f * (static_cast<float>(row + 1) / 1024.0f + offset); }

// Makes a decoder that repeats the encoder's input ids as one-hot logits. The vocabulary size is
// the logits' last dimension, so it must be larger than the largest id to be echoed.
void writeWordModelBundles(const std::filesystem::path& folder, int vocabulary) {
  // The encoder passes the ids on as fp32 hidden states. Whole numbers up to 2^24 survive that
  // exactly, so the decoder can cast them back to the same ids.
  BundleWriter encoder;
  encoder.write(
      folder / "G2PEncoder.mlmodelc",
      program("tensor<int32, [1, ?]> input_ids", flexible({{"input_ids", 2}}),
              "    tensor<fp32, [1, ?]> encoder_hidden_states = cast(x = input_ids, dtype = string(\"fp32\"));\n",
              "encoder_hidden_states"));
  BundleWriter decoder;
  // Position p picks input id p - 1: for input ids 5, 6 position 2 yields 6, whatever
  // decoder_input_ids holds. Each row is then scaled by 1 + 0.0001 * (its lowest mask value). A
  // row with nothing masked has minimum 0 and keeps its peak of 1, while a row holding -10000
  // drops to about 0 and lower values turn the peak negative. The mask therefore shows in the
  // logits, and its row count must match the number of positions.
  decoder.write(
      folder / "G2PDecoder.mlmodelc",
      program(
          "tensor<int32, [1, ?]> decoder_input_ids, tensor<fp32, [1, ?]> encoder_hidden_states, "
          "tensor<int32, [1, ?]> position_ids, tensor<fp32, [1, ?, ?]> causal_mask",
          flexible({{"decoder_input_ids", 2}, {"encoder_hidden_states", 2}, {"position_ids", 2}, {"causal_mask", 3}}),
          "    tensor<int32, [1]> one = const()[val = " + literal(DType::Int32, {1}, {1}) +
              "];\n"
              "    tensor<int32, [1, ?]> next = sub(x = position_ids, y = one);\n"
              "    tensor<fp32, [1, ?]> picked = gather_along_axis(x = encoder_hidden_states, indices = next, axis = int32(1));\n"
              "    tensor<int32, [1, ?]> ids = cast(x = picked, dtype = string(\"int32\"));\n"
              "    tensor<fp32, [1, ?, " +
              std::to_string(vocabulary) + "]> hot = one_hot(indices = ids, one_hot_vector_size = int32(" +
              std::to_string(vocabulary) +
              "), axis = int32(-1), on_value = fp32(1.0), off_value = fp32(0.0));\n"
              "    tensor<fp32, [1, ?, 1]> low = reduce_min(x = causal_mask, axes = " +
              axes({2}) +
              ", keep_dims = bool(true));\n"
              "    tensor<fp32, [1]> scale = const()[val = " +
              literal(DType::Fp32, {1}, {0.0001}) +
              "];\n"
              "    tensor<fp32, [1]> onef = const()[val = " +
              literal(DType::Fp32, {1}, {1.0}) +
              "];\n"
              "    tensor<fp32, [1, ?, 1]> scaled = mul(x = low, y = scale);\n"
              "    tensor<fp32, [1, ?, 1]> keep = add(x = scaled, y = onef);\n"
              "    tensor<fp32, [1, ?, " +
              std::to_string(vocabulary) + "]> logits = mul(x = hot, y = keep);\n",
          "logits"));
}

void writeWordModel(const std::filesystem::path& folder) {
  // The folder must exist before the vocabulary is written, because opening an output stream does
  // not create directories.
  std::filesystem::create_directories(folder);
  // Uses the declared default vocabulary size, which has to be at least 9 since the ids below go
  // up to 8. The two JSON maps are inverses, so "bad" becomes 6, 5, 8 and the echoed ids read back
  // as "bad". The unknown id 3 has no phoneme entry.
  writeWordModelBundles(folder);
  // Each letter is its own phoneme, as in the tests' Kokoro vocabularies.
  std::ofstream(folder / "g2p_vocab.json") << R"({
  "grapheme_to_id": {"a": 5, "b": 6, "c": 7, "d": 8},
  "id_to_phoneme": {"5": "a", "6": "b", "7": "c", "8": "d"},
  "unk_token_id": 3
})";
}

}  // namespace sonvexa::tts::testing
