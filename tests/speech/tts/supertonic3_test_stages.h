// Stand-in Supertonic-3 stage bundles with the real feature names, types and shapes, written
// with the runtime's bundle writer so the engine loads them like real ones. Their outputs are
// simple functions of the inputs, so the host arithmetic around them can be checked exactly:
// - duration predictor: `secondsPerToken` times the ones of the text mask;
// - text encoder: the style's mean over tokens, per channel, times the text mask;
// - vector estimator: denoised = noisy + latent_mask * (current_step + 1), so after n steps a
//   speech frame holds its noise plus n(n+1)/2 and padding stays zero;
// - vocoder: every latent frame becomes `hop` samples, each the frame's mean over channels.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "speech/models/model_names.h"
#include "speech/runtime/bundle_writer.h"
#include "speech/tts/supertonic3/supertonic3_types.h"

namespace supertonic3_test {

namespace fs = std::filesystem;
using sonvexa::runtime::test::BundleWriter;
using sonvexa::runtime::test::hexFloat;

inline std::string f32(double v) { return "fp32(" + hexFloat(v) + ")"; }
inline std::string ints(const std::vector<int>& v) {
  std::string s = "tensor<int32, [" + std::to_string(v.size()) + "]>([";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "])";
}

inline void writeProgram(const fs::path& bundle, const std::string& body) {
  BundleWriter w;
  w.write(bundle, "program(1.3)\n{\n" + body + "}\n");
}

struct StageOptions {
  double secondsPerToken = 0.05;
  int channels = 144;  // chunk compress factor x latent dim
  int hop = 3072;      // base chunk size x chunk compress factor
};

inline void writeDurationPredictor(const fs::path& bundle, const StageOptions& o) {
  writeProgram(bundle,
               "  func main<ios18>(tensor<int32, [1, 128]> text_ids, tensor<fp32, [1, 1, 128]> text_mask, "
               "tensor<fp32, [1, 8, 16]> style_dp) {\n"
               "    tensor<fp32, [1]> ones = reduce_sum(x = text_mask, axes = " +
                   ints({1, 2}) +
                   ", keep_dims = bool(false));\n"
                   "    tensor<fp32, [1]> duration = mul(x = ones, y = " +
                   f32(o.secondsPerToken) +
                   ");\n"
                   "  } -> (duration);\n");
}

inline void writeTextEncoder(const fs::path& bundle) {
  writeProgram(bundle,
               "  func main<ios18>(tensor<int32, [1, 128]> text_ids, tensor<fp32, [1, 1, 128]> text_mask, "
               "tensor<fp32, [1, 50, 256]> style_ttl) {\n"
               "    tensor<fp32, [1, 1, 256]> m = reduce_mean(x = style_ttl, axes = " +
                   ints({1}) +
                   ", keep_dims = bool(true));\n"
                   "    tensor<fp32, [1, 256, 1]> mt = transpose(x = m, perm = " +
                   ints({0, 2, 1}) +
                   ");\n"
                   "    tensor<fp32, [1, 256, 128]> text_emb = mul(x = mt, y = text_mask);\n"
                   "  } -> (text_emb);\n");
}

// `length` 0 writes a model that takes any latent length.
inline void writeVectorEstimator(const fs::path& bundle, const StageOptions& o, int length = 0) {
  const std::string p = length > 0 ? std::to_string(length) : "?";
  const std::string c = std::to_string(o.channels);
  writeProgram(bundle, "  func main<ios18>(tensor<fp32, [1, " + c + ", " + p +
                           "]> noisy_latent, "
                           "tensor<fp32, [1, 256, 128]> text_emb, tensor<fp32, [1, 50, 256]> style_ttl, "
                           "tensor<fp32, [1, 1, " +
                           p +
                           "]> latent_mask, tensor<fp32, [1, 1, 128]> text_mask, "
                           "tensor<fp32, [1]> current_step, tensor<fp32, [1]> total_step) {\n"
                           "    tensor<fp32, [1]> s1 = add(x = current_step, y = " +
                           f32(1.0) +
                           ");\n"
                           "    tensor<fp32, [1, 1, " +
                           p +
                           "]> inc = mul(x = latent_mask, y = s1);\n"
                           "    tensor<fp32, [1, " +
                           c + ", " + p +
                           "]> denoised_latent = add(x = noisy_latent, y = inc);\n"
                           "  } -> (denoised_latent);\n");
}

inline void writeVocoder(const fs::path& bundle, const StageOptions& o) {
  const std::string c = std::to_string(o.channels);
  writeProgram(bundle, "  func main<ios18>(tensor<fp32, [1, " + c +
                           ", ?]> latent) {\n"
                           "    tensor<fp32, [1, 1, ?]> m = reduce_mean(x = latent, axes = " +
                           ints({1}) +
                           ", keep_dims = bool(true));\n"
                           "    tensor<fp32, [1, ?, 1]> mt = transpose(x = m, perm = " +
                           ints({0, 2, 1}) +
                           ");\n"
                           "    tensor<fp32, [1, ?, " +
                           std::to_string(o.hop) + "]> t = tile(x = mt, reps = " + ints({1, 1, o.hop}) +
                           ");\n"
                           "    tensor<fp32, [1, ?]> wav = reshape(x = t, shape = " +
                           ints({1, -1}) +
                           ");\n"
                           "  } -> (wav);\n");
}

inline void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// An indexer mapping every scalar below `size` to its value plus 1000.
inline std::string indexerJson(int size = 0x3100) {
  std::string s = "[";
  for (int v = 0; v < size; ++v) s += (v ? "," : "") + std::to_string(v + 1000);
  return s + "]";
}

// A whole repository folder for the vector-estimator choice: the four stages (every bucket of
// the bucketed choice), tts.json (when given) and unicode_indexer.json.
inline void writeRepository(const fs::path& folder, const sonvexa::tts::Supertonic3VectorEstimator& ve,
                            const StageOptions& o = {}, const std::optional<std::string>& ttsJson = std::nullopt) {
  namespace names = sonvexa::models::ModelNames::Supertonic3;
  using Kind = sonvexa::tts::Supertonic3VectorEstimator::Kind;
  fs::create_directories(folder);
  writeDurationPredictor(folder / names::durationPredictorFile, o);
  writeTextEncoder(folder / names::textEncoderFile);
  writeVocoder(folder / names::vocoderFile, o);
  const auto q = std::string(sonvexa::tts::rawValue(ve.quantization));
  if (ve.kind == Kind::fp16Dynamic) {
    writeVectorEstimator(folder / names::vectorEstimatorFileName, o);
  } else if (ve.kind == Kind::dynamic) {
    writeVectorEstimator(folder / names::vectorEstimatorFile(q, std::nullopt), o);
  } else {
    for (int b : names::vectorEstimatorBuckets()) writeVectorEstimator(folder / names::vectorEstimatorFile(q, b), o, b);
  }
  if (ttsJson) writeText(folder / names::configFile, *ttsJson);
  writeText(folder / names::unicodeIndexerFile, indexerJson());
}

// A voice-style file with the given shapes; values count up from `start` in steps of `step`.
inline std::string voiceJson(std::vector<int> ttlDims = {1, 50, 256}, std::vector<int> dpDims = {1, 8, 16},
                             float start = 0.0f, float step = 0.001f) {
  auto component = [&](const std::vector<int>& dims) {
    std::string data = "[";
    const int a = dims.size() == 3 ? dims[0] : 1, b = dims.size() >= 2 ? dims[dims.size() - 2] : 1,
              c = dims.empty() ? 1 : dims.back();
    float v = start;
    for (int i = 0; i < a; ++i) {
      data += (i ? ",[" : "[");
      for (int j = 0; j < b; ++j) {
        data += (j ? ",[" : "[");
        for (int k = 0; k < c; ++k) {
          data += (k ? "," : "") + std::to_string(v);
          v += step;
        }
        data += "]";
      }
      data += "]";
    }
    data += "]";
    std::string d = "[";
    for (size_t i = 0; i < dims.size(); ++i) d += (i ? ", " : "") + std::to_string(dims[i]);
    return "{\"data\": " + data + ", \"dims\": " + d + "], \"type\": \"float32\"}";
  };
  return "{\"style_ttl\": " + component(ttlDims) + ", \"style_dp\": " + component(dpDims) + "}";
}

}  // namespace supertonic3_test
