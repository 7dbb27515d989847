/*
 * Writes a set of diarizer model bundles with realistic tensor sizes but random weights, so that
 * their speed can be measured without trained models. Each model function assembles its program as
 * text, one operation per line, while its own BundleWriter collects the weights the text refers
 * to; it then declares the inputs and outputs and writes the bundle. Names and shapes in the text,
 * the declaration and the function signature have to agree. All weights come from one shared
 * generator, so the order in which the models are built decides their values.
 */
#include "sized_models.h"

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "diarizer_test_models.h"
#include "speech/runtime/bundle_writer.h"

namespace sonvexa::diarizer::bench {

namespace {

using runtime::DType;
using runtime::test::BundleWriter;

// Spells a list as a typed constant for operation arguments: {1, 0, 2} becomes tensor<int32,
// [3]>([1, 0, 2]).
std::string ints(const std::vector<int>& v) {
  std::string s = "tensor<int32, [" + std::to_string(v.size()) + "]>([";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "])";
}
std::string dims(const std::vector<int>& v) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "]";
}
std::string t(const std::vector<int>& v) { return "tensor<fp32, " + dims(v) + ">"; }

// The fixed seed repeats the weights from run to run, but the state carries on between calls:
// adding or resizing a weight changes those drawn after it, and a second set written by the same
// process differs from the first.
std::mt19937 gen(11);
// Draws values evenly between -scale and scale, stores them in the bundle and returns the text
// that refers to them, for use as the val of a const.
std::string weight(BundleWriter& w, const std::vector<int>& shape, double scale) {
  std::size_t n = 1;
  for (int d : shape) n *= static_cast<std::size_t>(d);
  std::uniform_real_distribution<float> u(static_cast<float>(-scale), static_cast<float>(scale));
  std::vector<float> v(n);
  for (float& x : v) x = u(gen);
  return w.addWeight(DType::Fp32, runtime::Shape(shape.begin(), shape.end()), v);
}
std::string cst(BundleWriter& w, const std::string& name, const std::vector<int>& shape, double scale) {
  return "    " + t(shape) + " " + name + " = const()[val = " + weight(w, shape, scale) + "];\n";
}

// Batch, frames, samples per frame and LSTM units per direction. F * L = 159619 has to stay within
// the 160000 input samples, because both audio models slice that many off the front; the last 381
// are unused.
constexpr int B = 32, F = 589, L = 271, H = 128;

void segmentation(const std::filesystem::path& folder) {
  BundleWriter w;
  // A single random projection from 271 samples to 60 features feeds the recurrent layers.
  std::string body = cst(w, "proj", {L, 60}, 0.05);
  body += "    " + t({B, 1, F * L}) + " used = slice_by_size(x = audio, begin = " + ints({0, 0, 0}) +
          ", size = " + ints({B, 1, F * L}) + ");\n";
  body += "    " + t({B, F, L}) + " frames = reshape(x = used, shape = " + ints({B, F, L}) + ");\n";
  body += "    " + t({B, F, 60}) +
          " feat = matmul(x = frames, y = proj, transpose_x = bool(false), transpose_y = bool(false));\n";
  // The lstm operation takes time first and batch second; the last transpose of the program
  // restores batch first.
  body += "    " + t({F, B, 60}) + " x0 = transpose(x = feat, perm = " + ints({1, 0, 2}) + ");\n";
  // One zero state serves as both hidden and cell state of every layer; it is 2 * H wide to hold
  // the two directions side by side.
  body += "    " + t({B, 2 * H}) +
          " h0 = const()[val = " + w.addWeight(DType::Fp32, {B, 2 * H}, std::vector<float>(B * 2 * H, 0.0f)) + "];\n";
  std::string x = "x0";
  int in = 60;
  for (int l = 0; l < 4; ++l) {
    const std::string s = std::to_string(l);
    // The 4 * H rows hold the weights of the three gates and the cell input. The first layer reads
    // 60 features, the later ones the 256 that both directions of the layer before give.
    body += cst(w, "wi" + s, {4 * H, in}, 0.08) + cst(w, "wh" + s, {4 * H, H}, 0.08) +
            cst(w, "wib" + s, {4 * H, in}, 0.08) + cst(w, "whb" + s, {4 * H, H}, 0.08);
    body += "    " + t({F, B, 2 * H}) + " y" + s + ", " + t({B, 2 * H}) + " hn" + s + ", " + t({B, 2 * H}) + " cn" + s +
            " = lstm(x = " + x + ", initial_h = h0, initial_c = h0, weight_ih = wi" + s + ", weight_hh = wh" + s +
            ", weight_ih_back = wib" + s + ", weight_hh_back = whb" + s +
            ", direction = string(\"bidirectional\"), output_sequence = bool(true));\n";
    // x carries the name of the latest output, so each layer reads the one before and the code
    // after the loop reads y3.
    x = "y" + s;
    in = 2 * H;
  }
  body += cst(w, "l1", {128, 2 * H}, 0.06) + cst(w, "l2", {7, 128}, 0.06);
  // Where the random part is zero, classes 1 and 2 tie in front, two above class 3 and four above
  // the rest, so another class wins only when the weights make up that gap.
  std::vector<float> bias{-3, 1, 1, -1, -3, -3, -3};
  body += "    " + t({7}) + " b2 = const()[val = " + w.addWeight(DType::Fp32, {7}, bias) + "];\n";
  body += "    " + t({F, B, 128}) + " z1 = linear(x = " + x + ", weight = l1);\n";
  body += "    " + t({F, B, 128}) + " a1 = relu(x = z1);\n";
  body += "    " + t({F, B, 7}) + " z2 = linear(x = a1, weight = l2, bias = b2);\n";
  body += "    " + t({B, F, 7}) + " segments = transpose(x = z2, perm = " + ints({1, 0, 2}) + ");\n";
  w.describe({{"audio", DType::Fp32, {B, 1, 160000}}}, {{"segments", DType::Fp32, {B, F, 7}}});
  w.write(folder / "Segmentation.mlmodelc", "program(1.3)\n{\n  func main<ios18>(" + t({B, 1, 160000}) + " audio) {\n" +
                                                body + "  } -> (segments);\n}\n");
}

void fbank(const std::filesystem::path& folder) {
  BundleWriter w;
  // The 272 columns stand for 136 pairs, as many as the bins of a real transform of 271 samples
  // (271 / 2 + 1). Squaring and adding the halves gives one power per bin, though the basis is
  // random.
  std::string body = cst(w, "basis", {L, 272}, 0.05) + cst(w, "mel", {136, 80}, 0.05);
  body += "    " + t({1, 1, F * L}) + " used = slice_by_size(x = audio, begin = " + ints({0, 0, 0}) +
          ", size = " + ints({1, 1, F * L}) + ");\n";
  body += "    " + t({F, L}) + " frames = reshape(x = used, shape = " + ints({F, L}) + ");\n";
  body += "    " + t({F, 272}) +
          " spec = matmul(x = frames, y = basis, transpose_x = bool(false), transpose_y = bool(false));\n";
  body += "    " + t({F, 272}) + " sq = mul(x = spec, y = spec);\n";
  body +=
      "    " + t({F, 136}) + " a, " + t({F, 136}) + " b = split(x = sq, axis = int32(-1), num_splits = int32(2));\n";
  body += "    " + t({F, 136}) + " power = add(x = a, y = b);\n";
  body +=
      "    " + t({F, 80}) + " m = matmul(x = power, y = mel, transpose_x = bool(false), transpose_y = bool(false));\n";
  // Random mel weights can give negative sums, so the magnitude is taken and 2^-20 added to keep
  // the logarithm finite, even for silence.
  body += "    " + t({F, 80}) + " m2 = abs(x = m);\n";
  body += "    " + t({F, 80}) + " m3 = add(x = m2, y = fp32(0x1p-20));\n";
  body += "    " + t({F, 80}) + " lm = log(x = m3);\n";
  body += "    " + t({1, F, 80}) + " fbank_features = reshape(x = lm, shape = " + ints({1, F, 80}) + ");\n";
  w.describe({{"audio", DType::Fp32, {1, 1, 160000}}}, {{"fbank_features", DType::Fp32, {1, F, 80}}});
  w.write(folder / "FBank.mlmodelc", "program(1.3)\n{\n  func main<ios18>(" + t({1, 1, 160000}) + " audio) {\n" + body +
                                         "  } -> (fbank_features);\n}\n");
}

void embedding(const std::filesystem::path& folder) {
  BundleWriter w;
  constexpr int C = 512;
  // Convolution runs along the last axis, so the 80 mel bins become channels and the frames move
  // to the end; the same padding keeps all 589 frames through the eight layers.
  std::string body = "    " + t({1, 80, F}) + " x0 = transpose(x = fbank_features, perm = " + ints({0, 2, 1}) + ");\n";
  body += cst(w, "c0", {C, 80, 5}, 0.05);
  body += "    " + t({1, C, F}) + " y0 = conv(x = x0, weight = c0, pad_type = string(\"same\"));\n";
  body += "    " + t({1, C, F}) + " r0 = relu(x = y0);\n";
  std::string x = "r0";
  for (int l = 1; l <= 7; ++l) {
    const std::string s = std::to_string(l);
    body += cst(w, "c" + s, {C, C, 3}, 0.03);
    body += "    " + t({1, C, F}) + " y" + s + " = conv(x = " + x + ", weight = c" + s +
            ", pad_type = string(\"same\"));\n";
    body += "    " + t({1, C, F}) + " r" + s + " = relu(x = y" + s + ");\n";
    x = "r" + s;
  }
  body += "    " + t({C, F}) + " h = reshape(x = " + x + ", shape = " + ints({C, F}) + ");\n";
  body += "    " + t({1, 1}) + " count = reduce_sum(x = weights, axes = " + ints({-1}) + ", keep_dims = bool(true));\n";
  // Keeps the divisions below finite when all the weights are zero; the mean is then zero as well.
  body += "    " + t({1, 1}) + " safe = add(x = count, y = fp32(0x1p-20));\n";
  // Pools over time by weight: frame values 1 and 3 with weight 1 each give a mean of 2, a mean
  // square of 5, and so a variance and deviation of 1.
  body += "    " + t({C, 1}) +
          " total = matmul(x = h, y = weights, transpose_x = bool(false), transpose_y = bool(true));\n";
  body += "    " + t({C, 1}) + " mean = real_div(x = total, y = safe);\n";
  body += "    " + t({C, F}) + " h2 = mul(x = h, y = h);\n";
  body += "    " + t({C, 1}) +
          " total2 = matmul(x = h2, y = weights, transpose_x = bool(false), transpose_y = bool(true));\n";
  body += "    " + t({C, 1}) + " mean2 = real_div(x = total2, y = safe);\n";
  body += "    " + t({C, 1}) + " m2 = mul(x = mean, y = mean);\n";
  body += "    " + t({C, 1}) + " var = sub(x = mean2, y = m2);\n";
  // Rounding can leave the difference of the two nearly equal terms just below zero, which the
  // square root would turn into NaN.
  body += "    " + t({C, 1}) + " varp = relu(x = var);\n";
  body += "    " + t({C, 1}) + " sd = sqrt(x = varp);\n";
  // Means first, then deviations: 1024 values, the input width of e1.
  body += "    " + t({2 * C, 1}) + " stats = concat(values = (mean, sd), axis = int32(0), interleave = bool(false));\n";
  body += "    " + t({1, 2 * C}) + " row = reshape(x = stats, shape = " + ints({1, 2 * C}) + ");\n";
  body += cst(w, "e1", {512, 2 * C}, 0.03) + cst(w, "e2", {256, 512}, 0.04);
  body += "    " + t({1, 512}) + " z = linear(x = row, weight = e1);\n";
  body += "    " + t({1, 512}) + " za = relu(x = z);\n";
  body += "    " + t({1, 256}) + " embedding = linear(x = za, weight = e2);\n";
  w.describe({{"fbank_features", DType::Fp32, {1, F, 80}}, {"weights", DType::Fp32, {1, F}}},
             {{"embedding", DType::Fp32, {1, 256}}});
  w.write(folder / "Embedding.mlmodelc", "program(1.3)\n{\n  func main<ios18>(" + t({1, F, 80}) + " fbank_features, " +
                                             t({1, F}) + " weights) {\n" + body + "  } -> (embedding);\n}\n");
}

void plda(const std::filesystem::path& folder) {
  BundleWriter w;
  std::string body = cst(w, "p1", {128, 256}, 0.06);
  body += "    " + t({32, 128}) + " rho = linear(x = embeddings, weight = p1);\n";
  w.describe({{"embeddings", DType::Fp32, {32, 256}}}, {{"rho", DType::Fp32, {32, 128}}});
  w.write(folder / "PldaRho.mlmodelc",
          "program(1.3)\n{\n  func main<ios18>(" + t({32, 256}) + " embeddings) {\n" + body + "  } -> (rho);\n}\n");
  // Holds 128 values, one for each rho feature the model puts out.
  std::ofstream(folder / "plda-parameters.json") << testing::pldaParametersJson(std::vector<float>(128, 2.0f));
}

}  // namespace

// The calls draw from the shared generator in turn, so reordering them changes the weights of the
// models.
void writeSizedModels(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  segmentation(folder);
  fbank(folder);
  embedding(folder);
  plda(folder);
}

}  // namespace sonvexa::diarizer::bench
