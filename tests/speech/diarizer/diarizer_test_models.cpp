/*
 * Writes small Core ML model bundles whose weights are computed by hand, so diarizer tests get
 * predictable speakers from tones or voice profiles without trained networks. Each model is a
 * program built as text; its constant tensors go to a BundleWriter, which is then told the inputs
 * and outputs and writes the bundle. The offline set shares one log-mel front end, one random
 * rotation and one set of profiles, so the scoring model can undo the rotation that the embedding
 * models apply. The tone models instead tie each speaker to the mel bands nearest a given
 * frequency.
 */
#include "diarizer_test_models.h"

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "speech/foundation/audio_mel_spectrogram.h"
#include "speech/runtime/bundle_writer.h"

namespace sonvexa::diarizer::testing {

namespace {

using runtime::DType;
using runtime::test::BundleWriter;
using runtime::test::hexFloat;

// 589 frames of 271 samples cover 159619 of the window's 160000 samples; the last 381 are not
// used. A real transform of 271 points has 271 / 2 + 1 = 136 bins. The program texts repeat
// several of these sizes as literals, so a change here has to be made there too.
constexpr int kFrameLength = 271, kFrames = 589, kBands = 40, kBins = kFrameLength / 2 + 1;
constexpr int kWindow = 160000, kUsed = kFrames * kFrameLength, kClasses = 7;

std::string f32(double v) { return "fp32(" + hexFloat(v) + ")"; }
std::string ints(const std::vector<int>& v) {
  std::string s = "tensor<int32, [" + std::to_string(v.size()) + "]>([";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "])";
}

// Builds triangular mel filters as a row-major [bin, band] matrix, so that power [589, 136] times
// this matrix gives [589, 40]. The AudioMelSpectrogram filterbank used further down is indexed the
// other way round, [band, bin].
std::vector<float> melFilterbank() {
  auto mel = [](double f) { return 2595.0 * std::log10(1.0 + f / 700.0); };
  auto imel = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
  std::vector<double> edges(kBands + 2);
  // 40 triangles need 42 edges, because band b rises from edge b to edge b + 1 and falls to edge b
  // + 2. The edges are evenly spaced in mel between 60 Hz and 6000 Hz, then converted back to
  // hertz.
  for (int i = 0; i < kBands + 2; ++i) edges[i] = imel(mel(60) + (mel(6000) - mel(60)) * i / (kBands + 1));
  std::vector<float> fb(static_cast<std::size_t>(kBins * kBands), 0.0f);
  for (int k = 0; k < kBins; ++k) {
    // Bins are about 59 Hz apart (16000 / 271), so bin 10 lies near 590 Hz.
    const double f = k * 16000.0 / kFrameLength;
    for (int b = 0; b < kBands; ++b) {
      const double lo = edges[b], c = edges[b + 1], hi = edges[b + 2];
      // Outside the triangle one of the two slopes is negative, so the smaller one is cut to 0; at
      // the centre both are 1.
      fb[static_cast<std::size_t>(k * kBands + b)] =
          static_cast<float>(std::max(0.0, std::min((f - lo) / (c - lo), (hi - f) / (hi - c))));
    }
  }
  return fb;
}

// Statements shared by FBank and Segmentation: audio [1, 1, 160000] → lm [589, 40].
std::string frontEnd(BundleWriter& w) {
  // The Fourier transform is done as two matrix products: row n is a sample, column k a bin. The
  // Hann window is multiplied into the tables, which saves a step in the program. The sine has a
  // plus sign where the usual forward transform has a minus, which changes nothing because its
  // product is squared.
  std::vector<float> cosb(kFrameLength * kBins), sinb(kFrameLength * kBins);
  for (int n = 0; n < kFrameLength; ++n) {
    const double win = 0.5 - 0.5 * std::cos(2 * M_PI * n / (kFrameLength - 1));
    for (int k = 0; k < kBins; ++k) {
      const double a = 2 * M_PI * n * k / kFrameLength;
      cosb[static_cast<std::size_t>(n * kBins + k)] = static_cast<float>(std::cos(a) * win);
      sinb[static_cast<std::size_t>(n * kBins + k)] = static_cast<float>(std::sin(a) * win);
    }
  }
  const std::string F = std::to_string(kFrames), B = std::to_string(kBins), M = std::to_string(kBands);
  // The statements expect a tensor named audio and leave their result in lm, so a program that
  // inserts them must not reuse names such as used, frames or power. They cut the audio into
  // frames that do not overlap, add the squared cosine and sine products to a power spectrum and
  // apply the mel filters. Adding 1e-6 keeps the logarithm finite: digital silence comes out at
  // ln(1e-6), about -13.8, in every band. The weights go into w, so the text belongs in the bundle
  // written by that same writer.
  return "    tensor<fp32, [271, " + B +
         "]> cosb = const()[val = " + w.addWeight(DType::Fp32, {kFrameLength, kBins}, cosb) +
         "];\n"
         "    tensor<fp32, [271, " +
         B + "]> sinb = const()[val = " + w.addWeight(DType::Fp32, {kFrameLength, kBins}, sinb) +
         "];\n"
         "    tensor<fp32, [" +
         B + ", " + M + "]> fb = const()[val = " + w.addWeight(DType::Fp32, {kBins, kBands}, melFilterbank()) +
         "];\n"
         "    tensor<fp32, [1, 1, " +
         std::to_string(kUsed) + "]> used = slice_by_size(x = audio, begin = " + ints({0, 0, 0}) +
         ", size = " + ints({1, 1, kUsed}) +
         ");\n"
         "    tensor<fp32, [" +
         F + ", 271]> frames = reshape(x = used, shape = " + ints({kFrames, kFrameLength}) +
         ");\n"
         "    tensor<fp32, [" +
         F + ", " + B +
         "]> re = matmul(x = frames, y = cosb, transpose_x = bool(false), transpose_y = bool(false));\n"
         "    tensor<fp32, [" +
         F + ", " + B +
         "]> im = matmul(x = frames, y = sinb, transpose_x = bool(false), transpose_y = bool(false));\n"
         "    tensor<fp32, [" +
         F + ", " + B +
         "]> re2 = mul(x = re, y = re);\n"
         "    tensor<fp32, [" +
         F + ", " + B +
         "]> im2 = mul(x = im, y = im);\n"
         "    tensor<fp32, [" +
         F + ", " + B +
         "]> power = add(x = re2, y = im2);\n"
         "    tensor<fp32, [" +
         F + ", " + M +
         "]> melp = matmul(x = power, y = fb, transpose_x = bool(false), transpose_y = bool(false));\n"
         "    tensor<fp32, [" +
         F + ", " + M + "]> melq = add(x = melp, y = " + f32(1e-6) +
         ");\n"
         "    tensor<fp32, [" +
         F + ", " + M + "]> lm = log(x = melq);\n";
}

// Exposes the front end alone: lm gains a leading batch dimension and becomes the fbank_features
// that the Embedding model takes as input.
void writeFBank(const std::filesystem::path& folder) {
  BundleWriter w;
  std::string p =
      "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, 1, 160000]> audio) {\n" + frontEnd(w) +
      "    tensor<fp32, [1, 589, 40]> fbank_features = reshape(x = lm, shape = " + ints({1, kFrames, kBands}) +
      ");\n"
      "  } -> (fbank_features);\n}\n";
  w.describe({{"audio", DType::Fp32, {1, 1, kWindow}}}, {{"fbank_features", DType::Fp32, {1, kFrames, kBands}}});
  w.write(folder / "FBank.mlmodelc", p);
}

// Scores seven classes per frame: class 0 is silence, 1 to 3 are the voice profiles, and 4 to 6
// are held at a constant. The tensor shapes are fixed, so v.profiles needs exactly three entries,
// and each of them, like mu, at least 40 values.
void writeSegmentation(const std::filesystem::path& folder, const VoiceProfiles& v) {
  BundleWriter w;
  std::vector<float> proj, bias;
  for (const auto& prof : v.profiles) {
    // A voice's score is prof · (shape - mu). Expanded, that is prof · shape plus the constant
    // -prof · mu, so the constant is computed here and the program only adds it.
    double b = 0;
    for (int d = 0; d < kBands; ++d) {
      proj.push_back(static_cast<float>(prof[static_cast<std::size_t>(d)]));
      b += prof[static_cast<std::size_t>(d)] * v.mu[static_cast<std::size_t>(d)];
    }
    bias.push_back(static_cast<float>(-b));
  }
  // At -100 these rows cannot win: the best voice is the logarithm of the largest of three softmax
  // shares, at least ln(1/3), about -1.1.
  const std::vector<float> overlap(3 * kFrames, -100.0f);
  // Subtracting each frame's mean over the bands removes loudness and leaves the spectral shape to
  // tell voices apart. The shape is averaged over 121 frames (about 2 s) and the level over 45
  // (about 0.76 s). Padding by 60 and 22 on both sides keeps 589 frames, and leaving the padding
  // out of the averages stops the edges from being pulled towards zero. The silence score is (-9 -
  // level) · 10: a level of -13.8 gives about 48 and silence wins, while -5 gives -40 and a voice
  // wins.
  std::string p =
      "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, 1, 160000]> audio) {\n" + frontEnd(w) +
      "    tensor<fp32, [3, 40]> proj = const()[val = " + w.addWeight(DType::Fp32, {3, kBands}, proj) +
      "];\n"
      "    tensor<fp32, [3, 1]> bias = const()[val = " +
      w.addWeight(DType::Fp32, {3, 1}, bias) +
      "];\n"
      "    tensor<fp32, [3, 589]> none = const()[val = " +
      w.addWeight(DType::Fp32, {3, kFrames}, overlap) +
      "];\n"
      "    tensor<fp32, [589, 1]> energy = reduce_mean(x = lm, axes = " +
      ints({-1}) +
      ", keep_dims = bool(true));\n"
      "    tensor<fp32, [589, 40]> shape = sub(x = lm, y = energy);\n"
      "    tensor<fp32, [40, 589]> shapeT = transpose(x = shape, perm = " +
      ints({1, 0}) +
      ");\n"
      "    tensor<fp32, [1, 40, 589]> shape3 = reshape(x = shapeT, shape = " +
      ints({1, kBands, kFrames}) +
      ");\n"
      "    tensor<fp32, [1, 40, 589]> smooth = avg_pool(x = shape3, kernel_sizes = " +
      ints({121}) + ", strides = " + ints({1}) + ", pad_type = string(\"custom\"), pad = " + ints({60, 60}) +
      ", exclude_padding_from_average = bool(true));\n"
      "    tensor<fp32, [40, 589]> smooth2 = reshape(x = smooth, shape = " +
      ints({kBands, kFrames}) +
      ");\n"
      "    tensor<fp32, [3, 589]> score = matmul(x = proj, y = smooth2, transpose_x = bool(false), transpose_y = bool(false));\n"
      "    tensor<fp32, [3, 589]> scored = add(x = score, y = bias);\n"
      "    tensor<fp32, [3, 589]> scaled = mul(x = scored, y = " +
      f32(4.0) +
      ");\n"
      "    tensor<fp32, [3, 589]> soft = softmax(x = scaled, axis = int32(0));\n"
      "    tensor<fp32, [3, 589]> voices = log(x = soft);\n"
      "    tensor<fp32, [1, 589]> energyT = transpose(x = energy, perm = " +
      ints({1, 0}) +
      ");\n"
      "    tensor<fp32, [1, 1, 589]> energy3 = reshape(x = energyT, shape = " +
      ints({1, 1, kFrames}) +
      ");\n"
      "    tensor<fp32, [1, 1, 589]> es = avg_pool(x = energy3, kernel_sizes = " +
      ints({45}) + ", strides = " + ints({1}) + ", pad_type = string(\"custom\"), pad = " + ints({22, 22}) +
      ", exclude_padding_from_average = bool(true));\n"
      "    tensor<fp32, [1, 589]> es2 = reshape(x = es, shape = " +
      ints({1, kFrames}) +
      ");\n"
      "    tensor<fp32, [1, 589]> below = sub(x = " +
      f32(-9.0) +
      ", y = es2);\n"
      "    tensor<fp32, [1, 589]> silence = mul(x = below, y = " +
      f32(10.0) +
      ");\n"
      "    tensor<fp32, [7, 589]> classes = concat(values = (silence, voices, none), axis = int32(0), interleave = bool(false));\n"
      "    tensor<fp32, [589, 7]> classesT = transpose(x = classes, perm = " +
      ints({1, 0}) +
      ");\n"
      "    tensor<fp32, [1, 589, 7]> segments = reshape(x = classesT, shape = " +
      ints({1, kFrames, kClasses}) +
      ");\n"
      "  } -> (segments);\n}\n";
  // Names, types and shapes here repeat the signature and return list of the program text, so both
  // have to change together.
  w.describe({{"audio", DType::Fp32, {1, 1, kWindow}}}, {{"segments", DType::Fp32, {1, kFrames, kClasses}}});
  w.write(folder / "Segmentation.mlmodelc", p);
}

// A fixed 256 × 40 matrix with orthonormal columns.
std::vector<std::vector<double>> rotation() {
  // The seed is fixed because both embedding writers and the PLDA writer call this again and must
  // get the same columns. The normal distribution's output may differ between standard libraries,
  // but bundles written by one build agree with each other.
  std::mt19937 gen(7);
  std::normal_distribution<double> n(0, 1);
  std::vector<std::vector<double>> cols(kBands, std::vector<double>(256));
  for (int c = 0; c < kBands; ++c) {
    for (double& x : cols[c]) x = n(gen);
    // Gram-Schmidt: the part along each earlier column is removed before this column is scaled to
    // length 1. The earlier columns already have unit length, so the dot product alone is the
    // amount to subtract.
    for (int p = 0; p < c; ++p) {
      double dot = 0;
      for (int i = 0; i < 256; ++i) dot += cols[c][i] * cols[p][i];
      for (int i = 0; i < 256; ++i) cols[c][i] -= dot * cols[p][i];
    }
    double norm = 0;
    for (double x : cols[c]) norm += x * x;
    for (double& x : cols[c]) x /= std::sqrt(norm);
  }
  return cols;
}

// The embedding is the weighted mean of the spectral shape over the frames, minus mu, turned into
// 256 dimensions by the rotation. Because the columns are orthonormal, distances and angles
// between embeddings equal those between the centred 40-value shapes.
void writeEmbedding(const std::filesystem::path& folder, const VoiceProfiles& v) {
  BundleWriter w;
  const auto cols = rotation();
  std::vector<float> r(kBands * 256), mu(v.mu.begin(), v.mu.end());
  for (int d = 0; d < kBands; ++d)
    for (int i = 0; i < 256; ++i) r[static_cast<std::size_t>(d * 256 + i)] = static_cast<float>(cols[d][i]);
  // The product of weights and shape sums the chosen frames in one step. Dividing by the weight
  // sum plus 1e-6 avoids a division by zero: with all weights at 0 the mean is 0 and the embedding
  // becomes -mu times the rotation.
  std::string p =
      "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, 589, 40]> fbank_features, tensor<fp32, [1, 589]> weights) {\n"
      "    tensor<fp32, [40, 256]> rot = const()[val = " +
      w.addWeight(DType::Fp32, {kBands, 256}, r) +
      "];\n"
      "    tensor<fp32, [40]> mu = const()[val = " +
      w.addWeight(DType::Fp32, {kBands}, mu) +
      "];\n"
      "    tensor<fp32, [589, 40]> x = reshape(x = fbank_features, shape = " +
      ints({kFrames, kBands}) +
      ");\n"
      "    tensor<fp32, [589, 1]> level = reduce_mean(x = x, axes = " +
      ints({-1}) +
      ", keep_dims = bool(true));\n"
      "    tensor<fp32, [589, 40]> shape = sub(x = x, y = level);\n"
      "    tensor<fp32, [1, 40]> total = matmul(x = weights, y = shape, transpose_x = bool(false), transpose_y = bool(false));\n"
      "    tensor<fp32, [1, 1]> count = reduce_sum(x = weights, axes = " +
      ints({-1}) +
      ", keep_dims = bool(true));\n"
      "    tensor<fp32, [1, 1]> safe = add(x = count, y = " +
      f32(1e-6) +
      ");\n"
      "    tensor<fp32, [1, 40]> mean = real_div(x = total, y = safe);\n"
      "    tensor<fp32, [1, 40]> centred = sub(x = mean, y = mu);\n"
      "    tensor<fp32, [1, 256]> embedding = matmul(x = centred, y = rot, transpose_x = bool(false), transpose_y = bool(false));\n"
      "  } -> (embedding);\n}\n";
  w.describe({{"fbank_features", DType::Fp32, {1, kFrames, kBands}}, {"weights", DType::Fp32, {1, kFrames}}},
             {{"embedding", DType::Fp32, {1, 256}}});
  w.write(folder / "Embedding.mlmodelc", p);
}

// The chunked diarizer's embedding model: waveform [3, 160000] and mask [3, 589] → embedding
// [3, 256], row 0 computed as the offline embedding does, rows 1 and 2 zero.
void writeWespeaker(const std::filesystem::path& folder, const VoiceProfiles& v) {
  BundleWriter w;
  const auto cols = rotation();
  std::vector<float> r(kBands * 256), mu(v.mu.begin(), v.mu.end());
  for (int d = 0; d < kBands; ++d)
    for (int i = 0; i < 256; ++i) r[static_cast<std::size_t>(d * 256 + i)] = static_cast<float>(cols[d][i]);
  // Row 0 of the waveform is reshaped into a tensor called audio because the front end's
  // statements refer to that name; they then provide lm, which takes the place of the Embedding
  // model's input features. The two zero rows are joined on last to fill the fixed [3, 256]
  // output.
  std::string p =
      "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [3, 160000]> waveform, tensor<fp32, [3, 589]> mask) {\n"
      "    tensor<fp32, [1, 160000]> row = slice_by_size(x = waveform, begin = " +
      ints({0, 0}) + ", size = " + ints({1, kWindow}) +
      ");\n"
      "    tensor<fp32, [1, 1, 160000]> audio = reshape(x = row, shape = " +
      ints({1, 1, kWindow}) + ");\n" + frontEnd(w) +
      "    tensor<fp32, [40, 256]> rot = const()[val = " + w.addWeight(DType::Fp32, {kBands, 256}, r) +
      "];\n"
      "    tensor<fp32, [40]> mu = const()[val = " +
      w.addWeight(DType::Fp32, {kBands}, mu) +
      "];\n"
      "    tensor<fp32, [2, 256]> rest = const()[val = " +
      w.addWeight(DType::Fp32, {2, 256}, std::vector<float>(512, 0.0f)) +
      "];\n"
      "    tensor<fp32, [1, 589]> weights = slice_by_size(x = mask, begin = " +
      ints({0, 0}) + ", size = " + ints({1, kFrames}) +
      ");\n"
      "    tensor<fp32, [589, 1]> level = reduce_mean(x = lm, axes = " +
      ints({-1}) +
      ", keep_dims = bool(true));\n"
      "    tensor<fp32, [589, 40]> shape = sub(x = lm, y = level);\n"
      "    tensor<fp32, [1, 40]> total = matmul(x = weights, y = shape, transpose_x = bool(false), transpose_y = bool(false));\n"
      "    tensor<fp32, [1, 1]> count = reduce_sum(x = weights, axes = " +
      ints({-1}) +
      ", keep_dims = bool(true));\n"
      "    tensor<fp32, [1, 1]> safe = add(x = count, y = " +
      f32(1e-6) +
      ");\n"
      "    tensor<fp32, [1, 40]> mean = real_div(x = total, y = safe);\n"
      "    tensor<fp32, [1, 40]> centred = sub(x = mean, y = mu);\n"
      "    tensor<fp32, [1, 256]> first = matmul(x = centred, y = rot, transpose_x = bool(false), transpose_y = bool(false));\n"
      "    tensor<fp32, [3, 256]> embedding = concat(values = (first, rest), axis = int32(0), interleave = bool(false));\n"
      "  } -> (embedding);\n}\n";
  w.describe({{"waveform", DType::Fp32, {3, kWindow}}, {"mask", DType::Fp32, {3, kFrames}}},
             {{"embedding", DType::Fp32, {3, 256}}});
  w.write(folder / "wespeaker_v2.mlmodelc", p);
}

// Writes the transform and the variances for scoring embeddings. Multiplying an embedding by the
// transposed rotation gives back its 40 centred values, here expressed in units of withinStd. The
// other 88 of the 128 outputs are 0. The model takes a fixed batch of 32 embeddings.
void writePlda(const std::filesystem::path& folder, const VoiceProfiles& v) {
  BundleWriter w;
  const auto cols = rotation();
  std::vector<float> a(256 * 128, 0.0f);
  for (int d = 0; d < kBands; ++d)
    for (int i = 0; i < 256; ++i)
      a[static_cast<std::size_t>(i * 128 + d)] = static_cast<float>(cols[d][i] / v.withinStd);
  std::string p =
      "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [32, 256]> embeddings) {\n"
      "    tensor<fp32, [256, 128]> a = const()[val = " +
      w.addWeight(DType::Fp32, {256, 128}, a) +
      "];\n"
      "    tensor<fp32, [32, 128]> rho = matmul(x = embeddings, y = a, transpose_x = bool(false), transpose_y = bool(false));\n"
      "  } -> (rho);\n}\n";
  w.describe({{"embeddings", DType::Fp32, {32, 256}}}, {{"rho", DType::Fp32, {32, 128}}});
  w.write(folder / "PldaRho.mlmodelc", p);
  // psi is in the same scaled units as rho: the values are divided by withinStd, so the variance
  // is divided by its square. With withinStd 0.5 and betweenVar 1 the first 40 entries are 4. The
  // 88 dimensions that rho leaves at 0 get a small positive variance instead of zero.
  std::vector<float> psi(128, 1e-3f);
  for (int d = 0; d < kBands; ++d)
    psi[static_cast<std::size_t>(d)] = static_cast<float>(v.betweenVar / (v.withinStd * v.withinStd));
  std::ofstream(folder / "plda-parameters.json") << pldaParametersJson(psi);
}

}  // namespace

// Each speaker is a tone detector: column k of the weights averages the mel bands around
// toneHz[k], eight mel frames are averaged into one output row (3072 / 8 = 384), and a sigmoid of
// level plus bias gives the probability. Tones after the fourth are ignored, and a speaker without
// a tone stays at sigmoid(bias). Tones have to lie between 0 and 8000 Hz, since the bin index is
// not checked.
void writeOfflineSortformerTestModel(const std::filesystem::path& bundle, const std::vector<double>& toneHz,
                                     double bias, const std::string& predsName) {
  constexpr int kMels = 128, kWin = 3072, kOut = 384, kSpk = 4, kFft = 512;
  const auto fb = AudioMelSpectrogram::makeMelFilterbank(kFft, kMels, 16000, 0, 8000);
  const int bins = kFft / 2 + 1;
  std::vector<float> weights(static_cast<std::size_t>(kMels * kSpk), 0.0f);
  for (int k = 0; k < kSpk && k < static_cast<int>(toneHz.size()); ++k) {
    const int bin = static_cast<int>(std::lround(toneHz[static_cast<std::size_t>(k)] * kFft / 16000.0));
    int best = 0;
    // Picks the band that responds most strongly at the tone's bin; 1000 Hz, for example, is bin
    // 1000 · 512 / 16000 = 32. The strict comparison keeps the lower band on a tie.
    for (int b = 1; b < kMels; ++b)
      if (fb[static_cast<std::size_t>(b * bins + bin)] > fb[static_cast<std::size_t>(best * bins + bin)]) best = b;
    // The neighbours take in energy that spreads past the best band. If the best band is 0 or 127,
    // only two bands remain and the weights sum to 2/3.
    for (int b = std::max(0, best - 1); b <= std::min(kMels - 1, best + 1); ++b)
      weights[static_cast<std::size_t>(b * kSpk + k)] = 1.0f / 3.0f;
  }
  BundleWriter w;
  // predsName appears in the text as the result tensor and as the return value, and again in
  // describe below; the three uses must match.
  const std::string p =
      "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, 128, 3072]> mel, tensor<int32, [1]> mel_length) {\n"
      "    tensor<fp32, [128, 4]> wk = const()[val = " +
      w.addWeight(DType::Fp32, {kMels, kSpk}, weights) +
      "];\n"
      "    tensor<fp32, [128, 3072]> m2 = reshape(x = mel, shape = " +
      ints({kMels, kWin}) +
      ");\n"
      "    tensor<fp32, [3072, 128]> mt = transpose(x = m2, perm = " +
      ints({1, 0}) +
      ");\n"
      "    tensor<fp32, [3072, 4]> lv = matmul(x = mt, y = wk, transpose_x = bool(false), transpose_y = bool(false));\n"
      "    tensor<fp32, [384, 8, 4]> lf = reshape(x = lv, shape = " +
      ints({kOut, 8, kSpk}) +
      ");\n"
      "    tensor<fp32, [384, 4]> lm = reduce_mean(x = lf, axes = " +
      ints({1}) +
      ", keep_dims = bool(false));\n"
      "    tensor<fp32, [384, 4]> lg = add(x = lm, y = " +
      f32(bias) +
      ");\n"
      "    tensor<fp32, [384, 4]> sg = sigmoid(x = lg);\n"
      "    tensor<fp32, [1, 384, 4]> " +
      predsName + " = reshape(x = sg, shape = " + ints({1, kOut, kSpk}) +
      ");\n"
      "  } -> (" +
      predsName + ");\n}\n";
  w.describe({{"mel", DType::Fp32, {1, kMels, kWin}}, {"mel_length", DType::Int32, {1}}},
             {{predsName, DType::Fp32, {1, kOut, kSpk}}});
  w.write(bundle, p);
}

// Normalised levels below this count as silence: a loud tone leaks into far bands well above the
// log floor of silence.
constexpr double kLseendLevelFloor = 1.0;

// Produces the same settings with either key spelling, so a reader can be tested with both.
// Several values match the model from writeLseendTestModel: 4 output rows per chunk, 2 feature
// frames per row, 16 mel bands and 2 speakers. The frame duration follows from the others: 160 · 2
// / 16000 = 0.02 s.
std::string lseendTestConfigJson(bool snakeCase) {
  nlohmann::ordered_json j;
  auto put = [&](const char* snake, const char* camel, const nlohmann::json& v) { j[snakeCase ? snake : camel] = v; };
  put("chunk_size", "chunkSize", 4);
  put("frame_duration_seconds", "frameDurationSeconds", 0.02);
  put("max_speakers", "maxSpeakers", 2);
  put("sample_rate", "sampleRate", 16000);
  put("max_nspks", "maxNspks", 3);
  put("hop_length", "hopLength", 160);
  put("win_length", "winLength", 400);
  put("n_mels", "nMels", 16);
  put("context_size", "contextSize", 2);
  put("subsampling", "subsampling", 2);
  put("conv_delay", "convDelay", 1);
  put("n_units", "nUnits", 4);
  put("n_heads", "nHeads", 2);
  put("enc_n_layers", "encNLayers", 1);
  put("dec_n_layers", "decNLayers", 1);
  put("conv_kernel_size", "convKernelSize", 3);
  return j.dump();
}

// Gives 2 speaker probabilities for each of 4 rows, plus updated state tensors that make the
// caller's state handling checkable. Each speaker listens to a single band, and its logit is gain
// · (level - kLseendLevelFloor): with a gain of 4, level 2 gives about 0.98 and level 0 about
// 0.02. toneHz needs at least two entries, since both are read without a size check.
void writeLseendTestModel(const std::filesystem::path& bundle, const std::vector<double>& toneHz, double gain,
                          const std::string& configJson, const std::string& probsName) {
  constexpr int kMels = 16, kFft = 512, kSpk = 2;
  const auto fb = AudioMelSpectrogram::makeMelFilterbank(kFft, kMels, 16000, 0, 8000);
  const int bins = kFft / 2 + 1;
  std::vector<float> weights(static_cast<std::size_t>(kMels * kSpk), 0.0f);
  for (int k = 0; k < kSpk; ++k) {
    const int bin = static_cast<int>(std::lround(toneHz[static_cast<std::size_t>(k)] * kFft / 16000.0));
    int best = 0;
    for (int b = 1; b < kMels; ++b)
      if (fb[static_cast<std::size_t>(b * bins + bin)] > fb[static_cast<std::size_t>(best * bins + bin)]) best = b;
    weights[static_cast<std::size_t>(best * kSpk + k)] = static_cast<float>(gain);
  }
  BundleWriter w;
  // A state tensor comes back with 1 added to all its values, so a zero start reads 3 after three
  // calls that pass the state on. A caller that drops or resets it ends with a lower count.
  auto plusOne = [](const std::string& name, const std::string& type) {
    return "    " + type + " " + name + "_new = add(x = " + name + ", y = " + f32(1.0) + ");\n";
  };
  // Of the 11 feature frames, only 2 to 9 are used; they form 4 pairs whose means give the 4 rows.
  // dec_scale grows by the sum of valid_mask instead of by 1: masks with 4, 4 and 2 valid rows
  // take it from 0 to 10, which shows whether the caller marks a short chunk.
  const std::string p =
      "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, 11, 16]> features, tensor<fp32, [1, 1, 2, 2, 2]> enc_kv, "
      "tensor<fp32, [1, 1]> enc_scale, tensor<fp32, [1, 1, 3, 4]> enc_conv_cache, tensor<fp32, [1, 4, 2]> cnn_window, "
      "tensor<fp32, [1, 3, 2, 2, 2]> dec_kv, tensor<fp32, [1, 1]> dec_scale, tensor<fp32, [4]> valid_mask) {\n"
      "    tensor<fp32, [16, 2]> wk = const()[val = " +
      w.addWeight(DType::Fp32, {kMels, kSpk}, weights) +
      "];\n"
      "    tensor<fp32, [1, 8, 16]> core = slice_by_size(x = features, begin = " +
      ints({0, 2, 0}) + ", size = " + ints({1, 8, 16}) +
      ");\n"
      "    tensor<fp32, [4, 2, 16]> pairs = reshape(x = core, shape = " +
      ints({4, 2, 16}) +
      ");\n"
      "    tensor<fp32, [4, 16]> level = reduce_mean(x = pairs, axes = " +
      ints({1}) +
      ", keep_dims = bool(false));\n"
      "    tensor<fp32, [4, 2]> logit = matmul(x = level, y = wk, transpose_x = bool(false), transpose_y = bool(false));\n"
      "    tensor<fp32, [4, 2]> shifted = sub(x = logit, y = " +
      f32(gain * kLseendLevelFloor) +
      ");\n"
      "    tensor<fp32, [4, 2]> sg = sigmoid(x = shifted);\n"
      "    tensor<fp32, [1, 4, 2]> " +
      probsName + " = reshape(x = sg, shape = " + ints({1, 4, 2}) + ");\n" +
      plusOne("enc_kv", "tensor<fp32, [1, 1, 2, 2, 2]>") + plusOne("enc_scale", "tensor<fp32, [1, 1]>") +
      plusOne("enc_conv_cache", "tensor<fp32, [1, 1, 3, 4]>") + plusOne("cnn_window", "tensor<fp32, [1, 4, 2]>") +
      plusOne("dec_kv", "tensor<fp32, [1, 3, 2, 2, 2]>") +
      "    tensor<fp32, [1]> valid = reduce_sum(x = valid_mask, axes = " + ints({0}) +
      ", keep_dims = bool(true));\n"
      "    tensor<fp32, [1, 1]> dec_scale_new = add(x = dec_scale, y = valid);\n"
      "  } -> (" +
      probsName + ", enc_kv_new, enc_scale_new, enc_conv_cache_new, cnn_window_new, dec_kv_new, dec_scale_new);\n}\n";
  auto feature = [](const std::string& name, const std::string& shape) {
    return nlohmann::json{{"name", name}, {"type", "MultiArray"}, {"dataType", "Float32"}, {"shape", shape}};
  };
  // The metadata is an array with one object, and shapes are stored in it as text, not as JSON
  // arrays. Its names and shapes repeat those of the program and of describe.
  nlohmann::json meta = nlohmann::json::array();
  meta.push_back(
      {{"inputSchema",
        {feature("features", "[1, 11, 16]"), feature("enc_kv", "[1, 1, 2, 2, 2]"), feature("enc_scale", "[1, 1]"),
         feature("enc_conv_cache", "[1, 1, 3, 4]"), feature("cnn_window", "[1, 4, 2]"),
         feature("dec_kv", "[1, 3, 2, 2, 2]"), feature("dec_scale", "[1, 1]"), feature("valid_mask", "[4]")}},
       {"outputSchema",
        {feature(probsName, "[1, 4, 2]"), feature("enc_kv_new", "[1, 1, 2, 2, 2]"), feature("enc_scale_new", "[1, 1]"),
         feature("enc_conv_cache_new", "[1, 1, 3, 4]"), feature("cnn_window_new", "[1, 4, 2]"),
         feature("dec_kv_new", "[1, 3, 2, 2, 2]"), feature("dec_scale_new", "[1, 1]")}}});
  // An empty configJson leaves the key out, which gives a model without embedded configuration.
  // Otherwise the configuration is stored as a string, so it is JSON inside JSON.
  if (!configJson.empty()) meta[0]["userDefinedMetadata"] = {{"config", configJson}};
  w.describe({{"features", DType::Fp32, {1, 11, 16}},
              {"enc_kv", DType::Fp32, {1, 1, 2, 2, 2}},
              {"enc_scale", DType::Fp32, {1, 1}},
              {"enc_conv_cache", DType::Fp32, {1, 1, 3, 4}},
              {"cnn_window", DType::Fp32, {1, 4, 2}},
              {"dec_kv", DType::Fp32, {1, 3, 2, 2, 2}},
              {"dec_scale", DType::Fp32, {1, 1}},
              {"valid_mask", DType::Fp32, {4}}},
             {{probsName, DType::Fp32, {1, 4, 2}},
              {"enc_kv_new", DType::Fp32, {1, 1, 2, 2, 2}},
              {"enc_scale_new", DType::Fp32, {1, 1}},
              {"enc_conv_cache_new", DType::Fp32, {1, 1, 3, 4}},
              {"cnn_window_new", DType::Fp32, {1, 4, 2}},
              {"dec_kv_new", DType::Fp32, {1, 3, 2, 2, 2}},
              {"dec_scale_new", DType::Fp32, {1, 1}}});
  w.write(bundle, p, meta.dump());
}

namespace {

// The [128, 4] weights that average the three mel bands nearest each tone.
std::vector<float> toneBandWeights(const std::vector<double>& toneHz) {
  constexpr int kMels = 128, kSpk = 4, kFft = 512;
  const auto fb = AudioMelSpectrogram::makeMelFilterbank(kFft, kMels, 16000, 0, 8000);
  const int bins = kFft / 2 + 1;
  std::vector<float> weights(static_cast<std::size_t>(kMels * kSpk), 0.0f);
  // Columns without a tone stay zero. The streaming model adds 8 before its sigmoid, so such a
  // speaker reads about 0.9997 in each chunk row; a test that needs quiet speakers has to pass
  // four tones.
  for (int k = 0; k < kSpk && k < static_cast<int>(toneHz.size()); ++k) {
    const int bin = static_cast<int>(std::lround(toneHz[static_cast<std::size_t>(k)] * kFft / 16000.0));
    int best = 0;
    for (int b = 1; b < kMels; ++b)
      if (fb[static_cast<std::size_t>(b * bins + bin)] > fb[static_cast<std::size_t>(best * bins + bin)]) best = b;
    for (int b = std::max(0, best - 1); b <= std::min(kMels - 1, best + 1); ++b)
      weights[static_cast<std::size_t>(b * kSpk + k)] = 1.0f / 3.0f;
  }
  return weights;
}

}  // namespace

// Predictions are read back from the embeddings, so what a caller keeps in spkcache and fifo
// decides what comes out. The buffers are joined at full size, 188 + 40 + 14 = 242 rows, then
// packed so that valid rows follow one another without gaps. With 100 cache and 10 fifo rows,
// output row 105 reads joint row 105 - 100 + 188 = 193, and row 110 reads the first chunk row,
// 228. Indexes past the end are clamped to 241, so the tail repeats the last chunk row.
void writeStreamingSortformerTestModel(const std::filesystem::path& bundle, const std::vector<double>& toneHz,
                                       const std::string& suffix, const std::map<std::string, std::string>& metadata) {
  BundleWriter w;
  const std::string preds = "speaker_preds" + suffix, embs = "chunk_pre_encoder_embs" + suffix,
                    lengths = "chunk_pre_encoder_lengths" + suffix;
  auto i32 = [](int v) { return "int32(" + std::to_string(v) + ")"; };
  // Eight mel frames are averaged into each of 14 rows, and sigmoid(level + 8) crosses 0.5 at a
  // level of -8. The four probabilities fill the first columns of a 512-wide embedding and the
  // other 508 are zero, so the last step gets predictions by slicing columns 0 to 3. The length
  // output is rounded up: (chunk_lengths + 7) / 8 gives 14 for 112 frames, 1 for a single frame
  // and 0 for none.
  const std::string p =
      "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, 112, 128]> chunk, tensor<int32, [1]> chunk_lengths, "
      "tensor<fp32, [1, 188, 512]> spkcache, tensor<int32, [1]> spkcache_lengths, tensor<fp32, [1, 40, 512]> fifo, "
      "tensor<int32, [1]> fifo_lengths) {\n"
      "    tensor<fp32, [128, 4]> wk = const()[val = " +
      w.addWeight(DType::Fp32, {128, 4}, toneBandWeights(toneHz)) +
      "];\n"
      "    tensor<fp32, [14, 508]> zp = const()[val = " +
      w.addWeight(DType::Fp32, {14, 508}, std::vector<float>(14 * 508, 0.0f)) +
      "];\n"
      "    tensor<fp32, [14, 8, 128]> c2 = reshape(x = chunk, shape = " +
      ints({14, 8, 128}) +
      ");\n"
      "    tensor<fp32, [14, 128]> cm = reduce_mean(x = c2, axes = " +
      ints({1}) +
      ", keep_dims = bool(false));\n"
      "    tensor<fp32, [14, 4]> lg = matmul(x = cm, y = wk, transpose_x = bool(false), transpose_y = bool(false));\n"
      "    tensor<fp32, [14, 4]> lb = add(x = lg, y = " +
      f32(8.0) +
      ");\n"
      "    tensor<fp32, [14, 4]> pr = sigmoid(x = lb);\n"
      "    tensor<fp32, [14, 512]> emb = concat(values = (pr, zp), axis = int32(1), interleave = bool(false));\n"
      "    tensor<fp32, [1, 14, 512]> " +
      embs + " = reshape(x = emb, shape = " + ints({1, 14, 512}) +
      ");\n"
      "    tensor<int32, [1]> l7 = add(x = chunk_lengths, y = " +
      i32(7) +
      ");\n"
      "    tensor<int32, [1]> " +
      lengths + " = floor_div(x = l7, y = " + i32(8) +
      ");\n"
      "    tensor<fp32, [188, 512]> sc = reshape(x = spkcache, shape = " +
      ints({188, 512}) +
      ");\n"
      "    tensor<fp32, [40, 512]> ff = reshape(x = fifo, shape = " +
      ints({40, 512}) +
      ");\n"
      "    tensor<fp32, [242, 512]> joint = concat(values = (sc, ff, emb), axis = int32(0), interleave = bool(false));\n"
      "    tensor<int32, [242]> r = range_1d(end = " +
      i32(242) + ", start = " + i32(0) + ", step = " + i32(1) +
      ");\n"
      "    tensor<int32, [1]> lcf = add(x = spkcache_lengths, y = fifo_lengths);\n"
      "    tensor<bool, [242]> inCache = less(x = r, y = spkcache_lengths);\n"
      "    tensor<bool, [242]> inFifo = less(x = r, y = lcf);\n"
      "    tensor<int32, [242]> f0 = sub(x = r, y = spkcache_lengths);\n"
      "    tensor<int32, [242]> f1 = add(x = f0, y = " +
      i32(188) +
      ");\n"
      "    tensor<int32, [242]> c0 = sub(x = r, y = lcf);\n"
      "    tensor<int32, [242]> c1 = add(x = c0, y = " +
      i32(228) +
      ");\n"
      "    tensor<int32, [242]> later = select(cond = inFifo, a = f1, b = c1);\n"
      "    tensor<int32, [242]> i0 = select(cond = inCache, a = r, b = later);\n"
      "    tensor<int32, [242]> i1 = minimum(x = i0, y = " +
      i32(241) +
      ");\n"
      "    tensor<int32, [242]> idx = maximum(x = i1, y = " +
      i32(0) +
      ");\n"
      "    tensor<fp32, [242, 512]> rows = gather(x = joint, indices = idx, axis = int32(0));\n"
      "    tensor<fp32, [242, 4]> p4 = slice_by_size(x = rows, begin = " +
      ints({0, 0}) + ", size = " + ints({242, 4}) +
      ");\n"
      "    tensor<fp32, [1, 242, 4]> " +
      preds + " = reshape(x = p4, shape = " + ints({1, 242, 4}) +
      ");\n"
      "  } -> (" +
      preds + ", " + embs + ", " + lengths + ");\n}\n";
  // Takes the data type as well, because this model mixes float tensors with int32 lengths.
  auto feature = [](const std::string& name, const char* type, const std::string& shape) {
    return nlohmann::json{{"name", name}, {"type", "MultiArray"}, {"dataType", type}, {"shape", shape}};
  };
  nlohmann::json meta = nlohmann::json::array();
  meta.push_back({{"inputSchema",
                   {feature("chunk", "Float32", "[1, 112, 128]"), feature("chunk_lengths", "Int32", "[1]"),
                    feature("spkcache", "Float32", "[1, 188, 512]"), feature("spkcache_lengths", "Int32", "[1]"),
                    feature("fifo", "Float32", "[1, 40, 512]"), feature("fifo_lengths", "Int32", "[1]")}},
                  {"outputSchema",
                   {feature(preds, "Float32", "[1, 242, 4]"), feature(embs, "Float32", "[1, 14, 512]"),
                    feature(lengths, "Int32", "[1]")}}});
  if (!metadata.empty()) meta[0]["userDefinedMetadata"] = metadata;
  w.describe({{"chunk", DType::Fp32, {1, 112, 128}},
              {"chunk_lengths", DType::Int32, {1}},
              {"spkcache", DType::Fp32, {1, 188, 512}},
              {"spkcache_lengths", DType::Int32, {1}},
              {"fifo", DType::Fp32, {1, 40, 512}},
              {"fifo_lengths", DType::Int32, {1}}},
             {{preds, DType::Fp32, {1, 242, 4}}, {embs, DType::Fp32, {1, 14, 512}}, {lengths, DType::Int32, {1}}});
  w.write(bundle, p, meta.dump());
}

// Works like the streaming model with other sizes: 8 speakers, 36 chunk rows from 288 mel frames,
// 264 cache and 40 fifo rows, 340 in total. Packing uses the same index arithmetic, with the fifo
// starting at joint row 264 and the chunk at 264 + 40 = 304. There is no length output, so the
// caller has to derive the number of valid chunk rows itself.
void writeNemotron3TestModel(const std::filesystem::path& folder, const std::vector<double>& toneHz) {
  constexpr int kMels = 128, kSpk = 8, kFft = 512;
  const auto fb = AudioMelSpectrogram::makeMelFilterbank(kFft, kMels, 16000, 0, 8000);
  const int bins = kFft / 2 + 1;
  // Speakers without a tone keep the bias of -20, which holds them at about 2e-9; those with a
  // tone get 8 and cross 0.5 at a level of -8.
  std::vector<float> weights(static_cast<std::size_t>(kMels * kSpk), 0.0f), bias(kSpk, -20.0f);
  for (int k = 0; k < kSpk && k < static_cast<int>(toneHz.size()); ++k) {
    const int bin = static_cast<int>(std::lround(toneHz[static_cast<std::size_t>(k)] * kFft / 16000.0));
    int best = 0;
    for (int b = 1; b < kMels; ++b)
      if (fb[static_cast<std::size_t>(b * bins + bin)] > fb[static_cast<std::size_t>(best * bins + bin)]) best = b;
    for (int b = std::max(0, best - 1); b <= std::min(kMels - 1, best + 1); ++b)
      weights[static_cast<std::size_t>(b * kSpk + k)] = 1.0f / 3.0f;
    bias[static_cast<std::size_t>(k)] = 8.0f;
  }
  BundleWriter w;
  auto i32 = [](int v) { return "int32(" + std::to_string(v) + ")"; };
  // speaker_preds_10ms holds each row of speaker_preds eight times, 340 · 8 = 2720 rows. The extra
  // middle dimension makes tile repeat single rows, so output row 17 is a copy of row 17 / 8 = 2;
  // tiling the plain table would repeat it as a whole.
  const std::string p =
      "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, 288, 128]> chunk, tensor<int32, [1]> chunk_lengths, "
      "tensor<fp32, [1, 264, 512]> spkcache, tensor<int32, [1]> spkcache_lengths, tensor<fp32, [1, 40, 512]> fifo, "
      "tensor<int32, [1]> fifo_lengths) {\n"
      "    tensor<fp32, [128, 8]> wk = const()[val = " +
      w.addWeight(DType::Fp32, {kMels, kSpk}, weights) +
      "];\n"
      "    tensor<fp32, [8]> bk = const()[val = " +
      w.addWeight(DType::Fp32, {kSpk}, bias) +
      "];\n"
      "    tensor<fp32, [36, 504]> zp = const()[val = " +
      w.addWeight(DType::Fp32, {36, 504}, std::vector<float>(36 * 504, 0.0f)) +
      "];\n"
      "    tensor<fp32, [36, 8, 128]> c2 = reshape(x = chunk, shape = " +
      ints({36, 8, 128}) +
      ");\n"
      "    tensor<fp32, [36, 128]> cm = reduce_mean(x = c2, axes = " +
      ints({1}) +
      ", keep_dims = bool(false));\n"
      "    tensor<fp32, [36, 8]> lg = matmul(x = cm, y = wk, transpose_x = bool(false), transpose_y = bool(false));\n"
      "    tensor<fp32, [36, 8]> lb = add(x = lg, y = bk);\n"
      "    tensor<fp32, [36, 8]> pr = sigmoid(x = lb);\n"
      "    tensor<fp32, [36, 512]> emb = concat(values = (pr, zp), axis = int32(1), interleave = bool(false));\n"
      "    tensor<fp32, [1, 36, 512]> chunk_pre_encode_embs = reshape(x = emb, shape = " +
      ints({1, 36, 512}) +
      ");\n"
      "    tensor<fp32, [264, 512]> sc = reshape(x = spkcache, shape = " +
      ints({264, 512}) +
      ");\n"
      "    tensor<fp32, [40, 512]> ff = reshape(x = fifo, shape = " +
      ints({40, 512}) +
      ");\n"
      "    tensor<fp32, [340, 512]> joint = concat(values = (sc, ff, emb), axis = int32(0), interleave = bool(false));\n"
      "    tensor<int32, [340]> r = range_1d(end = " +
      i32(340) + ", start = " + i32(0) + ", step = " + i32(1) +
      ");\n"
      "    tensor<int32, [1]> lcf = add(x = spkcache_lengths, y = fifo_lengths);\n"
      "    tensor<bool, [340]> inCache = less(x = r, y = spkcache_lengths);\n"
      "    tensor<bool, [340]> inFifo = less(x = r, y = lcf);\n"
      "    tensor<int32, [340]> f0 = sub(x = r, y = spkcache_lengths);\n"
      "    tensor<int32, [340]> f1 = add(x = f0, y = " +
      i32(264) +
      ");\n"
      "    tensor<int32, [340]> c0 = sub(x = r, y = lcf);\n"
      "    tensor<int32, [340]> c1 = add(x = c0, y = " +
      i32(304) +
      ");\n"
      "    tensor<int32, [340]> later = select(cond = inFifo, a = f1, b = c1);\n"
      "    tensor<int32, [340]> i0 = select(cond = inCache, a = r, b = later);\n"
      "    tensor<int32, [340]> i1 = minimum(x = i0, y = " +
      i32(339) +
      ");\n"
      "    tensor<int32, [340]> idx = maximum(x = i1, y = " +
      i32(0) +
      ");\n"
      "    tensor<fp32, [340, 512]> rows = gather(x = joint, indices = idx, axis = int32(0));\n"
      "    tensor<fp32, [340, 8]> p8 = slice_by_size(x = rows, begin = " +
      ints({0, 0}) + ", size = " + ints({340, 8}) +
      ");\n"
      "    tensor<fp32, [1, 340, 8]> speaker_preds = reshape(x = p8, shape = " +
      ints({1, 340, 8}) +
      ");\n"
      "    tensor<fp32, [340, 1, 8]> p3 = reshape(x = p8, shape = " +
      ints({340, 1, 8}) +
      ");\n"
      "    tensor<fp32, [340, 8, 8]> up = tile(x = p3, reps = " +
      ints({1, 8, 1}) +
      ");\n"
      "    tensor<fp32, [1, 2720, 8]> speaker_preds_10ms = reshape(x = up, shape = " +
      ints({1, 2720, 8}) +
      ");\n"
      "  } -> (speaker_preds, speaker_preds_10ms, chunk_pre_encode_embs);\n}\n";
  w.describe({{"chunk", DType::Fp32, {1, 288, 128}},
              {"chunk_lengths", DType::Int32, {1}},
              {"spkcache", DType::Fp32, {1, 264, 512}},
              {"spkcache_lengths", DType::Int32, {1}},
              {"fifo", DType::Fp32, {1, 40, 512}},
              {"fifo_lengths", DType::Int32, {1}}},
             {{"speaker_preds", DType::Fp32, {1, 340, 8}},
              {"speaker_preds_10ms", DType::Fp32, {1, 2720, 8}},
              {"chunk_pre_encode_embs", DType::Fp32, {1, 36, 512}}});
  w.write(folder / "Nemotron3Diarizer_fast32.mlmodelc", p);
  // The file is 512 raw floats in the machine's byte order, 2048 bytes with no header. The model's
  // own embeddings hold values from 0 to 1, so -1 makes a row filled from this file easy to tell
  // apart.
  std::ofstream silence(folder / "learnable_sil_emb.bin", std::ios::binary);
  const std::vector<float> values(512, -1.0f);
  silence.write(reinterpret_cast<const char*>(values.data()),
                static_cast<std::streamsize>(values.size() * sizeof(float)));
}

// Throws an nlohmann exception when the file is missing or is not valid JSON, or when a key is
// absent or of the wrong type; nothing is defaulted. Array lengths are not checked here, though
// the writers rely on them.
VoiceProfiles loadVoiceProfiles(const std::filesystem::path& path) {
  std::ifstream in(path);
  const nlohmann::json j = nlohmann::json::parse(in);
  VoiceProfiles v;
  v.mu = j.at("mu").get<std::vector<double>>();
  v.profiles = j.at("profiles").get<std::vector<std::vector<double>>>();
  v.withinStd = j.at("within_std").get<double>();
  v.betweenVar = j.at("between_var").get<double>();
  return v;
}

// Base64-encodes the raw floats, so values survive exactly and a reader must decode four bytes per
// value in the same byte order. On a little-endian machine a single 1.0f, bytes 00 00 80 3F,
// becomes AACAPw==.
std::string pldaParametersJson(const std::vector<float>& psi) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes(reinterpret_cast<const char*>(psi.data()), psi.size() * 4);
  std::string b64;
  // Three bytes make four characters. A short last group is filled with zero bits, and '=' marks
  // the characters that hold no data: 128 floats are 512 bytes, 170 full groups and 2 bytes, so
  // the 684 characters end in a single '='.
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const auto b1 = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    const auto b2 = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
    const unsigned v = (b0 << 16) | (b1 << 8) | b2;
    b64 += alphabet[(v >> 18) & 63];
    b64 += alphabet[(v >> 12) & 63];
    b64 += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    b64 += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
  }
  nlohmann::json j = {{"tensors", {{"psi", {{"shape", {psi.size()}}, {"data_base64", b64}}}}}};
  return j.dump();
}

// The writers that need profiles all get the same ones, which keeps segmentation, embedding and
// scoring consistent with each other. The order of the five calls does not matter, as each writes
// its own files.
void writeOfflineTestModels(const std::filesystem::path& folder, const VoiceProfiles& profiles) {
  // This comes first because writePlda opens its JSON file with a plain ofstream, which does not
  // create folders.
  std::filesystem::create_directories(folder);
  writeFBank(folder);
  writeSegmentation(folder, profiles);
  writeEmbedding(folder, profiles);
  writePlda(folder, profiles);
  writeWespeaker(folder, profiles);
}

}  // namespace sonvexa::diarizer::testing
