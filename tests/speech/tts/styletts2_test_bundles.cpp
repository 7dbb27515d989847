/*
 * Writes small ML programs as text, with random weights, that stand in for each stage of a speech
 * model. A chain of linear layers gives every stage real work; its result reaches the outputs
 * either directly or as a zero that is added to them, so the runtime has to compute it while most
 * outputs stay predictable. Each stage has its own bundle writer, and its weights must be added to
 * that writer before the program text that refers to them is written. The stages fit together by
 * shape: token features of one width feed the next stage, and F frames become 2F pitch values and
 * 300F samples.
 */
#include "styletts2_test_bundles.h"

#include <cmath>
#include <random>
#include <string>

#include "speech/models/model_names.h"
#include "speech/runtime/bundle_writer.h"

namespace sonvexa::tts::styletts2_test {

namespace {

using runtime::DType;
using runtime::test::BundleWriter;
using runtime::test::hexFloat;
namespace N = models::ModelNames::StyleTTS2;

std::string f32(double v) { return "fp32(" + hexFloat(v) + ")"; }
// The length in the type is taken from the vector, so {1, 0} becomes tensor<int32, [2]>([1, 0])
// and the two cannot disagree.
std::string ints(const std::vector<int>& v) {
  std::string s = "tensor<int32, [" + std::to_string(v.size()) + "]>([";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "])";
}
// The dimensions are pasted in as text, so a question mark can stand for an axis whose length is
// known only at run time: "1, ?" gives tensor<fp32, [1, ?]>.
std::string t(const std::string& dims) { return "tensor<fp32, [" + dims + "]>"; }
const std::string kCast = "dtype = string(\"fp32\")";

// The body already contains the text that addWeight returned, so `w` must be the same writer that
// took the weights for this body.
void write(const std::filesystem::path& folder, const std::string& name, const std::string& body, BundleWriter& w) {
  w.write(folder / name, "program(1.3)\n{\n" + body + "}\n");
}

// Linear layers over `input` ([rows, inWidth]): inWidth → dims[0], then dims[i] → dims[i+1]
// with GELU between, the pairs applied `repeats` times. Ends with `<p>_zero`, a [1, 1] zero that
// depends on every layer; `<p>_out` is the last layer's output.
std::string chain(BundleWriter& w, std::mt19937& gen, const std::string& p, const std::string& input, int inWidth,
                  const std::vector<int>& dims, int repeats) {
  std::string out;
  // Declares one weight matrix of o rows and i columns. The spread shrinks with the input width,
  // 0.25 for 16 inputs, so that values keep roughly their size from layer to layer instead of
  // growing with every repeat.
  const auto weight = [&](const std::string& name, int o, int i) {
    std::normal_distribution<float> d(0.0f, 1.0f / std::sqrt(static_cast<float>(i)));
    std::vector<float> v(static_cast<size_t>(o) * static_cast<size_t>(i));
    // Draws come from the caller's generator, so the order of the weight calls is part of what
    // makes the numbers repeatable.
    for (float& x : v) x = d(gen);
    out += "    tensor<fp32, [" + std::to_string(o) + ", " + std::to_string(i) + "]> " + name +
           " = const()[val = " + w.addWeight(DType::Fp16, {o, i}, v) + "];\n";
  };
  // The first layer only brings the input to dims[0]; it runs once, outside the repeats, and has
  // no GELU. `dims` must not be empty.
  weight(p + "_w0", dims[0], inWidth);
  out += "    " + t("?, " + std::to_string(dims[0])) + " " + p + "_h0 = linear(x = " + input + ", weight = " + p +
         "_w0);\n";
  std::string h = p + "_h0";
  // The matrices are declared once and shared by all rounds. With dims {8, 16, 8} there are two,
  // 16 by 8 and 8 by 16; three repeats make six layers but still two matrices.
  for (size_t i = 0; i + 1 < dims.size(); ++i) weight(p + "_w" + std::to_string(i + 1), dims[i + 1], dims[i]);
  // A second round feeds the last width back into the first matrix, so with more than one repeat
  // dims.front() must equal dims.back(). For a stage that appends its output width to the list,
  // that means the first hidden width must equal the output width.
  for (int r = 0; r < repeats; ++r)
    for (size_t i = 0; i + 1 < dims.size(); ++i) {
      // Round and index both go into the name, since each value in a program needs a name of its
      // own: the first two layers of chain "a" are a_l0_0 and a_l0_1.
      const std::string lin = p + "_l" + std::to_string(r) + "_" + std::to_string(i);
      out += "    " + t("?, " + std::to_string(dims[i + 1])) + " " + lin + " = linear(x = " + h + ", weight = " + p +
             "_w" + std::to_string(i + 1) + ");\n";
      out += "    " + t("?, " + std::to_string(dims[i + 1])) + " " + lin + "g = gelu(x = " + lin + ");\n";
      h = lin + "g";
    }
  // Gives the end of the chain a fixed name, whatever the number of layers and repeats. With a
  // single width it is the plain first projection.
  out += "    " + t("?, " + std::to_string(dims.back())) + " " + p + "_out = identity(x = " + h + ");\n";
  out += "    " + t("1, 1") + " " + p + "_m = reduce_mean(x = " + h + ", axes = " + ints({0, 1}) +
         ", keep_dims = bool(true));\n";
  // A finite mean times zero is zero, so adding this value changes no output. An infinite or NaN
  // mean would give NaN here and spread to every output that adds it.
  out += "    " + t("1, 1") + " " + p + "_zero = mul(x = " + p + "_m, y = " + f32(0.0) + ");\n";
  return out;
}

std::string s(int v) { return std::to_string(v); }

}  // namespace

// The stages that draw from the shared generator do so in the order of the blocks below, so moving
// a block or adding a chain call changes the weights of every later one. That shows only in
// outputs taken straight from a chain, such as ref_s; outputs that merely add the zero keep their
// values.
void writeCompiledStages(const std::filesystem::path& folder, const BundleWidths& b) {
  std::mt19937 gen(28);
  const std::string G = s(b.textChannels), Hb = s(b.bertHidden), C = s(b.dEnChannels), Cd = s(b.prosodyChannels);
  {
    // Text encoder: every channel holds the token's id.
    BundleWriter w;
    // The chain text refers to idsT by name, so it has to be pasted in after the line that defines
    // idsT. Each token is one row of width 1.
    const std::string heavy = chain(w, gen, "a", "idsT", 1, b.textLayers, b.textRepeats);
    // For the ids 3 and 7 every one of the G channels of t_en reads 3, 7, which lets a test
    // recognise a token anywhere downstream.
    write(folder, std::string(N::textEncoderFile),
          "  func main<ios18>(tensor<int32, [1, ?]> tokens, tensor<int32, [1]> input_lengths, "
          "tensor<fp32, [1, ?]> text_mask) {\n"
          "    " +
              t("1, ?") + " ids = cast(x = tokens, " + kCast +
              ");\n"
              "    " +
              t("?, 1") + " idsT = transpose(x = ids, perm = " + ints({1, 0}) + ");\n" + heavy + "    " + t("1, 1, ?") +
              " e = expand_dims(x = ids, axes = " + ints({0}) +
              ");\n"
              "    " +
              t("1, " + G + ", ?") + " r = tile(x = e, reps = " + ints({1, b.textChannels, 1}) +
              ");\n"
              "    " +
              t("1, " + G + ", ?") +
              " t_en = add(x = r, y = a_zero);\n"
              "  } -> (t_en);\n",
          w);
  }
  // BERT and the sampler take any token axis, so one program serves the default and the buckets.
  for (const std::string& name : {std::string(N::bertFile), std::string(N::bertT64File), std::string(N::bertT128File),
                                  std::string(N::bertT256File)}) {
    BundleWriter w;
    // A fresh generator with the same seed on each pass gives all four bundles identical weights,
    // so the choice of bucket cannot change the result. It also leaves the shared generator
    // untouched.
    std::mt19937 g(29);
    std::vector<int> dims = b.bertLayers;
    // The last layer must be bertHidden wide, because bert_hidden is the chain's output with only
    // a batch axis added.
    dims.push_back(b.bertHidden);
    const std::string heavy = chain(w, g, "b", "idsT", 1, dims, b.bertRepeats);
    // bert_hidden carries real layer values and so depends on the weights, while d_en repeats the
    // token ids over C channels.
    write(folder, name,
          "  func main<ios18>(tensor<int32, [1, ?]> tokens, tensor<int32, [1, ?]> attention_mask) {\n"
          "    " +
              t("1, ?") + " ids = cast(x = tokens, " + kCast +
              ");\n"
              "    " +
              t("?, 1") + " idsT = transpose(x = ids, perm = " + ints({1, 0}) + ");\n" + heavy + "    " +
              t("1, ?, " + Hb) + " bert_hidden = expand_dims(x = b_out, axes = " + ints({0}) +
              ");\n"
              "    " +
              t("1, 1, ?") + " e = expand_dims(x = ids, axes = " + ints({0}) +
              ");\n"
              "    " +
              t("1, " + C + ", ?") + " r = tile(x = e, reps = " + ints({1, b.dEnChannels, 1}) +
              ");\n"
              "    " +
              t("1, " + C + ", ?") +
              " d_en = add(x = r, y = b_zero);\n"
              "  } -> (bert_hidden, d_en);\n",
          w);
  }
  {
    // Reference encoder: the frame average of a layer stack, 256 wide.
    BundleWriter w;
    std::vector<int> dims = b.refLayers;
    dims.push_back(256);
    const std::string heavy = chain(w, gen, "c", "melT", 80, dims, 1);
    // Averaging over axis 0 removes the frame axis, so a mel of any length above zero yields one
    // [1, 256] row.
    write(folder, std::string(N::refEncoderFile),
          "  func main<ios18>(tensor<fp32, [1, 1, 80, ?]> mel) {\n"
          "    " +
              t("80, ?") + " m = reshape(x = mel, shape = " + ints({80, -1}) +
              ");\n"
              "    " +
              t("?, 80") + " melT = transpose(x = m, perm = " + ints({1, 0}) + ");\n" + heavy + "    " + t("1, 256") +
              " ref_s = reduce_mean(x = c_out, axes = " + ints({0}) +
              ", keep_dims = bool(true));\n"
              "  } -> (ref_s);\n",
          w);
  }
  for (const std::string& name :
       {std::string(N::fusedDiffusionSamplerFile), std::string(N::fusedDiffusionSamplerT64File),
        std::string(N::fusedDiffusionSamplerT128File), std::string(N::fusedDiffusionSamplerT256File)}) {
    // Sampler: the diffusion steps run over the token positions; the style passes through.
    BundleWriter w;
    // Seeded anew for each bundle, for the same reason as the BERT stage: equal weights in the
    // default and the bucket samplers.
    std::mt19937 g(30);
    const std::string heavy = chain(w, g, "d", "emb", b.bertHidden, b.samplerLayers, b.samplerRepeats);
    // noise_init is multiplied by zero before it is added, so s_pred equals `features` for any
    // finite noise. The embedding's token axis becomes the rows of the chain, which makes the cost
    // grow with the number of tokens.
    write(folder, name,
          "  func main<ios18>(tensor<fp32, [1, 1, 256]> noise_init, tensor<fp32, [4, 1, 1, 256]> noises_aux, "
          "tensor<fp32, [1, ?, " +
              Hb +
              "]> embedding, tensor<fp32, [1, 256]> features) {\n"
              "    " +
              t("?, " + Hb) + " emb = reshape(x = embedding, shape = " + ints({-1, b.bertHidden}) + ");\n" + heavy +
              "    " + t("1, 256") + " n0 = reshape(x = noise_init, shape = " + ints({1, 256}) +
              ");\n"
              "    " +
              t("1, 256") + " nz = mul(x = n0, y = " + f32(0.0) +
              ");\n"
              "    " +
              t("1, 256") +
              " f = add(x = features, y = nz);\n"
              "    " +
              t("1, 256") +
              " s_pred = add(x = f, y = d_zero);\n"
              "  } -> (s_pred);\n",
          w);
  }
  {
    // Duration predictor: prosody features per token, and logits of `framesPerToken` ones.
    BundleWriter w;
    std::vector<int> dims = b.durationLayers;
    dims.push_back(b.prosodyChannels);
    const std::string heavy = chain(w, gen, "e", "dT", b.dEnChannels, dims, 1);
    // Zero weights cancel whatever the chain produced and leave only the bias, so each logit is 40
    // for every token. The sigmoid of 40 rounds to 1 in float, so summing the sigmoids of one
    // token gives exactly framesPerToken, 2 by default.
    std::vector<float> zeros(static_cast<size_t>(b.framesPerToken) * static_cast<size_t>(b.prosodyChannels), 0.0f);
    const std::string K = s(b.framesPerToken);
    // Both addWeight calls sit inside the argument, which is complete before the function body
    // runs, so the weights are in the writer when the program is written.
    write(folder, std::string(N::durationPredictorFile),
          "  func main<ios18>(tensor<fp32, [1, " + C +
              ", ?]> d_en, tensor<fp32, [1, 128]> s, "
              "tensor<fp32, [1, ?]> text_mask) {\n"
              "    " +
              t(C + ", ?") + " d2 = reshape(x = d_en, shape = " + ints({b.dEnChannels, -1}) +
              ");\n"
              "    " +
              t("?, " + C) + " dT = transpose(x = d2, perm = " + ints({1, 0}) + ");\n" + heavy + "    " +
              t("1, ?, " + Cd) + " d = expand_dims(x = e_out, axes = " + ints({0}) +
              ");\n"
              "    tensor<fp32, [" +
              K + ", " + Cd +
              "]> lw = const()[val = " + w.addWeight(DType::Fp32, {b.framesPerToken, b.prosodyChannels}, zeros) +
              "];\n"
              "    tensor<fp32, [" +
              K + "]> lb = const()[val = " +
              w.addWeight(DType::Fp32, {b.framesPerToken},
                          std::vector<float>(static_cast<size_t>(b.framesPerToken), 40.0f)) +
              "];\n"
              "    " +
              t("?, " + K) +
              " l2 = linear(x = e_out, weight = lw, bias = lb);\n"
              "    " +
              t("1, ?, " + K) + " logits = expand_dims(x = l2, axes = " + ints({0}) +
              ");\n"
              "  } -> (d, logits);\n",
          w);
  }
  {
    // F0 and energy at twice the frame rate, the harmonic source at 300 samples a frame.
    BundleWriter w;
    const std::string heavy = chain(w, gen, "f", "enT", b.prosodyChannels, b.f0Layers, 1);
    // All three outputs come from fz, a column of F zeros. Five frames give 10 zeros in F0_pred,
    // 10 ones in N_pred and 1500 zeros in har_source.
    write(folder, std::string(N::fusedF0nHarSourceFile),
          "  func main<ios18>(tensor<fp32, [1, " + Cd +
              ", ?]> en, tensor<fp32, [1, 128]> s) {\n"
              "    " +
              t(Cd + ", ?") + " e2 = reshape(x = en, shape = " + ints({b.prosodyChannels, -1}) +
              ");\n"
              "    " +
              t("?, " + Cd) + " enT = transpose(x = e2, perm = " + ints({1, 0}) + ");\n" + heavy + "    " + t("?, 1") +
              " fm = reduce_mean(x = f_out, axes = " + ints({1}) +
              ", keep_dims = bool(true));\n"
              "    " +
              t("?, 1") + " fz = mul(x = fm, y = " + f32(0.0) +
              ");\n"
              "    " +
              t("?, 2") + " f2 = tile(x = fz, reps = " + ints({1, 2}) +
              ");\n"
              "    " +
              t("1, ?") + " F0_pred = reshape(x = f2, shape = " + ints({1, -1}) +
              ");\n"
              "    " +
              t("1, ?") + " N_pred = add(x = F0_pred, y = " + f32(1.0) +
              ");\n"
              "    " +
              t("?, 300") + " h = tile(x = fz, reps = " + ints({1, 300}) +
              ");\n"
              "    " +
              t("1, 1, ?") + " har_source = reshape(x = h, shape = " + ints({1, 1, -1}) +
              ");\n"
              "  } -> (F0_pred, N_pred, har_source);\n",
          w);
  }
  {
    // First decoder half: 512 channels at twice the frame rate.
    BundleWriter w;
    const std::string heavy = chain(w, gen, "g", "aT", b.textChannels, b.decoderPreLayers, 1);
    // Only channel 0 of asr is used, copied to 512 channels. Tiling the last axis by 2 repeats the
    // whole sequence, so frames 1, 2, 3 become 1, 2, 3, 1, 2, 3 and not 1, 1, 2, 2, 3, 3.
    write(folder, std::string(N::decoderPreFile),
          "  func main<ios18>(tensor<fp32, [1, " + G +
              ", ?]> asr, tensor<fp32, [1, ?]> f0_pred, "
              "tensor<fp32, [1, ?]> n_pred, tensor<fp32, [1, 128]> ref) {\n"
              "    " +
              t(G + ", ?") + " a2 = reshape(x = asr, shape = " + ints({b.textChannels, -1}) +
              ");\n"
              "    " +
              t("?, " + G) + " aT = transpose(x = a2, perm = " + ints({1, 0}) + ");\n" + heavy + "    " + t("1, 1, ?") +
              " a0 = slice_by_size(x = asr, begin = " + ints({0, 0, 0}) + ", size = " + ints({1, 1, -1}) +
              ");\n"
              "    " +
              t("1, 512, ?") + " a512 = tile(x = a0, reps = " + ints({1, 512, 2}) +
              ");\n"
              "    " +
              t("1, 512, ?") +
              " x_pre = add(x = a512, y = g_zero);\n"
              "  } -> (x_pre);\n",
          w);
  }
  {
    // Upsampling decoder: layers over the 2F columns, 150 samples per column.
    BundleWriter w;
    // The input width is fixed at 512 to match x_pre, and its 2F columns become the rows of the
    // chain.
    const std::string heavy = chain(w, gen, "h", "xT", 512, b.decoderLayers, b.decoderRepeats);
    // The waveform is half the harmonic source and takes its length from there, not from x_pre:
    // 300F samples, or 150 for each of the 2F columns. Fed with the zero source of the stage above
    // it is silence; a test that passes its own source sees it halved.
    write(folder, std::string(N::decoderUpsampleFile),
          "  func main<ios18>(tensor<fp32, [1, 512, ?]> x_pre, tensor<fp32, [1, 128]> ref, "
          "tensor<fp32, [1, 1, ?]> har_source) {\n"
          "    " +
              t("512, ?") + " x2 = reshape(x = x_pre, shape = " + ints({512, -1}) +
              ");\n"
              "    " +
              t("?, 512") + " xT = transpose(x = x2, perm = " + ints({1, 0}) + ");\n" + heavy + "    " + t("1, ?") +
              " hs = reshape(x = har_source, shape = " + ints({1, -1}) +
              ");\n"
              "    " +
              t("1, ?") + " hz = mul(x = hs, y = " + f32(0.5) +
              ");\n"
              "    " +
              t("1, ?") +
              " waveform = add(x = hz, y = h_zero);\n"
              "  } -> (waveform);\n",
          w);
  }
}

}  // namespace sonvexa::tts::styletts2_test
