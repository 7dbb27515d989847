#include "vad_test_models.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "speech/runtime/bundle_writer.h"

namespace sonvexa::vad::testing {

namespace {

using runtime::DType;
using runtime::test::BundleWriter;
using runtime::test::hexFloat;

std::string f32(double v) { return "fp32(" + hexFloat(v) + ")"; }
// Writes an int32 tensor literal with its length in the type: {0, 64} becomes tensor<int32,
// [2]>([0, 64]).
std::string ints(const std::vector<int>& v) {
  std::string s = "tensor<int32, [" + std::to_string(v.size()) + "]>([";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "])";
}

FeatureDescription array(const std::string& name, Shape shape) {
  FeatureDescription d;
  d.name = name;
  d.dataType = DataType::Float32;
  d.shape = std::move(shape);
  return d;
}

}  // namespace

// The slice starts at 64, so the context samples do not affect the energy. With r as mean square /
// kSpeechMeanSquare, the sigmoid of twice the log ratio equals r² / (1 + r²): 0.5 at the limit and
// 0.8 at twice the limit. Adding 1e-10 keeps the log finite for digital silence, which then scores
// almost 0.
void writeSileroBundle(const std::filesystem::path& bundle) {
  BundleWriter w;
  const std::string p =
      "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, 4160]> audio_input, tensor<fp32, [1, 128]> hidden_state, "
      "tensor<fp32, [1, 128]> cell_state) {\n"
      "    tensor<fp32, [1, 4096]> chunk = slice_by_size(x = audio_input, begin = " +
      ints({0, 64}) + ", size = " + ints({1, 4096}) +
      ");\n"
      "    tensor<fp32, [1, 4096]> sq = mul(x = chunk, y = chunk);\n"
      "    tensor<fp32, [1, 1]> ms = reduce_mean(x = sq, axes = " +
      ints({-1}) +
      ", keep_dims = bool(true));\n"
      "    tensor<fp32, [1, 1]> msq = add(x = ms, y = " +
      f32(1e-10) +
      ");\n"
      "    tensor<fp32, [1, 1]> le = log(x = msq);\n"
      "    tensor<fp32, [1, 1]> centred = sub(x = le, y = " +
      f32(std::log(kSpeechMeanSquare)) +
      ");\n"
      "    tensor<fp32, [1, 1]> z = mul(x = centred, y = " +
      f32(2.0) +
      ");\n"
      "    tensor<fp32, [1, 1]> vad_output = sigmoid(x = z);\n"
      "    tensor<fp32, [1, 128]> halfh = mul(x = hidden_state, y = " +
      f32(0.5) +
      ");\n"
      "    tensor<fp32, [1, 1]> halfp = mul(x = vad_output, y = " +
      f32(0.5) +
      ");\n"
      "    tensor<fp32, [1, 128]> new_hidden_state = add(x = halfh, y = halfp);\n"
      "    tensor<fp32, [1, 128]> new_cell_state = add(x = cell_state, y = " +
      f32(1.0) +
      ");\n"
      "  } -> (vad_output, new_hidden_state, new_cell_state);\n}\n";
  // Names, types and shapes here repeat the signature in the program text, so change both
  // together.
  w.describe({{"audio_input", DType::Fp32, {1, 4160}},
              {"hidden_state", DType::Fp32, {1, 128}},
              {"cell_state", DType::Fp32, {1, 128}}},
             {{"vad_output", DType::Fp32, {1, 1}},
              {"new_hidden_state", DType::Fp32, {1, 128}},
              {"new_cell_state", DType::Fp32, {1, 128}}});
  w.write(bundle, p);
}

void writeFsmnBundles(const std::filesystem::path& folder) {
  {
    BundleWriter w;
    std::vector<float> mean(160 * 400, 0.0f);
    // The matrix is stored row by row, so r * 400 is column 0 of row r. Multiplying 160 squared
    // samples by it puts their mean in column 0; the other 399 columns stay 0 and become
    // log(1e-10).
    for (int r = 0; r < 160; ++r) mean[static_cast<std::size_t>(r * 400)] = 1.0f / 160.0f;
    // The waveform is cut into rows of 160 samples, so its length must be a multiple of 160 for
    // the reshape to work.
    const std::string p =
        "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, ?]> waveform) {\n"
        "    tensor<fp32, [160, 400]> m = const()[val = " +
        w.addWeight(DType::Fp32, {160, 400}, mean) +
        "];\n"
        "    tensor<fp32, [?, 160]> frames = reshape(x = waveform, shape = " +
        ints({-1, 160}) +
        ");\n"
        "    tensor<fp32, [?, 160]> sq = mul(x = frames, y = frames);\n"
        "    tensor<fp32, [?, 400]> e = matmul(x = sq, y = m, transpose_x = bool(false), transpose_y = bool(false));\n"
        "    tensor<fp32, [?, 400]> eq = add(x = e, y = " +
        f32(1e-10) +
        ");\n"
        "    tensor<fp32, [?, 400]> le = log(x = eq);\n"
        "    tensor<fp32, [1, ?, 400]> features = reshape(x = le, shape = " +
        ints({1, -1, 400}) +
        ");\n"
        "  } -> (features);\n}\n";
    w.write(folder / "FsmnVadPreprocessor.mlmodelc", p);
  }
  {
    BundleWriter w;
    // Waveforms reach the preprocessor scaled by 32768, so the energy limit is too.
    const double limit = std::log(kSpeechMeanSquare * 32768.0 * 32768.0);
    // Only feature 0 has weight: -2 towards score 0 and +2 towards score 1. With the biases below,
    // the scores are the sigmoids of opposite numbers and add up to 1; at twice the energy limit
    // they are 0.2 and 0.8. The limit is about 8.77, so a row of zeros scores almost 1 as
    // non-speech.
    std::vector<float> proj(400 * 2, 0.0f);
    proj[0] = -2.0f;
    proj[1] = 2.0f;
    // The enumerated shapes allow 512, 1024, 2048 or 3072 frames, with 512 as the default.
    const std::string p =
        "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, ?, 400]> feats) [FlexibleShapeInformation = tuple<string, "
        "dict<string, list<tensor<int32, [3]>, ?>>>(((\"DefaultShapes\", {{\"feats\", [1, 512, 400]}}), "
        "(\"EnumeratedShapes\", {{\"a\", {{\"feats\", [1, 512, 400]}}}, {\"b\", {{\"feats\", [1, 1024, 400]}}}, "
        "{\"c\", {{\"feats\", [1, 2048, 400]}}}, {\"d\", {{\"feats\", [1, 3072, 400]}}}})))] {\n"
        "    tensor<fp32, [400, 2]> v = const()[val = " +
        w.addWeight(DType::Fp32, {400, 2}, proj) +
        "];\n"
        "    tensor<fp32, [2]> b = const()[val = " +
        w.addWeight(DType::Fp32, {2}, {static_cast<float>(2 * limit), static_cast<float>(-2 * limit)}) +
        "];\n"
        "    tensor<fp32, [1, ?, 2]> z = matmul(x = feats, y = v, transpose_x = bool(false), transpose_y = bool(false));\n"
        "    tensor<fp32, [1, ?, 2]> zb = add(x = z, y = b);\n"
        "    tensor<fp32, [1, ?, 2]> scores = sigmoid(x = zb);\n"
        "  } -> (scores);\n}\n";
    w.write(folder / "FsmnVad.mlmodelc", p);
  }
}

// An output's role follows from its position, not its name: the first is the probability, the
// second the hidden state plus 1, and a later one is filled with the probability. Renaming
// therefore keeps the values, and dropping a name shortens the list.
std::shared_ptr<Model> probabilityEchoModel(std::vector<std::string> outputs) {
  FunctionDescription main;
  main.name = "main";
  main.inputs = {array("audio_input", {1, 4160}), array("hidden_state", {1, 128}), array("cell_state", {1, 128})};
  // The open second dimension lets one description fit both the single probability and the 128
  // state values.
  for (const auto& name : outputs) main.outputs.push_back(array(name, {1, -1}));
  ModelDescription description;
  description.functions = {main};
  auto model = std::make_shared<InProcessModel>(description);
  // The names are captured by copy because the handler runs after this function has returned.
  model->define("main", [outputs](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    const MultiArray& audio = *in.featureValue("audio_input")->multiArray();
    const MultiArray& hidden = *in.featureValue("hidden_state")->multiArray();
    // Index 64 is the first sample after the context, so a chunk starting with 0.9 yields 0.9.
    const double p = audio.value(64);
    DictionaryFeatureProvider out;
    for (std::size_t k = 0; k < outputs.size(); ++k) {
      auto a = MultiArray::make({1, k == 0 ? 1 : 128}, DataType::Float32);
      if (!a) return fail(a.error());
      for (std::int64_t i = 0; i < a->count(); ++i) a->setValue(i, k == 0 ? p : k == 1 ? hidden.value(i) + 1 : p);
      out.set(outputs[k], *a);
    }
    return out;
  });
  return model;
}

std::shared_ptr<Model> recurrentProbabilityModel() {
  FunctionDescription main;
  main.name = "main";
  main.inputs = {array("audio_input", {1, 4160}), array("hidden_state", {1, 128}), array("cell_state", {1, 128})};
  main.outputs = {array("vad_output", {1, 1}), array("new_hidden_state", {1, 128}), array("new_cell_state", {1, 128})};
  ModelDescription description;
  description.functions = {main};
  auto model = std::make_shared<InProcessModel>(description);
  model->define("main", [](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    const MultiArray& audio = *in.featureValue("audio_input")->multiArray();
    const MultiArray& hidden = *in.featureValue("hidden_state")->multiArray();
    const MultiArray& cell = *in.featureValue("cell_state")->multiArray();
    // The weights add up to 1, so inputs between 0 and 1 keep p in that range. With audio[64] = 1,
    // audio[0] = 0 and a zero hidden state p is 0.4; the same audio with that state carried over
    // gives 0.4 + 0.16 = 0.56. A lost state or wrong context thus shows in the result.
    const double p = 0.4 * audio.value(64) + 0.2 * audio.value(0) + 0.4 * hidden.value(0);
    DictionaryFeatureProvider out;
    for (int k = 0; k < 3; ++k) {
      auto a = MultiArray::make({1, k == 0 ? 1 : 128}, DataType::Float32);
      if (!a) return fail(a.error());
      // The probability and the new hidden state both hold p; the cell state alone counts calls.
      for (std::int64_t i = 0; i < a->count(); ++i) a->setValue(i, k == 2 ? cell.value(i) + 1 : p);
      out.set(k == 0 ? "vad_output" : k == 1 ? "new_hidden_state" : "new_cell_state", *a);
    }
    return out;
  });
  return model;
}

// The checks are chained, so the shell returns 0 only if all three tools are found.
bool haveSpeechTools() {
  return std::system(
             "command -v espeak-ng >/dev/null 2>&1 && command -v sox >/dev/null 2>&1 && "
             "command -v bc >/dev/null 2>&1") == 0;
}

bool makeSpeech(const std::filesystem::path& folder, std::vector<SpeechStretch>& stretches) {
  // The quotes keep a folder path with spaces together as one argument.
  const std::string cmd = std::string(VAD_SPEECH_SCRIPT) + " '" + folder.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  std::ifstream in(folder / "stretches.txt");
  SpeechStretch s{};
  while (in >> s.start >> s.end) stretches.push_back(s);
  // Stretches are appended, so the vector must arrive empty for this count to hold. A missing or
  // unreadable list adds none and gives false.
  return stretches.size() == 2;
}

}  // namespace sonvexa::vad::testing
