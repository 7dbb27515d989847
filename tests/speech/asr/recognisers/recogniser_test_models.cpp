/*
 * Each writer here builds a tiny model set as program text plus weight blobs, using hand-chosen
 * numbers so that the output follows from the loudness of the input. A BundleWriter first takes
 * the weights, and the references it returns are spliced into the text before write() stores the
 * bundle. The stages share one convention, a speech gate made by comparing log energy with a
 * limit, which later stages count or difference to choose tokens. Token ids are written into the
 * weights and must match the vocab.json of the same set. The last functions run the external
 * speech tools and read the fixture they leave.
 */
#include "recogniser_test_models.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "speech/runtime/bundle_writer.h"

namespace sonvexa::asr::testing {

namespace {

using runtime::DType;
using runtime::test::BundleWriter;
using runtime::test::hexFloat;

// Scalar literal in the syntax of the program text; the operations are typed, so a float constant
// has to carry its fp32 wrapper.
std::string f32(double v) { return "fp32(" + hexFloat(v) + ")"; }
// Spells a vector as a typed int32 constant: ints({0, 2, 1}) gives "tensor<int32, [3]>([0, 2,
// 1])". The length in the type comes from the vector, so the two can't disagree.
std::string ints(const std::vector<int>& v) {
  std::string s = "tensor<int32, [" + std::to_string(v.size()) + "]>([";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "])";
}

// Sizes the weights only. The SenseVoice program text spells the same 8 in its tensor types and
// one_hot sizes, so a change here needs the text and the vocabulary changed too.
constexpr int kVocab = 8;

// Shaped [1, 1] rather than scalar so the Canary decoder can concatenate it along axis 1 with two
// other [1, 1] values.
std::string literalOne() { return runtime::test::literal(DType::Fp32, {1, 1}, {1.0}); }

}  // namespace

// Creates missing parent folders first, because an ofstream doesn't. An existing file is replaced,
// and binary mode keeps the UTF-8 bytes and line ends as given.
void writeText(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

namespace {

// Every one of the 560 columns carries the same smoothed log energy; the models read column 0.
void writeEnergyPreprocessor(const std::filesystem::path& bundle) {
  BundleWriter w;
  // A box filter whose taps add up to 1, so convolving the squared samples gives their mean square
  // over 4800 samples (300 ms at 16 kHz).
  const std::vector<float> kernel(4800, 1.0f / 4800.0f);
  // Padding of 1920 on both sides with stride 960 gives (N + 3840 - 4800) / 960 + 1 = N / 960
  // frames, rounded down: 16000 samples give 16. It also centres each window on its own 60 ms
  // frame. Adding 1 before the log maps silence to exactly 0 and keeps the result from going below
  // 0, which the encoders' thresholds rely on.
  const std::string p =
      "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, ?]> waveform) {\n"
      "    tensor<fp32, [1, 1, 4800]> k = const()[val = " +
      w.addWeight(DType::Fp32, {1, 1, 4800}, kernel) +
      "];\n"
      "    tensor<fp32, [1, ?]> sq = mul(x = waveform, y = waveform);\n"
      "    tensor<fp32, [1, 1, ?]> x = expand_dims(x = sq, axes = " +
      ints({1}) +
      ");\n"
      "    tensor<fp32, [1, 1, ?]> e = conv(x = x, weight = k, strides = " +
      ints({960}) + ", pad_type = string(\"custom\"), pad = " + ints({1920, 1920}) + ", dilations = " + ints({1}) +
      ", groups = int32(1));\n"
      "    tensor<fp32, [1, 560, ?]> wide = tile(x = e, reps = " +
      ints({1, 560, 1}) +
      ");\n"
      "    tensor<fp32, [1, 560, ?]> e1 = add(x = wide, y = " +
      f32(1.0) +
      ");\n"
      "    tensor<fp32, [1, 560, ?]> le = log(x = e1);\n"
      "    tensor<fp32, [1, ?, 560]> features = transpose(x = le, perm = " +
      ints({0, 2, 1}) +
      ");\n"
      "  } -> (features);\n}\n";
  w.write(bundle, p);
}

// Builds the attribute that lets one input take five lengths, with 128 as the default. For
// "speech" and 560 the first entry reads {"b128", {{"speech", [1, 128, 560]}}}. The name must
// equal the function's parameter name, and the text goes between the parameter list and the
// opening brace.
std::string bucketShapes(const std::string& input, int width) {
  std::string buckets;
  const int sizes[] = {128, 256, 512, 1024, 1800};
  // The bound repeats the number of entries in sizes, so both change together.
  for (int i = 0; i < 5; ++i)
    buckets += std::string(i ? ", " : "") + "{\"b" + std::to_string(sizes[i]) + "\", {{\"" + input + "\", [1, " +
               std::to_string(sizes[i]) + ", " + std::to_string(width) + "]}}}";
  return "[FlexibleShapeInformation = tuple<string, dict<string, list<tensor<int32, [3]>, ?>>>(((\"DefaultShapes\", {{\"" +
         input + "\", [1, 128, " + std::to_string(width) + "]}}), (\"EnumeratedShapes\", {" + buckets + "})))]";
}

// Inputs reach the preprocessors scaled by 32768, so the energy limit is too.
double energyLimit() { return std::log(1.0 + kSpeechMeanSquare * 32768.0 * 32768.0); }

}  // namespace

// The encoder is one linear layer followed by fixed query rows. Picking the highest logit of each
// frame then gives either the speech token or the blank, with no recurrent state between frames.
void writeSenseVoiceModels(const std::filesystem::path& folder, const std::string& encoderName) {
  writeEnergyPreprocessor(folder / "SenseVoicePreprocessor.mlmodelc");
  {
    BundleWriter w;
    // About 8.77, since 6e-6 × 32768² is roughly 6442 and the log of 6443 is 8.77.
    const double limit = energyLimit();
    // Laid out as [input column, token], so index 6 is column 0 feeding token 6. The other 559
    // columns have no effect.
    std::vector<float> proj(560 * kVocab, 0.0f);
    proj[6] = 4.0f;
    // Token 6 scores 4 × energy and the blank a constant 4 × limit, about 35.1, so token 6 wins
    // exactly when the energy is above the limit. An energy of 9.5 gives 38 against 35.1; a
    // zero-filled padding row gives 0 and stays blank. The other tokens sit at -100 and can't win,
    // because energies are never negative.
    std::vector<float> bias{static_cast<float>(4.0 * limit), -100, -100, -100, -100, -100, 0, -100};
    // Emits one query row that peaks at a given id. The index is spliced in as text, so it may be
    // a literal tensor or the name of a value defined earlier in the program.
    auto row = [&](const std::string& name, const std::string& index) {
      return "    tensor<fp32, [1, 8]> " + name + " = one_hot(indices = " + index +
             ", one_hot_vector_size = int32(8), on_value = " + f32(50.0) + ", off_value = " + f32(-50.0) + ");\n";
    };
    // The language and normalisation ids are computed inside the program: language 0 becomes token
    // 1 and textnorm 15 becomes token 5. The query rows are joined ahead of the audio frames, so
    // audio frame t is found at output row t + 4.
    const std::string p =
        "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, ?, 560]> speech, tensor<int32, [1]> speech_lengths, "
        "tensor<int32, [1]> language, tensor<int32, [1]> textnorm) " +
        bucketShapes("speech", 560) +
        " {\n"
        "    tensor<fp32, [560, 8]> proj = const()[val = " +
        w.addWeight(DType::Fp32, {560, kVocab}, proj) +
        "];\n"
        "    tensor<fp32, [8]> bias = const()[val = " +
        w.addWeight(DType::Fp32, {kVocab}, bias) +
        "];\n"
        "    tensor<fp32, [1, ?, 8]> z = matmul(x = speech, y = proj, transpose_x = bool(false), transpose_y = bool(false));\n"
        "    tensor<fp32, [1, ?, 8]> frames = add(x = z, y = bias);\n"
        "    tensor<int32, [1]> langId = add(x = language, y = int32(1));\n"
        "    tensor<int32, [1]> normId = sub(x = textnorm, y = int32(10));\n" +
        row("q0", "langId") + row("q1", ints({3})) + row("q2", ints({4})) + row("q3", "normId") +
        "    tensor<fp32, [4, 8]> q = concat(values = (q0, q1, q2, q3), axis = int32(0), interleave = bool(false));\n"
        "    tensor<fp32, [1, 4, 8]> query = expand_dims(x = q, axes = " +
        ints({0}) +
        ");\n"
        "    tensor<fp32, [1, ?, 8]> ctc_logits = concat(values = (query, frames), axis = int32(1), interleave = bool(false));\n"
        "  } -> (ctc_logits);\n}\n";
    w.write(folder / (encoderName + ".mlmodelc"), p);
  }
  // The position in the array is the token id; 3, 4 and 6 are fixed in the encoder above, so the
  // order matters. A hex escape takes in every hex digit that follows it, and here the "s" of
  // "speech" ends it. A word starting with a to f would need the literal split.
  writeText(
      folder / "vocab.json",
      "[\"<blank>\", \"<|en|>\", \"<|zh|>\", \"<|NEUTRAL|>\", \"<|Speech|>\", \"<|woitn|>\", \"\xe2\x96\x81speech\", \"<|withitn|>\"]");
}

// Three models share the work: the encoder turns energy into gates, the alphas model turns the
// opening of a gate into weight for one token, and the decoder gives fixed text by row number.
void writeParaformerModels(const std::filesystem::path& folder, const std::string& encoderName,
                           const std::string& decoderName) {
  writeEnergyPreprocessor(folder / "ParaformerPreprocessor.mlmodelc");
  // Steepness of the gate. At 0.5 above the energy limit the sigmoid sees 10 and gives about
  // 0.99995, so the gates are close to 0 or 1 and their differences close to whole numbers.
  const double k = 20.0;
  {
    BundleWriter w;
    // Laid out as [output, input, tap], so an element sits at out × 1120 + in × 2 + tap. The
    // convolution pads one frame on the left only, which makes tap 0 the previous frame and tap 1
    // the current one.
    std::vector<float> kernel(512 * 560 * 2, 0.0f);
    kernel[1] = static_cast<float>(k);            // out 0, in 0, tap of this frame
    kernel[560 * 2 + 0] = static_cast<float>(k);  // out 1, in 0, tap of the frame before
    // Channels without a kernel weight get sigmoid(-20), practically 0.
    std::vector<float> bias(512, -20.0f);
    // Both gate channels need the same bias, as they apply one threshold to two neighbouring
    // frames. In a steady stretch they then cancel out in the alphas model.
    bias[0] = bias[1] = static_cast<float>(-k * energyLimit());
    // The left padding is 0, which counts as silence, so speech that starts in the very first
    // frame still shows a rise. Output length equals input length, because a kernel of two taps
    // meets one frame of padding.
    const std::string p =
        "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, ?, 560]> speech, tensor<int32, [1]> speech_lengths) " +
        bucketShapes("speech", 560) +
        " {\n"
        "    tensor<fp32, [512, 560, 2]> wk = const()[val = " +
        w.addWeight(DType::Fp32, {512, 560, 2}, kernel) +
        "];\n"
        "    tensor<fp32, [512, 1]> wb = const()[val = " +
        w.addWeight(DType::Fp32, {512, 1}, bias) +
        "];\n"
        "    tensor<fp32, [1, 560, ?]> x = transpose(x = speech, perm = " +
        ints({0, 2, 1}) +
        ");\n"
        "    tensor<fp32, [1, 512, ?]> c = conv(x = x, weight = wk, strides = " +
        ints({1}) + ", pad_type = string(\"custom\"), pad = " + ints({1, 0}) + ", dilations = " + ints({1}) +
        ", groups = int32(1));\n"
        "    tensor<fp32, [1, 512, ?]> cb = add(x = c, y = wb);\n"
        "    tensor<fp32, [1, 512, ?]> g = sigmoid(x = cb);\n"
        "    tensor<fp32, [1, ?, 512]> enc_out = transpose(x = g, perm = " +
        ints({0, 2, 1}) +
        ");\n"
        "  } -> (enc_out);\n}\n";
    w.write(folder / (encoderName + ".mlmodelc"), p);
  }
  {
    BundleWriter w;
    // Subtracts channel 1 (the frame before) from channel 0 (this frame) and ignores the other
    // 510.
    std::vector<float> diff(512, 0.0f);
    diff[0] = 1.0f;
    diff[1] = -1.0f;
    // relu keeps openings and drops closings: gates 0, 0, 1, 1, 0 give differences 0, 0, 1, 0, -1
    // and alphas 0, 0, 1, 0, 0. Their sum is therefore about the number of speech stretches,
    // however long each one lasts. The -1 in the reshape leaves the frame count open.
    const std::string p =
        "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, ?, 512]> enc_out) {\n"
        "    tensor<fp32, [512, 1]> d = const()[val = " +
        w.addWeight(DType::Fp32, {512, 1}, diff) +
        "];\n"
        "    tensor<fp32, [1, ?, 1]> rise = matmul(x = enc_out, y = d, transpose_x = bool(false), transpose_y = bool(false));\n"
        "    tensor<fp32, [1, ?, 1]> up = relu(x = rise);\n"
        "    tensor<fp32, [1, ?]> alphas = reshape(x = up, shape = " +
        ints({1, -1}) +
        ");\n"
        "  } -> (alphas);\n}\n";
    w.write(folder / "ParaformerCifAlphas.mlmodelc", p);
  }
  {
    BundleWriter w;
    // One row of six logits for each of the 128 token places, with 10 for the chosen id and -10
    // for the rest. Row 0 picks id 3, row 1 id 4 and the later rows id 5, so two tokens read
    // "你@@", "▁好" and further ones repeat "世界".
    std::vector<float> table(128 * 6, -10.0f);
    for (int r = 0; r < 128; ++r) table[static_cast<std::size_t>(r * 6 + (r == 0 ? 3 : r == 1 ? 4 : 5))] = 10.0f;
    // The acoustic input is multiplied by a zero matrix before the table is added. It stays part
    // of the computation, while the logits depend on the row alone.
    const std::string p =
        "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, 512, 512]> enc, tensor<int32, [1]> elen, "
        "tensor<fp32, [1, 128, 512]> ac, tensor<int32, [1]> tn) {\n"
        "    tensor<fp32, [512, 6]> none = const()[val = " +
        w.addWeight(DType::Fp32, {512, 6}, std::vector<float>(512 * 6, 0.0f)) +
        "];\n"
        "    tensor<fp32, [1, 128, 6]> rows = const()[val = " +
        w.addWeight(DType::Fp32, {1, 128, 6}, table) +
        "];\n"
        "    tensor<fp32, [1, 128, 6]> z = matmul(x = ac, y = none, transpose_x = bool(false), transpose_y = bool(false));\n"
        "    tensor<fp32, [1, 128, 6]> logits = add(x = z, y = rows);\n"
        "  } -> (logits);\n}\n";
    w.write(folder / (decoderName + ".mlmodelc"), p);
  }
  // Ids 3, 4 and 5 are the ones the decoder table picks; moving an entry changes the decoded text.
  writeText(folder / "vocab.json",
            "[\"<blank>\", \"<s>\", \"</s>\", \"\u4f60@@\", \"\u2581\u597d\", \"\u4e16\u754c\"]");
}

// Encoder and decoder pass on two numbers, the used prompt length and the amount of speech, and
// the projection turns them into the next token. Nothing is remembered between calls; the growing
// decoder mask is what moves the text on.
void writeCanaryModels(const std::filesystem::path& folder, const std::string& precision) {
  // Only the encoder and decoder names take the suffix. "fp16" and any unlisted value give the
  // plain names.
  const std::string suffix = precision == "int8" ? "Int8" : precision == "int4" ? "Int4" : "";
  {
    BundleWriter w;
    // The audio is 15 s at 16 kHz, cut into 1500 frames of 160 samples. This program applies the
    // 32768² factor itself, after squaring, which puts its log energies on the scale of
    // energyLimit(). The extra zero column brings the width to 1501, matching the reported length:
    // 240000 / 160 + 1.
    const std::string p =
        "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, 240000]> audio_signal, tensor<int32, [1]> audio_length) {\n"
        "    tensor<fp32, [1500, 160]> frames = reshape(x = audio_signal, shape = " +
        ints({1500, 160}) +
        ");\n"
        "    tensor<fp32, [1500, 160]> sq = mul(x = frames, y = frames);\n"
        "    tensor<fp32, [1500]> ms = reduce_mean(x = sq, axes = " +
        ints({-1}) +
        ", keep_dims = bool(false));\n"
        "    tensor<fp32, [1500]> scaled = mul(x = ms, y = " +
        f32(32768.0 * 32768.0) +
        ");\n"
        "    tensor<fp32, [1500]> e1 = add(x = scaled, y = " +
        f32(1.0) +
        ");\n"
        "    tensor<fp32, [1500]> le = log(x = e1);\n"
        "    tensor<fp32, [1501]> padded = pad(x = le, pad = " +
        ints({0, 1}) + ", mode = string(\"constant\"), constant_val = " + f32(0.0) +
        ");\n"
        "    tensor<fp32, [1, 1, 1501]> row = reshape(x = padded, shape = " +
        ints({1, 1, 1501}) +
        ");\n"
        "    tensor<fp32, [1, 128, 1501]> processed = tile(x = row, reps = " +
        ints({1, 128, 1}) +
        ");\n"
        "    tensor<int32, [1]> hops = floor_div(x = audio_length, y = int32(160));\n"
        "    tensor<int32, [1]> processed_length = add(x = hops, y = int32(1));\n"
        "  } -> (processed, processed_length);\n}\n";
    w.write(folder / "Preprocessor.mlmodelc", p);
  }
  {
    BundleWriter w;
    // Three zero columns make 1504 = 188 × 8. Taking the maximum of each eight means a single loud
    // 10 ms frame opens the whole 80 ms gate, and the zeros can't change it because the log
    // energies are never negative. The length is rounded up the same way: 1501 frames give (1501 +
    // 7) / 8 = 188, and 9 give 2.
    const std::string p =
        "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, 128, 1501]> features, tensor<int32, [1]> features_length) {\n"
        "    tensor<fp32, [1, 1, 1501]> ch0 = slice_by_size(x = features, begin = " +
        ints({0, 0, 0}) + ", size = " + ints({1, 1, 1501}) +
        ");\n"
        "    tensor<fp32, [1, 1, 1504]> p = pad(x = ch0, pad = " +
        ints({0, 0, 0, 0, 0, 3}) + ", mode = string(\"constant\"), constant_val = " + f32(0.0) +
        ");\n"
        "    tensor<fp32, [1, 188, 8]> g8 = reshape(x = p, shape = " +
        ints({1, 188, 8}) +
        ");\n"
        "    tensor<fp32, [1, 188]> m = reduce_max(x = g8, axes = " +
        ints({-1}) +
        ", keep_dims = bool(false));\n"
        "    tensor<fp32, [1, 188]> c = sub(x = m, y = " +
        f32(energyLimit()) +
        ");\n"
        "    tensor<fp32, [1, 188]> z = mul(x = c, y = " +
        f32(20.0) +
        ");\n"
        "    tensor<fp32, [1, 188]> gate = sigmoid(x = z);\n"
        "    tensor<fp32, [1, 1, 188]> g3 = reshape(x = gate, shape = " +
        ints({1, 1, 188}) +
        ");\n"
        "    tensor<fp32, [1, 1024, 188]> full = tile(x = g3, reps = " +
        ints({1, 1024, 1}) +
        ");\n"
        "    tensor<fp16, [1, 1024, 188]> encoder = cast(x = full, dtype = string(\"fp16\"));\n"
        "    tensor<int32, [1]> l7 = add(x = features_length, y = int32(7));\n"
        "    tensor<int32, [1]> encoder_length = floor_div(x = l7, y = int32(8));\n"
        "  } -> (encoder, encoder_length);\n}\n";
    w.write(folder / ("Encoder" + suffix + ".mlmodelc"), p);
  }
  {
    BundleWriter w;
    // Copies the three collected values into hidden channels 0, 1 and 2 and leaves the other
    // channels 0.
    std::vector<float> sel(3 * 1024, 0.0f);
    for (int i = 0; i < 3; ++i) sel[static_cast<std::size_t>(i * 1024 + i)] = 1.0f;
    // Channel 0 receives the sum of the decoder mask and channel 1 the sum of the gates the
    // encoder mask lets through. The result is tiled over all 128 positions, so it doesn't matter
    // which position's hidden state is projected. Embeddings come in as [1, 188, 1024] while the
    // encoder gives [1, 1024, 188], so the axes must be swapped in between.
    const std::string p =
        "program(1.3)\n{\n  func main<ios18>(tensor<int32, [1, 128]> input_ids, tensor<fp32, [1, 128]> decoder_mask, "
        "tensor<fp32, [1, 188, 1024]> encoder_embeddings, tensor<fp32, [1, 188]> encoder_mask) {\n"
        "    tensor<fp32, [3, 1024]> sel = const()[val = " +
        w.addWeight(DType::Fp32, {3, 1024}, sel) +
        "];\n"
        "    tensor<fp32, [1, 1]> u = reduce_sum(x = decoder_mask, axes = " +
        ints({-1}) +
        ", keep_dims = bool(true));\n"
        "    tensor<fp32, [1, 188, 1]> e0 = slice_by_size(x = encoder_embeddings, begin = " +
        ints({0, 0, 0}) + ", size = " + ints({1, 188, 1}) +
        ");\n"
        "    tensor<fp32, [1, 188]> e1 = reshape(x = e0, shape = " +
        ints({1, 188}) +
        ");\n"
        "    tensor<fp32, [1, 188]> em = mul(x = e1, y = encoder_mask);\n"
        "    tensor<fp32, [1, 1]> s = reduce_sum(x = em, axes = " +
        ints({-1}) +
        ", keep_dims = bool(true));\n"
        "    tensor<fp32, [1, 1]> one = const()[val = " +
        literalOne() +
        "];\n"
        "    tensor<fp32, [1, 3]> h3 = concat(values = (u, s, one), axis = int32(1), interleave = bool(false));\n"
        "    tensor<fp32, [1, 1024]> h = matmul(x = h3, y = sel, transpose_x = bool(false), transpose_y = bool(false));\n"
        "    tensor<fp32, [1, 1, 1024]> h1 = reshape(x = h, shape = " +
        ints({1, 1, 1024}) +
        ");\n"
        "    tensor<fp32, [1, 128, 1024]> decoder = tile(x = h1, reps = " +
        ints({1, 128, 1}) +
        ");\n"
        "  } -> (decoder);\n}\n";
    w.write(folder / ("Decoder" + suffix + ".mlmodelc"), p);
  }
  {
    BundleWriter w;
    // The end token (id 3) always has 5, and a text token gets 10 only when its condition holds.
    // The end is thus the fallback and needs no condition of its own.
    std::vector<float> base(16384, 0.0f), va(16384, 0.0f), vb(16384, 0.0f);
    base[3] = 5.0f;
    va[100] = 10.0f;
    vb[101] = 10.0f;
    // A used length of 10 selects id 100, 11 selects id 101, and any other length leaves the end
    // token on top. The lengths are compared exactly, which works because the mask sum of ones and
    // zeros is a whole number. With a gate sum of 0.5 or less both text tokens are multiplied by
    // 0, so silence ends at once.
    const std::string p =
        "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, 1024]> hidden) {\n"
        "    tensor<fp32, [1, 16384]> base = const()[val = " +
        w.addWeight(DType::Fp32, {1, 16384}, base) +
        "];\n"
        "    tensor<fp32, [1, 16384]> va = const()[val = " +
        w.addWeight(DType::Fp32, {1, 16384}, va) +
        "];\n"
        "    tensor<fp32, [1, 16384]> vb = const()[val = " +
        w.addWeight(DType::Fp32, {1, 16384}, vb) +
        "];\n"
        "    tensor<fp32, [1, 1]> u = slice_by_size(x = hidden, begin = " +
        ints({0, 0}) + ", size = " + ints({1, 1}) +
        ");\n"
        "    tensor<fp32, [1, 1]> s = slice_by_size(x = hidden, begin = " +
        ints({0, 1}) + ", size = " + ints({1, 1}) +
        ");\n"
        "    tensor<bool, [1, 1]> isA = equal(x = u, y = " +
        f32(10.0) +
        ");\n"
        "    tensor<bool, [1, 1]> isB = equal(x = u, y = " +
        f32(11.0) +
        ");\n"
        "    tensor<bool, [1, 1]> heard = greater(x = s, y = " +
        f32(0.5) +
        ");\n"
        "    tensor<fp32, [1, 1]> a = select(cond = isA, a = " +
        f32(1.0) + ", b = " + f32(0.0) +
        ");\n"
        "    tensor<fp32, [1, 1]> b = select(cond = isB, a = " +
        f32(1.0) + ", b = " + f32(0.0) +
        ");\n"
        "    tensor<fp32, [1, 1]> g = select(cond = heard, a = " +
        f32(1.0) + ", b = " + f32(0.0) +
        ");\n"
        "    tensor<fp32, [1, 1]> ag = mul(x = a, y = g);\n"
        "    tensor<fp32, [1, 1]> bg = mul(x = b, y = g);\n"
        "    tensor<fp32, [1, 16384]> la = mul(x = ag, y = va);\n"
        "    tensor<fp32, [1, 16384]> lb = mul(x = bg, y = vb);\n"
        "    tensor<fp32, [1, 16384]> lab = add(x = la, y = lb);\n"
        "    tensor<fp32, [1, 16384]> logits = add(x = lab, y = base);\n"
        "  } -> (logits);\n}\n";
    w.write(folder / "Projection.mlmodelc", p);
  }
  // The keys are the token ids; 3, 100 and 101 must agree with the peaks set in the projection.
  writeText(
      folder / "vocab.json",
      "{\"3\": \"<|endoftext|>\", \"64\": \"<|en|>\", \"100\": \"\u2581Hello\", \"101\": \"\u2581world.\", \"x\": \"skipped\"}");
}

// The decoder has no step counter among its inputs and works out its progress from the cache it is
// handed. k_cache_0 must therefore start at zero, and each call's k_cache_0_out must be passed to
// the next.
void writeCohereModels(const std::filesystem::path& folder, double framesPerToken) {
  {
    BundleWriter w;
    // The threshold here is a mean feature value of 0, not energyLimit(). Four zero columns fill
    // 3500 up to 3504 = 438 × 8; in the last group they halve the mean but keep its sign. A group
    // of zeros gives exactly 0.5, which the decoder's strict "greater than 0.5" counts as silence.
    const std::string p =
        "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, 128, 3500]> input_features, tensor<int32, [1]> feature_length) {\n"
        "    tensor<fp32, [1, 3500]> m = reduce_mean(x = input_features, axes = " +
        ints({1}) +
        ", keep_dims = bool(false));\n"
        "    tensor<fp32, [1, 3504]> p = pad(x = m, pad = " +
        ints({0, 0, 0, 4}) + ", mode = string(\"constant\"), constant_val = " + f32(0.0) +
        ");\n"
        "    tensor<fp32, [1, 438, 8]> g8 = reshape(x = p, shape = " +
        ints({1, 438, 8}) +
        ");\n"
        "    tensor<fp32, [1, 438]> g = reduce_mean(x = g8, axes = " +
        ints({-1}) +
        ", keep_dims = bool(false));\n"
        "    tensor<fp32, [1, 438]> z = mul(x = g, y = " +
        f32(20.0) +
        ");\n"
        "    tensor<fp32, [1, 438]> gate = sigmoid(x = z);\n"
        "    tensor<fp32, [1, 438, 1]> g3 = reshape(x = gate, shape = " +
        ints({1, 438, 1}) +
        ");\n"
        "    tensor<fp32, [1, 438, 8]> hidden_states = tile(x = g3, reps = " +
        ints({1, 1, 8}) +
        ");\n"
        "  } -> (hidden_states);\n}\n";
    w.write(folder / "cohere_encoder.mlmodelc", p);
  }
  {
    BundleWriter w;
    // Same scheme as the Canary projection: the end token's 5 wins unless a text token is raised
    // to 10.
    std::vector<float> base(16384, 0.0f), va(16384, 0.0f), vb(16384, 0.0f);
    base[3] = 5.0f;
    va[100] = 10.0f;
    vb[101] = 10.0f;
    std::string params =
        "tensor<int32, [1, 1]> input_id, tensor<int32, [1, 1]> position_id, tensor<fp32, [1, 438, 8]> encoder_hidden_states, "
        "tensor<fp16, [1, 1, 1, 438]> cross_attention_mask, tensor<fp16, [1, 1, 1, 108]> attention_mask";
    std::string outputs = "logits";
    std::string caches;
    // Declares a key and a value cache for each of eight layers, in the order k_cache_0,
    // v_cache_0, k_cache_1 and so on, with the outputs in the same order.
    for (int i = 0; i < 8; ++i) {
      for (const char* kind : {"k", "v"}) {
        const std::string name = std::string(kind) + "_cache_" + std::to_string(i);
        params += ", tensor<fp16, [1, 8, 108, 128]> " + name;
        outputs += ", " + name + "_out";
        // k_cache_0_out is defined in the program below, where the step mark is added. An identity
        // line would define the name twice. The check comes after the parameter and output lists
        // are extended, since both still need this cache.
        if (i == 0 && kind[0] == 'k') continue;
        caches += "    tensor<fp16, [1, 8, 108, 128]> " + name + "_out = identity(x = " + name + ");\n";
      }
    }
    // c sums the marks already in the cache, so it is the number of earlier steps, and n = c - 9
    // is 0 on the tenth. From there a token is written while n × framesPerToken < s: with 4 and
    // ten heard frames, n = 0, 1, 2 give "▁la", "▁li", "▁la", and n = 3 (12) ends. No heard frames
    // end at n = 0. A frame counts only where its cross-attention mask is exactly 0. With
    // framesPerToken at 0, any heard frame keeps the end token from ever coming.
    const std::string p =
        "program(1.3)\n{\n  func main<ios18>(" + params +
        ") {\n"
        "    tensor<fp32, [16384]> base = const()[val = " +
        w.addWeight(DType::Fp32, {16384}, base) +
        "];\n"
        "    tensor<fp32, [16384]> va = const()[val = " +
        w.addWeight(DType::Fp32, {16384}, va) +
        "];\n"
        "    tensor<fp32, [16384]> vb = const()[val = " +
        w.addWeight(DType::Fp32, {16384}, vb) +
        "];\n"
        "    tensor<fp32, [1, 8, 108, 128]> k0 = cast(x = k_cache_0, dtype = string(\"fp32\"));\n"
        "    tensor<fp32, [1]> c = reduce_sum(x = k0, axes = " +
        ints({1, 2, 3}) +
        ", keep_dims = bool(false));\n"
        "    tensor<int32, [1]> pos = reshape(x = position_id, shape = " +
        ints({1}) +
        ");\n"
        "    tensor<fp32, [1, 108]> oh = one_hot(indices = pos, one_hot_vector_size = int32(108));\n"
        "    tensor<fp32, [1, 1, 108, 1]> oh4 = reshape(x = oh, shape = " +
        ints({1, 1, 108, 1}) +
        ");\n"
        "    tensor<fp32, [1, 8, 108, 128]> mark32 = pad(x = oh4, pad = " +
        ints({0, 0, 0, 7, 0, 0, 0, 127}) + ", mode = string(\"constant\"), constant_val = " + f32(0.0) +
        ");\n"
        "    tensor<fp16, [1, 8, 108, 128]> mark = cast(x = mark32, dtype = string(\"fp16\"));\n"
        "    tensor<fp16, [1, 8, 108, 128]> k_cache_0_out = add(x = k_cache_0, y = mark);\n" +
        caches +
        "    tensor<fp32, [1, 438, 1]> e0 = slice_by_size(x = encoder_hidden_states, begin = " + ints({0, 0, 0}) +
        ", size = " + ints({1, 438, 1}) +
        ");\n"
        "    tensor<fp32, [1, 438]> e1 = reshape(x = e0, shape = " +
        ints({1, 438}) +
        ");\n"
        "    tensor<bool, [1, 438]> loud = greater(x = e1, y = " +
        f32(0.5) +
        ");\n"
        "    tensor<fp32, [1, 438]> sp = select(cond = loud, a = " +
        f32(1.0) + ", b = " + f32(0.0) +
        ");\n"
        "    tensor<fp32, [1, 1, 1, 438]> cm4 = cast(x = cross_attention_mask, dtype = string(\"fp32\"));\n"
        "    tensor<fp32, [1, 438]> cm = reshape(x = cm4, shape = " +
        ints({1, 438}) +
        ");\n"
        "    tensor<bool, [1, 438]> isOpen = equal(x = cm, y = " +
        f32(0.0) +
        ");\n"
        "    tensor<fp32, [1, 438]> open = select(cond = isOpen, a = " +
        f32(1.0) + ", b = " + f32(0.0) +
        ");\n"
        "    tensor<fp32, [1, 438]> heard = mul(x = sp, y = open);\n"
        "    tensor<fp32, [1]> s = reduce_sum(x = heard, axes = " +
        ints({-1}) +
        ", keep_dims = bool(false));\n"
        "    tensor<fp32, [1]> n = sub(x = c, y = " +
        f32(9.0) +
        ");\n"
        "    tensor<fp32, [1]> want = mul(x = n, y = " +
        f32(framesPerToken) +
        ");\n"
        "    tensor<bool, [1]> more = less(x = want, y = s);\n"
        "    tensor<fp32, [1]> emit = select(cond = more, a = " +
        f32(1.0) + ", b = " + f32(0.0) +
        ");\n"
        "    tensor<fp32, [1]> par = mod(x = n, y = " +
        f32(2.0) +
        ");\n"
        "    tensor<bool, [1]> isEven = equal(x = par, y = " +
        f32(0.0) +
        ");\n"
        "    tensor<fp32, [1]> even = select(cond = isEven, a = " +
        f32(1.0) + ", b = " + f32(0.0) +
        ");\n"
        "    tensor<fp32, [1]> odd = sub(x = " +
        f32(1.0) +
        ", y = even);\n"
        "    tensor<fp32, [1]> ea = mul(x = emit, y = even);\n"
        "    tensor<fp32, [1]> eb = mul(x = emit, y = odd);\n"
        "    tensor<fp32, [16384]> la = mul(x = ea, y = va);\n"
        "    tensor<fp32, [16384]> lb = mul(x = eb, y = vb);\n"
        "    tensor<fp32, [16384]> lab = add(x = la, y = lb);\n"
        "    tensor<fp32, [16384]> l1 = add(x = lab, y = base);\n"
        "    tensor<fp32, [1, 1, 16384]> logits = reshape(x = l1, shape = " +
        ints({1, 1, 16384}) +
        ");\n"
        "  } -> (" +
        outputs + ");\n}\n";
    w.write(folder / "cohere_decoder_cache_external_v2.mlmodelc", p);
  }
  // Even steps write id 100 and odd steps id 101, while id 3 ends the text; these keys follow the
  // peaks in the decoder.
  writeText(
      folder / "vocab.json",
      "{\"3\": \"<|endoftext|>\", \"62\": \"<|en|>\", \"100\": \"\u2581la\", \"101\": \"\u2581li\", \"skip\": \"x\"}");
}

// The context length changes only the declared input shape; the file name and the 32 options of 96
// ids stay the same.
void writeOptionScorer(const std::filesystem::path& folder, int contextLength) {
  BundleWriter w;
  const std::string c = std::to_string(contextLength);
  // Ids above 0 are counted, so 0 acts as padding. A context of 12 ids against options of 10 and
  // 15 gives logits -2 and -3, making the closest length the most probable. Rows whose mask isn't
  // 1 get -10000 and vanish in the softmax beside a live row; if every row is masked, the
  // probabilities are all 1/32.
  const std::string p = "program(1.3)\n{\n  func main<ios18>(tensor<int32, [1, " + c +
                        "]> context_ids, tensor<int32, [1, 32, 96]> option_ids, "
                        "tensor<int32, [1, 32]> option_mask) {\n"
                        "    tensor<bool, [1, " +
                        c +
                        "]> cb = greater(x = context_ids, y = int32(0));\n"
                        "    tensor<fp32, [1, " +
                        c + "]> cf = select(cond = cb, a = " + f32(1.0) + ", b = " + f32(0.0) +
                        ");\n"
                        "    tensor<fp32, [1, 1]> clen = reduce_sum(x = cf, axes = " +
                        ints({-1}) +
                        ", keep_dims = bool(true));\n"
                        "    tensor<bool, [1, 32, 96]> ob = greater(x = option_ids, y = int32(0));\n"
                        "    tensor<fp32, [1, 32, 96]> of = select(cond = ob, a = " +
                        f32(1.0) + ", b = " + f32(0.0) +
                        ");\n"
                        "    tensor<fp32, [1, 32]> olen = reduce_sum(x = of, axes = " +
                        ints({-1}) +
                        ", keep_dims = bool(false));\n"
                        "    tensor<fp32, [1, 32]> d = sub(x = clen, y = olen);\n"
                        "    tensor<fp32, [1, 32]> ad = abs(x = d);\n"
                        "    tensor<fp32, [1, 32]> neg = mul(x = ad, y = " +
                        f32(-1.0) +
                        ");\n"
                        "    tensor<bool, [1, 32]> live = equal(x = option_mask, y = int32(1));\n"
                        "    tensor<fp32, [1, 32]> logits = select(cond = live, a = neg, b = " +
                        f32(-10000.0) +
                        ");\n"
                        "    tensor<fp32, [1, 32]> probabilities = softmax(x = logits, axis = int32(-1));\n"
                        "  } -> (logits, probabilities);\n}\n";
  w.write(folder / "cua_s1_forms_fp16_options32.mlmodelc", p);
}

// Reads pairs of numbers until the first failure. A missing file gives an empty list, and a start
// without an end is dropped.
std::vector<std::pair<double, double>> speechStretches(const std::filesystem::path& folder) {
  std::vector<std::pair<double, double>> out;
  std::ifstream in(folder / "stretches.txt");
  double a = 0, b = 0;
  while (in >> a >> b) out.emplace_back(a, b);
  return out;
}

// Needs bc as well as the two audio tools. The commands are chained, so the shell returns 0 only
// when all three are found.
bool haveSpeechTools() {
  return std::system(
             "command -v espeak-ng >/dev/null 2>&1 && command -v sox >/dev/null 2>&1 && "
             "command -v bc >/dev/null 2>&1") == 0;
}

// RECOGNISER_SPEECH_SCRIPT must be a string supplied by the build. The folder is put in single
// quotes so that a path with spaces stays one argument.
bool makeSpeech(const std::filesystem::path& folder) {
  const std::string cmd = std::string(RECOGNISER_SPEECH_SCRIPT) + " '" + folder.string() + "' >/dev/null 2>&1";
  // A zero exit status alone isn't enough: the wave file must exist too. The script's output is
  // discarded, so a failure shows up only as false.
  return std::system(cmd.c_str()) == 0 && std::filesystem::exists(folder / "speech.wav");
}

}  // namespace sonvexa::asr::testing
