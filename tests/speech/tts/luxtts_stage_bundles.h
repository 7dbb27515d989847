#pragma once
// Tiny LuxTTS stage bundles with the real feature names, shapes and types, whose outputs are
// known:
// - text encoder: token_embeds[p][d] = tokens[p] + d / 1000;
// - decoder: v = (text_condition + speech_condition − x) / (1 − t), so every data estimate, and
//   hence the solver's result, is exactly text_condition + speech_condition whatever the noise;
// - vocoder: 512 samples per frame, each bin 0 of that frame ÷ 100.
// With these, generated frame j speaks 0.1 × (id of the token that frame j of the text
// condition took), which shows the token layout, the solver, the mel scaling and the trimming.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "speech/runtime/bundle_writer.h"

namespace sonvexa::tts::testing {

inline void writeLuxStage(const std::filesystem::path& bundle, const std::string& body,
                          runtime::test::BundleWriter w = {}) {
  w.write(bundle, "program(1.3)\n{\n" + body + "}\n");
}

inline std::string luxInts(const std::vector<int>& v) {
  std::string s = "tensor<int32, [" + std::to_string(v.size()) + "]>([";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "])";
}

inline void writeLuxTextEncoder(const std::filesystem::path& bundle) {
  std::vector<double> ramp(100);
  for (int d = 0; d < 100; ++d) ramp[d] = d / 1000.0;
  writeLuxStage(bundle,
                "  func main<ios18>(tensor<int32, [1, 256]> tokens, tensor<fp32, [1, 256]> padding_mask) {\n"
                "    tensor<fp32, [1, 256]> ids = cast(x = tokens, dtype = string(\"fp32\"));\n"
                "    tensor<fp32, [1, 256, 1]> col = expand_dims(x = ids, axes = " +
                    luxInts({2}) +
                    ");\n"
                    "    tensor<fp32, [1, 256, 100]> token_embeds = add(x = col, y = " +
                    runtime::test::literal(runtime::DType::Fp32, {1, 1, 100}, ramp) +
                    ");\n"
                    "  } -> (token_embeds);\n");
}

inline void writeLuxDecoder(const std::filesystem::path& bundle) {
  writeLuxStage(bundle,
                "  func main<ios18>(tensor<fp32, [1]> t, tensor<fp32, [1, 1024, 100]> x, "
                "tensor<fp32, [1, 1024, 100]> text_condition, tensor<fp32, [1, 1024, 100]> speech_condition, "
                "tensor<fp32, [1]> guidance_scale, tensor<fp32, [1, 1024]> padding_mask) {\n"
                "    tensor<fp32, [1, 1024, 100]> target = add(x = text_condition, y = speech_condition);\n"
                "    tensor<fp32, [1, 1024, 100]> diff = sub(x = target, y = x);\n"
                "    tensor<fp32, [1]> rest = sub(x = fp32(0x1p+0), y = t);\n"
                "    tensor<fp32, [1, 1024, 100]> v = real_div(x = diff, y = rest);\n"
                "  } -> (v);\n");
}

inline void writeLuxVocoder(const std::filesystem::path& bundle, int frames) {
  const std::string B = std::to_string(frames);
  writeLuxStage(bundle, "  func main<ios18>(tensor<fp32, [1, 100, " + B +
                            "]> mel) {\n"
                            "    tensor<fp32, [1, 1, " +
                            B + "]> bin0 = slice_by_index(x = mel, begin = " + luxInts({0, 0, 0}) +
                            ", end = " + luxInts({1, 1, frames}) +
                            ");\n"
                            "    tensor<fp32, [" +
                            B + ", 1]> column = reshape(x = bin0, shape = " + luxInts({frames, 1}) +
                            ");\n"
                            "    tensor<fp32, [" +
                            B + ", 512]> wide = tile(x = column, reps = " + luxInts({1, 512}) +
                            ");\n"
                            "    tensor<fp32, [1, " +
                            std::to_string(frames * 512) +
                            "]> flat = reshape(x = wide, shape = " + luxInts({1, frames * 512}) +
                            ");\n"
                            "    tensor<fp32, [1, " +
                            std::to_string(frames * 512) +
                            "]> audio = mul(x = flat, y = fp32(0x1.47ae147ae147bp-7));\n"
                            "  } -> (audio);\n");
}

// tokens.txt lines for the symbols given, plus "_" as id 0.
inline std::string luxTokensText(const std::map<std::string, int>& ids) {
  std::string s = "_\t0\n";
  for (const auto& [symbol, id] : ids) s += symbol + "\t" + std::to_string(id) + "\n";
  return s;
}

// A whole repository folder for one variant.
inline void writeLuxRepository(const std::filesystem::path& repo, const std::string& variant,
                               const std::map<std::string, int>& ids) {
  writeLuxTextEncoder(repo / variant / "TextEncoder.mlmodelc");
  writeLuxDecoder(repo / variant / "FmDecoder.mlmodelc");
  writeLuxVocoder(repo / "vocoder" / "Vocoder282.mlmodelc", 282);
  writeLuxVocoder(repo / "vocoder" / "Vocoder555.mlmodelc", 555);
  std::ofstream(repo / "tokens.txt", std::ios::binary) << luxTokensText(ids);
  std::ofstream(repo / "config.json", std::ios::binary) << "{\"sampling_rate\": 48000}\n";
}

}  // namespace sonvexa::tts::testing
