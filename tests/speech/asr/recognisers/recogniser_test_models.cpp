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

std::string f32(double v) { return "fp32(" + hexFloat(v) + ")"; }
std::string ints(const std::vector<int>& v) {
  std::string s = "tensor<int32, [" + std::to_string(v.size()) + "]>([";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "])";
}

constexpr int kVocab = 8;

}  // namespace

void writeText(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

void writeSenseVoiceModels(const std::filesystem::path& folder, const std::string& encoderName) {
  {
    BundleWriter w;
    std::vector<float> kernel(560 * 4800, 0.0f);
    for (int k = 0; k < 4800; ++k) kernel[static_cast<std::size_t>(k)] = 1.0f / 4800.0f;
    const std::string p =
        "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, ?]> waveform) {\n"
        "    tensor<fp32, [560, 1, 4800]> k = const()[val = " + w.addWeight(DType::Fp32, {560, 1, 4800}, kernel) + "];\n"
        "    tensor<fp32, [1, ?]> sq = mul(x = waveform, y = waveform);\n"
        "    tensor<fp32, [1, 1, ?]> x = expand_dims(x = sq, axes = " + ints({1}) + ");\n"
        "    tensor<fp32, [1, 560, ?]> e = conv(x = x, weight = k, strides = " + ints({960}) +
        ", pad_type = string(\"custom\"), pad = " + ints({1920, 1920}) + ", dilations = " + ints({1}) + ", groups = int32(1));\n"
        "    tensor<fp32, [1, 560, ?]> e1 = add(x = e, y = " + f32(1.0) + ");\n"
        "    tensor<fp32, [1, 560, ?]> le = log(x = e1);\n"
        "    tensor<fp32, [1, ?, 560]> features = transpose(x = le, perm = " + ints({0, 2, 1}) + ");\n"
        "  } -> (features);\n}\n";
    w.write(folder / "SenseVoicePreprocessor.mlmodelc", p);
  }
  {
    BundleWriter w;
    // Inputs reach the preprocessor scaled by 32768, so the energy limit is too.
    const double limit = std::log(1.0 + kSpeechMeanSquare * 32768.0 * 32768.0);
    std::vector<float> proj(560 * kVocab, 0.0f);
    proj[6] = 4.0f;
    std::vector<float> bias{static_cast<float>(4.0 * limit), -100, -100, -100, -100, -100, 0, -100};
    std::string buckets;
    const int sizes[] = {128, 256, 512, 1024, 1800};
    for (int i = 0; i < 5; ++i)
      buckets += std::string(i ? ", " : "") + "{\"b" + std::to_string(sizes[i]) + "\", {{\"speech\", [1, " + std::to_string(sizes[i]) + ", 560]}}}";
    auto row = [&](const std::string& name, const std::string& index) {
      return "    tensor<fp32, [1, 8]> " + name + " = one_hot(indices = " + index + ", one_hot_vector_size = int32(8), on_value = " +
             f32(50.0) + ", off_value = " + f32(-50.0) + ");\n";
    };
    const std::string p =
        "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, ?, 560]> speech, tensor<int32, [1]> speech_lengths, "
        "tensor<int32, [1]> language, tensor<int32, [1]> textnorm) [FlexibleShapeInformation = tuple<string, "
        "dict<string, list<tensor<int32, [3]>, ?>>>(((\"DefaultShapes\", {{\"speech\", [1, 128, 560]}}), "
        "(\"EnumeratedShapes\", {" + buckets + "})))] {\n"
        "    tensor<fp32, [560, 8]> proj = const()[val = " + w.addWeight(DType::Fp32, {560, kVocab}, proj) + "];\n"
        "    tensor<fp32, [8]> bias = const()[val = " + w.addWeight(DType::Fp32, {kVocab}, bias) + "];\n"
        "    tensor<fp32, [1, ?, 8]> z = matmul(x = speech, y = proj, transpose_x = bool(false), transpose_y = bool(false));\n"
        "    tensor<fp32, [1, ?, 8]> frames = add(x = z, y = bias);\n"
        "    tensor<int32, [1]> langId = add(x = language, y = int32(1));\n"
        "    tensor<int32, [1]> normId = sub(x = textnorm, y = int32(10));\n" +
        row("q0", "langId") + row("q1", ints({3})) + row("q2", ints({4})) + row("q3", "normId") +
        "    tensor<fp32, [4, 8]> q = concat(values = (q0, q1, q2, q3), axis = int32(0), interleave = bool(false));\n"
        "    tensor<fp32, [1, 4, 8]> query = expand_dims(x = q, axes = " + ints({0}) + ");\n"
        "    tensor<fp32, [1, ?, 8]> ctc_logits = concat(values = (query, frames), axis = int32(1), interleave = bool(false));\n"
        "  } -> (ctc_logits);\n}\n";
    w.write(folder / (encoderName + ".mlmodelc"), p);
  }
  writeText(folder / "vocab.json",
            "[\"<blank>\", \"<|en|>\", \"<|zh|>\", \"<|NEUTRAL|>\", \"<|Speech|>\", \"<|woitn|>\", \"\xe2\x96\x81speech\", \"<|withitn|>\"]");
}

bool haveSpeechTools() {
  return std::system("command -v espeak-ng >/dev/null 2>&1 && command -v sox >/dev/null 2>&1 && "
                     "command -v bc >/dev/null 2>&1") == 0;
}

bool makeSpeech(const std::filesystem::path& folder) {
  const std::string cmd = std::string(RECOGNISER_SPEECH_SCRIPT) + " '" + folder.string() + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0 && std::filesystem::exists(folder / "speech.wav");
}

}  // namespace sonvexa::asr::testing
